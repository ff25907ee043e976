#include "StateSnapshot.h"

namespace KVR
{
namespace
{
    const juce::Identifier valueProperty { "value" };
    const juce::Identifier idProperty { "id" };
}

StateSnapshot::StateSnapshot (juce::AudioProcessorValueTreeState& parameterTree) : parameters (parameterTree)
{
}

void StateSnapshot::start()
{
    publish();
    parameters.state.addListener (this);
}

void StateSnapshot::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A parameter's value is taken from the parameter itself by every reader: the flush that follows a
    // knob or automation needs no new copy.
    if (property == valueProperty && tree.hasType ("PARAM"))
        return;

    triggerAsyncUpdate();
}

StateSnapshot::~StateSnapshot()
{
    parameters.state.removeListener (this);
    cancelPendingUpdate();
}

void StateSnapshot::publish()
{
    auto fresh = parameters.state.createCopy();

    {
        const std::lock_guard<std::mutex> lock (publishedLock);
        std::swap (published, fresh);
    }
    // The copy it replaced is released here, outside the lock (or later by a reader still holding it).
}

juce::ValueTree StateSnapshot::take() const
{
    juce::ValueTree source;

    {
        const std::lock_guard<std::mutex> lock (publishedLock);
        source = published;
    }

    auto copy = source.createCopy();

    // As the parameter tree's flush writes them: a value already equal is left as it stands, so a saved
    // blob is the same text as one written on the message thread.
    for (auto child : copy)
    {
        if (! child.hasType ("PARAM"))
            continue;

        if (const auto* value = parameters.getRawParameterValue (child[idProperty].toString()))
        {
            const auto now = value->load();
            const auto* stored = child.getPropertyPointer (valueProperty);

            if (stored == nullptr || (float) *stored != now)
                child.setProperty (valueProperty, now, nullptr);
        }
    }

    return copy;
}
} // namespace KVR
