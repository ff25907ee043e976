#include "UnreadablePage.h"
#include <atomic>
#include <cassert>
#include <csignal>
#include <sys/mman.h>
#include <unistd.h>

namespace TestSupport
{
namespace
{
    // One page is watched at a time: the handler is process-wide.
    std::atomic<char*> watched { nullptr };
    std::atomic<int> faults { 0 };
    struct sigaction previous {};

    // Read once, here: sysconf is no call for a signal handler.
    const std::size_t pageBytes = (std::size_t) sysconf (_SC_PAGESIZE);

    std::size_t pageSize()
    {
        return pageBytes;
    }

    void onFault (int signal, siginfo_t* info, void* context)
    {
        auto* page = watched.load();
        auto* address = static_cast<char*> (info->si_addr);

        if (page != nullptr && address >= page && address < page + pageSize())
        {
            ++faults;
            mprotect (page, pageSize(), PROT_READ | PROT_WRITE);
            return;
        }

        // Not ours: the fault happens again under the handler that was there before.
        sigaction (signal, &previous, nullptr);
        (void) context;
    }
}

UnreadablePage::UnreadablePage()
{
    auto* mapped = mmap (nullptr, pageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    assert (mapped != MAP_FAILED);
    base = static_cast<char*> (mapped);
    capacity = pageSize();
}

UnreadablePage::~UnreadablePage()
{
    if (watched.load() == base)
    {
        sigaction (SIGSEGV, &previous, nullptr);
        watched = nullptr;
    }

    munmap (base, pageSize());
}

void UnreadablePage::makeUnreadable()
{
    faults = 0;

    // Installed once: the handler that was there before is kept for faults elsewhere, never our own.
    if (watched.exchange (base) == nullptr)
    {
        struct sigaction action {};
        action.sa_sigaction = onFault;
        action.sa_flags = SA_SIGINFO;
        sigemptyset (&action.sa_mask);
        sigaction (SIGSEGV, &action, &previous);
    }

    mprotect (base, pageSize(), PROT_NONE);
}

int UnreadablePage::accesses() const
{
    return faults.load();
}
} // namespace TestSupport
