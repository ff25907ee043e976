// The library's one export: the CLAP entry, its plug-in factory and the one descriptor.
#include "ClapAbi.h"
#include "ClapPlugin.h"
#include <atomic>
#include <cstring>

// createPluginFilter comes from JUCE's plug-in headers, which the layer includes.


namespace
{
    // Stored in host sessions: it never changes.
    constexpr const char* pluginId = "com.marvane.orvelrcv2";

    const char* const features[] = { "audio-effect", nullptr };

    const ClapAbi::PluginDescriptor descriptor {
        ClapAbi::version,
        pluginId,
        JucePlugin_Name,
        JucePlugin_Manufacturer,
        "", "", "",
        JucePlugin_VersionString,
        "",
        features
    };

    std::atomic<int> initCount { 0 };

    uint32_t getPluginCount (const ClapAbi::PluginFactory*)    { return 1; }

    const ClapAbi::PluginDescriptor* getPluginDescriptor (const ClapAbi::PluginFactory*, uint32_t index)
    {
        return index == 0 ? &descriptor : nullptr;
    }

    const ClapAbi::Plugin* createPlugin (const ClapAbi::PluginFactory*, const ClapAbi::Host* host, const char* id)
    {
        if (id == nullptr || std::strcmp (id, pluginId) != 0)
            return nullptr;

        return OrvelClap::ClapPlugin::create (host, &descriptor, []
        {
            return std::unique_ptr<juce::AudioProcessor> (createPluginFilter());
        });
    }

    const ClapAbi::PluginFactory factory { getPluginCount, getPluginDescriptor, createPlugin };

    // Nothing to set up: JUCE starts with the first plug-in's init, on the host's main thread.
    bool entryInit (const char*)
    {
        ++initCount;
        return true;
    }

    void entryDeinit()
    {
        if (initCount > 0)
            --initCount;
    }

    const void* entryGetFactory (const char* id)
    {
        return id != nullptr && std::strcmp (id, ClapAbi::ids::pluginFactory) == 0 ? &factory : nullptr;
    }
}

#if defined (_WIN32)
 #define ORVEL_CLAP_EXPORT __declspec (dllexport)
#else
 #define ORVEL_CLAP_EXPORT __attribute__ ((visibility ("default")))
#endif

// extern "C" on the declaration itself: a const object would otherwise have internal linkage.
extern "C" ORVEL_CLAP_EXPORT const ClapAbi::PluginEntry clap_entry;
extern "C" ORVEL_CLAP_EXPORT const ClapAbi::PluginEntry clap_entry { ClapAbi::version, entryInit, entryDeinit, entryGetFactory };
