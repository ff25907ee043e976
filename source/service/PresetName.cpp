/*
 * Validates preset names and turns file paths into them. check cuts a name at each "/" by hand and
 * passes every level to checkSegment. checkSegment rejects empty, "." and ".." levels, control and
 * reserved characters, a trailing dot or space, and Windows device names. check returns the first
 * failing level's message. fromFile and fromRelativePath switch native separators to "/" and drop
 * one trailing extension, and neither passes its result through check.
 */
#include "PresetName.h"
#include <cstring>

namespace Service
{
namespace
{
    bool isWindowsDeviceName (const juce::String& segment)
    {
        // Windows opens the device for these, with or without an extension; its port numbers include
        // the superscript digits one to three.
        const auto stem = segment.upToFirstOccurrenceOf (".", false, false).trimEnd().toUpperCase();

        if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$")
            return true;

        // Only four-character stems reach the digit test: "COM1.txt" gives stem "COM1" and is
        // reserved, while "COM10" has length 5 and "COM0" fails the digit test, so both are
        // allowed.
        if (! (stem.startsWith ("COM") || stem.startsWith ("LPT")) || stem.length() != 4)
            return false;

        const auto digit = stem[3];
        return (digit >= '1' && digit <= '9') || digit == 0xb9 || digit == 0xb2 || digit == 0xb3;
    }

    juce::Result checkSegment (const juce::String& segment)
    {
        if (segment.isEmpty() || segment == "." || segment == "..")
            return juce::Result::fail ("It has an empty folder level, or \".\" or \"..\" as one.");

        for (auto c : segment)
        {
            // Control characters are tested first so that code point 0 never reaches strchr, which
            // would match the string's own terminator.
            if (c < 32 || c == 127)
                return juce::Result::fail ("It holds a control character.");

            // The c < 128 guard keeps non-ASCII code points from being narrowed to a char that
            // could collide with one of the listed characters.
            if (c < 128 && std::strchr ("\\/:*?\"<>|", (int) c) != nullptr)
                return juce::Result::fail ("It holds one of the characters \\ / : * ? \" < > |.");
        }

        // "..." passes the first check but fails here, because it ends in a dot.
        if (segment.endsWithChar ('.') || segment.endsWithChar (' '))
            return juce::Result::fail ("A name or folder may not end in a dot or a space.");

        if (isWindowsDeviceName (segment))
            return juce::Result::fail ("\"" + segment + "\" is reserved for a device on Windows.");

        return juce::Result::ok();
    }

    juce::String withoutExtension (const juce::String& path, const juce::String& extension)
    {
        const auto suffix = "." + extension;

        // The strict ">" keeps a bare ".fxb" from becoming an empty name; "Bass/Lead.FXB" with
        // extension "fxb" gives "Bass/Lead".
        if (path.length() > suffix.length() && path.endsWithIgnoreCase (suffix))
            return path.dropLastCharacters (suffix.length());

        return path;
    }

    juce::String withForwardSlashes (const juce::String& path)
    {
        const juce::String separator (juce::File::getSeparatorString());
        return separator == "/" ? path : path.replace (separator, "/");
    }
}

juce::Result PresetName::check (const juce::String& name)
{
    if (name.isEmpty())
        return juce::Result::fail ("The name is empty.");

    // The limit counts characters of the whole path, separators included, not bytes.
    if (name.length() > maxLength)
        return juce::Result::fail ("The name is longer than " + juce::String (maxLength) + " characters.");

    // Split by hand: StringArray::fromTokens would merge "a//b" into two levels.
    int start = 0;

    for (;;)
    {
        const auto slash = name.indexOfChar (start, '/');
        // A leading "/", a trailing "/" or "//" each yields an empty segment, so absolute paths
        // and empty levels are rejected.
        const auto segment = name.substring (start, slash < 0 ? name.length() : slash);
        const auto result = checkSegment (segment);

        if (result.failed())
            return result;

        if (slash < 0)
            return juce::Result::ok();

        start = slash + 1;
    }
}

juce::String PresetName::fromFile (const juce::File& file, const juce::File& presetFolder, const juce::String& extension)
{
    // getRelativePathFrom uses native separators, so on Windows "Pads\Warm.fxb" becomes
    // "Pads/Warm.fxb" before the extension goes.
    const auto path = file.isAChildOf (presetFolder) ? withForwardSlashes (file.getRelativePathFrom (presetFolder))
                                                     : file.getFileName();
    return withoutExtension (path, extension);
}

juce::String PresetName::fromRelativePath (const juce::String& relativePath, const juce::String& extension)
{
    return withoutExtension (withForwardSlashes (relativePath), extension);
}
} // namespace Service
