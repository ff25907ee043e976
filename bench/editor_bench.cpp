// Front-panel editor figures, at scale 1.0 in real windows:
//  - open time, from createEditorIfNeeded to the end of the window's first paint: the first open, the
//    median of 20 reopenings, and a second instance's first open;
//  - memory (RSS): a second processor, its editor beyond the window's own pixel buffers, and the growth over
//    100 open/close cycles;
//  - needle repaint: the clip of every paint of the top-level window while COMP steps;
//  - idle cost: CPU with an editor open, minus the same processor without one;
//  - knob-to-wire latency against the emulated unit while the editor is open and its needle moves.
// Run: scripts/in-private-network build/<dir>/bench/editor_bench

#include "BenchSupport.h"
#include "EmulatedUnit.h"
#include "support/TestSupport.h"
#include "gui/EditorLayout.h"
#include "gui/EditorSettings.h"
#include "gui/WrappedOrvelEditor.h"
#include "link/KnobBatchProcessor.h"
#include "link/StateIds.h"
#include "platform/MonotonicClock.h"
#include "processor/PluginProcessor.h"
#include <ctime>
#include <thread>
#include <unistd.h>

namespace
{
    namespace Layout = KVR::EditorLayout;

    // Bench::residentKiB divided by 1024 gives MiB, which the printouts label MB.
    double rssMb()         { return Bench::residentKiB() / 1024.0; }
    // std::clock counts CPU time used by the whole process rather than wall time, so idleCost
    // below compares work done by all threads.
    double cpuSeconds()    { return (double) std::clock() / CLOCKS_PER_SEC; }

    // The predicate never returns true, so pumpUntil keeps dispatching messages for the full ms;
    // this is a wait that still lets timers, repaints and async calls run.
    void pumpFor (int ms)    { Bench::pumpUntil ([] { return false; }, ms); }

    /** The host's window: records the clip of every paint that reaches it. */
    struct HostWindow : juce::Component
    {
        // Clips are only collected while recording is set, so the paints made while opening and
        // settling are left out; getClipBounds is the region this paint redraws.
        void paint (juce::Graphics& g) override
        {
            if (recording)
                clips.push_back (g.getClipBounds());
        }

        bool recording = false;
        std::vector<juce::Rectangle<int>> clips;
    };

    // Opens an editor in a desktop window in its constructor, timing it, and closes it in its
    // destructor, so each scope in the functions below is one open/close cycle.
    struct OpenEditor
    {
        explicit OpenEditor (KVR::PluginProcessor& p) : processor (p)
        {
            // The timer starts before createEditorIfNeeded, so building the editor counts toward
            // openMs as well as the first paint.
            const auto start = juce::Time::getMillisecondCounterHiRes();
            editor = processor.createEditorIfNeeded();
            window.setBounds (editor->getBounds());
            window.addAndMakeVisible (editor);
            window.addToDesktop (0);
            window.setVisible (true);

            // Forcing pending repaints now makes openMs end when the first paint has finished
            // rather than whenever the OS gets round to it; with no peer, no paint is included.
            if (auto* peer = window.getPeer())
                peer->performAnyPendingRepaintsNow();

            openMs = juce::Time::getMillisecondCounterHiRes() - start;
        }

        ~OpenEditor()
        {
            // The editor is detached and the processor told before deletion, so neither the window
            // nor the processor holds a deleted editor, and the next createEditorIfNeeded builds a
            // new one.
            window.removeChildComponent (editor);
            processor.editorBeingDeleted (editor);
            delete editor;
        }

        KVR::PluginProcessor& processor;
        HostWindow window;
        juce::AudioProcessorEditor* editor = nullptr;
        double openMs = 0;
    };

    // Each OpenEditor sits in its own scope, so every editor is closed before the next opens; the
    // first open carries the process's one-off costs, and the reopenings are reported as
    // percentile 50 (median) and 100 (max).
    void openTimes (KVR::PluginProcessor& first, KVR::PluginProcessor& second)
    {
        double firstOpen;
        {
            OpenEditor e (first);
            firstOpen = e.openMs;
            pumpFor (50);
        }

        std::vector<double> reopen;

        for (int i = 0; i < 20; ++i)
        {
            OpenEditor e (first);
            reopen.push_back (e.openMs);
            pumpFor (20);
        }

        // This editor stays open until the function returns, after the figures are printed.
        OpenEditor e (second);
        std::printf ("open time, to the end of the first paint (target: every open after the first <= 150 ms)\n");
        std::printf ("  first open in the process:        %8.1f ms\n", firstOpen);
        std::printf ("  reopenings, median of 20:         %8.1f ms  (max %.1f ms)\n",
                     Bench::percentile (reopen, 50), Bench::percentile (reopen, 100));
        std::printf ("  second instance's first open:     %8.1f ms\n", e.openMs);
    }

    void memory()
    {
        std::printf ("memory, RSS\n");
        pumpFor (100);
        const auto before = rssMb();
        // This processor outlives both the editor measurement and the cycles below, so its own
        // memory stays out of the editor figures.
        auto p = std::make_unique<KVR::PluginProcessor>();
        pumpFor (300);
        const auto withProcessor = rssMb();
        std::printf ("  a second processor on its own:    %8.2f MB  (target <= 2 MB)\n", withProcessor - before);

        {
            OpenEditor e (*p);
            pumpFor (300);
            const auto withEditor = rssMb();
            // Two images at 4 bytes a pixel; for a 400 x 200 layout that would be 2 x 400 x 200 x
            // 4 / 1048576 = 0.61 MB.
            const double buffers = 2.0 * Layout::width * Layout::height * 4.0 / (1024.0 * 1024.0);
            std::printf ("  its editor at scale 1.0:          %8.2f MB, of which the back buffer and the background's\n"
                         "                                    cached image (2 x %d x %d x 4 bytes) are %.2f MB:\n"
                         "                                    %.2f MB beyond them (target <= 2 MB)\n",
                         withEditor - withProcessor, Layout::width, Layout::height, buffers,
                         withEditor - withProcessor - buffers);
        }

        // Pumping first lets work queued by the closed editor finish before the baseline is read.
        pumpFor (200);
        const auto beforeCycles = rssMb();

        for (int i = 0; i < 100; ++i)
        {
            OpenEditor e (*p);
            pumpFor (5);
        }

        pumpFor (300);
        std::printf ("  growth over 100 open/close cycles: %7.2f MB  (target <= 1 MB)\n", rssMb() - beforeCycles);
    }

    void needleRepaint (KVR::PluginProcessor& p)
    {
        // These are set before the editor is built, so it opens with them in place.
        auto& state = p.apvts.state;
        state.setProperty (KVR::DEVICE_FINDER_SEARCHING, false, nullptr);
        state.setProperty (KVR::DEVICE_IP, "127.0.0.2", nullptr);

        OpenEditor e (p);
        pumpFor (300);
        // Recording starts only after the 300 ms settle, so only paints caused by COMP stepping
        // are counted.
        e.window.recording = true;

        const auto start = juce::Time::getMillisecondCounterHiRes();
        int step = 0;

        while (juce::Time::getMillisecondCounterHiRes() - start < 5000.0)
        {
            // COMP swings between 200 and 20 every 100 ms, about 50 steps in the 5 s.
            state.setProperty (KVR::COMP, (step++ % 2) == 0 ? 200 : 20, nullptr);
            pumpFor (100);
        }

        e.window.recording = false;
        // The needle's box grows by one pixel on every side; a clip counts as outside unless it
        // lies wholly within it.
        const auto needleBox = Layout::needle().expanded (1);
        const auto windowArea = (double) Layout::width * Layout::height;
        int outside = 0;
        double area = 0;

        for (const auto& clip : e.window.clips)
        {
            // The negated contains adds 1 for each clip not inside the box.
            outside += ! needleBox.contains (clip);
            area += (double) clip.getWidth() * clip.getHeight();
        }

        const auto paints = (double) e.window.clips.size();
        std::printf ("needle repaint while COMP steps for 5 s\n");
        std::printf ("  paints of the window:             %8.1f per second\n", paints / 5.0);
        std::printf ("  regions outside the needle's box: %8d of %zu (target 0: no knob, no background re-render)\n",
                     outside, e.window.clips.size());
        // Mean share per paint: 50 paints totalling 5000 px in a 100000 px window give 100 x 5000
        // / 50 / 100000 = 0.1 %; with no paints it prints 0.
        std::printf ("  repainted share of the window:    %8.3f %% per paint\n", paints > 0 ? 100.0 * area / paints / windowArea : 0.0);
    }

    // Both runs use the same processor and the same 10 s, so the difference is the editor's cost;
    // 0.3 s with against 0.1 s without gives 100 x 0.2 / 10 = 2 %.
    void idleCost (KVR::PluginProcessor& p)
    {
        pumpFor (300);
        auto cpu = cpuSeconds();
        pumpFor (10000);
        const auto without = cpuSeconds() - cpu;

        OpenEditor e (p);
        pumpFor (300);
        cpu = cpuSeconds();
        pumpFor (10000);
        const auto with = cpuSeconds() - cpu;

        std::printf ("idle cost over 10 s\n");
        std::printf ("  without editor %.3f s CPU, with editor %.3f s CPU: %.2f %% of one core (target <= 2 %%)\n",
                     without, with, 100.0 * (with - without) / 10.0);
    }

    void linkWhileEditorWorks (KVR::PluginProcessor& p)
    {
        emu::EmulatedUnit unit (emu::loopbackUnit());
        unit.setGainReduction (0);
        unit.start();

        auto& state = p.apvts.state;
        state.setProperty (KVR::DEVICE_FINDER_SEARCHING, false, nullptr);
        state.setProperty (KVR::DEVICE_IP, "127.0.0.2", nullptr);
        OpenEditor e (p);
        pumpFor (200);

        constexpr int controls = 10, automationMs = 3000;
        constexpr uint32_t unitAddress = 0x7f000002;
        KnobBatchProcessor batch;
        // setTimes[control][step] holds when step was handed to setKnob; steps run 1 to 3000, so
        // index 0 stays unused.
        std::vector<std::vector<int64_t>> setTimes (controls, std::vector<int64_t> (automationMs + 1, 0));
        std::atomic<bool> done { false };

        // Each millisecond all ten controls are set to step / 100. sleep_until on an absolute
        // deadline keeps a late wake from pushing the later steps back.
        std::thread automation ([&]
        {
            auto next = std::chrono::steady_clock::now();

            for (int step = 1; step <= automationMs; ++step)
            {
                for (int control = 0; control < controls; ++control)
                {
                    setTimes[(size_t) control][(size_t) step] = KVR::monotonicMs();
                    batch.setKnob (control, (float) step / 100.0f, unitAddress, (int) unit.httpPort());
                }

                next += std::chrono::milliseconds (1);
                std::this_thread::sleep_until (next);
            }

            done = true;
        });

        // The needle moves the whole time.
        int step = 0;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // The message thread flips COMP whenever another 50 ms have passed, so the needle keeps
        // moving until the automation ends or 6000 ms pass.
        Bench::pumpUntil ([&]
        {
            if (juce::Time::getMillisecondCounterHiRes() - start > 50.0 * step)
                state.setProperty (KVR::COMP, (step++ % 2) == 0 ? 230 : 10, nullptr);
            return done.load();
        }, automationMs * 2);
        automation.join();
        // Waiting until nothing is in flight, up to 2 s, lets the unit's request list hold every
        // request sent.
        Bench::pumpUntil ([&] { return batch.getNumRequestsInFlight() == 0; }, 2000);

        std::vector<double> latencies;
        // firstUnsent per control is the earliest step not yet seen on the wire, starting at 1.
        std::vector<size_t> firstUnsent (controls, 1);

        for (const auto& request : unit.requests())
            for (const auto& [control, value] : emu::parseKnobQuery (request.target))
            {
                if (control >= controls)
                    continue;

                auto& times = setTimes[(size_t) control];
                // The value maps back to its step, 12.34 to 1234, clamped to 3000 so it cannot
                // index past the table.
                const auto s = std::min ((size_t) std::lround (value * 100.0), times.size() - 1);

                // A request carries the newest value, so it puts every step from firstUnsent up to
                // s on the wire: with firstUnsent 1230 and s 1234 it adds five latencies and moves
                // u to 1235, so no step is counted twice.
                for (auto& u = firstUnsent[(size_t) control]; u <= s; ++u)
                    latencies.push_back ((double) (request.arrivalMs - times[u]));
            }

        std::printf ("knob sender with the editor open and the needle moving (target p99 <= 10 ms)\n");
        Bench::printLatency ("  knob-to-wire latency (ms resolution)", latencies, "ms");
    }
}

int main (int, char** argv)
{
    // Exits with 2 unless Bench::inPrivateNetwork accepts this program.
    if (! Bench::inPrivateNetwork (argv[0]))
        return 2;

    const TestSupport::FreshUserFolders folders;
    juce::ScopedJuceInitialiser_GUI juce;

    // Only the path is used; the settings files go beneath it and it is removed at the end.
    const auto settingsFolder = juce::File::createTempFile ("editor-bench");
    const EditorSettings::ScopedFileOverride settings (settingsFolder.getChildFile ("common/ORVELRC.settings"),
                                                       settingsFolder.getChildFile ("user/ORVELRC.settings"));
    {
        auto first = std::make_unique<KVR::PluginProcessor>();
        auto second = std::make_unique<KVR::PluginProcessor>();
        openTimes (*first, *second);
        // The second instance is freed before memory() reads its baseline; the later measurements
        // all use the first.
        second.reset();

        memory();
        needleRepaint (*first);
        idleCost (*first);
        linkWhileEditorWorks (*first);
    }

    settingsFolder.deleteRecursively();
    return 0;
}
