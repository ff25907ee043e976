/*
 * Declares the binary interface between a CLAP host and a plugin as plain C structs of data and
 * function pointers. The entry's getFactory hands out a PluginFactory, whose createPlugin builds
 * Plugin objects. Each side then asks the other for extension tables through getExtension, using
 * the strings in ids. Plugin and Host each carry an opaque data pointer, and every function
 * pointer receives its own struct first, so each call can reach that instance's state. The
 * static_asserts at the end fix sizes and offsets to 8-byte pointers, so a build with 4-byte
 * pointers fails to compile here.
 */
#pragma once

// The CLAP 1.2 C ABI, declared from the public standard's facts: plain C structs with natural alignment.
// The offsets are checked below, so a wrong declaration fails to compile rather than to load.

#include <cstddef>
#include <cstdint>

namespace ClapAbi
{
    using Id = uint32_t;
    // All 32 bits set, the largest value an Id can hold.
    constexpr Id invalidId = 0xFFFFFFFFu;

    // Three uint32_t with no padding, 12 bytes. When it leads a struct of pointers, 4 bytes of
    // padding follow, which is why the first pointer after it sits at offset 16.
    struct Version { uint32_t major, minor, revision; };
    constexpr Version version { 1, 2, 10 };

    struct Host;
    struct Plugin;

    // After the 12-byte Version and 4 bytes of padding come nine 8-byte pointers: id at 16,
    // features at 16 + 8 × 8 = 80, size 88.
    struct PluginDescriptor
    {
        Version clapVersion;
        const char* id;
        const char* name;
        const char* vendor;
        const char* url;
        const char* manualUrl;
        const char* supportUrl;
        const char* version;
        const char* description;
        // Points to an array of C strings, not to a single string.
        const char* const* features;
    };

    struct PluginEntry
    {
        Version clapVersion;
        bool (*init) (const char* pluginPath);
        void (*deinit)();
        // The result is untyped; for the id ids::pluginFactory it is read as a PluginFactory.
        const void* (*getFactory) (const char* factoryId);
    };

    // Each function gets the factory itself as its first argument, so it needs no global state to
    // find its own data.
    struct PluginFactory
    {
        uint32_t (*getPluginCount) (const PluginFactory*);
        const PluginDescriptor* (*getPluginDescriptor) (const PluginFactory*, uint32_t index);
        // The Host pointer is given at creation, so the new plugin can reach host extensions
        // through Host::getExtension.
        const Plugin* (*createPlugin) (const PluginFactory*, const Host*, const char* pluginId);
    };

    struct Process;

    // desc at 0 and pluginData at 8, then ten function pointers from offset 16 to 88, for 96
    // bytes.
    struct Plugin
    {
        const PluginDescriptor* desc;
        // Opaque to the interface; only the plugin's own functions give it meaning.
        void* pluginData;
        bool (*init) (const Plugin*);
        void (*destroy) (const Plugin*);
        bool (*activate) (const Plugin*, double sampleRate, uint32_t minFrames, uint32_t maxFrames);
        void (*deactivate) (const Plugin*);
        bool (*startProcessing) (const Plugin*);
        void (*stopProcessing) (const Plugin*);
        void (*reset) (const Plugin*);
        int32_t (*process) (const Plugin*, const Process*);
        // Looked up by the strings in ids; for example, ids::params yields a PluginParams table,
        // or null where the plugin lacks it.
        const void* (*getExtension) (const Plugin*, const char* id);
        void (*onMainThread) (const Plugin*);
    };

    // Version and padding take 16 bytes, hostData is at 16 and the four strings at 24 to 48.
    // getExtension is at 56 and the three request functions at 64, 72 and 80, for 88 bytes.
    struct Host
    {
        Version clapVersion;
        void* hostData;
        const char* name;
        const char* vendor;
        const char* url;
        const char* version;
        const void* (*getExtension) (const Host*, const char* id);
        void (*requestRestart) (const Host*);
        void (*requestProcess) (const Host*);
        void (*requestCallback) (const Host*);
    };

    //==============================================================================
    enum ProcessStatus : int32_t { processError = 0, processContinue = 1, processContinueIfNotQuiet = 2,
                                   processTail = 3, processSleep = 4 };

    // data32 and data64 are separate pointers to per-channel arrays. channelCount sits at 16,
    // latency at 20 and the 64-bit constantMask at 24, for 32 bytes.
    struct AudioBuffer
    {
        float** data32;
        double** data64;
        uint32_t channelCount;
        uint32_t latency;
        // 64 bits wide, so it holds one bit for each of at most 64 channels.
        uint64_t constantMask;
    };

    // Sixteen bytes of 4-byte-aligned fields. spaceId together with type tells which event struct
    // the header begins, and size gives that struct's full length.
    struct EventHeader
    {
        uint32_t size;
        uint32_t time;
        uint16_t spaceId;
        uint16_t type;
        uint32_t flags;
    };

    // With this space, eventParamValue selects ParamValueEvent and the two gesture types select
    // ParamGestureEvent.
    constexpr uint16_t coreEventSpace = 0;
    enum EventType : uint16_t { eventParamValue = 5, eventParamMod = 6, eventParamGestureBegin = 7,
                                eventParamGestureEnd = 8, eventTransport = 9, eventMidi = 10 };

    // header 0..16, paramId 16, 4 bytes of padding, cookie 24, noteId 32, portIndex 36, channel
    // 38, key 40. Then 6 bytes of padding align value to 48, for 56 bytes.
    struct ParamValueEvent
    {
        EventHeader header;
        Id paramId;
        void* cookie;
        int32_t noteId;
        int16_t portIndex;
        int16_t channel;
        int16_t key;
        double value;
    };

    // 16-byte header plus a 4-byte id. No member needs 8-byte alignment, so there is no trailing
    // padding and the size is 20.
    struct ParamGestureEvent
    {
        EventHeader header;
        Id paramId;
    };

    // The list reaches its storage through ctx; get takes an index from 0 up to the result of size
    // minus one.
    struct InputEvents
    {
        void* ctx;
        uint32_t (*size) (const InputEvents*);
        const EventHeader* (*get) (const InputEvents*, uint32_t index);
    };

    struct OutputEvents
    {
        void* ctx;
        // Returns false when the list does not take the event.
        bool (*tryPush) (const OutputEvents*, const EventHeader*);
    };

    // steadyTime at 0, framesCount at 8 and 4 bytes of padding. The six pointers and counts run
    // from 16 to 56, for 64 bytes.
    struct Process
    {
        int64_t steadyTime;
        uint32_t framesCount;
        // Untyped here: no transport struct is declared in this header.
        const void* transport;
        const AudioBuffer* audioInputs;
        AudioBuffer* audioOutputs;
        uint32_t audioInputsCount;
        uint32_t audioOutputsCount;
        const InputEvents* inEvents;
        const OutputEvents* outEvents;
    };

    //==============================================================================
    constexpr uint32_t portIsMain = 1u << 0;

    // name fills 4..260, flags 260 and channelCount 264. Four bytes of padding align portType to
    // 272, and inPlacePair at 280 ends at 284, rounded up to 288.
    struct AudioPortInfo
    {
        Id id;
        // A fixed 256-byte buffer inside the caller's struct, so no string ownership crosses the
        // interface.
        char name[256];
        uint32_t flags;
        uint32_t channelCount;
        const char* portType;
        Id inPlacePair;
    };

    struct PluginAudioPorts
    {
        uint32_t (*count) (const Plugin*, bool isInput);
        // Fills the caller's AudioPortInfo; index counts ports of one direction, chosen by
        // isInput.
        bool (*get) (const Plugin*, uint32_t index, bool isInput, AudioPortInfo*);
    };

    //==============================================================================
    enum ParamFlags : uint32_t
    {
        // The bits are not contiguous: 6 to 9 and 11 to 14 are unused, and paramIsModulatable is
        // bit 10.
        paramIsStepped = 1u << 0,
        paramIsPeriodic = 1u << 1,
        paramIsHidden = 1u << 2,
        paramIsReadonly = 1u << 3,
        paramIsBypass = 1u << 4,
        paramIsAutomatable = 1u << 5,
        paramIsModulatable = 1u << 10,
        paramRequiresProcess = 1u << 15,
        paramIsEnum = 1u << 16
    };

    // id 0, flags 4, cookie 8, name 16..272, module 272..1296. The three doubles follow at 1296,
    // 1304 and 1312, for 1320 bytes.
    struct ParamInfo
    {
        Id id;
        uint32_t flags;
        // Same type as ParamValueEvent::cookie, so a value given here can come back in events.
        void* cookie;
        char name[256];
        char module[1024];
        double minValue;
        double maxValue;
        double defaultValue;
    };

    struct PluginParams
    {
        uint32_t (*count) (const Plugin*);
        bool (*getInfo) (const Plugin*, uint32_t index, ParamInfo*);
        bool (*getValue) (const Plugin*, Id, double*);
        // Writes a C string into out, which holds capacity bytes.
        bool (*valueToText) (const Plugin*, Id, double value, char* out, uint32_t capacity);
        bool (*textToValue) (const Plugin*, Id, const char* text, double* out);
        // Takes both event lists like process does, so parameter events can pass without an audio
        // call.
        void (*flush) (const Plugin*, const InputEvents*, const OutputEvents*);
    };

    // Single bits, combined with bitwise or for HostParams::rescan and clear.
    enum ParamRescanFlags : uint32_t { rescanValues = 1u << 0, rescanText = 1u << 1, rescanInfo = 1u << 2,
                                       rescanAll = 1u << 3 };

    // Three function pointers, 24 bytes.
    struct HostParams
    {
        void (*rescan) (const Host*, uint32_t flags);
        void (*clear) (const Host*, Id, uint32_t flags);
        void (*requestFlush) (const Host*);
    };

    //==============================================================================
    struct InputStream
    {
        void* ctx;
        // Returns a signed byte count for a request of size bytes into buffer.
        int64_t (*read) (const InputStream*, void* buffer, uint64_t size);
    };

    struct OutputStream
    {
        void* ctx;
        int64_t (*write) (const OutputStream*, const void* buffer, uint64_t size);
    };

    // save and load reach the bytes only through the stream's function and its ctx.
    struct PluginState
    {
        bool (*save) (const Plugin*, const OutputStream*);
        bool (*load) (const Plugin*, const InputStream*);
    };

    struct HostState
    {
        void (*markDirty) (const Host*);
    };

    //==============================================================================
    struct GuiWindow
    {
        const char* api;
        union
        {
            void* cocoa;
            unsigned long x11;
            void* win32;
            void* ptr;
        };
    };

    // Three bools at 0..2 and one byte of padding, then the two uint32_t at 4 and 8, for 12 bytes.
    struct GuiResizeHints
    {
        bool canResizeHorizontally;
        bool canResizeVertically;
        bool preserveAspectRatio;
        uint32_t aspectRatioWidth;
        uint32_t aspectRatioHeight;
    };

    // Fifteen function pointers, 15 × 8 = 120 bytes.
    struct PluginGui
    {
        bool (*isApiSupported) (const Plugin*, const char* api, bool isFloating);
        bool (*getPreferredApi) (const Plugin*, const char** api, bool* isFloating);
        bool (*create) (const Plugin*, const char* api, bool isFloating);
        void (*destroy) (const Plugin*);
        bool (*setScale) (const Plugin*, double scale);
        bool (*getSize) (const Plugin*, uint32_t* width, uint32_t* height);
        bool (*canResize) (const Plugin*);
        bool (*getResizeHints) (const Plugin*, GuiResizeHints*);
        bool (*adjustSize) (const Plugin*, uint32_t* width, uint32_t* height);
        bool (*setSize) (const Plugin*, uint32_t width, uint32_t height);
        bool (*setParent) (const Plugin*, const GuiWindow*);
        bool (*setTransient) (const Plugin*, const GuiWindow*);
        void (*suggestTitle) (const Plugin*, const char* title);
        bool (*show) (const Plugin*);
        bool (*hide) (const Plugin*);
    };

    // Five function pointers, 40 bytes.
    struct HostGui
    {
        void (*resizeHintsChanged) (const Host*);
        bool (*requestResize) (const Host*, uint32_t width, uint32_t height);
        bool (*requestShow) (const Host*);
        bool (*requestHide) (const Host*);
        void (*closed) (const Host*, bool wasDestroyed);
    };

    //==============================================================================
    struct PluginTimerSupport
    {
        void (*onTimer) (const Plugin*, Id timerId);
    };

    struct HostTimerSupport
    {
        // Writes the new id into timerId; that id later comes back through
        // PluginTimerSupport::onTimer and goes to unregisterTimer.
        bool (*registerTimer) (const Host*, uint32_t periodMs, Id* timerId);
        bool (*unregisterTimer) (const Host*, Id timerId);
    };

    // Bits combined for registerFd and modifyFd and passed back in onFd's flags.
    enum PosixFdFlags : uint32_t { fdRead = 1u << 0, fdWrite = 1u << 1, fdError = 1u << 2 };

    struct PluginPosixFdSupport
    {
        void (*onFd) (const Plugin*, int fd, uint32_t flags);
    };

    struct HostPosixFdSupport
    {
        bool (*registerFd) (const Host*, int fd, uint32_t flags);
        bool (*modifyFd) (const Host*, int fd, uint32_t flags);
        bool (*unregisterFd) (const Host*, int fd);
    };

    struct HostThreadCheck
    {
        bool (*isMainThread) (const Host*);
        bool (*isAudioThread) (const Host*);
    };

    // Values from 0 to 6, passed as HostLog::log's int32_t severity.
    enum LogSeverity : int32_t { logDebug = 0, logInfo = 1, logWarning = 2, logError = 3, logFatal = 4,
                                 logHostMisbehaving = 5, logPluginMisbehaving = 6 };

    struct HostLog
    {
        void (*log) (const Host*, int32_t severity, const char* message);
    };

    //==============================================================================
    namespace ids
    {
        constexpr const char* pluginFactory = "clap.plugin-factory";
        constexpr const char* audioPorts = "clap.audio-ports";
        constexpr const char* params = "clap.params";
        constexpr const char* state = "clap.state";
        constexpr const char* gui = "clap.gui";
        constexpr const char* timerSupport = "clap.timer-support";
        constexpr const char* posixFdSupport = "clap.posix-fd-support";
        constexpr const char* threadCheck = "clap.thread-check";
        constexpr const char* log = "clap.log";
        constexpr const char* portStereo = "stereo";
        constexpr const char* guiX11 = "x11";
        constexpr const char* guiWin32 = "win32";
    }

    //==============================================================================
    static_assert (sizeof (Version) == 12);
    // Version's 12 bytes plus 4 bytes of padding put init at 16. The three pointers end at 40.
    static_assert (sizeof (PluginEntry) == 40 && offsetof (PluginEntry, init) == 16
                   && offsetof (PluginEntry, deinit) == 24 && offsetof (PluginEntry, getFactory) == 32);
    static_assert (sizeof (PluginFactory) == 24);
    static_assert (sizeof (PluginDescriptor) == 88 && offsetof (PluginDescriptor, id) == 16
                   && offsetof (PluginDescriptor, features) == 80);
    static_assert (sizeof (Plugin) == 96 && offsetof (Plugin, pluginData) == 8 && offsetof (Plugin, init) == 16
                   && offsetof (Plugin, destroy) == 24 && offsetof (Plugin, activate) == 32
                   && offsetof (Plugin, deactivate) == 40 && offsetof (Plugin, startProcessing) == 48
                   && offsetof (Plugin, stopProcessing) == 56 && offsetof (Plugin, reset) == 64
                   && offsetof (Plugin, process) == 72 && offsetof (Plugin, getExtension) == 80
                   && offsetof (Plugin, onMainThread) == 88);
    static_assert (sizeof (Host) == 88 && offsetof (Host, hostData) == 16 && offsetof (Host, name) == 24
                   && offsetof (Host, getExtension) == 56 && offsetof (Host, requestRestart) == 64
                   && offsetof (Host, requestProcess) == 72 && offsetof (Host, requestCallback) == 80);
    static_assert (sizeof (Process) == 64 && offsetof (Process, framesCount) == 8
                   && offsetof (Process, transport) == 16 && offsetof (Process, audioInputs) == 24
                   && offsetof (Process, audioOutputs) == 32 && offsetof (Process, audioInputsCount) == 40
                   && offsetof (Process, audioOutputsCount) == 44 && offsetof (Process, inEvents) == 48
                   && offsetof (Process, outEvents) == 56);
    static_assert (sizeof (AudioBuffer) == 32 && offsetof (AudioBuffer, data64) == 8
                   && offsetof (AudioBuffer, channelCount) == 16 && offsetof (AudioBuffer, latency) == 20
                   && offsetof (AudioBuffer, constantMask) == 24);
    static_assert (sizeof (EventHeader) == 16 && offsetof (EventHeader, time) == 4
                   && offsetof (EventHeader, spaceId) == 8 && offsetof (EventHeader, type) == 10
                   && offsetof (EventHeader, flags) == 12);
    static_assert (sizeof (ParamValueEvent) == 56 && offsetof (ParamValueEvent, paramId) == 16
                   && offsetof (ParamValueEvent, cookie) == 24 && offsetof (ParamValueEvent, noteId) == 32
                   && offsetof (ParamValueEvent, portIndex) == 36 && offsetof (ParamValueEvent, channel) == 38
                   && offsetof (ParamValueEvent, key) == 40 && offsetof (ParamValueEvent, value) == 48);
    static_assert (sizeof (ParamGestureEvent) == 20 && offsetof (ParamGestureEvent, paramId) == 16);
    static_assert (sizeof (InputEvents) == 24 && sizeof (OutputEvents) == 16);
    static_assert (sizeof (AudioPortInfo) == 288 && offsetof (AudioPortInfo, name) == 4
                   && offsetof (AudioPortInfo, flags) == 260 && offsetof (AudioPortInfo, channelCount) == 264
                   && offsetof (AudioPortInfo, portType) == 272 && offsetof (AudioPortInfo, inPlacePair) == 280);
    static_assert (sizeof (PluginAudioPorts) == 16);
    static_assert (sizeof (ParamInfo) == 1320 && offsetof (ParamInfo, flags) == 4 && offsetof (ParamInfo, cookie) == 8
                   && offsetof (ParamInfo, name) == 16 && offsetof (ParamInfo, module) == 272
                   && offsetof (ParamInfo, minValue) == 1296 && offsetof (ParamInfo, maxValue) == 1304
                   && offsetof (ParamInfo, defaultValue) == 1312);
    // Six and three function pointers of 8 bytes each.
    static_assert (sizeof (PluginParams) == 48 && sizeof (HostParams) == 24);
    static_assert (sizeof (InputStream) == 16 && sizeof (OutputStream) == 16);
    static_assert (sizeof (PluginState) == 16 && sizeof (HostState) == 8);
    static_assert (sizeof (PluginGui) == 120 && sizeof (HostGui) == 40);
    // x11 shares offset 8 with the pointer members of the union.
    static_assert (sizeof (GuiWindow) == 16 && offsetof (GuiWindow, x11) == 8);
    static_assert (sizeof (GuiResizeHints) == 12 && offsetof (GuiResizeHints, aspectRatioWidth) == 4
                   && offsetof (GuiResizeHints, aspectRatioHeight) == 8);
    static_assert (sizeof (PluginTimerSupport) == 8 && sizeof (HostTimerSupport) == 16);
    static_assert (sizeof (PluginPosixFdSupport) == 8 && sizeof (HostPosixFdSupport) == 24);
    static_assert (sizeof (HostThreadCheck) == 16 && sizeof (HostLog) == 8);
} // namespace ClapAbi
