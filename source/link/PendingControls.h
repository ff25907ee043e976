#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace KVR
{
    /** The latest value of each of a fixed set of controls, handed over from any thread (the audio
        thread included: no lock, no allocation) and taken by one collecting thread.

        Each control remembers when it became pending, so a collector can tell which of two controls
        was set first since the last collection. A value may carry a small tag set with it in the same
        store, so value and tag are always taken together. A value set while it is being collected is either
        taken now or stays pending for the next collection; the latest value is never lost.
    */
    template <int numControls>
    class PendingControls
    {
    public:
        static_assert (std::atomic<uint64_t>::is_always_lock_free && sizeof (float) == sizeof (uint32_t));

        /** Records a value; false (and nothing recorded) for an index outside 0..numControls-1. */
        bool set (int index, float value, uint32_t tag = 0) noexcept
        {
            if (index < 0 || index >= numControls)
                return false;

            uint32_t bits = 0;
            std::memcpy (&bits, &value, sizeof (bits));
            values[(std::size_t) index].store (((uint64_t) tag << 32) | bits);
            const auto now = ++counter;
            lastSet[(std::size_t) index].store (now);

            if (pendingSince[(std::size_t) index].load() == 0)
            {
                uint64_t none = 0;
                pendingSince[(std::size_t) index].compare_exchange_strong (none, now);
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

        /** When the control was last set, pending or collected since, by the order `collect` gives; 0 if never. */
        uint64_t lastSetOrder (int index) const noexcept
        {
            return index >= 0 && index < numControls ? lastSet[(std::size_t) index].load() : 0;
        }

        /** The collecting thread drops a control's pending value. */
        void drop (int index) noexcept
        {
            if (index >= 0 && index < numControls)
                pendingSince[(std::size_t) index].store (0);
        }

        /** Takes every pending value, in index order: fn (index, value, order), or fn (index, value,
            order, tag), where a smaller order means the control became pending earlier. */
        template <typename Fn>
        void collect (Fn&& fn) noexcept
        {
            for (int i = 0; i < numControls; ++i)
            {
                if (const auto order = pendingSince[(std::size_t) i].exchange (0); order != 0)
                {
                    const auto stored = values[(std::size_t) i].load();
                    const auto bits = (uint32_t) stored;
                    float value = 0.0f;
                    std::memcpy (&value, &bits, sizeof (value));

                    if constexpr (std::is_invocable_v<Fn, int, float, uint64_t, uint32_t>)
                        fn (i, value, order, (uint32_t) (stored >> 32));
                    else
                        fn (i, value, order);
                }
            }
        }

    private:
        std::array<std::atomic<uint64_t>, (std::size_t) numControls> values {};
        std::array<std::atomic<uint64_t>, (std::size_t) numControls> pendingSince {};
        std::array<std::atomic<uint64_t>, (std::size_t) numControls> lastSet {};
        // One count for every set of this kind, so orders compare across them (a sibling's change with ours).
        static inline std::atomic<uint64_t> counter { 0 };
    };
} // namespace KVR
