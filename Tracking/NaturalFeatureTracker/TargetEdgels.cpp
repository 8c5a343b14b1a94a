/*
 * Finds edgels in a target texture and carries them from image pixels to the target plane.
 * detectEdgels() takes strong Sobel gradients cell by cell; extractTargetEdgels() thins them, has
 * them refined along the profile table's lines and fills a contour model in which each edgel is a
 * tiny two-point polyline; modelEdgelsToTargetEdgels() turns that into target edgels, corrected
 * for lens distortion when a calibration is given. The contour sampler places samples along a
 * model's segments and picks shares of them by orientation. An edgel set keeps its edgels twice,
 * unposed and posed, so a new pose or size starts from the unposed list.
 */
#include "Tracking/NaturalFeatureTracker/TargetEdgels.h"

#include <algorithm>
#include <cmath>

#include "Tracking/Base/KitMemory.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/NaturalFeatureTracker/TargetPlaneAxes.h"

namespace VRIX::NaturalFeatures
{
namespace
{
// Compared with the squared gradient length, so it asks for a length just above 164: 165 squared
// is 27225 and passes, 164 squared is 26896 and does not.
constexpr uint32_t kEdgelThreshold = 27000;
constexpr uint32_t kEdgelsPerCell = 10;
constexpr uint64_t kDetectionReserve = 50000;
constexpr int32_t kCell = 8;
constexpr int32_t kCandidatesPerCell = 64;

// An aligned block freed on every path.
struct AlignedBlock
{
    // A byte count too large for size_t gives a null block instead of a truncated size;
    // detectEdgels() tests data before use.
    explicit AlignedBlock(uint64_t bytes)
        : data(bytes <= SIZE_MAX ? CountedAlignedAlloc(static_cast<size_t>(bytes), 16) : nullptr)
    {
    }
    ~AlignedBlock() { CountedAlignedFree(data); }
    AlignedBlock(const AlignedBlock&) = delete;
    AlignedBlock& operator=(const AlignedBlock&) = delete;
    void* data;
};

float Length(const Point3& a, const Point3& b)
{
    const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

void Rotate(const float r[9], const float in[3], float out[3])
{
    const float x = in[0], y = in[1], z = in[2];
    out[0] = r[0] * x + r[1] * y + r[2] * z;
    out[1] = r[3] * x + r[4] * y + r[5] * z;
    out[2] = r[6] * x + r[7] * y + r[8] * z;
}
}

// ---- rectangles and profile lines

bool IntRect::intersect(const IntRect& other)
{
    // Edges are computed in 64 bits because x + width can pass the 32-bit range. {8, 8, 8, 8} cut
    // by {10, 0, 20, 20} becomes {10, 8, 6, 8}.
    const int64_t left = std::max<int64_t>(x, other.x);
    const int64_t right = std::min<int64_t>(int64_t{x} + width, int64_t{other.x} + other.width);
    x = static_cast<int32_t>(left);
    width = static_cast<int32_t>(std::max<int64_t>(right - left, 0));
    if (right <= left)
        return false;
    const int64_t top = std::max<int64_t>(y, other.y);
    const int64_t bottom = std::min<int64_t>(int64_t{y} + height, int64_t{other.y} + other.height);
    y = static_cast<int32_t>(top);
    height = static_cast<int32_t>(std::max<int64_t>(bottom - top, 0));
    return bottom > top;
}

LineProfileTable::LineProfileTable() { build(3.0f, 3); }

// Line k points k degrees round from the x axis, with sample n at the centre and samples n + i and
// n - i at i steps either way. A failed allocation leaves the table incomplete, which is why
// directionTables() checks the line count first.
void LineProfileTable::build(float halfLength, int32_t halfCount)
{
    const int32_t n = halfCount < 0 ? 0 : halfCount;
    if (!resize(kLines))
        return;
    const uint64_t count = 2 * static_cast<uint64_t>(n) + 1;
    for (ProfileLine& line : lines)
    {
        if (!line.resize(count))
            return;
        // Cleared first, since the loop below leaves out samples that rounding puts past
        // halfLength.
        for (ProfileSample& sample : line)
            sample = ProfileSample{};
    }
    const double kDegree = 3.14159265358979323846 / 180.0;
    const float step = n == 0 ? 0.0f : halfLength / static_cast<float>(n);
    for (int32_t k = 0; k < kLines; ++k)
    {
        const float c = static_cast<float>(std::cos(k * kDegree)), s = static_cast<float>(std::sin(k * kDegree));
        ProfileLine& line = lines[static_cast<uint64_t>(k)];
        for (int32_t i = 0; i <= n; ++i)
        {
            const float t = static_cast<float>(i) * step;
            if (!(t <= halfLength))
                break;
            for (const int32_t sign : {1, -1})
            {
                ProfileSample& sample = line[static_cast<uint64_t>(n + sign * i)];
                sample.x = static_cast<float>(sign) * c * t;
                sample.y = static_cast<float>(sign) * s * t;
                // Rounding down, not towards zero, keeps the fractions between 0 and 1 for
                // negative offsets too: -0.5 gives pixel -1 and fraction 0.5.
                sample.ix = static_cast<int32_t>(std::floor(sample.x));
                sample.iy = static_cast<int32_t>(std::floor(sample.y));
                const float fx = sample.x - static_cast<float>(sample.ix);
                const float fy = sample.y - static_cast<float>(sample.iy);
                // Bilinear weights of the four pixels around the sample, adding up to 1. Fractions
                // fx = 0.25 and fy = 0.5 give 0.375, 0.125, 0.375 and 0.125 in this order.
                sample.w00 = (1 - fx) * (1 - fy);
                sample.w10 = fx * (1 - fy);
                sample.w01 = fy * (1 - fx);
                sample.w11 = fx * fy;
            }
        }
    }
}

// The result points into this table's lines, so it is valid only while the table lives and is not
// rebuilt.
EdgelDirectionTables LineProfileTable::directionTables() const
{
    EdgelDirectionTables tables;
    if (lines.size() != static_cast<uint64_t>(kLines))
        return tables;
    tables.samplesPerDirection = static_cast<int32_t>(lines[0].size());
    for (int32_t k = 0; k < kLines; ++k)
        tables.lines[k] = lines[static_cast<uint64_t>(k)].data();
    return tables;
}

// ---- contour samplers

ContourSampler::~ContourSampler() { clearTests(); }

// The sampler owns its tests, which must come from new.
void ContourSampler::clearTests()
{
    for (ContourSampleTest* test : tests)
        delete test;
    tests.clear();
}

bool ContourSampler::anyTestHits(const Point3& cameraPosition, const Point3& point) const
{
    for (const ContourSampleTest* test : tests)
        if (test->test(cameraPosition, point))
            return true;
    return false;
}

// Walks the segments at one spacing and keeps the points that pass the tests, project and lie
// inside the margins. The share kept is remembered in spacingFactor, so the next call places more
// points to make up for the losses.
bool ContourSampler::sampleSegments(const ContourProjection& projection, KitSize imageSize, int32_t count,
                                    float margin)
{
    samples.reserve(0);
    selection.reserve(0);
    selectedCount = 0;
    const float total = totalContourLength();
    if (count <= 0 || !(total > 0.0f) || !(spacingFactor > 0.0f))
        return false;
    // A total of 100, a count of 50 and a factor of 0.5 give a spacing of 1, so about 100 points
    // are placed for the 50 wanted.
    const float spacing = spacingFactor * total / static_cast<float>(count);
    if (!(spacing > 0.0f) || !std::isfinite(spacing))
        return false;
    const Point3 camera = projection.cameraCentre();
    const float right = static_cast<float>(imageSize.width) - margin;
    const float bottom = static_cast<float>(imageSize.height) - margin;
    uint64_t placed = 0;
    // The spacing runs on across segments, starting half a step in.
    float along = spacing / 2.0f;
    for (uint64_t i = 0; i < segmentCount(); ++i)
    {
        Point3 a, b;
        float length = 0;
        if (!getSegment(i, a, b, length))
            continue;
        // One whole segment beyond b. A sample near b still gets a clear direction from it, where
        // b itself could almost coincide with the sample.
        const Point3 reference{2 * b.x - a.x, 2 * b.y - a.y, 2 * b.z - a.z};
        for (; along < length; along += spacing)
        {
            const float t = along / length;
            const Point3 point{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
            ++placed;
            if (anyTestHits(camera, point))
                continue;
            ContourSample sample{};
            float rx = 0, ry = 0;
            if (!projection.project(point, sample.x, sample.y) || !projection.project(reference, rx, ry))
                continue;
            if (!(sample.x >= margin && sample.y >= margin && sample.x < right && sample.y < bottom))
                continue;
            // The image normal is the projected direction turned by a right angle: (1, 0) gives
            // (0, 1). If both points project to one place it stays zero.
            float dx = rx - sample.x, dy = ry - sample.y;
            const float norm = std::sqrt(dx * dx + dy * dy);
            if (norm > 0.0f)
            {
                dx /= norm;
                dy /= norm;
            }
            sample.point = point;
            sample.reference = reference;
            sample.normal[0] = -dy;
            sample.normal[1] = dx;
            if (!samples.pushBack(sample))
                return false;
        }
        // Carries the rest into the next segment. With spacing 4 and length 9 the points lie at 2
        // and 6, and the next one at 1 in the following segment.
        along -= length;
    }
    // The floor of 0.2 limits the next call to five times the plain density: 40 of 100 kept gives
    // 0.4, 5 of 100 gives 0.2.
    if (placed != 0)
        spacingFactor = std::max(static_cast<float>(samples.size()) / static_cast<float>(placed), 0.2f);
    selection.resize(samples.size());
    return !samples.empty();
}

void ContourSampler::selectSamples(int32_t k)
{
    selection.resize(samples.size());
    for (uint8_t& mark : selection)
        mark = 0;
    selectedCount = 0;
    if (k <= 0 || samples.empty())
        return;
    // The samples of each class of image-normal orientation (folded to
    // nx >= 0, as the edgel set classifies its edgels).
    KitVector<uint64_t> classes[4];
    for (uint64_t i = 0; i < samples.size(); ++i)
    {
        // Opposite normals count as one orientation: (-0.6, 0.8) folds to (0.6, -0.8), where nx is
        // below -ny, and lands in class 0.
        float nx = samples[i].normal[0], ny = samples[i].normal[1];
        if (nx < 0)
        {
            nx = -nx;
            ny = -ny;
        }
        const int c = ny > 0 ? (nx <= ny ? 3 : 2) : (nx >= -ny ? 1 : 0);
        classes[c].pushBack(i);
    }
    // Equal shares; what a small class cannot take goes to the others.
    uint64_t quota[4] = {};
    // Never more than there are samples, so while left is above zero some class is open and the
    // division by open is defined. Sizes 2, 10, 10, 0 with k = 10 take 2, 3, 3 in the first round
    // and 1, 1 in the second, giving 2, 4, 4, 0.
    uint64_t left = std::min<uint64_t>(static_cast<uint64_t>(k), samples.size());
    while (left > 0)
    {
        int open = 0;
        for (int c = 0; c < 4; ++c)
            open += quota[c] < classes[c].size() ? 1 : 0;
        // At least 1, or a remainder smaller than the number of open classes would never be handed
        // out.
        const uint64_t share = std::max<uint64_t>(left / static_cast<uint64_t>(open), 1);
        for (int c = 0; c < 4 && left > 0; ++c)
        {
            const uint64_t take = std::min({share, classes[c].size() - quota[c], left});
            quota[c] += take;
            left -= take;
        }
    }
    // Evenly strided within each class.
    for (int c = 0; c < 4; ++c)
        for (uint64_t j = 0; j < quota[c]; ++j)
        {
            // A quota of 4 from 10 samples picks 0, 2, 5 and 7. As the quota is at most the class
            // size, no sample is picked twice.
            const uint64_t index = classes[c][j * classes[c].size() / quota[c]];
            selection[index] = 1;
            ++selectedCount;
        }
}

void ContourModel::reset()
{
    ContourSampler::clearTests();
    polylines.clear();
}

bool ContourModel::getSegment(uint64_t i, Point3& start, Point3& end, float& length) const
{
    if (i >= segmentRefs.size())
        return false;
    const SegmentRef& ref = segmentRefs[i];
    // reset() empties the polylines but not segmentRefs, so an index entry can outlive its
    // polyline and must be refused here.
    if (ref.polyline >= polylines.size())
        return false;
    const ContourPolyline& polyline = polylines[ref.polyline];
    const uint64_t points = polyline.points.size();
    if (ref.point >= points || ref.point >= polyline.segmentLengths.size())
        return false;
    uint64_t next = ref.point + 1;
    // The last point starts a segment only on a closed polyline, where it leads back to point 0.
    if (next == points)
    {
        if (polyline.closed == 0)
            return false;
        next = 0;
    }
    // Zero-length segments are refused because sampleSegments() divides by the length.
    if (!(polyline.segmentLengths[ref.point] > 0.0f))
        return false;
    start = polyline.points[ref.point];
    end = polyline.points[next];
    length = polyline.segmentLengths[ref.point];
    return true;
}

// Appends, so segmentRefs has to be empty beforehand or segments are listed twice. A closed
// polyline of four points gives four segments, an open one three.
void ContourModel::buildSegmentIndex()
{
    for (uint64_t i = 0; i < polylines.size(); ++i)
    {
        const ContourPolyline& polyline = polylines[i];
        const uint64_t points = polyline.points.size();
        const uint64_t segments = points == 0 ? 0 : (polyline.closed != 0 ? points : points - 1);
        for (uint64_t j = 0; j < segments; ++j)
            segmentRefs.pushBack(SegmentRef{i, j});
    }
}

// Unless the first quad is used, bounds exist only for a flat model: the points must share exactly
// one z and number four or more. A first polyline of four points is taken as the quad without that
// check.
bool ContourModel::updateBounds(bool useFirstQuad)
{
    boundsValid = 0;
    if (polylines.empty())
        return false;
    if (useFirstQuad && polylines[0].points.size() == 4)
    {
        for (int c = 0; c < 4; ++c)
            corners[c] = polylines[0].points[static_cast<uint64_t>(c)];
        boundsValid = 1;
        return true;
    }
    bool first = true;
    float z = 0, minX = 0, minY = 0, maxX = 0, maxY = 0;
    uint64_t total = 0;
    for (const ContourPolyline& polyline : polylines)
        for (const Point3& p : polyline.points)
        {
            if (first)
            {
                z = p.z;
                minX = maxX = p.x;
                minY = maxY = p.y;
                first = false;
            }
            else if (p.z != z)
                return false;
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
            ++total;
        }
    if (total < 4)
        return false;
    corners[0] = Point3{minX, minY, z};
    corners[1] = Point3{minX, maxY, z};
    corners[2] = Point3{maxX, maxY, z};
    corners[3] = Point3{maxX, minY, z};
    boundsValid = 1;
    return true;
}

// ---- detection

void sobelGradients(const ImageBuffer& image, int16_t* gradients, uint32_t* strengths)
{
    // Both arrays are packed by width, without the image's row padding. The one-pixel border is
    // not written, so readers must stay off it.
    const int32_t width = image.width(), height = image.height();
    for (int32_t y = 1; y + 1 < height; ++y)
    {
        const uint8_t* up = image.row(y - 1);
        const uint8_t* mid = image.row(y);
        const uint8_t* down = image.row(y + 1);
        int16_t* g = gradients + 2 * (static_cast<int64_t>(y) * width);
        uint32_t* m = strengths + static_cast<int64_t>(y) * width;
        for (int32_t x = 1; x + 1 < width; ++x)
        {
            const int32_t gx = (up[x + 1] + 2 * mid[x + 1] + down[x + 1]) - (up[x - 1] + 2 * mid[x - 1] + down[x - 1]);
            const int32_t gy = (down[x - 1] + 2 * down[x] + down[x + 1]) - (up[x - 1] + 2 * up[x] + up[x + 1]);
            g[2 * x] = static_cast<int16_t>(gx);
            g[2 * x + 1] = static_cast<int16_t>(gy);
            m[x] = static_cast<uint32_t>(gx * gx + gy * gy);
        }
    }
}

uint64_t detectEdgels(const ImageBuffer& image, KitVector<Edgel>& out, uint32_t threshold, uint32_t perCellLimit,
                      int32_t range)
{
    out.reserve(0);
    const int32_t width = image.width(), height = image.height();
    if (width <= 23 || height <= 23 || image.pixels() == nullptr)
        return 0;
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    int32_t candidates[kCandidatesPerCell][2];
    const AlignedBlock gradientBlock(pixels * 2 * sizeof(int16_t));
    const AlignedBlock strengthBlock(pixels * sizeof(uint32_t));
    if (gradientBlock.data == nullptr || strengthBlock.data == nullptr)
        return 0;
    auto* gradients = static_cast<int16_t*>(gradientBlock.data);
    auto* strengths = static_cast<uint32_t*>(strengthBlock.data);
    sobelGradients(image, gradients, strengths);

    // Eight pixels stay free on every side, so 24 is the least side that holds a cell. Cells start
    // no later than 16 pixels before the far side and so lie whole in this rectangle; at width 30
    // the one column of cells starts at 8.
    const IntRect interior{kCell, kCell, width - 2 * kCell, height - 2 * kCell};
    Edgel survivors[kCandidatesPerCell];
    for (int32_t cellY = kCell; cellY <= height - 2 * kCell; cellY += kCell)
        for (int32_t cellX = kCell; cellX <= width - 2 * kCell; cellX += kCell)
        {
            IntRect cell{cellX, cellY, kCell, kCell};
            if (!cell.intersect(interior))
                continue;
            const int32_t found = SampleEdgels(strengths, width, cell.x, cell.y, cell.width, cell.height,
                                               static_cast<float>(threshold), 4, kCandidatesPerCell, gradients,
                                               candidates);
            int32_t kept = 0;
            for (int32_t c = 0; c < found; ++c)
            {
                const int32_t x = candidates[c][0], y = candidates[c][1];
                const int64_t at = static_cast<int64_t>(y) * width + x;
                const int32_t gx = gradients[2 * at], gy = gradients[2 * at + 1];
                const uint32_t strength = strengths[at];
                // Dividing by the larger component makes each step advance one pixel along the
                // main axis: (30, -15) steps by (1, -0.5).
                const float larger = static_cast<float>(std::max(std::abs(gx), std::abs(gy)));
                if (larger < 1e-10f)
                    continue;
                const float dx = static_cast<float>(gx) / larger, dy = static_cast<float>(gy) / larger;
                // About three quarters of the edgel's own squared strength, in integers: 30000
                // gives 22500. A weaker pixel on the search line is no rival.
                const uint64_t rival = strength / 2 + strength / 4;
                const uint64_t half = strength / 2;
                bool competing = false;
                for (int32_t k = -range; k <= range && !competing; ++k)
                {
                    if (k >= -2 && k <= 2)
                        continue;
                    // Adding 0.5 and truncating rounds to the nearest pixel for positions that are
                    // not negative; the test below rejects the others.
                    const int32_t px = static_cast<int32_t>(static_cast<float>(x) + static_cast<float>(k) * dx + 0.5f);
                    const int32_t py = static_cast<int32_t>(static_cast<float>(y) + static_cast<float>(k) * dy + 0.5f);
                    if (px < kCell || py < kCell || px >= width - kCell || py >= height - kCell)
                        continue;
                    const int64_t there = static_cast<int64_t>(py) * width + px;
                    const uint64_t h = strengths[there];
                    if (h < rival)
                        continue;
                    // The squared test holds when the gradients lie within 45 degrees, since d * d
                    // is strength * h times the squared cosine. With d > 0 the contrast has the
                    // same sign, so the opposite side of a thin line is no rival.
                    const int64_t d = int64_t{gx} * gradients[2 * there] + int64_t{gy} * gradients[2 * there + 1];
                    if (d > 0 && static_cast<uint64_t>(d) * static_cast<uint64_t>(d) >= half * h)
                        competing = true;
                }
                if (!competing)
                    survivors[kept++] = Edgel(static_cast<float>(x), static_cast<float>(y), static_cast<float>(gx),
                                              static_cast<float>(gy), static_cast<float>(strength));
            }
            if (static_cast<uint32_t>(kept) > perCellLimit)
            {
                std::stable_sort(survivors, survivors + kept,
                                 [](const Edgel& a, const Edgel& b) { return a.strength > b.strength; });
                uint32_t appended = 0;
                for (int32_t i = 0; i < kept && appended < perCellLimit; ++i)
                    if (survivors[i].strength > static_cast<float>(threshold))
                    {
                        out.pushBack(survivors[i]);
                        ++appended;
                    }
            }
            else
            {
                for (int32_t i = 0; i < kept; ++i)
                    if (survivors[i].strength > static_cast<float>(threshold))
                        out.pushBack(survivors[i]);
            }
        }
    return out.size();
}

bool extractTargetEdgels(const LineProfileTable& profiles, const ImageBuffer& texture, const float targetSize[2],
                         const int32_t imageSize[2], ContourModel& model, int32_t debugLevel, int32_t range)
{
    const int32_t W = imageSize[0], H = imageSize[1];
    // An image size that is not positive gives zero scales and no edgels, but the model is still
    // refilled and the result is true.
    const bool sized = W > 0 && H > 0;
    const float sx = sized ? targetSize[0] / static_cast<float>(W) : 0.0f;
    const float sy = sized ? targetSize[1] / static_cast<float>(H) : 0.0f;
    model.scaleX = sx;
    model.scaleY = sy;

    KitVector<Edgel> edgels;
    edgels.reserve(kDetectionReserve);
    uint64_t found = sized ? detectEdgels(texture, edgels, kEdgelThreshold, kEdgelsPerCell, range) : 0;
    if (!sized)
        edgels.reserve(0);

    // At most one edgel per 25 texture pixels, taken at an even stride.
    const uint64_t cap = std::max<uint64_t>(
        static_cast<uint64_t>(std::max(texture.width(), 0)) * static_cast<uint64_t>(std::max(texture.height(), 0)) / 25,
        1);
    if (found > cap)
    {
        // For a 640 x 480 texture the cap is 12288, so of 30000 edgels about every 2.44th is
        // taken. The stride is at least 1, so reading stays level with or ahead of writing in the
        // same list.
        const float stride = std::max(static_cast<float>(found) / static_cast<float>(cap), 1.0f);
        uint64_t kept = 0;
        for (; kept < cap; ++kept)
        {
            const uint64_t index = static_cast<uint64_t>(static_cast<float>(kept) * stride);
            if (index >= found)
                break;
            edgels[kept] = edgels[index];
        }
        edgels.reserve(kept);
        found = kept;
    }

    EdgelRefinement refinement;
    refinement.interpolate = true;
    refinement.smoothingMode = 2;
    // The loop below runs to found, so the refinement must not change the number of edgels.
    RefineEdgels(texture, profiles.directionTables(), edgels, refinement, debugLevel > 0, 0);

    model.totalLength = 0;
    model.segmentRefs.reserve(0);
    model.polylines.resize(found);
    model.modelEdgels.resize(found);
    const float cx = static_cast<float>(W - 1) / 2.0f, cy = static_cast<float>(H - 1) / 2.0f;
    const float r = static_cast<float>(range);
    for (uint64_t i = 0; i < found; ++i)
    {
        const Edgel& e = edgels[i];
        const float norm = std::sqrt(e.gx * e.gx + e.gy * e.gy);
        const float nx = norm > 0.0f ? e.gx / norm : 0.0f, ny = norm > 0.0f ? e.gy / norm : 0.0f;
        ModelEdgel& m = model.modelEdgels[i];
        m = ModelEdgel{};
        // Pixel positions count from 0, so the middle is (W - 1) / 2, and y turns upwards. With W
        // = 640 and a target width of 320, x = 419.5 gives 0.5 * (419.5 - 319.5) = 50.
        m.P = Point3{sx * (e.x - cx), sy * (cy - e.y), 0.0f};
        // A tenth of a pixel along the edge, at right angles to the gradient: gradient (1, 0) puts
        // Q straight above P.
        m.Q = Point3{sx * (e.x + 0.1f * ny - cx), sy * (cy - e.y + 0.1f * nx), 0.0f};
        m.x = e.x;
        m.y = e.y;
        // In image orientation, y downwards, unlike P, Q and O.
        m.normal = Point3{nx, ny, 0.0f};
        m.O = Point3{sx * (e.x + r * nx - cx), sy * (cy - e.y - r * ny), 0.0f};

        ContourPolyline& polyline = model.polylines[i];
        polyline.points.reserve(0);
        polyline.points.pushBack(m.P);
        polyline.points.pushBack(m.Q);
        polyline.closed = 0;
        // An edgel without a gradient has Q on P and length 0, and getSegment() then refuses it.
        const float length = Length(m.P, m.Q);
        polyline.segmentLengths.reserve(0);
        polyline.segmentLengths.pushBack(length);
        polyline.totalLength = length;
        model.totalLength += length;
    }
    // The range in target units by the mean of the two scales: 9 pixels at 0.5 give 4.5. A range
    // of zero or less is marked by -1.
    model.searchRange = range > 0 ? r * (sx + sy) / 2.0f : -1.0f;
    model.buildSegmentIndex();
    // The polylines have two points each, so the quad shortcut does not apply and the bounds need
    // at least two edgels.
    model.updateBounds(true);
    return true;
}

// ---- target edgels

bool modelEdgelsToTargetEdgels(const float imageSize[2], const float targetSize[2], const ContourModel& model,
                               TargetEdgelList& out, const CameraCalibration* calibration)
{
    const float W = imageSize[0], H = imageSize[1], Gw = targetSize[0], Gh = targetSize[1];
    // An image without area would give infinite pixel steps.
    if (Gw * Gh == 0.0f || !(W > 0.0f) || !(H > 0.0f))
        return false;
    const uint64_t count = model.modelEdgels.size();
    if (count == 0)
        return true;
    if (!out.resize(count))
        return false;
    const float a = Gw / W, b = Gh / H;
    const float hx = (W - 1.0f) / 2.0f, hy = (H - 1.0f) / 2.0f;
    // Without a calibration the plane position is copied. Otherwise it goes back to pixels, is
    // normalised by focal length and principal point, undistorted and returned the same way, so
    // the calibration must be in pixels of this image size.
    auto place = [&](const Point3& in, float dst[3]) {
        if (calibration == nullptr)
        {
            dst[0] = in.x;
            dst[1] = in.y;
            dst[2] = in.z;
            return;
        }
        const float x = hx + in.x / a, y = hy - in.y / b;
        const Vec2 normalised{(x - calibration->principalX) / calibration->focalX,
                              (y - calibration->principalY) / calibration->focalY};
        const Vec2 undistorted = calibration->undistort(normalised);
        const float xu = undistorted.x * calibration->focalX + calibration->principalX;
        const float yu = undistorted.y * calibration->focalY + calibration->principalY;
        dst[0] = a * (xu - hx);
        dst[1] = b * (hy - yu);
        dst[2] = 0.0f;
    };
    for (uint64_t i = 0; i < count; ++i)
    {
        const ModelEdgel& m = model.modelEdgels[i];
        TargetEdgel& e = out[i];
        // u and v stay the model's pixel position, without the lens correction.
        e.u = m.x;
        e.v = m.y;
        place(m.P, e.P);
        place(m.Q, e.Q);
        SetTargetPlaneAxes(e, a, b);
    }
    return true;
}

// ---- edgel sets

EdgelSet::EdgelSet(const KitString& setName, float setWidth, float setHeight)
    : name(setName), width(setWidth), height(setHeight)
{
}

EdgelSet::~EdgelSet() = default;

bool EdgelSet::hasPartPose() const
{
    static const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        if (partRotation[i] != kIdentity[i])
            return true;
    return partTranslation[0] != 0.0f || partTranslation[1] != 0.0f || partTranslation[2] != 0.0f;
}

// The pose is nine rotation values by rows, then three of translation. working is computed from
// base each time, so a pose replaces the former one: a shift of 5 applied twice still shifts by 5.
void EdgelSet::applyPartPose(const float pose[12])
{
    for (int row = 0; row < 3; ++row)
    {
        for (int column = 0; column < 3; ++column)
            partRotation[3 * row + column] = pose[3 * row + column];
        partTranslation[row] = pose[9 + row];
    }
    if (!working.resize(base.size()))
        return;
    for (uint64_t i = 0; i < base.size(); ++i)
    {
        const TargetEdgel& from = base[i];
        TargetEdgel& to = working[i];
        to.u = from.u;
        to.v = from.v;
        Rotate(partRotation, from.P, to.P);
        Rotate(partRotation, from.Q, to.Q);
        for (int k = 0; k < 3; ++k)
        {
            to.P[k] += partTranslation[k];
            to.Q[k] += partTranslation[k];
        }
        // Axes and normal are directions and take the rotation without the translation.
        Rotate(partRotation, from.axisU, to.axisU);
        Rotate(partRotation, from.axisV, to.axisV);
        Rotate(partRotation, from.normal, to.normal);
    }
}

// base stays free of part poses and is the source for later ones; working is the list that gets
// posed, bounded and classified.
void EdgelSet::setEdgels(const TargetEdgelList& edgels)
{
    working.assign(edgels);
    base.assign(edgels);
    if (edgels.empty())
        return;
    updateBounds();
    classifyOrientations();
}

bool EdgelSet::updateBounds()
{
    boundsValid = 0;
    if (working.empty())
        return false;
    const float z = working[0].P[2];
    float minX = working[0].P[0], maxX = minX, minY = working[0].P[1], maxY = minY;
    for (const TargetEdgel& e : working)
    {
        // Bounds need a single z, compared exactly; a part rotation that tilts the edgels out of
        // it leaves them invalid.
        if (e.P[2] != z || e.Q[2] != z)
            return false;
        minX = std::min({minX, e.P[0], e.Q[0]});
        maxX = std::max({maxX, e.P[0], e.Q[0]});
        minY = std::min({minY, e.P[1], e.Q[1]});
        maxY = std::max({maxY, e.P[1], e.Q[1]});
    }
    const Point3 quad[4] = {{minX, minY, z}, {minX, maxY, z}, {maxX, maxY, z}, {maxX, minY, z}};
    for (int c = 0; c < 4; ++c)
        corners[c] = boundCorners[c] = quad[c];
    boundsValid = 1;
    return true;
}

void EdgelSet::classifyOrientations()
{
    if (!classes.resize(working.size()))
        return;
    buckets.resize(kBuckets);
    for (uint64_t i = 0; i < working.size(); ++i)
    {
        // The same four classes as in selectSamples(): a normal of (0.8, 0.6) is class 2, (0.6,
        // 0.8) is class 3, and opposite normals fall together.
        float nx = working[i].normal[0], ny = working[i].normal[1];
        if (nx < 0)
        {
            nx = -nx;
            ny = -ny;
        }
        uint64_t orientation;
        if (ny > 0)
            orientation = nx <= ny ? 3 : 2;
        else
            orientation = nx >= -ny ? 1 : 0;
        classes[i] = OrientationClass{orientation, 0};
    }
}

bool EdgelSet::rescale(const float newSize[2])
{
    if (width * height == 0.0f)
        return false;
    const float kx = newSize[0] / width, ky = newSize[1] / height;
    // Scaling acts on the unposed list, along the target's own axes: from width 2 to 3, x = 0.4
    // becomes 0.6. working is then rebuilt from it.
    for (TargetEdgel& e : base)
    {
        e.P[0] *= kx;
        e.Q[0] *= kx;
        e.axisU[0] *= kx;
        e.P[1] *= ky;
        e.Q[1] *= ky;
        e.axisV[1] *= ky;
    }
    width = newSize[0];
    height = newSize[1];
    if (hasPartPose())
    {
        // The stored pose is packed again in the layout applyPartPose() reads; the translation is
        // carried over unscaled.
        float pose[12];
        for (int row = 0; row < 3; ++row)
        {
            for (int column = 0; column < 3; ++column)
                pose[3 * row + column] = partRotation[3 * row + column];
            pose[9 + row] = partTranslation[row];
        }
        applyPartPose(pose);
    }
    else
        working.assign(base);
    // Comes after working is rebuilt, as the bounds are taken from it.
    updateBounds();
    return true;
}
}
