/*
 * Emulates a networked unit for tests: an HTTP server, a periodic UDP report stream and a
 * discovery responder, each on its own socket and thread. EmulatedUnit keeps the lasting State
 * (controls, faults, records, counters) behind one mutex. Each start or restart builds a Run that
 * owns the sockets and threads until it is destroyed. Run's constructor blocks until every service
 * thread has opened its sockets, and throws the first error any of them hit. The loops reread the
 * faults from State on every pass and wait in poll beside an eventfd, so shutDown wakes them at
 * once. A reboot restarts on a separate thread, which stop, start or another reboot can cancel
 * through lifecycleLock and restartCancelled.
 */
#include "EmulatedUnit.h"

#include "Clock.h"
#include "NetNamespace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <stdexcept>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace emu
{

// Everything that outlives a Run. The mutex guards the plain fields; the atomic counters are read
// without it.
struct EmulatedUnit::State
{
    mutable std::mutex lock;
    UnitConfig config;
    Controls controls {};
    int gainReduction = 0;
    Faults faults;
    std::vector<HttpRequestRecord> requests;
    std::vector<ProbeRecord> probes;
    std::string lastError;
    std::string streamDestination;
    std::uint16_t boundHttpPort = 0;

    // Raised by setFaults under the lock; httpLoop publishes the generation it has acted on, and
    // setFaults waits for that.
    std::atomic<std::uint64_t> faultsGeneration { 0 };
    std::atomic<std::uint64_t> datagramsSent { 0 };
    std::atomic<std::uint64_t> connectionsAccepted { 0 };

    // Copies the faults under the lock, so a pass of a loop works from one consistent set for its
    // whole length.
    Faults faultsNow() const
    {
        std::lock_guard<std::mutex> l (lock);
        return faults;
    }
};

namespace
{
    constexpr int sliceMs = 20;              // longest wait before a thread looks at its stop flag again
    // Cap on one request's head: readRequest stops reading once this much has arrived, even
    // without the blank line.
    constexpr std::size_t maxRequestBytes = 16 * 1024;
    // Whole-request limit in readRequest, counted from when the connection thread starts reading.
    constexpr int requestDeadlineMs = 5000;

    std::string errnoText (const std::string& what)
    {
        return what + ": " + std::strerror (errno);
    }

    std::uint32_t parseIpv4 (const std::string& text, const char* what)
    {
        in_addr a {};

        if (::inet_pton (AF_INET, text.c_str(), &a) != 1)
            throw std::invalid_argument (std::string (what) + " is not a dotted IPv4 address: '" + text + "'");

        return ntohl (a.s_addr);
    }

    sockaddr_in socketAddress (std::uint32_t hostOrderIp, std::uint16_t port)
    {
        sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl (hostOrderIp);
        sa.sin_port = htons (port);
        return sa;
    }

    std::string dotted (std::uint32_t hostOrderIp)
    {
        in_addr a {};
        a.s_addr = htonl (hostOrderIp);
        char text[INET_ADDRSTRLEN] {};
        ::inet_ntop (AF_INET, &a, text, sizeof (text));
        return text;
    }

    bool isLoopback (std::uint32_t hostOrderIp)
    {
        return (hostOrderIp >> 24) == 127;
    }

    // Move-only owner of a descriptor. -1 means empty, and reset closes the held descriptor before
    // taking the new one.
    class Fd
    {
    public:
        Fd() = default;
        explicit Fd (int f) : fd (f) {}
        Fd (Fd&& o) noexcept : fd (o.release()) {}
        Fd& operator= (Fd&& o) noexcept { reset (o.release()); return *this; }
        ~Fd() { reset(); }

        int get() const { return fd; }
        bool valid() const { return fd >= 0; }
        int release() { auto f = fd; fd = -1; return f; }
        void reset (int f = -1) { if (fd >= 0) ::close (fd); fd = f; }

    private:
        int fd = -1;
    };

    Fd makeSocket (int type)
    {
        // Non-blocking, so accept, recv and send return EAGAIN instead of stalling a thread that
        // must keep watching the stop signal.
        Fd s (::socket (AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));

        if (! s.valid())
            throw std::runtime_error (errnoText ("socket"));

        return s;
    }

    void setIntOption (int fd, int option)
    {
        const int one = 1;

        if (::setsockopt (fd, SOL_SOCKET, option, &one, sizeof (one)) != 0)
            throw std::runtime_error (errnoText ("setsockopt"));
    }

    void bindTo (int fd, std::uint32_t ip, std::uint16_t port)
    {
        auto sa = socketAddress (ip, port);

        if (::bind (fd, reinterpret_cast<sockaddr*> (&sa), sizeof (sa)) != 0)
            throw std::runtime_error (errnoText ("bind " + dotted (ip) + ":" + std::to_string (port)));
    }

    // Reads back the port the kernel chose, which is how a bind to port 0 learns its real number.
    std::uint16_t localPort (int fd)
    {
        sockaddr_in sa {};
        socklen_t len = sizeof (sa);
        ::getsockname (fd, reinterpret_cast<sockaddr*> (&sa), &len);
        return ntohs (sa.sin_port);
    }

    /** The broadcast address of the subnet that holds `ip`, from the calling thread's interfaces. */
    std::uint32_t subnetBroadcast (std::uint32_t ip)
    {
        ifaddrs* list = nullptr;

        if (::getifaddrs (&list) != 0)
            throw std::runtime_error (errnoText ("getifaddrs"));

        std::optional<std::uint32_t> result;
        bool found = false;

        for (auto* i = list; i != nullptr; i = i->ifa_next)
        {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || i->ifa_netmask == nullptr)
                continue;

            const auto a = ntohl (reinterpret_cast<sockaddr_in*> (i->ifa_addr)->sin_addr.s_addr);

            if (a != ip)
                continue;

            found = true;

            if ((i->ifa_flags & IFF_BROADCAST) != 0)
            {
                // Computed, not taken from ifa_broadaddr, which may hold anything the interface was given.
                const auto m = ntohl (reinterpret_cast<sockaddr_in*> (i->ifa_netmask)->sin_addr.s_addr);
                result = (a & m) | ~m;
            }

            // Stops at the first interface holding ip, even when that interface has no broadcast
            // flag.
            break;
        }

        ::freeifaddrs (list);

        if (result)
            return *result;

        if (isLoopback (ip))
            return parseIpv4 ("127.0.0.1", "loopback");

        throw std::runtime_error (found ? "the interface of " + dotted (ip) + " has no broadcast address; give a stream target"
                                        : "no interface holds " + dotted (ip));
    }

    std::string requestTarget (const std::string& raw, std::string& method)
    {
        const auto lineEnd = raw.find_first_of ("\r\n");
        const auto line = raw.substr (0, lineEnd);
        const auto firstSpace = line.find (' ');

        if (firstSpace == std::string::npos)
            return {};

        method = line.substr (0, firstSpace);
        const auto secondSpace = line.find (' ', firstSpace + 1);
        auto target = line.substr (firstSpace + 1, secondSpace == std::string::npos ? std::string::npos
                                                                                   : secondSpace - firstSpace - 1);

        if (target.rfind ("http://", 0) == 0)
        {
            const auto pathStart = target.find ('/', 7);
            target = pathStart == std::string::npos ? "/" : target.substr (pathStart);
        }

        return target;
    }
} // namespace

//==============================================================================
/** One period of the unit being up: its sockets and threads, from start (or restart) to stop (or reboot). */
class EmulatedUnit::Run
{
public:
    // Starts two or three service threads and blocks until each has reported on its open step. If
    // any failed, it stops and joins all of them, then throws the first error.
    Run (State& s, UnitConfig c) : state (s), config (std::move (c)), stopFd (::eventfd (0, EFD_CLOEXEC))
    {
        if (! stopFd.valid())
            throw std::runtime_error (errnoText ("eventfd"));

        bindIp = parseIpv4 (config.bindAddress, "bind address");
        // Each serviceThread decrements this exactly once, whether its open worked or not, so the
        // wait below ends even after a failure.
        pendingStarts = config.discoveryPort != 0 ? 3 : 2;

        // Threads start in the body, after every member they use has been constructed.
        httpThread = std::thread ([this] { serviceThread ([this] { openListener (false); }, [this] { httpLoop(); }); });
        streamThread = std::thread ([this] { serviceThread ([this] { openStream(); }, [this] { streamLoop(); }); });

        if (config.discoveryPort != 0)
            discoveryThread = std::thread ([this] { serviceThread ([this] { openDiscovery(); }, [this] { discoveryLoop(); }); });

        std::unique_lock<std::mutex> l (startLock);
        started.wait (l, [this] { return pendingStarts == 0; });

        if (! startError.empty())
        {
            l.unlock();
            shutDown();
            throw std::runtime_error ("emulated unit " + config.bindAddress + ": " + startError);
        }
    }

    // shutDown joins every thread before the Fd members close the sockets those threads use.
    ~Run() { shutDown(); }

    std::uint16_t httpPort() const { return boundHttpPort; }
    std::string destination() const { return dotted (ntohl (streamDest.sin_addr.s_addr)) + ":" + std::to_string (ntohs (streamDest.sin_port)); }
    std::uint64_t appliedFaultsGeneration() const { return appliedGeneration.load(); }

    // Called from the stream thread and from sendDatagram on a test's thread, on the socket and
    // destination fixed in openStream.
    bool send (const std::string& bytes)
    {
        const auto n = ::sendto (streamFd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr*> (&streamDest), sizeof (streamDest));

        // A failed sendto, including EAGAIN from the non-blocking socket, returns false and leaves
        // datagramsSent unchanged.
        if (n < 0)
            return false;

        ++state.datagramsSent;
        return true;
    }

private:
    // One accepted connection's thread. done is its last step, so httpLoop can join it without
    // blocking. Connections sit in a std::list because each thread holds a reference to its own
    // element, which must not move.
    struct Connection
    {
        std::thread thread;
        std::atomic<bool> done { false };
    };

    //==============================================================================
    void serviceThread (const std::function<void()>& open, const std::function<void()>& loop)
    {
        // Runs on each service thread: switches namespace when configured, opens the sockets,
        // reports to the constructor, then runs the loop only if opening worked.
        std::string error;

        try
        {
            if (config.netnsFd >= 0)
                enterNetworkNamespace (config.netnsFd);

            // Checked after any switch, so the check applies to the namespace the sockets will be
            // made in.
            requirePrivateNetworkNamespace ("the emulated unit");
            open();
        }
        catch (const std::exception& e)
        {
            error = e.what();
        }

        {
            std::lock_guard<std::mutex> l (startLock);

            // Only the first error is kept; errors from other threads are dropped.
            if (! error.empty() && startError.empty())
                startError = error;

            --pendingStarts;
            started.notify_all();
        }

        if (error.empty())
            loop();
    }

    void shutDown()
    {
        // Set before the write, so any thread woken by the eventfd, or checking between polls,
        // sees it.
        stopping = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write (stopFd.get(), &one, sizeof (one)); // never read: wakes every poll

        for (auto* t : { &httpThread, &streamThread, &discoveryThread })
            if (t->joinable())
                t->join();
    }

    /** Waits for one of the events on fd (if any) or the stop signal, at most timeoutMs; true when fd is ready. */
    bool waitFor (int fd, short events, int timeoutMs) const
    {
        // With fd < 0 only the stop descriptor is polled, which makes the call an interruptible
        // sleep of timeoutMs.
        pollfd fds[2] = { { stopFd.get(), POLLIN, 0 }, { fd, events, 0 } };
        const auto r = ::poll (fds, fd >= 0 ? 2 : 1, std::max (0, timeoutMs));
        // A wake caused by stopping returns false even when fd is also ready, so callers fall
        // through to their own stopping check.
        return r > 0 && ! stopping && fd >= 0 && fds[1].revents != 0;
    }

    //==============================================================================
    void openListener (bool unanswered)
    {
        // On a reopen the port bound first is reused, so the address a test already holds stays
        // valid across fault changes.
        auto s = makeSocket (SOCK_STREAM);
        setIntOption (s.get(), SO_REUSEADDR);
        const std::uint16_t port = boundHttpPort;
        bindTo (s.get(), bindIp, port != 0 ? port : config.httpPort);

        // A backlog of 0 works together with the filler connect below; the normal mode uses 64.
        if (::listen (s.get(), unanswered ? 0 : 64) != 0)
            throw std::runtime_error (errnoText ("listen"));

        // Stored in the atomic so that httpPort() on the constructing thread can read it.
        boundHttpPort = localPort (s.get());

        if (unanswered)
        {
            // One waiting connection fills a backlog of 0; later connects get no answer at all.
            auto f = makeSocket (SOCK_STREAM);
            auto sa = socketAddress (bindIp, boundHttpPort);
            [[maybe_unused]] auto r = ::connect (f.get(), reinterpret_cast<sockaddr*> (&sa), sizeof (sa));
            filler = std::move (f);
        }

        listener = std::move (s);
        listenerUnanswered = unanswered;
    }

    void httpLoop()
    {
        // Connection threads of this loop. Each is joined once it sets done, and all that remain
        // are joined when the loop ends.
        std::list<Connection> connections;

        while (! stopping)
        {
            // The generation is read before the faults, so the one published below is never newer
            // than the faults acted on.
            const auto generation = state.faultsGeneration.load();
            const auto faults = state.faultsNow();
            const auto refuse = faults.refuseConnections;
            const auto unanswered = ! refuse && faults.connectsUnanswered;

            // refuse leaves the port closed; the first pass after refuse is cleared reopens it
            // through the branch below.
            if (refuse)
            {
                listener.reset();
                filler.reset();
            }
            else if (! listener.valid() || unanswered != listenerUnanswered)
            {
                // Reopened when missing or when the unanswered mode changed, since listen fixes
                // the backlog.
                listener.reset();
                filler.reset();
                try { openListener (unanswered); } catch (const std::exception&) {} // tried again next slice
            }

            // Published once the listener matches the faults; setFaults waits for exactly this.
            appliedGeneration = generation;

            if (unanswered)
            {
                waitFor (-1, 0, sliceMs);   // nothing is ever accepted
                continue;
            }

            // Reaps finished connection threads without blocking on live ones.
            connections.remove_if ([] (Connection& c) {
                if (! c.done)
                    return false;

                c.thread.join();
                return true;
            });

            if (! waitFor (listener.get(), POLLIN, sliceMs))
                continue;

            sockaddr_in from {};
            socklen_t fromLen = sizeof (from);
            // A failed accept, such as EAGAIN after a wake another client took, just goes round
            // the loop.
            Fd client (::accept4 (listener.get(), reinterpret_cast<sockaddr*> (&from), &fromLen, SOCK_CLOEXEC | SOCK_NONBLOCK));

            if (! client.valid())
                continue;

            ++state.connectionsAccepted;
            // emplace_back into a list gives c a fixed address that the thread can keep for its
            // whole life.
            auto& c = connections.emplace_back();
            const auto fromAddress = dotted (ntohl (from.sin_addr.s_addr));
            // The descriptor is released into the lambda and wrapped again there, so the
            // connection thread owns closing it.
            c.thread = std::thread ([this, &c, fd = client.release(), fromAddress] {
                serveConnection (Fd (fd), fromAddress);
                c.done = true;
            });
        }

        listener.reset();
        filler.reset();

        for (auto& c : connections)
            c.thread.join();
    }

    void serveConnection (Fd client, const std::string& fromAddress)
    {
        // An empty read (peer closed, stop, deadline or error with nothing received) leaves no
        // record and sends no answer.
        const auto raw = readRequest (client.get());

        if (raw.empty())
            return;

        HttpRequestRecord record;
        record.arrivalMs = monotonicMs();
        record.fromAddress = fromAddress;
        record.raw = raw;
        record.target = requestTarget (raw, record.method);

        // The query string is cut off only for routing; the record keeps the full target.
        const auto path = record.target.substr (0, record.target.find ('?'));
        const auto knobs = path == "/knob" ? parseKnobQuery (record.target) : std::vector<std::pair<int, double>>();
        Faults faults;

        {
            // The record and any knob changes go in under one lock, and the faults copied here
            // govern this whole answer.
            std::lock_guard<std::mutex> l (state.lock);
            state.requests.push_back (record);

            for (auto& [id, value] : knobs)
                state.controls[static_cast<std::size_t> (id)].value = value;

            faults = state.faults;
        }

        // Holds the connection without sending until the client closes or the unit stops.
        if (faults.neverAnswer)
        {
            drainUntilClosed (client.get(), -1);
            return;
        }

        std::string reply;

        if (path == "/dinfo")
            reply = dinfoReply (faults.dinfoName.value_or (config.deviceName), faults.dinfoSerial.value_or (config.serial),
                                config.bindAddress);
        else if (path == "/info")
            reply = infoReply (config.deviceName, faults.infoPort.value_or (config.streamPort), faults.infoServerError);
        else if (path == "/knob")
            reply = okReply();
        else
            reply = notFoundReply();

        if (faults.oversizedReplyBytes > 0)
            reply = padReply (std::move (reply), faults.oversizedReplyBytes);

        // Sends only the first closeEarlyAfterBytes, then returns so the Fd closes the socket.
        // substr copes with a count past the end, and 0 sends nothing.
        if (faults.closeEarly)
        {
            sendReply (client.get(), reply.substr (0, faults.closeEarlyAfterBytes), faults);
            return;
        }

        if (sendReply (client.get(), reply, faults))
        {
            // Closing with unread input would reset the connection and could cost the client our reply.
            ::shutdown (client.get(), SHUT_WR);
            // Waits at most a second for the client to close after our write side is shut.
            drainUntilClosed (client.get(), 1000);
        }
    }

    std::string readRequest (int fd) const
    {
        // Reads until the blank line that ends the head, 16 KiB, the 5 s limit, a stop, EOF or a
        // hard error, whichever comes first. Bytes after the head are kept only if they arrived in
        // the same reads.
        std::string raw;
        const auto deadline = monotonicMs() + requestDeadlineMs;
        char buffer[4096];

        while (! stopping && raw.find ("\r\n\r\n") == std::string::npos && raw.size() < maxRequestBytes)
        {
            const auto left = deadline - monotonicMs();

            if (left <= 0)
                break;

            // Polls in steps of at most 50 ms so the limit and the stop flag are checked often.
            if (! waitFor (fd, POLLIN, static_cast<int> (std::min<std::int64_t> (left, 50))))
                continue;

            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

            if (n > 0)
                raw.append (buffer, static_cast<std::size_t> (n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                break;
        }

        return raw;
    }

    /** Reads and drops input until the peer closes, the unit stops or timeoutMs (-1: no limit) passes. */
    void drainUntilClosed (int fd, int timeoutMs) const
    {
        // -1 means no limit, as for neverAnswer, which then ends only on peer close or stop.
        const auto deadline = timeoutMs < 0 ? INT64_MAX : monotonicMs() + timeoutMs;
        char buffer[4096];

        while (! stopping && monotonicMs() < deadline)
        {
            if (! waitFor (fd, POLLIN, 50))
                continue;

            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

            // EAGAIN or EINTR after a wake loops again; EOF or any other error ends the drain.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return;
        }
    }

    bool sendReply (int fd, const std::string& reply, const Faults& faults) const
    {
        // answerSlowly passes one byte per send call; otherwise the whole remainder goes at once,
        // waiting on POLLOUT after EAGAIN.
        const std::size_t chunk = faults.answerSlowly ? 1 : reply.size();
        std::size_t sent = 0;

        while (sent < reply.size())
        {
            if (stopping)
                return false;

            // The delay comes before every byte but the first: a 100-byte reply at 20 ms takes
            // about 99 × 20 = 1980 ms.
            if (faults.answerSlowly && sent > 0)
            {
                const auto until = monotonicMs() + faults.slowByteIntervalMs;

                // Slept in slices of at most sliceMs, so a stop cuts the delay short.
                while (! stopping && monotonicMs() < until)
                    waitFor (-1, 0, static_cast<int> (std::min<std::int64_t> (until - monotonicMs(), sliceMs)));

                if (stopping)
                    return false;
            }

            const auto n = ::send (fd, reply.data() + sent, std::min (chunk, reply.size() - sent), MSG_NOSIGNAL);

            // Returns true only once every byte is out. A stop or a hard error returns false, and
            // the caller then skips the half-close.
            if (n > 0)
                sent += static_cast<std::size_t> (n);
            else if (n < 0 && (errno == EAGAIN || errno == EINTR))
                waitFor (fd, POLLOUT, 50);
            else
                return false;
        }

        return true;
    }

    //==============================================================================
    void openStream()
    {
        // Bound to the unit's address with any port, so the datagrams carry the unit's address as
        // their source.
        auto s = makeSocket (SOCK_DGRAM);
        // Needed for sendto to a broadcast destination.
        setIntOption (s.get(), SO_BROADCAST);
        bindTo (s.get(), bindIp, 0);

        // The destination is fixed for the whole Run; a reboot to another address computes it
        // again.
        const auto target = config.streamTarget.empty() ? subnetBroadcast (bindIp)
                                                        : parseIpv4 (config.streamTarget, "stream target");
        streamDest = socketAddress (target, config.streamTargetPort != 0 ? config.streamTargetPort : config.streamPort);
        streamFd = std::move (s);
    }

    void streamLoop()
    {
        const auto& malformed = malformedDatagrams();
        std::size_t nextMalformed = 0;
        // The schedule starts at now, so the first report goes out on the first pass.
        auto next = monotonicMs();

        while (! stopping)
        {
            Faults faults;
            std::string report;

            {
                std::lock_guard<std::mutex> l (state.lock);
                faults = state.faults;
                // The report is built under the lock from one snapshot of the controls and gain
                // reduction.
                report = reportDatagram (state.controls, state.gainReduction);
            }

            // Flood sends bursts of 64 with a 1 ms pause and ignores the interval; silentStream
            // overrides it.
            if (faults.floodStream && ! faults.silentStream)
            {
                for (int i = 0; i < 64 && ! stopping; ++i)
                    send (report);

                waitFor (-1, 0, 1);
                continue;
            }

            const auto now = monotonicMs();

            if (now >= next)
            {
                // Malformed datagrams go out in turn; with 3 of them, the 4th interval sends the
                // first again.
                if (faults.malformedStream && ! faults.silentStream)
                    send (malformed[nextMalformed++ % malformed.size()]);
                else if (! faults.silentStream)
                    send (report);

                // Advances by one interval to keep a steady cadence. If the loop fell a whole
                // interval behind, the schedule restarts from now rather than sending back to
                // back. With interval 100, next 1000 and a wake at 1250, next becomes 1100, which
                // is still <= 1250, so it becomes 1350.
                next += config.streamIntervalMs;

                if (next <= now)
                    next = now + config.streamIntervalMs;
            }

            // Sleeps until the next send, but at most one slice, so fault changes are seen within
            // sliceMs; a negative wait is clamped to 0.
            waitFor (-1, 0, static_cast<int> (std::min<std::int64_t> (next - monotonicMs(), sliceMs)));
        }
    }

    //==============================================================================
    void openDiscovery()
    {
        // A socket bound to one address never hears broadcasts; only loopback units, which share the test's
        // namespace with each other, bind their own address.
        auto s = makeSocket (SOCK_DGRAM);
        // Lets this socket share the discovery port with other sockets that also set the option.
        setIntOption (s.get(), SO_REUSEADDR);
        bindTo (s.get(), isLoopback (bindIp) ? bindIp : INADDR_ANY, config.discoveryPort);

        auto r = makeSocket (SOCK_DGRAM);
        bindTo (r.get(), bindIp, 0); // answers leave from the unit's own address

        discoveryFd = std::move (s);
        replyFd = std::move (r);
    }

    void discoveryLoop()
    {
        // Every datagram is recorded, but only a payload equal byte for byte to the probe text is
        // answered.
        const std::string probe (kProbeText);
        char buffer[2048];

        while (! stopping)
        {
            if (! waitFor (discoveryFd.get(), POLLIN, 100))
                continue;

            sockaddr_in from {};
            socklen_t fromLen = sizeof (from);
            // Datagrams longer than the buffer are cut to 2048 bytes.
            const auto n = ::recvfrom (discoveryFd.get(), buffer, sizeof (buffer), 0, reinterpret_cast<sockaddr*> (&from), &fromLen);

            if (n < 0)
                continue;

            ProbeRecord record;
            record.arrivalMs = monotonicMs();
            record.fromAddress = dotted (ntohl (from.sin_addr.s_addr));
            record.fromPort = ntohs (from.sin_port);
            record.payload.assign (buffer, static_cast<std::size_t> (n));

            // Recorded before the answer leaves, so whoever got the answer also finds the probe here.
            const bool isProbe = record.payload == probe;
            record.answered = isProbe;
            std::size_t index = 0;
            std::string answer;

            {
                std::lock_guard<std::mutex> l (state.lock);
                // The index is remembered so that a failed send can mark this same record
                // unanswered after the lock is released.
                index = state.probes.size();
                state.probes.push_back (std::move (record));
                answer = probeReply (config.deviceName, state.faults.probeSerial.value_or (config.serial));
            }

            // The answer leaves through replyFd, to the source address and port of the probe.
            if (isProbe && ::sendto (replyFd.get(), answer.data(), answer.size(), MSG_NOSIGNAL,
                                     reinterpret_cast<sockaddr*> (&from), fromLen) < 0)
            {
                std::lock_guard<std::mutex> l (state.lock);
                state.probes[index].answered = false;
            }
        }
    }

    //==============================================================================
    State& state;
    const UnitConfig config;
    std::uint32_t bindIp = 0;
    Fd stopFd;
    std::atomic<bool> stopping { false };

    std::mutex startLock;
    std::condition_variable started;
    int pendingStarts = 0;
    std::string startError;

    Fd listener, filler;
    bool listenerUnanswered = false;
    std::atomic<std::uint16_t> boundHttpPort { 0 };
    std::atomic<std::uint64_t> appliedGeneration { 0 };

    Fd streamFd;
    sockaddr_in streamDest {};

    Fd discoveryFd, replyFd;

    std::thread httpThread, streamThread, discoveryThread;
};

//==============================================================================
namespace
{
    void validate (const UnitConfig& c)
    {
        // Checks the config before any thread starts, so bad input throws invalid_argument on the
        // caller's thread.
        parseIpv4 (c.bindAddress, "bind address");

        if (! c.streamTarget.empty())
            parseIpv4 (c.streamTarget, "stream target");

        // 'ORV0000001' passes; nine or eleven characters, or any double quote or NUL, are
        // rejected.
        if (c.serial.size() != 10 || c.serial.find ('"') != std::string::npos || c.serial.find ('\0') != std::string::npos)
            throw std::invalid_argument ("the serial must be ten characters without a double quote: '" + c.serial + "'");

        if (c.deviceName.empty())
            throw std::invalid_argument ("the device name is empty");

        if (c.streamIntervalMs < 1)
            throw std::invalid_argument ("the stream interval must be at least 1 ms");
    }
} // namespace

UnitConfig loopbackUnit (const std::string& address, std::uint16_t streamPort)
{
    // Only the fields set below differ from UnitConfig's defaults; the serial, name and interval
    // stay as declared.
    UnitConfig c;
    c.bindAddress = address;
    c.httpPort = 0;
    c.streamTarget = "127.0.0.1";
    c.streamPort = streamPort;
    c.discoveryPort = 0;
    return c;
}

EmulatedUnit::EmulatedUnit (UnitConfig config) : state (std::make_unique<State>())
{
    // Only stores the config; nothing is validated or bound until start().
    state->config = std::move (config);
}

EmulatedUnit::~EmulatedUnit()
{
    // stop cancels any restart thread and joins every Run thread before State is freed.
    stop();
}

void EmulatedUnit::start()
{
    // Cancelled before taking lifecycleLock: the restart thread needs that lock to finish, and it
    // is joined here.
    cancelPendingRestart();

    std::lock_guard<std::mutex> l (lifecycleLock);

    if (run != nullptr)
        return;

    const auto c = config();
    validate (c);

    run = std::make_unique<Run> (*state, c);

    // Taken inside lifecycleLock, the same nesting that reboot and its restart thread use.
    std::lock_guard<std::mutex> s (state->lock);
    state->boundHttpPort = run->httpPort();
    state->config.httpPort = run->httpPort(); // a restart keeps the port a test was given
    state->streamDestination = run->destination();
    state->lastError.clear();
}

void EmulatedUnit::stop()
{
    cancelPendingRestart();

    std::lock_guard<std::mutex> l (lifecycleLock);
    run.reset();
}

void EmulatedUnit::cancelPendingRestart()
{
    {
        // Set under the lock so the restart thread's wait predicate sees it.
        std::lock_guard<std::mutex> l (lifecycleLock);
        restartCancelled = true;
    }

    lifecycleChanged.notify_all();

    // Joined without lifecycleLock held, because the restart thread holds that lock while it waits
    // and restarts. If it has already restarted the unit, the join only waits for it to finish,
    // and the new Run stays.
    if (restartThread.joinable())
        restartThread.join();

    std::lock_guard<std::mutex> l (lifecycleLock);
    // Cleared for the next reboot's restart thread.
    restartCancelled = false;
}

bool EmulatedUnit::isUp() const
{
    std::lock_guard<std::mutex> l (lifecycleLock);
    return run != nullptr;
}

bool EmulatedUnit::waitUntilUp (int timeoutMs) const
{
    return waitUntil ([this] { return isUp(); }, timeoutMs);
}

void EmulatedUnit::reboot (int silentMs, const std::string& newAddress, std::function<void()> whileDown)
{
    // The new address is checked before anything goes down, so a bad one throws while the unit is
    // still up.
    if (! newAddress.empty())
        parseIpv4 (newAddress, "new address");

    cancelPendingRestart();

    {
        std::lock_guard<std::mutex> l (lifecycleLock);
        // Destroying the Run closes every socket and joins its threads, while lifecycleLock keeps
        // other callers out.
        run.reset();

        std::lock_guard<std::mutex> s (state->lock);

        if (! newAddress.empty())
            state->config.bindAddress = newAddress;
    }

    // Called with no lock held.
    if (whileDown)
        whileDown();

    // restartThread is not joinable here, because cancelPendingRestart above joined any earlier
    // one.
    restartThread = std::thread ([this, silentMs] {
        std::unique_lock<std::mutex> l (lifecycleLock);

        // Returns early when stop, start or another reboot sets restartCancelled within silentMs.
        if (lifecycleChanged.wait_for (l, std::chrono::milliseconds (silentMs), [this] { return restartCancelled; }))
            return;

        try
        {
            // No caller waits on this thread, so a failure is stored in lastError and run stays
            // null. The HTTP port kept in config by start is reused.
            run = std::make_unique<Run> (*state, config());
            std::lock_guard<std::mutex> s (state->lock);
            state->boundHttpPort = run->httpPort();
            state->streamDestination = run->destination();
            state->lastError.clear();
        }
        catch (const std::exception& e)
        {
            std::lock_guard<std::mutex> s (state->lock);
            state->lastError = e.what();
        }
    });
}

std::string EmulatedUnit::lastError() const
{
    std::lock_guard<std::mutex> l (state->lock);
    return state->lastError;
}

UnitConfig EmulatedUnit::config() const
{
    std::lock_guard<std::mutex> l (state->lock);
    return state->config;
}

std::string EmulatedUnit::address() const
{
    return config().bindAddress;
}

std::uint16_t EmulatedUnit::httpPort() const
{
    std::lock_guard<std::mutex> l (state->lock);
    // Before the first start with port 0, this returns the configured 0.
    return state->boundHttpPort != 0 ? state->boundHttpPort : state->config.httpPort;
}

std::string EmulatedUnit::streamDestination() const
{
    std::lock_guard<std::mutex> l (state->lock);
    return state->streamDestination;
}

void EmulatedUnit::turnKnob (int id, double value, bool manualOverride)
{
    // Ids run from 0 to kControlCount - 1; the check happens before the lock.
    if (id < 0 || id >= kControlCount)
        throw std::out_of_range ("no control with id " + std::to_string (id));

    std::lock_guard<std::mutex> l (state->lock);
    state->controls[static_cast<std::size_t> (id)] = { value, manualOverride };
}

void EmulatedUnit::setGainReduction (int comp)
{
    std::lock_guard<std::mutex> l (state->lock);
    state->gainReduction = comp;
}

Control EmulatedUnit::control (int id) const
{
    if (id < 0 || id >= kControlCount)
        throw std::out_of_range ("no control with id " + std::to_string (id));

    std::lock_guard<std::mutex> l (state->lock);
    return state->controls[static_cast<std::size_t> (id)];
}

Controls EmulatedUnit::controls() const
{
    std::lock_guard<std::mutex> l (state->lock);
    return state->controls;
}

int EmulatedUnit::gainReduction() const
{
    std::lock_guard<std::mutex> l (state->lock);
    return state->gainReduction;
}

void EmulatedUnit::setFaults (const Faults& faults)
{
    std::uint64_t generation = 0;

    {
        std::lock_guard<std::mutex> l (state->lock);
        state->faults = faults;
        // Raised under the same lock as the faults, so a loop that reads this generation and then
        // the faults sees these faults or newer ones.
        generation = ++state->faultsGeneration;
    }

    // The listener opens or closes on the HTTP thread; wait until it has, so a test sees the fault at once.
    std::lock_guard<std::mutex> l (lifecycleLock);

    // Waits up to 1 s for httpLoop to publish this generation and returns either way; holding
    // lifecycleLock keeps run alive meanwhile.
    if (run != nullptr)
        waitUntil ([&] { return run->appliedFaultsGeneration() >= generation; }, 1000);
}

Faults EmulatedUnit::faults() const
{
    return state->faultsNow();
}

void EmulatedUnit::clearFaults()
{
    setFaults (Faults {});
}

std::vector<HttpRequestRecord> EmulatedUnit::requests() const
{
    std::lock_guard<std::mutex> l (state->lock);
    return state->requests;
}

void EmulatedUnit::clearRequests()
{
    std::lock_guard<std::mutex> l (state->lock);
    state->requests.clear();
}

std::vector<ProbeRecord> EmulatedUnit::probes() const
{
    std::lock_guard<std::mutex> l (state->lock);
    return state->probes;
}

std::uint64_t EmulatedUnit::datagramsSent() const
{
    // The counters live in State, so they keep counting across restarts.
    return state->datagramsSent.load();
}

std::uint64_t EmulatedUnit::connectionsAccepted() const
{
    return state->connectionsAccepted.load();
}

bool EmulatedUnit::sendDatagram (const std::string& bytes)
{
    // lifecycleLock keeps the Run from being destroyed during the send.
    std::lock_guard<std::mutex> l (lifecycleLock);
    return run != nullptr && run->send (bytes);
}

} // namespace emu
