// The editor on an emulated unit over real loopback sockets: what the unit does shows on the panel, and
// what the user does on the panel reaches the unit.

#include "EditorTestSupport.h"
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
    const int threshold = 5, attack = 6;   // knob descriptor indices of ids "2" and "4"
    ASSERT_EQ (p.knobDescriptors[threshold]->id.getParamID(), "2");
    ASSERT_EQ (p.knobDescriptors[attack]->id.getParamID(), "4");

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

    const auto* d = p.knobDescriptors[threshold];
    const auto led = KVR::EditorLayout::ledBoundsInKnob (d->width, d->height).toFloat().translated ((float) d->x, (float) d->y);
    EXPECT_TRUE (isReddish (shot.getPixelAt (juce::roundToInt (led.getCentreX() * editor.scale()),
                                             juce::roundToInt (led.getCentreY() * editor.scale()))));

    // A drag on Attack in the window reaches the unit as a control request with Attack's id.
    TestSupport::pumpFor (2 * KVR::PluginProcessor::echoWindowMs);
    unit.clearRequests();
    const auto at = editor.toWindow (knobCentre (*p.knobDescriptors[attack]));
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
