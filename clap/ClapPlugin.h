#pragma once

#include "ClapAbi.h"
#include "ClapHostGate.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <functional>
#include <memory>

namespace OrvelClap
{
    class ClapEditor;
    class ClapEventLoop;
    class ClapParameters;
    class ClapSessionState;

    /** One plug-in instance as a CLAP host sees it: the plugin functions and their extensions, in front of
        a processor made on the host's main thread at init. */
    class ClapPlugin
    {
    public:
        using ProcessorFactory = std::function<std::unique_ptr<juce::AudioProcessor>()>;

        /** Allocates only: JUCE starts, and the processor is made, at the plug-in's init. Null for a host
            that is missing or too old. */
        static const ClapAbi::Plugin* create (const ClapAbi::Host*, const ClapAbi::PluginDescriptor*, ProcessorFactory);

        /** The instance behind a plugin pointer, null for anything that is not one of ours. */
        static ClapPlugin* from (const ClapAbi::Plugin*) noexcept;

        juce::AudioProcessor* getProcessor() const noexcept        { return processor.get(); }

    private:
        ClapPlugin (const ClapAbi::Host*, const ClapAbi::PluginDescriptor*, ProcessorFactory);
        ~ClapPlugin();

        bool init();
        void destroy();
        bool end();
        void detach();
        bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
        void deactivate();
        bool startProcessing();
        void stopProcessing();
        int32_t process (const ClapAbi::Process*) noexcept;
        const void* getExtension (const char* id) const;
        void onMainThread();
        void rescanIfPending();

        bool restoreProcessorState (const void* data, int size);
        bool loadState (const ClapAbi::InputStream*);
        void requestCallback() const;

        template <typename T>
        const T* hostExtension (const char* id) const
        {
            const ClapHostGate::Pass pass { hostGate };
            return pass && host->getExtension != nullptr ? static_cast<const T*> (host->getExtension (host, id)) : nullptr;
        }

        struct Thunks;

        ClapAbi::Plugin plugin {};
        const ClapAbi::Host* host;
        ClapHostGate hostGate;     // outlives every part that calls the host
        ProcessorFactory makeProcessor;

        const ClapAbi::HostParams* hostParams = nullptr;
        const ClapAbi::HostGui* hostGui = nullptr;
        const ClapAbi::HostTimerSupport* hostTimers = nullptr;
        const ClapAbi::HostPosixFdSupport* hostFds = nullptr;

        bool initialised = false, active = false, processing = false;
        uint32_t maxFramesAllowed = 0;
        std::atomic<bool> rescanPending { false };

        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceRuntime;
        std::unique_ptr<ClapEventLoop> eventLoop;
        std::unique_ptr<juce::AudioProcessor> processor;
        std::unique_ptr<ClapParameters> parameters;
        std::unique_ptr<ClapSessionState> sessionState;
        std::unique_ptr<ClapEditor> editor;

        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;

        JUCE_DECLARE_NON_COPYABLE (ClapPlugin)
    };
} // namespace OrvelClap
