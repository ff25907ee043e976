// The processor's identify blink.

#include "ProcessorIdentify.h"
#include "platform/MonotonicClock.h"

namespace KVR
{
namespace
{
    const juce::String bypassId { "0" };

    // The unit keeps reporting a blink value for a moment after the last one left.
    constexpr int bypassHoldAfterBlinkMs = 500;
}

void PluginProcessor::identifyDevice()
{
    if (shuttingDown || apvts.state[DEVICE_IP].toString().isEmpty())
        return;

    const auto* bypass = apvts.getRawParameterValue (bypassId);
    const auto startValue = bypass != nullptr ? bypass->load() : 0.0f;

    // The blink before, if any, ends here without its final value: this one's final value follows.
    identifyBlinker.reset();
    identifyBlinker = std::make_unique<IdentifyBlinker> (juce::WeakReference<PluginProcessor> (this), startValue,
                                                         identifyIntervalMs);
}

void PluginProcessor::sendBypassKnob (float value)
{
    knobBatch.setKnob (bypassId, value, apvts.state[DEVICE_IP].toString(), stateMirror.getHttpPort());
}

bool PluginProcessor::isIdentifyBlinking() const noexcept
{
    return identifyBlinker != nullptr && identifyBlinker->isRunning();
}

void PluginProcessor::finishIdentifyBlink()
{
    if (identifyBlinker != nullptr)
        identifyBlinker->finishNow();
}

bool PluginProcessor::isBypassHeldByIdentify (const juce::String& address) const
{
    return identifyBlinker != nullptr && identifyBlinker->holdsBypassOf (address);
}

//==============================================================================
PluginProcessor::IdentifyBlinker::IdentifyBlinker (juce::WeakReference<PluginProcessor> ownerToUse,
                                                   float originalValueToUse, int intervalMs)
    : owner (std::move (ownerToUse)),
      originalValue (originalValueToUse),
      state (owner->apvts.state),
      address (state[DEVICE_IP].toString()),
      httpPort (owner->stateMirror.getHttpPort())
{
    state.addListener (this);
    startTimer (intervalMs);
}

PluginProcessor::IdentifyBlinker::~IdentifyBlinker()
{
    stopTimer();
    state.removeListener (this);
}

float PluginProcessor::IdentifyBlinker::finalValue() const
{
    // What the plug-in holds now: the host or the user may have moved Bypass during the blink.
    if (auto* p = owner.get())
        if (const auto* bypass = p->apvts.getRawParameterValue (bypassId))
            return bypass->load();

    return originalValue;
}

void PluginProcessor::IdentifyBlinker::stop()
{
    stopTimer();
    lastSendMs = monotonicMs();
}

void PluginProcessor::IdentifyBlinker::timerCallback()
{
    auto* p = owner.get();

    if (p == nullptr || p->shuttingDown)
    {
        stopTimer();
        return;
    }

    if (state[DEVICE_IP].toString() != address)
    {
        unitChanged();
        return;
    }

    if (ticksLeft > 0)
    {
        p->sendBypassKnob (toggle ? 0.0f : 1.0f);
        toggle = ! toggle;
        --ticksLeft;
        lastSendMs = monotonicMs();
        return;
    }

    p->sendBypassKnob (finalValue());
    stop();
}

void PluginProcessor::IdentifyBlinker::finishNow()
{
    auto* p = owner.get();

    if (! isRunning() || p == nullptr)
        return;

    // The address the blink started on, which is the processor's unit while the blink runs.
    p->knobBatch.setKnob (bypassId, finalValue(), address, httpPort);
    stop();
}

void PluginProcessor::IdentifyBlinker::unitChanged()
{
    auto* p = owner.get();

    if (! isRunning() || p == nullptr)
        return;

    // A request of its own: a batch would go wherever the next knob change points it, the new unit included.
    p->knobBatch.sendOnce (bypassId, finalValue(), address, httpPort);
    stop();
}

void PluginProcessor::IdentifyBlinker::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (property == DEVICE_IP && tree == state && tree[DEVICE_IP].toString() != address)
        unitChanged();
}

void PluginProcessor::IdentifyBlinker::valueTreeRedirected (juce::ValueTree&)
{
    if (state[DEVICE_IP].toString() != address)
        unitChanged();
}

bool PluginProcessor::IdentifyBlinker::holdsBypassOf (const juce::String& unitAddress) const
{
    return unitAddress == address
        && (isRunning() || (lastSendMs != 0 && monotonicMs() < lastSendMs + bypassHoldAfterBlinkMs));
}
} // namespace KVR
