#pragma once

#include <iterator>

// The unit's controls, listed once for the parameters, the report reader, the state mirror, the CLAP
// layer and the editor. Ids, names, ranges, defaults and order are in hosts' saved sessions and
// automation: they never change.
namespace KVR::ControlTable
{
    enum class Kind { knob, onOff };

    struct Control
    {
        int index;      // the unit's number for it: its entry in a report, its id in a request and,
                        // as decimal text, the parameter's id
        const char* name;
        Kind kind;
        float minValue, maxValue, defaultValue;
    };

    constexpr int parameterVersion = 1;

    // In the order the host sees them: the top row (equaliser and output), the compressor below it,
    // then the switches.
    inline constexpr Control controls[] = {
        { 1,  "Low Boost", Kind::knob,  0.0f, 255.0f, 0.0f },
        { 3,  "Low Freq",  Kind::knob,  0.0f, 255.0f, 0.0f },
        { 5,  "High Freq", Kind::knob,  0.0f, 255.0f, 0.0f },
        { 7,  "Hi Boost",  Kind::knob,  0.0f, 255.0f, 0.0f },
        { 9,  "Output",    Kind::knob,  0.0f, 255.0f, 0.0f },
        { 2,  "Threshold", Kind::knob,  0.0f, 255.0f, 0.0f },
        { 4,  "Attack",    Kind::knob,  0.0f, 255.0f, 0.0f },
        { 6,  "Release",   Kind::knob,  0.0f, 255.0f, 0.0f },
        { 8,  "Ratio",     Kind::knob,  0.0f, 255.0f, 0.0f },
        { 0,  "Bypass",    Kind::onOff, 0.0f, 1.0f,   0.0f },
        { 10, "60 Hz",     Kind::onOff, 0.0f, 1.0f,   0.0f },
        { 11, "120 Hz",    Kind::onOff, 0.0f, 1.0f,   0.0f },
        { 12, "Routing",   Kind::onOff, 0.0f, 1.0f,   0.0f },
    };

    constexpr int numControls = (int) std::size (controls);

    /** The control the unit numbers `index`, or nullptr. */
    constexpr const Control* find (int index) noexcept
    {
        for (const auto& c : controls)
            if (c.index == index)
                return &c;

        return nullptr;
    }

    constexpr bool isKnob (int index) noexcept
    {
        const auto* c = find (index);
        return c != nullptr && c->kind == Kind::knob;
    }

    constexpr bool isOnOff (int index) noexcept
    {
        const auto* c = find (index);
        return c != nullptr && c->kind == Kind::onOff;
    }

    namespace detail
    {
        constexpr bool numbersAreZeroToCount() noexcept
        {
            for (int i = 0; i < numControls; ++i)
                if (find (i) == nullptr)
                    return false;

            return true;
        }
    }

    // Reports list the controls by number from 0, and arrays of per-control state are indexed by it.
    static_assert (detail::numbersAreZeroToCount());
} // namespace KVR::ControlTable
