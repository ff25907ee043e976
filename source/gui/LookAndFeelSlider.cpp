/*
 * Draws a rotary slider as one frame of a vertical film strip, choosing the frame by where the
 * slider's value lies in its range. setFilmstrip works out how many frames there are and how large
 * each one is. Until a valid strip with at least one frame is set, drawRotarySlider draws nothing.
 */
#include "LookAndFeelSlider.h"
#include <cmath>

void LookAndFeelSlider::setFilmstrip (juce::Image strip)
{
    filmstrip = std::move (strip);

    if (! filmstrip.isValid())
    {
        numFrames = 0;
        return;
    }

    // Integer division: a strip 64 wide and 6400 tall gives 100 frames of 64 × 64; a strip wider
    // than it is tall gives 0 frames and is not drawn.
    numFrames = filmstrip.getHeight() / filmstrip.getWidth();

    if (numFrames > 0)
    {
        frameHeight = filmstrip.getHeight() / numFrames;
        frameWidth = filmstrip.getWidth();
    }
}

int LookAndFeelSlider::frameIndexFor (float value, float rangeStart, float rangeEnd, int frames) noexcept
{
    if (frames <= 0)
        return 0;

    // An empty range divides by zero, giving infinity or NaN, which the next check catches.
    const float proportion = (value - rangeStart) / (rangeEnd - rangeStart);

    if (! std::isfinite (proportion))
        return 0;

    // Clamped as a float first: converting an out-of-range float to int is undefined.
    const float index = juce::jlimit (0.0f, (float) (frames - 1), proportion * (float) (frames - 1));
    // Truncates: with 100 frames and a proportion of 0.5, 49.5 becomes frame 49.
    return (int) index;
}

void LookAndFeelSlider::drawRotarySlider (juce::Graphics& g, int, int, int width, int height, float, float, float,
                                          juce::Slider& slider)
{
    if (! filmstrip.isValid() || numFrames <= 0)
        return;

    const auto index = frameIndexFor ((float) slider.getValue(), (float) slider.getMinimum(),
                                      (float) slider.getMaximum(), numFrames);

    // The frame's source rows start at index × frameHeight and are stretched over the whole slider
    // area from 0,0; the x and y arguments are not used.
    g.drawImage (filmstrip, 0, 0, width, height, 0, index * frameHeight, frameWidth, frameHeight, false);
}
