// The processor following the unit's reports: values, manual-override flags, initial synchronisation
// and gain reduction.

#include "PluginProcessor.h"
#include "DeviceReport.h"
#include "ScopedThreadMark.h"
#include "platform/Ipv4Address.h"
#include "platform/MonotonicClock.h"

namespace KVR
{
void PluginProcessor::applyDeviceJson (const juce::String& text, const juce::String& address)
{
    auto& state = apvts.state;

    // Without a unit no report applies: the last one of a unit just let go would replace values (a
    // restored session's) that are still to be pushed.
    if (text.isEmpty() || address.isEmpty() || address != state[DEVICE_IP].toString())
        return;

    const auto report = DeviceReport::parse (text);

    if (! report.has_value())
        return;

    // The initial synchronisation waits for a report that holds what was sent to the unit: one made
    // before those values reached it would leave the window apart from the unit.
    const auto synchronising = (bool) pluginInitValue.getValue()
                            && ! knobBatch.isSendingTo (Ipv4Address::parse (address).value_or (0));

    // Bypass is not taken while the unit may still show an identify blink, this instance's or a sibling's.
    // One that a sibling's blink kept from the synchronisation is taken from the unit once that is over.
    const auto heldHere = isBypassHeldByIdentify (address);
    const auto heldBySibling = ! heldHere && isBypassHeldBySibling (address);
    auto after = afterSiblingsBlink.load();

    if (heldBySibling && after != AfterSiblingsBlink::sendOwnBypass && (synchronising || after == AfterSiblingsBlink::followUnitsBypass))
    {
        after = AfterSiblingsBlink::followUnitsBypass;
        afterSiblingsBlink = after;
        followUnitBypassUntilMs = monotonicMs() + UnitConnection::bypassHoldAfterBlinkMs;
    }

    const auto blinkOver = ! heldHere && ! heldBySibling;
    const auto followsUnitBypass = blinkOver && after == AfterSiblingsBlink::followUnitsBypass;

    if (blinkOver && after == AfterSiblingsBlink::sendOwnBypass)
    {
        afterSiblingsBlink = AfterSiblingsBlink::nothing;
        knobBatch.setKnob (0, apvts.getRawParameterValue ("0")->load(), Ipv4Address::parse (address).value_or (0),
                           stateMirror.getHttpPort());
    }

    for (int index = 0; index < (int) report->knobs.size(); ++index)
    {
        const auto& knob = report->knobs[(size_t) index];
        auto param = state.getChildWithProperty ("id", juce::String (index));

        if (! knob.usable || ! param.hasType ("PARAM"))
            continue;

        // The value first: within one report the send gate still sees the previous report's flag.
        if (index == 0 && followsUnitBypass)
        {
            const ScopedThreadMark following (this);     // the unit's own value: not sent back to it
            setControlFromDevice (index, knob.value);
        }
        else if ((knob.manualOverride || synchronising) && ! (index == 0 && (heldHere || heldBySibling)))
        {
            setControlFromDevice (index, knob.value);
        }

        if (auto flag = param.getChildWithName (MANUAL_OVERRIDE); flag.isValid())
        {
            flag.setProperty (MANUAL_OVERRIDE, knob.manualOverride, nullptr);
        }
        else
        {
            juce::ValueTree newFlag (MANUAL_OVERRIDE);
            newFlag.setProperty (MANUAL_OVERRIDE, knob.manualOverride, nullptr);
            param.appendChild (newFlag, nullptr);
        }
    }

    if (followsUnitBypass && monotonicMs() >= followUnitBypassUntilMs)
        afterSiblingsBlink = AfterSiblingsBlink::nothing;

    if (report->knobsComplete && synchronising)
        pluginInitValue = false;

    // Not taken yet: cleared, so that the next report is taken even where it says the same.
    if (((bool) pluginInitValue.getValue() && ! synchronising) || afterSiblingsBlink != AfterSiblingsBlink::nothing)
        state.setProperty (UDP_JSON_DATA_KNOBS, juce::String(), nullptr);

    if (report->comp.has_value())
        state.setProperty (COMP, *report->comp, nullptr);
}

bool PluginProcessor::isBypassHeldBySibling (const juce::String& address) const
{
    return instanceRegistry->anyOther (this, [&address] (const PluginProcessor& sibling) { return sibling.holdsBypassOf (address); });
}

void PluginProcessor::setControlFromDevice (int index, float value)
{
    // The unit holds this value: an older one of ours must not follow it there.
    knobBatch.forget (index);

    if (ControlTable::isKnob (index))
        applyKnobFromDevice (index, value);
    else if (ControlTable::isOnOff (index))
        setParameterFromOutside (index, value, true);   // a switch: 0 or 1, no echo window
}

void PluginProcessor::applyKnobFromDevice (int index, float value)
{
    if (apvts.getParameter (juce::String (index)) == nullptr)
        return;

    suppressEcho (index);
    setParameterFromOutside (index, value, true);
}
} // namespace KVR
