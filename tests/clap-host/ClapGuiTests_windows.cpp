// The plug-in's window embedded in a Win32 window of ours, with our own message pump.
#include "Win32HostWindow.h"
#include <cmath>

using namespace ClapHost;

namespace
{
    size_t screenshot (HWND window, int width, int height, const std::string& path)
    {
        auto* screen = GetDC (window);
        auto* memory = CreateCompatibleDC (screen);
        BITMAPINFO info {};
        info.bmiHeader.biSize = sizeof (info.bmiHeader);
        info.bmiHeader.biWidth = width;
        // A negative height gives a top-down bitmap, so pixels[0] is the top-left pixel and rows
        // run downward.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        auto* bitmap = CreateDIBSection (screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        auto* old = SelectObject (memory, bitmap);
        // The blit copies the window's client area as it shows on screen, so the result reflects
        // what the plug-in painted into the child window.
        BitBlt (memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
        // GdiFlush makes GDI finish writing to the section before its bits are read below.
        GdiFlush();

        // The pixels are copied out before DeleteObject frees the memory that bits points into.
        std::vector<uint32_t> pixels (static_cast<const uint32_t*> (bits), static_cast<const uint32_t*> (bits) + width * height);
        SelectObject (memory, old);
        DeleteObject (bitmap);
        DeleteDC (memory);
        ReleaseDC (window, screen);
        // The count returned is whatever writeScreenshot reports, and waitForPaint treats more
        // than 3 as painted.
        return writeScreenshot (path, width, height, pixels);
    }

    size_t waitForPaint (Host& host, const HostAbi::Plugin* plugin, HostWindow& window, uint32_t width, uint32_t height,
                         const char* name)
    {
        size_t colours = 0;

        // Each attempt pumps the plug-in, takes a fresh screenshot and stops once it holds more
        // than 3. 10000 caps the wait.
        host.pumpUntil (plugin, [&]
        {
            host.pump (plugin, 100);
            colours = screenshot (window.hwnd, (int) width, (int) height, besideTestProgram (name));
            return colours > 3;
        }, 10000);

        // The last count is returned even when the wait ran out, so the caller's expectation
        // reports the value it actually saw.
        return colours;
    }
}

using ClapGui = ClapHostTest;

TEST_F (ClapGui, EmbedsInTheHostsWindowShowsPaintsAndHides)
{
    HostWindow window;
    ASSERT_NE (window.hwnd, nullptr);
    auto& i = makeInstance();
    ASSERT_NE (i.gui, nullptr);

    const char* api = nullptr;
    bool floating = true;
    // Win32 embedded is the preferred choice, and it must be reported before create.
    ASSERT_TRUE (i.gui->getPreferredApi (i.plugin, &api, &floating));
    EXPECT_STREQ (api, "win32");
    EXPECT_FALSE (floating);
    ASSERT_TRUE (i.gui->create (i.plugin, "win32", false));

    uint32_t width = 0, height = 0;
    ASSERT_TRUE (i.gui->getSize (i.plugin, &width, &height));
    EXPECT_GT (width, 100u);
    EXPECT_GT (height, 100u);

    const auto parent = window.clapWindow();
    ASSERT_TRUE (i.gui->setParent (i.plugin, &parent));
    ASSERT_TRUE (i.gui->show (i.plugin));

    // A RECT holds edges, not a size, so width is right minus left, and the child must match
    // getSize exactly.
    ASSERT_TRUE (host.pumpUntil (i.plugin, [&]
    {
        const auto children = window.visibleChildren();
        return children.size() == 1 && (uint32_t) (children[0].right - children[0].left) == width
                                    && (uint32_t) (children[0].bottom - children[0].top) == height;
    })) << "the plug-in's window is not a visible child of the host's with the size it reported";

    EXPECT_GT (waitForPaint (host, i.plugin, window, width, height, "clap-editor-windows.png"), 3u) << "the editor painted nothing";

    // After hide, the host's window has no visible child left.
    ASSERT_TRUE (i.gui->hide (i.plugin));
    EXPECT_TRUE (host.pumpUntil (i.plugin, [&] { return window.visibleChildren().empty(); }));
    i.gui->destroy (i.plugin);
}

TEST_F (ClapGui, PluginDestroyedWithItsWindowOpenAndASecondOneStillOpens)
{
    HostWindow window;
    ASSERT_NE (window.hwnd, nullptr);
    auto& first = makeInstance();
    auto& second = makeInstance();
    const auto parent = window.clapWindow();

    ASSERT_TRUE (first.gui->create (first.plugin, "win32", false));
    ASSERT_TRUE (first.gui->setParent (first.plugin, &parent));
    ASSERT_TRUE (first.gui->show (first.plugin));
    host.pump (first.plugin, 100);
    // Destroying an instance whose window is shown must also remove its child from the shared
    // parent.
    first.destroy();
    EXPECT_TRUE (window.visibleChildren().empty());

    // The second instance then creates, shows and paints in the same parent, so the first left
    // nothing behind that blocks it.
    ASSERT_TRUE (second.gui->create (second.plugin, "win32", false));
    uint32_t width = 0, height = 0;
    ASSERT_TRUE (second.gui->getSize (second.plugin, &width, &height));
    ASSERT_TRUE (second.gui->setParent (second.plugin, &parent));
    ASSERT_TRUE (second.gui->show (second.plugin));
    ASSERT_TRUE (host.pumpUntil (second.plugin, [&] { return window.visibleChildren().size() == 1; }));
    EXPECT_GT (waitForPaint (host, second.plugin, window, width, height, "clap-editor-windows-second.png"), 3u);
    second.gui->destroy (second.plugin);
}

// Win32 sizes are physical pixels: at the host's scale the window is that much larger, and it follows a
// change of scale through the host.
TEST_F (ClapGui, HostsScaleSizesTheWindowInPhysicalPixels)
{
    HostWindow window;
    ASSERT_NE (window.hwnd, nullptr);
    auto& i = makeInstance();
    ASSERT_TRUE (i.gui->create (i.plugin, "win32", false));

    uint32_t width = 0, height = 0;
    ASSERT_TRUE (i.gui->getSize (i.plugin, &width, &height));

    // Pumps until the host's window holds exactly one visible child of w by h pixels.
    const auto childHasSize = [&] (uint32_t w, uint32_t h)
    {
        return host.pumpUntil (i.plugin, [&]
        {
            const auto children = window.visibleChildren();
            return children.size() == 1 && (uint32_t) (children[0].right - children[0].left) == w
                                        && (uint32_t) (children[0].bottom - children[0].top) == h;
        });
    };

    ASSERT_TRUE (i.gui->setScale (i.plugin, 2.0));
    uint32_t scaledWidth = 0, scaledHeight = 0;
    ASSERT_TRUE (i.gui->getSize (i.plugin, &scaledWidth, &scaledHeight));
    // At scale 2, getSize doubles both sides: a reported 600 by 400 becomes 1200 by 800.
    EXPECT_EQ (scaledWidth, 2 * width);
    EXPECT_EQ (scaledHeight, 2 * height);

    const auto parent = window.clapWindow();
    ASSERT_TRUE (i.gui->setParent (i.plugin, &parent));
    ASSERT_TRUE (i.gui->show (i.plugin));
    EXPECT_TRUE (childHasSize (scaledWidth, scaledHeight)) << "the window is not the size reported, in physical pixels";
    EXPECT_GT (waitForPaint (host, i.plugin, window, scaledWidth, scaledHeight, "clap-editor-windows-scaled.png"), 3u);

    // The request count is read before scaling back, so only requests caused by this change are
    // counted.
    const auto requestsBefore = host.resizeRequests.load();
    ASSERT_TRUE (i.gui->setScale (i.plugin, 1.0));
    uint32_t backWidth = 0, backHeight = 0;
    ASSERT_TRUE (i.gui->getSize (i.plugin, &backWidth, &backHeight));
    EXPECT_EQ (backWidth, width);
    EXPECT_EQ (backHeight, height);
    EXPECT_TRUE (childHasSize (width, height));
    EXPECT_GT (host.resizeRequests.load(), requestsBefore) << "the host was not asked to follow";
    // The last requested size is the unscaled one, so the host is told physical pixels at scale 1.
    EXPECT_EQ (host.lastResizeWidth.load(), width);
    EXPECT_EQ (host.lastResizeHeight.load(), height);

    // A scale of zero and a NaN scale are both refused.
    EXPECT_FALSE (i.gui->setScale (i.plugin, 0.0));
    EXPECT_FALSE (i.gui->setScale (i.plugin, std::nan ("")));
    i.gui->destroy (i.plugin);
}
