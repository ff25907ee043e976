// The built .clap through our own CLAP host: the walk a host makes, audio, parameters and state.
#include "ClapHostFixture.h"
#include "../support/CraftedXml.h"
#include <chrono>
#include <pthread.h>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

using namespace ClapHost;

namespace
{
    // maxValue is 255 for the continuous controls and 1 for switches; isSwitch must match the
    // stepped flag.
    struct ExpectedParameter { HostAbi::Id id; const char* name; double maxValue; bool isSwitch; };

    // The array order is the index order getInfo must report (ids 1, 3, 5, 7, 9, 2, and so on),
    // not the id order; allValues walks it too, so the host bypass is always the last value.
    const ExpectedParameter expectedParameters[] = {
        { 1, "Low Boost", 255, false }, { 3, "Low Freq", 255, false }, { 5, "High Freq", 255, false },
        { 7, "Hi Boost", 255, false }, { 9, "Output", 255, false }, { 2, "Threshold", 255, false },
        { 4, "Attack", 255, false }, { 6, "Release", 255, false }, { 8, "Ratio", 255, false },
        { 0, "Bypass", 1, true }, { 10, "60 Hz", 1, true }, { 11, "120 Hz", 1, true }, { 12, "Routing", 1, true },
        { hostBypassId, "Host Bypass", 1, true },
    };
}

//==============================================================================
TEST (ClapWalk, EntryFactoryLifecycleAndThreeLoadCycles)
{
    // Taken before the first load so that the check after the three cycles can tell whether any
    // thread the library started outlived its deinit.
    const auto threadsBefore = countThreads();

    // Three full load, init, create, process, destroy and unload cycles, each with a fresh host,
    // so any state left over from one cycle shows up in the next.
    for (int cycle = 0; cycle < 3; ++cycle)
    {
        SCOPED_TRACE (cycle);
        Host host;
        {
            Module module (pluginPath());
            ASSERT_NE (module.entry(), nullptr) << module.error;
            const auto& entry = *module.entry();
            EXPECT_GE (entry.clapVersion.major, 1u);

            // Init may come several times; each is counted and undone by a deinit.
            ASSERT_TRUE (entry.init (pluginPath().c_str()));
            // The second init followed by one deinit leaves one init outstanding, which the deinit
            // at the end of the cycle balances, so nested inits are counted rather than
            // flag-checked.
            ASSERT_TRUE (entry.init (pluginPath().c_str()));
            entry.deinit();

            // The factory is fetched only after init; every later call reaches the plug-in through
            // it.
            const auto* factory = static_cast<const HostAbi::PluginFactory*> (entry.getFactory (HostAbi::ids::pluginFactory));
            ASSERT_NE (factory, nullptr);
            ASSERT_EQ (factory->getPluginCount (factory), 1u);

            const auto* d = factory->getPluginDescriptor (factory, 0);
            ASSERT_NE (d, nullptr);
            EXPECT_GE (d->clapVersion.major, 1u);
            // Compared exactly, so a change to the descriptor's id, name, vendor or version must
            // be mirrored here.
            EXPECT_STREQ (d->id, "com.marvane.orvelrcv2");
            EXPECT_STREQ (d->name, "OrvelRCv2");
            EXPECT_STREQ (d->vendor, "Marvane");
            EXPECT_STREQ (d->version, "2.1.3");
            EXPECT_STREQ (d->url, "");
            EXPECT_STREQ (d->manualUrl, "");
            EXPECT_STREQ (d->supportUrl, "");
            // The features list must hold exactly one entry and then its null terminator.
            ASSERT_NE (d->features, nullptr);
            EXPECT_STREQ (d->features[0], "audio-effect");
            EXPECT_EQ (d->features[1], nullptr);

            // Scanners create on a worker thread; init then comes on the main thread.
            const HostAbi::Plugin* plugin = nullptr;
            // Joined right away, so the thread only moves creation off the main thread; plugin is
            // read after the join, so no race.
            std::thread scanner ([&] { plugin = factory->createPlugin (factory, host.get(), d->id); });
            scanner.join();
            ASSERT_NE (plugin, nullptr);
            EXPECT_EQ (plugin->desc, d);
            // create_plugin must not call back into the host at all; the message reads the first
            // call only when the check has already failed.
            EXPECT_TRUE (host.calls().empty()) << "create_plugin called the host: " << host.calls()[0].name;
            // Init runs on the main thread, after the worker-thread create.
            ASSERT_TRUE (plugin->init (plugin));
            host.pump (plugin, 40);

            // Init and the first callbacks: every call on the main thread.
            for (const auto& call : host.calls())
                EXPECT_EQ (call.thread, std::this_thread::get_id()) << call.name;

            // The audio-ports extension must report one stereo main port each way, both with id 0.
            const auto* ports = static_cast<const HostAbi::PluginAudioPorts*> (plugin->getExtension (plugin, HostAbi::ids::audioPorts));
            ASSERT_NE (ports, nullptr);

            for (bool isInput : { true, false })
            {
                ASSERT_EQ (ports->count (plugin, isInput), 1u);
                HostAbi::AudioPortInfo info {};
                ASSERT_TRUE (ports->get (plugin, 0, isInput, &info));
                EXPECT_EQ (info.id, 0u);
                EXPECT_STREQ (info.name, isInput ? "Input" : "Output");
                EXPECT_EQ (info.flags, HostAbi::portIsMain);
                EXPECT_EQ (info.channelCount, 2u);
                EXPECT_STREQ (info.portType, "stereo");
                EXPECT_EQ (info.inPlacePair, 0u);
                // Index 1 must be refused, proving the count of one is a hard limit.
                EXPECT_FALSE (ports->get (plugin, 1, isInput, &info));
            }

            // Extensions the plug-in does not offer must come back null, including an empty id.
            for (auto* id : { "clap.latency", "clap.tail", "clap.note-ports", "clap.render", "clap.preset-load",
                              "clap.audio-ports-config", "" })
                EXPECT_EQ (plugin->getExtension (plugin, id), nullptr) << id;

            // Activated at 44.1 kHz with a maximum of 256 frames, matching the block size
            // processed next.
            ASSERT_TRUE (plugin->activate (plugin, 44100.0, 1, 256));
            ASSERT_TRUE (plugin->startProcessing (plugin));
            StereoBlock block (256, false);
            EXPECT_EQ (host.processOnAudioThread (plugin, block.process()), HostAbi::processContinue);
            plugin->stopProcessing (plugin);
            plugin->deactivate (plugin);
            // Pumped after deactivation so that main-thread work queued by stop and deactivate
            // runs before destroy.
            host.pump (plugin, 20);
            plugin->destroy (plugin);

            // Destroy must remove every timer and file descriptor the plug-in registered with this
            // host.
            EXPECT_EQ (host.timerCount(), 0u);
            EXPECT_TRUE (host.registeredFds().empty());
            entry.deinit();
        }

        // Checked per cycle, after the module is gone, so calls made during unload are counted
        // too.
        for (const auto& v : host.violations())
            ADD_FAILURE() << v;
    }

    // Every thread the library started ended with it.
    if (threadsBefore > 0)
    {
        // Polls up to 100 times at 20 ms, about two seconds, because threads may finish shortly
        // after deinit returns.
        for (int i = 0; i < 100 && countThreads() > threadsBefore; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));

        EXPECT_EQ (countThreads(), threadsBefore);
    }
}

// Checks which main-loop hooks an instance registers on each platform and that destroying it takes
// them all back.
TEST_F (ClapHostTest, TheHostsLoopDrivesJuceThroughTimerAndReadOnlyDescriptors)
{
    auto& i = makeInstance();
    // makeInstance pumps the host; at least one request_callback must have come in by then.
    EXPECT_GE (host.callbackRequests.load(), 1);

   #if defined (_WIN32)
    // The host's own message loop serves JUCE's window: nothing to register.
    EXPECT_EQ (host.timerCount(), 0u);
    EXPECT_TRUE (host.registeredFds().empty());
    // On Windows the timer-support extension is not offered at all.
    EXPECT_EQ (i.extension<HostAbi::PluginTimerSupport> (HostAbi::ids::timerSupport), nullptr);
   #else
    // Elsewhere exactly one timer and at least one descriptor are registered.
    EXPECT_EQ (host.timerCount(), 1u);
    EXPECT_FALSE (host.registeredFds().empty());

    // Every descriptor is watched for reading only.
    for (const auto& [fd, flags] : host.registeredFds())
        EXPECT_EQ (flags, HostAbi::fdRead) << fd;
   #endif

    // After destroy, nothing registered may remain.
    i.destroy();
    EXPECT_EQ (host.timerCount(), 0u);
    EXPECT_TRUE (host.registeredFds().empty());
}

#if ! defined (_WIN32)
//==============================================================================
/** A main-thread call that needs the plug-in's loop running, made to an instance fresh from init. */
struct FirstCallCase
{
    const char* name;
    // Gets the instance and a saved session; returns the plug-in's answer to the call.
    std::function<bool (Instance&, const std::vector<uint8_t>& session)> call;
};

// Makes gtest print the case by its name in failure messages.
static void PrintTo (const FirstCallCase& c, std::ostream* os)    { *os << c.name; }

class ClapHostWithoutCallbacks : public ClapHostTest
{
protected:
    // A host built with neverCallsBack: request_callback is accepted but never answered.
    ClapHostWithoutCallbacks() : ClapHostTest (neverCallsBack()) {}
};

// The callback-less fixture, run once for each FirstCallCase.
class ClapLoopWithoutCallbacks : public ClapHostWithoutCallbacks, public ::testing::WithParamInterface<FirstCallCase> {};

// A host that takes request_callback and never calls on_main_thread: the loop attaches on the first call
// that needs it, still never inside init.
TEST_P (ClapLoopWithoutCallbacks, AttachesOnTheFirstCallThatNeedsIt)
{
    // A session from an instance of a host of its own, so that its registrations are not counted here.
    std::vector<uint8_t> session;
    {
        // A separate host, so the source instance's timers and descriptors never show up in
        // `host`'s counts.
        Host other;
        Instance source (*entry, other);
        ASSERT_NE (source.plugin, nullptr);
        MemoryOut out;
        // The session is saved before the instance under test exists, so its bytes are ready for
        // the StateLoad case.
        ASSERT_TRUE (source.state->save (source.plugin, &out.stream));
        session = out.bytes;
    }

    // With callbacks unanswered, init and the pumping inside makeInstance must leave nothing
    // registered yet.
    auto& i = makeInstance();
    EXPECT_GE (host.callbackRequests.load(), 1);
    EXPECT_EQ (host.timerCount(), 0u);
    EXPECT_TRUE (host.registeredFds().empty());

    // The first call that needs the loop must register one timer and the descriptors, which
    // destroy then removes.
    ASSERT_TRUE (GetParam().call (i, session));
    EXPECT_EQ (host.timerCount(), 1u);
    EXPECT_FALSE (host.registeredFds().empty());

    i.destroy();
    EXPECT_EQ (host.timerCount(), 0u);
    EXPECT_TRUE (host.registeredFds().empty());
}

// Four first calls: activate, state save, state load of the session and X11 GUI create.
INSTANTIATE_TEST_SUITE_P (FirstCalls, ClapLoopWithoutCallbacks, ::testing::Values (
    FirstCallCase { "Activate", [] (Instance& i, const std::vector<uint8_t>&)
    {
        return i.plugin->activate (i.plugin, 48000.0, 1, 512);
    } },
    FirstCallCase { "StateSave", [] (Instance& i, const std::vector<uint8_t>&)
    {
        MemoryOut out;
        return i.state->save (i.plugin, &out.stream);
    } },
    FirstCallCase { "StateLoad", [] (Instance& i, const std::vector<uint8_t>& session)
    {
        MemoryIn in (session);
        return i.state->load (i.plugin, &in.stream);
    } },
    FirstCallCase { "GuiCreate", [] (Instance& i, const std::vector<uint8_t>&)
    {
        // Asks for an embedded X11 window, since the last argument is false.
        return i.gui->create (i.plugin, HostAbi::ids::guiX11, false);
    } }),
    [] (const ::testing::TestParamInfo<FirstCallCase>& info) { return std::string (info.param.name); });
#endif

//==============================================================================
struct PassThroughCase { bool inPlace; uint32_t frames; bool hostBypass; };

// Describes the case in failure messages, e.g. "separate, 64 frames, bypassed".
static void PrintTo (const PassThroughCase& c, std::ostream* os)
{
    *os << (c.inPlace ? "in place" : "separate") << ", " << c.frames << " frames" << (c.hostBypass ? ", bypassed" : "");
}

// Pass-through fixture, run once for each PassThroughCase.
class ClapPassThrough : public ClapHostTest, public ::testing::WithParamInterface<PassThroughCase> {};

TEST_P (ClapPassThrough, OutputIsBitIdenticalToInput)
{
    // Whatever the block layout, size or host bypass, the output must match the input bit for bit.
    const auto c = GetParam();
    auto& i = makeInstance();
    ASSERT_TRUE (activate (i, 512));

    StereoBlock block (c.frames, c.inPlace);
    // The input channels are held here to compare the outputs against after processing.
    const auto left = block.inLeft, right = block.inRight;
    EventList events;
    // The host-bypass event goes into every pass, on or off, so each case sets the parameter
    // explicitly.
    events.addValue (hostBypassId, c.hostBypass ? 1.0 : 0.0);
    EventSink sink;

    // Two passes: the first applies the event inside the block, the second runs with the value
    // already in place.
    for (int pass = 0; pass < 2; ++pass)
    {
        ASSERT_EQ (host.processOnAudioThread (i.plugin, block.process (events.in(), sink.out())), HostAbi::processContinue);
        // No output channel may be marked constant.
        EXPECT_EQ (block.output.constantMask, 0u);
        EXPECT_EQ (std::memcmp (block.outPtrs[0], left.data(), c.frames * sizeof (float)), 0);
        EXPECT_EQ (std::memcmp (block.outPtrs[1], right.data(), c.frames * sizeof (float)), 0);
    }

    // The bypass value sent in the events is the one the parameter now reads.
    EXPECT_EQ (valueOf (i, hostBypassId), c.hostBypass ? 1.0 : 0.0);
}

// Builds a gtest-safe name from the case, e.g. {false, 64, true} gives "Separate64Bypassed".
static std::string passThroughName (const ::testing::TestParamInfo<PassThroughCase>& info)
{
    const auto& c = info.param;
    return std::string (c.inPlace ? "InPlace" : "Separate") + std::to_string (c.frames) + (c.hostBypass ? "Bypassed" : "");
}

// Twelve cases: in place or separate buffers, times 1, 64 and 512 frames, times host bypass off or
// on.
INSTANTIATE_TEST_SUITE_P (Blocks, ClapPassThrough, ::testing::Values (
    PassThroughCase { true, 1, false }, PassThroughCase { true, 64, false }, PassThroughCase { true, 512, false },
    PassThroughCase { false, 1, false }, PassThroughCase { false, 64, false }, PassThroughCase { false, 512, false },
    PassThroughCase { true, 1, true }, PassThroughCase { true, 64, true }, PassThroughCase { true, 512, true },
    PassThroughCase { false, 1, true }, PassThroughCase { false, 64, true }, PassThroughCase { false, 512, true }),
    passThroughName);

//==============================================================================
using ClapParameters = ClapHostTest;

TEST_F (ClapParameters, FourteenInHostOrderWithOneBypassFlag)
{
    auto& i = makeInstance();
    ASSERT_NE (i.params, nullptr);
    // Exactly fourteen parameters, so indexing expectedParameters below stays in range.
    ASSERT_EQ (i.params->count (i.plugin), 14u);
    int bypassFlagged = 0;

    for (uint32_t n = 0; n < 14; ++n)
    {
        const auto& e = expectedParameters[n];
        SCOPED_TRACE (e.name);
        HostAbi::ParamInfo info {};
        ASSERT_TRUE (i.params->getInfo (i.plugin, n, &info));
        EXPECT_EQ (info.id, e.id);
        EXPECT_STREQ (info.name, e.name);
        EXPECT_STREQ (info.module, "");
        EXPECT_EQ (info.minValue, 0.0);
        EXPECT_EQ (info.maxValue, e.maxValue);
        EXPECT_EQ (info.defaultValue, 0.0);
        EXPECT_NE (info.flags & HostAbi::paramIsAutomatable, 0u);
        EXPECT_EQ ((info.flags & HostAbi::paramIsStepped) != 0, e.isSwitch);
        // Every parameter must be automatable, and none hidden, read-only or modulatable.
        EXPECT_EQ (info.flags & (HostAbi::paramIsHidden | HostAbi::paramIsReadonly | HostAbi::paramIsModulatable), 0u);

        // Only the host's bypass may carry the bypass flag, so a host maps exactly one parameter
        // to its own bypass.
        if ((info.flags & HostAbi::paramIsBypass) != 0)
        {
            ++bypassFlagged;
            EXPECT_EQ (info.id, hostBypassId);
        }

        // Every parameter starts at its default of 0.
        EXPECT_EQ (valueOf (i, e.id), 0.0);
    }

    EXPECT_EQ (bypassFlagged, 1);
}

TEST_F (ClapParameters, EventsInProcessAndInactiveFlushChangeValues)
{
    auto& i = makeInstance();

    // Inactive: flush on the main thread applies events too.
    {
        EventList events;
        events.addValue (1, 100.25);
        events.addValue (10, 1.0);
        events.addValue (hostBypassId, 1.0);
        EventSink sink;
        // The last argument is false, which is the inactive flush this block tests; values must
        // change with no process call.
        host.flush (i.plugin, events.in(), sink.out(), false);
        // A continuous parameter keeps its fraction, so 100.25 reads back within 0.01.
        EXPECT_NEAR (valueOf (i, 1), 100.25, 0.01);
        EXPECT_EQ (valueOf (i, 10), 1.0);
        EXPECT_EQ (valueOf (i, hostBypassId), 1.0);
        // The host's own changes are not echoed back.
        EXPECT_TRUE (sink.events.empty());
    }

    ASSERT_TRUE (activate (i));

    struct Case { HostAbi::Id id; double sent, expected; };
    // Continuous values are clamped to 0..255 (300 gives 255, -5 gives 0); switches give 0 for 0.7
    // and 1 for 1.9, so a switch does not round to nearest.
    const Case cases[] = {
        { 9, 255.0, 255.0 }, { 2, 300.0, 255.0 }, { 4, -5.0, 0.0 }, { 6, 12.5, 12.5 },
        { 0, 1.0, 1.0 }, { 11, 0.7, 0.0 }, { 12, 1.9, 1.0 }, { hostBypassId, 0.0, 0.0 },
    };

    EventList events;
    for (const auto& c : cases)
        events.addValue (c.id, c.sent);

    // Ignored: not finite, unknown ids, short or other events.
    events.addValue (1, std::nan (""));
    // An infinite value for id 3 must leave it at 0, like the NaN sent to id 1 that keeps its
    // 100.25.
    events.addValue (3, HUGE_VAL);
    // Id 77 is not a parameter and must be ignored without failing the block.
    events.addValue (77, 1.0);
    // A gesture event on id 5 is not a value change and must leave id 5 at 0.
    events.addGesture (5, true);
    HostAbi::ParamValueEvent shortEvent {};
    // The header's size field says 20, shorter than a value event, so the plug-in must not read
    // paramId or value from it.
    shortEvent.header = { 20, 0, 0, HostAbi::eventParamValue, 0 };
    shortEvent.paramId = 5;
    shortEvent.value = 99.0;
    events.addRaw (&shortEvent, 24);
    HostAbi::ParamValueEvent otherSpace {};
    // A full-size event in a non-zero event space; id 7 must stay at 0 though 50 was sent.
    otherSpace.header = { (uint32_t) sizeof (otherSpace), 0, 7, HostAbi::eventParamValue, 0 };
    otherSpace.paramId = 7;
    otherSpace.value = 50.0;
    events.addRaw (&otherSpace, sizeof (otherSpace));

    StereoBlock block (64, true);
    EventSink sink;
    // All the good and bad events go into one 64-frame in-place block.
    ASSERT_EQ (host.processOnAudioThread (i.plugin, block.process (events.in(), sink.out())), HostAbi::processContinue);

    for (const auto& c : cases)
        EXPECT_NEAR (valueOf (i, c.id), c.expected, 0.01) << c.id;

    EXPECT_NEAR (valueOf (i, 1), 100.25, 0.01);
    EXPECT_EQ (valueOf (i, 3), 0.0);
    EXPECT_EQ (valueOf (i, 5), 0.0);
    EXPECT_EQ (valueOf (i, 7), 0.0);
    // Value changes from the host are never echoed to the output queue.
    EXPECT_TRUE (sink.events.empty());
}

TEST_F (ClapParameters, ValueTextRoundTripPerKind)
{
    auto& i = makeInstance();
    char text[64];

    // Id 3 is continuous; its text must start with "127.5" (rfind at 0 is a prefix test) and parse
    // back to it.
    ASSERT_TRUE (i.params->valueToText (i.plugin, 3, 127.5, text, sizeof (text)));
    EXPECT_EQ (std::string (text).rfind ("127.5", 0), 0u) << text;
    double v = -1;
    ASSERT_TRUE (i.params->textToValue (i.plugin, 3, text, &v));
    EXPECT_NEAR (v, 127.5, 0.01);

    // Switch parameters, the host bypass among them, must render 1 and 0 as On and Off and parse
    // them back.
    for (HostAbi::Id id : { (HostAbi::Id) 0, (HostAbi::Id) 11, hostBypassId })
    {
        ASSERT_TRUE (i.params->valueToText (i.plugin, id, 1.0, text, sizeof (text)));
        EXPECT_STREQ (text, "On");
        ASSERT_TRUE (i.params->textToValue (i.plugin, id, text, &v));
        EXPECT_EQ (v, 1.0);
        ASSERT_TRUE (i.params->valueToText (i.plugin, id, 0.0, text, sizeof (text)));
        EXPECT_STREQ (text, "Off");
        ASSERT_TRUE (i.params->textToValue (i.plugin, id, text, &v));
        EXPECT_EQ (v, 0.0);
    }
}

//==============================================================================
namespace
{
    // chunk is the most bytes the stream takes per write call; the default of all ones puts no
    // limit on it.
    std::vector<uint8_t> saveState (Instance& i, uint64_t chunk = ~0ull)
    {
        MemoryOut out (chunk);
        EXPECT_TRUE (i.state->save (i.plugin, &out.stream));
        return out.bytes;
    }

    // One value per expectedParameters entry in its order; a failed getValue leaves -1 in its
    // slot.
    std::vector<double> allValues (Instance& i)
    {
        std::vector<double> values;

        for (const auto& e : expectedParameters)
        {
            double v = -1;
            i.params->getValue (i.plugin, e.id, &v);
            values.push_back (v);
        }

        return values;
    }

    // Sets six parameters on an inactive instance through a flush: two fractional continuous
    // values, two switches and the host bypass on.
    void setSomeValues (Host& host, Instance& i)
    {
        EventList events;
        events.addValue (1, 17.0);
        events.addValue (9, 254.5);
        events.addValue (8, 3.25);
        events.addValue (0, 1.0);
        events.addValue (12, 1.0);
        events.addValue (hostBypassId, 1.0);
        EventSink sink;
        host.flush (i.plugin, events.in(), sink.out(), false);
    }
}

using ClapState = ClapHostTest;

// A session saved from one instance restores the same values into fresh ones, whether the stream
// hands out all bytes at once or one per call.
TEST_F (ClapState, SavedSessionLoadsIntoAnotherInstanceEvenOneByteAtATime)
{
    auto& first = makeInstance();
    setSomeValues (host, first);
    const auto saved = allValues (first);
    const auto blob = saveState (first);
    // More than the 8-byte size field and 15-byte name of the trailer, so the checks below have
    // bytes to read.
    ASSERT_GT (blob.size(), 31u);
    // The VST3 build's trailer closes the blob.
    EXPECT_EQ (std::string (blob.end() - 15, blob.end()), "JUCEPrivateData");
    // A stream that takes one byte a call gets the same bytes.
    EXPECT_EQ (saveState (first, 1), blob);

    // Loads through a stream with no read limit and through one that gives one byte per call.
    for (uint64_t chunk : { (uint64_t) ~0ull, (uint64_t) 1 })
    {
        SCOPED_TRACE (chunk);
        // A fresh instance each pass, so the values compared come only from the load.
        auto& second = makeInstance();
        // Read before the load, so only a rescan the load caused can satisfy the wait below.
        const auto rescansBefore = host.rescans.load();
        MemoryIn in (blob, chunk);
        ASSERT_TRUE (second.state->load (second.plugin, &in.stream));
        EXPECT_EQ (allValues (second), saved);

        // The host is told to reread the values on the main thread, and nothing was pushed meanwhile.
        EXPECT_TRUE (host.pumpUntil (second.plugin, [&] { return host.rescans.load() > rescansBefore; }));
        // The rescan must include the values flag, not just some other part.
        EXPECT_NE (host.lastRescanFlags.load() & HostAbi::rescanValues, 0u);
        EventSink sink;
        // A flush with no input events must return nothing, so the load pushed no value events of
        // its own.
        host.flush (second.plugin, nullptr, sink.out(), false);
        EXPECT_TRUE (sink.events.empty());
    }
}

#if ! defined (_WIN32)
// A host that never answers request_callback is still told to reread the values after a session loads: on
// its own timer, on its main thread.
TEST_F (ClapHostWithoutCallbacks, RereadsTheValuesAfterALoad)
{
    // The same reread after a load, on a host whose callbacks never come.
    auto& source = makeInstance();
    setSomeValues (host, source);
    const auto session = saveState (source);

    auto& i = makeInstance();
    const auto rescansBefore = host.rescans.load();
    MemoryIn in (session);
    ASSERT_TRUE (i.state->load (i.plugin, &in.stream));
    // The loaded instance reads back every value the source had.
    EXPECT_EQ (allValues (i), allValues (source));

    // The rescan must still arrive on the main thread, through the plug-in's own timer.
    EXPECT_TRUE (host.pumpUntil (i.plugin, [&] { return host.rescans.load() > rescansBefore; }));
    EXPECT_NE (host.lastRescanFlags.load() & HostAbi::rescanValues, 0u);
}
#endif

// Save and load called from another thread must finish without needing the main thread, which is
// blocked waiting for them.
TEST_F (ClapState, SaveAndLoadFromAHostThreadReturnWhileTheMainThreadWaitsForThem)
{
    auto& i = makeInstance();
    ASSERT_NE (i.state, nullptr);

    // The main thread blocks on the host thread, as a DAW's does while it saves a project in the background.
    const auto onHostThreadWhileMainWaits = [&] (std::function<bool()> call)
    {
        // launch::async forces a separate thread, so the call cannot run on the waiting main
        // thread.
        auto answer = std::async (std::launch::async, std::move (call));
        // Ten seconds is the allowance; a call still running by then is taken as waiting for the
        // main thread.
        const auto returned = answer.wait_for (std::chrono::seconds (10)) == std::future_status::ready;

        // A call that waited for the main thread is let go, so the test ends.
        if (! returned)
            host.pumpUntil (i.plugin, [&] { return answer.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 10000);

        // get blocks until the call has finished and yields the plug-in's answer.
        return std::make_pair (returned, answer.get());
    };

    MemoryOut out;
    const auto [saveReturned, saved] = onHostThreadWhileMainWaits ([&] { return i.state->save (i.plugin, &out.stream); });
    EXPECT_TRUE (saveReturned) << "state.save waited for the main thread";
    EXPECT_TRUE (saved);
    ASSERT_FALSE (out.bytes.empty());

    MemoryIn in (out.bytes);
    const auto [loadReturned, loaded] = onHostThreadWhileMainWaits ([&] { return i.state->load (i.plugin, &in.stream); });
    EXPECT_TRUE (loadReturned) << "state.load waited for the main thread";
    EXPECT_TRUE (loaded);
    // Runs any main-thread work the save and load queued before the fixture tears down.
    host.pump (i.plugin, 100);
}

TEST_F (ClapState, AWriteOfNothingOrAnErrorFailsTheSave)
{
    auto& i = makeInstance();
    MemoryOut failing;
    // A stream that fails on its first write must make save return false.
    failing.failAfterCalls = 0;
    EXPECT_FALSE (i.state->save (i.plugin, &failing.stream));
    // A null stream must also fail the save.
    EXPECT_FALSE (i.state->save (i.plugin, nullptr));
}

TEST_F (ClapState, SessionSavedByTheVst3BuildLoads)
{
    // The session written by the VST3 build's tests; reading it checks that a session moves from
    // that build into this one.
    std::ifstream file (ORVEL_VST3_SESSION_BLOB, std::ios::binary);

    if (! file)
    {
        // A missing file only skips the test, unless ORVEL_REQUIRE_VST3_SESSION is set, when it
        // fails instead.
        ASSERT_EQ (std::getenv ("ORVEL_REQUIRE_VST3_SESSION"), nullptr) << "no session at " << ORVEL_VST3_SESSION_BLOB;
        GTEST_SKIP() << "the VST3 session fixture has not been written: " << ORVEL_VST3_SESSION_BLOB;
    }

    const std::vector<uint8_t> blob ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    auto& i = makeInstance();
    MemoryIn in (blob);
    ASSERT_TRUE (i.state->load (i.plugin, &in.stream));

    // The values the fixture writer set through the VST3 build.
    EXPECT_NEAR (valueOf (i, 1), 17.0, 0.01);
    EXPECT_NEAR (valueOf (i, 9), 254.5, 0.01);
    EXPECT_EQ (valueOf (i, 12), 1.0);
    EXPECT_EQ (valueOf (i, hostBypassId), 1.0);
}

// Writes the CLAP build's session (some values set, the host's bypass on) for the JUCE host's tests,
// which load it into the VST3 build: a session moves both ways.
TEST_F (ClapState, WritesASessionForTheVst3Build)
{
    auto& i = makeInstance();
    setSomeValues (host, i);
    const auto blob = saveState (i);
    // A real session, longer than the trailer alone.
    ASSERT_GT (blob.size(), 31u);

    const std::string target (ORVEL_CLAP_SESSION_BLOB);
    std::filesystem::create_directories (std::filesystem::path (target).parent_path());
    // Written to a uniquely named temporary first, so a reader never sees a half-written file at
    // the target path.
    const auto temporary = target + ".part" + std::to_string (std::chrono::steady_clock::now().time_since_epoch().count());
    {
        std::ofstream file (temporary, std::ios::binary);
        // If the write fails, the assert stops the test before the rename.
        ASSERT_TRUE (file.write (reinterpret_cast<const char*> (blob.data()), (std::streamsize) blob.size()));
    }
    // Windows does not rename onto a file that is there.
    std::error_code ignored;
    // The error is ignored because the target may not exist yet.
    std::filesystem::remove (target, ignored);
    // The rename puts the finished blob in place as one step.
    ASSERT_EQ (std::rename (temporary.c_str(), target.c_str()), 0) << target;
}

// The root's name is taken in any case, as the processor itself takes it.
TEST_F (ClapState, RootNamedInAnyCaseLoads)
{
    auto& source = makeInstance();
    setSomeValues (host, source);
    const auto saved = allValues (source);
    const auto blob = saveState (source);

    for (const char* root : { "orvelrc", "OrvelRc" })
    {
        SCOPED_TRACE (root);
        // A copy, so each pass starts from the saved blob.
        auto renamed = blob;
        std::string text (renamed.begin(), renamed.end());

        // Only the first opening and the first closing root tag are renamed.
        for (const std::string tag : { "<ORVELRC", "</ORVELRC>" })
        {
            const auto at = text.find (tag);
            ASSERT_NE (at, std::string::npos);
            // Overwrites the tag's seven root letters in place, just after "<" or "</", with a
            // seven-letter root, so no length field changes.
            std::memcpy (renamed.data() + at + tag.find ('O'), root, 7);
        }

        auto& target = makeInstance();
        MemoryIn in (renamed);
        ASSERT_TRUE (target.state->load (target.plugin, &in.stream));
        // The renamed root loads the same values as the original.
        EXPECT_EQ (allValues (target), saved);
    }
}

TEST_F (ClapState, DamagedBlobsAreRefusedAndChangeNothing)
{
    auto& source = makeInstance();
    setSomeValues (host, source);
    const auto blob = saveState (source);
    // The trailer is an 8-byte size then the 15-byte name, so the size field starts 23 bytes
    // before the end.
    const auto trailerStart = blob.size() - 15 - 8;   // the size field

    auto& target = makeInstance();
    EventList events;
    events.addValue (3, 42.0);
    events.addValue (hostBypassId, 0.0);
    EventSink sink;
    // Gives target values that differ from the blob's, so any partial load would show in
    // allValues.
    host.flush (target.plugin, events.in(), sink.out(), false);
    const auto before = allValues (target);

    // The first n bytes of the blob.
    auto cut = [&] (size_t n) { return std::vector<uint8_t> (blob.begin(), blob.begin() + (long) n); };
    // The blob with the trailer's size field overwritten, in host byte order.
    auto withSize = [&] (uint64_t size)
    {
        auto b = blob;
        std::memcpy (b.data() + trailerStart, &size, sizeof (size));
        return b;
    };
    // The blob with text written over its bytes from at, length unchanged.
    auto replaced = [&] (size_t at, const char* text)
    {
        auto b = blob;
        std::memcpy (b.data() + at, text, std::strlen (text));
        return b;
    };

    struct Case { const char* label; std::vector<uint8_t> data; };
    const std::vector<Case> cases {
        { "empty", cut (0) },
        { "4 bytes", cut (4) },
        { "8 bytes", cut (8) },
        { "9 bytes", cut (9) },
        { "mid-XML", cut (60) },
        { "inside the trailer", cut (blob.size() - 20) },
        { "trailer larger than the blob", withSize (blob.size() * 2) },
        { "trailer size off by one", withSize (0) },
        { "no VC2! header", replaced (0, "XXXX") },
        { "root not ORVELRC", replaced (8 + std::string (reinterpret_cast<const char*> (blob.data()) + 8, 200).find ("<ORVELRC") + 1, "ZRVELRC") },
        { "XML that does not parse", replaced (8 + std::string (reinterpret_cast<const char*> (blob.data()) + 8, blob.size() - 8).find ("</ORVELRC>"), "<<<<<<<<<<") },
        { "over-long", std::vector<uint8_t> (9u * 1024u * 1024u, 'a') },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // At most 4096 bytes a read call, so a load must gather the blob over many reads.
        MemoryIn in (c.data, 4096);
        EXPECT_FALSE (target.state->load (target.plugin, &in.stream));
        // Each refused load must leave every value as it was before.
        EXPECT_EQ (allValues (target), before);
    }

    MemoryIn erroring (blob);
    // A stream that reports an error must fail the load and change nothing.
    erroring.failWithError = true;
    EXPECT_FALSE (target.state->load (target.plugin, &erroring.stream));
    EXPECT_FALSE (target.state->load (target.plugin, nullptr));
    EXPECT_EQ (allValues (target), before);
}

namespace
{
    // Writes a count as one byte giving its length in bytes, then those bytes low first; 0 is the
    // single byte 0, 17 is 1 then 17, 0x7fffffff is 4 then ff ff ff 7f.
    void appendCount (std::vector<uint8_t>& out, uint32_t count)
    {
        std::vector<uint8_t> bytes;

        for (; count > 0; count >>= 8)
            bytes.push_back ((uint8_t) count);

        out.push_back ((uint8_t) bytes.size());
        out.insert (out.end(), bytes.begin(), bytes.end());
    }

    /** JUCE's private tree as its ValueTree stream: `levels` trees named "a" nested one in the next, the
        innermost claiming `children` children and `properties` properties that never follow. */
    std::vector<uint8_t> nestedTrees (int levels, uint32_t children = 0, uint32_t properties = 0)
    {
        // Each level is "a", its zero, a property count and, except the innermost, a child count
        // of one; levels 2 gives a 0 0 1 1 a 0 0 0.
        std::vector<uint8_t> out;

        for (int i = 0; i < levels; ++i)
        {
            out.push_back ('a');
            out.push_back (0);
            // Only the innermost tree claims the given properties; the outer ones claim none.
            appendCount (out, i + 1 < levels ? 0 : properties);

            if (i + 1 < levels)
                appendCount (out, 1);
        }

        // The innermost child count comes last, claiming children whose bytes never follow.
        appendCount (out, children);
        return out;
    }

    /** The blob with its private tree replaced (the trailer's framing around it made to fit). */
    std::vector<uint8_t> withPrivateTree (const std::vector<uint8_t>& blob, const std::vector<uint8_t>& tree)
    {
        const std::string name = "JUCEPrivateData";
        uint64_t oldSize = 0;
        // Reads the old size field, just before the 15-byte name, to find where the old tree
        // starts.
        std::memcpy (&oldSize, blob.data() + blob.size() - name.size() - 8, 8);
        // Keeps everything before the old tree, dropping the tree, its size field and the name.
        std::vector<uint8_t> out (blob.begin(), blob.end() - (long) (name.size() + 8 + oldSize));

        out.insert (out.end(), tree.begin(), tree.end());

        // The new size is written low byte first, as eight bytes.
        for (int shift = 0; shift < 64; shift += 8)
            out.push_back ((uint8_t) ((uint64_t) tree.size() >> shift));

        out.insert (out.end(), name.begin(), name.end());
        return out;
    }
}

// The private tree is read within the bounds of the one small tree that JUCE writes there: a crafted one
// is refused without harm, the host's bypass comes back off, and the session's own values still load.
TEST_F (ClapState, CraftedPrivateTreeIsRefusedAndTheSessionStillLoads)
{
    auto& source = makeInstance();
    setSomeValues (host, source);
    const auto blob = saveState (source);
    auto expected = allValues (source);
    // The host bypass is the last value in allValues; the source saved it on.
    ASSERT_EQ (expected.back(), 1.0) << "the host's bypass, saved on";
    // A refused private tree must leave the host bypass off while every other saved value loads.
    expected.back() = 0.0;

    // JUCE's own tree with 16 further properties: its reader would take it, the bounds do not.
    // (A name, its zero, then a true: one byte of value follows, the marker of true.)
    auto crowded = std::vector<uint8_t> { 'J', 'U', 'C', 'E', 'P', 'r', 'i', 'v', 'a', 't', 'e', 'D', 'a', 't', 'a', 0 };
    // One Bypass entry and sixteen more, seventeen properties in all.
    appendCount (crowded, 17);
    // After the name's zero, "1, 1" is a count of one in appendCount's form, then the one byte of
    // value.
    crowded.insert (crowded.end(), { 'B', 'y', 'p', 'a', 's', 's', 0, 1, 1, 2 });
    for (int i = 0; i < 16; ++i)
        crowded.insert (crowded.end(), { 'p', (uint8_t) ('a' + i), 0, 1, 1, 2 });
    // The tree claims no children.
    appendCount (crowded, 0);

    struct Case { const char* name; std::vector<uint8_t> tree; };
    // Each level of the deep tree takes five bytes, so 1.5 million levels make 7.5 MB; the other
    // cases claim counts whose data never follows.
    const Case cases[] = {
        { "nested 1.5 million deep", nestedTrees (1500000) },
        { "2^31 - 1 children", nestedTrees (1, 0x7fffffff) },
        { "2^31 - 1 properties", nestedTrees (1, 0, 0x7fffffff) },
        { "17 properties", crowded },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto crafted = withPrivateTree (blob, c.tree);
        // Keeps each crafted blob within 8 MiB, under the 9 MiB blob refused as over-long above.
        ASSERT_LE (crafted.size(), 8u * 1024u * 1024u);

        auto& target = makeInstance();
        MemoryIn in (crafted);
        // The load succeeds, since only the private tree is refused and the session's own values
        // still apply.
        EXPECT_TRUE (target.state->load (target.plugin, &in.stream));
        EXPECT_EQ (allValues (target), expected);
    }
}

namespace
{
    /** Runs the work on a thread whose stack is half a Windows host's 1 MB main thread, and waits. */
    bool onSmallStack (std::function<void()> work)
    {
        pthread_attr_t attributes;
        pthread_attr_init (&attributes);
        // 512 KiB, half of 1 MiB; the load must not exhaust it while reading the crafted XML.
        pthread_attr_setstacksize (&attributes, 512 * 1024);
        pthread_t thread;
        // A non-capturing lambda, so it converts to the plain function pointer pthread_create
        // needs.
        const auto body = [] (void* w) -> void* { (*static_cast<std::function<void()>*> (w))(); return nullptr; };
        // The thread gets the address of work, which stays valid because it is joined before the
        // function returns.
        const auto started = pthread_create (&thread, &attributes, body, &work) == 0;
        pthread_attr_destroy (&attributes);

        if (started)
            pthread_join (thread, nullptr);

        // False only when the thread could not start, in which case the work never ran.
        return started;
    }
}

// A session whose XML JUCE's reader would take deeper than the processor's gate counts it, or expand
// without end, is refused and changes nothing, with the trailer as the VST3 build writes it. The host's
// main thread, where the plug-in reads the session, has a small stack here.
TEST (ClapStateOnASmallStack, CraftedXmlIsRefusedAndChangesNothing)
{
    // The whole test runs on the small stack; an assert inside the lambda ends only the lambda,
    // and the outer assert checks that the thread started.
    ASSERT_TRUE (onSmallStack ([]
    {
        Host host;
        Module module (pluginPath());
        ASSERT_NE (module.entry(), nullptr) << module.error;
        const auto& entry = *module.entry();
        ASSERT_TRUE (entry.init (pluginPath().c_str()));

        {
            // Both instances share one host, so its violations cover both.
            Instance source (entry, host), target (entry, host);
            ASSERT_NE (source.plugin, nullptr);
            ASSERT_NE (target.plugin, nullptr);
            host.pump (source.plugin, 30);
            host.pump (target.plugin, 30);
            // The source gets values other than the defaults, so the blob carries a real session
            // and a real trailer.
            setSomeValues (host, source);
            const auto blob = saveState (source);
            const auto before = allValues (target);

            // The processor's part ("VC2!", its length, the text, a zero) is replaced; the trailer stays.
            ASSERT_GT (blob.size(), 8u);
            // The processor part is 4 marker bytes, a 4-byte little-endian length, the text and a
            // zero, so its size is 9 plus the length; a length of 1000 gives 1009.
            const auto ours = 9 + (size_t) (blob[4] | blob[5] << 8 | blob[6] << 16 | (uint32_t) blob[7] << 24);
            ASSERT_LE (ours, blob.size());

            for (const auto& form : CraftedXml::forms (900 * 1024))
            {
                SCOPED_TRACE (form.name);
                // Each crafted document holds one PARAM setting id 1 to 77, so a load that wrongly
                // went through would change id 1.
                const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> " + form.prolog + "<ORVELRC" + form.attributes
                                + "><PARAM id=\"1\" value=\"77\"/>" + form.content + "</ORVELRC>";
                std::vector<uint8_t> crafted { 'V', 'C', '2', '!' };

                // The text length is written as four bytes, low first, matching how ours was read.
                for (int shift = 0; shift < 32; shift += 8)
                    crafted.push_back ((uint8_t) (text.size() >> shift));

                crafted.insert (crafted.end(), text.begin(), text.end());
                crafted.push_back (0);
                // The source blob's trailer follows unchanged.
                crafted.insert (crafted.end(), blob.begin() + (long) ours, blob.end());

                MemoryIn in (crafted, 4096);
                // Each crafted form must be refused and leave target's values untouched.
                EXPECT_FALSE (target.state->load (target.plugin, &in.stream));
                EXPECT_EQ (allValues (target), before);
            }
        }

        // Deinit only after both instances have been destroyed at the end of the block above.
        entry.deinit();

        // Any call made on the wrong thread while on the small stack fails the test.
        for (const auto& v : host.violations())
            ADD_FAILURE() << v;
    }));
}
