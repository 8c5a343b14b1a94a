#pragma once
// Maps for the tests of map-point normals: a back end (synchronous, or on
// its own thread) with one map whose camera is given (the SLAM tests' own by
// default), and the steps that fill it from the test's truth: keyframes at
// their poses with their pyramids, points at their positions, observations
// at the pixels the test names. Fill a threaded back end's map before its
// tasks are activated: the steps take no lock.
#include <gtest/gtest.h>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "tests/support/SlamScenes.h"

namespace orvex::test
{
using VRIX::CameraCalibration;
using VRIX::ImagePyramid;
using VRIX::Keyframe;
using VRIX::MapPoint;
using VRIX::ObservationHandle;
using VRIX::SLAMConfiguration;
using VRIX::SLAMMap;
using VRIX::SLAMMapperBackend;
using VRIX::SmartPtr;
using VRIX::Vec2;

struct PointNormalRig
{
    SLAMConfiguration configuration;
    SmartPtr<SLAMMapperBackend> backend;
    SLAMMap* map = nullptr;
    CameraCalibration camera;

    explicit PointNormalRig(bool synchronous = true, const CameraCalibration& model = SlamCamera())
        : camera(model)
    {
        configuration.backend.synchronous = synchronous ? 1 : 0;
        backend = new SLAMMapperBackend(nullptr, nullptr, &configuration);
        map = backend->mapStore().createMap();
        map->calibration.assign(camera);
    }

    Keyframe* addKeyframe(const SlamPose& at, const ImagePyramid* pyramid)
    {
        SmartPtr<Keyframe> keyframe =
            map->keyframes.createKeyframe(pyramid, nullptr, nullptr, nullptr, camera, at.m, nullptr, 0);
        EXPECT_TRUE(keyframe && map->keyframes.add(keyframe));
        return keyframe.get();
    }

    MapPoint* addPoint(SlamVec3 X)
    {
        SmartPtr<MapPoint> point = map->points.createPoint(0, 0, 1);
        point->position[0] = float(X.x);
        point->position[1] = float(X.y);
        point->position[2] = float(X.z);
        EXPECT_TRUE(map->points.addPoint(point));
        return point.get();
    }

    // The point observed by the keyframe at that pixel (its normalised
    // position from the keyframe's pose).
    ObservationHandle observe(MapPoint* point, Keyframe* keyframe, Vec2 pixel)
    {
        const float image[2] = {pixel.x, pixel.y};
        float pose[12], c[3];
        keyframe->pose.matrix(pose);
        for (int i = 0; i < 3; ++i)
            c[i] = pose[3 * i] * point->position[0] + pose[3 * i + 1] * point->position[1] +
                   pose[3 * i + 2] * point->position[2] + pose[9 + i];
        const float normalised[2] = {c[0] / c[2], c[1] / c[2]};
        const ObservationHandle handle = point->addObservation(keyframe, image, normalised, 0);
        EXPECT_TRUE(keyframe->addObservationEntry(point, handle));
        return handle;
    }
};
}
