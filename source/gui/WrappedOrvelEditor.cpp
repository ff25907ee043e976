#include "WrappedOrvelEditor.h"
#include "EditorLayout.h"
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
      editor (p, p.apvts)
{
    addAndMakeVisible (editor);

    const double aspect = (double) Layout::width / (double) Layout::height;

    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio (aspect);

    double scale = 1.0;

    if (auto* settings = appProperties.getSettings())
        scale = parseScale (settings->getValue (scaleKey.toString()));

    setResizable (true, true);

    // Limits that every stored scale lies within, so a window never opens too small to grow again.
    if (auto* constrainer = getConstrainer())
    {
        constrainer->setSizeLimits (scaledSize (Layout::width, minScale), scaledSize (Layout::height, minScale),
                                    scaledSize (Layout::width, maxScale), scaledSize (Layout::height, maxScale));
        constrainer->setFixedAspectRatio (aspect);
    }

    // Rounded, not truncated: a reopened window keeps its size instead of losing a pixel each time.
    setSize (scaledSize (Layout::width, scale), scaledSize (Layout::height, scale));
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
