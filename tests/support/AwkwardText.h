#pragma once

// Text that a juce::String, and so the state tree, can hold although no unit or user means it: control
// characters, markup characters, lone surrogates, noncharacters, the replacement character, and everything
// beyond ASCII. Drawn from a seeded generator, so a failing case can be replayed.

#include <juce_core/juce_core.h>
#include <vector>

namespace TestSupport
{
    /** One of each kind, in code points. */
    inline const std::vector<juce::juce_wchar>& awkwardCodePoints()
    {
        static const std::vector<juce::juce_wchar> points {
            1, 8, 9, 10, 13, 27, 31, '&', '<', '>', '"', '\'', ';', '#', ']', 0x7f, 0x80, 0x85, 0x9f, 0xa0, 0xe9, 0xff,
            0xd800, 0xdbff, 0xdc00, 0xdfff, 0xfdd0, 0xfeff, 0xfffd, 0xfffe, 0xffff, 0x1fffe, 0x1f600, 0x10fffe, 0x10ffff
        };
        return points;
    }

    inline juce::juce_wchar awkwardCodePoint (juce::Random& random)
    {
        switch (random.nextInt (6))
        {
            case 0:  return awkwardCodePoints()[(size_t) random.nextInt ((int) awkwardCodePoints().size())];
            case 1:  return (juce::juce_wchar) (1 + random.nextInt (0x9f));                 // ASCII, C0 and C1
            case 2:  return (juce::juce_wchar) (0xd800 + random.nextInt (0x800));           // a lone surrogate
            case 3:  return (juce::juce_wchar) (1 + random.nextInt (0xffff));                // anywhere in the BMP
            case 4:  return (juce::juce_wchar) (0x10000 + random.nextInt (0x100000));       // beyond it
            default: return (juce::juce_wchar) (0x20 + random.nextInt (0x5f));              // printable ASCII
        }
    }

    /** Up to maxLength code points; empty now and then. */
    inline juce::String awkwardText (juce::Random& random, int maxLength = 24)
    {
        juce::String text;

        for (int i = random.nextInt (maxLength + 1); --i >= 0;)
            text += juce::String::charToString (awkwardCodePoint (random));

        return text;
    }
} // namespace TestSupport
