/*
 * Keeps the records of overlapping session restores under one mutex. `begin` numbers each restore
 * and, when none is writing, records what the controls held. `finishValues` tells a writer whether
 * it is still the latest, and `putBackValue` and `endPutBack` let a replaced restore undo its
 * writes. `takeDue` hands the message thread at most one waiting step, or a repeat of the unit
 * part. `wake` is requested only after the lock is released.
 */
#include "SessionRestores.h"
#include <algorithm>

namespace KVR
{
namespace
{
    // Linear search by parameter pointer; null when the parameter has no entry.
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

void SessionRestores::begin (Session& session, const Values& current, const std::function<uint64_t()>& holdUnit)
{
    const std::lock_guard<std::mutex> guard (lock);
    session.number = holdUnit();
    latest = session;

    // While earlier restores are still writing, the controls they wrote go back to what they held before
    // the first of them began, not to a value one of them wrote.
    if (writing.empty())
        beforeOverlap = current;

    writing.push_back (session.number);
}

uint64_t SessionRestores::latestNumber()
{
    const std::lock_guard<std::mutex> guard (lock);
    return latest.number;
}

bool SessionRestores::finishValues (const Session& session)
{
    {
        const std::lock_guard<std::mutex> guard (lock);

        // A replaced restore stays in `writing` until `endPutBack` removes it, so a restore
        // beginning meanwhile does not take fresh `beforeOverlap` values.
        if (session.number != latest.number)
            return false;

        writing.erase (std::remove (writing.begin(), writing.end(), session.number), writing.end());

        // On the message thread the caller runs the step itself, so nothing is left pending.
        if (juce::MessageManager::existsAndIsCurrentThread())
            return true;

        pendingStep = session;
    }

    wake.request();
    return true;
}

float SessionRestores::putBackValue (const juce::RangedAudioParameter* parameter)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto* value = valueOf (latest.values, parameter);
    // The latest session's value comes first; only a control it lacks falls back to the
    // pre-overlap value.
    return value != nullptr ? *value : *valueOf (beforeOverlap, parameter);
}

void SessionRestores::endPutBack (const Session& session, bool wroteAny)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        writing.erase (std::remove (writing.begin(), writing.end(), session.number), writing.end());

        if (! wroteAny)
            return;

        putBackSinceStep = true;
    }

    wake.request();
}

std::optional<SessionRestores::Due> SessionRestores::takeDue()
{
    const std::lock_guard<std::mutex> guard (lock);
    std::optional<Due> due;

    // A pending step from an older restore fails the number check and is dropped by the reset
    // below.
    if (pendingStep.has_value() && pendingStep->number == latest.number)
        due = Due { std::move (*pendingStep), true };
    // While the latest restore still writes, its step is still to come and takes what was put back along.
    else if (putBackSinceStep && std::find (writing.begin(), writing.end(), latest.number) == writing.end())
        due = Due { latest, false };

    pendingStep.reset();
    putBackSinceStep = false;
    return due;
}

void SessionRestores::cancel()
{
    wake.cancel();

    const std::lock_guard<std::mutex> guard (lock);
    pendingStep.reset();
    putBackSinceStep = false;
}
} // namespace KVR
