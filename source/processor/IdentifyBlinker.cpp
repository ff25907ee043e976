// The identify blink.

#include "IdentifyBlinker.h"
#include "ControlLayout.h"
#include "platform/Ipv4Address.h"
#include "platform/MonotonicClock.h"

namespace KVR
{
namespace
{
    const juce::String bypassId { "0" };
}

void UnitConnection::identifyDevice()
{
    if (shuttingDown || state[DEVICE_IP].toString().isEmpty())
        return;

    const auto* bypass = apvts.getRawParameterValue (bypassId);
    const auto startValue = bypass != nullptr ? bypass->load() : 0.0f;

    // A blink before on this unit ends here without its final value: this one's final value follows. One
    // still handing another unit back goes on doing so.
    if (identifyBlinker != nullptr && identifyBlinker->isHandingBackAnotherUnit())
        handingBack.push_back (std::move (identifyBlinker));

    handingBack.erase (std::remove_if (handingBack.begin(), handingBack.end(), [] (const auto& b) { return b->isDone(); }),
                       handingBack.end());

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

    for (auto& blinker : handingBack)
        blinker->finishNow();
}

bool UnitConnection::isBypassHeldByIdentify (const juce::String& address) const
{
    return (identifyBlinker != nullptr && identifyBlinker->holdsBypassOf (address))
        || std::any_of (handingBack.begin(), handingBack.end(), [&] (const auto& b) { return b->holdsBypassOf (address); });
}

bool UnitConnection::IdentifyBlinker::isHandingBackAnotherUnit() const
{
    return phase == Phase::handingBack && state[DEVICE_IP].toString() != address && ! isOnSameUnitElsewhere();
}

//==============================================================================
UnitConnection::IdentifyBlinker::IdentifyBlinker (juce::WeakReference<UnitConnection> ownerToUse,
                                                  float originalValueToUse, int intervalMs)
    : owner (std::move (ownerToUse)),
      originalValue (originalValueToUse),
      mirror (owner->mirror),
      apvts (owner->apvts),
      state (owner->state),
      address (state[DEVICE_IP].toString()),
      httpPort (mirror.getHttpPort()),
      serial (state[SERIAL].toString())
{
    state.addListener (this);
    apvts.addParameterListener (bypassId, this);
    startTimer (intervalMs);
}

UnitConnection::IdentifyBlinker::~IdentifyBlinker()
{
    stopTimer();
    state.removeListener (this);

    // Also when the connection goes first and its weak reference is cleared.
    apvts.removeParameterListener (bypassId, this);
}

void UnitConnection::IdentifyBlinker::parameterChanged (const juce::String&, float)
{
    if (const auto to = handingBackTo.load(); to != 0 && mirror.getDeviceIpV4() == to)
        superseded = true;
}

float UnitConnection::IdentifyBlinker::finalValue() const
{
    // What the plug-in holds now: the host or the user may have moved Bypass during the blink.
    if (auto* p = owner.get())
        if (const auto* bypass = p->apvts.getRawParameterValue (bypassId))
            return bypass->load();

    return originalValue;
}

void UnitConnection::IdentifyBlinker::timerCallback()
{
    auto* p = owner.get();

    if (p == nullptr || p->shuttingDown)
    {
        stopTimer();
        return;
    }

    if (phase == Phase::handingBack)
    {
        handBackAgain();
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

    handBack();
}

void UnitConnection::IdentifyBlinker::finishNow()
{
    // An attempt still out may yet fail, with no time left to try again: the value goes once more behind it.
    if (phase == Phase::blinking)
        handBack();
    else if (phase == Phase::handingBack && ! superseded)
        sendFinalValue();
}

void UnitConnection::IdentifyBlinker::unitChanged()
{
    // The address the blink started on still gets its value first: the unit may be there yet.
    if (phase == Phase::blinking)
        handBack();
}

void UnitConnection::IdentifyBlinker::handBack()
{
    stopTimer();
    phase = Phase::handingBack;
    handBackBeganMs = monotonicMs();
    handBackValue = finalValue();
    handingBackTo = Ipv4Address::parse (address).value_or (0);
    sendFinalValue();
}

void UnitConnection::IdentifyBlinker::sendFinalValue()
{
    auto* p = owner.get();

    if (p == nullptr)
        return;

    // A request of its own, after the blink's: a batch would go wherever the next knob change points it.
    finalValueOnItsWay = true;
    lastSendMs = monotonicMs();
    p->knobSender.sendOnce (bypassId, handBackValue, address, httpPort,
                            [weak = juce::WeakReference<IdentifyBlinker> (this)] (bool reached)
                            {
                                if (weak != nullptr)
                                    weak->finalValueSent (reached);
                            });
}

void UnitConnection::IdentifyBlinker::finalValueSent (bool reached)
{
    finalValueOnItsWay = false;
    lastSendMs = monotonicMs();

    if (reached)
    {
        phase = Phase::done;
        handingBackTo = 0;

        // Taken again after another unit, its Bypass in the window is still that one's: it shows its own.
        if (leftItsUnit && ! superseded && state[DEVICE_IP].toString() == address)
            if (auto* bypass = owner != nullptr ? owner->apvts.getParameter (bypassId) : nullptr)
                ControlLayout::setPlainValueNotifyingHost (*bypass, handBackValue);
    }
    else if (phase == Phase::handingBack)
        startTimer (handBackRetryMs);
}

void UnitConnection::IdentifyBlinker::handBackAgain()
{
    stopTimer();

    // A unit away for longer than a hiccup, or switched off, is not waited for; one whose Bypass was set
    // since has that value.
    if (monotonicMs() - handBackBeganMs > handBackForMs || superseded)
    {
        phase = Phase::done;
        handingBackTo = 0;
        return;
    }

    // Found again elsewhere: the value follows it. Left for another unit, it may still be at its address,
    // and gets the value it had: the plug-in's Bypass is the other unit's now.
    if (isOnSameUnitElsewhere())
    {
        address = state[DEVICE_IP].toString();
        httpPort = owner->mirror.getHttpPort();
        handingBackTo = Ipv4Address::parse (address).value_or (0);
    }

    // The plug-in's Bypass is its unit's while the connection never left it; after another unit, it is that one's.
    if (state[DEVICE_IP].toString() == address && ! leftItsUnit)
        handBackValue = finalValue();

    sendFinalValue();
}

bool UnitConnection::IdentifyBlinker::isOnSameUnitElsewhere() const
{
    const auto ip = state[DEVICE_IP].toString();
    return ip.isNotEmpty() && ip != address && serial.isNotEmpty() && state[SERIAL].toString() == serial;
}

void UnitConnection::IdentifyBlinker::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree != state || (property != DEVICE_IP && property != SERIAL))
        return;

    const auto ip = state[DEVICE_IP].toString();

    if (ip.isNotEmpty() && ip != address && ! isOnSameUnitElsewhere())
        leftItsUnit = true;

    if (property == DEVICE_IP && ip != address)
        unitChanged();
}

void UnitConnection::IdentifyBlinker::valueTreeRedirected (juce::ValueTree&)
{
    if (state[DEVICE_IP].toString() != address)
        unitChanged();
}

bool UnitConnection::IdentifyBlinker::holdsBypassOf (const juce::String& unitAddress) const
{
    // Until its unit has the value back, wherever the connection has found it again.
    if (phase != Phase::done && (unitAddress == address || (unitAddress == state[DEVICE_IP].toString() && isOnSameUnitElsewhere())))
        return true;

    return unitAddress == address && lastSendMs != 0 && monotonicMs() < lastSendMs + bypassHoldAfterBlinkMs;
}
} // namespace KVR
