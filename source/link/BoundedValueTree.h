#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace KVR
{
    /** A tree in JUCE's binary ValueTree stream (as ValueTree::writeToStream writes it), read from outside
        with bounds. JUCE's own reader recurses once per level and trusts every count it finds, so a crafted
        stream could exhaust the stack, reserve storage for 2^31 children or loop for ever. This one takes
        exactly one tree of scalar properties (numbers, booleans, text, binary) within the limits and refuses
        anything else whole. */
    struct BoundedValueTree
    {
        struct Limits
        {
            size_t maxBytes;
            int maxDepth;          ///< the root is level 1
            int maxChildren;       ///< of any one tree
            int maxProperties;     ///< of any one tree
        };

        /** JUCE's private data after a plug-in's session state (the VST3 wrapper's, and ours in the CLAP
            build): one tree holding the host's bypass, some 30 bytes. */
        static constexpr Limits privateDataLimits { 4096, 4, 16, 16 };

        /** The tree, or an invalid one when the bytes are not exactly one tree within the limits. */
        static juce::ValueTree read (const void* data, size_t numBytes, Limits limits);
    };
} // namespace KVR
