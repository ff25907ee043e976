#include "DeviceReport.h"
#include <cmath>

namespace KVR
{
namespace
{
    // JUCE's JSON reader recurses per nesting level and accumulates integer digits and exponents without
    // an overflow check: runs longer than these never come from the unit and are refused.
    constexpr int maxDigitRun = 15;
    constexpr int maxExponentDigitRun = 9;

    // Counts nesting as JUCE's JSON reader meets it: brackets inside a string (quoted either way, with
    // backslash escapes) nest nothing, so they neither add to the count nor take from it. Outside strings
    // every closing bracket either closes a level or stops the reader, so the count never falls behind it.
    bool isWithinLimits (const juce::String& text)
    {
        if (text.length() > DeviceReport::maxTextLength)
            return false;

        int depth = 0, digitRun = 0, digitLimit = maxDigitRun;
        juce::juce_wchar previous = 0, quote = 0;
        bool escaped = false;

        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;

            if (quote != 0)
            {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == quote)
                    quote = 0;

                previous = c;
                continue;
            }

            if (c >= '0' && c <= '9')
            {
                if (digitRun == 0)
                    digitLimit = (previous == 'e' || previous == 'E' || previous == '+' || previous == '-')
                                     ? maxExponentDigitRun : maxDigitRun;

                if (++digitRun > digitLimit)
                    return false;
            }
            else
            {
                digitRun = 0;
            }

            if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '[' || c == '{')
            {
                if (++depth > DeviceReport::maxNesting)
                    return false;
            }
            else if (c == ']' || c == '}')
            {
                depth = juce::jmax (0, depth - 1);
            }

            previous = c;
        }

        return true;
    }

    bool isNumber (const juce::var& v)    { return v.isInt() || v.isInt64() || v.isDouble(); }

    DeviceReport::Knob readKnob (const juce::Array<juce::var>& fields)
    {
        DeviceReport::Knob knob;

        if (fields.size() < 5 || ! isNumber (fields.getReference (0)))
            return knob;

        const auto& flag = fields.getReference (4);

        if (! isNumber (flag) && ! flag.isBool())
            return knob;

        knob.value = (float) (double) fields.getReference (0);
        knob.manualOverride = (bool) flag;
        knob.usable = std::isfinite (knob.value);
        return knob;
    }
}

std::optional<DeviceReport> DeviceReport::parse (const juce::String& text)
{
    if (text.isEmpty() || ! isWithinLimits (text))
        return std::nullopt;

    juce::var root;

    if (juce::JSON::parse (text, root).failed())
        return std::nullopt;

    auto* object = root.getDynamicObject();

    if (object == nullptr)
        return std::nullopt;

    DeviceReport report;

    if (const auto* entries = object->getProperty ("knobs").getArray())
    {
        auto complete = ! entries->isEmpty();

        for (const auto& entry : *entries)
        {
            const auto* fields = entry.getArray();

            if (fields == nullptr)
                return report;

            // Past the controls only the shape counts: the unit may put anything there.
            if ((int) report.knobs.size() >= ControlTable::numControls)
            {
                report.knobs.push_back ({});
                continue;
            }

            report.knobs.push_back (readKnob (*fields));
            complete = complete && report.knobs.back().usable;
        }

        report.knobsComplete = complete;
    }

    if (const auto& comp = object->getProperty ("comp"); comp.isInt())
        report.comp = (int) comp;

    return report;
}
} // namespace KVR
