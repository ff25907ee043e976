// The ground every networked test stands on, natively and under Wine (where the wineserver, not the
// test process, makes the sockets): a network of the test's own, with a loopback that works.
#include "support/TestSupport.h"
#include <gtest/gtest.h>

TEST (TestEnvironment, PrivateNetworkWithWorkingLoopback)
{
    REQUIRE_PRIVATE_NETWORK();

    juce::StreamingSocket listener;
    ASSERT_TRUE (listener.createListener (0, "127.0.0.1"));
    ASSERT_GT (listener.getBoundPort(), 0);

    juce::StreamingSocket client;
    ASSERT_TRUE (client.connect ("127.0.0.1", listener.getBoundPort(), 2000));
    const std::unique_ptr<juce::StreamingSocket> accepted (listener.waitForNextConnection());
    ASSERT_NE (accepted, nullptr);

    ASSERT_EQ (client.write ("ping", 4), 4);
    char received[4] {};
    ASSERT_EQ (accepted->waitUntilReady (true, 2000), 1);
    ASSERT_EQ (accepted->read (received, 4, true), 4);
    EXPECT_EQ (std::string (received, 4), "ping");
}
