#pragma once

#include <juce_graphics/juce_graphics.h>
#include <memory>

/** The pictures of a panel: the knob film strip and the two switch caps here, the panel's own pictures
    in a derived class. Each member owns a handle that shares the decoded pixels of the image cache. */
class ImageManager
{
public:
    ImageManager();
    virtual ~ImageManager();

    virtual const juce::Image* getBackgroundImage() = 0;
    virtual const juce::Image* getMeterImage (int index) = 0;
    virtual const juce::Image* getExtraImage() = 0;
    virtual int getNumMeterImages() = 0;

    std::unique_ptr<juce::Image> knobFilmstrip;
    std::unique_ptr<juce::Image> switchOffImage;   // bright cap: off, also while the mouse is over it
    std::unique_ptr<juce::Image> switchOnImage;    // dark cap: on, or held down

private:
    JUCE_DECLARE_NON_COPYABLE (ImageManager)
};

/** This unit's panel: the front photograph and the meter frame. */
class OrvelImageManager : public ImageManager
{
public:
    OrvelImageManager();
    ~OrvelImageManager() override;

    const juce::Image* getBackgroundImage() override;
    const juce::Image* getMeterImage (int index) override;
    const juce::Image* getExtraImage() override;
    int getNumMeterImages() override;

    std::unique_ptr<juce::Image> frontImage;
    juce::OwnedArray<juce::Image> meterImages;

private:
    JUCE_DECLARE_NON_COPYABLE (OrvelImageManager)
};
