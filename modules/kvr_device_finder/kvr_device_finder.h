#pragma once

#include "link/StateIds.h"
#include "link/StateMirror.h"
#include "link/StateWrites.h"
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

        /** The answers of the checks and searches below, with the values the device link has always used. */
        enum Result
        {
            found = 1,                      // reachable, the right unit, or a unit taken
            otherSerial = 2,                // the right kind of unit with another serial
            notFound = -1,                  // unreachable, the wrong unit, a bad reply, or nothing taken
            noReply = -2,                   // no reply; after a sweep: its only unit is unreachable
            noneAnswered = -10,             // no unit answered the sweep
            severalUntaken = 10,            // several answered and none was taken, no serial held
            severalUntakenSerialHeld = 12   // the same while a serial is held
        };

        /** queryDevicePort's answer when it learnt no port. */
        static constexpr int noPort = -1;

        /** The serial number of the unit at `ip`, or UnitReply::error. */
        juce::String GetSerialFromDevice (const juce::String& ip);

        /** The stream port that the unit at `ip` names (also published as DEVICE_PORT); noPort on failure
            or when the number names no port (outside 0..65535), 0 when "port" is followed by no number. */
        int queryDevicePort (const juce::String& ip);

        /** found when the unit at `ip` accepts a connection within three tries of 5 s, else notFound. */
        int isDeviceReachable (const juce::String& ip);

        /** Whether the unit at `ip` is the one sought, judged by SERIAL and DEVICE_NAME: found, otherSerial,
            notFound (wrong unit or bad reply) or noReply. */
        int CheckRightDevice (const juce::String& ip);

        /** found when the unit at DEVICE_IP is the right one, else notFound. */
        int tryStoredIp();

        /** Picks a unit from a broadcast sweep: found (its address goes to `chosenIp` when given), notFound
            (the sweep or the chosen unit's serial failed), noReply (the only unit is unreachable),
            noneAnswered, or severalUntaken / severalUntakenSerialHeld. */
        int searchViaBroadcast (juce::String* chosenIp = nullptr);

        /** The stored address, then a broadcast sweep; publishes the outcome. found (also when several
            units are left for the caller to choose from), else notFound. */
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
        const StateWriter stateWriter { state };
        const StateMirror& mirror;
        juce::ValueTree nameArray;
        std::mutex portLock;

        JUCE_DECLARE_NON_COPYABLE (DeviceFinder)
    };
} // namespace KVR
