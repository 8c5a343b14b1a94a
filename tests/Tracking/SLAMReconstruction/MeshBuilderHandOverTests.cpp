// The mesh builder as the depth-fusion worker drives it: frames fused faster
// than the builder meshes them (the worker wakes it only when it is idle, so
// the blocks fused meanwhile wait for the next hand-over, which must take
// every one of them), and the three meshing variants.
#include <gtest/gtest.h>

#include <vector>

#include "Tracking/SLAMReconstruction/DepthFusion.h"
#include "Tracking/SLAMReconstruction/MeshBuilderThread.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "tests/support/DepthFusionRig.h"

using namespace VRIX;
using orvex::test::EveryFrameMeshed;
using orvex::test::WaitFor;

namespace
{
// A wall at 1.5 m before the 320 x 240 camera.
SmartPtr<SharedImage> NearWallDepth()
{
    const CameraCalibration camera = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    return orvex::test::DepthImageOf(
        orvex::test::RenderDepth(orvex::test::SlamScene::Wall(3, 1.5), camera, orvex::test::SlamPose()), 320, 240, false);
}
}

// A wall at 1.5 m seen from 24 places 5 cm apart, added back to back: each
// place brings new blocks at the wall's edge. Frames fused while a pass ran
// were not handed over; when the last of them came during a pass its blocks
// wait (10 of 210 in one run of three), and one more frame from the last
// place hands over all of them: every block of the volume is then meshed.
TEST(MeshBuilderHandOver, BlocksFusedDuringAPassAreMeshedByTheNextHandOver)
{
    orvex::test::DepthFusionRig rig(EveryFrameMeshed());
    DepthFusion fusion(rig.backend.get(), &rig.configuration);
    ASSERT_TRUE(fusion.start());
    SmartPtr<SharedImage> depth = NearWallDepth();
    constexpr uint64_t kFrames = 24;
    const auto add = [&](uint64_t place) {
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.05f * static_cast<float>(place), 0, 0};
        fusion.addFrame(rig.map, depth.get(), pose, 3);
    };
    for (uint64_t i = 0; i < kFrames; ++i)
        add(i);
    ASSERT_TRUE(WaitFor([&] { return fusion.processedFrames() == kFrames; }));
    MeshBuilderThread& builder = fusion.meshBuilder();
    const uint64_t blocks = fusion.volumeBlockCount();
    // A frame fused just as a pass begins may still find the builder busy:
    // up to three tries.
    bool meshed = false;
    uint64_t extra = 0;
    while (!meshed && extra < 3)
    {
        ASSERT_TRUE(WaitFor([&] { return !builder.busy(); }));
        add(kFrames - 1);
        ++extra;
        ASSERT_TRUE(WaitFor([&] { return fusion.processedFrames() == kFrames + extra; }));
        meshed = WaitFor([&] { return !builder.busy() && builder.cachedBlocks() == blocks; }, 2.0);
    }
    EXPECT_TRUE(meshed) << builder.cachedBlocks() << " of " << blocks << " blocks meshed";
    EXPECT_EQ(fusion.fusedFrames(), kFrames + extra);
    EXPECT_EQ(fusion.volumeBlockCount(), blocks);
    EXPECT_GT(fusion.meshSet()->meshAt(0)->vertexCount(), 1000u);
    EXPECT_LE(builder.passes(), kFrames + extra);
    fusion.requestStop();
    fusion.join();
}

// A reset and a hand-over asked back to back wake the idle builder once:
// it resets, then still makes the hand-over's pass.
TEST(MeshBuilderHandOver, AHandOverRightAfterAResetStillGetsItsPass)
{
    orvex::test::DepthFusionRig rig(EveryFrameMeshed());
    DepthFusion fusion(rig.backend.get(), &rig.configuration);
    ASSERT_TRUE(fusion.start());
    MeshBuilderThread& builder = fusion.meshBuilder();
    for (int round = 0; round < 20; ++round)
    {
        ASSERT_TRUE(WaitFor([&] { return !builder.busy(); }));
        const uint64_t passes = builder.passes();
        builder.requestReset();
        builder.handOverSnapshot(nullptr);
        ASSERT_TRUE(WaitFor([&] { return builder.passes() == passes + 1; }, 10.0)) << "round " << round;
    }
    fusion.requestStop();
    fusion.join();
}

// Variant A (colouring from the keyframes), B (smoothed and coloured) and C
// (plain) each publish the wall into mesh 0; the toggle swaps A and B.
TEST(MeshBuilderHandOver, EachMeshingVariantPublishesMeshZero)
{
    struct Row
    {
        uint8_t first, second;
        bool toggle;
    };
    for (const Row row : {Row{1, 0, false}, Row{0, 1, false}, Row{0, 0, false}, Row{1, 0, true}})
    {
        SCOPED_TRACE(int(row.first) * 10 + int(row.second) + (row.toggle ? 100 : 0));
        SLAMConfiguration configuration = EveryFrameMeshed();
        configuration.depthFusion.firstMeshingSwitch = row.first;
        configuration.depthFusion.secondMeshingSwitch = row.second;
        orvex::test::DepthFusionRig rig(configuration);
        DepthFusion fusion(rig.backend.get(), &rig.configuration);
        if (row.toggle)
            fusion.toggleMeshingVariant();
        EXPECT_EQ(fusion.firstMeshingSwitch(), (row.first != 0) != row.toggle);
        EXPECT_EQ(fusion.secondMeshingSwitch(), (row.second != 0) != row.toggle);
        ASSERT_TRUE(fusion.start());
        SmartPtr<SharedImage> depth = NearWallDepth();
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        fusion.addFrame(rig.map, depth.get(), pose, 3);
        MeshBuilderThread& builder = fusion.meshBuilder();
        EXPECT_TRUE(WaitFor([&] { return builder.passes() == 1 && !builder.busy(); }));
        EXPECT_GT(fusion.meshSet()->meshAt(0)->vertexCount(), 1000u);
        fusion.requestStop();
        fusion.join();
    }
}
