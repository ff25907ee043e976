#pragma once

#include <juce_core/juce_core.h>
#include <memory>

namespace KVR
{
    /** The living object of a library-wide slot, or a new one when none lives. The slot holds no
        strong reference, so the object goes with its last holder.

        Keep each slot a static inside a non-inline function of its own class: with the library's hidden
        symbols, every loaded library then has its own slot and its own object. */
    template <typename Type>
    std::shared_ptr<Type> getOrCreateShared (juce::SpinLock& slotLock, std::weak_ptr<Type>& slot)
    {
        const juce::SpinLock::ScopedLockType sl (slotLock);

        auto object = slot.lock();

        if (object == nullptr)
        {
            object = std::make_shared<Type>();
            slot = object;
        }

        return object;
    }
} // namespace KVR
