#pragma once

// Runs each fuzz input on a thread with a small stack (half a Windows host's 1 MB main thread), so that
// input nesting deep enough to exhaust a real host's stack crashes here too.

#include <juce_core/juce_core.h>
#include <condition_variable>
#include <mutex>

/** One thread for the whole run, handed each input in turn (a thread per input would dominate). */
class SmallStackRunner : private juce::Thread
{
public:
    using Work = void (*) (const uint8_t*, size_t);

    static constexpr size_t stackBytes = 512 * 1024;

    explicit SmallStackRunner (Work w) : juce::Thread ("fuzz input", stackBytes), work (w)
    {
        if (! startThread())
            __builtin_trap();
    }

    void run (const uint8_t* d, size_t s)
    {
        std::unique_lock<std::mutex> lock (mutex);
        data = d;
        size = s;
        pending = true;
        changed.notify_all();
        changed.wait (lock, [this] { return ! pending; });
    }

private:
    void run() override
    {
        std::unique_lock<std::mutex> lock (mutex);

        for (;;)
        {
            changed.wait (lock, [this] { return pending; });
            work (data, size);
            pending = false;
            changed.notify_all();
        }
    }

    Work work;
    std::mutex mutex;
    std::condition_variable changed;
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool pending = false;
};
