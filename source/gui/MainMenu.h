#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <utility>
#include <vector>

/** The editor's main menu: its items, the found units under "Change Device", and the checks of the
    addresses it hands on. The editor shows it and runs the chosen action. */
namespace MainMenu
{
    enum ItemId
    {
        showIp = 1,
        website = 2,
        checkForUpdates = 3,
        aboutUs = 5,
        setIpManually = 6,
        rescanDevices = 100,
        identifyDevice = 102,
        firstDevice = 1000     // the found units follow, clear of the fixed ids
    };

    /** As many units as a broadcast sweep lists. */
    constexpr int maxDevices = 256;

    /** (address, serial number) of each "Change Device" entry, in menu order. */
    using DeviceItems = std::vector<std::pair<juce::String, juce::String>>;

    extern const char* const makerWebsite;
    extern const char* const version;
    extern const char* const identifyTitle;
    extern const char* const identifyMessage;
    extern const char* const invalidIpTitle;
    extern const char* const invalidIpMessage;

    /** The menu for the state as it is now; `devices` is refilled with the entries of "Change Device"
        (the found units whose address is strict IPv4, at most maxDevices). */
    juce::PopupMenu build (const juce::ValueTree& state, DeviceItems& devices);

    /** The found unit that a menu result stands for; nullptr for any other result. */
    const DeviceItems::value_type* deviceFor (int result, const DeviceItems& devices);

    enum class EnteredAddress { accepted, refused, unchanged };

    /** A typed address: accepted only as strict dotted IPv4 other than the current one; the current one
        again changes nothing. */
    EnteredAddress checkEnteredAddress (const juce::String& text, const juce::String& current);

    /** The unit's own web page, "http://" and the address; empty unless the address is strict IPv4 (the
        browser is started through a shell on Linux). */
    juce::String unitWebPage (const juce::String& address);
}
