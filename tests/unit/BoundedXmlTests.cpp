#include "link/BoundedXml.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

namespace
{
    bool within (const std::string& text, int maxDepth)
    {
        return KVR::BoundedXml::isWithinDepth (text.data(), text.size(), maxDepth);
    }

    std::string nested (int depth)
    {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "<a>";
        for (int i = 0; i < depth; ++i) text += "</a>";
        return text;
    }
}

TEST (BoundedXml, CountsElementDepthAsAnXmlReaderDoes)
{
    struct Case { std::string text; bool withinThree; };

    const Case cases[] = {
        { nested (3), true },
        { nested (4), false },
        { "<a><b/><b/><b><c/></b></a>", true },                          // self-closing adds nothing
        { "<a x=\"<b><c><d>\"><b y='>'><c/></b></a>", true },              // quoted values hide brackets
        { "<a><!-- <b><c><d><e> --><b/></a>", true },                       // so do comments
        { "<a><![CDATA[<b><c><d><e>]]></a>", true },                        // and CDATA
        { "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"<b>\">]><a/>", true },
        { "<a><b><c></c></b><b><c></c></b></a>", true },                    // siblings do not add up
        { "<a><b><c><d", false },                                           // an unclosed tag is refused
        { "<a><!-- never closed", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (within (c.text, 3), c.withinThree) << c.text;
}

TEST (BoundedXml, RefusesDeepOrLargeTextBeforeParsing)
{
    const auto deep = nested (100000);
    EXPECT_EQ (KVR::BoundedXml::parse (deep.data(), deep.size(), { 1 << 20, 8 }), nullptr);

    const std::string small = "<ORVELRC><PARAM id=\"1\" value=\"3\"/></ORVELRC>";
    EXPECT_NE (KVR::BoundedXml::parse (small.data(), small.size(), { 1024, 8 }), nullptr);
    EXPECT_EQ (KVR::BoundedXml::parse (small.data(), small.size(), { 10, 8 }), nullptr);
    EXPECT_EQ (KVR::BoundedXml::parse ("not xml", 7, { 1024, 8 }), nullptr);
}

TEST (BoundedXml, BinaryWrapperSizesMustAddUp)
{
    juce::MemoryBlock good;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("ORVELRC"), good);
    EXPECT_NE (KVR::BoundedXml::fromBinary (good.getData(), (int) good.getSize(), KVR::BoundedXml::sessionLimits), nullptr);

    const auto withLength = [&] (uint32_t length)
    {
        auto copy = good;
        auto* bytes = static_cast<uint8_t*> (copy.getData());
        for (int i = 0; i < 4; ++i)
            bytes[4 + i] = (uint8_t) (length >> (8 * i));
        return copy;
    };

    for (const auto length : { 0u, 0x80000000u, (uint32_t) good.getSize() })
    {
        const auto bad = withLength (length);
        EXPECT_EQ (KVR::BoundedXml::fromBinary (bad.getData(), (int) bad.getSize(), KVR::BoundedXml::sessionLimits), nullptr)
            << length;
    }

    EXPECT_EQ (KVR::BoundedXml::fromBinary (good.getData(), 8, KVR::BoundedXml::sessionLimits), nullptr);
    EXPECT_EQ (KVR::BoundedXml::fromBinary (nullptr, 100, KVR::BoundedXml::sessionLimits), nullptr);
}
