#pragma once

// A host's own X11 window for the plug-in's editor to be embedded in, and what a test sees of it.
#include "ClapHostFixture.h"
#include "Screenshot.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ClapHost
{
    /** A top-level window of the host's, with its own connection to the display. */
    struct HostWindow
    {
        HostWindow()
        {
            display = XOpenDisplay (nullptr);

            if (display == nullptr)
                return;

            const auto screen = DefaultScreen (display);
            // Large enough for the front panel at its stored scale, as a host sizes its window to the plug-in.
            window = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0, 2600, 1000, 0,
                                          BlackPixel (display, screen), 0x202020);
            XMapWindow (display, window);
            XSync (display, False);
        }

        ~HostWindow()
        {
            if (display != nullptr)
            {
                XDestroyWindow (display, window);
                XCloseDisplay (display);
            }
        }

        void drainEvents()
        {
            while (XPending (display) > 0)
            {
                XEvent e;
                XNextEvent (display, &e);
            }
        }

        /** The children of ours that are mapped, with their sizes. */
        std::vector<XWindowAttributes> mappedChildren()
        {
            drainEvents();
            Window root, parent, *children = nullptr;
            unsigned int n = 0;
            std::vector<XWindowAttributes> result;

            if (XQueryTree (display, window, &root, &parent, &children, &n) != 0)
            {
                for (unsigned int k = 0; k < n; ++k)
                {
                    XWindowAttributes a {};

                    if (XGetWindowAttributes (display, children[k], &a) != 0 && a.map_state == IsViewable)
                        result.push_back (a);
                }

                if (children != nullptr)
                    XFree (children);
            }

            return result;
        }

        HostAbi::GuiWindow clapWindow() const
        {
            HostAbi::GuiWindow w {};
            w.api = "x11";
            w.x11 = window;
            return w;
        }

        Display* display = nullptr;
        Window window = 0;
    };

    /** Writes the window's pixels as a PNG and returns how many different colours they hold. */
    inline size_t screenshot (Display* display, Window window, int width, int height, const std::string& path)
    {
        auto* image = XGetImage (display, window, 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);

        if (image == nullptr)
            return 0;

        std::vector<uint32_t> pixels;
        pixels.reserve ((size_t) (width * height));

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.push_back ((uint32_t) XGetPixel (image, x, y));

        XDestroyImage (image);
        return writeScreenshot (path, width, height, pixels);
    }

    /** Pumps until the window shows more than a flat colour (painting is slower on a loaded machine);
        the last screenshot stays beside the test program. */
    inline size_t waitForPaint (Host& host, const HostAbi::Plugin* plugin, HostWindow& window, uint32_t width,
                                uint32_t height, const char* name)
    {
        size_t colours = 0;

        host.pumpUntil (plugin, [&]
        {
            host.pump (plugin, 100);
            colours = screenshot (window.display, window.window, (int) width, (int) height, besideTestProgram (name));
            return colours > 3;
        }, 10000);

        return colours;
    }
} // namespace ClapHost
