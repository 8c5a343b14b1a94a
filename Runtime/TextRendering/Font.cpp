/*
 * Keeps a font's characters, finds them by code, size and style, and stores the font in files.
 * Loading runs Transfer first, which fills m_CharacterRects or drops the stored characters of a
 * dynamic font, and then OnAfterLoad, which scales an old grid font, builds the lookup and starts
 * the dynamic texture. The lookup holds copies of the character entries: a table of 256 slots for
 * low indices at the font's own size, and a sorted list for the rest. Queries first bring size,
 * style and code into the form the lookup is keyed by, so entries must be filed under the same
 * form.
 */
#include "Runtime/TextRendering/Font.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/TextRendering/FontFreeType.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Textures/Texture.h"

namespace TextRenderingPrivate
{
IMPLEMENT_REGISTER_CLASS(Font, &InitializeFreeType, nullptr, &CleanupFreeType)
IMPLEMENT_OBJECT_SERIALIZE(Font)

namespace
{
// The grid cells' columns and rows are 16-bit: more cells than that is a
// damaged file, not a font.
constexpr int64_t kMaxGridCells = 65536;
// Upper bound for the stored character spacing and padding, applied when Transfer reads them.
constexpr int32_t kMaxGlyphGap = 4096;

// Lookup order of the sorted list: index (unsigned), size, style.
bool KeyLess(const CharacterInfo& a, uint32_t index, int size, int style)
{
    // The index compares as unsigned, so -1 counts as 4294967295 and sorts after the non-negative
    // indices. The sort, the insertion and the search share this order; a change in one place
    // alone would make the binary search miss entries.
    if (static_cast<uint32_t>(a.index) != index)
        return static_cast<uint32_t>(a.index) < index;
    if (a.size != size)
        return a.size < size;
    return a.style < style;
}

bool KeyEquals(const CharacterInfo& a, uint32_t index, int size, int style)
{
    return static_cast<uint32_t>(a.index) == index && a.size == size && a.style == style;
}

// A stored float as the int32 field it stands for; a non-finite or
// out-of-range value (a damaged file) reads as 0.
int32_t TruncatedFontSize(float stored)
{
    // Converting a float outside the int32 range is undefined in C++, so the range is tested
    // before the cast. The upper test uses 2147483648 because a float cannot hold 2147483647.
    // Fractions are cut towards zero: 12.9 reads as 12.
    if (!std::isfinite(stored) || stored <= -2147483648.0f || stored >= 2147483648.0f)
        return 0;
    return static_cast<int32_t>(stored);
}
}

// The frame number TouchCharacter stamps on a character; 0 while there is no time manager.
int GetFontFrameCount()
{
    const TimeManager* time = GetTimeManagerPtr();
    return time != nullptr ? time->GetFrameCount() : 0;
}

template<class TransferFunction>
void CharacterInfo::Transfer(TransferFunction& transfer)
{
    // Size, style and lastUsedFrame are left out, so a character read from a file keeps its
    // defaults of 0 for them and is keyed at the font's own size.
    transfer.SetVersion(2);
    // The index is stored unsigned and converted back on reading: -1 travels as 4294967295 and
    // returns as -1.
    uint32_t storedIndex = static_cast<uint32_t>(index);
    transfer.Transfer(storedIndex, "index");
    if constexpr (TransferFunction::IsReading())
        index = static_cast<int32_t>(storedIndex);
    transfer.Transfer(uv, "uv");
    transfer.Transfer(vert, "vert");
    transfer.Transfer(width, "width");
    transfer.Transfer(flipped, "flipped");
    // The single byte of the flag leaves the entry at 41 bytes, the figure in kMinimumByteSize;
    // the alignment pads it before the next entry.
    transfer.Align();
}
INSTANTIATE_TEMPLATE_TRANSFER(CharacterInfo)

Font::Font(MemLabelId label, ObjectCreationMode mode)
    : TextRendering::Font(label, mode), m_CharacterRects(label), m_SortedCharacters(label),
      m_CharacterTable(label), m_FontData(label), m_FaceCache(new FaceCache())
{
    ResetPackingCell();
}

Font::~Font()
{
    // The faces read m_FontData: closed before the members go.
    delete m_FaceCache;
    m_FaceCache = nullptr;
}

void Font::RegisterClassCallbacks()
{
    ReplacePlaceholderClass(kClassID, &RegisterClass_Font);
}

// Of this class's own fields just these four go back to their defaults; the size, texture,
// characters and font data stay as they are.
void Font::Reset()
{
    NamedObject::Reset();
    m_Kerning = 1.0f;
    m_LineSpacing = 0.1f;
    m_AsciiStartOffset = 0;
    m_ConvertCase = 0;
}

// Reads the grid description of files up to version 3 and turns each cell into a character. It
// relies on m_AsciiStartOffset being read already, and it appends to the rectangles Transfer has
// just read.
template<class TransferFunction>
void Font::TransferGridFont(TransferFunction& transfer)
{
    bool gridFont = false;
    transfer.Transfer(gridFont, "m_GridFont");
    if (!gridFont)
        return;
    int32_t countX = 0, countY = 0;
    std::vector<std::pair<int32_t, float>> perCharacterKerning;
    transfer.Transfer(countX, "m_FontCountX");
    transfer.Transfer(countY, "m_FontCountY");
    transfer.Transfer(perCharacterKerning, "m_PerCharacterKerning");
    // The counts size an array and divide: a side below 1 or more cells
    // than 16-bit rows and columns hold is a damaged file.
    if (countX < 1 || countY < 1 || static_cast<int64_t>(countX) * countY > kMaxGridCells)
        return;
    // A negative scale marks a grid whose pixel size is still to be worked out. It carries the
    // column count, 16 columns giving -16, until OnAfterLoad can ask the texture for its width.
    m_PixelScale = -static_cast<float>(countX);
    // After the check above the product is at most 65536, so it cannot overflow an int.
    const int cells = countX * countY;
    m_CharacterRects.reserve(m_CharacterRects.size() + static_cast<size_t>(cells));
    for (int i = 0; i < cells; ++i)
    {
        const int16_t column = static_cast<int16_t>(i % countX);
        const int16_t row = static_cast<int16_t>(i / countX);
        CharacterInfo info;
        info.index = i;
        const float fx = static_cast<float>(countX), fy = static_cast<float>(countY);
        // Row 0 is the top of the texture while v grows upwards, hence the subtraction from 1. In
        // a 16 x 16 grid cell 65 is column 1, row 4: u is 0.0625, v is 1 - 0.25 - 0.0625 = 0.6875,
        // and each side is 0.0625.
        info.uv = Rectf(column / fx, 1.0f - row / fy - 1.0f / fy, 1.0f / fx, 1.0f / fy);
        // Quad and advance are in units of one cell here; ApplyGridFontScale turns them into
        // pixels. The height is negative because the quad hangs down from the top line.
        info.vert = Rectf(0.0f, 0.0f, 1.0f, -1.0f);
        info.width = 1.0f;
        // The pairs are keyed by character code, the cells by index. With a start offset of 32,
        // the pair (65, 0.5) gives cell 33 a width of 0.5. If a code occurs twice the later pair
        // wins, and the 64-bit subtraction cannot overflow.
        for (const auto& pair : perCharacterKerning)
            if (static_cast<int64_t>(pair.first) - m_AsciiStartOffset == i)
                info.width = pair.second;
        m_CharacterRects.push_back(info);
    }
}

template<class TransferFunction>
void Font::Transfer(TransferFunction& transfer)
{
    // The sequence of transfers below is the stored layout, so a field that moves or is added
    // needs a new version and a branch for the older files.
    transfer.SetVersion(4);
    Super::Transfer(transfer);
    transfer.Transfer(m_AsciiStartOffset, "m_AsciiStartOffset");
    transfer.Transfer(m_Kerning, "m_Kerning");
    transfer.Transfer(m_LineSpacing, "m_LineSpacing");
    transfer.Transfer(m_CharacterSpacing, "m_CharacterSpacing");
    transfer.Transfer(m_CharacterPadding, "m_CharacterPadding");
    if constexpr (TransferFunction::IsReading())
    {
        // Both size every glyph's packing rectangle: a stored value past any
        // texture side would overflow it.
        m_CharacterSpacing = std::clamp(m_CharacterSpacing, 0, kMaxGlyphGap);
        m_CharacterPadding = std::clamp(m_CharacterPadding, 0, kMaxGlyphGap);
    }
    // Read before the characters, because its value decides below whether they are kept.
    transfer.Transfer(m_ConvertCase, "m_ConvertCase");
    transfer.Transfer(m_DefaultMaterial, "m_DefaultMaterial");
    if (m_ConvertCase == kDynamicFont)
    {
        // A dynamic font's characters exist only at run time.
        dynamic_array<CharacterInfo> dropped(kMemFont);
        // The array still has its place in the file: writing puts an empty one there, and reading
        // consumes what is stored so that the following fields are found.
        transfer.Transfer(dropped, "m_CharacterRects");
        if constexpr (TransferFunction::IsReading())
            m_CharacterRects.clear();
    }
    else
        transfer.Transfer(m_CharacterRects, "m_CharacterRects");
    transfer.Transfer(m_Texture, "m_Texture", kHideInEditorMask);
    transfer.Transfer(m_KerningValues, "m_KerningValues", kHideInEditorMask);
    // Version 1 files hold the line spacing without the 1 that later versions include: a stored
    // 0.1 becomes 1.1.
    if (transfer.IsOldVersion(1))
        m_LineSpacing += 1.0f;
    transfer.Transfer(m_PixelScale, "m_PixelScale", kHideInEditorMask);
    transfer.Align();
    // Must come after m_PixelScale is read, since a grid font replaces that value with its
    // negative marker.
    if (transfer.IsVersionSmallerOrEqual(3))
        TransferGridFont(transfer);
    transfer.Transfer(m_FontData, "m_FontData", kHideInEditorMask);
    transfer.Align();
    // The file holds the size as a float, the class as an integer, so it passes through a local
    // variable both ways.
    float fontSize = static_cast<float>(m_FontSize);
    transfer.Transfer(fontSize, "m_FontSize", kHideInEditorMask);
    if constexpr (TransferFunction::IsReading())
        m_FontSize = TruncatedFontSize(fontSize);
    transfer.Transfer(m_Ascent, "m_Ascent", kHideInEditorMask);
    transfer.Transfer(m_DefaultStyle, "m_DefaultStyle", kHideInEditorMask);
    transfer.Transfer(m_FontNames, "m_FontNames", kHideInEditorMask);
    transfer.Transfer(m_FallbackFonts, "m_FallbackFonts", kHideInEditorMask);
    transfer.Align();
    transfer.Transfer(m_FontRenderingMode, "m_FontRenderingMode");
}

// ---- lookup

void Font::NormalizeSizeAndStyle(int& size, int& style) const
{
    // The font's own size is keyed as 0, so both ways of asking reach the same entry: at a font
    // size of 16, a request for 16 becomes 0 and one for 24 stays 24.
    if (size == m_FontSize)
        size = 0;
    if (m_ConvertCase != kDynamicFont && (size != 0 || style != 0))
    {
        ORVEX_LOG_ERROR("Font size and style overrides are only supported for dynamic fonts.");
        size = 0;
        style = 0;
    }
}

int Font::MapCodeToIndex(int code) const
{
    // Case conversion covers the ASCII letters alone; other codes pass unchanged.
    if (m_ConvertCase == 2 && code >= 'A' && code <= 'Z')
        code += 'a' - 'A';
    else if (m_ConvertCase == 1 && code >= 'a' && code <= 'z')
        code -= 'a' - 'A';
    // The subtraction is unsigned so that it wraps instead of overflowing. With an offset of 32,
    // 'A' (65) gives 33, while code 10 gives -22, which as an unsigned index is 4294967274 and
    // lies far beyond the table.
    return static_cast<int>(static_cast<uint32_t>(code) - static_cast<uint32_t>(m_AsciiStartOffset));
}

const CharacterInfo* Font::FindCharacter(int code, int size, int style) const
{
    // The shared search changes nothing in the font, so casting const away here merely avoids a
    // second copy of it.
    return const_cast<Font*>(this)->FindCharacterMutable(code, size, style);
}

// The result points into one of the two lookup arrays and lasts only until that array is next
// rebuilt or grows.
CharacterInfo* Font::FindCharacterMutable(int code, int size, int style)
{
    NormalizeSizeAndStyle(size, style);
    const uint32_t index = static_cast<uint32_t>(MapCodeToIndex(code));
    // A slot is returned even if no character was ever put in it, so a non-null result does not
    // prove that the character exists; an empty slot has width 0. Null comes back only while the
    // table has not been made.
    if (index < kCharacterTableSize && size == 0 && style == 0)
        return index < m_CharacterTable.size() ? &m_CharacterTable[index] : nullptr;
    CharacterInfo* first = m_SortedCharacters.begin();
    CharacterInfo* last = m_SortedCharacters.end();
    // The searched value 0 is a dummy: the comparison takes the real key from the captured
    // variables.
    CharacterInfo* it = std::lower_bound(
        first, last, 0, [&](const CharacterInfo& a, int) { return KeyLess(a, index, size, style); });
    // The search stops at the first key not less than the wanted one, which may belong to another
    // character, so equality is tested as well.
    return it != last && KeyEquals(*it, index, size, style) ? it : nullptr;
}

void Font::GetGlyphQuad(int code, int size, int style, Rectf& vert, Rectf& uv, bool& flipped) const
{
    const CharacterInfo* info = FindCharacter(code, size, style);
    if (info == nullptr)
    {
        // A missing character gives empty rectangles, the same result as an empty table slot.
        vert = Rectf();
        uv = Rectf();
        flipped = false;
        return;
    }
    vert = info->vert;
    uv = info->uv;
    flipped = info->flipped;
}

bool Font::TouchCharacter(int code, int size, int style)
{
    // The width test below needs the normalised key, so that a request for the font's own size is
    // recognised as a table entry.
    int normalizedSize = size, normalizedStyle = style;
    NormalizeSizeAndStyle(normalizedSize, normalizedStyle);
    const uint32_t index = static_cast<uint32_t>(MapCodeToIndex(code));
    CharacterInfo* info = FindCharacterMutable(code, size, style);
    if (info == nullptr)
        return false;
    // An empty table entry (or one no face could draw) is not present.
    if (index < kCharacterTableSize && normalizedSize == 0 && normalizedStyle == 0 && info->width == 0.0f)
        return false;
    // The stamp goes on the lookup's copy; the entry in m_CharacterRects is not updated.
    info->lastUsedFrame = GetFontFrameCount();
    return true;
}

float Font::GetCharacterAdvance(int code, int size, int style) const
{
    // An absent character advances by 0, which CharacterIndexAtOffset takes as its sign to give
    // up.
    const CharacterInfo* info = FindCharacter(code, size, style);
    return info != nullptr ? info->width * m_Kerning : 0.0f;
}

void Font::ScaleToLineSpacing(float value, float out[3]) const
{
    // With a font size of 16, a value of 3 and a line spacing of 1.5 the first result is 32. The
    // line spacing must not be 0.
    out[0] = static_cast<float>(m_FontSize) * value / m_LineSpacing;
    out[1] = m_LineSpacing;
    out[2] = static_cast<float>(m_FontSize);
}

// Walks the text adding up advances and returns the first character whose end lies beyond the
// offset. With three advances of 10, offset 10 gives 1, because the comparison is strict, and
// offset 30 gives 3, the count. A character without an advance ends the walk with 0xFFFFFFFF.
uint32_t Font::CharacterIndexAtOffset(const uint16_t* codes, int count, int size, int style, float offset)
{
    EnsureCharacters(codes, count, m_FontSize, 0);
    float sum = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        const float advance = GetCharacterAdvance(codes[i], size, style);
        if (advance == 0.0f)
            return 0xFFFFFFFFu;
        sum += advance;
        if (sum > offset)
            return static_cast<uint32_t>(i);
    }
    // A negative count skips the loop and yields 0.
    return static_cast<uint32_t>(std::max(count, 0));
}

// Adds one character to the lookup without a rebuild. The entry's size must already be normalised:
// one filed under the font's own size instead of 0 would not be found, since searches turn that
// size into 0.
void Font::IndexCharacter(const CharacterInfo& entry)
{
    const uint32_t index = static_cast<uint32_t>(entry.index);
    if (index < kCharacterTableSize && entry.size == 0 && entry.style == 0)
    {
        if (m_CharacterTable.size() < kCharacterTableSize)
            m_CharacterTable.resize_initialized(kCharacterTableSize, CharacterInfo());
        // A table slot takes the new entry over the old one, whereas the sorted list below keeps
        // the entry it already has.
        m_CharacterTable[index] = entry;
        return;
    }
    CharacterInfo* first = m_SortedCharacters.begin();
    CharacterInfo* last = m_SortedCharacters.end();
    CharacterInfo* it = std::lower_bound(
        first, last, 0, [&](const CharacterInfo& a, int) { return KeyLess(a, index, entry.size, entry.style); });
    if (it != last && KeyEquals(*it, index, entry.size, entry.style))
        return;
    // Inserting at the search position keeps the list ordered, which the binary search depends on.
    m_SortedCharacters.insert(it, entry);
}

void Font::RebuildCharacterLookup()
{
    m_CharacterTable.clear();
    m_CharacterTable.resize_initialized(kCharacterTableSize, CharacterInfo());
    m_SortedCharacters.clear();
    // Sorted once instead of an insertion per entry: a file holds any number
    // of entries, and the first of equal keys stays.
    dynamic_array<CharacterInfo> sorted(kMemFont);
    for (size_t i = 0; i < m_CharacterRects.size(); ++i)
    {
        CharacterInfo& entry = m_CharacterRects[i];
        // An entry without an index takes its position, the third one becoming 2. This is written
        // into m_CharacterRects itself, so a second rebuild finds the same number.
        if (entry.index == -1)
            entry.index = static_cast<int32_t>(i);
        const uint32_t index = static_cast<uint32_t>(entry.index);
        if (index < kCharacterTableSize && entry.size == 0 && entry.style == 0)
            m_CharacterTable[index] = entry;
        else
            sorted.push_back(entry);
    }
    // The stable sort keeps equal keys in file order, which is what lets the loop below retain the
    // first of them.
    std::stable_sort(sorted.begin(), sorted.end(), [](const CharacterInfo& a, const CharacterInfo& b) {
        return KeyLess(a, static_cast<uint32_t>(b.index), b.size, b.style);
    });
    // Equal keys are neighbours after the sort, so comparing with the last kept entry finds every
    // duplicate.
    for (const CharacterInfo& entry : sorted)
        if (m_SortedCharacters.empty() ||
            !KeyEquals(m_SortedCharacters.back(), static_cast<uint32_t>(entry.index), entry.size, entry.style))
            m_SortedCharacters.push_back(entry);
}

// ---- life cycle

void Font::ApplyGridFontScale()
{
    Texture* texture = m_Texture.Dereference();
    const int textureWidth = texture != nullptr ? texture->GetDataWidth() : 0;
    // The scale is columns divided by texture width: 16 columns on 256 pixels give 0.0625, so 1 /
    // s is the cell width of 16 pixels. Without a usable texture it is 1 and the units stay as
    // they are.
    const float s = texture != nullptr && textureWidth > 0 ? -m_PixelScale / static_cast<float>(textureWidth) : 1.0f;
    // The scale is now positive, so a later OnAfterLoad does not apply the conversion a second
    // time.
    m_PixelScale = s;
    for (CharacterInfo& entry : m_CharacterRects)
    {
        entry.vert = Rectf(0.0f, 0.0f, 1.0f / s, -1.0f / s);
        // Widths set from the kerning pairs scale too: 0.5 of a 16-pixel cell becomes 8.
        entry.width /= s;
    }
    m_LineSpacing /= s;
}

void Font::OnAfterLoad(int mode)
{
    NamedObject::OnAfterLoad(mode);
    // Comes before the lookup is built, because the lookup copies the entries and would otherwise
    // keep the unscaled quads.
    if (m_PixelScale < 0.0f)
        ApplyGridFontScale();
    RebuildCharacterLookup();
    if (IsDynamic())
    {
        // A dynamic font goes on with at least one name in its list, even if the file held none.
        if (m_FontNames.empty())
        {
            ORVEX_LOG_ERROR("Font does not contain font names!");
            m_FontNames.push_back("Arial");
        }
        LoadEmbeddedFaces();
        ResetDynamicTexture();
        // Bit 0 of the mode selects the rebuilt callback over the general notification; a static
        // font sends nothing when it is set.
        if (mode & 1)
            InvokeTextureRebuiltCallback();
        else
            NotifyTextureChanged();
    }
    else if ((mode & 1) == 0)
        NotifyTextureChanged();
}

// The text is a string literal: it lives as long as the program and must not be freed or changed.
const char* GetBuiltinFontShaderText()
{
    // The line breaks inside the GLES program matter, since preprocessor lines such as #ifdef must
    // stand on their own. The fragment takes only alpha from the texture: a shade alpha of 0.5
    // over a coverage of 0.5 is blended at 0.25.
    return "Shader \"GUI/Text Shader\" {\n"
           "Properties { _MainTex (\"Font Texture\", 2D) = \"white\" {} _Color (\"Text Color\", Color) = (1,1,1,1) }\n"
           "SubShader {\n"
           "  Tags { \"Queue\" = \"Transparent\" \"IgnoreProjector\" = \"True\" }\n"
           "  Pass {\n"
           "    Lighting Off Cull Off ZWrite Off Fog { Mode Off }\n"
           "    Blend SrcAlpha OneMinusSrcAlpha\n"
           "    Program \"vp\" {\n"
           "      SubProgram \"gles \" { \"!!GLES\n"
           "varying vec2 uv;\n"
           "varying vec4 shade;\n"
           "#ifdef VERTEX\n"
           "uniform mat4 glstate_matrix_mvp;\n"
           "uniform vec4 _Color;\n"
           "attribute vec4 _glesVertex;\n"
           "attribute vec4 _glesColor;\n"
           "attribute vec4 _glesMultiTexCoord0;\n"
           "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; shade = _glesColor * _Color; "
           "uv = _glesMultiTexCoord0.xy; }\n"
           "#endif\n"
           "#ifdef FRAGMENT\n"
           "precision highp float;\n"
           "uniform sampler2D _MainTex;\n"
           "void main() { gl_FragColor = vec4(shade.rgb, shade.a * texture2D(_MainTex, uv).a); }\n"
           "#endif\n"
           "\" }\n"
           "    }\n"
           "  }\n"
           "}\n"
           "Fallback Off\n"
           "}\n";
}
}
