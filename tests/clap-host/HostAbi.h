#pragma once

// The host speaks the plug-in's own declarations of the CLAP ABI: their sizes and offsets are checked there
// against the standard's, so a wrong declaration fails to compile on both sides at once.
#include "ClapAbi.h"

namespace HostAbi = ClapAbi;
