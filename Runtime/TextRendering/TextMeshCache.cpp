/*
 * Serves laid-out text meshes from a process-wide list, so that a text drawn again with equal
 * settings is not laid out again. A request settles its font, size, style and alignment, then
 * searches the list linearly and runs the generator on a miss or when an entry's mesh has gone.
 * The list owns its entries, so a returned pointer lasts only until expiry or a flush deletes it.
 * Cursor and hit-test queries read the positions that the layout stored in the entry.
 */
#include "Runtime/TextRendering/TextMeshCache.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Resources/BuiltinResourceManager.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/FontFreeType.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"

namespace TextRenderingPrivate
{
namespace
{
// Ages up to and including this many frames survive: an entry last used in frame 10 is kept in
// frame 15 and destroyed in frame 16.
constexpr int kExpiryFrames = 5;

std::vector<CachedTextMesh*>& Cache()
{
    static std::vector<CachedTextMesh*> cache;
    return cache;
}

}

Font* GetBuiltinDefaultFont()
{
    // Looked up again whenever the remembered font has gone.
    static InstanceID id = 0;
    if (Font* font = id != 0 ? PPtr<Font>(id).Dereference() : nullptr)
        return font;
    id = GetBuiltinResourceManager().FindResourceInstanceID(Font::kClassID, "Arial.ttf");
    Font* font = id != 0 ? PPtr<Font>(id).Dereference() : nullptr;
    if (font == nullptr)
        ORVEX_LOG("Couldn't load default font or font material!");
    return font;
}

namespace
{

int ColumnOfAnchor(int anchor)
{
    return anchor % 3;
}

// A tab size as the layout's whole number of blanks.
int TabStops(float tabSize)
{
    if (!std::isfinite(tabSize))
        return 0;
    return static_cast<int>(std::clamp(tabSize, -65536.0f, 65536.0f));
}

void Generate(CachedTextMesh& entry, Font* font)
{
    // Four vertices for each UTF-16 unit and four more for the end of the text: a length of 2
    // needs 12. The generator takes its character limit from this size.
    dynamic_array<UIVertex> vertices(4 * (static_cast<size_t>(entry.text.length) + 1), UIVertex{}, kMemFont);
    if (font == nullptr)
    {
        entry.cursorPositions.assign(static_cast<size_t>(entry.text.length) + 1, Vector2f(0.0f, 0.0f));
        return;
    }
    TextMeshSettings settings;
    settings.color = entry.color;
    settings.fontSize = entry.fontSize;
    settings.wrapWidth = entry.wrapWidth;
    settings.maxHeight = FLT_MAX;
    settings.richText = entry.richText;
    settings.fontStyle = entry.fontStyle;
    settings.lineSpacing = entry.lineSpacing;
    settings.alignment = entry.alignment;
    settings.tabSize = TabStops(entry.tabSize);
    settings.pixelCorrect = entry.pixelCorrect;
    TextMeshGenerator generator(entry.text.data, entry.text.length, *font, settings, vertices);
    if (generator.Prepare())
        generator.Layout();
    // Set before BuildMesh, which derives the mesh's bounds from entry.rect.
    entry.rect = generator.GetTextRect();
    generator.BuildMesh(entry);
}

void DestroyEntry(CachedTextMesh* entry)
{
    delete entry;
}
}

CachedTextMesh::~CachedTextMesh()
{
    if (Mesh* own = GetMesh())
        DestroySingleObject(own);
}

Mesh* CachedTextMesh::GetMesh() const
{
    return mesh.Dereference();
}

// x ignores the text's width, as the layout has already shifted centred and right-aligned lines to
// the left of 0. y does subtract the text's height: anchor 4 in a 100 by 50 rect at the origin
// with text 20 high gives (50, 15).
Vector2f GetTextAnchorPosition(const CachedTextMesh& entry, const Rectf& rect)
{
    if (entry.anchor < 0 || entry.anchor > 8)
        return Vector2f(0.0f, 0.0f);
    const int column = entry.anchor % 3, row = entry.anchor / 3;
    const float textHeight = entry.rect.height;
    float x = column == 0 ? rect.x : column == 1 ? rect.x + rect.width * 0.5f : rect.x + rect.width;
    float y = row == 0 ? rect.y : row == 1 ? (rect.y + rect.y + rect.height - textHeight) * 0.5f
                                           : rect.y + rect.height - textHeight;
    if (entry.pixelCorrect)
    {
        x = std::floor(x + 0.5f);
        y = std::floor(y + 0.5f);
    }
    return Vector2f(x, y);
}

Vector2f CachedTextMesh::GetCursorPosition(const Rectf& rect, int index, Vector2f* unshifted) const
{
    index = std::clamp(index, 0, text.length);
    // The same limit at which Prepare cuts the text: from index 16383 on, 4 * 16383 + 4 = 65536
    // exceeds 65535, so the query falls back to the end of the cut text.
    if (4 * static_cast<int64_t>(index) + 4 > 65535)
        index = TextMeshGenerator::kMaxCharacters;
    const Vector2f p = static_cast<size_t>(index) < cursorPositions.size() ? cursorPositions[static_cast<size_t>(index)]
                                                                           : Vector2f(0.0f, 0.0f);
    if (unshifted != nullptr)
        *unshifted = p;
    const Vector2f origin = GetTextAnchorPosition(*this, rect);
    return Vector2f(origin.x + p.x, origin.y + p.y);
}

// Binary search over the cursor positions, which relies on their running in reading order: y never
// falling, and x rising within a line.
int CachedTextMesh::GetCharacterIndexAt(const Rectf& rect, const Vector2f& point) const
{
    const Vector2f origin = GetTextAnchorPosition(*this, rect);
    const float dx = point.x - origin.x, dy = point.y - origin.y;
    const Font* f = PPtr<Font>(font).Dereference();
    float L = 0.0f;
    if (f != nullptr)
    {
        L = fontSize != 0 && f->GetFontSize() != 0
                ? static_cast<float>(fontSize) * f->GetLineSpacing() / static_cast<float>(f->GetFontSize())
                : f->GetLineSpacing();
        if (pixelCorrect)
            L = std::floor(L + 0.5f);
    }
    const int n = static_cast<int>(cursorPositions.size());
    int lo = 0, hi = n - 1;
    for (;;)
    {
        // No cell contains the point: the index just before the gap is taken, or 0 when there is
        // none before it or no positions exist.
        if (hi < lo)
            return hi >= 0 ? hi : 0;
        const int mid = (lo + hi) >> 1;
        const int next = mid == n - 1 ? mid : mid + 1;
        const int prev = mid == 0 ? 0 : mid - 1;
        const Vector2f& p = cursorPositions[static_cast<size_t>(mid)];
        const float y = p.y;
        // A line covers y up to but not including y + L, so a point exactly on the boundary
        // belongs to the next line.
        if (y <= dy - L)
        {
            lo = mid + 1;
            continue;
        }
        if (dy < y)
        {
            hi = mid - 1;
            continue;
        }
        const Vector2f& pn = cursorPositions[static_cast<size_t>(next)];
        const Vector2f& pp = cursorPositions[static_cast<size_t>(prev)];
        // A character's cell ends halfway to its neighbours' cursors: with cursors at 0, 10 and
        // 20, index 1 takes dx from 5 to 15. A neighbour on another line is replaced by a far-off
        // x, so the outer cells of a line reach well past the text.
        const float right = (p.x + (pn.y == y ? pn.x : 10000.0f)) / 2.0f;
        if (dx > right)
        {
            lo = mid + 1;
            continue;
        }
        const float left = (p.x + (pp.y == y ? pp.x : -10000.0f)) / 2.0f;
        if (left <= dx)
            return mid;
        hi = mid - 1;
    }
}

CachedTextMesh* GetCachedTextMesh(const UTF16String& text, Font* font, int anchor, int alignment, bool richText,
                                  bool pixelCorrect, ColorRGBA32 color, int fontSize, float wrapWidth, float tabSize,
                                  float lineSpacing, int fontStyle)
{
    if (font == nullptr)
        font = GetBuiltinDefaultFont();
    bool warn = false;
    // Overrides are dropped for a font that is not dynamic; zeroing them before the search lets
    // requests that differ only there share one entry.
    if (font == nullptr || !font->IsDynamic())
    {
        warn = fontSize != 0 || fontStyle != 0;
        fontSize = 0;
        fontStyle = 0;
    }
    // Resolved before the search so that entries hold the real alignment: anchor 5 with alignment
    // 3 is stored and matched as 2.
    if (alignment == 3 && anchor >= 0 && anchor <= 8)
        alignment = ColumnOfAnchor(anchor);
    const int32_t fontID = font != nullptr ? font->GetInstanceID() : 0;
    const int frame = GetFontFrameCount();
    for (CachedTextMesh* entry : Cache())
    {
        if (entry->font != fontID)
            continue;
        if (anchor != 9 && (entry->anchor != anchor || entry->alignment != alignment))
            continue;
        if (entry->wrapWidth != wrapWidth || entry->tabSize != tabSize || entry->lineSpacing != lineSpacing)
            continue;
        if (!text.SameTextAs(entry->text) || entry->fontSize != fontSize || entry->fontStyle != fontStyle)
            continue;
        if (entry->richText != richText || entry->pixelCorrect != pixelCorrect || !(entry->color == color))
            continue;
        // Its mesh was destroyed from outside: built again.
        if (!entry->mesh.IsNull() && entry->GetMesh() == nullptr)
            Generate(*entry, font);
        entry->lastUsedFrame = frame;
        return entry;
    }
    // Reached only on a miss, so a text requested every frame does not log again while its entry
    // lives.
    if (warn)
        ORVEX_LOG_WARNING("Font size and style overrides are only supported for dynamic fonts.");
    CachedTextMesh* entry = new CachedTextMesh();
    entry->font = fontID;
    // 9 is a wildcard for searching, not a place: the new entry becomes an anchor 0 one and is
    // positioned as such.
    entry->anchor = anchor == 9 ? 0 : anchor;
    entry->pixelCorrect = pixelCorrect;
    entry->wrapWidth = wrapWidth;
    entry->alignment = alignment;
    entry->lineSpacing = lineSpacing;
    entry->tabSize = tabSize;
    entry->richText = richText;
    entry->fontSize = fontSize;
    entry->fontStyle = fontStyle;
    entry->color = color;
    entry->text = UTF16String::Copy(text.data, text.length);
    if (text.data == nullptr && text.length > 0)
        entry->text.length = 0;
    Generate(*entry, font);
    entry->lastUsedFrame = frame;
    Cache().push_back(entry);
    return entry;
}

void ExpireCachedTextMeshes()
{
    std::vector<CachedTextMesh*>& cache = Cache();
    const int frame = GetFontFrameCount();
    // One pass keeping the others' order.
    cache.erase(std::remove_if(cache.begin(), cache.end(),
                               [frame](CachedTextMesh* entry) {
                                   if (frame - entry->lastUsedFrame <= kExpiryFrames)
                                       return false;
                                   // remove_if calls this once per element, so an entry is not
                                   // deleted twice; erase then cuts off the leftover tail without
                                   // following its pointers.
                                   DestroyEntry(entry);
                                   return true;
                               }),
                cache.end());
}

void FlushCachedTextMeshes()
{
    std::vector<CachedTextMesh*>& cache = Cache();
    while (!cache.empty())
    {
        DestroyEntry(cache.back());
        cache.pop_back();
    }
}

size_t GetCachedTextMeshCount()
{
    return Cache().size();
}

void UpdateAllTextMeshes()
{
    dynamic_array<Object*> meshes(kMemTempAlloc);
    FindObjectsOfType(TextMesh::kClassID, meshes);
    for (Object* object : meshes)
        static_cast<TextMesh*>(object)->UpdateMesh();
}
}
