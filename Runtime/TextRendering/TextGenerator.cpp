/*
 * Lays a text out through TextMeshGenerator and turns the result into vertices, characters and
 * lines placed around a pivot with y up. Populate scales the settings and runs the layout, once
 * for a fixed size or repeatedly in a binary search for best fit. The last layout goes to Finish,
 * which trims the shared vertex array, shifts and flips the positions, and sets the populated
 * flag. Each call overwrites the arrays of the one before, so results must be read before the next
 * call.
 */
#include "Runtime/TextRendering/TextGenerator.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/UTF16String.h"

namespace TextRenderingPrivate
{
namespace
{
// Vertices the resize adds: at the origin facing back, white, tangent
// (1, 0, 0, -1).
UIVertex DefaultVertex()
{
    UIVertex v;
    v.position = Vector3f(0.0f, 0.0f, 0.0f);
    v.normal = Vector3f(0.0f, 0.0f, -1.0f);
    v.color = ColorRGBA32(255, 255, 255, 255);
    v.uv0 = Vector2f(0.0f, 0.0f);
    v.uv1 = Vector2f(0.0f, 0.0f);
    v.tangent = Vector4f(1.0f, 0.0f, 0.0f, -1.0f);
    return v;
}

// floor(value x scale), at most the cap; a scale that is no number gives 0.
int ScaledSize(int value, float scale)
{
    // Computed in double and clamped before the cast, because converting a double outside the int
    // range is undefined. A size of 14 at scale 1.5 gives 21, and 800 at scale 2 is cut to 1000.
    // An infinite product gives 0, not the cap.
    const double scaled = std::floor(static_cast<double>(value) * static_cast<double>(scale));
    if (!std::isfinite(scaled))
        return 0;
    return static_cast<int>(std::clamp(scaled, -2147483648.0, static_cast<double>(TextGenerator::kMaxFontSize)));
}

int ColumnOf(int anchor)
{
    // Anchors run row by row, three to a row, so 5 is the right column of the middle row. Values
    // outside 0 to 8 count as left.
    return anchor == 1 || anchor == 4 || anchor == 7 ? 1 : anchor == 2 || anchor == 5 || anchor == 8 ? 2 : 0;
}
}

TextGenerator::TextGenerator()
    : m_Vertices(kMemDynamicArray), m_Characters(kMemDynamicArray), m_Lines(kMemDynamicArray)
{
}

void TextGenerator::Populate(const TextGeneratorSettings& settings)
{
    // Cleared first, so that the early return leaves the count getters at 0. The arrays themselves
    // keep their earlier contents.
    m_Populated = false;
    if (settings.font == nullptr)
        return;
    const float s = settings.scaleFactor;
    // The small addition lets a line that measures exactly the extent still count as inside it.
    const float width = settings.generationExtents.x * s + 0.0001f;
    const float height = settings.generationExtents.y * s + 0.0001f;
    const float maxHeight = settings.verticalOverflow == 1 ? FLT_MAX : height;
    const float wrapWidth = settings.horizontalOverflow == 1 ? FLT_MAX : width;

    const int F = ScaledSize(settings.fontSize, s);
    const int smallest = ScaledSize(settings.resizeTextMinSize, s);
    // A maximum below the minimum is raised to it: 20 and 10 search from 20 to 20.
    const int largest = ScaledSize(std::max(settings.resizeTextMinSize, settings.resizeTextMaxSize), s);
    int start = F;
    if (settings.resizeTextForBestFit)
    {
        if (largest < start)
            start = largest;
        if (start < smallest)
            start = smallest;
    }

    const UTF16String text(settings.text);
    // The layout cuts a text at 16,382 characters (with its message): the
    // vertices are sized for one character more than that at most, not for
    // every byte of a longer text.
    const size_t laidOut = std::min<size_t>(settings.text.size(), TextMeshGenerator::kMaxCharacters + 1);
    // The first pass tries the start size; later passes try the midpoint of what remains. With a
    // range of 10 to 40 and a start of 40 that does not fit, 25 is next; if that fits, 32 follows.
    int low = smallest, high = largest, current = start, lastFitting = start;
    float factor = 1.0f;
    bool lastPass = false;
    for (;;)
    {
        // Four vertices for each character and one spare quad, so "abc" gets 16. The UTF-8 byte
        // count is a sufficient bound, because no character takes more UTF-16 units than bytes.
        // The size must be set before the layout is built over the array.
        m_Vertices.resize_initialized(4 * (laidOut + 1), DefaultVertex());
        TextMeshSettings layoutSettings;
        layoutSettings.color = settings.color;
        // The font size stays at the start size in every pass and sizeFactor alone changes: trying
        // 25 from 40 passes 0.625.
        layoutSettings.fontSize = start;
        layoutSettings.wrapWidth = wrapWidth;
        layoutSettings.maxHeight = maxHeight;
        layoutSettings.richText = settings.richText;
        layoutSettings.fontStyle = settings.fontStyle;
        layoutSettings.scale = s;
        layoutSettings.lineSpacing = settings.lineSpacing;
        layoutSettings.sizeFactor = factor;
        layoutSettings.alignment = ColumnOf(settings.textAnchor);
        layoutSettings.tabSize = 4;
        layoutSettings.pixelCorrect = true;
        layoutSettings.generateOutOfBounds = settings.generateOutOfBounds;
        TextMeshGenerator layout(text.data, text.length, *settings.font, layoutSettings, m_Vertices);
        // A failed Prepare skips Layout and counts as not fitting. Without best fit the result is
        // finished either way.
        const bool fit = layout.Prepare() && layout.Layout();
        if (!settings.resizeTextForBestFit || lastPass)
        {
            Finish(layout, settings, current, width, height, maxHeight);
            return;
        }
        if (fit)
            low = current;
        else
        {
            high = current - 1;
            current = lastFitting;
        }
        lastFitting = current;
        // Happens when the smallest size itself was tried and failed; the search then settles on
        // it.
        if (low > high)
            low = high = smallest;
        // Rounds up, so low 25 and high 26 try 26. Rounding down would try 25 again without end.
        const int mid = low + (high - low + 1) / 2;
        // Once the range is a single size, one more pass lays out the chosen size, since the array
        // may hold the vertices of another trial.
        lastPass = high == low;
        current = lastPass ? lastFitting : mid;
        // A start size of 0 lays out at the font's own size: no factor
        // scales it (and none divides by it).
        factor = start != 0 ? static_cast<float>(current) / static_cast<float>(start) : 1.0f;
    }
}

void TextGenerator::Finish(const TextMeshGenerator& layout, const TextGeneratorSettings& settings, int size,
                           float width, float height, float maxHeight)
{
    m_FontSizeUsed = size;
    int anchor = settings.textAnchor;
    // Text taller than the limit is placed from the top row.
    if (layout.GetLineHeight() > maxHeight && anchor >= 3 && anchor <= 8)
        anchor = ColumnOf(anchor);
    const Rectf r = layout.GetTextRect();
    const float w = settings.horizontalOverflow == 1 && settings.updateBounds ? r.width : width;
    const float h = settings.verticalOverflow == 1 && settings.updateBounds ? r.height : height;
    m_RectExtents = Vector2f(w, h);

    // Negative when the text is taller than the rectangle; middle and lower anchors then move it
    // up.
    const float slack = h - r.height;
    const int column = ColumnOf(anchor);
    const float c = column == 1 ? w / 2.0f : column == 2 ? w : 0.0f;
    const float f = anchor >= 6 && anchor <= 8 ? slack : anchor >= 3 && anchor <= 5 ? slack / 2.0f : 0.0f;
    const float dx = std::floor(c + 0.5f) - settings.pivot.x * w;
    // With height 100, text height 40, a middle anchor and pivot 0.5, the slack is 60, f is 30 and
    // dy is -20. The flip below then places the text from 20 down to -20. The anchor part is
    // rounded to whole units, the pivot part is not.
    const float dy = std::floor(f + 0.5f) - (1.0f - settings.pivot.y) * h;

    const size_t written = std::min(layout.GetWrittenVertexCount(), m_Vertices.size());
    // Drops the default vertices left over from sizing the array by bytes.
    m_Vertices.resize_initialized(written);
    for (UIVertex& v : m_Vertices)
    {
        v.position.x += dx;
        v.position.y = -(v.position.y + dy);
    }
    const dynamic_array<Vector2f>& cursors = layout.GetCursorPositions();
    const dynamic_array<float>& advances = layout.GetAdvances();
    // A negative final index becomes 0 before the conversion to size_t, which would otherwise turn
    // it into a huge count.
    const size_t characters = std::min<size_t>(std::max(layout.GetFinalIndex(), 0), cursors.size());
    m_Characters.resize_uninitialized(characters);
    for (size_t i = 0; i < characters; ++i)
        m_Characters[i] = UICharInfo{Vector2f(cursors[i].x + dx, -(cursors[i].y + dy)),
                                     i < advances.size() ? advances[i] : 0.0f};
    const dynamic_array<int32_t>& starts = layout.GetLineStarts();
    const dynamic_array<float>& heights = layout.GetLineHeights();
    m_Lines.resize_uninitialized(std::min(starts.size(), heights.size()));
    for (size_t i = 0; i < m_Lines.size(); ++i)
    {
        // Truncated; a height beyond the 32-bit range (a huge size) saturates.
        const float lineHeight = std::isfinite(heights[i]) ? std::clamp(heights[i], -2147483648.0f, 2147483520.0f) : 0.0f;
        // The upper bound is the largest float below 2 to the power 31. INT32_MAX as a float would
        // round up to that power and overflow the cast.
        m_Lines[i] = UILineInfo{starts[i], static_cast<int32_t>(lineHeight)};
    }
    m_VertexCount = static_cast<int>(written);
    m_Populated = true;
}
}
