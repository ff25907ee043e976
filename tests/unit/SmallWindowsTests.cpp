// The about window, and how the information windows look.

#include "support/Screenshots.h"
#include "support/TestSupport.h"
#include "support/TopLevelWindows.h"
#include "gui/AboutUs.h"
#include "gui/InfoWindow.h"
#include "gui/MainMenu.h"
#include <gtest/gtest.h>

namespace
{
    AboutUs* openAbout (const juce::String& serial = "ORV0000001")
    {
        // The window is visible as soon as it is constructed, as the next test relies on.
        return new AboutUs ("About Us", juce::Colours::black, serial, MainMenu::version, "Device Serial: ");
    }

    // Only the content component is captured, so the coordinates below leave out the title bar.
    juce::Image contentSnapshot (juce::ResizableWindow& window)
    {
        auto* content = window.getContentComponent();
        return content->createComponentSnapshot (content->getLocalBounds());
    }

    // Text is drawn light on a darker background, so a bright pixel counts as text.
    bool isTextPixel (juce::Colour c)    { return c.getBrightness() > 0.6f; }

    /** The bands of rows (top, bottom) inside the area that hold text pixels. */
    std::vector<std::pair<int, int>> textBands (const juce::Image& image, juce::Rectangle<int> area)
    {
        std::vector<std::pair<int, int>> bands;
        bool inBand = false;

        // Rows next to each other that hold text make one band. For example, text on rows 5 to 7
        // and 10 gives (5, 7) and (10, 10).
        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            bool any = false;

            // The scan of a row stops at its first text pixel.
            for (int x = area.getX(); x < area.getRight() && ! any; ++x)
                any = isTextPixel (image.getPixelAt (x, y));

            if (any && ! inBand)
                bands.push_back ({ y, y });

            // A band is always open here, since a text row either opened one just above or
            // continues one.
            if (any)
                bands.back().second = y;

            inBand = any;
        }

        return bands;
    }
}

TEST (AboutWindow, CloseAndTheCloseButtonDeleteOnlyTheirOwnWindow)
{
    juce::Component::SafePointer<AboutUs> first (openAbout());
    juce::Component::SafePointer<AboutUs> second (openAbout());
    ASSERT_TRUE (first->isVisible());

    ASSERT_TRUE (TestSupport::pressButton (*first, "Close"));
    // Closing through the button deletes the window later, so the test waits up to 2000 ms.
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return first == nullptr; }, 2000));
    ASSERT_NE (second, nullptr);
    EXPECT_TRUE (second->isVisible());

    second->userTriedToCloseWindow();
    // userTriedToCloseWindow deletes at once: the pointer is null with no pump between.
    EXPECT_EQ (second, nullptr);
}

TEST (AboutWindow, ShowsLogoVersionAndSerial)
{
    juce::Component::SafePointer<AboutUs> window (openAbout ("ORV0000002"));
    TestSupport::pumpFor (100);

    const auto image = contentSnapshot (*window);
    ASSERT_EQ (image.getWidth(), 300);
    TestSupport::writeScreenshot (image, "about-window");

    // The logo's band is not plain background; a text line on each of the two rows; the link between them.
    const juce::Colour background (0xff30514c);
    int logoPixels = 0;

    // Every other pixel of a 200 by 36 area is sampled, 1800 samples in all, and more than 100
    // must differ from the background.
    for (int y = 30; y < 66; y += 2)
        for (int x = 50; x < 250; x += 2)
            logoPixels += image.getPixelAt (x, y) != background ? 1 : 0;

    EXPECT_GT (logoPixels, 100);
    // The rows 100 to 124 and 175 to 199 must each hold exactly one line of text.
    EXPECT_EQ (textBands (image, { 0, 100, 300, 24 }).size(), 1u);
    EXPECT_EQ (textBands (image, { 0, 175, 300, 24 }).size(), 1u);
    EXPECT_EQ (juce::String (MainMenu::version), "2.1.3");

    auto* link = TestSupport::findButton (*window, "www.marvane.example");
    ASSERT_NE (link, nullptr);
    // 75 + 150 + 75 = 300: the link is centred across the window's width.
    EXPECT_EQ (link->getBounds(), juce::Rectangle<int> (75, 137, 150, 20));

    delete window.getComponent();
}

// The identify question: all six lines of its text stand above the buttons.
TEST (InfoWindowLook, TheIdentifyTextFitsAboveTheButtons)
{
    juce::Component::SafePointer<InfoWindow> window (new InfoWindow (MainMenu::identifyTitle, MainMenu::identifyMessage,
                                                                     "OK", "Abort", {}));
    TestSupport::pumpFor (100);

    const auto image = contentSnapshot (*window);
    TestSupport::writeScreenshot (image, "identify-window");

    // The area covers the text region above the buttons, rows 20 to 149.
    const auto lines = textBands (image, { 24, 20, 292, 130 });
    ASSERT_EQ (lines.size(), 6u);
    EXPECT_GE (lines.front().first, 28);
    // The six lines must end by row 132, leaving the rows below for the buttons.
    EXPECT_LE (lines.back().second, 132);
    delete window.getComponent();
}

TEST (InfoWindowLook, DeviceUnavailable)
{
    juce::Component::SafePointer<InfoWindow> window (new InfoWindow ("Device unavailable",
        "Another instance holds unit ORV0000001; waiting for it to be heard.", "OK", {}, {}));
    TestSupport::pumpFor (100);

    const auto image = contentSnapshot (*window);
    TestSupport::writeScreenshot (image, "device-unavailable-window");
    // A single button, so only the text and the OK button are checked.
    EXPECT_GE (textBands (image, { 24, 20, 292, 130 }).size(), 1u);
    EXPECT_NE (TestSupport::findButton (*window, "OK"), nullptr);
    delete window.getComponent();
}
