#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Artwork
{
    enum class PngKind
    {
        truecolour,     // RGB, or RGBA when the image has an alpha channel
        palette         // 8-bit palette, with a transparency chunk when any colour is not opaque
    };

    /** Writes the image with libpng at the highest compression; false on failure. The palette is made
        by median cut over the image's own colours, without dithering (smooth runs compress well). */
    bool writePng (const juce::Image& image, const juce::File& file, PngKind kind);
}
