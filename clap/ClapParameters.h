#pragma once

#include "ClapAbi.h"
#include "ClapHostGate.h"
#include "processor/ScopedThreadMark.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <vector>

namespace OrvelClap
{
    /** The processor's parameters as a CLAP host sees them: plain values under numeric ids in host order,
        then the host's own bypass. Carries host events in and the processor's own changes out. */
    class ClapParameters : private juce::AudioProcessorListener
    {
    public:
        /** "byps", as the VST3 build names its host bypass. */
        static constexpr ClapAbi::Id hostBypassId = 0x62797073u;
        static constexpr int maxParameters = 64;

        ClapParameters (juce::AudioProcessor&, const ClapAbi::Host*, const ClapAbi::HostParams*, ClapHostGate&);
        ~ClapParameters() override;

        uint32_t count() const noexcept                      { return (uint32_t) entries.size(); }
        bool getInfo (uint32_t index, ClapAbi::ParamInfo*) const;
        bool getValue (ClapAbi::Id, double*) const;
        bool valueToText (ClapAbi::Id, double value, char* out, uint32_t capacity) const;
        bool textToValue (ClapAbi::Id, const char* text, double* out) const;

        /** Applies the host's events, then hands over the pending changes of the plug-in's own. */
        void flush (const ClapAbi::InputEvents*, const ClapAbi::OutputEvents*) noexcept;
        void applyInputEvents (const ClapAbi::InputEvents*) noexcept;
        void emitPendingChanges (const ClapAbi::OutputEvents*) noexcept;

        bool isHostBypassed() const noexcept                 { return hostBypass.load (std::memory_order_relaxed); }
        void setHostBypassed (bool b) noexcept               { hostBypass.store (b); }

        /** While one is held, the changes made on its thread are not reported to the host (a session being
            restored there); those of other threads, an editor's knob on the message thread, still are. */
        class ScopedQuiet
        {
        public:
            explicit ScopedQuiet (const ClapParameters& p) noexcept : mark (&p) {}

        private:
            KVR::ScopedThreadMark mark;
        };

        /** Marks the calling thread as being inside process or flush: no request_flush from there. */
        struct ScopedAudioCall
        {
            ScopedAudioCall() noexcept;
            ~ScopedAudioCall();
            bool previous;
        };

    private:
        struct Entry
        {
            ClapAbi::Id id = 0;
            juce::AudioProcessorParameter* parameter = nullptr;   // null for the host bypass
            juce::RangedAudioParameter* ranged = nullptr;          // the same, when it has a range
            bool isSwitch = false;
            double minValue = 0.0, maxValue = 1.0;
        };

        enum PendingFlags : uint32_t { pendingBegin = 1, pendingValue = 2, pendingEnd = 4 };

        struct Pending
        {
            std::atomic<float> normalised { 0.0f };
            std::atomic<uint32_t> flags { 0 };
        };

        const Entry* find (ClapAbi::Id) const noexcept;
        double toPlain (const Entry&, float normalised) const noexcept;
        float toNormalised (const Entry&, double plain) const noexcept;
        double currentPlain (const Entry&) const noexcept;
        void applyValue (const Entry&, double plain) noexcept;
        void markPending (int index, uint32_t flag, float normalised, bool withValue);

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override;
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

        juce::AudioProcessor& processor;
        const ClapAbi::Host* host;
        const ClapAbi::HostParams* hostParams;
        ClapHostGate& hostGate;
        std::vector<Entry> entries;
        std::array<Pending, maxParameters> pending;
        std::atomic<bool> hostBypass { false };
    };
} // namespace OrvelClap
