#include "PresetBarTestSupport.h"
#include "support/StubOpener.h"
#include <gtest/gtest.h>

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
