#pragma once

#include <juce_core/juce_core.h>
#include <memory>

/** The emulated unit that run-with-native-units started beside this program, driven through its command
    port: the test's hands on the unit and its record of what reached it. */
class RemoteUnit
{
public:
    /** Connects to the command port that the environment names. */
    RemoteUnit();

    bool isReady() const                    { return socket != nullptr; }
    juce::String address() const            { return unitAddress; }

    /** Sends one command; its answer's lines. */
    juce::StringArray command (const juce::String& line);

    void turnKnob (int id, double value, bool byHand);

    /** The control's value as the unit holds it (NaN when it cannot be read). */
    double controlValue (int id);

    /** The targets of the HTTP requests that reached the unit, in order ("/dinfo", "/knob?..."). */
    juce::StringArray requestTargets();

    /** The broadcast probes that the unit answered. */
    int answeredProbes();

private:
    std::unique_ptr<juce::StreamingSocket> socket;
    juce::String unitAddress, pending;
};
