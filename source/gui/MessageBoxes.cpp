/*
 * Creates JUCE alert windows on the heap and enters them into the modal state with deletion on
 * dismissal. Each box therefore deletes itself once answered, and the returned pointer lets the
 * caller close it sooner. askForAddress reads the typed text inside its modal callback, while the
 * box still exists.
 */
#include "MessageBoxes.h"

namespace MessageBoxes
{
juce::AlertWindow* showMessage (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message)
{
    auto* box = new juce::AlertWindow (title, message, icon, nullptr);
    // The only button returns 0, and both Return and Escape trigger it.
    box->addButton (juce::translate ("OK"), 0, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey));
    // No callback; the final true makes the box delete itself when dismissed.
    box->enterModalState (true, nullptr, true);
    return box;
}

juce::AlertWindow* askForAddress (const juce::String& current, std::function<void (const juce::String&)> onOk)
{
    auto* box = new juce::AlertWindow ("Set IP Address", {}, juce::MessageBoxIconType::NoIcon, nullptr);
    box->addTextEditor ("text", current, "Enter value", false);
    box->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    box->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The answer is read while the box still exists; a box deleted by its opener answers 0.
    juce::Component::SafePointer<juce::AlertWindow> safeBox (box);

    // Only OK returns 1; Cancel and Escape return 0, and an empty onOk is never called.
    box->enterModalState (true, juce::ModalCallbackFunction::create ([safeBox, onOk = std::move (onOk)] (int result)
    {
        if (result == 1 && safeBox != nullptr && onOk)
            onOk (safeBox->getTextEditorContents ("text"));
    }), true);

    return box;
}
} // namespace MessageBoxes
