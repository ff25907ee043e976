/*
 * Tests the settings pages and window against a fresh PluginProcessor's state tree, where
 * brightness starts at 0.5. The device page is expected to write its slider's value into the tree
 * only once the message loop runs, and to write nothing if it is gone first. A change in the tree
 * moves the slider, which writes back only a value it had to clamp and ignores texts that are not
 * numbers. The plug-in page titles its frames with property names without adding those properties,
 * and closing the window hides it without deleting it.
 */
#include "support/TestSupport.h"
#include "gui/SettingsPages.h"
#include "gui/SettingsWindow.h"
#include "processor/PluginProcessor.h"
#include <gtest/gtest.h>

using namespace KVR;

namespace
{
    struct SettingsPages : ::testing::Test
    {
        // Every test in this fixture first needs the private network, since each builds a
        // PluginProcessor.
        void SetUp() override    { REQUIRE_PRIVATE_NETWORK(); }

        juce::ValueTree& state()    { return p.apvts.state; }
        juce::var brightness()      { return state()[BRIGHTNESS_SCREEN_LED]; }

        PluginProcessor p;
    };
}

TEST_F (SettingsPages, TheDevicePageSetsTheBrightnessOnceTheLoopRuns)
{
    TestSupport::pumpFor (20);
    EXPECT_EQ (brightness(), juce::var (0.5));

    // Building the page writes nothing synchronously: the property is still 0.5 right after.
    DeviceSettingsComponent page (p.apvts);
    EXPECT_EQ (brightness(), juce::var (0.5));

    TestSupport::pumpFor (20);
    EXPECT_TRUE (brightness().isDouble());
    // 10.0 is the top of the slider's range, as the clamp to 10 in WriteBackTable shows.
    EXPECT_EQ ((double) brightness(), 10.0);
    EXPECT_EQ (page.getBrightnessSlider().getText(), "Brightness Screen & LED");
}

TEST_F (SettingsPages, APageGoneBeforeTheLoopRunsWritesNothing)
{
    // The page is built and destroyed in one statement, so a write it left for the loop must go
    // with it.
    std::make_unique<DeviceSettingsComponent> (p.apvts).reset();
    TestSupport::pumpFor (20);
    EXPECT_EQ (brightness(), juce::var (0.5));
}

// The state moves the slider; the slider writes back only what it can show.
TEST_F (SettingsPages, WriteBackTable)
{
    // Per case: the slider's value beforehand, the value put in the tree, the slider and property
    // expected afterwards, and how many changes to the key the log records. For 4 then 12: the
    // slider clamps to 10 and writes 10 back, so the log sees two changes, 12 and 10.
    struct Case { double sliderBefore; double written; double slider; juce::var property; int changes; };
    const Case cases[] = {
        { 10.0, 4.0,  4.0,  4.0,  1 },   // the write-back of 4.0 changes nothing
        { 4.0,  12.0, 10.0, 10.0, 2 },   // clamped to the end of the range, and that written back
        { 10.0, 12.0, 10.0, 12.0, 1 },   // the slider does not move: nothing written
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.written);
        // Each case has a new page but the same processor, so setting the slider synchronously and
        // pumping first gives both a known start.
        DeviceSettingsComponent page (p.apvts);
        auto& slider = page.getBrightnessSlider().getSlider();
        slider.setValue (c.sliderBefore, juce::sendNotificationSync);
        TestSupport::pumpFor (20);

        // The log is made after that setup, so it counts only the write under test and any
        // write-back.
        TestSupport::PropertyLog log (state());
        state().setProperty (BRIGHTNESS_SCREEN_LED, c.written, nullptr);
        TestSupport::pumpFor (30);

        EXPECT_EQ (slider.getValue(), c.slider);
        EXPECT_EQ (brightness(), c.property);
        EXPECT_EQ (log.count (BRIGHTNESS_SCREEN_LED), c.changes);
    }
}

// Only a number is a value: JUCE reads "abc" as 0 and "nan" as NaN, which the slider would save.
TEST_F (SettingsPages, TextsThatAreNotNumbersChangeNothing)
{
    DeviceSettingsComponent page (p.apvts);
    auto& slider = page.getBrightnessSlider().getSlider();
    TestSupport::pumpFor (20);
    slider.setValue (6.0, juce::sendNotificationSync);

    // The list also holds strings with a number in them (" 5", "5x", "0x5"), and the slider
    // rejects those too.
    for (const auto* text : { "nan", "inf", "-inf", "abc", "", " 5", "5x", "0x5" })
    {
        SCOPED_TRACE (text);
        state().setProperty (BRIGHTNESS_SCREEN_LED, text, nullptr);
        TestSupport::pumpFor (30);

        EXPECT_EQ (slider.getValue(), 6.0);
        // The property still holds the text itself, so the slider wrote nothing back.
        EXPECT_EQ (brightness(), juce::var (text));
    }

    // A plain decimal string does move the slider, so the rejections above come from the format.
    state().setProperty (BRIGHTNESS_SCREEN_LED, "7.5", nullptr);
    TestSupport::pumpFor (30);
    EXPECT_EQ (slider.getValue(), 7.5);
}

TEST_F (SettingsPages, ThePlugInPageFramesAreNamedByTheirProperties)
{
    PlugInSettingsComponent page (p.apvts);
    juce::StringArray titles;

    for (auto* child : page.getChildren())
        if (auto* frame = dynamic_cast<LabeledSlider*> (child))
            titles.add (frame->getText());

    EXPECT_EQ (titles, juce::StringArray ({ "KnobResolution", "LIMIT_FPS", "PLUGIN_SIZE" }));
    TestSupport::pumpFor (20);
    // Neither the page nor a run of the loop adds its frame's property to the tree.
    EXPECT_FALSE (state().hasProperty ("KnobResolution"));
}

TEST (SettingsWindowTest, ClosingHidesAndKeepsIt)
{
    // The SafePointer turns null if the window is deleted, so the check after closing shows it
    // still exists.
    juce::Component::SafePointer<SettingsWindow> window (new SettingsWindow());
    EXPECT_FALSE (window->isVisible());
    EXPECT_FALSE (window->isOnDesktop());

    window->setVisible (true);
    window->closeButtonPressed();
    TestSupport::pumpFor (20);

    ASSERT_NE (window, nullptr);
    EXPECT_FALSE (window->isVisible());
    delete window.getComponent();
}
