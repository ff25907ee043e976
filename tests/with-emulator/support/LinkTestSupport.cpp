/*
 * Helpers for link tests against emulated units. DeviceLink builds the broadcast, TCP/IP and
 * device-finder objects on one state tree and mirror, the same way the processor does. PropertyLog
 * records root property changes as "NAME=value" strings. The free functions do other jobs: they
 * set emulator faults, wait for units to accept TCP, run work off the message thread while pumping
 * it, flush posted calls and read the day's diagnostic log.
 */
#include "LinkTestSupport.h"
#include "support/TestSupport.h"
#include "platform/Ipv4Address.h"
#include "platform/MonotonicClock.h"
#include "platform/PlatformFolders.h"
#include "platform/PlatformNetwork.h"
#include <atomic>
#include <thread>

namespace LinkTestSupport
{
DeviceLink::DeviceLink (int httpPort)
{
    state.setProperty (KVR::DEVICE_NAME, "ORVELRC", nullptr);

    if (httpPort > 0)
        state.setProperty (KVR::HTTP_PORT, httpPort, nullptr);

    // The finder is built last because it takes raw pointers to the already-created TcpIp and
    // Broadcast.
    broadcast = std::make_unique<KVR::Broadcast> ("ORVELRC", state, mirror);
    tcpIp = std::make_unique<KVR::TcpIp> ("ORVELRC", state, mirror);
    finder = std::make_unique<KVR::DeviceFinder> (tcpIp.get(), broadcast.get(), state, mirror);
}

DeviceLink::~DeviceLink()
{
    // Sweeping and the TCP/IP link are stopped before any object is destroyed.
    broadcast->stopSweep();
    tcpIp->stop();
    tcpIp.reset();
    broadcast.reset();
    finder.reset();
}

void DeviceLink::setProperty (const juce::Identifier& property, const juce::var& value)
{
    state.setProperty (property, value, nullptr);
}

//==============================================================================
PropertyLog::PropertyLog (juce::ValueTree& t) : tree (t)   { tree.addListener (this); }
// Removing the listener keeps the tree from calling into a destroyed log.
PropertyLog::~PropertyLog()                                { tree.removeListener (this); }

void PropertyLog::valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property)
{
    // Changes on child trees also reach this listener; only the root's own properties are logged.
    if (changed == tree)
        changes.add (property.toString() + "=" + changed.getProperty (property).toString());
}

juce::StringArray PropertyLog::changesOf (const juce::StringArray& names) const
{
    juce::StringArray result;

    // The name is the part before the first "=", so a value that itself contains "=" still matches
    // by name alone.
    for (const auto& c : changes)
        if (names.contains (c.upToFirstOccurrenceOf ("=", false, false)))
            result.add (c);

    return result;
}

bool PropertyLog::sawChangeOf (const juce::Identifier& property) const
{
    return ! changesOf ({ property.toString() }).isEmpty();
}

//==============================================================================
void setFault (emu::EmulatedUnit& unit, const FaultSetter& fault)
{
    // A default Faults object is set when the setter is empty, which clears any earlier fault.
    emu::Faults faults;

    if (fault)
        fault (faults);

    unit.setFaults (faults);
}

bool waitUntilReachable (emu::TestNetwork& net, int timeoutMs)
{
    // One deadline covers all units together, not each unit separately.
    const auto deadline = KVR::monotonicMs() + timeoutMs;

    for (size_t i = 0; i < net.unitCount(); ++i)
    {
        // The parse result is dereferenced directly, so every unit address must parse.
        const auto address = *KVR::Ipv4Address::parse (net.unitAddress (i));

        // A lost SYN would only be sent again after a second: try afresh every 200 ms instead.
        while (Platform::probeTcp (address, net.unit (i).httpPort(), 200, {}) != Platform::Reachability::reachable)
            if (KVR::monotonicMs() > deadline)
                return false;
    }

    return true;
}

void runOffMessageThread (const std::function<void()>& fn, int timeoutMs)
{
    // done and fn are captured by reference; the join below keeps them alive until the thread
    // ends.
    std::atomic<bool> done { false };
    std::thread worker ([&] { fn(); done = true; });
    // pumpUntil may give up at its time-out, but join still blocks until fn returns.
    TestSupport::pumpUntil ([&] { return done.load(); }, timeoutMs);
    worker.join();
    // Calls that fn posted to the message thread run before returning.
    runPostedCalls();
}

void runPostedCalls()
{
    // Posted calls run in order: once a marker posted now has run, so has everything before it.
    auto ran = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([ran] { *ran = true; });
    TestSupport::pumpUntil ([ran] { return ran->load(); });
}

juce::File logFile()
{
    // The file name is today's date as day-month-year, so a run across midnight switches to a new
    // file.
    return Platform::localAppDataFolder().getChildFile ("Marvanewerk").getChildFile ("ORVELRC")
             .getChildFile (juce::Time::getCurrentTime().formatted ("%d-%m-%Y") + ".txt");
}

juce::StringArray logLines()
{
    juce::StringArray lines;
    // Splitting on either CR or LF leaves an empty token between the two characters of CR LF; the
    // next line removes those.
    lines.addTokens (logFile().loadFileAsString(), "\r\n", {});
    lines.removeEmptyStrings (false);
    return lines;
}
} // namespace LinkTestSupport
