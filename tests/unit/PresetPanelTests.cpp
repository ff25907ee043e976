/*
 * Exercises the preset bar (Gui::PresetPanel) shown in a BarWindow over a Host's presets service.
 * The list's menu mirrors the preset folder: sub-folders become sub-menus, and item ids are
 * positions in getAllPresets plus one. Picking an item or pressing "<" or ">" loads a preset; a
 * failure shows a "Preset not loaded" box while the current preset stays. Saving over an existing
 * name and deleting both ask first, and the tests find these boxes by title and answer them. Boxes
 * close with their bar, and TearDown dismisses leftover menus and pumps the message loop before
 * the next test.
 */
#include "PresetBarTestSupport.h"
#include <gtest/gtest.h>

using PresetTest::BarWindow;
using PresetTest::Host;

namespace
{
    /** One entry of a menu as the user sees it: "[Folder]" for a sub-menu, "text=id" for an item. */
    juce::StringArray describe (const juce::PopupMenu& menu)
    {
        juce::StringArray entries;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();

            // Separators appear as "--", so their place among the entries can be checked.
            if (item.isSeparator)
                entries.add ("--");
            else if (item.subMenu != nullptr)
                entries.add ("[" + item.text + "]");
            else
                entries.add (item.text + "=" + juce::String (item.itemID));
        }

        return entries;
    }

    // Returns the first sub-menu whose text matches, or nullptr when there is none.
    const juce::PopupMenu* subMenu (const juce::PopupMenu& menu, const juce::String& folder)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().subMenu != nullptr && it.getItem().text == folder)
                return it.getItem().subMenu.get();

        return nullptr;
    }

    /** Saves each preset with its own value of control "1" (10, 20, ...), then clears the current name. */
    void makePresets (Host& host, const juce::StringArray& names)
    {
        for (int i = 0; i < names.size(); ++i)
        {
            // Preset i gets the value 10 × (i + 1), so a loaded value shows which preset was
            // loaded.
            host.setValue ("1", 10.0f * (float) (i + 1));
            ASSERT_TRUE (host.presets.savePreset (names[i]).wasOk());
        }

        // With the name and value reset, the bar starts with nothing chosen, and any later load
        // shows in the value.
        host.presets.currentPreset = juce::String();
        host.setValue ("1", 0.0f);
    }

    juce::String fileBytes (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        return file.loadFileAsData (bytes) ? bytes.toBase64Encoding() : juce::String ("<none>");
    }

    struct PresetBar : ::testing::Test
    {
        void SetUp() override      { PresetTest::clearPresetFolder(); }
        // Menus left open are dismissed, and 20 ms of pumping lets them close before the next test
        // starts.
        void TearDown() override   { juce::PopupMenu::dismissAllActiveMenus(); TestSupport::pumpFor (20); }
    };
}

//==============================================================================
TEST_F (PresetBar, FoldersAreSubMenus)
{
    Host host;
    // Sorted, the names are A, Drums/Kick, Drums/Old/Tom, Drums/Snare and Z, which gives the ids
    // A=1, Kick=2, Tom=3, Snare=4 and Z=5 checked below.
    makePresets (host, { "A", "Drums/Kick", "Drums/Snare", "Z", "Drums/Old/Tom" });
    BarWindow bar (host.presets);
    auto& list = bar.list();

    const auto* root = list.getRootMenu();
    // Sub-menus come before items at each level, and the folder-opening item always follows a
    // separator with id 1000000.
    EXPECT_EQ (describe (*root), juce::StringArray ({ "[Drums]", "A=1", "Z=5", "--", "Open Presets Folder...=1000000" }));

    const auto* drums = subMenu (*root, "Drums");
    ASSERT_NE (drums, nullptr);
    EXPECT_EQ (describe (*drums), juce::StringArray ({ "[Old]", "Kick=2", "Snare=4" }));
    ASSERT_NE (subMenu (*drums, "Old"), nullptr);
    EXPECT_EQ (describe (*subMenu (*drums, "Old")), juce::StringArray ({ "Tom=3" }));
    EXPECT_EQ (list.getText(), "") << "nothing current yet";

    // Id 4 is Drums/Snare, the third name saved, so control "1" becomes 30. The list shows only
    // the last part of the name.
    list.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (host.presetName(), "Drums/Snare");
    EXPECT_EQ (host.value ("1"), 30.0f);
    EXPECT_EQ (list.getText(), "Snare");
    TestSupport::pumpFor (100);
    TestSupport::writeScreenshot (*bar.panel, "preset-bar-nested-selected");

    list.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (host.presetName(), "Drums/Old/Tom");
    EXPECT_EQ (list.getText(), "Tom");

    // The same item picked again loads nothing.
    host.setValue ("1", 99.0f);
    // Picking the current item again does not reload it, so the 99 set just before stays.
    list.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (host.value ("1"), 99.0f);
}

TEST_F (PresetBar, EmptyFolder)
{
    Host host;
    BarWindow bar (host.presets);

    // With no presets, the menu holds only the separator and the folder item, and nothing is
    // selected.
    EXPECT_EQ (describe (*bar.list().getRootMenu()), juce::StringArray ({ "--", "Open Presets Folder...=1000000" }));
    EXPECT_EQ (bar.list().getSelectedId(), 0);

    // Stepping with no presets changes neither the name nor the selection.
    bar.press (">");
    bar.press ("<");
    EXPECT_EQ (host.presetName(), "");
    EXPECT_EQ (bar.list().getSelectedId(), 0);
}

TEST_F (PresetBar, StepThroughPresets)
{
    struct Case { const char* what; juce::String current; const char* button; juce::String expected; bool changeFolder; };
    // Steps wrap at both ends, and an unknown or empty current name steps to the first or last
    // preset. The folder is read again at each step, so "AA", written after the bar was built,
    // sorts between A and B.
    const Case cases[] = {
        { "first, back",        "A", "<", "C", false },
        { "last, forward",      "C", ">", "A", false },
        { "middle, forward",    "B", ">", "C", false },
        { "middle, back",       "B", "<", "A", false },
        { "absent, forward",    "Gone", ">", "A", false },
        { "absent, back",       "Gone", "<", "C", false },
        { "none, forward",      "", ">", "A", false },
        // A preset added from outside since the list was filled: the step follows the folder as it is now.
        { "folder changed",     "B", "<", "AA", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PresetTest::clearPresetFolder();
        Host host;
        makePresets (host, { "A", "B", "C" });
        // Set before the bar is built, so the bar starts from this current name.
        host.presets.currentPreset = c.current;
        BarWindow bar (host.presets);

        if (c.changeFolder)
            PresetTest::writeFile ("AA.fxb", "<ORVELRC><PARAM id=\"1\" value=\"77\"/></ORVELRC>");

        bar.press (c.button);

        EXPECT_EQ (host.presetName(), c.expected);
        EXPECT_EQ (bar.list().getText(), c.expected);
        // The selected id follows the preset's position in the folder as it is now, plus one.
        EXPECT_EQ (bar.list().getSelectedId(), host.presets.getAllPresets().indexOf (c.expected) + 1);
    }
}

// A preset that fails to load is stepped past: its warning names it, the current preset stays, and the
// next press of the same button goes on from it instead of trying it again.
TEST_F (PresetBar, StepPastPresetsThatFail)
{
    struct Case { const char* what; juce::StringArray broken; juce::String current; const char* button; juce::StringArray presses; };
    // Each case lists the presses in order. With broken B and C, the presses from A go !B, !C,
    // then D.
    const Case cases[] = {
        // Each press: "!X" when X fails with a warning, else the name loaded.
        { "forward",              { "B" },      "A",  ">", { "!B", "C" } },
        { "back",                 { "B" },      "C",  "<", { "!B", "A" } },
        { "two in a row",         { "B", "C" }, "A",  ">", { "!B", "!C", "D" } },
        { "at the end, wrapping", { "D" },      "C",  ">", { "!D", "A" } },
        { "none current",         { "A" },      "",   ">", { "!A", "B" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PresetTest::clearPresetFolder();
        Host host;
        makePresets (host, { "A", "B", "C", "D" });

        for (const auto& name : c.broken)
            PresetTest::writeFile (name + ".fxb", "<ORVELRC><PARAM id=\"1\" value=\"5\">");

        host.presets.currentPreset = c.current;
        BarWindow bar (host.presets);
        // Tracks the last name that loaded, which is what the bar must go on showing after a
        // failure.
        auto current = c.current;

        for (const auto& expected : c.presses)
        {
            SCOPED_TRACE (expected);
            const auto valueBefore = host.value ("1");
            bar.press (c.button);

            if (expected.startsWith ("!"))
            {
                auto* box = PresetTest::waitForBox ("Preset not loaded");
                ASSERT_NE (box, nullptr);
                // The warning quotes the name of the preset that failed.
                EXPECT_TRUE (box->getDescription().contains ("\"" + expected.substring (1) + "\""));
                ASSERT_TRUE (PresetTest::answer ("Preset not loaded", "OK"));
                // The failed load left control "1" as it was.
                EXPECT_EQ (host.value ("1"), valueBefore);
            }
            else
            {
                EXPECT_EQ (TestSupport::findAlertWindow ("Preset not loaded"), nullptr);
                current = expected;
                // The value 10 × (position + 1) from makePresets identifies the preset that
                // loaded.
                EXPECT_EQ (host.value ("1"), 10.0f * (float) (juce::StringArray ({ "A", "B", "C", "D" }).indexOf (expected) + 1));
            }

            EXPECT_EQ (host.presetName(), current);
            EXPECT_EQ (bar.list().getText(), current);
        }
    }
}

TEST_F (PresetBar, NameFromChosenFile)
{
    Host host;
    BarWindow bar (host.presets);
    const auto folder = PresetTest::presetFolder();
    const auto outside = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("elsewhere");

    // Inside the preset folder, the name is the relative path without ".fxb" in any case, and
    // other extensions stay part of it. Outside the folder, including in a sibling folder, only
    // the file name without extension counts.
    const std::pair<juce::File, juce::String> cases[] = {
        { folder.getChildFile ("Vocals.fxb"),               "Vocals" },
        { folder.getChildFile ("Drums/Snare.fxb"),          "Drums/Snare" },
        { folder.getChildFile ("Drums/Old/Tom.fxb"),        "Drums/Old/Tom" },
        { folder.getChildFile ("Kick.v2"),                  "Kick.v2" },
        { folder.getChildFile ("Kick.v2.fxb"),              "Kick.v2" },
        { folder.getChildFile ("Loud.FXB"),                 "Loud" },
        { folder.getChildFile ("Notes.txt"),                "Notes.txt" },
        { outside.getChildFile ("Snare.fxb"),               "Snare" },
        { outside.getChildFile ("Drums/Snare.fxb"),         "Snare" },
        { folder.getSiblingFile ("Presets2/Snare.fxb"),     "Snare" },
    };

    for (const auto& [file, expected] : cases)
        EXPECT_EQ (bar.panel->presetNameFromFile (file), expected) << file.getFullPathName();
}

TEST_F (PresetBar, ReplaceAsksFirst)
{
    Host host;
    host.setValue ("1", 10.0f);
    ASSERT_TRUE (host.presets.savePreset ("Kick").wasOk());
    const auto file = PresetTest::presetFolder().getChildFile ("Kick.fxb");
    const auto original = fileBytes (file);
    BarWindow bar (host.presets);
    host.setValue ("1", 20.0f);

    // Picked outside the preset folder: the file really written is the one inside, and that is asked about.
    const auto picked = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Kick.fxb");
    // The picked file lies outside the folder, so its name is just "Kick", which already exists.
    bar.panel->saveToChosenFile (picked);

    auto* box = PresetTest::waitForBox ("Replace Preset");
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (box->getDescription().contains ("A preset named \"Kick\" already exists. Replace it?"));
    TestSupport::pumpFor (100);
    TestSupport::writeScreenshot (*box, "preset-replace-box");

    // Cancelling leaves the stored file as it was and never creates the picked file.
    ASSERT_TRUE (PresetTest::answer ("Replace Preset", "Cancel"));
    EXPECT_EQ (fileBytes (file), original);
    EXPECT_FALSE (picked.exists());

    bar.panel->saveToChosenFile (picked);
    ASSERT_TRUE (PresetTest::answer ("Replace Preset", "Replace"));
    // Replacing writes the current value 20, which the load below reads back.
    EXPECT_NE (fileBytes (file), original);

    host.setValue ("1", 0.0f);
    ASSERT_TRUE (host.presets.loadPreset ("Kick").wasOk());
    EXPECT_EQ (host.value ("1"), 20.0f);

    // A new name is saved without a question, into its sub-folder, and shows as current.
    bar.panel->saveToChosenFile (PresetTest::presetFolder().getChildFile ("Drums/Snare.fxb"));
    EXPECT_EQ (TestSupport::findAlertWindow ("Replace Preset"), nullptr);
    EXPECT_TRUE (PresetTest::presetFolder().getChildFile ("Drums/Snare.fxb").existsAsFile());
    EXPECT_EQ (bar.list().getText(), "Snare");

    // An empty File stands for a cancelled file dialog.
    bar.panel->saveToChosenFile ({});
    EXPECT_EQ (host.presetName(), "Drums/Snare") << "a cancelled dialog does nothing";
}

TEST_F (PresetBar, DeleteAsksFirst)
{
    Host host;
    makePresets (host, { "Kick", "Snare" });
    // The load makes "Kick" current, which is what Delete acts on.
    ASSERT_TRUE (host.presets.loadPreset ("Kick").wasOk());
    const auto file = PresetTest::presetFolder().getChildFile ("Kick.fxb");
    const auto original = fileBytes (file);
    BarWindow bar (host.presets);
    ASSERT_EQ (bar.list().getText(), "Kick");

    bar.press ("Delete");
    auto* box = PresetTest::waitForBox ("Delete Preset");
    ASSERT_NE (box, nullptr);
    // The whole description is compared, title included.
    EXPECT_EQ (box->getDescription(), "Delete Preset. Delete the preset \"Kick\"? Its file is removed for good.");
    TestSupport::pumpFor (100);
    TestSupport::writeScreenshot (*box, "preset-delete-box");

    ASSERT_TRUE (PresetTest::answer ("Delete Preset", "Cancel"));
    EXPECT_EQ (fileBytes (file), original);
    EXPECT_EQ (host.presetName(), "Kick");

    bar.press ("Delete");
    // Deleting removes the file, clears the current name and selection, and leaves only "Snare" in
    // the listing.
    ASSERT_TRUE (PresetTest::answer ("Delete Preset", "Delete"));
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (host.presetName(), "");
    EXPECT_EQ (bar.list().getSelectedId(), 0);
    EXPECT_EQ (host.presets.getAllPresets(), juce::StringArray ("Snare"));

    // Nothing current: nothing to ask.
    bar.press ("Delete");
    TestSupport::pumpFor (100);
    EXPECT_EQ (TestSupport::findAlertWindow ("Delete Preset"), nullptr);
}

TEST_F (PresetBar, BarGoneWhileItsBoxIsOpen)
{
    Host host;
    makePresets (host, { "Kick" });
    // Kick becomes current without a load, so Delete has something to ask about.
    host.presets.currentPreset = "Kick";
    const auto file = PresetTest::presetFolder().getChildFile ("Kick.fxb");
    BarWindow bar (host.presets);

    bar.press ("Delete");
    ASSERT_NE (PresetTest::waitForBox ("Delete Preset"), nullptr);

    // The editor replaces the bar (the unit changed) while the question is open.
    bar.open (host.presets);
    TestSupport::pumpFor (100);

    // The press fails because the box is gone, and the file must still be there.
    EXPECT_FALSE (TestSupport::pressButtonInWindow ("Delete Preset", "Delete")) << "the box closed with its bar";
    TestSupport::pumpFor (100);
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (host.presetName(), "Kick");

    // The same for a warning box and a bar that is simply deleted.
    PresetTest::writeFile ("Broken.fxb", "not a preset");
    // Opening and closing the list reads the folder again, so "Broken" gets an item.
    bar.openAndCloseList();
    // Item ids are positions in the listing plus one.
    bar.list().setSelectedId (host.presets.getAllPresets().indexOf ("Broken") + 1, juce::sendNotificationSync);
    ASSERT_NE (PresetTest::waitForBox ("Preset not loaded"), nullptr);
    // The bar is deleted while its warning is open, and the warning must close with it.
    bar.closeBar();
    TestSupport::pumpFor (100);
    EXPECT_EQ (TestSupport::findAlertWindow ("Preset not loaded"), nullptr);
}

TEST_F (PresetBar, BrokenPresetIsReported)
{
    Host host;
    makePresets (host, { "Kick" });
    ASSERT_TRUE (host.presets.loadPreset ("Kick").wasOk());
    BarWindow bar (host.presets);

    // Dropped into the folder while the bar is up: listed at the next opening.
    PresetTest::writeFile ("Broken.fxb", "<ORVELRC><PARAM id=\"1\" value=\"5\"></ORVELRC>");
    bar.openAndCloseList();
    // Positions start at 0, so an id of 0 would mean "Broken" is not listed.
    const auto brokenId = host.presets.getAllPresets().indexOf ("Broken") + 1;
    ASSERT_GT (brokenId, 0);

    bar.list().setSelectedId (brokenId, juce::sendNotificationSync);

    auto* box = PresetTest::waitForBox ("Preset not loaded");
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (box->getDescription().contains ("\"Broken\""));
    TestSupport::pumpFor (100);
    TestSupport::writeScreenshot (*box, "preset-not-loaded-box");

    // The failed pick leaves the name, the value 10 and the list text on "Kick".
    EXPECT_EQ (host.presetName(), "Kick");
    EXPECT_EQ (host.value ("1"), 10.0f);
    EXPECT_EQ (bar.list().getText(), "Kick") << "the list shows the current preset again";
    ASSERT_TRUE (PresetTest::answer ("Preset not loaded", "OK"));
}

TEST_F (PresetBar, FailedSaveIsReported)
{
    Host host;
    makePresets (host, { "Kick" });
    host.presets.currentPreset = "Kick";
    // A file named "Drums" blocks the sub-folder, so the save below cannot create Drums/Snare.fxb.
    PresetTest::writeFile ("Drums", "a file where the folder should be");
    BarWindow bar (host.presets);

    // The name taken from this file is "Drums/Snare", and the warning quotes it.
    bar.panel->saveToChosenFile (PresetTest::presetFolder().getChildFile ("Drums").getChildFile ("Snare.fxb"));
    auto* box = PresetTest::waitForBox ("Preset not saved");
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (box->getDescription().contains ("\"Drums/Snare\""));
    EXPECT_EQ (host.presetName(), "Kick");
    ASSERT_TRUE (PresetTest::answer ("Preset not saved", "OK"));

    // A name no system can store.
    bar.panel->saveToChosenFile (PresetTest::presetFolder().getChildFile ("CON.fxb"));
    ASSERT_TRUE (PresetTest::answer ("Preset not saved", "OK"));
    // Neither failed save added anything to the listing.
    EXPECT_EQ (host.presets.getAllPresets(), juce::StringArray ("Kick"));
}

TEST_F (PresetBar, Layout)
{
    // The editor's size for the bar, which is wider than the test display: no window here.
    Host host;
    Gui::PresetPanel panel (host.presets);
    // Worked layout for this size: an 8-pixel margin and gap all round leaves a height of 34. The
    // widths Save 467, "<" 229, list 942, ">" 229 and Delete 470 plus six gaps of 8 add up to
    // 2385.
    panel.setSize (2385, 50);

    const auto boundsOf = [&] (const juce::String& text) { return TestSupport::findButton (panel, text)->getBounds(); };
    EXPECT_EQ (boundsOf ("Save"), juce::Rectangle<int> (8, 8, 467, 34));
    EXPECT_EQ (boundsOf ("<"), juce::Rectangle<int> (483, 8, 229, 34));
    EXPECT_EQ (boundsOf (">"), juce::Rectangle<int> (1670, 8, 229, 34));
    EXPECT_EQ (boundsOf ("Delete"), juce::Rectangle<int> (1907, 8, 470, 34));

    for (auto* child : panel.getChildren())
        if (dynamic_cast<juce::ComboBox*> (child) != nullptr)
        {
            // The list sits between "<" and ">": 483 + 229 + 8 = 720, and 720 + 942 + 8 = 1670.
            EXPECT_EQ (child->getBounds(), juce::Rectangle<int> (720, 8, 942, 34));
        }

    // At a size far too small for the bar, widths stop at 0 instead of going negative.
    panel.setSize (4, 4);
    EXPECT_EQ (boundsOf ("Delete").getWidth(), 0);
}
