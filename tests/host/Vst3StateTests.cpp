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

    /** The VST3 build hosted, with a saved state whose first value is 100 (then set back to 0), so that a
        state taken shows. JUCE's VST3 wrapper ends the plug-in's state with its own private data, a 64-bit
        size and the text "JUCEPrivateData". */
    struct HostedVst3State : ::testing::Test
    {
        void SetUp() override
        {
            juce::VST3PluginFormat format;
            juce::String error;
            instance = HostedArtefacts::loadVst3 (format, error);
            ASSERT_NE (instance, nullptr) << error;
            lowBoost = instance->getParameters()[0];

            lowBoost->setValueNotifyingHost (100.0f / 255.0f);
            juce::MemoryBlock saved;
            instance->getStateInformation (saved);
            lowBoost->setValueNotifyingHost (0.0f);

            hostState = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
            ASSERT_NE (hostState, nullptr);
            ASSERT_NE (hostState->getChildByName ("IComponent"), nullptr);
            ASSERT_TRUE (component.fromBase64Encoding (hostState->getChildByName ("IComponent")->getAllSubText()));

            // Our own part: "VC2!", its text's length, the text and a zero byte.
            ASSERT_GT (component.getSize(), 8u);
            ours = (size_t) 9 + juce::ByteOrder::littleEndianInt (static_cast<const char*> (component.getData()) + 4);
            ASSERT_LE (ours, component.getSize());
        }

        void TearDown() override
        {
            instance.reset();
            TestSupport::pumpFor (20);
        }

        /** Our part, the zero word, the private data and the size that the trailer gives for it. */
        juce::MemoryBlock withTrailer (const juce::MemoryBlock& privateData, juce::uint64 privateSize) const
        {
            juce::MemoryOutputStream out;
            out.write (component.getData(), ours);
            out.writeInt64 (0);
            out << privateData;
            out.writeInt64 ((juce::int64) privateSize);
            out << "JUCEPrivateData";
            return withComponentState (*hostState, out.getMemoryBlock());
        }

        juce::MemoryBlock withTrailer (const juce::MemoryBlock& privateData) const
        {
            return withTrailer (privateData, privateData.getSize());
        }

        float load (const juce::MemoryBlock& state)
        {
            instance->setStateInformation (state.getData(), (int) state.getSize());
            TestSupport::pumpFor (20);
            return lowBoost->getValue();
        }

        std::unique_ptr<juce::AudioPluginInstance> instance;
        juce::AudioProcessorParameter* lowBoost = nullptr;
        std::unique_ptr<juce::XmlElement> hostState;
        juce::MemoryBlock component;
        size_t ours = 0;
    };

    /** A private tree in JUCE's ValueTree stream: `levels` trees named "a" nested one in the next, the
        innermost claiming `innerChildren` children and `innerProperties` properties that never follow. */
    juce::MemoryBlock nestedTrees (int levels, int innerChildren = 0, int innerProperties = 0)
    {
        juce::MemoryOutputStream out;

        for (int i = 0; i < levels; ++i)
        {
            out.writeString ("a");
            out.writeCompressedInt (i + 1 < levels ? 0 : innerProperties);

            if (i + 1 < levels)
                out.writeCompressedInt (1);
        }

        out.writeCompressedInt (innerChildren);
        return out.getMemoryBlock();
    }
}

// A size that does not fit the block must not make the wrapper read outside it or hand the processor more
// than there is: such a block changes nothing.
TEST_F (HostedVst3State, BogusPrivateDataSizeChangesNothing)
{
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
        EXPECT_EQ (load (withTrailer ({}, c.privateSize)), 0.0f) << c.name;

    // The same state with an empty private part of the right size is taken.
    EXPECT_NEAR (load (withTrailer ({}, 0)), 100.0f / 255.0f, 1.0e-6f);
}

// The private tree is read within the bounds of the one small tree that JUCE writes there: a crafted one
// (nested a million deep, or claiming 2^31 - 1 children or properties) is refused without harm, the host's
// bypass stays off, and the plug-in's own part still loads.
TEST_F (HostedVst3State, CraftedPrivateTreeIsRefusedAndTheStateStillLoads)
{
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    juce::ValueTree written ("JUCEPrivateData");
    written.setProperty ("Bypass", true, nullptr);
    juce::MemoryOutputStream bypassed;
    written.writeToStream (bypassed);

    // Beyond the bounds, though JUCE's reader would take it: the bypass with 16 further properties.
    auto crowded = written.createCopy();
    for (int i = 0; i < 16; ++i)
        crowded.setProperty ("p" + juce::String (i), i, nullptr);
    juce::MemoryOutputStream crowdedBytes;
    crowded.writeToStream (crowdedBytes);

    struct Case { const char* name; juce::MemoryBlock tree; };
    const Case cases[] = {
        { "nested a million deep", nestedTrees (1000000) },
        { "2^31 - 1 children", nestedTrees (1, 0x7fffffff) },
        { "2^31 - 1 properties", nestedTrees (1, 0, 0x7fffffff) },
        { "17 properties", crowdedBytes.getMemoryBlock() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bypass->setValueNotifyingHost (1.0f);
        EXPECT_NEAR (load (withTrailer (c.tree)), 100.0f / 255.0f, 1.0e-6f);
        EXPECT_EQ (bypass->getValue(), 0.0f);
        lowBoost->setValueNotifyingHost (0.0f);
    }

    // The tree JUCE writes is taken, the bypass in it too.
    bypass->setValueNotifyingHost (0.0f);
    EXPECT_NEAR (load (withTrailer (bypassed.getMemoryBlock())), 100.0f / 255.0f, 1.0e-6f);
    EXPECT_EQ (bypass->getValue(), 1.0f);
}

// A session saved by the CLAP build (its writer set these values and the host's bypass) loads into the VST3
// build with the same values.
TEST_F (HostedVst3State, SessionSavedByTheClapBuildLoads)
{
    const juce::File file (ORVEL_CLAP_SESSION_BLOB);

    if (! file.existsAsFile())
    {
        ASSERT_EQ (std::getenv ("ORVEL_REQUIRE_CLAP_SESSION"), nullptr) << "no session at " << ORVEL_CLAP_SESSION_BLOB;
        GTEST_SKIP() << "the CLAP session fixture has not been written: " << ORVEL_CLAP_SESSION_BLOB;
    }

    juce::MemoryBlock clapSession;
    ASSERT_TRUE (file.loadFileAsData (clapSession));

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
}
