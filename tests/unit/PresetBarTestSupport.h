#pragma once

// The preset bar in a real window of its own, on the preset service of a test host.

#include "PresetTestSupport.h"
#include "gui/PresetPanel.h"
#include "support/Screenshots.h"
#include "support/TestSupport.h"
#include "support/TopLevelWindows.h"

namespace PresetTest
{
    struct BarWindow
    {
        explicit BarWindow (Service::PresetManager& presets)
        {
            open (presets);
            window.setVisible (true);
            TestSupport::pumpFor (50);
        }

        ~BarWindow()   { window.clearContentComponent(); }

        /** A new bar in place of the old one, as the editor does when the unit changes. */
        void open (Service::PresetManager& presets)
        {
            window.clearContentComponent();
            panel = std::make_unique<Gui::PresetPanel> (presets);
            panel->setSize (1200, 50);
            window.setContentNonOwned (panel.get(), true);
        }

        void closeBar()
        {
            window.clearContentComponent();
            panel.reset();
        }

        juce::ComboBox& list() const
        {
            for (auto* child : panel->getChildren())
                if (auto* box = dynamic_cast<juce::ComboBox*> (child))
                    return *box;

            throw std::runtime_error ("the bar has no list");
        }

        /** Clicks a button of the bar and lets the click arrive. */
        void press (const juce::String& text) const
        {
            if (! TestSupport::pressButton (*panel, text))
                throw std::runtime_error ("no button " + text.toStdString());

            TestSupport::pumpFor (20);
        }

        /** Opens the list as the user does (which refills it) and closes it again. */
        void openAndCloseList() const
        {
            list().showPopup();
            TestSupport::pumpFor (20);
            juce::PopupMenu::dismissAllActiveMenus();
            TestSupport::pumpFor (20);
        }

        juce::DocumentWindow window { "Preset bar", juce::Colours::darkgrey, 0 };
        std::unique_ptr<Gui::PresetPanel> panel;
    };

    /** Waits for an alert box of that title; nullptr when none comes. */
    inline juce::AlertWindow* waitForBox (const juce::String& title)
    {
        TestSupport::pumpUntil ([&] { return TestSupport::findAlertWindow (title) != nullptr; }, 3000);
        return TestSupport::findAlertWindow (title);
    }

    /** Answers the box with one of its buttons and lets the answer arrive. */
    inline bool answer (const juce::String& title, const juce::String& buttonText)
    {
        auto* box = waitForBox (title);

        if (box == nullptr || ! TestSupport::pressButton (*box, buttonText))
            return false;

        return TestSupport::pumpUntil ([&] { return TestSupport::findAlertWindow (title) == nullptr; }, 3000);
    }
} // namespace PresetTest
