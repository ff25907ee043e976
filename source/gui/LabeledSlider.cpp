/*
 * Binds a slider inside a titled group to one property of the state tree's root, in both
 * directions. Moving the slider writes the property, and a change to that property, heard as a
 * tree listener, sets the slider again. Incoming values pass through readNumber, so a missing or
 * non-numeric value leaves the slider where it is.
 */
#include "LabeledSlider.h"
#include <cmath>
#include <cstdlib>

LabeledSlider::LabeledSlider (juce::Identifier propertyIdToUse, juce::AudioProcessorValueTreeState& apvtsToUse)
    : apvts (apvtsToUse), propertyId (std::move (propertyIdToUse))
{
    // The group's title is the property id's text.
    setText (propertyId.toString());
    setTextLabelPosition (juce::Justification::centredTop);

    addAndMakeVisible (slider);
    slider.setNumDecimalPlacesToDisplay (0);
    slider.onValueChange = [this]
    {
        // Written as a double with no undo; this write comes back through
        // valueTreePropertyChanged, which sets the slider to the value it already shows.
        apvts.state.setProperty (propertyId, (double) slider.getValue(), nullptr);
    };

    apvts.state.addListener (this);
}

LabeledSlider::~LabeledSlider()
{
    apvts.state.removeListener (this);
}

std::optional<double> LabeledSlider::readNumber (const juce::var& value)
{
    // Numeric vars are converted directly; NaN and infinity are turned away.
    if (value.isInt() || value.isInt64() || value.isDouble())
    {
        const auto number = (double) value;
        return std::isfinite (number) ? std::optional<double> (number) : std::nullopt;
    }

    if (! value.isString())
        return std::nullopt;

    const auto text = value.toString();

    // Plain decimal notation only: strtod alone would also take "nan", "inf", hex and leading blanks.
    if (text.isEmpty() || ! text.containsOnly ("0123456789.+-eE") || ! text.containsAnyOf ("0123456789"))
        return std::nullopt;

    const auto utf8 = text.toStdString();
    char* end = nullptr;
    // strtod must consume the whole text: "1.5e" stops before "e" and "+-3" stops at the start, so
    // both are refused, while "1e999" overflows to infinity and fails isfinite.
    const auto number = std::strtod (utf8.c_str(), &end);

    if (end != utf8.c_str() + utf8.size() || ! std::isfinite (number))
        return std::nullopt;

    return number;
}

void LabeledSlider::refreshFromTree()
{
    if (const auto number = readNumber (apvts.state.getProperty (propertyId)))
        slider.setValue (*number, juce::sendNotificationAsync);
}

void LabeledSlider::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (property == propertyId)
        refreshFromTree();
}

void LabeledSlider::resized()
{
    // A 10 px inset; jmax keeps a very small group from giving a negative size.
    slider.setBounds (10, 10, juce::jmax (0, getWidth() - 20), juce::jmax (0, getHeight() - 20));
}
