// libFuzzer target: any datagram, read as the receiver reads it, and both of its report texts parsed as
// the processor parses them. Nothing may crash, hang, overflow or read out of bounds.
//
// The parses run on a thread with a small stack (half a Windows host's 1 MB main thread), so that input
// nesting deep enough to exhaust a real host's stack crashes here too.

#include "link/StreamDatagram.h"
#include "processor/DeviceReport.h"
#include <condition_variable>
#include <mutex>

namespace
{
    void parseAsTheProcessorDoes (const uint8_t* data, size_t size)
    {
        const auto text = KVR::StreamDatagram::decodeLatin1 (data, size);
        KVR::DeviceReport::parse (text);

        if (const auto parts = KVR::StreamDatagram::split (text))
        {
            KVR::DeviceReport::parse (parts->knobs);
            KVR::DeviceReport::parse (parts->comp);
        }
    }

    /** One thread for the whole run, handed each input in turn (a thread per input would dominate). */
    class SmallStackParser : private juce::Thread
    {
    public:
        static constexpr size_t stackBytes = 512 * 1024;

        SmallStackParser() : juce::Thread ("report parse", stackBytes)
        {
            if (! startThread())
                __builtin_trap();
        }

        void parse (const uint8_t* d, size_t s)
        {
            std::unique_lock<std::mutex> lock (mutex);
            data = d;
            size = s;
            pending = true;
            changed.notify_all();
            changed.wait (lock, [this] { return ! pending; });
        }

    private:
        void run() override
        {
            std::unique_lock<std::mutex> lock (mutex);

            for (;;)
            {
                changed.wait (lock, [this] { return pending; });
                parseAsTheProcessorDoes (data, size);
                pending = false;
                changed.notify_all();
            }
        }

        std::mutex mutex;
        std::condition_variable changed;
        const uint8_t* data = nullptr;
        size_t size = 0;
        bool pending = false;
    };
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static auto* parser = new SmallStackParser();   // never ended: libFuzzer leaves by exit()
    parser->parse (data, size);
    return 0;
}
