/*
 * Drives an emulated unit through a line-based text command port over TCP. The constructor reads
 * the port's "host:port" and the unit's address from environment variables, and keeps the socket
 * only if it connects within 5 s. command writes one line and gathers reply lines until a line
 * reading "end". Bytes after that line stay in pending for the next call. The other methods each
 * send one command and parse its reply lines.
 */
#include "RemoteUnit.h"
#include <limits>

RemoteUnit::RemoteUnit()
{
    const auto control = juce::SystemStats::getEnvironmentVariable ("ORVEL_UNIT_CONTROL", {});
    unitAddress = juce::SystemStats::getEnvironmentVariable ("ORVEL_UNIT_ADDRESS", {});

    auto s = std::make_unique<juce::StreamingSocket>();

    // The text splits at its last colon. Without any colon no connection is tried, socket stays
    // null, and isReady reports false.
    if (control.contains (":") && s->connect (control.upToLastOccurrenceOf (":", false, false),
                                              control.fromLastOccurrenceOf (":", false, false).getIntValue(), 5000))
        socket = std::move (s);
}

juce::StringArray RemoteUnit::command (const juce::String& line)
{
    juce::StringArray answer;

    if (socket == nullptr)
        return answer;

    const auto text = line + "\n";
    socket->write (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());

    const auto deadline = juce::Time::getMillisecondCounter() + 5000;

    // The 100 ms wait below keeps the loop checking this 5 s deadline even when nothing arrives.
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        // Lines already held from earlier reads are taken first, so an "end" that arrived in a
        // previous read returns without waiting.
        for (auto nl = pending.indexOfChar ('\n'); nl >= 0; nl = pending.indexOfChar ('\n'))
        {
            const auto got = pending.substring (0, nl);
            pending = pending.substring (nl + 1);

            if (got == "end")
                return answer;

            answer.add (got);
        }

        if (socket->waitUntilReady (true, 100) != 1)
            continue;

        char buffer[4096];
        const auto n = socket->read (buffer, sizeof (buffer), false);

        // A closed or failed socket ends the loop, and the lines gathered so far are returned
        // without their "end".
        if (n <= 0)
            break;

        pending += juce::String::fromUTF8 (buffer, n);
    }

    return answer;
}

void RemoteUnit::turnKnob (int id, double value, bool byHand)
{
    command ("knob " + juce::String (id) + " " + juce::String (value) + (byHand ? " 1" : " 0"));
}

double RemoteUnit::controlValue (int id)
{
    // "  control 3: 200 (by hand)"
    const auto label = "control " + juce::String (id) + ":";

    for (const auto& line : command ("status"))
        if (line.trim().startsWith (label))
            return line.fromFirstOccurrenceOf (label, false, false).trim().upToFirstOccurrenceOf (" ", false, false).getDoubleValue();

    return std::numeric_limits<double>::quiet_NaN();
}

juce::StringArray RemoteUnit::requestTargets()
{
    // "<ms> <from> <method> <target>"
    juce::StringArray targets;

    for (const auto& line : command ("requests"))
        targets.add (juce::StringArray::fromTokens (line, " ", {})[3]);

    return targets;
}

int RemoteUnit::answeredProbes()
{
    int n = 0;

    for (const auto& line : command ("probes"))
        if (line.endsWith (" answered"))
            ++n;

    return n;
}
