#pragma once

#include <juce_core/juce_core.h>

namespace Platform
{
    /** Whether the thread JUCE knows by this id still runs: a thread that has ended answers no message
        posted to it. True where the system cannot tell. */
    bool isThreadRunning (juce::Thread::ThreadID);
} // namespace Platform
