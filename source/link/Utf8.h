#pragma once

#include <cstddef>
#include <cstdint>

namespace KVR
{
    /** Whether the bytes are UTF-8 that JUCE's readers take without reading past them: every sequence whole,
        shortest form, no surrogate, nothing above U+10FFFF, and no zero byte. */
    inline bool isStrictUtf8 (const char* text, size_t size)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*> (text);

        for (size_t i = 0; i < size;)
        {
            const auto lead = bytes[i];

            if (lead == 0)
                return false;

            if (lead < 0x80)
            {
                ++i;
                continue;
            }

            size_t extra;
            uint32_t code, least;

            if ((lead & 0xe0) == 0xc0)       { extra = 1; code = lead & 0x1fu; least = 0x80; }
            else if ((lead & 0xf0) == 0xe0)  { extra = 2; code = lead & 0x0fu; least = 0x800; }
            else if ((lead & 0xf8) == 0xf0)  { extra = 3; code = lead & 0x07u; least = 0x10000; }
            else                             return false;

            if (extra >= size - i)
                return false;

            for (size_t k = 1; k <= extra; ++k)
            {
                const auto next = bytes[i + k];

                if ((next & 0xc0) != 0x80)
                    return false;

                code = (code << 6) | (next & 0x3fu);
            }

            if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                return false;

            i += extra + 1;
        }

        return true;
    }
} // namespace KVR
