// The dynamic font texture: characters rasterised on demand, packed cell by
// cell into an 8-bit texture, dropped at a rebuild when unused this frame,
// and the texture doubled when a rebuild would not free enough.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Mono/WellKnownScriptingClasses.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/FontFreeType.h"
#include "Runtime/TextRendering/TextMeshCache.h"
#include "Runtime/Textures/Texture2D.h"

namespace TextRenderingPrivate
{
namespace
{
int g_NotificationDepth = 0;
constexpr uint32_t kLargestFontTextureSide = 4096;
// A batch of rendered characters is packed at this many pixel bytes or
// characters; a larger glyph is packed on its own.
constexpr size_t kBatchPixelBytes = 64 * 1024;
constexpr size_t kBatchGlyphs = 256;

uint32_t NextPowerOfTwo(uint64_t v)
{
    if (v == 0)
        return 0;
    uint64_t p = 1;
    while (p < v)
        p <<= 1;
    return p > 0x80000000ull ? 0x80000000u : static_cast<uint32_t>(p);
}

uint32_t LargestTextureSide()
{
    const int caps = GetGraphicsCaps().maxTextureSize;
    return caps > 0 ? std::min(static_cast<uint32_t>(caps), kLargestFontTextureSide) : 0;
}

// The texture's own colour-space value under linear rendering, else 0.
TextureColorSpace UploadColorSpace(const Texture2D& texture)
{
    return GetActiveColorSpace() == 1 ? static_cast<TextureColorSpace>(texture.GetColorSpace()) : kTexColorSpaceLinear;
}

Texture2D* FontTexture(const PPtr<Texture>& texture)
{
    return PPtr<Texture2D>(texture.GetInstanceID()).Dereference();
}

struct FormatState
{
    int style;
    int size;
};

// The 64-bit words of a bitmap row that columns x..x+w-1 (w > 0) cover, with
// the covered bits of the first and last word.
struct ColumnSpan
{
    int firstWord, lastWord;
    uint64_t firstMask, lastMask;
    ColumnSpan(int x, int w)
        : firstWord(x >> 6), lastWord((x + w - 1) >> 6), firstMask(~uint64_t(0) << (x & 63)),
          lastMask(~uint64_t(0) >> (63 - ((x + w - 1) & 63)))
    {
        if (firstWord == lastWord)
            firstMask = lastMask = firstMask & lastMask;
    }
    bool Meets(const uint64_t* row) const
    {
        if (firstWord == lastWord)
            return (row[firstWord] & firstMask) != 0;
        uint64_t any = (row[firstWord] & firstMask) | (row[lastWord] & lastMask);
        for (int word = firstWord + 1; word < lastWord; ++word)
            any |= row[word];
        return any != 0;
    }
    // Any covered bit in count rows from row (stride words apart): the rows'
    // union, without a branch per row (glyphs span one or two words).
    bool MeetsRows(const uint64_t* row, size_t stride, int count) const
    {
        row += firstWord;
        if (firstWord == lastWord)
        {
            uint64_t any = 0;
            for (int i = 0; i < count; ++i, row += stride)
                any |= row[0];
            return (any & firstMask) != 0;
        }
        if (lastWord == firstWord + 1)
        {
            uint64_t first = 0, last = 0;
            for (int i = 0; i < count; ++i, row += stride)
            {
                first |= row[0];
                last |= row[1];
            }
            return ((first & firstMask) | (last & lastMask)) != 0;
        }
        for (int i = 0; i < count; ++i, row += stride)
            if (Meets(row - firstWord))
                return true;
        return false;
    }
    void CoverRows(uint64_t* row, size_t stride, int count) const
    {
        row += firstWord;
        if (firstWord == lastWord)
        {
            for (int i = 0; i < count; ++i, row += stride)
                row[0] |= firstMask;
            return;
        }
        const int inner = lastWord - firstWord - 1;
        for (int i = 0; i < count; ++i, row += stride)
        {
            row[0] |= firstMask;
            for (int word = 1; word <= inner; ++word)
                row[word] = ~uint64_t(0);
            row[inner + 1] |= lastMask;
        }
    }
};
}

// The characters EnsureCharacters has rendered and not yet packed, shared by
// every font (main thread only; a request empties it before it returns).
struct GlyphBatch
{
    // One to place (its pixels at offset) or one present to touch.
    struct Entry
    {
        int32_t code = 0, size = 0, style = 0;
        int32_t largest = 0;  // the request's largest size when it came
        bool place = false;
        size_t offset = 0;
        RenderedGlyph glyph;
    };
    std::vector<Entry> entries;
    std::vector<uint8_t> pixels;
    size_t places = 0;
    // Table indices known present once the batch is packed.
    uint64_t present[Font::kCharacterTableSize / 64] = {};

    bool IsPresent(uint32_t index) const { return (present[index >> 6] >> (index & 63)) & 1; }
    void MarkPresent(uint32_t index) { present[index >> 6] |= uint64_t(1) << (index & 63); }
};

int GetFontTextureNotificationDepth()
{
    return g_NotificationDepth;
}

bool Font::UsesCPUCopyPath() const
{
    return GetGraphicsCaps().updatesTexturesThroughCPUCopy;
}

std::vector<std::pair<int32_t, int32_t>> Font::GetCornerPoints() const
{
    std::vector<std::pair<int32_t, int32_t>> points;
    points.reserve(m_Corners.size());
    for (const Corner& corner : m_Corners)
        points.emplace_back(corner.x, corner.y);
    return points;
}

void Font::ResetPackingCell()
{
    m_Corners.clear();
    m_PlacedRects.clear();
    m_Corners.push_back({0, 0});
    m_CornerCursor = 0;
    m_OccupancySide = 0;
    m_DegenerateRects = 0;
}

void Font::MarkOccupied(const PackRect& r)
{
    if (r.w <= 0 || r.h <= 0)
    {
        ++m_DegenerateRects;
        return;
    }
    const int side = static_cast<int>(m_OccupancySide);
    const size_t words = (m_OccupancySide + 63) / 64;
    const int x0 = std::max(r.x, 0), x1 = std::min(r.x + r.w, side);
    if (x0 >= x1)
        return;
    const int y0 = std::max(r.y, 0), y1 = std::min(r.y + r.h, side);
    if (y0 < y1)
        ColumnSpan(x0, x1 - x0).CoverRows(m_Occupancy.data() + static_cast<size_t>(y0) * words, words, y1 - y0);
}

void Font::EnsureOccupancy()
{
    if (m_OccupancySide == m_CellSide)
        return;
    m_OccupancySide = m_CellSide;
    m_DegenerateRects = 0;
    m_Occupancy.assign(static_cast<size_t>(m_CellSide) * ((m_CellSide + 63) / 64), 0);
    for (const PackRect& r : m_PlacedRects)
        MarkOccupied(r);
}

bool Font::ResetDynamicTexture()
{
    if (!IsDynamic())
        return true;
    // Refilled straight away as a rule: the storage stays.
    m_CharacterRects.clear_keep_capacity();
    RebuildCharacterLookup();
    const uint32_t largest = LargestTextureSide();
    if (m_TexWidth > largest || m_TexHeight > largest)
    {
        ORVEX_LOG_ERROR("Failed to generate dynamic font texture, because all the needed characters do not fit onto a "
                        "single texture. Try using less text or a smaller font size.");
        m_TexWidth = largest;
        m_TexHeight = largest;
        return false;
    }
    Texture2D* texture = FontTexture(m_Texture);
    if (texture == nullptr)
        return false;
    const bool cpuCopy = UsesCPUCopyPath();
    if (cpuCopy)
        texture->SetIsReadable(true);
    else
        // Contents made here: the texture is never reloaded from its asset.
        texture->SetUnreloadable(true);
    const int w = static_cast<int>(m_TexWidth), h = static_cast<int>(m_TexHeight);
    if (texture->GetDataWidth() != w || texture->GetDataHeight() != h || !texture->IsUploaded())
    {
        if (!texture->InitTexture(w, h, kTexFormatAlpha8, 0, 1))
            return false;
        texture->UploadTexture(false);
    }
    std::vector<uint8_t> zeros(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    if (!cpuCopy)
    {
        if (GfxDevice* device = GetGfxDevicePtr())
            device->UploadTextureSubData2D(texture->GetTextureID(), zeros.data(), zeros.size(), 0, 0, 0, w, h,
                                           kTexFormatAlpha8, UploadColorSpace(*texture));
    }
    else
    {
        ImageRef image;
        if (texture->GetWritableImage(image, 0, 0))
        {
            ImageRef zero(w, h, w, kTexFormatAlpha8, zeros.data());
            image.BlitImage(zero, static_cast<ImageBlitMode>(0));
        }
        texture->UploadTexture(false);
    }
    ResetPackingCell();
    m_CellIndex = 0;
    m_CellSide = std::min(m_TexWidth, std::max(m_CellSide, NextPowerOfTwo(8ull * static_cast<uint64_t>(
                                                                              std::max(m_FontSize, 0)))));
    return true;
}

bool Font::IsRectFree(int x, int y, int w, int h) const
{
    const int64_t side = m_CellSide;
    if (x < 0 || y < 0 || static_cast<int64_t>(x) + w > side || static_cast<int64_t>(y) + h > side)
        return false;
    // Covered pixels answer for rectangles of area; the overlap test of the
    // rectangles themselves (the same answer) for the others.
    if (w > 0 && h > 0 && m_DegenerateRects == 0 && m_OccupancySide == m_CellSide)
    {
        const size_t words = (m_OccupancySide + 63) / 64;
        auto covered = [&](int px, int py) {
            return (m_Occupancy[static_cast<size_t>(py) * words + static_cast<size_t>(px >> 6)] >> (px & 63)) & 1;
        };
        // Most candidates are refused at a corner: look there first.
        if (covered(x, y) || covered(x + w - 1, y) || covered(x, y + h - 1) || covered(x + w - 1, y + h - 1))
            return false;
        return !ColumnSpan(x, w).MeetsRows(m_Occupancy.data() + static_cast<size_t>(y) * words, words, h);
    }
    for (const PackRect& r : m_PlacedRects)
        if (x < r.x + r.w && y < r.y + r.h && r.x < x + w && r.y < y + h)
            return false;
    return true;
}

int Font::CoveredLeftOf(int x, int y, int h) const
{
    // The nearest covered pixel over all the rows is the highest bit of the
    // rows' union, word by word from x leftwards.
    const size_t words = (m_OccupancySide + 63) / 64;
    const uint64_t* rows = m_Occupancy.data() + static_cast<size_t>(y) * words;
    for (int word = (x - 1) >> 6; word >= 0; --word)
    {
        uint64_t any = 0;
        for (int row = 0; row < h; ++row)
            any |= rows[static_cast<size_t>(row) * words + static_cast<size_t>(word)];
        const int end = x - word * 64;  // bits below end lie left of x
        if (end < 64)
            any &= (uint64_t(1) << end) - 1;
        if (any != 0)
            return word * 64 + 64 - __builtin_clzll(any);
    }
    return 0;
}

int Font::CoveredAbove(int x, int y, int w) const
{
    const size_t words = (m_OccupancySide + 63) / 64;
    const ColumnSpan span(x, w);
    for (int row = y - 1; row >= 0; --row)
        if (span.Meets(m_Occupancy.data() + static_cast<size_t>(row) * words))
            return row + 1;
    return 0;
}

bool Font::FindFreeCorner(int w, int h, size_t& taken)
{
    EnsureOccupancy();
    for (size_t i = m_CornerCursor; i < m_Corners.size(); ++i)
        if (IsRectFree(m_Corners[i].x, m_Corners[i].y, w, h))
        {
            taken = i;
            return true;
        }
    for (size_t i = 0; i < m_CornerCursor && i < m_Corners.size(); ++i)
        if (IsRectFree(m_Corners[i].x, m_Corners[i].y, w, h))
        {
            taken = i;
            return true;
        }
    return false;
}

size_t Font::CornerLowerBound(const Corner& corner) const
{
    // Without branches: the comparisons are unpredictable.
    const size_t size = m_Corners.size();
    if (size == 0)
        return 0;
    const Corner* base = m_Corners.data();
    size_t n = size;
    while (n > 1)
    {
        const size_t half = n / 2;
        base = base[half] < corner ? base + half : base;
        n -= half;
    }
    return static_cast<size_t>(base - m_Corners.data()) + (*base < corner ? 1 : 0);
}

void Font::InsertCorner(int32_t x, int32_t y)
{
    const Corner corner{x, y};
    const size_t index = CornerLowerBound(corner);
    if (index < m_Corners.size() && m_Corners[index].x == x && m_Corners[index].y == y)
        return;
    m_Corners.insert(m_Corners.begin() + static_cast<std::ptrdiff_t>(index), corner);
    // The cursor stays on the corner it named.
    if (index <= m_CornerCursor)
        ++m_CornerCursor;
}

void Font::ReplaceCorner(size_t taken, int32_t x, int32_t y)
{
    // The erase and the insertion in one move: only the corners between the
    // two places shift.
    const Corner corner{x, y};
    size_t index = CornerLowerBound(corner);
    const bool present = index < m_Corners.size() && m_Corners[index].x == x && m_Corners[index].y == y;
    Corner* corners = m_Corners.data();
    if (present && index != taken)
    {
        m_Corners.erase(m_Corners.begin() + static_cast<std::ptrdiff_t>(taken));
        m_CornerCursor = taken;
        return;
    }
    // Its place once the taken corner is gone.
    if (taken < index)
        --index;
    if (index >= taken)
        std::memmove(corners + taken, corners + taken + 1, (index - taken) * sizeof(Corner));
    else
        std::memmove(corners + index + 1, corners + index, (taken - index) * sizeof(Corner));
    corners[index] = corner;
    m_CornerCursor = index <= taken ? taken + 1 : taken;
}

// Where glyphs go, looked up once for a batch (nothing a batch does
// changes it).
struct GlyphUploadTarget
{
    Texture2D* texture = nullptr;
    GfxDevice* device = nullptr;
    bool cpuCopy = false;
    TextureColorSpace colorSpace = kTexColorSpaceLinear;
};

GlyphUploadTarget Font::FindUploadTarget() const
{
    GlyphUploadTarget target;
    target.texture = FontTexture(m_Texture);
    if (target.texture == nullptr)
        return target;
    target.cpuCopy = UsesCPUCopyPath();
    if (!target.cpuCopy)
    {
        target.device = GetGfxDevicePtr();
        target.colorSpace = UploadColorSpace(*target.texture);
    }
    return target;
}

void Font::UploadGlyph(const GlyphUploadTarget& target, const uint8_t* pixels, int w, int h, int x, int y)
{
    if (w <= 0 || h <= 0 || pixels == nullptr || target.texture == nullptr)
        return;
    if (!target.cpuCopy)
    {
        if (target.device != nullptr)
            target.device->UploadTextureSubData2D(target.texture->GetTextureID(), pixels, static_cast<size_t>(w) * h, 0,
                                                  x, y, w, h, kTexFormatAlpha8, target.colorSpace);
        return;
    }
    ImageRef image;
    if (!target.texture->GetWritableImage(image, 0, 0))
        return;
    ImageRef glyph(w, h, w, kTexFormatAlpha8, const_cast<uint8_t*>(pixels));
    ImageRef clipped = image.ClipImage(x, y, w, h);
    clipped.BlitImage(glyph, static_cast<ImageBlitMode>(0));
}

const uint8_t* Font::RenderForPacking(int code, int size, int style, RenderedGlyph& glyph)
{
    int pitch = 0;
    glyph = RenderedGlyph();
    const uint8_t* bitmap =
        RenderGlyph(glyph.W, glyph.R, pitch, glyph.V, glyph.A, code, size, style | static_cast<int>(m_DefaultStyle));
    if (pitch < 0)
        pitch = -pitch;
    const int W = glyph.W, R = glyph.R;
    std::vector<uint8_t>& stored = m_GlyphScratch;
    if (bitmap != nullptr && W > R)
    {
        // Turned a quarter: row r of the result is column W - 1 - r read
        // from the bottom up (written in order, read with a stride).
        stored.resize(static_cast<size_t>(W) * R);
        uint8_t* out = stored.data();
        for (int r = 0; r < W; ++r)
        {
            const uint8_t* in = bitmap + static_cast<size_t>(R - 1) * pitch + (W - 1 - r);
            for (int c = 0; c < R; ++c, in -= pitch)
                *out++ = *in;
        }
        std::swap(glyph.W, glyph.R);
        glyph.flipped = true;
        return stored.data();
    }
    if (bitmap != nullptr && pitch > W)
    {
        stored.resize(static_cast<size_t>(W) * R);
        for (int j = 0; j < R; ++j)
            std::memcpy(stored.data() + static_cast<size_t>(j) * W, bitmap + static_cast<size_t>(j) * pitch,
                        static_cast<size_t>(W));
        return stored.data();
    }
    if (bitmap == nullptr)
        glyph.W = glyph.R = 0;
    return bitmap;
}

bool Font::PlaceGlyph(int code, int size, int style)
{
    RenderedGlyph glyph;
    const uint8_t* image = RenderForPacking(code, size, style, glyph);
    return PackGlyph(code, size, style, glyph, image, FindUploadTarget());
}

bool Font::PackGlyph(int code, int size, int style, const RenderedGlyph& glyph, const uint8_t* image,
                     const GlyphUploadTarget& target)
{
    const int W = glyph.W, R = glyph.R;
    Rectf V = glyph.V;
    const int p = m_CharacterPadding;
    V.x -= p;
    V.y += p;
    V.width += 2 * p;
    V.height -= 2 * p;
    const int w = W + m_CharacterSpacing + 2 * p;
    const int h = R + m_CharacterSpacing + 2 * p;

    size_t taken = 0;
    for (;;)
    {
        if (FindFreeCorner(w, h, taken))
            break;
        const uint64_t cells =
            m_CellSide == 0 ? 0 : static_cast<uint64_t>(m_TexWidth / m_CellSide) * (m_TexHeight / m_CellSide);
        if (static_cast<uint64_t>(m_CellIndex) + 1 >= cells)
            return false;
        ++m_CellIndex;
        ResetPackingCell();
    }
    int x = m_Corners[taken].x, y = m_Corners[taken].y;
    // Slid left, then up, as far as it stays free: to the nearest edge of a
    // rectangle it would meet (the same place as pixel steps reach).
    if (w > 0 && h > 0 && m_DegenerateRects == 0 && m_OccupancySide == m_CellSide)
    {
        // The place is free, so every covered pixel left of it (above it)
        // in its rows (columns) belongs to a rectangle wholly on that side:
        // the nearest covered pixel is that rectangle's edge.
        x = CoveredLeftOf(x, y, h);
        y = CoveredAbove(x, y, w);
    }
    else
    {
        int left = 0;
        for (const PackRect& r : m_PlacedRects)
            if (y < r.y + r.h && r.y < y + h && r.x + r.w <= x && r.w + w > 1)
                left = std::max(left, r.x + r.w);
        x = left;
        int up = 0;
        for (const PackRect& r : m_PlacedRects)
            if (x < r.x + r.w && r.x < x + w && r.y + r.h <= y && r.h + h > 1)
                up = std::max(up, r.y + r.h);
        y = up;
    }
    m_PlacedRects.push_back(PackRect{x, y, w, h});
    if (m_OccupancySide == m_CellSide)
        MarkOccupied(m_PlacedRects.back());
    // The search goes on from the corner after the one taken, which makes
    // way for the placed rectangle's two corners.
    ReplaceCorner(taken, x + w, y);
    InsertCorner(x, y + h);

    // The cell's place in the texture changes with the cell alone (two
    // divisions a glyph otherwise).
    if (m_CellOrigin.index != m_CellIndex || m_CellOrigin.side != m_CellSide || m_CellOrigin.width != m_TexWidth)
    {
        const uint64_t origin = static_cast<uint64_t>(m_CellIndex) * m_CellSide;
        m_CellOrigin = CellOrigin{m_CellIndex, m_CellSide, m_TexWidth, static_cast<int>(origin % m_TexWidth),
                                  static_cast<int>((origin / m_TexWidth) * m_CellSide)};
    }
    const int X = x + m_CellOrigin.x;
    const int Y = y + m_CellOrigin.y;
    UploadGlyph(target, image, W, R, X + p, Y + p);

    const float tw = static_cast<float>(m_TexWidth), th = static_cast<float>(m_TexHeight);
    CharacterInfo info;
    info.index = static_cast<int32_t>(static_cast<uint32_t>(code) - static_cast<uint32_t>(m_AsciiStartOffset));
    info.uv = Rectf(X / tw, (Y + R + 2 * p) / th, (W + 2 * p) / tw, -(R + 2 * p) / th);
    info.vert = V;
    info.width = glyph.A;
    info.size = size == m_FontSize ? 0 : size;
    info.style = style;
    info.lastUsedFrame = GetFontFrameCount();
    info.flipped = glyph.flipped;
    m_CharacterRects.push_back(info);
    IndexCharacter(info);
    return true;
}

void Font::EnlargeTexture(int largestSize)
{
    if (m_TexWidth < m_TexHeight)
        m_TexWidth *= 2;
    else
        m_TexHeight *= 2;
    m_CellSide = std::min(m_TexWidth, std::max(m_CellSide, NextPowerOfTwo(4ull * static_cast<uint64_t>(
                                                                              std::max(largestSize, 0)))));
}

dynamic_array<uint16_t> Font::CollectCharactersInUse(const uint16_t* codes, int& count, dynamic_array<int32_t>& sizes,
                                                     dynamic_array<int32_t>& styles) const
{
    const int frame = GetFontFrameCount();
    dynamic_array<uint16_t> merged(kMemFont);
    sizes.clear();
    styles.clear();
    merged.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        merged.push_back(codes[i]);
        sizes.push_back(-1);
        styles.push_back(-1);
    }
    auto append = [&](const CharacterInfo& info) {
        if (info.lastUsedFrame != frame)
            return;
        merged.push_back(static_cast<uint16_t>(info.index));
        sizes.push_back(info.size);
        styles.push_back(info.style);
    };
    for (const CharacterInfo& info : m_CharacterTable)
        if (info.index != -1)
            append(info);
    for (const CharacterInfo& info : m_SortedCharacters)
        append(info);
    count = static_cast<int>(merged.size());
    return merged;
}

bool Font::FlushGlyphBatch(GlyphBatch& batch, bool& changed, int& largest)
{
    batch.places = 0;
    if (batch.entries.empty())
        return true;
    bool placedAll = true;
    const GlyphUploadTarget target = FindUploadTarget();
    for (const GlyphBatch::Entry& entry : batch.entries)
    {
        if (!entry.place)
        {
            TouchCharacter(entry.code, entry.size, entry.style);
            continue;
        }
        if (!PackGlyph(entry.code, entry.size, entry.style, entry.glyph, batch.pixels.data() + entry.offset, target))
        {
            largest = entry.largest;
            placedAll = false;
            break;
        }
        changed = true;
    }
    batch.entries.clear();
    batch.pixels.clear();
    if (batch.pixels.capacity() > 2 * kBatchPixelBytes)
        std::vector<uint8_t>().swap(batch.pixels);
    return placedAll;
}

bool Font::EnsureCharacters(const uint16_t* codes, int count, int size, int style, const FontFormatChange* changes,
                            int changeCount)
{
    if (!IsDynamic())
        return true;
    if (m_Texture.Dereference() == nullptr && !ResetDynamicTexture())
        return false;
    int largest = 0;
    bool changed = false;
    bool merged = false;
    dynamic_array<uint16_t> mergedCodes(kMemFont);
    dynamic_array<int32_t> mergedSizes(kMemFont), mergedStyles(kMemFont);
    const uint16_t* work = codes;
    int workCount = count;
    const int frame = GetFontFrameCount();
    // Characters of the table at the font's own size and no style are
    // rendered in batches and packed after each, in the same order and with
    // the same touches as one at a time (rendering and packing in turn kept
    // each other's working memory out of the caches); the others go one at
    // a time, after the batch before them.
    static GlyphBatch batch;
    batch.entries.clear();
    batch.pixels.clear();

restart:
    std::fill(std::begin(batch.present), std::end(batch.present), 0);
    std::vector<FormatState> stack{{style, size}};
    int j = 0;
    bool placedAll = true;
    for (int c = 0; c < workCount;)
    {
        while (changes != nullptr && j < changeCount && changes[j].position <= c)
        {
            const FontFormatChange& change = changes[j];
            if (change.closing)
            {
                if (stack.size() > 1)
                    stack.pop_back();
            }
            else
            {
                FormatState next = stack.back();
                next.style |= static_cast<int>(change.flags & 3u);
                if (change.flags & 8u)
                    next.size = change.size;
                stack.push_back(next);
            }
            c += std::max(change.skipCount, 0);
            ++j;
        }
        if (c >= workCount)
            break;
        int charSize = stack.back().size, charStyle = stack.back().style;
        if (merged && mergedSizes[static_cast<size_t>(c)] != -1)
        {
            charSize = mergedSizes[static_cast<size_t>(c)];
            charStyle = mergedStyles[static_cast<size_t>(c)];
        }
        if (charSize == 0)
            charSize = m_FontSize;
        largest = std::max(largest, charSize);
        const int code = work[c];
        ++c;
        if (code < 32)
            continue;
        const uint32_t index = static_cast<uint32_t>(MapCodeToIndex(code));
        if (index >= static_cast<uint32_t>(kCharacterTableSize) || charSize != m_FontSize || charStyle != 0)
        {
            if (!(placedAll = FlushGlyphBatch(batch, changed, largest)))
                break;
            if (!TouchCharacter(code, charSize, charStyle))
            {
                if (!PlaceGlyph(code, charSize, charStyle))
                {
                    placedAll = false;
                    break;
                }
                changed = true;
            }
            continue;
        }
        // Present as TouchCharacter would find it once the batch is packed:
        // placed in this batch with an advance, or in the table with one.
        if (batch.IsPresent(index))
            continue;
        GlyphBatch::Entry entry;
        entry.code = code;
        entry.size = charSize;
        entry.style = charStyle;
        entry.largest = largest;
        entry.place = index >= m_CharacterTable.size() || m_CharacterTable[index].width == 0.0f;
        if (!entry.place)
        {
            batch.MarkPresent(index);
            // With nothing waiting to be placed before it, touched now as
            // one at a time would (text whose characters are all there).
            if (batch.places == 0)
            {
                m_CharacterTable[index].lastUsedFrame = frame;
                continue;
            }
            batch.entries.push_back(entry);
            continue;
        }
        const uint8_t* image = RenderForPacking(code, charSize, charStyle, entry.glyph);
        const size_t bytes = static_cast<size_t>(entry.glyph.W) * static_cast<size_t>(entry.glyph.R);
        // Placed again at each repeat while it has no advance.
        if (entry.glyph.A != 0.0f)
            batch.MarkPresent(index);
        if (bytes > kBatchPixelBytes)
        {
            // Too large to copy: packed from the rasteriser's buffer, after
            // the batch before it.
            if (!(placedAll = FlushGlyphBatch(batch, changed, largest)))
                break;
            if (!(placedAll = PackGlyph(code, charSize, charStyle, entry.glyph, image, FindUploadTarget())))
                break;
            changed = true;
            continue;
        }
        entry.offset = batch.pixels.size();
        if (bytes != 0)
            batch.pixels.insert(batch.pixels.end(), image, image + bytes);
        batch.entries.push_back(entry);
        ++batch.places;
        if (batch.pixels.size() >= kBatchPixelBytes || batch.entries.size() >= kBatchGlyphs)
            if (!(placedAll = FlushGlyphBatch(batch, changed, largest)))
                break;
    }
    if (placedAll)
        placedAll = FlushGlyphBatch(batch, changed, largest);
    if (!placedAll)
    {
        if (merged)
            EnlargeTexture(largest);
        else
        {
            mergedCodes = CollectCharactersInUse(codes, workCount = count, mergedSizes, mergedStyles);
            work = mergedCodes.data();
            merged = true;
            if (static_cast<double>(workCount) > 0.8 * static_cast<double>(m_CharacterRects.size()))
                EnlargeTexture(largest);
        }
        if (!ResetDynamicTexture())
            return false;
        goto restart;
    }
    if (UsesCPUCopyPath() && changed)
        if (Texture2D* texture = FontTexture(m_Texture))
            texture->UploadTexture(false);
    if (merged)
    {
        ++g_NotificationDepth;
        NotifyTextureChanged();
        --g_NotificationDepth;
        if (g_NotificationDepth == 0)
            InvokeTextureRebuiltCallback();
    }
    return true;
}

void Font::NotifyTextureChanged()
{
    NotifyFontTexturesChanged();
}

void NotifyFontTexturesChanged()
{
    FlushCachedTextMeshes();
    UpdateAllTextMeshes();
}

void Font::InvokeTextureRebuiltCallback()
{
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    if (known == nullptr || known->font_InvokeTextureRebuilt_Internal == nullptr)
        return;
    ScriptingObjectPtr wrapper = GetScriptingWrapper(this);
    if (wrapper == nullptr)
        return;
    ScriptingInvocation invocation(known->font_InvokeTextureRebuilt_Internal);
    invocation.AddObject(wrapper);
    invocation.Invoke();
}

void RebuildAllDynamicFontTextures()
{
    std::vector<InstanceID> fonts;
    FindInstanceIDsOfType(Font::kClassID, &fonts);
    for (InstanceID id : fonts)
        if (Font* font = PPtr<Font>(id).Dereference())
            font->ResetDynamicTexture();
    NotifyFontTexturesChanged();
}
}
