#pragma once

#include <functional>
#include <string>
#include <vector>

namespace emu
{

/** True when the calling thread's (and the process's) network namespace is not the machine's own. The
    machine's own is the kernel's initial one, that of process 1 (when it can be read) and that of the eldest
    ancestor process whose namespace can be read. False also when ours cannot be read: unknown is unsafe. */
bool inPrivateNetworkNamespace();

/** True when the namespace behind an open namespace descriptor differs from the machine's own. */
bool isPrivateNetworkNamespace (int namespaceFd);

/** Throws std::runtime_error naming `who` unless the calling thread is in a private network namespace. */
void requirePrivateNetworkNamespace (const std::string& who);

/** Runs a program (looked up in PATH, /usr/sbin and /sbin) in the calling thread's network namespace
    and waits for it; returns its output; throws std::runtime_error with its output when it cannot run or
    exits non-zero. */
std::string runCommand (const std::vector<std::string>& argv);

/** Owns a descriptor of a network namespace, which keeps that namespace alive.

    Network namespaces are per thread on Linux: every socket a thread creates stays in the namespace
    the thread was in at that moment, and so does every process it spawns. run() uses that to do work
    inside the namespace without leaving the calling thread's own. */
class NetNamespace
{
public:
    /** A new, empty network namespace (only a loopback interface, down). */
    static NetNamespace createFresh();

    /** The calling thread's current network namespace. */
    static NetNamespace current();

    NetNamespace (NetNamespace&& other) noexcept;
    NetNamespace& operator= (NetNamespace&& other) noexcept;
    NetNamespace (const NetNamespace&) = delete;
    NetNamespace& operator= (const NetNamespace&) = delete;
    ~NetNamespace();

    int fd() const noexcept { return nsFd; }

    /** A path naming this namespace for as long as this object lives, e.g. for "ip link set X netns PATH". */
    std::string path() const;

    /** Runs fn on a short-lived thread that has entered this namespace; rethrows what fn throws. */
    void run (const std::function<void()>& fn) const;

    /** runCommand() inside this namespace. */
    std::string runCommand (const std::vector<std::string>& argv) const;

private:
    explicit NetNamespace (int fd) noexcept : nsFd (fd) {}

    int nsFd = -1;
};

/** Makes the calling thread enter the namespace behind the descriptor; throws std::runtime_error on failure. */
void enterNetworkNamespace (int namespaceFd);

} // namespace emu
