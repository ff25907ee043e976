// A crafted VST3 state loaded through JUCE's own VST3 hosting, as a DAW loading a project would.
#include "HostedArtefacts.h"
#include "support/TestSupport.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

namespace
{
    /** The host's state with the plug-in's part ("IComponent") replaced by the given bytes. */
    juce::MemoryBlock withComponentState (const juce::XmlElement& hostState, const juce::MemoryBlock& component)
    {
        juce::XmlElement copy (hostState);
        auto* element = copy.getChildByName ("IComponent");
        element->deleteAllTextElements();
        element->addTextElement (component.toBase64Encoding());

        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (copy, block);
        return block;
    }
}

// JUCE's VST3 wrapper ends the plug-in's state with its own private data, a 64-bit size and the text
// "JUCEPrivateData". A size that does not fit the block must not make the wrapper read outside it or hand
// the processor more than there is: such a block changes nothing.
TEST (HostedVst3State, BogusPrivateDataSizeChangesNothing)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, HostedArtefacts::locate (ORVEL_VST3_MODULE));
    ASSERT_EQ (found.size(), 1);

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 256, error);
    ASSERT_NE (instance, nullptr) << error;
    auto* lowBoost = instance->getParameters()[0];

    lowBoost->setValueNotifyingHost (100.0f / 255.0f);
    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    lowBoost->setValueNotifyingHost (0.0f);

    const auto hostState = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (hostState, nullptr);
    ASSERT_NE (hostState->getChildByName ("IComponent"), nullptr);

    juce::MemoryBlock component;
    ASSERT_TRUE (component.fromBase64Encoding (hostState->getChildByName ("IComponent")->getAllSubText()));

    // Our own part: "VC2!", its text's length, the text and a zero byte.
    ASSERT_GT (component.getSize(), 8u);
    const auto ours = (size_t) 9 + juce::ByteOrder::littleEndianInt (static_cast<const char*> (component.getData()) + 4);
    ASSERT_LE (ours, component.getSize());

    const auto withTrailer = [&] (juce::uint64 privateSize)
    {
        juce::MemoryOutputStream out;
        out.write (component.getData(), ours);
        out.writeInt64 (0);
        out.writeInt64 ((juce::int64) privateSize);
        out << "JUCEPrivateData";
        return withComponentState (*hostState, out.getMemoryBlock());
    };

    // The trailer's framing: the zero word, the size and the 15-byte text.
    const auto blockSize = (juce::uint64) ours + 8 + 8 + 15;

    struct Case { const char* name; juce::uint64 privateSize; };
    const Case cases[] = {
        { "reaches before the block", blockSize - 15 },
        { "reaches past the block", (juce::uint64) 0 - 131 },
        { "leaves no room for the zero word", blockSize - 30 },
        { "far beyond", juce::uint64 (1) << 62 },
        { "all ones", ~juce::uint64 (0) },
    };

    for (const auto& c : cases)
    {
        const auto crafted = withTrailer (c.privateSize);
        instance->setStateInformation (crafted.getData(), (int) crafted.getSize());
        TestSupport::pumpFor (20);
        EXPECT_EQ (lowBoost->getValue(), 0.0f) << c.name;
    }

    // The same state with an empty private part of the right size is taken.
    const auto fitting = withTrailer (0);
    instance->setStateInformation (fitting.getData(), (int) fitting.getSize());
    TestSupport::pumpFor (20);
    EXPECT_NEAR (lowBoost->getValue(), 100.0f / 255.0f, 1.0e-6f);

    instance.reset();
    TestSupport::pumpFor (20);
}
