/*
 * Saves a juce::Image as an 8-bit PNG through libpng, either as RGB or RGBA, or as a palette image
 * with at most 256 colours. On the palette path, the unpremultiplied pixels are counted into a
 * histogram of distinct colours and sorted. Median cut then splits them into boxes whose weighted
 * means form the palette, and each distinct colour is mapped to its nearest entry. When any pixel
 * is less than opaque, index 0 is reserved for fully transparent black and a tRNS chunk is
 * written. write performs the libpng calls for both paths.
 */
#include "PngWriter.h"
#include <png.h>
#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_map>
#include <vector>

namespace Artwork
{
namespace
{
    struct Rgba { uint8_t c[4]; };

    // Red goes in the low byte and alpha in the high byte. unpack reverses this exactly, so packed
    // values work both as histogram keys and as sort keys.
    uint32_t pack (const Rgba& p)   { return (uint32_t) p.c[0] | ((uint32_t) p.c[1] << 8) | ((uint32_t) p.c[2] << 16) | ((uint32_t) p.c[3] << 24); }
    Rgba unpack (uint32_t v)        { return { { (uint8_t) v, (uint8_t) (v >> 8), (uint8_t) (v >> 16), (uint8_t) (v >> 24) } }; }

    // Straight (not premultiplied) RGBA rows of the image.
    std::vector<Rgba> straightPixels (const juce::Image& image)
    {
        std::vector<Rgba> pixels ((size_t) image.getWidth() * (size_t) image.getHeight());
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                // getPixelColour yields a non-premultiplied colour, so the RGB stored here is
                // straight even for premultiplied ARGB images.
                const auto c = data.getPixelColour (x, y);
                auto& p = pixels[(size_t) y * (size_t) image.getWidth() + (size_t) x];
                p = { { c.getRed(), c.getGreen(), c.getBlue(), c.getAlpha() } };

                // Every fully transparent pixel becomes the same key, whatever colour it held, so
                // they collapse into a single histogram entry.
                if (p.c[3] == 0)
                    p = { { 0, 0, 0, 0 } };
            }

        return pixels;
    }

    struct Entry { uint32_t colour; uint32_t count; };

    // A contiguous run [begin, end) of the entry list, with its total pixel count and the axis and
    // weighted spread that measure picks.
    struct Box
    {
        size_t begin, end;   // range in the entry list
        uint64_t weight = 0;
        int axis = 0;
        int range = 0;
    };

    // Alpha differences count more than colour ones: a wrong alpha shows as a halo on any ground.
    constexpr int axisWeight[4] = { 1, 1, 1, 2 };

    // Sums the run's pixel counts and finds each channel's min and max. range is the largest
    // weighted spread and axis is its channel, with the earlier channel winning ties. For example,
    // red spanning 10..200 gives 190, while alpha spanning 100..200 gives 200 after doubling, so
    // alpha is chosen.
    void measure (Box& b, const std::vector<Entry>& entries)
    {
        int lo[4] = { 255, 255, 255, 255 }, hi[4] = { 0, 0, 0, 0 };
        b.weight = 0;

        for (size_t i = b.begin; i < b.end; ++i)
        {
            const auto p = unpack (entries[i].colour);
            b.weight += entries[i].count;

            for (int a = 0; a < 4; ++a)
            {
                lo[a] = std::min (lo[a], (int) p.c[a]);
                hi[a] = std::max (hi[a], (int) p.c[a]);
            }
        }

        // Starting at -1 means a one-colour box still picks axis 0 with range 0, and medianCut
        // never splits such a box.
        b.range = -1;

        for (int a = 0; a < 4; ++a)
            if ((hi[a] - lo[a]) * axisWeight[a] > b.range)
            {
                b.range = (hi[a] - lo[a]) * axisWeight[a];
                b.axis = a;
            }
    }

    std::vector<Rgba> medianCut (std::vector<Entry>& entries, int maxColours)
    {
        // Splitting only reorders and subdivides entries in place. Each box stays a contiguous
        // run, and together the boxes cover the whole list.
        std::vector<Box> boxes { Box { 0, entries.size() } };
        measure (boxes[0], entries);

        while ((int) boxes.size() < maxColours)
        {
            // Split the box whose spread, weighted by how many pixels it covers, is largest.
            int best = -1;
            double bestScore = 0;

            for (int i = 0; i < (int) boxes.size(); ++i)
            {
                const auto& b = boxes[(size_t) i];

                // Entries are distinct colours, so a box with range 0 holds just one colour and
                // cannot be split.
                if (b.end - b.begin < 2 || b.range <= 0)
                    continue;

                // Spread times the square root of the pixel count: a large box beats an equally
                // wide small one, but only by the root of its count.
                const double score = (double) b.range * std::sqrt ((double) b.weight);

                if (score > bestScore)
                {
                    bestScore = score;
                    best = i;
                }
            }

            // Stops early when no box can be split, so an image with no more distinct colours than
            // allowed gets exactly one palette entry per colour.
            if (best < 0)
                break;

            auto b = boxes[(size_t) best];
            const int axis = b.axis;
            // Entries are sorted along the box's axis, with ties broken by the packed colour, so
            // the split comes out the same on every run.
            std::sort (entries.begin() + (long) b.begin, entries.begin() + (long) b.end,
                       [axis] (const Entry& l, const Entry& r)
                       {
                           const auto a = unpack (l.colour).c[axis], c = unpack (r.colour).c[axis];
                           return a != c ? a < c : l.colour < r.colour;
                       });

            // Walks the counts until half the box's pixels are passed. split stays between begin +
            // 1 and end - 1, so both halves are non-empty. Counts 5, 1, 1, 1 (weight 8, half 4)
            // split after the first entry: left {5}, right {1, 1, 1}.
            uint64_t half = b.weight / 2, run = 0;
            size_t split = b.begin + 1;

            for (size_t i = b.begin; i < b.end - 1; ++i)
            {
                run += entries[i].count;
                split = i + 1;

                if (run >= half)
                    break;
            }

            Box left { b.begin, split }, right { split, b.end };
            measure (left, entries);
            measure (right, entries);
            // The left half replaces the split box and the right half is appended.
            boxes[(size_t) best] = left;
            boxes.push_back (right);
        }

        std::vector<Rgba> palette;

        for (const auto& b : boxes)
        {
            // Each palette colour is the pixel-count-weighted mean of its box's colours, rounded
            // per channel.
            double sum[4] = {};
            double total = 0;

            for (size_t i = b.begin; i < b.end; ++i)
            {
                const auto p = unpack (entries[i].colour);
                for (int a = 0; a < 4; ++a)
                    sum[a] += p.c[a] * (double) entries[i].count;
                total += entries[i].count;
            }

            Rgba mean;
            for (int a = 0; a < 4; ++a)
                mean.c[a] = (uint8_t) juce::jlimit (0, 255, (int) std::lround (sum[a] / total));

            palette.push_back (mean);
        }

        return palette;
    }

    // Squared distance, with alpha's difference doubled before squaring to match measure's
    // weighting. Ties keep the lower index.
    int nearest (const std::vector<Rgba>& palette, const Rgba& p)
    {
        int best = 0;
        long bestDistance = std::numeric_limits<long>::max();

        for (int i = 0; i < (int) palette.size(); ++i)
        {
            long d = 0;
            for (int a = 0; a < 4; ++a)
            {
                const long diff = ((long) palette[(size_t) i].c[a] - (long) p.c[a]) * axisWeight[a];
                d += diff * diff;
            }

            if (d < bestDistance)
            {
                bestDistance = d;
                best = i;
            }
        }

        return best;
    }

    // Closes the file on every return from write, including the libpng error path.
    struct PngFile
    {
        explicit PngFile (const juce::File& f) : handle (std::fopen (f.getFullPathName().toRawUTF8(), "wb")) {}
        ~PngFile()    { if (handle != nullptr) std::fclose (handle); }
        FILE* handle;
    };

    bool write (const juce::File& file, int width, int height, int colourType,
                const std::vector<png_color>& plte, const std::vector<png_byte>& trns,
                const std::vector<png_byte>& rows, size_t rowBytes)
    {
        // Any old file is removed first. write returns false if the file cannot be opened or
        // libpng cannot create its structs.
        file.deleteFile();
        PngFile out (file);

        if (out.handle == nullptr)
            return false;

        auto* png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        auto* info = png != nullptr ? png_create_info_struct (png) : nullptr;

        if (info == nullptr)
        {
            png_destroy_write_struct (&png, nullptr);
            return false;
        }

        // libpng reports errors by jumping back here. The structs are freed, and PngFile closes
        // the file as write returns.
        if (setjmp (png_jmpbuf (png)))
        {
            png_destroy_write_struct (&png, &info);
            return false;
        }

        png_init_io (png, out.handle);
        png_set_compression_level (png, 9);
        // Palette images skip row filtering; the other colour types let libpng choose a filter for
        // each row.
        png_set_filter (png, 0, colourType == PNG_COLOR_TYPE_PALETTE ? PNG_FILTER_NONE : PNG_ALL_FILTERS);
        png_set_IHDR (png, info, (png_uint_32) width, (png_uint_32) height, 8, colourType,
                      PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);

        if (! plte.empty())
            png_set_PLTE (png, info, plte.data(), (int) plte.size());

        if (! trns.empty())
            png_set_tRNS (png, info, trns.data(), (int) trns.size(), nullptr);

        png_write_info (png, info);

        // rows must hold height rows of rowBytes bytes each.
        for (int y = 0; y < height; ++y)
            png_write_row (png, rows.data() + (size_t) y * rowBytes);

        png_write_end (png, info);
        png_destroy_write_struct (&png, &info);
        return true;
    }
}

bool writePng (const juce::Image& image, const juce::File& file, PngKind kind)
{
    const int w = image.getWidth(), h = image.getHeight();
    const auto pixels = straightPixels (image);
    const bool hasAlpha = image.hasAlphaChannel();

    // Truecolour keeps 3 or 4 bytes per pixel, RGBA only when the image has an alpha channel,
    // copied from the straight pixels.
    if (kind == PngKind::truecolour)
    {
        const int channels = hasAlpha ? 4 : 3;
        const size_t rowBytes = (size_t) w * (size_t) channels;
        std::vector<png_byte> rows (rowBytes * (size_t) h);

        for (size_t i = 0; i < pixels.size(); ++i)
            for (int a = 0; a < channels; ++a)
                rows[i * (size_t) channels + (size_t) a] = pixels[i].c[a];

        return write (file, w, h, hasAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, {}, {}, rows, rowBytes);
    }

    std::unordered_map<uint32_t, uint32_t> histogram;
    bool anyTransparent = false;

    // One pixel with alpha below 255 is enough to put the whole palette path into transparent
    // mode.
    for (const auto& p : pixels)
    {
        ++histogram[pack (p)];
        anyTransparent |= p.c[3] < 255;
    }

    std::vector<Entry> entries;
    entries.reserve (histogram.size());

    // In transparent mode, fully transparent colours are kept out of the cut; all of them go to
    // index 0 instead.
    for (const auto& [colour, count] : histogram)
        if (! (anyTransparent && unpack (colour).c[3] == 0))
            entries.push_back ({ colour, count });

    // Deterministic whatever order the map gave.
    std::sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) { return a.colour < b.colour; });

    // Fully transparent pixels keep an entry of their own, so edges never pick up a faint colour.
    auto palette = medianCut (entries, anyTransparent ? 255 : 256);

    // Putting transparent black at index 0 after a 255-colour cut keeps the total at 256 at most.
    if (anyTransparent)
        palette.insert (palette.begin(), Rgba { { 0, 0, 0, 0 } });

    std::unordered_map<uint32_t, png_byte> lookup;

    for (const auto& [colour, count] : histogram)
    {
        const auto p = unpack (colour);
        // Each distinct colour is matched once rather than once per pixel. A nearly transparent
        // colour can still map to index 0 if that entry is nearest.
        lookup[colour] = (png_byte) (anyTransparent && p.c[3] == 0 ? 0 : nearest (palette, p));
    }

    std::vector<png_byte> rows ((size_t) w * (size_t) h);

    // Every pixel's key is present in lookup, since both were built from the same pixel list.
    for (size_t i = 0; i < pixels.size(); ++i)
        rows[i] = lookup[pack (pixels[i])];

    std::vector<png_color> plte;
    std::vector<png_byte> trns;

    for (const auto& p : palette)
    {
        plte.push_back ({ p.c[0], p.c[1], p.c[2] });
        trns.push_back (p.c[3]);
    }

    // Opaque images get no tRNS chunk.
    if (! anyTransparent)
        trns.clear();

    return write (file, w, h, PNG_COLOR_TYPE_PALETTE, plte, trns, rows, (size_t) w);
}
} // namespace Artwork
