// The processor's knob changes: what goes to the unit and to the sibling instances on the same unit.

#include "PluginProcessor.h"
#include "ScopedThreadMark.h"
#include "platform/MonotonicClock.h"

namespace KVR
{
// Runs on whatever thread changed the parameter, the audio thread under automation: the gates read the
// state mirror and atomics only, and nothing here locks or allocates.
void PluginProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (shuttingDown || ScopedThreadMark::isMarked (this))
        return;

    const auto index = parameterID.getIntValue();

    // Bypass moved here (the user, the host, a preset, a sibling, the unit's report) settles it.
    if (index == 0)
        afterSiblingsBlink = AfterSiblingsBlink::nothing;

    if (stateMirror.isManualOverride (index) || stateMirror.isPluginInit() || isEchoSuppressed (index))
        return;

    const auto address = stateMirror.getDeviceIpV4();
    knobBatch.setKnob (index, newValue, address, stateMirror.getHttpPort());
    instanceRegistry->broadcastKnobChange (this, address, index, newValue);
}

bool PluginProcessor::isEchoSuppressed (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, ControlTable::numControls)
        && monotonicMs() < echoDeadline[(size_t) index].load();
}

void PluginProcessor::suppressEcho (int index) noexcept
{
    if (juce::isPositiveAndBelow (index, ControlTable::numControls))
        echoDeadline[(size_t) index] = monotonicMs() + echoWindowMs;
}

void PluginProcessor::applySiblingKnobChange (uint32_t address, int index, float value) noexcept
{
    if (shuttingDown || address == 0 || address != stateMirror.getDeviceIpV4()
         || ! juce::isPositiveAndBelow (index, ControlTable::numControls))
        return;

    suppressEcho (index);

    // The parameter moves on this instance's message thread, never on the sender's thread: that may be
    // the audio thread, and it holds the sender's own parameter locks, which must never nest with ours.
    siblingChanges.set (index, value);
    siblingWake.request();
}

void PluginProcessor::applyPendingSiblingChanges()
{
    if (shuttingDown)
        return;

    siblingChanges.collect ([this] (int index, float value, uint64_t)
    {
        // Changed here since the sibling last did: this instance's own value is the newer one, and has gone
        // or goes to the unit and to that sibling.
        if (knobBatch.lastSetOrder (index) > siblingChanges.lastSetOrder (index))
            return;

        knobBatch.takeOver (index, value, stateMirror.getDeviceIpV4(), stateMirror.getHttpPort());
        suppressEcho (index);
        setParameterFromOutside (index, value, false);
    });
}

void PluginProcessor::setParameterFromOutside (int index, float plainValue, bool asGesture)
{
    auto* parameter = apvts.getParameter (juce::String (index));

    if (parameter == nullptr)
        return;

    if (asGesture)
        parameter->beginChangeGesture();

    ControlLayout::setPlainValueNotifyingHost (*parameter, plainValue);

    if (asGesture)
        parameter->endChangeGesture();
}
} // namespace KVR
