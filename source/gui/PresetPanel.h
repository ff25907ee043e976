#pragma once

#include "EditorWindows.h"
#include "service/PresetManager.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

namespace Gui
{
    /** The strip across the top of the plug-in window: "Save", "<", the list of presets (sub-folders as
        sub-menus), ">" and "Delete". Works entirely through the preset service; draws with the look-and-feel
        it inherits. Message thread only. */
    class PresetPanel : public juce::Component,
                        public juce::Button::Listener,
                        public juce::ComboBox::Listener,
                        private juce::Value::Listener
    {
    public:
        explicit PresetPanel (Service::PresetManager& presetManager);
        ~PresetPanel() override;

        void resized() override;
        void buttonClicked (juce::Button*) override;
        void comboBoxChanged (juce::ComboBox*) override;

        /** A combo box that runs a hook before every pop-up, so the list is fresh each time it opens. */
        class RefreshingComboBox : public juce::ComboBox
        {
        public:
            void showPopup() override;
            std::function<void()> beforePopup;
        };

        static constexpr int openFolderItemId = 1000000;

        /** The name a file chosen in the save dialog gets: its path below the preset folder, else its file name. */
        juce::String presetNameFromFile (const juce::File& file) const;

        /** What the save dialog does with the file chosen (an empty File: cancelled). */
        void saveToChosenFile (const juce::File& file);

    private:
        void valueChanged (juce::Value&) override;
        void loadPresetList();
        struct FolderLevel;
        void addPresetMenuItems (juce::PopupMenu& menu, const FolderLevel& level) const;
        void selectCurrentPreset();
        void loadNamed (juce::String name);     // a copy: the list it may come from is refilled here
        void stepPreset (int direction);
        void save (const juce::String& name);
        void askToDelete();

        using Answer = std::function<void (PresetPanel&)>;
        void ask (const juce::String& title, const juce::String& message, const juce::String& confirmText, Answer onConfirm);
        void warn (const juce::String& title, const juce::String& message);
        void openBox (std::unique_ptr<juce::AlertWindow> box, Answer onConfirm);

        Service::PresetManager& presetManager;

        juce::TextButton saveButton, deleteButton, previousPresetButton, nextPresetButton;
        RefreshingComboBox presetList;
        juce::StringArray presetNames;

        // The preset that last failed to load, and the current name then: while that name stays current,
        // the steps go on from the failed one.
        struct FailedLoad { juce::String name, current; };
        FailedLoad failedLoad;

        std::unique_ptr<juce::FileChooser> fileChooser;

        // Boxes this bar opened: closed with it, so none answers into a bar the editor has replaced.
        EditorWindows openBoxes;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetPanel)
    };
} // namespace Gui
