#include "TestSupport.h"

namespace TestSupport
{
void prepareVirtualDisplay() {}
} // namespace TestSupport
