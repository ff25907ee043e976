#include "link/UnitReply.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
    std::vector<uint32_t> codePoints (const juce::String& text)
    {
        std::vector<uint32_t> points;

        for (const auto c : text)
            points.push_back ((uint32_t) c);

        return points;
    }
}

// A unit's bytes become text as strict UTF-8: every byte that is no part of a whole, shortest sequence of a
// character stands as one U+FFFD, and the text ends at the first zero byte. Sequences cut by the end of the
// bytes are read no further than the end (the sanitizer run sees any read past it).
TEST (UnitReply, BytesAreReadAsStrictUtf8)
{
    constexpr uint32_t bad = 0xfffd;

    struct Case { const char* name; std::string bytes; std::vector<uint32_t> text; };
    const Case cases[] = {
        { "ASCII",                        "ORV01",                      { 'O', 'R', 'V', '0', '1' } },
        { "two, three and four bytes",    "\xc3\x84\xe2\x82\xac\xf0\x9f\x98\x80", { 0xc4, 0x20ac, 0x1f600 } },
        { "the last character there is", "\xf4\x8f\xbf\xbf",           { 0x10ffff } },
        { "a lone surrogate",             "A\xed\xa0\x80" "B",          { 'A', bad, bad, bad, 'B' } },
        { "a surrogate pair in halves",   "\xed\xa0\xbd\xed\xb8\x80",   { bad, bad, bad, bad, bad, bad } },
        { "an over-long A",               "\xc1\x81",                   { bad, bad } },
        { "an over-long zero",            "\xc0\x80" "A",               { bad, bad, 'A' } },
        { "beyond U+10FFFF",              "\xf4\x90\x80\x80",           { bad, bad, bad, bad } },
        { "a five-byte lead",             "\xf8\x88\x80\x80\x80",       { bad, bad, bad, bad, bad } },
        { "a stray continuation",         "\x80" "A",                   { bad, 'A' } },
        { "Latin-1 is not UTF-8",         "caf\xe9",                    { 'c', 'a', 'f', bad } },
        { "cut by the end",               "A\xe2\x82",                  { 'A', bad, bad } },
        { "cut by a zero byte",           std::string ("\xe2\x82\0\xac", 4), { bad, bad } },
        { "ends at the first zero byte",  std::string ("AB\0CD", 5),    { 'A', 'B' } },
        { "nothing",                      "",                           {} },
    };

    for (const auto& c : cases)
    {
        // Each case in a buffer of its own size, so that a read past the end is one the sanitizer sees.
        const std::vector<char> bytes (c.bytes.begin(), c.bytes.end());
        EXPECT_EQ (codePoints (KVR::UnitReply::fromBytes (bytes.data(), bytes.size())), c.text) << c.name;
    }
}
