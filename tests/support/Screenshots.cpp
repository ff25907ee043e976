/*
 * Finds the build tree's screenshots folder from the running program's own place and writes
 * images, or snapshots of components, into it as PNG files, returning the file written or an
 * invalid File on failure.
 */
#include "Screenshots.h"

namespace TestSupport
{
juce::File screenshotFolder()
{
    // If no ancestor up to the file system's root holds CMakeCache.txt, the program's own folder
    // is used.
    auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();

    // The build tree's root holds CMakeCache.txt; test programs live a folder or two below it.
    for (auto probe = folder; probe.exists() && probe != probe.getParentDirectory(); probe = probe.getParentDirectory())
    {
        if (probe.getChildFile ("CMakeCache.txt").existsAsFile())
        {
            folder = probe;
            break;
        }
    }

    auto screenshots = folder.getChildFile ("screenshots");
    screenshots.createDirectory();
    return screenshots;
}

juce::File writeScreenshot (const juce::Image& image, const juce::String& name)
{
    if (! image.isValid())
        return {};

    const auto file = screenshotFolder().getChildFile (name + ".png");
    // FileOutputStream appends to an existing file, so an earlier screenshot of that name is
    // removed first.
    file.deleteFile();

    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;

    if (! out.openedOk() || ! png.writeImageToStream (image, out))
        return {};

    out.flush();
    return file;
}

juce::File writeScreenshot (juce::Component& component, const juce::String& name)
{
    return writeScreenshot (component.createComponentSnapshot (component.getLocalBounds()), name);
}
} // namespace TestSupport
