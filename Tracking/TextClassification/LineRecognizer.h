#pragma once
// Stage 1 of the text engine: a text line's character boxes read into the
// segmentation lattice, with the line's zone, x-height and each segment's
// geometry class.
#include <cstdint>

#include "Tracking/TextClassification/LineMetrics.h"
#include "Tracking/TextClassification/LineRecognizerBase.h"
#include "Tracking/TextDetection/Engine/TextLine.h"

namespace VRIX
{
class LineRecognizer : public LineRecognizerBase
{
public:
    // Geometry classes of a segment.
    enum GeometryClass : int32_t
    {
        kBoth = 0,       // both zones, or undecided
        kDescender = 1,  // reaches below the base-line zone
        kAscender = 2,   // reaches above the x-line zone
        kXHeight = 3,    // x-height only
    };

    // Makes the character decoder the base owns.
    LineRecognizer();

    // The lattice of the line, its start and end nodes the anchors (it
    // lives until the next line); true.
    bool readLine(TextLine& line);
    // From rows, xLine and baseLine of metrics and the line's boxes: sets
    // zone and xHeight, and marks the boxes beside a box that lies wholly
    // above the middle of the x-height band for merging.
    void measureLine(TextLine& line, LineMetrics& metrics);
    // Rows top ... bottom of a segment; any other zone than 0-3 returns out
    // unchanged.
    int32_t geometryClass(const LineMetrics& metrics, int32_t top, int32_t bottom, int32_t& out) const override;
};
}
