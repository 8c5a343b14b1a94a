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
}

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
    return std::vector<std::pair<int32_t, int32_t>>(m_Corners.begin(), m_Corners.end());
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
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, side); ++y)
    {
        uint64_t* bits = m_Occupancy.data() + static_cast<size_t>(y) * words;
        for (int word = x0 >> 6; word <= (x1 - 1) >> 6; ++word)
        {
            const int from = std::max(x0, word * 64) - word * 64;
            const int to = std::min(x1, word * 64 + 64) - word * 64;
            bits[word] |= (to - from == 64 ? ~uint64_t(0) : ((uint64_t(1) << (to - from)) - 1)) << from;
        }
    }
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
    m_CharacterRects.clear();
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
        const int lastWord = (x + w - 1) >> 6;
        for (int row = y; row < y + h; ++row)
        {
            const uint64_t* bits = m_Occupancy.data() + static_cast<size_t>(row) * words;
            for (int word = x >> 6; word <= lastWord; ++word)
            {
                const int from = std::max(x, word * 64) - word * 64;
                const int to = std::min(x + w, word * 64 + 64) - word * 64;
                const uint64_t mask = (to - from == 64 ? ~uint64_t(0) : ((uint64_t(1) << (to - from)) - 1)) << from;
                if (bits[word] & mask)
                    return false;
            }
        }
        return true;
    }
    for (const PackRect& r : m_PlacedRects)
        if (x < r.x + r.w && y < r.y + r.h && r.x < x + w && r.y < y + h)
            return false;
    return true;
}

int Font::CoveredLeftOf(int x, int y, int h) const
{
    const size_t words = (m_OccupancySide + 63) / 64;
    int left = 0;
    for (int row = y; row < y + h; ++row)
    {
        const uint64_t* bits = m_Occupancy.data() + static_cast<size_t>(row) * words;
        for (int word = (x - 1) >> 6; word >= 0 && word * 64 + 64 > left; --word)
        {
            uint64_t v = bits[word];
            const int end = x - word * 64;  // bits below end lie left of x
            if (end < 64)
                v &= (uint64_t(1) << end) - 1;
            if (v != 0)
            {
                left = std::max(left, word * 64 + 64 - __builtin_clzll(v));
                break;
            }
        }
    }
    return left;
}

int Font::CoveredAbove(int x, int y, int w) const
{
    const size_t words = (m_OccupancySide + 63) / 64;
    const int lastWord = (x + w - 1) >> 6;
    for (int row = y - 1; row >= 0; --row)
    {
        const uint64_t* bits = m_Occupancy.data() + static_cast<size_t>(row) * words;
        for (int word = x >> 6; word <= lastWord; ++word)
        {
            const int from = std::max(x, word * 64) - word * 64;
            const int to = std::min(x + w, word * 64 + 64) - word * 64;
            const uint64_t mask = (to - from == 64 ? ~uint64_t(0) : ((uint64_t(1) << (to - from)) - 1)) << from;
            if (bits[word] & mask)
                return row + 1;
        }
    }
    return 0;
}

bool Font::FindFreeCorner(int w, int h, size_t& taken)
{
    EnsureOccupancy();
    for (size_t i = m_CornerCursor; i < m_Corners.size(); ++i)
        if (IsRectFree(m_Corners[i].first, m_Corners[i].second, w, h))
        {
            taken = i;
            return true;
        }
    for (size_t i = 0; i < m_CornerCursor && i < m_Corners.size(); ++i)
        if (IsRectFree(m_Corners[i].first, m_Corners[i].second, w, h))
        {
            taken = i;
            return true;
        }
    return false;
}

void Font::InsertCorner(int32_t x, int32_t y)
{
    const std::pair<int32_t, int32_t> corner(x, y);
    const auto at = std::lower_bound(m_Corners.begin(), m_Corners.end(), corner, CornerOrder());
    if (at != m_Corners.end() && *at == corner)
        return;
    const size_t index = static_cast<size_t>(at - m_Corners.begin());
    m_Corners.insert(at, corner);
    // The cursor stays on the corner it named.
    if (index <= m_CornerCursor)
        ++m_CornerCursor;
}

void Font::UploadGlyph(const uint8_t* pixels, int w, int h, int x, int y)
{
    if (w <= 0 || h <= 0 || pixels == nullptr)
        return;
    Texture2D* texture = FontTexture(m_Texture);
    if (texture == nullptr)
        return;
    if (!UsesCPUCopyPath())
    {
        if (GfxDevice* device = GetGfxDevicePtr())
            device->UploadTextureSubData2D(texture->GetTextureID(), pixels, static_cast<size_t>(w) * h, 0, x, y, w, h,
                                           kTexFormatAlpha8, UploadColorSpace(*texture));
        return;
    }
    ImageRef image;
    if (!texture->GetWritableImage(image, 0, 0))
        return;
    ImageRef glyph(w, h, w, kTexFormatAlpha8, const_cast<uint8_t*>(pixels));
    ImageRef target = image.ClipImage(x, y, w, h);
    target.BlitImage(glyph, static_cast<ImageBlitMode>(0));
}

bool Font::PlaceGlyph(int code, int size, int style)
{
    int W = 0, R = 0, pitch = 0;
    Rectf V;
    float A = 0.0f;
    const uint8_t* bitmap = RenderGlyph(W, R, pitch, V, A, code, size, style | static_cast<int>(m_DefaultStyle));
    if (pitch < 0)
        pitch = -pitch;
    std::vector<uint8_t>& stored = m_GlyphScratch;
    const uint8_t* image = bitmap;
    bool flipped = false;
    if (bitmap != nullptr && W > R)
    {
        stored.resize(static_cast<size_t>(W) * R);
        for (int i = 0; i < W; ++i)
            for (int j = 0; j < R; ++j)
                stored[static_cast<size_t>(W - i) * R - 1 - j] = bitmap[static_cast<size_t>(j) * pitch + i];
        std::swap(W, R);
        image = stored.data();
        flipped = true;
    }
    else if (bitmap != nullptr && pitch > W)
    {
        stored.resize(static_cast<size_t>(W) * R);
        for (int j = 0; j < R; ++j)
            std::memcpy(stored.data() + static_cast<size_t>(j) * W, bitmap + static_cast<size_t>(j) * pitch,
                        static_cast<size_t>(W));
        image = stored.data();
    }
    else if (bitmap == nullptr)
        W = R = 0;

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
    int x = m_Corners[taken].first, y = m_Corners[taken].second;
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
    // The search goes on from the corner after the one taken.
    m_Corners.erase(m_Corners.begin() + static_cast<std::ptrdiff_t>(taken));
    m_CornerCursor = taken;
    InsertCorner(x + w, y);
    InsertCorner(x, y + h);

    const uint64_t origin = static_cast<uint64_t>(m_CellIndex) * m_CellSide;
    const int X = x + static_cast<int>(origin % m_TexWidth);
    const int Y = y + static_cast<int>((origin / m_TexWidth) * m_CellSide);
    UploadGlyph(image, W, R, X + p, Y + p);

    const float tw = static_cast<float>(m_TexWidth), th = static_cast<float>(m_TexHeight);
    CharacterInfo info;
    info.index = static_cast<int32_t>(static_cast<uint32_t>(code) - static_cast<uint32_t>(m_AsciiStartOffset));
    info.uv = Rectf(X / tw, (Y + R + 2 * p) / th, (W + 2 * p) / tw, -(R + 2 * p) / th);
    info.vert = V;
    info.width = A;
    info.size = size == m_FontSize ? 0 : size;
    info.style = style;
    info.lastUsedFrame = GetFontFrameCount();
    info.flipped = flipped;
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

restart:
    std::vector<FormatState> stack{{style, size}};
    int j = 0;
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
        if (code >= 32 && !TouchCharacter(code, charSize, charStyle))
        {
            if (PlaceGlyph(code, charSize, charStyle))
                changed = true;
            else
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
        }
        ++c;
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
