#include "StateWrites.h"

namespace KVR
{
StateWriter::StateWriter (juce::ValueTree& stateToWrite)
    : state (stateToWrite), current (std::make_shared<juce::ValueTree> (stateToWrite))
{
    state.addListener (this);
}

StateWriter::~StateWriter()
{
    state.removeListener (this);
}

void StateWriter::valueTreeRedirected (juce::ValueTree&)
{
    auto fresh = std::make_shared<juce::ValueTree> (state);
    const std::lock_guard<std::mutex> lock (currentLock);
    std::swap (current, fresh);
}

std::shared_ptr<juce::ValueTree> StateWriter::currentTree() const
{
    const std::lock_guard<std::mutex> lock (currentLock);
    return current;
}

void StateWriter::change (std::function<void (juce::ValueTree&)> change) const
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        change (state);
        return;
    }

    // Held through a pointer: copying or moving a ValueTree here would edit the shared tree's list of
    // listening references, which only the message thread may touch.
    juce::MessageManager::callAsync ([tree = currentTree(), change = std::move (change)] { change (*tree); });
}

void StateWriter::setProperty (const juce::Identifier& property, const juce::var& value) const
{
    change ([property, value] (juce::ValueTree& tree) { tree.setProperty (property, value, nullptr); });
}
} // namespace KVR
