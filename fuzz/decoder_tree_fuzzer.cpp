#include <cstddef>
#include <cstdint>
#include <vector>

#include "Tracking/TextClassification/CharDecoderImpl.h"
#include "tools/TextDatabaseBuilder/TextDatabaseBuilder.h"

// A character decoder tree from the input (its first byte picks the kind:
// even the transition counts of 256 values, odd the 321 of the mesh
// feature) loaded by the decoder, then searched with the real feature
// vectors of a rendered glyph and the glyph classified.
namespace
{
struct Glyph
{
    VRIX::ByteImage image;
    float features[2][VRIX::kFeatureSlotLength];
};

const Glyph& RenderedGlyph()
{
    static const Glyph glyph = [] {
        Glyph made;
        orvex::textdb::CellImage cell;
        if (!orvex::textdb::RenderCell(u'g', "DejaVuSerif.ttf", 28, 1.5f, 0, 0, 3, cell))
            __builtin_trap();
        orvex::textdb::ToByteImage(cell, made.image);
        VRIX::CharDecoderImpl decoder;
        bool computed[2];
        if (!decoder.prepareExtractors() || !decoder.cellFeatures(made.image, made.features, computed, true) ||
            !computed[0] || !computed[1])
            __builtin_trap();
        return made;
    }();
    return glyph;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    if (size == 0)
        return 0;
    const Glyph& glyph = RenderedGlyph();
    const bool mesh = (data[0] & 1) != 0;
    CharDecoderImpl decoder;
    if (!decoder.load(KitString(mesh ? "fuzz_4transmeshr" : "fuzz_4trans"), data + 1, size - 1))
        return 0;
    CharCandidates candidates;
    const float score = decoder.scoreTree(*decoder.trees[0], glyph.image, glyph.features[mesh ? 1 : 0], candidates);
    (void)score;
    CharCandidates cell;
    cell.height = glyph.image.height;
    ShapeRecord shape;
    decoder.classify(glyph.image, LineMetrics{48, 14, 38, 2, 24}, shape, cell);
    if (cell.values.size() != cell.labels.size())
        __builtin_trap();
    return 0;
}
