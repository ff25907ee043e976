#include "PlatformThreads.h"

#include <windows.h>

namespace Platform
{
// JUCE's id of a thread is the system's.
bool isThreadRunning (juce::Thread::ThreadID id)
{
    auto* thread = ::OpenThread (SYNCHRONIZE, FALSE, (DWORD) (juce::pointer_sized_int) id);

    if (thread == nullptr)
        return false;

    const auto running = ::WaitForSingleObject (thread, 0) == WAIT_TIMEOUT;
    ::CloseHandle (thread);
    return running;
}
} // namespace Platform
