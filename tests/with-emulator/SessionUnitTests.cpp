// A restored session and its unit: what the restore sends and to whom, on the message thread and on a host's
// own thread, and which unit the next save names.

#include "support/TestSupport.h"
#include "ConnectionTestSupport.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <optional>
#include <thread>

using namespace KVR;
using namespace LinkTest;
using ConnectionTest::knobValuesReceived;
using ConnectionTest::sessionFor;

namespace
{
    const juce::String unitSerial = "ORVA000001";
    const juce::String unitAddress = "127.0.0.2";
    constexpr int lowFreq = 3;
    constexpr float unitsLowFreq = 120.0f;
    constexpr float sessionsLowFreq = 200.0f;

    /** Runs a host's call on the message thread, or on a thread of the host's own while the message thread
        waits for it and runs nothing: what the call itself does is all that can happen meanwhile. */
    void onThread (bool hostThread, const std::function<void()>& call)
    {
        if (hostThread)
            std::thread (call).join();
        else
            call();
    }

    juce::MemoryBlock save (PluginProcessor& p)
    {
        juce::MemoryBlock blob;
        p.getStateInformation (blob);
        return blob;
    }

    std::unique_ptr<juce::XmlElement> savedXml (const juce::MemoryBlock& blob)
    {
        return juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    }

    /** The last value the unit was sent for a control, or -1. */
    double lastSent (const emu::EmulatedUnit& unit, int id)
    {
        const auto values = valuesSentFor (unit, id);
        return values.empty() ? -1.0 : values.back();
    }

    /** One unit streaming on loopback and instances that follow it as connected ones do. */
    struct UnitWithInstances : ::testing::Test
    {
        void SetUp() override
        {
            REQUIRE_PRIVATE_NETWORK();
            auto config = loopbackUnit (unitAddress.toStdString());
            config.serial = unitSerial.toStdString();
            config.streamIntervalMs = streamIntervalMs;
            unit = std::make_unique<emu::EmulatedUnit> (config);
            unit->start();
            unit->turnKnob (lowFreq, unitsLowFreq, false);
            httpPort.emplace ((int) unit->httpPort());
        }

        /** Connected to the unit, its first report taken and its echo window over. */
        std::unique_ptr<PluginProcessor> makeConnected()
        {
            auto p = std::make_unique<PluginProcessor>();
            attach (*p, unitAddress, (int) unit->httpPort(), true, streamPort);
            p->apvts.state.setProperty (SERIAL, unitSerial, nullptr);
            p->apvts.state.setProperty (CONNECTION, true, nullptr);

            EXPECT_TRUE (TestSupport::pumpUntil ([&] { return ! (bool) p->apvts.state[PLUGIN_INIT]; }, 20000));
            TestSupport::pumpFor (2 * PluginProcessor::echoWindowMs);
            return p;
        }

        /** Two restores overlapping in every order the table of cases holds; see the tests that run them. */
        void runOverlaps (bool fullEarlier);

        int streamIntervalMs = 20;
        std::unique_ptr<emu::EmulatedUnit> unit;
        std::optional<ConnectionTest::HttpPortForProcessors> httpPort;
    };

    struct SessionKind
    {
        const char* name;
        juce::String serial, address;
        bool pushedAtOnce;     // the instance is on the session's unit already
    };

    const SessionKind sessionKinds[] = {
        { "session of another unit", "ORVB000002", "127.0.0.3", false },
        { "session of the same unit", unitSerial, unitAddress, true },
        { "session without a serial", {}, {}, false },
    };
} // namespace

using SessionRestore = UnitWithInstances;

// Two instances on one unit; the host restores a session into one of them. On either thread the restore
// sends nothing to the unit and moves nothing of the other instance: the session's values reach a unit only
// through the push it arms, or give way to the unit's next report when the session names no unit.
TEST_F (SessionRestore, SendsNothingAndMovesNoSiblingOnAnyThread)
{
    for (const bool hostThread : { false, true })
    {
        for (const auto& kind : sessionKinds)
        {
            SCOPED_TRACE (juce::String (kind.name) + (hostThread ? ", host's thread" : ", message thread"));
            unit->turnKnob (lowFreq, unitsLowFreq, false);

            auto restored = makeConnected();
            auto sibling = makeConnected();
            ASSERT_EQ (plainValue (*sibling, juce::String (lowFreq)), unitsLowFreq);

            const auto session = sessionFor (kind.serial, kind.address, { { lowFreq, sessionsLowFreq } });
            unit->clearRequests();

            onThread (hostThread, [&] { restored->setStateInformation (session.getData(), (int) session.getSize()); });
            TestSupport::pumpFor (300);

            if (kind.pushedAtOnce)
            {
                EXPECT_EQ (knobValuesReceived (*unit), 13) << "only the push, once";
                EXPECT_EQ (lastSent (*unit, lowFreq), sessionsLowFreq);
            }
            else
            {
                EXPECT_EQ (knobValuesReceived (*unit), 0);
            }

            EXPECT_EQ (plainValue (*sibling, juce::String (lowFreq)), unitsLowFreq) << "the other track keeps its value";

            if (kind.serial.isEmpty())
            {
                // The unit's report wins: the instance shows what its unit holds.
                EXPECT_FALSE (restored->isParameterPushArmed());
                EXPECT_TRUE (TestSupport::pumpUntil ([&] { return plainValue (*restored, juce::String (lowFreq)) == unitsLowFreq; }, 5000));
                EXPECT_EQ (knobValuesReceived (*unit), 0);
                continue;
            }

            EXPECT_EQ (plainValue (*restored, juce::String (lowFreq)), sessionsLowFreq);

            if (! kind.pushedAtOnce)
            {
                // The session's unit is absent and this one is found again: the push sends the session's values.
                EXPECT_TRUE (restored->isParameterPushArmed());
                ProcessorTestAccess::applyResult (*restored, unitAddress, unitSerial, streamPort);
            }

            ASSERT_TRUE (TestSupport::pumpUntil ([&] { return unit->control (lowFreq).value == sessionsLowFreq; }, 5000));
            TestSupport::pumpFor (100);
            EXPECT_EQ (knobValuesReceived (*unit), 13);
            EXPECT_FALSE (restored->isParameterPushArmed());
            EXPECT_EQ (plainValue (*sibling, juce::String (lowFreq)), unitsLowFreq);
        }
    }
}

using SessionSave = UnitWithInstances;

// A project reopened and saved again before its unit is found still names that unit, on either thread, and
// a third instance restoring that save holds the same unit and values. Once the instance has connected to a
// unit, the save names the unit it is connected to.
TEST_F (SessionSave, NamesTheRestoredUnitUntilAUnitIsConnected)
{
    for (const bool hostThread : { false, true })
    {
        SCOPED_TRACE (hostThread ? "host's thread" : "message thread");

        PluginProcessor reopened;
        const auto session = sessionFor ("ORVB000002", "10.77.0.3", { { lowFreq, sessionsLowFreq }, { 5, 42.0f } });
        juce::MemoryBlock resaved;

        onThread (hostThread, [&]
        {
            reopened.setStateInformation (session.getData(), (int) session.getSize());
            resaved = save (reopened);
        });

        const auto xml = savedXml (resaved);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("SERIAL"), "ORVB000002");
        EXPECT_EQ (xml->getStringAttribute ("DEVICE_IP"), "10.77.0.3");

        // Also once the restore's own steps have run on the message thread.
        TestSupport::pumpFor (50);
        const auto later = savedXml (save (reopened));
        ASSERT_NE (later, nullptr);
        EXPECT_EQ (later->getStringAttribute ("SERIAL"), "ORVB000002");
        EXPECT_EQ (later->getStringAttribute ("DEVICE_IP"), "10.77.0.3");

        PluginProcessor third;
        third.setStateInformation (resaved.getData(), (int) resaved.getSize());
        juce::String heldSerial, heldAddress;
        third.getHeldDevice (heldSerial, heldAddress);
        EXPECT_EQ (heldSerial, "ORVB000002");
        EXPECT_EQ (heldAddress, "10.77.0.3");
        EXPECT_EQ (plainValue (third, juce::String (lowFreq)), sessionsLowFreq);
        EXPECT_EQ (plainValue (third, "5"), 42.0f);

        // Connected to another unit: that one is named from now on.
        attach (reopened, {}, (int) unit->httpPort(), false, 0);
        ProcessorTestAccess::applyResult (reopened, unitAddress, unitSerial, streamPort);
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! ProcessorTestAccess::reconnectInFlight (reopened); }, 5000));

        const auto afterConnection = savedXml (save (reopened));
        ASSERT_NE (afterConnection, nullptr);
        EXPECT_EQ (afterConnection->getStringAttribute ("SERIAL"), unitSerial);
        EXPECT_EQ (afterConnection->getStringAttribute ("DEVICE_IP"), unitAddress);
    }
}

namespace
{
    /** A session that holds only the given controls: restored, it moves those alone. */
    juce::MemoryBlock partialSession (const juce::String& serial, const juce::String& address,
                                      const std::vector<std::pair<int, float>>& values)
    {
        juce::XmlElement root ("ORVELRC");
        root.setAttribute ("SERIAL", serial);
        root.setAttribute ("DEVICE_IP", address);

        for (auto [id, value] : values)
        {
            auto* param = root.createNewChildElement ("PARAM");
            param->setAttribute ("id", id);
            param->setAttribute ("value", value);
        }

        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (root, block);
        return block;
    }

    /** Moves a parameter as a slider of the editor does: one gesture on the message thread. */
    void turnAsTheEditorDoes (PluginProcessor& p, const juce::String& id, float plain)
    {
        auto* parameter = p.apvts.getParameter (id);
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
        parameter->endChangeGesture();
    }
} // namespace

// A restore on the message thread and one on a host's thread overlap, in either order, each held inside its
// values by a parameter listener while the other begins, so that the one that began first ends first. Neither
// sends its values, the later one's unit and values stand, the earlier one's control goes back, and nothing of
// either is left behind: afterwards a knob turned in the editor and a change on a host's thread both reach the unit.
TEST_F (SessionRestore, OverlappingRestoresLeaveNothingBehind)
{
    struct Order { const char* name; bool messageThreadFirst; };

    for (const auto order : { Order { "message thread first", true }, Order { "host's thread first", false } })
    {
        SCOPED_TRACE (order.name);
        auto restored = makeConnected();
        OnFirstChange hold (*restored);

        // Not known as the right unit, so neither restore takes the unit's report again: that would move
        // every control, and wait on the lock of the one the other restore is held in.
        restored->apvts.state.setProperty (SERIAL, juce::String(), nullptr);

        // Each is held inside its first value, under that parameter's own listener lock: so they move
        // different controls.
        const auto onMessageThread = partialSession ("ORVB000002", "127.0.0.3", { { lowFreq, 150.0f }, { 7, 60.0f } });
        const auto onHostThread = partialSession ("ORVC000003", "127.0.0.4", { { 5, 22.0f }, { 9, 90.0f } });
        const auto restoreOn = [&restored] (const juce::MemoryBlock& session)
        {
            EXPECT_TRUE (restored->restoreState (session.getData(), (int) session.getSize()));
        };

        unit->clearRequests();
        std::atomic<bool> hostBegan { false }, messageBegan { false }, hostEnded { false }, messageEnded { false };
        std::thread host;

        if (order.messageThreadFirst)
        {
            hold.arm ([&]
                      {
                          host = std::thread ([&] { restoreOn (onHostThread); hostEnded = true; });
                          waitFor (hostBegan);
                      },
                      [&] { hostBegan = true; waitFor (messageEnded); });

            restoreOn (onMessageThread);
            messageEnded = true;
            host.join();
        }
        else
        {
            hold.arm ([&] { messageBegan = true; waitFor (hostEnded); },
                      [&] { hostBegan = true; waitFor (messageBegan); });

            host = std::thread ([&] { restoreOn (onHostThread); hostEnded = true; });
            waitFor (hostBegan);
            restoreOn (onMessageThread);
            host.join();
        }

        TestSupport::pumpFor (300);
        EXPECT_EQ (knobValuesReceived (*unit), 0) << "a restore's values went to the unit";

        // The one that began last stands; the replaced one wrote nothing more, and its control went back.
        const auto laterStands = [&restored] (const std::map<juce::String, float>& later, const std::map<juce::String, float>& before)
        {
            for (const auto& [id, value] : later)
                EXPECT_EQ (plainValue (*restored, id), value) << id;

            for (const auto& [id, value] : before)
                EXPECT_EQ (plainValue (*restored, id), value) << id;
        };

        if (order.messageThreadFirst)
            laterStands ({ { "5", 22.0f }, { "9", 90.0f } }, { { juce::String (lowFreq), unitsLowFreq }, { "7", 0.0f } });
        else
            laterStands ({ { juce::String (lowFreq), 150.0f }, { "7", 60.0f } }, { { "5", 0.0f }, { "9", 0.0f } });

        // The unit of the one that began last is held.
        juce::String heldSerial, heldAddress;
        restored->getHeldDevice (heldSerial, heldAddress);
        EXPECT_EQ (heldSerial, order.messageThreadFirst ? "ORVC000003" : "ORVB000002");

        // Values the unit does not hold yet, so each is a change.
        const auto turned = order.messageThreadFirst ? 77.0f : 78.0f;
        turnAsTheEditorDoes (*restored, "4", turned);
        std::thread ([&] { LinkTest::moveParameter (*restored, "6", turned + 10.0f); }).join();

        EXPECT_TRUE (TestSupport::pumpUntil ([&] { return lastSent (*unit, 4) == turned && lastSent (*unit, 6) == turned + 10.0f; }, 5000))
            << "the editor's knob sent " << lastSent (*unit, 4) << ", the host's change " << lastSent (*unit, 6);
    }
}

namespace
{
    /** What the later of two overlapping restores decides, as if they had come one after the other: nothing
        of its session (5 = 22, 9 = 90) reaches the instance's unit; naming no unit, the instance gives way to
        that unit (nothing armed, held or awaited, the unit's values shown); naming another unit, that unit is
        held and awaited, its push armed, and its values shown. */
    void expectTheLaterSessionStands (PluginProcessor& restored, const emu::EmulatedUnit& unit,
                                      const juce::String& serial, const juce::String& address)
    {
        const auto sentFive = valuesSentFor (unit, 5), sentNine = valuesSentFor (unit, 9);
        EXPECT_EQ (std::count (sentFive.begin(), sentFive.end(), 22.0), 0) << "the later session's values reached the unit";
        EXPECT_EQ (std::count (sentNine.begin(), sentNine.end(), 90.0), 0) << "the later session's values reached the unit";

        juce::String heldSerial, heldAddress, awaitedSerial, awaitedAddress;
        restored.getHeldDevice (heldSerial, heldAddress);
        const auto awaited = ProcessorTestAccess::unitAwaited (restored, awaitedSerial, awaitedAddress);

        if (serial.isEmpty())
        {
            EXPECT_FALSE (restored.isParameterPushArmed());
            EXPECT_FALSE (awaited);
            EXPECT_TRUE (heldSerial.isEmpty()) << heldSerial;
            EXPECT_TRUE (TestSupport::pumpUntil ([&]
            {
                return plainValue (restored, "5") == (float) unit.control (5).value
                    && plainValue (restored, "9") == (float) unit.control (9).value;
            }, 5000)) << "shows " << plainValue (restored, "5") << " and " << plainValue (restored, "9");
        }
        else
        {
            EXPECT_TRUE (restored.isParameterPushArmed());
            EXPECT_TRUE (awaited);
            EXPECT_EQ (awaitedSerial, serial);
            EXPECT_EQ (heldSerial, serial);
            EXPECT_EQ (heldAddress, address);
            EXPECT_EQ (plainValue (restored, "5"), 22.0f);
            EXPECT_EQ (plainValue (restored, "9"), 90.0f);
        }
    }
} // namespace

// Connected to unit A, the host restores a session of A; while its values go in on the message thread (held at
// Low Freq = 150), a later restore on a host's thread begins and ends. The earlier one, no longer the latest,
// acts on no unit: nothing is pushed to A, least of all the later session's values, and the later session's
// push, held unit and awaited unit stand as if the two had come one after the other.
TEST_F (SessionRestore, AReplacedRestoreActsOnNoUnit)
{
    struct Later { const char* name; juce::String serial, address; };
    const Later laters[] = { { "the later one names no unit", {}, {} },
                             { "the later one names unit B", "ORVB000002", "127.0.0.3" } };

    for (const bool earlierPosted : { false, true })
    {
        for (const auto& later : laters)
        {
            SCOPED_TRACE (juce::String (later.name) + (earlierPosted ? ", the earlier one a host restore's posted step"
                                                                     : ", the earlier one on the message thread"));
            auto restored = makeConnected();
            OnFirstChange hold (*restored);

            const auto earlierSession = partialSession (unitSerial, unitAddress, { { lowFreq, 150.0f }, { 7, 60.0f } });
            const auto laterSession = partialSession (later.serial, later.address, { { 5, 22.0f }, { 9, 90.0f } });
            const auto restoreOn = [&restored] (const juce::MemoryBlock& session)
            {
                EXPECT_TRUE (restored->restoreState (session.getData(), (int) session.getSize()));
            };

            unit->clearRequests();
            std::atomic<bool> laterEnded { false };
            hold.armAt (*restored->apvts.getParameter (juce::String (lowFreq)), 150.0f,
                        [&] { std::thread ([&] { restoreOn (laterSession); laterEnded = true; }).join(); }, nullptr);

            if (earlierPosted)
                std::thread ([&] { restoreOn (earlierSession); }).join();
            else
                restoreOn (earlierSession);

            ASSERT_TRUE (TestSupport::pumpUntil ([&] { return laterEnded.load(); }, 5000));
            TestSupport::pumpFor (300);

            EXPECT_EQ (knobValuesReceived (*unit), 0) << "the replaced restore pushed to unit A";
            expectTheLaterSessionStands (*restored, *unit, later.serial, later.address);
            TestSupport::pumpFor (100);
            EXPECT_EQ (knobValuesReceived (*unit), 0);
        }
    }
}

namespace
{
    /** Runs a call once, on the message thread, when PLUGIN_INIT is lowered while armed: a restore's step
        lowers it once the session's values are in and before it pushes them, so a call that waits there holds
        the message thread between the two. */
    struct OnPluginInitLowered : juce::ValueTree::Listener
    {
        explicit OnPluginInitLowered (juce::ValueTree s) : state (s)    { state.addListener (this); }
        ~OnPluginInitLowered() override                                 { state.removeListener (this); }

        void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
        {
            if (property == PLUGIN_INIT && tree == state && ! (bool) tree[PLUGIN_INIT]
                && juce::MessageManager::existsAndIsCurrentThread())
                if (auto once = std::exchange (call, nullptr))
                    once();
        }

        juce::ValueTree state;
        std::function<void()> call;
    };
} // namespace

// Connected to unit A, the host restores a session of A on the message thread, and a later restore begins and
// ends while that one's step runs: before its push, once its values are in (on a host's thread, or nested on
// the message thread by a listener), or inside its values (nested). Whatever the earlier one may still do, as
// if the two had come one after the other, nothing of the later session reaches A, and the later one decides
// the rest: naming no unit, the instance gives way to A's values; naming B, B is held and awaited and its push
// armed.
TEST_F (SessionRestore, ALaterRestoreBegunWhileAnEarlierOneRunsDecidesWhatTheUnitGets)
{
    enum class When { beforeThePush, insideTheValues };
    struct Later { const char* name; When when; bool hostThread; juce::String serial, address; };
    const Later laters[] = {
        { "before the push, on a host's thread, naming no unit", When::beforeThePush, true, {}, {} },
        { "before the push, on a host's thread, naming unit B", When::beforeThePush, true, "ORVB000002", "127.0.0.3" },
        { "before the push, nested, naming no unit", When::beforeThePush, false, {}, {} },
        { "before the push, nested, naming unit B", When::beforeThePush, false, "ORVB000002", "127.0.0.3" },
        { "inside the values, nested, naming no unit", When::insideTheValues, false, {}, {} },
        { "inside the values, nested, naming unit B", When::insideTheValues, false, "ORVB000002", "127.0.0.3" },
    };

    for (const auto& later : laters)
    {
        SCOPED_TRACE (later.name);
        constexpr float unitsFive = 40.0f, unitsNine = 50.0f;
        unit->turnKnob (5, unitsFive, false);
        unit->turnKnob (9, unitsNine, false);
        auto restored = makeConnected();

        const auto earlierSession = partialSession (unitSerial, unitAddress, { { lowFreq, 150.0f }, { 7, 60.0f } });
        const auto laterSession = partialSession (later.serial, later.address, { { 5, 22.0f }, { 9, 90.0f } });
        const auto restoreOn = [&restored] (const juce::MemoryBlock& session)
        {
            EXPECT_TRUE (restored->restoreState (session.getData(), (int) session.getSize()));
        };

        unit->clearRequests();
        bool laterEnded = false;
        const auto runLater = [&] { onThread (later.hostThread, [&] { restoreOn (laterSession); }); laterEnded = true; };
        OnPluginInitLowered beforePush (restored->apvts.state);
        OnFirstChange value (*restored);

        if (later.when == When::beforeThePush)
        {
            // Armed by the earlier session's last value: the report it takes again before its values lowers
            // PLUGIN_INIT too.
            value.armAt (*restored->apvts.getParameter ("7"), 60.0f, [&] { beforePush.call = runLater; }, nullptr);

            // No report of the unit's kept yet (as just after it was found): PLUGIN_INIT stays raised through
            // the values, and the step lowers it just before its push. Nothing runs between this and the restore.
            restored->apvts.state.setProperty (UDP_JSON_DATA_KNOBS, juce::String(), nullptr);
        }
        else
        {
            value.armAt (*restored->apvts.getParameter (juce::String (lowFreq)), 150.0f, runLater, nullptr);
        }

        restoreOn (earlierSession);
        ASSERT_TRUE (laterEnded) << "the later restore never ran";
        TestSupport::pumpFor (300);

        expectTheLaterSessionStands (*restored, *unit, later.serial, later.address);
    }
}

namespace
{
    /** Counts the changes of PLUGIN_INIT: a restore's steps on the message thread, on a unit that is the
        right one, take the unit's last report again, which raises it, and the complete report ends it. */
    struct ReportRetakes : juce::ValueTree::Listener
    {
        explicit ReportRetakes (juce::ValueTree s) : state (s)    { state.addListener (this); }
        ~ReportRetakes() override                                 { state.removeListener (this); }

        void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
        {
            if (property == PLUGIN_INIT && tree == state)
                ++count;
        }

        juce::ValueTree state;
        int count = 0;
    };

    struct SessionRestoreLoop : UnitWithInstances
    {
        SessionRestoreLoop()    { streamIntervalMs = 5; }
    };
} // namespace

// A host restoring in a loop on its own thread, faster than the message thread runs, while the unit streams:
// only the latest restore's steps wait for the message thread, so it keeps up, and the instance ends with
// the last session's values and unit.
TEST_F (SessionRestoreLoop, OnAHostThreadKeepsOnlyTheLatestWaiting)
{
    std::vector<juce::MemoryBlock> sessions;
    std::vector<std::pair<juce::String, float>> named;

    for (int i = 0; i < 6; ++i)
    {
        const auto serial = "ORVB00000" + juce::String (i);
        const auto value = 30.0f + 20.0f * (float) i;
        sessions.push_back (sessionFor (serial, "127.0.0." + juce::String (10 + i), { { lowFreq, value }, { 5, value + 1.0f } }));
        named.emplace_back (serial, value);
    }

    struct Run { const char* name; bool messageThreadRuns; int restores; };

    for (const auto run : { Run { "message thread stalled meanwhile", false, 300 }, Run { "message thread running", true, 1500 } })
    {
        SCOPED_TRACE (run.name);
        auto restored = makeConnected();
        ReportRetakes retakes (restored->apvts.state);
        std::atomic<bool> done { false };

        std::thread host ([&]
        {
            for (int i = 0; i < run.restores; ++i)
            {
                const auto& session = sessions[(size_t) (i % (int) sessions.size())];
                restored->setStateInformation (session.getData(), (int) session.getSize());
                std::this_thread::sleep_for (std::chrono::microseconds (200 + (i % 5) * 200));
            }

            done = true;
        });

        if (run.messageThreadRuns)
        {
            EXPECT_TRUE (TestSupport::pumpUntil ([&] { return done.load(); }, 60000)) << "the host's loop never ended";
        }

        host.join();

        // Whatever waits is worked off: the last session's steps run, and the values and unit are its own.
        const auto& last = named[(size_t) ((run.restores - 1) % (int) sessions.size())];
        const auto lastSerial = last.first;
        const auto lastValue = last.second;
        const auto heldSerial = [&restored]
        {
            juce::String serial, address;
            restored->getHeldDevice (serial, address);
            return serial;
        };

        EXPECT_TRUE (TestSupport::pumpUntil ([&]
        {
            return retakes.count > 0 && plainValue (*restored, juce::String (lowFreq)) == lastValue
                && plainValue (*restored, "5") == lastValue + 1.0f && heldSerial() == lastSerial;
        }, 10000)) << retakes.count << " retakes, Low Freq " << plainValue (*restored, juce::String (lowFreq))
                   << ", held " << heldSerial();
        TestSupport::pumpFor (300);

        if (! run.messageThreadRuns)
        {
            EXPECT_LE (retakes.count, 2) << "the steps of replaced restores ran";
        }

        EXPECT_EQ (plainValue (*restored, juce::String (lowFreq)), lastValue);
        EXPECT_EQ (plainValue (*restored, "5"), lastValue + 1.0f);
        EXPECT_EQ (heldSerial(), lastSerial);
        EXPECT_TRUE (restored->isParameterPushArmed());
        EXPECT_FALSE ((bool) restored->apvts.state[PLUGIN_INIT]);
        EXPECT_EQ (knobValuesReceived (*unit), 0);
    }
}

// While the instance is on a unit, a save names that unit, also after the host restored a session of another
// unit into it (a host preset, a pasted state). On no unit, the user's pick or typed address since the restore
// replaces the session's unit, whether or not a unit answers there.
TEST_F (SessionSave, NamesTheUnitTheInstanceIsOnOrTheUsersPick)
{
    const auto sessionOfB = sessionFor ("ORVB000002", "10.77.0.3", { { lowFreq, sessionsLowFreq } });
    const auto named = [] (const juce::MemoryBlock& blob)
    {
        const auto xml = savedXml (blob);
        return xml == nullptr ? juce::String ("no session")
                              : xml->getStringAttribute ("SERIAL") + " at " + xml->getStringAttribute ("DEVICE_IP");
    };

    for (const bool hostThread : { false, true })
    {
        SCOPED_TRACE (hostThread ? "restored on the host's thread" : "restored on the message thread");

        auto onA = makeConnected();
        juce::MemoryBlock saved;
        onThread (hostThread, [&]
        {
            onA->setStateInformation (sessionOfB.getData(), (int) sessionOfB.getSize());
            saved = save (*onA);
        });

        const auto unitA = unitSerial + " at " + unitAddress;
        EXPECT_EQ (named (saved), unitA) << "saved at once";
        TestSupport::pumpFor (100);
        EXPECT_EQ (named (save (*onA)), unitA) << "saved after the restore's steps";
        EXPECT_EQ (plainValue (*onA, juce::String (lowFreq)), sessionsLowFreq);

        struct Pick
        {
            const char* name;
            std::function<void (PluginProcessor&)> pick;
            juce::String namedAfter;
        };

        // Nothing answers at 127.0.0.9: the pick stays the user's, and the instance on no unit.
        const Pick picks[] = {
            { "a listed unit chosen", [] (PluginProcessor& p) { p.chooseDevice ("127.0.0.9", "ORVD000004"); }, "ORVD000004 at " },
            { "an address typed", [] (PluginProcessor& p) { p.setDeviceIp ("127.0.0.9"); }, " at " },
        };

        for (const auto& pick : picks)
        {
            SCOPED_TRACE (pick.name);
            PluginProcessor reopened;
            onThread (hostThread, [&] { reopened.setStateInformation (sessionOfB.getData(), (int) sessionOfB.getSize()); });
            TestSupport::pumpFor (50);
            EXPECT_EQ (named (save (reopened)), "ORVB000002 at 10.77.0.3") << "on no unit, nothing picked yet";

            pick.pick (reopened);
            EXPECT_EQ (named (save (reopened)), pick.namedAfter);
            TestSupport::pumpFor (500);
            EXPECT_EQ (named (save (reopened)), pick.namedAfter) << "once the pick was tried";
            EXPECT_EQ (ConnectionTest::deviceIp (reopened), juce::String());
        }
    }
}

// A session of an absent unit arms its push; a session that names no unit, restored after it, replaces it:
// when a unit is found, nothing is pushed, and the instance gives way to the unit's values.
TEST_F (SessionRestore, ALaterSessionWithoutAUnitReplacesTheEarliersPush)
{
    const auto ofAbsentUnit = sessionFor ("ORVB000002", "10.77.0.3", { { lowFreq, sessionsLowFreq } });
    const auto withoutUnit = sessionFor ({}, {}, { { lowFreq, 180.0f } });

    for (const bool hostThread : { false, true })
    {
        SCOPED_TRACE (hostThread ? "host's thread" : "message thread");
        PluginProcessor reopened;
        attach (reopened, {}, (int) unit->httpPort(), false, 0);

        onThread (hostThread, [&] { reopened.setStateInformation (ofAbsentUnit.getData(), (int) ofAbsentUnit.getSize()); });
        TestSupport::pumpFor (50);
        ASSERT_TRUE (reopened.isParameterPushArmed());

        onThread (hostThread, [&] { reopened.setStateInformation (withoutUnit.getData(), (int) withoutUnit.getSize()); });
        TestSupport::pumpFor (50);
        EXPECT_FALSE (reopened.isParameterPushArmed());

        unit->clearRequests();
        ProcessorTestAccess::applyResult (reopened, unitAddress, unitSerial, streamPort);
        EXPECT_TRUE (TestSupport::pumpUntil ([&] { return plainValue (reopened, juce::String (lowFreq)) == unitsLowFreq; }, 5000));
        TestSupport::pumpFor (100);
        EXPECT_EQ (knobValuesReceived (*unit), 0);
    }
}

namespace
{
    /** An earlier restore on a host's thread (a session of unit B: Hi Boost = 60, Output = 91), held inside
        its first value while the test runs a later restore, and let go to put its last value in when the
        test says, as a host thread the system pauses there would. Held inside Hi Boost, under that
        parameter's listener lock: the later session and the report taken again must not move Hi Boost. */
    struct HeldEarlierRestore
    {
        static constexpr int heldControl = 7, lateControl = 9;
        static constexpr float lateValue = 91.0f;

        explicit HeldEarlierRestore (PluginProcessor& p) : hold (p)
        {
            const auto session = partialSession ("ORVB000002", "127.0.0.3", { { heldControl, 60.0f }, { lateControl, lateValue } });
            hold.armAt (*p.apvts.getParameter (juce::String (heldControl)), 60.0f, nullptr,
                        [this] { held = true; waitFor (released); });
            thread = std::thread ([&p, session] { EXPECT_TRUE (p.restoreState (session.getData(), (int) session.getSize())); });
            waitFor (held);
        }

        ~HeldEarlierRestore()   { end(); }

        /** Lets it go and waits until its call has returned. */
        void end()
        {
            released = true;

            if (thread.joinable())
                thread.join();
        }

        OnFirstChange hold;
        std::atomic<bool> held { false }, released { false };
        std::thread thread;
    };

    struct LaterSession { const char* name; juce::String serial, address; };

    const LaterSession laterSessions[] = {
        { "the later one names the unit the instance is on", unitSerial, unitAddress },
        { "the later one names unit C", "ORVC000003", "127.0.0.4" },
        { "the later one names no unit", {}, {} },
    };

    constexpr float unitsOutput = 50.0f, latersOutput = 22.0f;

    /** Connected to the unit, with no report of it kept (as just after it was found): a restore's step takes
        none again, so the held earlier restore's parameter is left alone. */
    std::unique_ptr<PluginProcessor> connectedWithoutAReport (UnitWithInstances& fixture)
    {
        fixture.unit->turnKnob (HeldEarlierRestore::lateControl, unitsOutput, false);
        auto p = fixture.makeConnected();
        p->apvts.state.setProperty (UDP_JSON_DATA_KNOBS, juce::String(), nullptr);
        return p;
    }

    void restoreOnTheMessageThread (PluginProcessor& p, const juce::MemoryBlock& session)
    {
        EXPECT_TRUE (p.restoreState (session.getData(), (int) session.getSize()));
    }
} // namespace

// A restore on a host's thread is still putting its values in when a later one on the message thread begins,
// and the earlier one's last value goes in only once the later one's values are in: inside the later one's
// step, just before it pushes to the unit the instance is on. The earlier one is replaced: its value reaches
// no unit, and the unit and the instance end with the later session's Output.
TEST_F (SessionRestore, AnEarlierRestoreEndingInsideTheLatersStepReachesNoUnit)
{
    auto restored = connectedWithoutAReport (*this);
    const auto later = partialSession (unitSerial, unitAddress, { { HeldEarlierRestore::lateControl, latersOutput }, { lowFreq, 150.0f } });
    unit->clearRequests();

    HeldEarlierRestore earlier (*restored);
    OnPluginInitLowered beforePush (restored->apvts.state);
    beforePush.call = [&] { earlier.end(); };
    restoreOnTheMessageThread (*restored, later);
    ASSERT_TRUE (earlier.released) << "the later restore's step never lowered PLUGIN_INIT";
    TestSupport::pumpFor (300);

    const auto sent = valuesSentFor (*unit, HeldEarlierRestore::lateControl);
    EXPECT_EQ (std::count (sent.begin(), sent.end(), (double) HeldEarlierRestore::lateValue), 0)
        << "the replaced restore's Output reached the unit";
    EXPECT_EQ (unit->control (HeldEarlierRestore::lateControl).value, latersOutput);
    EXPECT_EQ (plainValue (*restored, juce::String (HeldEarlierRestore::lateControl)), latersOutput);
}

// As above, but the earlier restore's last value goes in only after the later one has ended and the user has
// turned Output in the editor: the turn reaches the unit, and the instance still shows it once everything has
// settled, whichever unit the later session named. (A later session naming no unit takes the unit's report
// before the turn, which would move the held parameter: not here.)
TEST_F (SessionRestore, AnEarlierRestoreEndingAfterAKnobTurnLeavesTheTurn)
{
    constexpr float turned = 77.0f;
    const auto id = juce::String (HeldEarlierRestore::lateControl);

    for (const auto& kind : { laterSessions[0], laterSessions[1] })
    {
        SCOPED_TRACE (kind.name);
        unit->clearFaults();
        auto restored = connectedWithoutAReport (*this);
        const auto later = partialSession (kind.serial, kind.address, { { HeldEarlierRestore::lateControl, latersOutput }, { lowFreq, 150.0f } });

        HeldEarlierRestore earlier (*restored);
        restoreOnTheMessageThread (*restored, later);

        // The later one has ended.
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! (bool) restored->apvts.state[PLUGIN_INIT]; }, 5000));

        // No report comes meanwhile: the one the instance keeps is from before the turn.
        emu::Faults silent;
        silent.silentStream = true;
        unit->setFaults (silent);
        TestSupport::pumpFor (100);

        turnAsTheEditorDoes (*restored, id, turned);
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return unit->control (HeldEarlierRestore::lateControl).value == turned; }, 5000))
            << "the turn never reached the unit";

        earlier.end();
        TestSupport::pumpFor (300);
        unit->clearFaults();
        TestSupport::pumpFor (300);

        EXPECT_EQ (unit->control (HeldEarlierRestore::lateControl).value, turned);
        EXPECT_EQ (plainValue (*restored, id), turned) << "the instance no longer shows the unit's Output";
    }
}

// Two overlapping restores have both returned (the earlier one, on a host's thread, last), and the host saves
// at once, before the message thread has run anything else, on that thread or on its own: the save holds the
// later session's Output, not the replaced one's, and names the unit the instance is on.
TEST_F (SessionSave, AfterOverlappingRestoresHoldsTheLatersValues)
{
    for (const bool hostThread : { false, true })
    {
        for (const auto& kind : laterSessions)
        {
            SCOPED_TRACE (juce::String (kind.name) + (hostThread ? ", saved on a host's thread" : ", saved on the message thread"));
            auto restored = connectedWithoutAReport (*this);
            const auto later = partialSession (kind.serial, kind.address, { { HeldEarlierRestore::lateControl, latersOutput }, { lowFreq, 150.0f } });

            HeldEarlierRestore earlier (*restored);
            restoreOnTheMessageThread (*restored, later);
            earlier.end();

            juce::MemoryBlock saved;
            onThread (hostThread, [&] { saved = save (*restored); });

            const auto xml = savedXml (saved);
            ASSERT_NE (xml, nullptr);
            EXPECT_EQ (xml->getStringAttribute ("SERIAL"), unitSerial);
            EXPECT_EQ (xml->getStringAttribute ("DEVICE_IP"), unitAddress);

            const auto* output = xml->getChildByAttribute ("id", juce::String (HeldEarlierRestore::lateControl));
            ASSERT_NE (output, nullptr);
            EXPECT_EQ ((float) output->getDoubleAttribute ("value"), latersOutput) << "the replaced session's Output was saved";
            EXPECT_EQ ((float) xml->getChildByAttribute ("id", juce::String (lowFreq))->getDoubleAttribute ("value"), 150.0f);

            TestSupport::pumpFor (100);
        }
    }
}

// Three restores overlap: the earlier one, on a host's thread, is still putting its values in while two later
// ones begin and end, the latest an older or hand-made session that holds Low Freq alone. As if the three had
// come one after the other, Output is the middle session's: the earlier restore writes none of it, and the
// instance, a save at once and the unit the instance is on agree.
TEST_F (SessionRestore, AReplacedRestoreGivesWayToEverySessionBegunSinceIt)
{
    const auto output = juce::String (HeldEarlierRestore::lateControl);

    for (const bool middleOnAHostThread : { false, true })
    {
        for (const auto& kind : { laterSessions[0], laterSessions[1] })
        {
            SCOPED_TRACE (juce::String (kind.name) + (middleOnAHostThread ? ", the middle one on a host's thread"
                                                                          : ", the middle one on the message thread"));
            auto restored = connectedWithoutAReport (*this);
            const auto middle = partialSession (unitSerial, unitAddress, { { HeldEarlierRestore::lateControl, latersOutput }, { lowFreq, 150.0f } });
            const auto latest = partialSession (kind.serial, kind.address, { { lowFreq, 170.0f } });
            unit->clearRequests();

            HeldEarlierRestore earlier (*restored);
            onThread (middleOnAHostThread, [&] { EXPECT_TRUE (restored->restoreState (middle.getData(), (int) middle.getSize())); });
            restoreOnTheMessageThread (*restored, latest);
            earlier.end();

            const auto xml = savedXml (save (*restored));
            ASSERT_NE (xml, nullptr);
            EXPECT_EQ ((float) xml->getChildByAttribute ("id", output)->getDoubleAttribute ("value"), latersOutput)
                << "saved at once";

            TestSupport::pumpFor (300);
            EXPECT_EQ (plainValue (*restored, output), latersOutput) << "the replaced session's Output stayed";
            EXPECT_EQ (plainValue (*restored, juce::String (lowFreq)), 170.0f);

            const auto sent = valuesSentFor (*unit, HeldEarlierRestore::lateControl);
            EXPECT_EQ (std::count (sent.begin(), sent.end(), (double) HeldEarlierRestore::lateValue), 0);

            if (kind.serial == unitSerial)
            {
                EXPECT_EQ (unit->control (HeldEarlierRestore::lateControl).value, latersOutput);
            }
        }
    }
}

// On no unit, the host restores a session of unit C on its own thread while an earlier restore of unit B, on the
// message thread or on another thread of the host's, is held inside Hi Boost, a control the later session sets
// too; the earlier one ends once the later one has put in its Hi Boost. Before the later restore's step runs on
// the message thread, the user turns Low Freq, which the earlier session does not hold: the turn stands, as it
// does when the later restore comes alone, and the later session's other values stand.
TEST_F (SessionRestore, AKnobTurnedBeforeTheLatestRestoresStepStandsAfterAnOverlap)
{
    enum class Earlier { none, onTheMessageThread, onAHostThread };
    struct Case { const char* name; Earlier earlier; };
    const Case cases[] = { { "no earlier restore", Earlier::none },
                           { "the earlier one on the message thread", Earlier::onTheMessageThread },
                           { "the earlier one on another host's thread", Earlier::onAHostThread } };

    constexpr float turned = 170.0f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PluginProcessor reopened;
        attach (reopened, {}, (int) unit->httpPort(), false, 0);

        const auto earlierSession = partialSession ("ORVB000002", "127.0.0.3", { { 7, 60.0f }, { 9, 91.0f } });
        const auto laterSession = partialSession ("ORVC000003", "127.0.0.4", { { 7, 30.0f }, { 9, 22.0f }, { lowFreq, 150.0f } });

        std::thread later;
        const auto startLater = [&]
        {
            later = std::thread ([&] { EXPECT_TRUE (reopened.restoreState (laterSession.getData(), (int) laterSession.getSize())); });

            // Its Hi Boost is in the parameter (JUCE then waits for that parameter's listener lock, held here,
            // before the state's copy follows): it has begun.
            auto* hiBoost = reopened.apvts.getParameter ("7");

            while (std::abs (hiBoost->convertFrom0to1 (hiBoost->getValue()) - 30.0f) > 0.01f)
                std::this_thread::yield();
        };

        OnFirstChange hold (reopened);

        switch (c.earlier)
        {
            case Earlier::none:
                startLater();
                break;
            case Earlier::onTheMessageThread:
                hold.armAt (*reopened.apvts.getParameter ("7"), 60.0f, startLater, nullptr);
                restoreOnTheMessageThread (reopened, earlierSession);
                break;
            case Earlier::onAHostThread:
                hold.armAt (*reopened.apvts.getParameter ("7"), 60.0f, nullptr, startLater);
                std::thread ([&] { EXPECT_TRUE (reopened.restoreState (earlierSession.getData(), (int) earlierSession.getSize())); }).join();
                break;
        }

        ASSERT_TRUE (later.joinable()) << "the later restore never began";
        later.join();

        turnAsTheEditorDoes (reopened, juce::String (lowFreq), turned);
        TestSupport::pumpFor (300);

        EXPECT_EQ (plainValue (reopened, juce::String (lowFreq)), turned) << "the later session's Low Freq was put in again";
        EXPECT_EQ (plainValue (reopened, "7"), 30.0f);
        EXPECT_EQ (plainValue (reopened, "9"), 22.0f);
    }
}

// On no unit, the host restores a session of unit A, which arms the push for when A is found; then a later
// restore on a host's thread, naming no unit, and A is found while its values go in. The earlier push ended as
// the later restore began: A receives nothing, and the instance takes A's values, as a session naming no unit
// gives way to the unit.
TEST_F (SessionRestore, ALaterRestoreEndsThePushAnEarlierOneArmed)
{
    PluginProcessor reopened;
    attach (reopened, {}, (int) unit->httpPort(), false, 0);

    const auto ofTheUnit = sessionFor (unitSerial, unitAddress, { { lowFreq, sessionsLowFreq } });
    reopened.setStateInformation (ofTheUnit.getData(), (int) ofTheUnit.getSize());
    ASSERT_TRUE (reopened.isParameterPushArmed());

    std::atomic<bool> held { false }, found { false };
    ProcessorTestAccess::beforeSessionValue (reopened, [&] (juce::RangedAudioParameter&)
    {
        if (! juce::MessageManager::existsAndIsCurrentThread() && ! held.exchange (true))
            waitFor (found);
    });

    const auto withoutUnit = sessionFor ({}, {}, { { lowFreq, 180.0f } });
    unit->clearRequests();
    std::thread later ([&] { reopened.setStateInformation (withoutUnit.getData(), (int) withoutUnit.getSize()); });
    waitFor (held);

    ProcessorTestAccess::applyResult (reopened, unitAddress, unitSerial, streamPort);
    TestSupport::pumpFor (100);
    found = true;
    later.join();

    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return plainValue (reopened, juce::String (lowFreq)) == unitsLowFreq; }, 5000))
        << "shows " << plainValue (reopened, juce::String (lowFreq));
    TestSupport::pumpFor (200);
    EXPECT_EQ (knobValuesReceived (*unit), 0) << "the earlier restore's push sent the later session's values";
    EXPECT_FALSE (reopened.isParameterPushArmed());
}

namespace
{
    /** Restores run on a thread of the host's own that is marked as this one. */
    thread_local bool onEarlierRestoresThread = false;

    enum class Later { ofTheUnit, ofTheUnitLowFreqOnly, namingNoUnit };
    enum class EarlierGoesOn { afterTheLaterEnded, insideTheLatersStep, afterAKnobTurn };

    struct OverlapCase
    {
        bool earlierOnAHostThread, laterOnAHostThread, fullEarlier;
        Later later;
        EarlierGoesOn goesOn;
        int heldBeforeWrite;

        juce::String describe() const
        {
            const char* laters[] = { "a full session of the unit", "the unit's Low Freq alone", "a session naming no unit" };
            const char* goesOns[] = { "after the later one ended", "inside the later one's step", "after a knob turn" };
            return juce::String ("earlier (") + (fullEarlier ? "full" : "partial") + ") on "
                 + (earlierOnAHostThread ? "a host's thread" : "the message thread") + ", held before write "
                 + juce::String (heldBeforeWrite) + "; later: " + laters[(int) later] + " on "
                 + (laterOnAHostThread ? "a host's thread" : "the message thread") + "; the earlier goes on "
                 + goesOns[(int) goesOn];
        }
    };

    // The earlier session is unit B's: none of its knob values is the unit's, the later session's or a turn's.
    std::vector<std::pair<int, float>> earlierValues (bool full)
    {
        if (! full)
            return { { 7, 61.0f }, { 9, 91.0f }, { lowFreq, 181.0f } };

        std::vector<std::pair<int, float>> values;

        for (const auto& control : ControlTable::controls)
            values.emplace_back (control.index, control.kind == ControlTable::Kind::knob ? 160.0f + (float) control.index
                                                                                         : 1.0f);
        return values;
    }

    juce::MemoryBlock laterSession (Later later)
    {
        switch (later)
        {
            case Later::ofTheUnit:
            {
                std::vector<std::pair<int, float>> values;

                for (const auto& control : ControlTable::controls)
                    values.emplace_back (control.index, control.kind == ControlTable::Kind::knob ? 20.0f + (float) control.index : 0.0f);

                return partialSession (unitSerial, unitAddress, values);
            }
            case Later::ofTheUnitLowFreqOnly:   return partialSession (unitSerial, unitAddress, { { lowFreq, 150.0f } });
            case Later::namingNoUnit:           return partialSession ({}, {}, { { 9, 22.0f }, { lowFreq, 150.0f } });
        }

        return {};
    }

    /** Once the restores have ended and the message thread has run: every control holds one value in the
        instance, in a save and at the unit, and none of the other unit's session's knob values is at the unit. */
    void expectOneValueEverywhere (PluginProcessor& p, const emu::EmulatedUnit& unit, const std::vector<std::pair<int, float>>& foreign)
    {
        const auto agrees = [&] (int id) { return std::abs (plainValue (p, juce::String (id)) - (float) unit.control (id).value) < 0.005f; };

        const auto settled = TestSupport::pumpUntil ([&]
        {
            for (int id = 0; id < ControlTable::numControls; ++id)
                if (! agrees (id))
                    return false;

            return true;
        }, 3000);

        for (int id = 0; id < ControlTable::numControls; ++id)
            EXPECT_TRUE (agrees (id)) << "control " << id << ": the window shows " << plainValue (p, juce::String (id))
                                      << ", the unit holds " << unit.control (id).value;

        if (! settled)
            return;

        const auto xml = savedXml (save (p));
        ASSERT_NE (xml, nullptr);

        for (int id = 0; id < ControlTable::numControls; ++id)
            EXPECT_EQ ((float) xml->getChildByAttribute ("id", juce::String (id))->getDoubleAttribute ("value"),
                       plainValue (p, juce::String (id))) << "control " << id << " as saved";

        for (const auto& [id, value] : foreign)
        {
            if (ControlTable::isKnob (id))
            {
                EXPECT_NE (unit.control (id).value, (double) value) << "control " << id << " holds the other unit's session's value";
            }
        }
    }
} // namespace

// Connected to the unit, an earlier restore (unit B's session, full or partial) is held just before each of its
// writes in turn, after it looked and found itself the latest, while a later restore of the unit's (full,
// partial) or naming no unit runs on either thread. The earlier one then goes on: after the later one ended,
// inside the later one's step before its push, or after the user turned a knob. Once both have ended, every
// control holds one value in the instance, in a save and at the unit, and nothing of B's session is at the unit.
TEST_F (SessionRestore, OverlappingRestoresEndWithTheUnitTheWindowAndASaveAgreeing)
{
    runOverlaps (false);
}

TEST_F (SessionRestore, OverlappingRestoresOfAFullSessionEndWithTheUnitTheWindowAndASaveAgreeing)
{
    runOverlaps (true);
}

void UnitWithInstances::runOverlaps (bool full)
{
    std::vector<OverlapCase> cases;

    // A full earlier session is held before every write where the later one's step lets it go on, and before
    // every fourth otherwise.
    for (int write = 0; write < (int) earlierValues (full).size(); ++write)
        for (const auto later : { Later::ofTheUnit, Later::ofTheUnitLowFreqOnly, Later::namingNoUnit })
        {
            // The earlier on a host's thread, the later on the message thread or another host's thread.
            for (const auto goesOn : { EarlierGoesOn::afterTheLaterEnded, EarlierGoesOn::insideTheLatersStep, EarlierGoesOn::afterAKnobTurn })
                if (! (later == Later::namingNoUnit && goesOn == EarlierGoesOn::insideTheLatersStep))
                    for (const bool laterOnAHostThread : { false, true })
                        if (! full || goesOn == EarlierGoesOn::insideTheLatersStep || write % 4 == 0)
                            cases.push_back ({ true, laterOnAHostThread, full, later, goesOn, write });

            // The earlier on the message thread: the later runs on a host's thread meanwhile.
            if (! full || write % 4 == 0)
                cases.push_back ({ false, true, full, later, EarlierGoesOn::afterTheLaterEnded, write });
        }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.describe());
        unit->turnKnob (9, 50.0f, false);
        auto restored = makeConnected();
        const auto foreign = earlierValues (c.fullEarlier);
        const auto earlier = c.fullEarlier ? sessionFor ("ORVB000002", "127.0.0.3", foreign)
                                           : partialSession ("ORVB000002", "127.0.0.3", foreign);
        const auto later = laterSession (c.later);

        const auto restoreLater = [&]
        {
            onThread (c.laterOnAHostThread, [&] { EXPECT_TRUE (restored->restoreState (later.getData(), (int) later.getSize())); });
        };

        std::atomic<bool> held { false }, released { false };
        std::atomic<int> writes { 0 };
        ProcessorTestAccess::beforeSessionValue (*restored, [&, c] (juce::RangedAudioParameter&)
        {
            if (c.earlierOnAHostThread ? ! onEarlierRestoresThread : ! juce::MessageManager::existsAndIsCurrentThread())
                return;

            if (writes++ != c.heldBeforeWrite)
                return;

            if (c.earlierOnAHostThread)
            {
                held = true;
                waitFor (released);
            }
            else
            {
                restoreLater();
                turnAsTheEditorDoes (*restored, "2", 33.0f);
            }
        });

        if (! c.earlierOnAHostThread)
        {
            EXPECT_TRUE (restored->restoreState (earlier.getData(), (int) earlier.getSize()));
        }
        else
        {
            std::thread earlierThread ([&]
            {
                onEarlierRestoresThread = true;
                EXPECT_TRUE (restored->restoreState (earlier.getData(), (int) earlier.getSize()));
            });
            waitFor (held);

            const auto goOn = [&] { released = true; earlierThread.join(); };
            OnPluginInitLowered insideStep (restored->apvts.state);

            if (c.goesOn == EarlierGoesOn::insideTheLatersStep)
                insideStep.call = goOn;

            restoreLater();

            if (c.goesOn == EarlierGoesOn::afterAKnobTurn)
            {
                TestSupport::pumpFor (50);
                turnAsTheEditorDoes (*restored, "9", 77.0f);
                TestSupport::pumpFor (50);
            }

            // Inside the step of a later restore made on a host's thread, which the message thread runs now.
            if (c.goesOn == EarlierGoesOn::insideTheLatersStep)
                TestSupport::pumpUntil ([&] { return ! earlierThread.joinable(); }, 5000);

            if (earlierThread.joinable())
                goOn();
        }

        expectOneValueEverywhere (*restored, *unit, foreign);
        ProcessorTestAccess::beforeSessionValue (*restored, nullptr);
    }
}

// Two restores of the unit's sessions race without any pause, many times over: one on a host's thread, one on
// the message thread. However they interleave, the unit, the window and a save agree.
TEST_F (SessionRestore, RacingRestoresEndWithTheUnitTheWindowAndASaveAgreeing)
{
    unit->turnKnob (9, 50.0f, false);
    auto restored = makeConnected();
    const auto earlier = sessionFor (unitSerial, unitAddress, earlierValues (true));

    for (int run = 0; run < 40; ++run)
    {
        SCOPED_TRACE ("run " + juce::String (run));
        const auto later = partialSession (unitSerial, unitAddress, { { 9, 20.0f + (float) run }, { lowFreq, 100.0f + (float) run } });

        std::thread host ([&] { EXPECT_TRUE (restored->restoreState (earlier.getData(), (int) earlier.getSize())); });
        EXPECT_TRUE (restored->restoreState (later.getData(), (int) later.getSize()));
        host.join();

        expectOneValueEverywhere (*restored, *unit, {});
    }
}

// Connected to the unit, values leave for it (the push of a restored session of the unit, or a knob turned in
// the editor) and at once, before they have reached the unit, the host restores a session naming no unit (as
// a host restoring twice while it opens a project does), on either thread. That session gives way to the
// unit's report; the unit then holds the values that left, so the window must show them too: once all has
// run, the unit, the window and a save agree.
TEST_F (SessionRestore, ASessionNamingNoUnitRightAfterValuesLeftEndsWithTheUnitAndTheWindowAgreeing)
{
    struct Before { const char* name; bool restore; };
    const Before befores[] = { { "a push of the unit's session", true }, { "a knob turned", false } };

    for (const auto& before : befores)
        for (const bool laterOnAHostThread : { false, true })
        {
            SCOPED_TRACE (juce::String (before.name) + (laterOnAHostThread ? ", then a restore on a host's thread"
                                                                            : ", then a restore on the message thread"));
            unit->turnKnob (9, 50.0f, false);
            unit->turnKnob (lowFreq, unitsLowFreq, false);
            auto restored = makeConnected();

            const auto earlier = partialSession (unitSerial, unitAddress, { { 9, 91.0f }, { lowFreq, 181.0f } });
            const auto later = partialSession ({}, {}, { { 9, 22.0f }, { lowFreq, 150.0f } });

            if (before.restore)
                EXPECT_TRUE (restored->restoreState (earlier.getData(), (int) earlier.getSize()));
            else
                turnAsTheEditorDoes (*restored, "9", 91.0f);

            onThread (laterOnAHostThread, [&] { EXPECT_TRUE (restored->restoreState (later.getData(), (int) later.getSize())); });

            expectOneValueEverywhere (*restored, *unit, {});
        }
}

// The unit's web server takes each request but holds its answer while the unit still streams (a hung
// server): every knob batch is sent again and again, and the unit takes its values each time. A session naming
// no unit restored then gives way to the unit's report, as on any unit. The initial synchronisation must not
// wait for the batcher to fall quiet, or it never ends: the window keeps the session's values, which the unit
// never gets, and the turns made afterwards go nowhere although the unit takes whatever it is sent.
TEST_F (SessionRestore, ASessionNamingNoUnitOnAUnitThatHoldsItsAnswersEndsWithTheUnitAndTheWindowAgreeing)
{
    constexpr float turnedOutput = 200.0f, turnedThreshold = 55.0f;
    constexpr int output = 9, threshold = 1;

    for (const bool hostThread : { false, true })
    {
        SCOPED_TRACE (hostThread ? "host's thread" : "message thread");
        unit->clearFaults();
        unit->turnKnob (lowFreq, unitsLowFreq, false);
        unit->turnKnob (output, 50.0f, false);
        auto restored = makeConnected();

        emu::Faults holdsAnswers;
        holdsAnswers.neverAnswer = true;
        unit->setFaults (holdsAnswers);

        turnAsTheEditorDoes (*restored, juce::String (output), turnedOutput);
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return unit->control (output).value == turnedOutput; }, 5000));
        TestSupport::pumpFor (20 * streamIntervalMs);   // its reports hold the turn by now

        const auto withoutUnit = sessionFor ({}, {}, { { lowFreq, 180.0f } });
        onThread (hostThread, [&] { EXPECT_TRUE (restored->restoreState (withoutUnit.getData(), (int) withoutUnit.getSize())); });

        EXPECT_TRUE (TestSupport::pumpUntil ([&] { return plainValue (*restored, juce::String (lowFreq)) == unitsLowFreq
                                                       && plainValue (*restored, juce::String (output)) == turnedOutput; }, 5000))
            << "the window holds Low Freq " << plainValue (*restored, juce::String (lowFreq)) << " and Output "
            << plainValue (*restored, juce::String (output)) << ", the unit " << unit->control (lowFreq).value << " and "
            << unit->control (output).value << ((bool) restored->apvts.state[PLUGIN_INIT] ? " (still in the initial synchronisation)" : "");

        TestSupport::pumpFor (2 * PluginProcessor::echoWindowMs);
        turnAsTheEditorDoes (*restored, juce::String (threshold), turnedThreshold);
        EXPECT_TRUE (TestSupport::pumpUntil ([&] { return unit->control (threshold).value == turnedThreshold; }, 5000))
            << "a turn after the restore never reached the unit, which takes every request it gets";
    }
}
