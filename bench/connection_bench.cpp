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
#include "link/StateIds.h"
#include "platform/MonotonicClock.h"
#include "processor/PluginProcessor.h"
#include <cstdio>
#include <ctime>
#include <map>
#include <unistd.h>
#include <thread>

namespace juce
{
    // JUCE's own blocking step of the message loop (what runDispatchLoop repeats): it waits in poll on
    // the message queue's descriptor until there is something to dispatch.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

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
        std::printf ("  %4s %12s %12s %12s %12s   attempt: %s\n", "run", "heartbeat", "verdict", "attempt", "total",
                     "to the broadcast probe (held-unit check, stored-address probe), then to connected");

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

            // The unit records when the attempt's broadcast probe reached it at its new address.
            int64_t probedAt = -1;
            for (const auto& probe : net.unit (0).probes())
                if (probe.arrivalMs > verdict && probedAt < 0)
                    probedAt = probe.arrivalMs;

            std::printf ("  %4d %9lld ms %9lld ms %9lld ms %9lld ms   %lld + %lld ms%s\n", run, (long long) (heartbeat - rebootAt),
                         (long long) (verdict - heartbeat), (long long) (rebootAt + total - verdict), (long long) total,
                         (long long) (probedAt - verdict), (long long) (rebootAt + total - probedAt),
                         back ? "" : "  (not back within 60 s)");
        }
    }

    //==============================================================================
    /** CPU time the calling thread has used, and how long it has waited for a CPU while runnable (ms). */
    struct ThreadTimes
    {
        static ThreadTimes now()
        {
            ThreadTimes t;
            timespec cpu {};
            clock_gettime (CLOCK_THREAD_CPUTIME_ID, &cpu);
            t.cpuMs = (double) cpu.tv_sec * 1000.0 + (double) cpu.tv_nsec / 1.0e6;

            // schedstat: time on the CPU, time runnable but waiting on a run queue (ns), time slices.
            if (auto* f = std::fopen ("/proc/thread-self/schedstat", "r"))
            {
                unsigned long long onCpu = 0, waiting = 0;

                if (std::fscanf (f, "%llu %llu", &onCpu, &waiting) == 2)
                    t.runQueueMs = (double) waiting / 1.0e6;

                std::fclose (f);
            }

            return t;
        }

        double cpuMs = 0, runQueueMs = 0;
    };

    /** Posts a call every 2 ms and records how late the message thread runs each.

        A call is timed from the moment its post has returned, so that the posting thread losing its CPU
        between taking the time and posting is not counted against the message thread. For the gap before
        each late call the message thread's own CPU time and run-queue wait are read, which tells a
        message thread busy with our code from one that was ready but had no CPU (a loaded machine) and
        from one that slept or waited on a lock. */
    struct StallProbe
    {
        StallProbe()
        {
            poster = std::thread ([this]
            {
                auto lastPost = monotonicMs();

                while (! stop)
                {
                    auto postedAt = std::make_shared<std::atomic<int64_t>> (0);
                    juce::MessageManager::callAsync ([this, postedAt, alive = alive] { if (*alive) arrived (postedAt->load()); });
                    const auto now = monotonicMs();
                    postedAt->store (now);
                    lastPostedAt = now;
                    posterGapMs = std::max (posterGapMs.load(), now - lastPost);
                    lastPost = now;
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
                }
            });
        }

        ~StallProbe()
        {
            stop = true;
            poster.join();
            watchdog.join();
            *alive = false;
        }

        /** While a posted call has waited more than 30 ms, what the message thread is doing as the kernel
            sees it: its state (R running or runnable, S sleeping, D in uninterruptible I/O) and, when it
            is in a system call, which one and on what. */
        void watch()
        {
            const auto messageThread = juce::File ("/proc/self/task/" + juce::String (getpid()));

            while (! stop)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
                const auto now = monotonicMs();

                if (lastPostedAt.load() <= lastRunPostedAt.load() || now - lastRunPostedAt.load() < 32)
                    continue;

                const auto stat = messageThread.getChildFile ("stat").loadFileAsString();
                const auto state = stat.fromLastOccurrenceOf (")", false, false).trim().substring (0, 1);
                auto syscall = messageThread.getChildFile ("syscall").loadFileAsString().trim();
                auto what = state;

                if (state != "R")
                {
                    const auto fields = juce::StringArray::fromTokens (syscall, " ", {});
                    what << " syscall " << fields[0];

                    // For calls on a descriptor, what it is (file, socket, pipe).
                    const auto nr = fields[0].getIntValue();
                    if ((nr == 0 || nr == 1 || nr == 7 || nr == 74 || nr == 75 || nr == 18 || nr == 17 || nr == 45 || nr == 44) && fields.size() > 1)
                    {
                        if (nr == 7)
                            what << " (poll)";
                        else
                            what << " fd " << juce::File ("/proc/self/fd/" + juce::String (fields[1].getHexValue64()))
                                                 .getLinkedTarget().getFullPathName();
                    }
                }

                const std::lock_guard<std::mutex> lock (samplesLock);
                ++samples[what];
            }
        }

        void printSamples()
        {
            const std::lock_guard<std::mutex> lock (samplesLock);
            std::vector<std::pair<int, juce::String>> sorted;
            for (const auto& [what, n] : samples)
                sorted.push_back ({ n, what });
            std::sort (sorted.rbegin(), sorted.rend());

            std::printf ("      message thread while a call waited > 30 ms (5 ms samples):");
            for (size_t i = 0; i < std::min<size_t> (6, sorted.size()); ++i)
                std::printf ("  %s x%d", sorted[i].second.toRawUTF8(), sorted[i].first);
            std::printf ("%s\n", sorted.empty() ? " none" : "");
        }

        struct Late { int64_t lateMs = 0; double cpuMs = 0, runQueueMs = 0, gapMs = 0; };

        void arrived (int64_t postedAt)
        {
            const auto now = monotonicMs();
            const auto times = ThreadTimes::now();
            const auto late = postedAt == 0 ? 0 : std::max<int64_t> (0, now - postedAt);

            if (late > maxLateMs)
            {
                maxLateMs = late;
                worst = { late, times.cpuMs - previous.cpuMs, times.runQueueMs - previous.runQueueMs, (double) (now - previousAt) };
            }

            if (late > 40)
                lateAt.push_back (postedAt);

            // What is left of the lateness once the wait for a CPU since the post is taken out: the message
            // thread was busy (with our code or JUCE's) or blocked.
            auto since = previous;
            for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it)
                if (it->first <= postedAt) { since = it->second; break; }

            const Late sample { late, times.cpuMs - since.cpuMs, times.runQueueMs - since.runQueueMs, (double) (now - previousAt) };
            const auto own = (int64_t) std::max (0.0, (double) late - sample.runQueueMs);

            if (own > maxOwnMs)
            {
                maxOwnMs = own;
                worstOwn = sample;
            }

            snapshots.push_back ({ now, times });
            if (snapshots.size() > 256)
                snapshots.erase (snapshots.begin(), snapshots.begin() + 128);

            lastRunPostedAt = postedAt == 0 ? now : postedAt;
            previous = times;
            previousAt = now;
        }

        std::atomic<bool> stop { false };
        std::shared_ptr<bool> alive = std::make_shared<bool> (true);
        int64_t maxLateMs = 0, maxOwnMs = 0;
        std::atomic<int64_t> posterGapMs { 0 };
        Late worst, worstOwn;
        ThreadTimes previous = ThreadTimes::now();
        std::vector<std::pair<int64_t, ThreadTimes>> snapshots;
        std::atomic<int64_t> lastRunPostedAt { monotonicMs() }, lastPostedAt { 0 };
        int64_t previousAt = monotonicMs();
        std::vector<int64_t> lateAt;     // when the calls that ran more than 40 ms late were posted
        std::mutex samplesLock;
        std::map<juce::String, int> samples;
        std::thread poster;
        std::thread watchdog { [this] { watch(); } };
    };

    void printWorst (StallProbe& probe)
    {
        const auto print = [] (const char* what, const StallProbe::Late& l)
        {
            std::printf ("      %s: %lld ms late; in the %.0f ms since the call before, the message thread ran %.1f ms"
                         " and waited %.1f ms for a CPU\n", what, (long long) l.lateMs, l.gapMs, l.cpuMs, l.runQueueMs);
        };

        print ("latest call", probe.worst);
        std::printf ("      without the waits for a CPU the longest stall is %lld ms (poster's longest gap %lld ms)\n",
                     (long long) probe.maxOwnMs, (long long) probe.posterGapMs.load());

        if (probe.maxOwnMs > 0)
            print ("that call", probe.worstOwn);

        probe.printSamples();
    }

    /** Runs the message loop as a host's does: asleep until something is posted. (runDispatchLoopUntil
        instead sleeps 1 ms at a time when the queue is empty, and an oversleep of that timer, which a
        loaded machine gives now and then, would count as a stall of the product.) Needs a source of
        messages, such as the stall probe's poster. */
    void pumpAsAHostDoes (int milliseconds)
    {
        const auto end = monotonicMs() + milliseconds;

        while (monotonicMs() < end)
            juce::dispatchNextMessageOnSystemQueue (false);
    }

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
            pumpAsAHostDoes (driveMs);
            std::printf ("  %-32s max %4lld ms\n", "no processor (harness alone)", (long long) probe.maxLateMs);
            printWorst (probe);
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
            int64_t worstByPath[4] {}, ownByPath[4] {};

            while (monotonicMs() < end)
            {
                // One path after the other, the unit's own heartbeat loss and the attempts meanwhile.
                const auto path = step++ % 4;
                const auto worstSoFar = probe.worst;
                const auto maxSoFar = probe.maxLateMs;
                const auto worstOwnSoFar = probe.worstOwn;
                const auto maxOwnSoFar = probe.maxOwnMs;
                probe.maxLateMs = 0;
                probe.maxOwnMs = 0;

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

                pumpAsAHostDoes (1500);
                worstByPath[path] = std::max (worstByPath[path], probe.maxLateMs);
                ownByPath[path] = std::max (ownByPath[path], probe.maxOwnMs);

                if (maxOwnSoFar > probe.maxOwnMs)
                {
                    probe.maxOwnMs = maxOwnSoFar;
                    probe.worstOwn = worstOwnSoFar;
                }

                if (maxSoFar > probe.maxLateMs)
                {
                    probe.maxLateMs = maxSoFar;
                    probe.worst = worstSoFar;
                }
            }

            const auto worst = *std::max_element (std::begin (worstByPath), std::end (worstByPath));

            if (! drive)
            {
                std::printf ("  late calls posted at (s):");
                for (auto t : probe.lateAt)
                    std::printf (" %.2f", (double) (t - startMs) / 1000.0);
                std::printf ("\n  sweeps began at (s):");
                for (const auto& e : times.entries)
                    if (e.id == BROADCAST && e.value == "1")
                        std::printf (" %.2f", (double) (e.ms - startMs) / 1000.0);
                std::printf ("\n");
            }
            std::printf ("  %-32s max %4lld ms  (after setDeviceIp %lld, restore %lld, rescan %lld, address + sweep end %lld)\n",
                         mode.name, (long long) worst, (long long) worstByPath[0], (long long) worstByPath[1],
                         (long long) worstByPath[2], (long long) worstByPath[3]);
            std::printf ("      without the waits for a CPU, after each path: %lld, %lld, %lld, %lld ms\n", (long long) ownByPath[0],
                         (long long) ownByPath[1], (long long) ownByPath[2], (long long) ownByPath[3]);
            printWorst (probe);
        }
    }

    //==============================================================================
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
            const auto before = Bench::processCpuSeconds();
            const auto threadsBefore = cpuByThread();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (measureMs);
            const auto threadsAfter = cpuByThread();
            const auto used = Bench::processCpuSeconds() - before;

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
