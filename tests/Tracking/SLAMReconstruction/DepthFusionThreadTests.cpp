// The depth-fusion worker under load from every side at once: frames fed
// from two threads while the worker fuses, the back end delivers maps on
// request from a third, keyframes join the map, the mesh builder copies the
// volume and the cache, and a reset, a full rebuild and the stop arrive.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "Tracking/SLAMReconstruction/DepthFusion.h"
#include "Tracking/SLAMReconstruction/DepthFusionVolume.h"
#include "Tracking/SLAMReconstruction/MeshBuilderThread.h"
#include "tests/support/DepthFusionRig.h"

using namespace VRIX;

TEST(DepthFusionThreads, FramesFromTwoThreadsWhileMapsAreDeliveredAndTheBuilderMeshes)
{
    std::string folder = (std::filesystem::temp_directory_path() / "orvex-tmp-depth-fusion-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    SLAMConfiguration configuration;
    configuration.backend.depthFusionWorker = 1;
    DepthFusionSettings& settings = configuration.depthFusion;
    settings.voxelSize = 0.04f;
    settings.truncation = 0.12f;
    settings.meshInterval = 2;
    settings.historyLength = 0;
    settings.maxQueue = 4;
    settings.meshFile = StoragePath((folder + "/Mesh.x3d").c_str(), kStorageFull);
    {
        orvex::test::DepthFusionRig rig(configuration);
        DepthFusion* fusion = rig.backend->depthFusion();
        ASSERT_NE(fusion, nullptr);
        const CameraCalibration half = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
        const std::vector<float> metres =
            orvex::test::RenderDepth(orvex::test::SlamScene::Wall(5, 1.2), half, orvex::test::SlamPose());
        SmartPtr<SharedImage> depth = orvex::test::DepthImageOf(metres, 320, 240, false);
        SmartPtr<SharedImage> millimetres = orvex::test::DepthImageOf(metres, 320, 240, true);

        std::atomic<bool> feeding{true};
        const auto feed = [&](SharedImage* image, float side) {
            for (int i = 0; i < 40; ++i)
            {
                float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, side * 0.01f * i, 0, 0};
                rig.backend->forwardFrame(rig.map, image, pose, 3);
            }
        };
        std::thread a(feed, depth.get(), 1.0f);
        std::thread b(feed, millimetres.get(), -1.0f);
        std::thread deliveries([&] {
            int i = 0;
            while (feeding.load())
            {
                fusion->requestKeyframeRefresh();
                if (i++ % 4 == 0)
                    rig.backend->visitMap(rig.map, [&](SLAMMap& map) {
                        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
                        map.keyframes.add(map.keyframes.createKeyframe(nullptr, nullptr, depth.get(), nullptr,
                                                                       orvex::test::SlamCamera(), pose, nullptr, 0));
                    });
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        a.join();
        fusion->requestFullRebuild();
        fusion->reset();
        b.join();
        feed(depth.get(), 0.5f);
        EXPECT_TRUE(orvex::test::WaitFor([&] { return fusion->queuedFrames() == 0; }, 60.0));
        feeding.store(false);
        deliveries.join();
        EXPECT_GT(fusion->fusedFrames(), 0u);
        EXPECT_TRUE(orvex::test::WaitFor([&] { return fusion->meshBuilder().passes() > 0; }, 60.0));
        // The rig's back end stops the worker and its builder as it goes.
    }
    std::filesystem::remove_all(folder);
}

// One thread integrates the wall from a moving camera in both fusion modes
// while another takes whole and changed-block copies, both under the one
// volume lock, and propagates nothing of its own: the copies always hold
// blocks of the source's shape, and the last changed copy is what the last
// frames changed.
TEST(DepthFusionThreads, IntegrationAndCopiesUnderTheVolumeLock)
{
    const CameraCalibration half = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    const std::vector<float> values =
        orvex::test::RenderDepth(orvex::test::SlamScene::Wall(5, 1.2), half, orvex::test::SlamPose());
    ImageBuffer32 metres;
    metres.copyFrom(values.data(), KitSize{320, 240}, KitSize{320, 240});
    for (int32_t mode : {2, 3})
    {
        SCOPED_TRACE(mode);
        KitMutex lock;
        DepthFusionVolume volume;
        const float none[3] = {0, 0, 0};
        volume.setup(mode, 8, false, none, none, 0.04f);
        FrameIntegrationParameters parameters;
        parameters.truncation = 0.12f;
        parameters.propagate = true;
        std::atomic<bool> done{false};
        std::thread integrating([&] {
            ImageBuffer16 millimetres;
            for (int32_t i = 0; i < 12; ++i)
            {
                const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.02f * static_cast<float>(i), 0, 0};
                const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
                KitLockGuard<KitMutex> guard(lock);
                volume.integrate(metres, millimetres, pose, half, identity, parameters);
            }
            done.store(true);
        });
        uint64_t copies = 0;
        DepthFusionVolume whole, changed;
        while (!done.load() || copies < 4)
        {
            {
                KitLockGuard<KitMutex> guard(lock);
                DepthFusionVolume::copyFrom(whole, volume);
                DepthFusionVolume::copyChangedFrom(changed, volume);
                volume.clearChanged();
            }
            // Meshing the copies runs without the lock.
            for (const auto& [key, block] : changed.blocks())
                ASSERT_EQ(block.parameters->voxelCount, 729u);
            ++copies;
            std::this_thread::yield();
        }
        integrating.join();
        EXPECT_GT(whole.blockCount(), 0u);
        EXPECT_LE(changed.blockCount(), volume.blockCount());
    }
}

// Frames keep arriving from two threads while the queue is cleared again
// and again and a reader holds mesh 2's lock as the builder publishes into
// it; then the back end destroys the worker with frames queued, the worker
// fusing and the builder meshing (a stop in the middle of work).
TEST(DepthFusionThreads, StopAndClearAndDestructionWhileFramesArriveAndAReaderHoldsAMesh)
{
    std::string folder = (std::filesystem::temp_directory_path() / "orvex-tmp-depth-fusion-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    SLAMConfiguration configuration;
    configuration.backend.depthFusionWorker = 1;
    DepthFusionSettings& settings = configuration.depthFusion;
    settings.voxelSize = 0.04f;
    settings.truncation = 0.12f;
    settings.meshInterval = 1;
    settings.historyLength = 0;
    settings.maxQueue = 4;
    settings.segmentation = 1;
    settings.meshFile = StoragePath((folder + "/Mesh.x3d").c_str(), kStorageFull);
    const CameraCalibration half = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    const std::vector<float> metres =
        orvex::test::RenderDepth(orvex::test::SlamScene::Wall(5, 1.2), half, orvex::test::SlamPose());
    SmartPtr<SharedImage> depth = orvex::test::DepthImageOf(metres, 320, 240, false);
    const int32_t held = depth->getRefCount();
    {
        orvex::test::DepthFusionRig rig(configuration);
        DepthFusion* fusion = rig.backend->depthFusion();
        ASSERT_NE(fusion, nullptr);
        SmartPtr<MeshBuffer> mesh = fusion->meshSet()->meshAt(0);
        std::atomic<bool> running{true};
        std::atomic<uint64_t> consistent{0};
        const auto feed = [&](float side) {
            for (int i = 0; running.load(); ++i)
            {
                float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, side * 0.002f * (i % 50), 0, 0};
                rig.backend->forwardFrame(rig.map, depth.get(), pose, 3);
            }
        };
        std::thread a(feed, 1.0f), b(feed, -1.0f);
        std::thread reader([&] {
            while (running.load())
            {
                mesh->lock();
                const MeshChannels& table = mesh->triangleTable();
                const uint64_t vertices = table.positions.size() / 3;
                bool inside = table.positions.size() % 3 == 0;
                for (uint32_t index : table.indices)
                    inside = inside && index < vertices;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                mesh->unlock();
                consistent.fetch_add(inside ? 1 : 0);
                std::this_thread::yield();
            }
        });
        for (int i = 0; i < 10; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            fusion->stopAndClear();
        }
        EXPECT_TRUE(orvex::test::WaitFor([&] { return mesh->revision() > 0 && consistent.load() > 0; }, 60.0));
        running.store(false);
        a.join();
        b.join();
        reader.join();
        for (int i = 0; i < 4; ++i)
        {
            const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.01f * i, 0, 0};
            rig.backend->forwardFrame(rig.map, depth.get(), pose, 3);
        }
    }
    // Every frame the worker queued or fused has let the image go.
    EXPECT_EQ(depth->getRefCount(), held);
    std::filesystem::remove_all(folder);
}
