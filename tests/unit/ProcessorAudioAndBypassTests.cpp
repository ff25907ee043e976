/*
 * Tests the processor's parameter snapping, its editor descriptor tables, its bus layouts and
 * channel clearing, and how bypass releases a connected unit, ending with teardown while calls
 * posted from other threads are still queued. The helpers put a held unit into the state tree and
 * drive blocks through either audio callback. The bypass tests pump the message loop before
 * counting DEVICE_IP writes with a property log, since the release is seen there and not on the
 * thread that ran the blocks.
 */
#include "support/TestSupport.h"
#include "gui/EditorLayout.h"
#include "processor/PluginProcessor.h"
#include "processor/PassThrough.h"
#include <gtest/gtest.h>
#include <thread>

using namespace KVR;

namespace
{
    // Puts the tree in the shape of a held unit: serial, address, port 50004 and the connection
    // flag, written with no undo manager.
    void connectTo (PluginProcessor& p, const juce::String& ip, const juce::String& serial)
    {
        p.apvts.state.setProperty (SERIAL, serial, nullptr);
        p.apvts.state.setProperty (DEVICE_IP, ip, nullptr);
        p.apvts.state.setProperty (DEVICE_PORT, 50004, nullptr);
        p.apvts.state.setProperty (CONNECTION, true, nullptr);
    }

    // Runs count blocks over one 2-channel, 64-sample buffer and an empty MIDI buffer, through
    // processBlockBypassed when bypassed is true and processBlock otherwise.
    void runBlocks (PluginProcessor& p, int count, bool bypassed)
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;

        for (int i = 0; i < count; ++i)
            bypassed ? p.processBlockBypassed (buffer, midi) : p.processBlock (buffer, midi);
    }
}

TEST (ProcessorControls, PlainValuesAreSnappedIntoRange)
{
    PluginProcessor processor;
    auto* knob = processor.apvts.getParameter ("2");
    auto* toggle = processor.apvts.getParameter ("10");

    struct Case { juce::RangedAudioParameter* parameter; float plain; float expected; };
    // Knobs clamp to 0..255 and snap to a hundredth: 127.004 lands on 127.0, a gap of 0.004 that
    // the 1e-3 tolerance would not pass, while 254.99 is kept. Toggles round at 0.5, and 0.5
    // itself goes to 1.
    const Case cases[] = {
        { knob, 300.0f, 255.0f }, { knob, 127.004f, 127.0f }, { knob, -4.0f, 0.0f }, { knob, 254.99f, 254.99f },
        { toggle, 0.6f, 1.0f }, { toggle, 0.4f, 0.0f }, { toggle, 0.5f, 1.0f },
    };

    for (const auto& c : cases)
    {
        ControlLayout::setPlainValueNotifyingHost (*c.parameter, c.plain);
        EXPECT_NEAR (c.parameter->convertFrom0to1 (c.parameter->getValue()), c.expected, 1.0e-3f) << c.plain;
    }

    // Values that are not numbers leave the parameter where it was.
    ControlLayout::setPlainValueNotifyingHost (*knob, std::numeric_limits<float>::quiet_NaN());
    ControlLayout::setPlainValueNotifyingHost (*knob, std::numeric_limits<float>::infinity());
    // 254.99 was the last value the table set, so this check shows that neither NaN nor infinity
    // moved the knob.
    EXPECT_NEAR (knob->convertFrom0to1 (knob->getValue()), 254.99f, 1.0e-3f);
}

TEST (ProcessorControls, DescriptorTablesMatchParameters)
{
    PluginProcessor processor;
    const auto knobs = EditorLayout::knobs();
    const auto switches = EditorLayout::switches();
    ASSERT_EQ (knobs.size(), 9u);
    ASSERT_EQ (switches.size(), 4u);

    for (const auto& k : knobs)
    {
        auto* parameter = processor.apvts.getParameter (k.id);
        ASSERT_NE (parameter, nullptr) << k.id;
        EXPECT_EQ (parameter->getName (64), k.name);
        // Every knob has the same 194 by 179 cell, and the next two checks keep each cell wholly
        // inside the editor.
        EXPECT_EQ (k.width, 194);
        EXPECT_EQ (k.height, 179);
        EXPECT_LE (k.x + k.width, EditorLayout::width);
        EXPECT_LE (k.y + k.height, EditorLayout::height);
    }

    for (const auto& s : switches)
    {
        auto* parameter = processor.apvts.getParameter (s.id);
        ASSERT_NE (parameter, nullptr) << s.id;
        EXPECT_EQ (parameter->getName (64), s.name);
        EXPECT_EQ (s.width, 80);
    }
}

TEST (ProcessorAudio, OnlyStereoInAndOutIsAccepted)
{
    PluginProcessor processor;
    using Set = juce::AudioChannelSet;

    struct Case { Set in, out; bool supported; };
    // Only stereo in with stereo out is accepted; mono, 5.1 and a disabled input are refused.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::disabled(), Set::stereo(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (ProcessorAudio, ExtraOutputChannelsAreClearedAndInputsPassThrough)
{
    struct Case { int inputs, outputs, bufferChannels; };
    // Two cases give the buffer fewer channels than the counts: 1 in, 4 out on 3 channels, and 2
    // in, 2 out on 1 channel, so the clearing must stay within the buffer's own channels.
    const Case cases[] = { { 1, 2, 2 }, { 2, 2, 2 }, { 0, 2, 2 }, { 1, 4, 3 }, { 2, 2, 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.inputs) + " in, " + juce::String (c.outputs) + " out");
        juce::AudioBuffer<float> buffer (c.bufferChannels, 32), original;

        for (int ch = 0; ch < c.bufferChannels; ++ch)
            for (int i = 0; i < 32; ++i)
                buffer.setSample (ch, i, 0.25f * (float) (ch + 1) + 0.001f * (float) i);

        original.makeCopyOf (buffer);
        clearOutputsWithoutInput (buffer, c.inputs, c.outputs);

        for (int ch = 0; ch < c.bufferChannels; ++ch)
            for (int i = 0; i < 32; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), ch < c.inputs ? original.getSample (ch, i) : 0.0f) << ch;
    }

    // The processor itself, in its stereo layout, leaves the block untouched in both callbacks.
    PluginProcessor processor;
    processor.setPlayConfigDetails (2, 2, 48000.0, 32);
    juce::AudioBuffer<float> buffer (2, 32), original;
    buffer.setSample (1, 3, 0.5f);
    original.makeCopyOf (buffer);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    processor.processBlockBypassed (buffer, midi);
    EXPECT_EQ (buffer.getSample (1, 3), 0.5f);
    TestSupport::pumpFor (20);
}

TEST (ProcessorBypass, ReleasesTheUnitOnceAndLeavesItsBypassSwitchAlone)
{
    PluginProcessor processor;
    connectTo (processor, "10.77.0.2", "SN12345678");
    TestSupport::PropertyLog log (processor.apvts.state);

    runBlocks (processor, 50, true);
    // The release reaches the tree through the message loop, so the test pumps until the single
    // DEVICE_IP write appears and then pumps 50 ms more to catch a second one.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return log.count (DEVICE_IP) == 1; }));
    TestSupport::pumpFor (50);

    const auto& state = processor.apvts.state;
    EXPECT_EQ (log.count (DEVICE_IP), 1);
    EXPECT_EQ (state[DEVICE_IP].toString(), "");
    EXPECT_EQ ((int) state[DEVICE_PORT], 0);
    EXPECT_FALSE ((bool) state[CONNECTION]);
    EXPECT_FALSE ((bool) state[DEVICE_FINDER_SEARCHING]);
    EXPECT_EQ (state[SERIAL].toString(), "SN12345678");
    // Parameter "0", which the test name calls the unit's bypass switch, still reads 0: the
    // release does not turn it on.
    EXPECT_EQ (processor.apvts.getParameter ("0")->getValue(), 0.0f);

    // Ending the bypass releases nothing more.
    runBlocks (processor, 50, false);
    TestSupport::pumpFor (50);
    EXPECT_EQ (log.count (DEVICE_IP), 1);
}

// The message thread runs only after the audio thread is done, so it sees the net change alone.
TEST (ProcessorBypass, FastFlippingReleasesOnlyForTheNetChange)
{
    PluginProcessor processor;
    connectTo (processor, "10.77.0.2", "SN12345678");
    TestSupport::PropertyLog log (processor.apvts.state);

    // The audio thread flips back and forth far faster than the message thread runs, ending unbypassed:
    // no net change, so the unit stays held.
    std::thread audio ([&]
    {
        // Even values of i are bypassed, so the loop starts bypassed and its last block (i = 1999)
        // is not; the extra block below also runs unbypassed.
        for (int i = 0; i < 2000; ++i)
            runBlocks (processor, 1, (i % 2) == 0);
        runBlocks (processor, 1, false);
    });
    audio.join();
    TestSupport::pumpFor (100);

    // No DEVICE_IP write at all: the message thread saw only the final, unbypassed state, which
    // matches the start.
    EXPECT_EQ (log.count (DEVICE_IP), 0);
    EXPECT_EQ (processor.apvts.state[DEVICE_IP].toString(), "10.77.0.2");

    // A stretch of bypassed blocks now releases exactly once.
    std::thread bypassed ([&] { runBlocks (processor, 500, true); });
    bypassed.join();
    TestSupport::pumpFor (100);

    EXPECT_EQ (processor.apvts.state[DEVICE_IP].toString(), "");
    EXPECT_EQ (log.count (DEVICE_IP), 1);
}

TEST (ProcessorLifetime, DestructionWithPostedCallsPendingIsSafe)
{
    for (int round = 0; round < 20; ++round)
    {
        auto processor = std::make_unique<PluginProcessor>();
        connectTo (*processor, "10.77.0.2", "SN12345678");

        // Leave bypass changes and an arbitration write queued, then delete before they run.
        std::thread worker ([&]
        {
            // Both calls come from a worker thread and leave work queued; the processor is deleted
            // before any pumping, so that work must find it gone.
            processor->applyBypassChange (true);
            processor->setArbitrationReason ("waiting");
            runBlocks (*processor, 3, true);
        });
        worker.join();
        processor.reset();
    }

    // Runs whatever the twenty rounds queued; the test passes by reaching the end without a crash.
    TestSupport::pumpFor (100);
    SUCCEED();
}

TEST (ProcessorLifetime, PostsFromSeveralThreadsAtOnceAreDroppedAfterDestruction)
{
    // Two threads posting at the same moment both make weak references to a fresh processor; each
    // must be cleared when the processor goes, or the posted call runs on a deleted object.
    for (int round = 0; round < 50; ++round)
    {
        auto processor = std::make_unique<PluginProcessor>();
        std::atomic<int> ready { 0 };

        const auto post = [&] (bool bypass)
        {
            // A spin barrier: each thread counts itself in and waits until both have, so the two
            // posts start as close together as the scheduler allows.
            ++ready;

            while (ready.load() < 2) {}

            if (bypass)
                processor->applyBypassChange (true);
            else
                processor->setArbitrationReason ("waiting");
        };

        std::thread first (post, true), second (post, false);
        first.join();
        second.join();
        processor.reset();
        // Runs the posted calls of this round, each after its processor is deleted.
        TestSupport::pumpFor (5);
    }

    SUCCEED();
}
