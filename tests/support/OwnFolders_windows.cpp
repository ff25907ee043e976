#include "OwnFolders.h"

namespace TestSupport
{
// The shell's folders cannot be moved from inside the process; the Wine runner
// (scripts/wine-in-private-network) gives every test process a throwaway prefix instead: a fresh profile
// and all-users folder, nothing kept after the run.
FreshUserFolders::FreshUserFolders()     { ready = true; }
FreshUserFolders::~FreshUserFolders()    = default;

OwnFolders::OwnFolders()                 = default;
OwnFolders::~OwnFolders()                = default;
} // namespace TestSupport
