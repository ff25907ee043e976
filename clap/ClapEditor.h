#pragma once

#include "ClapAbi.h"
#include "ClapHostGate.h"
#include "ClapEditorScale.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

namespace OrvelClap
{
    /** The processor's editor embedded in a host's window, as any AudioProcessorEditor: its size,
        resizability and constrainer answer the host's questions. */
    class ClapEditor : private juce::ComponentListener
    {
    public:
        ClapEditor (juce::AudioProcessor&, const ClapAbi::Host*, const ClapAbi::HostGui*, ClapHostGate&);
        ~ClapEditor() override;

        /** The window system this build embeds in: "x11" or "win32". */
        static const char* nativeApi() noexcept;

        bool isApiSupported (const char* api, bool isFloating) const noexcept;
        bool create (const char* api, bool isFloating);
        void destroy();
        bool setScale (double);
        bool getSize (uint32_t* width, uint32_t* height) const;
        bool canResize() const;
        bool getResizeHints (ClapAbi::GuiResizeHints*) const;
        bool adjustSize (uint32_t* width, uint32_t* height) const;
        bool setSize (uint32_t width, uint32_t height);
        bool setParent (const ClapAbi::GuiWindow*);
        bool show();
        bool hide();

        bool isOpen() const noexcept                   { return editor != nullptr; }
        juce::AudioProcessorEditor* getEditor() const  { return editor.get(); }

    private:
        void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
        juce::Rectangle<int> constrained (juce::Rectangle<int>) const;
        void applyScale();
        void requestHostResize();

        /** Physical pixels per editor pixel: a host's sizes are physical, the editor's logical. */
        double physicalScale() const    { return scale.physicalScale (editor.get()); }
        uint32_t toPhysical (int logical) const;
        int toLogical (uint32_t physical) const;

        juce::AudioProcessor& processor;
        const ClapAbi::Host* host;
        const ClapAbi::HostGui* hostGui;
        ClapHostGate& hostGate;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        bool parented = false;
        bool resizingForHost = false;
        ClapEditorScale scale { [this] { applyScale(); } };
    };
} // namespace OrvelClap
