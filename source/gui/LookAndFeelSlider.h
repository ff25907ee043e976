#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws a rotary slider as one frame of a vertical film strip, chosen from the slider's value. */
class LookAndFeelSlider : public juce::LookAndFeel_V4
{
public:
    LookAndFeelSlider() = default;
    ~LookAndFeelSlider() override = default;

    /** Installs the strip (a shared handle) and derives the frame size: frames are as tall as the strip is wide. */
    void setFilmstrip (juce::Image strip);

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    /** The frame for a value: truncated, never outside 0 ... numFrames - 1; frame 0 for an empty range or a
        value that gives no finite proportion (a host may send NaN). */
    static int frameIndexFor (float value, float rangeStart, float rangeEnd, int numFrames) noexcept;

    int getNumFrames() const noexcept    { return numFrames; }

private:
    juce::Image filmstrip;
    int numFrames = 0;
    int frameWidth = 0;
    int frameHeight = 0;

    JUCE_DECLARE_NON_COPYABLE (LookAndFeelSlider)
};
