#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** The small message window: a title, up to six lines of text and one or two buttons. It owns itself:
    answered or closed, it reports once through its callback and deletes itself. Deleting it from outside
    (its opener going away) reports nothing. */
class InfoWindow : public juce::DocumentWindow
{
public:
    static constexpr int contentWidth = 340;
    static constexpr int contentHeight = 200;
    static const juce::Colour background;

    InfoWindow (juce::String title, juce::String message, juce::String okText, juce::String abortText,
                std::function<void (bool)> callback);
    ~InfoWindow() override;

    void closeButtonPressed() override;

    juce::String getMessage() const;

private:
    void finish (bool ok);

    std::function<void (bool)> callback;
    bool resultDelivered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InfoWindow)
};

/** The window's content: the message and its buttons. */
class InfoWindowContent : public juce::Component,
                          private juce::Button::Listener
{
public:
    InfoWindowContent (juce::String message, juce::String okText, juce::String abortText,
                       std::function<void (bool)> onResult);
    ~InfoWindowContent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    const juce::String& getMessage() const noexcept    { return message; }

private:
    void buttonClicked (juce::Button*) override;

    std::unique_ptr<juce::TextButton> okButton;
    std::unique_ptr<juce::TextButton> abortButton;
    juce::String message;
    std::function<void (bool)> onResult;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InfoWindowContent)
};
