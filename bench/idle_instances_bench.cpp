// Idle cost of many instances: no editor, no unit, no audio, the message loop asleep as a host's is.
// Ours against an empty JUCE pass-through processor with the same 13 parameters, each kind in a process
// of its own so that neither reuses the other's freed memory:
//  - idle CPU: process CPU time over wall time, with one instance (the baseline) and with 64, and with
//    the 64 prepared for audio (as a host leaves them while its audio runs; no blocks are processed);
//  - memory: RSS growth per further instance, from one instance to 64.
// Run: scripts/in-private-network build/<dir>/bench/idle_instances_bench [seconds]   (default 20 s a run)

#include "BenchSupport.h"
#include "support/StubProcessor.h"
#include "platform/MonotonicClock.h"
#include "processor/PluginProcessor.h"
#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace juce
{
    // JUCE's own blocking step of the message loop (what runDispatchLoop repeats).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    constexpr int manyInstances = 64;
    constexpr int numParameters = 13;

    /** What a JUCE plug-in is at the least: stereo in and out, 13 parameters in a value tree state. */
    class EmptyProcessor : public TestSupport::StubProcessor
    {
    public:
        EmptyProcessor()
            : StubProcessor (BusesProperties()
                                 .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                 .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
              apvts (*this, nullptr, "EMPTY", createLayout())
        {
        }

        const juce::String getName() const override                   { return "Empty"; }

        void getStateInformation (juce::MemoryBlock& data) override
        {
            if (auto xml = apvts.copyState().createXml())
                copyXmlToBinary (*xml, data);
        }

        void setStateInformation (const void* data, int size) override
        {
            if (auto xml = getXmlFromBinary (data, size))
                apvts.replaceState (juce::ValueTree::fromXml (*xml));
        }

    private:
        static juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
        {
            juce::AudioProcessorValueTreeState::ParameterLayout layout;

            for (int i = 0; i < numParameters; ++i)
                layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { juce::String (i), 1 }, "Control " + juce::String (i),
                                                                         juce::NormalisableRange<float> (0.0f, 255.0f), 0.0f));

            return layout;
        }

        juce::AudioProcessorValueTreeState apvts;
    };

    /** Runs the message loop as a host's does: asleep in poll until something is posted. A thread of its
        own posts the message that ends it, so the loop sees nothing of ours but what the instances post. */
    void runMessageLoopFor (int milliseconds)
    {
        std::atomic<bool> over { false };
        std::thread waker ([&]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
            over = true;
            juce::MessageManager::callAsync ([] {});
        });

        while (! over)
            juce::dispatchNextMessageOnSystemQueue (false);

        waker.join();
    }

    /** Idle CPU as a share of one core while the loop runs. */
    double idleCpuPercent (int milliseconds)
    {
        const auto cpuBefore = Bench::processCpuSeconds();
        const auto wallBefore = KVR::monotonicMs();
        runMessageLoopFor (milliseconds);
        return 100.0 * (Bench::processCpuSeconds() - cpuBefore) / ((double) (KVR::monotonicMs() - wallBefore) / 1000.0);
    }

    /** One kind of instance, in this process: prints "<kind> <cpu % one> <cpu % many> <KiB per instance> <cpu % many prepared>". */
    template <typename Processor>
    void measure (const char* kind, int seconds)
    {
        constexpr int settleMs = 3000;
        juce::ScopedJuceInitialiser_GUI juce;
        std::vector<std::unique_ptr<Processor>> instances;

        instances.push_back (std::make_unique<Processor>());
        runMessageLoopFor (settleMs);
        const auto rssOne = Bench::residentKiB();
        const auto cpuOne = idleCpuPercent (seconds * 1000);

        while ((int) instances.size() < manyInstances)
            instances.push_back (std::make_unique<Processor>());

        runMessageLoopFor (settleMs);
        const auto rssMany = Bench::residentKiB();
        const auto cpuMany = idleCpuPercent (seconds * 1000);

        for (auto& instance : instances)
            instance->prepareToPlay (48000.0, 256);

        runMessageLoopFor (settleMs);
        const auto cpuPrepared = idleCpuPercent (seconds * 1000);

        for (auto& instance : instances)
            instance->releaseResources();

        std::printf ("%s %.3f %.3f %.1f %.3f\n", kind, cpuOne, cpuMany, (rssMany - rssOne) / (manyInstances - 1), cpuPrepared);
        std::fflush (stdout);
        instances.clear();
    }

    struct Figures { double cpuOne = 0, cpuMany = 0, kibPerInstance = 0, cpuPrepared = 0; bool ok = false; };

    /** Runs one kind in a child process and reads its line back. */
    Figures runChild (const char* program, const char* kind, int seconds)
    {
        int fds[2];

        if (pipe (fds) != 0)
            return {};

        const auto pid = fork();

        if (pid == 0)
        {
            dup2 (fds[1], STDOUT_FILENO);
            close (fds[0]);
            close (fds[1]);
            execl (program, program, kind, std::to_string (seconds).c_str(), (char*) nullptr);
            _exit (127);
        }

        close (fds[1]);
        Figures figures;
        char line[256] {};

        if (auto* f = fdopen (fds[0], "r"))
        {
            char name[32] {};

            while (std::fgets (line, sizeof (line), f) != nullptr)
                if (std::sscanf (line, "%31s %lf %lf %lf %lf", name, &figures.cpuOne, &figures.cpuMany, &figures.kibPerInstance, &figures.cpuPrepared) == 5
                     && std::string (name) == kind)
                    figures.ok = true;

            std::fclose (f);
        }

        int status = 0;
        waitpid (pid, &status, 0);
        figures.ok = figures.ok && WIFEXITED (status) && WEXITSTATUS (status) == 0;
        return figures;
    }
}

int main (int argc, char** argv)
{
    if (! Bench::inPrivateNetwork (argv[0]))
        return 2;

    // A child measures one kind: idle_instances_bench <ours|empty> <seconds>.
    if (argc == 3)
    {
        const std::string kind = argv[1];
        const auto seconds = std::max (1, std::atoi (argv[2]));

        if (kind == "empty")
            measure<EmptyProcessor> ("empty", seconds);
        else if (kind == "ours")
            measure<KVR::PluginProcessor> ("ours", seconds);
        else
            return 1;

        return 0;
    }

    const auto seconds = argc == 2 ? std::max (1, std::atoi (argv[1])) : 20;

    // The link writes the diagnostic log and the device file; keep them out of the real home.
    char homeTemplate[] = "/tmp/orvel-bench-home-XXXXXX";

    if (const char* home = mkdtemp (homeTemplate))
        setenv ("HOME", home, 1);

    unsetenv ("XDG_STATE_HOME");

    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const auto empty = runChild (program.toRawUTF8(), "empty", seconds);
    const auto ours = runChild (program.toRawUTF8(), "ours", seconds);

    if (! empty.ok || ! ours.ok)
    {
        std::fprintf (stderr, "a measuring process failed\n");
        return 1;
    }

    std::printf ("idle instances: no editor, no unit, no audio; %d s a figure (target: %d of ours <= 1.3 x the empty plug-in's CPU)\n",
                 seconds, manyInstances);
    std::printf ("  %-34s %12s %12s %22s %14s\n", "", "1 instance", "64 instances", "memory per further one", "64 prepared");
    std::printf ("  %-34s %10.3f %% %10.3f %% %18.1f KiB %12.3f %%\n", "empty JUCE pass-through, 13 params",
                 empty.cpuOne, empty.cpuMany, empty.kibPerInstance, empty.cpuPrepared);
    std::printf ("  %-34s %10.3f %% %10.3f %% %18.1f KiB %12.3f %%\n", "ours", ours.cpuOne, ours.cpuMany, ours.kibPerInstance, ours.cpuPrepared);
    auto ratio = [] (double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf ("  ours over the empty plug-in:       %10.2f x  %10.2f x   %17.2f x  %11.2f x\n", ratio (ours.cpuOne, empty.cpuOne),
                 ratio (ours.cpuMany, empty.cpuMany), ratio (ours.kibPerInstance, empty.kibPerInstance), ratio (ours.cpuPrepared, empty.cpuPrepared));
    return 0;
}
