/*
 * Chooses where the editor settings are stored and opens them. While a ScopedFileOverride lives,
 * one process-wide override replaces both file paths. open creates the user file and the all-users
 * file and makes the user file fall back to the all-users one. getSettings opens lazily, saves the
 * all-users file once to learn whether it can be written, and then always hands out the same one
 * of the two.
 */
#include "EditorSettings.h"
#include "platform/PlatformFolders.h"

namespace
{
    struct Override
    {
        bool active = false;
        juce::File common, user;
    };

    // A function-local static, shared by every EditorSettings and built on first use; nothing
    // locks it.
    Override& fileOverride()
    {
        static Override o;
        return o;
    }

    juce::File settingsFileIn (const juce::File& base)
    {
        return base.getChildFile ("ORVELRC").getChildFile ("ORVELRC.settings");
    }
}

EditorSettings::ScopedFileOverride::ScopedFileOverride (const juce::File& common, const juce::File& user)
{
    fileOverride() = { true, common, user };
}

EditorSettings::ScopedFileOverride::~ScopedFileOverride()
{
    // Clears the override rather than restoring an earlier one, so overrides do not nest.
    fileOverride() = {};
}

juce::PropertiesFile::Options EditorSettings::options()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "ORVELRC";
    o.filenameSuffix = "settings";
    o.folderName = {};
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = true;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = saveDelayMs;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

juce::File EditorSettings::commonFile()
{
    return fileOverride().active ? fileOverride().common : settingsFileIn (Platform::commonAppDataFolder());
}

juce::File EditorSettings::userFile()
{
    return fileOverride().active ? fileOverride().user : settingsFileIn (Platform::roamingAppDataFolder());
}

EditorSettings::EditorSettings() = default;

EditorSettings::~EditorSettings()
{
    close();
}

void EditorSettings::open()
{
    auto userOptions = options();
    // Same format and save delay, but the user's own file.
    userOptions.commonToAllUsers = false;

    userProps = std::make_unique<juce::PropertiesFile> (userFile(), userOptions);
    commonProps = std::make_unique<juce::PropertiesFile> (commonFile(), options());
    // Keys missing from the user file are read from the all-users file.
    userProps->setFallbackPropertySet (commonProps.get());
}

juce::PropertySet* EditorSettings::getSettings()
{
    if (userProps == nullptr)
        open();

    if (commonIsReadOnly == 0)
        commonIsReadOnly = commonProps->save() ? -1 : 1;

    if (commonIsReadOnly > 0)
        return userProps.get();

    return commonProps.get();
}

void EditorSettings::close()
{
    // The user file is unhooked first, so it never points at the all-users file after that file is
    // freed.
    if (userProps != nullptr)
        userProps->setFallbackPropertySet (nullptr);

    // Each writes a pending change as it goes.
    commonProps.reset();
    userProps.reset();
}
