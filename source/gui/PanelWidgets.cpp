/*
 * Paints the plain panel pieces: the front picture and the meter frame stretched over their whole
 * bounds, and the override lamp as a rounded red square that draws nothing while hidden.
 */
#include "PanelWidgets.h"

namespace KVR
{
BackgroundImage::BackgroundImage (const juce::Image& picture)
    : image (std::make_unique<juce::Image> (picture))
{
    // The cached rendering spares redrawing the photograph each time something over it repaints.
    setBufferedToImage (true);
}

BackgroundImage::~BackgroundImage() = default;

void BackgroundImage::paint (juce::Graphics& g)
{
    if (image == nullptr || ! image->isValid())
        return;

    g.drawImage (*image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

OverrideLED::OverrideLED()
{
    setSize (10, 10);
    setColour (ledColourId, juce::Colour (0xffff0000));
    setVisible (false);
}

OverrideLED::~OverrideLED() = default;

void OverrideLED::paint (juce::Graphics& g)
{
    if (! isVisible())
        return;

    // Inset by half a pixel so the 0.5-pixel outline stays inside the bounds. For example, a 10 x
    // 10 lamp gives a 9 x 9 rectangle at (0.5, 0.5).
    const juce::Rectangle<float> r (0.5f, 0.5f, juce::jmax (0.0f, (float) getWidth() - 1.0f),
                                    juce::jmax (0.0f, (float) getHeight() - 1.0f));
    g.setColour (findColour (ledColourId));
    g.fillRoundedRectangle (r, 2.0f);
    g.setColour (juce::Colour (0x4c000000));
    g.drawRoundedRectangle (r, 2.0f, 0.5f);
}
} // namespace KVR

VUMeterComponent::VUMeterComponent() = default;
VUMeterComponent::~VUMeterComponent() = default;

void VUMeterComponent::paint (juce::Graphics& g)
{
    if (! image.isValid())
        return;

    g.drawImage (image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}
