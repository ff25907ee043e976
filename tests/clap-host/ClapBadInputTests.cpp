// What a careless or hostile host may hand the plug-in: each gives a clear failure, never a crash.
#include "ClapHostFixture.h"
#include <clocale>
#include <cmath>

using namespace ClapHost;

using ClapBadInput = ClapHostTest;

namespace
{
   #if defined (_WIN32)
    // The first name is the window API native to the platform under test, and the second is one
    // the plug-in must refuse there.
    constexpr const char* api = "win32";
    constexpr const char* otherApi = "x11";
   #else
    constexpr const char* api = "x11";
    constexpr const char* otherApi = "win32";
   #endif
}

TEST_F (ClapBadInput, EntryAndFactory)
{
    // A null id and an id for a factory the plug-in does not serve must both yield null rather
    // than crash.
    EXPECT_EQ (entry->getFactory (nullptr), nullptr);
    EXPECT_EQ (entry->getFactory ("clap.preset-discovery-factory"), nullptr);

    const auto* factory = static_cast<const HostAbi::PluginFactory*> (entry->getFactory (HostAbi::ids::pluginFactory));
    ASSERT_NE (factory, nullptr);
    EXPECT_EQ (factory->getPluginDescriptor (factory, 1), nullptr);
    // Index 1 and the largest 32-bit index must both be refused.
    EXPECT_EQ (factory->getPluginDescriptor (factory, 0xFFFFFFFFu), nullptr);

    // The creation is refused when any one of the host, the plug-in id or a known id is missing.
    EXPECT_EQ (factory->createPlugin (factory, nullptr, "com.marvane.orvelrcv2"), nullptr);
    EXPECT_EQ (factory->createPlugin (factory, host.get(), nullptr), nullptr);
    EXPECT_EQ (factory->createPlugin (factory, host.get(), "com.marvane.other"), nullptr);

    // A copy of the host that claims major version 0 must be refused, while the real host stays
    // untouched.
    HostAbi::Host oldHost = *host.get();
    oldHost.clapVersion.major = 0;
    EXPECT_EQ (factory->createPlugin (factory, &oldHost, "com.marvane.orvelrcv2"), nullptr);

    // A plug-in that was created but never initialised can be destroyed.
    const auto* plugin = factory->createPlugin (factory, host.get(), "com.marvane.orvelrcv2");
    ASSERT_NE (plugin, nullptr);
    // Before init, no extension is offered and activation fails.
    EXPECT_EQ (plugin->getExtension (plugin, HostAbi::ids::params), nullptr);
    EXPECT_FALSE (plugin->activate (plugin, 48000.0, 1, 512));
    plugin->destroy (plugin);
}

TEST_F (ClapBadInput, ProcessCallsThatAreRefused)
{
    auto& i = makeInstance();
    StereoBlock block (64, false);

    // The plug-in refuses to process both before activate and between activate and
    // start_processing.
    EXPECT_EQ (host.processOnAudioThread (i.plugin, block.process()), HostAbi::processError) << "before activate";
    ASSERT_TRUE (i.plugin->activate (i.plugin, 48000.0, 1, 128));
    EXPECT_EQ (host.processOnAudioThread (i.plugin, block.process()), HostAbi::processError) << "before start_processing";
    ASSERT_TRUE (i.plugin->startProcessing (i.plugin));
    // A second activate while already active is refused.
    EXPECT_FALSE (i.plugin->activate (i.plugin, 48000.0, 1, 128)) << "twice";

    EXPECT_EQ (i.plugin->process (i.plugin, nullptr), HostAbi::processError);
    EXPECT_EQ (i.plugin->process (nullptr, nullptr), HostAbi::processError);

    struct Case { const char* label; std::function<void (HostAbi::Process&, StereoBlock&)> damage; };
    // The array is captured by reference, so it must live until the loop ends.
    float* nullChannels[2] = { nullptr, nullptr };

    // Every case breaks exactly one field of an otherwise valid block; 129 frames is one more than
    // the 128 maximum given to activate above.
    const Case cases[] = {
        { "no inputs",        [] (auto& p, auto&) { p.audioInputsCount = 0; } },
        { "two outputs",      [] (auto& p, auto&) { p.audioOutputsCount = 2; } },
        { "null inputs",      [] (auto& p, auto&) { p.audioInputs = nullptr; } },
        { "null outputs",     [] (auto& p, auto&) { p.audioOutputs = nullptr; } },
        { "mono input",       [] (auto&, auto& b) { b.input.channelCount = 1; } },
        { "three outputs",    [] (auto&, auto& b) { b.output.channelCount = 3; } },
        { "null data32",      [] (auto&, auto& b) { b.output.data32 = nullptr; } },
        { "null channel",     [&] (auto&, auto& b) { b.input.data32 = nullChannels; } },
        { "too many frames",  [] (auto& p, auto&) { p.framesCount = 129; } },
    };

    for (const auto& c : cases)
    {
        // Each case gets a fresh block so that one case's damage cannot carry over into the next.
        StereoBlock b (64, false);
        auto p = b.process();
        c.damage (p, b);
        EXPECT_EQ (host.processOnAudioThread (i.plugin, p), HostAbi::processError) << c.label;
        b.input.channelCount = b.output.channelCount = 2;
    }

    // No event lists at all: a block like any other.
    StereoBlock fine (128, false);
    // Null input and output event lists are accepted, and the audio still passes through
    // unchanged.
    EXPECT_EQ (host.processOnAudioThread (i.plugin, fine.process (nullptr, nullptr)), HostAbi::processContinue);
    EXPECT_EQ (fine.outLeft, fine.inLeft);
}

TEST_F (ClapBadInput, ParameterQueries)
{
    auto& i = makeInstance();
    HostAbi::ParamInfo info {};
    // Ids 14 and 13 are expected to be unknown, and a null out pointer is refused even for a valid
    // id.
    EXPECT_FALSE (i.params->getInfo (i.plugin, 14, &info));
    EXPECT_FALSE (i.params->getInfo (i.plugin, 0, nullptr));

    double v = 0;
    EXPECT_FALSE (i.params->getValue (i.plugin, 13, &v));
    EXPECT_FALSE (i.params->getValue (i.plugin, 1, nullptr));

    char text[32];
    struct ToText { HostAbi::Id id; double value; char* out; uint32_t capacity; };
    // Each row breaks one thing: an unknown id, a null or too small buffer (capacity 1 leaves room
    // only for the terminator), NaN or infinity, values the plug-in must reject for id 1, or for
    // id 0 and bypass.
    const ToText toText[] = {
        { 99, 1.0, text, 32 }, { 1, 1.0, nullptr, 32 }, { 1, 1.0, text, 0 }, { 1, 1.0, text, 1 },
        { 1, std::nan (""), text, 32 }, { 1, HUGE_VAL, text, 32 }, { 1, 256.0, text, 32 }, { 1, -1.0, text, 32 },
        { 0, 2.0, text, 32 }, { hostBypassId, -0.5, text, 32 },
    };

    for (const auto& c : toText)
        EXPECT_FALSE (i.params->valueToText (i.plugin, c.id, c.value, c.out, c.capacity)) << c.id << " " << c.value << " " << c.capacity;

    // Cut at the capacity, always terminated.
    std::memset (text, 'x', sizeof (text));
    // Capacity 3 leaves room for two characters and the terminator, so "123" arrives as "12".
    ASSERT_TRUE (i.params->valueToText (i.plugin, 1, 123.0, text, 3));
    EXPECT_EQ (std::strlen (text), 2u);

    struct FromText { HostAbi::Id id; const char* text; };
    // The rows cover trailing garbage, exponents, NaN and infinity words, a comma decimal and
    // out-of-range numbers, and id 0 accepts none of "yes", "2" or "0.5".
    const FromText fromText[] = {
        { 99, "1" }, { 1, nullptr }, { 1, "abc" }, { 1, "" }, { 1, "12abc" }, { 1, "256" }, { 1, "-1" },
        { 1, "1e3" }, { 1, "nan" }, { 1, "inf" }, { 1, "1,5" }, { 0, "yes" }, { 0, "2" }, { 0, "0.5" },
        { hostBypassId, "maybe" },
    };

    for (const auto& c : fromText)
        EXPECT_FALSE (i.params->textToValue (i.plugin, c.id, c.text, &v)) << c.id << " " << (c.text != nullptr ? c.text : "(null)");

    EXPECT_FALSE (i.params->textToValue (i.plugin, 1, "12", nullptr));

    // Reading a number does not depend on the host's locale.
    const std::string previous = std::setlocale (LC_NUMERIC, nullptr);

    // German and French use a comma as decimal separator, so a parser that follows the locale
    // would misread "12.5". If a locale is not installed, setlocale leaves the current one in
    // place.
    for (auto* locale : { "de_DE.UTF-8", "fr_FR.UTF-8", "C" })
    {
        std::setlocale (LC_NUMERIC, locale);
        // Surrounding spaces are accepted, and upper-case "ON" reads as 1.0.
        ASSERT_TRUE (i.params->textToValue (i.plugin, 1, " 12.5 ", &v)) << locale;
        EXPECT_EQ (v, 12.5);
        ASSERT_TRUE (i.params->textToValue (i.plugin, 0, "ON", &v));
        EXPECT_EQ (v, 1.0);
    }

    std::setlocale (LC_NUMERIC, previous.c_str());
}

TEST_F (ClapBadInput, GuiCallsOutOfOrder)
{
    auto& i = makeInstance();
    ASSERT_NE (i.gui, nullptr);

    uint32_t w = 0, h = 0;
    // Before create, size, show and hide all fail, and destroy does nothing harmful.
    EXPECT_FALSE (i.gui->getSize (i.plugin, &w, &h)) << "before create";
    EXPECT_FALSE (i.gui->show (i.plugin));
    EXPECT_FALSE (i.gui->hide (i.plugin));
    i.gui->destroy (i.plugin);

    // Floating windows, the other platform's API and a null API are all refused, both when asked
    // about and when created.
    EXPECT_FALSE (i.gui->isApiSupported (i.plugin, api, true)) << "floating";
    EXPECT_FALSE (i.gui->isApiSupported (i.plugin, otherApi, false));
    EXPECT_FALSE (i.gui->isApiSupported (i.plugin, nullptr, false));
    EXPECT_FALSE (i.gui->create (i.plugin, api, true));
    EXPECT_FALSE (i.gui->create (i.plugin, otherApi, false));
    EXPECT_FALSE (i.gui->create (i.plugin, nullptr, false));

    ASSERT_TRUE (i.gui->create (i.plugin, api, false));
    // A second create, a show without a parent and a null parent are all refused.
    EXPECT_FALSE (i.gui->create (i.plugin, api, false)) << "twice";
    EXPECT_FALSE (i.gui->show (i.plugin)) << "before set_parent";
    EXPECT_FALSE (i.gui->setParent (i.plugin, nullptr));

    HostAbi::GuiWindow wrong {};
    wrong.api = otherApi;
    wrong.ptr = &wrong;
    // The parent is refused when its API differs or when its handle is null.
    EXPECT_FALSE (i.gui->setParent (i.plugin, &wrong));

    HostAbi::GuiWindow zero {};
    zero.api = api;
    zero.ptr = nullptr;
    EXPECT_FALSE (i.gui->setParent (i.plugin, &zero));

    EXPECT_FALSE (i.gui->getSize (i.plugin, nullptr, &h));
    i.gui->destroy (i.plugin);
    // Destroying twice must be harmless.
    i.gui->destroy (i.plugin);
}

TEST_F (ClapBadInput, DestroyWhileActiveAndCallbacksWeNeverRegistered)
{
    auto& i = makeInstance();
    ASSERT_TRUE (activate (i));

    const auto* timers = i.extension<HostAbi::PluginTimerSupport> (HostAbi::ids::timerSupport);
    const auto* fds = i.extension<HostAbi::PluginPosixFdSupport> (HostAbi::ids::posixFdSupport);

   #if ! defined (_WIN32)
    ASSERT_NE (timers, nullptr);
    ASSERT_NE (fds, nullptr);
    // The plug-in gets timer ids and descriptors it never registered, including the invalid id and
    // -1, and must ignore them.
    timers->onTimer (i.plugin, 9999);
    timers->onTimer (i.plugin, HostAbi::invalidId);
    fds->onFd (i.plugin, 0, HostAbi::fdRead);
    fds->onFd (i.plugin, -1, HostAbi::fdRead);
   #else
    // On Windows neither extension is offered.
    EXPECT_EQ (timers, nullptr);
    EXPECT_EQ (fds, nullptr);
   #endif

    // Destroyed while active and processing, with its window created: it closes everything itself.
    ASSERT_NE (i.gui, nullptr);
    ASSERT_TRUE (i.gui->create (i.plugin, api, false));
    i.destroy();
    // Destroying the instance while active, processing and holding a window must release every
    // timer it registered with the host.
    EXPECT_EQ (host.timerCount(), 0u);
}

class ClapBareHost : public ClapHostTest
{
protected:
    // This host offers no extensions, so the plug-in must work without timers, descriptors or host
    // callbacks.
    ClapBareHost() : ClapHostTest (Options::none()) {}
};

TEST_F (ClapBareHost, AHostOfferingNoExtensionsStillGetsAWorkingPlugin)
{
    auto& i = makeInstance();
    ASSERT_NE (i.params, nullptr);
    ASSERT_NE (i.state, nullptr);
    ASSERT_TRUE (activate (i));

    EventList events;
    events.addValue (9, 128.0);
    // With bypass on, the right channel leaves unchanged, while the value event for id 9 still
    // lands.
    events.addValue (hostBypassId, 1.0);
    StereoBlock block (64, false);
    EventSink sink;
    EXPECT_EQ (host.processOnAudioThread (i.plugin, block.process (events.in(), sink.out())), HostAbi::processContinue);
    EXPECT_EQ (block.outRight, block.inRight);
    EXPECT_NEAR (valueOf (i, 9), 128.0, 0.01);

    MemoryOut out;
    ASSERT_TRUE (i.state->save (i.plugin, &out.stream));
    MemoryIn in (out.bytes);
    EXPECT_TRUE (i.state->load (i.plugin, &in.stream));
    // After the load and some pumping, this host's rescan counter must still be zero.
    host.pump (i.plugin, 30);
    EXPECT_EQ (host.rescans.load(), 0);
}
