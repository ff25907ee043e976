// The editor's main menu and the windows it opens.

#include "OrvelEditor.h"
#include "AboutUs.h"
#include "MessageBoxes.h"
#include "processor/PluginProcessor.h"

namespace
{
    constexpr int menuMinimumWidth = 150;
}

// Rebuilds the menu from the current state. MainMenu::build also refills deviceMenuItems, which
// handleMenuResult uses to turn a chosen id back into a unit, so the menu shown and the ids
// handled come from the same build.
const juce::PopupMenu& OrvelEditor::buildMenu()
{
    menu = std::make_unique<juce::PopupMenu> (MainMenu::build (apvts.state, deviceMenuItems));
    return *menu;
}

void OrvelEditor::showMenu()
{
    buildMenu();
    // The menu and its options are kept as members, not locals, because showMenuAsync returns
    // before the user picks anything.
    menuOptions = std::make_unique<juce::PopupMenu::Options> (juce::PopupMenu::Options()
                                                                  .withTargetComponent (menuButton.get())
                                                                  .withMinimumWidth (menuMinimumWidth));

    // JUCE answers 0 once the menu's target has gone, which may be after this editor.
    menuShowing = true;
    // The SafePointer turns null if the editor is deleted while the menu is open, so a late answer
    // is dropped instead of reaching a destroyed editor.
    menu->showMenuAsync (*menuOptions, [safeThis = juce::Component::SafePointer<OrvelEditor> (this)] (int result)
    {
        if (safeThis == nullptr)
            return;

        safeThis->menuShowing = false;
        safeThis->handleMenuResult (result);
    });
}

// Fixed ids are handled in the switch and return. Any other id, including 0 for a dismissed menu,
// goes on to the lookup among the found units, and nothing happens if it matches none.
void OrvelEditor::handleMenuResult (int result)
{
    switch (result)
    {
        case MainMenu::showIp:
            openWindows.track (MessageBoxes::showMessage (juce::MessageBoxIconType::InfoIcon, "IP Address",
                                                          apvts.state[KVR::DEVICE_IP].toString()));
            return;

        case MainMenu::website:
            // Opens the unit's page only when one can be formed from the current address;
            // otherwise the pick does nothing.
            if (const auto page = MainMenu::unitWebPage (deviceIpValue.toString()); page.isNotEmpty())
                juce::URL (page).launchInDefaultBrowser();
            return;

        case MainMenu::checkForUpdates:
            juce::URL (MainMenu::makerWebsite).launchInDefaultBrowser();
            return;

        case MainMenu::aboutUs:
            openWindows.track (new AboutUs ("About Us", findColour (juce::ResizableWindow::backgroundColourId, false),
                                            apvts.state[KVR::SERIAL].toString(), MainMenu::version, "Device Serial: "));
            return;

        case MainMenu::setIpManually:
            // The box answers later, when the editor may already be gone, so the SafePointer is
            // checked before the address is applied.
            openWindows.track (MessageBoxes::askForAddress (deviceIpValue.toString(),
                [safeThis = juce::Component::SafePointer<OrvelEditor> (this)] (const juce::String& text)
                {
                    if (safeThis != nullptr)
                        safeThis->applyEnteredIp (text);
                }));
            return;

        case MainMenu::rescanDevices:
            processor.rescanDevices();
            return;

        case MainMenu::identifyDevice:
            // The answer comes after the window closes. A weak reference lets the identify request
            // be skipped if the processor no longer exists, and Abort sends nothing.
            openWindows.track (new InfoWindow (MainMenu::identifyTitle, MainMenu::identifyMessage, "OK", "Abort",
                [weakProcessor = juce::WeakReference<KVR::PluginProcessor> (&processor)] (bool ok)
                {
                    if (ok && weakProcessor != nullptr)
                        weakProcessor->identifyDevice();
                }));
            return;

        default:
            break;
    }

    if (const auto* device = MainMenu::deviceFor (result, deviceMenuItems))
    {
        const auto [address, serial] = *device;

        // Picking the unit already in use changes nothing, so the preset bar is not rebuilt for
        // it.
        if (address == deviceIpValue.toString())
            return;

        processor.chooseDevice (address, serial);
        rebuildPresetPanel();
    }
}

void OrvelEditor::applyEnteredIp (const juce::String& text)
{
    // Only an accepted address reaches the processor and replaces the preset bar. A refused one
    // opens a warning, and an address equal to the current one does nothing.
    switch (MainMenu::checkEnteredAddress (text, deviceIpValue.toString()))
    {
        case MainMenu::EnteredAddress::accepted:
            processor.setDeviceIp (text);
            rebuildPresetPanel();
            break;

        case MainMenu::EnteredAddress::refused:
            openWindows.track (MessageBoxes::showMessage (juce::MessageBoxIconType::WarningIcon, MainMenu::invalidIpTitle,
                                                          MainMenu::invalidIpMessage));
            break;

        case MainMenu::EnteredAddress::unchanged:
            break;
    }
}

void OrvelEditor::showUnavailable (const juce::String& reason)
{
    // One at a time; a newer reason does not replace the one shown.
    if (unavailableWindow == nullptr)
        unavailableWindow = openWindows.track (new InfoWindow ("Device unavailable", reason, "OK", {}, {}));
}
