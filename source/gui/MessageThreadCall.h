#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace KVR
{
    /** Runs a reaction of a component at once on the message thread, or posts it from any other thread;
        either way it runs only while the component still exists. */
    template <typename ComponentType>
    void runOnMessageThread (juce::Component::SafePointer<ComponentType> target, std::function<void (ComponentType&)> reaction)
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            if (auto* c = target.getComponent())
                reaction (*c);

            return;
        }

        juce::MessageManager::callAsync ([target, reaction = std::move (reaction)]
        {
            if (auto* c = target.getComponent())
                reaction (*c);
        });
    }
}
