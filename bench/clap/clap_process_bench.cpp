// The cost of one 64-frame stereo block (separate buffers) through the CLAP build's process() and through
// the VST3 build's IAudioProcessor::process, with no parameter events and with 13 a block.
// Run it inside the project's private network (the processor opens sockets):
//   scripts/in-private-network build/release/bench/clap/clap_process_bench
#include "../../tests/clap-host/HostAbi.h"
#include "../../tests/host/HostedArtefacts.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <vector>

namespace
{
    constexpr int frames = 64;
    // Warm-up blocks run untimed before measurement, so first-call costs stay out of the figures.
    constexpr int warmUpBlocks = 5000;
    constexpr int measuredBlocks = 100000;
    // Number of parameter events per block when events are on; it also sizes the id table, the
    // event array and the VST3 queues.
    constexpr int numEvents = 13;

    // Both figures are in nanoseconds per block.
    struct Figures { double median, p99; };

    // Calls block with its index, 0 to 4999 during warm-up and then 0 to 99999 again, timing each
    // measured call on its own with steady_clock.
    template <typename Block>
    Figures measure (Block&& block)
    {
        for (int i = 0; i < warmUpBlocks; ++i)
            block (i);

        // Sized before the loop so that no allocation falls between two timed blocks.
        std::vector<double> ns ((size_t) measuredBlocks);

        for (int i = 0; i < measuredBlocks; ++i)
        {
            const auto start = std::chrono::steady_clock::now();
            block (i);
            ns[(size_t) i] = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - start).count();
        }

        std::sort (ns.begin(), ns.end());
        // With 100000 blocks the median is ns[50000] and the 99th percentile ns[99000].
        return { ns[ns.size() / 2], ns[ns.size() * 99 / 100] };
    }

    //==============================================================================
    struct ClapEvents
    {
        // The list's callbacks find this object through ctx, so a ClapEvents must stay where it
        // was built; a copy would still point at the original.
        ClapEvents()
        {
            list.ctx = this;
            // The count decides how many events the plugin sees, so setting it to 0 hides all of
            // them while the array stays filled.
            list.size = [] (const HostAbi::InputEvents* l) { return (uint32_t) static_cast<ClapEvents*> (l->ctx)->count; };
            // Returns events[i] with no bounds check, so the plugin must ask only for indices
            // below size.
            list.get = [] (const HostAbi::InputEvents* l, uint32_t i) -> const HostAbi::EventHeader*
                       { return &static_cast<ClapEvents*> (l->ctx)->events[i].header; };
            out.ctx = nullptr;
            // Output events are accepted and dropped.
            out.tryPush = [] (const HostAbi::OutputEvents*, const HostAbi::EventHeader*) { return true; };
            const HostAbi::Id ids[numEvents] = { 1, 3, 5, 7, 9, 2, 4, 6, 8, 0, 10, 11, 12 };

            for (int i = 0; i < numEvents; ++i)
            {
                auto& e = events[i];
                // Header: size of the whole event, sample time 0, core space, param-value type, no
                // flags; each event lands at the block's first frame.
                e.header = { (uint32_t) sizeof (e), 0, HostAbi::coreEventSpace, HostAbi::eventParamValue, 0 };
                e.paramId = ids[i];
                e.noteId = -1;
                e.portIndex = e.channel = e.key = -1;
            }
        }

        void setBlock (int block)
        {
            // The first nine events take block % 256 and the last four alternate 0 and 1; block
            // 300 gives 44 and 0.
            for (int i = 0; i < numEvents; ++i)
                events[i].value = i < 9 ? (double) (block % 256) : (double) (block % 2);
        }

        HostAbi::ParamValueEvent events[numEvents] {};
        int count = 0;
        HostAbi::InputEvents list {};
        HostAbi::OutputEvents out {};
    };

    Figures clapFigures (bool withEvents)
    {
        // RTLD_NOW resolves every symbol at load time, so no lazy binding falls inside a timed
        // block.
        auto* handle = dlopen (HostedArtefacts::locate (ORVEL_CLAP_MODULE).toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
        {
            std::fprintf (stderr, "cannot load the .clap: %s\n", dlerror());
            std::exit (1);
        }

        const auto& entry = *static_cast<const HostAbi::PluginEntry*> (dlsym (handle, "clap_entry"));
        entry.init ("");
        const auto* factory = static_cast<const HostAbi::PluginFactory*> (entry.getFactory (HostAbi::ids::pluginFactory));

        HostAbi::Host host {};
        host.clapVersion = HostAbi::version;
        host.name = host.vendor = host.url = host.version = "bench";
        // The host offers no extensions and ignores the plugin's requests for restart, process or
        // callback.
        host.getExtension = [] (const HostAbi::Host*, const char*) -> const void* { return nullptr; };
        host.requestRestart = host.requestProcess = host.requestCallback = [] (const HostAbi::Host*) {};

        const auto* plugin = factory->createPlugin (factory, &host, "com.marvane.orvelrcv2");
        plugin->init (plugin);
        // Active at 48 kHz with blocks of 1 to 64 frames; teardown below undoes init, activate and
        // startProcessing in reverse order.
        plugin->activate (plugin, 48000.0, 1, frames);
        plugin->startProcessing (plugin);

        std::vector<float> inL (frames, 0.1f), inR (frames, -0.1f), outL (frames), outR (frames);
        float* in[2] = { inL.data(), inR.data() };
        float* out[2] = { outL.data(), outR.data() };
        // Two channels of 32-bit data, no 64-bit pointers, latency 0 and no constant-channel mask.
        HostAbi::AudioBuffer inBuffer { in, nullptr, 2, 0, 0 }, outBuffer { out, nullptr, 2, 0, 0 };
        ClapEvents events;
        events.count = withEvents ? numEvents : 0;
        // Steady time -1, no transport, one input and one output buffer, and the event lists from
        // above.
        HostAbi::Process data { -1, frames, nullptr, &inBuffer, &outBuffer, 1, 1, &events.list, &events.out };

        const auto figures = measure ([&] (int block)
        {
            // The event values are written inside the timed call, so their cost counts in the CLAP
            // figure, as the queue writes do in the VST3 one.
            events.setBlock (block);
            plugin->process (plugin, &data);
        });

        plugin->stopProcessing (plugin);
        plugin->deactivate (plugin);
        plugin->destroy (plugin);
        entry.deinit();
        // The library is unloaded only after the plugin is destroyed and the entry deinitialised.
        dlclose (handle);
        return figures;
    }

    //==============================================================================
    using namespace Steinberg;

    /** One point per parameter, as a host sends automation that moves every block. */
    struct Queue : Vst::IParamValueQueue
    {
        // The reference count is fixed at 1 and release never deletes: queues live inside Changes
        // on the stack.
        tresult PLUGIN_API queryInterface (const TUID, void** obj) override   { *obj = nullptr; return kNoInterface; }
        uint32 PLUGIN_API addRef() override   { return 1; }
        uint32 PLUGIN_API release() override  { return 1; }
        Vst::ParamID PLUGIN_API getParameterId() override   { return id; }
        int32 PLUGIN_API getPointCount() override           { return 1; }
        // Each queue holds one point, at offset 0, so the change takes effect at the block's
        // start.
        tresult PLUGIN_API getPoint (int32, int32& offset, Vst::ParamValue& v) override   { offset = 0; v = value; return kResultOk; }
        tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override            { return kResultFalse; }

        Vst::ParamID id = 0;
        Vst::ParamValue value = 0;
    };

    struct Changes : Vst::IParameterChanges
    {
        tresult PLUGIN_API queryInterface (const TUID, void** obj) override   { *obj = nullptr; return kNoInterface; }
        uint32 PLUGIN_API addRef() override   { return 1; }
        uint32 PLUGIN_API release() override  { return 1; }
        int32 PLUGIN_API getParameterCount() override                      { return count; }
        // With count 0 no queue is handed out, which is the no-event case.
        Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 i) override   { return i < count ? &queues[i] : nullptr; }
        Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override   { return nullptr; }

        Queue queues[numEvents];
        int count = 0;
    };

    // Loads the VST3 through JUCE but calls the component's IAudioProcessor::process directly, so
    // JUCE's processBlock wrapper is not timed.
    Figures vst3Figures (bool withEvents)
    {
        juce::VST3PluginFormat format;
        juce::String error;
        auto instance = HostedArtefacts::loadVst3 (format, error, frames);

        if (instance == nullptr)
        {
            std::fprintf (stderr, "cannot load the VST3: %s\n", error.toRawUTF8());
            std::exit (1);
        }

        instance->prepareToPlay (48000.0, frames);
        struct ComponentOf : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
            Vst::IComponent* component = nullptr;
        } visitor;
        instance->getExtensions (visitor);
        auto* component = visitor.component;
        Vst::IAudioProcessor* processor = nullptr;
        // queryInterface takes a reference, which processor->release() gives back before the
        // instance is reset.
        component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor);

        Changes changes;
        changes.count = withEvents ? numEvents : 0;

        // Each queue takes the id of the matching JUCE parameter, parsed as an integer; one that
        // is not a hosted VST3 parameter keeps id 0.
        for (int i = 0; i < numEvents; ++i)
            if (auto* p = dynamic_cast<juce::HostedAudioProcessorParameter*> (instance->getParameters()[i]))
                changes.queues[i].id = (Vst::ParamID) p->getParameterID().getLargeIntValue();

        std::vector<float> inL (frames, 0.1f), inR (frames, -0.1f), outL (frames), outR (frames);
        float* in[2] = { inL.data(), inR.data() };
        float* out[2] = { outL.data(), outR.data() };
        Vst::AudioBusBuffers inBus {}, outBus {};
        inBus.numChannels = outBus.numChannels = 2;
        inBus.channelBuffers32 = in;
        outBus.channelBuffers32 = out;

        Vst::ProcessData data {};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = frames;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        data.inputParameterChanges = &changes;

        const auto figures = measure ([&] (int block)
        {
            for (int i = 0; i < numEvents; ++i)
                changes.queues[i].value = i < 9 ? (double) (block % 256) / 255.0 : (double) (block % 2);

            processor->process (data);
        });

        processor->release();
        instance->releaseResources();
        instance.reset();
        return figures;
    }
}

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    std::printf ("one %d-frame stereo block, separate buffers, %d blocks after %d of warm-up (ns)\n",
                 frames, measuredBlocks, warmUpBlocks);

    // Each pass loads a fresh CLAP and a fresh VST3 instance; a ratio below 1 means the CLAP build
    // was faster.
    for (bool withEvents : { false, true })
    {
        const auto clap = clapFigures (withEvents);
        const auto vst3 = vst3Figures (withEvents);
        std::printf ("%2d events/block  CLAP median %8.0f p99 %8.0f | VST3 median %8.0f p99 %8.0f | CLAP/VST3 median %.2f p99 %.2f\n",
                     withEvents ? numEvents : 0, clap.median, clap.p99, vst3.median, vst3.p99,
                     clap.median / vst3.median, clap.p99 / vst3.p99);
    }

    return 0;
}
