// A host calling the processor on a thread of its own (create, save, restore, delete) while the message thread
// writes the state tree: JUCE's VST3 and VST2 wrappers on Linux run a message thread of their own beside
// the host's, and other hosts save from background threads on every platform.
#include "support/TestSupport.h"
#include "ProcessorTestSupport.h"
#include <gtest/gtest.h>
#include <atomic>
#include <map>
#include <optional>
#include <thread>

using namespace LinkTest;
using namespace KVR;
using LinkTestSupport::runOffMessageThread;
using LinkTestSupport::runPostedCalls;

#if defined (__has_feature)
 #if __has_feature (address_sanitizer)
  #define ORVEL_ADDRESS_SANITIZED 1
 #endif
#endif
#if defined (__SANITIZE_ADDRESS__)
 #define ORVEL_ADDRESS_SANITIZED 1
#endif

namespace
{
    /** The controls' values in a saved blob by id, when it is a whole session of ours. */
    std::optional<std::map<int, double>> savedValues (const juce::MemoryBlock& blob)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());

        if (xml == nullptr || ! xml->hasTagName ("ORVELRC"))
            return std::nullopt;

        std::map<int, double> values;

        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->hasAttribute ("value"))
                values[param->getIntAttribute ("id")] = param->getDoubleAttribute ("value");

        return values;
    }

    /** True when the blob is a session holding the value of every one of the 13 controls. */
    bool holdsEveryControl (const juce::MemoryBlock& blob)
    {
        const auto values = savedValues (blob);

        if (! values.has_value() || values->size() != 13)
            return false;

        for (int id = 0; id < 13; ++id)
            if (values->count (id) == 0)
                return false;

        return true;
    }

    juce::MemoryBlock save (PluginProcessor& p)
    {
        juce::MemoryBlock blob;
        p.getStateInformation (blob);
        return blob;
    }

    /** Calls fn over and over on a thread of its own for the given time while the message loop runs. */
    void onHostThreadFor (int milliseconds, const std::function<void()>& fn)
    {
        runOffMessageThread ([&]
        {
            const auto end = monotonicMs() + milliseconds;

            while (monotonicMs() < end)
                fn();
        }, milliseconds + 30000);
    }

    /** A unit reporting every millisecond, and a hand turning one of its knobs at it, over and over. */
    struct StreamingUnit : ::testing::Test
    {
        void SetUp() override
        {
            REQUIRE_PRIVATE_NETWORK();

            auto config = loopbackUnit();
            config.streamIntervalMs = 1;
            unit = std::make_unique<emu::EmulatedUnit> (config);
            unit->start();

            hand = std::thread ([this]
            {
                for (int i = 0; ! handStops; ++i)
                {
                    unit->turnKnob (3, 0.5 + (i % 250), true);
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                }
            });
        }

        void TearDown() override
        {
            handStops = true;

            if (hand.joinable())
                hand.join();
        }

        /** A processor following the unit, its first report taken. */
        std::unique_ptr<PluginProcessor> makeFollower()
        {
            auto p = std::make_unique<PluginProcessor>();
            attach (*p, "127.0.0.2", (int) unit->httpPort(), true, streamPort);
            // Generous: under a sanitizer beside other tests the first report can take seconds.
            EXPECT_TRUE (TestSupport::pumpUntil ([&]
            {
                return ! (bool) p->apvts.state[PLUGIN_INIT] && (bool) p->apvts.state[UDP_CONNECTED];
            }, 20000));
            return p;
        }

        std::unique_ptr<emu::EmulatedUnit> unit;
        std::atomic<bool> handStops { false };
        std::thread hand;
    };

    /** One call a host makes on a thread of its own. */
    struct HostCall
    {
        const char* name;
        std::function<void (StreamingUnit&)> run;
    };

    const HostCall hostCalls[] = {
        { "save", [] (StreamingUnit& t)
            {
                auto p = t.makeFollower();
                std::atomic<int> saves { 0 }, bad { 0 };

                onHostThreadFor (1500, [&]
                {
                    bad += holdsEveryControl (save (*p)) ? 0 : 1;
                    ++saves;
                });

                EXPECT_GT (saves.load(), 10);
                EXPECT_EQ (bad.load(), 0);
            } },
        { "restore", [] (StreamingUnit& t)
            {
                auto p = t.makeFollower();

                // On the unit it follows, so a restore takes the unit's report again and pushes its values.
                p->apvts.state.setProperty (SERIAL, "ORV0000001", nullptr);
                p->apvts.state.setProperty (CONNECTION, true, nullptr);
                LinkTest::moveParameter (*p, "5", 42.0f);
                const auto session = save (*p);
                std::atomic<int> refused { 0 };

                onHostThreadFor (1500, [&]
                {
                    refused += p->restoreState (session.getData(), (int) session.getSize()) ? 0 : 1;
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
                });

                EXPECT_EQ (refused.load(), 0);
                EXPECT_TRUE (p->hasStarted());
                EXPECT_NEAR (plainValue (*p, "5"), 42.0f, 1.0e-3f);
            } },
        { "create", [] (StreamingUnit&)
            {
                // JUCE's Linux wrappers build an instance on the host's thread while their own message
                // thread runs: nothing of that thread may read the tree the constructor is still writing.
                for (int round = 0; round < 5; ++round)
                {
                    std::unique_ptr<PluginProcessor> p;
                    runOffMessageThread ([&] { p = std::make_unique<PluginProcessor>(); });
                    TestSupport::pumpFor (30);
                    EXPECT_TRUE (holdsEveryControl (save (*p)));
                }
            } },
        { "delete", [] (StreamingUnit& t)
            {
                for (int round = 0; round < 5; ++round)
                {
                    auto p = t.makeFollower();
                    TestSupport::pumpFor (30);
                    runOffMessageThread ([&] { p.reset(); });
                    EXPECT_EQ (p, nullptr);
                }
            } },
    };

    void PrintTo (const HostCall& call, std::ostream* out)    { *out << call.name; }

    struct HostCalls : StreamingUnit, ::testing::WithParamInterface<HostCall> {};
}

// Create, save, restore and delete, each from a host thread while the unit streams and a knob is turned at it:
// the sanitizers see any touch of the live tree from there, or a teardown beside a posted call.
TEST_P (HostCalls, WhileTheUnitStreams)
{
    GetParam().run (*this);
}

INSTANTIATE_TEST_SUITE_P (HostThread, HostCalls, ::testing::ValuesIn (hostCalls),
                          [] (const ::testing::TestParamInfo<HostCall>& call) { return std::string (call.param.name); });

namespace
{
    using HostSaveSoak = StreamingUnit;
}

// A host saving in a loop for a minute (in the address-sanitizer build) while the unit reports every
// millisecond: no save reads freed memory, and every blob is a whole session.
TEST_F (HostSaveSoak, SavesInALoopWhileTheUnitReportsEveryMillisecond)
{
   #if ORVEL_ADDRESS_SANITIZED
    constexpr int soakMs = 60000;
   #else
    constexpr int soakMs = 5000;
   #endif

    auto p = makeFollower();
    const auto reportsBefore = unit->datagramsSent();
    std::atomic<int> saves { 0 }, bad { 0 };

    onHostThreadFor (soakMs, [&]
    {
        bad += holdsEveryControl (save (*p)) ? 0 : 1;
        ++saves;
    });

    EXPECT_GT (unit->datagramsSent() - reportsBefore, (std::uint64_t) soakMs / 10) << "the unit kept reporting";
    EXPECT_GT (saves.load(), 100);
    EXPECT_EQ (bad.load(), 0) << "of " << saves.load();
}

// A save from a host thread holds a parameter's value set just before it, whichever thread set it and
// although the message thread has not run in between.
TEST (HostThreadSave, HoldsAParameterChangeMadeJustBefore)
{
    struct Case { const char* name; bool setOnMessageThread; };
    const Case cases[] = { { "set on the message thread", true }, { "set on the host's thread", false } };

    for (const auto& c : cases)
    {
        PluginProcessor p;
        TestSupport::pumpFor (20);

        for (int round = 0; round < 50; ++round)
        {
            const auto value = (float) (1 + (round * 37) % 250);

            juce::MemoryBlock blob;

            if (c.setOnMessageThread)
                LinkTest::moveParameter (p, "4", value);

            std::thread host ([&]
            {
                if (! c.setOnMessageThread)
                    LinkTest::moveParameter (p, "4", value);

                blob = save (p);
            });
            host.join();

            const auto saved = savedValues (blob);
            ASSERT_TRUE (saved.has_value()) << c.name;
            ASSERT_NEAR (saved->at (4), value, 1.0e-3) << c.name << ", round " << round;

            // The same bytes as a save on the message thread: the blob's text does not depend on the thread.
            ASSERT_EQ (blob, save (p)) << c.name << ", round " << round;
        }
    }
}

// The message thread stalled for two seconds: a host's save and restore on its own thread return at once,
// the save whole and with the values of this moment; the restore's writes to the tree wait for the
// message thread and land after the stall.
TEST (HostThreadSave, SaveAndRestoreWhileTheMessageThreadIsStalled)
{
    constexpr int stallMs = 2000;
    constexpr int64_t promptMs = 500;

    PluginProcessor p;
    TestSupport::pumpFor (20);
    ASSERT_TRUE ((bool) p.apvts.state[PLUGIN_INIT]);

    LinkTest::moveParameter (p, "1", 10.0f);

    std::atomic<bool> stalled { false }, pluginInitDuringStall { false };
    std::atomic<int64_t> stallEndedMs { 0 };

    juce::MessageManager::callAsync ([&]
    {
        stalled = true;
        juce::Thread::sleep (stallMs);
        pluginInitDuringStall = (bool) p.apvts.state[PLUGIN_INIT];
        stallEndedMs = monotonicMs();
    });

    const auto session = [] ()
    {
        juce::MemoryOutputStream out;
        const std::string text = "<ORVELRC SERIAL=\"ORV0000001\"><PARAM id=\"1\" value=\"77\"/></ORVELRC>";
        out.writeInt (0x21324356);
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        out.writeByte (0);
        return out.getMemoryBlock();
    }();

    int64_t saveMs = -1, restoreMs = -1, secondSaveMs = -1;
    std::optional<std::map<int, double>> first, second;
    bool restored = false;
    float valueAfterRestore = 0.0f;
    int64_t hostDoneMs = 0;

    std::thread host ([&]
    {
        while (! stalled)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        LinkTest::moveParameter (p, "2", 20.0f);

        auto start = monotonicMs();
        const auto blob = save (p);
        saveMs = monotonicMs() - start;
        first = savedValues (blob);

        start = monotonicMs();
        restored = p.restoreState (session.getData(), (int) session.getSize());
        restoreMs = monotonicMs() - start;
        valueAfterRestore = plainValue (p, "1");

        start = monotonicMs();
        second = savedValues (save (p));
        secondSaveMs = monotonicMs() - start;
        hostDoneMs = monotonicMs();
    });

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return stallEndedMs.load() != 0; }, stallMs + 10000));
    host.join();
    runPostedCalls();

    EXPECT_LT (hostDoneMs, stallEndedMs.load()) << "the host's calls finished within the stall";
    EXPECT_LT (saveMs, promptMs);
    EXPECT_LT (restoreMs, promptMs);
    EXPECT_LT (secondSaveMs, promptMs);

    ASSERT_TRUE (first.has_value());
    EXPECT_EQ (first->size(), 13u);
    EXPECT_NEAR ((*first)[1], 10.0, 1.0e-3);
    EXPECT_NEAR ((*first)[2], 20.0, 1.0e-3);

    EXPECT_TRUE (restored);
    EXPECT_NEAR (valueAfterRestore, 77.0f, 1.0e-3f) << "the host has the session's values at once";
    ASSERT_TRUE (second.has_value());
    EXPECT_NEAR ((*second)[1], 77.0, 1.0e-3);

    // Written by the message thread after the stall, not by the host's thread during it.
    EXPECT_TRUE (pluginInitDuringStall.load());
    EXPECT_FALSE ((bool) p.apvts.state[PLUGIN_INIT]);
    EXPECT_TRUE (p.isParameterPushArmed());
    EXPECT_TRUE (p.hasStarted());
    EXPECT_NEAR (plainValue (p, "1"), 77.0f, 1.0e-3f);
}
