// The reconstruction worker's own services and its run loop on fused
// scenes: the publication record of a segmentation and the copy of the
// current surface; the table top fused from an orbit of depth frames, cut
// into the objects standing on it while a reader holds meshes 2 and 3; and a
// textured plane fused with its RGB565 keyframe, whose colours mesh 3
// carries.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "Tracking/SLAMReconstruction/DepthFusion.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMReconstruction/MeshBuilderThread.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "tests/support/DepthFusionRig.h"
#include "tests/support/TexturingPlane.h"

using namespace VRIX;
namespace reconstruction_worker_tests
{
using orvex::test::WaitFor;
// Every fused frame meshed, depth read to 6 m (the table's far side).
SLAMConfiguration EveryFrameMeshedFar()
{
    SLAMConfiguration configuration = orvex::test::EveryFrameMeshed();
    configuration.depthFusion.maxDepth = 6.0f;
    return configuration;
}

// Adds frames until a pass begun after the last of them has ended (a frame
// fused while the builder is busy is not handed over).
void MeshAfterFrames(DepthFusion& fusion, const std::function<void()>& addLast, uint64_t frames)
{
    // A pass over the table top takes seconds under ThreadSanitizer, and
    // over ten on a crowded machine (as the depth-fusion threads' waits):
    // every wait here allows a minute.
    constexpr double kWait = 60.0;
    ASSERT_TRUE(WaitFor([&] { return fusion.processedFrames() == frames; }, kWait));
    MeshBuilderThread& builder = fusion.meshBuilder();
    ASSERT_TRUE(WaitFor([&] { return !builder.busy(); }, kWait));
    const uint64_t before = builder.passes();
    addLast();
    ASSERT_TRUE(WaitFor([&] { return fusion.processedFrames() == frames + 1; }, kWait));
    ASSERT_TRUE(WaitFor([&] { return builder.passes() > before && !builder.busy(); }, kWait));
}
} // namespace reconstruction_worker_tests
using namespace reconstruction_worker_tests;

TEST(ReconstructionWorker, MeshRecordsTakeTrianglesThenBothEdgeListsAndSurfacesCopyWhole)
{
    TexturedMesh provider;
    KitVector<MeshPosition> positions;
    for (float x : {0.0f, 1.0f, 2.0f, 3.0f})
        positions.pushBack(MeshPosition{x, 2 * x, 3 * x});
    ASSERT_TRUE(provider.setPositions(positions));
    KitVector<MeshTriangle> triangles;
    triangles.pushBack(MeshTriangle{{0, 1, 2}});
    triangles.pushBack(MeshTriangle{{1, 3, 2}});
    ASSERT_TRUE(provider.setTriangles(triangles));
    KitVector<uint16_t> evidence, other;
    evidence.pushBack(0);
    evidence.pushBack(1);
    other.pushBack(65535);
    other.pushBack(3);
    // A record holding an earlier, longer result.
    SegmentationResult record;
    record.positions.assign(30, 9.0f);
    record.indexLists.assign(3, std::vector<uint32_t>{7, 7, 7});
    MeshBuilderThread::fillMeshRecord(provider, evidence, other, record);
    EXPECT_EQ(record.positions, (std::vector<float>{0, 0, 0, 1, 2, 3, 2, 4, 6, 3, 6, 9}));
    ASSERT_EQ(record.indexLists.size(), 2u);
    EXPECT_EQ(record.indexLists[0], (std::vector<uint32_t>{0, 1, 2, 1, 3, 2}));
    EXPECT_EQ(record.indexLists[1], (std::vector<uint32_t>{0, 1, 65535, 3})) << "widened, the first list first";
    MeshBuilderThread::fillMeshRecord(TexturedMesh(), KitVector<uint16_t>(), KitVector<uint16_t>(), record);
    EXPECT_TRUE(record.positions.empty());
    ASSERT_EQ(record.indexLists.size(), 2u);
    EXPECT_TRUE(record.indexLists[0].empty() && record.indexLists[1].empty());

    // Before any pass the worker has no surface: a copy empties the mesh.
    const SLAMConfiguration configuration = EveryFrameMeshedFar();
    orvex::test::DepthFusionRig rig(configuration);
    DepthFusion fusion(rig.backend.get(), &rig.configuration);
    fusion.meshBuilder().copySurface(provider);
    EXPECT_TRUE(provider.positions().empty());
    EXPECT_TRUE(provider.triangles().empty());
}

// The table top (3 x 3 on z = 0, boxes standing on it) fused from eight
// places around it: the worker feeds each handed-over frame to the
// segmenter, segments its surface and publishes the objects (no floor part
// by default) into mesh 2 and the table's outline as mesh 3's lines, while
// a reader keeps taking both meshes' locks.
TEST(ReconstructionWorkerThreads, TheFusedTableTopIsCutIntoTheBoxesOnItWhileAReaderHoldsTheMeshes)
{
    SLAMConfiguration configuration = EveryFrameMeshedFar();
    configuration.depthFusion.segmentation = 1;
    orvex::test::DepthFusionRig rig(configuration);
    DepthFusion fusion(rig.backend.get(), &rig.configuration);
    ASSERT_NE(fusion.meshBuilder().segmenter(), nullptr);
    ASSERT_TRUE(fusion.start());
    const orvex::test::SlamTableTop table = orvex::test::MakeTableTopScene(3);
    const CameraCalibration camera = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    std::vector<SmartPtr<SharedImage>> depths;
    std::vector<orvex::test::SlamPose> poses;
    for (int k = 0; k < 8; ++k)
    {
        const double a = k * M_PI / 4;
        poses.push_back(orvex::test::SlamPose::lookAt({2.2 * std::cos(a), 2.2 * std::sin(a), 1.6}, {0, 0, 0}));
        depths.push_back(
            orvex::test::DepthImageOf(orvex::test::RenderDepth(table.scene, camera, poses.back()), 320, 240, false));
    }
    std::atomic<bool> reading{true};
    std::atomic<uint64_t> reads{0};
    std::thread reader(
        [&]
        {
            MeshBufferContents contents;
            while (reading.load())
                for (int i = 0; i < 2; ++i)
                {
                    fusion.meshSet()->meshAt(i)->read(contents);
                    reads.fetch_add(1);
                }
        });
    for (size_t k = 0; k < poses.size(); ++k)
        fusion.addFrame(rig.map, depths[k].get(), poses[k].m, 3);
    MeshAfterFrames(
        fusion, [&] { fusion.addFrame(rig.map, depths[0].get(), poses[0].m, 3); }, poses.size());
    reading.store(false);
    reader.join();
    EXPECT_GT(reads.load(), 0u);
    fusion.requestStop();
    fusion.join();
    // A wait that ran out leaves no meshes worth checking.
    ASSERT_FALSE(HasFatalFailure());

    TexturedMesh surface;
    fusion.meshBuilder().copySurface(surface);
    ASSERT_GT(surface.positions().size(), 1000u);
    ASSERT_GT(surface.triangles().size(), 1000u);
    MeshBufferContents objects, outline;
    fusion.meshSet()->meshAt(0)->read(objects);
    fusion.meshSet()->meshAt(1)->read(outline);
    // Every object triangle stands on a box's footprint and reaches above
    // the table; the table itself is in none.
    const std::vector<uint32_t>& indices = objects.triangles->indices;
    ASSERT_GT(indices.size(), 30u);
    const std::vector<float>& p = objects.triangles->positions;
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
    {
        float top = -1;
        for (size_t c = 0; c < 3; ++c)
            top = std::max(top, p[3 * indices[t + c] + 2]);
        const float* q = &p[3 * indices[t]];
        bool onABox = false;
        for (const orvex::test::SlamBox& box : table.boxes)
            onABox = onABox || (q[0] > box.minimum.x - 0.05 && q[0] < box.maximum.x + 0.05 &&
                                q[1] > box.minimum.y - 0.05 && q[1] < box.maximum.y + 0.05);
        EXPECT_TRUE(onABox) << q[0] << ", " << q[1];
        EXPECT_GT(top, 0.02f);
    }
    // The outline's edges index the published vertices.
    EXPECT_EQ(outline.triangles->vertexCount(), objects.triangles->vertexCount());
    for (uint32_t v : outline.lines->indices)
        EXPECT_LT(v, outline.triangles->vertexCount());
}

// A textured plane at 2 m fused from its RGB565 keyframe's own place: both
// colouring variants (as they are, and subdivided) colour each block from
// the keyframe and publish the coloured surface as mesh 3 too; each
// coloured vertex carries the true colour of the texel it projects to (five
// bits of red and blue: a step of 8.2/255, then truncated), and most are
// coloured.
TEST(ReconstructionWorkerThreads, AFusedPlanesMeshThreeCarriesItsKeyframesColours)
{
    for (const bool refined : {false, true})
    {
        SCOPED_TRACE(refined ? "refined" : "as extracted");
        const orvex::test::TexturingPlane plane;
        const CameraCalibration& camera = plane.camera;
        SLAMConfiguration configuration = EveryFrameMeshedFar();
        configuration.depthFusion.firstMeshingSwitch = refined ? 0 : 1;
        configuration.depthFusion.secondMeshingSwitch = refined ? 1 : 0;
        configuration.depthFusion.voxelSize = 0.04f;
        configuration.depthFusion.truncation = 0.12f;
        orvex::test::DepthFusionRig rig(configuration);
        const float centre[3] = {0, 0, 0};
        const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        SmartPtr<SharedImage> colour = plane.colourImage(centre), depth = plane.depthImage(centre);
        rig.backend->visitMap(rig.map,
                              [&](SLAMMap& map)
                              {
                                  map.calibration.assign(camera);
                                  map.keyframes.createAndAdd(nullptr, nullptr, depth.get(), colour.get(), camera,
                                                             identity, 0, nullptr, KitTimestamp::fromSeconds(1), 1);
                              });
        DepthFusion fusion(rig.backend.get(), &rig.configuration);
        fusion.requestKeyframeRefresh();
        ASSERT_TRUE(fusion.start());
        fusion.addFrame(rig.map, depth.get(), identity, 3);
        MeshAfterFrames(
            fusion, [&] { fusion.addFrame(rig.map, depth.get(), identity, 3); }, 1);
        fusion.requestStop();
        fusion.join();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(fusion.keyframeCache().size(), 1u);

        MeshBufferContents mesh3;
        fusion.meshSet()->meshAt(1)->read(mesh3);
        const MeshChannels& table = *mesh3.triangles;
        ASSERT_GT(table.vertexCount(), 500u);
        ASSERT_EQ(table.colours.size(), table.positions.size());
        uint64_t coloured = 0, checked = 0;
        for (uint64_t v = 0; v < table.vertexCount(); ++v)
        {
            const float* q = &table.positions[3 * v];
            const uint8_t* c = &table.colours[3 * v];
            if (c[0] == 200 && c[1] == 200 && c[2] == 200)
                continue;
            ++coloured;
            const double px = camera.focalX * q[0] / q[2] + camera.principalX;
            const double py = camera.focalY * q[1] / q[2] + camera.principalY;
            const double fx = px - std::floor(px), fy = py - std::floor(py);
            if (fx < 0.05 || fx > 0.95 || fy < 0.05 || fy > 0.95)
                continue; // on a texel border: either texel may be read
            float truth[3];
            orvex::test::TexturingPlane::Colour((std::floor(px) + 0.5 - camera.principalX) / 30,
                                                (std::floor(py) + 0.5 - camera.principalY) / 30, truth);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(c[k], 255.0f * truth[k], 9.3f) << "vertex " << v << " channel " << k;
            ++checked;
        }
        EXPECT_GT(coloured, table.vertexCount() / 2);
        EXPECT_GT(checked, 100u);
    }
}
