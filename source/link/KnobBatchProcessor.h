#pragma once

#include "ControlTable.h"
#include "MessageThreadWake.h"
#include "OnDemandThreadPool.h"
#include "PendingControls.h"
#include <juce_events/juce_events.h>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <cstdint>

/** Carries control values to the unit. Callers hand it single values from any thread; every 5 ms the
    values handed over since the last batch go out as one "/knob?" GET request per unit they were set for.
    The 5 ms tick runs only while values are pending or a request is on its way or waiting: the first value
    after a pause wakes it (see MessageThreadWake) and leaves at once.

    A value goes only to the unit it was set for. A batch that did not get through (no connection, or
    no answer in time) is sent again, about every retryIntervalMs, with each control's latest value for
    that unit, until it gets through; it is given up when values are set for another unit or the unit
    is found away (dropRetries). A value still pending for a unit left behind goes there once.

    At most one request is on its way to each unit: values for that unit keep coalescing meanwhile and
    leave with the first tick after it ends, so requests reach a unit in the order they were made and a
    dead unit builds up no queue. Units do not wait for each other: one that holds its answers delays
    only what goes to it.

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
    static constexpr int retryIntervalMs = 200;

    KnobBatchProcessor();
    ~KnobBatchProcessor() override;

    /** For the message thread: the id text ("0".."12") and the unit's dotted address as the state tree
        holds them. An id or address that is not one of those is dropped. */
    void setKnob (const juce::String& id, float value, const juce::String& ip, int port);

    /** For any thread, the audio thread included (no lock, no allocation). ipV4 is in host order,
        0 when there is no unit; the value then goes nowhere. The value goes to this address and port
        only; a value for another unit ends the retries of the unit before. */
    void setKnob (int controlId, float value, uint32_t ipV4, int port) noexcept;

    /** For the message thread: one value as a request of its own to this address, after the values
        already handed over, and in place of this control's values still waiting for that address. It
        never joins a batch and is not sent again: onDone, if given, is called on the message thread with
        whether it got through (false when the id or address is not valid). */
    void sendOnce (const juce::String& id, float value, const juce::String& ip, int port,
                   std::function<void (bool reached)> onDone = {});

    /** For the connection, when its unit is found away: what has not reached it is not sent again (the
        reconnection decides what the unit gets). Values handed over from now on are, as ever. */
    void dropRetries() noexcept;

    /** Requests queued or under way (at most one a unit). */
    int getNumRequestsInFlight() const;

    /** For the message thread: values for this address are pending or on their way, so a report of that
        unit may not hold them yet. */
    bool isSendingTo (uint32_t ipV4) const noexcept;

    /** For the message thread: the control took a value from elsewhere (the unit, a sibling instance), which
        the unit holds or is being sent: none of this control's values handed over until now is sent again. */
    void forget (int controlId);

    /** For the message thread: a sibling instance sends this value of the control to this unit. Ours are
        forgotten as above, a one-off of it for that unit still waiting is withdrawn (told it did not get
        through), and one still on its way could arrive after the sibling's, so this value follows it. */
    void takeOver (int controlId, float value, uint32_t ipV4, int port);

    /** When a value of this control was last handed over, by PendingControls' order; 0 if never. */
    uint64_t lastSetOrder (int controlId) const noexcept    { return pendingKnobs.lastSetOrder (controlId); }

    /** Sends nothing more, what is pending included, from any thread: returns once no request of its is
        still connecting or sending (within about connectTimeoutMs), without the message thread. */
    void stop();

private:
    class RequestJob;

    struct Pair { int id; float value; uint64_t order; };

    /** What its request tells: set by the request's job, read by the tick. */
    struct Outcome
    {
        std::atomic<bool> reached { false };
        std::atomic<bool> ended { false };
    };

    // One request's worth: where it goes (see destination) and what it carries.
    struct Batch
    {
        uint64_t destination = 0;
        std::vector<Pair> pairs;
        std::function<void (bool)> onDone;                 // a one-off's
        std::shared_ptr<Outcome> outcome;                  // once its request was made
    };

    void timerCallback() override;
    void wakeUp();
    uint64_t destinationFor (uint32_t ipV4, int port) noexcept;
    uint64_t destinationOf (uint32_t generation) const noexcept;
    std::vector<Batch> takePendingBatches();
    void queueDueBatches (bool finalSend);
    void takeOutcomes();
    static void forget (Batch&, int controlId);
    static void takeNewer (Batch&, const Batch& newer);
    static Batch* firstFor (std::vector<Batch>&, uint64_t destination);
    static void sortByEarliest (std::vector<Batch>&);
    void queueOrHold (Batch batch);
    void queueRequest (Batch batch);

    static constexpr int numControls = KVR::ControlTable::numControls;
    static constexpr int requestThreads = 4;     // units served at once; one more waits for a thread
    static constexpr size_t numRecentDestinations = 16;

    KVR::PendingControls<numControls> pendingKnobs;   // each value tagged with its destination's generation

    // A destination is a generation (upper 16 bits), an IPv4 address and an HTTP port (lower 16 bits);
    // address and port 0 for none. The generation moves on with each change of unit, so a value's tag
    // names the unit it was set for; the recent ones are kept by generation for the values still pending.
    std::atomic<uint64_t> destination { 0 };
    std::array<std::atomic<uint64_t>, numRecentDestinations> recentDestinations {};

    // Message thread.
    std::optional<Batch> retry;                        // for the current destination only
    int64_t retryAtMs = 0;
    std::vector<Batch> waiting;                        // one-offs, each after the values handed over before it, and
                                                       // what waits for its unit's request under way
    std::vector<Batch> sent;                           // requests whose outcomes have not been taken

    std::atomic<bool> skipAnswerWaits { false };  // set when the destructor runs short of time
    std::atomic<bool> ticking { false };          // while it runs, a new value needs no wake
    std::atomic<bool> stopped { false };
    std::atomic<int> requestsSending { 0 };       // jobs between their look at `stopped` and their last byte
    KVR::OnDemandThreadPool requestPool { requestThreads };     // an instance that never sends has no threads
    KVR::MessageThreadWake wake { [this] { wakeUp(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobBatchProcessor)
};
