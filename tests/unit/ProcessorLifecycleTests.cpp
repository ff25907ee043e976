#include "support/TestSupport.h"
#include "processor/PluginProcessor.h"
#include "processor/HttpPortSetting.h"
#include "platform/PlatformFolders.h"
#include <gtest/gtest.h>
#include <thread>

using namespace KVR;

TEST (ProcessorState, FreshTreeHasParamChildrenInHostOrderAndNoUnit)
{
    PluginProcessor processor;
    const auto& state = processor.apvts.state;

    EXPECT_EQ (state.getType().toString(), "ORVELRC");

    juce::StringArray paramIds;
    for (const auto& child : state)
        if (child.hasType ("PARAM"))
            paramIds.add (child["id"].toString());

    EXPECT_EQ (paramIds.joinIntoString (","), "1,3,5,7,9,2,4,6,8,0,10,11,12");

    EXPECT_EQ (state["DEVICE_IP"].toString(), "");
    EXPECT_EQ ((int) state["DEVICE_PORT"], 0);
    EXPECT_FALSE ((bool) state["CONNECTION"]);
    EXPECT_TRUE ((bool) state["DEVICE_FINDER_SEARCHING"]);
    EXPECT_TRUE ((bool) state["PLUGIN_INIT"]);
    EXPECT_EQ ((int) state["PORT"], 21);
    EXPECT_EQ ((double) state["BRIGHTNESS_SCREEN_LED"], 0.5);
    EXPECT_EQ (juce::File (state["APPDATA_PATH"].toString()),
               Platform::roamingAppDataFolder().getChildFile ("Marvane").getChildFile ("ORVELRC"));
    EXPECT_TRUE (juce::File::isAbsolutePath (state["APPDATA_PATH"].toString()));
}

TEST (ProcessorState, VocabularyTextsAreTheirNamesExceptTwentyTwo)
{
    EXPECT_EQ (DEVICE_IP.toString(), "DEVICE_IP");
    EXPECT_EQ (HTTP_PORT.toString(), "HTTP_PORT");
    EXPECT_EQ (UNUSED_22.toString(), "22");
    EXPECT_EQ (ARBITRATION_REASON.toString(), "ARBITRATION_REASON");

    // A property written through one identifier is found through another built from the same text.
    juce::ValueTree tree ("T");
    tree.setProperty (DEVICE_IP, "10.0.0.1", nullptr);
    EXPECT_EQ (tree[juce::Identifier ("DEVICE_IP")].toString(), "10.0.0.1");
}

TEST (ProcessorState, NamesAndProgram)
{
    PluginProcessor processor;
    EXPECT_EQ (processor.getName(), "ORVELRC");
    EXPECT_EQ (processor.getProgramName (0), "ORVELRC");
    EXPECT_EQ (processor.getProgramName (7), "ORVELRC");
    EXPECT_EQ (processor.getNumPrograms(), 1);
}

TEST (HttpPortSetting, EnvironmentTextTable)
{
    struct Case { const char* text; int port; };
    const Case cases[] = {
        { "8080", 8080 }, { "8080abc", 8080 }, { " 81", 81 }, { "65535", 65535 }, { "+90", 90 },
        { "0", 80 }, { "-5", 80 }, { "65536", 80 }, { "abc", 80 }, { "", 80 }, { nullptr, 80 },
        { "99999999999999999999999", 80 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (httpPortFromEnvironmentText (c.text), c.port) << (c.text != nullptr ? c.text : "(unset)");
}

TEST (HttpPortSetting, ProcessorReadsEnvironment)
{
    TestSupport::setEnvironmentVariable ("KVR_DEVICE_HTTP_PORT", "8080");
    {
        PluginProcessor processor;
        EXPECT_EQ ((int) processor.apvts.state["HTTP_PORT"], 8080);
    }
    TestSupport::setEnvironmentVariable ("KVR_DEVICE_HTTP_PORT", nullptr);
    PluginProcessor processor;
    EXPECT_EQ ((int) processor.apvts.state["HTTP_PORT"], 80);
}

// A VST3 host on Linux builds the processor on a thread of its own while JUCE's message thread runs beside
// it: what the construction writes to the tree must be written there and then, never posted to run on the
// message thread while the constructor still works on the same tree.
TEST (ProcessorState, ConstructionOnAHostThreadWritesItsTreeInPlace)
{
    std::unique_ptr<KVR::PluginProcessor> p;
    std::thread ([&] { p = std::make_unique<KVR::PluginProcessor>(); }).join();

    ASSERT_NE (p, nullptr);
    EXPECT_TRUE (p->apvts.state.hasProperty (KVR::SLAVE_CONNECTED_IP)) << "the unit's address was left to a posted write";
    EXPECT_EQ (p->apvts.state[KVR::SLAVE_CONNECTED_IP].toString(), "");
}
