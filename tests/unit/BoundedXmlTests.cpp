#include "link/BoundedXml.h"
#include "support/AwkwardText.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

namespace
{
    using Verdict = KVR::BoundedXml::Verdict;

    Verdict check (const std::string& text, int maxDepth = 8)
    {
        return KVR::BoundedXml::check (text.data(), text.size(), maxDepth);
    }

    bool within (const std::string& text, int maxDepth)
    {
        return check (text, maxDepth) == Verdict::accepted;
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
        { "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"<b>\">]><a/>", false },  // a DTD is refused
        { "<a><b><c/></b></a>", true },
        { "<a><b><c><d/></c></b></a>", false },                           // a self-closing one is as deep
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

// Only what JUCE itself writes passes: whatever could make its reader expand, skip or recurse where this
// scan does not is refused before it, and so are broken forms whose end JUCE and this scan would find
// at different places.
TEST (BoundedXml, RefusesWhatJuceWouldReadOtherwise)
{
    struct Case { const char* text; Verdict verdict; };
    const Case cases[] = {
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<a x=\"&amp;&lt;&gt;&quot;&apos;&#9;&#1114111;&#x1F600;\">&#60;b&#62;</a>\r\n",
                                                                   Verdict::accepted },
        { "  <!-- c --> <a><![CDATA[<b><c>]]><!-- <b> --></a> <!-- end -->", Verdict::accepted },
        { "<a x='\"' y=\"'>\"/>",                                  Verdict::accepted },
        { "<a x=\"&#55296;&#57343;\">&#xD800;</a>",                  Verdict::accepted },      // lone surrogates, as JUCE writes them
        { "<a x=\"&#1114112;&#4194303;\"/>",                          Verdict::accepted },      // what JUCE reads in bytes beyond UTF-8
        { "<a<!--/>-->>",                                            Verdict::foreignMarkup },
        { "<a<?x /?>>",                                              Verdict::foreignMarkup },
        { "<a x=\"1\" <!-- c -->/>",                               Verdict::foreignMarkup },
        { "<!DOCTYPE a><a/>",                                        Verdict::foreignMarkup },
        { "<!DOCTYPE a [<!ENTITY e \"x&e;\">]><a>&e;</a>",          Verdict::foreignMarkup },
        { "<a><!ENTITY e \"x\"></a>",                                Verdict::foreignMarkup },
        { "<a>&e;</a>",                                              Verdict::foreignMarkup },
        { "<a x=\"&e;\"/>",                                          Verdict::foreignMarkup },
        { "<a>&<b/>;</a>",                                           Verdict::foreignMarkup },  // JUCE makes the name an element
        { "<a>&AMP;</a>",                                            Verdict::foreignMarkup },
        { "<?xml-stylesheet href=\"x\"?><a/>",                       Verdict::foreignMarkup },
        { "<a><?x?></a>",                                            Verdict::foreignMarkup },
        { "<a/><?x?>",                                               Verdict::foreignMarkup },
        { "<!-- c --><?xml version=\"1.0\"?><a/>",                   Verdict::foreignMarkup },
        { "<a>&#0;</a>",                                             Verdict::malformed },
        { "<a>&#4194304;</a>",                                       Verdict::malformed },
        { "<a>&#12345678;</a>",                                      Verdict::malformed },
        { "<a>&#x<!--;--></a>",                                      Verdict::malformed },     // JUCE would skip the "<"
        { "<a>&#;</a>",                                              Verdict::malformed },
        { "<a x=b><b><c/></b></a>",                                  Verdict::malformed },     // JUCE ends <a> at "b"
        { "<a x=\"1\"y=\"2\"/>",                                     Verdict::malformed },
        { "< a/>",                                                   Verdict::malformed },
        { "<a></b>",                                                 Verdict::malformed },
        { "<a/><b/>",                                                Verdict::malformed },
        { "<a/>text",                                                Verdict::malformed },
        { "<a>\xc3</a>",                                             Verdict::malformed },     // cut UTF-8
        { "<a>\xc0\xbc</a>",                                         Verdict::malformed },     // over-long "<"
        { "",                                                        Verdict::malformed },
    };

    for (const auto& c : cases)
        EXPECT_EQ (check (c.text), c.verdict) << c.text;

    EXPECT_EQ (check (std::string ("<a>\0</a>", 8)), Verdict::malformed);
}

// Whatever JUCE writes passes and reads back the same: its escapes of markup characters, of control
// characters and of everything beyond ASCII included.
TEST (BoundedXml, TakesEverythingJuceWrites)
{
    juce::String awkward;
    for (int c : { 1, 9, 10, 13, 31, 32, (int) '&', (int) '<', (int) '>', (int) '"', (int) '\'', 0x7f, 0xe9, 0x20ac, 0xfffd, 0x1f600, 0x10ffff })
        awkward += juce::String::charToString ((juce::juce_wchar) c);

    juce::XmlElement root ("ORVELRC");
    root.setAttribute ("presetName", awkward);
    auto* child = root.createNewChildElement ("PARAM");
    child->setAttribute ("id", "1");
    child->addTextElement (awkward.removeCharacters ("\r"));   // JUCE reads a lone CR in text as LF

    for (const auto& format : { juce::XmlElement::TextFormat(), juce::XmlElement::TextFormat().singleLine() })
    {
        const auto text = root.toString (format).toStdString();
        ASSERT_EQ (check (text), Verdict::accepted) << text;

        const auto parsed = KVR::BoundedXml::parse (text.data(), text.size(), KVR::BoundedXml::sessionLimits);
        ASSERT_NE (parsed, nullptr);
        EXPECT_TRUE (parsed->isEquivalentTo (&root, false)) << text;
    }
}

// Whatever text a tree can hold, the documents JUCE writes from it pass and give the text back: the
// session, a preset and the device file are all such documents. Lone surrogates are written as references
// to them, and JUCE reads those back into the same text.
TEST (BoundedXml, AnyTextATreeHoldsReadsBackThroughTheGate)
{
    juce::Random random (0x0fe1);

    for (int round = 0; round < 2000; ++round)
    {
        juce::ValueTree tree ("ORVELRC");
        tree.setProperty ("presetName", TestSupport::awkwardText (random), nullptr);
        tree.setProperty ("SERIAL", TestSupport::awkwardText (random), nullptr);

        juce::ValueTree unit ("DEVICE_IP");
        unit.setProperty ("SERIAL", TestSupport::awkwardText (random), nullptr);
        tree.getOrCreateChildWithName ("DEVICE_IP_LIST", nullptr).appendChild (unit, nullptr);

        const auto xml = tree.createXml();

        for (const auto& format : { juce::XmlElement::TextFormat(), juce::XmlElement::TextFormat().singleLine() })
        {
            const auto text = xml->toString (format).toStdString();
            ASSERT_EQ (check (text), Verdict::accepted) << text;

            const auto parsed = KVR::BoundedXml::parse (text.data(), text.size(), KVR::BoundedXml::sessionLimits);
            ASSERT_NE (parsed, nullptr) << text;
            EXPECT_TRUE (juce::ValueTree::fromXml (*parsed).isEquivalentTo (tree)) << text;
        }
    }
}

// A string may also hold bytes that are not UTF-8 (JUCE copies a file's name as it finds it). JUCE's writer
// reads such bytes as codes up to 0x3FFFFF, or ends the text at one it reads as zero; whatever it writes
// passes, and what JUCE reads back from it it writes again as the same document.
TEST (BoundedXml, AnyBytesAStringHoldsGiveADocumentThatReadsBack)
{
    juce::Random random (0xb17e5);

    for (int round = 0; round < 4000; ++round)
    {
        char bytes[16];
        const auto length = 1 + random.nextInt ((int) sizeof (bytes));

        for (int i = 0; i < length; ++i)
            bytes[i] = (char) (random.nextBool() ? 0x80 + random.nextInt (0x80) : 1 + random.nextInt (0x7f));

        juce::XmlElement root ("ORVELRC");
        root.setAttribute ("presetName", juce::String (juce::CharPointer_UTF8 (bytes), juce::CharPointer_UTF8 (bytes + length)));

        const auto text = root.toString().toStdString();
        ASSERT_EQ (check (text), Verdict::accepted) << text;

        const auto parsed = KVR::BoundedXml::parse (text.data(), text.size(), KVR::BoundedXml::sessionLimits);
        ASSERT_NE (parsed, nullptr) << text;
        EXPECT_EQ (parsed->toString().toStdString(), text);
    }
}
