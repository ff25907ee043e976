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

    /** One "/knob?" request: a plain HTTP/1.1 GET that gives up connecting after 100 ms, then waits
        (sliced, so a stop ends it at once) until the unit starts answering or closes; nothing is read. */
    class KnobRequestJob : public juce::ThreadPoolJob
    {
    public:
        KnobRequestJob (juce::String hostToUse, int portToUse, juce::String targetToUse, const std::atomic<bool>& skipAnswerWait,
                        const std::atomic<bool>& stoppedFlag, std::atomic<int>& sendingCount)
            : juce::ThreadPoolJob ("Knob request"),
              host (std::move (hostToUse)), port (portToUse), target (std::move (targetToUse)), skipAnswer (skipAnswerWait),
              stopped (stoppedFlag), sending (sendingCount)
        {
        }

        JobStatus runJob() override
        {
            if (! sendUnlessStopped())
                return jobHasFinished;

            // Until the unit has taken this request, the next one must not leave: it could overtake it.
            const auto deadline = KVR::monotonicMs() + KnobBatchProcessor::answerTimeoutMs;

            while (! shouldExit() && ! skipAnswer.load() && KVR::monotonicMs() < deadline)
                if (socket.waitUntilReady (true, waitSliceMs) != 0)
                    break;

            return jobHasFinished;
        }

    private:
        const juce::String host;
        const int port;
        const juce::String target;
        const std::atomic<bool>& skipAnswer;
        const std::atomic<bool>& stopped;
        std::atomic<int>& sending;
        juce::StreamingSocket socket;

        // Counted before the flag is read, which stop() raises before it reads the count: either this
        // sees the stop, or stop() waits until the request has left.
        bool sendUnlessStopped()
        {
            ++sending;
            const auto sent = ! stopped.load() && send();
            --sending;
            return sent;
        }

        bool send()
        {
            if (! socket.connect (host, port, KnobBatchProcessor::connectTimeoutMs))
                return false;

            const auto request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
            const auto size = (int) request.getNumBytesAsUTF8();
            return Platform::sendWithoutSignal (socket, request.toRawUTF8(), size) == size;
        }
    };

    // Fixed order of the pairs in a batch: ids 0 to 9 in turn, with 10, 11 and 12 sharing the places of
    // 4, 5 and 6; of two ids sharing a place, the one set later since the last batch goes first.
    constexpr int placeInBatch (int id) noexcept    { return id < 10 ? id : id - 6; }

    constexpr uint64_t packDestination (uint32_t ipV4, int port) noexcept
    {
        return ((uint64_t) ipV4 << 32) | (uint32_t) port;
    }
}

KnobBatchProcessor::KnobBatchProcessor() = default;

KnobBatchProcessor::~KnobBatchProcessor()
{
    wake.cancel();
    stopTimer();

    // What is pending leaves once, after the requests already made. Near the end of the time given,
    // requests that have been taken stop waiting for their answers, so that the last ones still connect.
    queuePendingBatch();
    const auto deadline = KVR::monotonicMs() + finalSendMs;

    while (getNumRequestsInFlight() > 0 && KVR::monotonicMs() < deadline)
    {
        if (KVR::monotonicMs() >= deadline - connectTimeoutMs - answerGraceMs)
            skipAnswerWaits = true;

        juce::Thread::sleep (1);
    }

    if (requestPool != nullptr)
        requestPool->removeAllJobs (true, stopTimeoutMs);
}

void KnobBatchProcessor::setKnob (const juce::String& id, float value, const juce::String& ip, int port)
{
    if (id.isEmpty() || id.length() > 2 || ! id.containsOnly ("0123456789"))
        return;

    setKnob (id.getIntValue(), value, KVR::Ipv4Address::parse (ip).value_or (0), port);
}

void KnobBatchProcessor::setKnob (int controlId, float value, uint32_t ipV4, int port) noexcept
{
    if (controlId < 0 || controlId >= numControls)
        return;

    // The destination first: a tick that sees the value must also see where it goes.
    destination.store (packDestination (ipV4, port));
    pendingKnobs.set (controlId, value);

    // The value is pending before the tick's state is read; a tick going to sleep lowers its flag before
    // it looks for pending values. So either this sees the tick asleep or the tick sees this value.
    if (! ticking.load())
        wake.request();
}

void KnobBatchProcessor::sendOnce (const juce::String& id, float value, const juce::String& ip, int port)
{
    if (id.isEmpty() || id.length() > 2 || ! id.containsOnly ("0123456789") || id.getIntValue() >= numControls)
        return;

    queueRequest (KVR::Ipv4Address::parse (ip).value_or (0), port, id + "/" + juce::String (value));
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
    return requestPool != nullptr ? requestPool->getNumJobs() : 0;
}

juce::String KnobBatchProcessor::takePendingPairs()
{
    struct Pair { int id; float value; uint64_t order; };
    std::array<Pair, numControls> pairs;
    size_t count = 0;

    pendingKnobs.collect ([&] (int id, float value, uint64_t order) { pairs[count++] = { id, value, order }; });

    std::sort (pairs.begin(), pairs.begin() + (ptrdiff_t) count, [] (const Pair& a, const Pair& b)
    {
        if (placeInBatch (a.id) != placeInBatch (b.id))
            return placeInBatch (a.id) < placeInBatch (b.id);

        return a.order > b.order;
    });

    juce::String text;

    for (size_t i = 0; i < count; ++i)
        text << (i == 0 ? "" : "/") << pairs[i].id << "/" << juce::String (pairs[i].value);

    return text;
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
    if (getNumRequestsInFlight() == 0)
        queuePendingBatch();

    if (getNumRequestsInFlight() > 0)
        return;

    ticking = false;

    if (pendingKnobs.hasPending())
    {
        ticking = true;
        return;
    }

    stopTimer();
}

void KnobBatchProcessor::queuePendingBatch()
{
    const auto pairs = takePendingPairs();

    if (pairs.isEmpty())
        return;

    const auto target = destination.load();
    queueRequest ((uint32_t) (target >> 32), (int) (uint32_t) target, pairs);
}

void KnobBatchProcessor::queueRequest (uint32_t ipV4, int port, const juce::String& pairs)
{
    // Nowhere to send: the values are dropped, as a failed request would drop them.
    if (stopped.load() || ipV4 == 0 || port < 1 || port > 65535 || pairs.isEmpty())
        return;

    // Its thread wakes now and then while it waits: an instance that never sends has none.
    if (requestPool == nullptr)
        requestPool = std::make_unique<juce::ThreadPool> (1);

    requestPool->addJob (new KnobRequestJob (KVR::Ipv4Address::toString (ipV4), port, "/knob?" + pairs, skipAnswerWaits,
                                            stopped, requestsSending), true);
}
