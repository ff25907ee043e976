// The panel's pieces on their own: embedded pictures, film strip, override lamp and needle.

#include "support/Screenshots.h"
#include "support/TestSupport.h"
#include "gui/ImageManager.h"
#include "gui/LookAndFeelSlider.h"
#include "gui/MeterNeedle.h"
#include "gui/NeedleScale.h"
#include "gui/PanelWidgets.h"
#include "gui/ResourceCache.h"
#include "gui/SliderWithOverrideLED.h"
#include "link/StateIds.h"
#include <BinaryData.h>
#include <gtest/gtest.h>
#include <cmath>
#include <optional>
#include <thread>

namespace
{
    // Lets JUCE pick the decoder from the bytes themselves; data that no format accepts yields an
    // invalid image, which the tests check with isValid().
    juce::Image decode (const void* data, int size)
    {
        return juce::ImageFileFormat::loadFrom (data, (size_t) size);
    }

    // Near-white pixels (the knob's engraved pointer) in a rectangle of the image.
    int whitePixels (const juce::Image& image, juce::Rectangle<int> area)
    {
        // Each pixel adds the bool result of the four comparisons, so the count grows by one only
        // for a pixel that is nearly opaque and bright in all three channels.
        int count = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                count += c.getAlpha() > 200 && c.getRed() > 190 && c.getGreen() > 190 && c.getBlue() > 190;
            }

        return count;
    }

    // Averages getPerceivedBrightness, which runs from 0 to 1, over every pixel of the area; the
    // tests use it to tell a dark cap from a bright one.
    float meanBrightness (const juce::Image& image, juce::Rectangle<int> area)
    {
        double sum = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                sum += image.getPixelAt (x, y).getPerceivedBrightness();

        return (float) (sum / area.getWidth() / area.getHeight());
    }

    // A format without alpha counts as opaque straight away. Otherwise only a grid of every
    // seventh pixel, starting at the top-left corner, is sampled, and the first alpha below 255
    // returns false.
    bool isOpaque (const juce::Image& image)
    {
        if (! image.hasAlphaChannel())
            return true;

        for (int y = 0; y < image.getHeight(); y += 7)
            for (int x = 0; x < image.getWidth(); x += 7)
                if (image.getPixelAt (x, y).getAlpha() != 255)
                    return false;

        return true;
    }
}

//==============================================================================
TEST (EmbeddedResources, EachPictureHasItsSizeAndTransparency)
{
    // The expected pixel size of each embedded picture, and whether its sampled pixels are all
    // fully opaque.
    struct Case { const char* name; const char* data; int size; int width, height; bool opaque; };
    const Case cases[] = {
        { "front",       BinaryData::OrvelRCFront_png, BinaryData::OrvelRCFront_pngSize, 2465, 450,   true },
        { "knob strip",  BinaryData::Potiv2_png,       BinaryData::Potiv2_pngSize,       250,  45000, false },
        { "off cap",     BinaryData::OffKnob_png,      BinaryData::OffKnob_pngSize,      236,  236,   false },
        { "on cap",      BinaryData::OnKnob_png,       BinaryData::OnKnob_pngSize,       236,  236,   false },
        { "meter frame", BinaryData::RahmenOrvel_png,  BinaryData::RahmenOrvel_pngSize,  709,  709,   false },
        { "menu",        BinaryData::Menu_png,         BinaryData::Menu_pngSize,         52,   52,    false },
        { "menu down",   BinaryData::Menu_Down_png,    BinaryData::Menu_Down_pngSize,    52,   52,    false },
        { "logo",        BinaryData::logo_png,         BinaryData::logo_pngSize,         1200, 300,   true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto image = decode (c.data, c.size);
        // An ASSERT returns from the whole test body, so a picture that fails to decode stops the
        // remaining cases too.
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        EXPECT_EQ (isOpaque (image), c.opaque);

        // Pictures with a transparent ground must at least have their top-left corner fully clear.
        if (! c.opaque)
        {
            EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "the ground around the picture is transparent";
        }
    }
}

TEST (EmbeddedResources, PicturesShowWhatThePanelNeeds)
{
    const auto strip = decode (BinaryData::Potiv2_png, BinaryData::Potiv2_pngSize);
    // The strip stacks 180 square frames from top to bottom, so its height is 180 times its width:
    // 250 wide gives the 45000 rows listed above.
    ASSERT_EQ (strip.getHeight(), 180 * strip.getWidth());

    // The pointer: lower left at the lowest position, lower right at the highest.
    const int size = strip.getWidth();
    // Frame f starts at row f * size. For a 250-pixel frame, lowerLeft (179) is the 125 by 125
    // square at (0, 44875).
    const auto lowerLeft = [size] (int frame) { return juce::Rectangle<int> (0, frame * size + size / 2, size / 2, size / 2); };
    const auto lowerRight = [size] (int frame) { return juce::Rectangle<int> (size / 2, frame * size + size / 2, size / 2, size / 2); };
    // The pointer side must win by more than 50 white pixels, not just by a few stray pixels.
    EXPECT_GT (whitePixels (strip, lowerLeft (0)), whitePixels (strip, lowerRight (0)) + 50);
    EXPECT_GT (whitePixels (strip, lowerRight (179)), whitePixels (strip, lowerLeft (179)) + 50);
    EXPECT_EQ (strip.getPixelAt (0, 0).getAlpha(), 0);
    // The centre of the last frame lies on the knob body, which must be fully opaque, while the
    // strip's own corner is clear.
    EXPECT_EQ (strip.getPixelAt (size / 2, 179 * size + size / 2).getAlpha(), 255);

    // The meter frame: a clear window over the needle's box, clear around and above the plate.
    const auto frame = decode (BinaryData::RahmenOrvel_png, BinaryData::RahmenOrvel_pngSize);
    // The frame is 709 pixels square, so 708 is the last row and column; each listed point must be
    // fully transparent, and the failure message names the point.
    for (auto p : { juce::Point<int> (357, 260), { 126, 145 }, { 589, 145 }, { 126, 374 }, { 589, 374 },
                    { 0, 0 }, { 708, 0 }, { 0, 708 }, { 708, 708 }, { 354, 54 }, { 100, 30 } })
        EXPECT_EQ (frame.getPixelAt (p.x, p.y).getAlpha(), 0) << p.toString();

    // Points on the frame's body must be fully opaque.
    for (auto p : { juce::Point<int> (200, 500), { 354, 420 }, { 60, 300 } })
        EXPECT_EQ (frame.getPixelAt (p.x, p.y).getAlpha(), 255) << p.toString();

    const auto off = decode (BinaryData::OffKnob_png, BinaryData::OffKnob_pngSize);
    const auto on = decode (BinaryData::OnKnob_png, BinaryData::OnKnob_pngSize);
    // For a 236-pixel cap this square is centred: 78 + 80 / 2 = 118 = 236 / 2.
    const juce::Rectangle<int> capCentre (78, 78, 80, 80);
    // The off cap must be brighter than the on cap by more than a quarter of the brightness scale.
    EXPECT_GT (meanBrightness (off, capCentre), meanBrightness (on, capCentre) + 0.25f);

    // The label typeface has every glyph an address or the dash needs.
    const auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::DejaVuSans_ttf, (size_t) BinaryData::DejaVuSans_ttfSize);
    // The font is built from the embedded file, not taken from the system, so this fails if the
    // embedded data cannot be read as a font.
    ASSERT_NE (typeface, nullptr);

    // The three escaped bytes form a single UTF-8 character, the dash, so the loop runs over
    // twelve characters.
    for (auto c : juce::String::fromUTF8 ("0123456789.\xe2\x80\x94"))
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        typeface->getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
        // Each character must map to exactly one glyph; a non-empty outline shows the font
        // actually draws something for it, and the failure message prints the character code.
        ASSERT_EQ (glyphs.size(), 1);
        juce::Path outline;
        EXPECT_TRUE (typeface->getOutlineForGlyph (glyphs[0], outline) && ! outline.isEmpty()) << (int) c;
    }
}

TEST (EmbeddedResources, EditorsShareDecodedPixelsAlsoAfterAllHaveClosed)
{
    // Raw pointers are kept only to compare identity after the managers that owned the images have
    // gone.
    const juce::ImagePixelData* strip = nullptr;
    const juce::ImagePixelData* front = nullptr;

    {
        // Two managers alive at once must point at the same decoded pixel data, so a second editor
        // decodes nothing.
        OrvelImageManager first, second;
        strip = first.knobFilmstrip->getPixelData();
        front = first.frontImage->getPixelData();
        EXPECT_EQ (second.knobFilmstrip->getPixelData(), strip);
        EXPECT_EQ (second.frontImage->getPixelData(), front);
        // Only one meter image exists, and the expectations require index 5 and index -1 to give
        // the same image as index 0 rather than nothing.
        EXPECT_EQ (second.getMeterImage (0)->getPixelData(), first.getMeterImage (5)->getPixelData());
        EXPECT_EQ (first.getMeterImage (-1), first.getMeterImage (0));
        EXPECT_EQ (first.getNumMeterImages(), 1);
        EXPECT_EQ (first.getExtraImage(), nullptr);
    }

    // With both managers destroyed, this drops every cached image that no live Image object
    // references, so the lookup below shows whether the strip is still held elsewhere.
    juce::ImageCache::releaseUnusedImages();

    // Still in the cache under the embedded data's address: a reopened editor decodes nothing.
    const auto cached = juce::ImageCache::getFromHashCode ((juce::int64) (juce::pointer_sized_int) BinaryData::Potiv2_png);
    ASSERT_TRUE (cached.isValid());
    EXPECT_EQ (cached.getPixelData(), strip);

    OrvelImageManager reopened;
    EXPECT_EQ (reopened.knobFilmstrip->getPixelData(), strip);
    EXPECT_EQ (reopened.frontImage->getPixelData(), front);
}

TEST (EmbeddedResources, DamagedPictureDrawsNothing)
{
    // Damaged copies of a real picture: cut short, a flipped bit in the pixels, a bad chunk.
    const juce::MemoryBlock good (BinaryData::OffKnob_png, (size_t) BinaryData::OffKnob_pngSize);
    // Four bad inputs: the first half of the file; a full copy with one bit of its middle byte
    // flipped; a copy whose byte 12, inside the first chunk's type field after the 8-byte
    // signature and 4-byte length, is overwritten; and the PNG signature followed by text, sizeof
    // including the trailing NUL.
    std::vector<juce::MemoryBlock> damaged;
    damaged.emplace_back (good.getData(), good.getSize() / 2);
    damaged.push_back (good);
    static_cast<char*> (damaged.back().getData())[good.getSize() / 2] ^= 0x10;
    damaged.push_back (good);
    static_cast<char*> (damaged.back().getData())[12] = '1';
    const char notAPicture[] = "\x89PNG\r\n\x1a\n this is not a picture";
    damaged.emplace_back (notAPicture, sizeof (notAPicture));

    for (const auto& data : damaged)
        EXPECT_FALSE (KVR::ResourceCache::embeddedImage (data.getData(), (int) data.getSize()).isValid());

    EXPECT_TRUE (KVR::ResourceCache::embeddedImage (good.getData(), (int) good.getSize()).isValid());

    // The bit-flipped copy decodes to an invalid image, and that invalid image is then handed to
    // both a background and a meter component.
    const auto image = KVR::ResourceCache::embeddedImage (damaged[1].getData(), (int) damaged[1].getSize());

    for (int which = 0; which < 2; ++which)
    {
        std::unique_ptr<juce::Component> component;

        if (which == 0)
        {
            component = std::make_unique<KVR::BackgroundImage> (image);
        }
        else
        {
            auto meter = std::make_unique<VUMeterComponent>();
            meter->image = image;
            component = std::move (meter);
        }

        // Both components are painted at 120 by 60; a corner, the centre and the far corner must
        // all stay fully transparent.
        component->setBounds (0, 0, 120, 60);
        const auto shot = component->createComponentSnapshot (component->getLocalBounds());

        for (auto p : { juce::Point<int> (1, 1), { 60, 30 }, { 118, 58 } })
            EXPECT_EQ (shot.getPixelAt (p.x, p.y).getAlpha(), 0);
    }
}

//==============================================================================
namespace
{
    // Red is the index and green its complement, so each of 180 frames gets its own colour: frame
    // 89 is (89, 166, 90).
    juce::Colour frameColour (int i)    { return juce::Colour ((uint8_t) i, (uint8_t) (255 - i), (uint8_t) 90); }

    juce::Image indexedStrip (int frames, int size = 10)
    {
        // The image is created cleared, so any area outside the frames stays transparent.
        juce::Image strip (juce::Image::ARGB, size, size * frames, true);
        juce::Graphics g (strip);

        for (int i = 0; i < frames; ++i)
        {
            g.setColour (frameColour (i));
            g.fillRect (0, i * size, size, size);
        }

        return strip;
    }

    // A rotary slider spanning 0 to 255 in steps of 0.01, with no text box, painted only by the
    // LookAndFeelSlider under test.
    struct StripKnob
    {
        StripKnob()
        {
            slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
            slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
            slider.setRange (0.0, 255.0, 0.01);
            slider.setLookAndFeel (&lookAndFeel);
        }

        // Detaching the look-and-feel in the destructor body leaves the slider without a pointer
        // to it before either member is destroyed.
        ~StripKnob()    { slider.setLookAndFeel (nullptr); }

        juce::Image draw (int w, int h)
        {
            slider.setBounds (0, 0, w, h);
            return slider.createComponentSnapshot (slider.getLocalBounds());
        }

        LookAndFeelSlider lookAndFeel;
        juce::Slider slider;
    };

    // A difference of one in any channel is allowed for rounding during scaling, and the pixel
    // must be nearly opaque.
    bool sameColour (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) <= 1 && std::abs (a.getGreen() - b.getGreen()) <= 1
            && std::abs (a.getBlue() - b.getBlue()) <= 1 && a.getAlpha() > 250;
    }
}

TEST (FilmStrip, ValueToFrameTable)
{
    struct Case { float value, lo, hi; int frame; };
    // The expected frames fit the floor of the value's fraction of the range times 179: 1.43 / 255
    // * 179 is about 1.004 and gives frame 1, 1.42 gives 0.997 and frame 0, and 127.5 gives 89.5
    // and frame 89.
    const Case cases[] = {
        { 0.0f, 0, 255, 0 }, { 1.42f, 0, 255, 0 }, { 1.43f, 0, 255, 1 }, { 127.5f, 0, 255, 89 },
        { 254.99f, 0, 255, 178 }, { 255.0f, 0, 255, 179 },
        { std::numeric_limits<float>::quiet_NaN(), 0, 255, 0 },
        { 5.0f, 3, 3, 0 },                                   // empty range
        { 300.0f, 0, 255, 179 }, { -20.0f, 0, 255, 0 },        // never outside the strip
        { 1.0e30f, 0, 255, 179 },
        { std::numeric_limits<float>::infinity(), 0, 255, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (LookAndFeelSlider::frameIndexFor (c.value, c.lo, c.hi, 180), c.frame) << c.value;

    // The same through a slider drawing a strip whose frames are coloured by their index.
    StripKnob knob;
    knob.lookAndFeel.setFilmstrip (indexedStrip (180));
    ASSERT_EQ (knob.lookAndFeel.getNumFrames(), 180);

    for (const auto& c : cases)
    {
        // Non-finite values, an empty range and values outside 0 to 255 are checked only through
        // frameIndexFor, since the slider holds its range and could not show them.
        if (! std::isfinite (c.value) || c.lo == c.hi || c.value < 0 || c.value > 255)
            continue;

        knob.slider.setValue (c.value, juce::dontSendNotification);
        // At 194 by 179 the pixel (97, 89) is the centre of the knob, so its colour names the
        // frame that was drawn.
        const auto shot = knob.draw (194, 179);
        EXPECT_TRUE (sameColour (shot.getPixelAt (97, 89), frameColour (c.frame))) << c.value;
    }
}

TEST (FilmStrip, FrameFillsTheKnobAtAnySize)
{
    StripKnob knob;
    // Frames are 50 pixels square but are drawn at 194 by 179 and at 40 by 20; every corner must
    // show frame 89, so the frame covers the whole knob whatever its proportions.
    knob.lookAndFeel.setFilmstrip (indexedStrip (180, 50));
    knob.slider.setValue (127.5, juce::dontSendNotification);

    for (auto size : { juce::Point<int> (194, 179), { 40, 20 } })
    {
        const auto shot = knob.draw (size.x, size.y);

        for (auto p : { juce::Point<int> (1, 1), { size.x - 2, 1 }, { 1, size.y - 2 }, { size.x - 2, size.y - 2 }, size / 2 })
            EXPECT_TRUE (sameColour (shot.getPixelAt (p.x, p.y), frameColour (89))) << size.toString() << " at " << p.toString();
    }
}

TEST (FilmStrip, NoUsableStripDrawsNothing)
{
    // A null image, and a 250-wide strip only 200 high that cannot hold one square frame.
    const juce::Image strips[] = { juce::Image(), juce::Image (juce::Image::ARGB, 250, 200, true) };

    // Index -1 sets no strip at all, which must behave like the two unusable ones.
    for (int which = -1; which < 2; ++which)
    {
        StripKnob knob;

        if (which >= 0)
        {
            auto strip = strips[which];
            // The usable-sized strip is painted red so that any drawing of it would show in the
            // snapshot.
            if (strip.isValid())
                juce::Graphics (strip).fillAll (juce::Colours::red);
            knob.lookAndFeel.setFilmstrip (strip);
        }

        EXPECT_EQ (knob.lookAndFeel.getNumFrames(), 0);
        knob.slider.setValue (100.0, juce::dontSendNotification);
        const auto shot = knob.draw (194, 179);
        EXPECT_EQ (shot.getPixelAt (97, 89).getAlpha(), 0) << which;
        EXPECT_EQ (shot.getPixelAt (5, 5).getAlpha(), 0) << which;
    }
}

//==============================================================================
namespace
{
    struct LampKnob
    {
        explicit LampKnob (juce::ValueTree paramTree) : param (paramTree), knob (paramTree)
        {
            // The knob gets the same size as a panel knob, which fixes where the lamp lands.
            knob.setBounds (0, 0, 194, 179);
        }

        // The lamp counts as lit when its component is visible, and the knob as playable when the
        // slider is enabled.
        bool lit() const        { return knob.led.isVisible(); }
        bool playable() const   { return knob.slider.isEnabled(); }

        juce::ValueTree param;
        KVR::SliderWithOverrideLED knob;
    };

    // Builds a parameter tree with id "2" and, only when a value is given, a child of type
    // MANUAL_OVERRIDE holding a property of the same name.
    juce::ValueTree paramWithFlag (std::optional<bool> flag)
    {
        juce::ValueTree param ("PARAM");
        param.setProperty ("id", "2", nullptr);

        if (flag.has_value())
        {
            juce::ValueTree child (KVR::MANUAL_OVERRIDE);
            child.setProperty (KVR::MANUAL_OVERRIDE, *flag, nullptr);
            param.appendChild (child, nullptr);
        }

        return param;
    }
}

TEST (OverrideLamp, TransitionTable)
{
    struct Case { const char* name; std::optional<bool> atBuild; std::function<void (juce::ValueTree&)> change; bool lit; };
    // Returns a change that writes the flag on the child already present; for a tree without that
    // child it would write on an invalid tree.
    const auto setFlag = [] (bool v) { return [v] (juce::ValueTree& p) { p.getChildWithName (KVR::MANUAL_OVERRIDE).setProperty (KVR::MANUAL_OVERRIDE, v, nullptr); }; };

    // Each case builds a fresh knob from the starting flag, applies one change, and states whether
    // the lamp must then be lit.
    const Case cases[] = {
        { "false to true",               false,        setFlag (true),  true },
        { "true to false",               true,         setFlag (false), false },
        { "false again",                 false,        setFlag (false), false },
        { "true again",                  true,         setFlag (true),  true },
        { "built while held",            true,         [] (juce::ValueTree&) {}, true },
        { "child appended already set",  std::nullopt, [] (juce::ValueTree& p)
                                                       {
                                                           juce::ValueTree child (KVR::MANUAL_OVERRIDE);
                                                           child.setProperty (KVR::MANUAL_OVERRIDE, true, nullptr);
                                                           p.appendChild (child, nullptr);
                                                       }, true },
        { "child appended clear",        std::nullopt, [] (juce::ValueTree& p)
                                                       {
                                                           juce::ValueTree child (KVR::MANUAL_OVERRIDE);
                                                           child.setProperty (KVR::MANUAL_OVERRIDE, false, nullptr);
                                                           p.appendChild (child, nullptr);
                                                       }, false },
        { "flag on the PARAM itself",    false,        [] (juce::ValueTree& p) { p.setProperty (KVR::MANUAL_OVERRIDE, true, nullptr); }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LampKnob k (paramWithFlag (c.atBuild));
        c.change (k.param);
        EXPECT_EQ (k.lit(), c.lit);
        // The slider is disabled exactly while the lamp is lit, so an overridden knob cannot be
        // moved.
        EXPECT_EQ (k.playable(), ! c.lit);

        if (c.lit)
        {
            // A 10-pixel lamp with a 2-pixel margin: 194 - 10 - 2 = 182 and 179 - 10 - 2 = 167.
            EXPECT_EQ (k.knob.led.getBounds(), juce::Rectangle<int> (182, 167, 10, 10));
        }
    }
}

TEST (OverrideLamp, LitLampIsRedAtTheKnobsCorner)
{
    LampKnob k (paramWithFlag (true));
    const auto shot = k.knob.createComponentSnapshot (k.knob.getLocalBounds());
    // (187, 172) is the lamp's centre, 182 + 5 and 167 + 5, and must be pure red; (170, 172) lies
    // to its left on the clear ground.
    const auto c = shot.getPixelAt (187, 172);
    EXPECT_EQ (c.getRed(), 255);
    EXPECT_EQ (c.getGreen(), 0);
    EXPECT_EQ (shot.getPixelAt (170, 172).getAlpha(), 0);
}

TEST (OverrideLamp, WriteFromAnotherThreadIsAppliedOnTheMessageThread)
{
    LampKnob k (paramWithFlag (false));
    auto flag = k.param.getChildWithName (KVR::MANUAL_OVERRIDE);

    // The flag is written from a worker thread, and the lamp may change only once the message loop
    // runs.
    std::thread worker ([&flag] { flag.setProperty (KVR::MANUAL_OVERRIDE, true, nullptr); });
    worker.join();   // would never return if the knob locked the message thread from there

    // Pumps the message loop for up to 2000 ms until the posted change lights the lamp.
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return k.lit(); }, 2000));
    EXPECT_FALSE (k.playable());
}

TEST (OverrideLamp, PostedChangeForADeletedKnobDoesNothing)
{
    auto param = paramWithFlag (false);
    auto knob = std::make_unique<KVR::SliderWithOverrideLED> (param);

    // The change is posted while the knob exists, then the knob is deleted before the message loop
    // runs.
    std::thread worker ([&param] { param.getChildWithName (KVR::MANUAL_OVERRIDE).setProperty (KVR::MANUAL_OVERRIDE, true, nullptr); });
    worker.join();
    knob.reset();
    // No expectation follows: the test passes if pumping the posted change for 30 ms touches
    // nothing of the deleted knob.
    TestSupport::pumpFor (30);
}

//==============================================================================
TEST (NeedleMeter, ValueToAngleTable)
{
    struct Case { float value; float angle; };
    // Values below 0, above 255 and NaN must give the angle of the nearest end of the scale.
    const Case cases[] = {
        { 0.0f, -0.662876f }, { 255.0f, 0.907920f }, { 300.0f, 0.907920f }, { -1.0f, -0.662876f },
        { std::numeric_limits<float>::quiet_NaN(), -0.662876f },
        { 33.0225f, -0.3518583f }, { 161.0325f, 0.4272567f },
    };

    KVR::OrvelMeterNeedle needle (juce::Colours::white);

    for (const auto& c : cases)
        EXPECT_NEAR (needle.valueToAngle (c.value), c.angle, 2.0e-6f) << c.value;

    float previous = needle.valueToAngle (0.0f);

    // Walks 0 to 255 in steps of 0.01: the angle must never go backwards and no step may jump by
    // 0.001 radians or more.
    for (int i = 1; i <= 25500; ++i)
    {
        const float a = needle.valueToAngle ((float) i * 0.01f);
        ASSERT_GE (a, previous) << (float) i * 0.01f;
        ASSERT_LT (a - previous, 0.001f) << "jump at " << (float) i * 0.01f;
        previous = a;
    }

    // Continuous at the knots of the printed scale.
    for (float db : { 2.59f, 4.95f, 7.92f, 12.63f })
    {
        // The angles just below and just above each scale knot must agree within 1e-5, so the
        // pieces of the curve meet without a step.
        const float v = KVR::NeedleScale::valueForDb (db);
        EXPECT_NEAR (needle.valueToAngle (std::nextafter (v, 0.0f)), needle.valueToAngle (std::nextafter (v, 255.0f)), 1.0e-5f) << db;
    }
}

TEST (NeedleMeter, SmoothingAndDrawing)
{
    KVR::OrvelMeterNeedle needle (juce::Colours::white);
    needle.setBounds (0, 0, 188, 96);

    // Looks for any pixel brighter than 0.6 in the 5 by 5 square around the rounded point.
    const auto litNear = [&needle] (juce::Point<float> p)
    {
        const auto shot = needle.createComponentSnapshot (needle.getLocalBounds());

        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (shot.getPixelAt (juce::roundToInt (p.x) + dx, juce::roundToInt (p.y) + dy).getBrightness() > 0.6f)
                    return true;

        return false;
    };

    // At rest the needle lights a pixel near the first point and none near the second.
    EXPECT_TRUE (litNear ({ 27.3f, 39.3f }));
    EXPECT_FALSE (litNear ({ 179.5f, 58.1f }));

    needle.target = 255.0f;
    needle.tick();
    // Each tick moves 15% of the remaining distance: 0.15 * 255 = 38.25, then 38.25 + 0.15 * (255
    // - 38.25) = 70.7625.
    EXPECT_NEAR (needle.getCurrentValue(), 38.25f, 1.0e-4f);
    needle.tick();
    EXPECT_NEAR (needle.getCurrentValue(), 70.7625f, 1.0e-3f);

    // After 202 ticks the remaining distance is 255 * 0.85^202, far below a pixel, so the needle
    // has reached the far point.
    for (int i = 0; i < 200; ++i)
        needle.tick();

    EXPECT_TRUE (litNear ({ 179.5f, 58.1f }));
    EXPECT_FALSE (litNear ({ 27.3f, 39.3f }));
}
