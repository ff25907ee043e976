#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Artwork
{
    /** The knob as the panel shows it, in the knob's on-screen box (194 x 179 design units). The front
        prints the knob's scale around the same centre and radius. */
    struct KnobGeometry
    {
        static constexpr float boxWidth = 194.0f, boxHeight = 179.0f;
        static constexpr float centreX = 97.0f, centreY = 89.5f;
        static constexpr float skirtRadius = 50.0f;      // outer edge of the knurled skirt
        static constexpr float topRadius = 37.0f;        // the machined top face
        static constexpr float chamferWidth = 3.0f;
        static constexpr float sweepDegrees = 135.0f;    // pointer at -135 deg in frame 0, +135 deg in the last

        static constexpr int frameSize = 250;
        static constexpr int numFrames = 180;

        static float pointerAngle (int frame)
        {
            return juce::degreesToRadians (-sweepDegrees + 2.0f * sweepDegrees * (float) frame / (float) (numFrames - 1));
        }
    };

    /** The film strip: numFrames frames of frameSize x frameSize, top to bottom, each drawn stretched so that
        it looks round once shown at boxWidth x boxHeight. */
    juce::Image renderKnobStrip (int threads);
}
