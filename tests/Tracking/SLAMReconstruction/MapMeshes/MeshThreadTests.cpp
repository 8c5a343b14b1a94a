// Mesh 1 read while the back end's thread rebuilds it: the mesher holds the
// mesh's lock for a whole update, so a reader that takes the lock sees one
// update's positions, normals, triangles and wireframe together. Two
// triangulations at once (qhull's reentrant state, one per call) give what
// each gives alone.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <vector>
#include <thread>

#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMReconstruction/MapMeshes/DelaunayTriangulation.h"
#include "Tracking/SLAMReconstruction/MapMeshes/MapPointMesher.h"
#include "tests/support/WaitUntil.h"

using namespace VRIX;

namespace
{
// Lays side * side points 0.05 apart in x and y. The ripple adds 0 to 0.04 to the height, so a
// grid at 0.1 stays above z = 0 and one at -0.2 reaches only about -0.16; the reader's test of the
// sign depends on that.
void AddGrid(SLAMMap& map, int32_t side, float height)
{
    for (int32_t i = 0; i < side; ++i)
        for (int32_t j = 0; j < side; ++j)
        {
            SmartPtr<MapPoint> point = map.points.createPoint(0, 0, 1);
            point->position[0] = 0.05f * float(i);
            point->position[1] = 0.05f * float(j);
            // For example i = 1, j = 0 gives 7 % 5 = 2, so 0.02 above the base height.
            point->position[2] = height + 0.01f * float((i * 7 + j * 3) % 5);
            map.points.addPoint(point);
        }
}
}

TEST(MeshThreads, ReadersSeeWholeUpdates)
{
    SLAMConfiguration configuration;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    // The maps are made before any task may run on them.
    SLAMMap* small = backend->mapStore().createMap();
    SLAMMap* large = backend->mapStore().createMap();
    AddGrid(*small, 20, 0.1f);
    AddGrid(*large, 60, -0.2f);
    const MapHandle handles[2] = {small->handle(), large->handle()};
    SmartPtr<MeshSource> mesher;
    ASSERT_TRUE(CreateMapPointMesher(*backend, &configuration, handles[0], mesher));
    // The mesher was created for the small map alone. The task last in the back end's list is
    // scheduled for the large map as well, so that commands on either map rebuild the one mesh.
    auto* task = backend->task(backend->taskCount() - 1);
    ASSERT_TRUE(backend->scheduleTask(task, handles[1]));
    SmartPtr<MeshBuffer> mesh = mesher->meshById(MapPointMesher::kMeshId);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reads{0}, faults{0};
    std::thread reader(
        [&]
        {
            while (!stop.load())
            {
                // The tables are read through references, not copies, so the lock has to cover
                // every check below.
                mesh->lock();
                const MeshChannels& surface = mesh->triangleTable();
                const uint64_t vertices = surface.positions.size() / 3;
                // A triangle's three indices become three edges of two indices each in the
                // wireframe: 3 against 6.
                bool whole = surface.normals.size() == surface.positions.size() &&
                             mesh->lineTable().shortIndices.size() == 2 * surface.shortIndices.size();
                for (uint16_t index : surface.shortIndices)
                    whole = whole && index < vertices;
                // Both maps' heights differ in sign: one update's vertices all
                // share their map's side of z = 0.
                bool above = false, below = false;
                // A mesh without vertices leaves both flags false and counts as whole, so reads
                // before the first update are no fault.
                for (uint64_t v = 0; v < vertices; ++v)
                    (surface.positions[3 * v + 2] > 0 ? above : below) = true;
                whole = whole && !(above && below);
                mesh->unlock();
                faults.fetch_add(whole ? 0 : 1);
                reads.fetch_add(1);
            }
        });
    for (int round = 0; round < 20; ++round)
    {
        // Taken before the command is queued: read afterwards, it could already include the update
        // and the wait would never see it grow.
        const uint64_t before = mesh->revision();
        ASSERT_TRUE(backend->queueEmptyCommand(handles[round % 2]));
        ASSERT_TRUE(orvex::test::WaitUntil([&] { return mesh->revision() > before; }));
    }
    // The updates may finish before the reader has had many turns; this keeps it running until it
    // has made at least 21 reads.
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return reads.load() > 20; }));
    stop.store(true);
    reader.join();
    EXPECT_EQ(faults.load(), 0u);
}

TEST(MeshThreads, TriangulationsRunSideBySide)
{
    KitVector<Vec2F> clouds[2];
    std::mt19937 random(11);
    std::uniform_real_distribution<float> across(-1, 1);
    for (KitVector<Vec2F>& cloud : clouds)
        for (int i = 0; i < 3000; ++i)
            cloud.pushBack(Vec2F{{across(random), across(random)}});
    // Each cloud's result with no other triangulation running, kept as the reference for the
    // threads.
    std::vector<uint16_t> alone[2];
    for (int c = 0; c < 2; ++c)
    {
        KitVector<uint16_t> indices;
        ASSERT_TRUE(DelaunayTriangulate2D(clouds[c], indices));
        alone[c].assign(indices.begin(), indices.end());
    }
    std::atomic<int> differing{0};
    std::vector<std::thread> threads;
    // Each thread captures c by value because the loop changes it while the threads run; the
    // clouds and references are shared and only read.
    for (int c = 0; c < 2; ++c)
        threads.emplace_back(
            [&, c]
            {
                for (int round = 0; round < 5; ++round)
                {
                    KitVector<uint16_t> indices;
                    const bool built = DelaunayTriangulate2D(clouds[c], indices);
                    // The index lists must match element by element, so the same triangles in
                    // another order count as differing, as does a failed call.
                    if (!built || std::vector<uint16_t>(indices.begin(), indices.end()) != alone[c])
                        differing.fetch_add(1);
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(differing.load(), 0);
}
