/*
 * Builds the library's single holder of panel pictures and the label typeface: the constructor
 * decodes each embedded PNG through embeddedImage and keeps the handles. get hands out the
 * instance that JUCE's singleton macros create on first use, and the destructor clears it so a
 * later get builds a fresh one.
 */
#include "ResourceCache.h"
#include "PngIntegrity.h"
#include <BinaryData.h>

namespace KVR
{
JUCE_IMPLEMENT_SINGLETON (ResourceCache)

ResourceCache::ResourceCache()
{
    const std::pair<const char*, int> embedded[] = {
        { BinaryData::OrvelRCFront_png, BinaryData::OrvelRCFront_pngSize },
        { BinaryData::Potiv2_png,       BinaryData::Potiv2_pngSize },
        { BinaryData::OffKnob_png,      BinaryData::OffKnob_pngSize },
        { BinaryData::OnKnob_png,       BinaryData::OnKnob_pngSize },
        { BinaryData::RahmenOrvel_png,  BinaryData::RahmenOrvel_pngSize },
        { BinaryData::Menu_png,         BinaryData::Menu_pngSize },
        { BinaryData::Menu_Down_png,    BinaryData::Menu_Down_pngSize },
    };

    // A picture that fails its check is kept as an invalid image, so the array still has one entry
    // per listed picture.
    for (const auto& [data, size] : embedded)
        pictures.add (embeddedImage (data, size));

    labelTypeface = juce::Typeface::createSystemTypefaceFor (BinaryData::DejaVuSans_ttf,
                                                             (size_t) BinaryData::DejaVuSans_ttfSize);
}

ResourceCache::~ResourceCache()
{
    clearSingletonInstance();
}

ResourceCache* ResourceCache::get()
{
    return getInstance();
}

juce::Image ResourceCache::embeddedImage (const void* data, int size)
{
    // Checked once per picture: a cached one was intact when it went in.
    const auto cached = juce::ImageCache::getFromHashCode ((juce::int64) (juce::pointer_sized_int) data);

    // The key is the data's address, the same one ImageCache::getFromMemory files a picture under,
    // so a hit means an earlier decode.
    if (cached.isValid())
        return cached;

    if (size <= 0 || ! isIntactPng (data, (size_t) size))
        return {};

    return juce::ImageCache::getFromMemory (data, size);
}
} // namespace KVR
