#include "ClapSessionState.h"
#include "link/BoundedValueTree.h"
#include "processor/SessionRoot.h"
#include <cstring>

namespace OrvelClap
{
namespace
{
    constexpr const char* privateDataName = "JUCEPrivateData";
    constexpr size_t privateDataNameLength = 15;
    constexpr uint32_t stateMagic = 0x21324356;   // "VC2!", JUCE's binary XML header

    /** The name of the element XML text opens with (after its declaration, if any); empty when none. */
    juce::String rootElementName (const char* text, size_t length)
    {
        size_t i = 0;
        auto skipSpace = [&] { while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i; };

        skipSpace();

        if (i + 1 < length && text[i] == '<' && text[i + 1] == '?')
        {
            while (i + 1 < length && ! (text[i] == '?' && text[i + 1] == '>'))
                ++i;

            if (i + 1 >= length)
                return {};

            i += 2;
            skipSpace();
        }

        if (i >= length || text[i] != '<')
            return {};

        const auto start = ++i;

        while (i < length && std::strchr (">/ \t\r\n", text[i]) == nullptr)   // stops at a zero byte too
            ++i;

        if (i >= length || text[i] == 0)
            return {};

        return juce::String::fromUTF8 (text + start, (int) (i - start));
    }

}

ClapSessionState::ClapSessionState (Capture c, Restore r) : capture (std::move (c)), restore (std::move (r)) {}

juce::MemoryBlock ClapSessionState::makeTrailer (bool hostBypassed)
{
    juce::MemoryOutputStream out;
    out.writeInt64 (0);

    juce::ValueTree privateData (privateDataName);
    privateData.setProperty ("Bypass", juce::var (hostBypassed), nullptr);
    privateData.writeToStream (out);

    out.writeInt64 ((juce::int64) (out.getDataSize() - sizeof (juce::int64)));
    out.write (privateDataName, privateDataNameLength);
    return out.getMemoryBlock();
}

bool ClapSessionState::save (const ClapAbi::OutputStream* stream, bool hostBypassed)
{
    if (stream == nullptr || stream->write == nullptr)
        return false;

    juce::MemoryBlock blob;
    capture (blob);
    const auto trailer = makeTrailer (hostBypassed);
    blob.append (trailer.getData(), trailer.getSize());

    const auto* data = static_cast<const char*> (blob.getData());
    uint64_t written = 0;

    while (written < blob.getSize())
    {
        const auto n = stream->write (stream, data + written, blob.getSize() - written);

        if (n <= 0 || (uint64_t) n > blob.getSize() - written)
            return false;

        written += (uint64_t) n;
    }

    return true;
}

bool ClapSessionState::split (const juce::MemoryBlock& blob, size_t& stateSize, bool& hostBypassed)
{
    const auto* data = static_cast<const char*> (blob.getData());
    auto size = blob.getSize();
    hostBypassed = false;

    // JUCE's trailer, when present: [state][8 zero bytes][private tree][its size, 8 bytes][name]
    if (size >= privateDataNameLength
        && std::memcmp (data + size - privateDataNameLength, privateDataName, privateDataNameLength) == 0)
    {
        if (size < privateDataNameLength + 16)
            return false;

        const auto privateSize = juce::ByteOrder::littleEndianInt64 (data + size - privateDataNameLength - 8);
        const auto fixed = (uint64_t) privateDataNameLength + 16;

        if (privateSize > size - fixed)
            return false;

        const auto privateStart = size - fixed + 8 - (size_t) privateSize;
        const auto stateEnd = privateStart - 8;

        if (juce::ByteOrder::littleEndianInt64 (data + stateEnd) != 0)
            return false;

        // Only the small tree that JUCE writes is read; any other leaves the bypass off, as JUCE's VST3
        // wrapper does, and the processor's part still loads.
        if (privateSize > 0)
        {
            const auto tree = KVR::BoundedValueTree::read (data + privateStart, (size_t) privateSize,
                                                           KVR::BoundedValueTree::privateDataLimits);

            if (tree.hasType (privateDataName))
                hostBypassed = (bool) tree.getProperty ("Bypass", false);
        }

        size = stateEnd;
    }

    // The processor's part: JUCE's binary XML, its text length checked against what is there.
    if (size < 8 || juce::ByteOrder::littleEndianInt (data) != stateMagic)
        return false;

    const auto textLength = (uint64_t) juce::ByteOrder::littleEndianInt (data + 4);

    if (textLength == 0 || textLength > size - 8)
        return false;

    // After the text only its terminator may follow: anything else is a trailer that does not add up.
    const auto rest = size - 8 - (size_t) textLength;

    if (rest > 1 || (rest == 1 && data[size - 1] != 0))
        return false;

    // Only the root's name here: the processor parses the text itself, within its own bounds.
    if (! KVR::SessionRoot::matches (rootElementName (data + 8, (size_t) textLength)))
        return false;

    stateSize = size;
    return true;
}

bool ClapSessionState::load (const ClapAbi::InputStream* stream, bool& hostBypassed)
{
    if (stream == nullptr || stream->read == nullptr)
        return false;

    juce::MemoryBlock blob;
    char chunk[4096];

    for (;;)
    {
        const auto n = stream->read (stream, chunk, sizeof (chunk));

        if (n == 0)
            break;

        if (n < 0 || (uint64_t) n > sizeof (chunk) || blob.getSize() + (uint64_t) n > maxStreamBytes)
            return false;

        blob.append (chunk, (size_t) n);
    }

    size_t stateSize = 0;
    bool bypass = false;

    if (blob.isEmpty() || ! split (blob, stateSize, bypass))
        return false;

    if (! restore (blob.getData(), (int) stateSize))
        return false;

    hostBypassed = bypass;
    return true;
}
} // namespace OrvelClap
