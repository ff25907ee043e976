#include "support/TestSupport.h"
#include "ConnectionTestSupport.h"
#include <gtest/gtest.h>
#include <optional>
#include <thread>

using namespace LinkTest;
using namespace KVR;

namespace
{
    constexpr int fastIntervalMs = 60;
    constexpr int numBlinks = 20;

    // The pace of the tests that act near the blink's end: a request takes far less than a tick, so even on a busy
    // machine the unit soon holds a 1 of the blink with nothing more on its way.
    constexpr int nearTheEndIntervalMs = 100;

    // A blink's tick n comes n intervals after the identify, or sooner by as long as JUCE's timer thread last
    // waited (at most 300 ms): it counts a new timer's first interval from its last reading of the clock. A
    // loaded machine only makes ticks later.
    constexpr int64_t earliestTickMs (int n, int intervalMs)    { return n * intervalMs - 300; }

    // It hands its unit back on its 21st tick.
    constexpr int64_t shortestBlinkMs = earliestTickMs (numBlinks + 1, fastIntervalMs);

    /** The Bypass values a unit got of one blink begun with nothing else on its way to it, as the knob sender
        promises them: one request on its way at a time, a value set meanwhile replaced by the next, so any of
        the blink's values but its first may be missing. Those that come, come in order (1, 0, 1, ... for
        `blinks` values), and the hand-back comes last. */
    ::testing::AssertionResult blinkThen (const std::vector<double>& values, double handBack, int blinks = numBlinks)
    {
        const auto failure = [&values] (const char* what)
        {
            return ::testing::AssertionFailure() << what << "; Bypass values the unit got: " << ::testing::PrintToString (values);
        };

        if (values.size() < 2 || values.back() != handBack)
            return failure ("no blink value, or the hand-back is not the last value");

        if (values.front() != 1.0)
            return failure ("the blink does not begin with 1");

        int next = 0;   // the index of the blink value that may come next

        for (auto value = values.begin(); value != values.end() - 1; ++value)
        {
            if (*value != 0.0 && *value != 1.0)
                return failure ("not a blink value");

            next += *value == (next % 2 == 0 ? 1.0 : 0.0) ? 1 : 2;

            if (next > blinks)
                return failure ("more blink values than the blink has, or out of order");
        }

        return ::testing::AssertionSuccess();
    }

    /** A processor on the unit at 127.0.0.2, its blink at the test pace. */
    struct IdentifyBlink : ::testing::Test
    {
        void SetUp() override
        {
            REQUIRE_PRIVATE_NETWORK();
            unit.start();
            unit.setFaults (silentStream());
            p->setIdentifyIntervalMs (fastIntervalMs);
            attach (*p, "127.0.0.2", (int) unit.httpPort());
        }

        std::vector<double> bypassAtUnit() const    { return valuesSentFor (unit, 0); }

        bool waitForBypassValues (const emu::EmulatedUnit& u, size_t n, int timeoutMs = 10000)
        {
            return TestSupport::pumpUntil ([&] { return valuesSentFor (u, 0).size() >= n; }, timeoutMs);
        }

        bool knobsOnTheirWay() const    { return ProcessorTestAccess::knobsOnTheirWayTo (*p, unit.address()); }

        /** Waits mid-blink until the unit has had n of its values or more and holds 1 (its n-th may be a 0:
            values coalesce on their way). */
        bool waitForAOne (size_t n)
        {
            return TestSupport::pumpUntil ([&] { return bypassAtUnit().size() >= n && unit.control (0).value == 1.0; }, 10000);
        }

        /** Waits mid-blink until the unit has had n of its values or more, holds 1, and nothing more is on
            its way to it. */
        bool waitForQuietBlink (size_t n)
        {
            return TestSupport::pumpUntil ([&] { return bypassAtUnit().size() >= n && unit.control (0).value == 1.0 && ! knobsOnTheirWay(); }, 10000);
        }

        /** Waits, from shortly before the blink's last value (0) may first be set, until the unit holds a 1
            mid-blink with nothing more on its way to it: near the blink's end, with that last value still to
            come, and the next value leaving at once. */
        bool waitForALateOne (int64_t identified, int intervalMs = nearTheEndIntervalMs)
        {
            const auto from = earliestTickMs (numBlinks, intervalMs) - 50;

            return TestSupport::pumpUntil ([&]
            {
                return KVR::monotonicMs() - identified >= from && unit.control (0).value == 1.0 && ! knobsOnTheirWay()
                    && p->isIdentifyBlinking();
            }, 10000);
        }

        bool handedBack (double value) const
        {
            const auto values = bypassAtUnit();
            return ! p->isIdentifyBlinking() && ! knobsOnTheirWay() && ! values.empty() && values.back() == value;
        }

        bool waitForHandBack (double value)
        {
            return TestSupport::pumpUntil ([&] { return handedBack (value); }, 10000);
        }

        /** Waits for the blink's end; returns how long it blinked since `since`, or -1. */
        int64_t waitForBlinkEnd (int64_t since)
        {
            return TestSupport::pumpUntil ([&] { return ! p->isIdentifyBlinking(); }, 10000) ? KVR::monotonicMs() - since : -1;
        }

        /** The unit blinks (it began active) and misses the hand-back: it refuses connections, its stream going
            on when `streaming`, as the user switches to `second` (bypassed), whose values the window takes. */
        void blinkThenSwitchDuringAHiccup (emu::EmulatedUnit& second, bool streaming)
        {
            second.start();
            second.turnKnob (0, 1.0, false);
            emu::Faults refuse = streaming ? emu::Faults {} : silentStream();
            refuse.refuseConnections = true;

            p->identifyDevice();
            ASSERT_TRUE (waitForAOne (5));
            unit.setFaults (refuse);

            attach (*p, "127.0.0.3", (int) second.httpPort(), true, streamPort);
            ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! (bool) p->apvts.state[PLUGIN_INIT] && plainValue (*p, "0") == 1.0f; }, 5000));
        }

        /** This instance blinks the unit, which streams; the sibling takes the unit midway and synchronises
            while the unit still reports blink values, its window left active. */
        ::testing::AssertionResult blinkWhileASiblingSynchronises (PluginProcessor& sibling)
        {
            p->identifyDevice();

            if (! waitForBypassValues (unit, 2))
                return ::testing::AssertionFailure() << "no blink";

            attach (sibling, "127.0.0.2", (int) unit.httpPort(), true, streamPort);

            // Its synchronisation starts again until it ends mid-blink with the window active: one that took a
            // blink value would show it.
            const auto synchronised = TestSupport::pumpUntil ([&]
            {
                if (! (bool) sibling.apvts.state[PLUGIN_INIT] && plainValue (sibling, "0") == 0.0f)
                    return true;

                if (! (bool) sibling.apvts.state[PLUGIN_INIT])
                    attach (sibling, "127.0.0.2", (int) unit.httpPort(), true, streamPort);

                return ! p->isIdentifyBlinking();
            }, 10000);

            if (! synchronised || ! p->isIdentifyBlinking())
                return ::testing::AssertionFailure() << "the blink ended before the sibling synchronised";

            return ::testing::AssertionSuccess();
        }

        emu::EmulatedUnit unit { loopbackUnit() };
        std::unique_ptr<PluginProcessor> p = std::make_unique<PluginProcessor>();
    };
}

// The blink's values, from 1 on, then the plug-in's own value; the host parameter and the state tree never move.
TEST_F (IdentifyBlink, BlinksAndHandsTheUnitBackTable)
{
    for (const float start : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (start);
        unit.clearRequests();
        p = std::make_unique<PluginProcessor>();
        p->setIdentifyIntervalMs (fastIntervalMs);
        attach (*p, "127.0.0.2", (int) unit.httpPort());
        moveParameter (*p, "0", start);
        ASSERT_TRUE (waitForBypassValues (unit, 1));
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! knobsOnTheirWay(); }));     // the blink's first value leaves alone
        unit.clearRequests();
        unit.turnKnob (0, start, false);

        const auto stateBefore = p->apvts.copyState().toXmlString();
        TestSupport::PropertyLog log (p->apvts.state);

        p->identifyDevice();
        EXPECT_TRUE (p->isIdentifyBlinking());
        ASSERT_TRUE (waitForHandBack (start));
        TestSupport::pumpFor (3 * fastIntervalMs);

        EXPECT_TRUE (blinkThen (bypassAtUnit(), start));
        EXPECT_EQ (unit.control (0).value, start);
        EXPECT_EQ (plainValue (*p, "0"), start);
        EXPECT_TRUE (log.counts.empty());
        EXPECT_EQ (p->apvts.copyState().toXmlString(), stateBefore);
    }
}

// The second blink's values follow the first's from 1 on (the first's hand-back would come between them), and
// it blinks its full count: one that went on from the first would have had at most 14 ticks left.
TEST_F (IdentifyBlink, ASecondRequestRestartsTheCountAndOnlyItsFinalValueIsSent)
{
    p->identifyDevice();
    ASSERT_TRUE (waitForQuietBlink (7));
    ASSERT_TRUE (p->isIdentifyBlinking());
    const auto firstBlinksValues = bypassAtUnit().size();

    const auto secondRequest = KVR::monotonicMs();
    p->identifyDevice();

    const auto blinkedMs = waitForBlinkEnd (secondRequest);
    ASSERT_GE (blinkedMs, 0);
    EXPECT_GE (blinkedMs, shortestBlinkMs) << "the count was not restarted";
    ASSERT_TRUE (waitForHandBack (0.0));
    TestSupport::pumpFor (3 * fastIntervalMs);

    const auto values = bypassAtUnit();
    EXPECT_TRUE (blinkThen ({ values.begin() + (std::ptrdiff_t) firstBlinksValues, values.end() }, 0.0));
}

TEST_F (IdentifyBlink, NoUnitNoBlink)
{
    p->apvts.state.setProperty (DEVICE_IP, juce::String(), nullptr);
    p->identifyDevice();

    EXPECT_FALSE (p->isIdentifyBlinking());
    TestSupport::pumpFor (4 * fastIntervalMs);
    EXPECT_TRUE (unit.requests().empty());
}

// Another unit, the host's bypass, a lost unit: the unit that blinked gets its value at once, the new one
// nothing of the blink.
TEST_F (IdentifyBlink, AChangeOfUnitHandsTheFirstUnitBackAndLeavesTheSecondAlone)
{
    emu::EmulatedUnit second { loopbackUnit ("127.0.0.3") };
    second.start();
    second.setFaults (silentStream());

    p->identifyDevice();
    ASSERT_TRUE (waitForQuietBlink (5));
    ASSERT_TRUE (p->isIdentifyBlinking());
    const auto blinked = bypassAtUnit().size();
    attach (*p, "127.0.0.3", (int) second.httpPort());

    EXPECT_FALSE (p->isIdentifyBlinking());
    EXPECT_TRUE (knobsOnTheirWay()) << "the first unit's value is not on its way at once";

    ASSERT_TRUE (waitForBypassValues (unit, blinked + 1));
    TestSupport::pumpFor (25 * fastIntervalMs);
    EXPECT_EQ (bypassAtUnit().size(), blinked + 1);
    EXPECT_TRUE (blinkThen (bypassAtUnit(), 0.0));
    EXPECT_TRUE (valuesSentFor (second, 0).empty());
    EXPECT_EQ (unit.control (0).value, 0.0);
}

TEST_F (IdentifyBlink, AProcessorDeletedMidBlinkHandsTheUnitBack)
{
    p->identifyDevice();
    ASSERT_TRUE (waitForQuietBlink (5));
    ASSERT_TRUE (p->isIdentifyBlinking());
    const auto blinked = bypassAtUnit().size();

    const auto start = KVR::monotonicMs();
    p.reset();
    EXPECT_LT (KVR::monotonicMs() - start, 1000);

    EXPECT_EQ (unit.control (0).value, 0.0);
    EXPECT_EQ (bypassAtUnit().size(), blinked + 1);
    EXPECT_TRUE (blinkThen (bypassAtUnit(), 0.0));

    const auto requests = unit.requests().size();
    TestSupport::pumpFor (5 * fastIntervalMs);
    EXPECT_EQ (unit.requests().size(), requests);
}

TEST_F (IdentifyBlink, TheBlinkOutlivesTheEditor)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
    const auto identified = KVR::monotonicMs();
    p->identifyDevice();
    ASSERT_TRUE (waitForBypassValues (unit, 3));

    p->editorBeingDeleted (editor.get());
    editor.reset();

    const auto blinkedMs = waitForBlinkEnd (identified);
    ASSERT_GE (blinkedMs, 0);
    EXPECT_GE (blinkedMs, shortestBlinkMs) << "the blink ended with the editor";
    ASSERT_TRUE (waitForHandBack (0.0));
    EXPECT_TRUE (blinkThen (bypassAtUnit(), 0.0));
}

// The unit reports the blink's values; during the initial synchronisation the plug-in would take them
// as the unit's own.
TEST_F (IdentifyBlink, TheInitialSynchronisationNeverTakesABlinkValue)
{
    unit.clearFaults();
    attach (*p, "127.0.0.2", (int) unit.httpPort(), true, streamPort);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! (bool) p->apvts.state[PLUGIN_INIT]; }));

    struct BypassWatch : juce::AudioProcessorValueTreeState::Listener
    {
        void parameterChanged (const juce::String&, float value) override    { values.push_back (value); }
        std::vector<float> values;
    } watch;

    p->apvts.addParameterListener ("0", &watch);
    p->identifyDevice();

    // Each new start of the synchronisation takes the unit's last report again: all through the blink, and
    // while the unit may still report one of its values after the hand-back.
    const auto giveUp = KVR::monotonicMs() + 10000;
    std::optional<int64_t> end;

    while (KVR::monotonicMs() < end.value_or (giveUp))
    {
        p->apvts.state.setProperty (PLUGIN_INIT, true, nullptr);
        TestSupport::pumpFor (20);

        if (! end.has_value() && handedBack (0.0))
            end = KVR::monotonicMs() + 700;
    }

    p->apvts.removeParameterListener ("0", &watch);
    ASSERT_TRUE (end.has_value()) << "no hand-back";
    EXPECT_TRUE (blinkThen (bypassAtUnit(), 0.0));
    EXPECT_TRUE (watch.values.empty()) << watch.values.size() << " changes, first to " << (watch.values.empty() ? -1.0f : watch.values[0]);
    EXPECT_EQ (plainValue (*p, "0"), 0.0f);
}

TEST_F (IdentifyBlink, BypassMovedDuringTheBlinkIsTheFinalValue)
{
    p->identifyDevice();
    ASSERT_TRUE (waitForBypassValues (unit, 4));
    moveParameter (*p, "0", 1.0f);

    ASSERT_TRUE (waitForHandBack (1.0));
    TestSupport::pumpFor (3 * fastIntervalMs);

    // The host's own change goes out among the blink's values (unless the next one replaces it), which makes
    // their order two values longer at most.
    EXPECT_TRUE (blinkThen (bypassAtUnit(), 1.0, numBlinks + 2));
    EXPECT_EQ (unit.control (0).value, 1.0);
}

// The unit misses the blink's last values for about 600 ms: once it answers again it ends as it began,
// and the window never moves.
TEST_F (IdentifyBlink, TheUnitMissingTheEndForAMomentEndsAsItBegan)
{
    struct Case { const char* name; emu::Faults faults; };
    emu::Faults refuse = silentStream(), unanswered = silentStream();
    refuse.refuseConnections = true;
    unanswered.connectsUnanswered = true;

    for (const auto& c : { Case { "refuses connections", refuse }, Case { "leaves connects unanswered", unanswered } })
    {
        p = std::make_unique<PluginProcessor>();
        p->setIdentifyIntervalMs (nearTheEndIntervalMs);
        unit.setFaults (silentStream());
        attach (*p, "127.0.0.2", (int) unit.httpPort());
        unit.clearRequests();

        const auto identified = KVR::monotonicMs();
        p->identifyDevice();
        ASSERT_TRUE (waitForALateOne (identified)) << c.name;

        unit.setFaults (c.faults);
        const auto dropEnds = KVR::monotonicMs() + 600;
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! p->isIdentifyBlinking(); }, 5000)) << c.name;

        // However late the blink ended, the unit misses the hand-back's first attempt too.
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! knobsOnTheirWay(); }, 5000)) << c.name;
        TestSupport::pumpFor ((int) std::max<int64_t> (0, dropEnds - KVR::monotonicMs()));
        unit.setFaults (silentStream());

        EXPECT_TRUE (TestSupport::pumpUntil ([&] { return unit.control (0).value == 0.0; }, 3000)) << c.name;
        TestSupport::pumpFor (500);
        EXPECT_EQ (unit.control (0).value, 0.0) << c.name;
        EXPECT_EQ (bypassAtUnit().back(), 0.0) << c.name;
        EXPECT_EQ (plainValue (*p, "0"), 0.0f) << c.name;
    }
}

// The unit moves to another address mid-blink and the instance finds it there (same serial): the unit
// ends with the window's Bypass, and its reports during the initial synchronisation never take a blink
// value into the window.
TEST_F (IdentifyBlink, TheUnitMovingMidBlinkEndsAsItBegan)
{
    p->apvts.state.setProperty (SERIAL, juce::String (unit.config().serial), nullptr);
    p->identifyDevice();
    ASSERT_TRUE (waitForAOne (5));

    unit.reboot (300, "127.0.0.4");
    ASSERT_TRUE (unit.waitUntilUp (5000));
    ASSERT_EQ (unit.address(), "127.0.0.4");
    unit.clearFaults();

    // As the reconnection does: the new address, the same serial, the unit's reports taken again.
    attach (*p, "127.0.0.4", (int) unit.httpPort(), true, streamPort);

    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return unit.control (0).value == 0.0; }, 5000));
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return ! (bool) p->apvts.state[PLUGIN_INIT]; }, 5000));
    TestSupport::pumpFor (1000);
    EXPECT_FALSE (p->isIdentifyBlinking());
    EXPECT_EQ (unit.control (0).value, 0.0);
    EXPECT_EQ (plainValue (*p, "0"), 0.0f);
}

// The unit holds its answers for a moment as the blink ends (a hiccup), and the host moves Bypass right after
// the blink has handed it back: once the unit answers again it must hold the host's Bypass, as the window does.
TEST_F (IdentifyBlink, BypassMovedJustAfterTheBlinkDuringAHiccupIsTheUnitsLastValue)
{
    emu::Faults holds = silentStream();
    holds.neverAnswer = true;

    p->setIdentifyIntervalMs (nearTheEndIntervalMs);
    const auto identified = KVR::monotonicMs();
    p->identifyDevice();
    ASSERT_TRUE (waitForALateOne (identified));
    unit.setFaults (holds);

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! p->isIdentifyBlinking(); }, 5000));
    moveParameter (*p, "0", 1.0f);
    TestSupport::pumpFor (100);
    unit.setFaults (silentStream());

    TestSupport::pumpFor (3000);
    EXPECT_EQ (plainValue (*p, "0"), 1.0f);
    EXPECT_EQ (unit.control (0).value, 1.0) << "Bypass values the unit got: " << ::testing::PrintToString (bypassAtUnit());
}

// The unit misses a moment mid-blink (a hiccup) and the user switches to another unit meanwhile, as a user
// does when the first unit seems to hang: once the first unit answers again it must end as it began, not stay
// bypassed for good with no instance on it; the second unit gets nothing of the blink.
TEST_F (IdentifyBlink, AUnitLeftDuringAHiccupMidBlinkEndsAsItBegan)
{
    emu::EmulatedUnit second { loopbackUnit ("127.0.0.3") };
    second.start();
    second.setFaults (silentStream());
    emu::Faults refuse = silentStream();
    refuse.refuseConnections = true;

    p->identifyDevice();
    ASSERT_TRUE (waitForAOne (5));
    unit.setFaults (refuse);

    attach (*p, "127.0.0.3", (int) second.httpPort());
    TestSupport::pumpFor (600);
    unit.setFaults (silentStream());

    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return unit.control (0).value == 0.0; }, 3000))
        << "the unit that blinked stays bypassed; Bypass values it got: " << ::testing::PrintToString (bypassAtUnit());
    EXPECT_TRUE (valuesSentFor (second, 0).empty());
}

// The unit begins bypassed. It takes the blink's last value (0) but holds its answer past the sender's wait, and
// answers again before the hand-back (1) leaves. The hand-back gets through; the blink's last value, taken for
// lost, must not be sent again after it: the unit ends bypassed, as it began and as the window shows.
TEST_F (IdentifyBlink, TheBlinksLastValueIsNotSentAgainAfterTheHandBack)
{
    // At this pace the blink has set its 18th value by the time the wait for a late 1 begins, unless that tick
    // runs 50 ms late: the 1 is its 19th, and the value held its last. Held any sooner, the blink's later values
    // would wait behind it and carry what is sent again ahead of the hand-back.
    constexpr int intervalMs = 200;
    p->setIdentifyIntervalMs (intervalMs);
    moveParameter (*p, "0", 1.0f);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return unit.control (0).value == 1.0; }));
    TestSupport::pumpFor (100);
    unit.clearRequests();

    emu::Faults holds = silentStream();
    holds.neverAnswer = true;

    const auto identified = KVR::monotonicMs();
    p->identifyDevice();
    ASSERT_TRUE (waitForALateOne (identified, intervalMs));
    const auto before = bypassAtUnit().size();
    unit.setFaults (holds);

    ASSERT_TRUE (waitForBypassValues (unit, before + 1, 2000));
    unit.setFaults (silentStream());

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! p->isIdentifyBlinking() && ! knobsOnTheirWay(); }, 5000));
    TestSupport::pumpFor (1500);

    EXPECT_EQ (plainValue (*p, "0"), 1.0f);
    EXPECT_EQ (unit.control (0).value, 1.0) << "Bypass values the unit got: " << ::testing::PrintToString (bypassAtUnit());
}

// The unit that blinks (active) misses the hand-back (a hiccup) as the user switches to another unit, which is
// bypassed; the window takes the second unit's values. Once the first unit answers again it must end as it
// began (active): the second unit's Bypass, which the window now shows, is not the first unit's to take.
TEST_F (IdentifyBlink, AUnitLeftDuringAHiccupGetsItsOwnBypassBackNotTheNextUnits)
{
    emu::EmulatedUnit second { loopbackUnit ("127.0.0.3") };
    ASSERT_NO_FATAL_FAILURE (blinkThenSwitchDuringAHiccup (second, false));
    unit.setFaults (silentStream());

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return bypassAtUnit().size() >= 6; }, 3000));
    TestSupport::pumpFor (1000);
    EXPECT_EQ (unit.control (0).value, 0.0) << "Bypass values the first unit got: " << ::testing::PrintToString (bypassAtUnit());
    EXPECT_TRUE (valuesSentFor (second, 0).empty());
}

// As a user telling two units apart does: identify the first, switch to the second while the first misses a
// moment (a hiccup), identify the second. Once the first answers again it must end as it began, not stay
// bypassed for good because the second blink replaced the first one's hand-back.
TEST_F (IdentifyBlink, IdentifyingTheNextUnitStillHandsTheFirstBack)
{
    emu::EmulatedUnit second { loopbackUnit ("127.0.0.3") };
    second.start();
    second.setFaults (silentStream());
    emu::Faults refuse = silentStream();
    refuse.refuseConnections = true;

    p->identifyDevice();
    ASSERT_TRUE (waitForAOne (5));
    unit.setFaults (refuse);

    attach (*p, "127.0.0.3", (int) second.httpPort());
    TestSupport::pumpFor (100);
    p->identifyDevice();
    ASSERT_TRUE (waitForBypassValues (second, 3));
    TestSupport::pumpFor (300);
    unit.setFaults (silentStream());

    ASSERT_TRUE (TestSupport::pumpUntil ([&]
    {
        return ! p->isIdentifyBlinking() && ! ProcessorTestAccess::knobsOnTheirWayTo (*p, second.address());
    }, 10000));
    TestSupport::pumpFor (1000);
    EXPECT_EQ (unit.control (0).value, 0.0) << "the unit that blinked first stays bypassed; Bypass values it got: "
                                            << ::testing::PrintToString (bypassAtUnit());
    EXPECT_EQ (second.control (0).value, 0.0);
}

// The unit that blinks (active) misses the hand-back (a hiccup, its stream still going) as the user switches to a
// bypassed unit, whose values the window takes, and then back to the first, whose reported Bypass is still the
// blink's (so not taken). Once the first answers again it must end as it began (active), with the window
// showing it: the second unit's Bypass, still in the window, is not the first unit's to take.
TEST_F (IdentifyBlink, AUnitLeftAndTakenAgainDuringAHiccupGetsItsOwnBypassBack)
{
    emu::EmulatedUnit second { loopbackUnit ("127.0.0.3") };
    ASSERT_NO_FATAL_FAILURE (blinkThenSwitchDuringAHiccup (second, true));
    second.setFaults (silentStream());

    // Back to the first unit, as "Change Device" does: its values are taken, its Bypass shows the blink's.
    attach (*p, "127.0.0.2", (int) unit.httpPort(), true, streamPort);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! (bool) p->apvts.state[PLUGIN_INIT]; }, 5000));
    unit.clearFaults();

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return bypassAtUnit().size() >= 6; }, 3000));
    TestSupport::pumpFor (1000);
    EXPECT_EQ (unit.control (0).value, 0.0) << "Bypass values the first unit got: " << ::testing::PrintToString (bypassAtUnit());
    EXPECT_EQ (plainValue (*p, "0"), (float) unit.control (0).value) << "the window and the unit differ";
    EXPECT_TRUE (valuesSentFor (second, 0).empty());
}

// The unit that blinks (active) misses the hand-back (a hiccup) as the user switches to a bypassed unit, whose
// values the window takes; the first answers again just as the plug-in closes. What the closing hands it back
// must be its own Bypass (active), not the second unit's that the window shows.
TEST_F (IdentifyBlink, AUnitLeftDuringAHiccupGetsItsOwnBypassBackWhenThePlugInCloses)
{
    emu::EmulatedUnit second { loopbackUnit ("127.0.0.3") };
    ASSERT_NO_FATAL_FAILURE (blinkThenSwitchDuringAHiccup (second, false));
    TestSupport::pumpFor (300);
    unit.setFaults (silentStream());

    p.reset();
    EXPECT_EQ (unit.control (0).value, 0.0) << "Bypass values the first unit got: " << ::testing::PrintToString (bypassAtUnit());
    EXPECT_TRUE (valuesSentFor (second, 0).empty());
}

// As above, with an active second unit, and the user switching Bypass on once the first is taken again (the
// first still refusing requests). The blink ended when the first was left; the user's Bypass is the newest value
// of the first unit's Bypass. When the first answers again, what is still handed back (its Bypass from before
// the blink) must not replace the user's: the unit must end bypassed, with the window showing it.
TEST_F (IdentifyBlink, AUsersBypassOnTheUnitTakenAgainIsNotUndoneByTheHandBack)
{
    emu::EmulatedUnit second { loopbackUnit ("127.0.0.3") };
    second.start();
    second.turnKnob (0, 0.0, false);
    emu::Faults refuse;
    refuse.refuseConnections = true;

    p->identifyDevice();
    ASSERT_TRUE (waitForBypassValues (unit, 5));
    unit.setFaults (refuse);

    attach (*p, "127.0.0.3", (int) second.httpPort(), true, streamPort);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! (bool) p->apvts.state[PLUGIN_INIT]; }, 5000));
    TestSupport::pumpFor (300);
    second.setFaults (silentStream());

    attach (*p, "127.0.0.2", (int) unit.httpPort(), true, streamPort);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! (bool) p->apvts.state[PLUGIN_INIT]; }, 5000));
    TestSupport::pumpFor (300);

    moveParameter (*p, "0", 1.0f);
    TestSupport::pumpFor (500);
    unit.clearFaults();

    TestSupport::pumpFor (2000);
    EXPECT_EQ (plainValue (*p, "0"), 1.0f) << "the user's Bypass was undone in the window";
    EXPECT_EQ (unit.control (0).value, 1.0) << "Bypass values the first unit got: " << ::testing::PrintToString (bypassAtUnit());
    EXPECT_EQ (plainValue (*p, "0"), (float) unit.control (0).value) << "the window and the unit differ";
}

// Two instances on the unit. The unit holds one of the blink's last values, so the hand-back waits behind it. A
// sibling switches Bypass on after the blink has ended: the unit gets it and this instance's window takes it. The
// hand-back, older than the sibling's value, must not reach the unit after it and leave it active while both
// windows show it bypassed.
TEST_F (IdentifyBlink, AHandBackWaitingBehindAHeldRequestDoesNotFollowASiblingsNewerBypass)
{
    PluginProcessor sibling;
    attach (sibling, "127.0.0.2", (int) unit.httpPort());
    TestSupport::pumpFor (100);

    p->setIdentifyIntervalMs (nearTheEndIntervalMs);
    const auto identified = KVR::monotonicMs();
    p->identifyDevice();
    ASSERT_TRUE (waitForALateOne (identified));
    const auto before = bypassAtUnit().size();
    emu::Faults holds = silentStream();
    holds.neverAnswer = true;
    unit.setFaults (holds);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! p->isIdentifyBlinking(); }, 5000));
    TestSupport::pumpFor (2 * PluginProcessor::echoWindowMs);
    unit.setFaults (silentStream());

    // The blink's next value is the request held; nothing of this instance leaves behind it until it ends.
    ASSERT_EQ (bypassAtUnit().size(), before + 1) << "the hand-back left before the held request ended: too slow to show the fault";

    moveParameter (sibling, "0", 1.0f);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return plainValue (*p, "0") == 1.0f; }));
    TestSupport::pumpFor (2500);

    EXPECT_EQ (plainValue (sibling, "0"), 1.0f);
    EXPECT_EQ (unit.control (0).value, (double) plainValue (*p, "0")) << "the window and the unit differ; Bypass values the unit got: "
                                                                     << ::testing::PrintToString (bypassAtUnit());
    EXPECT_EQ (unit.control (0).value, 1.0) << "Bypass values the unit got: " << ::testing::PrintToString (bypassAtUnit());
}

// The unit misses the hand-back (a hiccup) and the connection stays on it. The user switches Bypass on, and the
// plug-in closes, as the unit answers again, before the hand-back's next attempt. What the closing hands back
// must be the value the plug-in holds (bypassed), not the one taken when the blink ended: the unit must not end
// active while the window, and the session saved with it, say bypassed.
TEST_F (IdentifyBlink, AUsersBypassJustBeforeThePlugInClosesIsWhatTheUnitGetsBack)
{
    emu::Faults refuse = silentStream();
    refuse.refuseConnections = true;

    p->identifyDevice();
    ASSERT_TRUE (waitForBypassValues (unit, 5));
    unit.setFaults (refuse);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! p->isIdentifyBlinking(); }, 5000));
    TestSupport::pumpFor (500);

    moveParameter (*p, "0", 1.0f);
    ASSERT_EQ (plainValue (*p, "0"), 1.0f);
    unit.setFaults (silentStream());
    p.reset();

    EXPECT_EQ (unit.control (0).value, 1.0) << "Bypass values the unit got: " << ::testing::PrintToString (bypassAtUnit());
}

// The unit begins bypassed, as this instance holds it, and blinks. A sibling, active in its window, takes the unit
// midway (its window opened for the first time, "Change Device", a reconnection) and synchronises while the unit
// still reports blink values. Once the blink is over, because it ended or because this instance closed (its track
// deleted), the sibling shows the unit's Bypass, as its save does.
TEST_F (IdentifyBlink, ASiblingThatSynchronisedDuringTheBlinkShowsTheUnitsBypassAfterIt)
{
    unit.clearFaults();

    for (const bool blinkerCloses : { false, true })
    {
        SCOPED_TRACE (blinkerCloses ? "the blinking instance closes" : "the blink ends");
        p = std::make_unique<PluginProcessor>();
        p->setIdentifyIntervalMs (fastIntervalMs);
        attach (*p, "127.0.0.2", (int) unit.httpPort());
        moveParameter (*p, "0", 1.0f);
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return unit.control (0).value == 1.0 && ! knobsOnTheirWay(); }));
        unit.clearRequests();

        PluginProcessor sibling;
        ASSERT_TRUE (blinkWhileASiblingSynchronises (sibling));

        if (blinkerCloses)
        {
            p.reset();
            ASSERT_EQ (unit.control (0).value, 1.0);
        }
        else
        {
            ASSERT_TRUE (waitForHandBack (1.0));
            EXPECT_EQ (plainValue (*p, "0"), 1.0f);
        }

        TestSupport::pumpFor (1000);
        EXPECT_EQ (unit.control (0).value, 1.0);
        EXPECT_EQ (plainValue (sibling, "0"), 1.0f) << "the sibling does not show the unit's Bypass";

        juce::MemoryBlock saved;
        sibling.getStateInformation (saved);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getChildByAttribute ("id", "0")->getDoubleAttribute ("value"), 1.0);
    }
}

// Two instances on the unit that blinks (active). It misses the hand-back (a hiccup) as this instance is switched
// to another unit, so the hand-back is sent again. Meanwhile the user switches the sibling's Bypass on, which this
// instance, on the other unit now, does not hear. Once the unit answers again, the user's Bypass is the newest
// value of the unit's Bypass: the sibling must keep showing it, and the unit must end bypassed.
TEST_F (IdentifyBlink, AHandBackToAUnitLeftBehindDoesNotUndoASiblingsNewerBypass)
{
    emu::EmulatedUnit second { loopbackUnit ("127.0.0.3") };
    second.start();
    second.setFaults (silentStream());
    PluginProcessor sibling;
    attach (sibling, "127.0.0.2", (int) unit.httpPort());
    TestSupport::pumpFor (100);

    emu::Faults refuse = silentStream();
    refuse.refuseConnections = true;

    p->identifyDevice();
    ASSERT_TRUE (waitForBypassValues (unit, 5));
    unit.setFaults (refuse);
    attach (*p, "127.0.0.3", (int) second.httpPort());
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! p->isIdentifyBlinking(); }, 2000));
    TestSupport::pumpFor (2 * PluginProcessor::echoWindowMs);

    moveParameter (sibling, "0", 1.0f);
    TestSupport::pumpFor (500);
    unit.setFaults (silentStream());

    TestSupport::pumpFor (2000);
    EXPECT_EQ (plainValue (sibling, "0"), 1.0f) << "the user's Bypass was undone in the sibling's window";
    EXPECT_EQ (unit.control (0).value, 1.0) << "Bypass values the unit got: " << ::testing::PrintToString (bypassAtUnit());
    EXPECT_EQ (plainValue (sibling, "0"), (float) unit.control (0).value) << "the sibling's window and the unit differ";
    EXPECT_TRUE (valuesSentFor (second, 0).empty());
}

namespace
{
    /** Counts the reports an instance read and cleared so that the next one is read again (as it does while it
        synchronises or follows the unit's Bypass). */
    struct ReportsCleared : juce::ValueTree::Listener
    {
        explicit ReportsCleared (juce::ValueTree& t) : tree (t)   { tree.addListener (this); }
        ~ReportsCleared() override                                 { tree.removeListener (this); }

        void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& id) override
        {
            if (changed == tree && id == UDP_JSON_DATA_KNOBS && changed[id].toString().isEmpty())
                ++count;
        }

        juce::ValueTree& tree;
        int count = 0;
    };
} // namespace

// The unit begins bypassed and blinks; a sibling synchronises midway and, once the blink is over, follows the
// unit's Bypass for a moment. Right after one of those reports (the unit streams every 100 ms) the sibling's
// Bypass is switched off: by the user in its window, or by the host's automation, which arrives on the audio
// thread. That is the newest Bypass of the unit: the unit gets it, and neither window goes back to the older one.
TEST_F (IdentifyBlink, ABypassSetWhileASiblingFollowsTheUnitsBypassStands)
{
    unit.clearFaults();

    struct Case { const char* name; bool onAudioThread; };

    for (const auto& c : { Case { "the user's click", false }, Case { "the host's automation", true } })
    {
        SCOPED_TRACE (c.name);
        p = std::make_unique<PluginProcessor>();
        p->setIdentifyIntervalMs (fastIntervalMs);
        attach (*p, "127.0.0.2", (int) unit.httpPort());
        moveParameter (*p, "0", 1.0f);
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return unit.control (0).value == 1.0 && ! knobsOnTheirWay(); }));

        PluginProcessor sibling;
        ASSERT_TRUE (blinkWhileASiblingSynchronises (sibling));
        ASSERT_TRUE (waitForHandBack (1.0));

        // The first report after the blink's last value can no longer show at the unit.
        ReportsCleared cleared (sibling.apvts.state);
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! p->holdsBypassOf ("127.0.0.2"); }, 3000));
        const auto before = cleared.count;
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return cleared.count > before; }, 1000)) << "the sibling does not follow the unit";
        ASSERT_EQ (plainValue (sibling, "0"), 1.0f);

        if (c.onAudioThread)
            std::thread ([&sibling] { sibling.apvts.getParameter ("0")->setValueNotifyingHost (0.0f); }).join();
        else
            moveParameter (sibling, "0", 0.0f);

        TestSupport::pumpFor (1500);
        EXPECT_EQ (plainValue (sibling, "0"), 0.0f) << "the sibling's window went back to the unit's older Bypass";
        EXPECT_EQ (unit.control (0).value, 0.0) << "Bypass values the unit got: " << ::testing::PrintToString (bypassAtUnit());
        EXPECT_EQ (plainValue (*p, "0"), 0.0f) << "the blinking instance's window";
    }
}

// Two instances on the unit, both active. This one identifies the unit; midway the host restores into the sibling
// a session of this unit in which Bypass is on (another version of the project, a preset of the host's), and the
// sibling sends the unit the session's values. That Bypass was set on the unit after the blink began: the blink's
// hand-back gives way to it, and the unit, the sibling's window and its save end bypassed.
TEST_F (IdentifyBlink, ASessionRestoredIntoASiblingMidBlinkKeepsItsBypass)
{
    unit.clearFaults();
    const ConnectionTest::HttpPortForProcessors portOfTheUnit ((int) unit.httpPort());
    PluginProcessor sibling;
    attach (sibling, "127.0.0.2", (int) unit.httpPort(), true, streamPort);
    sibling.apvts.state.setProperty (SERIAL, juce::String (unit.config().serial), nullptr);
    sibling.apvts.state.setProperty (CONNECTION, true, nullptr);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! (bool) sibling.apvts.state[PLUGIN_INIT]; }));
    TestSupport::pumpFor (2 * PluginProcessor::echoWindowMs);
    ASSERT_EQ (plainValue (sibling, "0"), 0.0f);

    p->identifyDevice();
    ASSERT_TRUE (waitForBypassValues (unit, 4));
    const auto session = ConnectionTest::sessionFor (juce::String (unit.config().serial), "127.0.0.2", { { 0, 1.0f } });
    sibling.setStateInformation (session.getData(), (int) session.getSize());
    ASSERT_EQ (plainValue (sibling, "0"), 1.0f);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! valuesSentFor (unit, 5).empty(); })) << "the session's values did not leave";

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! p->isIdentifyBlinking() && ! knobsOnTheirWay(); }, 10000));
    TestSupport::pumpFor (1500);
    EXPECT_EQ (unit.control (0).value, 1.0) << "Bypass values the unit got: " << ::testing::PrintToString (bypassAtUnit());
    EXPECT_EQ (plainValue (sibling, "0"), 1.0f) << "the sibling lost the session's Bypass";
}
