/*
 * Keeps a fixed table of listed processors and their knob handlers, one registry shared by every
 * instance through a static weak slot. add and remove are serialised by the lock.
 * broadcastKnobChange and anyOther walk the table without it: each entry's callsUnderWay is raised
 * around the owner check and the call, and remove spins on that counter, so a handler is cleared
 * only when no walk is inside it. endOfEntries bounds every walk and shrinks when trailing entries
 * go.
 */
#include "InstanceRegistry.h"
#include "link/LibrarySingleton.h"

namespace KVR
{
std::shared_ptr<InstanceRegistry> InstanceRegistry::getInstance()
{
    static juce::SpinLock slotLock;
    static std::weak_ptr<InstanceRegistry> slot;
    return getOrCreateShared (slotLock, slot);
}

bool InstanceRegistry::add (PluginProcessor* owner, KnobHandler onKnobChanged)
{
    const juce::ScopedLock sl (lock);

    // Appended after the last listed entry while there is room, so calls keep the order of listing;
    // only a full tail makes the freed places before it count again.
    auto isFree = [this] (int i) { return entries[(size_t) i].owner.load() == nullptr
                                       && entries[(size_t) i].callsUnderWay.load() == 0; };

    auto place = endOfEntries.load();

    // Only when the tail is full: with endOfEntries at 256, the first unlisted, idle entry from 0
    // up is reused.
    if (place >= capacity)
        for (place = 0; place < capacity && ! isFree (place); ++place) {}

    if (place >= capacity)
        return false;

    auto& entry = entries[(size_t) place];
    entry.onKnobChanged = std::move (onKnobChanged);
    entry.owner.store (owner);
    // A freed place reused below the end leaves endOfEntries as it was.
    endOfEntries.store (juce::jmax (endOfEntries.load(), place + 1));
    ++numInstances;
    return true;
}

void InstanceRegistry::remove (PluginProcessor* owner)
{
    const juce::ScopedLock sl (lock);

    for (int i = 0; i < endOfEntries.load(); ++i)
    {
        auto& entry = entries[(size_t) i];

        if (entry.owner.load() != owner)
            continue;

        // Unlisted first, so walks arriving later skip it; only those already past the counter are
        // waited for.
        entry.owner.store (nullptr);

        // A broadcast that found this owner listed has announced itself before looking: wait for it.
        while (entry.callsUnderWay.load() != 0)
            juce::Thread::yield();

        entry.onKnobChanged = nullptr;
        --numInstances;

        // Trailing free entries are trimmed: with entries 0 to 4 listed and 3 already empty,
        // removing 4 drops the end from 5 to 3.
        while (endOfEntries.load() > 0 && entries[(size_t) endOfEntries.load() - 1].owner.load() == nullptr)
            --endOfEntries;

        return;
    }
}

void InstanceRegistry::broadcastKnobChange (const PluginProcessor* sender, uint32_t address, int index, float value) noexcept
{
    if (address == 0)
        return;

    // Read once: an entry listed after this point is not called by this broadcast.
    const auto end = endOfEntries.load();

    for (int i = 0; i < end; ++i)
    {
        auto& entry = entries[(size_t) i];

        // The counter goes up before the owner is read, so remove either sees it raised or this
        // walk sees the owner gone.
        ++entry.callsUnderWay;
        const auto* owner = entry.owner.load();

        if (owner != nullptr && owner != sender)
            entry.onKnobChanged (address, index, value);

        --entry.callsUnderWay;
    }
}

bool InstanceRegistry::anyOther (const PluginProcessor* asking, const std::function<bool (const PluginProcessor&)>& test)
{
    const auto end = endOfEntries.load();

    for (int i = 0; i < end; ++i)
    {
        auto& entry = entries[(size_t) i];

        ++entry.callsUnderWay;
        const auto* owner = entry.owner.load();
        const auto holds = owner != nullptr && owner != asking && test (*owner);
        --entry.callsUnderWay;

        if (holds)
            return true;
    }

    return false;
}
} // namespace KVR
