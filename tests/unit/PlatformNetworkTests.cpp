// The platform layer's sockets against JUCE's, over loopback: the same tests check the POSIX and the
// Winsock implementations (the latter under Wine).
#include "platform/Ipv4Address.h"
#include "platform/PlatformNetwork.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>

namespace
{
    constexpr uint32_t loopback = 0x7f000001;

    int waitFor (const std::function<int (int)>& poll, int timeoutMs = 2000)
    {
        return Platform::waitSliced (poll, timeoutMs, {});
    }
}

TEST (PlatformNetwork, TcpProbeTellsAListeningPortFromAClosedOne)
{
    REQUIRE_PRIVATE_NETWORK();

    auto listener = std::make_unique<juce::StreamingSocket>();
    ASSERT_TRUE (listener->createListener (0, "127.0.0.1"));
    const auto port = (uint16_t) listener->getBoundPort();

    EXPECT_EQ (Platform::probeTcp (loopback, port, 2000, {}), Platform::Reachability::reachable);

    // A refused connect also looks finished to a readiness wait: it must not count as reachable.
    listener.reset();
    EXPECT_EQ (Platform::probeTcp (loopback, port, 2000, {}), Platform::Reachability::unreachable);

    Platform::TcpConnection connection;
    EXPECT_FALSE (connection.connect (loopback, port, 2000, {}));
}

TEST (PlatformNetwork, TcpConnectionExchangesBytesAndSeesThePeerClose)
{
    REQUIRE_PRIVATE_NETWORK();

    juce::StreamingSocket listener;
    ASSERT_TRUE (listener.createListener (0, "127.0.0.1"));

    Platform::TcpConnection connection;
    ASSERT_TRUE (connection.connect (loopback, (uint16_t) listener.getBoundPort(), 2000, {}));
    const std::unique_ptr<juce::StreamingSocket> peer (listener.waitForNextConnection());
    ASSERT_NE (peer, nullptr);

    // Nothing there yet: a read does not wait.
    char buffer[64] {};
    EXPECT_EQ (connection.waitReadable (0), 0);

    ASSERT_EQ (connection.sendOnce ("GET /info", 9), 9);
    ASSERT_EQ (peer->waitUntilReady (true, 2000), 1);
    ASSERT_EQ (peer->read (buffer, 9, true), 9);
    EXPECT_EQ (std::string (buffer, 9), "GET /info");

    ASSERT_EQ (peer->write ("reply", 5), 5);
    ASSERT_EQ (waitFor ([&] (int slice) { return connection.waitReadable (slice); }), 1);
    ASSERT_EQ (connection.receive (buffer, sizeof (buffer)), 5);
    EXPECT_EQ (std::string (buffer, 5), "reply");

    peer->close();
    ASSERT_EQ (waitFor ([&] (int slice) { return connection.waitReadable (slice); }), 1);
    EXPECT_EQ (connection.receive (buffer, sizeof (buffer)), 0) << "the peer's close reads as the end";
}

TEST (PlatformNetwork, UdpProbeSocketSendsAndReadsDatagramsCutToItsBuffer)
{
    REQUIRE_PRIVATE_NETWORK();

    juce::DatagramSocket peer;
    ASSERT_TRUE (peer.bindToPort (0, "127.0.0.1"));
    const auto peerPort = (uint16_t) peer.getBoundPort();

    Platform::UdpProbeSocket probe;
    constexpr uint16_t probePort = 4028;
    ASSERT_TRUE (probe.open (probePort));

    ASSERT_TRUE (probe.sendTo (loopback, peerPort, "Ciao", 4));
    char received[16] {};
    ASSERT_EQ (peer.waitUntilReady (true, 2000), 1);
    ASSERT_EQ (peer.read (received, sizeof (received), false), 4);
    EXPECT_EQ (std::string (received, 4), "Ciao");

    // A datagram longer than the reader's buffer gives its start; a short one whole; each with its sender.
    const std::string longReply (600, 'x'), shortReply ("SNR: \"0123456789\"");

    for (const auto& reply : { longReply, shortReply })
    {
        SCOPED_TRACE (reply.size());
        ASSERT_EQ (peer.write ("127.0.0.1", probePort, reply.data(), (int) reply.size()), (int) reply.size());
        ASSERT_EQ (waitFor ([&] (int slice) { return probe.waitReadable (slice); }), 1);

        char buffer[511] {};
        uint32_t sender = 0;
        const auto size = probe.receiveFrom (buffer, sizeof (buffer), sender);
        ASSERT_EQ (size, (int) std::min (reply.size(), sizeof (buffer)));
        EXPECT_EQ (std::string (buffer, (size_t) size), reply.substr (0, (size_t) size));
        EXPECT_EQ (sender, loopback);
    }

    EXPECT_EQ (probe.waitReadable (0), 0);
}

TEST (PlatformNetwork, InterfaceListLeavesLoopbackOut)
{
    REQUIRE_PRIVATE_NETWORK();

    const auto interfaces = Platform::ipv4Interfaces();
    ASSERT_TRUE (interfaces.has_value());

    // The test's own network has nothing but loopback.
    EXPECT_TRUE (interfaces->empty());
}

// Windows lists addresses apart from their adapters: rows of adapters without an address, or that are
// down, would each cost a needless probe (0.0.0.0 one to 255.255.255.255).
TEST (PlatformNetwork, AddressRowsKeepOnlyConnectedAdaptersWithARealAddress)
{
    const auto ip = [] (const char* text) { return *KVR::Ipv4Address::parse (text); };

    struct Case { const char* address; const char* mask; bool connected; const char* adapter; const char* kept; };
    const Case cases[] = {
        { "192.168.1.20", "255.255.255.0", true, "Ethernet", "192.168.1.20 192.168.1.255" },
        { "10.77.3.9", "255.255.0.0", true, "vEthernet", "10.77.3.9 10.77.255.255" },
        { "0.0.0.0", "0.0.0.0", true, "Wi-Fi", nullptr },
        { "10.8.0.5", "255.255.255.0", false, "VPN", nullptr },
        { "127.0.0.1", "255.0.0.0", true, "Loopback", nullptr },
        { "172.16.0.2", "255.255.255.0", true, "", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.address) + " on \"" + c.adapter + "\"");
        const auto kept = Platform::interfacesFromRows ({ { ip (c.address), ip (c.mask), c.connected, c.adapter } });

        if (c.kept == nullptr)
        {
            EXPECT_TRUE (kept.empty());
            continue;
        }

        ASSERT_EQ (kept.size(), 1u);
        EXPECT_EQ (KVR::Ipv4Address::toString (kept[0].address) + " " + KVR::Ipv4Address::toString (kept[0].broadcast), c.kept);
        EXPECT_EQ (kept[0].name, c.adapter);
    }
}

TEST (PlatformNetwork, UdpListenSocketSharesItsPortAndTellsTheSender)
{
    REQUIRE_PRIVATE_NETWORK();
    constexpr uint16_t port = 50014;

    // Another reuse socket already holds the port, as an instance's stream receiver does.
    juce::DatagramSocket receiver;
    receiver.setEnablePortReuse (true);
    ASSERT_TRUE (receiver.bindToPort (port));

    Platform::UdpListenSocket listener;
    ASSERT_TRUE (listener.open (port));

    juce::DatagramSocket sender;
    ASSERT_TRUE (sender.bindToPort (0, "127.0.0.1"));
    ASSERT_EQ (sender.write ("127.0.0.1", port, "x", 1), 1);

    ASSERT_EQ (waitFor ([&] (int slice) { return listener.waitReadable (slice); }), 1);
    char buffer[64] {};
    uint32_t from = 0;
    EXPECT_EQ (listener.receiveFrom (buffer, sizeof (buffer), from), 1);
    EXPECT_EQ (from, loopback);

    // A socket that does not share the port keeps a listener out.
    juce::DatagramSocket exclusive;
    exclusive.setEnablePortReuse (false);
    ASSERT_TRUE (exclusive.bindToPort (port + 1));
    Platform::UdpListenSocket shut;
    EXPECT_FALSE (shut.open (port + 1));
}
