#include "TestSupport.h"
#include "NetNamespace.h"
#include <cstdlib>
#include <filesystem>

namespace TestSupport
{
bool inPrivateNetworkNamespace()
{
    return emu::inPrivateNetworkNamespace();
}

void setEnvironmentVariable (const char* name, const char* value)
{
    if (value != nullptr)
        ::setenv (name, value, 1);
    else
        ::unsetenv (name);
}

FreshUserFolders::FreshUserFolders()
{
    char folderTemplate[] = "/tmp/orvel-test-home-XXXXXX";

    if (::mkdtemp (folderTemplate) == nullptr)
        return;

    folder = folderTemplate;
    setEnvironmentVariable ("HOME", folder.c_str());

    for (auto* name : { "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR" })
        setEnvironmentVariable (name, nullptr);

    ready = true;
}

FreshUserFolders::~FreshUserFolders()
{
    std::error_code ignored;

    if (ready)
        std::filesystem::remove_all (folder, ignored);
}
} // namespace TestSupport
