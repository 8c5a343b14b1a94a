#pragma once
// The native generator behind a script's TextGenerator: a text laid out in a
// rectangle (optionally at the largest font size that fits), its vertices,
// characters and lines left in the generator's rectangle space with y up,
// placed by the anchor and the pivot. Main thread (called from scripts).
#include <cstdint>
#include <string>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace TextRenderingPrivate
{
class Font;

// The managed UICharInfo and UILineInfo, byte for byte.
struct UICharInfo
{
    Vector2f cursorPos;
    float charWidth;
};
struct UILineInfo
{
    int32_t startCharIdx;
    int32_t height;
};
static_assert(sizeof(UICharInfo) == 12 && sizeof(UILineInfo) == 8, "the managed records' sizes");

// What a populate call lays out with (the managed TextGenerationSettings).
struct TextGeneratorSettings
{
    std::string text;  // UTF-8
    Font* font = nullptr;
    ColorRGBA32 color{255, 255, 255, 255};
    int fontSize = 0;
    int fontStyle = 0;
    float scaleFactor = 1.0f;
    float lineSpacing = 1.0f;
    bool richText = false;
    bool resizeTextForBestFit = false;
    int resizeTextMinSize = 0;
    int resizeTextMaxSize = 0;
    int verticalOverflow = 0;    // 1: no height limit
    int horizontalOverflow = 0;  // 1: no wrapping
    bool updateBounds = false;
    int textAnchor = 0;          // TextAnchor 0..8
    Vector2f generationExtents{0.0f, 0.0f};
    Vector2f pivot{0.0f, 0.0f};
    bool generateOutOfBounds = false;
};

class TextGenerator
{
public:
    // Sizes (times the scale factor) are capped at this.
    static constexpr int kMaxFontSize = 1000;

    TextGenerator();

    // Lays the text out; leaves the generator unpopulated when the font is
    // null.
    void Populate(const TextGeneratorSettings& settings);

    bool IsPopulated() const { return m_Populated; }
    int GetVertexCount() const { return m_Populated ? m_VertexCount : 0; }
    int GetCharacterCount() const { return m_Populated ? static_cast<int>(m_Characters.size()) : 0; }
    int GetLineCount() const { return m_Populated ? static_cast<int>(m_Lines.size()) : 0; }
    Vector2f GetRectExtents() const { return m_RectExtents; }
    int GetFontSizeUsed() const { return m_FontSizeUsed; }
    const dynamic_array<UIVertex>& GetVertices() const { return m_Vertices; }
    const dynamic_array<UICharInfo>& GetCharacters() const { return m_Characters; }
    const dynamic_array<UILineInfo>& GetLines() const { return m_Lines; }

private:
    void Finish(const TextMeshGenerator& layout, const TextGeneratorSettings& settings, int size, float width,
                float height, float maxHeight);

    dynamic_array<UIVertex> m_Vertices;
    dynamic_array<UICharInfo> m_Characters;
    dynamic_array<UILineInfo> m_Lines;
    bool m_Populated = false;
    Vector2f m_RectExtents{0.0f, 0.0f};
    int m_VertexCount = 0;
    int m_FontSizeUsed = 0;
};
}
