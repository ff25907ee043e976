// A crafted VST3 state loaded through JUCE's own VST3 hosting, as a DAW loading a project would.
#include "HostedArtefacts.h"
#include "support/TestSupport.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>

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
    juce::String error;
    auto instance = HostedArtefacts::loadVst3 (format, error);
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

// A session saved by the CLAP build (its writer set these values and the host's bypass) loads into the VST3
// build with the same values.
TEST (HostedVst3State, SessionSavedByTheClapBuildLoads)
{
    const juce::File file (ORVEL_CLAP_SESSION_BLOB);

    if (! file.existsAsFile())
    {
        ASSERT_EQ (std::getenv ("ORVEL_REQUIRE_CLAP_SESSION"), nullptr) << "no session at " << ORVEL_CLAP_SESSION_BLOB;
        GTEST_SKIP() << "the CLAP session fixture has not been written: " << ORVEL_CLAP_SESSION_BLOB;
    }

    juce::MemoryBlock clapSession;
    ASSERT_TRUE (file.loadFileAsData (clapSession));

    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = HostedArtefacts::loadVst3 (format, error);
    ASSERT_NE (instance, nullptr) << error;

    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    const auto hostState = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (hostState, nullptr);
    ASSERT_NE (hostState->getChildByName ("IComponent"), nullptr);

    const auto session = withComponentState (*hostState, clapSession);
    instance->setStateInformation (session.getData(), (int) session.getSize());

    // Host order: Low Boost, Output, Ratio, the unit's Bypass, Routing; then the host's own bypass.
    auto& params = instance->getParameters();
    auto* hostBypass = instance->getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);
    const std::vector<std::pair<juce::AudioProcessorParameter*, float>> expected {
        { params[0], 17.0f / 255.0f }, { params[4], 254.5f / 255.0f }, { params[8], 3.25f / 255.0f },
        { params[9], 1.0f }, { params[12], 1.0f }, { hostBypass, 1.0f },
    };

    const auto allLoaded = [&]
    {
        for (const auto& [parameter, value] : expected)
            if (std::abs (parameter->getValue() - value) > 1.0e-5f)
                return false;

        return true;
    };

    EXPECT_TRUE (TestSupport::pumpUntil (allLoaded));

    for (const auto& [parameter, value] : expected)
        EXPECT_NEAR (parameter->getValue(), value, 1.0e-5f) << parameter->getName (64);

    instance.reset();
    TestSupport::pumpFor (20);
}
