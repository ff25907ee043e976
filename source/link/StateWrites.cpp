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

    juce::MessageManager::callAsync ([tree = state, change = std::move (change)]() mutable { change (tree); });
}

void setStatePropertyOnMessageThread (const juce::ValueTree& state, const juce::Identifier& property, const juce::var& value)
{
    changeStateOnMessageThread (state, [property, value] (juce::ValueTree& tree) { tree.setProperty (property, value, nullptr); });
}
} // namespace KVR
