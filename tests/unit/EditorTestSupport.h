#pragma once

// Editors opened as a host opens them: from createEditorIfNeeded, in a desktop window of their own, and
// told editorBeingDeleted before they go. The settings file lives in a folder of the test's own.

#include "support/Screenshots.h"
#include "support/TestSupport.h"
#include "gui/EditorLayout.h"
#include "gui/EditorSettings.h"
#include "gui/WrappedOrvelEditor.h"
#include "link/StateIds.h"
#include "processor/PluginProcessor.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace EditorTest
{
    /** Settings files of this test only, empty at first. */
    struct SettingsSandbox
    {
        SettingsSandbox()
            : folder (juce::File::createTempFile ("editor-settings")),
              common (folder.getChildFile ("common").getChildFile ("ORVELRC").getChildFile ("ORVELRC.settings")),
              user (folder.getChildFile ("user").getChildFile ("ORVELRC").getChildFile ("ORVELRC.settings")),
              scopedOverride (common, user)
        {
            folder.createDirectory();
        }

        ~SettingsSandbox()    { folder.deleteRecursively(); }

        /** Writes the stored scale text as the product would find it. */
        void storeScaleText (const juce::String& text) const
        {
            common.getParentDirectory().createDirectory();
            common.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"scaleFactor\" val=\""
                                    + text + "\"/>\n</PROPERTIES>\n");
        }

        juce::File folder, common, user;
        EditorSettings::ScopedFileOverride scopedOverride;
    };

    /** The processor's editor on the desktop. */
    class OpenEditor
    {
    public:
        explicit OpenEditor (KVR::PluginProcessor& p) : processor (p)
        {
            editor = dynamic_cast<WrappedOrvelEditor*> (processor.createEditorIfNeeded());

            if (editor != nullptr)
            {
                editor->setTopLeftPosition (0, 0);
                editor->addToDesktop (0);
                editor->setVisible (true);
            }
        }

        ~OpenEditor()    { close(); }

        void close()
        {
            if (editor == nullptr)
                return;

            processor.editorBeingDeleted (editor);
            delete editor;
            editor = nullptr;
        }

        /** Lets the window appear and paint. */
        void settle (int ms = 150)    { TestSupport::pumpFor (ms); }

        WrappedOrvelEditor* operator->() const    { return editor; }
        WrappedOrvelEditor* get() const           { return editor; }
        OrvelEditor& panel() const                { return editor->getPanel(); }
        float scale() const                       { return (float) editor->getWidth() / (float) KVR::EditorLayout::width; }

        /** A design-space point in window pixels. */
        juce::Point<float> toWindow (juce::Point<float> design) const    { return design * scale(); }

        juce::Image snapshot() const    { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    private:
        KVR::PluginProcessor& processor;
        WrappedOrvelEditor* editor = nullptr;
    };

    /** How the link judges the unit's stream: not yet (no report so far), flowing, or lost. */
    enum class Stream { unjudged, flowing, lost };

    /** The processor as the state table needs it, without pumping in between. With an address and no search
        it is connected unless told otherwise. */
    inline void setConnection (KVR::PluginProcessor& p, bool searching, const juce::String& address,
                               bool connected = true, Stream stream = Stream::unjudged)
    {
        auto& state = p.apvts.state;
        state.setProperty (KVR::DEVICE_FINDER_SEARCHING, searching, nullptr);
        state.setProperty (KVR::DEVICE_IP, address, nullptr);
        state.setProperty (KVR::CONNECTION, connected && ! searching && address.trim().isNotEmpty(), nullptr);

        if (stream == Stream::unjudged)
        {
            state.removeProperty (KVR::UDP_CONNECTED, nullptr);
        }
        else
        {
            state.setProperty (KVR::UDP_CONNECTED, stream == Stream::flowing, nullptr);
            state.setProperty (KVR::UDP_CONNECTION_REASON, stream == Stream::flowing ? "Receiving data" : "Heartbeat timeout", nullptr);
        }
    }

    inline juce::Point<float> knobCentre (const KVR::EditorLayout::PanelControl& d)
    {
        return { (float) d.x + (float) d.width * 0.5f, (float) d.y + (float) d.height * 0.5f };
    }

    inline juce::Point<float> switchCentre (const KVR::EditorLayout::PanelControl& d)
    {
        return { (float) d.x + (float) d.width * 0.5f, (float) d.y + (float) d.height * 0.5f };
    }

    /** A mouse gesture delivered to the window's peer, as the windowing system would. */
    inline void injectDrag (juce::Component& window, juce::Point<float> from, juce::Point<float> to, int steps = 8)
    {
        auto* peer = window.getPeer();

        if (peer == nullptr)
            return;

        const auto source = juce::MouseInputSource::InputSourceType::mouse;
        auto time = juce::Time::currentTimeMillis();
        const auto none = juce::ModifierKeys();
        const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        const auto pressure = juce::MouseInputSource::defaultPressure;
        const auto orientation = juce::MouseInputSource::defaultOrientation;

        peer->handleMouseEvent (source, from, none, pressure, orientation, time++);
        peer->handleMouseEvent (source, from, left, pressure, orientation, time++);

        for (int i = 1; i <= steps; ++i)
            peer->handleMouseEvent (source, from + (to - from) * ((float) i / (float) steps), left, pressure, orientation, time += 20);

        peer->handleMouseEvent (source, to, none, pressure, orientation, time++);
    }

    inline std::vector<float> parameterValues (KVR::PluginProcessor& p)
    {
        std::vector<float> values;

        for (auto* parameter : p.getParameters())
            values.push_back (parameter->getValue());

        return values;
    }

    inline bool isReddish (juce::Colour c)
    {
        return c.getRed() > 150 && c.getGreen() < 90 && c.getBlue() < 90;
    }
} // namespace EditorTest
