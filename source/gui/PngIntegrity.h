#pragma once

#include <cstddef>

namespace KVR
{
    /** True when the data is a whole, undamaged PNG: signature, chunk lengths and CRCs, a header first, an
        end chunk, and image data that inflates to exactly the size the header gives. JUCE's PNG reader
        (7.0.5, over the system's libpng) does not survive a libpng error, so nothing damaged may reach it. */
    bool isIntactPng (const void* data, size_t size);
}
