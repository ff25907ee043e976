#pragma once

#include "ControlTable.h"
#include "MessageThreadWake.h"
#include "PendingControls.h"
#include <juce_events/juce_events.h>
#include <atomic>
#include <memory>
#include <cstdint>

/** Carries control values to the unit. Callers hand it single values from any thread; every 5 ms the
    values handed over since the last batch go out as one "/knob?" GET request (the answer is not read).
    The 5 ms tick runs only while values are pending or a request is on its way: the first value after
    a pause wakes it (see MessageThreadWake) and leaves at once.

    At most one request is on its way at a time: values keep coalescing meanwhile and leave with the
    first tick after it ends, so requests reach the unit in the order they were made and a dead unit
    builds up no queue.

    What is still pending at destruction leaves once: the destructor sends it and returns within about
    finalSendMs (a knob turned in the last moments, a value that hands the unit back as it was).
*/
class KnobBatchProcessor : private juce::Timer
{
public:
    static constexpr int batchIntervalMs = 5;
    static constexpr int connectTimeoutMs = 100;
    static constexpr int answerTimeoutMs = 1000;
    static constexpr int finalSendMs = 350;

    KnobBatchProcessor();
    ~KnobBatchProcessor() override;

    /** For the message thread: the id text ("0".."12") and the unit's dotted address as the state tree
        holds them. An id or address that is not one of those is dropped. */
    void setKnob (const juce::String& id, float value, const juce::String& ip, int port);

    /** For any thread, the audio thread included (no lock, no allocation). ipV4 is in host order,
        0 when there is no unit; the batch then goes nowhere. The last call's address and port are the
        destination of the whole next batch. */
    void setKnob (int controlId, float value, uint32_t ipV4, int port) noexcept;

    /** For the message thread: one value as a request of its own to this address, in its turn after the
        requests already made; it never joins a batch, so it cannot be carried to another unit. Dropped
        when the id or address is not valid. */
    void sendOnce (const juce::String& id, float value, const juce::String& ip, int port);

    /** Requests queued or under way (at most one batch, and the one-off requests). */
    int getNumRequestsInFlight() const;

    /** Sends nothing more, what is pending included, from any thread: returns once no request of its is
        still connecting or sending (within about connectTimeoutMs), without the message thread. */
    void stop();

private:
    void timerCallback() override;
    void wakeUp();
    juce::String takePendingPairs();
    void queueRequest (uint32_t ipV4, int port, const juce::String& pairs);
    void queuePendingBatch();

    static constexpr int numControls = KVR::ControlTable::numControls;

    KVR::PendingControls<numControls> pendingKnobs;
    std::atomic<uint64_t> destination { 80 };   // IPv4 address in the upper half, HTTP port in the lower
    std::atomic<bool> skipAnswerWaits { false };  // set when the destructor runs short of time
    std::atomic<bool> ticking { false };          // while it runs, a new value needs no wake
    std::atomic<bool> stopped { false };
    std::atomic<int> requestsSending { 0 };       // jobs between their look at `stopped` and their last byte
    std::unique_ptr<juce::ThreadPool> requestPool;   // message thread; made for the first request
    KVR::MessageThreadWake wake { [this] { wakeUp(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobBatchProcessor)
};
