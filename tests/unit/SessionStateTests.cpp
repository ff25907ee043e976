#include "support/AwkwardText.h"
#include "support/CraftedXml.h"
#include "support/TestSupport.h"
#include "link/BoundedXml.h"
#include "processor/PluginProcessor.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using namespace KVR;

namespace
{
    /** A session block around any text, as the host hands it back: "VC2!", the length, the text, a zero. */
    juce::MemoryBlock sessionBlock (const juce::String& xmlText)
    {
        juce::MemoryOutputStream out;
        const auto text = xmlText.toStdString();
        out.writeInt (0x21324356);
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    float plainValue (PluginProcessor& p, const juce::String& id)     { return p.apvts.getRawParameterValue (id)->load(); }

    void setPlain (PluginProcessor& p, const juce::String& id, float plain)
    {
        auto* parameter = p.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    std::vector<float> allValues (PluginProcessor& p)
    {
        std::vector<float> values;
        for (int id = 0; id < 13; ++id)
            values.push_back (plainValue (p, juce::String (id)));
        return values;
    }

    void restore (PluginProcessor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    /** Every property of every node of `expected` reads the same text in `actual`, which has the same shape. */
    void expectSameText (const juce::ValueTree& actual, const juce::ValueTree& expected)
    {
        ASSERT_EQ (actual.getType(), expected.getType());
        ASSERT_EQ (actual.getNumChildren(), expected.getNumChildren()) << expected.getType().toString();

        for (int i = 0; i < expected.getNumProperties(); ++i)
        {
            const auto name = expected.getPropertyName (i);
            EXPECT_EQ (actual[name].toString(), expected[name].toString()) << name.toString();
        }

        for (int i = 0; i < expected.getNumChildren(); ++i)
            expectSameText (actual.getChild (i), expected.getChild (i));
    }

    const juce::String sessionWithSerial = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ORVELRC SERIAL=\"ORV0000001\" DEVICE_IP=\"127.0.0.9\">"
                                           "<PARAM id=\"1\" value=\"77\"/><PARAM id=\"10\" value=\"1\"/></ORVELRC>";
}

// What a restore takes back: the parameter values always, and with a serial the initial synchronisation
// ends and a push of every value is armed. The tags are compared without regard to case; values are
// clamped; ids that name no parameter are skipped. The session's address and serial stay out of the tree.
TEST (SessionState, RestoreTable)
{
    struct Case { const char* name; juce::String xml; bool pluginInit; bool push; std::vector<std::pair<const char*, float>> values; };
    const Case cases[] = {
        { "holds a serial", sessionWithSerial, false, true, { { "1", 77.0f }, { "10", 1.0f }, { "2", 5.0f } } },
        { "no serial", "<ORVELRC><PARAM id=\"1\" value=\"77\"/></ORVELRC>", true, false, { { "1", 77.0f } } },
        { "tags in other case", "<orvelrc SERIAL=\"ORV0000001\"><param id=\"1\" value=\"77\"/><Param id=\"2\" value=\"12.5\"/></orvelrc>",
          false, true, { { "1", 77.0f }, { "2", 12.5f } } },
        { "values clamped", "<ORVELRC><PARAM id=\"1\" value=\"300\"/><PARAM id=\"2\" value=\"-1\"/><PARAM id=\"11\" value=\"7\"/></ORVELRC>",
          true, false, { { "1", 255.0f }, { "2", 0.0f }, { "11", 1.0f } } },
        { "unknown ids skipped", "<ORVELRC><PARAM id=\"13\" value=\"9\"/><PARAM value=\"9\"/><PARAM id=\"x\" value=\"9\"/><PARAM id=\"3\"/></ORVELRC>",
          true, false, { { "1", 50.0f }, { "2", 5.0f }, { "3", 0.0f } } },
    };

    for (const auto& c : cases)
    {
        PluginProcessor p;
        setPlain (p, "1", 50.0f);
        setPlain (p, "2", 5.0f);
        setPlain (p, "3", 40.0f);

        restore (p, sessionBlock (c.xml));

        EXPECT_EQ ((bool) p.apvts.state[PLUGIN_INIT], c.pluginInit) << c.name;
        EXPECT_EQ (p.isParameterPushArmed(), c.push) << c.name;
        EXPECT_TRUE (p.hasStarted()) << c.name;
        EXPECT_EQ (p.apvts.state[SERIAL].toString(), "") << c.name;
        EXPECT_EQ (p.apvts.state[DEVICE_IP].toString(), "") << c.name;

        for (const auto& [id, value] : c.values)
            EXPECT_EQ (plainValue (p, id), value) << c.name << ": parameter " << id;
    }
}

// A block that is not a whole session of ours, or lies beyond the bounds of one (a crafted project),
// changes nothing at all, not even the started mark; deep nesting must not reach the XML reader.
TEST (SessionState, RefusedBlocksChangeNothing)
{
    const auto good = sessionBlock (sessionWithSerial);

    const auto withByte = [&] (size_t at, uint8_t byte)
    {
        auto copy = good;
        static_cast<uint8_t*> (copy.getData())[at] = byte;
        return copy;
    };

    const auto withLength = [&] (uint32_t length)
    {
        auto copy = good;
        for (size_t i = 0; i < 4; ++i)
            static_cast<uint8_t*> (copy.getData())[4 + i] = (uint8_t) (length >> (8 * i));
        return copy;
    };

    juce::MemoryBlock garbage (300);
    juce::Random random (7);
    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = (char) random.nextInt (256);

    const auto deepText = "<ORVELRC SERIAL=\"ORV0000001\"><PARAM id=\"1\" value=\"77\"/>"
                        + juce::String::repeatedString ("<a>", 100000) + juce::String::repeatedString ("</a>", 100000) + "</ORVELRC>";
    const auto largeText = "<ORVELRC SERIAL=\"ORV0000001\" pad=\"" + juce::String::repeatedString ("x", 1100 * 1024)
                         + "\"><PARAM id=\"1\" value=\"77\"/></ORVELRC>";

    struct Case { const char* name; juce::MemoryBlock block; };
    const Case cases[] = {
        { "wrong magic", withByte (0, 'W') },
        { "zero length", withLength (0) },
        { "length with its top bit set", withLength (0x80000000u) },
        { "eight bytes", juce::MemoryBlock (good.getData(), 8) },
        { "empty", juce::MemoryBlock() },
        { "garbage", garbage },
        { "not XML", sessionBlock ("ORVELRC SERIAL=ORV0000001") },
        { "another root", sessionBlock ("<OTHER SERIAL=\"ORV0000001\"><PARAM id=\"1\" value=\"77\"/></OTHER>") },
        { "nested 100,000 deep", sessionBlock (deepText) },
        { "above the size bound", sessionBlock (largeText) },
    };

    for (const auto& c : cases)
    {
        PluginProcessor p;
        setPlain (p, "1", 50.0f);
        const auto before = allValues (p);

        p.setStateInformation (c.block.getData(), (int) c.block.getSize());

        EXPECT_EQ (allValues (p), before) << c.name;
        EXPECT_TRUE ((bool) p.apvts.state[PLUGIN_INIT]) << c.name;
        EXPECT_FALSE (p.isParameterPushArmed()) << c.name;
        EXPECT_FALSE (p.hasStarted()) << c.name;
    }

    // The same session within the bounds is taken.
    PluginProcessor p;
    restore (p, good);
    EXPECT_EQ (plainValue (p, "1"), 77.0f);
}

// XML that JUCE's reader would take deeper than the gate counts it, or expand without end, is refused
// before that reader sees it: nothing changes, and a host thread with a small stack survives.
TEST (SessionState, CraftedXmlIsRefusedOnASmallStack)
{
    for (const auto& form : CraftedXml::forms (900 * 1024))
    {
        SCOPED_TRACE (form.name);
        const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> " + form.prolog
                        + "<ORVELRC SERIAL=\"ORV0000001\"" + form.attributes + "><PARAM id=\"1\" value=\"77\"/>"
                        + form.content + "</ORVELRC>";
        const auto block = sessionBlock (juce::String::fromUTF8 (text.data(), (int) text.size()));

        PluginProcessor p;
        setPlain (p, "1", 50.0f);
        const auto before = allValues (p);

        ASSERT_TRUE (TestSupport::runOnSmallStack ([&] { restore (p, block); }));

        EXPECT_EQ (allValues (p), before);
        EXPECT_TRUE ((bool) p.apvts.state[PLUGIN_INIT]);
        EXPECT_FALSE (p.isParameterPushArmed());
        EXPECT_FALSE (p.hasStarted());
    }
}

TEST (SessionState, SaveAndRestoreGiveBackEveryValueExactly)
{
    PluginProcessor saved;
    const float values[] = { 1, 12.34f, 254.99f, 0.01f, 128, 0, 99.99f, 3.5f, 200, 1, 0, 1, 1 };

    for (int id = 0; id < 13; ++id)
        setPlain (saved, juce::String (id), values[id]);

    juce::MemoryBlock block;
    saved.getStateInformation (block);

    PluginProcessor restored;
    restore (restored, block);
    EXPECT_EQ (allValues (restored), allValues (saved));
}

// The device file lists the found units; written only by a save while there are some.
TEST (SessionState, DeviceFileWrittenAtASaveWhileUnitsAreListed)
{
    const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvel-device-file", {});
    const auto folder = base.getChildFile ("Marvane").getChildFile ("ORVELRC");
    const auto file = folder.getChildFile ("device_settings.xml");

    PluginProcessor p;
    auto& state = p.apvts.state;
    state.setProperty (APPDATA_PATH, folder.getFullPathName(), nullptr);
    state.setProperty (DEVICE_IP, "10.77.0.2", nullptr);
    state.setProperty (SERIAL, "ORV0000001", nullptr);

    juce::MemoryBlock block;
    p.getStateInformation (block);
    EXPECT_FALSE (base.exists()) << "no unit listed: nothing written, no folder made";

    // An older file stays while the list is empty.
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (file.replaceWithText ("older"));
    p.getStateInformation (block);
    EXPECT_EQ (file.loadFileAsString(), "older");
    ASSERT_TRUE (base.deleteRecursively());

    auto list = state.getChildWithName (DEVICE_IP_LIST);
    for (const auto& [ip, serial] : { std::pair { "10.77.0.2", "ORV0000001" }, std::pair { "10.77.0.3", "ORV0000002" } })
    {
        juce::ValueTree unit (DEVICE_IP);
        unit.setProperty (DEVICE_IP, ip, nullptr);
        unit.setProperty (SERIAL, serial, nullptr);
        list.appendChild (unit, nullptr);
    }

    p.getStateInformation (block);

    EXPECT_EQ (file.loadFileAsString(),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
               "\r\n"
               "<KVRState DEVICE_IP=\"10.77.0.2\" SERIAL=\"ORV0000001\">\r\n"
               "  <DEVICE_IP_LIST>\r\n"
               "    <DEVICE_IP DEVICE_IP=\"10.77.0.2\" SERIAL=\"ORV0000001\"/>\r\n"
               "    <DEVICE_IP DEVICE_IP=\"10.77.0.3\" SERIAL=\"ORV0000002\"/>\r\n"
               "  </DEVICE_IP_LIST>\r\n"
               "</KVRState>\r\n");

    EXPECT_EQ (base.findChildFiles (juce::File::findFiles, true).size(), 1) << "the file alone, in the folder named";
    base.deleteRecursively();
}

// Whatever text the tree holds when a host saves, what we write loads again: the session gives back every
// value (its parameters into a fresh instance, its text through the gate that reads it), and the device
// file passes the same gate with the found units as they were. Text from a unit that no unit sends is
// refused before it enters the tree, but the tree holds other text too, and older builds took any.
TEST (SessionState, AnyTextInTheTreeComesBackFromTheSessionAndTheDeviceFile)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvel-awkward-text", {});
    const auto deviceFile = folder.getChildFile ("device_settings.xml");
    juce::Random random (0x5e55);

    PluginProcessor saved, restored;
    auto& state = saved.apvts.state;
    state.setProperty (APPDATA_PATH, folder.getFullPathName(), nullptr);

    for (int round = 0; round < 40; ++round)
    {
        SCOPED_TRACE (round);

        // DEVICE_IP first: the instance's own listeners set SLAVE_CONNECTED_IP and clear presetName from it.
        for (const auto& property : { DEVICE_IP, SLAVE_CONNECTED_IP, SERIAL, DEVICE_NAME, ARBITRATION_REASON,
                                      UDP_CONNECTION_REASON, UDP_JSON_DATA_KNOBS, UDP_JSON_DATA_COMP, juce::Identifier ("presetName") })
            state.setProperty (property, TestSupport::awkwardText (random), nullptr);

        auto list = state.getOrCreateChildWithName (DEVICE_IP_LIST, nullptr);
        list.removeAllChildren (nullptr);

        for (int i = 0; i < 3; ++i)
        {
            juce::ValueTree unit (DEVICE_IP);
            unit.setProperty (DEVICE_IP, TestSupport::awkwardText (random), nullptr);
            unit.setProperty (SERIAL, TestSupport::awkwardText (random), nullptr);
            list.appendChild (unit, nullptr);
        }

        state.removeChild (state.getChildWithName (SERIAL_ARRAY), nullptr);
        juce::ValueTree item (SERIAL_ARRAY_ITEM);
        item.setProperty (SERIAL, TestSupport::awkwardText (random), nullptr);
        state.getOrCreateChildWithName (SERIAL_ARRAY, nullptr).appendChild (item, nullptr);

        for (auto* parameter : saved.getParameters())
            parameter->setValueNotifyingHost (random.nextFloat());

        const auto expected = saved.apvts.copyState();
        juce::MemoryBlock block;
        saved.getStateInformation (block);

        const auto session = BoundedXml::fromBinary (block.getData(), (int) block.getSize(), BoundedXml::sessionLimits);
        ASSERT_NE (session, nullptr) << block.toString();
        expectSameText (juce::ValueTree::fromXml (*session), expected);

        restore (restored, block);
        EXPECT_EQ (allValues (restored), allValues (saved));

        juce::MemoryBlock written;
        ASSERT_TRUE (deviceFile.loadFileAsData (written));
        const auto device = BoundedXml::parse (static_cast<const char*> (written.getData()), written.getSize(), BoundedXml::sessionLimits);
        ASSERT_NE (device, nullptr) << written.toString();

        const auto record = juce::ValueTree::fromXml (*device);
        EXPECT_EQ (record[DEVICE_IP].toString(), expected[DEVICE_IP].toString());
        EXPECT_EQ (record[SERIAL].toString(), expected[SERIAL].toString());
        expectSameText (record.getChildWithName (DEVICE_IP_LIST), expected.getChildWithName (DEVICE_IP_LIST));
    }

    // A preset's name comes from its file's name, which may hold bytes that are not UTF-8: JUCE writes the
    // code it reads there, beyond U+10FFFF, and the session loads with the same bytes.
    const std::string beyondUnicode ("Take \xf5\x80\x80\x80");
    const auto* bytes = beyondUnicode.data();
    state.setProperty ("presetName", juce::String (juce::CharPointer_UTF8 (bytes), juce::CharPointer_UTF8 (bytes + beyondUnicode.size())), nullptr);
    setPlain (saved, "1", 123.0f);

    juce::MemoryBlock block;
    saved.getStateInformation (block);
    const auto session = BoundedXml::fromBinary (block.getData(), (int) block.getSize(), BoundedXml::sessionLimits);
    ASSERT_NE (session, nullptr) << block.toString();
    EXPECT_EQ (session->getStringAttribute ("presetName").toStdString(), beyondUnicode);

    restore (restored, block);
    EXPECT_EQ (allValues (restored), allValues (saved));

    folder.deleteRecursively();
}

// A host may restore on a thread of its own while the message thread's timer runs: the flags both write
// are atomic (the thread-sanitizer run sees any plain write). The unit's synchronisation has already
// ended here, so the restore's write of PLUGIN_INIT changes nothing in the tree. Each restore's begin ends
// the push the one before armed; the last one's step, once the message thread has run it, arms it again.
TEST (ProcessorLifetime, RestoreOffTheMessageThreadWhileTheTimerTicks)
{
    PluginProcessor p;
    p.apvts.state.setProperty (PLUGIN_INIT, false, nullptr);
    const auto block = sessionBlock (sessionWithSerial);

    std::atomic<bool> stop { false };
    std::thread host ([&]
    {
        while (! stop)
        {
            restore (p, block);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });

    TestSupport::pumpFor (1200);    // more than two ticks
    stop = true;
    host.join();
    TestSupport::pumpFor (100);

    EXPECT_TRUE (p.isParameterPushArmed());
    EXPECT_TRUE (p.hasStarted());
    EXPECT_EQ (plainValue (p, "1"), 77.0f);
}
