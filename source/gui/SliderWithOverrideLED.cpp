/*
 * Ties a knob and its override lamp to the unit's manual-override flag. The tree listener hears
 * the flag change or its child arrive. setOverride then passes the value on with the safe pointer,
 * and applyOverride shows or hides the lamp, enables or disables the knob and lays out again.
 */
#include "SliderWithOverrideLED.h"
#include "EditorLayout.h"
#include "MessageThreadCall.h"
#include "link/StateIds.h"

namespace KVR
{
SliderWithOverrideLED::SliderWithOverrideLED (juce::ValueTree param)
    : parameterTree (std::move (param))
{
    addAndMakeVisible (slider);
    addAndMakeVisible (led);
    led.setVisible (false);

    parameterTree.addListener (this);

    // A knob the unit already holds must not be playable: its changes would be dropped.
    applyOverride (readOverrideFlag());
}

SliderWithOverrideLED::~SliderWithOverrideLED()
{
    parameterTree.removeListener (this);
}

bool SliderWithOverrideLED::readOverrideFlag() const
{
    // When no such child exists the lookup gives an invalid tree, whose property read returns the
    // false default.
    return (bool) parameterTree.getChildWithName (MANUAL_OVERRIDE).getProperty (MANUAL_OVERRIDE, false);
}

void SliderWithOverrideLED::setParameterTree (juce::ValueTree param)
{
    // The old tree must lose this listener before it is replaced, else its changes would keep
    // arriving here.
    parameterTree.removeListener (this);
    parameterTree = std::move (param);
    parameterTree.addListener (this);
    applyOverride (readOverrideFlag());
}

void SliderWithOverrideLED::resized()
{
    slider.setBounds (getLocalBounds());

    // A hidden lamp keeps its old bounds; applyOverride calls resized after showing it, so a lit
    // lamp is always placed.
    if (led.isVisible())
        led.setBounds (EditorLayout::ledBoundsInKnob (getWidth(), getHeight()));
}

void SliderWithOverrideLED::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (property == MANUAL_OVERRIDE)
        setOverride ((bool) tree.getProperty (MANUAL_OVERRIDE, false));
}

void SliderWithOverrideLED::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child)
{
    // The unit's first report appends the flag's child already set.
    if (child.hasType (MANUAL_OVERRIDE))
        setOverride ((bool) child.getProperty (MANUAL_OVERRIDE, false));
}

void SliderWithOverrideLED::setOverride (bool held)
{
    runOnMessageThread<SliderWithOverrideLED> (self, [held] (SliderWithOverrideLED& knob) { knob.applyOverride (held); });
}

void SliderWithOverrideLED::applyOverride (bool held)
{
    if (led.isVisible() != held)
    {
        led.setVisible (held);
        led.repaint();
    }

    slider.setEnabled (! held);
    resized();
}
} // namespace KVR
