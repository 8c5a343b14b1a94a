/*
 * Drives the line mapper over a synthetic scene: each pose is rendered into an image pyramid,
 * which feeds either a keyframe in the map or a grey frame offered to the task. The store, map and
 * configuration are shared by all these calls. orbit() ties them together, offering the frames
 * between two keyframes before it adds the second one and runs the task.
 */
#include "tests/support/LineMapRig.h"

#include "Tracking/Base/PixelFormats.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

namespace orvex::test
{
using namespace VRIX;

SmartPtr<SharedImage> GreyFrame(const ImageBuffer& level)
{
    SmartPtr<SharedImage> image(SharedImage::create(level.size(), kPixelFormatGrayscale, 16));
    if (image)
        image->copyFromImageBuffer(level.pixels(), level.size(), kPixelFormatGrayscale, level.stride());
    return image;
}

LineMapRig::LineMapRig(bool environment) : camera(SlamCamera(false))
{
    if (environment)
        configuration.applyReconstructionFromEnvironmentPreset();
    else
        configuration.lines.lineMappingEnabled = 1;
    map = store.createMap();
    map->calibration.assign(camera);
    task = std::make_unique<LineMapperTask>(&store, &configuration.lines);
}

// The key is the pose's twelve floats compared exactly, so only an identical pose reuses a
// pyramid. std::map keeps the returned reference valid when later poses are inserted.
const ImagePyramid& LineMapRig::render(const SlamPose& pose)
{
    const std::vector<float> key(pose.m, pose.m + 12);
    auto at = pyramids.find(key);
    if (at == pyramids.end())
        at = pyramids.emplace(key, RenderPyramid(scene.scene, camera, pose)).first;
    return at->second;
}

Keyframe* LineMapRig::addKeyframe(const SlamPose& pose)
{
    SmartPtr<Keyframe> keyframe = map->keyframes.createAndAdd(&render(pose), nullptr, nullptr, nullptr, camera, pose.m,
                                                              nextId, nullptr, KitTimestamp::fromSeconds(nextId), 1);
    ++nextId;
    if (!pointsAdded)
    {
        pointsAdded = true;
        for (const SlamEdge& edge : scene.edges)
        {
            SmartPtr<MapPoint> point = map->points.createPoint(0, 0, 1);
            point->position[0] = static_cast<float>(edge.a.x);
            point->position[1] = static_cast<float>(edge.a.y);
            point->position[2] = static_cast<float>(edge.a.z);
            map->points.addPoint(point);
        }
    }
    return keyframe.get();
}

void LineMapRig::offerFrame(const SlamPose& pose, int32_t status)
{
    SmartPtr<SharedImage> grey = GreyFrame(render(pose).level(0));
    task->onTrackedFrame(map->handle(), grey.get(), pose.m, status);
}

uint64_t LineMapRig::lineCount()
{
    uint64_t count = 0;
    map->lines.forEach([&](const SmartPtr<MapLine>&) { ++count; });
    return count;
}

void LineMapRig::orbit(int32_t keyframes, double first, double step)
{
    for (int32_t k = 0; k < keyframes; ++k)
    {
        // With first 0 and step 8, keyframe 1 comes at 8 degrees after frames at 2, 4 and 6;
        // keyframe 0 has no frames before it.
        if (k > 0)
            for (int32_t f = 1; f < 4; ++f)
                offerFrame(OrbitPoses(1, first + step * (k - 1) + step * f / 4, 0)[0]);
        poses.push_back(OrbitPoses(1, first + step * k, 0)[0]);
        addKeyframe(poses.back());
        run();
    }
}
}
