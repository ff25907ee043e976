#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <functional>
#include <memory>
#include <mutex>

namespace KVR
{
    /** Changes the state tree from any thread: at once on the message thread, else posted there, holding
        the tree (not the writer), so that changes land in the order made even after the writer has gone.

        The tree a posted change holds is taken on the message thread, never from the owner's handle on
        the writer's thread: the message thread may point that handle at a new tree at any moment (a
        restore, a preset), and reading it beside that would race it. */
    class StateWriter : private juce::ValueTree::Listener
    {
    public:
        /** The handle is the owner's, which outlives this writer. Made on the thread that owns the tree. */
        explicit StateWriter (juce::ValueTree& state);
        ~StateWriter() override;

        void change (std::function<void (juce::ValueTree&)> change) const;

        /** One property (no undo manager; listeners hear of it only when the value changes). */
        void setProperty (const juce::Identifier& property, const juce::var& value) const;

    private:
        void valueTreeRedirected (juce::ValueTree&) override;
        std::shared_ptr<juce::ValueTree> currentTree() const;

        juce::ValueTree& state;
        mutable std::mutex currentLock;
        std::shared_ptr<juce::ValueTree> current;     // the handle's tree, copied where the handle changes

        JUCE_DECLARE_NON_COPYABLE (StateWriter)
    };
} // namespace KVR
