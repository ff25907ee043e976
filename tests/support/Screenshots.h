#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace TestSupport
{
    /** The build tree's "screenshots" folder (found from the test program's own place, so it works under
        Wine too); created when missing. */
    juce::File screenshotFolder();

    /** Writes what the component shows now as "<name>.png" into screenshotFolder(); the file, or an invalid
        File when the snapshot or the write failed. Take it once the window has painted. */
    juce::File writeScreenshot (juce::Component& component, const juce::String& name);

    /** The same for an image already taken. */
    juce::File writeScreenshot (const juce::Image& image, const juce::String& name);
}
