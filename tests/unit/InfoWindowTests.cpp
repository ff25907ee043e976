/*
 * Drives InfoWindow through each way it can end: the OK button, the Abort button, the close
 * button, a callback that closes or deletes its own window, and deletion by its opener. A subclass
 * counts destructor runs, and a SafePointer turning null while the message loop is pumped shows
 * that the window has gone. The tests require exactly one report with the right answer, no report
 * when the window is deleted from outside, and exactly one deletion in every case. A layout test
 * fixes the content size and the button positions for one and two buttons.
 */
#include "support/TestSupport.h"
#include "support/TopLevelWindows.h"
#include "gui/InfoWindow.h"
#include <gtest/gtest.h>

using TestSupport::pumpUntil;

namespace
{
    // Counts destructor runs of CountedWindow; each case resets it before creating its window.
    int deletions = 0;

    struct CountedWindow : InfoWindow
    {
        using InfoWindow::InfoWindow;
        ~CountedWindow() override    { ++deletions; }
    };

    // Searches only the direct children of the content component by component name, returning
    // nullptr when none matches.
    juce::Component* buttonNamed (juce::Component& window, const juce::String& name)
    {
        auto* content = dynamic_cast<juce::ResizableWindow&> (window).getContentComponent();

        for (auto* child : content->getChildren())
            if (child->getName() == name)
                return child;

        return nullptr;
    }
}

// Every way out reports once, with the right answer, and the window is gone.
TEST (InfoWindowResult, EndingTable)
{
    enum class End { ok, abort, closeButton };
    struct Case { End end; bool withCallback; bool expected; };

    const Case cases[] = {
        { End::ok, true, true }, { End::abort, true, false }, { End::closeButton, true, false },
        { End::ok, false, true }, { End::abort, false, false }, { End::closeButton, false, false },
    };

    for (const auto& c : cases)
    {
        // Gives each case its own number: ok 0 or 1, abort 2 or 3, close 4 or 5, the odd number
        // being the case without a callback.
        SCOPED_TRACE ((int) c.end * 2 + (c.withCallback ? 0 : 1));
        std::vector<bool> results;
        deletions = 0;

        std::function<void (bool)> callback;

        if (c.withCallback)
            callback = [&results] (bool ok) { results.push_back (ok); };

        juce::Component::SafePointer<InfoWindow> window (new CountedWindow ("Question", "Go on?", "OK", "Abort", callback));
        ASSERT_TRUE (window->isVisible());

        if (c.end == End::ok)
            ASSERT_TRUE (TestSupport::pressButton (*window, "OK"));
        else if (c.end == End::abort)
            ASSERT_TRUE (TestSupport::pressButton (*window, "Abort"));
        else
            window->userTriedToCloseWindow();

        // The window deletes itself later on the message thread; after it has gone, 20 ms more
        // pumping lets a late second report or deletion show up in the counts.
        EXPECT_TRUE (pumpUntil ([&] { return window == nullptr; }, 2000));
        TestSupport::pumpFor (20);

        EXPECT_EQ (deletions, 1);
        EXPECT_EQ (results, c.withCallback ? std::vector<bool> { c.expected } : std::vector<bool>());
    }
}

// The callback closes (or deletes) its own window: it is not called again and the window goes once.
TEST (InfoWindowResult, ACallbackThatClosesItsOwnWindow)
{
    for (const bool deleteDirectly : { false, true })
    {
        SCOPED_TRACE (deleteDirectly);
        int calls = 0;
        deletions = 0;
        juce::Component::SafePointer<InfoWindow> window;

        // The callback reads the window through the captured SafePointer, which is already
        // assigned because the callback runs only after a button is pressed.
        window = new CountedWindow ("Question", "Go on?", "OK", "Abort", [&] (bool)
        {
            ++calls;

            if (deleteDirectly)
                delete window.getComponent();
            else
                window->closeButtonPressed();
        });

        ASSERT_TRUE (TestSupport::pressButton (*window, "OK"));
        EXPECT_TRUE (pumpUntil ([&] { return window == nullptr; }, 2000));
        TestSupport::pumpFor (20);

        EXPECT_EQ (calls, 1);
        EXPECT_EQ (deletions, 1);
    }
}

// Deleted by its opener: no answer.
TEST (InfoWindowResult, DeletedFromOutsideReportsNothing)
{
    int calls = 0;
    auto* window = new InfoWindow ("Question", "Go on?", "OK", "Abort", [&] (bool) { ++calls; });
    // Deleted before the message loop ever runs, so no button press or close can report.
    delete window;
    TestSupport::pumpFor (20);
    EXPECT_EQ (calls, 0);
}

TEST (InfoWindowLayout, ButtonBounds)
{
    juce::Component::SafePointer<InfoWindow> two (new InfoWindow ("Two", "Text", "OK", "Abort", {}));
    juce::Component::SafePointer<InfoWindow> one (new InfoWindow ("One", "Text", "OK", {}, {}));

    // Two 78-pixel buttons 8 pixels apart are centred in 340: 88 + 78 + 8 = 174 and 174 + 78 =
    // 252, leaving 88 on each side; one button sits at (340 - 78) / 2 = 131.
    EXPECT_EQ (two->getContentComponent()->getBounds().getWidth(), 340);
    EXPECT_EQ (two->getContentComponent()->getBounds().getHeight(), 200);
    EXPECT_EQ (buttonNamed (*two, "abort")->getBounds(), juce::Rectangle<int> (88, 156, 78, 24));
    EXPECT_EQ (buttonNamed (*two, "ok")->getBounds(), juce::Rectangle<int> (174, 156, 78, 24));
    EXPECT_EQ (buttonNamed (*one, "ok")->getBounds(), juce::Rectangle<int> (131, 156, 78, 24));
    EXPECT_EQ (buttonNamed (*one, "abort"), nullptr);
    EXPECT_TRUE (two->isAlwaysOnTop());

    // The test owns both windows and deletes them itself.
    delete two.getComponent();
    delete one.getComponent();
}
