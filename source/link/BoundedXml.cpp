#include "BoundedXml.h"
#include <algorithm>
#include <cstring>

namespace KVR
{
namespace
{
    // Finds `what` at or after `from`; the end when absent.
    size_t find (const char* text, size_t size, size_t from, const char* what)
    {
        const auto length = std::strlen (what);

        for (auto i = from; i + length <= size; ++i)
            if (std::memcmp (text + i, what, length) == 0)
                return i;

        return size;
    }

    bool startsWith (const char* text, size_t size, size_t at, const char* what)
    {
        const auto length = std::strlen (what);
        return at + length <= size && std::memcmp (text + at, what, length) == 0;
    }

    // The ">" that ends markup opening at `from`, skipping quoted values and, in a declaration such as
    // <!DOCTYPE …>, an internal subset in brackets; `size` when unclosed.
    size_t endOfMarkup (const char* text, size_t size, size_t from, bool bracketsNest)
    {
        char quote = 0;
        int brackets = 0;

        for (auto i = from; i < size; ++i)
        {
            const auto c = text[i];

            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (bracketsNest && c == '[')
                ++brackets;
            else if (bracketsNest && c == ']')
                --brackets;
            else if (c == '>' && brackets <= 0)
                return i;
        }

        return size;
    }
} // namespace

bool BoundedXml::isWithinDepth (const char* text, size_t size, int maxDepth)
{
    int depth = 0;
    size_t i = 0;

    while (i < size)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        size_t end;

        if (startsWith (text, size, i, "<!--"))
        {
            end = find (text, size, i + 4, "-->");
            if (end == size) return false;
            i = end + 3;
            continue;
        }

        if (startsWith (text, size, i, "<![CDATA["))
        {
            end = find (text, size, i + 9, "]]>");
            if (end == size) return false;
            i = end + 3;
            continue;
        }

        if (startsWith (text, size, i, "<?"))
        {
            end = find (text, size, i + 2, "?>");
            if (end == size) return false;
            i = end + 2;
            continue;
        }

        if (startsWith (text, size, i, "<!"))
        {
            end = endOfMarkup (text, size, i + 2, true);
            if (end == size) return false;
            i = end + 1;
            continue;
        }

        end = endOfMarkup (text, size, i + 1, false);

        if (end == size)
            return false;

        if (text[i + 1] == '/')
            --depth;
        else if (text[end - 1] != '/' && ++depth > maxDepth)
            return false;

        i = end + 1;
    }

    return true;
}

std::unique_ptr<juce::XmlElement> BoundedXml::parse (const char* text, size_t size, Limits limits)
{
    if (text == nullptr)
        return {};

    size = (size_t) (std::find (text, text + size, '\0') - text);

    if (size == 0 || size > limits.maxBytes || ! isWithinDepth (text, size, limits.maxDepth))
        return {};

    return juce::XmlDocument::parse (juce::String::fromUTF8 (text, (int) size));
}

std::unique_ptr<juce::XmlElement> BoundedXml::fromBinary (const void* data, int sizeInBytes, Limits limits)
{
    constexpr uint32_t magic = 0x21324356; // "VC2!"
    constexpr int headerSize = 8;

    if (data == nullptr || sizeInBytes <= headerSize)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
        return {};

    const auto length = (uint64_t) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length == 0 || length > (uint64_t) (sizeInBytes - headerSize) || length > limits.maxBytes)
        return {};

    return parse (bytes + headerSize, (size_t) length, limits);
}
} // namespace KVR
