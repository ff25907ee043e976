// Time from the start of a broadcast sweep until its units are listed, with 1, 4 and 16 emulated units on
// the sealed test network. Run inside the project's private network:
//   scripts/in-private-network build/<dir>/bench/broadcast_sweep_bench

#include "support/TestSupport.h"
#include "TestNetwork.h"
#include "kvr_broadcast/kvr_broadcast.h"
#include "link/StateMirror.h"
#include "platform/Ipv4Address.h"
#include "platform/MonotonicClock.h"
#include "platform/PlatformNetwork.h"
#include <juce_events/juce_events.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace
{
    // Every time stays -1 when its point was not seen before the 20 s time-out, and a -1 then
    // shows in the printed medians and ranges.
    struct Run
    {
        int64_t allAcceptedMs = -1;   // DEVICE_COUNT reached the number of units
        int64_t listedMs = -1;        // DEVICE_IP_LIST shows them all
        int64_t returnedMs = -1;      // the sweep call returned
    };

    // Builds a new state tree, mirror and Broadcast on each call, so no run starts with units
    // listed by the one before it.
    Run timeOneSweep (int units)
    {
        juce::ValueTree state ("ORVELRC");
        state.setProperty (KVR::DEVICE_NAME, "ORVELRC", nullptr);
        KVR::StateMirror mirror (state);
        KVR::Broadcast broadcast ("ORVELRC", state, mirror);
        auto list = state.getChildWithName (KVR::DEVICE_IP_LIST);

        Run run;
        // Written on the sweep thread and read by the pump's condition on this thread, hence
        // atomic; 0 stands for "not returned yet".
        std::atomic<int64_t> returnedAt { 0 };
        const auto start = KVR::monotonicMs();

        // The sweep blocks, so it runs on its own thread while this thread keeps pumping the
        // message loop that applies the sweep's results to the tree.
        std::thread sweep ([&] { broadcast.broadcastToAllInterfaces(); returnedAt = KVR::monotonicMs(); });

        TestSupport::pumpUntil ([&]
        {
            const auto now = KVR::monotonicMs() - start;

            // Each time is taken only on the first pump pass that sees the count reached; later
            // passes leave it alone.
            if (run.allAcceptedMs < 0 && (int) state[KVR::DEVICE_COUNT] == units)
                run.allAcceptedMs = now;

            if (run.listedMs < 0 && list.getNumChildren() == units)
                run.listedMs = now;

            // Ends the pump only when the list is complete and the sweep has returned; a full
            // DEVICE_COUNT alone does not end it.
            return run.listedMs >= 0 && returnedAt.load() != 0;
        }, 20000);

        // Join comes first even after a time-out, so returnedAt is always set by the time it is
        // read below.
        sweep.join();
        run.returnedMs = returnedAt.load() - start;
        return run;
    }

    // A link that has just come up can drop packets for a moment; a lost probe is not what is measured here.
    void waitUntilEveryUnitTakesAConnection (emu::TestNetwork& net)
    {
        // Up to 50 probes per unit, stopping at the first reachable answer; a unit that never
        // answers is passed over without a report.
        for (size_t i = 0; i < net.unitCount(); ++i)
            for (int attempt = 0; attempt < 50; ++attempt)
                if (Platform::probeTcp (*KVR::Ipv4Address::parse (net.unitAddress (i)), net.unit (i).httpPort(), 200, {})
                        == Platform::Reachability::reachable)
                    break;
    }

    // Upper middle of a sorted copy: for the 5 runs, index 2, the third value; for 4 values it
    // would be index 2 as well.
    int64_t median (std::vector<int64_t> v)
    {
        std::sort (v.begin(), v.end());
        return v[v.size() / 2];
    }
}

int main()
{
    if (! TestSupport::inPrivateNetworkNamespace())
    {
        std::fprintf (stderr, "run inside a private network namespace (scripts/in-private-network)\n");
        return 2;
    }

    // The sweep writes the diagnostic log; keep it out of the real home.
    char homeTemplate[] = "/tmp/orvel-bench-home-XXXXXX";
    // mkdtemp fills in the XXXXXX of homeTemplate in place, so home points into that array and is
    // valid for the rest of main.
    const char* home = mkdtemp (homeTemplate);

    if (home == nullptr)
        return 2;

    setenv ("HOME", home, 1);
    unsetenv ("XDG_STATE_HOME");

    {
        // The scope ends before remove_all, so JUCE and every network and unit are torn down
        // before their home directory is deleted.
        juce::ScopedJuceInitialiser_GUI juce;
        constexpr int runs = 5;

        std::printf ("broadcast sweep, %d runs each; medians (min..max) in ms from the start of the sweep\n", runs);
        std::printf ("%6s  %22s  %22s  %22s\n", "units", "all accepted", "all listed in tree", "sweep returned");

        for (int units : { 1, 4, 16 })
        {
            // A new test network for each unit count; its units go when the loop iteration ends.
            emu::TestNetwork net;

            for (int i = 0; i < units; ++i)
            {
                emu::UnitConfig config;
                char serial[16];
                // Gives "ORV0000001" to "ORV0000016": ten characters and a terminator, well inside
                // the 16-byte buffer.
                std::snprintf (serial, sizeof (serial), "ORV%07d", i + 1);
                config.serial = serial;
                config.streamIntervalMs = 1000;
                net.addUnit (config);
            }

            waitUntilEveryUnitTakesAConnection (net);

            std::vector<int64_t> accepted, listed, returned;

            for (int r = 0; r < runs; ++r)
            {
                const auto run = timeOneSweep (units);
                accepted.push_back (run.allAcceptedMs);
                listed.push_back (run.listedMs);
                returned.push_back (run.returnedMs);
            }

            // Formats one column, such as "312 (290..340)": the median, then the smallest and
            // largest of the runs.
            const auto cell = [] (const std::vector<int64_t>& v)
            {
                char text[64];
                std::snprintf (text, sizeof (text), "%lld (%lld..%lld)", (long long) median (v),
                               (long long) *std::min_element (v.begin(), v.end()),
                               (long long) *std::max_element (v.begin(), v.end()));
                return std::string (text);
            };

            std::printf ("%6d  %22s  %22s  %22s\n", units, cell (accepted).c_str(), cell (listed).c_str(), cell (returned).c_str());
        }
    }

    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing; the result is ignored.
    std::filesystem::remove_all (home, ignored);
    return 0;
}
