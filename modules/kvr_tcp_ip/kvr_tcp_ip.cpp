#include "kvr_tcp_ip.h"
#include "link/DiagnosticLog.h"
#include "link/Interruptible.h"
#include "platform/Ipv4Address.h"
#include "platform/MonotonicClock.h"
#include "link/UnitReply.h"
#include "platform/PlatformNetwork.h"

namespace KVR
{
namespace
{
    // Log entries name this module and fixed lines, whatever the build's paths and line numbers.
    constexpr const char* logSource = "kvr_tcp_ip/TcpIp.cpp";
    constexpr int logCodeNoPage = 202;
    constexpr int logLineGetPage = 135;
    constexpr int logLineRequestPage = 199;

    // A page goes into the request line as it stands, so it may hold nothing that could end that line
    // or start another header.
    bool isPlainPage (const juce::String& page)
    {
        if (! page.startsWithChar ('/'))
            return false;

        for (auto p = page.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p <= ' ' || *p > '~')
                return false;

        return true;
    }
} // namespace

TcpIp::TcpIp (const juce::String&, juce::ValueTree& stateToUse, const StateMirror& mirrorToUse)
    : state (stateToUse), mirror (mirrorToUse)
{
    httpPort = state.hasProperty (HTTP_PORT) ? (int) state.getProperty (HTTP_PORT) : 80;
    deviceIp.referTo (state.getPropertyAsValue (DEVICE_IP, nullptr));
    state.addListener (this);
}

TcpIp::~TcpIp()
{
    state.removeListener (this);
}

bool TcpIp::isStopping() const
{
    return stopping || currentJobShouldExit();
}

juce::String TcpIp::getPage (const juce::String& page, const juce::String& ip)
{
    auto reply = fetch (page, ip, logLineGetPage);
    return reply.status == replyRead ? reply.text : UnitReply::error;
}

int TcpIp::requestPage (const juce::String& page, const juce::String& ip, juce::String* replyOut)
{
    auto reply = fetch (page, ip, logLineRequestPage);

    if (replyOut != nullptr && reply.status == replyRead)
        *replyOut = reply.text;

    return reply.status;
}

juce::String TcpIp::getLastResponse() const
{
    const juce::ScopedLock sl (responseLock);
    return lastResponse;
}

TcpIp::Reply TcpIp::fetch (const juce::String& page, const juce::String& ip, int logLine)
{
    if (page.isEmpty())
    {
        writeLog (logCodeNoPage, "No webpage specified", logSource, logLine, mirror.getDeviceName().toStdString());
        return { noPage, {} };
    }

    const auto address = Ipv4Address::parse (ip);

    if (! address.has_value() || ! isPlainPage (page))
        return { noPage, {} };

    const auto shouldStop = [this] { return isStopping(); };
    Platform::TcpConnection connection;

    if (shouldStop() || ! connection.connect (*address, (uint16_t) httpPort, connectTimeoutMs, shouldStop))
        return { noConnection, {} };

    // The Host line carries the address alone, never the port.
    const auto request = "GET " + page + " HTTP/1.1\r\nHost: " + Ipv4Address::toString (*address)
                       + "\r\nConnection: close\r\n\r\n";
    const auto requestBytes = request.toUTF8();

    if (connection.sendOnce (requestBytes.getAddress(), requestBytes.sizeInBytes() - 1) < 0)
        return { notSent, {} };

    // Read until the unit closes or falls silent, but never more than the bounds: a unit that keeps
    // talking must not hold the caller.
    juce::MemoryOutputStream received (256);
    const auto deadline = monotonicMs() + replyDeadlineMs;
    char buffer[4096];

    while (received.getDataSize() < (size_t) maxReplyBytes)
    {
        const auto left = deadline - monotonicMs();

        if (left <= 0)
            break;

        const auto wait = (int) juce::jmin<int64_t> (left, silenceTimeoutMs);
        const auto ready = Platform::waitSliced ([&connection] (int slice) { return connection.waitReadable (slice); },
                                                 wait, shouldStop);
        if (ready != 1)
            break;

        const auto room = juce::jmin (sizeof (buffer), (size_t) maxReplyBytes - received.getDataSize());
        const auto n = connection.receive (buffer, room);

        if (n < 1)
            break;

        received.write (buffer, (size_t) n);
    }

    connection.close();

    auto text = UnitReply::fromBytes (received.getData(), received.getDataSize());

    {
        const juce::ScopedLock sl (responseLock);
        lastResponse = text;
    }

    return { replyRead, std::move (text) };
}

int TcpIp::ping (const juce::String& ip)
{
    const auto address = Ipv4Address::parse (ip);

    if (! address.has_value() || isStopping())
        return notAccepted;

    switch (Platform::probeTcp (*address, (uint16_t) httpPort, pingTimeoutMs, [this] { return isStopping(); }))
    {
        case Platform::Reachability::reachable:           return accepted;
        case Platform::Reachability::noSocket:            return noSocket;
        case Platform::Reachability::blockingModeFailed:  return modeNotRestored;
        case Platform::Reachability::unreachable:         break;
    }

    return notAccepted;
}

void TcpIp::setConnectedIp (const juce::String& ip)
{
    stateWriter.setProperty (SLAVE_CONNECTED_IP, Ipv4Address::isValid (ip) ? ip : juce::String());
}

void TcpIp::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // Listeners run on the thread that owns the tree, which is not always JUCE's message thread: a VST3 host
    // on Linux builds the processor on its own thread while JUCE's runs beside it. A write posted from here
    // would then race the rest of that construction, so it is made at once.
    if (property == DEVICE_IP)
    {
        const auto ip = deviceIp.toString();
        state.setProperty (SLAVE_CONNECTED_IP, Ipv4Address::isValid (ip) ? ip : juce::String(), nullptr);
    }
}

void TcpIp::valueTreeRedirected (juce::ValueTree&)
{
    deviceIp.referTo (state.getPropertyAsValue (DEVICE_IP, nullptr));
}
} // namespace KVR
