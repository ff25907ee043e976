#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <functional>

namespace KVR
{
    /** Runs a change of the state tree on the message thread: at once when called there, else posted,
        holding the tree itself (not its writer), so that writes land in the order made even after the
        writer has gone. Dropped when there is no message manager. */
    void changeStateOnMessageThread (const juce::ValueTree& state, std::function<void (juce::ValueTree&)> change);

    /** The same for one property (no undo manager; listeners hear of it only when the value changes). */
    void setStatePropertyOnMessageThread (const juce::ValueTree& state, const juce::Identifier& property, const juce::var& value);
} // namespace KVR
