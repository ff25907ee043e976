#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace KVR
{
    class PluginProcessor;

    /** The instances of this library in this process, so that a knob change made on one reaches the
        others that control the same unit. One registry per library, held through std::shared_ptr by
        every processor; it goes with the last.

        Passing a change on is safe on the audio thread: no lock, no allocation. A sibling is called
        only while it is listed, and removing one waits until no call into it is under way, so a
        sibling that is gone, or going, is never called.
    */
    class InstanceRegistry
    {
    public:
        /** A sibling's handler: the sender's unit address (IPv4, host order), control index, value. */
        using KnobHandler = std::function<void (uint32_t address, int index, float value)>;

        static std::shared_ptr<InstanceRegistry> getInstance();

        /** Lists an instance (message thread). False when the registry is full. */
        bool add (PluginProcessor* owner, KnobHandler onKnobChanged);

        /** Unlists an instance; when this returns, its handler is not running and will not be called. */
        void remove (PluginProcessor* owner);

        int getNumInstances() const noexcept    { return numInstances.load(); }

        /** Calls the handler of every other listed instance, in order of listing, on this thread.
            An address of 0 (no unit) passes nothing on. */
        void broadcastKnobChange (const PluginProcessor* sender, uint32_t address, int index, float value) noexcept;

        /** Whether `test` holds for any other listed instance (message thread). */
        bool anyOther (const PluginProcessor* asking, const std::function<bool (const PluginProcessor&)>& test);

        static constexpr int capacity = 256;

    private:
        struct Entry
        {
            std::atomic<PluginProcessor*> owner { nullptr };
            std::atomic<int> callsUnderWay { 0 };
            KnobHandler onKnobChanged;   // written only while the entry is unlisted and idle
        };

        juce::CriticalSection lock;      // serialises add and remove
        std::array<Entry, capacity> entries;
        std::atomic<int> endOfEntries { 0 }, numInstances { 0 };
    };
} // namespace KVR
