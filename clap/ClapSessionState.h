#pragma once

#include "ClapAbi.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>

namespace OrvelClap
{
    /** The session blob in the VST3 build's exact layout: the processor's own state, then JUCE's private
        trailer holding the host's bypass, so a session moves between the two builds. */
    class ClapSessionState
    {
    public:
        /** Gives the processor's own state bytes. */
        using Capture = std::function<void (juce::MemoryBlock&)>;
        /** Takes the processor's state bytes; false when the processor refused them. */
        using Restore = std::function<bool (const void*, int)>;

        static constexpr uint64_t maxStreamBytes = 8u * 1024u * 1024u;

        ClapSessionState (Capture, Restore);

        bool save (const ClapAbi::OutputStream*, bool hostBypassed);

        /** Reads and checks the whole blob before anything changes; the host bypass found comes back. */
        bool load (const ClapAbi::InputStream*, bool& hostBypassed);

        /** The checks alone, on a blob already in memory: the processor's part and the bypass (off when the
            private tree is not the small one JUCE writes). */
        static bool split (const juce::MemoryBlock&, size_t& stateSize, bool& hostBypassed);

        static juce::MemoryBlock makeTrailer (bool hostBypassed);

    private:
        Capture capture;
        Restore restore;
    };
} // namespace OrvelClap
