#pragma once

#include <juce_core/juce_core.h>
#include <memory>

namespace KVR
{
    /** XML from outside (a host's session blob, a preset file) is checked against a size and an element depth
        before JUCE's parser sees it: that parser recurses once per nested element, so a crafted file could
        otherwise exhaust the stack of whatever thread reads it. Anything beyond a bound is refused. */
    struct BoundedXml
    {
        struct Limits
        {
            size_t maxBytes;
            int maxDepth;
        };

        /** Our own session blobs are a few KB and three levels deep. */
        static constexpr Limits sessionLimits { 1024 * 1024, 8 };

        /** True when the text nests its elements no deeper than maxDepth, counted as an XML reader counts
            them (comments, CDATA, declarations, processing instructions and quoted attribute values skipped),
            and every construct is closed. */
        static bool isWithinDepth (const char* utf8, size_t numBytes, int maxDepth);

        /** The parsed document, or nullptr when the text is larger than the limits allow, nests deeper, or is
            not XML. Parsing stops at the first zero byte. */
        static std::unique_ptr<juce::XmlElement> parse (const char* utf8, size_t numBytes, Limits limits);

        /** The same for JUCE's binary wrapper ("VC2!", a 32-bit length, then the text), as
            AudioProcessor::copyXmlToBinary writes it; nullptr when the wrapper's sizes do not add up. */
        static std::unique_ptr<juce::XmlElement> fromBinary (const void* data, int sizeInBytes, Limits limits);
    };
} // namespace KVR
