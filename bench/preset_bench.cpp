// Preset figures, on real files in a fresh user folder of this process:
//  - the listing that runs before every pop-up of the preset list: getAllPresets alone, and with the list
//    filled (a new preset bar does both), for 100, 1,000 and 10,000 presets over three folder levels;
//  - loadPreset and savePreset (with the flush to disk), p50 and p99.
// Targets on local disk: listing 1,000 <= 30 ms, 10,000 <= 300 ms; load p99 <= 5 ms; save p99 <= 50 ms.
// Run: scripts/in-private-network build/<dir>/bench/preset_bench

#include "BenchSupport.h"
#include "unit/PresetTestSupport.h"
#include "support/TestSupport.h"
#include "gui/PresetPanel.h"

namespace
{
    double elapsedMs (const std::function<void()>& fn)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        fn();
        return juce::Time::getMillisecondCounterHiRes() - start;
    }

    /** n presets: a third at the top, a third in ten banks, a third in ten sub-folders of each bank. */
    void fillFolder (int n, const juce::String& presetText)
    {
        PresetTest::clearPresetFolder();
        const auto folder = PresetTest::presetFolder();

        for (int i = 0; i < n; ++i)
        {
            juce::String path;

            if (i % 3 >= 1)
                path << "Bank " << (i / 3) % 10 << "/";

            if (i % 3 == 2)
                path << "Sub " << (i / 30) % 10 << "/";

            auto file = folder.getChildFile (path + "Preset " + juce::String (i) + ".fxb");
            file.getParentDirectory().createDirectory();
            file.replaceWithText (presetText, false, false, nullptr);
        }
    }

    void listing (PresetTest::Host& host, const juce::String& presetText)
    {
        for (const int n : { 100, 1000, 10000 })
        {
            fillFolder (n, presetText);
            const int rounds = n >= 10000 ? 10 : 30;
            std::vector<double> list, listAndFill;
            size_t listed = 0;

            for (int r = 0; r < rounds; ++r)
            {
                list.push_back (elapsedMs ([&] { listed = (size_t) host.presets.getAllPresets().size(); }));
                listAndFill.push_back (elapsedMs ([&] { Gui::PresetPanel panel (host.presets); }));
            }

            std::printf ("%d presets (%zu listed)\n", n, listed);
            Bench::printLatency ("  getAllPresets", list, "ms");
            Bench::printLatency ("  getAllPresets + filling the list", listAndFill, "ms");
        }
    }

    void loadAndSave (PresetTest::Host& host)
    {
        PresetTest::clearPresetFolder();
        std::vector<double> saves, loads;

        for (int i = 0; i < 300; ++i)
        {
            host.setValue ("1", (float) (i % 256));
            saves.push_back (elapsedMs ([&] { host.presets.savePreset ("Bench/Mix"); }));
        }

        for (int i = 0; i < 300; ++i)
            loads.push_back (elapsedMs ([&] { host.presets.loadPreset ("Bench/Mix"); }));

        Bench::printLatency ("savePreset (flushed to disk)", saves, "ms");
        Bench::printLatency ("loadPreset", loads, "ms");
    }
}

int main()
{
    // Never the real user's documents folder.
    const TestSupport::FreshUserFolders userFolders;

    if (! userFolders.isReady())
        return 2;

    juce::ScopedJuceInitialiser_GUI juce;
    PresetTest::Host host;

    for (int i = 0; i < 13; ++i)
        host.setValue (juce::String (i), i < 10 && i != 0 ? 100.0f + (float) i : 1.0f);

    host.presets.savePreset ("Template");
    const auto presetText = PresetTest::presetFolder().getChildFile ("Template.fxb").loadFileAsString();

    std::printf ("preset folder: %s\n", PresetTest::presetFolder().getFullPathName().toRawUTF8());
    listing (host, presetText);
    loadAndSave (host);
    return 0;
}
