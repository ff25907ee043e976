/*
 * Works out how large the editor may be on its display. displayOf picks the display, and
 * surroundOf measures what the program's own window adds around the panel. largestScale turns the
 * display's area, less that surround, into a clamped scale, and keepOnScreen moves such a window
 * back inside the area.
 */
#include "WindowFit.h"
#include <cmath>

namespace WindowFit
{
double largestScale (juce::Rectangle<int> area, juce::Point<int> surround, juce::Point<int> design,
                     double minScale, double maxScale)
{
    // Whole pixels: the widest panel whose height, at the same proportions, still fits.
    const auto room = area.getWidth() - surround.x;
    // Example: a 2000 by 1000 design in a 1920 by 1080 area with a 30-pixel title bar gives room
    // 1920 and byHeight floor(1050 * 2) = 2100, so width 1920 and scale 0.96.
    const auto byHeight = (int) std::floor ((double) (area.getHeight() - surround.y) * design.x / design.y);
    const auto width = juce::jmin (room, byHeight);

    // An area smaller than the surround gives a negative width, which the clamp turns into
    // minScale.
    return juce::jlimit (minScale, maxScale, (double) width / (double) design.x);
}

juce::Point<int> surroundOf (juce::Component& editor)
{
    auto* window = dynamic_cast<juce::ResizableWindow*> (editor.getTopLevelComponent());

    if (window == nullptr)
        return {};

    auto surround = window->getContentComponentBorder().addedTo (
        [window]
        {
            if (auto* peer = window->getPeer())
                if (const auto frame = peer->getFrameSizeIfPresent())
                    return *frame;

            return juce::BorderSize<int>();
        }());

    juce::Point<int> extra;

    if (auto* content = window->getContentComponent(); content != nullptr && content->isParentOf (&editor))
    {
        const auto panel = content->getLocalArea (&editor, editor.getLocalBounds());
        // Any part of the content the editor does not cover, such as a notice bar, counts as
        // surround; each side is clamped at zero.
        extra = { juce::jmax (0, content->getWidth() - panel.getWidth()), juce::jmax (0, content->getHeight() - panel.getHeight()) };
    }

    return { surround.getLeftAndRight() + extra.x, surround.getTopAndBottom() + extra.y };
}

const juce::Displays::Display* displayOf (juce::Component& editor, bool standalone)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();

    if (auto* top = editor.getTopLevelComponent(); top->isOnDesktop() && ! top->getScreenBounds().isEmpty())
        return displays.getDisplayForRect (top->getScreenBounds());

    if (standalone)
        return displays.getPrimaryDisplay();

    return displays.getDisplayForPoint (juce::Desktop::getMousePosition());
}

void keepOnScreen (juce::Component& editor, juce::Rectangle<int> area)
{
    auto* window = dynamic_cast<juce::ResizableWindow*> (editor.getTopLevelComponent());

    if (window == nullptr || ! window->isOnDesktop())
        return;

    const auto bounds = window->getBounds();
    // Only the position of the constrained rectangle is applied; the window's size is left as it
    // is.
    const auto onScreen = bounds.constrainedWithin (area);

    if (onScreen != bounds)
        window->setTopLeftPosition (onScreen.getPosition());
}
} // namespace WindowFit
