// Loads the built plug-ins through JUCE's own hosting classes, as a DAW would.
#include "HostedArtefacts.h"
#include "support/TestSupport.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>
#include <string>

#if defined (__has_feature)
 #if __has_feature (address_sanitizer)
  #include <sanitizer/lsan_interface.h>
  #define ORVEL_LEAK_CHECKED 1
 #endif
#endif

namespace
{
    struct FormatCase
    {
        const char* label;
        std::function<std::unique_ptr<juce::AudioPluginFormat>()> makeFormat;
        const char* pathFromTestProgram;
    };

    void PrintTo (const FormatCase& c, std::ostream* os)     { *os << c.label; }

    std::vector<FormatCase> formats()
    {
        return {
            { "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, ORVEL_VST3_MODULE },
            { "VST2", [] { return std::make_unique<juce::VSTPluginFormat>(); }, ORVEL_VST2_LIBRARY },
        };
    }

    class HostedPlugin : public ::testing::TestWithParam<FormatCase>
    {
    protected:
        void SetUp() override
        {
            format = GetParam().makeFormat();
            juce::OwnedArray<juce::PluginDescription> found;
            const auto path = HostedArtefacts::locate (GetParam().pathFromTestProgram);
            format->findAllTypesForFile (found, path);
            ASSERT_EQ (found.size(), 1) << path;
            description = *found[0];

            juce::String error;
            instance = format->createInstanceFromDescription (description, 48000.0, 256, error);
            ASSERT_NE (instance, nullptr) << error;
        }

        void TearDown() override
        {
            instance.reset();
            TestSupport::pumpFor (20);
        }

        std::unique_ptr<juce::AudioPluginFormat> format;
        juce::PluginDescription description;
        std::unique_ptr<juce::AudioPluginInstance> instance;
    };

    std::vector<juce::String> hostParameterNames (juce::AudioProcessor& p)
    {
        std::vector<juce::String> names;
        for (auto* parameter : p.getParameters())
            names.push_back (parameter->getName (64));
        return names;
    }
}

TEST_P (HostedPlugin, IdentityAndLayout)
{
    EXPECT_EQ (description.name, "OrvelRCv2");
    // VST2 carries the version as a number, which hosts print with four parts.
    EXPECT_TRUE (description.version == "2.1.3" || description.version == "2.1.3.0") << description.version;
    EXPECT_EQ (description.manufacturerName, "Marvane");
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
    EXPECT_FALSE (description.isInstrument);

    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (instance->acceptsMidi());
}

TEST_P (HostedPlugin, ThirteenParametersInHostOrder)
{
    const std::vector<juce::String> expected {
        "Low Boost", "Low Freq", "High Freq", "Hi Boost", "Output", "Threshold", "Attack", "Release", "Ratio",
        "Bypass", "60 Hz", "120 Hz", "Routing"
    };

    auto names = hostParameterNames (*instance);

    // A VST3 host may add its own bypass parameter at the end; it is not ours.
    if (names.size() == expected.size() + 1)
        names.pop_back();

    ASSERT_EQ (names, expected);

    for (int i = 0; i < 13; ++i)
    {
        auto* parameter = instance->getParameters()[i];
        SCOPED_TRACE (names[(size_t) i].toStdString());
        EXPECT_FLOAT_EQ (parameter->getDefaultValue(), 0.0f);
        EXPECT_FLOAT_EQ (parameter->getValue(), 0.0f);
        EXPECT_TRUE (parameter->isAutomatable());

        if (i < 9)
        {
            // Knobs: 0..255 in steps of 0.01, normalised linearly.
            parameter->setValue (127.5f / 255.0f);
            EXPECT_TRUE (parameter->getCurrentValueAsText().startsWith ("127.5")) << parameter->getCurrentValueAsText();
            parameter->setValue (1.0f);
            EXPECT_TRUE (parameter->getCurrentValueAsText().startsWith ("255")) << parameter->getCurrentValueAsText();
        }
        else
        {
            // Switches: on and off (VST2 cannot say that a parameter is boolean, so look at its texts).
            parameter->setValue (1.0f);
            const auto on = parameter->getCurrentValueAsText();
            parameter->setValue (0.0f);
            EXPECT_EQ (on, "On");
            EXPECT_EQ (parameter->getCurrentValueAsText(), "Off");
        }
    }
}

TEST_P (HostedPlugin, StateRoundTrip)
{
    auto& params = instance->getParameters();
    params[0]->setValueNotifyingHost (100.0f / 255.0f);
    params[8]->setValueNotifyingHost (254.99f / 255.0f);
    params[12]->setValueNotifyingHost (1.0f);

    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 8u);

    juce::String error;
    auto second = format->createInstanceFromDescription (description, 48000.0, 256, error);
    ASSERT_NE (second, nullptr) << error;
    second->setStateInformation (saved.getData(), (int) saved.getSize());

    for (int i = 0; i < 13; ++i)
        EXPECT_NEAR (second->getParameters()[i]->getValue(), params[i]->getValue(), 1.0e-6f) << i;

    second.reset();
}

TEST_P (HostedPlugin, AudioPassesThroughUnchanged)
{
    instance->prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256), original (2, 256);
    juce::Random random (42);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            original.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

    buffer.makeCopyOf (original);
    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), original.getSample (ch, i)) << "channel " << ch << " sample " << i;

    instance->releaseResources();
}

TEST_P (HostedPlugin, EditorOpensInADesktopWindowAndCloses)
{
    ASSERT_TRUE (instance->hasEditor());
    const auto nothingStored = ! juce::File ("/opt/ORVELRC/ORVELRC.settings").exists();

   #if ORVEL_LEAK_CHECKED
    // JUCE's VST2 host window keeps the child list XQueryTree returns (host side, not the plug-in).
    const __lsan::ScopedDisabler hostWindowLeak;
   #endif

    auto* editor = instance->createEditorIfNeeded();
    ASSERT_NE (editor, nullptr);

    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    TestSupport::pumpFor (1000);

    // The front panel's proportions, at a scale between 0.3 and 2.0 (the last one stored on this machine).
    const auto w = editor->getWidth(), h = editor->getHeight();
    EXPECT_GE (w, 740);
    EXPECT_LE (w, 4930);
    EXPECT_NEAR ((double) w / 2465.0 * 450.0, (double) h, 1.0) << w << " x " << h;
    EXPECT_TRUE (editor->isShowing());
    EXPECT_EQ (instance->getActiveEditor(), editor);

    // No larger than the display the host opened it on; with no size stored, the largest up to the panel's own.
    const auto area = juce::Desktop::getInstance().getDisplays().getDisplayForRect (editor->getScreenBounds())->userArea;
    EXPECT_LE (w, area.getWidth()) << area.toString();
    EXPECT_LE (h, area.getHeight()) << area.toString();

    if (nothingStored)
        EXPECT_EQ (w, juce::jmin (2465, area.getWidth(), (int) (area.getHeight() * 2465.0 / 450.0))) << area.toString();

    instance->editorBeingDeleted (editor);
    delete editor;
    TestSupport::pumpFor (20);
    EXPECT_EQ (instance->getActiveEditor(), nullptr);
    instance.reset();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::ValuesIn (formats()),
                          [] (const auto& info) { return std::string (info.param.label); });

// Writes the VST3 build's component state (some values set, the host's bypass on) for the CLAP host's
// tests, which load it into the CLAP build: a session moves between the two.
TEST (HostedVst3Session, WritesItsComponentStateForTheClapBuild)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = HostedArtefacts::loadVst3 (format, error);
    ASSERT_NE (instance, nullptr) << error;

    auto& params = instance->getParameters();
    params[0]->setValueNotifyingHost (17.0f / 255.0f);      // Low Boost
    params[4]->setValueNotifyingHost (254.5f / 255.0f);     // Output
    params[12]->setValueNotifyingHost (1.0f);               // Routing
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    bypass->setValueNotifyingHost (1.0f);

    // The host's changes reach the plug-in's processor with a block.
    instance->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);
    instance->releaseResources();

    // Saved at once from this host's thread, while the plug-in's own message thread may still be taking the
    // bypass. JUCE's host keeps the component's own stream, base64, under "IComponent".
    juce::MemoryBlock hostState;
    instance->getStateInformation (hostState);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    ASSERT_NE (xml, nullptr);
    const auto* component = xml->getChildByName ("IComponent");
    ASSERT_NE (component, nullptr);
    juce::MemoryBlock componentState;
    ASSERT_TRUE (componentState.fromBase64Encoding (component->getAllSubText().trim()));
    ASSERT_GT (componentState.getSize(), 31u);

    const juce::File target (ORVEL_VST3_SESSION_BLOB);
    ASSERT_TRUE (target.getParentDirectory().createDirectory().wasOk());
    const auto temporary = target.getSiblingFile (target.getFileName() + ".part" + juce::String (juce::Random::getSystemRandom().nextInt()));
    ASSERT_TRUE (temporary.replaceWithData (componentState.getData(), componentState.getSize()));
    ASSERT_TRUE (temporary.moveFileTo (target));

    instance.reset();
    TestSupport::pumpFor (20);
}
