// libFuzzer target: any datagram, read as the receiver reads it, and both of its report texts parsed as
// the processor parses them. Nothing may crash, hang, overflow or read out of bounds.

#include "SmallStackRunner.h"
#include "link/StreamDatagram.h"
#include "processor/DeviceReport.h"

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
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static auto* runner = new SmallStackRunner (parseAsTheProcessorDoes);   // never ended: libFuzzer leaves by exit()
    runner->run (data, size);
    return 0;
}
