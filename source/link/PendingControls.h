#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace KVR
{
    /** The latest value of each of a fixed set of controls, handed over from any thread (the audio
        thread included: no lock, no allocation) and taken by one collecting thread.

        Each control remembers when it became pending, so a collector can tell which of two controls
        was set first since the last collection. A value set while it is being collected is either
        taken now or stays pending for the next collection; the latest value is never lost.
    */
    template <int numControls>
    class PendingControls
    {
    public:
        static_assert (std::atomic<float>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free);

        /** Records a value; false (and nothing recorded) for an index outside 0..numControls-1. */
        bool set (int index, float value) noexcept
        {
            if (index < 0 || index >= numControls)
                return false;

            values[(std::size_t) index].store (value);

            if (pendingSince[(std::size_t) index].load() == 0)
            {
                uint64_t none = 0;
                pendingSince[(std::size_t) index].compare_exchange_strong (none, ++counter);
            }

            return true;
        }

        /** Whether a value is waiting to be collected. */
        bool hasPending() const noexcept
        {
            for (const auto& since : pendingSince)
                if (since.load() != 0)
                    return true;

            return false;
        }

        /** Takes every pending value, in index order: fn (index, value, order), where a smaller order
            means the control became pending earlier. */
        template <typename Fn>
        void collect (Fn&& fn) noexcept
        {
            for (int i = 0; i < numControls; ++i)
                if (const auto order = pendingSince[(std::size_t) i].exchange (0); order != 0)
                    fn (i, values[(std::size_t) i].load(), order);
        }

    private:
        std::array<std::atomic<float>, (std::size_t) numControls> values {};
        std::array<std::atomic<uint64_t>, (std::size_t) numControls> pendingSince {};
        std::atomic<uint64_t> counter { 0 };
    };
} // namespace KVR
