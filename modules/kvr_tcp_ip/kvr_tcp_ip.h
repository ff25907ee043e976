#pragma once

#include "link/StateIds.h"
#include "link/StateMirror.h"
#include "link/StateWrites.h"
#include <juce_data_structures/juce_data_structures.h>
#include <atomic>

namespace KVR
{
    /** Reads the unit's own web pages: one HTTP/1.1 GET per call over a new TCP connection, returning the
        raw reply unparsed. Also probes whether a unit accepts TCP connections, and records the address
        it was last pointed at as SLAVE_CONNECTED_IP.

        Calls block their thread (the callers run them on pool threads, or briefly on the message thread)
        but every wait is bounded and sliced: stop(), or removing the pool job that called, ends it
        within 250 ms. Only strict dotted IPv4 addresses are ever connected to or written into a request.
    */
    class TcpIp : private juce::ValueTree::Listener
    {
    public:
        TcpIp (const juce::String& deviceName, juce::ValueTree& state, const StateMirror& mirror);
        ~TcpIp() override;

        /** What a request answers, with the values the device link has always used and logged. */
        enum RequestResult
        {
            replyRead = 1,
            noPage = -3,            // no page, or no valid address
            noConnection = -6,
            notSent = -7
        };

        /** What a probe answers. */
        enum PingResult
        {
            accepted = 1,
            notAccepted = 0,        // also when `ip` is no address
            noSocket = -1,
            modeNotRestored = -2    // the socket's mode could not be restored
        };

        /** The raw reply to a GET of `page` from the unit at `ip`, or UnitReply::error. */
        juce::String getPage (const juce::String& page, const juce::String& ip);

        /** The same request, answering a RequestResult. The reply goes to `reply` when given, and to the
            last response. */
        int requestPage (const juce::String& page, const juce::String& ip, juce::String* reply = nullptr);

        /** The reply of the last request that got as far as reading, whichever thread made it. */
        juce::String getLastResponse() const;

        /** Whether the unit at `ip` accepts a TCP connection on the HTTP port within 5 s (a PingResult). */
        int ping (const juce::String& ip);

        /** Records the address that a caller is about to probe as SLAVE_CONNECTED_IP (empty unless strict IPv4). */
        void setConnectedIp (const juce::String& ip);

        /** Ends every running request and probe within 250 ms; later ones fail at once. For the owner's shutdown. */
        void stop() noexcept                        { stopping = true; }
        bool isStopping() const;

        int getHttpPort() const noexcept            { return httpPort; }

        static constexpr int connectTimeoutMs = 2000;
        static constexpr int silenceTimeoutMs = 2000;   // a reply ends after this long without data
        static constexpr int replyDeadlineMs = 5000;    // and in any case this long after it began
        static constexpr int maxReplyBytes = 64 * 1024;
        static constexpr int pingTimeoutMs = 5000;

    private:
        struct Reply { int status; juce::String text; };
        Reply fetch (const juce::String& page, const juce::String& ip, int logLine);

        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
        void valueTreeRedirected (juce::ValueTree&) override;

        juce::ValueTree& state;
        const StateWriter stateWriter { state };
        const StateMirror& mirror;
        juce::Value deviceIp;
        int httpPort = 80;

        mutable juce::CriticalSection responseLock;
        juce::String lastResponse;

        std::atomic<bool> stopping { false };

        JUCE_DECLARE_NON_COPYABLE (TcpIp)
    };
} // namespace KVR
