#include "BoundedXml.h"
#include "Utf8.h"
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace KVR
{
namespace
{
    using Verdict = BoundedXml::Verdict;

    bool isSpace (char c)       { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // The ASCII characters JUCE's parser takes into a name; a name holds no others here.
    bool isNameChar (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-' || c == ':' || c == '.';
    }

    /** One pass over the text, as strict as what JUCE writes and no stricter. Iterative: its own stack use
        does not grow with the input. */
    class Gate
    {
    public:
        Gate (const char* t, size_t n, int depth) : text (t), size (n), maxDepth (depth) {}

        Verdict run()
        {
            if (! isStrictUtf8 (text, size))
                return Verdict::malformed;

            skipSpace();

            // The declaration alone, where JUCE looks for it; any other processing instruction is refused.
            if (startsWith ("<?xml") && at + 5 < size && isSpace (text[at + 5]))
            {
                const auto end = find ("?>", at + 5);

                if (end == size || std::find (text + at + 5, text + end, '<') != text + end)
                    return Verdict::malformed;

                at = end + 2;
            }

            if (skipMisc() && rootElement() && skipMisc() && at != size)
                fail (Verdict::malformed);

            return verdict;
        }

    private:
        const char* text;
        size_t size;
        int maxDepth;
        size_t at = 0;
        Verdict verdict = Verdict::accepted;
        std::vector<std::string_view> open;

        bool fail (Verdict v)
        {
            if (verdict == Verdict::accepted)
                verdict = v;

            return false;
        }

        bool startsWith (const char* what) const
        {
            const auto length = std::strlen (what);
            return at + length <= size && std::memcmp (text + at, what, length) == 0;
        }

        size_t find (const char* what, size_t from) const
        {
            const std::string_view haystack (text, size), needle (what);
            const auto found = haystack.find (needle, std::min (from, size));
            return found == std::string_view::npos ? size : found;
        }

        bool skipSpace()
        {
            const auto start = at;

            while (at < size && isSpace (text[at]))
                ++at;

            return at != start;
        }

        bool skipPast (const char* opening, const char* closing)
        {
            const auto end = find (closing, at + std::strlen (opening));

            if (end == size)
                return fail (Verdict::malformed);

            at = end + std::strlen (closing);
            return true;
        }

        /** Space and comments between the declaration, the root and the end. */
        bool skipMisc()
        {
            for (;;)
            {
                skipSpace();

                if (startsWith ("<!--"))
                {
                    if (! skipPast ("<!--", "-->"))
                        return false;
                }
                else if (startsWith ("<?") || (startsWith ("<!") && ! startsWith ("<![CDATA[")))
                {
                    return fail (Verdict::foreignMarkup);
                }
                else
                {
                    return true;
                }
            }
        }

        std::string_view name()
        {
            const auto start = at;

            while (at < size && isNameChar (text[at]))
                ++at;

            return { text + start, at - start };
        }

        /** "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" or a numeric reference to a character. */
        bool reference()
        {
            for (const char* predefined : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
            {
                if (startsWith (predefined))
                {
                    at += std::strlen (predefined);
                    return true;
                }
            }

            if (! startsWith ("&#"))
                return fail (Verdict::foreignMarkup);

            auto i = at + 2;
            const bool hex = i < size && text[i] == 'x';
            i += hex ? 1 : 0;

            // JUCE's writer gives a decimal reference for every character beyond plain ASCII, as its UTF-8
            // reading finds it in the string: a lone surrogate too, and up to 0x3FFFFF where a string holds
            // bytes that are not UTF-8 (a file's name can). Its reader turns each back into the same bytes.
            // So seven digits, or six hex.
            constexpr uint32_t largestWrittenCode = 0x3fffff;
            const auto maxDigits = hex ? 6u : 7u;
            uint32_t code = 0;
            size_t digits = 0;

            for (; i < size && digits <= maxDigits; ++i, ++digits)
            {
                const auto c = text[i];
                int value;

                if (c >= '0' && c <= '9')                   value = c - '0';
                else if (hex && c >= 'a' && c <= 'f')       value = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')       value = c - 'A' + 10;
                else                                        break;

                code = code * (hex ? 16u : 10u) + (uint32_t) value;
            }

            if (digits == 0 || digits > maxDigits || i >= size || text[i] != ';'
                || code == 0 || code > largestWrittenCode)
                return fail (Verdict::malformed);

            at = i + 1;
            return true;
        }

        /** Characters up to the next "<" (or the quote that closes an attribute value). */
        bool characters (char until)
        {
            while (at < size && text[at] != until)
            {
                if (text[at] == '&')
                {
                    if (! reference())
                        return false;
                }
                else
                {
                    ++at;
                }
            }

            return true;
        }

        /** "<name", quoted attributes each after space, then ">" or "/>". Anything else in a tag is refused:
            JUCE would skip a comment or a processing instruction there, while the tag's end moves. */
        bool startTag (bool& selfClosing)
        {
            ++at;
            const auto tagName = name();

            if (tagName.empty())
                return fail (Verdict::malformed);

            for (;;)
            {
                const auto spaced = skipSpace();

                if (startsWith ("/>"))
                {
                    at += 2;
                    selfClosing = true;
                    break;
                }

                if (startsWith (">"))
                {
                    ++at;
                    selfClosing = false;
                    break;
                }

                if (at < size && text[at] == '<')
                    return fail (Verdict::foreignMarkup);

                if (! spaced || name().empty())
                    return fail (Verdict::malformed);

                skipSpace();

                if (! startsWith ("="))
                    return fail (Verdict::malformed);

                ++at;
                skipSpace();

                if (at >= size || (text[at] != '"' && text[at] != '\''))
                    return fail (Verdict::malformed);

                const auto quote = text[at++];

                if (! characters (quote))
                    return false;

                if (at >= size)
                    return fail (Verdict::malformed);

                ++at;
            }

            // A self-closing element is as deep as a child would be: JUCE's tree holds it there.
            if (open.size() + 1 > (size_t) maxDepth)
                return fail (Verdict::tooDeep);

            if (! selfClosing)
                open.push_back (tagName);

            return true;
        }

        bool endTag()
        {
            at += 2;

            if (name() != open.back())
                return fail (Verdict::malformed);

            skipSpace();

            if (! startsWith (">"))
                return fail (Verdict::malformed);

            ++at;
            open.pop_back();
            return true;
        }

        bool rootElement()
        {
            if (! startsWith ("<") || at + 1 >= size || ! isNameChar (text[at + 1]))
                return fail (Verdict::malformed);

            for (;;)
            {
                bool selfClosing = false;

                if (! startTag (selfClosing))
                    return false;

                // The content up to the next child's start tag, or to the end of the root.
                for (;;)
                {
                    if (open.empty())
                        return true;

                    if (! characters ('<'))
                        return false;

                    if (at >= size)
                        return fail (Verdict::malformed);

                    if (startsWith ("<!--"))
                    {
                        if (! skipPast ("<!--", "-->"))
                            return false;
                    }
                    else if (startsWith ("<![CDATA["))
                    {
                        if (! skipPast ("<![CDATA[", "]]>"))
                            return false;
                    }
                    else if (startsWith ("</"))
                    {
                        if (! endTag())
                            return false;
                    }
                    else if (startsWith ("<?") || startsWith ("<!"))
                    {
                        return fail (Verdict::foreignMarkup);
                    }
                    else if (at + 1 < size && isNameChar (text[at + 1]))
                    {
                        break;
                    }
                    else
                    {
                        return fail (Verdict::malformed);
                    }
                }
            }
        }
    };
} // namespace

BoundedXml::Verdict BoundedXml::check (const char* text, size_t size, int maxDepth)
{
    if (text == nullptr || size == 0)
        return Verdict::malformed;

    return Gate (text, size, maxDepth).run();
}

std::unique_ptr<juce::XmlElement> BoundedXml::parse (const char* text, size_t size, Limits limits)
{
    if (text == nullptr)
        return {};

    size = (size_t) (std::find (text, text + size, '\0') - text);

    if (size == 0 || size > limits.maxBytes || check (text, size, limits.maxDepth) != Verdict::accepted)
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
