/*
 * Parses strict dotted IPv4 text into a host-order number, first octet most significant, and
 * prints such a number back the same way.
 */
#include "Ipv4Address.h"

namespace KVR
{
std::optional<uint32_t> Ipv4Address::parse (const juce::String& text)
{
    const auto length = text.length();

    if (length < 7 || length > 15)
        return std::nullopt;

    uint32_t result = 0;
    int octets = 0, digits = 0, value = 0;

    // The terminating zero is read too, and it closes the last octet as a dot would.
    for (auto p = text.getCharPointer(); ; ++p)
    {
        const auto c = *p;

        if (c >= '0' && c <= '9')
        {
            // Leading zeros would read as octal to some parsers; refuse them.
            if (digits == 1 && value == 0)
                return std::nullopt;

            value = value * 10 + (int) (c - '0');

            if (++digits > 3 || value > 255)
                return std::nullopt;
        }
        else if (c == '.' || c == 0)
        {
            if (digits == 0)
                return std::nullopt;

            result = (result << 8) | (uint32_t) value;
            ++octets;
            digits = value = 0;

            if (c == 0)
                break;

            // A dot after the fourth octet, as in "1.2.3.4.5", is refused here.
            if (octets == 4)
                return std::nullopt;
        }
        else
        {
            return std::nullopt;
        }
    }

    if (octets != 4)
        return std::nullopt;

    return result;
}

juce::String Ipv4Address::toString (uint32_t a)
{
    return juce::String ((a >> 24) & 0xff) + "." + juce::String ((a >> 16) & 0xff) + "."
         + juce::String ((a >> 8) & 0xff) + "." + juce::String (a & 0xff);
}
} // namespace KVR
