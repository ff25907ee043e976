#include "StateWrites.h"

namespace KVR
{
void changeStateOnMessageThread (const juce::ValueTree& state, std::function<void (juce::ValueTree&)> change)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        auto tree = state;
        change (tree);
        return;
    }

    // Held through a pointer: moving a ValueTree (as the posted call is moved into the queue) edits the
    // shared tree's list of listening references, which only the message thread may touch.
    juce::MessageManager::callAsync ([tree = std::make_shared<juce::ValueTree> (state), change = std::move (change)]
                                     { change (*tree); });
}

void setStatePropertyOnMessageThread (const juce::ValueTree& state, const juce::Identifier& property, const juce::var& value)
{
    changeStateOnMessageThread (state, [property, value] (juce::ValueTree& tree) { tree.setProperty (property, value, nullptr); });
}
} // namespace KVR
