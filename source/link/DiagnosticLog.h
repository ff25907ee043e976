#pragma once

#include <juce_core/juce_core.h>
#include <string>

namespace KVR
{
    /** Appends one entry to the diagnostic log: "code:::message:::source file:::line:::" and CR LF, in the
        file named by the date of this library's first entry, in the local application-data folder under
        "Marvanewerk" and `folder` (the device name). The source file is the part of sourcePath after its
        last backslash. Safe from any thread; never throws and reports nothing: a log that cannot be
        written is skipped. */
    void writeLog (int code, const juce::String& message, const char* sourcePath, int line, std::string folder);
} // namespace KVR
