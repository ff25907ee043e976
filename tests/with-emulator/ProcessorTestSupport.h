#pragma once

// Processors on an emulated unit, for the tests of knob changes and report synchronisation.

#include "LinkTestSupport.h"
#include "link/StreamDatagram.h"
#include "processor/PluginProcessor.h"
#include "unit/InstanceTestSupport.h"
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <utility>

namespace LinkTest
{
    /** Points a processor at a unit as the connection steps would (address, HTTP port, optionally the
        stream port) and ends or keeps its initial synchronisation. */
    inline void attach (KVR::PluginProcessor& p, const juce::String& address, int httpPort, bool pluginInit = false,
                        int devicePort = 0)
    {
        auto& state = p.apvts.state;
        state.setProperty (KVR::HTTP_PORT, httpPort, nullptr);
        state.setProperty (KVR::DEVICE_IP, address, nullptr);
        state.setProperty (KVR::DEVICE_PORT, devicePort, nullptr);
        state.setProperty (KVR::PLUGIN_INIT, pluginInit, nullptr);
    }

    /** The unit's manual-override child of a control, invalid until a report covered it. */
    inline juce::ValueTree overrideFlag (KVR::PluginProcessor& p, const juce::String& id)
    {
        return p.apvts.state.getChildWithProperty ("id", id).getChildWithName (KVR::MANUAL_OVERRIDE);
    }

    /** The two texts the receiver makes of a unit datagram. */
    inline KVR::StreamDatagram::Parts reportParts (const emu::Controls& controls, int comp = 0)
    {
        return *KVR::StreamDatagram::split (juce::String (emu::reportDatagram (controls, comp)));
    }

    inline emu::Controls controlsWith (std::initializer_list<std::tuple<int, double, bool>> set)
    {
        emu::Controls controls {};

        for (auto [id, value, manual] : set)
            controls[(size_t) id] = { value, manual };

        return controls;
    }

    /** Runs a call once, on the first change of any parameter that the message thread, or another thread,
        makes while armed: a call that waits holds that thread inside the change (and JUCE holds the
        parameter's listener lock meanwhile), so a test can make two threads' work overlap. */
    struct OnFirstChange : juce::AudioProcessorListener
    {
        explicit OnFirstChange (juce::AudioProcessor& p) : processor (p)   { processor.addListener (this); }
        ~OnFirstChange() override                                          { processor.removeListener (this); }

        void arm (std::function<void()> onMessageThread, std::function<void()> onOtherThread)
        {
            messageThreadCall = std::move (onMessageThread);
            otherThreadCall = std::move (onOtherThread);
        }

        /** Only the change of one parameter to one value counts (any other, a report taken again say,
            passes by). */
        void armAt (juce::RangedAudioParameter& parameter, float plain, std::function<void()> onMessageThread,
                    std::function<void()> onOtherThread)
        {
            only = &parameter;
            onlyAt = plain;
            arm (std::move (onMessageThread), std::move (onOtherThread));
        }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override
        {
            if (only != nullptr && (index != only->getParameterIndex()
                                    || std::abs (only->convertFrom0to1 (newValue) - onlyAt) > 0.01f))
                return;

            auto& call = juce::MessageManager::existsAndIsCurrentThread() ? messageThreadCall : otherThreadCall;

            if (auto once = std::exchange (call, nullptr))
                once();
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        juce::AudioProcessor& processor;
        std::function<void()> messageThreadCall, otherThreadCall;
        juce::RangedAudioParameter* only = nullptr;
        float onlyAt = 0.0f;
    };

    inline void waitFor (const std::atomic<bool>& flag)
    {
        while (! flag)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
} // namespace LinkTest
