#include "ClapPlugin.h"
#include "ClapEditor.h"
#include "ClapEventLoop.h"
#include "ClapParameters.h"
#include "ClapSessionState.h"
#include "processor/CheckedStateRestore.h"
#include "processor/StoppableUnitLink.h"
#include "platform/PlatformLibrary.h"
#include <cmath>
#include <cstring>

namespace OrvelClap
{
namespace
{
    constexpr uint32_t numChannels = 2;
    constexpr uint32_t maxSupportedFrames = 1u << 20;

    // A host's call returns promptly; a destroy that gives up waits no longer for one under way.
    constexpr int hostCallWaitMs = 1000;
}

//==============================================================================
struct ClapPlugin::Thunks
{
    static bool init (const ClapAbi::Plugin* p)                    { auto* s = from (p); return s != nullptr && s->init(); }
    static void destroy (const ClapAbi::Plugin* p)                 { if (auto* s = from (p)) s->destroy(); }
    static bool activate (const ClapAbi::Plugin* p, double r, uint32_t mn, uint32_t mx)
                                                                   { auto* s = from (p); return s != nullptr && s->activate (r, mn, mx); }
    static void deactivate (const ClapAbi::Plugin* p)              { if (auto* s = from (p)) s->deactivate(); }
    static bool startProcessing (const ClapAbi::Plugin* p)         { auto* s = from (p); return s != nullptr && s->startProcessing(); }
    static void stopProcessing (const ClapAbi::Plugin* p)          { if (auto* s = from (p)) s->stopProcessing(); }
    static void reset (const ClapAbi::Plugin*)                     {}
    static int32_t process (const ClapAbi::Plugin* p, const ClapAbi::Process* data)
                                                                   { auto* s = from (p); return s != nullptr ? s->process (data) : ClapAbi::processError; }
    static const void* getExtension (const ClapAbi::Plugin* p, const char* id)
                                                                   { auto* s = from (p); return s != nullptr ? s->getExtension (id) : nullptr; }
    static void onMainThread (const ClapAbi::Plugin* p)            { if (auto* s = from (p)) s->onMainThread(); }

    static ClapParameters* parametersOf (const ClapAbi::Plugin* p)
    {
        auto* s = from (p);
        return s != nullptr && s->initialised ? s->parameters.get() : nullptr;
    }

    /** Runs a window call on the message thread the instance's editor lives on; false without an instance
        or where that thread did not take it. */
    template <typename Call>
    static bool onEditor (const ClapAbi::Plugin* p, Call&& call)
    {
        auto* s = from (p);

        if (s == nullptr || ! s->initialised)
            return false;

        bool result = false;
        return s->eventLoop->callOnMessageThread ([&] { result = call (*s->editor); }) && result;
    }

    /** The initialised instance behind a main-thread call that needs JUCE's loop running, with the loop
        attached to the host's: some hosts never answer request_callback. */
    static ClapPlugin* withLoop (const ClapAbi::Plugin* p)
    {
        auto* s = from (p);

        if (s == nullptr || ! s->initialised)
            return nullptr;

        s->eventLoop->attach();
        return s;
    }

    // Audio ports: one stereo pair in, one out.
    static uint32_t portCount (const ClapAbi::Plugin* p, bool)     { return from (p) != nullptr ? 1u : 0u; }

    static bool portGet (const ClapAbi::Plugin* p, uint32_t index, bool isInput, ClapAbi::AudioPortInfo* info)
    {
        if (from (p) == nullptr || index != 0 || info == nullptr)
            return false;

        std::memset (info, 0, sizeof (*info));
        info->id = 0;
        std::strcpy (info->name, isInput ? "Input" : "Output");
        info->flags = ClapAbi::portIsMain;
        info->channelCount = numChannels;
        info->portType = ClapAbi::ids::portStereo;
        info->inPlacePair = 0;
        return true;
    }

    static uint32_t paramCount (const ClapAbi::Plugin* p)          { auto* m = parametersOf (p); return m != nullptr ? m->count() : 0u; }
    static bool paramInfo (const ClapAbi::Plugin* p, uint32_t i, ClapAbi::ParamInfo* info)
                                                                   { auto* m = parametersOf (p); return m != nullptr && m->getInfo (i, info); }
    static bool paramValue (const ClapAbi::Plugin* p, ClapAbi::Id id, double* v)
                                                                   { auto* m = parametersOf (p); return m != nullptr && m->getValue (id, v); }
    static bool paramToText (const ClapAbi::Plugin* p, ClapAbi::Id id, double v, char* out, uint32_t cap)
                                                                   { auto* m = parametersOf (p); return m != nullptr && m->valueToText (id, v, out, cap); }
    static bool paramFromText (const ClapAbi::Plugin* p, ClapAbi::Id id, const char* text, double* v)
                                                                   { auto* m = parametersOf (p); return m != nullptr && m->textToValue (id, text, v); }
    static void paramFlush (const ClapAbi::Plugin* p, const ClapAbi::InputEvents* in, const ClapAbi::OutputEvents* out)
    {
        auto* s = from (p);

        if (s != nullptr && s->initialised)
            s->parameters->flush (in, out);
    }

    static bool stateSave (const ClapAbi::Plugin* p, const ClapAbi::OutputStream* out)
    {
        auto* s = withLoop (p);
        return s != nullptr && s->sessionState->save (out, s->parameters->isHostBypassed());
    }

    static bool stateLoad (const ClapAbi::Plugin* p, const ClapAbi::InputStream* in)
    {
        auto* s = withLoop (p);
        return s != nullptr && s->loadState (in);
    }

    // What the window offers is answered alike to every host: the instance that creates one finds out
    // there whether its events can be served.
    static bool guiApiSupported (const ClapAbi::Plugin* p, const char* api, bool floating)
                                                                   { auto* s = from (p); return s != nullptr && s->initialised && s->editor->isApiSupported (api, floating); }
    static bool guiPreferredApi (const ClapAbi::Plugin* p, const char** api, bool* floating)
    {
        auto* s = from (p);

        if (s == nullptr || ! s->initialised || api == nullptr || floating == nullptr)
            return false;

        *api = ClapEditor::nativeApi();
        *floating = false;
        return true;
    }
    static bool guiCreate (const ClapAbi::Plugin* p, const char* api, bool floating)
    {
        auto* s = withLoop (p);
        return s != nullptr && s->eventLoop->canServeEditor()
            && onEditor (p, [&] (ClapEditor& e) { return e.create (api, floating); });
    }
    static void guiDestroy (const ClapAbi::Plugin* p)              { onEditor (p, [] (ClapEditor& e) { e.destroy(); return true; }); }
    static bool guiSetScale (const ClapAbi::Plugin* p, double scale)
                                                                   { return onEditor (p, [&] (ClapEditor& e) { return e.setScale (scale); }); }
    static bool guiGetSize (const ClapAbi::Plugin* p, uint32_t* w, uint32_t* h)
                                                                   { return onEditor (p, [&] (ClapEditor& e) { return e.getSize (w, h); }); }
    static bool guiCanResize (const ClapAbi::Plugin* p)            { return onEditor (p, [] (ClapEditor& e) { return e.canResize(); }); }
    static bool guiHints (const ClapAbi::Plugin* p, ClapAbi::GuiResizeHints* h)
                                                                   { return onEditor (p, [&] (ClapEditor& e) { return e.getResizeHints (h); }); }
    static bool guiAdjust (const ClapAbi::Plugin* p, uint32_t* w, uint32_t* h)
                                                                   { return onEditor (p, [&] (ClapEditor& e) { return e.adjustSize (w, h); }); }
    static bool guiSetSize (const ClapAbi::Plugin* p, uint32_t w, uint32_t h)
                                                                   { return onEditor (p, [&] (ClapEditor& e) { return e.setSize (w, h); }); }
    static bool guiSetParent (const ClapAbi::Plugin* p, const ClapAbi::GuiWindow* w)
                                                                   { return onEditor (p, [&] (ClapEditor& e) { return e.setParent (w); }); }
    static bool guiSetTransient (const ClapAbi::Plugin*, const ClapAbi::GuiWindow*) { return false; }
    static void guiSuggestTitle (const ClapAbi::Plugin*, const char*) {}
    static bool guiShow (const ClapAbi::Plugin* p)                 { return onEditor (p, [] (ClapEditor& e) { return e.show(); }); }
    static bool guiHide (const ClapAbi::Plugin* p)                 { return onEditor (p, [] (ClapEditor& e) { return e.hide(); }); }

    static void onTimer (const ClapAbi::Plugin* p, ClapAbi::Id id)
    {
        if (auto* s = from (p); s != nullptr && s->initialised)
        {
            s->eventLoop->onTimer (id);

            // The host's main thread, also for a host that never answers request_callback.
            s->rescanIfPending();
        }
    }

    static void onFd (const ClapAbi::Plugin* p, int fd, uint32_t flags)
    {
        if (auto* s = from (p); s != nullptr && s->initialised)
            s->eventLoop->onFd (fd, flags);
    }

    static const ClapAbi::PluginAudioPorts audioPorts;
    static const ClapAbi::PluginParams params;
    static const ClapAbi::PluginState state;
    static const ClapAbi::PluginGui guiExtension;
    static const ClapAbi::PluginTimerSupport timerSupport;
    static const ClapAbi::PluginPosixFdSupport fdSupport;
};

const ClapAbi::PluginAudioPorts ClapPlugin::Thunks::audioPorts { portCount, portGet };
const ClapAbi::PluginParams ClapPlugin::Thunks::params { paramCount, paramInfo, paramValue, paramToText, paramFromText, paramFlush };
const ClapAbi::PluginState ClapPlugin::Thunks::state { stateSave, stateLoad };
const ClapAbi::PluginGui ClapPlugin::Thunks::guiExtension { guiApiSupported, guiPreferredApi, guiCreate, guiDestroy, guiSetScale,
                                                            guiGetSize, guiCanResize, guiHints, guiAdjust, guiSetSize,
                                                            guiSetParent, guiSetTransient, guiSuggestTitle, guiShow, guiHide };
const ClapAbi::PluginTimerSupport ClapPlugin::Thunks::timerSupport { onTimer };
const ClapAbi::PluginPosixFdSupport ClapPlugin::Thunks::fdSupport { onFd };

//==============================================================================
const ClapAbi::Plugin* ClapPlugin::create (const ClapAbi::Host* host, const ClapAbi::PluginDescriptor* descriptor,
                                           ProcessorFactory factory)
{
    if (host == nullptr || host->clapVersion.major < 1 || descriptor == nullptr || factory == nullptr)
        return nullptr;

    auto* instance = new ClapPlugin (host, descriptor, std::move (factory));
    return &instance->plugin;
}

ClapPlugin::ClapPlugin (const ClapAbi::Host* h, const ClapAbi::PluginDescriptor* descriptor, ProcessorFactory factory)
    : host (h), makeProcessor (std::move (factory))
{
    plugin.desc = descriptor;
    plugin.pluginData = this;
    plugin.init = Thunks::init;
    plugin.destroy = Thunks::destroy;
    plugin.activate = Thunks::activate;
    plugin.deactivate = Thunks::deactivate;
    plugin.startProcessing = Thunks::startProcessing;
    plugin.stopProcessing = Thunks::stopProcessing;
    plugin.reset = Thunks::reset;
    plugin.process = Thunks::process;
    plugin.getExtension = Thunks::getExtension;
    plugin.onMainThread = Thunks::onMainThread;
}

ClapPlugin::~ClapPlugin() = default;

ClapPlugin* ClapPlugin::from (const ClapAbi::Plugin* p) noexcept
{
    if (p == nullptr || p->pluginData == nullptr || p->init != Thunks::init)
        return nullptr;

    return static_cast<ClapPlugin*> (p->pluginData);
}

bool ClapPlugin::init()
{
    if (initialised)
        return false;

    hostParams = hostExtension<ClapAbi::HostParams> (ClapAbi::ids::params);
    hostGui = hostExtension<ClapAbi::HostGui> (ClapAbi::ids::gui);
   #if JUCE_LINUX || JUCE_BSD
    hostTimers = hostExtension<ClapAbi::HostTimerSupport> (ClapAbi::ids::timerSupport);
    hostFds = hostExtension<ClapAbi::HostPosixFdSupport> (ClapAbi::ids::posixFdSupport);
   #endif

    // JUCE starts here, on the host's main thread: on Windows its message window belongs to this thread.
    juceRuntime = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    eventLoop = std::make_unique<ClapEventLoop> (host, hostTimers, hostFds, hostGate);
    eventLoop->start();

    // Where JUCE runs its own message thread, the processor lives there: its timers and posts do.
    eventLoop->callOnMessageThread ([this] { processor = makeProcessor(); });

    if (processor == nullptr)
    {
        eventLoop->stop();
        eventLoop.reset();
        juceRuntime.reset();
        return false;
    }

    processor->enableAllBuses();
    parameters = std::make_unique<ClapParameters> (*processor, host, hostParams, hostGate);
    // Straight to the processor on the host's thread, whichever it is: a host thread saves a snapshot, and
    // a restore there hands its writes to the message thread, so neither waits for it.
    sessionState = std::make_unique<ClapSessionState> (
        [this] (juce::MemoryBlock& m) { processor->getStateInformation (m); },
        [this] (const void* d, int n) { return restoreProcessorState (d, n); });
    editor = std::make_unique<ClapEditor> (*processor, host, hostGui, hostGate);
    initialised = true;

    // Some hosts mishandle timers registered inside init: the loop attaches from the first callback, or from
    // the first call that needs it where the host never calls back.
    requestCallback();
    return true;
}

void ClapPlugin::destroy()
{
    if (initialised && ! end())
    {
        // JUCE's message thread has ended or does not answer: what lives there cannot end, and its code
        // stays loaded for it.
        detach();
        Platform::keepThisLibraryLoaded();
        return;
    }

    delete this;
}

void ClapPlugin::detach()
{
    // The host frees its side once destroy returns, while the instance lives on: its timers, posted
    // calls, window and unit reports may still run, on any thread, whenever the message thread wakes.
    hostGate.close (hostCallWaitMs);

    // Its unit hears no more of it. Stopped from here: the message thread is not answering.
    if (auto* link = dynamic_cast<KVR::StoppableUnitLink*> (processor.get()))
        link->stopUnitLink();
}

bool ClapPlugin::end()
{
    if (processing)
        stopProcessing();

    if (active)
        deactivate();

    // The window and the processor end where they live. On Windows the last instance's JUCE ends there
    // too: its message window belongs to that thread, and must not outlive the library's code.
    const auto ended = eventLoop->callOnMessageThread ([this]
    {
        // Nothing of ours stays registered with the host once JUCE may go. On the host's main thread,
        // where registrations belong: a destroy from another is refused before it.
        eventLoop->stop();
        editor.reset();
        sessionState.reset();
        parameters.reset();
        processor.reset();
       #if JUCE_WINDOWS
        juceRuntime.reset();
       #endif
    });

    if (! ended)
        return false;

    // Elsewhere JUCE ends after the loop, which may stop a message thread of its own.
    eventLoop.reset();
    juceRuntime.reset();
    return true;
}

bool ClapPlugin::activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames)
{
    if (! initialised || active || ! std::isfinite (sampleRate) || sampleRate <= 0.0
        || maxFrames == 0 || maxFrames > maxSupportedFrames || minFrames > maxFrames)
        return false;

    eventLoop->attach();
    processor->setRateAndBufferSizeDetails (sampleRate, (int) maxFrames);
    processor->prepareToPlay (sampleRate, (int) maxFrames);
    midi.ensureSize (16);
    maxFramesAllowed = maxFrames;
    active = true;
    return true;
}

void ClapPlugin::deactivate()
{
    if (! active)
        return;

    processing = false;
    active = false;
    processor->releaseResources();
}

bool ClapPlugin::startProcessing()
{
    if (! active)
        return false;

    processing = true;
    return true;
}

void ClapPlugin::stopProcessing()
{
    processing = false;
}

int32_t ClapPlugin::process (const ClapAbi::Process* data) noexcept
{
    if (! active || ! processing || data == nullptr || data->framesCount > maxFramesAllowed
        || data->audioInputsCount != 1 || data->audioOutputsCount != 1
        || data->audioInputs == nullptr || data->audioOutputs == nullptr)
        return ClapAbi::processError;

    const auto& in = data->audioInputs[0];
    auto& out = data->audioOutputs[0];

    if (in.channelCount != numChannels || out.channelCount != numChannels || in.data32 == nullptr || out.data32 == nullptr)
        return ClapAbi::processError;

    for (uint32_t c = 0; c < numChannels; ++c)
        if (in.data32[c] == nullptr || out.data32[c] == nullptr)
            return ClapAbi::processError;

    const ClapParameters::ScopedAudioCall scope;
    parameters->applyInputEvents (data->inEvents);

    const auto frames = (int) data->framesCount;

    for (uint32_t c = 0; c < numChannels; ++c)
        if (in.data32[c] != out.data32[c] && frames > 0)
            std::memcpy (out.data32[c], in.data32[c], sizeof (float) * (size_t) frames);

    if (frames > 0)
    {
        buffer.setDataToReferTo (out.data32, (int) numChannels, frames);

        if (parameters->isHostBypassed())
            processor->processBlockBypassed (buffer, midi);
        else
            processor->processBlock (buffer, midi);

        midi.clear();
    }

    out.constantMask = 0;
    parameters->emitPendingChanges (data->outEvents);
    return ClapAbi::processContinue;
}

const void* ClapPlugin::getExtension (const char* id) const
{
    if (id == nullptr || ! initialised)
        return nullptr;

    if (std::strcmp (id, ClapAbi::ids::audioPorts) == 0)   return &Thunks::audioPorts;
    if (std::strcmp (id, ClapAbi::ids::params) == 0)       return &Thunks::params;
    if (std::strcmp (id, ClapAbi::ids::state) == 0)        return &Thunks::state;
    if (std::strcmp (id, ClapAbi::ids::gui) == 0)          return &Thunks::guiExtension;

   #if JUCE_LINUX || JUCE_BSD
    if (std::strcmp (id, ClapAbi::ids::timerSupport) == 0)    return &Thunks::timerSupport;
    if (std::strcmp (id, ClapAbi::ids::posixFdSupport) == 0)  return &Thunks::fdSupport;
   #endif

    return nullptr;
}

void ClapPlugin::onMainThread()
{
    if (! initialised)
        return;

    eventLoop->attach();
    rescanIfPending();
}

void ClapPlugin::rescanIfPending()
{
    if (! rescanPending.exchange (false) || hostParams == nullptr)
        return;

    if (const ClapHostGate::Pass pass { hostGate }; pass && hostParams->rescan != nullptr)
        hostParams->rescan (host, ClapAbi::rescanValues);
}

void ClapPlugin::requestCallback() const
{
    // The host's structure too is its memory, read only past the gate.
    if (const ClapHostGate::Pass pass { hostGate }; pass && host->requestCallback != nullptr)
        host->requestCallback (host);
}

bool ClapPlugin::restoreProcessorState (const void* data, int size)
{
    if (auto* ours = dynamic_cast<KVR::CheckedStateRestore*> (processor.get()))
        return ours->restoreState (data, size);

    processor->setStateInformation (data, size);
    return true;
}

bool ClapPlugin::loadState (const ClapAbi::InputStream* stream)
{
    // The values a session sets are the host's own: none is reported back, the host rereads them after.
    bool bypass = false;
    bool loaded = false;
    {
        const ClapParameters::ScopedQuiet quiet (*parameters);
        loaded = sessionState->load (stream, bypass);
    }

    if (! loaded)
        return false;

    parameters->setHostBypassed (bypass);
    rescanPending = true;
    requestCallback();
    return true;
}
} // namespace OrvelClap
