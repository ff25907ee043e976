#pragma once

#include <juce_core/juce_core.h>
#include <cstdint>
#include <optional>

namespace KVR
{
    /** A unit address. Only strict dotted IPv4 is accepted (four decimal octets 0..255, nothing else),
        whatever its source, so no text from outside can reach a URL, a Host line or a probe unchecked. */
    struct Ipv4Address
    {
        static std::optional<uint32_t> parse (const juce::String& text);
        static bool isValid (const juce::String& text)    { return parse (text).has_value(); }
        static juce::String toString (uint32_t hostOrder);
    };
} // namespace KVR
