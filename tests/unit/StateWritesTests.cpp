// Writes posted to the message thread from other threads, while the message thread adds and removes the
// tree's listeners as an editor does when it opens and closes.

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
}

// A posted write holds its own reference to the tree; taking it off another thread must leave alone the
// tree's record of which references have listeners, which only the message thread may change.
TEST (StateWrites, PostedWritesLandInOrderWhileListenersComeAndGo)
{
    juce::ValueTree state { "STATE" };
    const juce::Identifier counter { "counter" };
    constexpr int writes = 2000;
    std::atomic<bool> writerDone { false };

    std::thread writer ([&]
    {
        for (int i = 1; i <= writes; ++i)
            setStatePropertyOnMessageThread (state, counter, i);

        writerDone = true;
    });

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
