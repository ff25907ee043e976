#pragma once

#include <juce_core/juce_core.h>

namespace KVR::UnitReply
{
    /** What the HTTP client and the device finder give in place of a page or a serial they could not read. */
    inline const juce::String error { "Error" };

    /** The one place the failure text is compared: a unit whose serial reads "Error" cannot be told apart
        from a failure, and is treated as one. */
    inline bool isError (const juce::String& text)      { return text == error; }

    /** A serial the unit named: not empty, and not the failure text. */
    inline bool isSerial (const juce::String& text)     { return text.isNotEmpty() && ! isError (text); }
} // namespace KVR::UnitReply
