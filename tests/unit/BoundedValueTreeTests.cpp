#include "link/BoundedValueTree.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>

using KVR::BoundedValueTree;

namespace
{
    constexpr BoundedValueTree::Limits limits = BoundedValueTree::privateDataLimits;

    juce::MemoryBlock streamOf (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return out.getMemoryBlock();
    }

    juce::ValueTree read (const juce::MemoryBlock& bytes)
    {
        return BoundedValueTree::read (bytes.getData(), bytes.getSize(), limits);
    }

    /** `levels` trees nested one in the next. */
    juce::ValueTree nested (int levels)
    {
        juce::ValueTree root ("a"), inner = root;

        for (int i = 1; i < levels; ++i)
        {
            juce::ValueTree child ("a");
            inner.appendChild (child, nullptr);
            inner = child;
        }

        return root;
    }

    /** A stream by hand: a tree "a" with the given bytes after its name. */
    juce::MemoryBlock treeA (std::initializer_list<int> bytesAfterName)
    {
        juce::MemoryOutputStream out;
        out.writeString ("a");
        for (auto b : bytesAfterName)
            out.writeByte ((char) b);
        return out.getMemoryBlock();
    }
}

// What JUCE writes there comes back the same: the private tree, and every scalar kind of value.
TEST (BoundedValueTree, ReadsWhatJuceWrites)
{
    juce::ValueTree privateData ("JUCEPrivateData");
    privateData.setProperty ("Bypass", true, nullptr);
    EXPECT_TRUE (read (streamOf (privateData)).isEquivalentTo (privateData));

    juce::ValueTree mixed ("Mixed");
    mixed.setProperty ("int", -7, nullptr);
    mixed.setProperty ("int64", (juce::int64) 1 << 40, nullptr);
    mixed.setProperty ("double", 0.125, nullptr);
    mixed.setProperty ("false", false, nullptr);
    mixed.setProperty ("text", juce::String (juce::CharPointer_UTF8 ("Kompressor \xc3\xa9 \xf0\x9f\x8e\x9b")), nullptr);
    mixed.setProperty ("empty", juce::String(), nullptr);
    mixed.setProperty ("binary", juce::var (juce::MemoryBlock ("\0\1\2", 3)), nullptr);
    mixed.setProperty ("void", juce::var(), nullptr);
    mixed.appendChild (nested (3), nullptr);   // four levels in all

    for (int i = 0; i < limits.maxChildren - 1; ++i)
        mixed.appendChild (juce::ValueTree ("c"), nullptr);

    const auto back = read (streamOf (mixed));
    ASSERT_TRUE (back.isValid());
    EXPECT_TRUE (back.isEquivalentTo (mixed));
}

// Anything beyond the bounds or not exactly one tree is refused whole, before anything is allocated for
// what the counts claim, and without recursing once per level.
TEST (BoundedValueTree, RefusesAnythingElse)
{
    const auto good = streamOf (nested (2));
    const auto withTrailingByte = [&] { auto b = good; b.append ("x", 1); return b; }();

    juce::ValueTree crowded ("a");
    for (int i = 0; i <= limits.maxProperties; ++i)
        crowded.setProperty ("p" + juce::String (i), i, nullptr);

    juce::ValueTree wide ("a");
    for (int i = 0; i <= limits.maxChildren; ++i)
        wide.appendChild (juce::ValueTree ("c"), nullptr);

    juce::ValueTree withArray ("a");
    withArray.setProperty ("list", juce::Array<juce::var> { 1, 2 }, nullptr);

    juce::ValueTree large ("a");
    large.setProperty ("text", juce::String::repeatedString ("x", (int) limits.maxBytes), nullptr);

    struct Case { const char* name; juce::MemoryBlock bytes; };
    const Case cases[] = {
        { "empty", {} },
        { "a trailing byte", withTrailingByte },
        { "five levels", streamOf (nested (limits.maxDepth + 1)) },
        { "too many properties", streamOf (crowded) },
        { "too many children", streamOf (wide) },
        { "an array", streamOf (withArray) },
        { "larger than the bound", streamOf (large) },
        { "2^31 - 1 children", treeA ({ 0, 4, 0xff, 0xff, 0xff, 0x7f }) },
        { "2^31 - 1 properties", treeA ({ 4, 0xff, 0xff, 0xff, 0x7f }) },
        { "a negative count", treeA ({ 0x81, 1 }) },
        { "a five-byte count", treeA ({ 5, 1, 0, 0, 0, 0, 0 }) },
        { "a child of no type", treeA ({ 0, 1, 1, 0, 0, 0 }) },
        { "an int of two bytes", treeA ({ 1, 1, 'v', 0, 1, 3, 1, 0, 0, 0 }) },
        { "an unknown marker", treeA ({ 1, 1, 'v', 0, 1, 1, 42, 0 }) },
        { "text without its zero", treeA ({ 1, 1, 'v', 0, 1, 3, 5, 'h', 'i', 0 }) },
        { "a value longer than the rest", treeA ({ 1, 1, 'v', 0, 1, 9, 6, 1, 2 }) },
        { "a name not UTF-8", treeA ({ 1, 1, 0xc3, 0, 1, 1, 2, 0 }) },
        { "no end", treeA ({ 1, 1, 'v' }) },
    };

    for (const auto& c : cases)
        EXPECT_FALSE (read (c.bytes).isValid()) << c.name;

    // Cut anywhere, JUCE's own stream is refused.
    const auto whole = streamOf (nested (3));
    for (size_t size = 0; size < whole.getSize(); ++size)
        EXPECT_FALSE (BoundedValueTree::read (whole.getData(), size, limits).isValid()) << size;
}

// 1.5 million levels, as a host's 8 MiB session can hold them, are refused at the depth bound on a host
// thread's small stack, however large the size bound.
TEST (BoundedValueTree, DeepStreamOnASmallStack)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < 1500000; ++i)
    {
        out.writeString ("a");
        out.writeCompressedInt (0);
        out.writeCompressedInt (1);
    }

    const auto bytes = out.getMemoryBlock();
    auto sizeOnly = limits;
    sizeOnly.maxBytes = bytes.getSize();
    juce::ValueTree tree ("untouched");

    ASSERT_TRUE (TestSupport::runOnSmallStack ([&] { tree = BoundedValueTree::read (bytes.getData(), bytes.getSize(), sizeOnly); }));
    EXPECT_FALSE (tree.isValid());
}
