/*
 * Exposes the processor's parameters to the host with numeric ids, plus a host bypass entry kept
 * last. The constructor builds the entries; pending slots share their indices except for bypass.
 * Host values arrive through flush and are applied with setValueNotifyingHost. The processor's
 * listener callbacks mark slots pending and ask the host for a flush, whose emit step turns the
 * flags into gesture and value events. Plain values use the parameter's range, 0 or 1 for
 * switches, or the normalised value.
 */
#include "ClapParameters.h"
#include "ClapText.h"
#include <cmath>
#include <cstring>

namespace OrvelClap
{
namespace
{
    // Set while a host's value is being applied on this thread, so the change is not reported back.
    thread_local bool applyingHostValue = false;
    // Set by ScopedAudioCall during flush, so changes made there ask the host for no further
    // flush.
    thread_local bool insideAudioCall = false;

    // An id text of digits only becomes the number, so "42" gives 42; any other text, or none,
    // gives the parameter's index.
    ClapAbi::Id numericId (juce::AudioProcessorParameter& parameter, int index)
    {
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter))
        {
            const auto text = withId->getParameterID();

            if (text.isNotEmpty() && text.containsOnly ("0123456789"))
                return (ClapAbi::Id) text.getLargeIntValue();
        }

        return (ClapAbi::Id) index;
    }

    // Called with trimmed text: "on" and "off" in any case, or exactly "1" and "0".
    bool isSwitchWord (const juce::String& text, double& value)
    {
        if (text.equalsIgnoreCase ("on") || text == "1")   { value = 1.0; return true; }
        if (text.equalsIgnoreCase ("off") || text == "0")  { value = 0.0; return true; }
        return false;
    }
}

// The earlier value is restored, so nested scopes leave the flag as they found it.
ClapParameters::ScopedAudioCall::ScopedAudioCall() noexcept : previous (insideAudioCall)  { insideAudioCall = true; }
ClapParameters::ScopedAudioCall::~ScopedAudioCall()                                       { insideAudioCall = previous; }

ClapParameters::ClapParameters (juce::AudioProcessor& p, const ClapAbi::Host* h, const ClapAbi::HostParams* hp,
                                ClapHostGate& gate)
    : processor (p), host (h), hostParams (hp), hostGate (gate)
{
    const auto& parameters = processor.getParameters();

    // Parameters beyond maxParameters get no entry and are not shown to the host.
    for (int i = 0; i < parameters.size() && i < maxParameters; ++i)
    {
        Entry e;
        e.parameter = parameters[i];
        e.id = numericId (*e.parameter, i);
        e.isSwitch = e.parameter->isBoolean();

        e.ranged = dynamic_cast<juce::RangedAudioParameter*> (e.parameter);

        // Switches and unranged parameters keep Entry's default range.
        if (e.ranged != nullptr && ! e.isSwitch)
        {
            e.minValue = e.ranged->getNormalisableRange().start;
            e.maxValue = e.ranged->getNormalisableRange().end;
        }

        entries.push_back (e);
    }

    // Bypass has no parameter: currentPlain, getInfo, valueToText and applyValue take a null
    // parameter to mean the host's bypass state, and the pending code skips it by being last.
    Entry bypass;
    bypass.id = hostBypassId;
    bypass.isSwitch = true;
    entries.push_back (bypass);

    // Listening starts only after the entries exist, since markPending checks against their count.
    processor.addListener (this);
}

ClapParameters::~ClapParameters()
{
    processor.removeListener (this);
}

const ClapParameters::Entry* ClapParameters::find (ClapAbi::Id id) const noexcept
{
    // A linear search that returns the first entry with the id.
    for (const auto& e : entries)
        if (e.id == id)
            return &e;

    return nullptr;
}

double ClapParameters::toPlain (const Entry& e, float normalised) const noexcept
{
    // The threshold is 0.5: normalised 0.49 gives 0, and 0.5 gives 1.
    if (e.isSwitch)
        return normalised >= 0.5f ? 1.0 : 0.0;

    if (e.ranged != nullptr)
        return e.ranged->convertFrom0to1 (normalised);

    return normalised;
}

float ClapParameters::toNormalised (const Entry& e, double plain) const noexcept
{
    if (e.isSwitch)
        return plain >= 0.5 ? 1.0f : 0.0f;

    if (e.ranged != nullptr)
        return e.ranged->convertTo0to1 ((float) plain);

    return (float) plain;
}

double ClapParameters::currentPlain (const Entry& e) const noexcept
{
    if (e.parameter == nullptr)
        return isHostBypassed() ? 1.0 : 0.0;

    return toPlain (e, e.parameter->getValue());
}

bool ClapParameters::getInfo (uint32_t index, ClapAbi::ParamInfo* info) const
{
    if (info == nullptr || index >= entries.size())
        return false;

    const auto& e = entries[index];
    // Zeroed first, so every field and byte of text not set below reads as zero.
    std::memset (info, 0, sizeof (*info));
    info->id = e.id;
    info->cookie = nullptr;
    info->minValue = e.minValue;
    info->maxValue = e.maxValue;

    if (e.parameter == nullptr)
    {
        // The bypass flag says stepped; the unit's own "Bypass" is an ordinary switch.
        info->flags = ClapAbi::paramIsBypass | ClapAbi::paramIsStepped | ClapAbi::paramIsAutomatable;
        info->defaultValue = 0.0;
        copyTextTo ("Host Bypass", info->name, sizeof (info->name));
        return true;
    }

    // Only switches are reported as stepped; automatability comes from the parameter.
    info->flags = (e.parameter->isAutomatable() ? ClapAbi::paramIsAutomatable : 0u)
                | (e.isSwitch ? ClapAbi::paramIsStepped : 0u);
    info->defaultValue = toPlain (e, e.parameter->getDefaultValue());
    copyTextTo (e.parameter->getName ((int) sizeof (info->name)), info->name, sizeof (info->name));
    return true;
}

bool ClapParameters::getValue (ClapAbi::Id id, double* value) const
{
    const auto* e = find (id);

    if (e == nullptr || value == nullptr)
        return false;

    *value = currentPlain (*e);
    return true;
}

bool ClapParameters::valueToText (ClapAbi::Id id, double value, char* out, uint32_t capacity) const
{
    const auto* e = find (id);

    // At least two bytes are needed for one character and its terminator; out-of-range values are
    // refused, not clamped.
    if (e == nullptr || out == nullptr || capacity < 2 || ! std::isfinite (value)
        || value < e->minValue || value > e->maxValue)
        return false;

    juce::String text;

    if (e->parameter == nullptr)
        text = value >= 0.5 ? "On" : "Off";
    else
        text = e->parameter->getText (toNormalised (*e, value), 64);

    return copyTextTo (text, out, capacity);
}

bool ClapParameters::textToValue (ClapAbi::Id id, const char* text, double* out) const
{
    const auto* e = find (id);

    if (e == nullptr || text == nullptr || out == nullptr)
        return false;

    double value = 0.0;

    // Switches take only words; others parse as a decimal within range, so "3.5" passes for a
    // range of 0 to 10 and "12" fails.
    if (e->isSwitch)
    {
        if (! isSwitchWord (juce::String::fromUTF8 (text).trim(), value))
            return false;
    }
    else if (! parseDecimal (text, value) || value < e->minValue || value > e->maxValue)
    {
        return false;
    }

    *out = value;
    return true;
}

//==============================================================================
void ClapParameters::applyValue (const Entry& e, double plain) noexcept
{
    if (! std::isfinite (plain))
        return;

    // Clamped, then switches truncated to whole values: 0.7 becomes 0 and 1.0 stays 1.
    plain = juce::jlimit (e.minValue, e.maxValue, plain);

    if (e.isSwitch)
        plain = std::trunc (plain);

    if (e.parameter == nullptr)
    {
        setHostBypassed (plain >= 0.5);
        return;
    }

    // Set around the call, so the listener callbacks it causes on this thread are not marked
    // pending.
    applyingHostValue = true;
    e.parameter->setValueNotifyingHost (toNormalised (e, plain));
    applyingHostValue = false;
}

void ClapParameters::applyInputEvents (const ClapAbi::InputEvents* events) noexcept
{
    if (events == nullptr || events->size == nullptr || events->get == nullptr)
        return;

    const auto n = events->size (events);

    for (uint32_t i = 0; i < n; ++i)
    {
        const auto* header = events->get (events, i);

        // Events of other spaces or types, or too small to hold a whole value event, are skipped.
        if (header == nullptr || header->spaceId != ClapAbi::coreEventSpace
            || header->type != ClapAbi::eventParamValue || header->size < sizeof (ClapAbi::ParamValueEvent))
            continue;

        const auto* event = reinterpret_cast<const ClapAbi::ParamValueEvent*> (header);

        if (const auto* e = find (event->paramId))
            applyValue (*e, event->value);
    }
}

void ClapParameters::emitPendingChanges (const ClapAbi::OutputEvents* out) noexcept
{
    if (out == nullptr || out->tryPush == nullptr)
        return;

    // The last entry is bypass, which has no pending slot.
    const auto numOwn = (int) entries.size() - 1;

    for (int i = 0; i < numOwn; ++i)
    {
        auto& slot = pending[(size_t) i];
        // Taken and cleared in one step; flags set after this wait for the next flush.
        auto flags = slot.flags.exchange (0);

        if (flags == 0)
            continue;

        const auto& e = entries[(size_t) i];

        auto pushGesture = [&] (uint16_t type)
        {
            ClapAbi::ParamGestureEvent g {};
            g.header = { (uint32_t) sizeof (g), 0, ClapAbi::coreEventSpace, type, 0 };
            g.paramId = e.id;
            return out->tryPush (out, &g.header);
        };

        auto pushValue = [&]
        {
            ClapAbi::ParamValueEvent v {};
            v.header = { (uint32_t) sizeof (v), 0, ClapAbi::coreEventSpace, ClapAbi::eventParamValue, 0 };
            v.paramId = e.id;
            v.noteId = -1;
            v.portIndex = v.channel = v.key = -1;
            // The latest stored value is read when pushed, so several changes collapse into one
            // event.
            v.value = toPlain (e, slot.normalised.load());
            return out->tryPush (out, &v.header);
        };

        // Begin, value, end, in order. On a refused push the remaining flags are put back and the
        // flush stops: after begin is pushed and value refused, only value and end wait for the
        // next flush.
        if ((flags & pendingBegin) != 0)
        {
            if (! pushGesture (ClapAbi::eventParamGestureBegin)) { slot.flags.fetch_or (flags); return; }
            flags &= ~(uint32_t) pendingBegin;
        }

        if ((flags & pendingValue) != 0)
        {
            if (! pushValue()) { slot.flags.fetch_or (flags); return; }
            flags &= ~(uint32_t) pendingValue;
        }

        if ((flags & pendingEnd) != 0 && ! pushGesture (ClapAbi::eventParamGestureEnd))
        {
            slot.flags.fetch_or (flags);
            return;
        }
    }
}

void ClapParameters::flush (const ClapAbi::InputEvents* in, const ClapAbi::OutputEvents* out) noexcept
{
    // Marks the call, so any change it causes is only flagged, never followed by a new flush
    // request.
    const ScopedAudioCall scope;
    applyInputEvents (in);
    emitPendingChanges (out);
}

//==============================================================================
void ClapParameters::markPending (int index, uint32_t flag, float normalised, bool withValue)
{
    // Host-applied values, changes made while KVR::ScopedThreadMark reports this object marked,
    // and indices outside the processor's entries are ignored.
    if (applyingHostValue || KVR::ScopedThreadMark::isMarked (this) || index < 0 || index >= (int) entries.size() - 1)
        return;

    auto& slot = pending[(size_t) index];

    // Gesture marks carry no value and keep the last one stored.
    if (withValue)
        slot.normalised.store (normalised);

    slot.flags.fetch_or (flag);

    // Inside flush the flags are emitted by this flush's emit step or the next one, so the host is
    // not asked.
    if (insideAudioCall || hostParams == nullptr)
        return;

    // The host's structure is its memory: read only while the gate lets calls through.
    if (const ClapHostGate::Pass pass { hostGate }; pass && hostParams->requestFlush != nullptr)
        hostParams->requestFlush (host);
}

void ClapParameters::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue)
{
    // Each listener callback sets one flag; begin, value and end can all be pending at once.
    markPending (index, pendingValue, newValue, true);
}

void ClapParameters::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    markPending (index, pendingBegin, 0.0f, false);
}

void ClapParameters::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    markPending (index, pendingEnd, 0.0f, false);
}
} // namespace OrvelClap
