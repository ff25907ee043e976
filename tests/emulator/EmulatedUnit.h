#pragma once

#include "UnitWireFormat.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace emu
{

struct UnitConfig
{
    std::string bindAddress = "127.0.0.1";  // the unit's own address: its sockets bind here and send from here
    std::uint16_t httpPort = 80;            // 0: any free port (EmulatedUnit::httpPort() tells which)
    std::uint16_t streamPort = kDefaultStreamPort; // what "/info" names; the stream goes to this port
    std::string serial = "ORV0000001";      // exactly ten characters, no double quote
    std::string deviceName = "ORVELRC";
    int streamIntervalMs = 100;
    std::string streamTarget;               // dotted IPv4 for unicast; empty: the broadcast address of the
                                            // subnet of bindAddress (127.0.0.1 on loopback, which has none)
    std::uint16_t streamTargetPort = 0;     // 0: streamPort
    std::uint16_t discoveryPort = kDiscoveryPort; // 0: does not answer the probe
    int netnsFd = -1;                       // >= 0: every socket of the unit is made in that network
                                            // namespace (descriptor not owned); -1: the starting thread's
};

/** A unit on a loopback address, as tests and benchmarks run it beside the code under test: any free HTTP
    port, its stream unicast to 127.0.0.1, no probe answers. */
UnitConfig loopbackUnit (const std::string& address = "127.0.0.2", std::uint16_t streamPort = kDefaultStreamPort);

/** Faults, each switchable while the unit runs (setFaults). Several may be on; "refuse" wins over the
    HTTP answer faults, "never answer" over "close early", which wins over the rest. */
struct Faults
{
    bool refuseConnections = false;          // the HTTP port is closed: connects are refused
    bool connectsUnanswered = false;         // the backlog is full and nothing is accepted: connects time out
    bool neverAnswer = false;                // reads the request, then holds the connection without a byte
    bool answerSlowly = false;               // sends the answer one byte at a time
    int slowByteIntervalMs = 20;
    bool closeEarly = false;                 // reads the request, sends closeEarlyAfterBytes of the answer, closes
    std::size_t closeEarlyAfterBytes = 0;
    std::optional<std::string> dinfoSerial;  // another serial in "/dinfo" (any text)
    std::optional<std::string> dinfoName;    // another device name in "/dinfo"
    std::optional<std::string> probeSerial;  // another serial in the probe's answer (any bytes but zero)
    bool infoServerError = false;            // "/info" answers "HTTP/1.1 500" (its body still names the port)
    std::optional<long long> infoPort;       // another number for the port in "/info" (may name no port)
    std::size_t oversizedReplyBytes = 0;     // > 0: every answer is padded to this many bytes
    bool silentStream = false;               // no datagrams (the rest of the unit still answers)
    bool floodStream = false;                // well-formed reports as fast as the socket takes them
    bool malformedStream = false;            // malformedDatagrams() in turn, one per interval
};

struct HttpRequestRecord
{
    std::int64_t arrivalMs = 0;   // monotonicMs() when the request's head was complete
    std::string fromAddress;
    std::string raw;              // the bytes as received (head, and whatever came with it)
    std::string method;           // from the request line, e.g. "GET"
    std::string target;           // e.g. "/knob?1/128/3/0.5"
};

struct ProbeRecord
{
    std::int64_t arrivalMs = 0;
    std::string fromAddress;
    std::uint16_t fromPort = 0;
    std::string payload;
    bool answered = false;        // only the exact 17-byte probe is answered
};

/** A stand-in for the hardware unit: HTTP pages, the UDP report stream and the discovery answer, on real
    sockets. Runs on its own threads; every one of them ends within 250 ms of stop() or destruction.
    It refuses to open a socket in the machine's own network namespace. */
class EmulatedUnit
{
public:
    explicit EmulatedUnit (UnitConfig config = {});
    ~EmulatedUnit();

    EmulatedUnit (const EmulatedUnit&) = delete;
    EmulatedUnit& operator= (const EmulatedUnit&) = delete;

    /** Binds its sockets and starts its threads; returns once it answers. Does nothing when already up.
        Throws std::invalid_argument for a bad configuration, std::runtime_error when it cannot bind or
        would run in the machine's own network namespace. */
    void start();

    /** Stops everything, including a pending restart after reboot(). */
    void stop();

    bool isUp() const;
    bool waitUntilUp (int timeoutMs) const;

    /** Goes silent at once (all sockets closed), calls whileDown (if given) on this thread, and comes back
        silentMs later on another thread, at newAddress when one is given. A failed restart leaves the unit
        down and sets lastError(). */
    void reboot (int silentMs, const std::string& newAddress = {}, std::function<void()> whileDown = {});
    std::string lastError() const;

    UnitConfig config() const;
    std::string address() const;
    std::uint16_t httpPort() const;          // the port bound (differs from config().httpPort only for 0)
    std::string streamDestination() const;   // "a.b.c.d:port" as resolved by the last start

    // The hands on the unit.
    void turnKnob (int id, double value, bool manualOverride);
    void setGainReduction (int comp);
    Control control (int id) const;
    Controls controls() const;
    int gainReduction() const;

    void setFaults (const Faults& faults);   // HTTP faults are in force when this returns
    Faults faults() const;
    void clearFaults();

    std::vector<HttpRequestRecord> requests() const;
    void clearRequests();
    std::vector<ProbeRecord> probes() const;
    std::uint64_t datagramsSent() const;
    std::uint64_t connectionsAccepted() const;

    /** Sends one datagram of the given bytes to the stream destination now; false when down or it failed. */
    bool sendDatagram (const std::string& bytes);

    struct State;
    class Run;

private:
    void cancelPendingRestart();

    std::unique_ptr<State> state;

    mutable std::mutex lifecycleLock;
    mutable std::condition_variable lifecycleChanged;
    std::unique_ptr<Run> run;
    std::thread restartThread;
    bool restartCancelled = false;
};

} // namespace emu
