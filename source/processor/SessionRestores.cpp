#include "SessionRestores.h"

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

bool SessionRestores::valuesSet (const Session& session)
{
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (session.number == lastNumber)
            return true;

        valuesStale = true;
    }

    wake.request();
    return false;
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

    if (std::exchange (valuesStale, false))
    {
        if (! due.runSteps)
            due.session = latest;

        due.setValues = true;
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
    valuesStale = false;
}
} // namespace KVR
