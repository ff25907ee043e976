#pragma once

#include "Utf8.h"
#include <juce_core/juce_core.h>
#include <vector>

namespace KVR::UnitReply
{
    /** What the HTTP client and the device finder give in place of a page or a serial they could not read. */
    inline const juce::String error { "Error" };

    /** The one place the failure text is compared: a unit whose serial reads "Error" cannot be told apart
        from a failure, and is treated as one. */
    inline bool isError (const juce::String& text)      { return text == error; }

    /** Bytes from a unit or the network as text, up to the first zero byte. Each byte that is no part of a
        whole, shortest UTF-8 sequence of a character reads as U+FFFD, which isUnitText refuses: JUCE's own
        readers take the bytes of a surrogate, and read other bytes that are not UTF-8 as Windows-1252,
        where either would pass for text that a unit sent. */
    inline juce::String fromBytes (const void* data, size_t size)
    {
        const auto* bytes = static_cast<const uint8_t*> (data);
        std::vector<juce::juce_wchar> characters;
        characters.reserve (size + 1);

        for (size_t i = 0; i < size && bytes[i] != 0;)
        {
            const auto sequence = readUtf8Sequence (bytes, size, i);
            characters.push_back (sequence.length == 0 ? (juce::juce_wchar) 0xfffd : (juce::juce_wchar) sequence.code);
            i += juce::jmax ((size_t) 1, sequence.length);
        }

        characters.push_back (0);
        return juce::String (juce::CharPointer_UTF32 (characters.data()));
    }

    /** Whether every character is one that a unit sends in a serial or a name, the one check for text from
        a unit before it enters the tree: no control character (C0, DEL, C1), no surrogate, no noncharacter,
        no U+FFFD (bytes that were not UTF-8), nothing beyond Unicode. */
    inline bool isUnitText (const juce::String& text)
    {
        for (const auto c : text)
        {
            const auto code = (uint32_t) c;

            if (code < 0x20 || (code >= 0x7f && code <= 0x9f) || (code >= 0xd800 && code <= 0xdfff)
                || (code >= 0xfdd0 && code <= 0xfdef) || (code & 0xfffe) == 0xfffe || code == 0xfffd || code > 0x10ffff)
                return false;
        }

        return true;
    }

    /** A serial the unit named: not empty, not the failure text, and nothing that no unit sends. */
    inline bool isSerial (const juce::String& text)     { return text.isNotEmpty() && ! isError (text) && isUnitText (text); }
} // namespace KVR::UnitReply
