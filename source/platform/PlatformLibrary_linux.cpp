#include "PlatformLibrary.h"

#include <dlfcn.h>

namespace Platform
{
void keepThisLibraryLoaded()
{
    Dl_info info {};

    // A reference that no dlclose undoes; in a program (not a library) there is nothing to unload.
    if (::dladdr (reinterpret_cast<void*> (&keepThisLibraryLoaded), &info) != 0 && info.dli_fname != nullptr)
        ::dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
} // namespace Platform
