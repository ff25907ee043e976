#include "ClapEventLoop.h"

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
void ClapEventLoop::callOnMessageThread (const std::function<void()>& work)   { work(); }
} // namespace OrvelClap
