/*
 * Checks MainMenu::build against state trees made by stateWithUnits: the fixed items and their
 * ids, the device sub-menu filled from the DEVICE_IP_LIST children, and the DeviceItems list that
 * deviceFor uses to turn a chosen menu id back into an address and serial. Further tables cover
 * the checks on a manually entered address and the unit web page link, both of which accept only
 * strict dotted addresses.
 */
#include "gui/MainMenu.h"
#include "link/StateIds.h"
#include <gtest/gtest.h>
#include <set>

using namespace KVR;

namespace
{
    struct Item { int id; juce::String text; bool enabled; bool hasSubMenu; };

    // Walks only the top level of the menu; sub-menu items are read by calling this again on
    // subMenuOf's result.
    std::vector<Item> itemsOf (const juce::PopupMenu& menu)
    {
        std::vector<Item> items;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            items.push_back ({ item.itemID, item.text, item.isEnabled, item.subMenu != nullptr });
        }

        return items;
    }

    const juce::PopupMenu* subMenuOf (const juce::PopupMenu& menu, const juce::String& text)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().text == text)
                return it.getItem().subMenu.get();

        return nullptr;
    }

    // One DEVICE_IP child per address, in the given order, with serial "ORV000000" followed by the
    // index, so index 2 gets "ORV0000002".
    juce::ValueTree stateWithUnits (const juce::StringArray& addresses, bool connection = false)
    {
        juce::ValueTree state ("ORVELRC");
        state.setProperty (CONNECTION, connection, nullptr);
        juce::ValueTree list (DEVICE_IP_LIST);

        for (int i = 0; i < addresses.size(); ++i)
        {
            juce::ValueTree unit (DEVICE_IP);
            unit.setProperty (DEVICE_IP, addresses[i], nullptr);
            unit.setProperty (SERIAL, "ORV000000" + juce::String (i), nullptr);
            list.appendChild (unit, nullptr);
        }

        state.appendChild (list, nullptr);
        return state;
    }
}

TEST (MainMenuStructure, ItemsInOrderAndIdentifyOnlyWhileConnected)
{
    for (const bool connection : { false, true })
    {
        SCOPED_TRACE (connection);
        // Starts with a stale entry that build must clear, since the devices list is expected
        // empty at the end.
        MainMenu::DeviceItems devices { { "stale", "entry" } };
        const auto menu = MainMenu::build (stateWithUnits ({}, connection), devices);
        const auto items = itemsOf (menu);

        ASSERT_EQ (items.size(), 8u);
        const std::vector<std::pair<int, juce::String>> expected {
            { 1, "ShowIP" }, { 2, "Website" }, { 3, "Check for available Updates" }, { 0, "Change Device" },
            { 5, "About Us" }, { 6, "Set IP Manually" }, { 100, "Rescan Devices" }, { 102, "Identify Device" } };

        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_EQ (items[i].text, expected[i].second);
            // Only the fourth item, "Change Device", carries a sub-menu, and its id is not
            // checked.
            EXPECT_EQ (items[i].hasSubMenu, i == 3);

            if (i != 3)
            {
                EXPECT_EQ (items[i].id, expected[i].first);
            }

            // Only "Identify Device" depends on the connection flag; every other item stays
            // enabled.
            EXPECT_EQ (items[i].enabled, i == 7 ? connection : true) << items[i].text;
        }

        // An empty list still gives the sub-menu, empty.
        ASSERT_NE (subMenuOf (menu, "Change Device"), nullptr);
        EXPECT_EQ (subMenuOf (menu, "Change Device")->getNumItems(), 0);
        EXPECT_TRUE (devices.empty());
    }
}

TEST (MainMenuStructure, FoundUnitsInListOrderAndOnlyStrictAddresses)
{
    MainMenu::DeviceItems devices;
    // Of six entries only three are strict dotted quads: too many parts, an empty text and an
    // octet above 255 are left out.
    const auto menu = MainMenu::build (stateWithUnits ({ "10.77.0.3", "1.2.3.4.5", "10.77.0.2", "", "999.0.0.1", "127.0.0.2" }),
                                       devices);
    const auto units = itemsOf (*subMenuOf (menu, "Change Device"));

    ASSERT_EQ (units.size(), 3u);
    EXPECT_EQ (units[0].text, "10.77.0.3");
    EXPECT_EQ (units[1].text, "10.77.0.2");
    EXPECT_EQ (units[2].text, "127.0.0.2");

    ASSERT_EQ (devices.size(), 3u);

    for (size_t i = 0; i < units.size(); ++i)
    {
        const auto* device = MainMenu::deviceFor (units[i].id, devices);
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->first, units[i].text);
    }

    // The second unit shown came from the third list entry, so it keeps the serial of its list
    // position, not of its menu position.
    EXPECT_EQ (devices[1].second, "ORV0000002");
}

// A long list never takes the fixed ids, and the fixed ids never choose a unit.
TEST (MainMenuStructure, ALongListKeepsClearOfTheFixedIds)
{
    juce::StringArray addresses;

    // The third octet is 0 for the first 200 entries and 1 after, and the last runs from 2 to 201,
    // so all 300 addresses are distinct and valid.
    for (int i = 0; i < 300; ++i)
        addresses.add ("10.77." + juce::String (i / 200) + "." + juce::String (i % 200 + 2));

    MainMenu::DeviceItems devices;
    const auto menu = MainMenu::build (stateWithUnits (addresses), devices);
    const auto units = itemsOf (*subMenuOf (menu, "Change Device"));

    // The menu may cut the list, but it must keep at most 256 units and exactly one devices entry
    // per unit shown.
    EXPECT_LE (units.size(), 256u);
    EXPECT_EQ (units.size(), devices.size());
    std::set<int> ids;

    for (const auto& unit : units)
    {
        ids.insert (unit.id);

        for (const int fixed : { 1, 2, 3, 5, 6, 100, 102 })
            EXPECT_NE (unit.id, fixed);
    }

    EXPECT_EQ (ids.size(), units.size());

    // The fixed item ids, 0 and unrelated numbers must never resolve to a unit.
    for (const int result : { 0, 1, 2, 3, 4, 5, 6, 7, 100, 102, -1, 999 })
        EXPECT_EQ (MainMenu::deviceFor (result, devices), nullptr) << result;
}

TEST (MainMenuAddresses, EnteredAddressTable)
{
    using E = MainMenu::EnteredAddress;
    struct Case { const char* text; E expected; };
    // A trailing space or a leading zero makes a text refused; a text equal to the current address
    // is unchanged rather than accepted.
    const Case cases[] = {
        { "127.0.0.3", E::accepted }, { "10.77.0.3", E::accepted },
        { "1.2.3.4.5", E::refused }, { "999.0.0.1", E::refused }, { "1.2.3", E::refused }, { "a.b.c.d", E::refused },
        { "127.0.0.1 ", E::refused }, { "01.2.3.4", E::refused }, { "", E::refused },
        { "127.0.0.2", E::unchanged },
    };

    for (const auto& c : cases)
        EXPECT_EQ (MainMenu::checkEnteredAddress (c.text, "127.0.0.2"), c.expected) << c.text;

    // With no current unit, an empty text is nothing new.
    EXPECT_EQ (MainMenu::checkEnteredAddress ("", ""), E::unchanged);
}

TEST (MainMenuAddresses, TheUnitsWebPageOnlyForAStrictAddress)
{
    // Only a strict address is turned into a link; anything else, including text carrying shell
    // characters, gives an empty string.
    EXPECT_EQ (MainMenu::unitWebPage ("127.0.0.2"), "http://127.0.0.2");
    EXPECT_EQ (MainMenu::unitWebPage (""), "");
    EXPECT_EQ (MainMenu::unitWebPage ("1.2.3.4\"; touch x; \""), "");
}
