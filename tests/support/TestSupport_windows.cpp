#include "TestSupport.h"
#include <cstdlib>
#include <vector>
#include <winsock2.h>
#include <iphlpapi.h>

namespace TestSupport
{
void prepareDisplayLikeAHost() {}

// Under Wine the sockets live in the wineserver's network, so look at what the process can reach:
// nothing but loopback addresses.
bool inPrivateNetworkNamespace()
{
    ULONG size = 0;

    if (::GetIpAddrTable (nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER)
        return false;

    std::vector<unsigned char> buffer (size);
    auto* table = reinterpret_cast<MIB_IPADDRTABLE*> (buffer.data());

    if (::GetIpAddrTable (table, &size, FALSE) != NO_ERROR)
        return false;

    for (DWORD i = 0; i < table->dwNumEntries; ++i)
        if ((::ntohl (table->table[i].dwAddr) >> 24) != 127)
            return false;

    return true;
}

void setEnvironmentVariable (const char* name, const char* value)
{
    ::_putenv_s (name, value != nullptr ? value : "");
}

// The shell's user folders cannot be moved from inside the process; the Wine runner
// (scripts/wine-in-private-network) gives every test process a fresh profile instead.
FreshUserFolders::FreshUserFolders()     { ready = true; }
FreshUserFolders::~FreshUserFolders()    = default;
} // namespace TestSupport
