/*
 * Turns a raw datagram into text and splits a report into its knob and comp parts, for the hub's
 * threads and the receiver.
 */
#include "StreamDatagram.h"
#include <cstring>

namespace KVR::StreamDatagram
{
juce::String decodeLatin1 (const void* data, size_t numBytes)
{
    const auto* bytes = static_cast<const uint8_t*> (data);
    numBytes = std::min (numBytes, (size_t) maxBytes);

    if (const auto* zero = std::memchr (bytes, 0, numBytes))
        numBytes = (size_t) (static_cast<const uint8_t*> (zero) - bytes);

    juce::MemoryOutputStream utf8 (numBytes + 16);

    for (size_t i = 0; i < numBytes; ++i)
        utf8.appendUTF8Char ((juce::juce_wchar) bytes[i]);

    return juce::String::fromUTF8 (static_cast<const char*> (utf8.getData()), (int) utf8.getDataSize());
}

std::optional<Parts> split (const juce::String& text)
{
    const auto at = text.indexOf ("]],");

    if (at < 0)
        return std::nullopt;

    // For "a]],Xb" the first "]]," is at 1, which gives knobs `a]]}"` and comp "{b".
    return Parts { text.substring (0, at + 2) + "}\"", "{" + text.substring (at + 4) };
}
} // namespace KVR::StreamDatagram
