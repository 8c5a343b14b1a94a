/*
 * Smooths a keyframe's depth image and draws oriented surface samples from it. The path runs from
 * the keyframe's depth through conversion to metres and an optional edge-preserving filter to one
 * of two samplers, and the samples are then attached to the keyframe. Both samplers fit a plane to
 * a cross of five neighbouring pixels to get a normal; one keeps each fit on a grid, the other
 * sorts the fits by direction and draws at random so that no direction dominates. Image buffers
 * and point workspaces are kept between keyframes, so one sampler must not serve two threads at
 * once.
 */
#include "Tracking/SLAMReconstruction/DepthNormalSampler.h"

#include <cmath>
#include <cstring>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMapper/Hooks/DepthSamplingSettings.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"
#include "Tracking/TextClassification/Hooks/AxisAngleRotation.h"

namespace VRIX
{
namespace
{
constexpr float kFilterRange = 0.03f;  // metres
constexpr float kMaxSpread = 9e-4f;    // plane misfit per point and metre of depth

// Rounds to six decimals: 0.1234567 becomes 0.123457.
float Rounded6(double value)
{
    return static_cast<float>(std::round(value * 1e6) / 1e6);
}

// Weights shared by all the filters. The range table is indexed by the depth difference in steps
// of 1/255 of the filter range and falls off as a Gaussian with a deviation of 50 steps. With a
// range of 0.03 m a step is about 0.12 mm and the deviation about 6 mm.
struct FilterTables
{
    float range[257];  // the last entry 0: beyond the range
    float kernel5[25];
    float kernel7[49];

    FilterTables()
    {
        for (int k = 0; k < 256; ++k)
            range[k] = Rounded6(std::exp(-static_cast<double>(k * k) / 5000.0));
        range[256] = 0.0f;
        // The row sums to 16, so dividing the products by 16 * 16 = 256 makes the kernel sum to 1;
        // its centre is 36 / 256.
        const float binomial[5] = {1, 4, 6, 4, 1};
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x)
                kernel5[5 * y + x] = binomial[y] * binomial[x] / 256.0f;
        // A Gaussian with a deviation of 3 pixels. The sum is needed first so that the 49 entries
        // add up to 1, apart from the rounding.
        double sum = 0.0;
        for (int y = -3; y <= 3; ++y)
            for (int x = -3; x <= 3; ++x)
                sum += std::exp(-(x * x + y * y) / 18.0);
        for (int y = -3; y <= 3; ++y)
            for (int x = -3; x <= 3; ++x)
                kernel7[7 * (y + 3) + (x + 3)] = Rounded6(std::exp(-(x * x + y * y) / 18.0) / sum);
    }
};

const FilterTables& Tables()
{
    // Built on the first call; the language makes that initialisation safe when several threads
    // arrive together.
    static const FilterTables tables;
    return tables;
}

// Zero, negative and non-finite depths are no depth (a NaN would otherwise
// index the range table).
inline float UsableDepth(float depth)
{
    return depth > 0.0f && depth < INFINITY ? depth : 0.0f;
}

// One output pixel of a (2 Radius + 1)-square kernel; the window must lie
// inside the image. Without branches per tap: a tap without depth (0,
// negative, NaN, infinite: its step count is then not below 256 or its
// depth not above 0) or out of range reads the table's last entry, 0.
template<int Radius>
float FilterPixel(const ImageBuffer32& source, int32_t x, int32_t y, const float* kernel, const float* table,
                  float scale)
{
    // A pixel without depth stays without: the filter smooths surfaces and does not fill holes.
    const float centre = UsableDepth(source.row(y)[x]);
    if (centre == 0.0f)
        return 0.0f;
    constexpr int kSide = 2 * Radius + 1;
    float weights = 0.0f, sum = 0.0f;
    for (int dy = -Radius; dy <= Radius; ++dy)
    {
        const float* row = source.row(y + dy) + x;
        const float* k = kernel + kSide * (dy + Radius) + Radius;
        for (int dx = -Radius; dx <= Radius; ++dx)
        {
            const float d = row[dx];
            // With a range of 0.03 m the scale is 8500: a difference of 0.0061 m is 51.85 steps
            // and reads entry 51, about 0.59, while 0.031 m is 263.5 steps and reads the 0 at
            // entry 256. Neighbours across a depth edge therefore do not blur into each other.
            const float steps = std::fabs(d - centre) * scale;
            // Decided before the cast below, since converting a NaN or a huge step count to int is
            // undefined.
            const bool used = d > 0.0f && steps < 256.0f;
            const float w = k[dx] * table[used ? static_cast<int>(steps) : 256];
            weights += w;
            // An unused depth is replaced by 0 as well as given weight 0, because 0 times NaN or
            // infinity would turn the whole sum into NaN.
            sum += w * (used ? d : 0.0f);
        }
    }
    // Dividing by the weights actually collected makes up for the taps left out, so a pixel at an
    // edge or beside a hole is not pulled towards 0.
    return weights > 0.0f ? sum / weights : 0.0f;
}

// Four neighbouring output pixels of the 7 x 7 filter at once, each lane
// taking the taps in FilterPixel's order with its operations (the same
// results); the gather from the range table stays per lane.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));

// Reads four floats at each tap, so columns x - 3 to x + 6 and rows y - 3 to y + 3 must lie inside
// the image. A change to the arithmetic here belongs in FilterPixel too, as one row of output
// mixes pixels from both.
void FilterFourPixels7x7(const ImageBuffer32& source, int32_t x, int32_t y, const float* kernel, const float* table,
                         float scale, float* out)
{
    const Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const Float4 beyond = {256.0f, 256.0f, 256.0f, 256.0f};
    Float4 centre;
    // Copied rather than loaded through a vector pointer because the pixel address need not be a
    // multiple of 16 bytes.
    std::memcpy(&centre, source.row(y) + x, sizeof centre);
    // Vector comparisons give all ones or zero per lane, so the masks combine with a bitwise and.
    const Int4 centreUsed = (centre > 0.0f) & (centre < INFINITY);
    Float4 weights = zero, sum = zero;
    for (int dy = -3; dy <= 3; ++dy)
    {
        const float* row = source.row(y + dy) + x;
        const float* k = kernel + 7 * (dy + 3) + 3;
        for (int dx = -3; dx <= 3; ++dx)
        {
            Float4 d;
            std::memcpy(&d, row + dx, sizeof d);
            const Float4 difference = d - centre;
            const Float4 steps = (difference < 0.0f ? -difference : difference) * scale;
            const Int4 used = (d > 0.0f) & (steps < 256.0f);
            // Lanes that are not used get 256 before the conversion, which keeps it defined and
            // points them at the table's zero entry.
            const Int4 index = __builtin_convertvector(used ? steps : beyond, Int4);
            const Float4 factor = {table[index[0]], table[index[1]], table[index[2]], table[index[3]]};
            const Float4 w = k[dx] * factor;
            weights += w;
            sum += w * (used ? d : zero);
        }
    }
    // The division runs in all lanes, including any 0 / 0; the mask then puts 0 where nothing was
    // collected or the centre had no depth.
    const Float4 result = (weights > 0.0f) & centreUsed ? sum / weights : zero;
    std::memcpy(out, &result, sizeof result);
}

bool FilterInputsSound(const ImageBuffer32& source, const ImageBuffer32& destination, float range)
{
    // In place, a pixel would be filtered from its already filtered neighbours.
    return range > 0.0f && source.pixels() != nullptr && destination.pixels() != nullptr &&
           source.pixels() != destination.pixels() && source.width() == destination.width() &&
           source.height() == destination.height();
}

void CopyDepth(const ImageBuffer32& source, ImageBuffer32& destination)
{
    // Copied row by row, as the two images may have different strides.
    for (int32_t y = 0; y < source.height(); ++y)
        std::memcpy(destination.row(y), source.row(y), sizeof(float) * static_cast<size_t>(source.width()));
}

// The camera point of a pixel at a depth.
void Unproject(const CameraCalibration& camera, int32_t column, int32_t row, float depth, float out[3])
{
    const Vec2 n = camera.undistort({(static_cast<float>(column) - camera.principalX) * camera.invFocalX,
                                     (static_cast<float>(row) - camera.principalY) * camera.invFocalY});
    // The depth is measured along the viewing axis and not along the ray, so it becomes z
    // unchanged and scales x and y.
    out[0] = n.x * depth;
    out[1] = n.y * depth;
    out[2] = depth;
}

OrientedPoint Transformed(const float pose[12], const float point[3], const float normal[3])
{
    OrientedPoint sample;
    for (int r = 0; r < 3; ++r)
    {
        sample.position[r] =
            pose[3 * r] * point[0] + pose[3 * r + 1] * point[1] + pose[3 * r + 2] * point[2] + pose[9 + r];
        // A normal is a direction, so it is rotated but not translated.
        sample.normal[r] = pose[3 * r] * normal[0] + pose[3 * r + 1] * normal[1] + pose[3 * r + 2] * normal[2];
    }
    return sample;
}

// The five pixels of the cross at (x, y): centre, left, right, up, down.
constexpr int kCross[5][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};

// Reads one pixel to each side without a bounds test; callers keep x and y off the outermost rows
// and columns.
bool CrossHasDepth(const ImageBuffer32& depth, int32_t x, int32_t y)
{
    for (const auto& o : kCross)
        if (UsableDepth(depth.row(y + o[1])[x + o[0]]) == 0.0f)
            return false;
    return true;
}
}

const float* BilateralRangeTable()
{
    return Tables().range;
}

const float* BilateralKernel7x7()
{
    return Tables().kernel7;
}

bool BilateralFilterDepth5x5(const ImageBuffer32& source, ImageBuffer32& destination, float range)
{
    if (!FilterInputsSound(source, destination, range))
        return false;
    // Pixels the kernel does not reach keep this image's depth, not what an
    // earlier keyframe left in a reused destination.
    CopyDepth(source, destination);
    const int32_t w = source.width(), h = source.height();
    // The outer two rows and columns are not filtered, so an image this narrow has no pixel left
    // to do. A width of 5 leaves just column 2; a low image ends the same way in the row loop.
    if (w <= 4)
        return true;
    const FilterTables& tables = Tables();
    const float scale = 255.0f / range;
    for (int32_t y = 2; y < h - 2; ++y)
    {
        float* out = destination.row(y);
        for (int32_t x = 2; x < w - 2; ++x)
            out[x] = FilterPixel<2>(source, x, y, tables.kernel5, tables.range, scale);
    }
    return true;
}

bool BilateralFilterDepth5x5Stepped(const ImageBuffer32& source, ImageBuffer32& destination, int32_t step,
                                    float range)
{
    // At steps of 1 and 2 neighbouring crosses share pixels, so the whole image is filtered
    // instead. From step 3 on the crosses are disjoint: centres 4 and 7 cover columns 3 to 5 and 6
    // to 8.
    if (step <= 2)
        return BilateralFilterDepth5x5(source, destination, range);
    if (!FilterInputsSound(source, destination, range))
        return false;
    // Pixels between the crosses keep the unfiltered depth.
    CopyDepth(source, destination);
    const int32_t w = source.width(), h = source.height();
    const FilterTables& tables = Tables();
    const float scale = 255.0f / range;
    // This lattice starts at step + 1 like the one in SampleNormalsUniform, so the pixels filtered
    // are those its plane fits read. Changing the start or the stride in one place only would feed
    // that sampler raw depth. Each cross is visited from its upper pixel to its lower one.
    for (int32_t y = step + 1; y < h - 2; y += step)
        for (int32_t x = step + 1; x < w - 2; x += step)
            for (const int* o : {kCross[3], kCross[1], kCross[0], kCross[2], kCross[4]})
            {
                const int32_t px = x + o[0], py = y + o[1];
                // A cross next to the last rows or columns would reach past
                // them: those pixels keep their depth.
                if (px < 2 || py < 2 || px > w - 3 || py > h - 3)
                    continue;
                destination.row(py)[px] = FilterPixel<2>(source, px, py, tables.kernel5, tables.range, scale);
            }
    return true;
}

bool BilateralFilterDepth7x7(const ImageBuffer32& source, ImageBuffer32& destination, bool everySecondPixel,
                             float range)
{
    if (!FilterInputsSound(source, destination, range))
        return false;
    const int32_t w = source.width(), h = source.height();
    // Unlike the 5 x 5 filters, this one clears the destination: the border of four pixels and,
    // with everySecondPixel, the pixels skipped end up without depth.
    for (int32_t y = 0; y < h; ++y)
        std::memset(destination.row(y), 0, sizeof(float) * static_cast<size_t>(w));
    if (h <= 8)
        return true;
    const int32_t stride = everySecondPixel ? 2 : 1;
    const FilterTables& tables = Tables();
    const float scale = 255.0f / range;
    for (int32_t y = 4; y < h - 4; y += stride)
    {
        float* out = destination.row(y);
        int32_t x = 4;
        // Neighbouring outputs are needed for the four-lane version, so a stride of 2 goes through
        // the single-pixel loop alone. For a width of 23 the lanes fill columns 4 to 15 and the
        // loop after them columns 16 to 18. The last lane reads no further than column w - 2.
        if (stride == 1)
            for (; x + 4 <= w - 4; x += 4)
                FilterFourPixels7x7(source, x, y, tables.kernel7, tables.range, scale, out + x);
        for (; x < w - 4; x += stride)
            out[x] = FilterPixel<3>(source, x, y, tables.kernel7, tables.range, scale);
    }
    return true;
}

// Gives one sample for each grid pixel whose cross has depth throughout and whose plane fit
// succeeds. The result can thus be shorter than the grid, and is empty for an image under 3 x 3.
KitVector<OrientedPoint> SampleNormalsOnGrid(const ImageBuffer32& depth, const float pose[12],
                                             const CameraCalibration& camera, int32_t step)
{
    KitVector<OrientedPoint> samples;
    const int32_t w = depth.width(), h = depth.height();
    if (depth.pixels() == nullptr || w < 3 || h < 3)
        return samples;
    step = step < 1 ? 1 : step;  // a step of 0 would never leave its row
    // Room for the whole grid, each side rounded up: 640 columns at step 8 give (638 + 7) / 8 =
    // 80.
    samples.reserve(static_cast<uint64_t>((w - 2 + step - 1) / step) * static_cast<uint64_t>((h - 2 + step - 1) / step));
    float points[15];
    for (int32_t y = 1; y < h - 1; y += step)
        for (int32_t x = 1; x < w - 1; x += step)
        {
            if (!CrossHasDepth(depth, x, y))
                continue;
            for (int i = 0; i < 5; ++i)
            {
                const int32_t px = x + kCross[i][0], py = y + kCross[i][1];
                Unproject(camera, px, py, depth.row(py)[px], points + 3 * i);
            }
            float centroid[3], normal[3];
            // The sample sits at the centre pixel's own point, the first of the five, and not at
            // the centroid of the fit.
            if (FitPlaneToPoints(points, 5, centroid, normal))
                samples.pushBack(Transformed(pose, points, normal));
        }
    return samples;
}

KitVector<OrientedPoint> SampleNormalsUniform(const ImageBuffer32& depth, const float pose[12],
                                              const CameraCalibration& camera, int32_t count, int32_t step)
{
    // Workspaces for this call alone; a caller that samples repeatedly passes its own to avoid
    // allocating them again.
    KitVector<float> points, normals;
    return SampleNormalsUniform(depth, pose, camera, count, step, points, normals);
}

// Works in four passes: unproject the pixels the crosses need, turn the direction bins, fit a
// normal per lattice pixel and file the pixel under the nearest direction, then draw from the
// bins. Returns at most count samples, and fewer when the bins run out.
KitVector<OrientedPoint> SampleNormalsUniform(const ImageBuffer32& depth, const float pose[12],
                                              const CameraCalibration& camera, int32_t count, int32_t step,
                                              KitVector<float>& points, KitVector<float>& normals)
{
    KitVector<OrientedPoint> samples;
    const int32_t w = depth.width(), h = depth.height();
    if (depth.pixels() == nullptr || w < 3 || h < 3 || count <= 0)
        return samples;
    step = step < 1 ? 1 : step;
    // Formed in 64 bits, as are the offsets below, since three floats per pixel of a large image
    // could overflow 32.
    const uint64_t area = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    // Read only where written: points of crosses with depth, normals of the
    // pixels put into bins; so a workspace is reused as it stands.
    if (points.size() < 3 * area && points.appendUninitialised(3 * area - points.size()) == nullptr)
        return samples;
    if (normals.size() < 3 * area && normals.appendUninitialised(3 * area - normals.size()) == nullptr)
        return samples;
    // Workspaces are indexed by the image's pixel layout, x, y and z together. Leftovers from a
    // larger image do no harm, since entries are written before they are read.
    auto pointAt = [&](int32_t x, int32_t y) { return points.data() + 3 * (static_cast<uint64_t>(y) * w + x); };
    auto normalAt = [&](int32_t x, int32_t y) { return normals.data() + 3 * (static_cast<uint64_t>(y) * w + x); };

    const int32_t first = step <= 2 ? 1 : step + 1;
    if (step <= 2)
    {
        // Every pixel a cross of the lattice reaches: with step 2 no cross
        // touches a pixel of even row and even column.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (const float d = UsableDepth(depth.row(y)[x]); d > 0.0f && (step == 1 || ((x | y) & 1) != 0))
                    Unproject(camera, x, y, d, pointAt(x, y));
    }
    else
    {
        // Must visit the same lattice as the fitting loop further down, which reads these points
        // back without checking that they were written.
        for (int32_t y = first; y < h - 1; y += step)
            for (int32_t x = first; x < w - 1; x += step)
                for (const auto& o : kCross)
                    if (const float d = UsableDepth(depth.row(y + o[1])[x + o[0]]); d > 0.0f)
                        Unproject(camera, x + o[0], y + o[1], d, pointAt(x + o[0], y + o[1]));
    }

    // Bin 0 is turned onto +z (the direction of a surface facing the camera).
    KitVector<NormalDirectionBin> bins = NormalDirectionBins();
    {
        const float* d0 = bins[0].direction;
        const float axis[3] = {d0[1], -d0[0], 0.0f};  // d0 x (0, 0, 1)
        const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1]);
        // A length of zero means that bin 0 already lies along the z axis, where no axis can be
        // normalised and the bins stay as they are.
        if (length > 0.0f)
        {
            const float d0Length = std::sqrt(d0[0] * d0[0] + d0[1] * d0[1] + d0[2] * d0[2]);
            // The angle between bin 0 and +z. For (-0.526, 0, 0.851) it is about 31.7 degrees
            // around +y, which brings that direction to (0, 0, 1). It is worked out before the
            // loop because d0 points into the bins the loop overwrites.
            const float angle = std::acos(d0[2] / d0Length);
            const float vector[3] = {axis[0] / length * angle, axis[1] / length * angle, 0.0f};
            float r[9];
            RotationFromAxisAngle(vector, r);
            for (uint64_t b = 0; b < bins.size(); ++b)
            {
                // A copy, since each component of the result needs all three old ones.
                const float v[3] = {bins[b].direction[0], bins[b].direction[1], bins[b].direction[2]};
                for (int i = 0; i < 3; ++i)
                    bins[b].direction[i] = r[3 * i] * v[0] + r[3 * i + 1] * v[1] + r[3 * i + 2] * v[2];
            }
        }
    }

    for (int32_t y = first; y < h - 1; y += step)
        for (int32_t x = first; x < w - 1; x += step)
        {
            if (!CrossHasDepth(depth, x, y))
                continue;
            float cross[15];
            for (int i = 0; i < 5; ++i)
                std::memcpy(cross + 3 * i, pointAt(x + kCross[i][0], y + kCross[i][1]), 3 * sizeof(float));
            float m[3], n[3];
            if (!FitPlaneToPoints(cross, 5, m, n))
                continue;
            // The plane's offset along the normal; a point's own projection minus this is its
            // distance from the plane.
            const float nm = n[0] * m[0] + n[1] * m[1] + n[2] * m[2];
            float spread = 0.0f;
            for (int i = 0; i < 5; ++i)
                spread += std::fabs(n[0] * cross[3 * i] + n[1] * cross[3 * i + 1] + n[2] * cross[3 * i + 2] - nm);
            // The mean distance from the plane may be at most a fixed share of the depth: at 2 m
            // that is 0.0009 * 2 = 1.8 mm. This drops crosses that straddle an edge or a strong
            // curve, and the negated comparison also drops a NaN.
            if (!(spread / (5.0f * cross[2]) < kMaxSpread))
                continue;
            std::memcpy(normalAt(x, y), n, sizeof n);
            // The nearest direction is the one with the largest dot product, which works because
            // all directions have the same length. On a tie the earlier bin wins.
            uint64_t best = 0;
            float bestDot = -INFINITY;
            for (uint64_t b = 0; b < bins.size(); ++b)
            {
                const float* d = bins[b].direction;
                const float dot = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
                if (dot > bestDot)
                {
                    bestDot = dot;
                    best = b;
                }
            }
            bins[best].pixels.pushBack(Vec2I{{x, y}});
        }

    uint64_t remaining = 0;
    for (uint64_t b = 0; b < bins.size(); ++b)
    {
        // Directions pointing away from +z, or practically at right angles to it, are left out of
        // the draw.
        if (bins[b].direction[2] < 0.001f)
            bins[b].pixels.clear();
        remaining += bins[b].pixels.size();
    }

    KitVector<Vec2I> drawn;
    drawn.reserve(static_cast<uint64_t>(count));
    const int32_t binCount = static_cast<int32_t>(bins.size());
    while (drawn.size() < static_cast<uint64_t>(count) && remaining > 0)
    {
        int32_t b;
        // Picking the bin first, whatever its pixel count, lets a small surface compete with a
        // large floor or wall. Empty bins are drawn again; the loop ends because remaining above 0
        // means that some bin still holds pixels.
        do
            b = RandomBelow(binCount);
        while (bins[b].pixels.empty());
        KitVector<Vec2I>& pixels = bins[b].pixels;
        const uint64_t e = static_cast<uint64_t>(RandomBelow(static_cast<int32_t>(pixels.size())));
        drawn.pushBack(pixels[e]);
        std::swap(pixels[e], pixels[pixels.size() - 1]);
        pixels.reserve(pixels.size() - 1);
        --remaining;
    }

    samples.reserve(drawn.size());
    // Drawn pixels come out of the bins, so their point and normal are known to have been written.
    for (uint64_t i = 0; i < drawn.size(); ++i)
    {
        const int32_t x = drawn[i].data[0], y = drawn[i].data[1];
        samples.pushBack(Transformed(pose, pointAt(x, y), normalAt(x, y)));
    }
    return samples;
}

// The twelve corners of an icosahedron, scaled to unit length. Each is about 1.902 from the
// origin, so (1, 0, 1.618) becomes (0.526, 0, 0.851).
KitVector<Vec3F> IcosphereDirections()
{
    constexpr float phi = 1.618034f;
    const float vertices[12][3] = {{-1, 0, phi}, {0, phi, 1},  {1, 0, phi},   {-phi, 1, 0},
                                   {0, phi, -1}, {phi, 1, 0},  {phi, -1, 0},  {1, 0, -phi},
                                   {-1, 0, -phi}, {0, -phi, -1}, {0, -phi, 1}, {-phi, -1, 0}};
    KitVector<Vec3F> directions;
    directions.reserve(12);
    for (const auto& v : vertices)
    {
        const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        directions.pushBack(Vec3F{{v[0] / length, v[1] / length, v[2] / length}});
    }
    return directions;
}

// The directions are still unturned here; SampleNormalsUniform turns its own set.
KitVector<NormalDirectionBin> NormalDirectionBins()
{
    const KitVector<Vec3F> directions = IcosphereDirections();
    KitVector<NormalDirectionBin> bins;
    bins.resize(directions.size());
    for (uint64_t i = 0; i < directions.size(); ++i)
        std::memcpy(bins[i].direction, directions[i].data, sizeof bins[i].direction);
    return bins;
}

// Null settings are accepted here; sampleKeyframe then does nothing and returns -1.
DepthNormalSampler::DepthNormalSampler(const DepthSamplingSettings* settings) : m_Settings(settings)
{
}

// Returns the number of samples, or -1 when nothing was attached: no keyframe, settings or usable
// depth, a buffer that could not be had, or samples already present. A keyframe is therefore
// sampled at most once.
int32_t DepthNormalSampler::sampleKeyframe(Keyframe* keyframe, const CameraCalibration& camera)
{
    if (keyframe == nullptr || m_Settings == nullptr)
        return -1;
    // Holds a reference for the whole call, because the converted image may be a mere view of
    // these pixels.
    const SmartPtr<SharedImage> depth = keyframe->depthImage;
    if (keyframe->orientedSamples || !depth)
        return -1;
    const int32_t w = depth->width(), h = depth->height();
    const uint32_t format = depth->format();
    if (w <= 0 || h <= 0 || depth->pixels() == nullptr ||
        (format != kPixelFormatDepthUShort && format != kPixelFormatDepthFloat))
        return -1;
    const DepthSamplingSettings& settings = *m_Settings;
    // With this pose the samples stay in the keyframe's camera coordinates.
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

    // The calibration is taken over while the stored one has no area; after that the stored one
    // serves later keyframes, rescaled whenever the depth image has another size.
    if (m_Camera.width * m_Camera.height == 0.0f)
        m_Camera.assign(camera);
    if (m_Camera.width != static_cast<float>(w) || m_Camera.height != static_cast<float>(h))
        ScaleCalibrationTo(m_Camera, w, h);
    if (!m_Filtered.resize(depth->size(), 16))
        return -1;

    DepthImageAsMetres(*depth, m_Converted);
    if (m_Converted.pixels() == nullptr)
        return -1;
    const ImageBuffer32* source = &m_Converted;

    SmartPtr<OrientedPointSamples> result(new OrientedPointSamples);
    // Kind 0 or less samples the raw depth, 1 and 2 take the 5 x 5 filter on the sampling lattice,
    // and anything above takes the 7 x 7 filter on the whole image.
    if (settings.filterKind > 0)
    {
        if (settings.filterKind > 2)
            BilateralFilterDepth7x7(*source, m_Filtered, false, kFilterRange);
        else
            BilateralFilterDepth5x5Stepped(*source, m_Filtered, settings.sampleStep, kFilterRange);
        source = &m_Filtered;
    }
    // A method other than 0 and 1 leaves the samples empty. The empty set is attached all the
    // same, so the call returns 0 and the keyframe is not tried again.
    if (settings.samplingMethod == 1)
    {
        result->samples = SampleNormalsUniform(*source, identity, m_Camera, settings.sampleCount, settings.sampleStep,
                                               m_Points, m_Normals);
        // The means are filled for this method only. Identity pose and stored calibration must
        // match those used for sampling, so that the samples project back to the pixels they came
        // from.
        computeCellMeans(w, h, identity, m_Camera, result->samples, result->cellMeans);
    }
    else if (settings.samplingMethod == 0)
    {
        result->samples = SampleNormalsOnGrid(*source, identity, m_Camera, settings.gridStep);
    }
    keyframe->orientedSamples = result.get();
    // A view of the keyframe's depth must not outlive the reference taken here.
    if (!m_Converted.ownsPixels())
        m_Converted.release();
    return static_cast<int32_t>(result->samples.size());
}
}
