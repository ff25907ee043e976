#pragma once

#include <juce_graphics/juce_graphics.h>
#include <cmath>

// The meter's geometry and its printed, non-linear gain-reduction scale. The needle draws with these,
// and the artwork generator prints the marks with them, so the two always agree.
namespace KVR::NeedleScale
{
    /** The pivot lies below the needle's box, so only the needle's upper part shows. */
    inline juce::Point<float> pivot (float width, float height)   { return { width * 0.5f, height * 1.3f }; }
    inline float length (float height)                            { return height * 1.13f; }

    /** Radians, 0 straight up, clockwise positive, for a value on the unit's 0 to 255 scale. */
    inline float valueToAngle (float value)
    {
        constexpr float zeroAngle = -0.662876f;

        if (! (value >= 0.0f))
            return zeroAngle;

        const float x = std::fmin (value, 255.0f) * 0.078431375f;
        float a;

        if (x <= 2.59f)         a = x * 0.120084055f;
        else if (x <= 4.95f)    a = (x - 2.59f) * 0.11048821f + 0.3110177f;
        else if (x <= 7.92f)    a = (x - 4.95f) * 0.08462202f + 0.5717699f;
        else if (x <= 12.63f)   a = (x - 7.92f) * 0.05669541f + 0.8230973f;
        else                    a = (x - 12.63f) * 0.06521895f + 1.0901327f;

        return a + zeroAngle;
    }

    /** The needle's tip for an angle, in the needle box's own coordinates. */
    inline juce::Point<float> tip (float width, float height, float angle)
    {
        const auto p = pivot (width, height);
        const auto l = length (height);
        return { p.x + std::sin (angle) * l, p.y - std::cos (angle) * l };
    }

    /** The value for a gain reduction in dB (the scale reads 0 to 20 dB over 0 to 255). */
    inline float valueForDb (float db)    { return db * 255.0f / 20.0f; }
} // namespace KVR::NeedleScale
