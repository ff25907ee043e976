/*
 * Tests how a processor takes the unit's streamed reports: which knob values it adopts, when it
 * sets the manual-override flags, when the initial synchronisation (PLUGIN_INIT) ends, which
 * malformed report texts it rejects, and how it reads gain reduction. The ReportSync fixture
 * starts an emulated unit, silences its stream and attaches the processor with PLUGIN_INIT raised.
 * Each test writes report texts straight into UDP_JSON_DATA_KNOBS and UDP_JSON_DATA_COMP, and the
 * expectations read the processor right after each write. expectNothingSent pumps the message loop
 * and then checks the unit's request log, so a report is never echoed back to the unit.
 */
#include "support/TestSupport.h"
#include "ProcessorTestSupport.h"
#include <gtest/gtest.h>

using namespace LinkTest;
using namespace KVR;

namespace
{
    /** A processor following the unit at 127.0.0.2, fed the receiver's two report texts directly. */
    struct ReportSync : ::testing::Test
    {
        void SetUp() override
        {
            REQUIRE_PRIVATE_NETWORK();
            unit.start();
            // The unit's own stream is silenced so that only the texts a test delivers reach the
            // processor.
            unit.setFaults (silentStream());
            attach (p, "127.0.0.2", (int) unit.httpPort(), true);
        }

        juce::ValueTree& state()    { return p.apvts.state; }

        void deliver (const juce::String& knobs, const juce::String& comp = {})
        {
            state().setProperty (UDP_JSON_DATA_KNOBS, knobs, nullptr);

            // An empty comp text is skipped, so a knobs-only delivery leaves COMP as it was.
            if (comp.isNotEmpty())
                state().setProperty (UDP_JSON_DATA_COMP, comp, nullptr);
        }

        void deliver (const emu::Controls& controls)    { deliver (reportParts (controls).knobs); }

        bool pluginInit()   { return (bool) state()[PLUGIN_INIT]; }

        /** Nothing of what a report moved goes back to the unit. */
        void expectNothingSent()
        {
            // Pumping 60 ms gives any send queued on the message thread a chance to go out before
            // the log is read; the streamed message names the first stray request's target.
            TestSupport::pumpFor (60);
            EXPECT_TRUE (unit.requests().empty()) << (unit.requests().empty() ? "" : unit.requests()[0].target);
        }

        emu::EmulatedUnit unit { loopbackUnit() };
        PluginProcessor p;
    };

    struct GestureLog : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        // Only gesture begins are recorded: a non-empty list means the processor moved the
        // parameter itself in answer to the report.
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override    { begun.add (index); }
        juce::Array<int> begun;
    };
}

// Whether the unit's value of a control is taken: when the unit reports it under manual control, or
// during the initial synchronisation; otherwise the plug-in's own value stands.
TEST_F (ReportSync, AdoptOrKeepTable)
{
    struct Case { bool manual; bool pluginInit; bool adopted; };
    // Fields are manual, pluginInit, adopted: the report's 200 replaces the plug-in's 100 unless
    // both flags are false, as in the first row.
    const Case cases[] = { { false, false, false }, { true, false, true }, { false, true, true }, { true, true, true } };

    for (const auto& c : cases)
    {
        PluginProcessor q;
        GestureLog gestures;
        attach (q, "127.0.0.2", (int) unit.httpPort(), true);
        moveParameter (q, "2", 100.0f);
        q.apvts.state.setProperty (PLUGIN_INIT, c.pluginInit, nullptr);
        q.addListener (&gestures);

        q.apvts.state.setProperty (UDP_JSON_DATA_KNOBS, reportParts (controlsWith ({ { 2, 200.0, c.manual } })).knobs, nullptr);

        const auto name = juce::String ("manual ") + (c.manual ? "on" : "off") + ", init " + (c.pluginInit ? "on" : "off");
        EXPECT_EQ (plainValue (q, "2"), c.adopted ? 200.0f : 100.0f) << name;
        EXPECT_EQ ((bool) overrideFlag (q, "2")[MANUAL_OVERRIDE], c.manual) << name;
        EXPECT_EQ (gestures.begun.size() > 0, c.adopted) << name;
        // A report lowers PLUGIN_INIT in every row, whether or not it adopted the value.
        EXPECT_FALSE ((bool) q.apvts.state[PLUGIN_INIT]) << name;
        expectNothingSent();

        // While the flag stays on, the plug-in's own changes of that control are not sent.
        if (c.manual)
        {
            // The wait outlasts PluginProcessor::echoWindowMs by 10 ms, so the following move
            // comes after that window; nothing may reach the unit while the override flag is on.
            TestSupport::pumpFor (PluginProcessor::echoWindowMs + 10);
            moveParameter (q, "2", 150.0f);
            expectNothingSent();
        }

        q.removeListener (&gestures);
    }
}

TEST_F (ReportSync, EveryControlTakenAndFlaggedThenInitialSynchronisationEnds)
{
    // Control 9 is the only one under manual control; the 12.344 for control 1 is expected back as
    // 12.34.
    auto controls = controlsWith ({ { 0, 1, false }, { 1, 12.344, false }, { 9, 254.99, true }, { 10, 1, false } });
    deliver (controls);

    EXPECT_FALSE (pluginInit());
    EXPECT_EQ (plainValue (p, "0"), 1.0f);
    EXPECT_NEAR (plainValue (p, "1"), 12.34f, 1e-4f);
    EXPECT_NEAR (plainValue (p, "9"), 254.99f, 1e-4f);
    EXPECT_EQ (plainValue (p, "10"), 1.0f);

    // All 13 controls, 0 to 12, get an override child, including those the delivered controls did
    // not set.
    for (int id = 0; id < 13; ++id)
        EXPECT_TRUE (overrideFlag (p, juce::String (id)).isValid()) << id;

    EXPECT_TRUE ((bool) overrideFlag (p, "9")[MANUAL_OVERRIDE]);
    expectNothingSent();

    // Afterwards a control not under manual control keeps the plug-in's value.
    controls[1].value = 99;
    deliver (controls);
    // PLUGIN_INIT is now lowered and control 1 is not manual, so the reported 99 is ignored and
    // 12.34 stays.
    EXPECT_NEAR (plainValue (p, "1"), 12.34f, 1e-4f);
}

// PLUGIN_INIT turning true takes the last report again at once, switches included, and sends nothing.
TEST_F (ReportSync, InitialSynchronisationAgainReappliesTheLastReport)
{
    state().setProperty (PLUGIN_INIT, false, nullptr);
    deliver (controlsWith ({ { 0, 1, false }, { 4, 80, false } }));
    // With PLUGIN_INIT lowered, the report's 80 for control 4 is not taken; raising the flag on
    // the next line takes the kept report again.
    EXPECT_EQ (plainValue (p, "4"), 0.0f);

    state().setProperty (PLUGIN_INIT, true, nullptr);
    EXPECT_EQ (plainValue (p, "4"), 80.0f);
    EXPECT_EQ (plainValue (p, "0"), 1.0f);
    EXPECT_FALSE (pluginInit());
    expectNothingSent();
}

TEST_F (ReportSync, MalformedKnobsReportTable)
{
    const auto complete = reportParts (controlsWith ({ { 1, 35, false } })).knobs;
    // Inserts a fourteenth entry after the thirteenth, just before the closing brackets.
    const auto fourteen = complete.replace ("]]}", "],[5,0,255,0,1]]}");

    // Fields: whether PLUGIN_INIT is lowered, control 1's value afterwards (35 taken or 50 kept),
    // and whether control 1 got an override child.
    struct Case { const char* name; juce::String text; bool initEnds; float p1; bool flag1; };
    // Trailing entries of any shape after the thirteen are tolerated. A text rejected as a whole,
    // including one over 16 KiB or one nested too deeply, leaves 50 and no flag. With "entry not
    // an array", entries before the bad one still apply, so control 1 takes 35 and gets its flag,
    // but PLUGIN_INIT stays raised.
    const Case cases[] = {
        { "complete",                       complete,                                                    true,  35, true },
        { "fourteen entries",               fourteen,                                                    true,  35, true },
        { "fourteenth of one element",      complete.replace ("]]}", "],[0]]}"),                         true,  35, true },
        { "fourteenth empty",               complete.replace ("]]}", "],[]]}"),                          true,  35, true },
        { "fourteenth of another kind",     complete.replace ("]]}", "],[\"meter\",1,2,3,4]]}"),         true,  35, true },
        { "brackets inside strings",        complete.replace ("]]}", "],[\"]]\",\"[[\"]]}"),            true,  35, true },
        { "nesting hidden by strings",      complete.replace ("]]}", "]], \"x\": " + juce::String::repeatedString ("[", 20) + "\"" + juce::String::repeatedString ("]", 20) + "\","
                                                                   + juce::String::repeatedString ("[", 20) + "0" + juce::String::repeatedString ("]", 40) + "}"), false, 50, false },
        { "empty knobs",                    "{\"knobs\": []}\"",                                         false, 50, false },
        { "no knobs",                       "{\"other\": [[1]]}\"",                                      false, 50, false },
        { "knobs not an array",             "{\"knobs\": {\"1\": [35,0,255,0,0]}}\"",                    false, 50, false },
        { "entry not an array",             "{\"knobs\": [[0,0,1,0,0],[35,0,255,0,0],7,[99,0,255,0,0]]}\"", false, 35, true },
        { "entry of three elements",        "{\"knobs\": [[0,0,1,0,0],[35,0,255]]}\"",                  false, 50, false },
        { "value not a number",             "{\"knobs\": [[0,0,1,0,0],[\"35\",0,255,0,0]]}\"",          false, 50, false },
        { "flag not a number",              "{\"knobs\": [[0,0,1,0,0],[35,0,255,0,\"1\"]]}\"",          false, 50, false },
        { "infinite value",                 "{\"knobs\": [[0,0,1,0,0],[1e999,0,255,0,0]]}\"",           false, 50, false },
        { "cut short",                      complete.dropLastCharacters (10),                           false, 50, false },
        { "not an object",                  "[[0,0,1,0,0],[35,0,255,0,0]]",                              false, 50, false },
        { "above 16 KiB",                   complete.replace (" ", juce::String::repeatedString (" ", 17000)), false, 50, false },
        { "nested deeply",                  "{\"knobs\": " + juce::String::repeatedString ("[", 5000) + juce::String::repeatedString ("]", 5000) + "}", false, 50, false },
        { "digit run beyond the reader",    "{\"knobs\": [[0,0,1,0,0],[1234567890123456789012345,0,255,0,0]]}\"", false, 50, false },
        { "exponent beyond the reader",     "{\"knobs\": [[0,0,1,0,0],[1e99999999999,0,255,0,0]]}\"",   false, 50, false },
    };

    for (const auto& c : cases)
    {
        // Moved before the unit is known: a value on its way to the unit would hold the synchronisation off.
        PluginProcessor q;
        moveParameter (q, "1", 50.0f);
        moveParameter (q, "3", 0.0f);
        attach (q, "127.0.0.2", (int) unit.httpPort(), false);
        q.apvts.state.setProperty (PLUGIN_INIT, true, nullptr);

        q.apvts.state.setProperty (UDP_JSON_DATA_KNOBS, c.text, nullptr);

        EXPECT_EQ (! (bool) q.apvts.state[PLUGIN_INIT], c.initEnds) << c.name;
        EXPECT_EQ (plainValue (q, "1"), c.p1) << c.name;
        EXPECT_EQ (overrideFlag (q, "1").isValid(), c.flag1) << c.name;
        // Control 3 was set to 0 before attach, and no row may leave it at anything else.
        EXPECT_EQ (plainValue (q, "3"), 0.0f) << c.name;
    }
}

TEST_F (ReportSync, ValuesSnappedAndClampedToTheirRange)
{
    // Builds a 13-entry report whose values are all 0 except control 6 and control 12, which get
    // the raw texts passed in.
    auto knobsText = [] (const juce::String& knob, const juce::String& toggle)
    {
        juce::StringArray entries;

        for (int id = 0; id < 13; ++id)
            entries.add ("[" + (id == 6 ? knob : id == 12 ? toggle : juce::String ("0")) + ",0,255,0,0]");

        return "{\"knobs\": [" + entries.joinIntoString (",") + "]}\"";
    };

    struct Case { const char* knob; float expectedKnob; const char* toggle; float expectedToggle; };
    // Knobs clamp to 0 to 255 and round to two decimals (12.344 gives 12.34, 12.346 gives 12.35);
    // the toggle comes out as 0 or 1 (0.7 gives 1, -3 gives 0).
    const Case cases[] = {
        { "-40",    0.0f,   "0.7", 1.0f },
        { "300",    255.0f, "-3",  0.0f },
        { "12.344", 12.34f, "1",   1.0f },
        { "12.346", 12.35f, "0",   0.0f },
    };

    for (const auto& c : cases)
    {
        // The report is delivered while the flag is down and then taken again when it rises, so
        // values are adopted even though no control is manual.
        state().setProperty (PLUGIN_INIT, false, nullptr);
        deliver (knobsText (c.knob, c.toggle));
        state().setProperty (PLUGIN_INIT, true, nullptr);
        EXPECT_NEAR (plainValue (p, "6"), c.expectedKnob, 1e-4f) << c.knob;
        EXPECT_EQ (plainValue (p, "12"), c.expectedToggle) << c.toggle;
    }
}

TEST_F (ReportSync, GainReductionTable)
{
    struct Case { const char* text; int comp; };
    // Only an in-range whole number is taken: 3.5, the oversized number, the string and the
    // missing key each leave COMP at the 17 set by the row before; 0 is taken.
    const Case cases[] = {
        { "{\"comp\": 255}", 255 },
        { "{\"comp\": 17}", 17 },
        { "{\"comp\": 3.5}", 17 },
        { "{\"comp\": 99999999999}", 17 },
        { "{\"comp\": \"20\"}", 17 },
        { "{\"other\": 1}", 17 },
        { "{\"comp\": 0}", 0 },
    };

    for (const auto& c : cases)
    {
        state().setProperty (UDP_JSON_DATA_COMP, c.text, nullptr);
        EXPECT_EQ ((int) state()[COMP], c.comp) << c.text;
    }

    // A knobs report stopped by an entry that is no array does not reach its own "comp".
    deliver ("{\"knobs\": [7], \"comp\": 99}");
    // COMP still holds the 0 from the table's last row, because the 99 after the bad entry is
    // never read.
    EXPECT_EQ ((int) state()[COMP], 0);
}
