/*
 * Turns UTF-16 text into one quad per character, a cursor position per index and a triangle list
 * per material, and copies them into an entry's mesh. Prepare must run first: it reads the markup,
 * requests the glyphs and sizes the arrays. Layout then walks the text once, with y growing
 * downwards, placing characters from x = 0 and shifting a line for alignment and baseline when it
 * ends. Characters that draw nothing still take four vertices, so that character n owns vertices
 * 4n to 4n + 3. GetTextRect and BuildMesh read the finished state.
 */
#include "Runtime/TextRendering/TextMeshGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextMeshCache.h"

namespace TextRenderingPrivate
{
namespace
{
// Kerning keys compare by the signed low bytes of their two units.
inline int KeyByte(uint16_t unit)
{
    return static_cast<int8_t>(static_cast<uint8_t>(unit & 0xFF));
}

// Orders pairs by the first unit, then the second. FindKerning's binary search needs the font's
// pairs sorted in this same order.
inline bool KeyLess(uint16_t a1, uint16_t a2, uint16_t b1, uint16_t b2)
{
    if (KeyByte(a1) != KeyByte(b1))
        return KeyByte(a1) < KeyByte(b1);
    return KeyByte(a2) < KeyByte(b2);
}
}

TextMeshGenerator::TextMeshGenerator(const uint16_t* text, int length, Font& font, const TextMeshSettings& settings,
                                     dynamic_array<UIVertex>& vertices)
    : m_Text(text), m_Length(std::max(length, 0)), m_Font(font), m_Settings(settings), m_Vertices(vertices),
      m_Records(kMemFont), m_Formats(kMemFont), m_CursorPositions(kMemFont), m_Advances(kMemFont),
      m_LineStarts(kMemFont), m_LineHeights(kMemFont), m_CharacterHeights(kMemFont)
{
    // A size of 0 stands for the font's own. The product is rounded half up: 13 at a factor of 1.5
    // is 19.5 and becomes 20.
    const int s = settings.fontSize != 0 ? settings.fontSize : font.GetFontSize();
    const double scaled = std::floor(static_cast<double>(s) * settings.sizeFactor + 0.5);
    // A size from a component or script: kept inside the 32-bit range.
    m_PixelSize = std::isfinite(scaled) ? static_cast<int>(std::clamp(scaled, -2147483648.0, 2147483647.0)) : 0;
}

float TextMeshGenerator::Round(float v) const
{
    return m_Settings.pixelCorrect ? std::floor(v + 0.5f) : v;
}

// Height of a line of this size: size 32 on a font of size 16 with spacing 18 is 36, and a line
// spacing of 1.5 makes it 54.
float TextMeshGenerator::HeightForSize(int size) const
{
    const int fontSize = m_Font.GetFontSize();
    const float unit = size != 0 && fontSize != 0 ? static_cast<float>(size) * m_Font.GetLineSpacing() / fontSize
                                                   : m_Font.GetLineSpacing();
    return Round(unit * m_Settings.lineSpacing);
}

// Returns whether the first line fits the height limit. The markup is read first because its sizes
// decide which glyphs are requested and how high the base line is.
bool TextMeshGenerator::Prepare()
{
    if (m_Settings.richText)
        ParseRichTextMarkup(m_Text, m_Length, m_Records);
    m_MaterialCount = 1;
    int smallest = m_PixelSize;
    for (TextFormatChange& record : m_Records)
    {
        if (record.flags & kFormatSize)
        {
            // m_PixelSize already contains sizeFactor, so a record without a size of its own is
            // multiplied by scale alone.
            const double size = record.size != 0
                                    ? static_cast<double>(record.size) * m_Settings.scale * m_Settings.sizeFactor
                                    : static_cast<double>(m_PixelSize) * m_Settings.scale;
            // Truncated, inside the 32-bit range (the font refuses sizes past
            // any texture).
            record.size = std::isfinite(size) ? static_cast<int>(std::clamp(size, -2147483648.0, 2147483647.0)) : 0;
            smallest = std::min(smallest, record.size);
        }
        if (record.flags & (kFormatMaterial | kFormatQuad))
        {
            // The cast turns a negative material into a huge number, so this one test covers both
            // ends of the range.
            if (static_cast<uint32_t>(record.material) >= kMaxMaterials)
            {
                LogMessageFormat(kLogModeWarning, "", __LINE__, 0, "Only %d materials are allowed per TextMesh.",
                                 static_cast<int>(kMaxMaterials));
                record.material = 0;
            }
            m_MaterialCount = std::max(m_MaterialCount, record.material + 1);
        }
    }

    const uint16_t blank = ' ';
    m_Font.EnsureCharacters(&blank, 1, m_PixelSize, m_Settings.fontStyle);
    {
        dynamic_array<FontFormatChange> changes(kMemFont);
        changes.reserve(m_Records.size());
        for (const TextFormatChange& record : m_Records)
            changes.push_back(FontFormatChange{record.start, record.length, static_cast<uint32_t>(record.flags),
                                               record.size, (record.flags & kFormatClosing) != 0});
        m_Font.EnsureCharacters(m_Text, m_Length, m_PixelSize, m_Settings.fontStyle, changes.data(),
                                static_cast<int>(changes.size()));
    }

    float spaceAdvance = m_Font.GetCharacterAdvance(' ', m_PixelSize, m_Settings.fontStyle);
    if (spaceAdvance == 0.0f)
        spaceAdvance = 4.0f;
    // Whole pixels, truncated: an advance of 4.6 and 4 blanks give 18, not 18.4.
    m_TabWidth = static_cast<float>(static_cast<int>(spaceAdvance * static_cast<float>(m_Settings.tabSize)));

    m_BaseHeight = HeightForSize(smallest);
    m_LineHeight = m_BaseHeight;
    m_CharacterHeights.clear();
    m_Cursor = Vector3f(0.0f, 0.0f, 0.0f);

    // One group of four is set aside for the end of the text: 40 vertices leave room for 9
    // characters. Signed arithmetic lets an empty array give -1, which becomes 0.
    const int64_t room = (static_cast<int64_t>(m_Vertices.size()) - 4) / 4;
    m_Count = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(m_Length, room)));
    if (4 * static_cast<int64_t>(m_Count) + 4 > 65535)
    {
        ORVEX_LOG_ERROR("String too long for TextMeshGenerator. Cutting off characters.");
        m_Count = kMaxCharacters;
    }
    m_CursorPositions.resize_initialized(static_cast<size_t>(m_Count) + 1, Vector2f(0.0f, 0.0f));
    m_Advances.resize_initialized(static_cast<size_t>(m_Count) + 1, 0.0f);
    m_CharacterHeights.reserve(static_cast<size_t>(m_Count) + 2);
    m_Formats.clear();
    m_Formats.reserve(m_Records.size() + 1);
    // The bottom of the stack holds the plain settings and is never popped, so back() is valid
    // throughout the layout.
    m_Formats.push_back(FormatState{m_Settings.fontStyle, m_Settings.color, m_PixelSize, 0, {0.0f, 0.0f, 1.0f, 1.0f}});
    for (int m = 0; m < m_MaterialCount; ++m)
    {
        m_Indices[m].set_memory_label(kMemFont);
        m_Indices[m].clear();
        m_Indices[m].reserve(6 * (static_cast<size_t>(m_Count) + 1));
    }
    m_Fits = m_BaseHeight <= m_Settings.maxHeight;
    return m_Fits;
}

// Four corners on one point keep the numbering of four vertices per character for blanks, tabs,
// line ends and markup, without drawing anything.
void TextMeshGenerator::EmitDegenerate()
{
    for (int i = 0; i < 4 && m_WriteVertex < m_Vertices.size(); ++i)
        m_Vertices[m_WriteVertex++].position = m_Cursor;
}

void TextMeshGenerator::EmitQuad(const Rectf& vert, const Rectf& uv, bool flipped, const ColorRGBA32& color)
{
    if (m_WriteVertex + 4 > m_Vertices.size())
        return;
    UIVertex* v = &m_Vertices[m_WriteVertex];
    const float x = m_Cursor.x, y = m_Cursor.y, z = m_Cursor.z;
    v[0].position = Vector3f(vert.x + x, y - vert.y, z);
    v[1].position = Vector3f(vert.x + vert.width + x, y - vert.y, z);
    v[2].position = Vector3f(vert.x + vert.width + x, y - vert.y - vert.height, z);
    v[3].position = Vector3f(vert.x + x, y - vert.y - vert.height, z);
    v[1].uv0 = Vector2f(uv.x + uv.width, uv.y + uv.height);
    v[3].uv0 = Vector2f(uv.x, uv.y);
    Vector2f a(uv.x, uv.y + uv.height), b(uv.x + uv.width, uv.y);
    // Exchanging the coordinates of two opposite corners swaps the texture's axes, so going along
    // the first edge moves through v instead of u.
    if (flipped)
        std::swap(a, b);
    v[0].uv0 = a;
    v[2].uv0 = b;
    for (int i = 0; i < 4; ++i)
        v[i].color = color;
    m_WriteVertex += 4;
}

// Two triangles sharing the edge from corner 0 to corner 2: base 8 gives 9, 10, 8 and 10, 11, 8.
// Prepare's character limit keeps these values inside 16 bits.
void TextMeshGenerator::AddIndices(int material, int base)
{
    dynamic_array<uint16_t>& list = m_Indices[material];
    for (int offset : {1, 2, 0, 2, 3, 0})
        list.push_back(static_cast<uint16_t>(base + offset));
}

// Shifts an inclusive range of characters, cursor positions along with vertices so that carets
// stay with their glyphs. A last before first does nothing.
void TextMeshGenerator::MoveCharacters(int first, int last, float dx, float dy)
{
    for (int k = std::max(first, 0); k <= last && k <= m_Count; ++k)
    {
        for (int i = 0; i < 4; ++i)
        {
            const size_t at = 4 * static_cast<size_t>(k) + i;
            if (at < m_WriteVertex)
            {
                m_Vertices[at].position.x += dx;
                m_Vertices[at].position.y += dy;
            }
        }
        m_CursorPositions[static_cast<size_t>(k)].x += dx;
        m_CursorPositions[static_cast<size_t>(k)].y += dy;
    }
}

// Lines are laid out from x = 0, so centring moves them left by half their width and right
// alignment by all of it; other values leave them alone.
void TextMeshGenerator::AlignCharacters(int first, int last, float width)
{
    if (m_Settings.alignment == 1)
        MoveCharacters(first, last, Round(-width / 2.0f), 0.0f);
    else if (m_Settings.alignment == 2)
        MoveCharacters(first, last, -width, 0.0f);
}

// How far a line must drop so that its tallest characters have room above the baseline. The height
// is turned back into a font size: with font size 16, spacing 18, ascent 14 and a line spacing of
// 1, a line of 36 means size 32 and a shift of 14 * (32 / 16 - 1) = 14.
float TextMeshGenerator::BaselineShift(float lineHeight) const
{
    if (!m_Font.IsDynamic())
        return lineHeight - m_BaseHeight;
    const float fontSize = static_cast<float>(m_Font.GetFontSize());
    // A font of size 0 or line spacing 0 has no size for a line: no shift.
    if (fontSize == 0.0f || m_Font.GetLineSpacing() == 0.0f)
        return 0.0f;
    const float q = m_Settings.lineSpacing != 0.0f ? lineHeight / m_Settings.lineSpacing : 0.0f;
    const float size = fontSize * q / m_Font.GetLineSpacing();
    return Round(m_Font.GetAscent() * (size / fontSize - 1.0f));
}

float TextMeshGenerator::MaxHeight(int first, int last) const
{
    float height = 0.0f;
    bool any = false;
    for (int k = std::max(first, 0); k <= last && static_cast<size_t>(k) < m_CharacterHeights.size(); ++k)
    {
        height = any ? std::max(height, m_CharacterHeights[static_cast<size_t>(k)]) : m_CharacterHeights[static_cast<size_t>(k)];
        any = true;
    }
    return height;
}

bool TextMeshGenerator::FindKerning(uint16_t first, uint16_t second, float& value) const
{
    const auto& pairs = const_cast<Font&>(m_Font).GetKerningValues();
    if (pairs.empty())
        return false;
    auto it = std::lower_bound(pairs.begin(), pairs.end(), 0, [&](const auto& entry, int) {
        return KeyLess(entry.first.first, entry.first.second, first, second);
    });
    if (it == pairs.end() || KeyLess(first, second, it->first.first, it->first.second))
        return false;
    value = it->second;
    return true;
}

// Applies the markup that starts at or before n and moves n past it, so the tags are not drawn: a
// 3-unit tag at 0 takes n from 0 to 3. The loop also takes in tags that follow directly. One
// height is stored per skipped unit and one for the character at n, since m_CharacterHeights is
// indexed by character.
bool TextMeshGenerator::ApplyFormats(int& n)
{
    bool applied = false;
    while (m_NextRecord < m_Records.size() && m_Records[m_NextRecord].start <= n)
    {
        const TextFormatChange& record = m_Records[m_NextRecord++];
        applied = true;
        n += record.length;
        if (n > m_Count)
        {
            n = m_Count;
            m_CharacterHeights.push_back(m_LineHeight);
            return false;
        }
        for (int i = 0; i < record.length; ++i)
        {
            EmitDegenerate();
            m_CharacterHeights.push_back(m_LineHeight);
        }
        if (record.flags & kFormatClosing)
        {
            // A closing tag with nothing left to close must not remove the base format.
            if (m_Formats.size() > 1)
                m_Formats.pop_back();
        }
        else
        {
            // Nested tags add to what encloses them: italic inside bold gives style 1 | 2 = 3, and
            // the closing tag restores the outer state by popping.
            FormatState next = m_Formats.back();
            if (record.flags & kFormatBold)
                next.style |= 1;
            if (record.flags & kFormatItalic)
                next.style |= 2;
            if (record.flags & kFormatColor)
                next.color = record.color;
            if (record.flags & kFormatSize)
                next.size = record.size;
            if (record.flags & kFormatMaterial)
                next.material = record.material;
            next.quad[0] = record.quadX;
            next.quad[1] = record.quadY;
            next.quad[2] = record.quadWidth;
            next.quad[3] = record.quadHeight;
            m_Formats.push_back(next);
            // A quad takes over the four vertices just emitted for the tag's last unit, so at
            // least one group must have been written.
            if ((record.flags & kFormatQuad) && n > 0 && m_WriteVertex >= 4)
            {
                const FormatState& top = m_Formats.back();
                const float ascent = m_Font.GetAscent();
                const int fontSize = m_Font.GetFontSize();
                const int size = top.size != 0 ? top.size : fontSize;
                // The quad stands on the baseline with the ascent's height at the current size,
                // and its width follows from its proportions: ascent 14 and size 32 on a font of
                // 16 give 28, and a 1 by 0.5 quad is then 56 wide.
                const float h = fontSize == 0 ? ascent : static_cast<float>(size) / fontSize * ascent;
                const float y0 = m_Cursor.y + ascent - h, y1 = m_Cursor.y + ascent;
                const float w = top.quad[3] != 0.0f ? h * top.quad[2] / top.quad[3] : 0.0f;
                const float qx = top.quad[0], qy = top.quad[1], qw = top.quad[2], qh = top.quad[3];
                UIVertex* v = &m_Vertices[m_WriteVertex - 4];
                const float x = m_Cursor.x, z = m_Cursor.z;
                v[0].position = Vector3f(x, y0, z);
                v[0].uv0 = Vector2f(qx, qy + qh);
                v[1].position = Vector3f(x + w, y0, z);
                v[1].uv0 = Vector2f(qx + qw, qy + qh);
                v[2].position = Vector3f(x + w, y1, z);
                v[2].uv0 = Vector2f(qx + qw, qy);
                v[3].position = Vector3f(x, y1, z);
                v[3].uv0 = Vector2f(qx, qy);
                for (int i = 0; i < 4; ++i)
                    v[i].color = top.color;
                m_Cursor.x += Round(w);
                m_LineWidth = m_Cursor.x;
                if (w > m_LineHeight)
                    m_LineHeight = w;
                AddIndices(top.material, static_cast<int>(m_WriteVertex) - 4);
            }
        }
    }
    (void)applied;
    m_CharacterHeights.push_back(HeightForSize(m_Formats.back().size));
    return true;
}

bool TextMeshGenerator::Layout()
{
    m_NextRecord = 0;
    m_WriteVertex = 0;
    for (int n = 0;; ++n)
    {
        ApplyFormats(n);
        m_FinalIndex = n;
        // The position after the last character acts as a line feed, so the last line is finished
        // by the same code as the others.
        const uint16_t c = n < m_Count ? m_Text[n] : uint16_t(10);
        m_CursorPositions[static_cast<size_t>(n)] = Vector2f(m_Cursor.x, m_Cursor.y);
        if (c == 9)
        {
            if (!TabStep(n))
                return false;
        }
        else if (c == 32)
            BlankStep(n);
        else if (c == 10)
        {
            if (!LineEndStep(n, false))
            {
                // At the end of the text no further line is needed, so lack of room for one there
                // does not count as overflow.
                m_Fits = m_Fits && n == m_Count;
                if (!m_Settings.generateOutOfBounds)
                    return m_Fits;
            }
        }
        else if (!GlyphStep(n, c))
            return false;
        if (n >= m_Count)
            break;
    }
    return m_Fits;
}

bool TextMeshGenerator::GlyphStep(int n, uint16_t c)
{
    const FormatState& top = m_Formats.back();
    Rectf vert, uv;
    bool flipped = false;
    m_Font.GetGlyphQuad(c, top.size, top.style, vert, uv, flipped);
    const float a = Round(m_Font.GetCharacterAdvance(c, top.size, top.style));
    vert = Rectf(Round(vert.x), Round(vert.y), Round(vert.width), Round(vert.height));
    m_Advances[static_cast<size_t>(n)] = a;

    float kerning = 0.0f;
    if (m_Previous >= 0 && FindKerning(static_cast<uint16_t>(m_Previous), c, kerning))
    {
        if (m_PixelSize != 0 && m_Font.GetFontSize() != 0)
            kerning = Round(kerning * static_cast<float>(m_PixelSize) / static_cast<float>(m_Font.GetFontSize()));
        m_Cursor.x += kerning;
        m_LineWidth += kerning;
        m_WidthSinceBreak += kerning;
    }

    // Emitted at the current spot before the width is checked; if the line breaks, the glyph is
    // moved with its word or taken back.
    EmitQuad(vert, uv, flipped, top.color);
    AddIndices(top.material, 4 * n);
    const float height = static_cast<size_t>(n) < m_CharacterHeights.size() ? m_CharacterHeights[static_cast<size_t>(n)] : 0.0f;
    if (height > m_LineHeight)
        m_LineHeight = height;

    const float W = m_Settings.wrapWidth;
    if (W > 0.0f && W < a + m_Cursor.x)
    {
        // No blank or tab to break at on this line yet, so the word itself is cut just before this
        // character.
        if (m_WrapPoint == m_LineStart)
        {
            m_WrapPoint = n;
            m_WidthSinceBreak = 0.0f;
            m_AfterBlankX = m_SpaceRunX = m_Cursor.x;
            m_SpaceRunStart = m_LineStart;
        }
        const int s = m_LineStart, b = m_WrapPoint;
        // L is the height of the characters that stay; m_LineHeight then starts the next line with
        // those carried over.
        float L = b <= s ? MaxHeight(s, s) : MaxHeight(s, b - 1);
        m_LineHeight = std::max(m_BaseHeight, MaxHeight(b, n));
        bool ends = false;
        // The part carried over needs a line too, so both heights must fit. If they do not and
        // out-of-bounds text is not wanted, the text ends here: the word stays on the old line and
        // counts toward its height, and the current glyph is taken back.
        if (m_Settings.maxHeight < L + m_Cursor.y + m_LineHeight)
        {
            m_Fits = false;
            if (!m_Settings.generateOutOfBounds)
            {
                L = std::max(L, MaxHeight(b, n - 1));
                ends = true;
            }
        }
        const float off = BaselineShift(L);
        if (off != 0.0f)
            MoveCharacters(s, (ends ? n : b) - 1, 0.0f, off);
        m_LineStarts.push_back(s);
        m_LineHeights.push_back(L);
        if (ends)
        {
            m_WriteVertex -= 4;
            AlignCharacters(s, n - 1 - m_TrailingBlanks, m_Cursor.x - m_PendingBlank);
            m_MaxLineWidth = std::max(m_MaxLineWidth, m_Cursor.x);
            m_Cursor.y += L;
            return false;
        }
        // Aligned by the width before the blanks at the break, so these do not push the visible
        // text aside.
        AlignCharacters(s, b - 1, m_SpaceRunX);
        m_MaxLineWidth = std::max(m_MaxLineWidth, m_AfterBlankX);
        m_Cursor.y += L;
        // With wrap width 100, a word starting at 70 and a 10-wide glyph at 95, 105 is too far:
        // the word moves by -70 and down a line, the cursor goes to 25, and the advance below
        // makes it 35.
        MoveCharacters(b, n, -m_AfterBlankX, L);
        m_Cursor.x -= m_AfterBlankX;
        m_LineWidth = m_WidthSinceBreak;
        m_LineStart = b;
        m_AfterBlankX = 0.0f;
        m_SpaceRunStart = b;
    }
    m_WidthSinceBreak += a;
    m_Cursor.x += a;
    // Pending blanks enter m_LineWidth here, once a glyph follows them, so blanks at the end of a
    // line do not count when LineEndStep aligns it.
    m_LineWidth += a + m_PendingBlank;
    m_PendingBlank = 0.0f;
    m_TrailingBlanks = 0;
    m_Previous = c;
    return true;
}

// A blank never breaks the line itself; it records where the visible text ends, where the next
// word starts, and n + 1 as the place to break.
void TextMeshGenerator::BlankStep(int n)
{
    EmitDegenerate();
    const FormatState& top = m_Formats.back();
    const float advance = m_Font.GetCharacterAdvance(' ', top.size, top.style);
    m_Advances[static_cast<size_t>(n)] = advance;
    if (m_PendingBlank == 0.0f)
    {
        m_SpaceRunX = m_Cursor.x;
        m_SpaceRunStart = n;
    }
    m_PendingBlank += advance;
    m_TrailingBlanks += 1;
    m_WrapPoint = n + 1;
    m_WidthSinceBreak = 0.0f;
    m_Cursor.x += advance;
    m_AfterBlankX = m_Cursor.x;
}

bool TextMeshGenerator::TabStep(int n)
{
    if (m_PendingBlank == 0.0f)
    {
        m_SpaceRunX = m_Cursor.x;
        m_SpaceRunStart = n;
    }
    m_PendingBlank = 0.0f;
    m_TrailingBlanks = 0;
    const float T = m_TabWidth;
    // The next stop strictly beyond the cursor: with a tab width of 32, both 32 and 40 go to 64.
    // Without a positive width the cursor stays.
    const float target = T > 0.0f ? T * (std::floor(m_Cursor.x / T) + 1.0f) : m_Cursor.x;
    const float W = m_Settings.wrapWidth;
    if (W <= 0.0f || target <= W)
    {
        m_Cursor.x = m_LineWidth = target;
        EmitDegenerate();
        m_WrapPoint = n + 1;
        m_WidthSinceBreak = 0.0f;
        m_AfterBlankX = m_Cursor.x;
        return true;
    }
    return LineEndStep(n, true);
}

bool TextMeshGenerator::LineEndStep(int n, bool fromTab)
{
    EmitDegenerate();
    m_Advances[static_cast<size_t>(n)] = 0.0f;
    AlignCharacters(m_LineStart, n, m_LineWidth);
    const float off = BaselineShift(m_LineHeight);
    if (off != 0.0f)
        MoveCharacters(m_LineStart, n, 0.0f, off);
    m_LineStarts.push_back(m_LineStart);
    m_LineHeights.push_back(m_LineHeight);
    m_MaxLineWidth = std::max(m_MaxLineWidth, m_LineWidth);
    m_Cursor.y += m_LineHeight;
    const float height = static_cast<size_t>(n) < m_CharacterHeights.size() ? m_CharacterHeights[static_cast<size_t>(n)] : 0.0f;
    // Asks whether a further line as high as this character still fits. m_Cursor.y has already
    // grown, so the line just ended counts in the text's height even when the layout stops.
    const bool ok = m_Cursor.y + height <= m_Settings.maxHeight;
    // Layout updates m_Fits only for line feeds, so a tab must record the overflow itself.
    if (!ok && fromTab)
        m_Fits = false;
    if (!ok && !m_Settings.generateOutOfBounds)
        return false;
    m_LineHeight = m_BaseHeight;
    m_Cursor.x = 0.0f;
    m_LineWidth = 0.0f;
    m_PendingBlank = 0.0f;
    m_TrailingBlanks = 0;
    m_WrapPoint = m_LineStart = m_SpaceRunStart = n + 1;
    return fromTab ? true : ok;
}

// Matches the shift made per line: centred text starts at minus half the widest line,
// right-aligned text at minus all of it. Any other alignment but 0 gives no width.
Rectf TextMeshGenerator::GetTextRect() const
{
    const float w = Round(m_MaxLineWidth);
    const float h = m_Cursor.y;
    switch (m_Settings.alignment)
    {
        case 0:
            return Rectf(0.0f, 0.0f, w, h);
        case 1:
            return Rectf(-Round(m_MaxLineWidth / 2.0f), 0.0f, w, h);
        case 2:
            return Rectf(-w, 0.0f, w, h);
        default:
            return Rectf(0.0f, 0.0f, 0.0f, h);
    }
}

void TextMeshGenerator::BuildMesh(CachedTextMesh& entry) const
{
    entry.cursorPositions.assign(m_CursorPositions.begin(), m_CursorPositions.end());
    Mesh* own = entry.GetMesh();
    if (own == nullptr)
    {
        own = CreateMeshFromCode(4, kMemFont);
        entry.mesh = PPtr<Mesh>(own);
        if (own == nullptr)
            return;
        own->SetHideFlags(61);
    }
    else
        own->Clear(true);
    Mesh& mesh = *own;
    const uint32_t count = static_cast<uint32_t>(m_Vertices.size());
    const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);
    if (!mesh.ResizeVertices(count, channels))
        return;
    // Must precede the views, whose pointers lead straight into the vertex data written below.
    mesh.UnshareMeshData();
    const StrideIterator positions = mesh.GetChannelView(kShaderChannelVertex, kChannelFormatFloat, 3);
    const StrideIterator colors = mesh.GetChannelView(kShaderChannelColor, kChannelFormatColor, 4);
    const StrideIterator uvs = mesh.GetChannelView(kShaderChannelTexCoord0, kChannelFormatFloat, 2);
    for (uint32_t i = 0; i < count; ++i)
    {
        const UIVertex& v = m_Vertices[i];
        if (positions.pointer != nullptr)
            std::memcpy(positions.pointer + static_cast<size_t>(i) * positions.stride, &v.position, sizeof(Vector3f));
        if (colors.pointer != nullptr)
            std::memcpy(colors.pointer + static_cast<size_t>(i) * colors.stride, &v.color, sizeof(ColorRGBA32));
        if (uvs.pointer != nullptr)
            std::memcpy(uvs.pointer + static_cast<size_t>(i) * uvs.stride, &v.uv0, sizeof(Vector2f));
    }
    mesh.SetChannelsDirty(channels, false);
    // The count is set before the triangles; an empty list is skipped but keeps its submesh, so
    // submesh m stays material m.
    mesh.SetSubMeshCount(static_cast<uint32_t>(m_MaterialCount), false);
    for (int m = 0; m < m_MaterialCount; ++m)
        if (!m_Indices[m].empty())
            mesh.SetTrianglesUInt16(m_Indices[m].data(), static_cast<uint32_t>(m_Indices[m].size()),
                                    static_cast<uint32_t>(m), kPrimitiveTriangles);
    const Rectf& r = entry.rect;
    // Centre and half size: a rect at (-20, 0) of 40 by 18 gives centre (0, 9) and extents (20,
    // 9).
    mesh.SetBounds(AABB(Vector3f((2.0f * r.x + r.width) / 2.0f, (2.0f * r.y + r.height) / 2.0f, 0.0f),
                        Vector3f(r.width / 2.0f, r.height / 2.0f, 0.0f)));
}
}
