/*
 * Gives every state-tree property and child type one shared name, so the writers (the UDP
 * receiver) and the readers (the state mirror and the processor) refer to the same entries.
 */
#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Names of the state tree's properties and child types. Every module that touches the tree
// includes this header; juce::Identifier pools its text, so each module's copies compare equal.
// The order is the order of construction at load time.
namespace KVR
{
    static const juce::Identifier PORT { "PORT" };
    static const juce::Identifier METER_IMAGE_INDEX { "METER_IMAGE_INDEX" };
    static const juce::Identifier NUM_METER_IMAGES { "NUM_METER_IMAGES" };
    static const juce::Identifier KNOB_RESOLUTION { "KNOB_RESOLUTION" };
    static const juce::Identifier BRIGHTNESS_SCREEN_LED { "BRIGHTNESS_SCREEN_LED" };
    static const juce::Identifier BALANCE { "BALANCE" };
    static const juce::Identifier LIMIT_FPS { "LIMIT_FPS" };
    static const juce::Identifier PLUGIN_SIZE { "PLUGIN_SIZE" };
    static const juce::Identifier DUAL_MONO { "DUAL_MONO" };
    static const juce::Identifier PROTOOLS_IGNORE { "PROTOOLS_IGNORE" };
    static const juce::Identifier TCP_QUIT { "TCP_QUIT" };
    static const juce::Identifier TCP_EXIT { "TCP_EXIT" };
    static const juce::Identifier SLAVE_CONNECTED_IP { "SLAVE_CONNECTED_IP" };
    static const juce::Identifier BROADCAST { "BROADCAST" };
    static const juce::Identifier BROADCAST_DOWN { "BROADCAST_DOWN" };
    // Mirrored as text behind the mirror's spin lock for reading off the message thread.
    static const juce::Identifier DEVICE_NAME { "DEVICE_NAME" };
    static const juce::Identifier DEVICE_FINDER { "DEVICE_FINDER" };
    // Read as an int; a value above zero together with a non-empty DEVICE_IP makes the receiver
    // subscribe at the hub on that port, and a removed property reads as 0, which stops it.
    static const juce::Identifier DEVICE_PORT { "DEVICE_PORT" };
    // Text form of the unit's IPv4 address; the mirror parses it to a host-order number (0 when it
    // does not parse), and the receiver drops datagrams from every other sender and reports whose
    // sender no longer equals this text.
    static const juce::Identifier DEVICE_IP { "DEVICE_IP" };
    static const juce::Identifier DEVICE_IP_LIST { "DEVICE_IP_LIST" };
    static const juce::Identifier DEVICE_COUNT { "DEVICE_COUNT" };
    static const juce::Identifier DEVICE_CHECKER { "DEVICE_CHECKER" };
    static const juce::Identifier DEVICE_FINDER_RESULT { "DEVICE_FINDER_RESULT" };
    static const juce::Identifier DEVICE_FINDER_SEARCHING { "DEVICE_FINDER_SEARCHING" };
    static const juce::Identifier DEVICE_KVR_TYPE { "DEVICE_KVR_TYPE" };
    static const juce::Identifier DNAME_ARRAY { "DNAME_ARRAY" };
    static const juce::Identifier DNAME_ITEM { "DNAME_ITEM" };
    // Mirrored as a bool for isConnected.
    static const juce::Identifier CONNECTION { "CONNECTION" };
    static const juce::Identifier EXIT_LOAD_AND_SAFE { "EXIT_LOAD_AND_SAFE" };
    static const juce::Identifier SERVER { "SERVER" };
    static const juce::Identifier SLAVE_INDEX { "SLAVE_INDEX" };
    static const juce::Identifier IMAGE_PATH { "IMAGE_PATH" };
    static const juce::Identifier APPDATA_PATH { "APPDATA_PATH" };
    static const juce::Identifier IP_LOADED { "IP_LOADED" };
    static const juce::Identifier KONNEKTOR_SKALE { "KONNEKTOR_SKALE" };
    static const juce::Identifier IMAGE_LEVEL { "IMAGE_LEVEL" };
    static const juce::Identifier IMAGE_STATE { "IMAGE_STATE" };
    static const juce::Identifier PLUGIN_HEIGHT { "PLUGIN_HEIGHT" };
    static const juce::Identifier PLUGIN_WIDTH { "PLUGIN_WIDTH" };
    static const juce::Identifier BACKGROUND_COLOUR { "BACKGROUND_COLOUR" };
    static const juce::Identifier FRAME_COLOUR { "FRAME_COLOUR" };
    // Mirrored as text, like DEVICE_NAME.
    static const juce::Identifier SERIAL { "SERIAL" };
    static const juce::Identifier SERIAL_ARRAY { "SERIAL_ARRAY" };
    static const juce::Identifier SERIAL_ARRAY_ITEM { "SERIAL_ARRAY_ITEM" };
    static const juce::Identifier SERIAL_ALERT_WRONG_SERIAL { "SERIAL_ALERT_WRONG_SERIAL" };
    static const juce::Identifier TOGGLE_KONNEKTOR_SKALE { "TOGGLE_KONNEKTOR_SKALE" };
    static const juce::Identifier KNOB_SOLUTION_TOGGLE { "KNOB_SOLUTION_TOGGLE" };
    static const juce::Identifier IN_SEND_SEQUENCE { "IN_SEND_SEQUENCE" };
    static const juce::Identifier SEARCHING_DEVICE_NUMBER { "SEARCHING_DEVICE_NUMBER" };
    static const juce::Identifier PLUGIN_COUNT { "PLUGIN_COUNT" };
    static const juce::Identifier BYPASS { "BYPASS" };
    static const juce::Identifier AUTOGAIN { "AUTOGAIN" };
    // Used three ways: as a root property that the receiver's constructor sets to false, as the
    // type of a child under each PARAM child, and as that child's property holding the flag for
    // the control the PARAM's "id" names.
    static const juce::Identifier MANUAL_OVERRIDE { "MANUAL_OVERRIDE" };
    static const juce::Identifier INITIALIZED { "INITIALIZED" };
    static const juce::Identifier COMP { "COMP" };
    static const juce::Identifier UNUSED_22 { "22" };
    // Mirrored as a bool for isPluginInit.
    static const juce::Identifier PLUGIN_INIT { "PLUGIN_INIT" };
    static const juce::Identifier MOUSE_DRAG { "MOUSE_DRAG" };
    // Written only on the message thread by the receiver; when the value would not change, a
    // change message is still sent, so listeners hear that a unit which never streamed timed out.
    static const juce::Identifier UDP_CONNECTED { "UDP_CONNECTED" };
    static const juce::Identifier UDP_JSON_DATA { "UDP_JSON_DATA" };
    // Written right after UDP_CONNECTED in the same posted call, so a listener of either sees the
    // pair that belongs together.
    static const juce::Identifier UDP_CONNECTION_REASON { "UDP_CONNECTION_REASON" };
    // The head of a report up to "]]", closed with a brace and a double quote; written only while
    // the report's sender still equals DEVICE_IP.
    static const juce::Identifier UDP_JSON_DATA_KNOBS { "UDP_JSON_DATA_KNOBS" };
    // The tail of the same report after "]]," and one more character, opened with "{".
    static const juce::Identifier UDP_JSON_DATA_COMP { "UDP_JSON_DATA_COMP" };
    // Mirrored as an int, and read as 80 when the property is absent.
    static const juce::Identifier HTTP_PORT { "HTTP_PORT" };

    // Why this instance holds no unit although a serial is held; read by the editor, never kept in a preset.
    static const juce::Identifier ARBITRATION_REASON { "ARBITRATION_REASON" };
} // namespace KVR
