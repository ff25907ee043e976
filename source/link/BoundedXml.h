#pragma once

#include <juce_core/juce_core.h>
#include <memory>

namespace KVR
{
    /** XML from outside (a host's session blob, a preset file) is checked against a size and an element depth
        before JUCE's parser sees it: that parser recurses once per nested element, so a crafted file could
        otherwise exhaust the stack of whatever thread reads it. Anything beyond a bound is refused.

        JUCE's parser also expands entities declared in a DTD (into elements too, and into themselves without
        end) and skips comments and processing instructions inside a start tag, where a plain scan sees other
        markup. So only the XML that JUCE itself writes passes: no DTD, no processing instruction but the
        leading declaration, no markup inside a tag, and no entity reference but the five predefined ones and
        numeric character references (to any code JUCE writes for what a string holds: lone surrogates,
        noncharacters, and the codes its UTF-8 reading gives bytes that are not UTF-8). What passes, JUCE
        reads at the depth counted here. */
    struct BoundedXml
    {
        struct Limits
        {
            size_t maxBytes;
            int maxDepth;
        };

        /** Our own session blobs are a few KB and three levels deep. */
        static constexpr Limits sessionLimits { 1024 * 1024, 8 };

        enum class Verdict
        {
            accepted,
            tooDeep,          ///< elements, self-closing ones included, nest deeper than the bound
            foreignMarkup,    ///< a DTD, an entity, a processing instruction or markup inside a tag
            malformed         ///< not well-formed XML, not UTF-8, or more than one root
        };

        /** Reads the whole text as the gate in front of JUCE's parser; the root element is depth 1. */
        static Verdict check (const char* utf8, size_t numBytes, int maxDepth);

        /** The parsed document, or nullptr when the text is larger than the limits allow, nests deeper, holds
            markup the gate refuses, or is not XML. Parsing stops at the first zero byte. */
        static std::unique_ptr<juce::XmlElement> parse (const char* utf8, size_t numBytes, Limits limits);

        /** The same for JUCE's binary wrapper ("VC2!", a 32-bit length, then the text), as
            AudioProcessor::copyXmlToBinary writes it; nullptr when the wrapper's sizes do not add up. */
        static std::unique_ptr<juce::XmlElement> fromBinary (const void* data, int sizeInBytes, Limits limits);
    };
} // namespace KVR
