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
    latest = session;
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

    return session.number != lastNumber
        && std::any_of (latest.values.begin(), latest.values.end(), [parameter] (const auto& v) { return v.first == parameter; });
}

bool SessionRestores::isLatest (const Session& session)
{
    const std::lock_guard<std::mutex> guard (lock);
    return session.number == lastNumber;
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
        if (! due.runSteps)
        {
            // Only the values a replaced restore may have gone over go in again.
            due.session = latest;
            auto& values = due.session.values;
            values.erase (std::remove_if (values.begin(), values.end(), [this] (const auto& v)
            {
                return std::find (staleParameters.begin(), staleParameters.end(), v.first) == staleParameters.end();
            }), values.end());
        }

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
