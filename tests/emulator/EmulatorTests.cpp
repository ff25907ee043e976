// The emulated unit is only worth its tests if it is faithful: these check its answers against the
// rules by which the system reads the real unit, over real sockets. Run inside a private network
// namespace (the test program's launcher, run-in-netns, sees to it).

#include "Clock.h"
#include "EmulatedUnit.h"
#include "NetNamespace.h"
#include "TestNetwork.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
//==============================================================================
// A small JSON reader that, like the system's parser, takes the first complete value and ignores what follows.
struct Json
{
    // Each value sets only the fields for its type: flag for boolean, number and integral for
    // number, text for string, items for array, members for object. A repeated object key keeps
    // the last value, because the reader assigns into the map.
    enum class Type { null, boolean, number, string, array, object } type = Type::null;
    bool flag = false;
    double number = 0;
    // True only for a number literal with no '.', 'e' or 'E' that lies within the 32-bit signed
    // range: "17" is integral, while "17.0" and "3000000000" are not.
    bool integral = false;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    // Strings, arrays, objects and null are never truthy, so the string "true" reads as false
    // while the number 1 reads as true.
    bool truthy() const { return type == Type::boolean ? flag : (type == Type::number && number != 0); }
};

// Keeps a reference to the text rather than a copy, so the string must outlive the reader. A
// temporary reader used in one expression, as the tests do, meets this.
class JsonReader
{
public:
    explicit JsonReader (const std::string& s) : in (s) {}

    // Only an object or an array is taken at the top level, after leading blanks: "42" gives
    // nothing. Text after the first complete value is never looked at, so "{}x" gives an empty
    // object.
    std::optional<Json> firstValue()
    {
        skipBlanks();

        if (pos >= in.size() || (in[pos] != '{' && in[pos] != '['))
            return std::nullopt;

        return value (0);
    }

private:
    // Recursive descent. A value nested more than 64 levels below the top fails the whole parse
    // rather than overflowing the stack.
    std::optional<Json> value (int depth)
    {
        if (depth > 64)
            return std::nullopt;

        skipBlanks();

        if (pos >= in.size())
            return std::nullopt;

        Json j;
        const char c = in[pos];

        if (c == '{')
        {
            j.type = Json::Type::object;
            ++pos;
            skipBlanks();

            // Handles "{}" here, because the loop below demands a key before any closing brace.
            if (peek ('}'))
                return j;

            for (;;)
            {
                // A key is read as a general value and then rejected unless it is a string
                // followed by a colon, so {1: 2} fails.
                auto key = value (depth + 1);

                if (! key || key->type != Json::Type::string || ! peek (':'))
                    return std::nullopt;

                auto member = value (depth + 1);

                if (! member)
                    return std::nullopt;

                j.members[key->text] = *member;

                if (peek ('}'))
                    return j;

                // After each member only ',' or '}' may follow. A trailing comma fails on the next
                // pass, because value() has no case for '}'.
                if (! peek (','))
                    return std::nullopt;
            }
        }

        if (c == '[')
        {
            j.type = Json::Type::array;
            ++pos;
            skipBlanks();

            if (peek (']'))
                return j;

            for (;;)
            {
                auto item = value (depth + 1);

                if (! item)
                    return std::nullopt;

                j.items.push_back (*item);

                if (peek (']'))
                    return j;

                if (! peek (','))
                    return std::nullopt;
            }
        }

        if (c == '"')
        {
            j.type = Json::Type::string;

            // Copies characters exactly as written up to the next double quote. A backslash is
            // kept as an ordinary character, and a string with no closing quote fails.
            for (++pos; pos < in.size() && in[pos] != '"'; ++pos)
                j.text += in[pos];

            if (pos >= in.size())
                return std::nullopt;

            ++pos;
            return j;
        }

        // The literal is compared only as a prefix. "[trueish]" reads true, then fails because
        // neither ']' nor ',' follows.
        for (const auto& [word, type, flag] : { std::tuple { "true", Json::Type::boolean, true },
                                                std::tuple { "false", Json::Type::boolean, false },
                                                std::tuple { "null", Json::Type::null, false } })
        {
            if (in.compare (pos, std::strlen (word), word) == 0)
            {
                pos += std::strlen (word);
                j.type = type;
                j.flag = flag;
                return j;
            }
        }

        const auto start = pos;

        // Takes the whole run of number characters but lets strtod decide the value. "1-2"
        // consumes three characters and yields 1.
        while (pos < in.size() && std::strchr ("+-0123456789.eE", in[pos]) != nullptr)
            ++pos;

        if (pos == start)
            return std::nullopt;

        const auto literal = in.substr (start, pos - start);
        j.type = Json::Type::number;
        j.number = std::strtod (literal.c_str(), nullptr);
        j.integral = literal.find_first_of (".eE") == std::string::npos
                     && j.number >= -2147483648.0 && j.number <= 2147483647.0;
        return j;
    }

    // Skips blanks first, then consumes the character only if it matches. The position moves past
    // blanks even when the match fails.
    bool peek (char c)
    {
        skipBlanks();

        if (pos < in.size() && in[pos] == c)
        {
            ++pos;
            return true;
        }

        return false;
    }

    void skipBlanks()
    {
        // Only space, tab, CR and LF count as blanks.
        while (pos < in.size() && std::strchr (" \t\r\n", in[pos]) != nullptr)
            ++pos;
    }

    const std::string& in;
    std::size_t pos = 0;
};

//==============================================================================
// The rules by which the system reads the unit.

/** "/dinfo" as the serial reader takes it: long enough, no "Error 404" after the start, the text between
    SNR: " and the next double quote. */
std::string finderSerial (const std::string& reply)
{
    // "Error 404" at position 0 is tolerated; anywhere later it rejects the reply. Any reply under
    // 200 bytes is also rejected.
    const auto notFound = reply.find ("Error 404");

    if ((notFound != std::string::npos && notFound > 0) || reply.size() < 200)
        return "Error";

    // The serial starts 6 characters after the match, just past the opening quote. With SNR:
    // "EMU4711AB9" it ends at the next quote and gives the 10 characters between. A serial spelled
    // "Error" cannot be told from a failure.
    const auto s = reply.find ("SNR: \"");

    if (s == std::string::npos)
        return "Error";

    const auto e = reply.find ('"', s + 6);
    return e == std::string::npos ? "Error" : reply.substr (s + 6, e - s - 6);
}

/** "/dinfo" as the right-unit check takes it, for a device name and an empty stored serial. */
bool finderAcceptsUnit (const std::string& reply, const std::string& deviceName)
{
    // Stricter than finderSerial: a bare "404" anywhere after the start rejects the reply. The
    // device name may appear anywhere, even inside a longer word.
    const auto notFound = reply.find ("404");
    return ! (notFound != std::string::npos && notFound > 0) && reply.size() >= 200
           && reply.find (deviceName) != std::string::npos;
}

/** "/info" as the stream-port reader takes it: -1 for a 500 or no "port" after the start, else atol of the
    five characters seven after the first "port". */
long finderStreamPort (const std::string& reply)
{
    // A 500 status anywhere in the reply gives -1, not only in the status line.
    if (reply.find ("HTTP/1.1 500") != std::string::npos)
        return -1;

    const auto b = reply.find ("port");

    if (b == std::string::npos || b == 0)
        return -1;

    // "port" is 4 characters, and the 3 after it are the quote, colon and blank of "port": 50004,
    // so b + 7 is the first digit. Five characters cover any 16-bit port. For port 7, atol reads
    // "7, ..." and stops at the comma. Nothing after "port" gives atol of "", which is 0.
    return std::atol (b + 7 < reply.size() ? reply.substr (b + 7, 5).c_str() : "");
}

/** A datagram as the receiver splits it: text up to the first zero byte, cut at the first "]],". */
std::optional<std::pair<std::string, std::string>> receiverSplit (const std::string& datagram)
{
    // With no zero byte, find gives npos and substr keeps the whole datagram.
    const auto text = datagram.substr (0, datagram.find ('\0'));
    const auto i = text.find ("]],");

    if (i == std::string::npos)
        return std::nullopt;

    // The first part keeps "]]" and gains "}\"", so it ends in ]]}". JsonReader ignores that
    // closing quote because it follows the first value. The second part skips the one character
    // after the comma and is made an object again with a leading "{".
    return std::make_pair (text.substr (0, i + 2) + "}\"", "{" + (i + 4 <= text.size() ? text.substr (i + 4) : ""));
}

bool isLetterOrDigit (char c)
{
    // Cast through unsigned char because std::isalnum is undefined for negative char values other
    // than EOF.
    return std::isalnum (static_cast<unsigned char> (c)) != 0;
}

/** A probe reply as the sweep takes it: the device name as a whole word, and the serial from three
    characters after the first colon to thirteen after it. */
std::optional<std::string> sweepSerial (const std::string& reply, const std::string& deviceName)
{
    bool wholeWord = false;

    // An occurrence counts only when the characters on both sides, if present, are neither letters
    // nor digits. Otherwise the search moves on to the next occurrence.
    for (auto at = reply.find (deviceName); at != std::string::npos && ! wholeWord; at = reply.find (deviceName, at + 1))
        wholeWord = (at == 0 || ! isLetterOrDigit (reply[at - 1]))
                    && (at + deviceName.size() >= reply.size() || ! isLetterOrDigit (reply[at + deviceName.size()]));

    if (! wholeWord)
        return std::nullopt;

    // The serial is taken from colon + 3 up to colon + 13, at most ten characters. In NAME SNR:
    // "X..." that skips the blank and the quote. With no colon, c is -1 and the slice is
    // characters 2 to 11. A reply that ends before colon + 3 gives an empty serial.
    const auto colon = reply.find (':');
    const long c = colon == std::string::npos ? -1 : static_cast<long> (colon);
    const auto start = static_cast<std::size_t> (std::max (0L, c + 3));
    const auto end = std::min (reply.size(), static_cast<std::size_t> (c + 13));
    return start >= end ? std::string() : reply.substr (start, end - start);
}

//==============================================================================
// Sockets for the test side.

class Socket
{
public:
    // socket() may fail and leave fd at -1. The destructor closes only a valid descriptor, and
    // copying is deleted so each descriptor is closed exactly once.
    explicit Socket (int type) : fd (::socket (AF_INET, type | SOCK_CLOEXEC, 0)) {}
    ~Socket() { if (fd >= 0) ::close (fd); }
    Socket (const Socket&) = delete;
    Socket& operator= (const Socket&) = delete;

    int get() const { return fd; }

    // A failed ASSERT inside this void helper returns only from the helper. The failure is
    // recorded, but the calling test goes on. The same holds for bindTo.
    void setOption (int option)
    {
        const int one = 1;
        ASSERT_EQ (::setsockopt (fd, SOL_SOCKET, option, &one, sizeof (one)), 0) << std::strerror (errno);
    }

    // Port 0 lets the kernel pick a free port, which port() then reads back.
    void bindTo (const std::string& address, std::uint16_t port)
    {
        auto sa = endpoint (address, port);
        ASSERT_EQ (::bind (fd, reinterpret_cast<sockaddr*> (&sa), sizeof (sa)), 0)
            << address << ":" << port << " " << std::strerror (errno);
    }

    std::uint16_t port() const
    {
        sockaddr_in sa {};
        socklen_t len = sizeof (sa);
        ::getsockname (fd, reinterpret_cast<sockaddr*> (&sa), &len);
        return ntohs (sa.sin_port);
    }

    // Returns false both on time-out and on a poll error.
    bool waitReadable (int timeoutMs) const
    {
        pollfd p { fd, POLLIN, 0 };
        return ::poll (&p, 1, timeoutMs) > 0;
    }

    // The address must be dotted IPv4 text.
    static sockaddr_in endpoint (const std::string& address, std::uint16_t port)
    {
        sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons (port);
        ::inet_pton (AF_INET, address.c_str(), &sa.sin_addr);
        return sa;
    }

private:
    int fd;
};

struct Datagram
{
    // The raw payload, which may hold zero bytes. The sender is kept as dotted text and fromPort
    // is in host byte order.
    std::string bytes;
    std::string from;
    std::uint16_t fromPort = 0;
};

std::optional<Datagram> receive (const Socket& s, int timeoutMs)
{
    if (! s.waitReadable (timeoutMs))
        return std::nullopt;

    // 65536 bytes is larger than any UDP payload, so recvfrom never cuts a datagram short.
    std::string buffer (65536, '\0');
    sockaddr_in from {};
    socklen_t len = sizeof (from);
    const auto n = ::recvfrom (s.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*> (&from), &len);

    if (n < 0)
        return std::nullopt;

    char text[INET_ADDRSTRLEN] {};
    ::inet_ntop (AF_INET, &from.sin_addr, text, sizeof (text));
    return Datagram { buffer.substr (0, static_cast<std::size_t> (n)), text, ntohs (from.sin_port) };
}

/** Receives until a datagram from the given sender arrives that satisfies the condition. */
std::optional<Datagram> receiveFrom (const Socket& s, const std::string& sender, int timeoutMs,
                                     const std::function<bool (const std::string&)>& condition = {})
{
    const auto deadline = emu::monotonicMs() + timeoutMs;

    while (emu::monotonicMs() < deadline)
        if (auto d = receive (s, static_cast<int> (deadline - emu::monotonicMs())))
            if (d->from == sender && (! condition || condition (d->bytes)))
                return d;

    return std::nullopt;
}

struct HttpResult
{
    // connectError holds the errno of a failed connect, ETIMEDOUT when the connect did not finish
    // in time, or 0 when connected.
    bool connected = false;
    int connectError = 0;
    bool closedByUnit = false;   // false: the time-out ended the read
    std::string raw;
    // Counts only the reads that returned data. firstReadSize is the size of the first of them.
    std::size_t reads = 0;
    std::size_t firstReadSize = 0;
};

/** Connects (non-blocking, within connectTimeoutMs), opens a page with the system's exact request text. */
int openPage (const std::string& address, std::uint16_t port, const std::string& page, int connectTimeoutMs, int& error)
{
    // Non-blocking, so connect normally returns EINPROGRESS. The real result is read from SO_ERROR
    // once poll reports the socket writable, for example ECONNREFUSED.
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    auto sa = Socket::endpoint (address, port);
    error = 0;

    if (::connect (fd, reinterpret_cast<sockaddr*> (&sa), sizeof (sa)) != 0 && errno != EINPROGRESS)
        error = errno;

    if (error == 0)
    {
        pollfd p { fd, POLLOUT, 0 };

        if (::poll (&p, 1, connectTimeoutMs) <= 0)
            error = ETIMEDOUT;
        else
        {
            socklen_t len = sizeof (error);
            ::getsockopt (fd, SOL_SOCKET, SO_ERROR, &error, &len);
        }
    }

    if (error != 0)
    {
        ::close (fd);
        return -1;
    }

    // This exact text, including "Connection: close", is what the recorded request is compared
    // against. On success the caller owns the descriptor and must close it.
    const auto request = "GET " + page + " HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n\r\n";
    [[maybe_unused]] auto n = ::send (fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
}

// Reads until the unit closes or errors, until the read deadline passes, or until 8 MiB have
// arrived, whichever comes first.
HttpResult httpGet (const std::string& address, std::uint16_t port, const std::string& page,
                    int readTimeoutMs = 3000, int connectTimeoutMs = 2000)
{
    HttpResult result;
    const int fd = openPage (address, port, page, connectTimeoutMs, result.connectError);

    if (fd < 0)
        return result;

    result.connected = true;
    const auto deadline = emu::monotonicMs() + readTimeoutMs;
    char buffer[65536];

    while (emu::monotonicMs() < deadline && result.raw.size() < 8 * 1024 * 1024)
    {
        pollfd p { fd, POLLIN, 0 };

        // A poll time-out simply loops back, and the deadline check then ends the read with
        // closedByUnit still false.
        if (::poll (&p, 1, static_cast<int> (deadline - emu::monotonicMs())) <= 0)
            continue;

        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

        // EAGAIN can follow a readiness report on a non-blocking socket, so it is retried rather
        // than taken as a close.
        if (n < 0 && errno == EAGAIN)
            continue;

        // Both an orderly close (0) and any other read error count as the unit ending the reply.
        if (n <= 0)
        {
            result.closedByUnit = true;
            break;
        }

        if (result.reads++ == 0)
            result.firstReadSize = static_cast<std::size_t> (n);

        result.raw.append (buffer, static_cast<std::size_t> (n));
    }

    ::close (fd);
    return result;
}

// HTTP port 0, so tests ask the unit for the port in use. The 20 ms report interval keeps waits
// for stream reports short, and the serial is the one the tests expect.
emu::UnitConfig loopbackConfig (const std::string& address, std::uint16_t streamTargetPort)
{
    emu::UnitConfig c;
    c.bindAddress = address;
    c.httpPort = 0;
    c.streamTarget = "127.0.0.1";
    c.streamTargetPort = streamTargetPort;
    c.streamIntervalMs = 20;
    c.serial = "EMU4711AB9";
    return c;
}

//==============================================================================
class LoopbackUnit : public ::testing::Test
{
public:
    void SetUp() override
    {
        // Every test binds real addresses and fixed ports, so outside a private namespace it would
        // clash with the host.
        ASSERT_TRUE (emu::inPrivateNetworkNamespace()) << "run the tests inside run-in-netns";
        // Bound before the unit is made, so the kernel-chosen port can go into the unit's config
        // as its stream target.
        streamSocket.bindTo ("127.0.0.1", 0);
        unit = std::make_unique<emu::EmulatedUnit> (loopbackConfig (address, streamSocket.port()));
        unit->start();
    }

    // Uses the port the running unit reports, not the configured 0.
    HttpResult get (const std::string& page, int readTimeoutMs = 3000)
    {
        return httpGet (address, unit->httpPort(), page, readTimeoutMs);
    }

    // Accepts only reports sent from the unit's own address and waits at most 2000 ms.
    std::optional<Datagram> nextReport (const std::function<bool (const std::string&)>& condition = {})
    {
        return receiveFrom (streamSocket, address, 2000, condition);
    }

    /** The unit's answer to one probe, sent as the sweep sends it. */
    std::optional<std::string> answerToProbe()
    {
        // The probe goes out from the fixed source port, so only one prober at a time can bind it
        // in this namespace.
        Socket prober (SOCK_DGRAM);
        prober.bindTo ("127.0.0.1", emu::kProbeSourcePort);
        auto to = Socket::endpoint (address, emu::kDiscoveryPort);
        const std::string probe (emu::kProbeText);

        if (::sendto (prober.get(), probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*> (&to), sizeof (to)) != (ssize_t) probe.size())
            return std::nullopt;

        // Returns the first datagram from any sender within 2000 ms.
        const auto reply = receive (prober, 2000);
        return reply ? std::optional<std::string> (reply->bytes) : std::nullopt;
    }

    const std::string address = "127.0.0.2";
    Socket streamSocket { SOCK_DGRAM };
    // Declared last, so it is destroyed before streamSocket and address.
    std::unique_ptr<emu::EmulatedUnit> unit;
};

TEST_F (LoopbackUnit, DinfoReplyPassesTheFinderChecksAndTheRequestIsRecorded)
{
    // The two readings bracket the request, so the recorded arrival time must fall between them.
    const auto before = emu::monotonicMs();
    const auto reply = get ("/dinfo");
    const auto after = emu::monotonicMs();

    ASSERT_TRUE (reply.closedByUnit);
    EXPECT_GE (reply.raw.size(), 200u);
    // The search starts at 1 because finderAcceptsUnit only rejects a "404" after the start.
    EXPECT_EQ (reply.raw.find ("404", 1), std::string::npos);
    EXPECT_TRUE (finderAcceptsUnit (reply.raw, "ORVELRC"));
    EXPECT_EQ (finderSerial (reply.raw), "EMU4711AB9");

    const auto requests = unit->requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].raw, "GET /dinfo HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n\r\n");
    EXPECT_EQ (requests[0].method, "GET");
    EXPECT_EQ (requests[0].target, "/dinfo");
    EXPECT_EQ (requests[0].fromAddress, "127.0.0.1");
    EXPECT_GE (requests[0].arrivalMs, before);
    EXPECT_LE (requests[0].arrivalMs, after);
}

TEST_F (LoopbackUnit, KnobRequestMovesOnlyTheNamedControlsAndOtherPagesAnswer404)
{
    // Control 3 is under a hand on the knob, control 4 is not. The request below must leave that
    // override in place.
    unit->turnKnob (3, 10, true);
    unit->turnKnob (4, 20, false);

    // The query is a list of id/value pairs. rfind from position 0 equal to 0 means the reply
    // starts with the status.
    EXPECT_EQ (get ("/knob?1/128/3/0.5/12/1").raw.rfind ("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ (unit->control (1).value, 128);
    EXPECT_EQ (unit->control (3).value, 0.5);
    EXPECT_TRUE (unit->control (3).manualOverride) << "the hand on the knob stays";
    EXPECT_EQ (unit->control (12).value, 1);

    // A pair whose value is no number is skipped, and later pairs in the same request still apply.
    get ("/knob?13/5/4/abc/2/64.5");
    EXPECT_EQ (unit->control (4).value, 20) << "a value that is no number moves nothing";
    EXPECT_EQ (unit->control (2).value, 64.5);

    // Unknown pages are still recorded as requests.
    EXPECT_EQ (get ("/settings").raw.rfind ("HTTP/1.1 404", 0), 0u);
    EXPECT_EQ (unit->requests().back().target, "/settings");
}

class InfoPort : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P (InfoPort, InfoReplyNamesTheStreamPortAsTheFinderReadsIt)
{
    auto config = loopbackConfig ("127.0.0.2", 9);
    // 7 and 65535 test the one-digit and five-digit extremes of the five characters
    // finderStreamPort reads.
    config.streamPort = GetParam();
    emu::EmulatedUnit unit (config);
    unit.start();

    const auto reply = httpGet ("127.0.0.2", unit.httpPort(), "/info");
    EXPECT_EQ (finderStreamPort (reply.raw), GetParam()) << reply.raw;
}

INSTANTIATE_TEST_SUITE_P (Ports, InfoPort, ::testing::Values (50004, 4029, 7, 65535));

TEST_F (LoopbackUnit, StreamDatagramSplitsIntoTheTwoReportsTheSystemParses)
{
    unit->turnKnob (1, 200.25, true);
    unit->turnKnob (10, 1, false);
    unit->setGainReduction (17);

    // Earlier reports may predate the change, so the test waits for one that carries the new gain
    // reduction.
    const auto datagram = nextReport ([] (const std::string& d) { return d.find ("\"comp\": 17") != std::string::npos; });
    ASSERT_TRUE (datagram);
    // No zero byte, so receiverSplit sees the whole datagram.
    EXPECT_EQ (datagram->bytes.find ('\0'), std::string::npos);
    EXPECT_LE (datagram->bytes.size(), 16u * 1024u);

    const auto parts = receiverSplit (datagram->bytes);
    ASSERT_TRUE (parts);
    EXPECT_EQ (parts->first.substr (parts->first.size() - 4), "]]}\"");

    const auto knobs = JsonReader (parts->first).firstValue();
    ASSERT_TRUE (knobs) << parts->first;
    ASSERT_EQ (knobs->members.count ("knobs"), 1u);

    const auto& entries = knobs->members.at ("knobs").items;
    ASSERT_EQ (entries.size(), std::size_t (emu::kControlCount));

    // Index 0 of each control entry is its value and index 4 its override flag, read through
    // truthy().
    for (int id = 0; id < emu::kControlCount; ++id)
    {
        const auto& entry = entries[(std::size_t) id];
        ASSERT_EQ (entry.type, Json::Type::array);
        ASSERT_GE (entry.items.size(), 5u);
        EXPECT_EQ (entry.items[0].number, unit->control (id).value) << "control " << id;
        EXPECT_EQ (entry.items[4].truthy(), unit->control (id).manualOverride) << "control " << id;
    }

    const auto comp = JsonReader (parts->second).firstValue();
    ASSERT_TRUE (comp) << parts->second;
    ASSERT_EQ (comp->members.count ("comp"), 1u);
    EXPECT_TRUE (comp->members.at ("comp").integral);
    EXPECT_EQ (comp->members.at ("comp").number, 17);

    unit->turnKnob (5, 77.5, true);
    // Waits for a later report in which control 5 shows the new value with the override flag set
    // last.
    EXPECT_TRUE (nextReport ([] (const std::string& d) { return d.find ("[77.5,0,255,0,1]") != std::string::npos; }))
        << "the next reports follow the hand on the knob";
}

TEST_F (LoopbackUnit, ProbeReplyYieldsTheSerialAsTheSweepReadsIt)
{
    Socket prober (SOCK_DGRAM);
    prober.bindTo ("127.0.0.1", emu::kProbeSourcePort);
    auto to = Socket::endpoint (address, emu::kDiscoveryPort);

    // The first payload is not a probe. Only one reply is expected, so the first datagram received
    // must answer the exact probe.
    for (std::string payload : { "hello", emu::kProbeText })
        ASSERT_EQ (::sendto (prober.get(), payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*> (&to), sizeof (to)),
                   (ssize_t) payload.size());

    const auto reply = receive (prober, 2000);
    ASSERT_TRUE (reply);
    EXPECT_EQ (reply->from, address);
    EXPECT_EQ (sweepSerial (reply->bytes, "ORVELRC"), std::optional<std::string> ("EMU4711AB9")) << reply->bytes;

    const auto probes = unit->probes();
    ASSERT_EQ (probes.size(), 2u);
    EXPECT_FALSE (probes[0].answered) << "only the exact probe is answered";
    EXPECT_TRUE (probes[1].answered);
    // Both probes are recorded in order, answered or not. 17 is the probe's length.
    EXPECT_EQ (probes[1].payload.size(), 17u);
    EXPECT_EQ (probes[1].fromPort, emu::kProbeSourcePort);
}

TEST_F (LoopbackUnit, MalformedStreamSendsEveryVariantInTurn)
{
    // An immediately invoked lambda builds a Faults with just this flag set.
    unit->setFaults ([] { emu::Faults f; f.malformedStream = true; return f; }());

    const auto& variants = emu::malformedDatagrams();
    // Reports already under way may come first, so the test waits for variant 0, then expects each
    // next report to be the next variant in order.
    const auto first = nextReport ([&] (const std::string& d) { return d == variants[0]; });
    ASSERT_TRUE (first);

    for (std::size_t i = 1; i < variants.size(); ++i)
    {
        const auto d = nextReport();
        ASSERT_TRUE (d) << "variant " << i;
        EXPECT_EQ (d->bytes, variants[i]) << "variant " << i;
    }
}

TEST_F (LoopbackUnit, StopEndsEveryThreadWithin250ms)
{
    int error = 0;
    // Each connection is opened under a different fault setting. One is held open with no answer,
    // the other is answered slowly while the stream floods.
    unit->setFaults ([] { emu::Faults f; f.neverAnswer = true; return f; }());
    const int held = openPage (address, unit->httpPort(), "/dinfo", 2000, error);
    unit->setFaults ([] { emu::Faults f; f.answerSlowly = true; f.slowByteIntervalMs = 200; f.floodStream = true; return f; }());
    const int slow = openPage (address, unit->httpPort(), "/dinfo", 2000, error);

    ASSERT_GE (held, 0);
    ASSERT_GE (slow, 0);
    // stop() is timed only after both requests have been read, so threads are busy on both
    // connections.
    ASSERT_TRUE (emu::waitUntil ([&] { return unit->requests().size() == 2; }, 2000));

    const auto before = emu::monotonicMs();
    unit->stop();
    EXPECT_LT (emu::monotonicMs() - before, 250);
    EXPECT_FALSE (unit->isUp());

    ::close (held);
    ::close (slow);
}

//==============================================================================
struct FaultCase
{
    std::string name;
    // set edits a default Faults, and check runs against the fixture and its unit while that
    // setting is active.
    std::function<void (emu::Faults&)> set;
    std::function<void (LoopbackUnit&, emu::EmulatedUnit&)> check;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo (const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class Fault : public LoopbackUnit, public ::testing::WithParamInterface<FaultCase> {};

TEST_P (Fault, TakesEffectAndClears)
{
    emu::Faults faults;
    GetParam().set (faults);
    unit->setFaults (faults);

    GetParam().check (*this, *unit);

    // Every case must leave the unit serving /dinfo and reports again once its setting is cleared.
    unit->clearFaults();
    EXPECT_EQ (finderSerial (get ("/dinfo").raw), "EMU4711AB9");
    EXPECT_TRUE (nextReport ([] (const std::string& d) { return receiverSplit (d).has_value(); }));
}

// Ten report intervals at the 20 ms loopback interval.
constexpr int streamSettleMs = 200;

INSTANTIATE_TEST_SUITE_P (Faults, Fault, ::testing::Values (
    FaultCase { "RefuseConnections", [] (emu::Faults& f) { f.refuseConnections = true; },
        [] (LoopbackUnit& t, emu::EmulatedUnit&) {
            const auto r = t.get ("/dinfo");
            EXPECT_FALSE (r.connected);
            // The refusal is read through SO_ERROR after the non-blocking connect.
            EXPECT_EQ (r.connectError, ECONNREFUSED);
        } },
    FaultCase { "NeverAnswer", [] (emu::Faults& f) { f.neverAnswer = true; },
        [] (LoopbackUnit& t, emu::EmulatedUnit& unit) {
            // The short read time-out ends the wait, so closedByUnit stays false even though the
            // connection was accepted.
            const auto r = t.get ("/dinfo", 300);
            EXPECT_TRUE (r.connected);
            EXPECT_FALSE (r.closedByUnit);
            EXPECT_TRUE (r.raw.empty());
            EXPECT_EQ (unit.requests().size(), 1u) << "the request was read";
        } },
    FaultCase { "AnswerSlowly", [] (emu::Faults& f) { f.answerSlowly = true; f.slowByteIntervalMs = 1; },
        [] (LoopbackUnit& t, emu::EmulatedUnit&) {
            const auto r = t.get ("/dinfo");
            EXPECT_TRUE (r.closedByUnit);
            // A byte apart: a reader held up for a moment on a busy machine finds two or three.
            EXPECT_LE (r.firstReadSize, 3u);
            // More reads than half the bytes means most reads returned a single byte.
            EXPECT_GT (r.reads, r.raw.size() / 2);
            EXPECT_EQ (finderSerial (r.raw), "EMU4711AB9") << "slow, but whole";
        } },
    FaultCase { "CloseEarlyWithoutAByte", [] (emu::Faults& f) { f.closeEarly = true; },
        [] (LoopbackUnit& t, emu::EmulatedUnit&) {
            const auto r = t.get ("/dinfo");
            EXPECT_TRUE (r.connected);
            EXPECT_TRUE (r.closedByUnit);
            EXPECT_TRUE (r.raw.empty());
        } },
    FaultCase { "CloseEarlyPartWay", [] (emu::Faults& f) { f.closeEarly = true; f.closeEarlyAfterBytes = 50; },
        [] (LoopbackUnit& t, emu::EmulatedUnit&) {
            const auto r = t.get ("/dinfo");
            EXPECT_TRUE (r.closedByUnit);
            // 50 bytes is under the 200 that finderSerial needs, so the partial reply reads as
            // "Error".
            EXPECT_EQ (r.raw.size(), 50u);
            EXPECT_EQ (finderSerial (r.raw), "Error");
        } },
    FaultCase { "AnotherSerialInDinfo", [] (emu::Faults& f) { f.dinfoSerial = "OTHER12345"; },
        [] (LoopbackUnit& t, emu::EmulatedUnit&) {
            const auto r = t.get ("/dinfo");
            EXPECT_EQ (finderSerial (r.raw), "OTHER12345");
            // With no serial stored, the unit check looks only at length, "404" and the name, so
            // another serial still passes.
            EXPECT_TRUE (finderAcceptsUnit (r.raw, "ORVELRC"));
        } },
    FaultCase { "AnotherSerialInTheProbeAnswer", [] (emu::Faults& f) { f.probeSerial = "ORV\xed\xa0\x80\x01\xff"; },
        [] (LoopbackUnit& t, emu::EmulatedUnit&) {
            // The probe answer is the device name, a blank, SNR: and the serial in quotes. These
            // raw bytes must come back exactly as set.
            EXPECT_EQ (t.answerToProbe(), std::optional<std::string> ("ORVELRC SNR: \"ORV\xed\xa0\x80\x01\xff\""));
            EXPECT_EQ (finderSerial (t.get ("/dinfo").raw), "EMU4711AB9") << "\"/dinfo\" keeps its own";
        } },
    FaultCase { "AnotherNameInDinfo", [] (emu::Faults& f) { f.dinfoName = "OTHERUNIT"; },
        [] (LoopbackUnit& t, emu::EmulatedUnit&) {
            const auto r = t.get ("/dinfo");
            EXPECT_FALSE (finderAcceptsUnit (r.raw, "ORVELRC"));
            EXPECT_TRUE (finderAcceptsUnit (r.raw, "OTHERUNIT"));
        } },
    FaultCase { "ServerErrorOnInfo", [] (emu::Faults& f) { f.infoServerError = true; },
        [] (LoopbackUnit& t, emu::EmulatedUnit&) {
            const auto r = t.get ("/info");
            EXPECT_EQ (r.raw.rfind ("HTTP/1.1 500", 0), 0u);
            // The body still names the port, so only the status line makes finderStreamPort return
            // -1.
            EXPECT_NE (r.raw.find ("\"port\": 50004"), std::string::npos) << "only the status tells";
            EXPECT_EQ (finderStreamPort (r.raw), -1);
        } },
    FaultCase { "OversizedReply", [] (emu::Faults& f) { f.oversizedReplyBytes = 100 * 1024; },
        [] (LoopbackUnit& t, emu::EmulatedUnit&) {
            const auto r = t.get ("/info");
            EXPECT_EQ (r.raw.size(), 100u * 1024u);
            // The padded reply is exactly the set size, and the port still reads as 50004, the
            // value an unchanged config reports.
            EXPECT_EQ (finderStreamPort (r.raw), 50004);
        } },
    FaultCase { "SilentStream", [] (emu::Faults& f) { f.silentStream = true; },
        [] (LoopbackUnit&, emu::EmulatedUnit& unit) {
            const auto before = unit.datagramsSent();
            // One report may already be on its way when the setting takes effect, so two or more
            // new reports within the window count as a failure.
            EXPECT_FALSE (emu::waitUntil ([&] { return unit.datagramsSent() > before + 1; }, streamSettleMs))
                << "at most one report already on its way";
            EXPECT_TRUE (unit.isUp());
        } },
    FaultCase { "FloodOfDatagrams", [] (emu::Faults& f) { f.floodStream = true; },
        [] (LoopbackUnit&, emu::EmulatedUnit& unit) {
            const auto before = unit.datagramsSent();
            // At a 20 ms interval about 100 reports would go out in 2 s, so more than 1000 shows
            // the flood.
            EXPECT_TRUE (emu::waitUntil ([&] { return unit.datagramsSent() > before + 1000; }, 2000));
        } }),
    [] (const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

//==============================================================================
class UnitsOnTestNetwork : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Units get their addresses in the order they are added, as the expected map below relies
        // on.
        for (auto serial : { "NETUNIT001", "NETUNIT002" })
        {
            emu::UnitConfig c;
            c.serial = serial;
            network.addUnit (c);
        }
    }

    emu::TestNetwork network;
};

TEST_F (UnitsOnTestNetwork, BroadcastProbeReachesEveryUnitAndEachAnswersFromItsAddress)
{
    Socket prober (SOCK_DGRAM);
    // SO_BROADCAST is needed to send to the broadcast address at all.
    prober.setOption (SO_BROADCAST);
    prober.setOption (SO_REUSEADDR);
    prober.bindTo ("0.0.0.0", emu::kProbeSourcePort);

    auto to = Socket::endpoint (network.broadcastAddress(), emu::kDiscoveryPort);
    ASSERT_EQ (::sendto (prober.get(), emu::kProbeText, 17, 0, reinterpret_cast<sockaddr*> (&to), sizeof (to)), 17);

    std::map<std::string, std::string> serialByAddress;

    // Keyed by sender, so a second answer from the same unit does not count twice. An answer the
    // sweep would reject is stored as "not accepted" and shows in the final comparison.
    while (serialByAddress.size() < 2)
    {
        const auto reply = receive (prober, 3000);
        ASSERT_TRUE (reply) << serialByAddress.size() << " answers";
        serialByAddress[reply->from] = sweepSerial (reply->bytes, "ORVELRC").value_or ("not accepted");
    }

    EXPECT_EQ (serialByAddress, (std::map<std::string, std::string> { { "10.77.0.2", "NETUNIT001" },
                                                                      { "10.77.0.3", "NETUNIT002" } }));
    // The unit saw the probe as coming from the host side of the test network, on the probe source
    // port.
    EXPECT_EQ (network.unit (0).probes().at (0).fromAddress, network.hostAddress());
    EXPECT_EQ (network.unit (0).probes().at (0).fromPort, emu::kProbeSourcePort);
}

TEST_F (UnitsOnTestNetwork, StreamBroadcastAndPagesReachTheTestSide)
{
    Socket listener (SOCK_DGRAM);
    listener.setOption (SO_REUSEADDR);
    // Bound on all addresses so broadcast reports from every unit reach this one socket.
    listener.bindTo ("0.0.0.0", emu::kDefaultStreamPort);

    for (std::size_t i = 0; i < network.unitCount(); ++i)
    {
        const auto address = network.unitAddress (i);
        EXPECT_EQ (network.unit (i).streamDestination(), "10.77.0.255:50004");

        // Filtering by sender makes sure each unit's own report arrives, not just any unit's.
        const auto report = receiveFrom (listener, address, 3000);
        ASSERT_TRUE (report) << "no report from " << address;
        EXPECT_TRUE (receiverSplit (report->bytes));

        EXPECT_EQ (finderSerial (httpGet (address, 80, "/dinfo").raw), network.unit (i).config().serial);
        EXPECT_EQ (finderStreamPort (httpGet (address, 80, "/info").raw), 50004);
    }
}

TEST_F (UnitsOnTestNetwork, RebootComesBackAtAnotherAddress)
{
    Socket listener (SOCK_DGRAM);
    listener.setOption (SO_REUSEADDR);
    listener.bindTo ("0.0.0.0", emu::kDefaultStreamPort);

    // Unit 0 is down for 300 ms and then returns at a new address. The old address must stop
    // answering at once.
    network.rebootUnit (0, 300, "10.77.0.9");
    EXPECT_FALSE (network.unit (0).isUp());
    EXPECT_FALSE (httpGet ("10.77.0.2", 80, "/dinfo", 500, 500).connected);

    // On failure, the unit's last error explains why it did not come back.
    ASSERT_TRUE (network.unit (0).waitUntilUp (3000)) << network.unit (0).lastError();
    EXPECT_EQ (network.unitAddress (0), "10.77.0.9");
    EXPECT_EQ (finderSerial (httpGet ("10.77.0.9", 80, "/dinfo").raw), "NETUNIT001");
    EXPECT_TRUE (receiveFrom (listener, "10.77.0.9", 3000));
}

TEST (TestNetwork, RemovesEverythingItMadeAndKeepsToOneAtATime)
{
    {
        emu::TestNetwork network;
        network.addUnit();
        EXPECT_NE (::if_nametoindex ("emu-br0"), 0u);
        EXPECT_NE (::if_nametoindex ("emu-h2"), 0u);
        // Only one test network may exist at a time, so a second one throws while the first is
        // alive.
        EXPECT_THROW (emu::TestNetwork(), std::runtime_error);
    }

    EXPECT_EQ (::if_nametoindex ("emu-br0"), 0u);
    EXPECT_EQ (::if_nametoindex ("emu-h2"), 0u);

    // A network can be built again once the first is gone, and a unit added with no config answers
    // with its default serial.
    emu::TestNetwork again;
    again.addUnit();
    EXPECT_EQ (finderSerial (httpGet ("10.77.0.2", 80, "/dinfo").raw), "ORV0000001");
}

} // namespace
