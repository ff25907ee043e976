/*
 * Builds the about window and the component it shows. The window takes ownership of an
 * AboutUsContent, gives itself a fixed 300 x 300 size, centres itself and appears as soon as it is
 * constructed. The content draws the logo, the version and the serial line at fixed spots in that
 * 300-unit square. Its Close button finds the enclosing DocumentWindow and calls that window's
 * closeButtonPressed. That call deletes the window, and the content goes with it.
 */
#include "AboutUs.h"
#include "MainMenu.h"
#include "ResourceCache.h"
#include <BinaryData.h>

AboutUs::AboutUs (juce::String title, juce::Colour backgroundColour, juce::String serial, juce::String version,
                  juce::String serialLabel)
    : juce::DocumentWindow (title, backgroundColour, juce::DocumentWindow::closeButton, true)
{
    // The window owns and later deletes the content, and passing false stops it from resizing
    // itself to the content; centreWithSize sets the size instead.
    setContentOwned (new AboutUsContent (std::move (serial), std::move (version), std::move (serialLabel)), false);
    setUsingNativeTitleBar (true);
    setResizable (false, false);
    centreWithSize (contentSize, contentSize);
    setVisible (true);
}

AboutUs::~AboutUs() = default;

void AboutUs::closeButtonPressed()
{
    // The window owns itself, so closing ends its life here, and nothing may touch this object
    // after the call returns.
    delete this;
}

//==============================================================================
AboutUsContent::AboutUsContent (juce::String serial, juce::String version, juce::String serialLabel)
    : versionText ("Version: " + version), serialText (serialLabel + serial)
{
    closeButton = std::make_unique<juce::TextButton> ("new button");
    closeButton->setButtonText (juce::translate ("Close"));
    closeButton->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    closeButton->addListener (this);
    addAndMakeVisible (*closeButton);

    // The address as people write it: the full URL does not fit the link's width.
    const juce::URL site (MainMenu::makerWebsite);
    linkButton = std::make_unique<juce::HyperlinkButton> (juce::translate (site.getDomain()), site);
    linkButton->setTooltip (juce::translate (site.getDomain()));
    linkButton->setColour (juce::HyperlinkButton::textColourId, juce::Colours::white);
    addAndMakeVisible (*linkButton);

    logo = KVR::ResourceCache::embeddedImage (BinaryData::logo_png, BinaryData::logo_pngSize);
}

AboutUsContent::~AboutUsContent()
{
    // The button members are destroyed only after this body runs, so the listener is removed while
    // the button still exists.
    closeButton->removeListener (this);
}

void AboutUsContent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff30514c));
    g.setColour (juce::Colours::white);

    // When the embedded picture fails to decode, the logo is simply left out; otherwise it is
    // scaled into 200 x 36 whatever its own size.
    if (logo.isValid())
        g.drawImage (logo, 50, 30, 200, 36, 0, 0, logo.getWidth(), logo.getHeight());

    g.setFont (juce::Font (13.0f));
    g.drawText (versionText, 0, 100, 300, 24, juce::Justification::centred, true);
    g.drawText (serialText, 0, 175, 300, 24, juce::Justification::centred, true);
}

void AboutUsContent::resized()
{
    closeButton->setBounds (112, 240, 78, 24);
    linkButton->setBounds (75, 137, 150, 20);
}

void AboutUsContent::buttonClicked (juce::Button* button)
{
    // The link button opens its URL by itself, so the close button is the only one that needs
    // handling.
    if (button != closeButton.get())
        return;

    // Outside a DocumentWindow the click does nothing.
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
        window->closeButtonPressed();
}
