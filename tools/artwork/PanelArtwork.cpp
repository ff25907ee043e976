/*
 * Paints the panel's bitmaps in software: the brushed front with its engraved scales and legends,
 * the meter frame, the switch caps, the menu icon and the logo. Each public render function makes
 * a fresh image and draws into it with a juce::Graphics. The front first fills raw pixels and
 * bevels its real edges, then adds a transform so every later helper works in the layout's design
 * units. Scale positions come from the editor's layout and needle scale, so the printed ticks line
 * up with the controls and needle drawn over them. The meter frame leaves its window transparent
 * so the face painted on the front shows through it.
 */
#include "PanelArtwork.h"
#include "KnobRenderer.h"
#include "gui/EditorLayout.h"
#include "gui/NeedleScale.h"
#include <cmath>

namespace Artwork
{
namespace
{
    namespace Layout = KVR::EditorLayout;
    using juce::Colour;

    // Used by every engraving and scale tick on the front unless a call passes another colour.
    const Colour legend { 0xffcfcfca };          // engraved, paint-filled legends
    // Ink for the meter face's arc, ticks, numbers and caption.
    const Colour meterInk { 0xffe6e1d2 };

    // The front photograph is shown squeezed to 90 % of its height below the 50-unit bar.
    juce::AffineTransform designToFront()
    {
        // Moves the background's top edge to y 0, then divides every y by the height factor: a
        // point h units below background().getY() lands at h / backgroundHeightFactor. x is left
        // unchanged.
        return juce::AffineTransform::translation (0.0f, -(float) Layout::background().getY())
                   .scaled (1.0f, 1.0f / Layout::backgroundHeightFactor);
    }

    // The meter frame is shown at the meter's bounds, stretched from its square picture.
    constexpr int meterFrameSize = 709;

    // The meter's top-left becomes (0, 0) and its bottom-right becomes (709, 709), whatever the
    // meter's aspect ratio, so x and y are stretched by different factors.
    juce::AffineTransform designToMeterFrame()
    {
        const auto m = Layout::vuMeter().toFloat();
        return juce::AffineTransform::translation (-m.getX(), -m.getY())
                   .scaled ((float) meterFrameSize / m.getWidth(), (float) meterFrameSize / m.getHeight());
    }

    // The meter's window and plate in design units: the window shows the face printed on the front, and
    // covers the needle's box with a little to spare.
    juce::Rectangle<float> meterWindow()   { return { 1792.0f, 84.0f, 198.0f, 102.0f }; }
    // The plate around the window, in the same design units; renderMeterFrame cuts the window out
    // of it.
    juce::Rectangle<float> meterPlate()    { return { 1753.0f, 53.0f, 276.0f, 265.0f }; }
    // The plate's one screw, below the window and within its width.
    juce::Point<float> meterScrew()        { return { 1891.0f, 262.0f }; }

    // Adds NeedleScale's pivot offset, computed for the needle box's size, to the box's top-left.
    // The result is the pivot in design units, which the face's arc, ticks and labels all share.
    juce::Point<float> needlePivot()
    {
        const auto n = Layout::needle().toFloat();
        return n.getPosition() + KVR::NeedleScale::pivot (n.getWidth(), n.getHeight());
    }

    // Converts dB to a scale value and then to the needle's angle, and walks radius units from the
    // pivot along it. Angle 0 points straight up and positive angles turn clockwise, so an angle
    // of pi/2 lands at (pivot.x + radius, pivot.y).
    juce::Point<float> onNeedleArc (float db, float radius)
    {
        const float a = KVR::NeedleScale::valueToAngle (KVR::NeedleScale::valueForDb (db));
        const auto p = needlePivot();
        return { p.x + std::sin (a) * radius, p.y - std::cos (a) * radius };
    }

    // Scales KnobGeometry's centre from its 194 x 179 box to the control's real size. A control at
    // (100, 200) sized 388 x 358 gives (100 + 97 * 2, 200 + 89.5 * 2) = (294, 379).
    juce::Point<float> knobCentre (const Layout::PanelControl& k)
    {
        return { (float) k.x + KnobGeometry::centreX * (float) k.width / KnobGeometry::boxWidth,
                 (float) k.y + KnobGeometry::centreY * (float) k.height / KnobGeometry::boxHeight };
    }

    // Light, engraved text: a faint dark lip below right, then the fill.
    void engrave (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                  juce::Justification justification = juce::Justification::centred, Colour colour = legend)
    {
        // The shadow copy goes first so the fill covers all of it but its offset edge; swapping
        // the order would darken the letters themselves.
        g.setFont (font);
        g.setColour (Colour (0x90000000));
        g.drawText (text, area.translated (0.6f, 0.8f), justification, false);
        g.setColour (colour);
        g.drawText (text, area, justification, false);
    }

    void line (juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, float width)
    {
        juce::Path p;
        p.startNewSubPath (a);
        p.lineTo (b);
        // Round caps soften tick ends and carry each line half its width past both end points.
        g.strokePath (p, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    //==============================================================================
    // Dark anodised aluminium, brushed horizontally: long streaks that vary from row to row, and a broad
    // fall of light from the upper left. Fixed seeds keep the output identical from run to run.
    void brushedAluminium (juce::Image& image)
    {
        const int w = image.getWidth(), h = image.getHeight();
        // All random numbers for the whole image come from this one fixed-seed generator in a
        // fixed order: the row offsets first, then a fresh set of streak knots for each row.
        // Drawing more or fewer values, or reordering the loops, changes every later pixel.
        juce::Random random (0x4f52564c);
        std::vector<float> rowOffset ((size_t) h);
        float smooth = 0.0f;

        // Each row's offset mixes that row's own noise with a running average that keeps 80 % of
        // its previous value. Neighbouring rows therefore drift together into broader bands under
        // the fine grain.
        for (auto& r : rowOffset)
        {
            const float n = random.nextFloat() * 2.0f - 1.0f;
            smooth = 0.8f * smooth + 0.2f * n;
            r = 0.55f * n + 0.9f * smooth;
        }

        // One random knot every 48 pixels. The extra knots cover index i + 1 at the last pixel,
        // where i reaches (w - 1) / 48.
        constexpr int streakStep = 48;
        const int lattice = w / streakStep + 3;
        std::vector<float> streak ((size_t) lattice);

        juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < h; ++y)
        {
            // Knots are drawn anew for every row, so the streaks differ from row to row but stay
            // smooth along each row.
            for (auto& s : streak)
                s = random.nextFloat() * 2.0f - 1.0f;

            for (int x = 0; x < w; ++x)
            {
                const float pos = (float) x / streakStep;
                const int i = (int) pos;
                const float f = pos - (float) i;
                // Cosine easing between two knots: t runs from 0 to 1 with zero slope at each
                // knot, so there are no kinks. At x 72, pos is 1.5, t is 0.5, and knots 1 and 2
                // are mixed evenly.
                const float t = 0.5f - 0.5f * std::cos (f * juce::MathConstants<float>::pi);
                const float along = streak[(size_t) i] * (1.0f - t) + streak[(size_t) i + 1] * t;

                // Brightness in 0-255 units: 45 at the top-left corner, falling by up to 7 towards
                // the bottom and by up to 4 towards the right, before the row and streak noise is
                // added.
                const float fall = 45.0f - 7.0f * (float) y / (float) h - 4.0f * (float) x / (float) w;
                const float v = fall + 1.9f * rowOffset[(size_t) y] + 1.3f * along;
                // Green, and blue even more, are scaled a little above red, giving the grey a
                // faint cool tint.
                data.setPixelColour (x, y, Colour::fromFloatRGBA (v * 0.95f / 255.0f, v * 0.975f / 255.0f,
                                                                   v * 1.045f / 255.0f, 1.0f));
            }
        }
    }

    // Light lines on the top (1.5) and left (1.5) edges and dark ones on the bottom (2) and right
    // (1.5), each with a softer band just inside, make the plate look lit from the upper left.
    // renderFront calls this before adding its transform, so these lines sit on the image's own
    // pixel edges.
    void bevelEdges (juce::Graphics& g, int w, int h)
    {
        const float fw = (float) w, fh = (float) h;
        g.setColour (Colour (0x38ffffff));
        g.fillRect (0.0f, 0.0f, fw, 1.5f);
        g.fillRect (0.0f, 0.0f, 1.5f, fh);
        g.setColour (Colour (0x18ffffff));
        g.fillRect (1.5f, 1.5f, fw - 3.0f, 2.0f);
        g.setColour (Colour (0x80000000));
        g.fillRect (0.0f, fh - 2.0f, fw, 2.0f);
        g.fillRect (fw - 1.5f, 0.0f, 1.5f, fh);
        g.setColour (Colour (0x30000000));
        g.fillRect (1.5f, fh - 4.0f, fw - 3.0f, 2.0f);
    }

    void screwHead (juce::Graphics& g, juce::Point<float> c, float radius)
    {
        // Shadow on the panel, away from the light.
        g.setGradientFill (juce::ColourGradient (Colour (0x90000000), c.x + 1.5f, c.y + 2.0f,
                                                 Colour (0x00000000), c.x + 1.5f + radius * 1.35f, c.y + 2.0f, true));
        // The shadow disc is 1.3 head radii across, offset by (1.5, 2), and its gradient fades to
        // clear by 1.35 radii, so only a soft rim shows beyond the head.
        g.fillEllipse (c.x - radius * 1.3f + 1.5f, c.y - radius * 1.3f + 2.0f, radius * 2.6f, radius * 2.6f);

        // Radial gradient centred up and left of the middle: light at that point, mid grey halfway
        // out, dark towards the lower right.
        juce::ColourGradient head (Colour (0xffb9babd), c.x - radius * 0.45f, c.y - radius * 0.5f,
                                   Colour (0xff3c3d40), c.x + radius * 0.7f, c.y + radius * 0.8f, true);
        head.addColour (0.5, Colour (0xff7d7e82));
        g.setGradientFill (head);
        g.fillEllipse (c.x - radius, c.y - radius, radius * 2.0f, radius * 2.0f);

        g.setColour (Colour (0x60000000));
        g.drawEllipse (c.x - radius, c.y - radius, radius * 2.0f, radius * 2.0f, 0.8f);

        // Hex socket.
        juce::Path hex;
        // Six corners at 0.42 of the head's radius, turned by pi/6. The faint light outline, drawn
        // half a unit down and right, reads as the socket's lit lower edge.
        hex.addPolygon (c, 6, radius * 0.42f, juce::MathConstants<float>::pi / 6.0f);
        g.setColour (Colour (0xff18181a));
        g.fillPath (hex);
        g.setColour (Colour (0x50ffffff));
        g.strokePath (hex, juce::PathStrokeType (0.6f), juce::AffineTransform::translation (0.5f, 0.5f));
    }

    void rackSlot (juce::Graphics& g, juce::Point<float> c)
    {
        // A 38 x 15 slot whose 7.5 corner radius equals half its height, so both ends are full
        // semicircles.
        const juce::Rectangle<float> slot (c.x - 19.0f, c.y - 7.5f, 38.0f, 15.0f);
        g.setColour (Colour (0xff070708));
        g.fillRoundedRectangle (slot, 7.5f);

        // The cut's far wall catches light at the lower right; the near one is in shadow.
        juce::Path lip;
        lip.addRoundedRectangle (slot.reduced (0.6f), 7.0f);
        g.setGradientFill (juce::ColourGradient (Colour (0x90000000), slot.getX(), slot.getY(),
                                                 Colour (0x40ffffff), slot.getRight(), slot.getBottom(), false));
        g.strokePath (lip, juce::PathStrokeType (1.2f));

        // The screw sits 4 units left of the slot's centre. Its 21-unit head is wider than the
        // 15-unit slot, so it overlaps the slot's rim.
        screwHead (g, { c.x - 4.0f, c.y }, 10.5f);
    }

    void knobScale (juce::Graphics& g, const Fonts& fonts, const Layout::PanelControl& k)
    {
        const auto c = knobCentre (k);
        g.setColour (legend);

        // Eleven ticks, 0 to 10, every 27 degrees from -135, so step 10 lands at +135. The printed
        // sweep matches KnobGeometry::sweepDegrees only while 27 equals 2 * sweepDegrees / 10.
        for (int step = 0; step <= 10; ++step)
        {
            const float a = juce::degreesToRadians (-KnobGeometry::sweepDegrees + 27.0f * (float) step);
            // Unit direction with 0 pointing up and angles turning clockwise, as in onNeedleArc.
            const juce::Point<float> dir { std::sin (a), -std::cos (a) };
            // Steps 0, 5 and 10 are major: they start one unit further in, reach out to 65 instead
            // of 62.5, and are thicker. These radii are fixed design units and, unlike the centre,
            // do not scale with the control's size.
            const bool major = step % 5 == 0;
            const float inner = major ? 56.0f : 57.0f, outer = major ? 65.0f : 62.5f;
            g.setColour (Colour (0x80000000));
            // The shadow stroke, nudged by (0.5, 0.7), goes first and the legend-coloured tick is
            // drawn over it. This gives the ticks the same lip that engrave gives text.
            line (g, c + dir * inner + juce::Point<float> (0.5f, 0.7f), c + dir * outer + juce::Point<float> (0.5f, 0.7f), major ? 2.2f : 1.6f);
            g.setColour (legend);
            line (g, c + dir * inner, c + dir * outer, major ? 2.2f : 1.6f);

            // Numbers sit at radius 75, outside every tick, each centred in a 30 x 18 box.
            const auto at = c + dir * 75.0f;
            engrave (g, juce::String (step), fonts.sans (15.5f), { at.x - 15.0f, at.y - 9.0f, 30.0f, 18.0f });
        }

        // The control's name is centred on the knob in a 160-wide row that starts 15 units above
        // the control's top edge.
        engrave (g, k.name, fonts.sansBold (17.5f), { c.x - 80.0f, (float) k.y - 15.0f, 160.0f, 20.0f });

        // The override lamp's lens: dark until the editor lights the lamp over it.
        const auto led = Layout::ledBoundsInKnob (k.width, k.height).toFloat().translated ((float) k.x, (float) k.y);
        // The LED bounds are given relative to the knob, which is why they are shifted by the
        // control's origin. Three layers follow: a grey bezel lit from the upper left, a dark red
        // lens inside it, and a small white highlight.
        const auto lc = led.getCentre();
        g.setGradientFill (juce::ColourGradient (Colour (0xff8a8b8f), lc.x - 4.0f, lc.y - 5.0f,
                                                 Colour (0xff1c1c1e), lc.x + 5.0f, lc.y + 5.0f, false));
        g.fillEllipse (lc.x - 7.0f, lc.y - 7.0f, 14.0f, 14.0f);
        g.setGradientFill (juce::ColourGradient (Colour (0xff4a1210), lc.x - 2.0f, lc.y - 2.0f,
                                                 Colour (0xff160403), lc.x + 4.0f, lc.y + 4.0f, true));
        g.fillEllipse (lc.x - 5.0f, lc.y - 5.0f, 10.0f, 10.0f);
        g.setColour (Colour (0x70ffffff));
        g.fillEllipse (lc.x - 2.6f, lc.y - 3.0f, 2.2f, 1.6f);
    }

    void switchBezel (juce::Graphics& g, const Fonts& fonts, const Layout::PanelControl& s)
    {
        const auto box = juce::Rectangle<int> (s.x, s.y, s.width, s.height).toFloat();
        const auto c = box.getCentre();
        // Both radii follow the switch width: a 100-unit switch gets a 59-unit outer bezel and a
        // 50.5-unit hole, so the bezel reaches past the control's box.
        const float outer = box.getWidth() * 0.59f, inner = box.getWidth() * 0.505f;

        // Drop shadow 6 units wider than the bezel, offset by (2, 3) towards the lower right and
        // fading radially to clear.
        g.setGradientFill (juce::ColourGradient (Colour (0x80000000), c.x + 2.0f, c.y + 3.0f,
                                                 Colour (0x00000000), c.x + 2.0f + outer + 6.0f, c.y + 3.0f, true));
        g.fillEllipse (c.x - outer - 6.0f + 2.0f, c.y - outer - 6.0f + 3.0f, (outer + 6.0f) * 2.0f, (outer + 6.0f) * 2.0f);

        g.setGradientFill (juce::ColourGradient (Colour (0xff9d9ea2), c.x - outer * 0.7f, c.y - outer * 0.7f,
                                                 Colour (0xff242427), c.x + outer * 0.7f, c.y + outer * 0.7f, false));
        g.fillEllipse (c.x - outer, c.y - outer, outer * 2.0f, outer * 2.0f);
        // A ring 2 units wider than the hole is shaded opposite to the bezel, dark at the upper
        // left and light at the lower right, so the hole's wall looks sunk into the panel. The
        // black hole is then filled over its middle.
        g.setGradientFill (juce::ColourGradient (Colour (0xff1a1a1c), c.x - inner, c.y - inner,
                                                 Colour (0xff5a5b5f), c.x + inner, c.y + inner, false));
        g.fillEllipse (c.x - inner - 2.0f, c.y - inner - 2.0f, (inner + 2.0f) * 2.0f, (inner + 2.0f) * 2.0f);
        g.setColour (Colour (0xff050505));
        g.fillEllipse (c.x - inner, c.y - inner, inner * 2.0f, inner * 2.0f);

        // The name is centred above the switch, 32 units over the top of its box.
        engrave (g, s.name, fonts.sansBold (17.5f), { c.x - 70.0f, box.getY() - 32.0f, 140.0f, 20.0f });
    }

    void meterFace (juce::Graphics& g, const Fonts& fonts)
    {
        // The face is painted 14 units past the window on each side, so the frame's plate overlaps
        // its edge at the window rim.
        const auto face = meterWindow().expanded (14.0f);
        const auto pivot = needlePivot();

        // Vertical gradient from near black at the top to a warmer dark brown at the bottom.
        g.setGradientFill (juce::ColourGradient (Colour (0xff101012), face.getX(), face.getY(),
                                                 Colour (0xff1d1a15), face.getX(), face.getBottom(), false));
        g.fillRect (face);

        // The lamp behind the face: a warm, low glow rising from below the scale.
        g.setGradientFill (juce::ColourGradient (Colour (0x70a07838), pivot.x, pivot.y - 40.0f,
                                                 Colour (0x00a07838), pivot.x, pivot.y - 150.0f, true));
        g.fillRect (face);

        g.setColour (meterInk);
        const float arcRadius = 88.0f;
        juce::Path arc;
        // The arc runs from the scale's angle for value 0 to its angle for 255, centred on the
        // needle pivot. addCentredArc measures angles clockwise from 12 o'clock, as onNeedleArc
        // does, so the ticks fall on the arc.
        const float a0 = KVR::NeedleScale::valueToAngle (0.0f);
        const float a1 = KVR::NeedleScale::valueToAngle (255.0f);
        arc.addCentredArc (pivot.x, pivot.y, arcRadius, arcRadius, 0.0f, a0, a1, true);
        g.strokePath (arc, juce::PathStrokeType (1.3f));

        // Ticks every 2 dB from 0 to 20. Multiples of 4 are major: they reach from the arc out to
        // 99 instead of 94 and are labelled inside the arc at radius 77.
        for (int db = 0; db <= 20; db += 2)
        {
            const bool major = db % 4 == 0;
            line (g, onNeedleArc ((float) db, arcRadius), onNeedleArc ((float) db, major ? 99.0f : 94.0f), major ? 1.7f : 1.1f);

            if (major)
            {
                const auto at = onNeedleArc ((float) db, 77.0f);
                g.setFont (fonts.sans (13.5f));
                g.drawText (juce::String (db), juce::Rectangle<float> (at.x - 12.0f, at.y - 7.0f, 24.0f, 14.0f),
                            juce::Justification::centred, false);
            }
        }

        // Caption centred 45 units above the pivot. It is drawn in meterInk, which is still the
        // current colour from the arc.
        g.setFont (fonts.sansBold (12.0f));
        g.drawText ("dB GR", juce::Rectangle<float> (pivot.x - 30.0f, pivot.y - 45.0f, 60.0f, 13.0f),
                    juce::Justification::centred, false);
    }

    void brand (juce::Graphics& g, const Fonts& fonts)
    {
        // The lettering is centred on the device IP label's column at fixed heights: the large
        // name, a 240-unit rule beneath it, then a smaller, widely spaced second line in slightly
        // faded legend colour.
        const float cx = (float) Layout::deviceIpLabel().getCentreX();
        engrave (g, "ORVELRC", fonts.sansBold (62.0f).withExtraKerningFactor (0.08f), { cx - 190.0f, 168.0f, 380.0f, 66.0f });
        g.setColour (legend.withAlpha (0.7f));
        g.fillRect (cx - 120.0f, 240.0f, 240.0f, 1.2f);
        engrave (g, "Marvane", fonts.sans (25.0f).withExtraKerningFactor (0.3f), { cx - 150.0f, 248.0f, 300.0f, 32.0f },
                 juce::Justification::centred, legend.withAlpha (0.85f));
    }
}

//==============================================================================
juce::Image renderFront (const Fonts& fonts)
{
    // RGB with no alpha: the front is opaque, and brushedAluminium sets every pixel before any
    // drawing.
    juce::Image front (juce::Image::RGB, Layout::width, Layout::height, false, juce::SoftwareImageType());
    brushedAluminium (front);

    juce::Graphics g (front);
    bevelEdges (g, front.getWidth(), front.getHeight());

    // From here on, every helper draws in design units mapped through designToFront.
    g.addTransform (designToFront());

    // Four rack slots, 32 units in from the left and right edges, at heights 128 and 392.
    for (float x : { 32.0f, (float) Layout::width - 32.0f })
        for (float y : { 128.0f, 392.0f })
            rackSlot (g, { x, y });

    // Drawing order sets the layering: the meter face first, then knob scales, switch bezels and
    // lettering on top.
    meterFace (g, fonts);

    for (const auto& k : Layout::knobs())
        knobScale (g, fonts, k);

    for (const auto& s : Layout::switches())
        switchBezel (g, fonts, s);

    brand (g, fonts);
    return front;
}

juce::Image renderMeterFrame()
{
    // Cleared ARGB, so everything outside the plate, and the window, stays transparent.
    juce::Image frame (juce::Image::ARGB, meterFrameSize, meterFrameSize, true, juce::SoftwareImageType());
    juce::Graphics g (frame);
    g.addTransform (designToMeterFrame());

    const auto plate = meterPlate();
    const auto window = meterWindow();

    juce::Path platePath;
    platePath.addRoundedRectangle (plate, 7.0f);
    juce::Path cut;
    cut.addRoundedRectangle (window, 3.0f);
    juce::Path shape (platePath);
    shape.addPath (cut);
    // With even-odd filling, the window sub-path becomes a hole in the plate instead of being
    // filled with it.
    shape.setUsingNonZeroWinding (false);

    juce::ColourGradient body (Colour (0xff36373b), plate.getX(), plate.getY(),
                               Colour (0xff1f2022), plate.getRight(), plate.getBottom(), false);
    g.setGradientFill (body);
    g.fillPath (shape);

    {
        // Bevels stay on the plate: the window keeps alpha 0 right up to its edge.
        juce::Graphics::ScopedSaveState s (g);
        // Each stroke is centred on its path, so about half of it would spill past the plate's
        // outline or into the window. The clip to the holed shape cuts that half away.
        g.reduceClipRegion (shape, {});

        g.setGradientFill (juce::ColourGradient (Colour (0x55ffffff), plate.getX(), plate.getY(),
                                                 Colour (0x70000000), plate.getRight(), plate.getBottom(), false));
        // Outer bevel: light at the top-left corner, dark at the bottom-right.
        g.strokePath (platePath, juce::PathStrokeType (4.0f));

        g.setGradientFill (juce::ColourGradient (Colour (0xb0000000), window.getX(), window.getY(),
                                                 Colour (0x40ffffff), window.getRight(), window.getBottom(), false));
        // The window bevel is shaded the other way, dark at the top-left, so the cut looks sunk
        // into the plate.
        g.strokePath (cut, juce::PathStrokeType (5.0f));

        juce::Path inner;
        // A fine groove 7 units inside the plate's edge: a dark line, then a faint light copy
        // nudged by (0.6, 0.8).
        inner.addRoundedRectangle (plate.reduced (7.0f), 4.0f);
        g.setColour (Colour (0x30000000));
        g.strokePath (inner, juce::PathStrokeType (0.8f));
        g.setColour (Colour (0x14ffffff));
        g.strokePath (inner, juce::PathStrokeType (0.8f), juce::AffineTransform::translation (0.6f, 0.8f));
    }

    // This is drawn after the saved state is restored, so the screw is not clipped by the plate
    // shape.
    screwHead (g, meterScrew(), 8.5f);
    return frame;
}

juce::Image renderSwitchCap (bool on)
{
    // All sizes below are fixed pixels around the image centre c = 118: a 232-wide shaded rim, a
    // 204-wide black ring and a dome of radius 96.
    constexpr int size = 236;
    juce::Image cap (juce::Image::ARGB, size, size, true, juce::SoftwareImageType());
    juce::Graphics g (cap);
    const float c = size * 0.5f;

    g.setGradientFill (juce::ColourGradient (Colour (0xff2a2a2c), c - 80.0f, c - 90.0f,
                                             Colour (0xff050505), c + 80.0f, c + 90.0f, false));
    g.fillEllipse (c - 116.0f, c - 116.0f, 232.0f, 232.0f);
    g.setColour (Colour (0xff020202));
    g.fillEllipse (c - 102.0f, c - 102.0f, 204.0f, 204.0f);

    const float r = 96.0f;
    // When on is true, the dome takes the darker brown colours and a weaker glint (alpha 0.22
    // against 0.55); otherwise it takes the bright amber set.
    const auto mid = on ? Colour (0xff5a3214) : Colour (0xfff0a22a);
    // Radial gradient centred up and left of the middle at (c - 30, c - 36), with its mid colour
    // at 0.45 of the way out.
    juce::ColourGradient dome (on ? Colour (0xff8a5428) : Colour (0xffffe3a0), c - 30.0f, c - 36.0f,
                               on ? Colour (0xff1e0f05) : Colour (0xffa25a0a), c + r * 0.9f, c + r * 0.9f, true);
    dome.addColour (0.45, mid);
    g.setGradientFill (dome);
    g.fillEllipse (c - r, c - r, r * 2.0f, r * 2.0f);

    // Glint of the light on the dome's upper left.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (on ? 0.22f : 0.55f), c - 38.0f, c - 46.0f,
                                             juce::Colours::white.withAlpha (0.0f), c - 38.0f, c - 2.0f, true));
    g.fillEllipse (c - 78.0f, c - 80.0f, 80.0f, 60.0f);

    g.setColour (Colour (0x80000000));
    g.drawEllipse (c - r, c - r, r * 2.0f, r * 2.0f, 2.0f);
    return cap;
}

juce::Image renderMenuIcon (bool down)
{
    // A transparent 52-pixel icon holding a 50-pixel rounded square inset by one pixel.
    juce::Image icon (juce::Image::ARGB, 52, 52, true, juce::SoftwareImageType());
    juce::Graphics g (icon);
    const juce::Rectangle<float> square (1.0f, 1.0f, 50.0f, 50.0f);

    // The down state uses a darker gradient that brightens downwards and a dark border instead of
    // a light one.
    g.setGradientFill (juce::ColourGradient (down ? Colour (0xff141416) : Colour (0xff34353a), 0.0f, 0.0f,
                                             down ? Colour (0xff222326) : Colour (0xff1c1d20), 0.0f, 52.0f, false));
    g.fillRoundedRectangle (square, 7.0f);
    g.setColour (down ? Colour (0x60000000) : Colour (0x40ffffff));
    g.drawRoundedRectangle (square.reduced (0.5f), 6.5f, 1.0f);

    const auto bar = down ? Colour (0xfff0a22a) : Colour (0xffdcdcd6);
    // When down, the bars turn amber and shift one pixel right and one pixel down.
    const float shift = down ? 1.0f : 0.0f;

    for (int i = 0; i < 3; ++i)
    {
        // Three 26 x 4 bars, 10 pixels apart from y 14.5, each drawn over a dark copy one pixel
        // lower.
        const juce::Rectangle<float> r (13.0f + shift, 14.5f + shift + (float) i * 10.0f, 26.0f, 4.0f);
        g.setColour (Colour (0x80000000));
        g.fillRoundedRectangle (r.translated (0.0f, 1.0f), 2.0f);
        g.setColour (bar);
        g.fillRoundedRectangle (r, 2.0f);
    }

    return icon;
}

juce::Image renderLogo (const Fonts& fonts)
{
    // An opaque 1200 x 300 image on a near-black ground. The mark is centred at (165, 150) and the
    // text fills the box to its right.
    juce::Image logo (juce::Image::RGB, 1200, 300, false, juce::SoftwareImageType());
    juce::Graphics g (logo);
    g.fillAll (Colour (0xff18181b));

    // The mark: an open ring with a scale arc and a needle, in the panel's amber.
    const Colour amber (0xfff0a22a), ink (0xffece8de);
    const juce::Point<float> c (165.0f, 150.0f);
    juce::Path ring;
    // The ring spans -140 to +140 degrees, which leaves an 80-degree gap at the bottom.
    ring.addCentredArc (c.x, c.y, 105.0f, 105.0f, 0.0f, juce::degreesToRadians (-140.0f), juce::degreesToRadians (140.0f), true);
    g.setColour (amber);
    g.strokePath (ring, juce::PathStrokeType (14.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    juce::Path scale;
    // The scale arc and its ticks share a centre 30 units below the ring's, with radius 70,
    // spanning -55 to +55 degrees.
    scale.addCentredArc (c.x, c.y + 30.0f, 70.0f, 70.0f, 0.0f, juce::degreesToRadians (-55.0f), juce::degreesToRadians (55.0f), true);
    g.setColour (ink);
    g.strokePath (scale, juce::PathStrokeType (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    for (int i = 0; i < 5; ++i)
    {
        // Five ticks every 27.5 degrees cover -55 to +55, each running from the arc out to radius
        // 88.
        const float a = juce::degreesToRadians (-55.0f + 27.5f * (float) i);
        const juce::Point<float> d { std::sin (a), -std::cos (a) };
        line (g, c + juce::Point<float> (0.0f, 30.0f) + d * 70.0f, c + juce::Point<float> (0.0f, 30.0f) + d * 88.0f, 6.0f);
    }

    // The needle leaves the scale centre at 22 degrees clockwise and is 92 long. Its 24-unit pivot
    // disc sits on the same centre, since c.y + 18 + 12 = c.y + 30.
    const float needle = juce::degreesToRadians (22.0f);
    g.setColour (amber);
    line (g, c + juce::Point<float> (0.0f, 30.0f),
          c + juce::Point<float> (0.0f, 30.0f) + juce::Point<float> (std::sin (needle), -std::cos (needle)) * 92.0f, 8.0f);
    g.fillEllipse (c.x - 12.0f, c.y + 18.0f, 24.0f, 24.0f);

    g.setColour (ink);
    g.setFont (fonts.sansBold (150.0f).withExtraKerningFactor (0.02f));
    g.drawText ("Marvane", juce::Rectangle<float> (320.0f, 40.0f, 860.0f, 200.0f), juce::Justification::centredLeft, false);
    return logo;
}
} // namespace Artwork
