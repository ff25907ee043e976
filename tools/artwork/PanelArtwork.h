/*
 * Declares the artwork renderers, and Fonts, which turns its regular and bold typefaces into fonts
 * of a given height.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Artwork
{
    struct Fonts
    {
        juce::Typeface::Ptr regular, bold;

        juce::Font sans (float height) const    { return juce::Font (regular).withHeight (height); }
        juce::Font sansBold (float height) const { return juce::Font (bold).withHeight (height); }
    };

    juce::Image renderFront (const Fonts&);
    juce::Image renderMeterFrame();
    juce::Image renderSwitchCap (bool on);
    juce::Image renderMenuIcon (bool down);
    juce::Image renderLogo (const Fonts&);
}
