#pragma once

#include <cstdint>
#include <functional>

namespace emu
{

/** Milliseconds of CLOCK_MONOTONIC, the clock that std::chrono::steady_clock and JUCE's
    high-resolution millisecond counter read on Linux, so times taken here compare with theirs. */
std::int64_t monotonicMs();

/** Polls a condition every few milliseconds until it holds or the time-out passes; returns its last result. */
bool waitUntil (const std::function<bool()>& condition, int timeoutMs);

} // namespace emu
