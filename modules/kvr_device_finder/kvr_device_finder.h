#pragma once

#include "link/StateIds.h"
#include "link/StateMirror.h"
#include <juce_data_structures/juce_data_structures.h>
#include <mutex>

namespace KVR
{
    class TcpIp;
    class Broadcast;

    /** Identifies and finds the unit: its serial from "/dinfo", its stream port from "/info", whether it
        accepts connections, whether the unit at an address is the right one, and a whole search (the
        stored address first, then a broadcast sweep) whose outcome goes into the state tree.

        Calls run on their caller's thread and block it for their network work (bounded, and ended
        promptly when the HTTP client is stopped or the calling pool job is removed). State writes made
        off the message thread are posted there in order, each holding the tree, so they may outlive
        this object. Reads of the state off the message thread go through the state mirror.
    */
    class DeviceFinder
    {
    public:
        DeviceFinder (TcpIp* tcpIp, Broadcast* broadcast, juce::ValueTree& state, const StateMirror& mirror);

        /** The serial number of the unit at `ip`, or "Error". */
        juce::String GetSerialFromDevice (const juce::String& ip);

        /** The stream port that the unit at `ip` names (also published as DEVICE_PORT); -1 on failure or
            when the number names no port (outside 0..65535), 0 when "port" is followed by no number. */
        int queryDevicePort (const juce::String& ip);

        /** 1 when the unit at `ip` accepts a connection within three tries of 5 s, else -1. */
        int isDeviceReachable (const juce::String& ip);

        /** Whether the unit at `ip` is the one sought, judged by SERIAL and DEVICE_NAME: 1 yes, 2 right kind
            but another serial, -1 wrong unit or bad reply, -2 no reply. */
        int CheckRightDevice (const juce::String& ip);

        /** 1 when the unit at DEVICE_IP is the right one, else -1. */
        int tryStoredIp();

        /** Picks a unit from a broadcast sweep: 1 chosen (its address goes to `chosenIp` when given), -1 the
            sweep or the chosen unit's serial failed, -2 the only unit is unreachable, -10 none answered,
            10 or 12 several answered and none was taken (without or with a stored serial). */
        int searchViaBroadcast (juce::String* chosenIp = nullptr);

        /** The stored address, then a broadcast sweep; publishes the outcome. 1 found (or several units
            left for the caller to choose from), -1 not. */
        int searchDevice();

    private:
        int tryStoredIp (const juce::String& ip);
        juce::String storedSerial() const;
        void log (int code, const juce::String& message, int line) const;
        void publishProperty (const juce::Identifier& property, const juce::var& value) const;
        void appendSerialEntry (const juce::String& serial) const;
        bool isStopping() const;

        TcpIp* tcpIp;
        Broadcast* broadcast;
        juce::ValueTree& state;
        const StateMirror& mirror;
        juce::ValueTree nameArray;
        std::mutex portLock;

        JUCE_DECLARE_NON_COPYABLE (DeviceFinder)
    };
} // namespace KVR
