#pragma once

namespace Platform
{
    /** Keeps the library this code is built into loaded until the process ends, whatever the host
        unloads: for when a window or a thread of ours may outlive the host's use of the library. */
    void keepThisLibraryLoaded();
} // namespace Platform
