#pragma once
#include <cstdint>

#include "Tracking/TextClassification/LineMetrics.h"
#include "Tracking/TextDetection/Engine/CharDecoder.h"

namespace VRIX
{
// The character classifier: a cell image (ink 0 on 255) into the cell's
// ranked candidates, filtered by the shape table, with the "i" dot, the
// m/w rule and the digit alternatives of "o"/"O" and "l"/"I".
class CharDecoderImpl final : public CharDecoder
{
public:
    // The best distance; the largest finite float when no tree is loaded.
    float classify(const ByteImage& cell, const LineMetrics& line, ShapeRecord& shape,
                   CharCandidates& candidates) override;
    // The classifier's features of a cell (cropped, normalised, cleaned by
    // the 3 x 3 minimum then maximum filter) for every kind in use, into
    // the two slots (zeroed first), or for both features with everyKind
    // (the trainer's road); computed[i] tells which were made. False
    // without extractors (before the first load or prepareExtractors).
    bool cellFeatures(const ByteImage& cell, float (&out)[2][kFeatureSlotLength], bool (&computed)[2],
                      bool everyKind = false) const;

private:
    float m_Features[2][kFeatureSlotLength] = {};
};

// The dot search of an "i": the row below which the body starts, found among
// the valleys of the row ink counts; height becomes H - that row when one is
// found. Returns 0.
int32_t CountCellGap(const ByteImage& cell, int32_t xLine, int32_t& height);
}
