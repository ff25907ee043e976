/*
 * Exercises the preset service through a PresetTest::Host, which holds a parameter state tree
 * (apvts.state) and a presets service that saves, loads, lists and deletes files in the preset
 * folder. Helpers build a state like a connected instance's, give every control a distinct value,
 * and capture all control values, so that a load can be compared with the save it came from. The
 * fixture empties the preset folder before each test. The checks cover the exact bytes written,
 * what stays out of files and out of the live state on load, the name rule, bad or oversized
 * files, clamping of values, failed saves, listing order, and the clearing of the name when the
 * unit address changes.
 */
#include "PresetTestSupport.h"
#include "link/StateIds.h"
#include "processor/PluginProcessor.h"
#include "support/AwkwardText.h"
#include "support/CraftedXml.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>

using namespace KVR;
using PresetTest::Host;

namespace
{
    // Every control id the tests set and read, 13 in all, which is also the number of PARAM
    // children a saved file must hold. setDistinctValues treats the first nine as continuous and
    // the last four ("0", "10", "11", "12") as on/off, so the order of this list matters.
    const juce::StringArray controlIds { "1", "3", "5", "7", "9", "2", "4", "6", "8", "0", "10", "11", "12" };

    // The properties that describe the connection and never travel in a preset.
    const juce::Array<juce::Identifier> volatileProperties {
        SERIAL, SERIAL_ALERT_WRONG_SERIAL, DEVICE_IP, DEVICE_PORT, SLAVE_CONNECTED_IP, SLAVE_INDEX, DEVICE_COUNT,
        DEVICE_CHECKER, DEVICE_FINDER, DEVICE_FINDER_RESULT, DEVICE_FINDER_SEARCHING, DEVICE_NAME, DEVICE_KVR_TYPE,
        CONNECTION, BROADCAST, BROADCAST_DOWN, SEARCHING_DEVICE_NUMBER, UDP_CONNECTED, UDP_CONNECTION_REASON,
        UDP_JSON_DATA, UDP_JSON_DATA_KNOBS, UDP_JSON_DATA_COMP, PLUGIN_INIT, MOUSE_DRAG, APPDATA_PATH, HTTP_PORT,
        MANUAL_OVERRIDE, ARBITRATION_REASON
    };

    // A value for a property that any of our checks accepts (DEVICE_IP must be an address).
    juce::var sampleValue (const juce::Identifier& property, const juce::String& tag)
    {
        // The "live" and any other tag give different values, so a load that copied a file value
        // over the live one would show. For DEVICE_IP these are two different addresses; every
        // other property gets the tag text itself.
        return property == DEVICE_IP ? juce::var (tag == "live" ? "10.77.0.2" : "10.77.0.9") : juce::var (tag);
    }

    // One unit entry in the same shape as the entries written into the crafted file in
    // LoadKeepsTheConnection: a node typed DEVICE_IP that carries a DEVICE_IP and a SERIAL
    // property.
    juce::ValueTree unitEntry (const juce::String& address, const juce::String& serial)
    {
        juce::ValueTree unit (DEVICE_IP);
        unit.setProperty (DEVICE_IP, address, nullptr);
        unit.setProperty (SERIAL, serial, nullptr);
        return unit;
    }

    /** A live state as a connected instance has it: volatile properties and children of every kind. */
    void makeConnectedState (Host& host)
    {
        // A reference into the host, so every change below lands directly in the host's live
        // state.
        auto& state = host.apvts.state;

        // Every volatile property is set, so each save and load must deal with all of them.
        for (const auto& property : volatileProperties)
            state.setProperty (property, sampleValue (property, "live"), nullptr);

        juce::ValueTree list (DEVICE_IP_LIST);
        list.appendChild (unitEntry ("10.77.0.2", "SN0001"), nullptr);
        state.appendChild (list, nullptr);
        state.appendChild (juce::ValueTree (DNAME_ARRAY), nullptr);

        // Two separate SERIAL_ARRAY children, each holding one item, so that the state holds
        // repeated children of one type next to the single list and the empty DNAME_ARRAY.
        for (auto serial : { "SN0002", "SN0003" })
        {
            juce::ValueTree item (SERIAL_ARRAY_ITEM);
            item.setProperty (SERIAL, serial, nullptr);
            juce::ValueTree array (SERIAL_ARRAY);
            array.appendChild (item, nullptr);
            state.appendChild (array, nullptr);
        }

        // Override flags are hung under the parameter nodes found by their "id" property, so they
        // sit one level down, inside PARAM children.
        for (auto id : { "1", "5", "12" })
        {
            juce::ValueTree flag (MANUAL_OVERRIDE);
            flag.setProperty (MANUAL_OVERRIDE, true, nullptr);
            state.getChildWithProperty ("id", id).appendChild (flag, nullptr);
        }
    }

    // For example, offset 3 gives ids "1","3","5","7","9","2","4","6","8" the values 3, 13, 23 …
    // 83, and gives the on/off ids "0","10","11","12" the values (9+3)%2=0, 1, 0, 1. The offset is
    // cut to an int before the parity step.
    void setDistinctValues (Host& host, float offset)
    {
        for (int i = 0; i < controlIds.size(); ++i)
            host.setValue (controlIds[i], i < 9 ? offset + 10.0f * (float) i : (float) ((i + (int) offset) % 2));
    }

    // Keyed by id, so comparing two results with == compares all 13 controls at once.
    std::map<juce::String, float> allValues (const Host& host)
    {
        std::map<juce::String, float> values;

        for (const auto& id : controlIds)
            values[id] = host.value (id);

        return values;
    }

    juce::String fileBytes (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        return file.loadFileAsData (bytes) ? bytes.toBase64Encoding() : juce::String ("<none>");
    }

    // The folder is emptied before each test, so no listing or load sees files left by an earlier
    // test.
    struct PresetFiles : ::testing::Test
    {
        void SetUp() override   { PresetTest::clearPresetFolder(); }
    };
}

//==============================================================================
TEST_F (PresetFiles, FormatIsByteExact)
{
    Host host;
    auto& state = host.apvts.state;
    // The order of these calls fixes the attribute order in the golden text below; DEVICE_IP is
    // connection data and does not appear there.
    state.setProperty (PORT, 21, nullptr);
    state.setProperty (DEVICE_IP, "10.77.0.2", nullptr);     // adds an empty "presetName" here
    state.setProperty (BRIGHTNESS_SCREEN_LED, 0.5, nullptr);
    state.setProperty (COMP, 128, nullptr);
    state.setProperty ("meterImageNumber", 0, nullptr);
    // Only "1" and "11" are non-zero. In the file the PARAM children come sorted by id as text
    // ("0", "1", "10", "11", "12", "2", …), not in controlIds order.
    host.setValue ("1", 100.0f);
    host.setValue ("11", 1.0f);

    ASSERT_TRUE (host.presets.savePreset ("Golden").wasOk());

    // CRLF line endings, values with one decimal place, and the break before meterImageNumber,
    // which comes from the XML writer's line wrapping, are all part of the expected bytes.
    const juce::String golden =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<ORVELRC PORT=\"21\" presetName=\"Golden\" BRIGHTNESS_SCREEN_LED=\"0.5\" COMP=\"128\"\r\n"
        "         meterImageNumber=\"0\">\r\n"
        "  <PARAM id=\"0\" value=\"0.0\"/>\r\n"
        "  <PARAM id=\"1\" value=\"100.0\"/>\r\n"
        "  <PARAM id=\"10\" value=\"0.0\"/>\r\n"
        "  <PARAM id=\"11\" value=\"1.0\"/>\r\n"
        "  <PARAM id=\"12\" value=\"0.0\"/>\r\n"
        "  <PARAM id=\"2\" value=\"0.0\"/>\r\n"
        "  <PARAM id=\"3\" value=\"0.0\"/>\r\n"
        "  <PARAM id=\"4\" value=\"0.0\"/>\r\n"
        "  <PARAM id=\"5\" value=\"0.0\"/>\r\n"
        "  <PARAM id=\"6\" value=\"0.0\"/>\r\n"
        "  <PARAM id=\"7\" value=\"0.0\"/>\r\n"
        "  <PARAM id=\"8\" value=\"0.0\"/>\r\n"
        "  <PARAM id=\"9\" value=\"0.0\"/>\r\n"
        "</ORVELRC>\r\n";

    const auto file = PresetTest::presetFolder().getChildFile ("Golden.fxb");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    // The file is compared as one string, so any change to line endings, attribute order, wrapping
    // or number format fails here.
    EXPECT_EQ (bytes.toString(), golden);
}

//==============================================================================
TEST_F (PresetFiles, RoundTripStoresOnlyTheControls)
{
    Host host;
    makeConnectedState (host);
    setDistinctValues (host, 3.0f);
    const auto saved = allValues (host);

    // A "/" in the name makes a sub-folder: the file is Drums/Snare.fxb, while the current name
    // stays the full "Drums/Snare".
    ASSERT_TRUE (host.presets.savePreset ("Drums/Snare").wasOk());
    EXPECT_EQ (host.presetName(), "Drums/Snare");

    const auto file = PresetTest::presetFolder().getChildFile ("Drums").getChildFile ("Snare.fxb");
    ASSERT_TRUE (file.existsAsFile());
    // The listing gives names relative to the preset folder, with "/" between parts and no
    // extension.
    EXPECT_EQ (host.presets.getAllPresets(), juce::StringArray ("Drums/Snare"));

    const auto xml = juce::XmlDocument::parse (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Drums/Snare");

    for (const auto& property : volatileProperties)
        EXPECT_FALSE (xml->hasAttribute (property.toString())) << property.toString();

    // Only the 13 PARAM children are saved; the device list and the serial and name arrays built
    // by makeConnectedState are dropped.
    EXPECT_EQ (xml->getNumChildElements(), controlIds.size());

    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getNumChildElements(), 0) << "override flags stay out of presets";
    }

    // A different offset changes the continuous values before the load, so equality afterwards
    // shows that they came from the file.
    setDistinctValues (host, 7.0f);
    ASSERT_TRUE (host.presets.loadPreset ("Drums/Snare").wasOk());
    EXPECT_EQ (allValues (host), saved);
    EXPECT_EQ (host.presetName(), "Drums/Snare");
}

// A preset under any name that the name rule takes loads again with its values, whatever characters the
// name holds: lone surrogates, noncharacters and the rest reach the file as references to them.
TEST_F (PresetFiles, AnyAllowedNameSavesAndLoadsBack)
{
   #if JUCE_WINDOWS
    constexpr bool fileNamesTakeSurrogates = false;   // under Wine a file's name becomes UTF-8 on the host's disk
   #else
    constexpr bool fileNamesTakeSurrogates = true;
   #endif

    // A fixed seed makes the generated names the same on every run.
    juce::Random random (0x9e5e7);
    Host saving, loading;
    int names = 0;

    // At most 400 attempts, stopping after 60 accepted names; the check at the end needs at least
    // 30 of them.
    for (int round = 0; round < 400 && names < 60; ++round)
    {
        // The characters the rule names are left out; all others stay.
        juce::String name;

        // Drops control characters below 32, DEL and the nine characters listed. Where
        // fileNamesTakeSurrogates is false, it also drops the code units 0xD800–0xDFFF.
        for (auto c : TestSupport::awkwardText (random, 12))
            if (c >= 32 && c != 127 && ! juce::String ("/\\:*?\"<>|").containsChar (c)
                 && (fileNamesTakeSurrogates || c < 0xd800 || c > 0xdfff))
                name += juce::String::charToString (c);

        // Names the rule still refuses (empty ones, for example) are skipped and not counted.
        if (! Service::PresetName::isValid (name))
            continue;

        ++names;
        // The name is escaped so that odd characters print readably in a failure message.
        SCOPED_TRACE (juce::URL::addEscapeChars (name, false).toStdString());
        // names % 40 gives offsets 0–39, while the loading host starts from 41. Its continuous
        // values therefore differ from the saved ones before every load.
        setDistinctValues (saving, (float) (names % 40));
        ASSERT_TRUE (saving.presets.savePreset (name).wasOk());

        setDistinctValues (loading, 41.0f);
        const auto loaded = loading.presets.loadPreset (name);
        ASSERT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();
        EXPECT_EQ (allValues (loading), allValues (saving));
        EXPECT_EQ (loading.presetName(), name);
    }

    EXPECT_GE (names, 30);
}

TEST_F (PresetFiles, LoadKeepsTheConnection)
{
    // The file holds every volatile property and lists of its own; none of it may reach the live state.
    juce::String fileText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ORVELRC");

    // Every volatile property goes on the file's root with the "file" sample value, so each one
    // differs from the live value set by makeConnectedState.
    for (const auto& property : volatileProperties)
        fileText << " " << property.toString() << "=\"" << sampleValue (property, "file").toString() << "\"";

    // Two device lists, two serial arrays, a name array and override flags under a PARAM surround
    // the one thing meant to load: the value 77 for control "1".
    fileText << " presetName=\"Stored\">"
                "<DEVICE_IP_LIST><DEVICE_IP DEVICE_IP=\"10.77.0.66\" SERIAL=\"EVIL1\"/></DEVICE_IP_LIST>"
                "<DEVICE_IP_LIST><DEVICE_IP DEVICE_IP=\"10.77.0.67\" SERIAL=\"EVIL2\"/></DEVICE_IP_LIST>"
                "<SERIAL_ARRAY/><SERIAL_ARRAY/><DNAME_ARRAY/>"
                "<PARAM id=\"1\" value=\"77\"><MANUAL_OVERRIDE MANUAL_OVERRIDE=\"1\"/><MANUAL_OVERRIDE/></PARAM>"
                "</ORVELRC>";
    PresetTest::writeFile ("Hostile.fxb", fileText);

    // Each property is tried with the live state holding it and without it. Without it, the load
    // must not add it from the file.
    for (const auto& property : volatileProperties)
    {
        for (const bool liveHasIt : { true, false })
        {
            SCOPED_TRACE (property.toString() + (liveHasIt ? " present" : " absent"));
            Host host;
            makeConnectedState (host);

            if (! liveHasIt)
                host.apvts.state.removeProperty (property, nullptr);

            // A deep copy, so the values before the load stay available for comparison after the
            // live tree changes.
            const auto before = host.apvts.state.createCopy();
            // This holds a handle to the same shared list object. The identity check below needs
            // the load to keep that object, not only equal content.
            const auto liveList = host.apvts.state.getChildWithName (DEVICE_IP_LIST);

            ASSERT_TRUE (host.presets.loadPreset ("Hostile").wasOk());
            const auto& state = host.apvts.state;

            EXPECT_EQ (host.value ("1"), 77.0f);
            EXPECT_EQ (state.hasProperty (property), liveHasIt);

            if (liveHasIt)
            {
                EXPECT_EQ (state[property], before[property]);
            }

            EXPECT_EQ (state.getChildWithName (DEVICE_IP_LIST), liveList) << "the list object the sweep writes to";
            EXPECT_TRUE (state.getChildWithName (DEVICE_IP_LIST).isEquivalentTo (before.getChildWithName (DEVICE_IP_LIST)));

            // Counts over the top-level children of the state as it stands after the load.
            int lists = 0, others = 0, flags = 0;

            for (const auto& child : state)
            {
                lists += child.hasType (DEVICE_IP_LIST) ? 1 : 0;
                others += child.hasType (SERIAL_ARRAY) || child.hasType (DNAME_ARRAY) ? 1 : 0;
                flags += child.getChildWithName (MANUAL_OVERRIDE).isValid() ? 1 : 0;
            }

            // Only the live device list survives. Neither the file's lists, arrays and flags nor
            // the live serial arrays, name array and override flags are present after the load.
            EXPECT_EQ (lists, 1);
            EXPECT_EQ (others, 0);
            EXPECT_EQ (flags, 0);
            EXPECT_EQ (host.presetName(), "Hostile") << "the name it was loaded under, not the stored one";
        }
    }
}

//==============================================================================
TEST_F (PresetFiles, NameRule)
{
    // For an accepted name, file is its path relative to the preset folder.
    struct Case { juce::String name; bool accepted; juce::String file; };
    // 128 characters are accepted and 129 are refused. Relative parts, absolute paths, empty
    // parts, drive prefixes, backslashes, wildcards, tabs, trailing dots or spaces and the empty
    // name are refused. Device names are refused in any case, with or without an extension, inside
    // a sub-folder, and with the escaped suffixes given; the one escaped COM form marked true is
    // an ordinary name.
    const Case cases[] = {
        { "Drums/Snare",                 true,  "Drums/Snare.fxb" },
        { "Kick.v2",                     true,  "Kick.v2.fxb" },
        { "Drums/Old/Tom",               true,  "Drums/Old/Tom.fxb" },
        { juce::String::repeatedString ("x", 128), true, juce::String::repeatedString ("x", 128) + ".fxb" },
        { "../x",                        false, {} },
        { "a/../b",                      false, {} },
        { "./a",                         false, {} },
        { "/abs",                        false, {} },
        { "a/",                          false, {} },
        { "a//b",                        false, {} },
        { "C:\\x",                       false, {} },
        { "C:x",                         false, {} },
        { "a\\b",                        false, {} },
        { "a*b",                         false, {} },
        { "a\tb",                        false, {} },
        { "CON",                         false, {} },
        { "Drums/nul",                   false, {} },
        { "lpt1.x",                      false, {} },
        { "Com9",                        false, {} },
        { juce::CharPointer_UTF8 ("COM\xc2\xb9"),     false, {} },
        { juce::CharPointer_UTF8 ("com\xc2\xb2.x"),   false, {} },
        { juce::CharPointer_UTF8 ("Drums/Com\xc2\xb3"), false, {} },
        { juce::CharPointer_UTF8 ("LPT\xc2\xb9"),     false, {} },
        { juce::CharPointer_UTF8 ("lpt\xc2\xb2"),     false, {} },
        { juce::CharPointer_UTF8 ("Lpt\xc2\xb3.fxb"), false, {} },
        { "CONIN$",                                   false, {} },
        { "Drums/conout$.x",                          false, {} },
        { juce::CharPointer_UTF8 ("COM\xe2\x81\xb4"), true,  juce::CharPointer_UTF8 ("COM\xe2\x81\xb4.fxb") },
        { "x.",                          false, {} },
        { "x ",                          false, {} },
        { juce::String::repeatedString ("x", 129), false, {} },
        { "",                            false, {} },
    };

    // One host serves all cases; each accepted case deletes its file again before the next case.
    Host host;

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("name \"" + c.name + "\"");
        // "3" is set to 42 in each case, so any later reading of 42 shows that nothing else was
        // loaded over it.
        host.setValue ("3", 42.0f);

        if (c.accepted)
        {
            ASSERT_TRUE (host.presets.savePreset (c.name).wasOk());
            EXPECT_TRUE (PresetTest::presetFolder().getChildFile (c.file).existsAsFile());
            EXPECT_EQ (host.presets.getPresetFile (c.name), PresetTest::presetFolder().getChildFile (c.file));
            EXPECT_TRUE (host.presets.getAllPresets().contains (c.name));
            // Changed away from 42 first, so the 42 read after the load can only come from the
            // file.
            host.setValue ("3", 1.0f);
            EXPECT_TRUE (host.presets.loadPreset (c.name).wasOk());
            EXPECT_EQ (host.value ("3"), 42.0f);
            EXPECT_TRUE (host.presets.deletePreset (c.name).wasOk());
            EXPECT_FALSE (PresetTest::presetFolder().getChildFile (c.file).exists());
            continue;
        }

        // A known current name that a refused save or load must leave in place.
        host.presets.currentPreset = "Before";
        // Taken before the three calls and compared after them, so a refused name must not write,
        // overwrite or remove anything there.
        const auto home = PresetTest::homeSnapshot();

        // All three operations are run on the refused name, and each must fail with a message.
        for (const auto& result : { host.presets.savePreset (c.name), host.presets.loadPreset (c.name),
                                    host.presets.deletePreset (c.name) })
        {
            EXPECT_TRUE (result.failed());
            EXPECT_TRUE (result.getErrorMessage().isNotEmpty());
        }

        // A refused name maps to the default File rather than to a path.
        EXPECT_EQ (host.presets.getPresetFile (c.name), juce::File());
        EXPECT_EQ (PresetTest::homeSnapshot(), home) << "nothing written, read over or removed";
        EXPECT_EQ (host.presetName(), "Before");
        EXPECT_EQ (host.value ("3"), 42.0f);
    }
}

//==============================================================================
TEST_F (PresetFiles, BadFilesChangeNothing)
{
    const juce::String header ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    // The depth counts the root: nested(9) is ORVELRC with eight PARAM levels inside it.
    const auto nested = [] (int depth)
    {
        juce::String text ("<ORVELRC>");
        for (int i = 1; i < depth; ++i) text << "<PARAM>";
        for (int i = 1; i < depth; ++i) text << "</PARAM>";
        return text + "</ORVELRC>";
    };

    // folder puts a directory where Bad.fxb would be; absent leaves nothing there; otherwise text
    // is written as the file.
    struct Case { const char* what; juce::String text; bool folder; bool absent; };
    // The "<a>" case repeats 21845 times, which is 65535 bytes, so it stays just below the size
    // limit and is refused for another reason. An address that is not a bare address fails the
    // whole load, whether it sits on the root, in a list entry or on a PARAM.
    const Case cases[] = {
        { "missing file",            {}, false, true },
        { "folder in its place",     {}, true, false },
        { "over 64 KiB",             header + "<ORVELRC><PARAM id=\"1\" value=\"9\"/>"
                                       + juce::String::repeatedString (" ", 64 * 1024) + "</ORVELRC>", false, false },
        { "64 KiB of <a>",           juce::String::repeatedString ("<a>", 64 * 1024 / 3), false, false },
        { "nested 9 deep",           nested (9), false, false },
        { "not XML",                 "Drums, but not XML", false, false },
        { "empty",                   "", false, false },
        { "cut short",               header + "<ORVELRC><PARAM id=\"1\" value=\"9\"", false, false },
        { "other root",              header + "<SOMETHING><PARAM id=\"1\" value=\"9\"/></SOMETHING>", false, false },
        { "root in other case",      header + "<orvelrc><PARAM id=\"1\" value=\"9\"/></orvelrc>", false, false },
        { "bad DEVICE_IP on root",   header + "<ORVELRC DEVICE_IP=\"10.0.0.1/evil\"><PARAM id=\"1\" value=\"9\"/></ORVELRC>", false, false },
        { "bad DEVICE_IP in a list", header + "<ORVELRC><DEVICE_IP_LIST><DEVICE_IP DEVICE_IP=\"unit.example\" SERIAL=\"X\"/>"
                                              "</DEVICE_IP_LIST><PARAM id=\"1\" value=\"9\"/></ORVELRC>", false, false },
        { "DEVICE_IP with a port",   header + "<ORVELRC><PARAM id=\"1\" value=\"9\" DEVICE_IP=\"10.77.0.2:80\"/></ORVELRC>", false, false },
    };

    // Within the bounds: 8 levels load.
    {
        // Eight levels load while nine are refused, which places the depth limit between them.
        Host host;
        PresetTest::writeFile ("Deep.fxb", nested (8));
        EXPECT_TRUE (host.presets.loadPreset ("Deep").wasOk());
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from an empty folder, so "Current" and Bad.fxb are the only files
        // present.
        PresetTest::clearPresetFolder();
        const auto file = PresetTest::presetFolder().getChildFile ("Bad.fxb");

        if (c.folder)
            file.createDirectory();
        else if (! c.absent)
            PresetTest::writeFile ("Bad.fxb", c.text);

        Host host;
        setDistinctValues (host, 5.0f);
        // The saved preset sets the current name and the values that the failed load must keep.
        ASSERT_TRUE (host.presets.savePreset ("Current").wasOk());
        const auto values = allValues (host);
        const auto bytes = fileBytes (file);

        const auto result = host.presets.loadPreset ("Bad");

        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().isNotEmpty());
        EXPECT_EQ (allValues (host), values);
        EXPECT_EQ (host.presetName(), "Current");
        EXPECT_EQ (fileBytes (file), bytes);
    }
}

// A preset file crafted so that JUCE's reader would go deeper than the gate counts, or expand an entity
// without end, is refused before that reader sees it, on a thread with a small stack too.
TEST_F (PresetFiles, CraftedXmlIsRefusedOnASmallStack)
{
    // Each form supplies a prolog, root attributes and content to place around one valid PARAM.
    for (const auto& form : CraftedXml::forms (60 * 1024))
    {
        SCOPED_TRACE (form.name);
        const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n" + form.prolog + "<ORVELRC" + form.attributes
                        + ">\r\n  <PARAM id=\"1\" value=\"9.0\"/>" + form.content + "</ORVELRC>\r\n";
        // The text stays within the size limit, so the size check alone cannot be what refuses it.
        ASSERT_LE (text.size(), (size_t) Service::PresetManager::maxFileBytes);
        PresetTest::clearPresetFolder();
        // The bytes are converted with their explicit length, so the content reaches the file as
        // built.
        PresetTest::writeFile ("Bad.fxb", juce::String::fromUTF8 (text.data(), (int) text.size()));

        Host host;
        setDistinctValues (host, 5.0f);
        ASSERT_TRUE (host.presets.savePreset ("Current").wasOk());
        const auto values = allValues (host);

        juce::Result result = juce::Result::ok();
        // The load runs inside the lambda on the small stack; the result is captured by reference
        // and checked here.
        ASSERT_TRUE (TestSupport::runOnSmallStack ([&] { result = host.presets.loadPreset ("Bad"); }));

        EXPECT_TRUE (result.failed());
        EXPECT_EQ (allValues (host), values);
        EXPECT_EQ (host.presetName(), "Current");
    }
}

TEST_F (PresetFiles, ValuesAreHeldToTheirRangeOrIgnored)
{
    // This file has no XML header, yet it loads. The controls it leaves out ("6", "8", "0", "11",
    // "12") are not checked.
    PresetTest::writeFile ("Odd.fxb", "<ORVELRC>"
                                      "<PARAM id=\"1\" value=\"300\"/><PARAM id=\"3\" value=\"nan\"/>"
                                      "<PARAM id=\"5\" value=\"inf\"/><PARAM id=\"7\" value=\"abc\"/>"
                                      "<PARAM id=\"9\" value=\"42\"/><PARAM id=\"2\" value=\"-7\"/>"
                                      "<PARAM id=\"4\" value=\"12abc\"/><PARAM id=\"10\" value=\"1\"/>"
                                      "</ORVELRC>");
    Host host;
    // Known values on the controls whose file values are rejected, so that the checks can show
    // that they were kept.
    host.setValue ("3", 11.0f);
    host.setValue ("5", 12.0f);
    host.setValue ("7", 13.0f);
    host.setValue ("4", 14.0f);

    ASSERT_TRUE (host.presets.loadPreset ("Odd").wasOk());

    // 300 is held to 255, the top of control "1"'s range, and -7 is held to 0 for "2".
    EXPECT_EQ (host.value ("1"), 255.0f);
    EXPECT_EQ (host.value ("2"), 0.0f);
    // nan, inf, "abc" and a number followed by text ("12abc") are ignored as a whole, so these
    // controls keep their earlier values rather than getting 0 or 12.
    EXPECT_EQ (host.value ("3"), 11.0f);
    EXPECT_EQ (host.value ("5"), 12.0f);
    EXPECT_EQ (host.value ("7"), 13.0f);
    EXPECT_EQ (host.value ("4"), 14.0f);
    EXPECT_EQ (host.value ("9"), 42.0f);
    EXPECT_EQ (host.value ("10"), 1.0f);
    EXPECT_EQ (host.presetName(), "Odd");
}

//==============================================================================
TEST_F (PresetFiles, FailedSaveKeepsTheOldFileAndName)
{
    Host host;
    ASSERT_TRUE (host.presets.savePreset ("Kept").wasOk());

    // A file stands where the folder should be.
    PresetTest::writeFile ("Drums", "not a folder");
    // Taken after the file that blocks the folder is written, so only changes made by the failed
    // save would show.
    const auto home = PresetTest::homeSnapshot();

    // The sub-folder "Drums" cannot be created because a file has that name.
    const auto result = host.presets.savePreset ("Drums/Snare");

    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().isNotEmpty());
    EXPECT_EQ (host.presetName(), "Kept");
    EXPECT_EQ (PresetTest::homeSnapshot(), home);
}

TEST_F (PresetFiles, Listing)
{
    Host host;
    EXPECT_TRUE (host.presets.getAllPresets().isEmpty());

    // Names differing in case and number, a sub-folder entry, a file that is not a preset, a
    // temporary save file, a name with a colon and an upper-case extension.
    for (auto name : { "Preset 2.fxb", "preset 10.fxb", "Preset 1.fxb", "Drums/Kick.fxb", "notes.txt",
                       ".Kick.fxb.5f3a.saving", "bad:name.fxb", "X.FXB" })
        PresetTest::writeFile (name, "<ORVELRC/>");

    // A folder whose name ends in .fxb must not be listed as a preset.
    PresetTest::presetFolder().getChildFile ("Folder.fxb").createDirectory();

   #if JUCE_WINDOWS
    // The sort puts numbers in natural order and ignores case: "Preset 2" before "preset 10", and
    // the sub-folder entry sorts by its full name.
    const juce::StringArray expected { "Drums/Kick", "Preset 1", "Preset 2", "preset 10", "X" };
   #else
    // "bad:name" is a fine file name here but not on Windows; "X.FXB" is not a preset file here.
    const juce::StringArray expected { "Drums/Kick", "Preset 1", "Preset 2", "preset 10" };
   #endif
    EXPECT_EQ (host.presets.getAllPresets(), expected);
}

TEST_F (PresetFiles, UnitAddressChangeClearsTheName)
{
    Host host;
    auto& state = host.apvts.state;
    // The address is set before the save, so the name belongs to this unit.
    state.setProperty (DEVICE_IP, "10.77.0.2", nullptr);

    ASSERT_TRUE (host.presets.savePreset ("A").wasOk());
    // Setting the same value again counts as no change.
    state.setProperty (DEVICE_IP, "10.77.0.2", nullptr);
    EXPECT_EQ (host.presetName(), "A") << "the same address is no change";

    // A different address clears both the shown name and the service's currentPreset.
    state.setProperty (DEVICE_IP, "10.77.0.3", nullptr);
    EXPECT_EQ (host.presetName(), "");
    EXPECT_EQ (host.presets.currentPreset.toString(), "");

    // After a load the state is a new tree: the service must follow it.
    ASSERT_TRUE (host.presets.loadPreset ("A").wasOk());
    EXPECT_EQ (host.presetName(), "A");
    EXPECT_EQ (host.presets.currentPreset.toString(), "A");

    // This goes through the new tree that the load installed, which shows that the service now
    // listens to it.
    host.apvts.state.setProperty (DEVICE_IP, juce::String(), nullptr);
    EXPECT_EQ (host.presetName(), "");
    EXPECT_EQ (host.presets.currentPreset.toString(), "");
}
