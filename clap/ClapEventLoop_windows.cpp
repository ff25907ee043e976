#include "ClapEventLoop.h"
#include "platform/PlatformThreads.h"
#include <juce_events/juce_events.h>
#include <atomic>

namespace OrvelClap
{
namespace
{
    // Long enough for a host's main loop that is busy for a moment, short of a hung host.
    constexpr int handOffTimeoutMs = 2000;

    /** Work handed to JUCE's message thread: the message thread taking it and the caller giving up on it
        race for it, so work that references the caller's stack never runs after the caller has gone. */
    struct HandOff
    {
        enum Stage { waiting, taken, abandoned };

        explicit HandOff (const std::function<void()>& w) : work (w) {}

        bool take()    { auto expected = waiting; return stage.compare_exchange_strong (expected, taken); }
        bool abandon() { auto expected = waiting; return stage.compare_exchange_strong (expected, abandoned); }

        const std::function<void()>& work;
        std::atomic<Stage> stage { waiting };
        juce::WaitableEvent done;
    };
}

// The host's own message loop serves JUCE's hidden message window and the editor.
struct ClapEventLoop::Impl {};

ClapEventLoop::ClapEventLoop (const ClapAbi::Host*, const ClapAbi::HostTimerSupport*, const ClapAbi::HostPosixFdSupport*,
                              ClapHostGate&)
    : impl (std::make_unique<Impl>()) {}
ClapEventLoop::~ClapEventLoop() = default;

void ClapEventLoop::start() {}
void ClapEventLoop::attach() {}
void ClapEventLoop::stop() {}
void ClapEventLoop::onTimer (ClapAbi::Id) {}
void ClapEventLoop::onFd (int, uint32_t) {}
bool ClapEventLoop::canServeEditor() const            { return true; }

// A host that calls from a thread of its own still has the work done where the window and the processor
// live: JUCE's message thread, the one that ran the first instance's init. A host that breaks the thread
// rules gets a refusal, never a hang: that thread may have ended (JUCE still reports its posts as sent),
// or may be waiting for the very thread that asks.
bool ClapEventLoop::callOnMessageThread (const std::function<void()>& work)
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();

    if (manager == nullptr || manager->isThisTheMessageThread())
    {
        work();
        return true;
    }

    if (! Platform::isThreadRunning (manager->getCurrentMessageThread()))
        return false;

    auto handOff = std::make_shared<HandOff> (work);

    const auto posted = juce::MessageManager::callAsync ([handOff]
    {
        if (handOff->take())
        {
            handOff->work();
            handOff->done.signal();
        }
    });

    if (posted && handOff->done.wait (handOffTimeoutMs))
        return true;

    if (handOff->abandon())
        return false;

    // Taken just now: our own work, soon done.
    handOff->done.wait();
    return true;
}
} // namespace OrvelClap
