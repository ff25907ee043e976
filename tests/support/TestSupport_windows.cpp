/*
 * Windows versions of the display, network and environment helpers: the display needs no setup,
 * and the network check walks the process's IPv4 address table.
 */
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
    return onlyLoopbackAnd ({});
}

bool onlyLoopbackAnd (const juce::StringArray& testSubnets)
{
    ULONG size = 0;

    // Called with no buffer, GetIpAddrTable only reports the size it needs.
    if (::GetIpAddrTable (nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER)
        return false;

    std::vector<unsigned char> buffer (size);
    auto* table = reinterpret_cast<MIB_IPADDRTABLE*> (buffer.data());

    if (::GetIpAddrTable (table, &size, FALSE) != NO_ERROR)
        return false;

    for (DWORD i = 0; i < table->dwNumEntries; ++i)
    {
        const auto address = ::ntohl (table->table[i].dwAddr);
        const auto subnet = juce::String (address >> 24) + "." + juce::String ((address >> 16) & 0xff) + "."
                          + juce::String ((address >> 8) & 0xff);

        if ((address >> 24) != 127 && ! testSubnets.contains (subnet))
            return false;
    }

    return true;
}

// An empty value removes the variable, which is how a nullptr value is honoured.
void setEnvironmentVariable (const char* name, const char* value)
{
    ::_putenv_s (name, value != nullptr ? value : "");
}
} // namespace TestSupport
