#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Service
{
    /** Stores the settings of the thirteen controls as named preset files and loads them back, keeping
        everything that describes the connection to a unit out of them. Keeps the current preset's name in
        the state ("presetName") and clears it when the chosen unit's address changes.

        A preset's name is its path below the preset folder with "/" between folder levels and no
        extension ("Drums/Snare" is Drums/Snare.fxb). Message thread only. */
    class PresetManager : public juce::ValueTree::Listener
    {
    public:
        PresetManager (juce::AudioProcessorValueTreeState& apvts, const juce::String& company, const juce::String& product);
        ~PresetManager() override;

        /** Stores the current state under the name, replacing that preset's file as one step: a failed or
            interrupted write leaves the old file and the old current name. */
        juce::Result savePreset (const juce::String& name);

        /** Loads the preset's values; the connection, the chosen unit and the found units stay as they are.
            A file that cannot be read or is not a preset of ours changes nothing. */
        juce::Result loadPreset (const juce::String& name);

        /** Removes the preset's file for good; empties the current name when it named this preset. */
        juce::Result deletePreset (const juce::String& name);

        /** The names of all presets on disk, in natural order. */
        juce::StringArray getAllPresets() const;

        /** The preset's file, whether or not it exists; an invalid File for a name that cannot name a preset. */
        juce::File getPresetFile (const juce::String& name) const;

        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
        void valueTreeRedirected (juce::ValueTree&) override;

        /** A preset file is ours and a few KB; anything larger is refused before it is read. */
        static constexpr int maxFileBytes = 64 * 1024;
        static constexpr int maxElementDepth = 8;

    private:
        juce::AudioProcessorValueTreeState& apvts;

    public:
        juce::Value currentPreset;
        juce::File presetDirectory;
        juce::String extension;

    private:
        juce::String presetNameProperty;

        juce::Result resolve (const juce::String& name, juce::File& file) const;
        juce::Result readPreset (const juce::File& file, juce::ValueTree& loaded) const;
        static juce::File temporaryFileFor (const juce::File& file);
        juce::Result writePreset (const juce::XmlElement& xml, const juce::File& file, const juce::File& temporary) const;

        static const juce::Array<juce::Identifier>& getVolatileProperties();
        static const juce::Array<juce::Identifier>& getVolatileChildTypes();
        void cleanStateForStore (juce::ValueTree& tree) const;
        static void removeVolatileChildren (juce::ValueTree& tree);
        static void removeOverrideChildren (juce::ValueTree& tree);
        void removeNonAutomatableParams (juce::ValueTree& tree) const;
        void keepNonAutomatableParams (juce::ValueTree& loaded, const juce::ValueTree& current) const;
        void sanitiseParamValues (juce::ValueTree& loaded) const;
        static void stripTextElements (juce::XmlElement& xml);

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
    };
} // namespace Service
