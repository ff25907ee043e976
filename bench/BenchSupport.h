#pragma once

// Shared pieces of the benchmark programs: start-up checks and figures.

#include "NetNamespace.h"
#include <juce_events/juce_events.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace Bench
{
    /** Networked benchmarks run only inside the project's private network (scripts/in-private-network). */
    inline bool inPrivateNetwork (const char* program)
    {
        if (emu::inPrivateNetworkNamespace())
            return true;

        std::fprintf (stderr, "%s: run inside the private network: scripts/in-private-network %s\n", program, program);
        return false;
    }

    inline double percentile (std::vector<double> values, double p)
    {
        if (values.empty())
            return 0.0;

        std::sort (values.begin(), values.end());
        const auto index = (size_t) std::min<double> ((double) values.size() - 1, p / 100.0 * (double) values.size());
        return values[index];
    }

    inline void printLatency (const char* what, const std::vector<double>& values, const char* unit)
    {
        std::printf ("%-44s n=%-6zu p50=%8.3f %s  p99=%8.3f %s  max=%8.3f %s\n", what, values.size(),
                     percentile (values, 50), unit, percentile (values, 99), unit, percentile (values, 100), unit);
    }

    /** User and system CPU time of the whole process so far, every thread counted. */
    inline double processCpuSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec / 1e6
             + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec / 1e6;
    }

    /** The process's resident memory now, in KiB. */
    inline double residentKiB()
    {
        long pages = 0, resident = 0;

        if (auto* f = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
                resident = 0;
            std::fclose (f);
        }

        return (double) resident * (double) ::sysconf (_SC_PAGESIZE) / 1024.0;
    }

    /** Runs the message loop until the condition holds or the time-out passes. */
    template <typename Condition>
    bool pumpUntil (Condition&& condition, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }

        return true;
    }
} // namespace Bench
