#pragma once

// A parameter and state tree of the processor's shape with the preset service on it, and real files in the
// test process's own user folders.

#include "support/StubProcessor.h"
#include "processor/ControlLayout.h"
#include "service/PresetManager.h"
#include "service/PresetName.h"
#include "platform/PlatformFolders.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>
#include <map>

namespace PresetTest
{
    /** The thirteen parameters and the "ORVELRC" state, with no device link. */
    struct Host : TestSupport::StubProcessor
    {
        Host() : apvts (*this, nullptr, "ORVELRC", KVR::ControlLayout::createParameterLayout()) {}

        juce::AudioProcessorValueTreeState apvts;
        Service::PresetManager presets { apvts, "Marvanewerk", "ORVELRC" };

        float value (const juce::String& id) const     { return apvts.getRawParameterValue (id)->load(); }

        void setValue (const juce::String& id, float plain)
        {
            auto* parameter = apvts.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
        }

        juce::String presetName() const                { return apvts.state["presetName"].toString(); }
    };

    inline juce::File presetFolder()
    {
        return Platform::documentsFolder().getChildFile ("Marvanewerk").getChildFile ("ORVELRC").getChildFile ("Presets");
    }

    /** Empties the preset folder (it stays), so every test starts from none. */
    inline void clearPresetFolder()
    {
        presetFolder().deleteRecursively();
        presetFolder().createDirectory();
    }

    inline juce::File writeFile (const juce::String& relativePath, const juce::String& text)
    {
        auto file = presetFolder().getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text, false, false, nullptr);
        return file;
    }

    /** Every file and folder below a folder, with the bytes of each file. */
    inline std::map<juce::String, juce::String> snapshot (const juce::File& root)
    {
        std::map<juce::String, juce::String> entries;

        for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories,
                                                                 juce::File::FollowSymlinks::no))
        {
            const auto& file = entry.getFile();
            juce::MemoryBlock bytes;

            if (! entry.isDirectory())
                file.loadFileAsData (bytes);

            entries[file.getRelativePathFrom (root)] = entry.isDirectory() ? juce::String ("<dir>")
                                                                           : juce::String::toHexString (bytes.getData(), (int) bytes.getSize(), 0);
        }

        return entries;
    }

    inline std::map<juce::String, juce::String> homeSnapshot()
    {
        return snapshot (juce::File::getSpecialLocation (juce::File::userHomeDirectory));
    }
    /** Saving under a name whose file fits but whose temporary file's path is too long for the system: the
        save says why, and the preset saved before, its name and every file stay as they were. */
    inline void expectSaveRefusedAsTooLong (const juce::String& name)
    {
        Host host;
        ASSERT_TRUE (host.presets.savePreset ("Kept").wasOk());
        const auto home = snapshot (presetFolder());

        const auto result = host.presets.savePreset (name);

        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().startsWith ("Its name is too long")) << result.getErrorMessage();
        EXPECT_EQ (host.presetName(), "Kept");
        EXPECT_EQ (snapshot (presetFolder()), home);
        EXPECT_FALSE (host.presets.getPresetFile (name).exists());
    }
} // namespace PresetTest
