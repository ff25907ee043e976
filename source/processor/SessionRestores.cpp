#include "SessionRestores.h"
#include <algorithm>

namespace KVR
{
SessionRestores::SessionRestores (std::function<void()> onMessageThread)
    : wake (std::move (onMessageThread))
{
}

void SessionRestores::begin (Session& session)
{
    const std::lock_guard<std::mutex> guard (lock);
    session.number = ++lastNumber;
    latest = { session.serial, session.ip, {}, session.number };

    for (const auto& [parameter, value] : session.values)
        lastSet[parameter] = { session.number, value };
}

bool SessionRestores::valuesSet (const Session& session, const std::vector<juce::RangedAudioParameter*>& overwritten)
{
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (session.number == lastNumber)
            return true;

        if (overwritten.empty())
            return false;

        staleParameters.insert (staleParameters.end(), overwritten.begin(), overwritten.end());
    }

    wake.request();
    return false;
}

bool SessionRestores::laterSessionSets (const Session& session, const juce::RangedAudioParameter* parameter)
{
    const std::lock_guard<std::mutex> guard (lock);

    // Any session begun since this one, not only the latest: one in between may set what the latest does not.
    const auto found = lastSet.find (parameter);
    return found != lastSet.end() && found->second.first > session.number;
}

void SessionRestores::post (const Session& session)
{
    {
        const std::lock_guard<std::mutex> guard (lock);

        // Already replaced: a later restore began while this one set its values.
        if (session.number != lastNumber)
            return;

        pending = session;
    }

    wake.request();
}

std::optional<SessionRestores::Due> SessionRestores::takeDue()
{
    const std::lock_guard<std::mutex> guard (lock);
    Due due;

    if (pending.has_value() && pending->number == lastNumber)
    {
        due.session = std::move (*pending);
        due.runSteps = true;
    }

    pending.reset();

    if (! staleParameters.empty())
    {
        // Only the values a replaced restore may have gone over go in again, as the last session setting
        // each left it; the steps, if any, leave the rest as it is.
        due.again = latest;

        for (auto* parameter : staleParameters)
            if (std::none_of (due.again.values.begin(), due.again.values.end(), [parameter] (const auto& v) { return v.first == parameter; }))
                due.again.values.emplace_back (parameter, lastSet.at (parameter).second);

        due.setValues = true;
        staleParameters.clear();
    }

    if (! due.runSteps && ! due.setValues)
        return std::nullopt;

    return due;
}

void SessionRestores::cancel()
{
    wake.cancel();

    const std::lock_guard<std::mutex> guard (lock);
    pending.reset();
    staleParameters.clear();
}
} // namespace KVR
