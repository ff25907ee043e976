// Connection figures on the veth test network, with real processors (their windows opened once):
//  - appear:  a unit starts at a random point of the 5 s reconnection cycle until CONNECTION is true (20 runs);
//  - reboot:  the unit reboots to another address until the instance is connected there again (5 runs), with
//             its phases (heartbeat lost, reachability verdict, attempt);
//  - stall:   how late the message thread runs calls posted every 2 ms while every connection path is
//             driven for 30 s, with the unit dead, silent (connects unanswered) or dripping (a byte every 20 ms);
//  - idle:    process CPU time of 16 connected instances on one streaming unit over 60 s, and of one.
// Run: scripts/in-private-network build/<dir>/bench/connection_bench [appear|reboot|stall|idle]...
// (ORVEL_STALL_BASELINE_ONLY=1: the stall figure without a processor and with an idle one only, with the
// times of the late calls beside those of the sweeps.)

#include "BenchSupport.h"
#include "TestNetwork.h"
#include "link/MonotonicClock.h"
#include "link/StateIds.h"
#include "processor/PluginProcessor.h"
#include <sys/resource.h>
#include <map>
#include <unistd.h>
#include <thread>

using namespace KVR;

namespace
{
    void openEditorOnce (PluginProcessor& p)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        p.editorBeingDeleted (editor.get());
    }

    bool isConnected (PluginProcessor& p)
    {
        const auto& state = p.apvts.state;
        return (bool) state[CONNECTION] && state[DEVICE_IP].toString().isNotEmpty() && (int) state[DEVICE_PORT] > 0;
    }

    bool waitUntilReachable (emu::TestNetwork& net)
    {
        for (int i = 0; i < 50; ++i)
        {
            juce::StreamingSocket s;

            if (s.connect (net.unitAddress (0), net.unit (0).httpPort(), 200))
                return true;
        }

        return false;
    }

    /** Time of the first change of a property to a value after a given moment. */
    struct Times : juce::ValueTree::Listener
    {
        explicit Times (juce::ValueTree& t) : tree (t)   { tree.addListener (this); }
        ~Times() override                                 { tree.removeListener (this); }

        void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& id) override
        {
            if (changed == tree)
                entries.push_back ({ id, changed[id].toString(), monotonicMs() });
        }

        int64_t first (const juce::Identifier& id, const juce::String& value, int64_t after) const
        {
            for (const auto& e : entries)
                if (e.id == id && e.value == value && e.ms >= after)
                    return e.ms;

            return -1;
        }

        struct Entry { juce::Identifier id; juce::String value; int64_t ms; };
        juce::ValueTree& tree;
        std::vector<Entry> entries;
    };

    //==============================================================================
    void unitAppears()
    {
        constexpr int runs = 20;
        std::vector<double> latencies;
        juce::Random random;

        for (int run = 0; run < runs; ++run)
        {
            emu::TestNetwork net;
            PluginProcessor p;
            openEditorOnce (p);

            // The unit starts at a random point of the instance's 5 s cycle.
            Bench::pumpUntil ([] { return false; }, random.nextInt (PluginProcessor::reconnectIntervalMs));
            net.addUnit();
            const auto startedAt = monotonicMs();

            if (! Bench::pumpUntil ([&] { return (bool) p.apvts.state[CONNECTION]; }, 30000))
            {
                std::printf ("  run %d: not connected within 30 s\n", run);
                continue;
            }

            latencies.push_back ((double) (monotonicMs() - startedAt));
        }

        std::printf ("unit appears -> CONNECTION true (target max <= 5100 ms)\n");
        Bench::printLatency ("  appear to connected", latencies, "ms");
    }

    //==============================================================================
    void rebootToAnotherAddress()
    {
        constexpr int runs = 5;
        std::printf ("unit reboots to another address -> connected there again (target <= 30000 ms)\n");
        std::printf ("  %4s %12s %12s %12s %12s\n", "run", "heartbeat", "verdict", "attempt", "total");

        for (int run = 0; run < runs; ++run)
        {
            emu::TestNetwork net;
            net.addUnit();
            waitUntilReachable (net);

            PluginProcessor p;
            Times times (p.apvts.state);
            openEditorOnce (p);

            if (! Bench::pumpUntil ([&] { return isConnected (p) && ! (bool) p.apvts.state[PLUGIN_INIT]; }, 30000))
            {
                std::printf ("  %4d not connected at first\n", run);
                continue;
            }

            const auto rebootAt = monotonicMs();
            net.rebootUnit (0, 500, "10.77.0.9");

            const auto back = Bench::pumpUntil ([&] { return isConnected (p) && p.apvts.state[DEVICE_IP].toString() == "10.77.0.9"; }, 60000);
            const auto heartbeat = times.first (UDP_CONNECTED, "0", rebootAt);
            const auto verdict = times.first (CONNECTION, "0", rebootAt);
            const auto total = monotonicMs() - rebootAt;

            std::printf ("  %4d %9lld ms %9lld ms %9lld ms %9lld ms%s\n", run, (long long) (heartbeat - rebootAt),
                         (long long) (verdict - heartbeat), (long long) (rebootAt + total - verdict), (long long) total,
                         back ? "" : "  (not back within 60 s)");
        }
    }

    //==============================================================================
    /** Posts a time-stamped call every 2 ms and records how late the message thread runs each. */
    struct StallProbe
    {
        StallProbe()
        {
            poster = std::thread ([this]
            {
                while (! stop)
                {
                    const auto postedAt = monotonicMs();
                    juce::MessageManager::callAsync ([this, postedAt, alive = alive]
                    {
                        if (*alive)
                        {
                            const auto late = monotonicMs() - postedAt;
                            maxLateMs = std::max (maxLateMs, late);

                            if (late > 40)
                                lateAt.push_back (postedAt);
                        }
                    });
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
                }
            });
        }

        ~StallProbe()
        {
            stop = true;
            poster.join();
            *alive = false;
        }

        std::atomic<bool> stop { false };
        std::shared_ptr<bool> alive = std::make_shared<bool> (true);
        int64_t maxLateMs = 0;
        std::vector<int64_t> lateAt;     // when the calls that ran more than 40 ms late were posted
        std::thread poster;
    };

    void messageThreadStall()
    {
        constexpr int driveMs = 30000;
        std::printf ("longest message-thread stall while every connection path runs for %d s (target <= 50 ms)\n", driveMs / 1000);

        struct Mode { const char* name; std::function<void (emu::TestNetwork&)> breakUnit; };
        const auto onlyBaseline = juce::SystemStats::getEnvironmentVariable ("ORVEL_STALL_BASELINE_ONLY", {}).isNotEmpty();
        const Mode modes[] = {
            { "idle, nothing driven (baseline)", nullptr },
            { "healthy (for comparison)", [] (emu::TestNetwork&) {} },
            { "dead (address gone)", [] (emu::TestNetwork& net) { net.rebootUnit (0, 3600 * 1000, "10.77.0.50"); } },
            { "silent (connects unanswered)", [] (emu::TestNetwork& net)
                {
                    emu::Faults f;
                    f.connectsUnanswered = true;
                    f.silentStream = true;
                    net.unit (0).setFaults (f);
                } },
            { "dripping (a byte every 20 ms)", [] (emu::TestNetwork& net)
                {
                    emu::Faults f;
                    f.answerSlowly = true;
                    f.slowByteIntervalMs = 20;
                    net.unit (0).setFaults (f);
                } },
        };

        // The harness alone: the probe and the message loop, with no processor at all.
        {
            StallProbe probe;
            Bench::pumpUntil ([] { return false; }, driveMs);
            std::printf ("  %-32s max %4lld ms\n", "no processor (harness alone)", (long long) probe.maxLateMs);
        }

        for (const auto& mode : modes)
        {
            if (onlyBaseline && mode.breakUnit != nullptr)
                continue;

            emu::TestNetwork net;
            net.addUnit();
            waitUntilReachable (net);

            PluginProcessor p;
            openEditorOnce (p);
            Bench::pumpUntil ([&] { return isConnected (p); }, 30000);

            juce::MemoryBlock session;
            p.getStateInformation (session);

            Times times (p.apvts.state);
            StallProbe probe;
            const bool drive = mode.breakUnit != nullptr;
            const auto startMs = monotonicMs();

            if (drive)
                mode.breakUnit (net);

            const auto end = monotonicMs() + driveMs;
            int step = 0;
            int64_t worstByPath[4] {};

            while (monotonicMs() < end)
            {
                // One path after the other, the unit's own heartbeat loss and the attempts meanwhile.
                const auto path = step++ % 4;
                probe.maxLateMs = 0;

                switch (drive ? path : -1)
                {
                    case 0: p.setDeviceIp (juce::String (net.unitAddress (0))); break;
                    case 1: p.setStateInformation (session.getData(), (int) session.getSize()); break;
                    case 2: p.rescanDevices(); break;
                    case 3:
                        p.apvts.state.setProperty (DEVICE_IP, juce::String (net.unitAddress (0)), nullptr);
                        p.apvts.state.setProperty (BROADCAST, true, nullptr);
                        p.apvts.state.setProperty (BROADCAST, false, nullptr);     // a sweep's end: "/info"
                        break;
                    default: break;
                }

                Bench::pumpUntil ([] { return false; }, 1500);
                worstByPath[path] = std::max (worstByPath[path], probe.maxLateMs);
            }

            const auto worst = *std::max_element (std::begin (worstByPath), std::end (worstByPath));

            if (! drive)
            {
                std::printf ("  late calls posted at (s):");
                for (auto t : probe.lateAt)
                    std::printf (" %.2f", (t - startMs) / 1000.0);
                std::printf ("\n  sweeps began at (s):");
                for (const auto& e : times.entries)
                    if (e.id == BROADCAST && e.value == "1")
                        std::printf (" %.2f", (e.ms - startMs) / 1000.0);
                std::printf ("\n");
            }
            std::printf ("  %-32s max %4lld ms  (after setDeviceIp %lld, restore %lld, rescan %lld, address + sweep end %lld)\n",
                         mode.name, (long long) worst, (long long) worstByPath[0], (long long) worstByPath[1],
                         (long long) worstByPath[2], (long long) worstByPath[3]);
        }
    }

    //==============================================================================
    double processCpuSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6
             + (double) usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    }

    /** CPU seconds of each thread of this process, by thread name (the main thread is the message thread). */
    std::map<juce::String, double> cpuByThread()
    {
        std::map<juce::String, double> result;
        const auto ticks = (double) sysconf (_SC_CLK_TCK);
        const auto mainId = juce::String (getpid());

        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            const auto stat = task.getChildFile ("stat").loadFileAsString();
            auto name = task.getChildFile ("comm").loadFileAsString().trim();
            const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", {});

            if (fields.size() < 14)
                continue;

            if (task.getFileName() == mainId)
                name = "message thread";

            // utime and stime: fields 14 and 15 of the whole line, 12 and 13 after the name.
            result[name] += (fields[11].getDoubleValue() + fields[12].getDoubleValue()) / ticks;
        }

        return result;
    }

    void idleCpu()
    {
        constexpr int measureMs = 60000;
        std::printf ("idle CPU over %d s, instances connected to one streaming unit (target <= 2 %% of one core)\n", measureMs / 1000);

        // No instance: what the emulated unit (it runs in this process) and the message loop cost alone.
        for (int instances : { 0, 1, 16 })
        {
            emu::TestNetwork net;
            net.addUnit();
            waitUntilReachable (net);

            std::vector<std::unique_ptr<PluginProcessor>> ps;

            for (int i = 0; i < instances; ++i)
            {
                ps.push_back (std::make_unique<PluginProcessor>());
                openEditorOnce (*ps.back());
            }

            const auto allConnected = Bench::pumpUntil ([&]
            {
                for (auto& p : ps)
                    if (! isConnected (*p))
                        return false;
                return true;
            }, 120000);

            // The loop sleeps until there is something to do, as a host's message loop does.
            const auto before = processCpuSeconds();
            const auto threadsBefore = cpuByThread();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (measureMs);
            const auto threadsAfter = cpuByThread();
            const auto used = processCpuSeconds() - before;

            std::printf ("  %2d instance(s)%s: %.2f s CPU = %.2f %% of one core; by thread:", instances,
                         allConnected ? "" : " (not all connected)", used, 100.0 * used / (measureMs / 1000.0));

            for (const auto& [name, seconds] : threadsAfter)
            {
                const auto it = threadsBefore.find (name);
                const auto share = seconds - (it != threadsBefore.end() ? it->second : 0.0);

                if (share >= 0.05)
                    std::printf ("  %s %.2f %%", name.toRawUTF8(), 100.0 * share / (measureMs / 1000.0));
            }

            std::printf ("\n");
        }
    }
} // namespace

int main (int argc, char** argv)
{
    if (! Bench::inPrivateNetwork (argv[0]))
        return 2;

    // The link writes the diagnostic log and the device file; keep them out of the real home.
    char homeTemplate[] = "/tmp/orvel-bench-home-XXXXXX";

    if (const char* home = mkdtemp (homeTemplate))
        setenv ("HOME", home, 1);

    unsetenv ("XDG_STATE_HOME");

    juce::StringArray wanted;
    for (int i = 1; i < argc; ++i)
        wanted.add (argv[i]);

    if (wanted.isEmpty())
        wanted = { "appear", "reboot", "stall", "idle" };

    juce::ScopedJuceInitialiser_GUI juce;

    if (wanted.contains ("stall"))  messageThreadStall();
    if (wanted.contains ("appear")) unitAppears();
    if (wanted.contains ("reboot")) rebootToAnotherAddress();
    if (wanted.contains ("idle"))   idleCpu();

    return 0;
}
