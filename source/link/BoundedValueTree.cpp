/*
 * Parses the byte layout of JUCE's ValueTree::writeToStream into a tree, bounding every count,
 * size and depth by the caller's limits. read rejects null, empty or oversized input. A Reader
 * then walks the bytes with a cursor that only advances after a length check. readTree reads a
 * type, then its properties through readString and readValue, then its children recursively. Any
 * failure, and any bytes left after the root, give an invalid tree.
 */
#include "BoundedValueTree.h"
#include "Utf8.h"
#include <cstring>
#include <limits>

namespace KVR
{
namespace
{
    // JUCE's var stream markers.
    enum Marker : uint8_t { intMarker = 1, trueMarker = 2, falseMarker = 3, doubleMarker = 4, stringMarker = 5,
                            int64Marker = 6, binaryMarker = 8, undefinedMarker = 9 };

    class Reader
    {
    public:
        Reader (const void* d, size_t n, BoundedValueTree::Limits l)
            : data (static_cast<const char*> (d)), size (n), limits (l) {}

        juce::ValueTree readWhole()
        {
            juce::ValueTree tree;

            if (readTree (tree, 1) && at == size)
                return tree;

            return {};
        }

    private:
        const char* data;
        size_t size;
        BoundedValueTree::Limits limits;
        size_t at = 0;

        // Never underflows: every step that moves the cursor first checks its length against what
        // remains.
        size_t remaining() const    { return size - at; }

        bool readBytes (void* destination, size_t n)
        {
            if (n > remaining())
                return false;

            std::memcpy (destination, data + at, n);
            at += n;
            return true;
        }

        /** OutputStream::writeCompressedInt: a byte giving the length (top bit: negative), then that many
            little-endian bytes. Counts and sizes are never negative. */
        bool readCount (int& count)
        {
            uint8_t head = 0;

            // Example: head 2 followed by 0x2C 0x01 reads as 300; a head above 4, or one with the
            // sign bit, is refused.
            if (! readBytes (&head, 1) || (head & 0x80) != 0 || head > 4)
                return false;

            uint8_t bytes[4] = {};

            if (! readBytes (bytes, head))
                return false;

            // Bytes beyond the head's count stay zero from the array's initialisation, so a short
            // encoding reads correctly.
            const auto value = juce::ByteOrder::littleEndianInt (bytes);

            if (value > (uint32_t) std::numeric_limits<int>::max())
                return false;

            count = (int) value;
            return true;
        }

        /** Text up to its zero byte. */
        bool readString (juce::String& text)
        {
            // The search stays within the remaining bytes, so a string without its zero byte fails
            // instead of running past the end.
            const auto* end = static_cast<const char*> (std::memchr (data + at, 0, remaining()));

            if (end == nullptr || ! isStrictUtf8 (data + at, (size_t) (end - (data + at))))
                return false;

            text = juce::String::fromUTF8 (data + at, (int) (end - (data + at)));
            // Skips the zero byte too: "ab" plus its terminator moves the cursor by 3.
            at = (size_t) (end - data) + 1;
            return true;
        }

        /** var::writeToStream: the size of what follows, a marker, the value. */
        bool readValue (juce::var& value)
        {
            int numBytes = 0;

            if (! readCount (numBytes))
                return false;

            // A size of zero is how a void var is written, with no marker after it.
            if (numBytes == 0)
            {
                value = juce::var();
                return true;
            }

            // Checked before the marker is taken, so the size is at least 1 here and the payload
            // below fits in what remains.
            if ((size_t) numBytes > remaining())
                return false;

            uint8_t marker = 0;
            readBytes (&marker, 1);
            const auto payload = (size_t) numBytes - 1;
            const auto* bytes = data + at;

            const auto fixedSize = [&] (size_t n) { return payload == n; };

            switch (marker)
            {
                // Booleans and undefined return before the cursor moves, which holds only because
                // their payload must be empty.
                case trueMarker:
                case falseMarker:       value = (marker == trueMarker); return fixedSize (0);
                case undefinedMarker:   value = juce::var::undefined(); return fixedSize (0);

                case intMarker:
                    // Example: an int is written with size 5, the marker and four little-endian
                    // bytes.
                    if (! fixedSize (4)) return false;
                    value = (int) juce::ByteOrder::littleEndianInt (bytes);
                    break;

                case int64Marker:
                    if (! fixedSize (8)) return false;
                    value = (juce::int64) juce::ByteOrder::littleEndianInt64 (bytes);
                    break;

                case doubleMarker:
                {
                    if (! fixedSize (8)) return false;
                    const auto bits = juce::ByteOrder::littleEndianInt64 (bytes);
                    double number;
                    // The bits are copied, not converted, to give back the exact double that was
                    // written.
                    std::memcpy (&number, &bits, sizeof (number));
                    value = number;
                    break;
                }

                case stringMarker:
                    // The text and its zero byte, nothing after.
                    if (payload == 0 || bytes[payload - 1] != 0 || ! isStrictUtf8 (bytes, payload - 1))
                        return false;

                    // Example: "hi" arrives with size 4, the marker, 'h', 'i' and the zero byte,
                    // which is left out of the text.
                    value = juce::String::fromUTF8 (bytes, (int) payload - 1);
                    break;

                case binaryMarker:      value = juce::MemoryBlock (bytes, payload); break;
                default:                return false;   // arrays, and anything unknown
            }

            at += payload;
            return true;
        }

        /** Depth is bounded by the limits, so the recursion is too. */
        bool readTree (juce::ValueTree& tree, int depth)
        {
            // readWhole starts the root at depth 1, so maxDepth counts the root as one level.
            if (depth > limits.maxDepth)
                return false;

            juce::String type;
            int numProperties = 0;

            if (! readString (type) || type.isEmpty() || ! readCount (numProperties) || numProperties > limits.maxProperties)
                return false;

            tree = juce::ValueTree (type);

            for (int i = 0; i < numProperties; ++i)
            {
                juce::String name;
                juce::var value;

                if (! readString (name) || name.isEmpty() || ! readValue (value))
                    return false;

                // A repeated property name overwrites the earlier value, so the last one read
                // stands.
                tree.setProperty (name, value, nullptr);
            }

            int numChildren = 0;

            // Counts are checked against the limits before any child is read, so an oversized
            // count fails at once.
            if (! readCount (numChildren) || numChildren > limits.maxChildren)
                return false;

            for (int i = 0; i < numChildren; ++i)
            {
                juce::ValueTree child;

                if (! readTree (child, depth + 1))
                    return false;

                tree.appendChild (child, nullptr);
            }

            return true;
        }
    };
} // namespace

juce::ValueTree BoundedValueTree::read (const void* data, size_t numBytes, Limits limits)
{
    if (data == nullptr || numBytes == 0 || numBytes > limits.maxBytes)
        return {};

    return Reader (data, numBytes, limits).readWhole();
}
} // namespace KVR
