// Text handed to a CLAP host's fixed buffers, and numbers read from its text.
#include "ClapText.h"
#include <gtest/gtest.h>
#include <cstring>

TEST (ClapText, CutsAtCapacityOnACharacterBoundaryAndAlwaysTerminates)
{
    // "Hö€x": H (1 byte), ö (2), € (3), x (1)
    const auto text = juce::String::fromUTF8 ("H\xc3\xb6\xe2\x82\xacx");

    struct Case { uint32_t capacity; const char* expected; };
    // Capacity counts the terminator. At 6 there are 5 bytes: H and ö take 3, and € would need 6,
    // so the cut falls before €. At 7 there are 6 bytes and € fits.
    const Case cases[] = {
        { 2, "H" }, { 3, "H" }, { 4, "H\xc3\xb6" }, { 5, "H\xc3\xb6" }, { 6, "H\xc3\xb6" },
        { 7, "H\xc3\xb6\xe2\x82\xac" }, { 8, "H\xc3\xb6\xe2\x82\xacx" }, { 64, "H\xc3\xb6\xe2\x82\xacx" },
    };

    for (const auto& c : cases)
    {
        char buffer[64];
        // Prefilling with 'z' makes a missing terminator show up as trailing z's and fail the
        // comparison.
        std::memset (buffer, 'z', sizeof (buffer));
        ASSERT_TRUE (OrvelClap::copyTextTo (text, buffer, c.capacity)) << c.capacity;
        EXPECT_STREQ (buffer, c.expected) << c.capacity;
    }

    char buffer[4];
    EXPECT_FALSE (OrvelClap::copyTextTo (text, buffer, 0));
    // A capacity of 1 leaves room only for the terminator and is refused, as zero capacity and a
    // null buffer are.
    EXPECT_FALSE (OrvelClap::copyTextTo (text, buffer, 1));
    EXPECT_FALSE (OrvelClap::copyTextTo (text, nullptr, 4));
}

TEST (ClapText, ReadsOnlyPlainDecimals)
{
    struct Case { const char* text; bool accepted; double value; };
    // Accepted text has an optional sign, digits with at most one point, and spaces around it. An
    // exponent, hex, words, a comma, units, or a lone sign or point are refused.
    const Case cases[] = {
        { "12", true, 12.0 }, { " -0.5 ", true, -0.5 }, { "+3", true, 3.0 }, { "127.25", true, 127.25 }, { ".5", true, 0.5 },
        { "", false, 0 }, { "-", false, 0 }, { ".", false, 0 }, { "1.2.3", false, 0 }, { "1e3", false, 0 },
        { "0x10", false, 0 }, { "nan", false, 0 }, { "1,5", false, 0 }, { "12 dB", false, 0 },
    };

    for (const auto& c : cases)
    {
        double v = -99.0;
        EXPECT_EQ (OrvelClap::parseDecimal (c.text, v), c.accepted) << c.text;

        if (c.accepted)
        {
            EXPECT_EQ (v, c.value) << c.text;
        }
    }

    double v = 0;
    EXPECT_FALSE (OrvelClap::parseDecimal (nullptr, v));
}
