// Report synchronisation figures, on loopback against the emulated unit:
//  - datagram-to-parameter latency: the unit sends a report with a knob under manual control, until the
//    processor's parameter holds the unit's value;
//  - the cost of a parameter change on a host's audio thread (both instances prepared, as a host does
//    before its audio runs): setValueNotifyingHost through the processor's parameterChanged, with a
//    sibling on the same unit, when the change is sent and passed to the sibling and when a gate stops it.
// Run: scripts/in-private-network build/<dir>/bench/report_sync_bench

#include "BenchSupport.h"
#include "EmulatedUnit.h"
#include "link/StateIds.h"
#include "processor/PluginProcessor.h"
#include <thread>

namespace
{
    struct ParameterWatch : juce::AudioProcessorParameter::Listener
    {
        explicit ParameterWatch (juce::RangedAudioParameter& p) : parameter (p)   { parameter.addListener (this); }
        ~ParameterWatch() override                                               { parameter.removeListener (this); }

        void parameterValueChanged (int, float) override        { changedAtMs = juce::Time::getMillisecondCounterHiRes(); }
        void parameterGestureChanged (int, bool) override       {}

        juce::RangedAudioParameter& parameter;
        std::atomic<double> changedAtMs { 0 };
    };

    void follow (KVR::PluginProcessor& p, int httpPort, bool pluginInit)
    {
        auto& state = p.apvts.state;
        state.setProperty (KVR::HTTP_PORT, httpPort, nullptr);
        state.setProperty (KVR::DEVICE_IP, "127.0.0.2", nullptr);
        state.setProperty (KVR::DEVICE_PORT, (int) emu::kDefaultStreamPort, nullptr);
        state.setProperty (KVR::PLUGIN_INIT, pluginInit, nullptr);
    }

    void datagramToParameter (emu::EmulatedUnit& unit)
    {
        KVR::PluginProcessor processor;
        follow (processor, (int) unit.httpPort(), false);
        Bench::pumpUntil ([] { return false; }, 200);   // the port's thread binds

        auto& parameter = *processor.apvts.getParameter ("3");
        ParameterWatch watch (parameter);
        std::vector<double> latencies;
        emu::Controls controls {};

        for (int i = 1; i <= 1000; ++i)
        {
            const auto value = (float) (i % 1000) * 0.25f;
            controls[3] = { value, true };
            const auto sent = juce::Time::getMillisecondCounterHiRes();
            unit.sendDatagram (emu::reportDatagram (controls, 0));

            if (Bench::pumpUntil ([&] { return processor.apvts.getRawParameterValue ("3")->load() == value; }, 1000))
                latencies.push_back (watch.changedAtMs - sent);
        }

        std::printf ("report synchronisation: 1000 reports moving a knob under manual control\n");
        Bench::printLatency ("  datagram-to-parameter latency", latencies, "ms");
    }

    /** Back to back, or paced one a millisecond (as automation spread over audio blocks comes), so that
        the sibling's message thread has taken each change before the next: then every change must wake it. */
    void changeCost (emu::EmulatedUnit& unit, bool gated, bool paced)
    {
        KVR::PluginProcessor automated, sibling;
        follow (automated, (int) unit.httpPort(), gated);
        follow (sibling, (int) unit.httpPort(), false);

        automated.prepareToPlay (48000.0, 256);
        sibling.prepareToPlay (48000.0, 256);

        auto& parameter = *automated.apvts.getParameter ("4");
        const int changes = paced ? 5000 : 100000;
        std::vector<double> costs;
        costs.reserve ((size_t) changes);
        std::atomic<bool> done { false };

        std::thread audio ([&]
        {
            for (int i = 0; i < changes; ++i)
            {
                const auto value = parameter.convertTo0to1 ((float) (i % 25500) * 0.01f);
                const auto start = std::chrono::steady_clock::now();
                parameter.setValueNotifyingHost (value);
                costs.push_back ((double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - start).count());

                // Spun, not slept: a thread back from a sleep pays for cold caches, which would hide the
                // change's own cost.
                while (paced && std::chrono::steady_clock::now() < start + std::chrono::milliseconds (1)) {}
            }

            done = true;
        });

        Bench::pumpUntil ([&] { return done.load(); }, 60000);
        audio.join();
        automated.releaseResources();
        sibling.releaseResources();
        Bench::printLatency (gated ? (paced ? "  stopped by a gate, one a millisecond" : "  host change, stopped by a gate")
                                   : (paced ? "  passed to a sibling, one a millisecond" : "  host change, sent and passed to a sibling"),
                             costs, "ns");
    }
}

int main (int, char** argv)
{
    if (! Bench::inPrivateNetwork (argv[0]))
        return 2;

    juce::ScopedJuceInitialiser_GUI juce;
    emu::EmulatedUnit unit (emu::loopbackUnit());
    unit.start();
    emu::Faults faults;
    faults.silentStream = true;
    unit.setFaults (faults);

    datagramToParameter (unit);
    std::printf ("cost of a parameter change on a host's audio thread (setValueNotifyingHost and parameterChanged;\n"
                 "target: passed to a sibling p99 <= 1 us)\n");
    changeCost (unit, false, false);
    changeCost (unit, true, false);
    changeCost (unit, false, true);
    changeCost (unit, true, true);
    return 0;
}
