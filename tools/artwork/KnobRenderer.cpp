/*
 * Renders the knob film strip: every frame is drawn by a per-pixel shading function at the pointer
 * angle KnobGeometry gives for that frame. shade() picks a region by the distance from the knob
 * centre: drop shadow outside the skirt, a ring-textured top, a polished chamfer, or a knurled
 * skirt whose ridges turn with the pointer. It returns a grey level with a slight tint.
 * renderKnobStrip supersamples each output pixel 4 × 4 and averages with alpha weighting. It
 * applies a gamma lift and shares out frames among threads through an atomic counter.
 */
#include "KnobRenderer.h"
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace Artwork
{
namespace
{
    using G = KnobGeometry;

    struct Vec { float x, y, z; };

    Vec normalised (Vec v)
    {
        const float l = std::sqrt (v.x * v.x + v.y * v.y + v.z * v.z);
        return { v.x / l, v.y / l, v.z / l };
    }

    float dot (Vec a, Vec b)    { return a.x * b.x + a.y * b.y + a.z * b.z; }

    // Screen axes: x right, y down, z towards the viewer. The light comes from the upper left, above.
    const Vec light = normalised ({ -0.55f, -0.65f, 0.85f });
    // The Blinn-Phong half vector between the light and the view direction (0, 0, 1), used for the
    // specular terms.
    const Vec halfway = normalised ({ light.x, light.y, light.z + 1.0f });

    // With e0 greater than e1 the ramp runs downward, which several callers use; for example
    // smoothstep (0, 1, 0.5) = 0.25 × 2 = 0.5.
    float smoothstep (float e0, float e1, float x)
    {
        const float t = juce::jlimit (0.0f, 1.0f, (x - e0) / (e1 - e0));
        return t * t * (3.0f - 2.0f * t);
    }

    // Fixed-seed ring texture of the machined top: rotationally symmetric, so it does not change per frame.
    struct RingTexture
    {
        RingTexture()
        {
            // A fixed seed gives the same texture on every run, so the rendered PNGs are
            // reproducible.
            juce::Random random (0x6b6e6f62);

            for (auto& v : values)
                v = random.nextFloat() * 2.0f - 1.0f;
        }

        float at (float radius) const
        {
            // Six texture values per unit of radius with linear blending: radius 10.25 gives pos
            // 61.5, i 61, f 0.5, the mean of values 61 and 62.
            const float pos = radius * 6.0f;
            const int i = juce::jlimit (0, (int) values.size() - 2, (int) pos);
            const float f = pos - (float) i;
            return values[(size_t) i] * (1.0f - f) + values[(size_t) i + 1] * f;
        }

        std::array<float, 512> values;
    };

    struct Sample { float r, g, b, a; };   // premultiplied, 0..1

    Sample shade (float sx, float sy, float pointerAngle, const RingTexture& rings)
    {
        const float dx = sx - G::centreX, dy = sy - G::centreY;
        const float rho = std::sqrt (dx * dx + dy * dy);

        // Everything beyond the skirt is a black shadow whose alpha alone carries the shape.
        if (rho >= G::skirtRadius)
        {
            // Soft drop shadow, offset away from the light, plus a tight contact shadow at the skirt.
            const float sdx = dx - 3.5f, sdy = dy - 5.0f;
            const float d = std::sqrt (sdx * sdx + sdy * sdy);
            // Full 0.55 strength within skirtRadius − 3 of the shadow centre, fading to zero at
            // skirtRadius + 9.
            const float soft = 0.55f * smoothstep (G::skirtRadius + 9.0f, G::skirtRadius - 3.0f, d);
            const float contact = 0.35f * smoothstep (G::skirtRadius + 2.5f, G::skirtRadius, rho);
            const float a = juce::jmin (0.85f, soft + contact);
            return { 0.0f, 0.0f, 0.0f, a };
        }

        const float theta = std::atan2 (dy, dx);
        // The lower bound of 0.001 avoids a division by zero at the exact centre.
        const Vec radial { dx / juce::jmax (rho, 0.001f), dy / juce::jmax (rho, 0.001f), 0.0f };

        // The pointer: along the direction the knob points (0 = up, clockwise).
        const float px = std::sin (pointerAngle), py = -std::cos (pointerAngle);
        // along projects the pixel onto the pointer direction, and across is its perpendicular
        // distance from the pointer line.
        const float along = dx * px + dy * py;
        const float across = std::abs (dx * py - dy * px);
        // The line starts 9 units out from the centre and is about 3.8 wide; the engraving edge
        // ramps over the 1.9 to 2.6 band just outside it.
        const bool onPointerLine = along > 9.0f && across < 1.9f;
        const float pointerEdge = (along > 8.5f) ? smoothstep (2.6f, 1.9f, across) : 0.0f;

        float level;
        float warmth = 0.0f;

        if (rho < G::topRadius)
        {
            // Satin black top with concentric machining: the rings catch the light along the light's axis.
            const float lightAzimuth = std::atan2 (light.y, light.x);
            // c is the cosine between the pixel's direction and the light's; raising |c| to the
            // 10th power keeps the sheen to narrow bands on both sides of the centre, and the far
            // one gets 0.55 of the brightness.
            const float c = std::cos (theta - lightAzimuth);
            const float sheen = std::pow (std::abs (c), 10.0f) * (0.35f + 0.65f * rho / G::topRadius);
            level = 0.075f + 0.16f * sheen * (c > 0 ? 1.0f : 0.55f) + 0.012f * rings.at (rho);
            level *= 1.0f - 0.15f * pointerEdge;   // the engraving's own shadow line

            if (onPointerLine && along < G::topRadius - 2.5f)
            {
                const float w = smoothstep (1.9f, 1.2f, across);
                level = level * (1.0f - w) + 0.86f * w;
                warmth = 0.01f * w;
            }
        }
        else if (rho < G::topRadius + G::chamferWidth)
        {
            // Polished chamfer between top and skirt: the brightest edge, on the lit side.
            const Vec n = normalised ({ radial.x * 0.75f, radial.y * 0.75f, 0.66f });
            const float diffuse = juce::jmax (0.0f, dot (n, light));
            const float specular = std::pow (juce::jmax (0.0f, dot (n, halfway)), 40.0f);
            level = 0.05f + 0.22f * diffuse * diffuse + 0.75f * specular;

            if (onPointerLine)
                level = juce::jmax (level, 0.78f);
        }
        else
        {
            // Knurled skirt, steep and slightly tapered: ridges tilt the normal one way or the other.
            constexpr int ridges = 56;
            // Since atan2 measures from the right, the pointer direction is pointerAngle − π/2, so
            // phase is 0 there and the ridge pattern turns with the knob.
            const float phase = (theta - (pointerAngle - juce::MathConstants<float>::halfPi)) * (float) ridges
                                / juce::MathConstants<float>::twoPi;
            const float f = phase - std::floor (phase);
            // In the first half of each of the 56 ridges the normal tilts along the tangent one
            // way, in the second half the other.
            const float slope = (f < 0.5f ? 1.0f : -1.0f) * 0.55f;
            // Rounded crests and valleys, so the ridge edges antialias instead of flickering.
            const float crest = 1.0f - 0.35f * smoothstep (0.0f, 0.12f, std::min (std::abs (f - 0.5f), std::min (f, 1.0f - f)));
            const Vec tangent { -radial.y, radial.x, 0.0f };
            const Vec n = normalised ({ radial.x * 0.9f + tangent.x * slope,
                                        radial.y * 0.9f + tangent.y * slope,
                                        0.42f });
            const float diffuse = juce::jmax (0.0f, dot (n, light));
            const float specular = std::pow (juce::jmax (0.0f, dot (n, halfway)), 24.0f);
            // Darkens the outermost 4 units of the skirt down to 0.55 of their level.
            const float edgeFade = 1.0f - 0.45f * smoothstep (G::skirtRadius - 4.0f, G::skirtRadius, rho);
            level = (0.035f + 0.2f * diffuse + 0.45f * specular) * edgeFade * (0.85f + 0.15f * crest);

            if (onPointerLine && rho < G::skirtRadius - 1.5f)
            {
                const float w = smoothstep (1.9f, 1.2f, across);
                level = level * (1.0f - w) + (0.55f + 0.3f * diffuse) * w;
            }
        }

        // Edge of the knob against the ground: a thin antialiasing ramp is made by the supersampling.
        level = juce::jlimit (0.0f, 1.0f, level);
        // Inside the knob alpha is 1; warmth raises red only where the pointer line covers the
        // top.
        return { level + warmth, level, level * 1.01f, 1.0f };
    }
}

juce::Image renderKnobStrip (int threads)
{
    const int size = G::frameSize;
    // Frames are stacked vertically, frame k occupying rows k × size to (k + 1) × size − 1.
    juce::Image strip (juce::Image::ARGB, size, size * G::numFrames, true, juce::SoftwareImageType());
    const RingTexture rings;

    // Each thread takes the next unclaimed frame from this counter, so every frame is rendered by
    // exactly one thread into its own rows.
    std::atomic<int> nextFrame { 0 };
    const auto work = [&]
    {
        constexpr int sub = 4;
        // Scales output pixels to the geometry's box coordinates, in which shade works.
        const float sx = G::boxWidth / (float) size, sy = G::boxHeight / (float) size;

        for (int frame = nextFrame++; frame < G::numFrames; frame = nextFrame++)
        {
            const float angle = G::pointerAngle (frame);
            juce::Image::BitmapData data (strip, 0, frame * size, size, size, juce::Image::BitmapData::writeOnly);

            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                {
                    float r = 0, g = 0, b = 0, a = 0;

                    for (int j = 0; j < sub; ++j)
                        for (int i = 0; i < sub; ++i)
                        {
                            // Sample offsets 0.125, 0.375, 0.625 and 0.875 place the 16 samples
                            // evenly inside the pixel.
                            const float fx = (float) x + ((float) i + 0.5f) / sub;
                            const float fy = (float) y + ((float) j + 0.5f) / sub;
                            const auto s = shade (fx * sx, fy * sy, angle, rings);
                            r += s.r * s.a; g += s.g * s.a; b += s.b * s.a; a += s.a;
                        }

                    const float n = (float) (sub * sub);
                    a /= n;

                    if (a <= 0.0f)
                    {
                        data.setPixelColour (x, y, juce::Colours::transparentBlack);
                        continue;
                    }

                    const auto toByte = [a, n] (float v)
                    {
                        // Mild gamma lift: the shading above is in linear light.
                        const float straight = juce::jlimit (0.0f, 1.0f, v / n / a);
                        // Exponent 1/1.6 brightens mid-tones: 0.5 becomes about 0.648, byte 165.
                        return (uint8_t) juce::jlimit (0, 255, (int) std::lround (std::pow (straight, 1.0f / 1.6f) * 255.0f));
                    };

                    data.setPixelColour (x, y, juce::Colour (toByte (r), toByte (g), toByte (b),
                                                             (uint8_t) juce::jlimit (0, 255, (int) std::lround (a * 255.0f))));
                }
        }
    };

    std::vector<std::thread> pool;

    // At least one thread runs, even when threads is zero or negative.
    for (int t = 0; t < juce::jmax (1, threads); ++t)
        pool.emplace_back (work);

    // Every frame is complete only after all threads have joined.
    for (auto& t : pool)
        t.join();

    return strip;
}
} // namespace Artwork
