/*
 * Blends the keyframe images into one RGB565 texture per sub-mesh, laid out like the image of the
 * sub-mesh's own keyframe. bake holds the set's lock and keeps a fixed order: the assigner fills
 * the sub-meshes, the usable keyframes are collected, then each sub-mesh has its triangles drawn
 * into an index map, the map grown and its texels coloured. The index map, the planes and
 * triangleKeyframes share one triangle numbering, which ties these steps together.
 */
#include "Tracking/SLAMReconstruction/Texturing/TextureBaker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "Tracking/SLAMReconstruction/Texturing/KeyframeImages.h"
#include "Tracking/SLAMReconstruction/Texturing/TextureAssigner.h"

namespace VRIX
{
using namespace texturing;

namespace
{
// A texture-space corner as a pixel of the map: the integer part of
// coordinate x 512 + 0.5; false for a coordinate far outside (or not a
// number), which draws nothing.
bool CornerPixel(const Vec2F& uv, int32_t& x, int32_t& y)
{
    const float px = uv.data[0] * TextureBaker::kTextureSize + 0.5f;
    const float py = uv.data[1] * TextureBaker::kTextureSize + 0.5f;
    constexpr float kFar = 1.0e6f;
    // Tested before the cast, since converting a float beyond the int range is undefined. The
    // negated form also turns away NaN, for which the comparison is false.
    if (!(std::fabs(px) < kFar) || !(std::fabs(py) < kFar))
        return false;
    x = static_cast<int32_t>(px);
    y = static_cast<int32_t>(py);
    return true;
}

struct Corner
{
    int32_t x, y;
};

// Rows first .. last (clipped to the map) between two edges, each x
// starting at its first corner's x + 0.5 and advancing by its slope.
void FillHalf(ImageBufferI32& map, int32_t value, Corner a0, Corner a1, Corner b0, Corner b1, int32_t first,
              int32_t last)
{
    const int32_t size = map.height();
    // Both edges must span at least one row, or the slope divides by zero; the caller checks this.
    // The edge from (10, 20) to (20, 40) has slope 0.5 and stands at x 15.5 in row 30.
    const double slopeA = static_cast<double>(a1.x - a0.x) / (a1.y - a0.y);
    const double slopeB = static_cast<double>(b1.x - b0.x) / (b1.y - b0.y);
    for (int32_t row = std::max(first, 0); row <= std::min(last, size - 1); ++row)
    {
        const double xa = a0.x + 0.5 + slopeA * (row - a0.y);
        const double xb = b0.x + 0.5 + slopeB * (row - b0.y);
        // Clamped while still a double, so that the cast cannot overflow; -1 and size lie just
        // outside the map and are cut off by the column loop. min and max are needed because
        // either edge may be the left one.
        const int32_t from = static_cast<int32_t>(std::clamp(std::min(xa, xb), -1.0, static_cast<double>(size)));
        const int32_t to = static_cast<int32_t>(std::clamp(std::max(xa, xb), -1.0, static_cast<double>(size)));
        int32_t* pixels = map.row(row);
        for (int32_t column = std::max(from, 0); column <= std::min(to, map.width() - 1); ++column)
            pixels[column] = value;
    }
}
}

namespace
{
template<class Element>
bool FillImage(ImageBufferOf<Element>& image, KitSize size, uint32_t alignment, Element value)
{
    if (!image.resize(size, alignment))
        return false;
    for (int32_t y = 0; y < size.height; ++y)
        std::fill(image.row(y), image.row(y) + size.width, value);
    return true;
}
}

bool CreateFilledImage(ImageBufferI32& image, KitSize size, uint32_t alignment, int32_t value)
{
    return FillImage(image, size, alignment, value);
}

bool CreateFilledImage(ImageBuffer& image, KitSize size, uint32_t alignment, uint8_t value)
{
    return FillImage(image, size, alignment, value);
}

void TextureBaker::collectUsableKeyframes(const KeyframeTextureSet& set, KitBitset& usable, TexturedMeshModel& model)
{
    const uint64_t K = set.keyframes.size();
    usable.reset(K);
    for (uint64_t i = 0; i < K; ++i)
    {
        const KeyframeTexture& keyframe = set.keyframes[i];
        // renderTexture reads the colour image as RGB565 and relies on this test for it.
        if (keyframe.hasImages != 0 && IsRGB565(keyframe.colour.get()) && IsDepthFloat(keyframe.depth.get()))
            usable.set(i);
    }
    for (KeyframeSubMesh& sub : model.subMeshes)
    {
        sub.unionSet.reset(K);
        sub.cornerCounts.resize(K);
        std::fill(sub.cornerCounts.begin(), sub.cornerCounts.end(), 0);
        for (uint32_t v : sub.indices)
        {
            if (v >= model.vertexTextures.size())
                continue;
            const KitBitset& bits = model.vertexTextures[v];
            if (bits.bitCount != K)
                continue;
            for (uint64_t b = 0; b < bits.bytes.size(); ++b)
                sub.unionSet.bytes[b] |= bits.bytes[b];
            // Counts corners, not vertices: a vertex shared by three triangles of the sub-mesh
            // adds three.
            for (uint64_t k = 0; k < K; ++k)
                if (bits.test(k))
                    sub.cornerCounts[k] += 1;
        }
    }
}

void TextureBaker::rasteriseTriangles(const TexturedMeshModel& model, const KeyframeSubMesh& sub,
                                      const float pose[12], KitVector<TrianglePlane>& planes, ImageBufferI32& map)
{
    const uint64_t triangles = sub.indices.size() / 3;
    planes.resize(triangles);
    if (sub.indices.size() < 3)
        return;
    const uint64_t vertices = model.positions.size();
    const bool coordinates = sub.textureCoordinates.size() == sub.indices.size();
    for (uint64_t t = 0; t < triangles; ++t)
    {
        // A skipped triangle keeps its place with an all-zero plane, so that plane t still belongs
        // to triangle t.
        planes[t] = TrianglePlane{{0, 0, 0}, 0};
        const uint32_t* v = &sub.indices[3 * t];
        if (v[0] >= vertices || v[1] >= vertices || v[2] >= vertices || !coordinates)
            continue;
        const float* p[3] = {model.positions[v[0]].data, model.positions[v[1]].data, model.positions[v[2]].data};
        auto same = [](const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; };
        if (same(p[0], p[1]) || same(p[1], p[2]) || same(p[0], p[2]))
            continue;
        // The plane in the reference camera.
        const double e1[3] = {double(p[1][0]) - p[0][0], double(p[1][1]) - p[0][1], double(p[1][2]) - p[0][2]};
        // Worked in double because the corners of a small triangle differ little compared with
        // their distance from the origin, and the cross product would lose those digits in float.
        const double e2[3] = {double(p[2][0]) - p[0][0], double(p[2][1]) - p[0][1], double(p[2][2]) - p[0][2]};
        double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (!(length > 0) || !std::isfinite(length))
            continue;
        for (double& c : n)
            c /= length;
        double d = 0;
        for (int r = 0; r < 3; ++r)
        {
            // The normal is only rotated, while the point also takes the translation in pose[9] to
            // pose[11]. A triangle square to the view axis at depth 2 can end as normal (0, 0, 1)
            // and offset 2.
            const double nr = pose[r * 3] * n[0] + pose[r * 3 + 1] * n[1] + pose[r * 3 + 2] * n[2];
            const double ar = pose[r * 3] * p[0][0] + pose[r * 3 + 1] * p[0][1] + pose[r * 3 + 2] * p[0][2] + pose[9 + r];
            planes[t].normal[r] = static_cast<float>(nr);
            d += nr * ar;
        }
        planes[t].offset = static_cast<float>(d);

        Corner c[3];
        bool inside = true;
        for (int k = 0; k < 3; ++k)
            inside = inside && CornerPixel(sub.textureCoordinates[3 * t + k], c[k].x, c[k].y);
        if (!inside)
            continue;
        // With the corners in row order the edge from c[0] to c[2] spans both halves, and c[1] is
        // where the other side changes edge. For rows 10, 14 and 20 the first call fills 10 to 13
        // and the second 14 to 20. The row checks keep FillHalf from dividing by zero.
        std::sort(c, c + 3, [](const Corner& a, const Corner& b) { return a.y < b.y; });
        const int32_t value = static_cast<int32_t>(t);
        if (c[1].y != c[0].y)
            FillHalf(map, value, c[0], c[2], c[0], c[1], c[0].y, c[1].y - 1);
        if (c[2].y != c[1].y)
            FillHalf(map, value, c[0], c[2], c[1], c[2], c[1].y, c[2].y);
    }
}

void TextureBaker::dilateIndexMap(ImageBufferI32& map)
{
    const int32_t width = map.width(), height = map.height();
    if (width < 3 || height < 3)
        return;
    // Neighbours are read from the copy so that one call grows the triangles by one pixel; read
    // from the map, a filled pixel would spread on along the row.
    ImageBufferI32 copy(map);
    for (int32_t y = 1; y < height - 1; ++y)
    {
        const int32_t* above = copy.row(y - 1);
        const int32_t* here = copy.row(y);
        const int32_t* below = copy.row(y + 1);
        int32_t* out = map.row(y);
        for (int32_t x = 1; x < width - 1; ++x)
        {
            if (here[x] != -1)
                continue;
            const int32_t order[8] = {here[x + 1],  here[x - 1],  below[x],     above[x],
                                      above[x - 1], above[x + 1], below[x - 1], below[x + 1]};
            for (int32_t value : order)
                if (value != -1)
                {
                    out[x] = value;
                    break;
                }
        }
    }
}

void TextureBaker::renderTexture(KeyframeSubMesh& sub, const KeyframeTextureSet& set, uint64_t reference,
                                 const ImageBufferI32& map, const KitBitset& usable,
                                 const KitVector<TrianglePlane>& planes, const CameraCalibration& colour)
{
    SharedImage& texture = *sub.texture;
    for (int32_t y = 0; y < texture.height(); ++y)
        std::memset(texture.pixels() + static_cast<int64_t>(y) * texture.stride(), 0,
                    static_cast<size_t>(texture.width()) * 2);
    const uint64_t K = set.keyframes.size();
    KitBitset S;
    S.reset(K);
    // Starts full and is narrowed to the usable keyframes that also texture a vertex of this
    // sub-mesh. A mask of another length is passed over.
    std::fill(S.bytes.begin(), S.bytes.end(), uint8_t{0xFF});
    for (const KitBitset* mask : std::initializer_list<const KitBitset*>{&usable, &sub.unionSet})
        if (mask->bitCount == K)
            for (uint64_t b = 0; b < S.bytes.size(); ++b)
                S.bytes[b] &= mask->bytes[b];
    // reference has to be the keyframe whose pose made the planes, because they are expressed in
    // its camera.
    const KeyframeTexture& ref = set.keyframes[reference];
    const float* R = ref.cameraToWorldRotation();
    const float* centre = ref.centre();
    const int32_t size = std::min(map.width(), texture.width());
    const int32_t rows = std::min(map.height(), texture.height());
    for (int32_t i = 0; i < rows; ++i)
    {
        const int32_t* triangles = map.row(i);
        uint8_t* out = texture.pixels() + static_cast<int64_t>(i) * texture.stride();
        for (int32_t j = 0; j < size; ++j)
        {
            const int32_t t = triangles[j];
            if (t < 0 || static_cast<uint64_t>(t) >= planes.size() ||
                static_cast<uint64_t>(t) >= sub.triangleKeyframes.size())
                continue;
            // The texel centre is scaled to the reference image: column 255 of 512 in an image
            // 1024 wide is x 511.
            const float x = (static_cast<float>(j) + 0.5f) / kTextureSize * colour.width;
            const float y = (static_cast<float>(i) + 0.5f) / kTextureSize * colour.height;
            const Vec2 r = colour.undistort(
                Vec2{(x - colour.principalX) * colour.invFocalX, (y - colour.principalY) * colour.invFocalY});
            const TrianglePlane& plane = planes[t];
            // The ray is (r.x, r.y, 1), so s is the depth at which it meets the plane: offset 2
            // with normal (0, 0, 1) gives 2 at each texel.
            const float s = plane.offset / (plane.normal[0] * r.x + plane.normal[1] * r.y + plane.normal[2]);
            if (!std::isfinite(s))
                continue;  // a degenerate triangle's plane, or one seen edge on
            const float c[3] = {s * r.x, s * r.y, s};
            float P[3];
            for (int k = 0; k < 3; ++k)
                P[k] = R[k * 3] * c[0] + R[k * 3 + 1] * c[1] + R[k * 3 + 2] * c[2] + centre[k];
            const KitBitset& seen = sub.triangleKeyframes[t];
            float sum[3] = {0, 0, 0};
            int32_t n = 0;
            // Visibility is not tested per texel; it comes from the triangle's own set, the
            // keyframes that saw all three corners.
            for (uint64_t k = 0; k < K && k < seen.bitCount; ++k)
            {
                if (!S.test(k) || !seen.test(k))
                    continue;
                const KeyframeTexture& keyframe = set.keyframes[k];
                float pixel[2];
                if (!projectPoint(P, keyframe.pose, colour, true, pixel))
                    continue;
                const SharedImage& image = *keyframe.colour;
                const int32_t px = PixelIndex(pixel[0] + 0.5f, image.width() + 1);
                const int32_t py = PixelIndex(pixel[1] + 0.5f, image.height() + 1);
                if (px < 0 || py < 0)
                    continue;
                // The limits given to PixelIndex are one above the image size, so an index equal
                // to the width or height is pulled back to the last column or row.
                const uint16_t value = Pixel565(image, std::min(px, image.width() - 1), std::min(py, image.height() - 1));
                sum[0] += static_cast<float>(value >> 11);
                sum[1] += static_cast<float>((value >> 5) & 63);
                sum[2] += static_cast<float>(value & 31);
                ++n;
            }
            if (n == 0)
                continue;
            float red = sum[0] * kRed565, green = sum[1] * kGreen565, blue = sum[2] * kRed565;
            // A mean of one is its sample (x / 1 is x): most texels skip the
            // divisions.
            if (n > 1)
            {
                red /= static_cast<float>(n);
                green /= static_cast<float>(n);
                blue /= static_cast<float>(n);
            }
            // The casts cut off fractions. Red 31, green 63 and blue 0 pack to 0xF800 | 0x07E0 =
            // 0xFFE0.
            const uint16_t texel = static_cast<uint16_t>(static_cast<int32_t>(blue * 31) |
                                                         static_cast<int32_t>(red * 31) << 11 |
                                                         static_cast<int32_t>(green * 63) << 5);
            std::memcpy(out + 2 * j, &texel, 2);
        }
    }
}

bool TextureBaker::bake(TexturedMeshModel& model, KeyframeTextureSet& set, const CameraCalibration& colour,
                        const CameraCalibration& depth, int32_t pruneThreshold, int32_t untextured,
                        std::atomic<int32_t>* progress, float viewAngle, float depthTolerance)
{
    // Held to the end, because the assigner changes the keyframes' flags and weights and the later
    // steps read the same images and poses.
    KitLockGuard<KitMutex> guard(set.lock);
    if (set.keyframes.empty())
        return false;
    auto advance = [&](int32_t by) {
        if (progress != nullptr)
            progress->fetch_add(by, std::memory_order_relaxed);
    };
    TextureAssigner::assignTwice(model, set, colour, depth, pruneThreshold, untextured, viewAngle, depthTolerance);
    advance(20);
    const uint64_t K = set.keyframes.size();
    for (uint64_t i = 0; i < model.subMeshes.size() && i < K; ++i)
        model.subMeshes[i].keyframeId = static_cast<int16_t>(set.keyframes[i].keyframeId);
    KitBitset usable;
    collectUsableKeyframes(set, usable, model);
    advance(10);
    float p = progress != nullptr ? static_cast<float>(progress->load(std::memory_order_relaxed)) : 0.0f;
    // assignTwice makes at least one sub-mesh, so the divisor is not zero. p stays a float to keep
    // fractions: with 8 sub-meshes, 30 moves to 36.25, stored as 36, then to 42.5, stored as 42.
    const float step = 50.0f / static_cast<float>(model.subMeshes.size());
    ImageBufferI32 map;
    KitVector<TrianglePlane> planes;
    const KitSize size{kTextureSize, kTextureSize};
    for (uint64_t i = 0; i < model.subMeshes.size() && i < K; ++i)
    {
        KeyframeSubMesh& sub = model.subMeshes[i];
        if (sub.indices.size() < 3)
            continue;
        sub.texture = SharedImage::create(size, kPixelFormatRGB565, 16);
        // The map is reset to -1 for each sub-mesh, because 0 is a valid triangle. If either image
        // cannot be made, this sub-mesh is skipped and bake still returns true.
        if (!sub.texture || !CreateFilledImage(map, size, 16, -1))
            continue;
        planes.truncate(0);
        rasteriseTriangles(model, sub, set.keyframes[i].pose, planes, map);
        // Two passes colour the texels up to two pixels outside a triangle, so that sampling at
        // its edge does not mix in the black background right away.
        dilateIndexMap(map);
        dilateIndexMap(map);
        renderTexture(sub, set, i, map, usable, planes, colour);
        p += step;
        if (progress != nullptr)
            progress->store(static_cast<int32_t>(p), std::memory_order_relaxed);
    }
    return true;
}
}
