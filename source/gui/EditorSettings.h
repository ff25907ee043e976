#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <memory>

/** The editor settings file ("ORVELRC/ORVELRC.settings", XML), shared by every deliverable: the all-users
    file, or the user's own when the all-users one cannot be written (which then still supplies the keys
    the user's file lacks). A change is written 3 s after the last one, and when the settings close. */
class EditorSettings
{
public:
    EditorSettings();
    ~EditorSettings();

    /** The file to read and write: the all-users one when a first save there works, else the user's.
        Never null. */
    juce::PropertySet* getSettings();

    /** Writes a pending change and closes both files. */
    void close();

    static constexpr int saveDelayMs = 3000;

    static juce::PropertiesFile::Options options();
    static juce::File commonFile();
    static juce::File userFile();

    /** Points every EditorSettings at other files while it lives (tests; the product never sets one). */
    class ScopedFileOverride
    {
    public:
        ScopedFileOverride (const juce::File& common, const juce::File& user);
        ~ScopedFileOverride();

    private:
        JUCE_DECLARE_NON_COPYABLE (ScopedFileOverride)
    };

private:
    void open();

    std::unique_ptr<juce::PropertiesFile> userProps, commonProps;
    int commonIsReadOnly = 0;   // 0 not yet probed, 1 read-only, -1 writable

    JUCE_DECLARE_NON_COPYABLE (EditorSettings)
};
