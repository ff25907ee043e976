/*
 * Walks a PNG's bytes without decoding pixels. It checks the signature, then each chunk's length,
 * type letters and CRC, requires the header chunk first and stops at the end chunk. The image data
 * chunks are joined and inflated with JUCE's zlib reader, and the inflated size is compared with
 * what the header's width, height, bit depth and colour type imply.
 */
#include "PngIntegrity.h"
#include <juce_core/juce_core.h>
#include <array>
#include <cstdint>
#include <cstring>

namespace KVR
{
namespace
{
    const std::array<uint32_t, 256>& crcTable()
    {
        // Built once, on first use; the function-local static is initialised only once even with
        // several threads.
        static const auto table = []
        {
            std::array<uint32_t, 256> t {};

            for (uint32_t n = 0; n < 256; ++n)
            {
                uint32_t c = n;
                for (int k = 0; k < 8; ++k)
                    c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
                t[n] = c;
            }

            return t;
        }();

        return table;
    }

    uint32_t crc (const uint8_t* p, size_t n)
    {
        const auto& t = crcTable();
        uint32_t c = 0xffffffffu;

        // Table lookup one byte at a time. The running value starts as all ones and is inverted at
        // the end.
        for (size_t i = 0; i < n; ++i)
            c = t[(c ^ p[i]) & 0xff] ^ (c >> 8);

        return c ^ 0xffffffffu;
    }

    uint32_t bigEndian (const uint8_t* p)
    {
        return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | (uint32_t) p[3];
    }

    bool isLetter (uint8_t c)    { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

    // Samples per pixel for each PNG colour type. Any other type gives 0, which rejects the file
    // after the chunk walk.
    int channelsFor (int colourType)
    {
        switch (colourType)
        {
            case 0: return 1;
            case 2: return 3;
            case 3: return 1;
            case 4: return 2;
            case 6: return 4;
            default: return 0;
        }
    }
}

bool isIntactPng (const void* data, size_t size)
{
    static const uint8_t signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    const auto* bytes = static_cast<const uint8_t*> (data);

    if (data == nullptr || size < sizeof (signature) || std::memcmp (bytes, signature, sizeof (signature)) != 0)
        return false;

    size_t pos = sizeof (signature);
    bool first = true, ended = false;
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    juce::MemoryBlock compressed;

    while (! ended)
    {
        // Each chunk needs at least 12 bytes: length, type and CRC. pos never passes size, so this
        // subtraction cannot wrap.
        if (size - pos < 12)
            return false;

        const auto length = bigEndian (bytes + pos);
        const auto* type = bytes + pos + 4;

        // The length is compared against the room left instead of being added to pos, so a huge
        // length cannot overflow.
        if (length > size - pos - 12)
            return false;

        for (int i = 0; i < 4; ++i)
            if (! isLetter (type[i]))
                return false;

        // The CRC covers the type and the data but not the length field.
        if (crc (type, 4 + (size_t) length) != bigEndian (type + 4 + length))
            return false;

        const auto* body = type + 4;

        if (first)
        {
            if (std::memcmp (type, "IHDR", 4) != 0 || length != 13)
                return false;

            width = bigEndian (body);
            height = bigEndian (body + 4);
            bitDepth = body[8];
            colourType = body[9];
            interlace = body[12];
            first = false;
        }
        else if (std::memcmp (type, "IDAT", 4) == 0)
        {
            compressed.append (body, length);
        }
        else if (std::memcmp (type, "IEND", 4) == 0)
        {
            ended = true;
        }

        // Chunks other than the header, image data and end chunks are only stepped over once their
        // CRC passes.
        pos += 12 + (size_t) length;
    }

    const int channels = channelsFor (colourType);

    if (width == 0 || height == 0 || channels == 0 || bitDepth == 0 || compressed.isEmpty())
        return false;

    // Non-interlaced: each row is a filter byte and its pixels.
    const auto rowBytes = ((uint64_t) width * (uint64_t) channels * (uint64_t) bitDepth + 7) / 8;
    // For example, 100 pixels wide RGBA at 8 bits gives (3200 + 7) / 8 = 400 bytes plus a filter
    // byte, so 401 per row; 50 rows expect 20050 bytes.
    const auto expected = (uint64_t) height * (rowBytes + 1);

    juce::MemoryInputStream source (compressed, false);
    juce::GZIPDecompressorInputStream inflater (&source, false, juce::GZIPDecompressorInputStream::zlibFormat);
    uint64_t total = 0;
    juce::HeapBlock<char> buffer (65536);

    for (;;)
    {
        const auto n = inflater.read (buffer, 65536);

        if (n <= 0)
            break;

        total += (uint64_t) n;

        // For non-interlaced images, reading stops as soon as the output passes the expected size.
        if (total > expected && interlace == 0)
            return false;
    }

    return interlace != 0 ? total > 0 : total == expected;
}
} // namespace KVR
