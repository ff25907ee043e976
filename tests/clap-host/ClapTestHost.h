#pragma once

// A CLAP host of our own (no JUCE): loads the built .clap, offers the host extensions a DAW offers (each
// switchable off), runs process on a thread of its own and records every call the plug-in makes, with
// its thread, so that a call on the wrong thread fails the test that caused it.

#include "HostAbi.h"
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ClapHost
{
    /** The built plug-in's full path (the build gives it relative to the test program). */
    std::string pluginPath();

    /** Threads of this process (Linux), -1 where unknown. */
    int countThreads();

    /** The loaded library and its entry. */
    class Module
    {
    public:
        explicit Module (const std::string& path);
        ~Module();

        const HostAbi::PluginEntry* entry() const noexcept    { return entryPoint; }
        void* nativeHandle() const noexcept                    { return handle; }
        std::string error;

    private:
        void* handle = nullptr;
        const HostAbi::PluginEntry* entryPoint = nullptr;
    };

    struct Options
    {
        bool threadCheck = true, log = true, params = true, state = true, gui = true, timers = true, fds = true;

        /** Whether a request_callback is answered with on_main_thread: some hosts take it and never call. */
        bool answersCallbacks = true;

        /** A host that offers the plug-in no extension at all, as some hosts' scanners do. */
        static Options none()
        {
            Options o;
            o.threadCheck = o.log = o.params = o.state = o.gui = o.timers = o.fds = false;
            return o;
        }
    };

    class Host
    {
    public:
        explicit Host (Options = {});
        ~Host();

        const HostAbi::Host* get() const noexcept    { return &host; }

        /** Calls the plug-in's process on a thread of its own and waits for it. */
        int32_t processOnAudioThread (const HostAbi::Plugin*, const HostAbi::Process&);

        /** Calls params.flush on the audio thread (as while active) or here (while not). */
        void flush (const HostAbi::Plugin*, const HostAbi::InputEvents*, const HostAbi::OutputEvents*, bool onAudioThread);

        /** Runs the main loop for a while: requested callbacks, due timers, ready descriptors. */
        void pump (const HostAbi::Plugin*, int milliseconds);

        /** Runs the loop until the condition holds or the time is up. */
        bool pumpUntil (const HostAbi::Plugin*, const std::function<bool()>& condition, int timeoutMs = 5000);

        std::vector<std::string> violations() const;

        /** From now on any call of the plug-in's is a violation: the host has freed its side, as it does
            once the plug-in's destroy has returned. */
        void freeHostSide()    { freed = true; }

        /** Every call the plug-in made to the host, by name, with the thread it came on. */
        struct Call { std::string name; std::thread::id thread; };
        std::vector<Call> calls() const;
        std::vector<std::string> logMessages() const;

        std::atomic<int> callbackRequests { 0 }, flushRequests { 0 }, rescans { 0 }, resizeRequests { 0 };
        std::atomic<uint32_t> lastRescanFlags { 0 };
        std::atomic<uint32_t> lastResizeWidth { 0 }, lastResizeHeight { 0 };

        size_t timerCount() const;
        std::map<int, uint32_t> registeredFds() const;

    private:
        static Host& of (const HostAbi::Host*);
        void violation (const std::string&);
        void record (const char* name);
        void requireMainThread (const char* call);
        bool onAudioThread() const;

        static const void* getExtension (const HostAbi::Host*, const char* id);
        static void requestRestart (const HostAbi::Host* h)   { of (h).record ("request_restart"); }
        static void requestProcess (const HostAbi::Host* h)   { of (h).record ("request_process"); }
        static void requestCallback (const HostAbi::Host*);
        static bool isMainThread (const HostAbi::Host*);
        static bool isAudioThread (const HostAbi::Host*);
        static void log (const HostAbi::Host*, int32_t, const char*);
        static void rescan (const HostAbi::Host*, uint32_t);
        static void clear (const HostAbi::Host*, HostAbi::Id, uint32_t);
        static void requestFlush (const HostAbi::Host*);
        static void markDirty (const HostAbi::Host*);
        static void resizeHintsChanged (const HostAbi::Host* h)   { of (h).record ("gui.resize_hints_changed"); }
        static bool requestResize (const HostAbi::Host*, uint32_t, uint32_t);
        static bool requestShow (const HostAbi::Host* h)      { of (h).record ("gui.request_show"); return false; }
        static bool requestHide (const HostAbi::Host* h)      { of (h).record ("gui.request_hide"); return false; }
        static void guiClosed (const HostAbi::Host* h, bool)  { of (h).record ("gui.closed"); }
        static bool registerTimer (const HostAbi::Host*, uint32_t, HostAbi::Id*);
        static bool unregisterTimer (const HostAbi::Host*, HostAbi::Id);
        static bool registerFd (const HostAbi::Host*, int, uint32_t);
        static bool modifyFd (const HostAbi::Host*, int, uint32_t);
        static bool unregisterFd (const HostAbi::Host*, int);

        void pollOnce (const HostAbi::Plugin*, int waitMs);

        Options options;
        HostAbi::Host host {};
        std::thread::id mainThread;
        std::atomic<std::thread::id> audioThread {};
        std::atomic<bool> insideAudioCall { false };
        std::atomic<bool> callbackPending { false };
        std::atomic<bool> freed { false };

        struct Timer { uint32_t period; std::chrono::steady_clock::time_point due; };
        mutable std::mutex lock;
        std::map<HostAbi::Id, Timer> timers;
        HostAbi::Id nextTimerId = 1;
        std::map<int, uint32_t> fds;
        std::vector<std::string> problems, messages;
        std::vector<Call> callLog;

        HostAbi::HostThreadCheck threadCheckExt { isMainThread, isAudioThread };
        HostAbi::HostLog logExt { log };
        HostAbi::HostParams paramsExt { rescan, clear, requestFlush };
        HostAbi::HostState stateExt { markDirty };
        HostAbi::HostGui guiExt { resizeHintsChanged, requestResize, requestShow, requestHide, guiClosed };
        HostAbi::HostTimerSupport timerExt { registerTimer, unregisterTimer };
        HostAbi::HostPosixFdSupport fdExt { registerFd, modifyFd, unregisterFd };
    };

    //==============================================================================
    /** Events for one call, in the host's own storage. */
    class EventList
    {
    public:
        EventList();

        void addValue (HostAbi::Id, double value, uint32_t time = 0);
        void addGesture (HostAbi::Id, bool begin);
        void addRaw (const void* event, size_t size);

        const HostAbi::InputEvents* in() const noexcept     { return &input; }

    private:
        static uint32_t size (const HostAbi::InputEvents*);
        static const HostAbi::EventHeader* get (const HostAbi::InputEvents*, uint32_t);

        std::vector<std::vector<uint64_t>> events;   // 8-byte aligned copies
        HostAbi::InputEvents input {};
    };

    /** What the plug-in pushed, with an optional limit after which it refuses. */
    class EventSink
    {
    public:
        EventSink();

        struct Event { uint16_t type; HostAbi::Id id; double value; int32_t noteId; int16_t port, channel, key; };

        std::vector<Event> events;
        int acceptLimit = -1;

        const HostAbi::OutputEvents* out() const noexcept   { return &output; }

    private:
        static bool tryPush (const HostAbi::OutputEvents*, const HostAbi::EventHeader*);
        HostAbi::OutputEvents output {};
    };

    //==============================================================================
    /** A stereo block, in place or with separate buffers. */
    struct StereoBlock
    {
        StereoBlock (uint32_t frames, bool inPlace);

        HostAbi::Process process (const HostAbi::InputEvents* in = nullptr, const HostAbi::OutputEvents* out = nullptr);

        uint32_t frames;
        std::vector<float> inLeft, inRight, outLeft, outRight;
        float* inPtrs[2];
        float* outPtrs[2];
        HostAbi::AudioBuffer input {}, output {};
    };

    //==============================================================================
    /** One plug-in instance from the factory, with its extensions. */
    struct Instance
    {
        Instance (const HostAbi::PluginEntry&, Host&);
        ~Instance();

        void destroy();

        template <typename T>
        const T* extension (const char* id) const
        {
            return plugin != nullptr ? static_cast<const T*> (plugin->getExtension (plugin, id)) : nullptr;
        }

        Host& host;
        const HostAbi::PluginFactory* factory = nullptr;
        const HostAbi::Plugin* plugin = nullptr;
        const HostAbi::PluginParams* params = nullptr;
        const HostAbi::PluginState* state = nullptr;
        const HostAbi::PluginAudioPorts* ports = nullptr;
        const HostAbi::PluginGui* gui = nullptr;
    };

    //==============================================================================
    /** Streams over memory, moving at most `chunk` bytes per call. */
    struct MemoryOut
    {
        explicit MemoryOut (uint64_t chunk = ~0ull);
        std::vector<uint8_t> bytes;
        uint64_t chunk;
        int failAfterCalls = -1;
        HostAbi::OutputStream stream {};
        static int64_t write (const HostAbi::OutputStream*, const void*, uint64_t);
    };

    struct MemoryIn
    {
        MemoryIn (std::vector<uint8_t> data, uint64_t chunk = ~0ull);
        std::vector<uint8_t> bytes;
        uint64_t chunk, position = 0;
        bool failWithError = false;
        HostAbi::InputStream stream {};
        static int64_t read (const HostAbi::InputStream*, void*, uint64_t);
    };
} // namespace ClapHost
