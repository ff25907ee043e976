/*
 * The plug-in's editor. It builds the knobs, switches, preset bar, meter and labels from the
 * layout, and binds knobs and switches to parameters through attachments. It follows the state
 * tree as a listener. Tree changes that concern the needle, arbitration or the device link are
 * forwarded to the message thread through runOnMessageThread with the editor's self pointer.
 * currentLink reduces the link properties to one of four states, which decide the overlay text and
 * whether the controls are enabled.
 */
#include "OrvelEditor.h"
#include "EditorLayout.h"
#include "MessageThreadCall.h"
#include "ResourceCache.h"
#include "link/StateIds.h"
#include "processor/PluginProcessor.h"
#include <BinaryData.h>
#include <cmath>

namespace
{
    namespace Layout = KVR::EditorLayout;

    const juce::Identifier meterImageNumber { "meterImageNumber" };
    // Opacity of the knobs, meter and needle whenever the unit is not connected.
    constexpr float disabledAlpha = 0.5f;

    const juce::String searchingText = juce::String::fromUTF8 ("Searching for device\xe2\x80\xa6");
    const juce::String awayText = "Unit not responding";
    const juce::String noAddressText = juce::String::fromUTF8 ("\xe2\x80\x94");
}

OrvelEditor::OrvelEditor (KVR::PluginProcessor& p, juce::AudioProcessorValueTreeState& state)
    : apvts (state), processor (p)
{
    settingsWindow = std::make_unique<SettingsWindow>();

    menuImage = KVR::ResourceCache::embeddedImage (BinaryData::Menu_png, BinaryData::Menu_pngSize);
    menuDownImage = KVR::ResourceCache::embeddedImage (BinaryData::Menu_Down_png, BinaryData::Menu_Down_pngSize);

    // The image manager is shared; the plain pointers taken below point into its images and are
    // read later by createKnobs.
    imageManager = std::make_shared<OrvelImageManager>();
    frontImage = imageManager->getBackgroundImage();
    background = std::make_unique<KVR::BackgroundImage> (*frontImage);
    knobFilmstrip = imageManager->knobFilmstrip.get();
    switchOffImage = imageManager->switchOffImage.get();
    switchOnImage = imageManager->switchOnImage.get();

    auto& root = apvts.state;

    // The first opening stores 0, so later openings find the property already set.
    if (root.hasProperty (meterImageNumber))
    {
        imageManager->getMeterImage ((int) root.getProperty (meterImageNumber));
    }
    else
    {
        imageManager->getMeterImage (0);
        root.setProperty (meterImageNumber, 0, nullptr);
    }

    // The preset bar and menu button must exist before createKnobs, which adds them as children.
    presetPanel = std::make_unique<Gui::PresetPanel> (*processor.presetManager);
    menuButton = std::make_unique<juce::ImageButton> ("MenuButton");

    createKnobs();

    deviceSettings = std::make_unique<DeviceSettingsComponent> (apvts);
    pluginSettings = std::make_unique<PlugInSettingsComponent> (apvts);

    // Binds a Value to the DEVICE_IP property; valueTreeRedirected binds it again when the tree is
    // replaced.
    deviceIpValue.referTo (root.getPropertyAsValue (KVR::DEVICE_IP, nullptr));

    needle = std::make_unique<KVR::OrvelMeterNeedle> (juce::Colour (0xffffffff));
    vuMeter = std::make_unique<VUMeterComponent>();

    if (auto* meter = imageManager->getMeterImage (0))
        vuMeter->image = *meter;

    vuMeter->repaint();
    addAndMakeVisible (*vuMeter);

    // The meter's frame reaches into the preset bar's strip: neither it nor the needle may take its clicks.
    vuMeter->setInterceptsMouseClicks (false, false);
    needle->setInterceptsMouseClicks (false, false);
    // The starting target is the COMP property, clamped to 0 to 255.
    needle->target = needleTargetFor (root.getProperty (KVR::COMP));

    // Registered once the needle and meter it updates exist.
    root.addListener (this);

    mouseDragValue.referTo (root.getPropertyAsValue (KVR::MOUSE_DRAG, nullptr));

    background->setVisible (true);
    menuButton->setVisible (true);
    menuButton->onClick = [this] { showMenu(); };

    addAndMakeVisible (*needle);

    searchingLabel = std::make_unique<juce::Label> ("searching", searchingText);
    searchingLabel->setJustificationType (juce::Justification::centred);
    searchingLabel->setFont (juce::Font (64.0f));
    searchingLabel->setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
    searchingLabel->setInterceptsMouseClicks (false, false);
    // Added hidden; showLink decides whether it shows.
    addChildComponent (*searchingLabel);

    // deviceIpLabel does not exist yet, so updateDeviceIpLabel returns early here and is called
    // again once the label is made.
    showLink();

    deviceIpLabel = std::make_unique<juce::Label> ("deviceIp", juce::String());
    deviceIpLabel->setJustificationType (juce::Justification::centredRight);

    auto* resources = KVR::ResourceCache::get();
    // Without a resource cache or typeface, the default font at the same height is used.
    const auto typeface = resources != nullptr ? resources->getLabelTypeface() : nullptr;
    deviceIpLabel->setFont (typeface != nullptr ? juce::Font (typeface).withHeight (36.0f) : juce::Font (36.0f));
    deviceIpLabel->setColour (juce::Label::textColourId, juce::Colour (0xd9ffffff));
    deviceIpLabel->setInterceptsMouseClicks (false, false);
    addAndMakeVisible (*deviceIpLabel);
    updateDeviceIpLabel();

    // Raised above the needle and labels added after it, so the menu button still receives clicks.
    menuButton->toFront (false);
}

OrvelEditor::~OrvelEditor()
{
    // Removed first, so no tree change reaches an editor that is partly torn down.
    apvts.state.removeListener (this);

    // Nothing this editor opened may outlive it: its code may be unloaded with the plug-in next.
    openWindows.closeAll();

    // An open menu notices its button has gone only at the next mouse move: close it now. At most one
    // menu is open at a time, so the open one is this editor's.
    if (menuShowing)
        juce::PopupMenu::dismissAllActiveMenus();

    menu.reset();
    menuButton.reset();

    // The knobs' sliders point at the member look-and-feel, so those links are cut before it is
    // destroyed.
    for (auto* knob : knobs)
        knob->slider.setLookAndFeel (nullptr);

    // Attachments refer to the knobs and switches, so they go before those components do.
    sliderAttachments.clear();
    buttonAttachments.clear();
    knobs.clear();
    switches.clear();
    setLookAndFeel (nullptr);

    deviceIpLabel.reset();
    searchingLabel.reset();
    needle.reset();
    vuMeter.reset();
    presetPanel.reset();
    background.reset();
}

void OrvelEditor::createKnobs()
{
    addAndMakeVisible (*presetPanel);
    addAndMakeVisible (*background);
    addAndMakeVisible (*menuButton);
    menuButton->setImages (true, true, false,
                           menuImage, 1.0f, juce::Colours::transparentBlack,
                           menuButton->isDown() ? menuDownImage : menuImage, 1.0f, juce::Colours::transparentBlack,
                           menuDownImage, 1.0f, juce::Colours::transparentBlack);

    auto& root = apvts.state;

    for (const auto& place : Layout::knobs())
    {
        const auto& id = place.id;
        // Each knob gets the tree child whose "id" property matches the layout id; a missing child
        // gives an invalid tree.
        auto* knob = new KVR::SliderWithOverrideLED (root.getChildWithProperty ("id", id));
        sliderAttachments.add (new juce::AudioProcessorValueTreeState::SliderAttachment (apvts, id, knob->slider));

        // Set only when the knob does not already use it.
        if (&knob->slider.getLookAndFeel() != &filmstripLookAndFeel)
            knob->slider.setLookAndFeel (&filmstripLookAndFeel);

        filmstripLookAndFeel.setFilmstrip (knobFilmstrip != nullptr ? *knobFilmstrip : juce::Image());
        knob->slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob->slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        addAndMakeVisible (knob);
        knobs.add (knob);
    }

    const auto offImage = switchOffImage != nullptr ? *switchOffImage : juce::Image();
    const auto onImage = switchOnImage != nullptr ? *switchOnImage : juce::Image();

    for (const auto& place : Layout::switches())
    {
        auto* button = new juce::ImageButton (juce::String());
        buttonAttachments.add (new juce::AudioProcessorValueTreeState::ButtonAttachment (apvts, place.id, *button));
        // The off image serves as normal and hover image and the on image as down image, so a
        // toggled-on switch shows the on image.
        button->setImages (true, true, true,
                           offImage, 1.0f, juce::Colours::transparentBlack,
                           offImage, 1.0f, juce::Colours::transparentBlack,
                           onImage, 1.0f, juce::Colours::transparentBlack);
        button->setClickingTogglesState (true);
        addAndMakeVisible (button);
        switches.add (button);
    }
}

void OrvelEditor::setControlsEnabled (bool enabled)
{
    const float alpha = enabled ? 1.0f : disabledAlpha;

    for (auto* knob : knobs)
    {
        knob->setAlpha (alpha);
        knob->setEnabled (enabled);
    }

    for (auto* button : switches)
        button->setEnabled (enabled);

    if (presetPanel != nullptr)
        presetPanel->setEnabled (enabled);

    if (vuMeter != nullptr)
    {
        vuMeter->setEnabled (enabled);
        vuMeter->setAlpha (alpha);
    }

    if (needle != nullptr)
    {
        needle->setEnabled (enabled);
        needle->setAlpha (alpha);
    }

    if (background != nullptr)
        background->setEnabled (enabled);
}

bool OrvelEditor::hasAddress (const juce::var& deviceIp)
{
    // A missing or whitespace-only address counts as no address.
    return deviceIp.toString().containsNonWhitespaceChars();
}

float OrvelEditor::needleTargetFor (const juce::var& comp)
{
    // Non-numeric text converts to 0; NaN or infinity gives 0; 300 clamps to 255 and -5 to 0.
    const auto value = (double) comp;

    if (! std::isfinite (value))
        return 0.0f;

    return (float) juce::jlimit (0.0, 255.0, value);
}

void OrvelEditor::updateDeviceIpLabel()
{
    if (deviceIpLabel == nullptr)
        return;

    const auto& root = apvts.state;
    const auto address = root.getProperty (KVR::DEVICE_IP);
    juce::String text;

    // While a search runs the label is empty; otherwise it shows the address or the placeholder.
    if (! (bool) root.getProperty (KVR::DEVICE_FINDER_SEARCHING))
        text = hasAddress (address) ? address.toString() : noAddressText;

    deviceIpLabel->setText (text, juce::dontSendNotification);
}

OrvelEditor::Link OrvelEditor::currentLink() const
{
    const auto& root = apvts.state;

    // Searching wins over every other property, even when an address is held.
    if ((bool) root.getProperty (KVR::DEVICE_FINDER_SEARCHING))
        return Link::searching;

    if (! hasAddress (root.getProperty (KVR::DEVICE_IP)))
        return Link::noUnit;

    // Held but lost: its stream stopped, or the processor found it unreachable. A change made now
    // could never reach it. Before its first report the stream has not been judged yet.
    const bool streamLost = root.hasProperty (KVR::UDP_CONNECTED) && ! (bool) root.getProperty (KVR::UDP_CONNECTED);

    // With UDP_CONNECTED absent and CONNECTION true the result is connected; UDP_CONNECTED false
    // gives away whatever CONNECTION says.
    if (streamLost || ! (bool) root.getProperty (KVR::CONNECTION))
        return Link::away;

    return Link::connected;
}

void OrvelEditor::showLink()
{
    const auto link = currentLink();

    if (searchingLabel != nullptr)
    {
        // The away text shows only for away; searching shows the searching text, and the label is
        // hidden when connected or when no unit is set.
        searchingLabel->setText (link == Link::away ? awayText : searchingText, juce::dontSendNotification);
        searchingLabel->setVisible (link == Link::searching || link == Link::away);
    }

    setControlsEnabled (link == Link::connected);
    updateDeviceIpLabel();
}

void OrvelEditor::refresh (const juce::Identifier& property)
{
    // When the address is cleared, the preset bar is rebuilt, which also re-shows the link; every
    // other change only re-shows the link.
    if (property == KVR::DEVICE_IP && ! hasAddress (apvts.state.getProperty (KVR::DEVICE_IP)))
        rebuildPresetPanel();
    else
        showLink();
}

void OrvelEditor::rebuildPresetPanel()
{
    // Replacing the pointer destroys the old panel; bounds are set here because resized is not
    // called.
    presetPanel = std::make_unique<Gui::PresetPanel> (*processor.presetManager);
    addAndMakeVisible (*presetPanel);
    presetPanel->setBounds (Layout::presetBar());

    // A new bar starts enabled: the link decides, as it does for the knobs, and a failed switch may
    // change nothing the editor hears.
    showLink();
}

void OrvelEditor::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (property == KVR::COMP)
    {
        // The target is read and clamped on the calling thread, and only the assignment is posted.
        const auto target = needleTargetFor (apvts.state.getProperty (KVR::COMP));
        KVR::runOnMessageThread<OrvelEditor> (self, [target] (OrvelEditor& e)
        {
            if (e.needle != nullptr)
                e.needle->target = target;
        });
    }

    if (property == KVR::ARBITRATION_REASON)
    {
        const auto reason = apvts.state.getProperty (KVR::ARBITRATION_REASON).toString();

        // Empty reasons are ignored, so clearing the property opens nothing.
        if (reason.isNotEmpty())
            KVR::runOnMessageThread<OrvelEditor> (self, [reason] (OrvelEditor& e) { e.showUnavailable (reason); });
    }

    if (property == KVR::DEVICE_IP || property == KVR::DEVICE_FINDER_SEARCHING || property == KVR::CONNECTION
         || property == KVR::UDP_CONNECTED)
        KVR::runOnMessageThread<OrvelEditor> (self, [property] (OrvelEditor& e) { e.refresh (property); });
}

void OrvelEditor::valueTreeRedirected (juce::ValueTree&)
{
    auto& root = apvts.state;
    // Values bound to the old tree would go stale, so both are rebound to the new root.
    deviceIpValue.referTo (root.getPropertyAsValue (KVR::DEVICE_IP, nullptr));
    mouseDragValue.referTo (root.getPropertyAsValue (KVR::MOUSE_DRAG, nullptr));

    const auto places = Layout::knobs();

    // Knobs are paired with layout places by index, as in createKnobs, and each gets its matching
    // child of the new tree.
    for (int i = 0; i < knobs.size() && i < (int) places.size(); ++i)
        knobs[i]->setParameterTree (root.getChildWithProperty ("id", places[(size_t) i].id));
}

void OrvelEditor::mouseDrag (const juce::MouseEvent&)
{
    // The drag state is written into the tree through the bound Value.
    mouseDragValue = true;
}

void OrvelEditor::mouseUp (const juce::MouseEvent&)
{
    mouseDragValue = false;
}

void OrvelEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
}

void OrvelEditor::resized()
{
    background->setBounds (Layout::background());
    presetPanel->setBounds (Layout::presetBar());
    menuButton->setBounds (Layout::menuButton());

    const auto knobPlaces = Layout::knobs();
    const auto switchPlaces = Layout::switches();

    // Knobs and places are paired by index; the shorter of the two lists sets the count.
    for (int i = 0; i < knobs.size() && i < (int) knobPlaces.size(); ++i)
    {
        const auto& d = knobPlaces[(size_t) i];
        knobs[i]->setBounds (d.x, d.y, d.width, d.height);
    }

    for (int i = 0; i < switches.size() && i < (int) switchPlaces.size(); ++i)
    {
        const auto& d = switchPlaces[(size_t) i];
        switches[i]->setBounds (d.x, d.y, d.width, d.height);
    }

    settingsWindow->setBounds (100, 100, 400, 300);
    if (vuMeter != nullptr)
        vuMeter->setBounds (Layout::vuMeter());

    if (needle != nullptr)
        needle->setBounds (Layout::needle());

    if (searchingLabel != nullptr)
        searchingLabel->setBounds (Layout::searchingLabel());

    if (deviceIpLabel != nullptr)
        deviceIpLabel->setBounds (Layout::deviceIpLabel());
}
