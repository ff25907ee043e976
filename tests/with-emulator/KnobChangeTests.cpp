#include "support/TestSupport.h"
#include "ProcessorTestSupport.h"
#include <gtest/gtest.h>
#include <functional>
#include <iterator>
#include <thread>

using namespace LinkTest;
using namespace KVR;

namespace
{
    struct KnobChanges : ::testing::Test
    {
        void SetUp() override
        {
            REQUIRE_PRIVATE_NETWORK();
            unit.start();
            unit.setFaults (silentStream());
        }

        int httpPort() const    { return (int) unit.httpPort(); }

        size_t timesSent (int id, double value) const
        {
            const auto values = valuesSentFor (unit, id);
            return (size_t) std::count (values.begin(), values.end(), value);
        }

        /** Gives a value the time it would need to be sent, then tells whether it was. */
        bool wasSent (int id, double value)
        {
            TestSupport::pumpUntil ([&] { return timesSent (id, value) > 0; }, 150);
            return timesSent (id, value) > 0;
        }

        emu::EmulatedUnit unit { loopbackUnit() };
    };

    /** Every parameter's value of every instance given, in order. */
    std::vector<float> allValues (std::initializer_list<PluginProcessor*> instances)
    {
        std::vector<float> values;

        for (auto* p : instances)
            for (int id = 0; id < 13; ++id)
                values.push_back (plainValue (*p, juce::String (id)));

        return values;
    }

    void markManual (PluginProcessor& p, const juce::String& id, bool manual)
    {
        juce::ValueTree flag (MANUAL_OVERRIDE);
        flag.setProperty (MANUAL_OVERRIDE, manual, nullptr);
        p.apvts.state.getChildWithProperty ("id", id).appendChild (flag, nullptr);
    }
}

// The three gates of a change on its way to the unit and the siblings: manual control at the unit,
// initial synchronisation, and the echo window after a sibling's change of the same control.
TEST_F (KnobChanges, GateTable)
{
    enum class Flag { none, off, on };
    struct Case { const char* name; Flag manual; bool pluginInit; bool echo; bool passes; };

    const Case cases[] = {
        { "no gate",                 Flag::none, false, false, true },
        { "unit reports it not manual", Flag::off, false, false, true },
        { "under manual control",    Flag::on,   false, false, false },
        { "initial synchronisation", Flag::none, true,  false, false },
        { "echo of a sibling",       Flag::none, false, true,  false },
    };

    for (const auto& c : cases)
    {
        unit.clearRequests();
        PluginProcessor p, sibling;
        attach (p, "127.0.0.2", httpPort(), c.pluginInit);
        attach (sibling, "127.0.0.2", httpPort());

        if (c.manual != Flag::none)
            markManual (p, "3", c.manual == Flag::on);

        if (c.echo)
            moveParameter (sibling, "3", 77.0f);

        moveParameter (p, "3", 42.0f);

        EXPECT_EQ (wasSent (3, 42.0), c.passes) << c.name;
        EXPECT_EQ (plainValue (sibling, "3") == 42.0f, c.passes) << c.name;
    }
}

// The window is judged by the times recorded around the moves: a round whose moves all fell inside it
// (measured from before the sibling's change armed it) must send none of them; a loaded machine that
// stretched a round past the window only costs another round.
TEST_F (KnobChanges, EchoWindowLastsFiftyMilliseconds)
{
    bool roundInsideWindow = false;

    for (int round = 0; round < 20 && ! roundInsideWindow; ++round)
    {
        unit.clearRequests();
        PluginProcessor p, sibling;
        attach (p, "127.0.0.2", httpPort());
        attach (sibling, "127.0.0.2", httpPort());

        const auto armedAfter = monotonicMs();
        moveParameter (sibling, "5", 20.0f);           // reaches p, which must not send it back
        moveParameter (p, "5", 21.0f);
        moveParameter (p, "5", 22.0f);
        roundInsideWindow = monotonicMs() < armedAfter + PluginProcessor::echoWindowMs;

        // p takes the sibling's value on its message thread, which arms the window again.
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return plainValue (p, "5") == 20.0f; }));
        const auto takenBy = monotonicMs();

        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return monotonicMs() > takenBy + PluginProcessor::echoWindowMs; }));
        moveParameter (p, "5", 23.0f);

        EXPECT_TRUE (wasSent (5, 23.0));
        EXPECT_EQ (timesSent (5, 20.0), 1u);

        if (roundInsideWindow)
        {
            EXPECT_EQ (timesSent (5, 21.0), 0u);
            EXPECT_EQ (timesSent (5, 22.0), 0u);
        }
    }

    EXPECT_TRUE (roundInsideWindow) << "no round's moves fell inside the window";
}

// Whatever drops a control's manual-override flag (the preset service removes the children) lets its
// changes go to the unit again.
TEST_F (KnobChanges, DroppedOverrideFlagReleasesTheControl)
{
    using Drop = std::function<void (juce::ValueTree& param)>;
    struct Case { const char* name; Drop drop; };
    const Case cases[] = {
        { "flag child removed",       [] (juce::ValueTree& param) { param.removeChild (param.getChildWithName (MANUAL_OVERRIDE), nullptr); } },
        { "all children removed",     [] (juce::ValueTree& param) { param.removeAllChildren (nullptr); } },
        { "flag property removed",    [] (juce::ValueTree& param) { param.getChildWithName (MANUAL_OVERRIDE).removeProperty (MANUAL_OVERRIDE, nullptr); } },
        { "flag set false",           [] (juce::ValueTree& param) { param.getChildWithName (MANUAL_OVERRIDE).setProperty (MANUAL_OVERRIDE, false, nullptr); } },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        unit.clearRequests();
        PluginProcessor p;
        attach (p, "127.0.0.2", httpPort());
        markManual (p, "3", true);

        moveParameter (p, "3", 40.0f);
        EXPECT_FALSE (wasSent (3, 40.0)) << c.name;

        auto param = p.apvts.state.getChildWithProperty ("id", "3");
        c.drop (param);
        moveParameter (p, "3", 41.0f + (float) i);
        EXPECT_TRUE (wasSent (3, 41.0 + (double) i)) << c.name;
    }

    // A control that comes back with its flag (a whole tree put in place) is held again.
    unit.clearRequests();
    PluginProcessor p;
    attach (p, "127.0.0.2", httpPort());
    auto param = p.apvts.state.getChildWithProperty ("id", "4");
    const auto index = p.apvts.state.indexOf (param);
    p.apvts.state.removeChild (param, nullptr);
    param.appendChild (juce::ValueTree (MANUAL_OVERRIDE).setProperty (MANUAL_OVERRIDE, true, nullptr), nullptr);
    p.apvts.state.addChild (param, index, nullptr);
    moveParameter (p, "4", 60.0f);
    EXPECT_FALSE (wasSent (4, 60.0));
}

// A change reaches the siblings on the same unit only, and no sibling sends it again; from a host
// thread too, where siblings take it on the message thread.
TEST_F (KnobChanges, SiblingsOnTheSameUnitOnly)
{
    for (const bool fromHostThread : { false, true })
    {
        unit.clearRequests();
        PluginProcessor sender, sameUnit, otherUnit, noUnit;
        attach (sender, "127.0.0.2", httpPort());
        attach (sameUnit, "127.0.0.2", httpPort());
        attach (otherUnit, "127.0.0.3", httpPort());
        attach (noUnit, "", httpPort());

        const float value = fromHostThread ? 66.0f : 55.0f;

        if (fromHostThread)
            std::thread ([&] { moveParameter (sender, "5", value); }).join();
        else
            moveParameter (sender, "5", value);

        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return plainValue (sameUnit, "5") == value; }));
        ASSERT_TRUE (wasSent (5, value));
        TestSupport::pumpFor (50);

        EXPECT_EQ (timesSent (5, value), 1u);
        EXPECT_EQ (plainValue (otherUnit, "5"), 0.0f);
        EXPECT_EQ (plainValue (noUnit, "5"), 0.0f);

        // A switch takes the same road; an instance without a unit passes nothing on.
        moveParameter (sender, "11", 1.0f);
        moveParameter (noUnit, "12", 1.0f);
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return plainValue (sameUnit, "11") == 1.0f; }));
        EXPECT_EQ (plainValue (sameUnit, "12"), 0.0f);
        EXPECT_EQ (plainValue (sender, "12"), 0.0f);

        // Indices without a parameter change nothing: no request, no sibling's value.
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return timesSent (11, 1.0) > 0; }));
        TestSupport::pumpFor (50);
        const auto requestsBefore = unit.requests().size();
        const auto valuesBefore = allValues ({ &sender, &sameUnit, &otherUnit, &noUnit });

        for (int index : { 13, 14, -1 })
            InstanceRegistry::getInstance()->broadcastKnobChange (nullptr, 0x7f000002, index, 1.0f);

        TestSupport::pumpFor (100);
        EXPECT_EQ (unit.requests().size(), requestsBefore);
        EXPECT_EQ (allValues ({ &sender, &sameUnit, &otherUnit, &noUnit }), valuesBefore);
    }
}

// While the host runs audio, a change on its audio thread reaches the unit and the sibling without a
// post from that thread; after the host stops the audio, a host thread's change still gets there. The
// first change of each comes after a pause long enough for every tick to have gone to sleep.
TEST_F (KnobChanges, SiblingTakesAChangeWhetherAudioRunsOrNot)
{
    PluginProcessor sender, sibling;
    attach (sender, "127.0.0.2", httpPort());
    attach (sibling, "127.0.0.2", httpPort());

    for (const bool audioRuns : { true, false, true })
    {
        if (audioRuns)
        {
            sender.prepareToPlay (48000.0, 256);
            sibling.prepareToPlay (48000.0, 256);
        }

        for (const float value : { 10.0f, 20.0f })
        {
            const auto sent = audioRuns ? value : value + 100.0f;
            TestSupport::pumpFor (200);
            std::thread ([&] { moveParameter (sender, "7", sent); }).join();

            ASSERT_TRUE (TestSupport::pumpUntil ([&] { return plainValue (sibling, "7") == sent; })) << audioRuns << " " << sent;
            ASSERT_TRUE (wasSent (7, sent)) << audioRuns << " " << sent;
        }

        sender.releaseResources();
        sibling.releaseResources();
    }

    TestSupport::pumpFor (50);
    EXPECT_EQ (timesSent (7, 120.0), 1u);
}

TEST (InstanceRegistryLifetime, CountsInstancesAndEndsWithTheLast)
{
    auto a = std::make_unique<PluginProcessor>();
    auto b = std::make_unique<PluginProcessor>();
    std::weak_ptr<InstanceRegistry> registry = InstanceRegistry::getInstance();
    EXPECT_EQ (registry.lock()->getNumInstances(), 2);

    b.reset();
    EXPECT_EQ (registry.lock()->getNumInstances(), 1);

    a.reset();
    EXPECT_TRUE (registry.expired());

    PluginProcessor c;
    EXPECT_EQ (InstanceRegistry::getInstance()->getNumInstances(), 1);
}

// Siblings come and go on the message thread while another instance's automation passes changes to
// them from a host thread: a sibling that is gone or going is never called (the sanitizer runs see it).
TEST_F (KnobChanges, SiblingsComingAndGoingDuringAutomation)
{
    PluginProcessor automated;
    attach (automated, "127.0.0.2", httpPort());

    std::atomic<bool> stop { false };
    std::atomic<int> changes { 0 };
    std::thread automation ([&]
    {
        for (int i = 0; ! stop; ++i, ++changes)
            moveParameter (automated, juce::String (1 + i % 9), (float) (i % 200));
    });

    for (int i = 0; i < 40; ++i)
    {
        PluginProcessor sibling;
        attach (sibling, "127.0.0.2", httpPort());
        const auto before = changes.load();
        TestSupport::pumpUntil ([&] { return changes.load() > before + 20; }, 1000);
    }

    stop = true;
    automation.join();
    EXPECT_EQ (InstanceRegistry::getInstance()->getNumInstances(), 1);
}

// A change made while the unit misses requests for 300 ms reaches it once it answers, though nothing
// moves again.
TEST_F (KnobChanges, AChangeDuringABriefDropReachesTheUnit)
{
    struct Case { const char* name; emu::Faults faults; };
    emu::Faults refuse = silentStream(), unanswered = silentStream();
    refuse.refuseConnections = true;
    unanswered.connectsUnanswered = true;

    for (const auto& c : { Case { "refuses connections", refuse }, Case { "leaves connects unanswered", unanswered } })
    {
        unit.setFaults (silentStream());
        PluginProcessor p;
        attach (p, "127.0.0.2", httpPort());
        moveParameter (p, "9", 10.0f);
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return unit.control (9).value == 10.0; })) << c.name;

        unit.setFaults (c.faults);
        TestSupport::pumpFor (50);
        moveParameter (p, "9", 200.0f);
        TestSupport::pumpFor (250);
        unit.setFaults (silentStream());

        EXPECT_TRUE (TestSupport::pumpUntil ([&] { return unit.control (9).value == 200.0; }, 1500)) << c.name;
        EXPECT_EQ (plainValue (p, "9"), 200.0f) << c.name;
    }
}

// Two instances on one unit, whose web server holds its answers for a while. Output is turned in the first
// (70), then in the second (80), which moves the first to 80 as well: both windows show 80. The first instance
// no longer sends its older 70 again, and once the unit answers again it ends with 80.
TEST_F (KnobChanges, AChangeMadeInASiblingIsNotOvertakenByAnOlderValueSentAgain)
{
    emu::Faults holds = silentStream();
    holds.neverAnswer = true;
    unit.setFaults (holds);

    PluginProcessor first, second;
    attach (first, "127.0.0.2", httpPort());
    attach (second, "127.0.0.2", httpPort());

    moveParameter (first, "9", 70.0f);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return timesSent (9, 70.0) == 1 && plainValue (second, "9") == 70.0f; }));
    TestSupport::pumpFor (2 * PluginProcessor::echoWindowMs);
    moveParameter (second, "9", 80.0f);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return timesSent (9, 80.0) == 1 && plainValue (first, "9") == 80.0f; }));

    // Long enough for each to send again what did not get through; the unit answers from then on.
    TestSupport::pumpFor (2500);
    unit.setFaults (silentStream());
    TestSupport::pumpFor (3000);

    EXPECT_EQ (plainValue (first, "9"), 80.0f);
    EXPECT_EQ (plainValue (second, "9"), 80.0f);
    EXPECT_EQ (unit.control (9).value, 80.0) << "Output values the unit got: " << ::testing::PrintToString (valuesSentFor (unit, 9));
    EXPECT_EQ (timesSent (9, 70.0), 1) << "the first instance sent its older 70 again";
}

// Two instances on one unit. The first sends Output 60 and the unit holds its answer; the first's 70 waits
// behind that request. The unit answers again, and the second's 80 reaches it and moves the first to 80: both
// windows show 80. The first's 70, older than what its window shows, must not leave after the 80.
TEST_F (KnobChanges, AValueWaitingBehindAHeldRequestIsNotSentAfterASiblingsNewerOne)
{
    emu::Faults holds = silentStream();
    holds.neverAnswer = true;
    unit.setFaults (holds);

    PluginProcessor first, second;
    attach (first, "127.0.0.2", httpPort());
    attach (second, "127.0.0.2", httpPort());

    moveParameter (first, "9", 60.0f);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return timesSent (9, 60.0) == 1 && plainValue (second, "9") == 60.0f; }));
    unit.setFaults (silentStream());

    moveParameter (first, "9", 70.0f);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return plainValue (second, "9") == 70.0f; }));
    TestSupport::pumpFor (2 * PluginProcessor::echoWindowMs);
    ASSERT_EQ (timesSent (9, 70.0), 0u) << "the 70 should still wait behind the held request";

    moveParameter (second, "9", 80.0f);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return timesSent (9, 80.0) == 1 && plainValue (first, "9") == 80.0f; }));
    ASSERT_EQ (timesSent (9, 70.0), 0u) << "the 70 left before the 80: too slow to show the fault";
    TestSupport::pumpFor (2000);

    EXPECT_EQ (plainValue (first, "9"), 80.0f);
    EXPECT_EQ (plainValue (second, "9"), 80.0f);
    EXPECT_EQ (unit.control (9).value, 80.0) << "Output values the unit got: " << ::testing::PrintToString (valuesSentFor (unit, 9));
}

// Two instances on one unit. The second moves Output to 70, which it sends and hands to the first; the message
// thread is busy for longer than the echo window, and meanwhile the host moves the first's Output to 80, which
// it hands to the second. When the message thread runs, each instance takes the other's value. The 80 is the
// newest value set and the second's window shows it: the unit must not end on the 70 because the first's 80
// was dropped as it took the older 70, and the first's window must not keep the 70 while the unit has the 80.
TEST_F (KnobChanges, AValueSetAfterTheEchoWindowIsNotDroppedByASiblingsOlderOne)
{
    PluginProcessor first, second;
    attach (first, "127.0.0.2", httpPort());
    attach (second, "127.0.0.2", httpPort());
    TestSupport::pumpFor (100);

    moveParameter (second, "9", 70.0f);
    std::this_thread::sleep_for (std::chrono::milliseconds (2 * PluginProcessor::echoWindowMs));
    moveParameter (first, "9", 80.0f);

    TestSupport::pumpFor (1000);

    const auto sent = ::testing::PrintToString (valuesSentFor (unit, 9));
    EXPECT_EQ (plainValue (second, "9"), 80.0f);
    EXPECT_EQ (unit.control (9).value, (double) plainValue (second, "9")) << "the second's window and the unit differ; Output values the unit got: " << sent;
    EXPECT_EQ (unit.control (9).value, (double) plainValue (first, "9")) << "the first's window and the unit differ; Output values the unit got: " << sent;
    EXPECT_EQ (unit.control (9).value, 80.0) << "Output values the unit got: " << sent;
}

// Two instances on one unit, the message thread busy throughout. The first moves Output to 60, the second to
// 70 after its echo window, and the first to 80 after its own. The 80 is the newest value set: it must reach
// the unit last and both windows must show it. Neither may judge the other's value by when its control first
// became pending (the 60) rather than by its latest value: the first takes the 70 over its own 80 and the
// second keeps its 70, and all end on the 70.
TEST_F (KnobChanges, ASiblingsLatestValueIsNotJudgedByItsFirstPendingOne)
{
    PluginProcessor first, second;
    attach (first, "127.0.0.2", httpPort());
    attach (second, "127.0.0.2", httpPort());
    TestSupport::pumpFor (100);

    moveParameter (first, "9", 60.0f);
    std::this_thread::sleep_for (std::chrono::milliseconds (2 * PluginProcessor::echoWindowMs));
    moveParameter (second, "9", 70.0f);
    std::this_thread::sleep_for (std::chrono::milliseconds (2 * PluginProcessor::echoWindowMs));
    moveParameter (first, "9", 80.0f);

    TestSupport::pumpFor (1000);

    const auto sent = ::testing::PrintToString (valuesSentFor (unit, 9));
    EXPECT_EQ (plainValue (first, "9"), 80.0f) << "Output values the unit got: " << sent;
    EXPECT_EQ (plainValue (second, "9"), 80.0f) << "Output values the unit got: " << sent;
    EXPECT_EQ (unit.control (9).value, 80.0) << "Output values the unit got: " << sent;
}

// Two instances on one unit. The first's Output 50 is held by the unit, so the first's 5 ms tick keeps running.
// With the message thread busy (a tick already queued), the second moves Output to 70 and, after the echo
// window, the host moves the first to 80. When the message thread runs, the first's tick sends its 80 before
// it looks at the second's older 70, which it then takes as the newer one (its own is no longer pending) and
// sends after its 80; the second takes the 80. The windows must not end apart, and the unit must hold the 80.
TEST_F (KnobChanges, ASiblingsOlderValueDoesNotReplaceOneOfOursAlreadyOnItsWay)
{
    emu::Faults holds = silentStream();
    holds.neverAnswer = true;
    unit.setFaults (holds);

    PluginProcessor first, second;
    attach (first, "127.0.0.2", httpPort());
    attach (second, "127.0.0.2", httpPort());

    moveParameter (first, "9", 50.0f);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return timesSent (9, 50.0) == 1 && plainValue (second, "9") == 50.0f; }));
    unit.setFaults (silentStream());
    const auto heldAt = juce::Time::getMillisecondCounterHiRes();

    std::this_thread::sleep_for (std::chrono::milliseconds (30));
    moveParameter (second, "9", 70.0f);
    std::this_thread::sleep_for (std::chrono::milliseconds (2 * PluginProcessor::echoWindowMs));
    moveParameter (first, "9", 80.0f);

    // Past the held request's wait, so the first's queued tick finds it ended.
    const auto waitMs = heldAt + KnobBatchProcessor::answerTimeoutMs + 200 - juce::Time::getMillisecondCounterHiRes();
    std::this_thread::sleep_for (std::chrono::milliseconds ((int) std::max (0.0, waitMs)));

    TestSupport::pumpFor (2000);

    const auto sent = ::testing::PrintToString (valuesSentFor (unit, 9));
    EXPECT_EQ (plainValue (first, "9"), plainValue (second, "9")) << "the windows differ; Output values the unit got: " << sent;
    EXPECT_EQ (unit.control (9).value, (double) plainValue (first, "9")) << "the first's window and the unit differ; Output values the unit got: " << sent;
    EXPECT_EQ (unit.control (9).value, (double) plainValue (second, "9")) << "the second's window and the unit differ; Output values the unit got: " << sent;
    EXPECT_EQ (unit.control (9).value, 80.0) << "Output values the unit got: " << sent;
}
