/*
 * Keeps a copy of a few state-tree values that other threads can read: the constructor fills it,
 * then the tree's listener callbacks, run on the message thread, update one field for each
 * property change. Text sits behind a spin lock, while numbers and flags sit in atomics. Override
 * flags come from PARAM children whose numeric "id" indexes the flag array, each with a
 * MANUAL_OVERRIDE child whose same-named property is the flag. An edit to one flag updates one
 * slot, an added or removed child or an id edit rebuilds every slot, and a redirected tree
 * refreshes everything.
 */
#include "StateMirror.h"
#include "platform/Ipv4Address.h"

namespace KVR
{
namespace
{
    // Property holding each PARAM child's control number as decimal text.
    const juce::Identifier idProperty { "id" };
}

StateMirror::StateMirror (juce::ValueTree& stateObject) : state (stateObject)
{
    // Filled before listening, so readers see the tree's values from the start and no callback can
    // run on half-set fields.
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
    // Ids that are negative, or at or above numControls, answer false without touching the array.
    return juce::isPositiveAndBelow (controlId, ControlTable::numControls) && overrideFlags[(size_t) controlId].load();
}

void StateMirror::refreshAll()
{
    // The same seven properties that refresh handles; a property refresh knows but this list
    // leaves out would stay at its default until its first change.
    for (auto* id : { &DEVICE_IP, &SERIAL, &DEVICE_NAME, &DEVICE_PORT, &HTTP_PORT, &PLUGIN_INIT, &CONNECTION })
        refresh (*id);

    refreshOverrides();
}

// Each flag is stored once with its final value, so a reader never sees a set flag blink off.
void StateMirror::refreshOverrides()
{
    // Zero-initialised, so a control with no flag child, a non-numeric id or an out-of-range id
    // ends up false.
    std::array<bool, ControlTable::numControls> flags {};

    for (const auto& param : state)
    {
        const auto id = param.getProperty (idProperty).toString();
        const auto overrideChild = param.getChildWithName (MANUAL_OVERRIDE);

        // An id such as "7" passes, while "7a" and "-1" fail containsOnly, and the isNotEmpty test
        // rules out "".
        if (param.hasType ("PARAM") && overrideChild.isValid() && id.containsOnly ("0123456789") && id.isNotEmpty())
        {
            const auto index = id.getIntValue();

            // An id of 5 sets slot 5 only when numControls is above 5; a later PARAM with the same
            // id overwrites an earlier one.
            if (juce::isPositiveAndBelow (index, ControlTable::numControls))
                flags[(size_t) index] = (bool) overrideChild.getProperty (MANUAL_OVERRIDE);
        }
    }

    for (size_t i = 0; i < flags.size(); ++i)
        overrideFlags[i] = flags[i];
}

void StateMirror::refresh (const juce::Identifier& property)
{
    const auto& value = state.getProperty (property);

    if (property == DEVICE_IP)
    {
        const auto text = value.toString();
        // Parsed before the lock is taken, so the spin lock covers only the string assignment; the
        // receiver treats 0 as no unit and drops every datagram.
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

    // A flag child without a PARAM parent changes nothing.
    const auto param = overrideChild.getParent();

    if (! param.hasType ("PARAM"))
        return;

    const auto id = param.getProperty ("id").toString();

    if (id.containsOnly ("0123456789") && id.isNotEmpty())
    {
        const auto index = id.getIntValue();

        if (juce::isPositiveAndBelow (index, ControlTable::numControls))
            overrideFlags[(size_t) index] = (bool) overrideChild.getProperty (MANUAL_OVERRIDE);
    }
}

void StateMirror::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Root properties go to refresh, which ignores any it does not mirror; an id edit can move a
    // flag to another slot, so every slot is rebuilt.
    if (tree == state)
        refresh (property);
    else if (tree.hasType (MANUAL_OVERRIDE) && property == MANUAL_OVERRIDE)
        refreshOverride (tree);
    else if (tree.hasType ("PARAM") && property == idProperty)
        refreshOverrides();
}

void StateMirror::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child)
{
    if (child.hasType (MANUAL_OVERRIDE))
        refreshOverride (child);
    else if (child.hasType ("PARAM"))
        refreshOverrides();     // a control arriving with its flag
}

// A flag removed (alone or with its control) no longer holds its control back.
void StateMirror::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree& child, int)
{
    if (child.hasType (MANUAL_OVERRIDE) || child.hasType ("PARAM"))
        refreshOverrides();
}

void StateMirror::valueTreeRedirected (juce::ValueTree&)
{
    // The listener sits on the handle the owner redirects, so the new tree's values, its overrides
    // included, replace every field.
    refreshAll();
}
} // namespace KVR
