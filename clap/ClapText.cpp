/*
 * Two helpers for text crossing to the host: one copies a JUCE string into a fixed host buffer as
 * terminated UTF-8, cut back to a character boundary; the other accepts only an optional sign,
 * digits and at most one point before converting.
 */
#include "ClapText.h"
#include <cmath>
#include <cstring>

namespace OrvelClap
{
bool copyTextTo (const juce::String& text, char* destination, uint32_t capacity) noexcept
{
    if (destination == nullptr || capacity < 2)
        return false;

    const auto* utf8 = text.toRawUTF8();
    auto length = std::strlen (utf8);

    // With capacity 4 and "ab€" (a, b, then E2 82 AC), length becomes 3; byte 3 is 82, a
    // continuation byte, so it drops to 2 and "ab" is copied.
    if (length > capacity - 1)
    {
        length = capacity - 1;

        // Step back over continuation bytes so no character is split.
        while (length > 0 && (static_cast<unsigned char> (utf8[length]) & 0xC0) == 0x80)
            --length;
    }

    std::memcpy (destination, utf8, length);
    destination[length] = 0;
    return true;
}

bool parseDecimal (const char* text, double& result)
{
    if (text == nullptr)
        return false;

    const auto trimmed = juce::String::fromUTF8 (text).trim();
    const auto* p = trimmed.toRawUTF8();

    if (*p == '+' || *p == '-')
        ++p;

    int digits = 0;
    bool point = false;

    for (; *p != 0; ++p)
    {
        if (*p >= '0' && *p <= '9')
            ++digits;
        else if (*p == '.' && ! point)
            point = true;
        else
            return false;
    }

    if (digits == 0)
        return false;

    // JUCE's reader is its own and ignores the C locale.
    result = trimmed.getDoubleValue();
    return std::isfinite (result);
}
} // namespace OrvelClap
