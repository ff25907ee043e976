// Hosts that break the thread rules: the plug-in refuses, and neither hangs nor leaves a window behind
// whose code the host unloads.
#include "Win32HostWindow.h"
#include <future>
#include <optional>

using namespace ClapHost;

namespace
{
    constexpr auto bound = std::chrono::seconds (10);

    /** Runs the call on a thread of its own and waits at most the bound, without serving the main
        thread's messages; empty when the call did not return (its thread is then left to hang). */
    template <typename Call>
    std::optional<bool> returnsInTime (Call call)
    {
        auto result = std::make_shared<std::promise<bool>>();
        auto answer = result->get_future();
        std::thread ([result, call] { result->set_value (call()); }).detach();

        if (answer.wait_for (bound) != std::future_status::ready)
            return std::nullopt;

        return answer.get();
    }

    struct WindowSearch { HINSTANCE module; int count = 0; };

    BOOL CALLBACK countIfMadeByModule (HWND window, LPARAM context)
    {
        auto& search = *reinterpret_cast<WindowSearch*> (context);

        if ((HINSTANCE) GetWindowLongPtrW (window, GWLP_HINSTANCE) == search.module)
            ++search.count;

        return TRUE;
    }

    /** The windows of this thread, top-level or inside the host's, that a module made. */
    int windowsMadeBy (void* module)
    {
        WindowSearch search { (HINSTANCE) module };

        EnumThreadWindows (GetCurrentThreadId(), [] (HWND window, LPARAM context) -> BOOL
        {
            countIfMadeByModule (window, context);
            EnumChildWindows (window, countIfMadeByModule, context);
            return TRUE;
        }, (LPARAM) &search);

        return search.count;
    }
}

TEST (ClapHostThreads, DestroyOnAWorkerThenUnloadLeavesNoWindowOfOursAndABroadcastIsHarmless)
{
    Host host;
    void* loaded = nullptr;

    {
        Module module (pluginPath());
        ASSERT_NE (module.entry(), nullptr) << module.error;
        ASSERT_TRUE (module.entry()->init (pluginPath().c_str()));
        loaded = module.nativeHandle();

        HostWindow window;
        ASSERT_NE (window.hwnd, nullptr);

        {
            Instance instance (*module.entry(), host);
            ASSERT_NE (instance.plugin, nullptr);
            host.pump (instance.plugin, 30);
            const auto parent = window.clapWindow();
            ASSERT_TRUE (instance.gui->create (instance.plugin, "win32", false));
            ASSERT_TRUE (instance.gui->setParent (instance.plugin, &parent));
            ASSERT_TRUE (instance.gui->show (instance.plugin));
            host.pump (instance.plugin, 100);
            EXPECT_GE (windowsMadeBy (loaded), 2) << "JUCE's message window and the editor's, on the main thread";

            // The host's main loop goes on meanwhile, as a DAW's does.
            std::atomic<bool> destroyed { false };
            std::thread worker ([&] { instance.destroy(); destroyed = true; });
            EXPECT_TRUE (host.pumpUntil (nullptr, [&] { return destroyed.load(); }, 10000));
            worker.join();
        }

        module.entry()->deinit();
    }

    EXPECT_EQ (windowsMadeBy (loaded), 0) << "a window whose code was unloaded";

    // Sent to every top-level window, as the system does when a setting changes: a window left behind
    // by the unloaded library takes the process down here.
    DWORD_PTR result = 0;
    SendMessageTimeoutW (HWND_BROADCAST, WM_SETTINGCHANGE, 0, (LPARAM) L"intl", SMTO_ABORTIFHUNG, 2000, &result);
    host.pump (nullptr, 100);
    EXPECT_TRUE (host.violations().empty());
}

TEST (ClapHostThreads, InitOnAThreadThatEndsThenWindowAndDestroyFromAnotherReturn)
{
    // The library stays loaded after this test: JUCE's message thread is gone, so it cannot shut down.
    Host host;
    auto* module = new Module (pluginPath());
    ASSERT_NE (module->entry(), nullptr) << module->error;
    ASSERT_TRUE (module->entry()->init (pluginPath().c_str()));
    const auto* factory = static_cast<const HostAbi::PluginFactory*> (module->entry()->getFactory (HostAbi::ids::pluginFactory));
    const auto* plugin = factory->createPlugin (factory, host.get(), "com.marvane.orvelrcv2");
    ASSERT_NE (plugin, nullptr);

    bool initialised = false;
    std::thread ([&] { initialised = plugin->init (plugin); }).join();
    ASSERT_TRUE (initialised);

    const auto* gui = static_cast<const HostAbi::PluginGui*> (plugin->getExtension (plugin, HostAbi::ids::gui));
    ASSERT_NE (gui, nullptr);

    const auto created = returnsInTime ([plugin, gui] { return gui->create (plugin, "win32", false); });
    ASSERT_TRUE (created.has_value()) << "gui.create waited for a message thread that has ended";
    EXPECT_FALSE (*created);

    const auto destroyed = returnsInTime ([plugin] { plugin->destroy (plugin); return true; });
    ASSERT_TRUE (destroyed.has_value()) << "destroy waited for a message thread that has ended";

    module->entry()->deinit();
    delete module;
}

namespace
{
    /** The window a module made inside the host's window: the plug-in's editor. */
    HWND childMadeBy (HWND parent, void* module)
    {
        for (auto child = GetWindow (parent, GW_CHILD); child != nullptr; child = GetWindow (child, GW_HWNDNEXT))
            if ((HINSTANCE) GetWindowLongPtrW (child, GWLP_HINSTANCE) == (HINSTANCE) module)
                return child;

        return nullptr;
    }

    /** The host's own window changes the editor's size, as a host's layout may. */
    void resizeBy (HWND editor, int extra)
    {
        RECT r {};
        GetClientRect (editor, &r);
        SetWindowPos (editor, nullptr, 0, 0, r.right + extra, r.bottom + extra, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

TEST (ClapHostThreads, RefusedDestroyLeavesAnInstanceThatCallsItsHostNoMore)
{
    // All three stay: the left instance lives on in the library, and its window in the host's. The host is
    // never freed either: an instance that went on calling it would use freed memory.
    auto* host = new Host();
    auto* module = new Module (pluginPath());
    ASSERT_NE (module->entry(), nullptr) << module->error;
    ASSERT_TRUE (module->entry()->init (pluginPath().c_str()));
    auto* window = new HostWindow();
    ASSERT_NE (window->hwnd, nullptr);

    Instance instance (*module->entry(), *host);
    ASSERT_NE (instance.plugin, nullptr);
    host->pump (instance.plugin, 30);
    const auto parent = window->clapWindow();
    ASSERT_TRUE (instance.gui->create (instance.plugin, "win32", false));
    ASSERT_TRUE (instance.gui->setParent (instance.plugin, &parent));
    ASSERT_TRUE (instance.gui->show (instance.plugin));
    host->pump (instance.plugin, 100);

    // While the instance is the host's, a resize of its window reaches the host.
    const auto editor = childMadeBy (window->hwnd, module->nativeHandle());
    ASSERT_NE (editor, nullptr);
    const auto resizes = host->resizeRequests.load();
    resizeBy (editor, 10);
    ASSERT_TRUE (host->pumpUntil (nullptr, [&] { return host->resizeRequests.load() > resizes; }))
        << "a resize of the editor's window does not reach the host";

    // The main thread, JUCE's message thread, serves no message meanwhile: the destroy gives up on it.
    const auto destroyed = returnsInTime ([&] { instance.destroy(); host->freeHostSide(); return true; });
    ASSERT_TRUE (destroyed.has_value()) << "destroy waited for a message thread that does not answer";

    // The message thread wakes and runs what the instance has pending; then its window is resized again.
    host->pump (nullptr, 500);
    resizeBy (editor, 20);
    host->pump (nullptr, 500);

    for (const auto& v : host->violations())
        ADD_FAILURE() << v;
}
