#include "PresetBarTestSupport.h"
#include "support/StubOpener.h"
#include <gtest/gtest.h>

// Pop-up menus stay open only while this program has the focus, which the Windows build's runner does not
// give it: the open list is looked at here.
namespace
{
    /** The pop-up menus on screen now, in the order they opened. */
    std::vector<juce::Component*> openMenus (const juce::Component& except)
    {
        std::vector<juce::Component*> menus;

        for (auto* c : TestSupport::desktopComponents())
            if (c != &except && c->isShowing() && dynamic_cast<juce::TopLevelWindow*> (c) == nullptr)
                menus.push_back (c);

        return menus;
    }

    /** What the user sees of these windows, in one picture. */
    juce::Image compose (const std::vector<juce::Component*>& windows)
    {
        juce::Rectangle<int> area;

        for (auto* w : windows)
            area = area.isEmpty() ? w->getScreenBounds() : area.getUnion (w->getScreenBounds());

        juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);

        for (auto* w : windows)
            g.drawImageAt (w->createComponentSnapshot (w->getLocalBounds()), w->getScreenX() - area.getX(), w->getScreenY() - area.getY());

        return image;
    }
}

TEST (PresetBarPopup, OpenListShowsSubFolders)
{
    PresetTest::clearPresetFolder();
    PresetTest::Host host;

    for (auto name : { "A", "Drums/Kick", "Drums/Snare", "Z", "Drums/Old/Tom" })
        ASSERT_TRUE (host.presets.savePreset (name).wasOk());

    host.presets.currentPreset = juce::String();
    PresetTest::BarWindow bar (host.presets);
    auto& list = bar.list();

    // The "Drums" sub-menu is reached with the keys: the pointer is shared by every test on the display.
    list.showPopup();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return openMenus (bar.window).size() == 1; }));
    auto* rootWindow = openMenus (bar.window)[0];
    rootWindow->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    rootWindow->keyPressed (juce::KeyPress (juce::KeyPress::rightKey));

    // Taken the moment both show: another test's window on the shared display may take the focus and
    // close them soon after.
    std::vector<juce::Component*> shown;
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { shown = openMenus (bar.window); return shown.size() == 2; }, 3000))
        << "the Drums sub-menu opens";
    shown.insert (shown.begin(), &bar.window);
    TestSupport::writeScreenshot (compose (shown), "preset-list-open-drums");

    juce::PopupMenu::dismissAllActiveMenus();
    TestSupport::pumpFor (50);
    EXPECT_EQ (host.presetName(), "") << "opening the list loads nothing";
}

TEST (PresetBarOpener, OpenPresetsFolder)
{
    PresetTest::clearPresetFolder();
    PresetTest::Host host;
    ASSERT_TRUE (host.presets.savePreset ("Kick").wasOk());
    TestSupport::StubOpener opener;
    PresetTest::BarWindow bar (host.presets);
    host.setValue ("1", 50.0f);

    bar.list().setSelectedId (Gui::PresetPanel::openFolderItemId, juce::sendNotificationSync);

    ASSERT_TRUE (opener.waitForCalls (1));
    EXPECT_TRUE (opener.calls()[0].contains (PresetTest::presetFolder().getFullPathName()));
    EXPECT_EQ (bar.list().getText(), "Kick");
    EXPECT_EQ (host.value ("1"), 50.0f) << "no preset loaded";
}
