#pragma once

// A host's memory that the host frees: structures placed on a page of their own, which the test makes
// unreadable at the moment the host would free them. Each access after that is counted (and the page made
// readable again so that the access completes) rather than ending the process.

#include <cassert>
#include <cstddef>
#include <new>
#include <type_traits>

namespace TestSupport
{
    class UnreadablePage
    {
    public:
        UnreadablePage();
        ~UnreadablePage();

        /** A copy of `value` on the page; trivially copyable structures only (the host's C structures). */
        template <typename T>
        T* place (const T& value)
        {
            static_assert (std::is_trivially_copyable_v<T>);
            used = (used + alignof (T) - 1) / alignof (T) * alignof (T);
            assert (used + sizeof (T) <= capacity);
            auto* placed = new (base + used) T (value);
            used += sizeof (T);
            return placed;
        }

        /** From now on every access to the page is counted. */
        void makeUnreadable();

        /** Accesses since makeUnreadable(); at most one is seen per call of it. */
        int accesses() const;

    private:
        char* base = nullptr;
        std::size_t used = 0, capacity = 0;

        UnreadablePage (const UnreadablePage&) = delete;
        UnreadablePage& operator= (const UnreadablePage&) = delete;
    };
} // namespace TestSupport
