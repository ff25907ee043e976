#include "ClapEventLoop.h"
#include <juce_events/juce_events.h>

namespace OrvelClap
{
// The host's own message loop serves JUCE's hidden message window and the editor.
struct ClapEventLoop::Impl {};

ClapEventLoop::ClapEventLoop (const ClapAbi::Host*, const ClapAbi::HostTimerSupport*, const ClapAbi::HostPosixFdSupport*)
    : impl (std::make_unique<Impl>()) {}
ClapEventLoop::~ClapEventLoop() = default;

void ClapEventLoop::start() {}
void ClapEventLoop::attach() {}
void ClapEventLoop::stop() {}
void ClapEventLoop::onTimer (ClapAbi::Id) {}
void ClapEventLoop::onFd (int, uint32_t) {}
bool ClapEventLoop::canServeEditor() const            { return true; }

// A host that saves, loads or destroys from a thread of its own still has the work done where the state
// tree lives: JUCE's message thread, which the host's main loop serves.
void ClapEventLoop::callOnMessageThread (const std::function<void()>& work)
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();

    if (manager == nullptr || manager->isThisTheMessageThread())
    {
        work();
        return;
    }

    manager->callFunctionOnMessageThread ([] (void* w) -> void*
    {
        (*static_cast<const std::function<void()>*> (w))();
        return nullptr;
    }, const_cast<std::function<void()>*> (&work));
}
} // namespace OrvelClap
