// Writes posted to the message thread from other threads, while the message thread adds and removes the
// tree's listeners as an editor does when it opens and closes, or points the owner's handle at a new tree.

#include "link/StateWrites.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using namespace KVR;

namespace
{
    struct CountingListener : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override   { ++heard; }
        int heard = 0;
    };

    /** A tree, its writer, and a thread that writes a counter 1, 2, ... through it. */
    struct StateWrites : ::testing::Test
    {
        void TearDown() override
        {
            if (writer.joinable())
                writer.join();
        }

        void startCounting()
        {
            writer = std::thread ([this]
            {
                for (int i = 1; i <= writes; ++i)
                    stateWriter.setProperty (counter, i);

                writerDone = true;
            });
        }

        static constexpr int writes = 2000;
        juce::ValueTree state { "STATE" };
        const juce::Identifier counter { "counter" };
        const StateWriter stateWriter { state };
        std::atomic<bool> writerDone { false };
        std::thread writer;
    };
}

// A posted write takes no reference to the tree off the message thread, so it leaves alone the tree's
// record of which references have listeners, which only the message thread may change.
TEST_F (StateWrites, PostedWritesLandInOrderWhileListenersComeAndGo)
{
    startCounting();
    CountingListener listener;
    int lastSeen = 0;
    bool inOrder = true;

    while (! writerDone || (int) state[counter] != writes)
    {
        juce::ValueTree view { state };    // an editor's reference to the same tree
        view.addListener (&listener);
        TestSupport::pumpFor (1);
        view.removeListener (&listener);

        const int now = state[counter];
        inOrder = inOrder && now >= lastSeen;
        lastSeen = now;
    }

    writer.join();
    EXPECT_TRUE (inOrder);
    EXPECT_EQ ((int) state[counter], writes);
}

// The message thread points the owner's handle at a new tree while writes are posted (as a restore or a
// preset does): the writer's thread never reads the handle being changed, and a write posted afterwards
// lands in the new tree.
TEST_F (StateWrites, PostedWritesNeverReadTheHandleBeingRedirected)
{
    startCounting();

    while (! writerDone)
    {
        state = juce::ValueTree { "STATE" };
        TestSupport::pumpFor (1);
    }

    writer.join();
    TestSupport::pumpFor (20);

    std::thread ([&] { stateWriter.setProperty (counter, writes + 1); }).join();
    TestSupport::pumpFor (20);
    EXPECT_EQ ((int) state[counter], writes + 1);
}

// Writes still queued when their writer goes land all the same, in order: they hold the tree.
TEST_F (StateWrites, WritesQueuedWhenTheWriterGoesStillLand)
{
    auto ownWriter = std::make_unique<StateWriter> (state);

    std::thread ([&] { ownWriter->setProperty (counter, 1); ownWriter->setProperty (counter, 2); }).join();

    ownWriter.reset();
    TestSupport::pumpFor (20);
    EXPECT_EQ ((int) state[counter], 2);
}
