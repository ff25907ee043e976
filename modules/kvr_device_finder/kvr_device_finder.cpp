/*
 * Locates the unit the session names and publishes the outcome into the state tree. searchDevice
 * first tries the stored ip: it must answer a ping, then its /dinfo page must hold the device name
 * and, when one is stored, the serial. Failing that it runs a broadcast sweep and picks a unit
 * from its list, reading each candidate's serial from /dinfo. Tree writes go through the
 * StateWriter, and the chosen ip is passed along rather than read back, since those writes may not
 * have landed yet.
 */
#include "kvr_device_finder.h"
#include "kvr_broadcast/kvr_broadcast.h"
#include "kvr_tcp_ip/kvr_tcp_ip.h"
#include "link/DiagnosticLog.h"
#include "link/Interruptible.h"
#include "link/UnitReply.h"
#include <cstdlib>

namespace KVR
{
namespace
{
    constexpr const char* logSource = "kvr_device_finder/DeviceFinder.cpp";

    constexpr int logCodeFound = 35;
    constexpr int logCodeBadReply = 101;
    constexpr int logCodeWrongUnit = 121;

    constexpr int logLineSerialNotFound = 80;
    constexpr int logLineSerialShort = 86;
    constexpr int logLineFoundStored = 160;
    constexpr int logLineFoundBroadcast = 183;
    constexpr int logLineWrongUnit = 399;
    constexpr int logLineCheckNotFound = 441;
    constexpr int logLineCheckShort = 449;

    // A /dinfo page shorter than this many characters is treated as a failed answer.
    constexpr int minimumDinfoLength = 200;
    constexpr int reachabilityAttempts = 3;

    juce::String shortReplyMessage (const juce::String& operation, const juce::String& reply, int pingResult)
    {
        return "Error in " + operation + ", length is " + juce::String (reply.length()) + " returned = " + reply
             + " " + juce::String (pingResult);
    }
} // namespace

DeviceFinder::DeviceFinder (TcpIp* client, Broadcast* sweep, juce::ValueTree& stateToUse, const StateMirror& mirrorToUse)
    : tcpIp (client), broadcast (sweep), state (stateToUse), mirror (mirrorToUse), nameArray (DNAME_ARRAY)
{
    state.appendChild (nameArray, nullptr);
}

bool DeviceFinder::isStopping() const
{
    return tcpIp->isStopping();
}

juce::String DeviceFinder::storedSerial() const
{
    const auto serial = mirror.getSerial();
    // A stored serial equal to the error marker counts as none, so the searches treat the session
    // as having no serial.
    return UnitReply::isError (serial) ? juce::String() : serial;
}

void DeviceFinder::log (int code, const juce::String& message, int line) const
{
    writeLog (code, message, logSource, line, mirror.getDeviceName().toStdString());
}

void DeviceFinder::publishProperty (const juce::Identifier& property, const juce::var& value) const
{
    stateWriter.setProperty (property, value);
}

void DeviceFinder::appendSerialEntry (const juce::String& serial) const
{
    // Checked where the tree lives: a serial already listed is not listed again, so saved sessions cannot grow.
    stateWriter.change ([serial] (juce::ValueTree& tree)
    {
        for (const auto& child : tree)
            if (child.hasType (SERIAL_ARRAY) && child.getChildWithName (SERIAL_ARRAY_ITEM).getProperty (SERIAL).toString() == serial)
                return;

        juce::ValueTree item (SERIAL_ARRAY_ITEM);
        item.setProperty (SERIAL, serial, nullptr);
        juce::ValueTree entry (SERIAL_ARRAY);
        entry.appendChild (item, nullptr);
        tree.appendChild (entry, nullptr);
    });
}

//==============================================================================
juce::String DeviceFinder::GetSerialFromDevice (const juce::String& ip)
{
    juce::String reply;

    // Any result other than a read reply, such as a failed connect or request, gives the error
    // marker.
    if (tcpIp->requestPage ("/dinfo", ip, &reply) != TcpIp::replyRead)
        return UnitReply::error;

    const auto missingAt = reply.indexOf ("Error 404");
    const auto tooShort = reply.length() < minimumDinfoLength;

    // Only a match past index 0 counts as a 404. Both checks share one ping, whose result is only
    // logged, as a hint whether the unit is up.
    if (missingAt > 0 || tooShort)
    {
        const auto p = tcpIp->ping (ip);

        if (missingAt > 0)
            log (logCodeBadReply, "Error in GetSerialFromDevice, find 404 " + juce::String (p), logLineSerialNotFound);

        if (tooShort)
            log (logCodeBadReply, shortReplyMessage ("GetSerialFromDevice", reply, p), logLineSerialShort);

        return UnitReply::error;
    }

    const juce::String marker ("SNR: \"");
    const auto start = reply.indexOf (marker);

    if (start < 0)
        return UnitReply::error;

    // For a reply holding SNR: "AB12", the serial is the text between the marker's quote and the
    // next quote, here AB12.
    const auto end = reply.indexOfChar (start + marker.length(), '"');

    if (end < 0)
        return UnitReply::error;

    // A unit whose serial reads "Error" is indistinguishable from a failure, and is treated as one; a serial
    // holding what no unit sends is a malformed answer.
    const auto serial = reply.substring (start + marker.length(), end);
    return UnitReply::isUnitText (serial) ? serial : UnitReply::error;
}

int DeviceFinder::queryDevicePort (const juce::String& ip)
{
    juce::String reply;
    int status = -6;

    {
        std::unique_lock<std::mutex> lock (portLock, std::defer_lock);

        // portLock keeps port queries one at a time; a waiting caller gives up with noPort once
        // the client is stopping.
        if (! lockInterruptibly (lock, [this] { return isStopping(); }))
            return noPort;

        status = tcpIp->requestPage ("/info", ip, &reply);
    }

    // Only a failed request publishes noPort; the other failures below return it without touching
    // DEVICE_PORT.
    if (status < 0)
    {
        publishProperty (DEVICE_PORT, noPort);
        return noPort;
    }

    if (reply.contains ("HTTP/1.1 500"))
        return noPort;

    const auto keyAt = reply.indexOf ("port");

    if (keyAt <= 0)
        return noPort;

    // The value follows the key, its closing quote, a colon and one blank.
    const auto digits = reply.substring (keyAt + 7, keyAt + 12);
    // With "port": 8080, in the reply, keyAt + 7 lands on the 8 and the five characters are
    // "8080,", which atol reads as 8080.
    const auto port = (int) std::atol (digits.toRawUTF8());

    // Five digits can name no port (above 65535, or a sign): nothing could ever be received there.
    if (port < 0 || port > 65535)
        return noPort;

    // When the key ends the reply the digits are empty and atol gives 0, which is returned but not
    // published.
    if (digits.isNotEmpty())
        publishProperty (DEVICE_PORT, port);

    return port;
}

int DeviceFinder::isDeviceReachable (const juce::String& ip)
{
    for (int attempt = 0; attempt < reachabilityAttempts && ! isStopping(); ++attempt)
        if (tcpIp->ping (ip) == TcpIp::accepted)
            return found;

    return notFound;
}

int DeviceFinder::CheckRightDevice (const juce::String& ip)
{
    juce::String reply;

    if (tcpIp->requestPage ("/dinfo", ip, &reply) != TcpIp::replyRead)
        return noReply;

    // Here any "404" past index 0 counts, not only "Error 404" as in GetSerialFromDevice.
    const auto missingAt = reply.indexOf ("404");
    const auto tooShort = reply.length() < minimumDinfoLength;

    if (missingAt > 0 || tooShort)
    {
        const auto p = tcpIp->ping (ip);

        if (missingAt > 0)
            log (logCodeBadReply, "Error in CheckRightDevice, find 404", logLineCheckNotFound);

        if (tooShort)
            log (logCodeBadReply, shortReplyMessage ("CheckRightDevice", reply, p), logLineCheckShort);

        return notFound;
    }

    const auto name = mirror.getDeviceName();
    const auto serial = storedSerial();
    const auto wrongName = name.isNotEmpty() && ! reply.contains (name);

    if (serial.isEmpty())
        return wrongName ? notFound : found;

    // A matching name but another serial gives otherSerial, which tryStoredIp treats as a plain
    // miss without the wrong-unit log.
    return wrongName ? notFound : (reply.contains (serial) ? found : otherSerial);
}

int DeviceFinder::tryStoredIp()
{
    return tryStoredIp (mirror.getDeviceIp());
}

int DeviceFinder::tryStoredIp (const juce::String& ip)
{
    if (ip.isEmpty())
        return notFound;

    // The client's connected ip is set before any check and stays set even when the checks fail.
    tcpIp->setConnectedIp (ip);

    if (isDeviceReachable (ip) != found)
        return notFound;

    const auto check = CheckRightDevice (ip);

    if (check == found)
        return found;

    // A unit with the right name but a different serial is neither logged nor cleared.
    if (check == otherSerial)
        return notFound;

    log (logCodeWrongUnit, "Could load a ip and a device is answering but has not the right device name or serial number",
         logLineWrongUnit);

    // The stored ip is cleared only when the unit there gives no serial; a unit that does give one
    // keeps it.
    if (UnitReply::isError (GetSerialFromDevice (ip)))
        publishProperty (DEVICE_IP, juce::String());

    return notFound;
}

int DeviceFinder::searchViaBroadcast (juce::String* chosenIp)
{
    // Both -1 (no interface) and 0 (stopped before start) end here as notFound.
    if (broadcast->broadcastToAllInterfaces() < 1)
        return notFound;

    const auto units = broadcast->getFoundUnits();

    // Sets the client and DEVICE_IP together, and hands the ip back to the caller.
    const auto choose = [&] (const juce::String& ip)
    {
        tcpIp->setConnectedIp (ip);
        publishProperty (DEVICE_IP, ip);

        if (chosenIp != nullptr)
            *chosenIp = ip;
    };

    // With one unit, DEVICE_IP is published even if it then proves unreachable (noReply) or gives
    // no serial.
    if (units.ips.size() == 1)
    {
        // A single unit is taken whatever the stored serial.
        const auto ip = units.ips[0];
        choose (ip);

        if (isDeviceReachable (ip) != found)
            return noReply;

        const auto serial = GetSerialFromDevice (ip);

        if (UnitReply::isError (serial))
            return notFound;

        publishProperty (SERIAL, serial);
        return found;
    }

    if (units.ips.isEmpty())
        return noneAnswered;

    const auto stored = storedSerial();

    for (const auto& ip : units.ips)
    {
        if (isStopping())
            break;

        if (ip.isEmpty())
            continue;

        const auto serial = GetSerialFromDevice (ip);

        if (UnitReply::isError (serial))
            continue;

        // With no stored serial the first unit giving a serial wins; otherwise only the one
        // matching it.
        if (stored.isEmpty() || serial == stored)
        {
            choose (ip);
            publishProperty (SERIAL, serial);
            return found;
        }

        // Each other unit's serial is recorded in the tree's serial list, once per serial.
        appendSerialEntry (serial);
    }

    // The two results differ only in whether a serial is held; searchDevice handles both alike.
    return storedSerial().isNotEmpty() ? severalUntakenSerialHeld : severalUntaken;
}

int DeviceFinder::searchDevice()
{
    publishProperty (SEARCHING_DEVICE_NUMBER, 1);

    // The address settled on is handed along, rather than read back from a tree whose write may still be posted.
    const auto publishFound = [this] (const juce::String& ip)
    {
        const auto serial = GetSerialFromDevice (ip);

        if (! UnitReply::isError (serial))
            publishProperty (SERIAL, serial);

        // queryDevicePort may itself publish DEVICE_PORT; this writes its result again, noPort
        // included.
        publishProperty (DEVICE_PORT, queryDevicePort (ip));
        publishProperty (DEVICE_FINDER, false);
        publishProperty (CONNECTION, true);
    };

    const auto storedIp = mirror.getDeviceIp();

    if (tryStoredIp (storedIp) == found)
    {
        log (logCodeFound, "Device gefunden ", logLineFoundStored);
        publishFound (storedIp);
        publishProperty (DEVICE_CHECKER, false);
        publishProperty (DEVICE_FINDER_RESULT, found);
        publishProperty (DEVICE_FINDER_SEARCHING, false);
        return found;
    }

    juce::String chosenIp;

    switch (searchViaBroadcast (&chosenIp))
    {
        case found:
            log (logCodeFound, " Mit Broadcast Device gefunden ", logLineFoundBroadcast);
            publishFound (chosenIp);
            publishProperty (DEVICE_FINDER_RESULT, found);
            publishProperty (DEVICE_FINDER_SEARCHING, false);
            return found;

        // Several units but none taken still reports found, with SERIAL_ALERT_WRONG_SERIAL raised
        // instead of a connection.
        case severalUntaken:
        case severalUntakenSerialHeld:
            publishProperty (SERIAL_ALERT_WRONG_SERIAL, true);
            publishProperty (DEVICE_FINDER_RESULT, found);
            publishProperty (DEVICE_FINDER_SEARCHING, false);
            return found;

        case noneAnswered:
            publishProperty (DEVICE_FINDER, false);
            publishProperty (DEVICE_FINDER_RESULT, notFound);
            publishProperty (DEVICE_FINDER_SEARCHING, false);
            return notFound;

        // noReply and notFound only end the search flag; DEVICE_FINDER and DEVICE_FINDER_RESULT
        // keep their values.
        default:
            publishProperty (DEVICE_FINDER_SEARCHING, false);
            return notFound;
    }
}
} // namespace KVR
