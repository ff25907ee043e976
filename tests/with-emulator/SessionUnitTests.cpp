// A restored session and its unit: what the restore sends and to whom, on the message thread and on a host's
// own thread, and which unit the next save names.

#include "support/TestSupport.h"
#include "ConnectionTestSupport.h"
#include <gtest/gtest.h>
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
            config.streamIntervalMs = 20;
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
