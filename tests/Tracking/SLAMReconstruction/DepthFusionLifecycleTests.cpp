// The depth-fusion worker as the back end makes it: which objects exist for
// which switches, the mesh source of meshes 2 and 3 and its task, and the
// queued frames let go exactly once when the worker goes.
#include <gtest/gtest.h>

#include <vector>

#include "Tracking/SLAMReconstruction/DepthFusion.h"
#include "Tracking/SLAMReconstruction/MeshBuilderThread.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMReconstruction/MapMeshes/MeshCreator.h"
#include "tests/support/DepthFusionRig.h"

using namespace VRIX;

namespace
{
// Counts by dynamic_cast, so a class derived from MeshCreator counts too and other tasks add
// nothing.
uint64_t MeshCreators(SLAMMapperBackend& backend)
{
    uint64_t count = 0;
    for (uint64_t i = 0; i < backend.taskCount(); ++i)
        count += dynamic_cast<MeshCreator*>(backend.task(i)) != nullptr ? 1 : 0;
    return count;
}
}

TEST(DepthFusionLifecycle, TheSwitchesDecideWhatExists)
{
    struct Case
    {
        uint8_t fusion;
        uint8_t segmentation;
    };
    // Segmentation without fusion is not tried: the segmenter is reached through the worker's mesh
    // builder, and with fusion at 0 there is no worker to ask.
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{1, 1}})
    {
        SCOPED_TRACE(testing::Message() << "fusion " << int(c.fusion) << " segmentation " << int(c.segmentation));
        SLAMConfiguration configuration;
        configuration.backend.depthFusionWorker = c.fusion;
        configuration.depthFusion.segmentation = c.segmentation;
        orvex::test::DepthFusionRig rig(configuration);
        SLAMMapperBackend& backend = *rig.backend;
        DepthFusion* fusion = backend.depthFusion();
        // The assertion ties the pointer to the switch, so the null check below skips the rest for
        // the case 0, 0 alone.
        ASSERT_EQ(fusion != nullptr, c.fusion != 0);
        EXPECT_EQ(backend.findMesh(2) != nullptr, c.fusion != 0);
        EXPECT_EQ(backend.findMesh(3) != nullptr, c.fusion != 0);
        EXPECT_EQ(MeshCreators(backend), c.fusion != 0 ? 1u : 0u);
        if (fusion == nullptr)
            continue;
        EXPECT_EQ(fusion->name(), KitString("DepthFusion"));
        const MeshBuilderThread& builder = fusion->meshBuilder();
        EXPECT_EQ(builder.segmenter() != nullptr, c.segmentation != 0);
        EXPECT_EQ(builder.mode(), MeshBuilderThread::kModeIncremental);
        EXPECT_EQ(builder.progress(), -1);
        EXPECT_EQ(backend.findMesh(2)->flag(), 1);
        EXPECT_EQ(backend.findMesh(3)->flag(), 0);
        const DepthFusion::Status status = fusion->status();
        // No frame has been added, so the status still holds its starting values and an exact
        // float comparison works.
        EXPECT_EQ(status.integrationSeconds, 0.0f);
        EXPECT_FALSE(status.integrating);
    }
}

TEST(DepthFusionLifecycle, TheMeshSetsTaskChangesNothingAndItsResetClearsBothMeshes)
{
    SLAMConfiguration configuration;
    configuration.backend.depthFusionWorker = 1;
    orvex::test::DepthFusionRig rig(configuration);
    ReconstructionMeshSet* set = rig.backend->depthFusion()->meshSet();
    MeshCreator* task = nullptr;
    for (uint64_t i = 0; i < rig.backend->taskCount() && task == nullptr; ++i)
        task = dynamic_cast<MeshCreator*>(rig.backend->task(i));
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(task->source(), set);
    MeshChannels triangle;
    // Nine floats make three vertices of x, y and z, which is the count of 3 expected after the
    // run.
    triangle.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    triangle.indices = {0, 1, 2};
    for (int32_t i = 0; i < 2; ++i)
        set->meshAt(i)->publish(triangle);
    // Read after the publishing, so only a change made by the task's run can make them differ.
    const uint64_t revisions[2] = {set->meshAt(0)->revision(), set->meshAt(1)->revision()};
    EXPECT_EQ(task->run(rig.map, nullptr), 1);
    for (int32_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(set->meshAt(i)->revision(), revisions[i]);
        EXPECT_EQ(set->meshAt(i)->vertexCount(), 3u);
    }
    // The call goes to the task, yet the result is read from the set: one notification must empty
    // both meshes.
    task->onMapChanged();
    for (int32_t i = 0; i < 2; ++i)
        EXPECT_EQ(set->meshAt(i)->vertexCount(), 0u);
}

TEST(DepthFusionLifecycle, QueuedFramesAreReleasedOnceByStopAndClearAndByDestruction)
{
    // A worker of the rig's back end whose thread is never started: every
    // accepted frame stays queued.
    SLAMConfiguration configuration;
    // With this on, the first frame would be fused on the calling thread and five frames, not six,
    // would be queued.
    configuration.depthFusion.fuseFirstAtOnce = 0;
    // Above the six frames added, so a full queue drops none and each keeps its reference.
    configuration.depthFusion.maxQueue = 16;
    orvex::test::DepthFusionRig rig(configuration);
    const CameraCalibration half = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    const std::vector<float> metres =
        orvex::test::RenderDepth(orvex::test::SlamScene::Wall(5, 1.2), half, orvex::test::SlamPose());
    SmartPtr<SharedImage> depth = orvex::test::DepthImageOf(metres, 320, 240, false);
    // The counts below are compared with this value, so they do not depend on how many references
    // the rig's helper leaves.
    const int32_t before = depth->getRefCount();
    // Both rounds share one image. The first round's worker is destroyed after its last check, so
    // a second release at that point would show in the next round's counts.
    for (bool destroy : {false, true})
    {
        SCOPED_TRACE(destroy ? "destroyed" : "stopAndClear");
        std::unique_ptr<DepthFusion> fusion(new DepthFusion(rig.backend.get(), &rig.configuration));
        for (int i = 0; i < 6; ++i)
        {
            // Identity rotation, then the translation in the last three values: x runs from 0 to
            // 0.25.
            const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.05f * i, 0, 0};
            fusion->addFrame(rig.map, depth.get(), pose, 3);
        }
        ASSERT_EQ(fusion->queuedFrames(), 6u);
        // Six queued frames hold the same image, one reference each.
        EXPECT_EQ(depth->getRefCount(), before + 6);
        if (destroy)
            fusion.reset();
        else
        {
            fusion->stopAndClear();
            EXPECT_EQ(fusion->queuedFrames(), 0u);
            EXPECT_EQ(fusion->acceptedFrames(), 0u);
        }
        // Fewer than before would mean a frame released twice, more would mean one kept.
        EXPECT_EQ(depth->getRefCount(), before);
    }
}
