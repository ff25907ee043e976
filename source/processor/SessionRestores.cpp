#include "SessionRestores.h"
#include <algorithm>

namespace KVR
{
namespace
{
    const float* valueOf (const SessionRestores::Values& values, const juce::RangedAudioParameter* parameter)
    {
        const auto found = std::find_if (values.begin(), values.end(), [parameter] (const auto& v) { return v.first == parameter; });
        return found != values.end() ? &found->second : nullptr;
    }
} // namespace

SessionRestores::SessionRestores (std::function<void()> onMessageThread)
    : wake (std::move (onMessageThread))
{
}

void SessionRestores::begin (Session& session, const Values& held)
{
    const std::lock_guard<std::mutex> guard (lock);
    session.number = latest.number + 1;
    latest = session;

    if (juce::MessageManager::existsAndIsCurrentThread())
        stepRunFor = session.number;

    // While earlier restores are still writing, the controls they wrote go back to what they held before
    // the first of them began, not to a value one of them wrote.
    if (unfinished.empty())
        beforeOverlap = held;

    unfinished.push_back (session.number);
}

uint64_t SessionRestores::latestNumber()
{
    const std::lock_guard<std::mutex> guard (lock);
    return latest.number;
}

bool SessionRestores::valuesSet (const Session& session)
{
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (session.number != latest.number)
            return false;

        unfinished.erase (std::remove (unfinished.begin(), unfinished.end(), session.number), unfinished.end());

        if (juce::MessageManager::existsAndIsCurrentThread())
            return true;

        pending = session;
    }

    wake.request();
    return true;
}

float SessionRestores::putBackValue (const juce::RangedAudioParameter* parameter)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto* value = valueOf (latest.values, parameter);
    return value != nullptr ? *value : *valueOf (beforeOverlap, parameter);
}

void SessionRestores::putBack (const Session& session, bool wroteAny)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        unfinished.erase (std::remove (unfinished.begin(), unfinished.end(), session.number), unfinished.end());

        if (! wroteAny)
            return;

        followDue = true;
    }

    wake.request();
}

std::optional<SessionRestores::Due> SessionRestores::takeDue()
{
    const std::lock_guard<std::mutex> guard (lock);
    std::optional<Due> due;

    if (pending.has_value() && pending->number == latest.number)
    {
        due = Due { std::move (*pending), true };
        stepRunFor = latest.number;
    }
    // Until the latest restore's step runs, it takes what was put back along.
    else if (followDue && stepRunFor == latest.number)
    {
        due = Due { latest, false };
    }

    pending.reset();
    followDue = false;
    return due;
}

void SessionRestores::cancel()
{
    wake.cancel();

    const std::lock_guard<std::mutex> guard (lock);
    pending.reset();
    followDue = false;
}
} // namespace KVR
