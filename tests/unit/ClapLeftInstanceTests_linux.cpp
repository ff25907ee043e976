// A CLAP instance whose destroy gave up (the host destroyed it from a thread of its own, while JUCE's message
// thread is the host's main thread) against a host that frees its side as soon as destroy returns: every
// structure the host handed over, the host itself, its window, timer and descriptor services, lies on a page
// that turns unreadable then. From that moment the instance neither reads those structures nor calls the host,
// whatever it still does on JUCE's message thread.
#include "support/StubProcessor.h"
#include "support/TestSupport.h"
#include "support/UnreadablePage.h"
#include "ClapAbi.h"
#include "ClapPlugin.h"
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <atomic>
#include <dlfcn.h>
#include <thread>
#include <unistd.h>

namespace
{
    struct ResizingEditor : juce::AudioProcessorEditor
    {
        explicit ResizingEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p)  { setSize (400, 200); }
        void paint (juce::Graphics& g) override   { g.fillAll (juce::Colours::darkgrey); }
    };

    struct KnobProcessor : TestSupport::StubProcessor
    {
        KnobProcessor()
        {
            addParameter (knob = new juce::AudioParameterFloat (juce::ParameterID { "1", 1 }, "Knob", 0.0f, 1.0f, 0.5f));
        }

        juce::AudioProcessorEditor* createEditor() override    { return new ResizingEditor (*this); }
        bool hasEditor() const override                        { return true; }

        juce::AudioParameterFloat* knob = nullptr;
    };

    /** The host's side. Its functions reach the test through `current`, never through the host's memory,
        so that every access to the page after it is freed is the instance's own. */
    struct PagedHost
    {
        static inline std::atomic<PagedHost*> current { nullptr };

        PagedHost()
        {
            current = this;
            ClapAbi::Host h {};
            h.clapVersion = ClapAbi::version;
            h.name = h.vendor = h.url = h.version = "";
            h.getExtension = [] (const ClapAbi::Host*, const char* id) -> const void*
            {
                auto& self = *current.load();
                self.called();
                const juce::String name (id);
                if (name == ClapAbi::ids::params)          return self.params;
                if (name == ClapAbi::ids::gui)             return self.gui;
                if (name == ClapAbi::ids::timerSupport)    return self.timers;
                if (name == ClapAbi::ids::posixFdSupport)  return self.fds;
                return nullptr;
            };
            h.requestRestart = h.requestProcess = h.requestCallback = [] (const ClapAbi::Host*) { current.load()->called(); };

            // Placed first: the host itself, then each service it offers.
            host = page.place (h);
            params = page.place (ClapAbi::HostParams {
                [] (const ClapAbi::Host*, uint32_t) { current.load()->called(); },
                [] (const ClapAbi::Host*, ClapAbi::Id, uint32_t) { current.load()->called(); },
                [] (const ClapAbi::Host*) { current.load()->called(); } });
            gui = page.place (ClapAbi::HostGui {
                [] (const ClapAbi::Host*) { current.load()->called(); },
                [] (const ClapAbi::Host*, uint32_t, uint32_t) { current.load()->called(); return true; },
                [] (const ClapAbi::Host*) { current.load()->called(); return true; },
                [] (const ClapAbi::Host*) { current.load()->called(); return true; },
                [] (const ClapAbi::Host*, bool) { current.load()->called(); } });
            timers = page.place (ClapAbi::HostTimerSupport {
                [] (const ClapAbi::Host*, uint32_t, ClapAbi::Id* id) { current.load()->called(); *id = 7; return true; },
                [] (const ClapAbi::Host*, ClapAbi::Id) { current.load()->called(); return true; } });
            fds = page.place (ClapAbi::HostPosixFdSupport {
                [] (const ClapAbi::Host*, int, uint32_t) { current.load()->registration(); return true; },
                [] (const ClapAbi::Host*, int, uint32_t) { current.load()->called(); return true; },
                [] (const ClapAbi::Host*, int) { current.load()->called(); return true; } });
        }

        ~PagedHost()    { current = nullptr; }

        void called()
        {
            if (freed)
                ++callsAfterFree;
        }

        /** A registration the test may hold until the host has destroyed the instance and freed its side:
            a host's descriptor service that waits for its own destroying thread. */
        void registration()
        {
            called();

            if (holdNextRegistration.exchange (false))
            {
                registrationHeld = true;

                for (int i = 0; i < 10000 && ! freed; ++i)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        }

        /** Destroys the instance from a thread of the host's own; once destroy returns, the host's side is freed. */
        void destroyFromAHostThread (const ClapAbi::Plugin* plugin)
        {
            destroyer = std::thread ([this, plugin]
            {
                for (int i = 0; i < 10000 && holdNextRegistration && ! registrationHeld; ++i)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));

                plugin->destroy (plugin);
                page.makeUnreadable();
                freed = true;
            });
        }

        void joinDestroyer()
        {
            if (destroyer.joinable())
                destroyer.join();
        }

        TestSupport::UnreadablePage page;
        const ClapAbi::Host* host = nullptr;
        const ClapAbi::HostParams* params = nullptr;
        const ClapAbi::HostGui* gui = nullptr;
        const ClapAbi::HostTimerSupport* timers = nullptr;
        const ClapAbi::HostPosixFdSupport* fds = nullptr;

        std::atomic<bool> freed { false }, holdNextRegistration { false }, registrationHeld { false };
        std::atomic<int> callsAfterFree { 0 };
        std::thread destroyer;
    };

    const char* const noFeatures[] = { nullptr };
    const ClapAbi::PluginDescriptor descriptor { ClapAbi::version, "com.marvane.orvelrcv2", "OrvelRCv2", "Marvane",
                                                 "", "", "", "2.1.3", "", noFeatures };

    /** A descriptor of the test's own among JUCE's, as any other part of the process may add one. */
    struct ExtraDescriptor
    {
        ExtraDescriptor()
        {
            [[maybe_unused]] const auto made = ::pipe (ends);
            juce::LinuxEventLoop::registerFdCallback (ends[0], [] (int) {});
        }

        ~ExtraDescriptor()
        {
            juce::LinuxEventLoop::unregisterFdCallback (ends[0]);
            ::close (ends[0]);
            ::close (ends[1]);
        }

        int ends[2] {};
    };

    struct ClapLayerLeftInstance : ::testing::Test
    {
        void SetUp() override
        {
            // Hosts install an X error handler of their own; JUCE, in a plug-in, leaves that to the host.
            using Handler = int (*) (void*, void*);
            if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
                if (auto* setHandler = reinterpret_cast<Handler (*) (Handler)> (dlsym (x11, "XSetErrorHandler")))
                    setHandler ([] (void*, void*) { return 0; });

            plugin = OrvelClap::ClapPlugin::create (host.host, &descriptor, []
            {
                return std::unique_ptr<juce::AudioProcessor> (std::make_unique<KnobProcessor>());
            });
            ASSERT_NE (plugin, nullptr);
            ASSERT_TRUE (plugin->init (plugin));
        }

        void TearDown() override
        {
            host.joinDestroyer();

            // Ended here, on the message thread, as no host would: the process then ends without it. Its
            // window closes and its loop stops, still reading nothing of the host's.
            if (plugin != nullptr)
                plugin->destroy (plugin);

            EXPECT_EQ (host.page.accesses(), 0) << "the left instance read the host's structures";
            EXPECT_EQ (host.callsAfterFree.load(), 0) << "the left instance called the host after its destroy";
        }

        KnobProcessor& processor() const
        {
            return *static_cast<KnobProcessor*> (OrvelClap::ClapPlugin::from (plugin)->getProcessor());
        }

        PagedHost host;
        const ClapAbi::Plugin* plugin = nullptr;
    };
}

// The host's main thread is inside one of the host's own calls (it registers JUCE's descriptors on the loop's
// first attach) while its other thread destroys the instance and frees its side; the call returns after that.
// The instance may not go on from there into the host's next function.
TEST_F (ClapLayerLeftInstance, AHostCallUnderWayWhenDestroyGivesUpIsTheLastOne)
{
    ExtraDescriptor extra;   // at least two descriptors to register: JUCE's message queue's and this one
    host.holdNextRegistration = true;
    host.destroyFromAHostThread (plugin);

    plugin->onMainThread (plugin);   // attaches the loop: the first registration waits for the destroy

    EXPECT_TRUE (host.registrationHeld.load());
    EXPECT_TRUE (host.freed.load());
}

// A left instance whose window is open, parented in the host's and shown: the window resizes itself, a knob
// is turned in it, JUCE's descriptors change, and at last the instance ends with its window.
TEST_F (ClapLayerLeftInstance, ItsWindowKnobsAndLoopReadNothingOfTheHost)
{
    const auto* gui = static_cast<const ClapAbi::PluginGui*> (plugin->getExtension (plugin, ClapAbi::ids::gui));
    ASSERT_NE (gui, nullptr);
    ASSERT_TRUE (gui->create (plugin, ClapAbi::ids::guiX11, false));

    juce::Component hostWindow;
    hostWindow.setSize (800, 600);
    hostWindow.addToDesktop (0);
    hostWindow.setVisible (true);
    ClapAbi::GuiWindow parent {};
    parent.api = ClapAbi::ids::guiX11;
    parent.x11 = (unsigned long) (juce::pointer_sized_uint) hostWindow.getWindowHandle();
    ASSERT_TRUE (gui->setParent (plugin, &parent));
    ASSERT_TRUE (gui->show (plugin));
    TestSupport::pumpFor (50);

    host.destroyFromAHostThread (plugin);
    ASSERT_TRUE (TestSupport::pumpUntil ([this] { return host.freed.load(); }, 15000));

    auto* editor = processor().getActiveEditor();
    ASSERT_NE (editor, nullptr);
    editor->setSize (500, 300);

    auto& knob = *processor().knob;
    knob.beginChangeGesture();
    knob.setValueNotifyingHost (0.9f);
    knob.endChangeGesture();

    std::thread unitReport ([&knob] { knob.setValueNotifyingHost (0.1f); });
    unitReport.join();

    {
        ExtraDescriptor extra;
        TestSupport::pumpFor (50);
    }

    TestSupport::pumpFor (100);
}
