#include "PlatformThreads.h"

namespace Platform
{
// JUCE's id is a pthread_t here, which cannot be asked about once its thread has been joined.
bool isThreadRunning (juce::Thread::ThreadID)
{
    return true;
}
} // namespace Platform
