#pragma once

namespace KVR
{
    /** A processor whose traffic with its unit can end before the processor itself does. A wrapper that
        has to leave an instance in place after its host let it go (the message thread it lives on did
        not answer) asks for this. */
    class StoppableUnitLink
    {
    public:
        virtual ~StoppableUnitLink() = default;

        /** Ends for good every sweep, request and knob send, and the reports' effects. Any thread; waits
            on no message thread. Timers and posted calls that run later find the link stopped. */
        virtual void stopUnitLink() = 0;
    };
} // namespace KVR
