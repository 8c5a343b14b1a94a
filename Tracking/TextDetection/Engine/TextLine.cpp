// The records the detector hands to the recognisers and the recognised word.
#include "Tracking/TextDetection/Engine/TextLine.h"

#include <cstring>

#include "Tracking/TextDetection/Engine/TextBlock.h"

namespace VRIX
{
namespace
{
// A copy of the source's size holding its pixels (none when it has none).
void CopyImage(const ByteImage& source, ByteImage& target)
{
    // Released first, so that an early return cannot leave the previous pixels behind.
    target.release();
    // The target is created before the source is tested for pixels, so a sized but empty source
    // still passes on its dimensions.
    if (source.width <= 0 || source.height <= 0 || !ByteImage::create(target, source.width, source.height) ||
        source.empty())
        return;
    for (int32_t y = 0; y < source.height; ++y)
        std::memcpy(target.row(y), source.row(y), static_cast<size_t>(source.width));
}

int32_t Truncate(float v)
{
    // The negated comparison also catches NaN, which becomes 0; casting NaN or an out-of-range
    // float to an integer is undefined.
    if (!(v > -2147483648.0f))
        return v != v ? 0 : INT32_MIN;
    // As a float 2147483647 rounds up to 2^31, so >= catches the first value that no longer fits.
    return v >= 2147483647.0f ? INT32_MAX : static_cast<int32_t>(v);
}
}

void TextLine::init(TextLine& line)
{
    line.charBoxes.clear();
    line.tallTop = line.xLine = line.baseLine = 0;
    line.medianCharSize = -1;
    line.reserved = 0;
    std::memset(line.quad, 0, sizeof line.quad);
    std::memset(line.box, 0, sizeof line.box);
    line.text = KitWideString();
    line.reserved2 = 0;
    line.textMask.release();
    line.regionMask.release();
    line.edgeImage.release();
}

// Replaces whatever the line held, through init; text stays empty, since nothing here fills it.
void TextLine::fromBlock(TextLine& line, const TextBlock& block)
{
    init(line);
    const TextLineGeometry& g = block.geometry;
    const TextPointF corners[4] = {g.topLeft, g.topRight, g.bottomRight, g.bottomLeft};
    for (int i = 0; i < 4; ++i)
    {
        line.quad[2 * i] = Truncate(corners[i].x);
        line.quad[2 * i + 1] = Truncate(corners[i].y);
    }
    // x1 and y1 are the last pixels inside the rectangle: rectX 10 with width 5 gives x1 = 14.
    const int32_t x0 = g.rectX, y0 = g.rectY, x1 = g.rectX + g.rectWidth - 1, y1 = g.rectY + g.rectHeight - 1;
    const int32_t box[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
    std::memcpy(line.box, box, sizeof box);
    line.tallTop = block.tallTop;
    line.xLine = block.xLine;
    line.baseLine = block.baseLine;
    line.medianCharSize = block.medianCharSize;
    CopyImage(block.textMask, line.textMask);
    CopyImage(block.regionMask, line.regionMask);
    CopyImage(block.edgeImage, line.edgeImage);
    line.charBoxes = block.charBoxes;
}

void TextLine::destroy(TextLine& line)
{
    line.textMask.release();
    line.regionMask.release();
    line.edgeImage.release();
    line.text = KitWideString();
    line.charBoxes.clear();
}

// Drops glyph, points and text but leaves quad, box, flags and value, which init resets.
void WordRecord::destroy(WordRecord& word)
{
    word.m_Glyph.release();
    word.m_Points.clear();
    word.m_Text = KitWideString();
}

// values must point to eight integers, as the byte count comes from m_Quad.
void WordRecord::setQuad(const int32_t* values)
{
    std::memcpy(m_Quad, values, sizeof m_Quad);
}

void WordRecord::setBox(const int32_t* values)
{
    std::memcpy(m_Box, values, sizeof m_Box);
}

void WordRecord::setGlyph(const ByteImage& glyph)
{
    CopyImage(glyph, m_Glyph);
}

bool WordRecord::isQuantity() const
{
    const uint64_t n = m_Text.length();
    if (n == 0)
        return false;
    const char16_t* u = m_Text.units();
    auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    // Before the last unit, letters easily misread for 0, 1 or 2 count as digits. "1O5" passes,
    // while "1O" fails below, because a final O is neither a digit nor a unit letter.
    for (uint64_t i = 0; i + 1 < n; ++i)
    {
        const char16_t c = u[i];
        if (!digit(c) && c != u'-' && c != u'.' && c != u'I' && c != u'O' && c != u'Z' && c != u'l' && c != u'o' &&
            c != u'z')
            return false;
    }
    const char16_t last = u[n - 1];
    if (digit(last) || last == u'%')
        return true;
    // The loop also visits the literal's terminating zero, which must not match a zero last unit.
    for (const char16_t unit : u"BGKLMbgklm")
        if (unit != 0 && last == unit)
            return true;
    return false;
}
}
