// The CLAP window mapping in front of a processor of the test's own, whose editor is resizable with a
// fixed aspect ratio: the host's questions are answered from the editor, and the editor's own resizes
// are passed to the host.
#include "support/StubProcessor.h"
#include "support/TestSupport.h"
#include "ClapEditor.h"
#include <gtest/gtest.h>
#if JUCE_LINUX
 #include "support/UnreadablePage.h"
 #include <dlfcn.h>
#endif

namespace
{
    struct ResizableEditor : juce::AudioProcessorEditor
    {
        explicit ResizableEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p)
        {
            setResizable (true, false);
            getConstrainer()->setFixedAspectRatio (2.0);
            setResizeLimits (200, 100, 2000, 1000);
            setSize (400, 200);
        }

        void paint (juce::Graphics& g) override   { g.fillAll (juce::Colours::darkgrey); }
    };

    struct EditorProcessor : TestSupport::StubProcessor
    {
        juce::AudioProcessorEditor* createEditor() override          { return new ResizableEditor (*this); }
        bool hasEditor() const override                              { return true; }
    };

    /** Hosts install an X error handler of their own (Xlib's default ends the process); JUCE, in a plug-in,
        leaves that to the host, and asks for window-manager atoms that a bare display lacks. */
    void actAsAHostForXErrors()
    {
       #if JUCE_LINUX
        using Handler = int (*) (void*, void*);
        if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
            if (auto* setHandler = reinterpret_cast<Handler (*) (Handler)> (dlsym (x11, "XSetErrorHandler")))
                setHandler ([] (void*, void*) { return 0; });
       #endif
    }

    /** A window of ours that stands in for the host's, and its handle as the host passes it. */
    struct HostWindow
    {
        HostWindow()
        {
            window.setSize (800, 600);
            window.addToDesktop (0);
            window.setVisible (true);
            parent.api = OrvelClap::ClapEditor::nativeApi();
            parent.ptr = window.getWindowHandle();
           #if ! JUCE_WINDOWS
            parent.x11 = (unsigned long) (juce::pointer_sized_uint) window.getWindowHandle();
           #endif
        }

        juce::Component window;
        ClapAbi::GuiWindow parent {};
    };

    struct ResizeRecord
    {
        ClapAbi::Host host {};
        ClapAbi::HostGui gui {};
        std::vector<std::pair<uint32_t, uint32_t>> requests;

        ResizeRecord()
        {
            host.hostData = this;
            gui.requestResize = [] (const ClapAbi::Host* h, uint32_t w, uint32_t hgt)
            {
                static_cast<ResizeRecord*> (h->hostData)->requests.push_back ({ w, hgt });
                return true;
            };
        }
    };
}

TEST (ClapEditorMapping, AnswersFromTheEditorAndPassesItsOwnResizesToTheHost)
{
    actAsAHostForXErrors();
    EditorProcessor processor;
    ResizeRecord record;
    OrvelClap::ClapHostGate gate;
    OrvelClap::ClapEditor editor (processor, &record.host, &record.gui, gate);

    ASSERT_TRUE (editor.create (OrvelClap::ClapEditor::nativeApi(), false));
    EXPECT_EQ (processor.getActiveEditor(), editor.getEditor());
    EXPECT_TRUE (editor.canResize());

    ClapAbi::GuiResizeHints hints {};
    ASSERT_TRUE (editor.getResizeHints (&hints));
    EXPECT_TRUE (hints.canResizeHorizontally && hints.canResizeVertically && hints.preserveAspectRatio);
    EXPECT_DOUBLE_EQ ((double) hints.aspectRatioWidth / hints.aspectRatioHeight, 2.0);

    uint32_t w = 1000, h = 100;
    ASSERT_TRUE (editor.adjustSize (&w, &h));
    EXPECT_EQ (w, 2 * h) << w << "x" << h;
    EXPECT_LE (w, 2000u);

    HostWindow hostWindow;
    ASSERT_TRUE (editor.setParent (&hostWindow.parent));
    ASSERT_TRUE (editor.show());

    // The host's own resize is not reported back; the editor's own is.
    ASSERT_TRUE (editor.setSize (600, 300));
    EXPECT_TRUE (record.requests.empty());
    editor.getEditor()->setSize (500, 250);
    ASSERT_EQ (record.requests.size(), 1u);
    EXPECT_EQ (record.requests[0], std::make_pair (500u, 250u));

    TestSupport::pumpFor (50);
    editor.destroy();
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
    EXPECT_FALSE (editor.isOpen());
}

#if JUCE_LINUX
// A host whose destroy gave up on the instance frees its side once destroy returns: the editor the instance
// keeps resizes itself later and reads none of the host's structures.
TEST (ClapEditorMapping, ReadsNothingOfTheHostOnceItsGateIsClosed)
{
    actAsAHostForXErrors();
    EditorProcessor processor;
    ResizeRecord record;
    TestSupport::UnreadablePage hostsSide;
    OrvelClap::ClapHostGate gate;
    OrvelClap::ClapEditor editor (processor, hostsSide.place (record.host), hostsSide.place (record.gui), gate);
    ASSERT_TRUE (editor.create (OrvelClap::ClapEditor::nativeApi(), false));

    HostWindow hostWindow;
    ASSERT_TRUE (editor.setParent (&hostWindow.parent));
    ASSERT_TRUE (editor.show());

    editor.getEditor()->setSize (500, 250);
    ASSERT_EQ (record.requests.size(), 1u) << "while the host is there, its resize is asked for";

    gate.close (1000);
    hostsSide.makeUnreadable();
    editor.getEditor()->setSize (600, 300);
    TestSupport::pumpFor (50);

    EXPECT_EQ (hostsSide.accesses(), 0) << "the editor read the host's structures";
    EXPECT_EQ (record.requests.size(), 1u);

    editor.destroy();
}
#endif
