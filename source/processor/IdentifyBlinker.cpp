// The identify blink.

#include "IdentifyBlinker.h"
#include "platform/MonotonicClock.h"

namespace KVR
{
namespace
{
    const juce::String bypassId { "0" };

    // The unit keeps reporting a blink value for a moment after the last one left.
    constexpr int bypassHoldAfterBlinkMs = 500;
}

void UnitConnection::identifyDevice()
{
    if (shuttingDown || state[DEVICE_IP].toString().isEmpty())
        return;

    const auto* bypass = apvts.getRawParameterValue (bypassId);
    const auto startValue = bypass != nullptr ? bypass->load() : 0.0f;

    // The blink before, if any, ends here without its final value: this one's final value follows.
    identifyBlinker.reset();
    identifyBlinker = std::make_unique<IdentifyBlinker> (juce::WeakReference<UnitConnection> (this), startValue,
                                                         identifyIntervalMs);
}

void UnitConnection::sendBypassKnob (float value)
{
    knobSender.setKnob (bypassId, value, state[DEVICE_IP].toString(), mirror.getHttpPort());
}

bool UnitConnection::isIdentifyBlinking() const noexcept
{
    return identifyBlinker != nullptr && identifyBlinker->isRunning();
}

void UnitConnection::finishIdentifyBlink()
{
    if (identifyBlinker != nullptr)
        identifyBlinker->finishNow();
}

bool UnitConnection::isBypassHeldByIdentify (const juce::String& address) const
{
    return identifyBlinker != nullptr && identifyBlinker->holdsBypassOf (address);
}

//==============================================================================
UnitConnection::IdentifyBlinker::IdentifyBlinker (juce::WeakReference<UnitConnection> ownerToUse,
                                                  float originalValueToUse, int intervalMs)
    : owner (std::move (ownerToUse)),
      originalValue (originalValueToUse),
      state (owner->state),
      address (state[DEVICE_IP].toString()),
      httpPort (owner->mirror.getHttpPort())
{
    state.addListener (this);
    startTimer (intervalMs);
}

UnitConnection::IdentifyBlinker::~IdentifyBlinker()
{
    stopTimer();
    state.removeListener (this);
}

float UnitConnection::IdentifyBlinker::finalValue() const
{
    // What the plug-in holds now: the host or the user may have moved Bypass during the blink.
    if (auto* p = owner.get())
        if (const auto* bypass = p->apvts.getRawParameterValue (bypassId))
            return bypass->load();

    return originalValue;
}

void UnitConnection::IdentifyBlinker::stop()
{
    stopTimer();
    lastSendMs = monotonicMs();
}

void UnitConnection::IdentifyBlinker::timerCallback()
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

void UnitConnection::IdentifyBlinker::finishNow()
{
    auto* p = owner.get();

    if (! isRunning() || p == nullptr)
        return;

    // The address the blink started on, which is the connection's unit while the blink runs.
    p->knobSender.setKnob (bypassId, finalValue(), address, httpPort);
    stop();
}

void UnitConnection::IdentifyBlinker::unitChanged()
{
    auto* p = owner.get();

    if (! isRunning() || p == nullptr)
        return;

    // A request of its own: a batch would go wherever the next knob change points it, the new unit included.
    p->knobSender.sendOnce (bypassId, finalValue(), address, httpPort);
    stop();
}

void UnitConnection::IdentifyBlinker::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (property == DEVICE_IP && tree == state && tree[DEVICE_IP].toString() != address)
        unitChanged();
}

void UnitConnection::IdentifyBlinker::valueTreeRedirected (juce::ValueTree&)
{
    if (state[DEVICE_IP].toString() != address)
        unitChanged();
}

bool UnitConnection::IdentifyBlinker::holdsBypassOf (const juce::String& unitAddress) const
{
    return unitAddress == address
        && (isRunning() || (lastSendMs != 0 && monotonicMs() < lastSendMs + bypassHoldAfterBlinkMs));
}
} // namespace KVR
