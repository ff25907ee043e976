#include "DiagnosticLog.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformFolders.h"

namespace KVR
{
namespace
{
    // Fixed once per loaded library, at its first entry: a process that runs past midnight keeps its file.
    const juce::String& logFileName()
    {
        static const juce::String name = juce::Time::getCurrentTime().formatted ("%d-%m-%Y") + ".txt";
        return name;
    }

    // The folder comes from the state tree; it must stay a single folder name below ours.
    bool isPlainFolderName (const juce::String& name)
    {
        return name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf ("/\\:")
            && ! juce::File::isAbsolutePath (name);
    }

    juce::String sourceFilePart (const char* sourcePath)
    {
        const auto path = juce::String::fromUTF8 (sourcePath != nullptr ? sourcePath : "");
        return path.fromLastOccurrenceOf ("\\", false, false);
    }

    // Line breaks inside a message become CR LF like the entry's own end, so the file reads the same everywhere.
    juce::String withCrLf (const juce::String& text)
    {
        return text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    }
} // namespace

void writeLog (int code, const juce::String& message, const char* sourcePath, int line, std::string folder)
{
    const auto& fileName = logFileName();

    auto directory = Platform::localAppDataFolder().getChildFile ("Marvanewerk");
    const auto folderName = juce::String::fromUTF8 (folder.c_str());

    if (isPlainFolderName (folderName))
        directory = directory.getChildFile (folderName);

    // Writers racing to create the same folders see each other's mkdir fail; what counts is that it exists.
    for (int attempt = 0; attempt < 5 && ! directory.isDirectory(); ++attempt)
        directory.createDirectory();

    if (! directory.isDirectory())
        return;

    const auto entry = juce::String (code) + ":::" + withCrLf (message) + ":::" + sourceFilePart (sourcePath)
                     + ":::" + juce::String (line) + ":::\r\n";

    const auto bytes = entry.toUTF8();
    Platform::appendWhole (directory.getChildFile (fileName), bytes.getAddress(), bytes.sizeInBytes() - 1);
}
} // namespace KVR
