/*
 * Keeps the scale the embedded editor is drawn at. On Windows it holds an optional host scale and
 * a window scale read from the parent window every 500 ms; update picks the host's if set, else
 * the window's, and calls the callback only when the result changes. Elsewhere most calls do
 * nothing, editorScale stays 1, and physicalScale asks the editor's peer or the primary display.
 */
#include "ClapEditorScale.h"
#include <cmath>

#if JUCE_WINDOWS
struct HWND__;

namespace juce
{
    // JUCE's own (juce_win32_Windowing.cpp), written for the plug-in wrappers: the window's DPI over 96.
    double getScaleFactorForWindow (HWND__*);
}
#endif

namespace OrvelClap
{
ClapEditorScale::ClapEditorScale (std::function<void()> c) : changed (std::move (c)) {}

ClapEditorScale::~ClapEditorScale()
{
    // The timer's callback uses parent and changed, so it stops before these members go.
    stopTimer();
}

#if JUCE_WINDOWS
namespace
{
    constexpr double minScale = 0.25, maxScale = 8.0;
    constexpr int followIntervalMs = 500;   // as JUCE's VST3 wrapper looks

    bool isUsable (double scale)
    {
        // NaN, infinity, zero and negatives fail; a refused window reading keeps the last good
        // one.
        return std::isfinite (scale) && scale >= minScale && scale <= maxScale;
    }
}

bool ClapEditorScale::setHostScale (double scale)
{
    if (! isUsable (scale))
        return false;

    hostScale = scale;
    update();
    return true;
}

void ClapEditorScale::follow (void* nativeParent)
{
    parent = nativeParent;
    // An immediate read, so the scale is known before the first tick.
    timerCallback();
    startTimer (followIntervalMs);
}

void ClapEditorScale::stopFollowing()
{
    stopTimer();
    parent = nullptr;
}

void ClapEditorScale::timerCallback()
{
    if (parent == nullptr)
        return;

    if (const auto scale = juce::getScaleFactorForWindow (static_cast<HWND__*> (parent)); isUsable (scale))
        windowScale = scale;

    update();
}

void ClapEditorScale::update()
{
    // A host scale once set wins for good: host 1.25 with window 1.5 gives 1.25.
    const auto scale = hostScale.value_or (windowScale);

    // Unchanged ticks neither reapply the scale nor call the callback.
    if (juce::approximatelyEqual (scale, current))
        return;

    current = scale;

    if (changed != nullptr)
        changed();
}

float ClapEditorScale::editorScale() const noexcept
{
    return (float) current;
}

double ClapEditorScale::physicalScale (const juce::Component*) const
{
    // The editor is not consulted here: 1.5 times a global factor of 1 gives 1.5.
    return current * (double) juce::Desktop::getInstance().getGlobalScaleFactor();
}
#else
bool ClapEditorScale::setHostScale (double)         { return false; }   // JUCE reads the display's scale
void ClapEditorScale::follow (void*)                {}
void ClapEditorScale::stopFollowing()               {}
void ClapEditorScale::timerCallback()               {}
float ClapEditorScale::editorScale() const noexcept { return 1.0f; }

double ClapEditorScale::physicalScale (const juce::Component* editor) const
{
    double scale = 1.0;

    if (auto* peer = editor != nullptr ? editor->getPeer() : nullptr)
        scale = peer->getPlatformScaleFactor();
    else if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        scale = display->scale;

    scale *= (double) juce::Desktop::getInstance().getGlobalScaleFactor();
    // A zero or non-finite result falls back to 1, so toLogical never divides by zero.
    return scale > 0.0 && std::isfinite (scale) ? scale : 1.0;
}
#endif
} // namespace OrvelClap
