/*
 * Drives the front panel's main menu against two emulated loopback units through MenuFixture, and
 * checks which state properties, windows and unit requests each menu choice produces. Menu ids go
 * straight to handleMenuResult. Most checks then pump the message loop with pumpFor or pumpUntil,
 * so that windows and state changes that happen later have settled before they are read. The
 * helpers find windows on the desktop by title, close alerts by pressing OK, and capture
 * screenshots. Unit traffic is read back through knobRequests, so a count of zero shows that a
 * choice sent no control change.
 */
#include "MenuTestSupport.h"
#include "unit/EditorTestSupport.h"
#include "support/TopLevelWindows.h"
#include <typeinfo>

using namespace MenuTest;
using namespace KVR;
using TestSupport::pumpUntil;

namespace
{
    using LinkTestSupport::PropertyLog;

    bool closeAlert (const juce::String& title)
    {
        // This succeeds only when the alert exists, its OK button could be pressed, and the alert
        // leaves the desktop within two seconds. Because of short-circuiting, a missing window
        // returns false without pressing or waiting.
        auto* box = TestSupport::findAlertWindow (title);
        return box != nullptr && TestSupport::pressButton (*box, "OK") && pumpUntil ([&] { return TestSupport::findAlertWindow (title) == nullptr; }, 2000);
    }

    int windowsTitled (const juce::String& title)
    {
        // This counts every desktop component with the exact name, so a duplicate window shows up
        // as a count above one instead of being hidden by a find-first lookup.
        int n = 0;

        for (auto* c : TestSupport::desktopComponents())
            n += c->getName() == title ? 1 : 0;

        return n;
    }

    void writeWindowScreenshot (const juce::String& title, const juce::String& name)
    {
        // Pumping 100 ms first lets the window paint before it is captured. A window that cannot
        // be found writes nothing and adds no failure.
        TestSupport::pumpFor (100);

        if (auto* window = TestSupport::findTopLevelWindow (title))
            TestSupport::writeScreenshot (*window, name);
    }
}

// One "Device unavailable" window at a time, showing the first reason.
TEST_F (MenuFixture, DeviceUnavailableOpensOnce)
{
    p->setArbitrationReason ("Unit ORV0000009 not heard");
    // The second reason arrives while the window is already open. It must neither open another
    // window nor replace the message shown.
    p->setArbitrationReason ("A newer reason");
    TestSupport::pumpFor (50);

    ASSERT_NE (panel->getUnavailableWindow(), nullptr);
    EXPECT_EQ (panel->getUnavailableWindow()->getMessage(), "Unit ORV0000009 not heard");
    EXPECT_EQ (windowsTitled ("Device unavailable"), 1);

    // An empty reason leaves it open; once closed, the next reason opens it again.
    p->setArbitrationReason ({});
    EXPECT_NE (panel->getUnavailableWindow(), nullptr);
    panel->getUnavailableWindow()->userTriedToCloseWindow();
    EXPECT_EQ (panel->getUnavailableWindow(), nullptr);
    p->setArbitrationReason ("Third");
    ASSERT_NE (panel->getUnavailableWindow(), nullptr);
    EXPECT_EQ (panel->getUnavailableWindow()->getMessage(), "Third");
}

TEST_F (MenuFixture, ChoosingTheConnectedUnitChangesNothing)
{
    panel->buildMenu();
    const auto* barBefore = panel->getPresetPanel();
    PropertyLog log (state());
    panel->handleMenuResult (MainMenu::firstDevice);
    TestSupport::pumpFor (300);

    EXPECT_EQ (panel->getPresetPanel(), barBefore);

    // On failure, the whole change log is printed to show which property moved.
    EXPECT_TRUE (log.changesOf ({ SERIAL.toString(), DEVICE_IP.toString() }).isEmpty()) << log.changes.joinIntoString (", ");
    EXPECT_EQ (deviceIp(), "127.0.0.2");
}

TEST_F (MenuFixture, ChoosingTheOtherUnitTakesItsSerialThenItsAddress)
{
    panel->buildMenu();
    // A SafePointer is held because the old bar is expected to be deleted, and a raw pointer could
    // not show that.
    const juce::Component::SafePointer<juce::Component> barBefore (panel->getPresetPanel());
    PropertyLog log (state());
    panel->handleMenuResult (MainMenu::firstDevice + 1);
    // This is checked before any pumping, so the bar must be replaced synchronously inside
    // handleMenuResult.
    EXPECT_EQ (barBefore.getComponent(), nullptr) << "a new unit gets a new preset bar";
    EXPECT_NE (panel->getPresetPanel(), nullptr);

    // The address arrives later, so the test polls for up to five seconds.
    ASSERT_TRUE (pumpUntil ([&] { return deviceIp() == "127.0.0.3"; }, 5000));
    const auto changes = log.changesOf ({ SERIAL.toString(), DEVICE_IP.toString() });
    ASSERT_GE (changes.size(), 2);
    // The serial must be the first of the two properties to change. The address only has to appear
    // among the changes.
    EXPECT_EQ (changes[0], "SERIAL=ORV0000002");
    EXPECT_TRUE (changes.contains ("DEVICE_IP=127.0.0.3"));
}

// With a list long enough to reach the fixed ids, those ids keep their own meaning only.
TEST_F (MenuFixture, FixedIdsNeverChooseAUnit)
{
    std::vector<std::pair<juce::String, juce::String>> many;

    for (int i = 0; i < 300; ++i)
        many.push_back ({ "10.77." + juce::String (i / 200) + "." + juce::String (i % 200 + 2), "ORV" + juce::String (i).paddedLeft ('0', 7) });

    listUnits (state(), many);
    panel->buildMenu();

    // If identifyDevice were read as a unit index, the address and serial would change. Instead it
    // must open exactly one identify window.
    panel->handleMenuResult (MainMenu::identifyDevice);
    TestSupport::pumpFor (50);
    EXPECT_EQ (deviceIp(), "127.0.0.2");
    EXPECT_EQ (state()[SERIAL].toString(), "ORV0000001");
    EXPECT_EQ (windowsTitled (MainMenu::identifyTitle), 1);

    // A rescan clears DEVICE_IP and sets the searching flag, but keeps SERIAL.
    panel->handleMenuResult (MainMenu::rescanDevices);
    TestSupport::pumpFor (50);
    EXPECT_EQ (deviceIp(), "");
    EXPECT_TRUE ((bool) state()[DEVICE_FINDER_SEARCHING]);
    EXPECT_EQ (state()[SERIAL].toString(), "ORV0000001");
}

TEST_F (MenuFixture, EnteredAddressTable)
{
    // Applying the address already in use first shows that a well-formed entry raises no alert.
    panel->applyEnteredIp ("127.0.0.2");
    TestSupport::pumpFor (100);
    EXPECT_EQ (TestSupport::findAlertWindow (MainMenu::invalidIpTitle), nullptr);

    // Each text breaks one rule: too many parts, a part above 255, too few parts, non-digits, a
    // trailing space, and a leading zero.
    for (const auto* text : { "1.2.3.4.5", "999.0.0.1", "1.2.3", "a.b.c.d", "127.0.0.1 ", "01.2.3.4" })
    {
        SCOPED_TRACE (text);
        panel->applyEnteredIp (text);
        // The alert appears asynchronously, so the test waits up to two seconds for each one.
        ASSERT_TRUE (pumpUntil ([] { return TestSupport::findAlertWindow (MainMenu::invalidIpTitle) != nullptr; }, 2000));

        // Only one of the rejected entries is captured as a screenshot.
        if (juce::String (text) == "1.2.3.4.5")
            writeWindowScreenshot (MainMenu::invalidIpTitle, "invalid-ip-box");

        EXPECT_TRUE (closeAlert (MainMenu::invalidIpTitle));
        // A rejected entry must leave the address in use unchanged.
        EXPECT_EQ (deviceIp(), "127.0.0.2");
    }

    // After the rejections, a valid different address must still be applied.
    panel->applyEnteredIp ("127.0.0.3");
    EXPECT_TRUE (pumpUntil ([&] { return deviceIp() == "127.0.0.3"; }, 5000));
    EXPECT_EQ (TestSupport::findAlertWindow (MainMenu::invalidIpTitle), nullptr);
}

// The entry box: "OK" hands the text on; "Cancel" and Escape do nothing at all.
TEST_F (MenuFixture, EntryBoxCancelAndEscapeDoNothing)
{
    // The first pass dismisses with Cancel and the second with Escape.
    for (const bool escape : { false, true })
    {
        SCOPED_TRACE (escape);
        panel->handleMenuResult (MainMenu::setIpManually);
        auto* box = TestSupport::findAlertWindow ("Set IP Address");
        ASSERT_NE (box, nullptr);
        // The box opens prefilled with the address in use.
        EXPECT_EQ (box->getTextEditorContents ("text"), "127.0.0.2");
        // Invalid text is typed here so that, if a dismissal did hand the text on, the
        // invalid-address alert would appear.
        box->getTextEditor ("text")->setText ("junk");

        if (! escape)
            writeWindowScreenshot ("Set IP Address", "ip-entry-box");

        if (escape)
            static_cast<juce::Component*> (box)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        else
            ASSERT_TRUE (TestSupport::pressButton (*box, "Cancel"));

        ASSERT_TRUE (pumpUntil ([] { return TestSupport::findAlertWindow ("Set IP Address") == nullptr; }, 2000));
        // The extra 200 ms gives any late alert or address change time to appear before the
        // negative checks.
        TestSupport::pumpFor (200);
        EXPECT_EQ (TestSupport::findAlertWindow (MainMenu::invalidIpTitle), nullptr);
        EXPECT_EQ (deviceIp(), "127.0.0.2");
    }

    // Neither unit had a knob request during either dismissal.
    EXPECT_EQ (knobRequests (first) + knobRequests (*second), 0u);

    panel->handleMenuResult (MainMenu::setIpManually);
    auto* box = TestSupport::findAlertWindow ("Set IP Address");
    ASSERT_NE (box, nullptr);
    box->getTextEditor ("text")->setText ("127.0.0.3");
    // OK with a valid address switches the unit, which is the counterpart to the two dismissals.
    ASSERT_TRUE (TestSupport::pressButton (*box, "OK"));
    EXPECT_TRUE (pumpUntil ([&] { return deviceIp() == "127.0.0.3"; }, 5000));
}

TEST_F (MenuFixture, ShowIpShowsTheAddressInUse)
{
    panel->handleMenuResult (MainMenu::showIp);
    auto* box = TestSupport::findAlertWindow ("IP Address");
    ASSERT_NE (box, nullptr);
    // The accessible description joins the title and the message.
    EXPECT_EQ (box->getDescription(), "IP Address. 127.0.0.2");
    writeWindowScreenshot ("IP Address", "ip-address-box");
    EXPECT_TRUE (closeAlert ("IP Address"));

    // A preset load replaces the whole state: the menu follows the new one.
    auto loaded = state().createCopy();
    loaded.setProperty (DEVICE_IP, "127.0.0.3", nullptr);
    p->apvts.replaceState (loaded);

    panel->handleMenuResult (MainMenu::showIp);
    ASSERT_NE (TestSupport::findAlertWindow ("IP Address"), nullptr);
    EXPECT_EQ (TestSupport::findAlertWindow ("IP Address")->getDescription(), "IP Address. 127.0.0.3");
    EXPECT_TRUE (closeAlert ("IP Address"));

    // The entry box is also prefilled from the replaced state.
    panel->handleMenuResult (MainMenu::setIpManually);
    ASSERT_NE (TestSupport::findAlertWindow ("Set IP Address"), nullptr);
    EXPECT_EQ (TestSupport::findAlertWindow ("Set IP Address")->getTextEditorContents ("text"), "127.0.0.3");
}

// The real pace through the menu: the unit blinks after "OK" only.
TEST_F (MenuFixture, IdentifyAsksFirst)
{
    // The fixture uses a 60 ms interval. This restores the default so the blink runs at its real
    // pace.
    p->setIdentifyIntervalMs (PluginProcessor::defaultIdentifyIntervalMs);

    // Pressing Abort and closing the window must both cancel without blinking.
    for (const auto* answer : { "Abort", "close" })
    {
        SCOPED_TRACE (answer);
        panel->handleMenuResult (MainMenu::identifyDevice);
        auto* window = TestSupport::findTopLevelWindow (MainMenu::identifyTitle);
        ASSERT_NE (window, nullptr);

        if (juce::String (answer) == "close")
            window->userTriedToCloseWindow();
        else
            ASSERT_TRUE (TestSupport::pressButton (*window, answer));

        ASSERT_TRUE (pumpUntil ([] { return TestSupport::findTopLevelWindow (MainMenu::identifyTitle) == nullptr; }, 2000));
        // A full second gives a blink time to send a knob request if one had started.
        TestSupport::pumpFor (1000);
        EXPECT_EQ (knobRequests (first), 0u);
        EXPECT_FALSE (p->isIdentifyBlinking());
    }

    panel->handleMenuResult (MainMenu::identifyDevice);
    ASSERT_TRUE (TestSupport::pressButtonInWindow (MainMenu::identifyTitle, "OK"));
    // After OK, the blink sends control 0 exactly 21 values and then stops. The wait needs both
    // conditions and allows 15 s at the default interval.
    ASSERT_TRUE (pumpUntil ([&] { return LinkTest::valuesSentFor (first, 0).size() >= 21 && ! p->isIdentifyBlinking(); }, 15000));
    EXPECT_EQ (LinkTest::valuesSentFor (first, 0).size(), 21u);
    // The last value sent leaves control 0 at zero.
    EXPECT_EQ (first.control (0).value, 0.0);
}

// The menu button opens a real pop-up; down and return choose the first item.
TEST_F (MenuFixture, ThePopUpChoosesByKeys)
{
    // A menu closes itself when no window of the process has the focus, and the tests running beside this
    // one share its X server and take the focus now and then: a menu closed that way is opened again.
    panel->setWantsKeyboardFocus (true);
    // This is set only once a pop-up has taken both the down and return keys.
    bool chosen = false;

    for (int attempt = 0; attempt < 5 && ! chosen; ++attempt)
    {
        panel->grabKeyboardFocus();
        pumpUntil ([&] { return panel->hasKeyboardFocus (true); }, 1000);

        // A snapshot is taken before the click, so the pop-up is the showing component that was
        // not on the desktop before.
        const auto before = TestSupport::desktopComponents();
        panel->getMenuButton()->triggerClick();

        juce::Component::SafePointer<juce::Component> popup;
        ASSERT_TRUE (pumpUntil ([&]
        {
            for (auto* c : TestSupport::desktopComponents())
                if (std::find (before.begin(), before.end(), c) == before.end() && c->isShowing())
                    popup = c;

            return popup != nullptr;
        }, 3000));

        popup->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        TestSupport::pumpFor (100);

        // The SafePointer is null when the menu closed itself during the pump, and then the
        // attempt is repeated.
        if (popup == nullptr)
            continue;

        TestSupport::writeScreenshot (*popup, "main-menu");
        popup->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        chosen = true;
    }

    ASSERT_TRUE (chosen);
    // The first item opens the "IP Address" alert, so its appearance proves the keys chose it.
    ASSERT_TRUE (pumpUntil ([] { return TestSupport::findAlertWindow ("IP Address") != nullptr; }, 3000));
    EXPECT_EQ (TestSupport::findAlertWindow ("IP Address")->getDescription(), "IP Address. 127.0.0.2");
}

// Everything the editor opened goes with it and answers nothing; the blink does not depend on it.
TEST_F (MenuFixture, WindowsCloseWithTheEditor)
{
    // The fixture's panel is removed so that only the editor's own windows are counted.
    panel.reset();
    const auto desktopBefore = TestSupport::desktopComponents().size();

    {
        // OpenEditor lives only inside these braces, so the editor is destroyed at the closing
        // brace with its windows still open.
        EditorTest::OpenEditor editor (*p);
        ASSERT_NE (editor.get(), nullptr);
        editor.settle (50);
        auto& opened = editor.panel();

        opened.handleMenuResult (MainMenu::setIpManually);
        opened.handleMenuResult (MainMenu::identifyDevice);
        opened.handleMenuResult (MainMenu::aboutUs);
        opened.handleMenuResult (MainMenu::showIp);
        opened.showMenu();
        TestSupport::pumpFor (100);
        // The four windows plus the pop-up menu make more than four new desktop components.
        EXPECT_GT (TestSupport::desktopComponents().size(), desktopBefore + 4);
        // The panel's count of open windows excludes the pop-up menu.
        EXPECT_EQ (opened.getNumOpenWindows(), 4);
    }

    // The processor goes too. Any component still on the desktop is reported by type and name.
    p.reset();
    TestSupport::pumpFor (300);

    for (auto* c : TestSupport::desktopComponents())
        ADD_FAILURE() << "left on the desktop: " << typeid (*c).name() << " \"" << c->getName() << "\"";

    EXPECT_EQ (TestSupport::desktopComponents().size(), desktopBefore);
    // The identify window was never answered, so no blink ran and neither unit had a knob request.
    EXPECT_EQ (knobRequests (first) + knobRequests (*second), 0u);
}

// The device page writes the brightness once the editor has opened; an editor closed at once writes nothing.
TEST (EditorSettingsPages, BrightnessFollowsTheFirstEditor)
{
    REQUIRE_PRIVATE_NETWORK();

    // The first pass pumps the loop before closing the editor. The second closes it at once.
    for (const bool letTheLoopRun : { true, false })
    {
        SCOPED_TRACE (letTheLoopRun);
        PluginProcessor p;

        {
            EditorTest::OpenEditor editor (p);
            ASSERT_NE (editor.get(), nullptr);
            ASSERT_NE (editor.panel().getSettingsWindow(), nullptr);
            // The settings window exists as soon as the editor opens, but starts hidden.
            EXPECT_FALSE (editor.panel().getSettingsWindow()->isVisible());

            if (letTheLoopRun)
                TestSupport::pumpFor (50);
        }

        // Pumping after the editor is gone lets any pending write land before it is read.
        TestSupport::pumpFor (50);
        const auto brightness = p.apvts.state[BRIGHTNESS_SCREEN_LED];
        EXPECT_EQ (brightness, letTheLoopRun ? juce::var (10.0) : juce::var (0.5));
        // The value must be stored as a double in both passes.
        EXPECT_TRUE (brightness.isDouble());
    }
}
