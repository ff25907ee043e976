#pragma once

#include <juce_core/juce_core.h>

namespace Platform
{
    /** Appends the bytes to the end of the file (created when missing) in one append, so entries that
        several threads or programs write at once never interleave or overwrite one another. False when
        the file cannot be opened or written. */
    bool appendWhole (const juce::File& file, const void* data, size_t size);

    /** Whether the file calls can take this full path: on Windows at most 259 characters (the calls are made
        without the long-path prefix), on Linux at most PATH_MAX and NAME_MAX bytes. */
    bool pathFits (const juce::File& file);
} // namespace Platform
