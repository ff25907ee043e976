// Draws every picture of the front-panel view and writes the PNGs. Run by scripts/make-artwork; its output
// is committed, so neither the build nor the Windows cross-build runs it.
//
//   orvel_artwork <output folder> <DejaVuSans.ttf> <DejaVuSans-Bold.ttf>

#include "KnobRenderer.h"
#include "PanelArtwork.h"
#include "PngWriter.h"
#include <functional>
#include <iostream>

namespace
{
    // Gives nullptr for a missing or empty file, which main reports before any drawing.
    juce::Typeface::Ptr loadTypeface (const juce::File& file)
    {
        juce::MemoryBlock data;

        if (! file.loadFileAsData (data) || data.getSize() == 0)
            return nullptr;

        return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    }
}

int main (int argc, char* argv[])
{
    // Exit code 2 marks wrong usage; 1 marks any later failure.
    if (argc != 4)
    {
        std::cerr << "usage: orvel_artwork <output folder> <DejaVuSans.ttf> <DejaVuSans-Bold.ttf>\n";
        return 2;
    }

    // The JUCE GUI subsystem must be initialised before typefaces are created or images drawn.
    juce::ScopedJuceInitialiser_GUI juce;
    // Both the output folder and the font paths are resolved against the current working
    // directory.
    const juce::File out (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    Artwork::Fonts fonts { loadTypeface (cwd.getChildFile (argv[2])), loadTypeface (cwd.getChildFile (argv[3])) };

    if (fonts.regular == nullptr || fonts.bold == nullptr)
    {
        std::cerr << "orvel_artwork: cannot load the DejaVu typefaces\n";
        return 1;
    }

    if (! out.createDirectory())
    {
        std::cerr << "orvel_artwork: cannot create " << out.getFullPathName() << "\n";
        return 1;
    }

    using Artwork::PngKind;
    // Each picture is rendered only when it is written, one at a time, so only one image is in
    // memory at once.
    struct Picture { const char* file; std::function<juce::Image()> render; PngKind kind; };

    const Picture pictures[] = {
        { "OrvelRCFront.png", [&] { return Artwork::renderFront (fonts); },    PngKind::palette },
        { "Potiv2.png",       [] { return Artwork::renderKnobStrip (3); },     PngKind::palette },
        { "OffKnob.png",      [] { return Artwork::renderSwitchCap (false); }, PngKind::palette },
        { "OnKnob.png",       [] { return Artwork::renderSwitchCap (true); },  PngKind::palette },
        { "RahmenOrvel.png",  [] { return Artwork::renderMeterFrame(); },      PngKind::palette },
        { "Menu.png",         [] { return Artwork::renderMenuIcon (false); },  PngKind::truecolour },
        { "Menu_Down.png",    [] { return Artwork::renderMenuIcon (true); },   PngKind::truecolour },
        { "logo.png",         [&] { return Artwork::renderLogo (fonts); },     PngKind::truecolour },
    };

    // The loop stops at the first write that fails; files already written stay.
    for (const auto& p : pictures)
    {
        const auto file = out.getChildFile (p.file);

        if (! Artwork::writePng (p.render(), file, p.kind))
        {
            std::cerr << "orvel_artwork: cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
    }

    return 0;
}
