/*
 * Builds the editor's popup menu from the state tree and maps its results back to entries. Fixed
 * items use ItemId values. Each found unit with a valid IPv4 address gets id firstDevice plus its
 * position, and its address and serial go into the caller's DeviceItems in the same order, so
 * deviceFor can turn a chosen id back into its entry. The address checks all rely on
 * KVR::Ipv4Address::isValid.
 */
#include "MainMenu.h"
#include "link/StateIds.h"
#include "platform/Ipv4Address.h"

namespace MainMenu
{
const char* const makerWebsite = "https://www.marvane.example/";
// The version text comes from the build's plug-in version macro.
const char* const version = JucePlugin_VersionString;
const char* const identifyTitle = "Identify Device";
const char* const identifyMessage = "This will blink the connected device's Bypass button for about 6 seconds so you "
                                    "can tell which physical unit this plugin is talking to. The bypass will engage "
                                    "and disengage rapidly during the blink - this briefly affects the live audio path.";
const char* const invalidIpTitle = "Invalid IP";
const char* const invalidIpMessage = "The entered IP address is not valid. Please try again.";

juce::PopupMenu build (const juce::ValueTree& state, DeviceItems& devices)
{
    juce::PopupMenu menu;
    menu.addItem (showIp, "ShowIP");
    menu.addItem (website, "Website");
    menu.addItem (checkForUpdates, "Check for available Updates");

    // Emptied first, so ids from an earlier menu can never map to a stale entry.
    devices.clear();
    juce::PopupMenu deviceMenu;

    for (const auto& unit : state.getChildWithName (KVR::DEVICE_IP_LIST))
    {
        // Skipped entries are not counted, so the ids stay contiguous and at most maxDevices units
        // are listed.
        if ((int) devices.size() >= maxDevices)
            break;

        const auto address = unit[KVR::DEVICE_IP].toString();

        if (! KVR::Ipv4Address::isValid (address))
            continue;

        // The id uses the size before the entry is added: the third kept unit gets 1002 and sits
        // at devices[2].
        deviceMenu.addItem (firstDevice + (int) devices.size(), address);
        devices.emplace_back (address, unit[KVR::SERIAL].toString());
    }

    // Enabled also when empty (JUCE's addSubMenu would grey it out).
    juce::PopupMenu::Item changeDevice ("Change Device");
    changeDevice.subMenu = std::make_unique<juce::PopupMenu> (std::move (deviceMenu));
    changeDevice.isEnabled = true;
    menu.addItem (std::move (changeDevice));
    menu.addItem (aboutUs, "About Us");
    menu.addItem (setIpManually, "Set IP Manually");
    menu.addItem (rescanDevices, "Rescan Devices");
    // Enabled only while the connection property is true; a missing property reads as false.
    menu.addItem (identifyDevice, "Identify Device", (bool) state[KVR::CONNECTION]);
    return menu;
}

const DeviceItems::value_type* deviceFor (int result, const DeviceItems& devices)
{
    // Result 1002 gives index 2; fixed item ids and the 0 of a dismissed menu give negative
    // indices and so nullptr.
    const auto index = result - firstDevice;
    return juce::isPositiveAndBelow (index, (int) devices.size()) ? &devices[(size_t) index] : nullptr;
}

EnteredAddress checkEnteredAddress (const juce::String& text, const juce::String& current)
{
    // Compared before validity, so retyping the current text reports unchanged even when that text
    // is not valid IPv4.
    if (text == current)
        return EnteredAddress::unchanged;

    return KVR::Ipv4Address::isValid (text) ? EnteredAddress::accepted : EnteredAddress::refused;
}

juce::String unitWebPage (const juce::String& address)
{
    return KVR::Ipv4Address::isValid (address) ? "http://" + address : juce::String();
}
} // namespace MainMenu
