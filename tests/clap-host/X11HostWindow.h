#pragma once

// A host's own X11 window for the plug-in's editor to be embedded in, and what a test sees of it.
#include "ClapHostFixture.h"
#include "Screenshot.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <ostream>

namespace ClapHost
{
    /** A top-level window of the host's, with its own connection to the display. */
    struct HostWindow
    {
        static constexpr uint32_t background = 0x202020;

        HostWindow()
        {
            display = XOpenDisplay (nullptr);

            if (display == nullptr)
                return;

            const auto screen = DefaultScreen (display);
            // Large enough for the front panel at its stored scale, as a host sizes its window to the plug-in.
            window = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0, 2600, 1000, 0,
                                          BlackPixel (display, screen), background);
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

    /** What a screenshot of a window shows. */
    struct Paint
    {
        size_t colours = 0;
        int probes = 0, probesPainted = 0;

        /** More than a flat colour, and nearly every probe of a grid over the window shows neither the host's
            background nor black, as a window nobody drew in does. */
        bool painted() const    { return colours > 3 && probesPainted * 10 >= probes * 9; }
    };

    inline std::ostream& operator<< (std::ostream& o, const Paint& p)
    {
        return o << p.colours << " colours, " << p.probesPainted << " of " << p.probes << " probes painted";
    }

    /** Writes the window's pixels as a PNG and probes them. */
    inline Paint screenshot (Display* display, Window window, int width, int height, const std::string& path)
    {
        auto* image = XGetImage (display, window, 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);

        if (image == nullptr)
            return {};

        std::vector<uint32_t> pixels;
        pixels.reserve ((size_t) (width * height));

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.push_back ((uint32_t) XGetPixel (image, x, y) & 0xffffffu);

        XDestroyImage (image);

        Paint paint;
        paint.colours = writeScreenshot (path, width, height, pixels);

        // The centres of a 16 x 8 grid of cells.
        for (int row = 0; row < 8; ++row)
            for (int column = 0; column < 16; ++column)
            {
                const auto pixel = pixels[(size_t) ((2 * row + 1) * height / 16 * width + (2 * column + 1) * width / 32)];
                ++paint.probes;

                if (pixel != HostWindow::background && pixel != 0)
                    ++paint.probesPainted;
            }

        return paint;
    }

    /** Pumps until the window shows the plug-in's drawing (painting is slower on a loaded machine); the last
        screenshot stays beside the test program. */
    inline Paint waitForPaint (Host& host, const HostAbi::Plugin* plugin, HostWindow& window, uint32_t width,
                               uint32_t height, const std::string& name)
    {
        Paint paint;

        host.pumpUntil (plugin, [&]
        {
            host.pump (plugin, 100);
            paint = screenshot (window.display, window.window, (int) width, (int) height, besideTestProgram (name.c_str()));
            return paint.painted();
        }, 10000);

        return paint;
    }
} // namespace ClapHost
