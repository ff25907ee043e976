// Knob sender and stream receiver figures, on loopback against the emulated unit:
//  - knob-to-wire latency (setKnob on a host thread until the unit receives a request carrying that value
//    or a later one of the same control) while ten controls are automated at 1 kHz each, and the
//    requests per second that this makes;
//  - knob-to-wire latency of the first change after a pause long enough for the sender's tick to sleep,
//    from a host thread, with the host's audio running (its wake polled) and not (posted);
//  - datagram-to-post latency (the unit sends a report to the receiver writing it on the message thread);
//  - knob-to-wire latency on the current unit (a processor, 40 turns 600 ms apart) while the unit it identified
//    and left is handed back, again and again, because it hangs (takes requests, never answers) or is off
//    (nothing accepts a connection).
// Run: scripts/in-private-network build/<dir>/bench/knob_link_bench

#include "BenchSupport.h"
#include "EmulatedUnit.h"
#include "TestNetwork.h"
#include "link/KnobBatchProcessor.h"
#include "link/StateIds.h"
#include "platform/MonotonicClock.h"
#include "processor/PluginProcessor.h"
#include <numeric>
#include <thread>

namespace
{
    constexpr int automatedControls = 10;
    constexpr int automationMs = 3000;
    constexpr uint32_t unitAddress = 0x7f000002;   // 127.0.0.2

    void knobToWire (emu::EmulatedUnit& unit)
    {
        KnobBatchProcessor batch;

        // setTimes[control][step]: when step (sent as the value step / 100) was handed over.
        std::vector<std::vector<int64_t>> setTimes (automatedControls, std::vector<int64_t> (automationMs + 1, 0));
        std::atomic<bool> done { false };

        const auto started = KVR::monotonicMs();
        std::thread automation ([&]
        {
            auto next = std::chrono::steady_clock::now();

            for (int step = 1; step <= automationMs; ++step)
            {
                for (int control = 0; control < automatedControls; ++control)
                {
                    setTimes[(size_t) control][(size_t) step] = KVR::monotonicMs();
                    batch.setKnob (control, (float) step / 100.0f, unitAddress, (int) unit.httpPort());
                }

                next += std::chrono::milliseconds (1);
                std::this_thread::sleep_until (next);
            }

            done = true;
        });

        Bench::pumpUntil ([&] { return done.load(); }, automationMs * 2);
        automation.join();
        Bench::pumpUntil ([&] { return batch.getNumRequestsInFlight() == 0; }, 2000);
        Bench::pumpUntil ([] { return false; }, 50);
        const auto elapsedMs = KVR::monotonicMs() - started;

        // A change is on the wire when a request carries its value or a later one of the same control.
        std::vector<double> latencies;
        std::vector<size_t> firstUnsent (automatedControls, 1);
        const auto requests = unit.requests();
        int64_t closestSpacing = INT64_MAX;

        for (size_t i = 0; i < requests.size(); ++i)
        {
            if (i > 0)
                closestSpacing = std::min (closestSpacing, requests[i].arrivalMs - requests[i - 1].arrivalMs);

            for (const auto& [control, value] : emu::parseKnobQuery (requests[i].target))
            {
                if (control >= automatedControls)
                    continue;

                auto& times = setTimes[(size_t) control];
                const auto step = std::min ((size_t) std::lround (value * 100.0), times.size() - 1);

                for (auto& s = firstUnsent[(size_t) control]; s <= step; ++s)
                    latencies.push_back ((double) (requests[i].arrivalMs - times[s]));
            }
        }

        std::printf ("knob sender: %d controls at 1 kHz for %d ms\n", automatedControls, automationMs);
        Bench::printLatency ("  knob-to-wire latency (ms resolution)", latencies, "ms");
        std::printf ("  requests: %zu in %lld ms = %.1f per second (one per 5 ms tick at most: %d)\n",
                     requests.size(), (long long) elapsedMs, 1000.0 * (double) requests.size() / (double) elapsedMs,
                     1000 / KnobBatchProcessor::batchIntervalMs);
        std::printf ("  closest spacing of two requests at the unit: %lld ms\n", (long long) closestSpacing);
    }

    void firstChangeAfterIdle (emu::EmulatedUnit& unit)
    {
        constexpr int changes = 100, pauseMs = 100;
        std::printf ("knob sender: %d single changes, each after %d ms of nothing (target p99 <= 10 ms)\n", changes, pauseMs);

        for (const bool audioRuns : { true, false })
        {
            std::unique_ptr<KVR::MessageThreadWake::AudioPoll> audio;

            if (audioRuns)
                audio = std::make_unique<KVR::MessageThreadWake::AudioPoll>();

            KnobBatchProcessor batch;
            std::vector<double> latencies;

            for (int i = 1; i <= changes; ++i)
            {
                Bench::pumpUntil ([] { return false; }, pauseMs);
                unit.clearRequests();
                const auto value = (float) i;
                int64_t setAt = 0;

                std::thread ([&] { setAt = KVR::monotonicMs(); batch.setKnob (2, value, unitAddress, (int) unit.httpPort()); }).join();

                if (Bench::pumpUntil ([&] { return unit.requests().size() == 1 && batch.getNumRequestsInFlight() == 0; }, 2000))
                    latencies.push_back ((double) (unit.requests()[0].arrivalMs - setAt));
            }

            Bench::printLatency (audioRuns ? "  audio running (wake polled), ms resolution" : "  no audio (wake posted), ms resolution", latencies, "ms");
        }
    }

    void knobBesideAHandBack()
    {
        const auto attach = [] (KVR::PluginProcessor& p, emu::TestNetwork& net, size_t unit)
        {
            p.apvts.state.setProperty (KVR::HTTP_PORT, (int) net.unit (unit).httpPort(), nullptr);
            p.apvts.state.setProperty (KVR::DEVICE_IP, juce::String (net.unitAddress (unit)), nullptr);
            p.apvts.state.setProperty (KVR::PLUGIN_INIT, false, nullptr);
        };

        std::printf ("knob on the current unit while the unit left behind is handed back (target mean < 25 ms, max < 200 ms)\n");

        for (const bool hangs : { true, false })
        {
            emu::TestNetwork net;
            net.addUnit();
            auto& next = net.addUnit();
            Bench::pumpUntil ([] { return false; }, 500);

            KVR::PluginProcessor p;
            p.setIdentifyIntervalMs (60);
            attach (p, net, 0);

            // The unit blinks, then hangs or goes off (it accepts no connection) as the user switches to the
            // next one.
            p.identifyDevice();
            Bench::pumpUntil ([] { return false; }, 300);

            emu::Faults gone;
            gone.neverAnswer = hangs;
            gone.connectsUnanswered = ! hangs;
            net.unit (0).setFaults (gone);

            attach (p, net, 1);

            std::vector<double> latencies;
            auto* threshold = p.apvts.getParameter ("2");

            for (int turn = 1; turn <= 40; ++turn)
            {
                Bench::pumpUntil ([] { return false; }, 600);
                const auto value = (double) turn;
                const auto setAt = KVR::monotonicMs();
                threshold->setValueNotifyingHost (threshold->convertTo0to1 ((float) value));

                if (Bench::pumpUntil ([&] { return next.control (2).value == value; }, 5000))
                    latencies.push_back ((double) (KVR::monotonicMs() - setAt));
            }

            const auto mean = latencies.empty() ? 0.0 : std::accumulate (latencies.begin(), latencies.end(), 0.0) / (double) latencies.size();
            std::printf ("  %-42s n=%-6zu mean=%6.1f ms  max=%6.1f ms\n", hangs ? "left unit hangs, ms resolution" : "left unit off, ms resolution",
                         latencies.size(), mean, Bench::percentile (latencies, 100));
        }
    }

    struct CompWrites : juce::ValueTree::Listener
    {
        explicit CompWrites (juce::ValueTree& t) : tree (t)     { tree.addListener (this); }
        ~CompWrites() override                                  { tree.removeListener (this); }

        void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& id) override
        {
            if (changed == tree && id == KVR::UDP_JSON_DATA_COMP)
                lastWriteMs = juce::Time::getMillisecondCounterHiRes();
        }

        juce::ValueTree& tree;
        double lastWriteMs = 0;
    };

    void datagramToPost (emu::EmulatedUnit& unit)
    {
        KVR::PluginProcessor processor;
        auto& state = processor.apvts.state;
        state.setProperty (KVR::DEVICE_IP, "127.0.0.2", nullptr);
        state.setProperty (KVR::DEVICE_PORT, (int) emu::kDefaultStreamPort, nullptr);
        Bench::pumpUntil ([] { return false; }, 200);   // the port's thread binds

        CompWrites writes (state);
        std::vector<double> latencies;

        for (int i = 1; i <= 1000; ++i)
        {
            const auto expected = "{\"comp\": " + juce::String (i) + "}";
            const auto sent = juce::Time::getMillisecondCounterHiRes();
            unit.sendDatagram (emu::reportDatagram (emu::Controls {}, i));

            if (Bench::pumpUntil ([&] { return state[KVR::UDP_JSON_DATA_COMP].toString() == expected; }, 1000))
                latencies.push_back (writes.lastWriteMs - sent);
        }

        std::printf ("stream receiver: 1000 reports, one at a time\n");
        Bench::printLatency ("  datagram-to-post latency", latencies, "ms");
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

    knobToWire (unit);
    firstChangeAfterIdle (unit);
    datagramToPost (unit);
    knobBesideAHandBack();
    return 0;
}
