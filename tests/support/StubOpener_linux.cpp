/*
 * Makes a temporary folder holding a shell script named xdg-open that appends its arguments as one
 * line to calls.log, and puts that folder at the head of PATH. The destructor restores or removes
 * PATH and deletes the folder; calls() reads the log back and waitForCalls polls it through the
 * message loop.
 */
#include "StubOpener.h"
#include "TestSupport.h"
#include <cstdlib>
#include <sys/stat.h>

namespace TestSupport
{
StubOpener::StubOpener()
{
    folder = juce::File::createTempFile ("orvel-stub-opener");
    folder.createDirectory();
    log = folder.getChildFile ("calls.log");

    const auto script = folder.getChildFile ("xdg-open");
    // Plain "\n" line ends: JUCE writes "\r\n" by default, and "/bin/sh\r" is no interpreter.
    script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log.getFullPathName() + "'\n", false, false, "\n");
    ::chmod (script.getFullPathName().toRawUTF8(), 0755);

    if (const auto* path = std::getenv ("PATH"))
    {
        hadPath = true;
        oldPath = path;
    }

    // With no earlier PATH, the stub's folder becomes the whole PATH.
    const auto newPath = folder.getFullPathName() + (hadPath ? ":" + oldPath : juce::String());
    setEnvironmentVariable ("PATH", newPath.toRawUTF8());
}

StubOpener::~StubOpener()
{
    setEnvironmentVariable ("PATH", hadPath ? oldPath.toRawUTF8() : nullptr);
    folder.deleteRecursively();
}

juce::StringArray StubOpener::calls() const
{
    juce::StringArray lines;
    lines.addLines (log.loadFileAsString());
    // A call with no arguments logs an empty line, so it is dropped here and not counted.
    lines.removeEmptyStrings();
    return lines;
}

bool StubOpener::waitForCalls (int count, int timeoutMs) const
{
    return pumpUntil ([this, count] { return calls().size() >= count; }, timeoutMs);
}
} // namespace TestSupport
