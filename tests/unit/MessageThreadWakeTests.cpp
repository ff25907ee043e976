#include "support/TestSupport.h"
#include "link/MessageThreadWake.h"
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using KVR::MessageThreadWake;

// Host threads request calls while hosts start and stop their audio (the poll comes and goes): every
// request is answered by a call that comes after it, whichever road it took.
TEST (MessageThreadWake, NoRequestIsLostWhileTheAudioPollComesAndGoes)
{
    constexpr int numThreads = 4, requestsEach = 300;
    std::array<std::atomic<int>, numThreads> made {};
    std::array<int, numThreads> seen {};
    std::vector<std::unique_ptr<MessageThreadWake>> wakes;

    for (int t = 0; t < numThreads; ++t)
        wakes.push_back (std::make_unique<MessageThreadWake> ([&, t] { seen[(size_t) t] = made[(size_t) t].load(); }));

    std::atomic<bool> done { false };
    std::vector<std::thread> hosts;

    for (int t = 0; t < numThreads; ++t)
        hosts.emplace_back ([&, t]
        {
            for (int i = 1; i <= requestsEach; ++i)
            {
                made[(size_t) t] = i;
                wakes[(size_t) t]->request();
                std::this_thread::sleep_for (std::chrono::microseconds (i % 7 == 0 ? 3000 : 100));
            }
        });

    std::thread audio ([&]
    {
        for (int i = 0; ! done; ++i)
        {
            {
                const MessageThreadWake::AudioPoll poll;
                std::this_thread::sleep_for (std::chrono::milliseconds (1 + i % 9));
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (i % 5));
        }
    });

    auto allSeen = [&]
    {
        for (int t = 0; t < numThreads; ++t)
            if (seen[(size_t) t] != requestsEach)
                return false;
        return true;
    };

    TestSupport::pumpUntil ([&]
    {
        for (auto& m : made)
            if (m.load() < requestsEach)
                return false;
        return true;
    }, 20000);

    for (auto& h : hosts)
        h.join();

    EXPECT_TRUE (TestSupport::pumpUntil (allSeen, 2000));
    done = true;
    audio.join();

    for (int t = 0; t < numThreads; ++t)
        EXPECT_EQ (seen[(size_t) t], requestsEach) << "thread " << t;
}

// A request the poll took but had no time to sweep before the host stopped its audio is still answered,
// though nothing polls any more; so is one made on the audio thread after it stopped.
TEST (MessageThreadWake, RequestsAtTheMomentTheAudioStopsAreAnswered)
{
    int calls = 0;
    MessageThreadWake wake ([&] { ++calls; });

    for (int i = 1; i <= 50; ++i)
    {
        auto poll = std::make_unique<MessageThreadWake::AudioPoll>();
        std::thread ([&] { wake.request(); poll.reset(); }).join();
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return calls == i; }, 1000)) << "request " << i;
    }

    std::thread ([&] { wake.request(); }).join();
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return calls == 51; }, 1000));
}

// A cancelled wake, or one that is gone, is never called, however its requests were on their way.
TEST (MessageThreadWake, CancelledOrGoneIsNeverCalled)
{
    for (const bool audioRuns : { false, true })
    {
        std::unique_ptr<MessageThreadWake::AudioPoll> poll;

        if (audioRuns)
            poll = std::make_unique<MessageThreadWake::AudioPoll>();

        int calls = 0;
        MessageThreadWake cancelled ([&] { ++calls; });
        auto gone = std::make_unique<MessageThreadWake> ([&] { ++calls; });

        cancelled.request();
        gone->request();
        cancelled.cancel();
        gone.reset();
        cancelled.request();

        TestSupport::pumpFor (3 * MessageThreadWake::pollIntervalMs + 20);
        EXPECT_EQ (calls, 0) << audioRuns;
    }
}
