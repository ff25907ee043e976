#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace KVR
{
    /** Keeps one handle to every decoded panel picture and to the label typeface, so that editors opened
        one after another never decode again. One per loaded library; deleted at that library's JUCE
        shutdown, while the font system still exists (a typeface freed later, at unload, would call into
        it). Message thread only. */
    class ResourceCache : private juce::DeletedAtShutdown
    {
    public:
        ~ResourceCache() override;

        /** The library's holder, made on first use (again after a shutdown, when a host loads a new instance). */
        static ResourceCache* get();

        /** The typeface of the address label, created once from the embedded font. */
        juce::Typeface::Ptr getLabelTypeface() const    { return labelTypeface; }

        /** An embedded PNG through the image cache (shared pixels; invalid when it does not decode). */
        static juce::Image embeddedImage (const void* data, int size);

        JUCE_DECLARE_SINGLETON (ResourceCache, false)

    private:
        ResourceCache();

        juce::Array<juce::Image> pictures;
        juce::Typeface::Ptr labelTypeface;

        JUCE_DECLARE_NON_COPYABLE (ResourceCache)
    };
} // namespace KVR
