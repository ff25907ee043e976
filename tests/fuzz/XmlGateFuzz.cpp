// libFuzzer target: the gate in front of JUCE's XML parser. Whatever the gate accepts, JUCE must read no
// deeper than the gate's bound, and nothing may crash, hang, overflow or read out of bounds on a small
// stack. The bounded reader of JUCE's binary trees (a session's private data) takes the same bytes.

#include "SmallStackRunner.h"
#include "link/BoundedValueTree.h"
#include "link/BoundedXml.h"

namespace
{
    constexpr int maxDepth = 8;

    /** Whether elements (not text) nest deeper than `limit` below and including this one. */
    bool deeperThan (const juce::XmlElement& element, int limit)
    {
        if (limit <= 0)
            return true;

        for (auto* child : element.getChildIterator())
            if (! child->isTextElement() && deeperThan (*child, limit - 1))
                return true;

        return false;
    }

    void readThroughTheGate (const uint8_t* data, size_t size)
    {
        const auto* text = reinterpret_cast<const char*> (data);

        if (KVR::BoundedXml::check (text, size, maxDepth) == KVR::BoundedXml::Verdict::accepted)
        {
            const auto xml = juce::XmlDocument::parse (juce::String::fromUTF8 (text, (int) size));

            if (xml != nullptr && deeperThan (*xml, maxDepth))
                __builtin_trap();
        }

        // The way sessions and presets take it: cut at the first zero byte, then gated.
        KVR::BoundedXml::parse (text, size, { 1 << 20, maxDepth });
        KVR::BoundedValueTree::read (data, size, KVR::BoundedValueTree::privateDataLimits);
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static auto* runner = new SmallStackRunner (readThroughTheGate);   // never ended: libFuzzer leaves by exit()
    runner->run (data, size);
    return 0;
}
