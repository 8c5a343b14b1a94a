/*
 * Turns the line records of a map snapshot into a list of projected segments, ordered for a
 * tracker to work through. A collection returns the previous items to a recycling list, builds the
 * view planes in world space, clips each record of sufficient state against them, projects what
 * remains and sorts the result. Sampling is a separate later step on one item: image points first,
 * then their 3D counterparts, both reading what the projection stored. Items hold plain pointers
 * to snapshot records, so the snapshot must outlive their use.
 */
#include "Tracking/SLAMTracking/MapTracking/ProjectedLineSet.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/MapSnapshot.h"

namespace VRIX
{
int32_t ClipSegmentToPlanes(const FrustumPlane planes[6], const float p0[3], const float p1[3], float q0[3],
                            float q1[3])
{
    // The working ends a and b carry the cuts from plane to plane, so a later plane tests the
    // already shortened segment.
    int32_t result = 1;
    float a[3] = {p0[0], p0[1], p0[2]}, b[3] = {p1[0], p1[1], p1[2]};
    for (int i = 0; i < 6; ++i)
    {
        const float* n = planes[i].normal;
        const float sa = n[0] * a[0] + n[1] * a[1] + n[2] * a[2] - planes[i].distance;
        const float sb = n[0] * b[0] + n[1] * b[1] + n[2] * b[2] - planes[i].distance;
        if (sa >= 0 && sb >= 0)
            continue;
        // Written as a negated comparison so that a NaN distance counts as outside. Earlier cuts
        // are dropped here: the outputs get the original ends.
        if (!(sa >= 0) && !(sb >= 0))
        {
            for (int k = 0; k < 3; ++k)
            {
                q0[k] = p0[k];
                q1[k] = p1[k];
            }
            return 0;
        }
        result = 2;
        // Just one end is outside here, so the distances differ in sign and the divisor is not
        // zero. With sa = 3 and sb = -1, t is 0.75 and b moves to three quarters of the way from
        // a.
        const float t = sa / (sa - sb);
        float x[3];
        for (int k = 0; k < 3; ++k)
            x[k] = a[k] + (b[k] - a[k]) * t;
        for (int k = 0; k < 3; ++k)
            (sa < 0 ? a : b)[k] = x[k];
    }
    for (int k = 0; k < 3; ++k)
    {
        q0[k] = a[k];
        q1[k] = b[k];
    }
    return result;
}

// The pose maps world to camera: nine rotation values by rows, then the translation. Both clipped
// ends must be set first and need a nonzero camera depth, since it divides below.
void ProjectedLine::project(const CameraCalibration& calibration, const float pose[12])
{
    const float* ends[2] = {clippedStart, clippedEnd};
    for (int e = 0; e < 2; ++e)
    {
        const float* x = ends[e];
        float c[3];
        for (int r = 0; r < 3; ++r)
            c[r] = pose[3 * r] * x[0] + pose[3 * r + 1] * x[1] + pose[3 * r + 2] * x[2] + pose[9 + r];
        const Vec2 distorted = calibration.distort(Vec2{c[0] / c[2], c[1] / c[2]});
        projection[9 + 2 * e] = distorted.x * calibration.focalX + calibration.principalX;
        projection[10 + 2 * e] = distorted.y * calibration.focalY + calibration.principalY;
        // Kept undivided by depth because these values vary linearly along the 3D segment, which
        // pixels do not; backProjectSamples relies on that.
        projection[3 * e] = calibration.focalX * c[0] + calibration.principalX * c[2];
        projection[3 * e + 1] = calibration.focalY * c[1] + calibration.principalY * c[2];
        projection[3 * e + 2] = c[2];
    }
    projection[13] = projection[11] - projection[9];
    projection[14] = projection[12] - projection[10];
    pixelLength = std::sqrt(projection[13] * projection[13] + projection[14] * projection[14]);
    dominantAxis = std::fabs(projection[14]) > std::fabs(projection[13]) ? 1 : 0;
    for (int i = 0; i < 3; ++i)
        projection[6 + i] = clippedEnd[i] - clippedStart[i];
    axisDelta = projection[3 + dominantAxis] - projection[dominantAxis];
    depthDelta = projection[5] - projection[2];
}

void ProjectedLine::sampleImagePoints(int32_t count)
{
    samples.clear();
    if (count <= 1)
    {
        samples.pushBack(LinePoint2{(projection[9] + projection[11]) / 2, (projection[10] + projection[12]) / 2});
        return;
    }
    samples.reserve(static_cast<uint64_t>(count));
    // A count of 10 gives steps of a twelfth and eight points, at 1/12 to 8/12 of the projection;
    // a count of 2 gives none.
    const float step[2] = {projection[13] / static_cast<float>(count + 2), projection[14] / static_cast<float>(count + 2)};
    LinePoint2 at{projection[9], projection[10]};
    for (int32_t k = 1; k <= count - 2; ++k)
    {
        at.x += step[0];
        at.y += step[1];
        samples.pushBack(at);
    }
}

void ProjectedLine::backProjectSamples()
{
    samplePoints.clear();
    samplePoints.reserve(samples.size());
    // The axis with the larger pixel change is the one that best separates positions along the
    // line.
    const uint64_t axis = dominantAxis;
    for (const LinePoint2& sample : samples)
    {
        const float c = axis == 0 ? sample.x : sample.y;
        // Solves (start + tau * axisDelta) / (startDepth + tau * depthDelta) = c for tau. With a
        // start of 100 at depth 1 and an end of 600 at depth 2 (pixels 100 and 300), the sample
        // 200 gives -100 / -300: a third along the 3D segment, though midway in the image.
        const float tau = (projection[axis] - c * projection[2]) / (c * depthDelta - axisDelta);
        samplePoints.pushBack(LinePoint3{clippedStart[0] + tau * projection[6], clippedStart[1] + tau * projection[7],
                                         clippedStart[2] + tau * projection[8]});
    }
}

ProjectedLineSet::~ProjectedLineSet()
{
    // An item sits in exactly one of these two lists; in both it would be deleted twice.
    for (ProjectedLine* line : lines)
        delete line;
    for (ProjectedLine* line : m_Recycled)
        delete line;
}

void ProjectedLineSet::deleteLines()
{
    // Items are normally kept for reuse, and deleted only when the recycling list cannot take
    // them. Pointers taken from the old list will therefore soon describe other lines.
    for (ProjectedLine* line : lines)
        if (!m_Recycled.pushBack(line))
            delete line;
    lines.clear();
}

ProjectedLine* ProjectedLineSet::takeItem()
{
    if (m_Recycled.empty())
        return new ProjectedLine();
    ProjectedLine* item = m_Recycled.back();
    m_Recycled.erase(m_Recycled.size() - 1);
    // Only the state that a collection does not overwrite is reset; the record, the clipped ends
    // and the projection keep old values until the caller fills them.
    item->flags[0] = item->flags[1] = 0;
    item->trackerWords[0] = item->trackerWords[1] = item->trackerWords[2] = 0;
    item->samples.clear();
    item->samplePoints.clear();
    return item;
}

namespace
{
uint64_t SightingsOf(const ProjectedLine* line)
{
    // An item without a record counts as never sighted and sorts last.
    return line->line != nullptr ? line->line->observationCount : 0;
}
}

void ProjectedLineSet::sortBySightings()
{
    // An in-place quicksort, most sighted first, its pending ranges on a
    // fixed stack of 16: the smaller part is sorted first and the larger
    // waits, so the stack holds at most log2(count) ranges. The pivot is the
    // middle element moved to the front (the first element alone would make
    // counts already in order quadratic).
    struct Range
    {
        uint64_t first, last;  // inclusive; last < first when empty
    };
    const auto greater = [](const ProjectedLine* a, const ProjectedLine* b) { return SightingsOf(a) > SightingsOf(b); };
    Range stack[16];
    int depth = 0;
    if (lines.size() < 2)
        return;
    ProjectedLine** items = lines.data();
    Range range{0, lines.size() - 1};
    for (;;)
    {
        while (range.last > range.first)
        {
            // For counts 2, 5, 9 the pivot 5 goes to the front (5, 2, 9), the scans swap 2 and 9,
            // and the pivot then swaps into place: 9, 5, 2.
            std::swap(items[range.first], items[range.first + (range.last - range.first) / 2]);
            const uint64_t pivot = SightingsOf(items[range.first]);
            uint64_t i = range.first, j = range.last + 1;
            for (;;)
            {
                do
                    ++i;
                while (i <= range.last && SightingsOf(items[i]) > pivot);
                // No bound check is needed: the pivot at range.first stops this scan. Both scans
                // also stop at equal counts, which keeps the parts balanced when many lines share
                // a count.
                do
                    --j;
                while (SightingsOf(items[j]) < pivot);
                if (i >= j)
                    break;
                std::swap(items[i], items[j]);
            }
            std::swap(items[range.first], items[j]);
            const uint64_t leftSize = j - range.first, rightSize = range.last - j;
            // The explicit empty range avoids j - 1 wrapping round when j is 0.
            const Range left = leftSize > 0 ? Range{range.first, j - 1} : Range{1, 0};
            const Range right = rightSize > 0 ? Range{j + 1, range.last} : Range{1, 0};
            const Range& smaller = leftSize < rightSize ? left : right;
            const Range& larger = leftSize < rightSize ? right : left;
            if ((leftSize < rightSize ? rightSize : leftSize) > 1)
            {
                // With the stack full, the larger part is sorted on the spot instead of waiting.
                if (depth < 16)
                    stack[depth++] = larger;
                else
                    std::sort(items + larger.first, items + larger.last + 1, greater);
            }
            range = smaller;
        }
        if (depth == 0)
            break;
        range = stack[--depth];
    }
}

bool ProjectedLineSet::collectVisibleLines(const SLAMMapSnapshot& snapshot, const CameraCalibration& calibration,
                                           const float pose[12])
{
    deleteLines();
    if (snapshot.lines.liveCount() == 0)
        return false;
    lines.reserve(snapshot.lines.liveCount());
    // The camera's pose in the world: (R^T, -R^T t).
    float inverse[12];
    // The planes must be in world space, like the map lines, so they are built from the inverse
    // pose; the projection below takes the original one.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            inverse[3 * r + c] = pose[3 * c + r];
    for (int r = 0; r < 3; ++r)
        inverse[9 + r] = -(inverse[3 * r] * pose[9] + inverse[3 * r + 1] * pose[10] + inverse[3 * r + 2] * pose[11]);
    ComputeFrustumPlanes(viewVolume, calibration, inverse, 0.000001f, 1000000.0f);
    snapshot.lines.forEach([&](MapLineSnapshot* record) {
        if (record->state < 3)
            return;
        float start[3], end[3];
        if (ClipSegmentToPlanes(viewVolume, record->geometry.start, record->geometry.end, start, end) == 0)
            return;
        // Taken only after the clip succeeded, so a rejected line uses up no item.
        ProjectedLine* item = takeItem();
        item->line = record;
        for (int i = 0; i < 3; ++i)
        {
            item->clippedStart[i] = start[i];
            item->clippedEnd[i] = end[i];
        }
        item->project(calibration, pose);
        // An item the list cannot take goes back for recycling, or is deleted if that fails too,
        // so it always has one owner.
        if (!lines.pushBack(item) && !m_Recycled.pushBack(item))
            delete item;
    });
    sortBySightings();
    return !lines.empty();
}
}
