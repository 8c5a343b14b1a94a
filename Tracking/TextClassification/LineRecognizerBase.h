#pragma once
// Stage 1 of the text engine's base: reads one rectified text line into the
// segmentation lattice. It classifies the ink of a box, or of a part of it,
// as one cell; splits boxes of touching characters along cheapest cut paths,
// ligatures by their code and two stacked bodies by fixed rules; and reads
// two neighbouring boxes as one character. Runs on the text-recognition
// thread (the lattice registries and the decoder's cache are unguarded).
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/TextClassification/LineMetrics.h"
#include "Tracking/TextClassification/PunctuationRules.h"
#include "Tracking/TextClassification/RecognitionStage.h"
#include "Tracking/TextDetection/Engine/SegmentLattice.h"

namespace VRIX
{
class CharDecoderImpl;

// A box glyph's cost table: the cheapest 8-connected top-to-bottom path's
// cost from each cell (row-major, width x height).
struct CutCostTable
{
    int32_t width = 0, height = 0;
    KitVector<int32_t> values;
    int32_t at(int32_t row, int32_t column) const { return values[static_cast<uint64_t>(row) * width + column]; }
};

// The box, relative to a glyph, of a cell's ink.
struct GlyphBox
{
    int32_t x = 0, y = 0, width = 0, height = 0;
};

class LineRecognizerBase : public RecognitionStage
{
public:
    // A border column's cost: no path enters it.
    static constexpr int32_t kBorderCost = 2147482647;

    LineRecognizerBase();
    ~LineRecognizerBase() override;
    LineRecognizerBase(const LineRecognizerBase&) = delete;
    LineRecognizerBase& operator=(const LineRecognizerBase&) = delete;

    // A "CharDecoder" model into the decoder.
    bool load(const void* data, uint64_t size, const char* name) override;
    bool unload() override;

    virtual int32_t geometryClass(const LineMetrics& metrics, int32_t top, int32_t bottom, int32_t& out) const = 0;

    void resetLattice();
    // glyph: ink 255 on 0, its box (x0, y0)-(x1, y1) in the line; true when
    // a punctuation rule read the cell.
    bool classifyCell(const LineMetrics& line, const ByteImage& glyph, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                      SegmentCell& cell, float gap);
    // Per line row the leftmost and rightmost ink column of a glyph (ink 0)
    // placed at (x0, y0); rows without it, or without ink, the glyph's middle.
    static void rowExtents(const ByteImage& glyph, int32_t rows, int32_t x0, int32_t y0, int32_t* left, int32_t* right);
    // glyph: ink 255 on 0, placed at (x0, y0) in the line image.
    static void cutCosts(const ByteImage& glyph, const ByteImage& lineImage, CutCostTable& table, int32_t x0,
                         int32_t y0, int32_t penalty);
    // The glyph's ink between two cut paths (one column per line row).
    static bool cellBetweenPaths(const ByteImage& glyph, ByteImage& out, int32_t x0, int32_t y0,
                                 const KitVector<int32_t>& left, const KitVector<int32_t>& right, GlyphBox& box);
    void splitByCuts(const LineMetrics& line, const ByteImage& lineImage, const CharBox& box, int32_t count,
                     CutNode* from, CutNode* to);
    void splitTwoBody(const LineMetrics& line, const CharBox& box, int32_t code, const KitVector<int32_t>& cuts,
                      CutNode* from, CutNode* to);
    void splitLigature(const LineMetrics& line, const CharBox& box, const KitVector<int32_t>& cuts, CutNode* from,
                       CutNode* to, SegmentCell& whole);
    // False (the cell untouched) when the two boxes make no glyph.
    bool mergePair(const LineMetrics& line, const CharBox& previous, const CharBox& box, SegmentCell& cell);

    CharDecoderImpl* decoder = nullptr;
    PunctuationRules punctuation;
    KitVector<CutNode*> anchors;

private:
    // A cell of the given columns on every row, linked from -> to, with the
    // fixed candidates of a rule split.
    SegmentCell* straightCell(const LineMetrics& line, int32_t first, int32_t last, CutNode* from, CutNode* to);
};
}
