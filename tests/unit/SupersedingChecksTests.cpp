// Checks that the message thread starts and never waits on: a newer check of a kind, or a cancel, drops
// the one before, also while that one is still queued on a pool whose threads have only just started.

#include "processor/SupersedingChecks.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>

using namespace KVR;

namespace
{
    struct Case
    {
        const char* name;
        bool cancelAfterwards;
        std::vector<int> expected;
    };
}

TEST (SupersedingChecks, OnlyTheNewestCheckOfAKindIsDelivered)
{
    const Case cases[] = {
        { "superseded", false, { 2 } },
        { "superseded, then cancelled", true, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Fresh pools, so the first check is often still queued when it is dropped.
        for (int round = 0; round < 50; ++round)
        {
            OnDemandThreadPool pool { 2 };
            std::vector<int> delivered;

            {
                SupersedingChecks checks { pool };
                const auto record = [&delivered] (int result) { delivered.push_back (result); };

                checks.start (SupersedingChecks::switchProbe, [] { return 1; }, record);
                checks.start (SupersedingChecks::switchProbe, [] { return 2; }, record);

                if (c.cancelAfterwards)
                    checks.cancel (SupersedingChecks::switchProbe);

                // Both jobs have ended (run or dropped) once the pool is idle; deliveries follow on this thread.
                ASSERT_TRUE (TestSupport::pumpUntil ([&pool] { return pool.getNumJobs() == 0; }));
                TestSupport::pumpFor (5);
                checks.cancelAll();
            }

            ASSERT_EQ (delivered, c.expected) << "round " << round;
        }
    }
}

TEST (SupersedingChecks, KindsDoNotSupersedeEachOther)
{
    OnDemandThreadPool pool { 2 };
    SupersedingChecks checks { pool };
    std::vector<int> delivered;

    checks.start (SupersedingChecks::reachability, [] { return 1; }, [&delivered] (int r) { delivered.push_back (r); });
    checks.start (SupersedingChecks::streamPort, [] { return 2; }, [&delivered] (int r) { delivered.push_back (r); });

    ASSERT_TRUE (TestSupport::pumpUntil ([&delivered] { return delivered.size() == 2; }));
    std::sort (delivered.begin(), delivered.end());
    EXPECT_EQ (delivered, (std::vector<int> { 1, 2 }));
    checks.cancelAll();
}
