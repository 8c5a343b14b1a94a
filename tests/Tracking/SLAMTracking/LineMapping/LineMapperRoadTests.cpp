/*
 * Runs the line mapper over a rendered box scene and measures how close its 3D lines come to the
 * scene's true edges. Each step feeds the task the tracked frames leading up to a keyframe, adds
 * that keyframe to the map and runs the task on it. Line counts and distances go to stderr as
 * figures to read, not as assertions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMTracking/LineMapping/LineMapperTask.h"
#include "tests/support/SlamLineScenes.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

using namespace VRIX;
using namespace orvex::test;

namespace
{
// Gives back a null pointer when the shared image cannot be created; otherwise the pixels are
// copied, so the result does not depend on the pyramid's lifetime.
SmartPtr<SharedImage> GreyFrame(const ImageBuffer& level)
{
    SmartPtr<SharedImage> image(SharedImage::create(level.size(), kPixelFormatGrayscale, 16));
    if (image)
        image->copyFromImageBuffer(level.pixels(), level.size(), kPixelFormatGrayscale, level.stride());
    return image;
}
}

TEST(LineMapperRoad, Prototype)
{
    const LineBoxScene scene = MakeLineBoxScene();
    const CameraCalibration camera = SlamCamera(false);
    SLAMConfiguration configuration;
    configuration.applyReconstructionFromEnvironmentPreset();
    SLAMMapStore store;
    SLAMMap* map = store.createMap();
    ASSERT_NE(map, nullptr);
    map->calibration.assign(camera);
    LineMapperTask task(&store, &configuration.lines);
    const std::vector<SlamPose> poses = OrbitPoses(8, 20, 8);
    for (size_t k = 0; k < poses.size(); ++k)
    {
        // The first keyframe has no frames before it; the guard also keeps the unsigned k - 1
        // below from wrapping.
        if (k > 0)
            for (int f = 1; f < 4; ++f)
            {
                // Keyframes stand 8 apart from 20, so for k = 1 the frames fall at 22, 24 and 26,
                // between 20 and 28.
                const SlamPose between = OrbitPoses(1, 20 + 8 * (k - 1) + 2 * f, 0)[0];
                const ImagePyramid frame = RenderPyramid(scene.scene, camera, between);
                SmartPtr<SharedImage> grey = GreyFrame(frame.level(0));
                task.onTrackedFrame(map->handle(), grey.get(), between.m, 2);
            }
        const ImagePyramid pyramid = RenderPyramid(scene.scene, camera, poses[k]);
        map->keyframes.createAndAdd(&pyramid, nullptr, nullptr, nullptr, camera, poses[k].m, uint16_t(k), nullptr,
                                    KitTimestamp::fromSeconds(double(k)), 1);
        const int32_t answer = task.run(map->handle(), nullptr);
        uint64_t lines = 0;
        // Counts the whole map afresh, so the figure is the running total, not this run's
        // additions.
        map->lines.forEach([&](const SmartPtr<MapLine>&) { ++lines; });
        std::fprintf(stderr, "keyframe %zu run %d lines %llu selector %llu thr %g\n", k, answer,
                     (unsigned long long)lines, (unsigned long long)task.mapState(map->handle())->builder.selector().frameCount(),
                     task.mapState(map->handle())->builder.selector().threshold());
    }
    // Near means strictly under 0.03 from the closest edge; the angle is printed but does not
    // affect the tally.
    int near = 0, far = 0;
    map->lines.forEach([&](const SmartPtr<MapLine>& line) {
        const SlamVec3 a{line->geometry.start[0], line->geometry.start[1], line->geometry.start[2]};
        const SlamVec3 b{line->geometry.end[0], line->geometry.end[1], line->geometry.end[2]};
        // Distance alone picks the edge, and a tie keeps the earlier one.
        double best = 1e9, bestDeg = 0; int which = -1;
        for (size_t e = 0; e < scene.edges.size(); ++e)
        {
            double d, deg;
            SegmentToEdge(a, b, scene.edges[e], d, deg);
            if (d < best) { best = d; bestDeg = deg; which = int(e); }
        }
        std::fprintf(stderr, "line state %d obs %llu edge %d dist %.4f deg %.2f\n", line->state,
                     (unsigned long long)line->keyframes.size(), which, best, bestDeg);
        (best < 0.03 ? near : far)++;
    });
    std::fprintf(stderr, "near %d far %d\n", near, far);
}
