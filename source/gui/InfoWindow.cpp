/*
 * Shows an always-on-top message window with an OK button and an optional abort button, then
 * delivers one yes or no answer. The content reports a button click through its onResult function,
 * which the window connects to finish. The window's close button also goes to finish, with false.
 * finish hides the window, hands the answer to the callback and then deletes the window, so after
 * construction the window owns itself.
 */
#include "InfoWindow.h"

const juce::Colour InfoWindow::background { 0xff30514c };

InfoWindow::InfoWindow (juce::String title, juce::String message, juce::String okText, juce::String abortText,
                        std::function<void (bool)> callbackToUse)
    : juce::DocumentWindow (title, background, juce::DocumentWindow::closeButton, true),
      callback (std::move (callbackToUse))
{
    // The content is owned by the window and deleted with it, so the captured this is valid for as
    // long as the content can click; false keeps the window from sizing itself to the content.
    setContentOwned (new InfoWindowContent (std::move (message), std::move (okText), std::move (abortText),
                                            [this] (bool ok) { finish (ok); }),
                     false);
    setUsingNativeTitleBar (true);
    setResizable (false, false);
    // Sets the window to contentWidth × contentHeight (340 × 200) and centres it on the screen.
    centreWithSize (contentWidth, contentHeight);
    setAlwaysOnTop (true);
    setVisible (true);
    toFront (true);
}

InfoWindow::~InfoWindow() = default;

juce::String InfoWindow::getMessage() const
{
    // If the content is not an InfoWindowContent, the cast gives null and the message reads as
    // empty.
    if (auto* content = dynamic_cast<InfoWindowContent*> (getContentComponent()))
        return content->getMessage();

    return {};
}

void InfoWindow::closeButtonPressed()
{
    // Closing the window counts as the abort answer.
    finish (false);
}

// The one way out: the result at most once, the window hidden at once, deleted exactly once, also when the
// callback itself closes or deletes this window.
void InfoWindow::finish (bool ok)
{
    if (resultDelivered)
        return;

    resultDelivered = true;
    // Hidden before the callback runs, so a slow callback or a dialog it opens does not leave this
    // window on screen.
    setVisible (false);

    // Moved into a local so the function survives if it deletes this window; a nested finish then
    // finds resultDelivered set and returns.
    const auto deliver = std::move (callback);
    callback = nullptr;
    // Becomes null if the callback deleted the window, so the delete below never runs a second
    // time.
    juce::Component::SafePointer<InfoWindow> self (this);

    if (deliver)
        deliver (ok);

    if (self != nullptr)
        delete this;
}

//==============================================================================
InfoWindowContent::InfoWindowContent (juce::String messageToShow, juce::String okText, juce::String abortText,
                                      std::function<void (bool)> onResultToUse)
    : message (std::move (messageToShow)), onResult (std::move (onResultToUse))
{
    // Each button gets its name as component name, translated text and this content as its
    // listener.
    const auto makeButton = [this] (const juce::String& name, const juce::String& text)
    {
        auto button = std::make_unique<juce::TextButton> (name);
        button->setButtonText (juce::translate (text));
        button->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
        button->addListener (this);
        addAndMakeVisible (*button);
        return button;
    };

    okButton = makeButton ("ok", okText);

    // An empty abortText gives a single OK button.
    if (abortText.isNotEmpty())
        abortButton = makeButton ("abort", abortText);
}

InfoWindowContent::~InfoWindowContent()
{
    // The buttons are destroyed after this body runs, so the listeners come off first.
    okButton->removeListener (this);

    if (abortButton != nullptr)
        abortButton->removeListener (this);
}

void InfoWindowContent::paint (juce::Graphics& g)
{
    g.fillAll (InfoWindow::background);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (15.0f));
    // Text is inset 24 px on each side and starts 28 px down, leaving 68 px at the bottom for the
    // buttons; at most 6 lines, never squeezed horizontally; a 340 px content gives a 292 px text
    // width.
    g.drawFittedText (message, 24, 28, getWidth() - 48, getHeight() - 96, juce::Justification::centredTop, 6, 1.0f);
}

void InfoWindowContent::resized()
{
    constexpr int buttonWidth = 78, buttonHeight = 24;
    const auto w = getWidth(), h = getHeight();
    // Buttons sit 44 px above the bottom edge.
    const auto y = h - 44;

    if (abortButton != nullptr)
    {
        // Two 78 px buttons with an 8 px gap centred: at w = 340 abort spans 88 to 166 and OK
        // spans 174 to 252.
        abortButton->setBounds (w / 2 - 82, y, buttonWidth, buttonHeight);
        okButton->setBounds (w / 2 + 4, y, buttonWidth, buttonHeight);
    }
    else
    {
        // A single button is centred: at w = 340 it spans 131 to 209.
        okButton->setBounds (w / 2 - 39, y, buttonWidth, buttonHeight);
    }
}

void InfoWindowContent::buttonClicked (juce::Button* button)
{
    // A copy: answering deletes the window, and this content with it.
    const auto deliver = onResult;

    // A click from any other button does nothing.
    if (button == okButton.get())
        deliver (true);
    else if (button == abortButton.get())
        deliver (false);
}
