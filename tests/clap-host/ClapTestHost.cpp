/*
 * Implements the test host that a plug-in sees through its ABI, plus the buffers, event lists and
 * streams that tests hand to it. Each host callback gets back to its Host through hostData, logs
 * the call, checks the thread rules and collects any broken rule as a violation text instead of
 * failing at once. Tests read those results afterwards through accessors that copy under the same
 * lock the callbacks use. Audio and flush calls run on short-lived threads that are marked as the
 * audio thread while they run, so the thread checks can tell them from the main thread. Event
 * lists, sinks and memory streams each point their C struct's ctx at themselves, so their static
 * callbacks work only while the object stays where it is.
 */
#include "ClapTestHost.h"
#include <algorithm>
#include <cmath>
#include <sstream>

namespace ClapHost
{
namespace
{
    // std::thread::id has no to_string, so it goes through a stream; the text lets a violation
    // name the thread that broke the rule.
    std::string threadName (std::thread::id id)
    {
        std::ostringstream s;
        s << id;
        return s.str();
    }
}

// The constructing thread becomes the main thread for every later check, so a Host must be built
// on the thread the test treats as main. hostData is how of() finds this object again from inside
// a callback.
Host::Host (Options o) : options (o), mainThread (std::this_thread::get_id())
{
    host.clapVersion = HostAbi::version;
    host.hostData = this;
    host.name = "Orvel test host";
    host.vendor = "Marvane";
    host.url = "";
    host.version = "1.0";
    host.getExtension = getExtension;
    host.requestRestart = requestRestart;
    host.requestProcess = requestProcess;
    host.requestCallback = requestCallback;
}

Host::~Host() = default;

// Works only on a host struct whose hostData the constructor set.
Host& Host::of (const HostAbi::Host* h)   { return *static_cast<Host*> (h->hostData); }

void Host::violation (const std::string& text)
{
    // problems is read by violations() from the test thread while the plug-in may append from its
    // own threads.
    const std::lock_guard<std::mutex> l (lock);
    problems.push_back (text + " (thread " + threadName (std::this_thread::get_id()) + ")");
}

void Host::requireMainThread (const char* call)
{
    // Records and returns rather than asserting, so the test runs on and the broken rule shows up
    // later in violations().
    if (std::this_thread::get_id() != mainThread)
        violation (std::string (call) + " called off the main thread");
}

// audioThread holds a default id outside processOnAudioThread and flush, and a default id matches
// no running thread, so this is false between blocks.
bool Host::onAudioThread() const   { return std::this_thread::get_id() == audioThread.load(); }

void Host::record (const char* name)
{
    // Checked before taking the lock, because violation() takes the same non-recursive mutex. The
    // call is still logged after the flag.
    if (freed)
        violation (std::string (name) + " called after destroy returned");

    const std::lock_guard<std::mutex> l (lock);
    callLog.push_back ({ name, std::this_thread::get_id() });
}

// Each accessor returns a copy, so a caller can iterate while plug-in threads keep appending.
std::vector<Host::Call> Host::calls() const          { const std::lock_guard<std::mutex> l (lock); return callLog; }
std::vector<std::string> Host::violations() const    { const std::lock_guard<std::mutex> l (lock); return problems; }
std::vector<std::string> Host::logMessages() const   { const std::lock_guard<std::mutex> l (lock); return messages; }
size_t Host::timerCount() const                      { const std::lock_guard<std::mutex> l (lock); return timers.size(); }
std::map<int, uint32_t> Host::registeredFds() const  { const std::lock_guard<std::mutex> l (lock); return fds; }

const void* Host::getExtension (const HostAbi::Host* h, const char* id)
{
    of (h).record ("get_extension");
    auto& self = of (h);
    // A null id becomes an empty name instead of being read.
    const std::string name (id != nullptr ? id : "");

    // An extension is offered only when its id matches and the Options enable it; a disabled one
    // answers null, as a host without it would.
    if (name == HostAbi::ids::threadCheck && self.options.threadCheck)   return &self.threadCheckExt;
    if (name == HostAbi::ids::log && self.options.log)                   return &self.logExt;
    if (name == HostAbi::ids::params && self.options.params)             return &self.paramsExt;
    if (name == HostAbi::ids::state && self.options.state)               return &self.stateExt;
    if (name == HostAbi::ids::gui && self.options.gui)                   return &self.guiExt;
    if (name == HostAbi::ids::timerSupport && self.options.timers)       return &self.timerExt;
    if (name == HostAbi::ids::posixFdSupport && self.options.fds)        return &self.fdExt;
    return nullptr;
}

void Host::requestCallback (const HostAbi::Host* h)
{
    of (h).record ("request_callback");
    auto& self = of (h);
    ++self.callbackRequests;

    // The request is counted for every host kind, but only a host that answers callbacks marks one
    // as pending.
    if (self.options.answersCallbacks)
        self.callbackPending = true;
}

bool Host::isMainThread (const HostAbi::Host* h)
{
    // The thread checks are not written to the call log, though a call after the host was freed is
    // still flagged.
    if (of (h).freed)
        of (h).violation ("thread_check.is_main_thread called after destroy returned");

    return std::this_thread::get_id() == of (h).mainThread;
}

bool Host::isAudioThread (const HostAbi::Host* h)
{
    if (of (h).freed)
        of (h).violation ("thread_check.is_audio_thread called after destroy returned");

    return of (h).onAudioThread();
}

void Host::log (const HostAbi::Host* h, int32_t severity, const char* message)
{
    of (h).record ("log.log");
    auto& self = of (h);
    const std::lock_guard<std::mutex> l (self.lock);
    // Severity 2 with message "x" is stored as "2: x"; a null message becomes "(null)".
    self.messages.push_back (std::to_string (severity) + ": " + (message != nullptr ? message : "(null)"));
}

void Host::rescan (const HostAbi::Host* h, uint32_t flags)
{
    of (h).record ("params.rescan");
    auto& self = of (h);
    self.requireMainThread ("params.rescan");
    // Only the latest flags are kept; rescans counts every call.
    self.lastRescanFlags = flags;
    ++self.rescans;
}

void Host::clear (const HostAbi::Host* h, HostAbi::Id, uint32_t)   { of (h).record ("params.clear"); of (h).requireMainThread ("params.clear"); }

void Host::requestFlush (const HostAbi::Host* h)
{
    of (h).record ("params.request_flush");
    auto& self = of (h);

    // The two checks catch different cases: a flush with audio false runs on the caller's thread,
    // so only insideAudioCall shows that this call came from inside it.
    if (self.onAudioThread())
        self.violation ("params.request_flush from the audio thread");

    if (self.insideAudioCall)
        self.violation ("params.request_flush during process or flush");

    ++self.flushRequests;
}

void Host::markDirty (const HostAbi::Host* h)   { of (h).record ("state.mark_dirty"); of (h).requireMainThread ("state.mark_dirty"); }

bool Host::requestResize (const HostAbi::Host* h, uint32_t width, uint32_t height)
{
    of (h).record ("gui.request_resize");
    auto& self = of (h);
    self.lastResizeWidth = width;
    self.lastResizeHeight = height;
    ++self.resizeRequests;
    // Every request is granted; the last size overwrites earlier ones.
    return true;
}

bool Host::registerTimer (const HostAbi::Host* h, uint32_t period, HostAbi::Id* id)
{
    of (h).record ("timer_support.register_timer");
    auto& self = of (h);
    self.requireMainThread ("timer_support.register_timer");

    // A null id fails without using up an id.
    if (id == nullptr)
        return false;

    const std::lock_guard<std::mutex> l (self.lock);
    *id = self.nextTimerId++;
    // As hosts may, a short period is lengthened to the host's own tick.
    const auto effective = std::max<uint32_t> (period, 10);
    self.timers[*id] = { effective, std::chrono::steady_clock::now() + std::chrono::milliseconds (effective) };
    return true;
}

bool Host::unregisterTimer (const HostAbi::Host* h, HostAbi::Id id)
{
    of (h).record ("timer_support.unregister_timer");
    auto& self = of (h);
    self.requireMainThread ("timer_support.unregister_timer");
    const std::lock_guard<std::mutex> l (self.lock);
    // True only if the id was registered, so a second unregister of the same id returns false.
    return self.timers.erase (id) == 1;
}

bool Host::registerFd (const HostAbi::Host* h, int fd, uint32_t flags)
{
    of (h).record ("posix_fd_support.register_fd");
    auto& self = of (h);
    self.requireMainThread ("posix_fd_support.register_fd");

    if (flags != HostAbi::fdRead)
        self.violation ("descriptor " + std::to_string (fd) + " registered for " + std::to_string (flags) + ", not READ only");

    const std::lock_guard<std::mutex> l (self.lock);
    // emplace leaves an existing entry alone: registering an fd twice returns false and keeps the
    // first flags.
    return self.fds.emplace (fd, flags).second;
}

bool Host::modifyFd (const HostAbi::Host* h, int fd, uint32_t flags)
{
    of (h).record ("posix_fd_support.modify_fd");
    auto& self = of (h);
    self.requireMainThread ("posix_fd_support.modify_fd");

    if (flags != HostAbi::fdRead)
        self.violation ("descriptor " + std::to_string (fd) + " modified to " + std::to_string (flags));

    const std::lock_guard<std::mutex> l (self.lock);
    auto it = self.fds.find (fd);

    // An fd that was never registered is refused; a known one takes the new flags even after a
    // violation.
    if (it == self.fds.end())
        return false;

    it->second = flags;
    return true;
}

bool Host::unregisterFd (const HostAbi::Host* h, int fd)
{
    of (h).record ("posix_fd_support.unregister_fd");
    auto& self = of (h);
    self.requireMainThread ("posix_fd_support.unregister_fd");
    const std::lock_guard<std::mutex> l (self.lock);
    return self.fds.erase (fd) == 1;
}

int32_t Host::processOnAudioThread (const HostAbi::Plugin* plugin, const HostAbi::Process& data)
{
    int32_t status = -1;

    // A new thread per block, so each block runs under a thread id that differs from the main
    // thread's. The lambda captures by reference, which holds only because join() comes before the
    // return.
    std::thread audio ([&]
    {
        audioThread = std::this_thread::get_id();
        insideAudioCall = true;
        status = plugin->process (plugin, &data);
        insideAudioCall = false;
        audioThread = std::thread::id();
    });

    audio.join();
    return status;
}

void Host::flush (const HostAbi::Plugin* plugin, const HostAbi::InputEvents* in, const HostAbi::OutputEvents* out, bool audio)
{
    const auto* params = static_cast<const HostAbi::PluginParams*> (plugin->getExtension (plugin, HostAbi::ids::params));

    auto call = [&]
    {
        insideAudioCall = true;
        params->flush (plugin, in, out);
        insideAudioCall = false;
    };

    // Without audio the flush runs on the caller's thread, with insideAudioCall set but no audio
    // thread marked.
    if (! audio)
    {
        call();
        return;
    }

    std::thread t ([&]
    {
        audioThread = std::this_thread::get_id();
        call();
        audioThread = std::thread::id();
    });
    t.join();
}

void Host::pump (const HostAbi::Plugin* plugin, int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);

    // A pass that starts before the deadline runs to its end, so pump can overrun by up to one
    // pollOnce.
    while (std::chrono::steady_clock::now() < end)
        pollOnce (plugin, 5);
}

bool Host::pumpUntil (const HostAbi::Plugin* plugin, const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    // The condition is tested before the deadline, so a condition that already holds returns true
    // even with a zero timeout.
    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;

        pollOnce (plugin, 5);
    }

    return true;
}

//==============================================================================
EventList::EventList()
{
    // ctx points at this object, so the input struct is usable only while this EventList lives at
    // this address.
    input.ctx = this;
    input.size = size;
    input.get = get;
}

void EventList::addRaw (const void* event, size_t bytes)
{
    // Whole 64-bit words keep each event 8-byte aligned for its double field: 45 bytes round up to
    // 6 words, or 48 bytes, and the tail stays zero.
    std::vector<uint64_t> copy ((bytes + 7) / 8);
    std::memcpy (copy.data(), event, bytes);
    events.push_back (std::move (copy));
}

void EventList::addValue (HostAbi::Id id, double value, uint32_t time)
{
    HostAbi::ParamValueEvent e {};
    e.header = { (uint32_t) sizeof (e), time, HostAbi::coreEventSpace, HostAbi::eventParamValue, 0 };
    e.paramId = id;
    // -1 in note, port, channel and key means the value is not tied to one note, in CLAP's
    // wildcard sense.
    e.noteId = -1;
    e.portIndex = e.channel = e.key = -1;
    e.value = value;
    addRaw (&e, sizeof (e));
}

void EventList::addGesture (HostAbi::Id id, bool begin)
{
    HostAbi::ParamGestureEvent e {};
    e.header = { (uint32_t) sizeof (e), 0, HostAbi::coreEventSpace,
                 begin ? HostAbi::eventParamGestureBegin : HostAbi::eventParamGestureEnd, 0 };
    e.paramId = id;
    addRaw (&e, sizeof (e));
}

uint32_t EventList::size (const HostAbi::InputEvents* list)
{
    return (uint32_t) static_cast<const EventList*> (list->ctx)->events.size();
}

const HostAbi::EventHeader* EventList::get (const HostAbi::InputEvents* list, uint32_t index)
{
    const auto& events = static_cast<const EventList*> (list->ctx)->events;
    // An index past the end gives null rather than reading out of range.
    return index < events.size() ? reinterpret_cast<const HostAbi::EventHeader*> (events[index].data()) : nullptr;
}

EventSink::EventSink()
{
    output.ctx = this;
    output.tryPush = tryPush;
}

bool EventSink::tryPush (const HostAbi::OutputEvents* list, const HostAbi::EventHeader* header)
{
    auto& self = *static_cast<EventSink*> (list->ctx);

    // A negative acceptLimit means no limit; with a limit of 2, the third push is refused and not
    // stored.
    if (self.acceptLimit >= 0 && (int) self.events.size() >= self.acceptLimit)
        return false;

    Event e { header->type, 0, 0.0, 0, 0, 0, 0 };

    if (header->type == HostAbi::eventParamValue && header->size >= sizeof (HostAbi::ParamValueEvent))
    {
        const auto* v = reinterpret_cast<const HostAbi::ParamValueEvent*> (header);
        e = { header->type, v->paramId, v->value, v->noteId, v->portIndex, v->channel, v->key };
    }
    else if (header->size >= sizeof (HostAbi::ParamGestureEvent))
    {
        e.id = reinterpret_cast<const HostAbi::ParamGestureEvent*> (header)->paramId;
    }

    self.events.push_back (e);
    return true;
}

//==============================================================================
StereoBlock::StereoBlock (uint32_t n, bool inPlace)
    : frames (n), inLeft (n), inRight (n), outLeft (n), outRight (n)
{
    for (uint32_t i = 0; i < n; ++i)
    {
        // Values that no arithmetic on the way could leave bit-identical by accident.
        inLeft[i] = std::sin ((float) i * 0.37f) * 0.8f + 1.0e-30f * (float) i;
        inRight[i] = -std::cos ((float) i * 0.11f) * 0.3f;
        // Outputs start at a value no processing would produce, so a channel the plug-in never
        // wrote stands out.
        outLeft[i] = outRight[i] = 12345.0f;
    }

    inPtrs[0] = inLeft.data();
    inPtrs[1] = inRight.data();
    // In place, the output pointers alias the inputs, so the plug-in writes over its own input.
    outPtrs[0] = inPlace ? inLeft.data() : outLeft.data();
    outPtrs[1] = inPlace ? inRight.data() : outRight.data();

    input.data32 = inPtrs;
    input.channelCount = 2;
    output.data32 = outPtrs;
    output.channelCount = 2;
    output.constantMask = ~0ull;
}

HostAbi::Process StereoBlock::process (const HostAbi::InputEvents* in, const HostAbi::OutputEvents* out)
{
    HostAbi::Process p {};
    // -1 tells the plug-in that no steady time is available.
    p.steadyTime = -1;
    p.framesCount = frames;
    p.audioInputs = &input;
    p.audioOutputs = &output;
    p.audioInputsCount = 1;
    p.audioOutputsCount = 1;
    p.inEvents = in;
    p.outEvents = out;
    return p;
}

//==============================================================================
Instance::Instance (const HostAbi::PluginEntry& entry, Host& h) : host (h)
{
    factory = static_cast<const HostAbi::PluginFactory*> (entry.getFactory (HostAbi::ids::pluginFactory));

    // On a missing factory or a failed create or init, plugin stays null and no extension is
    // queried; tests check plugin before going on.
    if (factory == nullptr)
        return;

    plugin = factory->createPlugin (factory, host.get(), "com.marvane.orvelrcv2");

    if (plugin == nullptr || ! plugin->init (plugin))
    {
        plugin = nullptr;
        return;
    }

    params = extension<HostAbi::PluginParams> (HostAbi::ids::params);
    state = extension<HostAbi::PluginState> (HostAbi::ids::state);
    ports = extension<HostAbi::PluginAudioPorts> (HostAbi::ids::audioPorts);
    gui = extension<HostAbi::PluginGui> (HostAbi::ids::gui);
}

Instance::~Instance()   { destroy(); }

void Instance::destroy()
{
    // plugin is cleared after the call, so destroy() can run again, and the destructor does
    // nothing after an explicit destroy.
    if (plugin != nullptr)
        plugin->destroy (plugin);

    plugin = nullptr;
}

//==============================================================================
MemoryOut::MemoryOut (uint64_t c) : chunk (c)
{
    stream.ctx = this;
    stream.write = write;
}

int64_t MemoryOut::write (const HostAbi::OutputStream* s, const void* data, uint64_t size)
{
    auto& self = *static_cast<MemoryOut*> (s->ctx);

    // failAfterCalls 0 fails every write; a positive count lets that many writes through and then
    // fails; a negative value never fails. With 2, the third write returns -1.
    if (self.failAfterCalls == 0)
        return -1;

    if (self.failAfterCalls > 0)
        --self.failAfterCalls;

    // At most one chunk per call, so the plug-in must loop: with chunk 4, a 10-byte write stores 4
    // and returns 4.
    const auto n = std::min (size, self.chunk);
    const auto* bytes = static_cast<const uint8_t*> (data);
    self.bytes.insert (self.bytes.end(), bytes, bytes + n);
    return (int64_t) n;
}

MemoryIn::MemoryIn (std::vector<uint8_t> data, uint64_t c) : bytes (std::move (data)), chunk (c)
{
    stream.ctx = this;
    stream.read = read;
}

int64_t MemoryIn::read (const HostAbi::InputStream* s, void* buffer, uint64_t size)
{
    auto& self = *static_cast<MemoryIn*> (s->ctx);

    if (self.failWithError)
        return -1;

    // With 10 bytes, chunk 4 and position 8, a read returns 2, and every read after that returns 0
    // for the end.
    const auto n = std::min ({ size, self.chunk, (uint64_t) (self.bytes.size() - self.position) });

    if (n > 0)
        std::memcpy (buffer, self.bytes.data() + self.position, (size_t) n);

    self.position += n;
    return (int64_t) n;
}
} // namespace ClapHost
