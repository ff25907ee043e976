// The plug-in's window embedded in an X11 window of ours, under the test display.
#include "X11HostWindow.h"
#include <thread>

using namespace ClapHost;

// Every host kind gets a window that paints, without waiting for a callback that may not come.
using ClapGui = ForEachHostKind<>;
INSTANTIATE_TEST_SUITE_P (TimerHosts, ClapGui, ::testing::ValuesIn (hostsWithTimers()), hostKindName);

namespace
{
    /** What a host hears of the window before it creates one: embedded in X11, and only that. */
    void hearsX11Embedded (Instance& i)
    {
        ASSERT_NE (i.gui, nullptr);
        const char* api = nullptr;
        bool floating = true;
        ASSERT_TRUE (i.gui->getPreferredApi (i.plugin, &api, &floating));
        EXPECT_STREQ (api, "x11");
        EXPECT_FALSE (floating);
        EXPECT_TRUE (i.gui->isApiSupported (i.plugin, "x11", false));
        EXPECT_FALSE (i.gui->isApiSupported (i.plugin, "x11", true));
        EXPECT_FALSE (i.gui->isApiSupported (i.plugin, "win32", false));
    }

    /** The created window embedded in the host's and shown: it maps with the size it reported and paints;
        then it hides. */
    void embedShowPaintAndHide (Host& host, Instance& i, HostWindow& window, const std::string& screenshotName)
    {
        uint32_t width = 0, height = 0;
        ASSERT_TRUE (i.gui->getSize (i.plugin, &width, &height));
        const auto parent = window.clapWindow();
        ASSERT_TRUE (i.gui->setParent (i.plugin, &parent));
        ASSERT_TRUE (i.gui->show (i.plugin));

        ASSERT_TRUE (host.pumpUntil (i.plugin, [&]
        {
            const auto children = window.mappedChildren();
            return children.size() == 1 && (uint32_t) children[0].width == width && (uint32_t) children[0].height == height;
        })) << "the plug-in's window is not a mapped child of the host's with the size it reported";

        const auto paint = waitForPaint (host, i.plugin, window, width, height, screenshotName);
        EXPECT_TRUE (paint.painted()) << "the editor did not paint its panel: " << paint;

        ASSERT_TRUE (i.gui->hide (i.plugin));
        EXPECT_TRUE (host.pumpUntil (i.plugin, [&] { return window.mappedChildren().empty(); }));
    }
}

TEST_P (ClapGui, EmbedsInTheHostsWindowShowsPaintsAndHides)
{
    HostWindow window;
    ASSERT_NE (window.display, nullptr) << "no X display";
    auto& i = makeInstance();
    ASSERT_NO_FATAL_FAILURE (hearsX11Embedded (i));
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

    const auto screenshotName = std::string ("clap-editor-") + GetParam().name + ".png";
    ASSERT_NO_FATAL_FAILURE (embedShowPaintAndHide (host, i, window, screenshotName));

    // The descriptor of the plug-in's display connection joined the others, read only.
    for (const auto& [fd, flags] : host.registeredFds())
        EXPECT_EQ (flags, HostAbi::fdRead);

    i.gui->destroy (i.plugin);
    host.pump (i.plugin, 50);
    EXPECT_TRUE (window.mappedChildren().empty());
}

TEST_P (ClapGui, PluginDestroyedWithItsWindowOpen)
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

TEST_P (ClapGui, SecondInstancesWindowOpensAfterTheFirstIsDestroyed)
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
    const auto paint = waitForPaint (host, second.plugin, window, width, height,
                                     std::string ("clap-editor-second-") + GetParam().name + ".png");
    EXPECT_TRUE (paint.painted()) << paint;
    second.gui->destroy (second.plugin);
}

class ClapWithoutTimers : public ClapHostTest
{
protected:
    ClapWithoutTimers() : ClapHostTest ([] { Options o; o.timers = false; o.fds = false; return o; }()) {}
};

// Whether a window is offered is the same answer for every host: some ask once, from an instance whose
// host offers nothing, and remember it for all.
TEST_F (ClapWithoutTimers, TheWindowIsOfferedAndTheProcessorStillWorks)
{
    auto& i = makeInstance();
    ASSERT_NO_FATAL_FAILURE (hearsX11Embedded (i));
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

class ClapWithoutExtensions : public ClapHostTest
{
protected:
    ClapWithoutExtensions() : ClapHostTest (Options::none()) {}
};

// A host that offers no extension at all hears that the window embeds in X11, and the window it then
// creates runs on the plug-in's own message thread: it embeds, paints, hides and goes.
TEST_F (ClapWithoutExtensions, HearsX11AndItsWindowEmbedsAndPaints)
{
    HostWindow window;
    ASSERT_NE (window.display, nullptr) << "no X display";
    auto& i = makeInstance();
    ASSERT_NO_FATAL_FAILURE (hearsX11Embedded (i));
    ASSERT_TRUE (i.gui->create (i.plugin, "x11", false));
    ASSERT_NO_FATAL_FAILURE (embedShowPaintAndHide (host, i, window, "clap-editor-no-extensions.png"));
    i.gui->destroy (i.plugin);

    // A second window for the same instance, left open when the instance goes.
    const auto parent = window.clapWindow();
    ASSERT_TRUE (i.gui->create (i.plugin, "x11", false));
    ASSERT_TRUE (i.gui->setParent (i.plugin, &parent));
    ASSERT_TRUE (i.gui->show (i.plugin));
    EXPECT_TRUE (host.pumpUntil (i.plugin, [&] { return window.mappedChildren().size() == 1; }));
    i.destroy();
    EXPECT_TRUE (window.mappedChildren().empty());
}

// A host that breaks the thread rules: window calls from another thread are refused (JUCE's message thread is
// the host's main thread, so nothing of the window may run there), and the window still works from the main one.
TEST_P (ClapGui, WindowCallsFromAnotherThreadAreRefused)
{
    HostWindow window;
    ASSERT_NE (window.display, nullptr);
    auto& i = makeInstance();
    const auto parent = window.clapWindow();

    bool createdElsewhere = true;
    std::thread ([&] { createdElsewhere = i.gui->create (i.plugin, "x11", false); }).join();
    EXPECT_FALSE (createdElsewhere);

    ASSERT_TRUE (i.gui->create (i.plugin, "x11", false));
    bool parentedElsewhere = true, shownElsewhere = true;
    std::thread ([&]
    {
        parentedElsewhere = i.gui->setParent (i.plugin, &parent);
        shownElsewhere = i.gui->show (i.plugin);
    }).join();
    EXPECT_FALSE (parentedElsewhere);
    EXPECT_FALSE (shownElsewhere);
    EXPECT_TRUE (window.mappedChildren().empty());

    ASSERT_TRUE (i.gui->setParent (i.plugin, &parent));
    ASSERT_TRUE (i.gui->show (i.plugin));
    EXPECT_TRUE (host.pumpUntil (i.plugin, [&] { return window.mappedChildren().size() == 1; }));
    i.gui->destroy (i.plugin);
}
