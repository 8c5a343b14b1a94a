#include "Tracking/TextClassification/LineNormalizeWorker.h"

#include <algorithm>
#include <cmath>

#include "Tracking/TextDetection/Engine/LineBinarisation.h"
#include "Tracking/TextDetection/Engine/TextBlock.h"

namespace VRIX
{
void TextLineNormalizeWorker::run()
{
    TextBlock& block = *m_Block;
    TextLineGeometry& g = block.geometry;
    const int32_t lineHeight = TextBlock::leftHeight(block);
    block.valid = 0;
    if (lineHeight <= 0 || m_Image == nullptr || m_Image->empty())
        return;
    const float scale = static_cast<float>(kLineHeight) / static_cast<float>(lineHeight);
    // Room above the line for ink no region covered, when extension found
    // nothing to add.
    int32_t margin = 0;
    if (block.notExtended)
        margin = std::clamp(static_cast<int32_t>(static_cast<float>(block.margin) * scale), 0, kMaxMargin);
    const float sourceWidth =
        g.topC2 == 0 ? PointDistance(g.topLeft, g.topRight) + 1.0f : static_cast<float>(g.rectWidth);
    const float scaled = sourceWidth * scale;
    if (!(scaled >= 1.0f) || scaled > static_cast<float>(kMaxWidth))
        return;
    const int32_t W = static_cast<int32_t>(std::lround(scaled)) + 2 * kBorder;
    const int32_t H = kLineHeight + 2 * kBorder + margin;
    g.setupRectification(lineHeight, W, H, kBorder, margin);
    ByteImage band, painted;
    if (!ByteImage::create(band, W, H) || !ByteImage::create(painted, m_Image->width, m_Image->height) ||
        !ByteImage::create(block.regionMask, W, H))
        return;
    g.rectify(*m_Image, band);
    TextBlock::paintRegions(block, painted);
    g.rectify(painted, block.regionMask);
    // The bilinear warp blends the mask's edges: back to 0 and 255.
    for (int32_t y = 0; y < H; ++y)
        for (uint8_t* p = block.regionMask.row(y); p != block.regionMask.row(y) + W; ++p)
            *p = *p >= 128 ? 255 : 0;
    const int32_t newMargin = BinarizeTextLine(band, block, lineHeight, kBorder, margin);
    if (block.textMask.empty() || block.textMask.height != kLineHeight)
        return;
    if (newMargin != margin)
    {
        // The text starts higher than planned: the line's top moves up to
        // the band row the crop began at.
        const float top = static_cast<float>(newMargin + kBorder);
        const TextPointF tl = g.outputToSource(static_cast<float>(kBorder), top);
        const TextPointF tr = g.outputToSource(static_cast<float>(W - kBorder - 1), top);
        const float shift = g.curveY(2, tl.x) - tl.y;
        g.topC0 -= shift;
        g.topLeft = tl;
        g.topRight = tr;
    }
    const int32_t finalHeight = std::max(1, TextBlock::leftHeight(block));
    g.setupRectification(finalHeight, block.textMask.width, kLineHeight, 0, 0);
    block.valid = 1;
}
}
