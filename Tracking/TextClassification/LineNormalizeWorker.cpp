#include "Tracking/TextClassification/LineNormalizeWorker.h"

#include <algorithm>
#include <cmath>

#include "Platform/ImagePrimitives/LinePrimitives.h"
#include "Tracking/TextDetection/Engine/LineBinarisation.h"
#include "Tracking/TextDetection/Engine/TextBlock.h"

namespace VRIX
{
void TextLineNormalizeWorker::run()
{
    if (m_Block == nullptr || m_Image == nullptr || m_Image->empty())
        return;
    TextBlock& block = *m_Block;
    TextLineGeometry& g = block.geometry;
    const int32_t h = TextBlock::leftHeight(block);
    // The detector drops lower lines before; the sizes below divide by h.
    if (h < kMinHeight)
    {
        block.valid = 0;
        return;
    }
    const float lineHeight = static_cast<float>(h);
    // Rows above the text for marks no region covered, when the line's
    // extension merged none.
    int32_t m = 0;
    if (block.notExtended)
    {
        const float rows = std::trunc(static_cast<float>(static_cast<int64_t>(block.margin) * kLineHeight) / lineHeight);
        m = static_cast<int32_t>(std::clamp(rows - 3.0f, 0.0f, static_cast<float>(kMaxMargin)));
    }
    const float columns =
        std::floor(static_cast<float>(static_cast<int64_t>(g.rectWidth) * kLineHeight) / lineHeight + 0.5f);
    if (!(columns > 0.0f) || columns > static_cast<float>(kMaxWidth))
    {
        block.valid = 0;
        return;
    }
    const int32_t W = static_cast<int32_t>(columns) + 2 * kBorder;
    const int32_t H = kLineHeight + 2 * kBorder + m;
    g.setupRectification(h, W, H, kBorder, m);
    ByteImage grey, painted;
    if (!ByteImage::create(grey, W, H) || !ByteImage::create(painted, m_Image->width, m_Image->height) ||
        !ByteImage::create(block.regionMask, W, H))
    {
        block.valid = 0;
        return;
    }
    g.rectify(*m_Image, grey);
    TextBlock::paintRegions(block, painted);
    g.rectify(painted, block.regionMask);
    // The bilinear warp blends the mask's edges: back to 0 and 255, over
    // the padded rows (aligned, a multiple of 8 wide).
    orvex::ipp::ThresholdBinary(block.regionMask.pixels(), block.regionMask.stride, H, block.regionMask.stride,
                                block.regionMask.pixels(), block.regionMask.stride, 129);
    const int32_t r = BinarizeTextLine(grey, block, h, kBorder, m);
    // A line without its strips cannot be read.
    if (block.textMask.empty())
    {
        block.valid = 0;
        return;
    }
    if (r != m)
    {
        // Marks above the line were kept with it: its top moves up to them.
        const float y1 = g.outputToSource(static_cast<float>(kBorder), static_cast<float>(m + kBorder)).y;
        const float y2 = g.outputToSource(static_cast<float>(kBorder), static_cast<float>(r + kBorder)).y;
        const int32_t d = static_cast<int32_t>(std::floor(y1 - y2 + 0.5f));
        g.topC0 -= static_cast<float>(d);
        g.updateCorners();
        g.rectY -= d;
        g.rectHeight += d;
    }
    // The final strip covers the text from the (moved) top to the bottom.
    g.setupRectification(std::max(1, TextBlock::leftHeight(block)), block.textMask.width, block.textMask.height, 0,
                         0);
}
}
