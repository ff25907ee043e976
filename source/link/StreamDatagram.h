#pragma once

#include <juce_core/juce_core.h>
#include <cstdint>
#include <optional>

namespace KVR::StreamDatagram
{
    /** The largest datagram read; longer ones are cut here. */
    constexpr int maxBytes = 65536;

    /** A datagram's text: its bytes up to the first zero byte (at most maxBytes), each byte taken as the
        character of that code (Latin-1), so any byte sequence gives a valid text. */
    juce::String decodeLatin1 (const void* data, size_t numBytes);

    struct Parts
    {
        juce::String knobs;    // the head up to "]]", closed with a brace and a double quote
        juce::String comp;     // "{" and the tail after the comma and the one character after it
    };

    /** Splits a report at its first "]],"; nothing when it holds none. */
    std::optional<Parts> split (const juce::String& text);
} // namespace KVR::StreamDatagram
