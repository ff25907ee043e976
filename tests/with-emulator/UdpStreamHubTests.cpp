/*
 * Tests of UdpStreamHub, which gives each subscribed UDP port one receiving worker thread and
 * delivers every datagram, and periodic ticks, to all listeners of that port. Each test subscribes
 * RecordingListeners, waits until the port is bound, sends datagrams with sendFrom and
 * unsubscribes before reading what was recorded. Together the tests pin down several rules: one
 * thread per port, text cut at a zero byte, and no calls after unsubscribe returns. They also
 * check that the last unsubscribe frees the port quickly and that the hub lives only as long as
 * some shared_ptr holds it.
 */
#include "support/TestSupport.h"
#include "LinkTestSupport.h"
#include <gtest/gtest.h>

using namespace LinkTest;
using KVR::UdpStreamHub;

namespace
{
    struct UdpStreamHubPorts : ::testing::Test
    {
        void SetUp() override    { REQUIRE_PRIVATE_NETWORK(); }

        // Each test holds the shared instance through this pointer; TheHubGoesWithItsLastHolder
        // relies on it being the only holder.
        std::shared_ptr<UdpStreamHub> hub = UdpStreamHub::getInstance();
    };
}

TEST_F (UdpStreamHubPorts, OneThreadPerPortDeliversToEverySubscriberInOrder)
{
    RecordingListener first, second, otherPort;
    hub->subscribe (streamPort, &first);
    hub->subscribe (streamPort, &second);
    // The received().size() of 1 checked below proves this second subscription did not make a
    // second delivery.
    hub->subscribe (streamPort, &first);            // listed once
    hub->subscribe (streamPort + 1, &otherPort);

    ASSERT_TRUE (waitUntilBound (streamPort) && waitUntilBound (streamPort + 1));
    ASSERT_TRUE (sendFrom ("127.0.0.2", streamPort, "one"));
    ASSERT_TRUE (sendFrom ("127.0.0.2", streamPort + 1, "two"));
    ASSERT_TRUE (first.waitForPackets (1) && second.waitForPackets (1) && otherPort.waitForPackets (1));

    // Unsubscribing first means no worker can append to the records while they are read, since
    // listeners are never called after unsubscribe returns.
    hub->unsubscribe (streamPort, &first);
    hub->unsubscribe (streamPort, &second);
    hub->unsubscribe (streamPort + 1, &otherPort);

    ASSERT_EQ (first.received().size(), 1u);
    ASSERT_EQ (second.received().size(), 1u);
    EXPECT_EQ (first.received()[0].sender, "127.0.0.2");
    EXPECT_EQ (first.received()[0].text, "one");
    EXPECT_EQ (otherPort.received()[0].text, "two");
    // Both listeners of one port are called on the same thread, and the other port's listener on a
    // different one.
    EXPECT_EQ (first.threads()[0], second.threads()[0]);
    EXPECT_NE (first.threads()[0], otherPort.threads()[0]);
    // The worker thread is named after its port, so streamPort and streamPort + 1 give two
    // different names.
    EXPECT_EQ (first.names()[0], "UDP Hub :50004");
    EXPECT_EQ (otherPort.names()[0], "UDP Hub :50005");
}

TEST_F (UdpStreamHubPorts, DatagramTextTable)
{
    // Each case pairs the raw bytes of one datagram with the text the listener must receive; the
    // first and fourth show that text ends at the first zero byte.
    struct Case { std::string bytes; juce::String text; };
    const Case cases[] = {
        { std::string ("ab\0cd", 5),           "ab" },
        { "\xE9t\xE9",                          juce::String (juce::CharPointer_UTF8 ("\xc3\xa9t\xc3\xa9")) },
        { "\x80\xFF",                           juce::String::charToString (0x80) + juce::String::charToString (0xff) },
        { std::string ("\0x", 2),               "" },
        { std::string (65000, 'a'),             juce::String::repeatedString ("a", 65000) },
    };

    RecordingListener listener;
    hub->subscribe (streamPort, &listener);
    ASSERT_TRUE (waitUntilBound (streamPort));

    // An empty datagram delivers nothing, only a tick.
    ASSERT_TRUE (sendFrom ("127.0.0.2", streamPort, std::string()));

    for (const auto& c : cases)
        ASSERT_TRUE (sendFrom ("127.0.0.2", streamPort, c.bytes));

    // The empty datagram sent first adds no packet, so the packet count to wait for is exactly the
    // number of cases.
    ASSERT_TRUE (listener.waitForPackets ((int) std::size (cases)));
    hub->unsubscribe (streamPort, &listener);

    const auto received = listener.received();
    ASSERT_EQ (received.size(), std::size (cases));

    // The index is streamed with each failure so the failing case can be identified.
    for (size_t i = 0; i < received.size(); ++i)
        EXPECT_EQ (received[i].text, cases[i].text) << i;
}

TEST_F (UdpStreamHubPorts, LastUnsubscribeStopsTheThreadAndFreesThePort)
{
    RecordingListener a, b;
    hub->subscribe (streamPort, &a);
    hub->subscribe (streamPort, &b);
    ASSERT_TRUE (waitUntilBound (streamPort));

    hub->unsubscribe (streamPort + 7, &a);          // no worker there: nothing happens
    hub->unsubscribe (streamPort, &a);
    EXPECT_FALSE (isPortFree (streamPort));         // b still listens

    // Ticks keep arriving on the port while b listens, so a count that stays the same over 250 ms
    // shows that a is no longer called.
    const auto ticks = a.tickCount.load();
    TestSupport::pumpFor (250);
    EXPECT_EQ (a.tickCount.load(), ticks);          // never called after unsubscribe returned
    EXPECT_GT (b.tickCount.load(), 0);

    hub->unsubscribe (streamPort, &b);
    // Only the last listener's departure stops the worker and closes its socket.
    EXPECT_TRUE (isPortFree (streamPort));

    // A later subscription starts afresh.
    RecordingListener c;
    hub->subscribe (streamPort, &c);
    ASSERT_TRUE (waitUntilBound (streamPort));
    ASSERT_TRUE (sendFrom ("127.0.0.3", streamPort, "again"));
    EXPECT_TRUE (c.waitForPackets (1));
    hub->unsubscribe (streamPort, &c);
}

// The last unsubscribe runs on the message thread: it ends the worker's 100 ms readiness wait at once
// instead of waiting it out. Over 20 rounds, waiting each out would take about a second in all.
TEST_F (UdpStreamHubPorts, LastUnsubscribeDoesNotWaitOutTheReadinessWait)
{
    constexpr int rounds = 20;
    double unsubscribingMs = 0;

    for (int i = 0; i < rounds; ++i)
    {
        RecordingListener listener;
        hub->subscribe (streamPort, &listener);
        ASSERT_TRUE (waitUntilBound (streamPort));
        // Waiting for a first tick ensures the worker is already in its loop, and so in its
        // readiness wait, when unsubscribe runs.
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return listener.tickCount.load() > 0; }, 2000));

        const auto start = juce::Time::getMillisecondCounterHiRes();
        hub->unsubscribe (streamPort, &listener);
        unsubscribingMs += juce::Time::getMillisecondCounterHiRes() - start;
        EXPECT_TRUE (isPortFree (streamPort));
    }

    // 500 ms lies between an unsubscribe that ends the wait at once and one that sits out roughly
    // a second over the 20 rounds.
    EXPECT_LT (unsubscribingMs, 500.0);
}

TEST_F (UdpStreamHubPorts, SharesThePortWithAnotherReusingSocketAndTicksWhileSilent)
{
    juce::DatagramSocket other (false);
    other.setEnablePortReuse (true);
    // This socket must bind first, with reuse enabled, so the hub's worker meets a port that is
    // already taken.
    ASSERT_TRUE (other.bindToPort (streamPort));

    RecordingListener listener;
    hub->subscribe (streamPort, &listener);
    // No datagram is ever sent here, so the five ticks come from the worker alone.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return listener.tickCount >= 5; }, 2000));
    hub->unsubscribe (streamPort, &listener);
}

// A port held by a socket that shares nothing cannot be bound: the worker keeps retrying, and its
// listeners still get their ticks meanwhile, so a receiver notices the silence.
TEST_F (UdpStreamHubPorts, TicksContinueWhileThePortCannotBeBound)
{
    juce::DatagramSocket blocker (false);
    blocker.setEnablePortReuse (false);
    ASSERT_TRUE (blocker.bindToPort (streamPort));

    RecordingListener listener;
    hub->subscribe (streamPort, &listener);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return listener.tickCount >= 3; }, 2000));

    blocker.shutdown();
    // The predicate resends on every poll because the worker binds only on one of its own retries
    // after the blocker shuts down; a single packet sent earlier could be lost.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return sendFrom ("127.0.0.2", streamPort, "x") && listener.packetCount > 0; }, 3000));

    const auto start = KVR::monotonicMs();
    hub->unsubscribe (streamPort, &listener);
    // Even after retrying binds, the unsubscribe has to finish within 250 ms.
    EXPECT_LT (KVR::monotonicMs() - start, 250);
}

TEST_F (UdpStreamHubPorts, TheHubGoesWithItsLastHolder)
{
    auto* first = hub.get();
    EXPECT_EQ (UdpStreamHub::getInstance().get(), first);

    std::weak_ptr<UdpStreamHub> watch = hub;
    // Dropping the fixture's pointer releases the last holder, so the hub is destroyed, and the
    // next getInstance builds a new one.
    hub.reset();
    EXPECT_TRUE (watch.expired());
    EXPECT_NE (UdpStreamHub::getInstance(), nullptr);
}
