#pragma once

#include "OwnFolders.h"
#include <juce_data_structures/juce_data_structures.h>
#include <functional>
#include <map>
#include <string>

namespace TestSupport
{
    /** Runs the message loop until the condition holds or the time-out passes; true if it held. */
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

    /** Runs the message loop for the given time (to let posted calls that should NOT happen show up). */
    void pumpFor (int milliseconds);

    /** Runs the work on a thread whose stack is half a Windows host's 1 MB main thread, and waits for it:
        input nested deep enough to exhaust a real host's stack crashes the test there too. False when no
        such thread could be started. */
    bool runOnSmallStack (const std::function<void()>& work);

    /** Counts the changes of each property of one tree (not its children), as its listeners hear them. */
    struct PropertyLog : juce::ValueTree::Listener
    {
        explicit PropertyLog (juce::ValueTree& t) : tree (t)      { tree.addListener (this); }
        ~PropertyLog() override                                   { tree.removeListener (this); }

        void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& id) override
        {
            if (changed == tree)
                ++counts[id.toString()];
        }

        int count (const juce::Identifier& id) const
        {
            const auto it = counts.find (id.toString());
            return it == counts.end() ? 0 : it->second;
        }

        juce::ValueTree& tree;
        std::map<juce::String, int> counts;
    };

    /** Sets up the display as a plug-in host does before it opens windows (on X11: thread support and an
        error handler that does not end the process, e.g. on a bare X server without a window manager).
        Call once, first thing in main. */
    void prepareDisplayLikeAHost();

    /** True when this process runs in a network namespace of its own, not the machine's. */
    bool inPrivateNetworkNamespace();

   #if JUCE_WINDOWS
    /** Under Wine: true when every address the process can reach is on loopback or in one of the given
        /24 subnets ("10.77.0"), those of a test network that the runner made in its private namespace. */
    bool onlyLoopbackAnd (const juce::StringArray& testSubnets);
   #endif

    /** Sets a variable of this process's environment as std::getenv sees it; nullptr removes it. */
    void setEnvironmentVariable (const char* name, const char* value);
}

// First line of every test that opens a socket: refuse to run in the machine's own network.
#define REQUIRE_PRIVATE_NETWORK() \
    ASSERT_TRUE (TestSupport::inPrivateNetworkNamespace()) \
        << "networked tests run only inside a private network namespace (use the project's test command)"
