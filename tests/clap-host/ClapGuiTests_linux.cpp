// The plug-in's window embedded in an X11 window of ours, under the test display.
#include "ClapHostFixture.h"
#include "Screenshot.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace ClapHost;

namespace
{
    // Hosts install an error handler of their own: Xlib's default ends the process on the first error,
    // and a plug-in's window code (JUCE asks for window-manager atoms that Xvfb alone lacks) may cause some.
    int ignoreXError (Display*, XErrorEvent*)
    {
        return 0;
    }

    /** A top-level window of the host's, with its own connection to the display. */
    struct HostWindow
    {
        HostWindow()
        {
            XSetErrorHandler (ignoreXError);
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
    size_t screenshot (Display* display, Window window, int width, int height, const std::string& path)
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

}

namespace
{
    /** Pumps until the window shows more than a flat colour (painting is slower on a loaded machine);
        the last screenshot stays beside the test program. */
    size_t waitForPaint (Host& host, const HostAbi::Plugin* plugin, HostWindow& window, uint32_t width, uint32_t height,
                         const char* name)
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
}

using ClapGui = ClapHostTest;

TEST_F (ClapGui, EmbedsInTheHostsWindowShowsPaintsAndHides)
{
    HostWindow window;
    ASSERT_NE (window.display, nullptr) << "no X display";
    auto& i = makeInstance();
    ASSERT_NE (i.gui, nullptr);

    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (i.gui->getPreferredApi (i.plugin, &api, &floating));
    EXPECT_STREQ (api, "x11");
    EXPECT_FALSE (floating);
    ASSERT_TRUE (i.gui->isApiSupported (i.plugin, "x11", false));
    ASSERT_TRUE (i.gui->create (i.plugin, "x11", false));
    i.gui->setScale (i.plugin, 1.0);

    uint32_t width = 0, height = 0;
    ASSERT_TRUE (i.gui->getSize (i.plugin, &width, &height));
    EXPECT_GT (width, 100u);
    EXPECT_GT (height, 100u);

    if (i.gui->canResize (i.plugin))
    {
        HostAbi::GuiResizeHints hints {};
        ASSERT_TRUE (i.gui->getResizeHints (i.plugin, &hints));
        auto w = width + 50, h = height + 50;
        EXPECT_TRUE (i.gui->adjustSize (i.plugin, &w, &h));

        if (hints.preserveAspectRatio)
            EXPECT_NEAR ((double) w / h, (double) hints.aspectRatioWidth / hints.aspectRatioHeight, 0.02);
    }

    const auto parent = window.clapWindow();
    ASSERT_TRUE (i.gui->setParent (i.plugin, &parent));
    ASSERT_TRUE (i.gui->show (i.plugin));

    ASSERT_TRUE (host.pumpUntil (i.plugin, [&]
    {
        const auto children = window.mappedChildren();
        return children.size() == 1 && (uint32_t) children[0].width == width && (uint32_t) children[0].height == height;
    })) << "the plug-in's window is not a mapped child of the host's with the size it reported";

    // The descriptor of the plug-in's display connection joined the others, read only.
    for (const auto& [fd, flags] : host.registeredFds())
        EXPECT_EQ (flags, HostAbi::fdRead);

    EXPECT_GT (waitForPaint (host, i.plugin, window, width, height, "clap-editor.png"), 3u) << "the editor painted nothing";

    ASSERT_TRUE (i.gui->hide (i.plugin));
    EXPECT_TRUE (host.pumpUntil (i.plugin, [&] { return window.mappedChildren().empty(); }));
    i.gui->destroy (i.plugin);
    host.pump (i.plugin, 50);
    EXPECT_TRUE (window.mappedChildren().empty());
}

TEST_F (ClapGui, PluginDestroyedWithItsWindowOpen)
{
    HostWindow window;
    ASSERT_NE (window.display, nullptr);
    auto& i = makeInstance();
    ASSERT_TRUE (i.gui->create (i.plugin, "x11", false));
    const auto parent = window.clapWindow();
    ASSERT_TRUE (i.gui->setParent (i.plugin, &parent));
    ASSERT_TRUE (i.gui->show (i.plugin));
    host.pumpUntil (i.plugin, [&] { return ! window.mappedChildren().empty(); });

    i.destroy();
    EXPECT_EQ (host.timerCount(), 0u);
    EXPECT_TRUE (host.registeredFds().empty());
    EXPECT_TRUE (window.mappedChildren().empty());
}

TEST_F (ClapGui, SecondInstancesWindowOpensAfterTheFirstIsDestroyed)
{
    HostWindow window;
    ASSERT_NE (window.display, nullptr);
    auto& first = makeInstance();
    auto& second = makeInstance();
    const auto parent = window.clapWindow();

    ASSERT_TRUE (first.gui->create (first.plugin, "x11", false));
    ASSERT_TRUE (first.gui->setParent (first.plugin, &parent));
    ASSERT_TRUE (first.gui->show (first.plugin));
    host.pump (first.plugin, 100);
    first.destroy();

    ASSERT_TRUE (second.gui->create (second.plugin, "x11", false));
    uint32_t width = 0, height = 0;
    ASSERT_TRUE (second.gui->getSize (second.plugin, &width, &height));
    ASSERT_TRUE (second.gui->setParent (second.plugin, &parent));
    ASSERT_TRUE (second.gui->show (second.plugin));
    ASSERT_TRUE (host.pumpUntil (second.plugin, [&] { return window.mappedChildren().size() == 1; }));
    EXPECT_GT (waitForPaint (host, second.plugin, window, width, height, "clap-editor-second.png"), 3u);
    second.gui->destroy (second.plugin);
}

class ClapWithoutTimers : public ClapHostTest
{
protected:
    ClapWithoutTimers() : ClapHostTest ([] { Options o; o.timers = false; o.fds = false; return o; }()) {}
};

TEST_F (ClapWithoutTimers, NoWindowIsOfferedAndTheProcessorStillWorks)
{
    auto& i = makeInstance();
    EXPECT_EQ (i.gui, nullptr);
    EXPECT_EQ (host.timerCount(), 0u);

    ASSERT_TRUE (activate (i));
    EventList events;
    events.addValue (5, 99.0);
    StereoBlock block (64, false);
    EXPECT_EQ (host.processOnAudioThread (i.plugin, block.process (events.in())), HostAbi::processContinue);
    EXPECT_EQ (block.outLeft, block.inLeft);
    EXPECT_NEAR (valueOf (i, 5), 99.0, 0.01);

    // A session goes through JUCE's own message thread, where the processor lives in such a host.
    MemoryOut out;
    ASSERT_TRUE (i.state->save (i.plugin, &out.stream));
    auto& other = makeInstance();
    MemoryIn in (out.bytes);
    ASSERT_TRUE (other.state->load (other.plugin, &in.stream));
    EXPECT_NEAR (valueOf (other, 5), 99.0, 0.01);
}
