/*
 * Runs JUCE's message loop inside a Linux host. With the host's timer support, start makes the
 * host's main thread JUCE's message thread, and attach registers a 20 ms host timer whose ticks
 * dispatch queued messages, plus JUCE's file descriptors, which are registered with the host for
 * reading and forwarded back to JUCE. Without it, a shared OwnMessageThread runs JUCE's loop
 * instead. Every host call passes the gate, and stop undoes the registrations before JUCE may shut
 * down.
 */
#include "ClapEventLoop.h"
#include <juce_events/juce_events.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <algorithm>
#include <vector>

namespace juce
{
    // JUCE's own (juce_linux_Messaging.cpp): one pass of its run loop.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace OrvelClap
{
namespace
{
    // At 20 ms the host ticks about 50 times a second; the cap of 64 keeps one tick from holding
    // the host's main thread while messages keep coming.
    constexpr uint32_t timerPeriodMs = 20;
    constexpr int maxMessagesPerTick = 64;

    /** JUCE's loop on a thread of its own, for hosts that cannot drive it. */
    class OwnMessageThread : public juce::Thread
    {
    public:
        OwnMessageThread() : juce::Thread ("OrvelRCv2 message thread")
        {
            startThread();
            // Waits up to 10 s for run to claim JUCE's message thread, so start normally returns
            // with the loop already served.
            ready.wait (10000);
        }

        bool isJucesMessageThread() const
        {
            auto* mm = juce::MessageManager::getInstanceWithoutCreating();
            // False once the thread has stopped, or when another thread has since taken JUCE's
            // message thread.
            return isThreadRunning() && mm != nullptr && mm->getCurrentMessageThread() == getThreadId();
        }

        ~OwnMessageThread() override
        {
            signalThreadShouldExit();
            // Waits without limit; the loop sees the exit flag within about a millisecond, since
            // an empty queue sleeps rather than blocks.
            stopThread (-1);
        }

        void run() override
        {
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            ready.signal();

            // A pass that returns at once when the queue is empty, so threadShouldExit is checked
            // between sleeps.
            while (! threadShouldExit())
                if (! juce::dispatchNextMessageOnSystemQueue (true))
                    juce::Thread::sleep (1);
        }

    private:
        juce::WaitableEvent ready;
    };
}

struct ClapEventLoop::Impl : private juce::LinuxEventLoopInternal::Listener
{
    // A host service with any null function is treated as absent, so later code checks only the
    // struct pointer.
    Impl (const ClapAbi::Host* h, const ClapAbi::HostTimerSupport* t, const ClapAbi::HostPosixFdSupport* f,
          ClapHostGate& gate)
        : host (h), hostGate (gate),
          timers (t != nullptr && t->registerTimer != nullptr && t->unregisterTimer != nullptr ? t : nullptr),
          fds (f != nullptr && f->registerFd != nullptr && f->unregisterFd != nullptr ? f : nullptr) {}

    // stop can run twice: the lists are cleared and the id reset, so a second call makes no host
    // calls.
    ~Impl() override { stop(); }

    void start()
    {
        // Instances in one process share a single OwnMessageThread through SharedResourcePointer,
        // made by the first and ended with the last.
        if (timers != nullptr)
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        else
            ownThread = std::make_unique<juce::SharedResourcePointer<OwnMessageThread>>();
    }

    void attach()
    {
        // Registrations belong to the host's main thread, which start() made JUCE's message thread.
        if (timers == nullptr || ! juce::MessageManager::existsAndIsCurrentThread() || attached)
            return;

        // Set before the calls, so a failed registration is not retried on every later call.
        attached = true;

        // A refused or gated registration leaves the id invalid, so onTimer ignores every id and
        // stop unregisters nothing.
        if (! callHost ([&] { return timers->registerTimer (host, timerPeriodMs, &timerId); }))
            timerId = ClapAbi::invalidId;

        if (fds != nullptr)
        {
            // The listener goes in before the first sync, so a change made after that sync is not
            // missed.
            juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
            listening = true;
            syncFds();
        }
    }

    /** One host call, through the gate on its own: once a destroy has given up while an earlier call was
        under way, no later one reads the host's structures. */
    template <typename Call>
    bool callHost (Call&& call)
    {
        const ClapHostGate::Pass pass { hostGate };
        return pass && call();
    }

    void stop()
    {
        // The listener goes first, so no fdCallbacksChanged registers descriptors again while they
        // are being removed.
        if (listening)
        {
            juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
            listening = false;
        }

        if (fds != nullptr)
            for (auto fd : registered)
                callHost ([&] { return fds->unregisterFd (host, fd); });

        registered.clear();

        if (timerId != ClapAbi::invalidId && timers != nullptr)
            callHost ([&] { return timers->unregisterTimer (host, timerId); });

        timerId = ClapAbi::invalidId;
    }

    bool canServeEditor() const
    {
        if (ownThread != nullptr)
            return (*ownThread)->isJucesMessageThread();

        // With host timers, only the host's main thread, made JUCE's message thread, serves a
        // window.
        return timers != nullptr && juce::MessageManager::existsAndIsCurrentThread();
    }

    bool callOnMessageThread (const std::function<void()>& work)
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            work();
            return true;
        }

        // JUCE's message thread is the host's main thread: a call from another one breaks the host's thread
        // rules, and is refused rather than run beside that thread.
        if (ownThread == nullptr)
            return false;

        // callFunctionOnMessageThread waits for the work, so the reference it is given stays
        // valid; the const_cast only fits its void pointer.
        juce::MessageManager::getInstance()->callFunctionOnMessageThread ([] (void* w) -> void*
        {
            (*static_cast<const std::function<void()>*> (w))();
            return nullptr;
        }, const_cast<std::function<void()>*> (&work));
        return true;
    }

    void drain()
    {
        for (int i = 0; i < maxMessagesPerTick; ++i)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                break;

        // A change of JUCE's descriptors seen from another thread is followed here.
        if (fdsChanged.exchange (false))
            syncFds();
    }

    void onTimer (ClapAbi::Id id)
    {
        // Other timer ids are ignored, and an invalid id never matches.
        if (id == timerId && timerId != ClapAbi::invalidId)
            drain();
    }

    void onFd (int fd, uint32_t)
    {
        // Only descriptors this loop registered are forwarded; a late host callback for a removed
        // one does nothing.
        if (std::find (registered.begin(), registered.end(), fd) != registered.end())
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    }

    void syncFds()
    {
        if (fds == nullptr || ! listening)
            return;

        auto current = juce::LinuxEventLoopInternal::getRegisteredFds();

        // Descriptors JUCE dropped are removed whatever the host answers: registered {5, 7}
        // against current {7, 9} unregisters 5, registers 9, and leaves {7, 9}.
        for (auto it = registered.begin(); it != registered.end();)
        {
            if (std::find (current.begin(), current.end(), *it) == current.end())
            {
                callHost ([&] { return fds->unregisterFd (host, *it); });
                it = registered.erase (it);
            }
            else
            {
                ++it;
            }
        }

        // Read only: the descriptors are level-triggered, and a socket is nearly always writable.
        for (auto fd : current)
            if (std::find (registered.begin(), registered.end(), fd) == registered.end()
                && callHost ([&] { return fds->registerFd (host, fd, ClapAbi::fdRead); }))
                registered.push_back (fd);
    }

    void fdCallbacksChanged() override
    {
        // Off the message thread no host call is made; the flag hands the sync to the next timer
        // tick.
        if (juce::MessageManager::existsAndIsCurrentThread())
            syncFds();
        else
            fdsChanged = true;
    }

    const ClapAbi::Host* host;
    ClapHostGate& hostGate;
    const ClapAbi::HostTimerSupport* timers;
    const ClapAbi::HostPosixFdSupport* fds;
    ClapAbi::Id timerId = ClapAbi::invalidId;
    std::vector<int> registered;
    std::atomic<bool> fdsChanged { false };
    bool attached = false, listening = false;
    std::unique_ptr<juce::SharedResourcePointer<OwnMessageThread>> ownThread;
};

ClapEventLoop::ClapEventLoop (const ClapAbi::Host* h, const ClapAbi::HostTimerSupport* t, const ClapAbi::HostPosixFdSupport* f,
                              ClapHostGate& gate)
    : impl (std::make_unique<Impl> (h, t, f, gate)) {}
ClapEventLoop::~ClapEventLoop() = default;

void ClapEventLoop::start()                           { impl->start(); }
void ClapEventLoop::attach()                          { impl->attach(); }
void ClapEventLoop::stop()                            { impl->stop(); }
void ClapEventLoop::onTimer (ClapAbi::Id id)          { impl->onTimer (id); }
void ClapEventLoop::onFd (int fd, uint32_t flags)     { impl->onFd (fd, flags); }
bool ClapEventLoop::canServeEditor() const            { return impl->canServeEditor(); }
bool ClapEventLoop::callOnMessageThread (const std::function<void()>& work)   { return impl->callOnMessageThread (work); }
} // namespace OrvelClap
