#include "WrappedOrvelEditor.h"
#include "EditorLayout.h"
#include "WindowFit.h"
#include "processor/PluginProcessor.h"
#include <cmath>

namespace
{
    namespace Layout = KVR::EditorLayout;

    // The single-precision value nearest to 1 / 2465.
    constexpr float inverseDesignWidth = 0.00040567952f;

    // Halves round up (JUCE's roundToInt would give 1232 for 1232.5).
    int scaledSize (int designSize, double scale)
    {
        return (int) std::lround ((double) designSize * scale);
    }
}

const juce::Identifier WrappedOrvelEditor::scaleKey { "scaleFactor" };

double WrappedOrvelEditor::parseScale (const juce::String& stored)
{
    const auto text = stored.trim();

    if (text.isEmpty())
        return 1.0;

    auto p = text.getCharPointer();
    const auto value = juce::CharacterFunctions::readDoubleValue (p);

    // The whole text must be the number: JUCE alone would read "abc" as 0 and "0.5abc" as 0.5.
    if (! p.isEmpty() || ! std::isfinite (value) || value < minScale || value > maxScale)
        return 1.0;

    return value;
}

WrappedOrvelEditor::WrappedOrvelEditor (KVR::PluginProcessor& p)
    : juce::AudioProcessorEditor (p),
      editor (p, p.apvts),
      standalone (p.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
{
    addAndMakeVisible (editor);

    double scale = 1.0;

    if (auto* settings = appProperties.getSettings())
        scale = parseScale (settings->getValue (scaleKey.toString()));

    // Limits that every stored scale lies within, so a window never opens too small to grow again.
    displayConstrainer.setFixedAspectRatio ((double) Layout::width / (double) Layout::height);
    setConstrainer (&displayConstrainer);
    setResizable (true, true);

    scale = juce::jmin (scale, limitToDisplay());

    // Rounded, not truncated: a reopened window keeps its size instead of losing a pixel each time.
    setSize (scaledSize (Layout::width, scale), scaledSize (Layout::height, scale));
}

double WrappedOrvelEditor::limitToDisplay()
{
    double largest = maxScale;

    if (const auto* display = WindowFit::displayOf (*this, standalone))
        largest = WindowFit::largestScale (display->userArea, WindowFit::surroundOf (*this),
                                           { Layout::width, Layout::height }, minScale, maxScale);

    displayConstrainer.setSizeLimits (scaledSize (Layout::width, minScale), scaledSize (Layout::height, minScale),
                                      scaledSize (Layout::width, largest), scaledSize (Layout::height, largest));
    return largest;
}

void WrappedOrvelEditor::fitToDisplay()
{
    const auto largest = limitToDisplay();

    if (getWidth() > scaledSize (Layout::width, largest))
        setSize (scaledSize (Layout::width, largest), scaledSize (Layout::height, largest));

    if (standalone)
        if (const auto* display = WindowFit::displayOf (*this, standalone))
            WindowFit::keepOnScreen (*this, display->userArea);
}

void WrappedOrvelEditor::parentHierarchyChanged()
{
    // Inside the stand-alone's window: fitted with its bars before it places the window. On the desktop
    // (the stand-alone placed, or a host's window opened): once more for the display it is really on,
    // after the call that put it there, which a host may not expect a resize from.
    if (standalone)
        fitToDisplay();

    if (getPeer() != nullptr)
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<WrappedOrvelEditor> (this)]
        {
            if (safe != nullptr)
                safe->fitToDisplay();
        });
}

void WrappedOrvelEditor::DisplayConstrainer::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                                          const juce::Rectangle<int>& limits, bool top, bool left,
                                                          bool bottom, bool right)
{
    owner.limitToDisplay();
    juce::ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, top, left, bottom, right);
}

WrappedOrvelEditor::~WrappedOrvelEditor()
{
    appProperties.close();
}

void WrappedOrvelEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void WrappedOrvelEditor::resized()
{
    const float scale = (float) getWidth() * inverseDesignWidth;

    if (auto* settings = appProperties.getSettings())
        settings->setValue (scaleKey.toString(), (double) scale);

    editor.setTransform (juce::AffineTransform::scale (scale));
    editor.setBounds (0, 0, Layout::width, Layout::height);
}
