/*
 * Runs the discovery sweep: the calling thread takes the sweep mutex, clears the found lists,
 * queues one BroadcastJob per IPv4 broadcast address on a single-thread pool, and polls a shared
 * counter until every probe has reported or a stop is asked. Each probe sends one UDP datagram and
 * passes the replies it collects to acceptReply, which records new ip and serial pairs under
 * listLock. The unit list is rebuilt on the message thread through a weak reference, so updates
 * posted after destruction do nothing.
 */
#include "kvr_broadcast.h"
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
    constexpr const char* logSource = "kvr_broadcast/Broadcast.cpp";
    constexpr int logCodeSweep = 1;
    constexpr int logLineSweepStart = 64;
    constexpr int logLineSweepEnd = 339;

    constexpr char probeText[] = "Ciao Mac ist hier";   // sent without its terminating zero
    constexpr int probeJobsRemovalTimeoutMs = 3000;
} // namespace

//==============================================================================
Broadcast::BroadcastJob::BroadcastJob (Broadcast& owner, uint32_t address, std::function<void (bool)> done)
    : juce::ThreadPoolJob ("Broadcast Task"), broadcast (&owner), broadcastAddress (address), onDone (std::move (done))
{
}

// Runs on the pool thread; only a probe result of 1 counts as found, so -6, -5 and 10 all report
// false to the sweep's callback.
juce::ThreadPoolJob::JobStatus Broadcast::BroadcastJob::runJob()
{
    onDone (broadcast->probeInterface (broadcastAddress) == 1);
    return jobHasFinished;
}

//==============================================================================
Broadcast::Broadcast (const juce::String& name, juce::ValueTree& stateToUse, const StateMirror& mirrorToUse)
    : state (stateToUse), mirror (mirrorToUse), deviceName (name), deviceIpList (DEVICE_IP_LIST)
{
    state.appendChild (deviceIpList, nullptr);
    self = this;
    probePool = std::make_unique<OnDemandThreadPool> (1);
    state.addListener (this);
}

Broadcast::~Broadcast()
{
    state.removeListener (this);
    // Set before taking the sweep mutex, so a running sweep's poll and probe waits see it and
    // release the lock.
    destroying = true;

    {
        // A sweep that is still running sees the flag and ends within a slice.
        const std::lock_guard<std::mutex> waitForSweep (sweepLock);
    }

    // Drops queued probes and waits up to the timeout for the running one; probes write this
    // object's lists, so they must end before the members go.
    probePool->removeAllJobs (true, probeJobsRemovalTimeoutMs);
    probePool.reset();
    masterReference.clear();
}

bool Broadcast::shouldStopProbing() const
{
    return stopFlag || destroying || currentJobShouldExit();
}

Broadcast::FoundUnits Broadcast::getFoundUnits() const
{
    const juce::ScopedLock sl (listLock);
    return found;
}

//==============================================================================
int Broadcast::broadcastToAllInterfaces()
{
    // Two sweeps would share the lists and the stop flag: the second waits for the first.
    std::unique_lock<std::mutex> sweep (sweepLock, std::defer_lock);

    // Waits for the sweep mutex but gives up, returning 0, once a stop or destruction is
    // signalled, so a queued second sweep cannot hold up teardown.
    if (! lockInterruptibly (sweep, [this] { return shouldStopProbing(); }))
        return 0;

    writeLog (logCodeSweep, "Start Broadcast To All Interfaces", logSource, logLineSweepStart, deviceName.toStdString());
    // Cleared only once the mutex is held, so a stop aimed at the previous sweep does not also
    // cancel this one.
    stopFlag = false;
    publishPropertyAsync (BROADCAST, true);

    {
        const juce::ScopedLock sl (listLock);
        found.ips.clear();
        found.serials.clear();
        serialClaimed = false;
    }

    publishPropertyAsync (DEVICE_COUNT, 0);

    std::vector<uint32_t> targets;

    if (const auto interfaces = Platform::ipv4Interfaces())
        for (const auto& i : *interfaces)
            targets.push_back (i.broadcast);

    if (targets.empty())
    {
        publishListSnapshotAsync();
        publishPropertyAsync (BROADCAST, false);
        return -1;
    }

    // The reports may outlive this call (a stopped sweep), so they share the counters.
    auto pendingJobs = std::make_shared<std::atomic<int>> ((int) targets.size());
    auto foundCount = std::make_shared<std::atomic<int>> (0);

    for (const auto target : targets)
    {
        // The callback runs on the pool thread; the job that brings pendingJobs to zero publishes
        // the list, and only if some probe found a unit.
        probePool->addJob (new BroadcastJob (*this, target, [this, pendingJobs, foundCount] (bool foundUnit)
        {
            if (foundUnit)
            {
                ++*foundCount;
                publishPropertyAsync (CONNECTION, true);
            }

            if (--*pendingJobs == 0)
            {
                if (*foundCount > 0)
                    publishListSnapshotAsync();

                publishPropertyAsync (BROADCAST, false);
            }
        }), true);
    }

    // Polls every 5 ms rather than blocking, so a stop or destruction is noticed within one sleep.
    while (*pendingJobs > 0 && ! shouldStopProbing())
        juce::Thread::sleep (5);

    if (*pendingJobs > 0)
        endSweepEarly();

    writeLog (logCodeSweep, "Ended Broadcast To All Interfaces", logSource, logLineSweepEnd, deviceName.toStdString());
    return 1;
}

void Broadcast::endSweepEarly()
{
    // No probe of this sweep may run on into the next one: drop the queued ones and stop the running one.
    probePool->removeAllJobs (true, probeJobsRemovalTimeoutMs);
    publishPropertyAsync (BROADCAST, false);
}

int Broadcast::probeInterface (uint32_t broadcastAddress)
{
    const auto result = [this, broadcastAddress]
    {
        Platform::UdpProbeSocket socket;

        if (! socket.open (probeSourcePort))
            return 10;

        socket.sendTo (broadcastAddress, probeTargetPort, probeText, sizeof (probeText) - 1);
        const auto sentMs = monotonicMs();

        const auto waitForReply = [this, &socket] (int timeoutMs)
        {
            return Platform::waitSliced ([&socket] (int slice) { return socket.waitReadable (slice); },
                                         timeoutMs, [this] { return shouldStopProbing(); });
        };

        // The first reply gets its own, longer wait; waitSliced splits it so shouldStopProbing is
        // checked between slices.
        if (waitForReply (firstReplyTimeoutMs) != 1)
            return -6;

        // A chatty sender cannot hold the probe: it listens for a bounded time and number of replies.
        char buffer[maxReplyBytes];

        for (int replies = 0; replies < maxRepliesPerProbe; ++replies)
        {
            // Time left in the probe's overall budget: sent at 1000 ms with a 3000 ms budget, at
            // 3700 ms 300 ms remain, so the wait is min(300, 500) = 300 ms.
            const auto left = sentMs + maxProbeMs - monotonicMs();

            if (left <= 0 || waitForReply ((int) juce::jmin<int64_t> (left, replySilenceMs)) != 1)
                break;

            uint32_t sender = 0;
            const auto size = socket.receiveFrom (buffer, sizeof (buffer), sender);

            // A failed read ends the probe as -5 even when earlier replies of this probe were
            // accepted.
            if (size < 0)
                return -5;

            acceptReply (UnitReply::fromBytes (buffer, (size_t) size), sender);
        }

        // Datagrams that named no unit count as no answer.
        const juce::ScopedLock sl (listLock);
        // The list is the whole sweep's, so a probe returns 1 when any probe of this sweep has
        // accepted a unit.
        return found.ips.isEmpty() ? -6 : 1;
    }();

    publishPropertyAsync (BROADCAST, false);
    return result;
}

void Broadcast::acceptReply (const juce::String& text, uint32_t sender)
{
    const auto colon = text.indexOfChar (':');
    // With the colon at index 4, the serial is taken as characters 7 to 16: ten characters, after
    // skipping the colon and the two that follow it.
    const auto serial = text.substring (colon + 3, colon + 13);

    // A serial that holds what no unit sends makes the reply as malformed as one that names no unit.
    if (text.indexOfWholeWord (deviceName) < 0 || ! UnitReply::isUnitText (serial))
        return;

    const auto ip = Ipv4Address::toString (sender);
    const juce::ScopedLock sl (listLock);

    // The same ip answering again with the same serial, from this probe or another interface, is
    // recorded once.
    for (int i = 0; i < found.ips.size(); ++i)
        if (found.ips[i] == ip && found.serials[i] == serial)
            return;

    // SERIAL is taken from the first new unit only while none is set; "Error" is never a serial.
    if (! serialClaimed && UnitReply::isSerial (serial) && mirror.getSerial().isEmpty())
    {
        serialClaimed = true;
        found.lastFoundIp = ip;
        publishPropertyAsync (SERIAL, serial);
    }

    found.ips.add (ip);
    found.serials.add (serial);
    publishPropertyAsync (DEVICE_COUNT, found.ips.size());
}

//==============================================================================
void Broadcast::publishPropertyAsync (const juce::Identifier& property, const juce::var& value)
{
    stateWriter.setProperty (property, value);
}

void Broadcast::publishListSnapshotAsync()
{
    const auto units = getFoundUnits();

    juce::MessageManager::callAsync ([weak = self, units]
    {
        if (weak == nullptr || ! weak->state.isValid())
            return;

        auto& list = weak->deviceIpList;
        list.removeAllChildren (nullptr);

        for (int i = 0; i < units.ips.size(); ++i)
        {
            juce::ValueTree unit (DEVICE_IP);
            unit.setProperty (DEVICE_IP, units.ips[i], nullptr);
            unit.setProperty (SERIAL, units.serials[i], nullptr);
            list.appendChild (unit, nullptr);
        }
    });
}

void Broadcast::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Only a TCP_QUIT change on the root tree itself, not on a child, raises BROADCAST_DOWN.
    if (property == TCP_QUIT && tree == state)
        publishPropertyAsync (BROADCAST_DOWN, true);
}
} // namespace KVR
