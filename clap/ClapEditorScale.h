#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <optional>

namespace OrvelClap
{
    /** The scale the embedded editor is drawn at. On Windows a plug-in's JUCE reads no display scale and
        the host's sizes are physical pixels: the editor scales itself by the host's set_scale, else by the
        scale of the window it is parented to, followed as that window moves between screens, as JUCE's
        VST3 wrapper does. On X11 JUCE finds the scale itself and the host's is not taken. */
    class ClapEditorScale : private juce::Timer
    {
    public:
        /** Told on the message thread when the editor's own scale changes. */
        explicit ClapEditorScale (std::function<void()> changed);
        ~ClapEditorScale() override;

        /** The host's scale, which wins over the window's; false where it is not taken. */
        bool setHostScale (double);

        /** Reads, and then follows, the scale of the window the editor is parented to. */
        void follow (void* nativeParent);
        void stopFollowing();

        /** What the editor scales itself by (its transform); 1 where the system scales it. */
        float editorScale() const noexcept;

        /** Physical pixels per editor pixel, the unit of the host's sizes. */
        double physicalScale (const juce::Component* editor) const;

    private:
        void timerCallback() override;

        std::function<void()> changed;

       #if JUCE_WINDOWS
        void update();

        std::optional<double> hostScale;
        double windowScale = 1.0, current = 1.0;
        void* parent = nullptr;
       #endif
    };
} // namespace OrvelClap
