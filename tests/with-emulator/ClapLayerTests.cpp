// The CLAP layer in this process, in front of a processor that follows the emulated unit: host events
// reach the unit, the unit's changes reach the host, and the audio thread stays free of the heap.
#include "support/TestSupport.h"
#include "support/UnreadablePage.h"
#include "ProcessorTestSupport.h"
#include "ClapAbi.h"
#include "ClapPlugin.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <atomic>
#include <new>
#include <thread>

using namespace LinkTest;
using namespace KVR;

namespace
{
    // Heap use on threads that ask for it to be counted.
    thread_local bool countAllocations = false;
    std::atomic<int> allocationsCounted { 0 };
}

#if defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer)
  #define ORVEL_SANITIZED_BUILD 1
 #endif
#endif
#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define ORVEL_SANITIZED_BUILD 1
#endif

#if ! defined (ORVEL_SANITIZED_BUILD)
 #define ORVEL_COUNTS_ALLOCATIONS 1

void* operator new (std::size_t size)
{
    if (countAllocations)
        ++allocationsCounted;

    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

// Kept out of line: inlined where a container's release is, GCC would see std::free take what operator new
// returned, and warn.
[[gnu::noinline]] void operator delete (void* p) noexcept                  { std::free (p); }

// Only where the compiler calls it (clang leaves sized deallocation off in C++17, and declares none).
 #if defined (__cpp_sized_deallocation)
[[gnu::noinline]] void operator delete (void* p, std::size_t) noexcept     { std::free (p); }
 #endif
#else
 #define ORVEL_COUNTS_ALLOCATIONS 0
#endif

namespace
{
    constexpr ClapAbi::Id hostBypassId = 0x62797073u;

    /** Just enough of a host: it counts flush and callback requests and keeps a timer for the layer;
        the test runs JUCE's loop itself. */
    struct InProcessHost
    {
        InProcessHost()
        {
            host.clapVersion = ClapAbi::version;
            host.hostData = this;
            host.name = host.vendor = host.url = host.version = "";
            host.getExtension = [] (const ClapAbi::Host* h, const char* id) -> const void*
            {
                auto* self = static_cast<InProcessHost*> (h->hostData);
                const juce::String name (id);
                if (name == ClapAbi::ids::params)        return self->paramsOffered;
                if (name == ClapAbi::ids::timerSupport)  return self->timersOffered;
                return nullptr;
            };
            host.requestRestart = host.requestProcess = [] (const ClapAbi::Host*) {};
            host.requestCallback = [] (const ClapAbi::Host* h) { ++static_cast<InProcessHost*> (h->hostData)->callbacks; };
        }

        ClapAbi::Host host {};
        std::atomic<int> flushRequests { 0 }, callbacks { 0 };
        ClapAbi::HostParams params {
            [] (const ClapAbi::Host*, uint32_t) {},
            [] (const ClapAbi::Host*, ClapAbi::Id, uint32_t) {},
            [] (const ClapAbi::Host* h) { ++static_cast<InProcessHost*> (h->hostData)->flushRequests; }
        };
        ClapAbi::HostTimerSupport timers {
            [] (const ClapAbi::Host*, uint32_t, ClapAbi::Id* id) { *id = 1; return true; },
            [] (const ClapAbi::Host*, ClapAbi::Id) { return true; }
        };

        // What the plug-in is given: these, or copies of them where a test places them.
        const ClapAbi::Host* offered = &host;
        const ClapAbi::HostParams* paramsOffered = &params;
        const ClapAbi::HostTimerSupport* timersOffered = &timers;

        /** The host's side on a page that the test makes unreadable when the host would free it. */
        void placeOn (TestSupport::UnreadablePage& page)
        {
            paramsOffered = page.place (params);
            timersOffered = page.place (timers);
            offered = page.place (host);
        }
    };

    struct Events
    {
        Events() { list.ctx = this; list.size = size; list.get = get; }

        void add (ClapAbi::Id id, double value)
        {
            ClapAbi::ParamValueEvent e {};
            e.header = { (uint32_t) sizeof (e), 0, ClapAbi::coreEventSpace, ClapAbi::eventParamValue, 0 };
            e.paramId = id;
            e.noteId = -1;
            e.portIndex = e.channel = e.key = -1;
            e.value = value;
            events.push_back (e);
        }

        static uint32_t size (const ClapAbi::InputEvents* l)   { return (uint32_t) static_cast<Events*> (l->ctx)->events.size(); }
        static const ClapAbi::EventHeader* get (const ClapAbi::InputEvents* l, uint32_t i)
        {
            return &static_cast<Events*> (l->ctx)->events[i].header;
        }

        std::vector<ClapAbi::ParamValueEvent> events;
        ClapAbi::InputEvents list {};
    };

    struct Sink
    {
        Sink() { list.ctx = this; list.tryPush = push; }

        struct Event { uint16_t type; ClapAbi::Id id; double value; };

        static bool push (const ClapAbi::OutputEvents* l, const ClapAbi::EventHeader* h)
        {
            auto& self = *static_cast<Sink*> (l->ctx);

            if (self.limit >= 0 && (int) self.events.size() >= self.limit)
                return false;

            const auto id = reinterpret_cast<const ClapAbi::ParamGestureEvent*> (h)->paramId;
            const auto value = h->type == ClapAbi::eventParamValue ? reinterpret_cast<const ClapAbi::ParamValueEvent*> (h)->value : 0.0;
            self.events.push_back ({ h->type, id, value });
            return true;
        }

        std::vector<Event> events;
        int limit = -1;
        ClapAbi::OutputEvents list {};
    };

    const char* const noFeatures[] = { nullptr };
    const ClapAbi::PluginDescriptor descriptor { ClapAbi::version, "com.marvane.orvelrcv2", "OrvelRCv2", "Marvane",
                                                 "", "", "", "2.1.3", "", noFeatures };

    struct ClapLayer : ::testing::Test
    {
        void SetUp() override
        {
            REQUIRE_PRIVATE_NETWORK();
            unit.start();
            unit.setFaults (silentStream());
        }

        void TearDown() override
        {
            if (plugin != nullptr)
                plugin->destroy (plugin);

            TestSupport::pumpFor (20);
        }

        /** A plug-in whose processor follows the unit at 127.0.0.2. */
        void create (bool active = true)
        {
            const auto port = (int) unit.httpPort();
            plugin = OrvelClap::ClapPlugin::create (host.offered, &descriptor, [port]
            {
                auto p = std::make_unique<PluginProcessor>();
                attach (*p, "127.0.0.2", port);
                return std::unique_ptr<juce::AudioProcessor> (std::move (p));
            });
            ASSERT_NE (plugin, nullptr);
            ASSERT_TRUE (plugin->init (plugin));
            plugin->onMainThread (plugin);
            params = static_cast<const ClapAbi::PluginParams*> (plugin->getExtension (plugin, ClapAbi::ids::params));
            ASSERT_NE (params, nullptr);

            if (active)
            {
                ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, 64));
                ASSERT_TRUE (plugin->startProcessing (plugin));
            }
        }

        PluginProcessor& processor()
        {
            return *static_cast<PluginProcessor*> (OrvelClap::ClapPlugin::from (plugin)->getProcessor());
        }

        int32_t process (const ClapAbi::InputEvents* in, const ClapAbi::OutputEvents* out, int blocks = 1)
        {
            int32_t status = -1;
            std::thread audio ([&]
            {
                std::vector<float> l (64, 0.25f), r (64, -0.25f);
                float* channels[2] = { l.data(), r.data() };
                ClapAbi::AudioBuffer buffer { channels, nullptr, 2, 0, 0 };
                ClapAbi::Process data { -1, 64, nullptr, &buffer, &buffer, 1, 1, in, out };

                for (int b = 0; b < blocks; ++b)
                    status = plugin->process (plugin, &data);
            });
            audio.join();
            return status;
        }

        bool wasSent (int id, double value, int timeoutMs = 500)
        {
            return TestSupport::pumpUntil ([&]
            {
                const auto values = valuesSentFor (unit, id);
                return std::find (values.begin(), values.end(), value) != values.end();
            }, timeoutMs);
        }

        emu::EmulatedUnit unit { loopbackUnit() };
        InProcessHost host;
        const ClapAbi::Plugin* plugin = nullptr;
        const ClapAbi::PluginParams* params = nullptr;
    };
}

TEST_F (ClapLayer, HostEventsReachTheParametersAndTheUnit)
{
    create();
    Events events;
    events.add (3, 42.0);
    events.add (10, 1.0);
    Sink sink;
    ASSERT_EQ (process (&events.list, &sink.list), ClapAbi::processContinue);

    EXPECT_EQ (plainValue (processor(), "3"), 42.0f);
    EXPECT_EQ (plainValue (processor(), "10"), 1.0f);
    EXPECT_TRUE (wasSent (3, 42.0));
    EXPECT_TRUE (wasSent (10, 1.0));
    // The host's own changes do not come back to it.
    EXPECT_TRUE (sink.events.empty());
}

TEST_F (ClapLayer, HostBypassReleasesTheUnit)
{
    create();
    Events events;
    events.add (hostBypassId, 1.0);
    ASSERT_EQ (process (&events.list, nullptr), ClapAbi::processContinue);

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return processor().apvts.state[DEVICE_IP].toString().isEmpty(); }));
    EXPECT_EQ (plainValue (processor(), "0"), 0.0f) << "the unit's own Bypass is untouched";
    TestSupport::pumpFor (60);
    EXPECT_TRUE (valuesSentFor (unit, 0).empty());
}

TEST_F (ClapLayer, TheUnitsHandOnAKnobComesBackToTheHost)
{
    create();
    const auto before = host.flushRequests.load();
    processor().apvts.state.setProperty (UDP_JSON_DATA_KNOBS, reportParts (controlsWith ({ { 5, 100.0, true } })).knobs, nullptr);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return plainValue (processor(), "5") == 100.0f; }));
    EXPECT_GT (host.flushRequests.load(), before);

    Sink sink;
    ASSERT_EQ (process (nullptr, &sink.list), ClapAbi::processContinue);
    const auto found = std::find_if (sink.events.begin(), sink.events.end(), [] (auto& e)
                                     { return e.type == ClapAbi::eventParamValue && e.id == 5; });
    ASSERT_NE (found, sink.events.end());
    EXPECT_EQ (found->value, 100.0);
}

TEST_F (ClapLayer, AnEditorGestureComesOutAsBeginValueEndAndARefusalLosesNothing)
{
    create (false);
    auto* parameter = processor().apvts.getParameter ("7");
    const auto before = host.flushRequests.load();
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (200.0f));
    parameter->endChangeGesture();
    EXPECT_GT (host.flushRequests.load(), before);

    // The host takes one event, then none: the rest waits for the next flush.
    Sink refusing;
    refusing.limit = 1;
    params->flush (plugin, nullptr, &refusing.list);
    ASSERT_EQ (refusing.events.size(), 1u);
    EXPECT_EQ (refusing.events[0].type, ClapAbi::eventParamGestureBegin);

    Sink sink;
    params->flush (plugin, nullptr, &sink.list);
    ASSERT_EQ (sink.events.size(), 2u);
    EXPECT_EQ (sink.events[0].type, ClapAbi::eventParamValue);
    EXPECT_EQ (sink.events[0].id, 7u);
    EXPECT_NEAR (sink.events[0].value, 200.0, 0.01);
    EXPECT_EQ (sink.events[1].type, ClapAbi::eventParamGestureEnd);

    Sink empty;
    params->flush (plugin, nullptr, &empty.list);
    EXPECT_TRUE (empty.events.empty());
}

namespace
{
    /** A state's bytes as a host keeps them: written by save, read back by load. */
    struct StateBytes
    {
        StateBytes()
        {
            out.ctx = in.ctx = this;
            out.write = [] (const ClapAbi::OutputStream* s, const void* data, uint64_t size) -> int64_t
            {
                static_cast<StateBytes*> (s->ctx)->bytes.append (data, (size_t) size);
                return (int64_t) size;
            };
            in.read = [] (const ClapAbi::InputStream* s, void* data, uint64_t size) -> int64_t
            {
                auto& self = *static_cast<StateBytes*> (s->ctx);
                const auto n = std::min ((size_t) size, self.bytes.getSize() - self.readPosition);
                std::memcpy (data, self.bytes.begin() + self.readPosition, n);
                self.readPosition += n;
                return (int64_t) n;
            };
        }

        juce::MemoryBlock bytes;
        size_t readPosition = 0;
        ClapAbi::OutputStream out {};
        ClapAbi::InputStream in {};
    };
}

// A host loads a state on a thread of its own while the user turns a knob in the editor: the load's own values
// are not reported back to the host, the editor's knob is.
TEST_F (ClapLayer, AStateLoadOnAHostThreadSilencesOnlyItsOwnValues)
{
    create (false);
    const auto* state = static_cast<const ClapAbi::PluginState*> (plugin->getExtension (plugin, ClapAbi::ids::state));
    ASSERT_NE (state, nullptr);

    StateBytes saved;
    ASSERT_TRUE (state->save (plugin, &saved.out));

    // The load is held inside its first value while the editor's knob turns.
    OnFirstChange hold (processor());
    std::atomic<bool> held { false }, released { false };
    hold.arm (nullptr, [&] { held = true; waitFor (released); });

    bool loaded = false;
    std::thread hostThread ([&] { loaded = state->load (plugin, &saved.in); });
    waitFor (held);

    const auto flushesBefore = host.flushRequests.load();
    ControlLayout::setPlainValueNotifyingHost (*processor().apvts.getParameter ("7"), 200.0f);
    released = true;
    hostThread.join();
    EXPECT_TRUE (loaded);
    EXPECT_GT (host.flushRequests.load(), flushesBefore);

    Sink sink;
    params->flush (plugin, nullptr, &sink.list);
    ASSERT_EQ (sink.events.size(), 1u) << "the editor's knob and nothing of the load";
    EXPECT_EQ (sink.events[0].type, ClapAbi::eventParamValue);
    EXPECT_EQ (sink.events[0].id, 7u);
    EXPECT_NEAR (sink.events[0].value, 200.0, 0.01);
}

TEST_F (ClapLayer, DestroyWithARequestInFlightToASilentUnitReturns)
{
    emu::Faults faults = silentStream();
    faults.neverAnswer = true;
    unit.setFaults (faults);
    create();
    Events events;
    events.add (1, 77.0);
    ASSERT_EQ (process (&events.list, nullptr), ClapAbi::processContinue);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! unit.requests().empty(); }, 2000));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    plugin->destroy (plugin);
    plugin = nullptr;
    // The processor's own bound on a job's shutdown.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 10000.0);
}

// A host that destroys the instance on a thread of its own while its main thread, JUCE's message thread, runs
// on: the destroy is refused and the instance stays. From its return on, nothing the instance still does
// reaches the host or the unit, nor reads the host's structures, which the host frees then: a knob turned in
// its editor, a knob its unit reports turned by hand.
TEST_F (ClapLayer, ARefusedDestroyLeavesAnInstanceThatCallsNoHostAndSendsNothing)
{
    TestSupport::UnreadablePage hostsSide;
    host.placeOn (hostsSide);
    create();
    auto& left = processor();
    auto turnKnobInEditor = [&left] (const char* id, float value)
    {
        ControlLayout::setPlainValueNotifyingHost (*left.apvts.getParameter (id), value);
    };

    // While the instance is the host's, both reach the host, and the editor's knob the unit.
    const auto flushesBefore = host.flushRequests.load();
    turnKnobInEditor ("3", 42.0f);
    ASSERT_TRUE (wasSent (3, 42.0));
    EXPECT_GT (host.flushRequests.load(), flushesBefore);

    const auto* leftPlugin = std::exchange (plugin, nullptr);
    std::atomic<bool> destroyed { false };
    std::thread hostThread ([&]
    {
        leftPlugin->destroy (leftPlugin);
        hostsSide.makeUnreadable();
        destroyed = true;
    });
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return destroyed.load(); }, 15000));
    hostThread.join();

    // What was on its way before the destroy returned has arrived by now.
    juce::Thread::sleep (200);
    const auto flushes = host.flushRequests.load();
    const auto callbacks = host.callbacks.load();
    const auto requests = unit.requests().size();

    turnKnobInEditor ("4", 99.0f);
    left.apvts.state.setProperty (UDP_JSON_DATA_KNOBS, reportParts (controlsWith ({ { 5, 100.0, true } })).knobs, nullptr);
    TestSupport::pumpFor (500);

    EXPECT_EQ (host.flushRequests.load(), flushes);
    EXPECT_EQ (host.callbacks.load(), callbacks);
    EXPECT_EQ (unit.requests().size(), requests) << "the left instance sent " << unit.requests().back().target;

    // Ended here, on the message thread, as no host would: the process then ends without it.
    leftPlugin->destroy (leftPlugin);
    EXPECT_EQ (hostsSide.accesses(), 0) << "the left instance read the host's structures";
}

TEST_F (ClapLayer, TheAudioThreadTakesNothingFromTheHeap)
{
    if (! ORVEL_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "a sanitizer owns the allocator in this build";

    create();
    Events events;

    for (ClapAbi::Id id : { 1u, 3u, 5u, 7u, 9u, 2u, 4u, 6u, 8u, 10u, 11u, 12u, hostBypassId })
        events.add (id, id == hostBypassId ? 0.0 : 1.0);

    Sink sink;
    process (&events.list, &sink.list);   // the first block may set up what later ones reuse
    TestSupport::pumpFor (20);

    allocationsCounted = 0;
    std::thread audio ([&]
    {
        std::vector<float> l (64, 0.25f), r (64, -0.25f);
        float* channels[2] = { l.data(), r.data() };
        ClapAbi::AudioBuffer buffer { channels, nullptr, 2, 0, 0 };
        sink.events.reserve (100000);
        ClapAbi::Process data { -1, 64, nullptr, &buffer, &buffer, 1, 1, &events.list, &sink.list };

        countAllocations = true;

        for (int b = 0; b < 1000; ++b)
        {
            for (auto& e : events.events)
                if (e.paramId != hostBypassId)
                    e.value = (double) (b % 2);

            plugin->process (plugin, &data);
        }

        countAllocations = false;
    });
    audio.join();
    EXPECT_EQ (allocationsCounted.load(), 0);
}
