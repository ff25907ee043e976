/*
 * The pin flag keeps the module that holds this function loaded until the process ends.
 */
#include "PlatformLibrary.h"

#include <windows.h>

namespace Platform
{
void keepThisLibraryLoaded()
{
    HMODULE module = nullptr;
    ::GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                          reinterpret_cast<LPCWSTR> (&keepThisLibraryLoaded), &module);
}
} // namespace Platform
