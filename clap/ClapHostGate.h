#pragma once

#include <atomic>

namespace OrvelClap
{
    /** Every call the instance makes to its host, and every read of the host's structures, passes here.
        A host that has let the instance go while it could not end (its message thread did not answer)
        frees its side as soon as destroy returns: once closed, the gate lets no call through on any
        thread, and closing waits for the calls already under way. A pass takes no lock: an atomic count
        and a flag. */
    class ClapHostGate
    {
    public:
        /** Held for the length of one host call; false, and the call is not made, once the gate is closed. */
        class Pass
        {
        public:
            explicit Pass (const ClapHostGate&) noexcept;
            ~Pass();

            explicit operator bool() const noexcept    { return open; }

        private:
            const ClapHostGate& gate;
            bool open;

            Pass (const Pass&) = delete;
            Pass& operator= (const Pass&) = delete;
        };

        ClapHostGate() = default;

        /** Closes the gate for good, then waits at most timeoutMs for the calls that passed before; true
            when none is left under way. */
        bool close (int timeoutMs) noexcept;

    private:
        std::atomic<bool> closed { false };
        mutable std::atomic<int> underWay { 0 };

        ClapHostGate (const ClapHostGate&) = delete;
        ClapHostGate& operator= (const ClapHostGate&) = delete;
    };
} // namespace OrvelClap
