#pragma once

namespace KVR
{
    /** A processor whose restore says whether it took the blob. A wrapper whose host is told whether a
        session loaded asks for this; setStateInformation cannot answer. */
    class CheckedStateRestore
    {
    public:
        virtual ~CheckedStateRestore() = default;

        /** Restores a session blob; false (and nothing changed) when the blob is not one of ours. */
        virtual bool restoreState (const void* data, int sizeInBytes) = 0;
    };
} // namespace KVR
