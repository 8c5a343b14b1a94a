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

#include "Tracking/SLAMMap/DepthFusion.h"
#include "Tracking/SLAMMap/MeshBuilderThread.h"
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
