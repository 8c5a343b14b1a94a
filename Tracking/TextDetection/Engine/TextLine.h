#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/KitWideString.h"
#include "Tracking/TextDetection/Engine/ByteImage.h"
#include "Tracking/TextDetection/Engine/CharCandidates.h"

namespace VRIX
{
struct TextBlock;

// A detected line or word handed to the recognisers: a self-contained copy
// of its block's images, character boxes and line statistics.
struct TextLine
{
    KitVector<CharBox> charBoxes;
    int32_t tallTop = 0, xLine = 0, baseLine = 0, medianCharSize = -1;
    int32_t reserved = 0;
    int32_t quad[8] = {};  // TL, TR, BR, BL (x, y), truncated toward zero
    int32_t box[8] = {};   // the integer box's corners, same order
    KitWideString text;
    uint64_t reserved2 = 0;
    ByteImage textMask;
    ByteImage regionMask;
    ByteImage edgeImage;

    static void init(TextLine& line);
    static void fromBlock(TextLine& line, const TextBlock& block);
    static void destroy(TextLine& line);
};

// One recognised word.
struct WordRecord
{
    int32_t m_Quad[8] = {};
    int32_t m_Box[8] = {};
    KitWideString m_Text;
    KitVector<std::pair<int32_t, int32_t>> m_Points;
    uint32_t m_Flags = 0;
    ByteImage m_Glyph;
    int32_t m_Value = 0;

    static void init(WordRecord& word) { word = WordRecord{}; }
    static void destroy(WordRecord& word);

    const int32_t* quad() const { return m_Quad; }
    void setQuad(const int32_t* values);
    const int32_t* box() const { return m_Box; }
    void setBox(const int32_t* values);
    KitWideString text() const { return m_Text; }
    void setText(const KitWideString& text) { m_Text = text; }
    KitVector<std::pair<int32_t, int32_t>> points() const { return m_Points; }
    void setPoints(const KitVector<std::pair<int32_t, int32_t>>& points) { m_Points = points; }
    const ByteImage& glyph() const { return m_Glyph; }
    void setGlyph(const ByteImage& glyph);
    uint32_t flags() const { return m_Flags; }
    void setFlags(uint32_t flags) { m_Flags = flags; }
    bool isNewPart() const { return (m_Flags & 0x02) != 0; }
    bool isPhrasePart() const { return (m_Flags & 0x04) != 0; }
    bool isPhraseStart() const { return (m_Flags & 0x08) != 0; }
    int32_t value() const { return m_Value; }
    void setValue(int32_t value) { m_Value = value; }
    // A number, optionally followed by '%' or a unit letter; false for an
    // empty text.
    bool isQuantity() const;
};
}
