#pragma once

namespace Platform
{
    /** Readies the display before the first window of this library's GUI opens. On X11, JUCE names the
        window manager's atoms only if they exist, and sets a window's protocols with one even when it does
        not: on a display with no window manager that request carries atom 0, and a host without an X error
        handler of its own dies of it. The atoms are made as the library loads, before JUCE's connection
        opens and looks them up, and again here, where that connection opens at the latest. Call on the
        message thread before an editor builds its windows. */
    void prepareDisplayForWindows();
} // namespace Platform
