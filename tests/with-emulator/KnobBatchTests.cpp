#include "support/TestSupport.h"
#include "LinkTestSupport.h"
#include "TestNetwork.h"
#include "link/KnobBatchProcessor.h"
#include <gtest/gtest.h>
#include <functional>
#include <optional>
#include <thread>

using namespace LinkTest;

namespace
{
    struct KnobBatchSender : ::testing::Test
    {
        void SetUp() override
        {
            REQUIRE_PRIVATE_NETWORK();
            unit.start();
        }

        /** Waits until the unit has n requests and nothing is on its way any more. */
        bool settle (size_t n)
        {
            return TestSupport::pumpUntil ([&] { return unit.requests().size() >= n && batch->getNumRequestsInFlight() == 0; });
        }

        emu::EmulatedUnit unit { loopbackUnit() };
        std::unique_ptr<KnobBatchProcessor> batch = std::make_unique<KnobBatchProcessor>();
        const juce::String address { "127.0.0.2" };
    };
}

TEST_F (KnobBatchSender, RequestTextTable)
{
    struct Set { const char* id; float value; };
    struct Case { std::vector<Set> sets; const char* target; };

    const Case cases[] = {
        { { { "1", 128.0f }, { "3", 0.5f } },       "/knob?1/128/3/0.5" },
        { { { "2", 200.25f }, { "9", 254.99f } },   "/knob?2/200.25/9/254.99" },
        { { { "5", 0.0f }, { "6", 0.01f } },        "/knob?5/0/6/0.01" },
        { { { "0", 1.0f }, { "11", 0.0f } },        "/knob?0/1/11/0" },
        { { { "1", 10.0f }, { "1", 20.0f } },       "/knob?1/20" },
        // Ids sharing a place in the batch: the later-set goes first.
        { { { "4", 7.0f }, { "10", 1.0f } },        "/knob?10/1/4/7" },
        { { { "10", 1.0f }, { "4", 7.0f } },        "/knob?4/7/10/1" },
        { { { "0", 0 }, { "1", 1 }, { "2", 2 }, { "3", 3 }, { "4", 4 }, { "5", 5 }, { "6", 6 }, { "7", 7 },
            { "8", 8 }, { "9", 9 }, { "10", 1 }, { "11", 1 }, { "12", 1 } },
          "/knob?0/0/1/1/2/2/3/3/10/1/4/4/11/1/5/5/12/1/6/6/7/7/8/8/9/9" },
        // Not a control: dropped.
        { { { "13", 1.0f }, { "x", 1.0f }, { "2", 3.0f } }, "/knob?2/3" },
    };

    for (const auto& c : cases)
    {
        unit.clearRequests();

        for (const auto& s : c.sets)
            batch->setKnob (s.id, s.value, address, (int) unit.httpPort());

        ASSERT_TRUE (settle (1)) << c.target;
        TestSupport::pumpFor (20);

        const auto requests = unit.requests();
        ASSERT_EQ (requests.size(), 1u) << c.target;
        EXPECT_EQ (requests[0].target, c.target);
        EXPECT_EQ (requests[0].method, "GET");
        EXPECT_NE (requests[0].raw.find ("GET " + std::string (c.target) + " HTTP/1.1\r\nHost: 127.0.0.2\r\n"), std::string::npos);
    }
}

TEST_F (KnobBatchSender, ManyChangesInOneTickMakeOneRequestWithTheLastValues)
{
    for (int i = 0; i < 1000; ++i)
        batch->setKnob (juce::String (1 + i % 9), (float) (i % 250), address, (int) unit.httpPort());

    ASSERT_TRUE (settle (1));
    TestSupport::pumpFor (30);

    const auto requests = unit.requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].target, "/knob?1/249/2/241/3/242/4/243/5/244/6/245/7/246/8/247/9/248");
}

// Values set for two units in one tick: each goes to its own unit, in a request of its own.
TEST_F (KnobBatchSender, ValuesSetForTwoUnitsInOneTickGoEachToItsOwn)
{
    emu::EmulatedUnit other (loopbackUnit ("127.0.0.3", streamPort + 1));
    other.start();

    batch->setKnob ("1", 5.0f, address, (int) unit.httpPort());
    batch->setKnob ("2", 6.0f, "127.0.0.3", (int) other.httpPort());
    batch->setKnob ("3", 7.0f, address, (int) unit.httpPort());

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return other.requests().size() == 1 && unit.requests().size() == 1
                                                      && batch->getNumRequestsInFlight() == 0; }));
    TestSupport::pumpFor (30);
    ASSERT_EQ (unit.requests().size(), 1u);
    EXPECT_EQ (unit.requests()[0].target, "/knob?1/5/3/7");
    ASSERT_EQ (other.requests().size(), 1u);
    EXPECT_EQ (other.requests()[0].target, "/knob?2/6");
}

// The first unit holds a request open; a value waiting behind it goes there, never to the unit picked
// next.
TEST_F (KnobBatchSender, AValueWaitingForAHungUnitNeverReachesTheNextUnit)
{
    emu::EmulatedUnit next (loopbackUnit ("127.0.0.3", streamPort + 1));
    next.start();
    emu::Faults never;
    never.neverAnswer = true;
    unit.setFaults (never);

    batch->setKnob ("4", 30.0f, address, (int) unit.httpPort());
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return unit.requests().size() == 1; }));
    batch->setKnob ("4", 31.0f, address, (int) unit.httpPort());
    TestSupport::pumpFor (20);
    batch->setKnob ("7", 120.0f, "127.0.0.3", (int) next.httpPort());

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return next.control (7).value == 120.0; }, 5000));
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return unit.control (4).value == 31.0; }, 5000));
    TestSupport::pumpFor (100);

    EXPECT_TRUE (valuesSentFor (next, 4).empty());
    EXPECT_EQ (valuesSentFor (next, 7), std::vector<double> { 120.0 });
}

// A unit takes requests and never answers, as one that hangs does, while an identify hands it back. What goes
// to it waits for its request under way, one at a time; another unit's values leave at once meanwhile.
TEST_F (KnobBatchSender, AUnitHoldingItsAnswersHoldsUpNoOtherUnit)
{
    emu::EmulatedUnit next (loopbackUnit ("127.0.0.3", streamPort + 1));
    next.start();
    emu::Faults never;
    never.neverAnswer = true;
    unit.setFaults (never);

    std::optional<bool> handedBack;
    batch->sendOnce ("0", 0.0f, address, (int) unit.httpPort(), [&] (bool reached) { handedBack = reached; });
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return unit.requests().size() == 1; }));
    batch->setKnob ("0", 1.0f, address, (int) unit.httpPort());
    batch->setKnob ("2", 40.0f, "127.0.0.3", (int) next.httpPort());

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return next.control (2).value == 40.0 || handedBack.has_value(); }, 5000));
    EXPECT_FALSE (handedBack.has_value()) << "the other unit's value waited for the held request";
    EXPECT_EQ (unit.requests().size(), 1u) << "a second request left for the unit while its first was under way";

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return handedBack.has_value() && unit.requests().size() == 2; }, 5000));
    EXPECT_FALSE (*handedBack);
    EXPECT_EQ (unit.requests()[1].target, "/knob?0/1");
    EXPECT_EQ (valuesSentFor (next, 2), std::vector<double> { 40.0 });
}

// A unit that misses requests for a moment gets, once it answers again, each control's latest value,
// in order, without another change to carry it.
TEST_F (KnobBatchSender, ABatchThatDidNotGetThroughIsSentAgain)
{
    struct Case { const char* name; emu::Faults faults; };
    emu::Faults refuse, unanswered;
    refuse.refuseConnections = true;
    unanswered.connectsUnanswered = true;

    for (const auto& c : { Case { "refuses connections", refuse }, Case { "leaves connects unanswered", unanswered } })
    {
        batch = std::make_unique<KnobBatchProcessor>();
        unit.clearFaults();
        batch->setKnob ("9", 10.0f, address, (int) unit.httpPort());
        batch->setKnob ("5", 1.0f, address, (int) unit.httpPort());
        ASSERT_TRUE (settle (1)) << c.name;
        unit.clearRequests();

        unit.setFaults (c.faults);
        batch->setKnob ("9", 150.0f, address, (int) unit.httpPort());
        TestSupport::pumpFor (100);
        batch->setKnob ("9", 200.0f, address, (int) unit.httpPort());
        batch->setKnob ("5", 2.0f, address, (int) unit.httpPort());
        TestSupport::pumpFor (200);
        unit.clearFaults();

        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return unit.control (9).value == 200.0 && unit.control (5).value == 2.0; }, 1500))
            << c.name << ": " << unit.control (9).value;
        ASSERT_TRUE (settle (1)) << c.name;
        TestSupport::pumpFor (3 * KnobBatchProcessor::retryIntervalMs);

        EXPECT_EQ (valuesSentFor (unit, 9), std::vector<double> { 200.0 }) << c.name;
        EXPECT_EQ (unit.control (9).value, 200.0) << c.name;
    }
}

// What did not reach a unit is given up once values go to another unit or the unit is found away;
// what is set for the unit after that is sent again as ever.
TEST_F (KnobBatchSender, RetriesEndWithAnotherUnitOrTheUnitFoundAway)
{
    emu::EmulatedUnit other (loopbackUnit ("127.0.0.3", streamPort + 1));
    other.start();
    emu::Faults refuse;
    refuse.refuseConnections = true;

    struct Case { const char* name; std::function<void (KnobBatchProcessor&)> giveUp; };
    const Case cases[] = {
        { "another unit", [&] (KnobBatchProcessor& b) { b.setKnob ("2", 6.0f, "127.0.0.3", (int) other.httpPort()); } },
        { "found away",   [&] (KnobBatchProcessor& b) { b.dropRetries(); } },
    };

    for (const auto& c : cases)
    {
        batch = std::make_unique<KnobBatchProcessor>();
        unit.clearRequests();
        unit.setFaults (refuse);

        batch->setKnob ("1", 10.0f, address, (int) unit.httpPort());
        TestSupport::pumpFor (KnobBatchProcessor::retryIntervalMs + 50);
        c.giveUp (*batch);
        TestSupport::pumpFor (100);
        unit.clearFaults();
        TestSupport::pumpFor (3 * KnobBatchProcessor::retryIntervalMs);

        EXPECT_TRUE (unit.requests().empty()) << c.name;

        // Values for the unit from now on: sent again until they get through.
        unit.setFaults (refuse);
        batch->setKnob ("1", 12.0f, address, (int) unit.httpPort());
        TestSupport::pumpFor (KnobBatchProcessor::retryIntervalMs + 50);
        unit.clearFaults();

        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! valuesSentFor (unit, 1).empty(); }, 1500)) << c.name;
        EXPECT_EQ (valuesSentFor (unit, 1), std::vector<double> { 12.0 }) << c.name;
    }
}

// The unit holds a request for a moment (a hiccup as the identify blink ends). Meanwhile a one-off for Bypass
// (the blink handing Bypass back) is handed over, then a later change of Bypass for the same unit (the user or
// the host moving it right after): both are taken in the tick after the held request. The later change must be
// the unit's last value, or the unit keeps the one-off's value while the window shows the change.
TEST_F (KnobBatchSender, AChangeSetAfterAOneOffOfTheSameControlIsTheUnitsLastValue)
{
    const auto port = (int) unit.httpPort();
    emu::Faults holds;
    holds.neverAnswer = true;
    unit.setFaults (holds);

    batch->setKnob ("2", 5.0f, address, port);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return unit.requests().size() == 1; }));
    unit.clearFaults();

    bool oneOffReached = false;
    batch->sendOnce ("0", 0.0f, address, port, [&] (bool reached) { oneOffReached = reached; });
    batch->setKnob ("0", 1.0f, address, port);

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return oneOffReached && batch->getNumRequestsInFlight() == 0; }, 5000));
    TestSupport::pumpFor (3 * KnobBatchProcessor::retryIntervalMs);

    EXPECT_EQ (unit.control (0).value, 1.0) << "Bypass values the unit got: " << ::testing::PrintToString (valuesSentFor (unit, 0));
}

TEST_F (KnobBatchSender, NoUnitAddressSendsNothing)
{
    batch->setKnob ("1", 5.0f, "", 80);
    batch->setKnob ("1", 5.0f, "127.0.0.02", (int) unit.httpPort());
    TestSupport::pumpFor (50);
    EXPECT_EQ (batch->getNumRequestsInFlight(), 0);
    EXPECT_TRUE (unit.requests().empty());
}

// A unit slow to answer holds each request longer than a batch: later values must still never arrive
// before earlier ones, and the unit must end on the last value sent.
TEST_F (KnobBatchSender, SlowUnitEndsOnTheLastValue)
{
    struct Case { const char* name; emu::Faults faults; };
    emu::Faults slowly;
    slowly.answerSlowly = true;
    emu::Faults never;
    never.neverAnswer = true;

    for (const auto& c : { Case { "answers slowly", slowly }, Case { "never answers", never } })
    {
        batch = std::make_unique<KnobBatchProcessor>();
        unit.clearRequests();
        unit.setFaults (c.faults);

        // Automation from a host thread, one value per millisecond, rising.
        std::atomic<bool> done { false };
        const auto port = (int) unit.httpPort();
        std::thread automation ([&]
        {
            for (int i = 1; i <= 300; ++i)
            {
                batch->setKnob (3, (float) i * 0.5f, 0x7f000002, port);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }

            done = true;
        });

        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return done.load(); }));
        automation.join();

        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return unit.control (3).value == 150.0; }, 5000)) << c.name;

        const auto sent = valuesSentFor (unit, 3);
        EXPECT_TRUE (std::is_sorted (sent.begin(), sent.end(), std::less<>())) << c.name;
        EXPECT_LT (sent.size(), 300u) << c.name;
    }
}

// A unit that is gone: no queue builds up, the message thread never waits, and when the unit is back it
// gets the latest values at once, not a backlog.
TEST (KnobBatchDeadUnit, NoGrowthNoBlockAndLatestValueWhenBack)
{
    REQUIRE_PRIVATE_NETWORK();

    emu::TestNetwork network;
    auto config = loopbackUnit();
    emu::EmulatedUnit unit (config);
    unit.start();
    config.httpPort = unit.httpPort();
    unit.stop();

    struct Case { const char* name; juce::String address; int port; };
    const Case cases[] = {
        { "refused", "127.0.0.2", (int) config.httpPort },
        { "no answer to connect", "10.77.0.99", 80 },
    };

    for (const auto& c : cases)
    {
        KnobBatchProcessor batch;
        int maxInFlight = 0;
        int pumps = 0, slowPumps = 0;
        const auto until = KVR::monotonicMs() + 600;

        for (int i = 0; KVR::monotonicMs() < until; ++i)
        {
            batch.setKnob ("4", (float) (i % 200), c.address, c.port);
            const auto before = KVR::monotonicMs();
            TestSupport::pumpFor (2);
            ++pumps;
            slowPumps += KVR::monotonicMs() - before >= 50 ? 1 : 0;
            maxInFlight = std::max (maxInFlight, batch.getNumRequestsInFlight());
        }

        EXPECT_LE (maxInFlight, 1) << c.name;
        // A sender that waited on the network would stall nearly every pump (each tick sends); a loaded
        // machine stalls one now and then.
        EXPECT_LE (slowPumps, std::max (3, pumps / 10)) << c.name << ": " << slowPumps << " of " << pumps;
    }

    // Back on the same port: only the newest value arrives.
    emu::EmulatedUnit back (config);
    KnobBatchProcessor batch;

    for (int i = 0; i < 50; ++i)
    {
        batch.setKnob ("4", (float) i, "127.0.0.2", (int) config.httpPort);
        TestSupport::pumpFor (1);
    }

    back.start();
    batch.setKnob ("4", 99.0f, "127.0.0.2", (int) config.httpPort);

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return back.control (4).value == 99.0; }));
    TestSupport::pumpFor (30);
    EXPECT_LE (back.requests().size(), 2u);
}

TEST_F (KnobBatchSender, DestructionWithARequestInFlightEndsPromptly)
{
    emu::Faults never;
    never.neverAnswer = true;
    unit.setFaults (never);

    batch->setKnob ("7", 12.0f, address, (int) unit.httpPort());
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return unit.requests().size() == 1; }));
    ASSERT_EQ (batch->getNumRequestsInFlight(), 1);

    // The request under way stops waiting for its answer; the pending value still leaves, once.
    batch->setKnob ("8", 1.0f, address, (int) unit.httpPort());
    const auto start = KVR::monotonicMs();
    batch.reset();
    EXPECT_LT (KVR::monotonicMs() - start, 1000);

    TestSupport::pumpFor (30);
    ASSERT_EQ (unit.requests().size(), 2u);
    EXPECT_EQ (unit.requests()[1].target, "/knob?8/1");
}

// A knob turned in the last moments before the plug-in goes still reaches the unit.
TEST_F (KnobBatchSender, PendingValuesLeaveOnceAtDestruction)
{
    batch->setKnob ("3", 64.5f, address, (int) unit.httpPort());
    batch->setKnob ("1", 128.0f, address, (int) unit.httpPort());
    batch.reset();

    ASSERT_EQ (unit.requests().size(), 1u);
    EXPECT_EQ (unit.requests()[0].target, "/knob?1/128/3/64.5");
}

// A one-off request goes to its own address in its turn, and never joins a batch.
TEST_F (KnobBatchSender, OneOffRequestsKeepTheirAddress)
{
    emu::EmulatedUnit other { loopbackUnit ("127.0.0.3") };
    other.start();

    batch->sendOnce ("0", 1.0f, address, (int) unit.httpPort());
    batch->setKnob ("2", 5.0f, "127.0.0.3", (int) other.httpPort());
    batch->sendOnce ("0", 0.0f, "not an address", (int) unit.httpPort());
    batch->sendOnce ("13", 0.0f, address, (int) unit.httpPort());

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return unit.requests().size() >= 1 && other.requests().size() >= 1
                                                      && batch->getNumRequestsInFlight() == 0; }));
    TestSupport::pumpFor (30);
    ASSERT_EQ (unit.requests().size(), 1u);
    EXPECT_EQ (unit.requests()[0].target, "/knob?0/1");
    ASSERT_EQ (other.requests().size(), 1u);
    EXPECT_EQ (other.requests()[0].target, "/knob?2/5");
}

// The tick sleeps while nothing is pending: the first value after a long pause still reaches the unit,
// whether the host runs audio (the audio thread's wake is polled) or not (it is posted), from the host's
// thread or the message thread, and again after each pause.
TEST_F (KnobBatchSender, FirstChangeAfterALongIdleReachesTheWire)
{
    struct Case { const char* name; bool audioRuns; bool fromHostThread; };
    const Case cases[] = {
        { "audio runs, host thread",     true,  true },
        { "audio runs, message thread",  true,  false },
        { "no audio, host thread",       false, true },
        { "no audio, message thread",    false, false },
    };

    const auto port = (int) unit.httpPort();
    float value = 0.0f;

    for (const auto& c : cases)
    {
        std::unique_ptr<KVR::MessageThreadWake::AudioPoll> audio;

        if (c.audioRuns)
            audio = std::make_unique<KVR::MessageThreadWake::AudioPoll>();

        for (int round = 0; round < 3; ++round)
        {
            TestSupport::pumpFor (300);
            unit.clearRequests();
            value += 1.0f;

            if (c.fromHostThread)
                std::thread ([&] { batch->setKnob (3, value, 0x7f000002, port); }).join();
            else
                batch->setKnob (3, value, 0x7f000002, port);

            ASSERT_TRUE (TestSupport::pumpUntil ([&] { return unit.control (3).value == value; }, 2000)) << c.name << ", round " << round;
            ASSERT_TRUE (settle (1)) << c.name;
            EXPECT_EQ (unit.requests().size(), 1u) << c.name;
        }
    }
}

// As above, with a second one-off handed over after the change: another unit's Bypass (an earlier identify
// still handing its unit back while this one hands back its own). The change, set after the first one-off,
// must still leave after it, or the unit ends on the one-off's older value while the window shows the change.
TEST_F (KnobBatchSender, AChangeSetAfterAOneOffStaysLastWhenAnotherUnitsOneOffFollows)
{
    emu::EmulatedUnit other { loopbackUnit ("127.0.0.3") };
    other.start();

    const auto port = (int) unit.httpPort();
    emu::Faults holds;
    holds.neverAnswer = true;
    unit.setFaults (holds);

    batch->setKnob ("2", 5.0f, address, port);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return unit.requests().size() == 1; }));
    unit.clearFaults();

    int outcomes = 0;
    batch->sendOnce ("0", 0.0f, address, port, [&] (bool) { ++outcomes; });
    batch->setKnob ("0", 1.0f, address, port);
    batch->sendOnce ("0", 0.0f, "127.0.0.3", (int) other.httpPort(), [&] (bool) { ++outcomes; });

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return outcomes == 2 && batch->getNumRequestsInFlight() == 0; }, 5000));
    TestSupport::pumpFor (3 * KnobBatchProcessor::retryIntervalMs);

    EXPECT_EQ (unit.control (0).value, 1.0) << "Bypass values the unit got: " << ::testing::PrintToString (valuesSentFor (unit, 0));
    EXPECT_EQ (valuesSentFor (other, 0), std::vector<double> { 0.0 });
}
