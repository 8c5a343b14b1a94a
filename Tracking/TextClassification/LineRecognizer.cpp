// The line recogniser: line metrics and geometry classes.
#include "Tracking/TextClassification/LineRecognizer.h"

#include <algorithm>
#include <cstdlib>

namespace VRIX
{
void LineRecognizer::measureLine(TextLine& line, LineMetrics& metrics)
{
    const int32_t H = metrics.rows, X = metrics.xLine, B = metrics.baseLine;
    const int32_t ref = std::min(B - X, 40), upper = std::max(X - 2, 6), lower = std::max(H - 2 - B, 6);
    const int32_t mid = (B + X) >> 1;
    int32_t zone = 0, best = 0;
    KitVector<CharBox>& boxes = line.charBoxes;
    for (uint64_t i = 0; i < boxes.size(); ++i)
    {
        const CharBox& box = boxes[i];
        const int32_t width = box.xMax - box.xMin + 1, height = box.yMax - box.yMin + 1;
        if (std::abs(height - ref) < B - height && best < height)
            best = height;
        uint16_t code = 0;
        if (punctuation.classify(nullptr, H, B, X, width, height, box.yMin, box.yMax, code))
            continue;
        if (box.yMax > mid)
        {
            if (box.yMin > upper)
                zone |= 1;
            if (H - box.yMax > lower)
                zone |= 2;
        }
        else
        {
            if (i > 0)
                boxes[i - 1].mergeHint = 1;
            if (i + 1 < boxes.size())
                boxes[i].mergeHint = 1;
        }
    }
    int32_t xHeight = best;
    if (zone == 3 && xHeight > 32)
        xHeight = 32;
    if ((zone == 1 || zone == 2) && xHeight > 40)
        xHeight = 39;
    metrics.zone = zone;
    metrics.xHeight = xHeight;
}

int32_t LineRecognizer::geometryClass(const LineMetrics& metrics, int32_t top, int32_t bottom, int32_t& out) const
{
    const int32_t H = metrics.rows, X = metrics.xLine, B = metrics.baseLine;
    const float e = std::max(static_cast<float>(X - 4), 6.99f), g = std::max(static_cast<float>(H - 4 - B), 5.5f);
    const float f = static_cast<float>(top), d = static_cast<float>(H - bottom);
    int32_t c;
    if (metrics.xHeight <= 39 && bottom - top < metrics.xHeight)
        c = kXHeight;
    else
        switch (metrics.zone)
        {
        case 0:
            c = kBoth;
            break;
        case 1:
            c = f < e ? kAscender : kXHeight;
            break;
        case 2:
            if (f > e && d > g)
                c = kXHeight;
            else if (f < e && d < g)
                c = kBoth;
            else if (f > e || d <= g)
                c = kDescender;
            else
                c = kAscender;
            break;
        case 3:
            if (f > e && d > g)
                c = kXHeight;
            else if (f > e)
                c = kDescender;
            else if (d > g)
                c = kAscender;
            else if (f < e && d < g)
                c = kBoth;
            else
                c = f <= d ? kAscender : kDescender;
            break;
        default:
            return out;
        }
    out = c;
    return c;
}
}
