#include "KnobBatchProcessor.h"
#include "platform/Ipv4Address.h"
#include "platform/MonotonicClock.h"
#include "platform/SocketSend.h"
#include <algorithm>

namespace
{
    constexpr int stopTimeoutMs = 1000;
    constexpr int waitSliceMs = 50;
    constexpr int answerGraceMs = 50;

    // Fixed order of the pairs in a batch: ids 0 to 9 in turn, with 10, 11 and 12 sharing the places of
    // 4, 5 and 6; of two ids sharing a place, the one set later since the last batch goes first.
    constexpr int placeInBatch (int id) noexcept    { return id < 10 ? id : id - 6; }

    constexpr uint64_t placeMask = 0xffffffffffffull;

    constexpr uint64_t placeOf (uint32_t ipV4, int port) noexcept
    {
        return ipV4 != 0 && port >= 1 && port <= 65535 ? ((uint64_t) ipV4 << 16) | (uint64_t) port : 0;
    }

    constexpr uint32_t generationOf (uint64_t destination) noexcept   { return (uint32_t) (destination >> 48); }

    constexpr uint64_t nextGeneration (uint64_t current, uint64_t place) noexcept
    {
        return ((uint64_t) ((generationOf (current) + 1) & 0xffff) << 48) | place;
    }

    // The control id as the state tree writes it ("0".."12"), or -1.
    int controlIdOf (const juce::String& id)
    {
        if (id.isEmpty() || id.length() > 2 || ! id.containsOnly ("0123456789"))
            return -1;

        return id.getIntValue() < KVR::ControlTable::numControls ? id.getIntValue() : -1;
    }
    constexpr uint32_t addressOf (uint64_t destination) noexcept      { return (uint32_t) (destination >> 16); }
    constexpr int portOf (uint64_t destination) noexcept              { return (int) (destination & 0xffff); }
}

/** One "/knob?" request: a plain HTTP/1.1 GET that gives up connecting after 100 ms, then waits
    (sliced, so a stop ends it at once) until the unit starts answering or closes; nothing is read.
    It got through when the unit answered or closed in time. */
class KnobBatchProcessor::RequestJob : public juce::ThreadPoolJob
{
public:
    RequestJob (juce::String hostToUse, int portToUse, juce::String targetToUse, std::shared_ptr<Outcome> outcomeToSet,
                const std::atomic<bool>& skipAnswerWait, const std::atomic<bool>& stoppedFlag, std::atomic<int>& sendingCount)
        : juce::ThreadPoolJob ("Knob request"),
          host (std::move (hostToUse)), port (portToUse), target (std::move (targetToUse)), outcome (std::move (outcomeToSet)),
          skipAnswer (skipAnswerWait), stopped (stoppedFlag), sending (sendingCount)
    {
    }

    JobStatus runJob() override
    {
        if (sendUnlessStopped())
            waitForTheUnit();

        outcome->ended = true;
        return jobHasFinished;
    }

private:
    const juce::String host;
    const int port;
    const juce::String target;
    const std::shared_ptr<Outcome> outcome;
    const std::atomic<bool>& skipAnswer;
    const std::atomic<bool>& stopped;
    std::atomic<int>& sending;
    juce::StreamingSocket socket;

    // Until the unit has taken this request, its next one must not leave: it could overtake it.
    void waitForTheUnit()
    {
        const auto deadline = KVR::monotonicMs() + answerTimeoutMs;

        while (! shouldExit() && ! skipAnswer.load() && KVR::monotonicMs() < deadline)
        {
            if (const auto ready = socket.waitUntilReady (true, waitSliceMs); ready != 0)
            {
                outcome->reached = ready > 0;
                break;
            }
        }
    }

    // Counted before the flag is read, which stop() raises before it reads the count: either this
    // sees the stop, or stop() waits until the request has left.
    bool sendUnlessStopped()
    {
        ++sending;
        const auto left = ! stopped.load() && send();
        --sending;
        return left;
    }

    bool send()
    {
        if (! socket.connect (host, port, connectTimeoutMs))
            return false;

        const auto request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
        const auto size = (int) request.getNumBytesAsUTF8();
        return Platform::sendWithoutSignal (socket, request.toRawUTF8(), size) == size;
    }
};

KnobBatchProcessor::KnobBatchProcessor() = default;

KnobBatchProcessor::~KnobBatchProcessor()
{
    wake.cancel();
    stopTimer();

    // What is pending leaves once, after the requests already made, and what is waiting to be sent
    // again leaves now; what waits for its unit's request under way follows it. Near the end of the time
    // given, requests that have been taken stop waiting for their answers, so that the last ones still
    // connect. Outcomes no longer matter.
    queueDueBatches (true);
    const auto deadline = KVR::monotonicMs() + finalSendMs;

    while ((getNumRequestsInFlight() > 0 || ! waiting.empty()) && KVR::monotonicMs() < deadline)
    {
        if (KVR::monotonicMs() >= deadline - connectTimeoutMs - answerGraceMs)
            skipAnswerWaits = true;

        juce::Thread::sleep (1);
        sent.erase (std::remove_if (sent.begin(), sent.end(), [] (const Batch& b) { return b.outcome->ended.load(); }), sent.end());
        queueDueBatches (true);
    }

    requestPool.removeAllJobs (true, stopTimeoutMs);
}

void KnobBatchProcessor::setKnob (const juce::String& id, float value, const juce::String& ip, int port)
{
    setKnob (controlIdOf (id), value, KVR::Ipv4Address::parse (ip).value_or (0), port);
}

void KnobBatchProcessor::setKnob (int controlId, float value, uint32_t ipV4, int port) noexcept
{
    if (controlId < 0 || controlId >= numControls)
        return;

    // Value and destination in one store: a tick that sees the value also sees where it goes.
    pendingKnobs.set (controlId, value, generationOf (destinationFor (ipV4, port)));

    // The value is pending before the tick's state is read; a tick going to sleep lowers its flag before
    // it looks for pending values. So either this sees the tick asleep or the tick sees this value.
    if (! ticking.load())
        wake.request();
}

uint64_t KnobBatchProcessor::destinationFor (uint32_t ipV4, int port) noexcept
{
    const auto place = placeOf (ipV4, port);
    auto current = destination.load();

    for (;;)
    {
        if ((current & placeMask) == place)
            return current;

        const auto next = nextGeneration (current, place);

        if (destination.compare_exchange_weak (current, next))
        {
            recentDestinations[generationOf (next) % numRecentDestinations].store (next);
            return next;
        }
    }
}

uint64_t KnobBatchProcessor::destinationOf (uint32_t generation) const noexcept
{
    if (const auto current = destination.load(); generationOf (current) == generation)
        return current;

    // Many changes of unit within one tick leave the oldest values without a destination: dropped.
    if (const auto recent = recentDestinations[generation % numRecentDestinations].load(); generationOf (recent) == generation)
        return recent;

    return 0;
}

void KnobBatchProcessor::dropRetries() noexcept
{
    // A new generation for the same unit: what was set before is not sent again, what is set from now on is.
    auto current = destination.load();
    uint64_t next = 0;

    do
        next = nextGeneration (current, current & placeMask);
    while (! destination.compare_exchange_weak (current, next));

    recentDestinations[generationOf (next) % numRecentDestinations].store (next);
}

void KnobBatchProcessor::sendOnce (const juce::String& id, float value, const juce::String& ip, int port,
                                   std::function<void (bool)> onDone)
{
    Batch batch;
    batch.onDone = std::move (onDone);

    if (const auto controlId = controlIdOf (id); controlId >= 0)
    {
        batch.destination = placeOf (KVR::Ipv4Address::parse (ip).value_or (0), port);
        batch.pairs.push_back ({ controlId, value, 0 });
    }

    // Values handed over until now leave before it, and none of them for its control and unit leaves
    // after it: sent again later, that older value would be the unit's last.
    auto before = takePendingBatches();
    sortByEarliest (before);
    std::move (before.begin(), before.end(), std::back_inserter (waiting));

    if (! batch.pairs.empty())
    {
        const auto olderForItsUnit = [&batch] (Batch& older)
        {
            if ((older.destination & placeMask) == batch.destination && older.onDone == nullptr)
                forget (older, batch.pairs[0].id);
        };

        std::for_each (waiting.begin(), waiting.end(), olderForItsUnit);
        std::for_each (sent.begin(), sent.end(), olderForItsUnit);

        if (retry.has_value())
            olderForItsUnit (*retry);
    }

    waiting.push_back (std::move (batch));

    // Off the message thread only while it is held for a teardown: the destructor sends it then.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        wake.request();
    else if (! isTimerRunning())
        wakeUp();
}

void KnobBatchProcessor::stop()
{
    stopped = true;
    skipAnswerWaits = true;

    const auto deadline = KVR::monotonicMs() + stopTimeoutMs;

    while (requestsSending.load() > 0 && KVR::monotonicMs() < deadline)
        juce::Thread::sleep (1);
}

int KnobBatchProcessor::getNumRequestsInFlight() const
{
    return requestPool.getNumJobs();
}

bool KnobBatchProcessor::isSendingTo (uint32_t ipV4) const noexcept
{
    const auto to = [ipV4] (const Batch& batch) { return addressOf (batch.destination) == ipV4; };

    // Not what waits to be sent again: a report taken meanwhile makes the instance forget it.
    return (pendingKnobs.hasPending() && addressOf (destination.load()) == ipV4)
        || std::any_of (waiting.begin(), waiting.end(), to)
        || std::any_of (sent.begin(), sent.end(), to);
}

std::vector<KnobBatchProcessor::Batch> KnobBatchProcessor::takePendingBatches()
{
    std::vector<Batch> batches;
    const auto current = destination.load();

    pendingKnobs.collect ([&] (int id, float value, uint64_t order, uint32_t generation)
    {
        auto to = destinationOf (generation);

        if ((to & placeMask) == 0)
            return;

        // Values for the current unit set before it was left and taken again: all are its values.
        if ((to & placeMask) == (current & placeMask))
            to = current;

        auto batch = std::find_if (batches.begin(), batches.end(), [to] (const Batch& b) { return (b.destination & placeMask) == (to & placeMask); });

        if (batch == batches.end())
            batch = batches.insert (batches.end(), Batch { to, {}, {}, {} });

        batch->pairs.push_back ({ id, value, order });
    });

    return batches;
}

void KnobBatchProcessor::wakeUp()
{
    if (isTimerRunning())
        return;

    // The tick stopped at least one interval after the last batch left, so this one may leave at once.
    ticking = true;
    startTimer (batchIntervalMs);
    timerCallback();
}

void KnobBatchProcessor::timerCallback()
{
    takeOutcomes();
    queueDueBatches (false);

    if (! sent.empty() || ! waiting.empty() || retry.has_value())
        return;

    ticking = false;

    if (pendingKnobs.hasPending())
    {
        ticking = true;
        return;
    }

    stopTimer();
}

void KnobBatchProcessor::takeOutcomes()
{
    // Those of the requests that have ended, in the order they were made: a control's newest outcome decides
    // whether it is sent again. A request under way stays, and its unit's next one waits for it.
    std::vector<Batch> ended, underWay;

    for (auto& batch : std::exchange (sent, {}))
        (batch.outcome->ended.load() ? ended : underWay).push_back (std::move (batch));

    sent = std::move (underWay);

    for (auto& batch : ended)
    {
        const auto reached = batch.outcome->reached.load();

        if (batch.onDone != nullptr)
        {
            // Its value is the control's newest one at its unit: what waits to be sent again is older.
            if (reached && retry.has_value() && ! batch.pairs.empty() && (retry->destination & placeMask) == batch.destination)
                forget (*retry, batch.pairs[0].id);

            batch.onDone (reached);
            continue;
        }

        // Only the current destination is sent to again: any other was superseded.
        if (batch.destination != destination.load())
            continue;

        if (retry.has_value() && retry->destination != batch.destination)
            retry.reset();

        if (reached)
        {
            if (retry.has_value())
                for (const auto& pair : batch.pairs)
                    forget (*retry, pair.id);
        }
        else if (! stopped.load())
        {
            if (! retry.has_value())
                retry = Batch { batch.destination, {}, {}, {} };

            for (const auto& pair : batch.pairs)
            {
                forget (*retry, pair.id);
                retry->pairs.push_back (pair);
            }

            retryAtMs = KVR::monotonicMs() + retryIntervalMs;
        }
    }

    if (retry.has_value() && retry->pairs.empty())
        retry.reset();
}

void KnobBatchProcessor::forget (Batch& batch, int controlId)
{
    batch.pairs.erase (std::remove_if (batch.pairs.begin(), batch.pairs.end(), [controlId] (const Pair& p) { return p.id == controlId; }),
                       batch.pairs.end());
}

void KnobBatchProcessor::takeNewer (Batch& batch, const Batch& newer)
{
    for (const auto& pair : newer.pairs)
    {
        forget (batch, pair.id);
        batch.pairs.push_back (pair);
    }
}

KnobBatchProcessor::Batch* KnobBatchProcessor::firstFor (std::vector<Batch>& batches, uint64_t destination)
{
    const auto found = std::find_if (batches.begin(), batches.end(), [destination] (const Batch& b)
    {
        return (b.destination & placeMask) == (destination & placeMask);
    });

    return found != batches.end() ? &*found : nullptr;
}

void KnobBatchProcessor::forget (int controlId)
{
    pendingKnobs.drop (controlId);

    if (retry.has_value())
        forget (*retry, controlId);

    for (auto* batches : { &waiting, &sent })
        for (auto& batch : *batches)
            if (batch.onDone == nullptr)
                forget (batch, controlId);
}

void KnobBatchProcessor::takeOver (int controlId, float value, uint32_t ipV4, int port)
{
    const auto to = placeOf (ipV4, port);
    const auto underWay = std::any_of (sent.begin(), sent.end(), [&] (const Batch& b)
    {
        return b.onDone == nullptr && (b.destination & placeMask) == to
            && std::any_of (b.pairs.begin(), b.pairs.end(), [controlId] (const Pair& p) { return p.id == controlId; });
    });

    forget (controlId);

    // A one-off of this control for that unit still waiting is older too: it does not leave.
    for (auto& batch : waiting)
    {
        if (batch.onDone != nullptr && batch.destination == to && ! batch.pairs.empty() && batch.pairs[0].id == controlId)
        {
            batch.pairs.clear();
            std::exchange (batch.onDone, nullptr) (false);
        }
    }

    if (underWay)
        setKnob (controlId, value, ipV4, port);
}

void KnobBatchProcessor::sortByEarliest (std::vector<Batch>& batches)
{
    // Each unit's values in the order they were set.
    const auto earliest = [] (const Batch& b)
    {
        return std::min_element (b.pairs.begin(), b.pairs.end(), [] (const Pair& x, const Pair& y) { return x.order < y.order; })->order;
    };

    batches.erase (std::remove_if (batches.begin(), batches.end(), [] (const Batch& b) { return b.pairs.empty(); }), batches.end());
    std::sort (batches.begin(), batches.end(), [&] (const Batch& a, const Batch& b) { return earliest (a) < earliest (b); });
}

void KnobBatchProcessor::queueDueBatches (bool finalSend)
{
    // The one-offs and the values handed over before each leave in that order, those handed over since after them.
    auto before = std::exchange (waiting, {});
    auto since = takePendingBatches();
    sortByEarliest (since);

    if (retry.has_value() && retry->destination != destination.load())
        retry.reset();

    const auto forRetry = [this] (const Batch& b) { return b.onDone == nullptr && b.destination == retry->destination; };

    // What did not get through goes with the next values for its unit, else when it is due. It is older
    // than any of them, so those of its controls that were set again are sent last.
    if (retry.has_value() && (finalSend || KVR::monotonicMs() >= retryAtMs
                              || std::any_of (before.begin(), before.end(), forRetry) || std::any_of (since.begin(), since.end(), forRetry)))
    {
        auto older = std::move (*retry);
        retry.reset();

        auto* next = firstFor (before, older.destination);

        if (next == nullptr)
            next = firstFor (since, older.destination);

        // The next request for its unit takes it along, unless that is a one-off, which must follow it.
        if (next != nullptr && next->onDone == nullptr)
        {
            const auto newer = std::exchange (*next, std::move (older));
            takeNewer (*next, newer);
        }
        else
        {
            before.insert (before.begin(), std::move (older));
        }
    }

    for (auto* batches : { &before, &since })
        for (auto& batch : *batches)
            queueOrHold (std::move (batch));
}

void KnobBatchProcessor::queueOrHold (Batch batch)
{
    const auto place = batch.destination & placeMask;

    // One request at a time for each unit, in order: while one is under way or waiting, this one waits too.
    if (place == 0 || (firstFor (sent, place) == nullptr && firstFor (waiting, place) == nullptr))
    {
        queueRequest (std::move (batch));
        return;
    }

    // Values keep coalescing behind it, but never across a one-off.
    const auto last = std::find_if (waiting.rbegin(), waiting.rend(), [place] (const Batch& b) { return (b.destination & placeMask) == place; });

    if (batch.onDone == nullptr && last != waiting.rend() && last->onDone == nullptr && last->destination == batch.destination)
        takeNewer (*last, batch);
    else
        waiting.push_back (std::move (batch));
}

void KnobBatchProcessor::queueRequest (Batch batch)
{
    batch.outcome = std::make_shared<Outcome>();

    const auto ipV4 = addressOf (batch.destination);
    const auto port = portOf (batch.destination);

    // Nowhere to send: nothing leaves, and the outcome says so.
    if (! stopped.load() && ipV4 != 0 && port >= 1 && ! batch.pairs.empty())
    {
        auto pairs = batch.pairs;

        std::sort (pairs.begin(), pairs.end(), [] (const Pair& a, const Pair& b)
        {
            if (placeInBatch (a.id) != placeInBatch (b.id))
                return placeInBatch (a.id) < placeInBatch (b.id);

            return a.order > b.order;
        });

        juce::String text;

        for (const auto& pair : pairs)
            text << (text.isEmpty() ? "" : "/") << pair.id << "/" << juce::String (pair.value);

        requestPool.addJob (new RequestJob (KVR::Ipv4Address::toString (ipV4), port, "/knob?" + text, batch.outcome,
                                             skipAnswerWaits, stopped, requestsSending), true);
    }
    else
    {
        batch.outcome->ended = true;
    }

    // Kept for its outcome, and for a retry of a batch that never left.
    if (! batch.pairs.empty() || batch.onDone != nullptr)
        sent.push_back (std::move (batch));
}
