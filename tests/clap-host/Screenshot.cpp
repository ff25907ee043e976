/*
 * Encodes 0xRRGGBB pixels as a zlib-compressed 8-bit RGB PNG while counting their distinct
 * colours, and builds paths beside the test program. put32 and appendChunk lay out PNG's
 * big-endian length, type, data and CRC chunks in order.
 */
#include "Screenshot.h"
#include "ClapTestHost.h"
#include <zlib.h>
#include <fstream>
#include <set>

namespace ClapHost
{
namespace
{
    void put32 (std::string& out, uint32_t v)
    {
        // Big-endian: 0x0A0B0C0D comes out as bytes 0A 0B 0C 0D.
        for (int s = 24; s >= 0; s -= 8)
            out.push_back ((char) ((v >> s) & 0xFF));
    }

    void appendChunk (std::string& png, const char* type, const std::string& data)
    {
        put32 (png, (uint32_t) data.size());
        // The CRC covers type and data but not the length, so its start is taken after the length
        // is written.
        const auto start = png.size();
        png.append (type, 4);
        png.append (data);
        put32 (png, (uint32_t) crc32 (0, reinterpret_cast<const Bytef*> (png.data() + start), (uInt) (png.size() - start)));
    }
}

size_t writeScreenshot (const std::string& path, int width, int height, const std::vector<uint32_t>& pixels)
{
    std::string raw;
    std::set<uint32_t> colours;

    for (int y = 0; y < height; ++y)
    {
        // Each row starts with filter type 0 (none), making a row 1 + 3 * width bytes.
        raw.push_back (0);

        for (int x = 0; x < width; ++x)
        {
            // The top byte is masked off so differing alpha never counts as another colour.
            const auto p = pixels[(size_t) (y * width + x)] & 0xFFFFFF;
            colours.insert (p);
            raw.push_back ((char) ((p >> 16) & 0xFF));
            raw.push_back ((char) ((p >> 8) & 0xFF));
            raw.push_back ((char) (p & 0xFF));
        }
    }

    uLongf size = compressBound ((uLong) raw.size());
    std::string compressed (size, '\0');
    compress2 (reinterpret_cast<Bytef*> (&compressed[0]), &size, reinterpret_cast<const Bytef*> (raw.data()), (uLong) raw.size(), 6);
    compressed.resize (size);

    std::string header;
    put32 (header, (uint32_t) width);
    put32 (header, (uint32_t) height);
    header += std::string ("\x08\x02\x00\x00\x00", 5);

    std::string png ("\x89PNG\r\n\x1a\n", 8);
    appendChunk (png, "IHDR", header);
    appendChunk (png, "IDAT", compressed);
    appendChunk (png, "IEND", "");
    std::ofstream (path, std::ios::binary) << png;
    return colours.size();
}

std::string besideTestProgram (const char* name)
{
    // The plug-in's path is given relative to the test program; its folder is the program's.
    const auto plugin = pluginPath();
    const auto relative = std::string (ORVEL_CLAP_MODULE);
    // Stripping the relative module path leaves the program's folder: a plug-in at /t/rel/p.clap
    // with relative rel/p.clap gives /t/.
    auto folder = plugin.substr (0, plugin.size() - relative.size());
    return folder + name;
}
}
