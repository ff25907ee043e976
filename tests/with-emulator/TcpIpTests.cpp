#include "support/LinkTestSupport.h"
#include "support/TestSupport.h"
#include "EmulatedUnit.h"
#include "platform/MonotonicClock.h"
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>

using namespace KVR;
using LinkTestSupport::DeviceLink;
using LinkTestSupport::loopbackUnit;

namespace
{
    /** A bare TCP peer on loopback: answers every connection with `reply` and then holds it open, or,
        with `silent`, takes no connection at all (its backlog is full, so connection attempts go unanswered). */
    class RawPeer
    {
    public:
        RawPeer (const char* address, std::string replyToSend, bool silent) : reply (std::move (replyToSend))
        {
            listener = ::socket (AF_INET, SOCK_STREAM, 0);
            // Zero-initialised, so sin_port is 0 and bind lets the kernel pick a free port;
            // getsockname then reads the chosen one back into port, in host byte order.
            sockaddr_in a {};
            a.sin_family = AF_INET;
            ::inet_pton (AF_INET, address, &a.sin_addr);
            ::bind (listener, reinterpret_cast<sockaddr*> (&a), sizeof (a));
            ::listen (listener, 0);
            socklen_t length = sizeof (a);
            ::getsockname (listener, reinterpret_cast<sockaddr*> (&a), &length);
            port = ntohs (a.sin_port);

            // A silent peer starts no thread, so server stays unjoinable and the destructor skips
            // the join.
            if (silent)
            {
                // One waiting connection fills a backlog of 0; later SYNs are dropped unanswered.
                filler = ::socket (AF_INET, SOCK_STREAM, 0);
                ::connect (filler, reinterpret_cast<sockaddr*> (&a), sizeof (a));
                return;
            }

            // Serves a single connection: one accept, one recv of at most 1024 bytes, then the
            // reply. The recv is not checked to hold the whole request. The socket is kept in held
            // rather than closed, so the client never sees end of stream and has to end its own
            // wait.
            server = std::thread ([this]
            {
                const int client = ::accept (listener, nullptr, nullptr);

                if (client >= 0)
                {
                    char request[1024];
                    [[maybe_unused]] auto n = ::recv (client, request, sizeof (request), 0);
                    ::send (client, reply.data(), reply.size(), MSG_NOSIGNAL);
                    held = client;
                }
            });
        }

        // The listener is shut down and closed before the join, so a thread still blocked in
        // accept because no client came is released. held is read only after the join, which
        // orders the thread's write before it.
        ~RawPeer()
        {
            ::shutdown (listener, SHUT_RDWR);
            ::close (listener);

            if (server.joinable())
                server.join();

            for (int fd : { held, filler })
                if (fd >= 0)
                    ::close (fd);
        }

        // Kernel-chosen port that a DeviceLink should connect to.
        uint16_t port = 0;

    private:
        std::string reply;
        int listener = -1, held = -1, filler = -1;
        std::thread server;
    };

    struct Timed
    {
        int status;
        juce::String reply;
        int64_t elapsedMs;
    };

    // Times the whole requestPage call, connection included, so each case can be checked against a
    // window in milliseconds.
    Timed timedRequest (TcpIp& client, const juce::String& page, const juce::String& ip)
    {
        const auto start = monotonicMs();
        juce::String reply;
        const auto status = client.requestPage (page, ip, &reply);
        return { status, reply, monotonicMs() - start };
    }
}

TEST (TcpIp, RequestIsExactlyTwoHeaderLinesAndTheHostLineHasNoPort)
{
    REQUIRE_PRIVATE_NETWORK();
    emu::EmulatedUnit unit (loopbackUnit ("127.0.0.2", 50110));
    unit.start();
    // With the unit on a port other than 80, a Host line without a port shows the port is left out
    // even when it is not the default.
    ASSERT_NE (unit.httpPort(), 80);

    DeviceLink link (unit.httpPort());
    const auto reply = link.tcpIp->getPage ("/info", "127.0.0.2");

    EXPECT_EQ (reply, juce::String (emu::infoReply ("ORVELRC", 50110, false)));
    ASSERT_EQ (unit.requests().size(), 1u);
    // The raw bytes must match exactly: request line, Host without port, Connection: close, a
    // blank line, and nothing else.
    EXPECT_EQ (unit.requests()[0].raw, "GET /info HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n\r\n");
    EXPECT_EQ (link.tcpIp->getLastResponse(), reply);
}

TEST (TcpIp, ReplyBehaviours)
{
    REQUIRE_PRIVATE_NETWORK();
    emu::EmulatedUnit unit (loopbackUnit ("127.0.0.2", 50110));
    unit.start();

    const auto dinfo = juce::String (emu::dinfoReply ("ORVELRC", "ORV0000001", "127.0.0.2"));
    const std::string held = "HTTP/1.1 200 OK\r\n\r\nstill here";
    RawPeer holdingPeer ("127.0.0.3", held, false);

    struct Case
    {
        const char* name;
        LinkTestSupport::FaultSetter fault;
        const char* ip;
        const char* page;
        int status;
        std::function<bool (const juce::String&)> replyIsRight;
        int minMs, maxMs;
    };

    // Status 1 covers every answer that was read, even an empty, truncated or 404 one; only the
    // refused connection gives -6. The held reply comes back after 1.9 to 3 s, when the client
    // gives up waiting. Dripping at 40 ms per byte must end near replyDeadlineMs with a non-empty
    // proper prefix of the dinfo reply. The 200000-byte reply must come back as exactly
    // maxReplyBytes.
    const Case cases[] = {
        { "closes at once", [] (emu::Faults& f) { f.closeEarly = true; }, "127.0.0.2", "/dinfo", 1,
          [] (const juce::String& r) { return r.isEmpty(); }, 0, 1000 },
        { "keeps the connection open", {}, "127.0.0.3", "/dinfo", 1,
          [&] (const juce::String& r) { return r == juce::String (held); }, 1900, 3000 },
        { "silent", [] (emu::Faults& f) { f.neverAnswer = true; }, "127.0.0.2", "/dinfo", 1,
          [] (const juce::String& r) { return r.isEmpty(); }, 1900, 3000 },
        { "drips past the deadline", [] (emu::Faults& f) { f.answerSlowly = true; f.slowByteIntervalMs = 40; },
          "127.0.0.2", "/dinfo", 1,
          [&] (const juce::String& r) { return r.isNotEmpty() && r.length() < dinfo.length() && dinfo.startsWith (r); },
          TcpIp::replyDeadlineMs - 100, TcpIp::replyDeadlineMs + 1000 },
        { "404 is returned whole", {}, "127.0.0.2", "/nothing", 1,
          [] (const juce::String& r) { return r == juce::String (emu::notFoundReply()); }, 0, 1000 },
        { "oversized is cut at 64 KiB", [] (emu::Faults& f) { f.oversizedReplyBytes = 200000; }, "127.0.0.2", "/dinfo", 1,
          [] (const juce::String& r) { return r.length() == TcpIp::maxReplyBytes; }, 0, 2000 },
        { "refused", [] (emu::Faults& f) { f.refuseConnections = true; }, "127.0.0.2", "/dinfo", -6,
          [] (const juce::String& r) { return r.isEmpty(); }, 0, 1000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LinkTestSupport::setFault (unit, c.fault);
        DeviceLink link (juce::String (c.ip) == "127.0.0.3" ? holdingPeer.port : unit.httpPort());

        const auto result = timedRequest (*link.tcpIp, c.page, c.ip);

        EXPECT_EQ (result.status, c.status);
        EXPECT_TRUE (c.replyIsRight (result.reply)) << result.reply.substring (0, 200);
        EXPECT_GE (result.elapsedMs, c.minMs);
        EXPECT_LE (result.elapsedMs, c.maxMs);

        // After a failed connection getPage returns the text Error instead of an empty reply.
        if (c.status < 0)
        {
            EXPECT_EQ (link.tcpIp->getPage (c.page, c.ip), "Error");
        }
    }
}

TEST (TcpIp, FailedRequestKeepsTheLastResponse)
{
    REQUIRE_PRIVATE_NETWORK();
    emu::EmulatedUnit unit (loopbackUnit ("127.0.0.2", 50110));
    unit.start();
    DeviceLink link (unit.httpPort());

    const auto first = link.tcpIp->getPage ("/info", "127.0.0.2");
    ASSERT_TRUE (first.contains ("port"));

    unit.setFaults ([] { emu::Faults f; f.refuseConnections = true; return f; }());
    // A refused request returns -6 and must leave getLastResponse holding the earlier successful
    // page.
    EXPECT_EQ (link.tcpIp->requestPage ("/info", "127.0.0.2"), -6);
    EXPECT_EQ (link.tcpIp->getLastResponse(), first);
}

TEST (TcpIp, OnlyAPlainPageAndAStrictAddressMakeARequest)
{
    REQUIRE_PRIVATE_NETWORK();
    emu::EmulatedUnit unit (loopbackUnit ("127.0.0.2", 50110));
    unit.start();
    DeviceLink link (unit.httpPort());

    struct Case { const char* page; const char* ip; int logLines; };
    // Every row is refused with -3. The address must be a plain dotted quad: no name, no port
    // suffix, no leading zero in an octet and no line break. The page must begin with a slash and
    // carry no line break.
    const Case cases[] = {
        { "", "127.0.0.2", 1 },                          // no page: logged
        { "/dinfo", "", 0 },
        { "/dinfo", "localhost", 0 },                    // never a name look-up
        { "/dinfo", "127.0.0.2:80", 0 },
        { "/dinfo", "127.0.0.02", 0 },
        { "/dinfo", "127.0.0.2\r\nX-Injected: 1", 0 },
        { "/dinfo HTTP/1.0\r\nX-Injected: 1\r\n", "127.0.0.2", 0 },
        { "dinfo", "127.0.0.2", 0 },
    };

    int expectedLogLines = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.page) + " @ " + c.ip);
        EXPECT_EQ (link.tcpIp->requestPage (c.page, c.ip), -3);
        EXPECT_EQ (link.tcpIp->getPage (c.page, c.ip), "Error");
        // Only an empty page is logged, once by requestPage and once by getPage, hence two lines
        // per such row; the two lines differ only in the source location they carry.
        expectedLogLines += 2 * c.logLines;
        EXPECT_EQ (LinkTestSupport::logLines().size(), expectedLogLines);
    }

    // No accepted connection shows that every rejection happens before anything reaches the unit.
    EXPECT_EQ (unit.connectionsAccepted(), 0u);
    EXPECT_EQ (LinkTestSupport::logLines(),
               juce::StringArray ({ "202:::No webpage specified:::kvr_tcp_ip/TcpIp.cpp:::199:::",
                                    "202:::No webpage specified:::kvr_tcp_ip/TcpIp.cpp:::135:::" }));
}

TEST (TcpIp, Ping)
{
    REQUIRE_PRIVATE_NETWORK();
    emu::EmulatedUnit unit (loopbackUnit ("127.0.0.2", 50110));
    unit.start();
    RawPeer silentPeer ("127.0.0.4", {}, true);

    struct Case { const char* name; const char* ip; int port; bool refuse; int result; int minMs, maxMs; };
    // ping returns 1 once a TCP connection is accepted, and 0 otherwise. It returns 0 at once when
    // refused or when the address is invalid. Against the silent peer, whose full backlog leaves
    // the handshake unanswered, it returns 0 only after about pingTimeoutMs.
    const Case cases[] = {
        { "reachable", "127.0.0.2", unit.httpPort(), false, 1, 0, 1000 },
        { "refused", "127.0.0.2", unit.httpPort(), true, 0, 0, 1000 },
        { "silent", "127.0.0.4", silentPeer.port, false, 0, TcpIp::pingTimeoutMs - 100, TcpIp::pingTimeoutMs + 1000 },
        { "no address", "", unit.httpPort(), false, 0, 0, 100 },
        { "not an address", "127.0.0.2.", unit.httpPort(), false, 0, 0, 100 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Faults are replaced on each row, so only the refused row refuses.
        unit.setFaults ([&] { emu::Faults f; f.refuseConnections = c.refuse; return f; }());
        DeviceLink link (c.port);

        const auto start = monotonicMs();
        EXPECT_EQ (link.tcpIp->ping (c.ip), c.result);
        const auto elapsed = monotonicMs() - start;
        EXPECT_GE (elapsed, c.minMs);
        EXPECT_LE (elapsed, c.maxMs);
    }

    // The emulator records no request, so a ping connects without writing anything.
    EXPECT_TRUE (unit.requests().empty()) << "a ping sends nothing";
}

TEST (TcpIp, StopOrRemovingTheJobEndsAWaitWithinASlice)
{
    REQUIRE_PRIVATE_NETWORK();
    emu::EmulatedUnit unit (loopbackUnit ("127.0.0.2", 50110));
    unit.start();
    unit.setFaults ([] { emu::Faults f; f.neverAnswer = true; return f; }());
    RawPeer silentPeer ("127.0.0.4", {}, true);

    struct Case { const char* name; bool ping; bool byJobRemoval; };
    // Each row blocks a call on a peer that never answers, then ends it either with stop() or by
    // removing its pool job with interruption. The call must return within 250 ms of that.
    const Case cases[] = {
        { "request, stop()", false, false }, { "request, job removed", false, true },
        { "ping, stop()", true, false },     { "ping, job removed", true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeviceLink link (c.ping ? silentPeer.port : unit.httpPort());
        const juce::String ip (c.ping ? "127.0.0.4" : "127.0.0.2");
        std::atomic<int64_t> endedAt { 0 };

        juce::ThreadPool pool (1);
        pool.addJob ([&]
        {
            if (c.ping)
                link.tcpIp->ping (ip);
            else
                link.tcpIp->requestPage ("/dinfo", ip);

            endedAt = monotonicMs();
        });

        // Let the call get into its wait first.
        juce::Thread::sleep (400);
        // After 400 ms the call must still be waiting, otherwise the measured stop delay would
        // mean nothing.
        ASSERT_EQ (endedAt.load(), 0);
        const auto stopAt = monotonicMs();

        if (c.byJobRemoval)
            EXPECT_TRUE (pool.removeAllJobs (true, 1000));
        else
            link.tcpIp->stop();

        // Waits up to 2000 ms for the job to finish; the 250 ms bound is taken from the stop time
        // read just before stopping.
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return endedAt.load() != 0; }, 2000));
        EXPECT_LE (endedAt.load() - stopAt, 250);
    }
}

TEST (TcpIp, ConnectedIpFollowsDeviceIpAndIsPostedFromOtherThreads)
{
    DeviceLink link;

    link.setProperty (DEVICE_IP, "10.77.0.2");
    // Written from the message thread, DEVICE_IP is mirrored into SLAVE_CONNECTED_IP at once, and
    // an empty address clears it.
    EXPECT_EQ (link.state[SLAVE_CONNECTED_IP].toString(), "10.77.0.2");

    link.setProperty (DEVICE_IP, "");
    EXPECT_EQ (link.state[SLAVE_CONNECTED_IP].toString(), "");

    // A write from another thread is posted. The property is unchanged right after the join and
    // appears only once the message loop runs.
    std::thread ([&] { link.tcpIp->setConnectedIp ("10.77.0.3"); }).join();
    EXPECT_EQ (link.state[SLAVE_CONNECTED_IP].toString(), "") << "written on the message thread only";
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return link.state[SLAVE_CONNECTED_IP].toString() == "10.77.0.3"; }));

    // A value that is not a plain address is refused, and it clears the property rather than
    // keeping 10.77.0.3.
    link.tcpIp->setConnectedIp ("evil.example\r\n");
    EXPECT_EQ (link.state[SLAVE_CONNECTED_IP].toString(), "");
}
