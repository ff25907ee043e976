#pragma once

#include <cstddef>
#include <cstdint>

namespace KVR
{
    struct Utf8Sequence
    {
        uint32_t code;
        size_t length;   ///< 0: no sequence that isStrictUtf8 takes starts here
    };

    /** The sequence that starts at bytes[at]: whole, shortest form, no surrogate, nothing above U+10FFFF. */
    inline Utf8Sequence readUtf8Sequence (const uint8_t* bytes, size_t size, size_t at)
    {
        const auto lead = bytes[at];

        if (lead < 0x80)
            return { lead, 1 };

        size_t extra;
        uint32_t code, least;

        if ((lead & 0xe0) == 0xc0)       { extra = 1; code = lead & 0x1fu; least = 0x80; }
        else if ((lead & 0xf0) == 0xe0)  { extra = 2; code = lead & 0x0fu; least = 0x800; }
        else if ((lead & 0xf8) == 0xf0)  { extra = 3; code = lead & 0x07u; least = 0x10000; }
        else                             return { 0, 0 };

        if (extra >= size - at)
            return { 0, 0 };

        for (size_t k = 1; k <= extra; ++k)
        {
            const auto next = bytes[at + k];

            if ((next & 0xc0) != 0x80)
                return { 0, 0 };

            code = (code << 6) | (next & 0x3fu);
        }

        if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return { 0, 0 };

        return { code, extra + 1 };
    }

    /** Whether the bytes are UTF-8 that JUCE's readers take without reading past them: every sequence whole,
        shortest form, no surrogate, nothing above U+10FFFF, and no zero byte. */
    inline bool isStrictUtf8 (const char* text, size_t size)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*> (text);

        for (size_t i = 0; i < size;)
        {
            const auto sequence = readUtf8Sequence (bytes, size, i);

            if (sequence.length == 0 || sequence.code == 0)
                return false;

            i += sequence.length;
        }

        return true;
    }
} // namespace KVR
