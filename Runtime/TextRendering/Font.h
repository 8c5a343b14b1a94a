#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

class Texture;
namespace Orvex
{
class Material;
}

namespace TextRenderingPrivate
{
class FaceCache;
class Font;

// One character of a font: where it is in the texture, where its quad goes
// relative to the pen and the top line, and its advance. Size, style and the
// last-used frame exist only at run time.
struct CharacterInfo
{
    int32_t index = -1;
    Rectf uv{0.0f, 0.0f, 0.0f, 0.0f};
    Rectf vert{0.0f, 0.0f, 0.0f, 0.0f};
    float width = 0.0f;
    int32_t size = 0;
    int32_t style = 0;
    int32_t lastUsedFrame = 0;
    bool flipped = false;

    static constexpr size_t kMinimumByteSize = 41;
    static constexpr bool kMightContainPPtr = false;
    DECLARE_SERIALIZE(CharacterInfo)
};

// A format change of rich text as the dynamic texture reads it: from
// position, skip the markup's units; bits 0 bold, 1 italic, 3 size; a
// closing change pops the state its opening pushed.
struct FontFormatChange
{
    int32_t position = 0;
    int32_t skipCount = 0;
    uint32_t flags = 0;
    int32_t size = 0;
    bool closing = false;
};
}

namespace TextRendering
{
// The interface type the rest of the engine names; it adds no data.
class Font : public NamedObject
{
public:
    Font(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}
};
}

namespace TextRenderingPrivate
{
struct GlyphUploadTarget;
struct GlyphBatch;

// A rendered character in packing form: W x R pixels (turned when it was
// wider than tall), its quad and its advance.
struct RenderedGlyph
{
    int W = 0, R = 0;
    Rectf V;
    float A = 0.0f;
    bool flipped = false;
};

// The font asset (class 128, version 4): either fixed character rectangles on
// a ready-made texture (a static font) or an embedded font file whose
// characters are rasterised into an 8-bit texture on demand (a dynamic font,
// m_ConvertCase -2). Main thread only.
class Font : public TextRendering::Font
{
    REGISTER_DERIVED_CLASS(Font, NamedObject, 128)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef std::pair<uint16_t, uint16_t> KerningPair;
    typedef StoredOrderMap<KerningPair, float> KerningValues;
    enum
    {
        kDynamicFont = -2
    };
    // Indices below this (at the font's size, no style) live in a table;
    // the others in a sorted list.
    static constexpr int kCharacterTableSize = 256;

    Font(MemLabelId label, ObjectCreationMode mode);
    ~Font() override;

    // Class 128 in place of its placeholder, with FreeType's start and end as
    // the class's initialisation and clean-up; call before the engine
    // registers its classes.
    static void RegisterClassCallbacks();

    void OnAfterLoad(int mode) override;
    void Reset() override;

    // ---- queries of text layout (code, size, style)
    int MapCodeToIndex(int code) const;
    void GetGlyphQuad(int code, int size, int style, Rectf& vert, Rectf& uv, bool& flipped) const;
    bool TouchCharacter(int code, int size, int style);
    float GetCharacterAdvance(int code, int size, int style) const;
    // {m_FontSize x value / m_LineSpacing, m_LineSpacing, m_FontSize}.
    void ScaleToLineSpacing(float value, float out[3]) const;
    uint32_t CharacterIndexAtOffset(const uint16_t* codes, int count, int size, int style, float offset);

    // ---- the character lookup
    void RebuildCharacterLookup();
    void IndexCharacter(const CharacterInfo& entry);

    // ---- the dynamic texture
    bool EnsureCharacters(const uint16_t* codes, int count, int size, int style,
                          const FontFormatChange* changes = nullptr, int changeCount = 0);
    bool ResetDynamicTexture();
    // Renders the character and packs it (false when the texture is full).
    bool PlaceGlyph(int code, int size, int style);
    void EnlargeTexture(int largestSize);
    // The requested codes (size and style -1) followed by the characters used
    // in this frame; count becomes the new length.
    dynamic_array<uint16_t> CollectCharactersInUse(const uint16_t* codes, int& count, dynamic_array<int32_t>& sizes,
                                                   dynamic_array<int32_t>& styles) const;
    void NotifyTextureChanged();
    void InvokeTextureRebuiltCallback();

    // ---- FreeType
    // The 8-bit coverage of one character, or null (no face: outputs left as
    // they were; no pixels: outputs written). Valid until the next call.
    const uint8_t* RenderGlyph(int& width, int& rows, int& pitch, Rectf& vert, float& advance, int code, int size,
                               int style);
    void LoadEmbeddedFaces();
    FaceCache& GetFaceCache() { return *m_FaceCache; }

    // ---- fields
    bool IsDynamic() const { return m_ConvertCase == kDynamicFont; }
    float GetLineSpacing() const { return m_LineSpacing; }
    void SetLineSpacing(float v) { m_LineSpacing = v; }
    int GetFontSize() const { return m_FontSize; }
    void SetFontSize(int v) { m_FontSize = v; }
    float GetKerning() const { return m_Kerning; }
    void SetKerning(float v) { m_Kerning = v; }
    int GetCharacterSpacing() const { return m_CharacterSpacing; }
    void SetCharacterSpacing(int v) { m_CharacterSpacing = v; }
    int GetCharacterPadding() const { return m_CharacterPadding; }
    void SetCharacterPadding(int v) { m_CharacterPadding = v; }
    int GetAsciiStartOffset() const { return m_AsciiStartOffset; }
    void SetAsciiStartOffset(int v) { m_AsciiStartOffset = v; }
    int GetConvertCase() const { return m_ConvertCase; }
    void SetConvertCase(int v) { m_ConvertCase = v; }
    float GetPixelScale() const { return m_PixelScale; }
    void SetPixelScale(float v) { m_PixelScale = v; }
    float GetAscent() const { return m_Ascent; }
    void SetAscent(float v) { m_Ascent = v; }
    uint32_t GetDefaultStyle() const { return m_DefaultStyle; }
    void SetDefaultStyle(uint32_t v) { m_DefaultStyle = v; }
    int GetFontRenderingMode() const { return m_FontRenderingMode; }
    void SetFontRenderingMode(int v) { m_FontRenderingMode = v; }
    PPtr<Orvex::Material> GetMaterial() const { return m_DefaultMaterial; }
    void SetMaterial(PPtr<Orvex::Material> m) { m_DefaultMaterial = m; }
    PPtr<Texture> GetTexture() const { return m_Texture; }
    void SetTexture(PPtr<Texture> t) { m_Texture = t; }
    dynamic_array<CharacterInfo>& GetCharacterRects() { return m_CharacterRects; }
    const dynamic_array<CharacterInfo>& GetCharacterRects() const { return m_CharacterRects; }
    const dynamic_array<CharacterInfo>& GetSortedCharacters() const { return m_SortedCharacters; }
    const dynamic_array<CharacterInfo>& GetCharacterTable() const { return m_CharacterTable; }
    KerningValues& GetKerningValues() { return m_KerningValues; }
    dynamic_array<uint8_t>& GetFontData() { return m_FontData; }
    std::vector<std::string>& GetFontNames() { return m_FontNames; }
    std::vector<PPtr<Font>>& GetFallbackFonts() { return m_FallbackFonts; }
    uint32_t GetTextureWidth() const { return m_TexWidth; }
    uint32_t GetTextureHeight() const { return m_TexHeight; }
    void SetTextureSize(uint32_t w, uint32_t h)
    {
        m_TexWidth = w;
        m_TexHeight = h;
    }
    uint32_t GetPackingCellSide() const { return m_CellSide; }
    uint32_t GetPackingCellIndex() const { return m_CellIndex; }
    // The corner points of the current cell, in their order.
    std::vector<std::pair<int32_t, int32_t>> GetCornerPoints() const;

private:
    // Trivially copied: the vector moves them with one memmove.
    struct Corner
    {
        int32_t x, y;
        // Ascending x + y, then x.
        friend bool operator<(const Corner& a, const Corner& b)
        {
            const int64_t sa = static_cast<int64_t>(a.x) + a.y, sb = static_cast<int64_t>(b.x) + b.y;
            return (sa < sb) | ((sa == sb) & (a.x < b.x));
        }
    };
    // Sorted without duplicates (a sorted vector: a node per corner cost
    // more than the search); the cursor is an index into it.
    typedef std::vector<Corner> CornerSet;
    struct PackRect
    {
        int32_t x, y, w, h;
    };
    // Size and style as the lookup keys them (a static font's overrides go).
    void NormalizeSizeAndStyle(int& size, int& style) const;
    const CharacterInfo* FindCharacter(int code, int size, int style) const;
    CharacterInfo* FindCharacterMutable(int code, int size, int style);
    void ApplyGridFontScale();
    template<class TransferFunction>
    void TransferGridFont(TransferFunction& transfer);
    void ResetPackingCell();
    bool IsRectFree(int x, int y, int w, int h) const;
    void EnsureOccupancy();
    void MarkOccupied(const PackRect& r);
    // The first free column left of a free place (rows y..y+h-1), and the
    // first free row above it (columns x..x+w-1), from the covered pixels.
    int CoveredLeftOf(int x, int y, int h) const;
    int CoveredAbove(int x, int y, int w) const;
    bool FindFreeCorner(int w, int h, size_t& taken);
    // The pixels (valid until the next render) or null.
    const uint8_t* RenderForPacking(int code, int size, int style, RenderedGlyph& glyph);
    GlyphUploadTarget FindUploadTarget() const;
    bool PackGlyph(int code, int size, int style, const RenderedGlyph& glyph, const uint8_t* image,
                   const GlyphUploadTarget& target);
    // Packs and touches the batch in order and empties it; false at the
    // first character that does not fit (largest becomes the request's
    // largest size when that character came, the rest is dropped).
    bool FlushGlyphBatch(GlyphBatch& batch, bool& changed, int& largest);
    size_t CornerLowerBound(const Corner& corner) const;
    void InsertCorner(int32_t x, int32_t y);
    // The same as erasing the taken corner (the cursor on its place) and
    // inserting (x, y).
    void ReplaceCorner(size_t taken, int32_t x, int32_t y);
    void UploadGlyph(const GlyphUploadTarget& target, const uint8_t* pixels, int w, int h, int x, int y);
    bool UsesCPUCopyPath() const;

    float m_LineSpacing = 0.1f;
    int32_t m_FontSize = 0;
    PPtr<Orvex::Material> m_DefaultMaterial;
    PPtr<Texture> m_Texture;
    KerningValues m_KerningValues;
    float m_Kerning = 1.0f;
    int32_t m_CharacterSpacing = 1;
    int32_t m_CharacterPadding = 0;
    int32_t m_AsciiStartOffset = 0;
    int32_t m_ConvertCase = 0;
    float m_PixelScale = 0.1f;
    dynamic_array<CharacterInfo> m_CharacterRects;
    dynamic_array<CharacterInfo> m_SortedCharacters;
    dynamic_array<CharacterInfo> m_CharacterTable;
    dynamic_array<uint8_t> m_FontData;
    std::vector<std::string> m_FontNames;
    std::vector<PPtr<Font>> m_FallbackFonts;
    uint32_t m_TexWidth = 256;
    uint32_t m_TexHeight = 256;
    uint32_t m_CellSide = 1;
    uint32_t m_CellIndex = 0;
    std::vector<PackRect> m_PlacedRects;
    // The cell's covered pixels, a bit each (rows of 64-bit words), for the
    // free-space test; rectangles of no area are only in the list.
    std::vector<uint64_t> m_Occupancy;
    uint32_t m_OccupancySide = 0;
    uint32_t m_DegenerateRects = 0;
    // A turned or tightened glyph on its way to the texture.
    std::vector<uint8_t> m_GlyphScratch;
    CornerSet m_Corners;
    size_t m_CornerCursor = 0;
    // The texture position of a cell, kept for the cell, side and width it
    // was worked out for.
    struct CellOrigin
    {
        uint32_t index = UINT32_MAX, side = 0, width = 0;
        int x = 0, y = 0;
    };
    CellOrigin m_CellOrigin;
    uint32_t m_DefaultStyle = 0;
    float m_Ascent = 0.0f;
    int32_t m_FontRenderingMode = 0;
    FaceCache* m_FaceCache;
};

// Resets every dynamic font's texture and characters, then notifies once
// (the device hands it as its callback after losing its textures).
void RebuildAllDynamicFontTextures();
// What a texture change asks of text: cached meshes flushed, text meshes made
// again.
void NotifyFontTexturesChanged();
// Nested texture-changed notifications in progress.
int GetFontTextureNotificationDepth();

// The built-in "Font.shader" of the default font's material: the vertex
// colour with the font texture's alpha, blended.
const char* GetBuiltinFontShaderText();
}
