#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>

#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"
#include "fuzz/SlamFuzzing.h"
#include "Tracking/SmartTerrain/Planes/PlaneEstimator.h"
#include "tests/support/TrueMapSnapshots.h"

// A SLAM map as the plane detector pins it, from the input: a flags byte
// (bit 0 forced first, bit 1 dig outlines, bit 2 no gravity alignment, bit 3
// no snapping to up, bit 4 a line sample step of 0), gravity, up to 8
// keyframes (pose, stamp), up to 2,048 points (id, position, direction,
// valid, sightings) and up to 16 lines (ends, valid), values mostly small
// and now and then any float. The estimator runs forced and not; every plane
// must be finite with a rotation, its point ids the map's. Then the convex
// hull, the dug outline and a trimmed refinement of the collected points,
// their indices in range and their planes finite.
namespace
{
using namespace VRIX;
using orvex::test::TrueMapContents;

using Reader = SlamFuzzValueReader;

void CheckPlanes(const PlaneEstimator& estimator, const std::set<uint32_t>& ids, bool forced)
{
    SlamFuzzCheck(estimator.planes.size() <= 3 || (forced && estimator.planes.size() == 1));
    for (const DetectedPlane& plane : estimator.planes)
    {
        const float* m = plane.pose.data;
        SlamFuzzCheck(SlamFuzzFinite(m, 12));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
            {
                const float dot = m[3 * i] * m[3 * j] + m[3 * i + 1] * m[3 * j + 1] + m[3 * i + 2] * m[3 * j + 2];
                SlamFuzzCheck(std::fabs(dot - (i == j ? 1.0f : 0.0f)) <= 1e-3f);
            }
        for (const Vec2F& v : plane.outline)
            SlamFuzzCheck(SlamFuzzFinite(v.data, 2));
        for (uint32_t id : plane.pointIds)
            SlamFuzzCheck(ids.count(id) != 0);
    }
}

void CheckClosed(const KitVector<int32_t>& outline, uint64_t count)
{
    if (outline.empty())
        return;
    SlamFuzzCheck(outline[0] == outline[outline.size() - 1]);
    for (int32_t index : outline)
        SlamFuzzCheck(index >= 0 && static_cast<uint64_t>(index) < count);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size, 8192.0f};
    const uint8_t flags = in.byte();
    TrueMapContents map;
    for (float& g : map.gravity)
        g = in.value();
    const int keyframes = in.byte() % 9;
    for (int k = 0; k < keyframes; ++k)
    {
        orvex::test::TrueMapKeyframe keyframe;
        for (float& v : keyframe.pose)
            v = in.value();
        keyframe.stamp = static_cast<int32_t>(in.word());
        map.keyframes.push_back(keyframe);
    }
    const int points = (in.byte() << 8 | in.byte()) % 2049;
    std::set<uint32_t> ids;
    for (int i = 0; i < points && in.at < size; ++i)
    {
        orvex::test::TrueMapPoint point;
        point.id = in.word() % 100000;
        for (float& v : point.position)
            v = in.value();
        for (float& v : point.direction)
            v = in.value();
        point.valid = in.byte() < 240 ? 1 : 0;
        point.observations = in.byte() % 4;
        map.points.push_back(point);
        ids.insert(point.id);
    }
    const int lines = in.byte() % 17;
    for (int i = 0; i < lines; ++i)
    {
        orvex::test::TrueMapLine line;
        for (float& v : line.start)
            v = in.value();
        for (float& v : line.end)
            v = in.value();
        line.valid = in.byte() < 240 ? 1 : 0;
        map.lines.push_back(line);
    }

    orvex::test::PinnedTrueMap pinned(map);
    if (pinned.snapshot() == nullptr)
        return 0;
    PlaneEstimationInput input;
    input.init(pinned.snapshot(), map.gravity);
    PlaneEstimator estimator;
    estimator.digOutline = (flags & 2) != 0;
    estimator.alignToGravity = (flags & 4) == 0;
    estimator.snapToUp = (flags & 8) == 0;
    if ((flags & 16) != 0)
        estimator.lineSampleStep = 0.0f;
    for (bool forced : {(flags & 1) != 0, (flags & 1) == 0})
    {
        SlamFuzzCheck(estimator.estimate(input, forced) == !estimator.planes.empty());
        CheckPlanes(estimator, ids, forced);
    }

    // The helpers on the collected points (line samples among them).
    estimator.collectPoints(input);
    const uint64_t n = estimator.points.size();
    KitVector<Vec2F> flat;
    for (const Vec3F& p : estimator.points)
        flat.pushBack(Vec2F{{p.data[0], p.data[1]}});
    const KitVector<int32_t> hull = ConvexHull2D(flat.data(), n);
    CheckClosed(hull, n);
    if (n <= 600)
    {
        const float area = static_cast<float>(in.byte()) / 1024.0f;
        CheckClosed(DigConcaveOutline(hull, flat.data(), n, area), n);
    }
    float point[3], normal[3];
    for (int i = 0; i < 3; ++i)
    {
        point[i] = in.value();
        normal[i] = in.value();
    }
    const uint8_t how = in.byte();
    TrimmedPlaneLists lists;
    const int32_t kept = RefinePlaneTrimmed(estimator.points.data(), n, point, normal, lists, how % 6,
                                            (how & 8) != 0, (how >> 4) % 3);
    if (kept >= 0)
    {
        SlamFuzzCheck(lists.inlierPoints.size() == lists.inlierIndices.size());
        for (uint64_t index : lists.inlierIndices)
            SlamFuzzCheck(index < n);
        // A fit's answer is finite unless the plane given to keep was not.
        SlamFuzzCheck((how & 8) != 0 || kept == 0 || (SlamFuzzFinite(point, 3) && SlamFuzzFinite(normal, 3)));
    }
    return 0;
}
