#pragma once

namespace KVR
{
    /** Marks the calling thread as doing something on behalf of one owner, for the life of the mark.

        Marks nest on a thread and never reach another one, so two owners, or two threads working for one
        owner at once, cannot take or leave each other's mark. Checking allocates and locks nothing: the
        audio thread may ask.
    */
    class ScopedThreadMark
    {
    public:
        explicit ScopedThreadMark (const void* ownerToMark) noexcept
            : owner (ownerToMark), previous (innermost)
        {
            innermost = this;
        }

        ~ScopedThreadMark()                     { innermost = previous; }

        /** True while the calling thread holds a mark for this owner. */
        static bool isMarked (const void* ownerToFind) noexcept
        {
            for (auto* mark = innermost; mark != nullptr; mark = mark->previous)
                if (mark->owner == ownerToFind)
                    return true;

            return false;
        }

        ScopedThreadMark (const ScopedThreadMark&) = delete;
        ScopedThreadMark& operator= (const ScopedThreadMark&) = delete;

    private:
        const void* const owner;
        ScopedThreadMark* const previous;

        static inline thread_local ScopedThreadMark* innermost = nullptr;
    };
} // namespace KVR
