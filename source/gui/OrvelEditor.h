#pragma once

#include "EditorWindows.h"
#include "ImageManager.h"
#include "InfoWindow.h"
#include "LookAndFeelSlider.h"
#include "MainMenu.h"
#include "MeterNeedle.h"
#include "PanelWidgets.h"
#include "PresetPanel.h"
#include "SettingsPages.h"
#include "SettingsWindow.h"
#include "SliderWithOverrideLED.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

namespace KVR { class PluginProcessor; }

/** The unit's front panel in its design size (2465 x 450): knobs and switches bound to the parameters, the
    gain-reduction needle, the "searching" caption and the unit's address, following the state tree. */
class OrvelEditor : public juce::Component,
                    public juce::ValueTree::Listener
{
public:
    OrvelEditor (KVR::PluginProcessor&, juce::AudioProcessorValueTreeState&);
    ~OrvelEditor() override;

    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeRedirected (juce::ValueTree&) override;

    void createKnobs();
    void setControlsEnabled (bool enabled);

    /** Replaces the preset bar by a new one (when the unit changes). */
    void rebuildPresetPanel();
    void updateDeviceIpLabel();

    /** The main menu: built from the state as it is now and shown at the menu button. */
    void showMenu();

    /** Builds the menu without showing it (the found units are captured as they are now). */
    const juce::PopupMenu& buildMenu();

    /** Runs the action of a menu id (0 when the menu was dismissed). */
    void handleMenuResult (int result);

    /** The address typed into "Set IP Address". */
    void applyEnteredIp (const juce::String& text);

    /** The needle's target for a COMP value: clamped to the scale, 0 for anything not a finite number. */
    static float needleTargetFor (const juce::var& comp);

    // Read by tests and by the windows that join the editor.
    const juce::OwnedArray<KVR::SliderWithOverrideLED>& getKnobs() const noexcept   { return knobs; }
    const juce::OwnedArray<juce::ImageButton>& getSwitches() const noexcept         { return switches; }
    juce::ImageButton* getMenuButton() const noexcept                               { return menuButton.get(); }
    Gui::PresetPanel* getPresetPanel() const noexcept                               { return presetPanel.get(); }
    VUMeterComponent* getVuMeter() const noexcept                                   { return vuMeter.get(); }
    KVR::OrvelMeterNeedle* getNeedle() const noexcept                               { return needle.get(); }
    KVR::BackgroundImage* getBackground() const noexcept                            { return background.get(); }
    juce::Label* getSearchingLabel() const noexcept                                 { return searchingLabel.get(); }
    juce::Label* getDeviceIpLabel() const noexcept                                  { return deviceIpLabel.get(); }
    InfoWindow* getUnavailableWindow() const noexcept                               { return unavailableWindow.getComponent(); }
    SettingsWindow* getSettingsWindow() const noexcept                              { return settingsWindow.get(); }
    DeviceSettingsComponent* getDeviceSettings() const noexcept                     { return deviceSettings.get(); }
    const MainMenu::DeviceItems& getDeviceMenuItems() const noexcept                { return deviceMenuItems; }
    int getNumOpenWindows() const                                                   { return openWindows.getNumOpen(); }

private:
    enum class Link { searching, noUnit, away, connected };

    /** What the state says of the unit; the panel is usable only while it is connected. */
    Link currentLink() const;
    void showLink();
    void refresh (const juce::Identifier& property);
    void showUnavailable (const juce::String& reason);
    static bool hasAddress (const juce::var& deviceIp);

    juce::AudioProcessorValueTreeState& apvts;
    KVR::PluginProcessor& processor;

    const juce::Image* frontImage = nullptr;
    const juce::Image* switchOffImage = nullptr;
    const juce::Image* switchOnImage = nullptr;
    const juce::Image* knobFilmstrip = nullptr;
    juce::Image menuImage;
    juce::Image menuDownImage;
    std::shared_ptr<OrvelImageManager> imageManager;

    juce::Value deviceIpValue;
    juce::Value mouseDragValue;
    LookAndFeelSlider filmstripLookAndFeel;

    std::unique_ptr<KVR::BackgroundImage> background;
    std::unique_ptr<Gui::PresetPanel> presetPanel;
    std::unique_ptr<juce::ImageButton> menuButton;
    std::unique_ptr<SettingsWindow> settingsWindow;
    std::unique_ptr<DeviceSettingsComponent> deviceSettings;
    std::unique_ptr<PlugInSettingsComponent> pluginSettings;

    juce::OwnedArray<KVR::SliderWithOverrideLED> knobs;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachments;
    juce::OwnedArray<juce::ImageButton> switches;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::ButtonAttachment> buttonAttachments;

    std::unique_ptr<VUMeterComponent> vuMeter;
    std::unique_ptr<KVR::OrvelMeterNeedle> needle;
    std::unique_ptr<juce::Label> searchingLabel;
    std::unique_ptr<juce::Label> deviceIpLabel;
    juce::Component::SafePointer<InfoWindow> unavailableWindow;
    std::unique_ptr<juce::PopupMenu> menu;
    std::unique_ptr<juce::PopupMenu::Options> menuOptions;
    MainMenu::DeviceItems deviceMenuItems;
    bool menuShowing = false;

    // The windows and boxes opened here; those still open go with the editor.
    EditorWindows openWindows;

    // Made on the message thread at construction; posted reactions carry copies.
    juce::Component::SafePointer<OrvelEditor> self { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvelEditor)
};
