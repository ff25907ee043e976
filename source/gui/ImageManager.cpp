/*
 * Loads the embedded panel pictures through the resource cache into image handles that these
 * objects own. The base class loads the knob film strip and the two switch caps. The derived class
 * adds the front photograph and a single meter frame. Each getter returns a raw pointer that stays
 * valid only while the manager lives.
 */
#include "ImageManager.h"
#include "ResourceCache.h"
#include <BinaryData.h>

namespace
{
    // Wraps the cache's image in a new handle owned by the caller.
    std::unique_ptr<juce::Image> load (const void* data, int size)
    {
        return std::make_unique<juce::Image> (KVR::ResourceCache::embeddedImage (data, size));
    }
}

ImageManager::ImageManager()
{
    // Keeps the decoded pictures alive between editors.
    KVR::ResourceCache::get();

    knobFilmstrip = load (BinaryData::Potiv2_png, BinaryData::Potiv2_pngSize);
    switchOffImage = load (BinaryData::OffKnob_png, BinaryData::OffKnob_pngSize);
    switchOnImage = load (BinaryData::OnKnob_png, BinaryData::OnKnob_pngSize);
}

ImageManager::~ImageManager()
{
    switchOnImage.reset();
    switchOffImage.reset();
    knobFilmstrip.reset();
}

OrvelImageManager::OrvelImageManager()
{
    frontImage = load (BinaryData::OrvelRCFront_png, BinaryData::OrvelRCFront_pngSize);
    // release hands the handle to the OwnedArray, which deletes it when cleared.
    meterImages.add (load (BinaryData::RahmenOrvel_png, BinaryData::RahmenOrvel_pngSize).release());
}

OrvelImageManager::~OrvelImageManager()
{
    meterImages.clear();
    frontImage.reset();
}

const juce::Image* OrvelImageManager::getBackgroundImage()      { return frontImage.get(); }
// The index is ignored: every index gets the single frame, or null when there is none.
const juce::Image* OrvelImageManager::getMeterImage (int)       { return meterImages.isEmpty() ? nullptr : meterImages.getFirst(); }
// This panel has no extra picture.
const juce::Image* OrvelImageManager::getExtraImage()           { return nullptr; }
int OrvelImageManager::getNumMeterImages()                      { return meterImages.size(); }
