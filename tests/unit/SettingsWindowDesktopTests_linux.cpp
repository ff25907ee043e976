#include "gui/SettingsWindow.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>
#include <X11/Xlib.h>

namespace
{
    // What the X server shows, which JUCE's own isVisible() does not tell.
    bool isMappedOnTheDisplay (juce::Component& window)
    {
        auto* peer = window.getPeer();

        if (peer == nullptr)
            return false;

        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return false;

        XWindowAttributes attributes {};
        XGetWindowAttributes (display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(), &attributes);
        XCloseDisplay (display);
        return attributes.map_state != IsUnmapped;
    }
}

// The settings window is never shown, so it never goes on the desktop: no native window at all.
TEST (SettingsWindowDesktop, NeverOnTheDesktopNorMapped)
{
    SettingsWindow window;
    window.setBounds (100, 100, 400, 300);
    TestSupport::pumpFor (200);

    EXPECT_FALSE (window.isOnDesktop());
    EXPECT_EQ (window.getPeer(), nullptr);
    EXPECT_FALSE (window.isVisible());
    EXPECT_FALSE (isMappedOnTheDisplay (window));
}
