#pragma once
// The densifier's step of the relocalisation harness: DensifySlamMap runs
// the densifier and its task on a given map; RunSlamDensifyStep first makes
// a map of its own from the input: a camera within a device profile's
// bounds, two to six keyframes (images of any content, or one textured
// plane seen through each keyframe's pose, 24 to 160 pixels a side, poses
// anywhere near the origin), points they see at pixels and positions from
// the input, the densifier's settings, the reference and the wanted count.
// Every new point must be finite, seen by the reference first and by at
// least two good partners; the count must answer the candidates tried.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMReconstruction/MapDensifier.h"
#include "Tracking/SLAMReconstruction/MapDensifierTask.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "fuzz/SlamFuzzing.h"

inline void SlamDensifyImage(SlamFuzzReader& in, VRIX::ImageBuffer& image, int32_t width, int32_t height)
{
    image.resize(VRIX::KitSize{width, height});
    const uint8_t kind = in.byte() % 4;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            image.row(y)[x] = kind == 0 ? 128 : kind == 1 ? (in.byte() > 127 ? 255 : 0)
                                            : kind == 2 ? static_cast<uint8_t>(((x / 5 + y / 3) % 2) * 200)
                                                        : in.byte();
}

// The plane z = depth through a pinhole camera at the pose: 8 x 8 blocks a
// unit, each a texel of the 64 given; nothing hit is grey 0.
inline void SlamDensifyPlaneImage(VRIX::ImageBuffer& image, const VRIX::CameraCalibration& camera, const float pose[12],
                                  float depth, const uint8_t texture[64])
{
    const int32_t width = int32_t(camera.width), height = int32_t(camera.height);
    image.resize(VRIX::KitSize{width, height});
    float centre[3];
    for (int i = 0; i < 3; ++i)
        centre[i] = -(pose[i] * pose[9] + pose[3 + i] * pose[10] + pose[6 + i] * pose[11]);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            const float n[2] = {(x - camera.principalX) * camera.invFocalX, (y - camera.principalY) * camera.invFocalY};
            float d[3];
            for (int i = 0; i < 3; ++i)
                d[i] = pose[i] * n[0] + pose[3 + i] * n[1] + pose[6 + i];
            const float s = d[2] != 0.0f ? (depth - centre[2]) / d[2] : -1.0f;
            uint8_t value = 0;
            if (s > 0.0f && std::isfinite(s))
            {
                const float X = (centre[0] + s * d[0]) * 8.0f, Y = (centre[1] + s * d[1]) * 8.0f;
                if (std::fabs(X) < 1e6f && std::fabs(Y) < 1e6f)
                    value = texture[uint32_t(int64_t(std::floor(X)) * 31 + int64_t(std::floor(Y)) * 17) & 63u];
            }
            image.row(y)[x] = value;
        }
}

// The map's partners ranked for a reference the input names, the reference
// densified (a cap from the input or none) and the map's task run twice on
// it with the camera (the map's own from then on).
inline void DensifySlamMap(SlamFuzzReader& in, VRIX::SLAMMap& map, VRIX::SLAMMapStore* store, VRIX::SlamContext* context,
                           const VRIX::CameraCalibration& camera)
{
    using namespace VRIX;
    map.calibration.assign(camera);
    KitVector<SmartPtr<Keyframe>> keyframes;
    map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) { keyframes.pushBack(k); });
    if (keyframes.empty())
        return;
    MapDensifier densifier(store, context->configuration());
    densifier.setCalibration(camera);
    const KeyframeHandle reference = keyframes[in.byte() % keyframes.size()]->handle;
    const int32_t wanted = int32_t(in.byte() % 8) - 1;
    KitVector<SmartPtr<Keyframe>> ranked;
    if (densifier.selectKeyframes(map, reference, wanted, ranked))
    {
        SlamFuzzCheck(ranked.size() == uint64_t(wanted) && ranked[0]->handle == reference);
        KitVector<DensifiedPoint> out;
        const int32_t cap = int32_t(in.byte() % 6);
        const int32_t n = densifier.densify(ranked, map, out, cap);
        for (const DensifiedPoint& point : out)
        {
            SlamFuzzCheck(SlamFuzzFinite(point.point, 3));
            SlamFuzzCheck(point.observations.size() >= 3 && point.observations[0].handle == reference);
        }
        SlamFuzzCheck(n < 0 || out.size() <= uint64_t(n));
    }
    MapDensifierTask task(store, context);
    const uint64_t before = map.points.slotCount();
    for (int run = 0; run < 2; ++run)
        task.runOnMap(map.handle());
    map.points.forEach([&](const SmartPtr<MapPoint>& point) {
        if (point->state == MapPoint::kStateDensified)
            SlamFuzzCheck(SlamFuzzFinite(point->position, 3));
    });
    SlamFuzzCheck(map.points.slotCount() >= before);
}

inline void RunSlamDensifyStep(SlamFuzzReader& in)
{
    using namespace VRIX;
    SmartPtr<SlamContext> context(new SlamContext("default"));
    SLAMConfiguration& configuration = context->configuration();
    DensifierSettings& s = configuration.densifier;
    for (int32_t& threshold : s.detector)
        threshold = int32_t(in.byte());
    s.goodScore = int32_t(in.byte() % 140) - 10;
    s.meanGoodScore = int32_t(in.byte() % 140) - 10;
    s.weightDistance = in.range(-2, 2);
    s.weightOverlap = in.range(-2, 2);
    s.weightDepth = in.range(-2, 2);
    s.minAngle = in.range(-0.1f, 0.5f);
    s.minTriangulationQuality = in.range(-0.1f, 0.2f);
    s.skipDetection = in.byte() % 8 == 0 ? 1 : 0;
    s.minKeyframes = in.byte() % 7;
    s.wrapAround = in.byte() % 2;
    configuration.densifierEnabled = 1;

    const int32_t width = 24 + in.byte() % 137, height = 24 + in.byte() % 137;
    CameraCalibration camera;
    const float coefficients[8] = {in.range(-0.3f, 0.3f), in.range(-0.1f, 0.1f)};
    camera.setParameters({float(width), float(height)}, {in.range(10, 400), in.range(10, 400)},
                         {in.range(0, float(width)), in.range(0, float(height))}, coefficients);

    SmartPtr<SLAMMapStore> store(new SLAMMapStore(&configuration));
    SLAMMap* map = store->createMap();
    if (map == nullptr)
        return;
    map->calibration.assign(camera);
    const int32_t count = 2 + in.byte() % 5;
    // Either every keyframe shows the same textured plane z = depth through
    // its own pose (views that agree, so points can be made), or each its
    // own image.
    const bool plane = in.byte() % 2 == 0;
    const float depth = in.range(1.0f, 6.0f);
    uint8_t texture[64];
    for (uint8_t& texel : texture)
        texel = in.byte();
    for (int32_t k = 0; k < count; ++k)
    {
        float r[9], pose[12];
        AxisAngleToRotation(in.range(-1, 1), in.range(-1, 1), in.range(-1, 1), in.range(-0.6f, 0.6f), r);
        std::memcpy(pose, r, sizeof(r));
        for (int i = 9; i < 12; ++i)
            pose[i] = in.range(-1, 1);
        ImageBuffer image;
        if (plane)
            SlamDensifyPlaneImage(image, camera, pose, depth, texture);
        else
            SlamDensifyImage(in, image, width, height);
        ImagePyramid pyramid(1 + in.byte() % 4);
        pyramid.build(image, true, 16);
        SmartPtr<Keyframe> keyframe =
            map->keyframes.createKeyframe(&pyramid, nullptr, nullptr, nullptr, camera, pose, nullptr, 1);
        if (keyframe)
            map->keyframes.add(keyframe);
    }
    KitVector<SmartPtr<Keyframe>> keyframes;
    map->keyframes.forEach([&](const SmartPtr<Keyframe>& k) { keyframes.pushBack(k); });
    if (keyframes.empty())
        return;
    // Points seen by keyframes the input names (a shared point ties two
    // keyframes' images together for the overlap).
    const int32_t points = in.byte() % 24;
    for (int32_t p = 0; p < points; ++p)
    {
        SmartPtr<MapPoint> point = map->points.createPoint(0, 0, 1);
        if (!point)
            break;
        for (float& v : point->position)
            v = in.range(-5, 5);
        const int32_t seen = 1 + in.byte() % 3;
        for (int32_t o = 0; o < seen; ++o)
        {
            Keyframe* keyframe = keyframes[in.byte() % keyframes.size()].get();
            const float pixel[2] = {in.range(-10, float(width) + 10), in.range(-10, float(height) + 10)};
            const float normalised[2] = {in.range(-1, 1), in.range(-1, 1)};
            const ObservationHandle handle = point->addObservation(keyframe, pixel, normalised, 0.0f);
            if (handle.valid() && keyframe->addObservationEntry(point.get(), handle))
                ++keyframe->activeObservations;
        }
        map->points.addPoint(point);
    }

    DensifySlamMap(in, *map, store.get(), context.get(), camera);
}
