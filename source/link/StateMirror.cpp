#include "StateMirror.h"
#include "Ipv4Address.h"

namespace KVR
{
StateMirror::StateMirror (juce::ValueTree& stateObject) : state (stateObject)
{
    refreshAll();
    state.addListener (this);
}

StateMirror::~StateMirror()
{
    state.removeListener (this);
}

juce::String StateMirror::getDeviceIp() const     { const juce::SpinLock::ScopedLockType sl (textLock); return deviceIp; }
juce::String StateMirror::getSerial() const       { const juce::SpinLock::ScopedLockType sl (textLock); return serial; }
juce::String StateMirror::getDeviceName() const   { const juce::SpinLock::ScopedLockType sl (textLock); return deviceName; }

bool StateMirror::isManualOverride (int controlId) const noexcept
{
    return juce::isPositiveAndBelow (controlId, numControls) && overrideFlags[(size_t) controlId].load();
}

void StateMirror::refreshAll()
{
    for (auto* id : { &DEVICE_IP, &SERIAL, &DEVICE_NAME, &DEVICE_PORT, &HTTP_PORT, &PLUGIN_INIT, &CONNECTION })
        refresh (*id);

    for (auto& flag : overrideFlags)
        flag = false;

    for (const auto& child : state)
        refreshOverride (child.getChildWithName (MANUAL_OVERRIDE));
}

void StateMirror::refresh (const juce::Identifier& property)
{
    const auto& value = state.getProperty (property);

    if (property == DEVICE_IP)
    {
        const auto text = value.toString();
        deviceIpV4 = Ipv4Address::parse (text).value_or (0);
        const juce::SpinLock::ScopedLockType sl (textLock);
        deviceIp = text;
    }
    else if (property == SERIAL)
    {
        const auto text = value.toString();
        const juce::SpinLock::ScopedLockType sl (textLock);
        serial = text;
    }
    else if (property == DEVICE_NAME)
    {
        const auto text = value.toString();
        const juce::SpinLock::ScopedLockType sl (textLock);
        deviceName = text;
    }
    else if (property == DEVICE_PORT)   devicePort = (int) value;
    else if (property == HTTP_PORT)     httpPort = state.hasProperty (HTTP_PORT) ? (int) value : 80;
    else if (property == PLUGIN_INIT)   pluginInit = (bool) value;
    else if (property == CONNECTION)    connection = (bool) value;
}

void StateMirror::refreshOverride (const juce::ValueTree& overrideChild)
{
    if (! overrideChild.hasType (MANUAL_OVERRIDE))
        return;

    const auto param = overrideChild.getParent();

    if (! param.hasType ("PARAM"))
        return;

    const auto id = param.getProperty ("id").toString();

    if (id.containsOnly ("0123456789") && id.isNotEmpty())
    {
        const auto index = id.getIntValue();

        if (juce::isPositiveAndBelow (index, numControls))
            overrideFlags[(size_t) index] = (bool) overrideChild.getProperty (MANUAL_OVERRIDE);
    }
}

void StateMirror::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == state)
        refresh (property);
    else if (tree.hasType (MANUAL_OVERRIDE) && property == MANUAL_OVERRIDE)
        refreshOverride (tree);
}

void StateMirror::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child)
{
    refreshOverride (child);
}

void StateMirror::valueTreeRedirected (juce::ValueTree&)
{
    refreshAll();
}
} // namespace KVR
