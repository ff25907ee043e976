// What a restore takes back (and refuses), and the device file a save writes.

#include "ConnectionTestSupport.h"

using namespace KVR;
using namespace ConnectionTest;

namespace
{
    juce::MemoryBlock wrap (const juce::String& xml)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
        return block;
    }

    const juce::String goodSession = R"(<ORVELRC SERIAL="ORVA000001" DEVICE_IP="10.0.0.2"><PARAM id="3" value="200"/></ORVELRC>)";

    void restore (PluginProcessor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
    }
} // namespace

TEST (SessionState, RefusedBlocksChangeNothing)
{
    const auto good = wrap (goodSession);

    const auto edited = [&] (std::function<void (juce::MemoryBlock&)> edit)
    {
        auto block = good;
        edit (block);
        return block;
    };

    const auto setLength = [] (juce::MemoryBlock& b, uint32_t length)
    {
        for (int i = 0; i < 4; ++i)
            b[4 + (size_t) i] = (char) ((length >> (8 * i)) & 0xff);
    };

    struct Case { const char* name; juce::MemoryBlock block; };
    const Case cases[] = {
        { "8 bytes", edited ([] (juce::MemoryBlock& b) { b.setSize (8); }) },
        { "wrong magic", edited ([] (juce::MemoryBlock& b) { b[0] = 'X'; }) },
        { "length 0", edited ([&] (juce::MemoryBlock& b) { setLength (b, 0); }) },
        { "top bit set", edited ([&] (juce::MemoryBlock& b) { setLength (b, 0x80000010u); }) },
        { "not XML", [] { juce::MemoryBlock b; juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("X"), b);
                          const juce::String junk ("<<not xml at all");
                          b.setSize (8); b.append (junk.toRawUTF8(), (size_t) junk.getNumBytesAsUTF8() + 1);
                          for (int i = 0; i < 4; ++i) b[4 + (size_t) i] = (char) (((uint32_t) junk.getNumBytesAsUTF8() >> (8 * i)) & 0xff);
                          return b; }() },
        { "root OTHER", wrap (R"(<OTHER SERIAL="ORVA000001"><PARAM id="3" value="200"/></OTHER>)") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PluginProcessor p;
        const auto before = LinkTest::plainValue (p, "3");
        restore (p, c.block);

        juce::String heldSerial, heldIp;
        p.getHeldDevice (heldSerial, heldIp);
        EXPECT_EQ (LinkTest::plainValue (p, "3"), before);
        EXPECT_EQ (heldSerial, "");
        EXPECT_TRUE ((bool) p.apvts.state[PLUGIN_INIT]);
        EXPECT_FALSE (ProcessorTestAccess::pushArmed (p));
        EXPECT_FALSE (ProcessorTestAccess::started (p));
    }

    // The unedited block is taken, so the edits above are what was refused.
    PluginProcessor p;
    restore (p, good);
    EXPECT_EQ (LinkTest::plainValue (p, "3"), 200.0f);
    EXPECT_TRUE (ProcessorTestAccess::started (p));
}

TEST (SessionState, TagsAnyCaseValuesClampedAndUnitIdentityCleaned)
{
    PluginProcessor p;
    restore (p, wrap (R"(<orvelrc SERIAL="Error" DEVICE_IP="10.0.0.2 "><param id="3" value="300"/><PARAM id="4" value="-1"/>)"
                      R"(<PARAM id="99" value="5"/><PARAM value="5"/></orvelrc>)"));

    EXPECT_EQ (LinkTest::plainValue (p, "3"), 255.0f);
    EXPECT_EQ (LinkTest::plainValue (p, "4"), 0.0f);

    // "Error" is no serial, and an address with a trailing blank is no address.
    juce::String heldSerial, heldIp;
    p.getHeldDevice (heldSerial, heldIp);
    EXPECT_EQ (heldSerial, "");
    EXPECT_EQ (heldIp, "");
    EXPECT_FALSE (ProcessorTestAccess::pushArmed (p));
    EXPECT_TRUE ((bool) p.apvts.state[PLUGIN_INIT]);
}

TEST (SessionState, DeviceFileWrittenOnlyWithUnitsListed)
{
    TestSupport::FreshUserFolders folders;
    ASSERT_TRUE (folders.isReady());

    PluginProcessor p;
    const juce::File folder (p.apvts.state[APPDATA_PATH].toString());
    const auto file = folder.getChildFile ("device_settings.xml");
    ASSERT_FALSE (folder.exists());

    // Nothing listed: no file, and none made.
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    EXPECT_FALSE (folder.exists());

    // One unit listed: the folder is made, with its parents, and the file holds exactly this.
    p.apvts.state.setProperty (DEVICE_IP, "10.0.0.2", nullptr);
    p.apvts.state.setProperty (SERIAL, "ORVA000001", nullptr);
    ListeningScan::publish (p.apvts.state, { { "10.0.0.2", "ORVA000001" } });
    p.getStateInformation (saved);

    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.loadFileAsString(),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
               "\r\n"
               "<KVRState DEVICE_IP=\"10.0.0.2\" SERIAL=\"ORVA000001\">\r\n"
               "  <DEVICE_IP_LIST>\r\n"
               "    <DEVICE_IP DEVICE_IP=\"10.0.0.2\" SERIAL=\"ORVA000001\"/>\r\n"
               "  </DEVICE_IP_LIST>\r\n"
               "</KVRState>\r\n");

    // The list empties again: the older file stays as it was, byte for byte.
    juce::MemoryBlock before;
    ASSERT_TRUE (file.loadFileAsData (before));
    ListeningScan::publish (p.apvts.state, {});
    p.apvts.state.setProperty (SERIAL, "ORVB000002", nullptr);
    p.getStateInformation (saved);

    juce::MemoryBlock after;
    ASSERT_TRUE (file.loadFileAsData (after));
    EXPECT_EQ (before, after);
}
