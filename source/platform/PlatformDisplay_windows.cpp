#include "PlatformDisplay.h"

namespace Platform
{
// Windows has no atoms that a window manager makes.
void prepareDisplayForWindows() {}
} // namespace Platform
