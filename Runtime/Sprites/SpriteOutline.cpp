/*
 * Traces the outline of a sprite's pixels and returns it as paths around the pivot in sprite
 * units. GenerateSpriteOutline checks the rectangle against the texture, cuts that block out of
 * level 0, runs the outline generator on it, then thins and converts the points.
 * Sprite::GenerateOutline feeds it the sprite's own fields, and GetSpriteOutlineForCollider goes
 * through that method and shifts the result. The work up to the thinning is in pixels of the cut
 * block; units come in only at the end.
 */
#include "Runtime/Sprites/SpriteOutline.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Sprites/SpriteOutlineGenerator.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
// Measured in pixels, since points are tested before they are divided by pixelsToUnits.
constexpr float kCollinearDistance = 0.0001f;

// Projects p onto the line and clamps the result to the segment: for (0, 0) to (10, 0), the point
// (12, 0) gives t = 1 and a distance of 2. A segment of zero length leaves t at 0, which yields
// the distance to a and avoids dividing by zero.
float DistanceToSegment(const Vector2f& p, const Vector2f& a, const Vector2f& b)
{
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float lengthSquared = dx * dx + dy * dy;
    float t = 0.0f;
    if (lengthSquared > 0.0f)
        t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared, 0.0f, 1.0f);
    const float cx = a.x + t * dx - p.x, cy = a.y + t * dy - p.y;
    return std::sqrt(cx * cx + cy * cy);
}

// Drops every point that lies within the distance of the segment joining
// its neighbours, walking forward once (the same points as erasing in place
// and re-testing the next one), then the first and the last against the
// closing segments.
void RemoveCollinearPoints(std::vector<Vector2f>& points)
{
    if (points.size() >= 3)
    {
        std::vector<Vector2f> out;
        out.reserve(points.size());
        out.push_back(points[0]);
        Vector2f candidate = points[1];
        for (size_t next = 2; next < points.size(); ++next)
        {
            // The candidate is tested against the last kept point, not its original neighbour. For
            // (0, 0), (1, 0), (2, 0), (2, 2) the point (1, 0) is dropped, and (2, 0) is then
            // tested between (0, 0) and (2, 2) and kept.
            if (DistanceToSegment(candidate, out.back(), points[next]) <= kCollinearDistance)
            {
                candidate = points[next];
                continue;
            }
            out.push_back(candidate);
            candidate = points[next];
        }
        out.push_back(candidate);
        points.swap(out);
    }
    // The path is closed, so its ends have neighbours across the seam. The size is checked again
    // before each removal, so a path of three or more points keeps at least two.
    if (points.size() >= 3 && DistanceToSegment(points.front(), points.back(), points[1]) <= kCollinearDistance)
        points.erase(points.begin());
    if (points.size() >= 3 &&
        DistanceToSegment(points.back(), points[points.size() - 2], points.front()) <= kCollinearDistance)
        points.pop_back();
}
}

void GenerateSpriteOutline(PPtr<Texture2D> texture, const Rectf& rect, const Vector2f& pivotOffset,
                           uint32_t alphaTolerance, int holeDetection, uint32_t extrude, float pixelsToUnits,
                           float detail, SpriteOutlinePaths& paths)
{
    Texture2D* source = texture.Dereference();
    // This and the other early returns leave the caller's paths as they were.
    if (source == nullptr)
        return;
    const int64_t W = source->GetDataWidth();
    const int64_t H = source->GetDataHeight();
    // A stored rectangle is outside data: NaN or huge values stop here.
    const double left = std::floor(static_cast<double>(rect.x));
    const double top = std::floor(static_cast<double>(rect.y));
    const double right = std::ceil(static_cast<double>(rect.x) + rect.width);
    const double bottom = std::ceil(static_cast<double>(rect.y) + rect.height);
    // This must come before the range checks: comparisons with NaN are false, so NaN would pass
    // them and reach the integer casts.
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom))
        return;
    // Reaching outside the texture on any side, or turned inside out: the
    // corners then fit 64 bits and the block no more than the texture.
    if (left < 0.0 || top < 0.0 || left > static_cast<double>(W) || top > static_cast<double>(H) || right < left ||
        bottom < top || right > static_cast<double>(W + 1) || bottom > static_cast<double>(H + 1))
        return;
    // The block covers every pixel the rectangle touches: x = 10.4 with width 20.2 runs from 10 to
    // 31, so it is 21 wide. An edge rounded up to one past the texture was let through above and
    // is cut back here. The block is empty when the rectangle starts at the texture's far edge.
    const int64_t x0 = static_cast<int64_t>(left), y0 = static_cast<int64_t>(top);
    const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(right), W);
    const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(bottom), H);
    const int64_t bw = std::max<int64_t>(0, x1 - x0), bh = std::max<int64_t>(0, y1 - y0);

    // The whole level 0, as GetPixels32 writes it: compressed levels come at
    // their rounded size, rows of that width.
    int64_t stride = W, rows = H;
    const int format = source->GetTextureFormat();
    if (source->GetTextureData() != nullptr && IsCompressedTextureFormat(format))
    {
        // Rounds up to whole blocks: with a minimum of 4, a width of 10 becomes 12 and a width of
        // 2 becomes 4.
        const int64_t m = GetTextureFormatMinDimension(format);
        stride = (std::max(m, W) + m - 1) / m * m;
        rows = (std::max(m, H) + m - 1) / m * m;
    }
    std::vector<ColorRGBA32> whole(static_cast<size_t>(stride * rows));
    if (!source->GetPixels32(0, whole.data(), stride * rows))
    {
        ORVEX_LOG_ERROR("Sprite outline generation failed - could not read texture pixel data. Did you forget to "
                        "make the texture readable?");
        return;
    }
    std::vector<uint8_t> block(static_cast<size_t>(bw * bh * 4));
    for (int64_t y = 0; y < bh; ++y)
        for (int64_t x = 0; x < bw; ++x)
        {
            // Rows are stepped by the stride, which can exceed the texture's width, while the
            // block is packed without gaps.
            const ColorRGBA32& c = whole[static_cast<size_t>((y0 + y) * stride + x0 + x)];
            uint8_t* out = &block[static_cast<size_t>((y * bw + x) * 4)];
            out[0] = c.r;
            out[1] = c.g;
            out[2] = c.b;
            out[3] = c.a;
        }
    // Swapping with an empty vector releases the full-size copy before the generator runs; clear()
    // would keep the memory.
    std::vector<ColorRGBA32>().swap(whole);

    SpriteOutlineGenerator generator;
    // The growth is kept between 1 and 32 pixels, so an extrude of 0 still grows by 1.
    const uint32_t grow = extrude == 0 ? 1u : std::min<uint32_t>(extrude, 32u);
    // More detail means less tolerance: 0.25 gives 0.75, and 1 or more gives 0. A negative detail
    // is passed on unchanged.
    const float tolerance = detail >= 0.0f ? 1.0f - std::clamp(detail, 0.0f, 1.0f) : detail;
    generator.Generate(block.data(), static_cast<int>(bw), static_cast<int>(bh), alphaTolerance, holeDetection, grow,
                       tolerance, 1.0f);

    // L and M are the pivot in block pixels. For a rectangle on whole pixels, a block 64 wide with
    // an offset of 8 gives L = 40, so at 100 pixels per unit a point at x = 64 becomes 0.24.
    const float L = static_cast<float>(bw) / 2.0f + pivotOffset.x - (rect.x - static_cast<float>(x0));
    const float M = static_cast<float>(bh) / 2.0f + pivotOffset.y - (rect.y - static_cast<float>(y0));
    const std::vector<OutlinePath>& generated = generator.GetPaths();
    paths.resize_initialized(generated.size());
    std::vector<Vector2f> points;
    for (size_t i = 0; i < generated.size(); ++i)
    {
        points.clear();
        for (const OutlinePoint& p : generated[i].points)
            points.push_back(Vector2f(p.x, p.y));
        RemoveCollinearPoints(points);
        dynamic_array<Vector2f>& out = paths[i];
        out.clear();
        for (const Vector2f& p : points)
            out.push_back(Vector2f((p.x - L) / pixelsToUnits, (p.y - M) / pixelsToUnits));
    }
}

// Clears the paths first, so a failed outline leaves an empty list and not the previous one. The
// extrude passed is 0, not a negative value, so the sprite's own m_Extrude plays no part. The
// offset is added in sprite units, after the conversion.
void GetSpriteOutlineForCollider(SpriteOutlinePaths& paths, const Sprite& sprite, const Vector2f& offset,
                                 uint32_t alphaTolerance, int holeDetection, float detail)
{
    paths.clear();
    sprite.GenerateOutline(alphaTolerance, holeDetection, paths, 0, detail);
    if (offset.x == 0.0f && offset.y == 0.0f)
        return;
    for (dynamic_array<Vector2f>& path : paths)
        for (Vector2f& p : path)
        {
            p.x += offset.x;
            p.y += offset.y;
        }
}

// With m_Extrude at 4, an extrude of -1 selects 4, while 0 is passed on as 0.
void Sprite::GenerateOutline(uint32_t alphaTolerance, int holeDetection, SpriteOutlinePaths& paths, int extrude,
                             float detail) const
{
    GenerateSpriteOutline(m_RD.texture, m_Rect, m_Offset, alphaTolerance, holeDetection,
                          extrude < 0 ? m_Extrude : static_cast<uint32_t>(extrude), m_PixelsToUnits, detail, paths);
}
