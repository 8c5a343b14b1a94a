#pragma once
// Lays out one UTF-16 text with one font: a quad per character position,
// lines broken at blanks (or inside a word that does not fit), aligned,
// rich-text formats applied, cursor positions and advances per character,
// line starts and heights, and whether the text fits the height limit. The
// output is in a y-down frame: the cursor y grows by each line's height.
// One generator per layout; main thread (the font may rebuild its texture).
#include <cstddef>
#include <cstdint>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/TextRendering/RichTextMarkup.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace TextRenderingPrivate
{
class Font;
struct CachedTextMesh;

// The 60-byte vertex of user-interface and generated-text geometry; the
// managed UIVertex has the same layout.
struct UIVertex
{
    Vector3f position;
    Vector3f normal;
    ColorRGBA32 color;
    Vector2f uv0;
    Vector2f uv1;
    Vector4f tangent;
};
static_assert(sizeof(UIVertex) == 60, "UIVertex is 60 bytes");
static_assert(offsetof(UIVertex, normal) == 12 && offsetof(UIVertex, color) == 24 && offsetof(UIVertex, uv0) == 28 &&
                  offsetof(UIVertex, uv1) == 36 && offsetof(UIVertex, tangent) == 44,
              "UIVertex fields at the managed layout's offsets");

struct TextMeshSettings
{
    ColorRGBA32 color{255, 255, 255, 255};
    int fontSize = 0;          // 0: the font's own
    float wrapWidth = 0.0f;    // 0 or less: no wrapping
    float maxHeight = 1e30f;
    bool richText = false;
    int fontStyle = 0;
    float scale = 1.0f;        // of size tags
    float lineSpacing = 1.0f;
    float sizeFactor = 1.0f;
    int alignment = 0;         // 0 left, 1 centre, 2 right
    int tabSize = 4;
    bool pixelCorrect = true;
    bool generateOutOfBounds = false;
};

class TextMeshGenerator
{
public:
    enum
    {
        kMaxMaterials = 8,
        kMaxCharacters = 16382,
    };

    // vertices: sized by the caller (4 x (length + 1) for the whole text);
    // only positions, and colours and first coordinates of glyphs, are written.
    TextMeshGenerator(const uint16_t* text, int length, Font& font, const TextMeshSettings& settings,
                      dynamic_array<UIVertex>& vertices);

    // Markup, sizes, the font's characters and every array sized; fits so far.
    bool Prepare();
    // The layout; whether the text fits the height limit.
    bool Layout();
    Rectf GetTextRect() const;
    // The entry's mesh (made on first use, hide flags 61) from the written
    // vertices and index lists, its bounds from the entry's rectangle, and
    // the cursor positions copied into the entry.
    void BuildMesh(CachedTextMesh& entry) const;

    int GetCharacterCount() const { return m_Count; }
    int GetPixelSize() const { return m_PixelSize; }
    int GetMaterialCount() const { return m_MaterialCount; }
    const dynamic_array<uint16_t>& GetIndices(int material) const { return m_Indices[material]; }
    const dynamic_array<Vector2f>& GetCursorPositions() const { return m_CursorPositions; }
    const dynamic_array<float>& GetAdvances() const { return m_Advances; }
    const dynamic_array<int32_t>& GetLineStarts() const { return m_LineStarts; }
    const dynamic_array<float>& GetLineHeights() const { return m_LineHeights; }
    const dynamic_array<TextFormatChange>& GetFormatChanges() const { return m_Records; }
    float GetMaxLineWidth() const { return m_MaxLineWidth; }
    float GetTotalHeight() const { return m_Cursor.y; }
    bool Fits() const { return m_Fits; }
    // The current line's height, the vertices written and the character
    // index the layout ended at (the count when it laid out everything).
    float GetLineHeight() const { return m_LineHeight; }
    size_t GetWrittenVertexCount() const { return m_WriteVertex; }
    int GetFinalIndex() const { return m_FinalIndex; }

private:
    struct FormatState
    {
        int style;
        ColorRGBA32 color;
        int size;
        int material;
        float quad[4];
    };

    float Round(float v) const;
    float HeightForSize(int size) const;
    float BaselineShift(float lineHeight) const;
    void EmitDegenerate();
    void EmitQuad(const Rectf& vert, const Rectf& uv, bool flipped, const ColorRGBA32& color);
    void AddIndices(int material, int base);
    void MoveCharacters(int first, int last, float dx, float dy);
    void AlignCharacters(int first, int last, float width);
    // false when the layout ends at the index.
    bool ApplyFormats(int& n);
    bool GlyphStep(int n, uint16_t c);
    void BlankStep(int n);
    bool TabStep(int n);
    bool LineEndStep(int n, bool fromTab);
    float MaxHeight(int first, int last) const;
    bool FindKerning(uint16_t first, uint16_t second, float& value) const;

    const uint16_t* m_Text;
    int m_Length;
    Font& m_Font;
    TextMeshSettings m_Settings;
    dynamic_array<UIVertex>& m_Vertices;
    int m_PixelSize;

    dynamic_array<TextFormatChange> m_Records;
    size_t m_NextRecord = 0;
    dynamic_array<FormatState> m_Formats;
    dynamic_array<uint16_t> m_Indices[kMaxMaterials];
    int m_MaterialCount = 1;
    dynamic_array<Vector2f> m_CursorPositions;
    dynamic_array<float> m_Advances;
    dynamic_array<int32_t> m_LineStarts;
    dynamic_array<float> m_LineHeights;
    dynamic_array<float> m_CharacterHeights;
    int m_Count = 0;
    float m_TabWidth = 0.0f;
    float m_BaseHeight = 0.0f;
    bool m_Fits = true;

    // Line state.
    size_t m_WriteVertex = 0;
    int m_LineStart = 0;
    int m_WrapPoint = 0;
    int m_SpaceRunStart = 0;
    float m_SpaceRunX = 0.0f;
    float m_AfterBlankX = 0.0f;
    float m_WidthSinceBreak = 0.0f;
    float m_PendingBlank = 0.0f;
    int m_TrailingBlanks = 0;
    float m_LineWidth = 0.0f;
    float m_MaxLineWidth = 0.0f;
    Vector3f m_Cursor{0.0f, 0.0f, 0.0f};
    float m_LineHeight = 0.0f;
    int m_Previous = -1;
    int m_FinalIndex = 0;
};
}
