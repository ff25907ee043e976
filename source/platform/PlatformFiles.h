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

    /** Whether the path names a regular file, links followed: a pipe, a socket or a device is none. Looks
        at the path without opening it. */
    bool isRegularFile (const juce::File& file);

    /** What readRegularFile found at a path, and the bytes when it read them. */
    struct RegularFileRead
    {
        enum class Outcome { read, missing, folder, notRegular, tooLarge, failed };

        Outcome outcome = Outcome::failed;
        juce::MemoryBlock data;
        juce::String error;     // the system's reason when the read failed
    };

    /** Reads the whole of a regular file of at most maxBytes. Anything else at the path (a pipe, a socket
        or a device, also behind a link, also one put there while the file is opened) is refused without
        waiting on it, and a file larger than maxBytes is refused before it is read. */
    RegularFileRead readRegularFile (const juce::File& file, size_t maxBytes);
} // namespace Platform
