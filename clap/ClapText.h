#pragma once

#include <juce_core/juce_core.h>
#include <cstdint>

namespace OrvelClap
{
    /** Copies UTF-8 text into a host's fixed buffer, cut on a character boundary and always terminated.
        False when not even one byte of text fits. */
    bool copyTextTo (const juce::String& text, char* destination, uint32_t capacity) noexcept;

    /** A plain decimal number ("12", "-0.5", "127.25"), read the same whatever the process's locale. */
    bool parseDecimal (const char* text, double& result);
}
