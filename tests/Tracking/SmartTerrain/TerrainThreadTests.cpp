// Terrain construction where threads meet: resets and new initial areas
// asked for from a second thread while passes run on the first, and the
// meshes read from a third; the construction's lock holds for whole passes
// (taken before each mesh buffer's own), so every request lands between
// passes and the last one asked for is the one in force after the next.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SmartTerrain/Terrain/PropStage.h"
#include "Tracking/SmartTerrain/Terrain/TerrainConstruction.h"
#include "Tracking/Image/Graph/AttributeMapInfo.h"
#include "tests/Tracking/SmartTerrain/TerrainFixtures.h"
#include "tests/Tracking/SmartTerrain/TerrainGraphRig.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/TrueMapSnapshots.h"
#include "tests/support/WaitUntil.h"

namespace
{
using namespace VRIX;
using namespace orvex::test;

// A mesh copied under its lock is a whole one: its triangles and outline
// name its vertices, every vertex has its normal, the outline is closed.
void ExpectWholeMesh(const MeshBuffer& mesh)
{
    MeshBufferContents contents;
    mesh.read(contents);
    const MeshChannels& table = *contents.triangles;
    const uint64_t vertices = table.positions.size() / 3;
    EXPECT_EQ(table.shortIndices.size() % 3, 0u);
    if (!table.shortIndices.empty())
    {
        EXPECT_EQ(table.normals.size(), table.positions.size());
    }
    for (uint16_t i : table.shortIndices)
        EXPECT_LT(i, vertices);
    const std::vector<uint16_t>& outline = contents.lines->shortIndices;
    if (!outline.empty())
    {
        EXPECT_EQ(outline.front(), outline.back());
    }
    for (uint16_t i : outline)
        EXPECT_LT(i, vertices);
}

TEST(TerrainConstructionThreads, ResetsAndAreasFromAnotherThreadLandBetweenPasses)
{
    TrueMapContents contents;
    for (int32_t k = 0; k < 3; ++k)
    {
        DownwardView view;
        view.x0 = 0.2 * k;
        view.altitude = 0.4;
        contents.keyframes.push_back(TrueDownwardKeyframe(view, int64_t(k + 1) * 1000000000, kPixelFormatNV12,
                                                          [](double x, double, uint8_t rgb[3]) {
                                                              rgb[0] = static_cast<uint8_t>(120 + 60 * std::sin(40 * x));
                                                              rgb[1] = 140;
                                                              rgb[2] = 90;
                                                          }));
    }
    PinnedTrueMap pinned(contents, "SmartTerrainBuilder");
    ASSERT_NE(pinned.snapshot(), nullptr);
    TerrainParameters parameters;
    TerrainConstruction construction(&parameters);
    const float low[3] = {-0.05f, -0.05f, 0}, high[3] = {0.05f, 0.05f, 0.02f};
    ASSERT_TRUE(construction.setInitialArea(low, high, kIdentityPose, 1000.0f));

    std::atomic<bool> requestsDone{false};
    // served: the count of requests made when the last pass began.
    std::atomic<int> passes{0}, requests{0}, served{-1};
    // A few passes per request and a few reads per pass, each beside the
    // other: a thread that ran freely while a loaded machine held the
    // requests off made hundreds of passes and tens of thousands of reads
    // more (ten times the test's time under ThreadSanitizer).
    constexpr int kPassesPerRequest = 4, kReadsPerPass = 16;
    std::thread passer([&] {
        // Passes until the requests are over, then one more: it takes the last.
        int request = -1, made = 0;
        while (!requestsDone.load(std::memory_order_acquire))
        {
            const int now = requests.load(std::memory_order_acquire);
            if (now != request)
            {
                request = now;
                made = 0;
            }
            if (made == kPassesPerRequest)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (passes.load(std::memory_order_relaxed) % 2 == 0)
                construction.update(*pinned.snapshot());
            else
                construction.updateWithoutMap();
            ++made;
            served.store(now, std::memory_order_release);
            passes.fetch_add(1, std::memory_order_release);
        }
        construction.update(*pinned.snapshot());
    });
    std::thread reader([&] {
        int pass = -1, reads = 0;
        while (!requestsDone.load(std::memory_order_acquire))
        {
            const int now = passes.load(std::memory_order_acquire);
            if (now != pass)
            {
                pass = now;
                reads = 0;
            }
            if (reads == kReadsPerPass)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            for (const SmartPtr<MeshBuffer>& mesh : construction.allMeshes)
                ExpectWholeMesh(*mesh);
            ++reads;
        }
    });
    for (int round = 0; round < 40; ++round)
    {
        // Each request waits for a pass after the one before, so requests
        // and passes interleave.
        const int made = requests.load(std::memory_order_relaxed);
        ASSERT_TRUE(orvex::test::WaitUntil([&] { return served.load(std::memory_order_acquire) >= made; }));
        if (round % 2 == 0)
            construction.requestReset();
        else
        {
            const float shifted[3] = {low[0] + 0.02f * round, low[1], 0}, top[3] = {high[0] + 0.02f * round, high[1], 0.02f};
            EXPECT_TRUE(construction.setInitialArea(shifted, top, kIdentityPose, 1000.0f));
        }
        requests.fetch_add(1, std::memory_order_release);
    }
    requestsDone.store(true, std::memory_order_release);
    passer.join();
    reader.join();
    // The last area (round 39) is in force; no request is left.
    EXPECT_EQ(construction.resetRequested, 0);
    EXPECT_EQ(construction.initialAreaPending, 0);
    EXPECT_FLOAT_EQ(construction.occluderBox[0], low[0] + 0.02f * 39);
    EXPECT_GT(construction.processedKeyframes + construction.lastRevision, 0u);
}

// Prop pieces rewritten on one thread (one prop, then two, in turn) and
// copied under the buffer's lock on another: always a whole set, one piece
// on odd revisions and two on even ones, each a whole box.
TEST(TerrainConstructionThreads, PropPiecesAreReadWholeWhileTheyAreRewritten)
{
    GridGeometry grid;
    PropStageContext context(&grid);
    TerrainProp prop;
    for (int i = 0; i < 3; ++i)
    {
        PlanePoint p;
        p.candidate = 1;
        prop.points.pushBack(p);
    }
    prop.box.halfExtents[0] = prop.box.halfExtents[1] = prop.box.halfExtents[2] = 0.1f;
    SmartPtr<MeshBuffer> mesh(new MeshBuffer(2));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int round = 0; round < 400; ++round)
        {
            context.props.clear();
            for (int k = 0; k <= round % 2; ++k)
                context.props.pushBack(prop);
            context.writePropMeshes(*mesh, 1000.0f);
        }
        done.store(true, std::memory_order_release);
    });
    uint64_t last = 0;
    while (!done.load(std::memory_order_acquire))
    {
        mesh->lock();
        const uint64_t revision = mesh->lockedRevision();
        const KitVector<MeshPiece> pieces = mesh->pieces();
        std::vector<size_t> sizes;
        for (const MeshPiece& piece : pieces)
            sizes.push_back(piece.mainChannels->positions.size());
        mesh->unlock();
        EXPECT_GE(revision, last);
        last = revision;
        if (revision != 0)
        {
            EXPECT_EQ(pieces.size(), revision % 2 == 1 ? 1u : 2u);
        }
        for (size_t size : sizes)
            EXPECT_EQ(size, 72u);
    }
    writer.join();
    EXPECT_EQ(mesh->revision(), 400u);
}
}

namespace
{
// The plane detector's runs on one thread; resets, map handles, the
// triggered switch and forced planes from another: the core's lock and its
// atomics keep every run whole.
TEST(TerrainNodeThreads, DetectorResetsAndHandlesFromAnotherThread)
{
    const TableTopTrueMap truth = MakeTableTopTrueMap(MakeTableTopScene(3));
    TerrainGraph rig;
    ASSERT_TRUE(rig.wired);
    ASSERT_TRUE(rig.makeMap(truth.map, 2));
    rig.publishGravity();
    ASSERT_TRUE(rig.publishSnapshot(truth.map, 3));
    PlaneDetectorCore& core = *rig.detector->core();
    const uint32_t handle = rig.map->map()->handle();
    std::atomic<bool> done{false};
    std::thread runs([&] {
        for (int i = 0; i < 40; ++i)
            rig.detector->step();
        done = true;
    });
    IPlaneDetector* face = rig.detector->findInterface<IPlaneDetector>();
    while (!done)
    {
        core.reset();
        core.setMapHandle(&handle);
        face->setTriggered(1);
        face->forcePlane();
        std::this_thread::yield();
    }
    runs.join();
    EXPECT_GE(core.estimations(), 1u);
}

// The builder's worker woken by notices while ITerrain calls come under its
// processing lock from the test thread.
TEST(TerrainNodeThreads, TerrainCallsUnderTheProcessingLockWhileTheWorkerRuns)
{
    const TableTopTrueMap truth = MakeTableTopTrueMap(MakeTableTopScene(3));
    TerrainGraph rig;
    ASSERT_TRUE(rig.wired);
    ASSERT_TRUE(rig.makeMap(truth.map, 2));
    ITerrain* terrain = rig.builder->findInterface<ITerrain>();
    ASSERT_TRUE(rig.builderNode->setThreaded(true));
    // The worker's first pass attaches it to the mapper.
    rig.builderNode->lockProcessing();
    rig.builderNode->unlockProcessing();
    ASSERT_TRUE(WaitUntil([&] { return rig.builder->timingCount() >= 1; }));
    rig.builderNode->lockProcessing();
    const bool attached = rig.builder->core()->attached();
    rig.builderNode->unlockProcessing();
    ASSERT_TRUE(attached);
    SurfaceArea area;
    area.occluderMax[0] = area.occluderMax[1] = 0.2f;
    area.unitScale = 1000.0f;
    for (int i = 0; i < 30; ++i)
    {
        MapInfo info;
        info.id = rig.map->map()->id();
        info.revision = 100 + i;
        info.modificationTime = KitTimestamp::now();
        PublishMapInfo(rig.graph->store(), rig.graph->attributePool(), info);
        rig.builderNode->lockProcessing();
        terrain->setMode(i % 3 == 0 ? 1 : 0);
        terrain->setArea(area);
        if (i % 4 == 0)
            terrain->requestReset();
        if (i % 7 == 0)
            terrain->clear();
        rig.builderNode->unlockProcessing();
    }
    rig.builderNode->stop();
}
}
