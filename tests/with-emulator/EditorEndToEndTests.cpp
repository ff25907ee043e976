// The editor on an emulated unit over real loopback sockets: what the unit does shows on the panel, and
// what the user does on the panel reaches the unit.

#include "ConnectionTestSupport.h"
#include "unit/EditorTestSupport.h"
#include "ProcessorTestSupport.h"
#include <gtest/gtest.h>

using namespace LinkTest;
using namespace EditorTest;

TEST (EditorEndToEnd, HandOnTheUnitGainReductionAndADragInTheWindow)
{
    REQUIRE_PRIVATE_NETWORK();
    SettingsSandbox settings;

    auto config = loopbackUnit();
    config.streamIntervalMs = 20;
    emu::EmulatedUnit unit (config);
    unit.start();

    // Connected as the connection steps leave an instance: its link checks the unit at the unit's own port.
    TestSupport::setEnvironmentVariable ("KVR_DEVICE_HTTP_PORT", juce::String (unit.httpPort()).toRawUTF8());
    KVR::PluginProcessor p;
    TestSupport::setEnvironmentVariable ("KVR_DEVICE_HTTP_PORT", nullptr);
    p.apvts.state.setProperty (KVR::DEVICE_FINDER_SEARCHING, false, nullptr);
    attach (p, "127.0.0.2", (int) unit.httpPort(), true, streamPort);
    p.apvts.state.setProperty (KVR::SERIAL, juce::String (config.serial), nullptr);
    p.apvts.state.setProperty (KVR::CONNECTION, true, nullptr);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! (bool) p.apvts.state[KVR::PLUGIN_INIT] && (bool) p.apvts.state[KVR::UDP_CONNECTED]; }));

    OpenEditor editor (p);
    ASSERT_NE (editor.get(), nullptr);
    auto& panel = editor.panel();
    const auto knobPlaces = KVR::EditorLayout::knobs();
    const int threshold = 5, attack = 6;   // knob indices of ids "2" and "4"
    ASSERT_EQ (knobPlaces[(size_t) threshold].id, "2");
    ASSERT_EQ (knobPlaces[(size_t) attack].id, "4");

    // A hand on the unit's Threshold: its lamp lights and its knob turns.
    unit.turnKnob (2, 200.0, true);
    unit.setGainReduction (180);
    ASSERT_TRUE (TestSupport::pumpUntil ([&]
    {
        return panel.getKnobs()[threshold]->led.isVisible() && panel.getKnobs()[threshold]->slider.getValue() == 200.0
            && panel.getNeedle()->target == 180.0f;
    }));
    EXPECT_FALSE (panel.getKnobs()[threshold]->slider.isEnabled());

    for (int i = 0; i < 200; ++i)
        panel.getNeedle()->tick();

    EXPECT_NEAR (panel.getNeedle()->getCurrentValue(), 180.0f, 0.01f);

    editor.settle();
    const auto shot = editor.snapshot();
    TestSupport::writeScreenshot (shot, "editor_end_to_end");

    const auto& d = knobPlaces[(size_t) threshold];
    const auto led = KVR::EditorLayout::ledBoundsInKnob (d.width, d.height).toFloat().translated ((float) d.x, (float) d.y);
    EXPECT_TRUE (isReddish (shot.getPixelAt (juce::roundToInt (led.getCentreX() * editor.scale()),
                                             juce::roundToInt (led.getCentreY() * editor.scale()))));

    // A drag on Attack in the window reaches the unit as a control request with Attack's id.
    TestSupport::pumpFor (2 * KVR::PluginProcessor::echoWindowMs);
    unit.clearRequests();
    const auto at = editor.toWindow (knobCentre (knobPlaces[(size_t) attack]));
    injectDrag (*editor.get(), at, at - juce::Point<float> (0.0f, 60.0f));
    ASSERT_GT (plainValue (p, "4"), 0.0f);

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! valuesSentFor (unit, 4).empty(); }));
    bool sawKnobRequest = false;
    for (const auto& r : unit.requests())
        sawKnobRequest |= r.target.rfind ("/knob?", 0) == 0;
    EXPECT_TRUE (sawKnobRequest);
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return std::abs (unit.control (4).value - (double) plainValue (p, "4")) < 0.006; })) << unit.control (4).value << " vs " << plainValue (p, "4");
    EXPECT_TRUE (valuesSentFor (unit, 2).empty()) << "the knob held by hand is not sent";
}

namespace
{
    /** What the panel lets the user do and how it looks: usable, or dimmed with a caption. */
    struct PanelLook
    {
        bool usable = true, dimmed = false;
        juce::String caption;    // empty: none shown
    };

    PanelLook lookOf (OrvelEditor& panel)
    {
        PanelLook look;
        const auto usable = [&look] (juce::Component& c, bool dims)
        {
            look.usable = look.usable && c.isEnabled();
            look.dimmed = look.dimmed || (dims && c.getAlpha() < 0.99f);
        };

        for (auto* knob : panel.getKnobs())
            usable (*knob, true);

        for (auto* button : panel.getSwitches())
            usable (*button, false);

        usable (*panel.getPresetPanel(), false);
        usable (*panel.getVuMeter(), true);
        usable (*panel.getNeedle(), true);

        if (panel.getSearchingLabel()->isVisible())
            look.caption = panel.getSearchingLabel()->getText();

        return look;
    }
}

// A unit that reboots for 30 s: from the lost stream until it is back the panel is dimmed, says so and
// takes no change; then it shows the unit again with the values the unit has.
TEST (EditorEndToEnd, PanelShowsTheUnitAwayWhileItReboots)
{
    REQUIRE_PRIVATE_NETWORK();
    SettingsSandbox settings;
    emu::TestNetwork net;
    auto& unit = net.addUnit (ConnectionTest::unitWithSerial ("ORVA000001"));
    ASSERT_TRUE (LinkTestSupport::waitUntilReachable (net));

    KVR::PluginProcessor p;
    ConnectionTest::ChangeTimes changes (p.apvts.state);
    settings.storeScaleText ("0.5");
    OpenEditor editor (p);
    ASSERT_NE (editor.get(), nullptr);
    auto& panel = editor.panel();
    auto& state = p.apvts.state;

    const auto connected = [&]
    {
        return ConnectionTest::waitForConnection (p, 100) && (bool) state[KVR::UDP_CONNECTED] && ! (bool) state[KVR::PLUGIN_INIT];
    };
    ASSERT_TRUE (TestSupport::pumpUntil (connected, 30000));
    editor.settle();
    EXPECT_TRUE (lookOf (panel).usable);
    EXPECT_FALSE (lookOf (panel).dimmed);
    EXPECT_EQ (lookOf (panel).caption, "");

    const auto knobPlaces = KVR::EditorLayout::knobs();
    int knobIndex = -1;
    for (size_t i = 0; i < knobPlaces.size(); ++i)
        if (knobPlaces[i].id == "3")
            knobIndex = (int) i;
    ASSERT_GE (knobIndex, 0);

    // The sweep that follows a connection asks for the stream port at its end: reboot after it, so that
    // the stream is lost as a user sees it, by the receiver's heartbeat.
    const auto connectedAt = changes.firstTime (KVR::CONNECTION, "1");
    ASSERT_TRUE (TestSupport::pumpUntil ([&]
    {
        bool swept = false;
        for (const auto& e : changes.entries)
            if (e.timeMs >= connectedAt && e.property == "BROADCAST")
                swept = swept || e.value == "1";
        return swept && ! (bool) state[KVR::BROADCAST];
    }, 10000));
    TestSupport::pumpFor (300);
    ASSERT_TRUE ((bool) state[KVR::UDP_CONNECTED]);

    const auto rebootAt = KVR::monotonicMs();
    net.rebootUnit (0, 30000);

    // The unit's own knob moves while it is away; a drag in the window changes nothing.
    unit.turnKnob (3, 201.0, false);

    for (int atSeconds : { 8, 16 })
    {
        SCOPED_TRACE (atSeconds);
        TestSupport::pumpFor ((int) juce::jmax ((int64_t) 0, rebootAt + atSeconds * 1000 - KVR::monotonicMs()));
        ASSERT_FALSE ((bool) state[KVR::UDP_CONNECTED]) << "the unit is still away";
        EXPECT_EQ (state[KVR::UDP_CONNECTION_REASON].toString(), "Heartbeat timeout");

        const auto look = lookOf (panel);
        EXPECT_FALSE (look.usable);
        EXPECT_TRUE (look.dimmed);
        EXPECT_EQ (look.caption, "Unit not responding");
        TestSupport::writeScreenshot (editor.snapshot(), "editor_unit_away_" + juce::String (atSeconds) + "s");

        const auto before = parameterValues (p);
        const auto at = editor.toWindow (knobCentre (knobPlaces[(size_t) knobIndex]));
        injectDrag (*editor.get(), at, at - juce::Point<float> (0.0f, 60.0f));
        EXPECT_EQ (parameterValues (p), before) << "a change that could not reach the unit";
    }

    EXPECT_TRUE (TestSupport::pumpUntil (connected, 30000)) << [&]
    {
        juce::String text;
        for (const auto& e : changes.entries)
            if (e.timeMs > rebootAt && e.property != "UDP_JSON_DATA_KNOBS" && e.property != "UDP_JSON_DATA_COMP" && e.property != "COMP")
                text << (e.timeMs - rebootAt) << " " << e.property << "=" << e.value << "\n";
        return text;
    }();

    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return panel.getKnobs()[knobIndex]->slider.getValue() == 201.0; }, 5000))
        << panel.getKnobs()[knobIndex]->slider.getValue();
    editor.settle();
    const auto look = lookOf (panel);
    EXPECT_TRUE (look.usable);
    EXPECT_FALSE (look.dimmed);
    EXPECT_EQ (look.caption, "");
    TestSupport::writeScreenshot (editor.snapshot(), "editor_unit_back");
}
