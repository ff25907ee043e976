#include "processor/DeviceReport.h"
#include <gtest/gtest.h>
#include <optional>

using KVR::DeviceReport;

namespace
{
    /** Thirteen usable entries, then `extra`, and `member` as a further member of the object. */
    juce::String report (const juce::String& extra = {}, const juce::String& member = {})
    {
        juce::StringArray entries;

        for (int id = 0; id < KVR::ControlTable::numControls; ++id)
            entries.add ("[" + juce::String (id) + ",0,255,0,0]");

        return "{\"knobs\": [" + entries.joinIntoString (",") + extra + "]" + member + ", \"comp\": 3}\"";
    }

    /** Groups of `brackets` "[" followed by a string holding as many "]": a count of brackets that also
        looks inside strings stays at `brackets`, while the real nesting grows by that much per group. */
    juce::String nestingHiddenInStrings (int brackets, int groups, bool closed)
    {
        const auto group = juce::String::repeatedString ("[", brackets) + "\"" + juce::String::repeatedString ("]", brackets) + "\",";
        auto text = juce::String::repeatedString (group, groups) + "0";

        if (closed)
            text += juce::String::repeatedString ("]", brackets * groups);

        return text;
    }

    /** Parses on a thread whose stack is as small as a Windows host's main thread. */
    std::optional<DeviceReport> parseOnOneMegabyteStack (const juce::String& text)
    {
        struct Parse : juce::Thread
        {
            explicit Parse (const juce::String& t) : juce::Thread ("report parse", 1024 * 1024), text (t) {}
            void run() override    { result = DeviceReport::parse (text); }
            juce::String text;
            std::optional<DeviceReport> result;
        };

        Parse parse (text);
        EXPECT_TRUE (parse.startThread());
        parse.waitForThreadToExit (-1);
        return parse.result;
    }
}

// Nesting is counted as the JSON reader meets it: brackets inside strings neither add nor take away.
TEST (DeviceReport, NestingCountedAsTheReaderCountsIt)
{
    struct Case { const char* name; juce::String text; bool accepted; };
    const Case cases[] = {
        { "brackets inside strings",        report ({}, ", \"x\": [\"]]]]\", \"[[[[\", '}}]', \"\\\"]]\"]"), true },
        { "32 levels",                      report ({}, ", \"x\": " + juce::String::repeatedString ("[", 31) + juce::String::repeatedString ("]", 31)), true },
        { "33 levels",                      report ({}, ", \"x\": " + juce::String::repeatedString ("[", 32) + juce::String::repeatedString ("]", 32)), false },
        { "40 levels hidden by strings",    report ({}, ", \"x\": " + nestingHiddenInStrings (20, 2, true)), false },
        { "hidden by single-quoted strings", report ({}, ", \"x\": " + nestingHiddenInStrings (20, 2, true).replaceCharacter ('"', '\'')), false },
        { "escaped quote keeps the string open", report ({}, ", \"x\": [\"\\\"" + juce::String::repeatedString ("[", 40) + "\"]"), true },
        { "escaped backslash ends it",      report ({}, ", \"x\": [\"\\\\\", " + juce::String::repeatedString ("[", 40) + juce::String::repeatedString ("]", 40) + "]"), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (DeviceReport::parse (c.text).has_value(), c.accepted) << c.name;
}

// About 7,750 levels fit in 16 KiB this way; the reader recurses once per level.
TEST (DeviceReport, NestingHiddenInStringsCannotExhaustASmallStack)
{
    const auto text = "{\"knobs\": " + nestingHiddenInStrings (31, 16000 / 66, false);
    ASSERT_LE (text.length(), DeviceReport::maxTextLength);

    EXPECT_FALSE (parseOnOneMegabyteStack (text).has_value());
    EXPECT_FALSE (parseOnOneMegabyteStack (text + "]}").has_value());
}

// Entries past the thirteen controls are the unit's own: whatever their shape, the report is complete.
TEST (DeviceReport, CompletenessJudgedOnTheControlsOnly)
{
    struct Case { const char* name; juce::String text; bool complete; size_t entries; };
    const Case cases[] = {
        { "thirteen",                      report(),                                   true,  13 },
        { "fourteenth of one element",     report (",[0]"),                            true,  14 },
        { "fourteenth empty",              report (",[]"),                             true,  14 },
        { "fourteenth of another kind",    report (",[\"meter\",1,2,3,4]"),          true,  14 },
        { "several more",                  report (",[0],[],[1e999,0,0,0,\"x\"]"),     true,  16 },
        { "fourteenth no array",           report (",7"),                              false, 13 },
        { "a control of three elements",   report().replace ("[5,0,255,0,0]", "[5,0,255]"), false, 13 },
    };

    for (const auto& c : cases)
    {
        const auto parsed = DeviceReport::parse (c.text);
        ASSERT_TRUE (parsed.has_value()) << c.name;
        EXPECT_EQ (parsed->knobsComplete, c.complete) << c.name;
        EXPECT_EQ (parsed->knobs.size(), c.entries) << c.name;

        for (auto i = (size_t) KVR::ControlTable::numControls; i < parsed->knobs.size(); ++i)
            EXPECT_FALSE (parsed->knobs[i].usable) << c.name << ": entry " << i << " is not read";
    }
}
