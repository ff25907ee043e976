// The preset bar in the front-panel editor: where it sits, when it is usable, and that a load reaches the knobs.

#include "EditorTestSupport.h"
#include "PresetTestSupport.h"
#include <gtest/gtest.h>

namespace
{
    juce::ComboBox* listOf (Gui::PresetPanel& bar)
    {
        for (auto* child : bar.getChildren())
            if (auto* box = dynamic_cast<juce::ComboBox*> (child))
                return box;

        return nullptr;
    }
}

TEST (EditorPresetBar, AboveThePanelAndFollowsTheUnit)
{
    PresetTest::clearPresetFolder();
    EditorTest::SettingsSandbox settings;
    KVR::PluginProcessor p;
    EditorTest::setConnection (p, false, "127.0.0.2");

    auto* knobParameter = p.apvts.getParameter ("1");
    knobParameter->setValueNotifyingHost (knobParameter->convertTo0to1 (200.0f));
    ASSERT_TRUE (p.presetManager->savePreset ("Drums/Snare").wasOk());
    ASSERT_TRUE (p.presetManager->savePreset ("Vocals").wasOk());
    knobParameter->setValueNotifyingHost (knobParameter->convertTo0to1 (20.0f));

    EditorTest::OpenEditor editor (p);
    ASSERT_NE (editor.get(), nullptr);
    editor.settle();
    auto& panel = editor.panel();
    juce::Component::SafePointer<Gui::PresetPanel> bar (panel.getPresetPanel());

    ASSERT_NE (bar, nullptr);
    EXPECT_EQ (panel.getIndexOfChildComponent (bar), 0) << "behind the panel";
    EXPECT_EQ (bar->getBounds(), juce::Rectangle<int> (80, 0, 2385, 50));
    EXPECT_TRUE (bar->isEnabled());

    // A pick in the editor's list moves the knob on the panel.
    auto* list = listOf (*bar);
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (list->getText(), "Vocals");
    list->setSelectedId (p.presetManager->getAllPresets().indexOf ("Drums/Snare") + 1, juce::sendNotificationSync);
    editor.settle();
    EXPECT_EQ (p.apvts.state["presetName"].toString(), "Drums/Snare");
    EXPECT_EQ (panel.getKnobs()[0]->slider.getValue(), 200.0);
    EXPECT_EQ (list->getText(), "Snare");
    TestSupport::writeScreenshot (editor.snapshot(), "editor-with-preset-bar");

    // The unit goes away: the bar is replaced, dimmed with the controls, and in front.
    p.apvts.state.setProperty (KVR::DEVICE_IP, juce::String(), nullptr);
    editor.settle (50);

    EXPECT_EQ (bar, nullptr) << "the old bar is gone";
    auto* newBar = panel.getPresetPanel();
    ASSERT_NE (newBar, nullptr);
    EXPECT_FALSE (newBar->isEnabled());
    EXPECT_EQ (newBar->getBounds(), juce::Rectangle<int> (80, 0, 2385, 50));
    EXPECT_EQ (panel.getIndexOfChildComponent (newBar), panel.getNumChildComponents() - 1);
    EXPECT_EQ (p.apvts.state["presetName"].toString(), "");
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return listOf (*newBar)->getText().isEmpty(); }, 2000))
        << "no preset shown as current";
}

// The bar is usable when the knobs are, by the same rule, also a bar built anew when the user picks a unit
// from an instance that has none, and also after the pick fails to reach it (nothing answers there).
TEST (EditorPresetBar, NewBarFollowsTheKnobs)
{
    REQUIRE_PRIVATE_NETWORK();
    PresetTest::clearPresetFolder();
    EditorTest::SettingsSandbox settings;

    const auto setIpManually = [] (OrvelEditor& panel, juce::ValueTree&) { panel.applyEnteredIp ("127.0.0.9"); };
    const auto changeDevice = [] (OrvelEditor& panel, juce::ValueTree& state)
    {
        juce::ValueTree unit (KVR::DEVICE_IP);
        unit.setProperty (KVR::DEVICE_IP, "127.0.0.9", nullptr);
        unit.setProperty (KVR::SERIAL, "ORV0000009", nullptr);
        state.getChildWithName (KVR::DEVICE_IP_LIST).appendChild (unit, nullptr);
        panel.buildMenu();
        panel.handleMenuResult (MainMenu::firstDevice);
    };

    struct Case { const char* what; bool searching; std::function<void (OrvelEditor&, juce::ValueTree&)> pick; };
    const Case cases[] = {
        { "Set IP Manually, no unit",          false, setIpManually },
        { "Set IP Manually, while searching",  true,  setIpManually },
        { "Change Device, no unit",            false, changeDevice },
        { "Change Device, while searching",    true,  changeDevice },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        KVR::PluginProcessor p;
        EditorTest::setConnection (p, c.searching, {});

        // Made directly, as the scaled window makes it: no reconnection of its own interferes.
        OrvelEditor panel (p, p.apvts);
        panel.setBounds (0, 0, KVR::EditorLayout::width, KVR::EditorLayout::height);
        panel.addToDesktop (0);
        panel.setVisible (true);
        TestSupport::pumpFor (50);

        const auto barMatchesKnobs = [&]
        {
            return panel.getPresetPanel()->isEnabled() == panel.getKnobs()[0]->isEnabled();
        };

        ASSERT_FALSE (panel.getKnobs()[0]->isEnabled());
        EXPECT_TRUE (barMatchesKnobs());

        const juce::Component::SafePointer<Gui::PresetPanel> oldBar (panel.getPresetPanel());
        c.pick (panel, p.apvts.state);
        ASSERT_EQ (oldBar, nullptr) << "a new bar for the new unit";
        EXPECT_TRUE (barMatchesKnobs()) << "as soon as it is built";

        // The probe is refused at once; its answer comes back on the message thread.
        TestSupport::pumpFor (500);
        EXPECT_FALSE (panel.getKnobs()[0]->isEnabled());
        EXPECT_TRUE (barMatchesKnobs()) << "after the unit was not reached";

        // Once a unit is connected both come back.
        EditorTest::setConnection (p, false, "127.0.0.2");
        TestSupport::pumpFor (50);
        EXPECT_TRUE (panel.getKnobs()[0]->isEnabled());
        EXPECT_TRUE (barMatchesKnobs());
    }
}
