// The whole road as a DAW drives it: the plug-in loaded from its file, its window open in ours, and an
// emulated unit on the veth test network. This host has no JUCE and cannot look inside the processor: it
// sees only what crosses the plug-in's CLAP functions and what the unit receives.
#include "X11HostWindow.h"
#include "EmulatedUnit.h"
#include "NetNamespace.h"
#include "TestNetwork.h"
#include "support/OwnFolders.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

using namespace ClapHost;

namespace
{
    bool acceptsTcp (const std::string& address, uint16_t port, int timeoutMs)
    {
        const auto s = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);

        if (s < 0)
            return false;

        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons (port);
        ::inet_pton (AF_INET, address.c_str(), &to.sin_addr);

        auto connected = ::connect (s, reinterpret_cast<const sockaddr*> (&to), sizeof (to)) == 0;

        if (! connected && errno == EINPROGRESS)
        {
            pollfd p { s, POLLOUT, 0 };
            int error = 0;
            socklen_t length = sizeof (error);
            // A refused connect shows as writable too: only SO_ERROR tells.
            connected = ::poll (&p, 1, timeoutMs) == 1
                     && ::getsockopt (s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }

        ::close (s);
        return connected;
    }

    /** A link that has just come up can drop the first packets under load: wait until the unit takes a
        connection, trying afresh often rather than waiting for the kernel's own SYN retry. */
    bool waitUntilReachable (emu::TestNetwork& network, size_t index, int timeoutMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        while (! acceptsTcp (network.unitAddress (index), network.unit (index).httpPort(), 200))
            if (std::chrono::steady_clock::now() > end)
                return false;

        return true;
    }

    int requestsFrom (const emu::EmulatedUnit& unit, const std::string& address, const std::string& prefix)
    {
        int n = 0;

        for (const auto& r : unit.requests())
            if (r.fromAddress == address && r.target.rfind (prefix, 0) == 0)
                ++n;

        return n;
    }

    /** The values "/knob?" requests from the address carried for one control, in order. */
    std::vector<double> knobValuesFrom (const emu::EmulatedUnit& unit, const std::string& address, int id)
    {
        std::vector<double> values;

        for (const auto& r : unit.requests())
            if (r.fromAddress == address)
                for (const auto& [pairId, value] : emu::parseKnobQuery (r.target))
                    if (pairId == id)
                        values.push_back (value);

        return values;
    }

    std::string describe (const emu::EmulatedUnit& unit)
    {
        std::ostringstream text;
        text << "the unit received:";

        for (const auto& r : unit.requests())
            text << "\n  " << r.fromAddress << " " << r.method << " " << r.target;

        return text.str();
    }

    /** The network outlives every plug-in instance (they go in TearDown), so none of them talks to a unit
        that has already gone, even when a test stops part-way. */
    class ClapOnTheTestNetworkFixture : public ClapHostTest
    {
    protected:
        explicit ClapOnTheTestNetworkFixture (Options options) : ClapHostTest (options) {}

        /** Runs the instance's host as a DAW with the transport stopped: the main loop, and a block every
            ~10 ms whose output events go to the sink. */
        bool runUntil (Instance& i, EventSink& sink, const std::function<bool()>& condition, int timeoutMs)
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
            EventList none;
            StereoBlock block (64, false);

            while (! condition())
            {
                if (std::chrono::steady_clock::now() >= end)
                    return false;

                EXPECT_EQ (i.host.processOnAudioThread (i.plugin, block.process (none.in(), sink.out())),
                           HostAbi::processContinue);
                i.host.pump (i.plugin, 10);
            }

            return true;
        }

        static bool sawValue (const EventSink& sink, HostAbi::Id id, double value)
        {
            return std::any_of (sink.events.begin(), sink.events.end(), [&] (const EventSink::Event& e)
            {
                return e.type == HostAbi::eventParamValue && e.id == id && std::abs (e.value - value) < 0.01;
            });
        }

        /** The event types the sink received for one parameter, in order. */
        static std::vector<uint16_t> typesFor (const EventSink& sink, HostAbi::Id id)
        {
            std::vector<uint16_t> types;

            for (const auto& e : sink.events)
                if (e.id == id)
                    types.push_back (e.type);

            return types;
        }

        // The plug-in keeps settings and a log there.
        TestSupport::FreshUserFolders home;
        std::unique_ptr<emu::TestNetwork> network;
    };

    // The unit is found alike whether or not the host answers the plug-in's request_callback.
    using ClapOnTheTestNetwork = ForEachHostKind<ClapOnTheTestNetworkFixture>;
} // namespace

INSTANTIATE_TEST_SUITE_P (TimerHosts, ClapOnTheTestNetwork, ::testing::ValuesIn (hostsWithTimers()), hostKindName);

TEST_P (ClapOnTheTestNetwork, WindowOpenUnitFoundKnobsTravelBothWays)
{
    ASSERT_TRUE (emu::inPrivateNetworkNamespace()) << "runs only inside a private network namespace (use ctest)";
    ASSERT_TRUE (home.isReady());
    ASSERT_NO_THROW (network = std::make_unique<emu::TestNetwork>());

    emu::UnitConfig config;
    config.serial = "ORVR000001";
    auto& unit = network->addUnit (config);
    // A value the plug-in cannot have of itself: seeing it shows that the unit's report arrived.
    unit.turnKnob (3, 151.0, false);
    ASSERT_TRUE (waitUntilReachable (*network, 0));
    const auto us = network->hostAddress();

    HostWindow window;
    ASSERT_NE (window.display, nullptr) << "no X display";
    auto& i = makeInstance();
    ASSERT_NE (i.gui, nullptr);
    ASSERT_TRUE (activate (i));

    // The window opened as a DAW opens it: that lets the instance look for its unit.
    ASSERT_TRUE (i.gui->create (i.plugin, HostAbi::ids::guiX11, false));
    uint32_t width = 0, height = 0;
    ASSERT_TRUE (i.gui->getSize (i.plugin, &width, &height));
    const auto parent = window.clapWindow();
    ASSERT_TRUE (i.gui->setParent (i.plugin, &parent));
    ASSERT_TRUE (i.gui->show (i.plugin));
    ASSERT_TRUE (host.pumpUntil (i.plugin, [&] { return window.mappedChildren().size() == 1; }))
        << "the plug-in's window is not a mapped child of the host's";

    // Found: the unit is asked who it is and where it streams, from our side of the network.
    EventSink sink;
    ASSERT_TRUE (runUntil (i, sink, [&]
    {
        return requestsFrom (unit, us, "/dinfo") > 0 && requestsFrom (unit, us, "/info") > 0;
    }, 45000)) << describe (unit);

    // Connected: the first report is taken over, and the value reaches the host as a DAW learns it.
    ASSERT_TRUE (runUntil (i, sink, [&]
    {
        return std::abs (valueOf (i, 3) - 151.0) < 0.01 && sawValue (sink, 3, 151.0);
    }, 15000)) << "knob 3 is " << valueOf (i, 3) << "; " << describe (unit);

    // Let the values just taken over out of their echo window (50 ms), so that ours is not held back.
    runUntil (i, sink, [] { return false; }, 300);

    // Host → unit: automation of a knob in a block.
    sink.events.clear();
    EventList automation;
    automation.addValue (5, 77.0);
    StereoBlock block (64, false);
    ASSERT_EQ (host.processOnAudioThread (i.plugin, block.process (automation.in(), sink.out())),
               HostAbi::processContinue);
    EXPECT_NEAR (valueOf (i, 5), 77.0, 0.01);
    EXPECT_TRUE (runUntil (i, sink, [&]
    {
        const auto values = knobValuesFrom (unit, us, 5);
        return std::find (values.begin(), values.end(), 77.0) != values.end();
    }, 5000)) << describe (unit);
    EXPECT_EQ (unit.control (5).value, 77.0);
    EXPECT_FALSE (sawValue (sink, 5, 77.0)) << "the host's own change came back to it";

    // Unit → host: a knob turned by hand at the unit takes the control, and the host hears of it as of a
    // gesture, not as automation it wrote.
    sink.events.clear();
    const auto flushRequests = host.flushRequests.load();
    unit.turnKnob (7, 200.0, true);
    ASSERT_TRUE (runUntil (i, sink, [&] { return sawValue (sink, 7, 200.0); }, 5000))
        << "knob 7 is " << valueOf (i, 7);
    EXPECT_NEAR (valueOf (i, 7), 200.0, 0.01);
    EXPECT_GT (host.flushRequests.load(), flushRequests);
    EXPECT_EQ (typesFor (sink, 7), (std::vector<uint16_t> { HostAbi::eventParamGestureBegin, HostAbi::eventParamValue,
                                                            HostAbi::eventParamGestureEnd }));

    // What the hand set is not sent back to the unit.
    runUntil (i, sink, [] { return false; }, 300);
    EXPECT_TRUE (knobValuesFrom (unit, us, 7).empty()) << describe (unit);
    EXPECT_EQ (unit.control (7).value, 200.0);

    const auto paint = waitForPaint (host, i.plugin, window, width, height,
                                     std::string ("clap-on-the-test-network-") + GetParam().name + ".png");
    EXPECT_TRUE (paint.painted()) << paint;

    // Closed and removed while still active, as a DAW does when a track is deleted during playback.
    i.gui->destroy (i.plugin);
    i.destroy();
    EXPECT_EQ (host.timerCount(), 0u);
    EXPECT_TRUE (host.registeredFds().empty());
}

namespace
{
    /** What reaches the unit from one address: connections, requests and probes. */
    struct Traffic
    {
        uint64_t connections = 0;
        int requests = 0, probes = 0;

        static Traffic from (const emu::EmulatedUnit& unit, const std::string& address)
        {
            Traffic t;
            t.connections = unit.connectionsAccepted();
            t.requests = requestsFrom (unit, address, "/");

            for (const auto& p : unit.probes())
                t.probes += p.fromAddress == address ? 1 : 0;

            return t;
        }

        bool operator== (const Traffic& o) const
        {
            return connections == o.connections && requests == o.requests && probes == o.probes;
        }
    };

    std::ostream& operator<< (std::ostream& os, const Traffic& t)
    {
        return os << t.connections << " connections, " << t.requests << " requests, " << t.probes << " probes";
    }

    // One host kind is enough here: the instance found its unit alike with either above.
    class DestroyedClapOnTheTestNetwork : public ClapOnTheTestNetworkFixture
    {
    protected:
        DestroyedClapOnTheTestNetwork() : ClapOnTheTestNetworkFixture ({}) {}
    };
}

// A host that destroys an instance on a thread of its own while its main thread, JUCE's message thread, runs
// on: the destroy is refused and the instance stays. The host frees its side, and the instance, which another
// instance's loop keeps serving, neither calls it again nor talks to its unit, whatever the unit reports.
TEST_F (DestroyedClapOnTheTestNetwork, ALeftInstanceCallsNoHostAndSendsNothingWhateverTheUnitReports)
{
    ASSERT_TRUE (emu::inPrivateNetworkNamespace()) << "runs only inside a private network namespace (use ctest)";
    ASSERT_TRUE (home.isReady());
    ASSERT_NO_THROW (network = std::make_unique<emu::TestNetwork>());

    auto& unit = network->addUnit();
    unit.turnKnob (3, 151.0, false);
    ASSERT_TRUE (waitUntilReachable (*network, 0));
    const auto us = network->hostAddress();

    // Never freed: an instance that went on calling its host after destroy would use freed memory here.
    auto* leftHost = new Host();
    HostWindow window;
    ASSERT_NE (window.display, nullptr) << "no X display";
    Instance left (*entry, *leftHost);
    ASSERT_NE (left.plugin, nullptr);
    leftHost->pump (left.plugin, 30);
    ASSERT_TRUE (activate (left));

    const auto parent = window.clapWindow();
    ASSERT_TRUE (left.gui->create (left.plugin, HostAbi::ids::guiX11, false));
    ASSERT_TRUE (left.gui->setParent (left.plugin, &parent));
    ASSERT_TRUE (left.gui->show (left.plugin));

    EventSink sink;
    ASSERT_TRUE (runUntil (left, sink, [&] { return std::abs (valueOf (left, 3) - 151.0) < 0.01; }, 60000))
        << "knob 3 is " << valueOf (left, 3) << "; " << describe (unit);

    // Another instance's loop goes on serving JUCE's messages, the left one's among them.
    auto& other = makeInstance();
    runUntil (left, sink, [] { return false; }, 300);

    // Automation just before the destroy: its knob value waits for the message thread, which runs nothing
    // from here until the destroy has returned.
    EventList automation;
    automation.addValue (5, 77.0);
    StereoBlock block (64, false);
    ASSERT_EQ (leftHost->processOnAudioThread (left.plugin, block.process (automation.in(), sink.out())),
               HostAbi::processContinue);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    left.gui->destroy (left.plugin);

    std::thread ([&] { left.destroy(); leftHost->freeHostSide(); }).join();

    // What was on its way before the destroy returned has arrived by now.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    const auto traffic = Traffic::from (unit, us);

    // A knob turned by hand is reported, then the unit's stream falls silent (its reachability would be checked).
    const auto datagrams = unit.datagramsSent();
    unit.turnKnob (7, 200.0, true);
    host.pump (other.plugin, 1500);
    EXPECT_GT (unit.datagramsSent(), datagrams + 5) << "the unit reported nothing";

    unit.setFaults ([] { emu::Faults f; f.silentStream = true; return f; }());
    host.pump (other.plugin, 6000);

    for (const auto& v : leftHost->violations())
        ADD_FAILURE() << v;

    EXPECT_EQ (Traffic::from (unit, us), traffic) << describe (unit);
}
