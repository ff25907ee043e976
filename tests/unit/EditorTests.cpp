// The front-panel editor in real windows, opened as a host opens it.

#include "EditorTestSupport.h"
#include "gui/NeedleScale.h"
#include "gui/WindowFit.h"
#include <gtest/gtest.h>
#include <cmath>
#include <thread>

using namespace EditorTest;
namespace Layout = KVR::EditorLayout;

namespace
{
    // Each test gets a fresh SettingsSandbox as a fixture member. It is built before the test body
    // and torn down after it, so every editor opened in a test reads and writes settings only in
    // that test's temporary folder, and that folder starts empty.
    struct EditorFixture : ::testing::Test
    {
        SettingsSandbox settings;
    };

    // One line of the connection state table. The first four inputs go to setConnection, and the
    // remaining fields are what the panel must then show.
    struct ConnectionRow
    {
        const char* name;
        bool searching;
        const char* address;
        bool connected;
        Stream stream;
        const char* caption;    // nullptr: none shown
        // Whether the knobs, switches, preset panel, meter and needle are enabled. expectRow also
        // derives their alpha from it: 1.0 when enabled, 0.5 when not.
        bool enabled;
        // Expected text of the device address label, given as UTF-8 bytes and compared after
        // juce::String::fromUTF8.
        const char* label;
    };

    // Stored as UTF-8 bytes; expectRow converts them with fromUTF8 before comparing with the label
    // text.
    const char* const searchingCaption = "Searching for device\xe2\x80\xa6";
    const char* const awayCaption = "Unit not responding";

    // setConnection sets CONNECTION only when connected is true, there is no search, and the
    // trimmed address is non-empty. So "blank address" ("   ") counts as no address. Only the two
    // rows with CONNECTION set and a stream that is not lost expect enabled controls. "address
    // held, link unconfirmed" has a flowing stream but connected false, so it is still disabled
    // and shows the away caption.
    const ConnectionRow connectionRows[] = {
        { "searching",                      true,  "127.0.0.2", false, Stream::unjudged, searchingCaption, false, "" },
        { "no address",                     false, "",          false, Stream::unjudged, nullptr,          false, "\xe2\x80\x94" },
        { "blank address",                  false, "   ",       false, Stream::unjudged, nullptr,          false, "\xe2\x80\x94" },
        { "address",                        false, "127.0.0.2", true,  Stream::unjudged, nullptr,          true,  "127.0.0.2" },
        { "address, stream flowing",        false, "127.0.0.2", true,  Stream::flowing,  nullptr,          true,  "127.0.0.2" },
        { "address held, stream lost",      false, "127.0.0.2", true,  Stream::lost,     awayCaption,      false, "127.0.0.2" },
        { "address held, unit unreachable", false, "127.0.0.2", false, Stream::lost,     awayCaption,      false, "127.0.0.2" },
        { "address held, link unconfirmed", false, "127.0.0.2", false, Stream::flowing,  awayCaption,      false, "127.0.0.2" },
        { "searching after the loss",       true,  "127.0.0.2", false, Stream::lost,     searchingCaption, false, "" },
    };

    void setRow (KVR::PluginProcessor& p, const ConnectionRow& row)
    {
        setConnection (p, row.searching, row.address, row.connected, row.stream);
    }

    // Checks every control the table governs for one row. SCOPED_TRACE tags each failure with the
    // row's name, which matters because the rows are run many times.
    void expectRow (OrvelEditor& panel, const ConnectionRow& row)
    {
        SCOPED_TRACE (row.name);
        const float alpha = row.enabled ? 1.0f : 0.5f;

        // The caption label must be visible exactly when the row has a caption. Its text is only
        // checked when it is shown.
        EXPECT_EQ (panel.getSearchingLabel()->isVisible(), row.caption != nullptr);

        if (row.caption != nullptr)
        {
            EXPECT_EQ (panel.getSearchingLabel()->getText(), juce::String::fromUTF8 (row.caption));
        }

        EXPECT_EQ (panel.getPresetPanel()->isEnabled(), row.enabled);
        EXPECT_EQ (panel.getDeviceIpLabel()->getText(), juce::String::fromUTF8 (row.label));

        for (auto* knob : panel.getKnobs())
        {
            EXPECT_EQ (knob->isEnabled(), row.enabled);
            EXPECT_NEAR (knob->getAlpha(), alpha, 0.01f);
        }

        for (auto* button : panel.getSwitches())
            EXPECT_EQ (button->isEnabled(), row.enabled);

        // Both pointers are cast to Component* so that the meter and the needle can share one
        // initializer list and one set of checks.
        for (juce::Component* c : { (juce::Component*) panel.getVuMeter(), (juce::Component*) panel.getNeedle() })
        {
            EXPECT_EQ (c->isEnabled(), row.enabled);
            EXPECT_NEAR (c->getAlpha(), alpha, 0.01f);
        }

        // The menu button stays usable and visible in every row, whatever the connection state.
        EXPECT_TRUE (panel.getMenuButton()->isEnabled());
        EXPECT_TRUE (panel.getMenuButton()->isVisible());
    }
}

//==============================================================================
TEST_F (EditorFixture, ConnectionStateTableAtConstructionAndOnChange)
{
    // First pass: the state is set before the editor exists, so the panel must take the table's
    // values during construction.
    for (const auto& row : connectionRows)
    {
        KVR::PluginProcessor p;
        setRow (p, row);
        OpenEditor editor (p);
        ASSERT_NE (editor.get(), nullptr);
        expectRow (editor.panel(), row);
    }

    // Second pass: each of the 9 rows is reached from each of the 9 rows, 81 pairs including a row
    // to itself. expectRow runs straight after setRow with no pumping, so the panel must follow
    // each property change while it happens.
    for (const auto& row : connectionRows)
    {
        for (const auto& from : connectionRows)
        {
            KVR::PluginProcessor p;
            setRow (p, from);
            OpenEditor editor (p);
            setRow (p, row);
            expectRow (editor.panel(), row);
        }
    }
}

TEST_F (EditorFixture, MeterImageNumberAddedOnlyWhenMissing)
{
    KVR::PluginProcessor p;
    const juce::Identifier number { "meterImageNumber" };
    EXPECT_FALSE (p.apvts.state.hasProperty (number));
    {
        OpenEditor editor (p);
        // Opening an editor on a state without the property adds it with the value 0.
        EXPECT_EQ (p.apvts.state[number], juce::var (0));
    }

    // With the property already present, a second editor must leave the existing value of 3 as it
    // is.
    p.apvts.state.setProperty (number, 3, nullptr);
    OpenEditor editor (p);
    EXPECT_EQ ((int) p.apvts.state[number], 3);
}

TEST_F (EditorFixture, GainReductionTargetIsClamped)
{
    KVR::PluginProcessor p;
    OpenEditor editor (p);
    auto* needle = editor.panel().getNeedle();

    // Each case pairs the COMP value written to the state with the needle target expected. Values
    // above 255 clamp to 255 and negatives to 0. NaN, infinity and non-numeric text all give 0;
    // infinity gives 0, not 255.
    struct Case { juce::var comp; float target; };
    const Case cases[] = {
        { 128, 128.0f }, { 1000, 255.0f }, { -5, 0.0f }, { 255, 255.0f }, { 0, 0.0f }, { 1.0e12, 255.0f },
        { std::numeric_limits<double>::quiet_NaN(), 0.0f }, { std::numeric_limits<double>::infinity(), 0.0f },
        { "abc", 0.0f },
    };

    for (const auto& c : cases)
    {
        p.apvts.state.setProperty (KVR::COMP, c.comp, nullptr);
        // Checked with no pumping, so on this thread the target must change within setProperty
        // itself.
        EXPECT_EQ (needle->target, c.target) << c.comp.toString();
    }

    // From another thread the change is posted, and taken on the message thread.
    std::thread worker ([&p] { p.apvts.state.setProperty (KVR::COMP, 77, nullptr); });
    // The worker has finished and the change has been posted but not yet taken. pumpUntil runs the
    // message loop for up to 2000 ms until the target reads 77.
    worker.join();
    EXPECT_TRUE (TestSupport::pumpUntil ([needle] { return needle->target == 77.0f; }, 2000));
}

TEST_F (EditorFixture, ManualOverrideFollowsTheKnobsOwnChildAndAPresetsNewTree)
{
    KVR::PluginProcessor p;
    setConnection (p, false, "127.0.0.2");
    OpenEditor editor (p);
    auto& knobs = editor.panel().getKnobs();
    // Returns the parameter ids of all knobs whose LED is visible, comma-joined, so "" means none
    // is lit and "2" means only the knob for id 2.
    const auto lit = [&knobs]
    {
        juce::StringArray ids;
        for (auto* k : knobs)
            if (k->led.isVisible())
                ids.add (k->getParameterTree()["id"].toString());
        return ids.joinIntoString (",");
    };

    // A flag on the root reaches no knob.
    p.apvts.state.setProperty (KVR::MANUAL_OVERRIDE, true, nullptr);
    EXPECT_EQ (lit(), "");

    // The unit's first report appends the child already set.
    juce::ValueTree flag (KVR::MANUAL_OVERRIDE);
    // The override is a child tree named MANUAL_OVERRIDE, carrying a property of the same name,
    // under a parameter's tree.
    flag.setProperty (KVR::MANUAL_OVERRIDE, true, nullptr);
    p.apvts.state.getChildWithProperty ("id", "2").appendChild (flag, nullptr);
    EXPECT_EQ (lit(), "2");

    // A preset replaces the whole state: the knobs follow the new children.
    auto replacement = p.apvts.copyState();
    // The replacement is edited as a detached copy: id 2's flag is cleared and a new flag is added
    // under id 4. After replaceState only "4" may be lit, so the knobs must drop their old
    // children and attach to the new tree's.
    replacement.getChildWithProperty ("id", "2").getChildWithName (KVR::MANUAL_OVERRIDE).setProperty (KVR::MANUAL_OVERRIDE, false, nullptr);
    juce::ValueTree attackFlag (KVR::MANUAL_OVERRIDE);
    attackFlag.setProperty (KVR::MANUAL_OVERRIDE, true, nullptr);
    replacement.getChildWithProperty ("id", "4").appendChild (attackFlag, nullptr);
    p.apvts.replaceState (replacement);
    EXPECT_EQ (lit(), "4");

    p.apvts.state.getChildWithProperty ("id", "4").getChildWithName (KVR::MANUAL_OVERRIDE).setProperty (KVR::MANUAL_OVERRIDE, false, nullptr);
    // flag still belongs to the earlier tree, and a juce::ValueTree that has a parent cannot be
    // appended again, so a copy is appended under id 6.
    p.apvts.state.getChildWithProperty ("id", "6").appendChild (flag.createCopy(), nullptr);
    EXPECT_EQ (lit(), "6");
}

TEST_F (EditorFixture, MouseDragOnThePanelIsPublished)
{
    KVR::PluginProcessor p;
    OpenEditor editor (p);
    editor.settle();

    // Left of the menu button: the one place the editor itself takes the mouse (its children take theirs).
    const auto from = editor.toWindow ({ 5.0f, 25.0f });
    // Events go straight to the peer so they pass through the same mouse handling a real window
    // uses.
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto source = juce::MouseInputSource::InputSourceType::mouse;
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    auto t = juce::Time::currentTimeMillis();
    // A press with the left button, then a move 20 px right with the button held, makes a drag.
    // MOUSE_DRAG must be true while it lasts and false after the release, which is sent with no
    // modifiers. Timestamps step 30 ms apart.
    peer->handleMouseEvent (source, from, left, 1.0f, 0.0f, t);
    peer->handleMouseEvent (source, from + juce::Point<float> (20.0f, 0.0f), left, 1.0f, 0.0f, t + 30);
    EXPECT_TRUE ((bool) p.apvts.state[KVR::MOUSE_DRAG]);
    peer->handleMouseEvent (source, from + juce::Point<float> (20.0f, 0.0f), {}, 1.0f, 0.0f, t + 60);
    EXPECT_FALSE ((bool) p.apvts.state[KVR::MOUSE_DRAG]);

    // After a preset replaced the state, the drag is published in the new tree.
    p.apvts.replaceState (p.apvts.copyState());
    peer->handleMouseEvent (source, from, left, 1.0f, 0.0f, t + 90);
    peer->handleMouseEvent (source, from + juce::Point<float> (20.0f, 0.0f), left, 1.0f, 0.0f, t + 120);
    EXPECT_TRUE ((bool) p.apvts.state[KVR::MOUSE_DRAG]);
    peer->handleMouseEvent (source, from + juce::Point<float> (20.0f, 0.0f), {}, 1.0f, 0.0f, t + 150);
    EXPECT_FALSE ((bool) p.apvts.state[KVR::MOUSE_DRAG]);
}

//==============================================================================
TEST_F (EditorFixture, EachControlInTheWindowMovesExactlyItsOwnParameter)
{
    // A stored scale of 0.5 gives a window of 1233 px, because 2465 × 0.5 = 1232.5 and lround
    // rounds it up.
    settings.storeScaleText ("0.5");
    KVR::PluginProcessor p;
    setConnection (p, false, "127.0.0.2");
    OpenEditor editor (p);
    ASSERT_EQ (editor->getWidth(), 1233);
    editor.settle();

    const auto& params = p.getParameters();
    // Maps a parameter id to its position in getParameters(), so that position can be compared
    // with the loop index over the value vectors.
    const auto indexOf = [&p] (const juce::String& id)
    {
        return p.getParameters().indexOf (p.apvts.getParameter (id));
    };

    for (const auto& d : Layout::knobs())
    {
        SCOPED_TRACE (d.name.toStdString());
        const auto before = parameterValues (p);
        const auto at = editor.toWindow (knobCentre (d));
        // A drag 40 window pixels upward from the knob's centre, delivered through the peer.
        // Afterwards only the knob's own parameter may differ from its value before.
        injectDrag (*editor.get(), at, at - juce::Point<float> (0.0f, 40.0f));
        const auto after = parameterValues (p);

        for (int i = 0; i < params.size(); ++i)
            EXPECT_EQ (after[(size_t) i] != before[(size_t) i], i == indexOf (d.id)) << i;
    }

    for (const auto& d : Layout::switches())
    {
        SCOPED_TRACE (d.name.toStdString());
        const auto before = parameterValues (p);
        const auto at = editor.toWindow (switchCentre (d));
        // With 0 steps the move loop sends nothing, so this is a press and release at one point, a
        // plain click. The clicked switch must end at 1.0.
        injectDrag (*editor.get(), at, at, 0);
        const auto after = parameterValues (p);

        for (int i = 0; i < params.size(); ++i)
            EXPECT_EQ (after[(size_t) i] != before[(size_t) i], i == indexOf (d.id)) << i;

        EXPECT_EQ (after[(size_t) indexOf (d.id)], 1.0f);
    }
}

TEST_F (EditorFixture, EachParameterMovesExactlyItsOwnControl)
{
    settings.storeScaleText ("0.5");
    KVR::PluginProcessor p;
    setConnection (p, false, "127.0.0.2");
    OpenEditor editor (p);
    editor.settle();
    auto& panel = editor.panel();

    // Knob slider values followed by switch toggle states, in panel order. The i == j comparison
    // below relies on this order matching ids, which lists Layout::knobs() first and then
    // Layout::switches().
    const auto controlState = [&panel]
    {
        std::vector<double> s;
        for (auto* k : panel.getKnobs())
            s.push_back (k->slider.getValue());
        for (auto* b : panel.getSwitches())
            s.push_back (b->getToggleState() ? 1.0 : 0.0);
        return s;
    };

    std::vector<juce::String> ids;
    for (const auto& d : Layout::knobs())
        ids.push_back (d.id);
    for (const auto& d : Layout::switches())
        ids.push_back (d.id);

    for (size_t i = 0; i < ids.size(); ++i)
    {
        const auto before = controlState();
        auto* parameter = p.apvts.getParameter (ids[i]);
        parameter->setValueNotifyingHost (i < 9 ? 0.7f : 1.0f);
        const auto after = controlState();

        for (size_t j = 0; j < ids.size(); ++j)
            EXPECT_EQ (after[j] != before[j], i == j) << ids[i] << " moved control " << j;
    }

    // The pointer shows it: Threshold's frame at 0.7 differs from the one at 0 in the window.
    const auto threshold = Layout::knobs()[5];
    // Threshold's design-space rectangle, scaled to window pixels; at the stored 0.5 it covers
    // about a quarter of its design area.
    const auto area = juce::Rectangle<int> (threshold.x, threshold.y, threshold.width, threshold.height).toFloat() * editor.scale();
    const auto shotAt = editor.snapshot().getClippedImage (area.toNearestInt());
    // Parameter "2" is Threshold. Both snapshots paint at once, so the second shows the knob at 0
    // without pumping.
    p.apvts.getParameter ("2")->setValueNotifyingHost (0.0f);
    const auto shotAtZero = editor.snapshot().getClippedImage (area.toNearestInt());
    int differing = 0;
    for (int y = 0; y < shotAt.getHeight(); ++y)
        for (int x = 0; x < shotAt.getWidth(); ++x)
            differing += shotAt.getPixelAt (x, y) != shotAtZero.getPixelAt (x, y);
    // More than 20 differing pixels in the knob's frame are taken as the pointer having moved on
    // screen.
    EXPECT_GT (differing, 20);

    // A reopened editor shows the current values at once.
    editor.close();
    // The reopened editor is checked without settling, so its controls must hold the current
    // values from construction.
    OpenEditor reopened (p);

    for (size_t i = 0; i < ids.size(); ++i)
    {
        // The expected value is the parameter's normalised value converted to its own range, to
        // match the slider. A switch counts as on above 0.5.
        const auto expected = p.apvts.getParameter (ids[i])->convertFrom0to1 (p.apvts.getParameter (ids[i])->getValue());

        if (i < 9)
            EXPECT_NEAR (reopened.panel().getKnobs()[(int) i]->slider.getValue(), expected, 0.01) << ids[i];
        else
            EXPECT_EQ (reopened.panel().getSwitches()[(int) i - 9]->getToggleState(), expected > 0.5f) << ids[i];
    }
}

//==============================================================================
namespace
{
    // The needle's line at the angle for a value: a point two thirds up the visible part of the needle.
    juce::Point<float> needleProbe (float value)
    {
        // The needle box is in design coordinates, so callers multiply the probe by the window
        // scale.
        const auto box = Layout::needle().toFloat();
        const float angle = KVR::NeedleScale::valueToAngle (value);
        const auto pivot = box.getPosition() + KVR::NeedleScale::pivot (box.getWidth(), box.getHeight());
        // sin and −cos give the direction for an angle measured clockwise from straight up in
        // y-down coordinates. An angle of 0 points directly above the pivot.
        const float length = KVR::NeedleScale::length (box.getHeight());
        // Beyond the printed ticks (which are light too), short of the tip.
        return pivot + juce::Point<float> (std::sin (angle), -std::cos (angle)) * (length * 0.96f);
    }

    // Scans the (2·radius+1)² square around the rounded point, 9 pixels for radius 1, and returns
    // true as soon as any pixel's perceived brightness exceeds the threshold.
    bool brightNear (const juce::Image& shot, juce::Point<float> p, int radius, float threshold = 0.55f)
    {
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx)
                if (shot.getPixelAt (juce::roundToInt (p.x) + dx, juce::roundToInt (p.y) + dy).getPerceivedBrightness() > threshold)
                    return true;

        return false;
    }
}

TEST_F (EditorFixture, ScreenshotsAtEachScaleInBothStates)
{
    // Four scales, each with and without a unit, give eight editors. Each needs its own processor
    // and a newly stored scale.
    for (double scale : { 0.3, 0.5, 1.0, 2.0 })
    {
        for (bool connected : { false, true })
        {
            // juce::String (scale, 1) keeps one decimal, so the names run from editor_no_unit_0.3
            // to editor_connected_2.0.
            const auto name = juce::String ("editor_") + (connected ? "connected" : "no_unit") + "_" + juce::String (scale, 1);
            SCOPED_TRACE (name.toStdString());
            settings.storeScaleText (juce::String (scale));

            KVR::PluginProcessor p;

            if (connected)
            {
                setConnection (p, false, "127.0.0.2");
                juce::ValueTree flag (KVR::MANUAL_OVERRIDE);
                flag.setProperty (KVR::MANUAL_OVERRIDE, true, nullptr);
                // Only id 2 (Threshold) gets the override child, so only its lamp should be red in
                // the connected shots.
                p.apvts.state.getChildWithProperty ("id", "2").appendChild (flag, nullptr);

                const auto knobPlaces = Layout::knobs();
                // Knob i is set to 0.1·(i+1), giving every knob a different position.
                for (size_t i = 0; i < knobPlaces.size(); ++i)
                    p.apvts.getParameter (knobPlaces[i].id)->setValueNotifyingHost (0.1f * (float) (i + 1));

                p.apvts.getParameter ("0")->setValueNotifyingHost (1.0f);
                p.apvts.getParameter ("11")->setValueNotifyingHost (1.0f);
            }
            else
            {
                setConnection (p, false, "");
            }

            OpenEditor editor (p);
            // Both sizes are rounded as the window is. At 0.3 that is lround(739.5) = 740 by
            // lround(135) = 135.
            ASSERT_EQ (editor->getWidth(), (int) std::lround (2465 * scale));
            ASSERT_EQ (editor->getHeight(), (int) std::lround (450 * scale));

            auto* needle = editor.panel().getNeedle();
            // The 200 direct ticks bring the needle to its target without waiting on a timer, so
            // the probe below sees it at rest.
            p.apvts.state.setProperty (KVR::COMP, connected ? 128 : 0, nullptr);
            for (int i = 0; i < 200; ++i)
                needle->tick();

            editor.settle();
            const auto shot = editor.snapshot();
            TestSupport::writeScreenshot (shot, name);
            ASSERT_EQ (shot.getWidth(), editor->getWidth());

            // Only Threshold's lamp is red.
            for (const auto& d : Layout::knobs())
            {
                // The LED rectangle is given within the knob, so it is moved by the knob's design
                // position and then scaled to sample the shot.
                const auto led = Layout::ledBoundsInKnob (d.width, d.height).toFloat().translated ((float) d.x, (float) d.y);
                const auto c = shot.getPixelAt (juce::roundToInt (led.getCentreX() * (float) scale), juce::roundToInt (led.getCentreY() * (float) scale));
                EXPECT_EQ (isReddish (c), connected && d.id == "2") << d.name << " " << c.toDisplayString (true);
            }

            // The needle probes run only at scales of 0.5 and above.
            if (scale >= 0.5)
            {
                const float value = connected ? 128.0f : 0.0f;
                const float threshold = connected ? 0.55f : 0.3f;   // dimmed to half without a unit
                EXPECT_TRUE (brightNear (shot, needleProbe (value) * (float) scale, 1, threshold)) << "needle at " << value;
                // The opposite end of the scale must not be bright: 255 when the needle shows 0,
                // and 0 when it shows 128.
                EXPECT_FALSE (brightNear (shot, needleProbe (value < 100 ? 255.0f : 0.0f) * (float) scale, 1, threshold));
            }
        }
    }
}

TEST_F (EditorFixture, NeedleShowsClampedGainReduction)
{
    KVR::PluginProcessor p;
    // No scale is stored, so the window is 2465 wide at scale 1. That lets needleProbe's design
    // points be used as window pixels without scaling.
    setConnection (p, false, "127.0.0.2");
    OpenEditor editor (p);
    auto* needle = editor.panel().getNeedle();

    struct Case { int comp; float shown; };
    for (const auto& c : { Case { 1000, 255.0f }, Case { -5, 0.0f }, Case { 128, 128.0f } })
    {
        p.apvts.state.setProperty (KVR::COMP, c.comp, nullptr);
        for (int i = 0; i < 200; ++i)
            needle->tick();

        // After 200 ticks the shown value must equal the clamped target: 1000 shows 255, −5 shows
        // 0, and 128 stays 128.
        EXPECT_NEAR (needle->getCurrentValue(), c.shown, 0.01f);
        const auto shot = editor.snapshot();
        EXPECT_TRUE (brightNear (shot, needleProbe (c.shown), 1)) << c.comp;
    }
}

//==============================================================================
TEST (EditorScale, StoredTextTable)
{
    struct Case { const char* text; double scale; };
    // Every text that is unparseable, has trailing characters, or lies outside 0.3 to 2.0 falls
    // back to 1.0, so "0.29", "2.01" and "0.5abc" all give 1.0. The long value must come back bit
    // for bit, as EXPECT_EQ compares doubles exactly.
    const Case cases[] = {
        { "abc", 1.0 }, { "", 1.0 }, { "0", 1.0 }, { "-1", 1.0 }, { "nan", 1.0 }, { "inf", 1.0 }, { "1e9", 1.0 },
        { "0.29", 1.0 }, { "2.01", 1.0 }, { "0.5abc", 1.0 }, { "0.5", 0.5 }, { "2", 2.0 }, { "0.3", 0.3 },
        { "1.2170385122299194", 1.2170385122299194 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (WrappedOrvelEditor::parseScale (c.text), c.scale) << c.text;
}

TEST (EditorScale, LargestScaleThatFitsTheDisplay)
{
    struct Case { const char* name; juce::Rectangle<int> area; juce::Point<int> surround; double scale; };
    // The surround is subtracted from the area first. For 1920×1080 with {8, 64}: the width allows
    // (1920−8)/2465 ≈ 0.776 and the height (1080−64)/450 ≈ 2.26, so the width limits. For the
    // 300-high area, 236/450 limits; the width is floored to whole pixels, floor(236·2465/450) =
    // floor(1292.76) = 1292, giving 1292/2465. 640×480 gives 632/2465 ≈ 0.256, which is raised to
    // 0.3.
    const Case cases[] = {
        { "1920 wide, stand-alone bars",  { 0, 0, 1920, 1080 },    { 8, 64 },  1912.0 / 2465.0 },
        { "1920 wide, in a host",         { 0, 0, 1920, 1080 },    { 0, 0 },   1920.0 / 2465.0 },
        { "a second screen's user area",  { 1920, 28, 1280, 772 }, { 8, 64 },  1272.0 / 2465.0 },
        { "low and wide: height limits",  { 0, 0, 5200, 300 },     { 8, 64 },  std::floor (236.0 * 2465.0 / 450.0) / 2465.0 },
        { "large: the upper limit",       { 0, 0, 7680, 4320 },    { 8, 64 },  2.0 },
        { "tiny: the lower limit",        { 0, 0, 640, 480 },      { 8, 64 },  0.3 },
        { "bars larger than the screen",  { 0, 0, 100, 50 },       { 200, 80 }, 0.3 },
    };

    for (const auto& c : cases)
    {
        const auto scale = WindowFit::largestScale (c.area, c.surround, { 2465, 450 }, 0.3, 2.0);
        EXPECT_DOUBLE_EQ (scale, c.scale) << c.name;

        // Whole pixels at that scale, rounded as the editor rounds them, still fit.
        if (c.scale > 0.3 && c.scale < 2.0)
        {
            EXPECT_LE (std::lround (2465 * scale) + c.surround.x, c.area.getWidth()) << c.name;
            EXPECT_LE (std::lround (450 * scale) + c.surround.y, c.area.getHeight()) << c.name;
        }
    }
}

TEST_F (EditorFixture, StoredScaleGivesTheWindowSize)
{
    struct Case { const char* stored; int width, height; };
    const Case cases[] = {
        { "abc", 2465, 450 }, { "", 2465, 450 }, { "0", 2465, 450 }, { "-1", 2465, 450 }, { "nan", 2465, 450 },
        { "inf", 2465, 450 }, { "1e9", 2465, 450 }, { "0.29", 2465, 450 }, { "2.01", 2465, 450 },
        { "0.5abc", 2465, 450 }, { "0.5", 1233, 225 }, { "2", 4930, 900 },
    };

    KVR::PluginProcessor p;

    // One processor is reopened after each newly written text, so each editor must read the stored
    // scale as it opens.
    for (const auto& c : cases)
    {
        settings.storeScaleText (c.stored);
        OpenEditor editor (p);
        EXPECT_EQ (editor->getWidth(), c.width) << c.stored;
        EXPECT_EQ (editor->getHeight(), c.height) << c.stored;
    }

    // A file that does not parse as XML also falls back to full size, placed at the origin.
    settings.common.replaceWithText ("this is not XML");
    OpenEditor editor (p);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 2465, 450));
}

TEST_F (EditorFixture, ResizedWindowReopensAtItsSizeEvenOnAnotherProcessor)
{
    KVR::PluginProcessor first, second;
    {
        OpenEditor editor (first);
        // The size is set through the first processor's editor, yet the second processor's editor
        // must open at it. Five alternating reopens must then keep the last size, 3000×548.
        editor->setSize (1232, 225);
    }
    {
        OpenEditor editor (second);
        EXPECT_EQ (editor->getWidth(), 1232);
        EXPECT_EQ (editor->getHeight(), 225);
        editor->setSize (3000, 548);
    }

    for (int i = 0; i < 5; ++i)
    {
        OpenEditor editor (i % 2 == 0 ? first : second);
        EXPECT_EQ (editor->getWidth(), 3000);
        EXPECT_EQ (editor->getHeight(), 548);
    }
}

TEST_F (EditorFixture, ResizeBeyondTheLimitsIsHeldToThemWithTheProportions)
{
    KVR::PluginProcessor p;
    OpenEditor editor (p);

    // 9000 wide is held to twice the design size, 4930×900. 200 wide is raised to lround(2465·0.3)
    // = 740, with a height of about 135 in proportion.
    editor->setBoundsConstrained ({ 0, 0, 9000, 1643 });
    EXPECT_EQ (editor->getWidth(), 4930);
    EXPECT_EQ (editor->getHeight(), 900);

    editor->setBoundsConstrained ({ 0, 0, 200, 37 });
    EXPECT_EQ (editor->getWidth(), 740);
    EXPECT_NEAR (editor->getHeight(), 135, 1);

    // The panel is drawn at width / 2465 whatever the size.
    editor->setBoundsConstrained ({ 0, 0, 1600, 292 });
    // mat00 and mat11 are the panel transform's x and y scale, both width/2465 ≈ 0.649 at 1600
    // wide.
    EXPECT_NEAR (editor.panel().getTransform().mat00, 1600.0f / 2465.0f, 1.0e-4f);
    EXPECT_NEAR (editor.panel().getTransform().mat11, 1600.0f / 2465.0f, 1.0e-4f);
}

namespace
{
    /** A window of the program's own around the editor, as the stand-alone's: a title bar, borders, and a
        bar above the panel that follows the panel's size. */
    struct WindowWithBars : juce::Component, juce::ComponentListener
    {
        static constexpr int barHeight = 700;

        // The DocumentWindow has no title-bar buttons. It holds this component, which puts the
        // editor 700 px below its own top.
        explicit WindowWithBars (juce::AudioProcessorEditor& e) : editor (e), window ("bars", juce::Colours::black, 0)
        {
            addAndMakeVisible (editor);
            editor.addComponentListener (this);
            // Called once by hand so the holder has its size before setContentNonOwned sizes the
            // window to it. Later editor resizes arrive through the listener.
            componentMovedOrResized (editor, false, true);
            window.setContentNonOwned (this, true);
            window.addToDesktop();
            window.setTopLeftPosition (0, 0);
            window.setVisible (true);
        }

        ~WindowWithBars() override    { editor.removeComponentListener (this); }

        void componentMovedOrResized (juce::Component&, bool, bool) override
        {
            editor.setTopLeftPosition (0, barHeight);
            setSize (editor.getWidth(), editor.getHeight() + barHeight);
        }

        juce::AudioProcessorEditor& editor;
        juce::DocumentWindow window;
    };
}

// However far the corner is dragged, the window with everything around the panel stays within the display.
TEST_F (EditorFixture, ResizeHeldWithinTheDisplayWithItsWindowsBars)
{
    KVR::PluginProcessor p;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    {
        WindowWithBars holder (*editor);
        TestSupport::pumpFor (100);
        const auto area = juce::Desktop::getInstance().getDisplays().getDisplayForRect (holder.window.getScreenBounds())->userArea;
        // The window's title bar and borders must add height beyond the 700 px bar, so the bars
        // are larger than the editor alone.
        ASSERT_GT (holder.window.getHeight() - editor->getHeight(), WindowWithBars::barHeight);

        editor->setBoundsConstrained ({ 0, WindowWithBars::barHeight, 9000, 1643 });
        EXPECT_LE (holder.window.getHeight(), area.getHeight()) << holder.window.getBounds().toString();
        EXPECT_LE (holder.window.getWidth(), area.getWidth()) << holder.window.getBounds().toString();
        // Within one pixel of the display's user-area height, so the resize is held at the most
        // that fits rather than shrunk further. The proportion must still be about 2465:450.
        EXPECT_GE (holder.window.getHeight(), area.getHeight() - 1) << "as large as fits";
        EXPECT_NEAR ((double) editor->getWidth() / editor->getHeight(), 2465.0 / 450.0, 0.02);
    }
    // The holder is already gone here. The processor is told before the unique_ptr deletes the
    // editor, which happens before p is destroyed because p was declared first.
    p.editorBeingDeleted (editor.get());
}

TEST_F (EditorFixture, ScaleReachesTheFileAfterTheDelayOrAtClose)
{
    KVR::PluginProcessor p;
    // Reads the scaleFactor value from the shared file, or "" when the file is missing,
    // unparseable or has no such entry.
    const auto stored = [this]
    {
        const auto xml = juce::XmlDocument::parse (settings.common);
        if (xml == nullptr)
            return juce::String();
        for (auto* v : xml->getChildIterator())
            if (v->getStringAttribute ("name") == "scaleFactor")
                return v->getStringAttribute ("val");
        return juce::String();
    };

    {
        OpenEditor editor (p);
        EXPECT_TRUE (settings.common.existsAsFile()) << "the first request saves the shared file once";
        const auto start = juce::Time::getMillisecondCounterHiRes();
        editor->setSize (1232, 225);
        // 1232/2465 = 0.49979716539382935. Right after setSize the file must not hold it yet.
        EXPECT_NE (stored().getDoubleValue(), 0.49979716539382935) << "written at once";
        EXPECT_TRUE (TestSupport::pumpUntil ([&] { return stored().isNotEmpty() && stored().getDoubleValue() < 0.6; }, 10000));
        // The new value must appear within 10 s but not before 2.5 s have passed since the resize.
        EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 2500.0) << "written before its delay";
        EXPECT_NEAR (stored().getDoubleValue(), 0.49979716539382935, 1.0e-9);

        // A change made just before close is still pending, and closing the editor must write it
        // out: the file then reads 1.0.
        editor->setSize (2465, 450);
    }

    EXPECT_EQ (stored().getDoubleValue(), 1.0) << "a pending change is written at close";
}

TEST_F (EditorFixture, UnwritableSharedFileFallsBackToTheUsersFile)
{
    // The shared file's folder is a regular file: nothing can be saved there.
    const auto blocker = settings.folder.getChildFile ("blocked");
    blocker.replaceWithText ("not a folder");
    // The shared path lies under a regular file, so it cannot be created. Saves must go to the
    // sandbox's user file, and the next editor must read 1232 back from it.
    const EditorSettings::ScopedFileOverride blocked (blocker.getChildFile ("ORVELRC.settings"), settings.user);

    KVR::PluginProcessor p;
    {
        OpenEditor editor (p);
        EXPECT_EQ (editor->getWidth(), 2465);
        editor->setSize (1232, 225);
    }

    EXPECT_TRUE (settings.user.existsAsFile());
    EXPECT_TRUE (settings.user.loadFileAsString().contains ("scaleFactor"));

    OpenEditor editor (p);
    EXPECT_EQ (editor->getWidth(), 1232);
}

//==============================================================================
TEST_F (EditorFixture, OpenAndCloseRepeatedly)
{
    KVR::PluginProcessor p;

    // Fifty open and close cycles on one processor, some settled so they paint. Once the last
    // OpenEditor is gone the processor must report no active editor.
    for (int i = 0; i < 50; ++i)
    {
        OpenEditor editor (p);
        ASSERT_NE (editor.get(), nullptr);

        if (i % 10 == 0)
            editor.settle (20);
    }

    EXPECT_EQ (p.getActiveEditor(), nullptr);
}

TEST_F (EditorFixture, TwoProcessorsClosedInEitherOrder)
{
    for (bool firstGoesFirst : { true, false })
    {
        auto a = std::make_unique<KVR::PluginProcessor>();
        auto b = std::make_unique<KVR::PluginProcessor>();
        auto ea = std::make_unique<OpenEditor> (*a);
        auto eb = std::make_unique<OpenEditor> (*b);
        ea->settle (50);

        if (firstGoesFirst)
        {
            // Each editor is reset before its processor, because OpenEditor's destructor calls
            // editorBeingDeleted on the processor it refers to. Between the pairs, the surviving
            // editor keeps running on the message loop.
            ea.reset(); a.reset();
            eb->settle (30);
            eb.reset(); b.reset();
        }
        else
        {
            eb.reset(); b.reset();
            ea->settle (30);
            ea.reset(); a.reset();
        }
    }
}

TEST_F (EditorFixture, DeletedWhileItsNeedleTicksASaveWaitsAndAReactionIsPosted)
{
    auto p = std::make_unique<KVR::PluginProcessor>();
    {
        OpenEditor editor (*p);
        editor.settle (250);            // a few needle ticks
        editor->setSize (1500, 274);    // a save pending
        // The worker posts reactions to a new COMP value and a new override child, and they cannot
        // run before the editor is destroyed. Pumping afterwards runs them with no editor alive;
        // the delayed save from the resize is pending as well.
        std::thread worker ([&p]
        {
            p->apvts.state.setProperty (KVR::COMP, 100, nullptr);
            p->apvts.state.getChildWithProperty ("id", "2").appendChild (juce::ValueTree (KVR::MANUAL_OVERRIDE), nullptr);
        });
        worker.join();                   // reactions posted, not yet run
    }

    TestSupport::pumpFor (50);
    p.reset();
}

TEST_F (EditorFixture, ProcessorDeletedRightAfterItsEditor)
{
    auto p = std::make_unique<KVR::PluginProcessor>();
    auto editor = std::make_unique<OpenEditor> (*p);
    editor->settle (30);
    editor.reset();
    p.reset();
    // Pumping after both are gone lets anything they posted or scheduled run while neither object
    // exists.
    TestSupport::pumpFor (30);
}
