// The map tracker's depth-tracking mode on the table top: the table-top
// room (its table, boxes and the room's floor below) filmed on the orbit
// about the table, each frame's depth aligned to a volume holding the
// scene's exact signed distance about one frame's view, from the previous
// frame's tracked pose. Depth frames in both formats ("DEPTH-FLOAT" metres,
// "DEPTH-USHORT" millimetres) with the sensor's 0.5% noise, at the camera's
// 640 x 480 and at 320 x 240.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "Tracking/SLAMReconstruction/DepthFusionVolume.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "tests/support/DepthTrackingRoads.h"
#include "tests/support/ExactVolumes.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/TableTopSlamChain.h"

namespace
{
using namespace VRIX;
using namespace orvex::test;

// Frames either side of the volume's view, the orbit at full rate there
// (about 16 mm and 0.6 degrees a frame): within a third of a voxel of the
// truth at every frame, as on the room's orbit. The table's plane fills
// most of the view, so a tilt and a sideways step trade against each other
// more than among the room's walls: at 640 x 480 (14,000 samples) within a
// tenth of a degree as on the room, at 320 x 240 (3,600 samples) within a
// quarter (0.17-0.18 degrees and 5 mm at worst, against 0.05 on the room).
TEST(TableTopDepthTracking, TheDepthTrackingModeFollowsTheTableTopOrbitInEitherFormatAndSize)
{
    const SlamTableTop room = MakeTableTopRoom(3);
    const SlamPath orbit = MakeTableTopSlamOrbit(TableTopOrbitOptions{});
    const CameraCalibration camera = SlamCamera();
    const CameraCalibration half = SlamHalfCamera(camera);
    constexpr float kVoxel = 0.02f;
    constexpr int32_t kCentre = 60, kFirst = 55, kLast = 65;
    const SlamPose& centre = orbit.poses[kCentre];
    SLAMMapSnapshot snapshot;
    snapshot.voxelGrid = SmartPtr<KitRefCounted>(
        ExactVolume(room.scene, camera, centre, RenderDepth(room.scene, camera, centre), kVoxel, 0.1f).get());
    for (const bool millimetres : {false, true})
        for (const bool halfSize : {false, true})
        {
            SCOPED_TRACE(testing::Message() << (millimetres ? "DEPTH-USHORT" : "DEPTH-FLOAT") << ", "
                                            << (halfSize ? "320 x 240" : "640 x 480"));
            const double degreesBound = halfSize ? 0.25 : 0.1;
            const DepthFollowFigures f = FollowInDepthTrackingMode(room.scene, orbit, camera, halfSize ? half : camera,
                                                                   snapshot, kFirst, kLast, millimetres, 700);
            ASSERT_TRUE(f.tracked);
            std::printf("table-top depth-tracking mode (%s, %s): worst %.2f mm %.3f deg over frames %d-%d\n",
                        millimetres ? "DEPTH-USHORT" : "DEPTH-FLOAT", halfSize ? "320 x 240" : "640 x 480",
                        1000 * f.worstMetres, f.worstDegrees, kFirst, kLast);
            EXPECT_LT(f.worstMetres, kVoxel / 3);
            EXPECT_LT(f.worstDegrees, degreesBound);
        }
}
}
