#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ClapHost
{
    /** Writes 0xRRGGBB pixels, row by row, as a PNG and returns how many different colours they hold
        (a window that painted nothing holds one). */
    size_t writeScreenshot (const std::string& path, int width, int height, const std::vector<uint32_t>& pixels);

    /** A file name beside the test program, for a person to look at. */
    std::string besideTestProgram (const char* name);
}
