// Terrain construction where threads meet: resets and new initial areas
// asked for from a second thread while passes run on the first, and the
// meshes read from a third; the construction's lock holds for whole passes
// (taken before each mesh buffer's own), so every request lands between
// passes and the last one asked for is the one in force after the next.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Tracking/SLAMMap/ReconstructionMesh.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SmartTerrain/Terrain/TerrainConstruction.h"
#include "tests/Tracking/SmartTerrain/TerrainFixtures.h"
#include "tests/support/TrueMapSnapshots.h"
#include "tests/support/WaitUntil.h"

namespace
{
using namespace VRIX;
using namespace orvex::test;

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
    std::atomic<int> passes{0};
    std::thread passer([&] {
        // Passes until the requests are over, then one more: it takes the last.
        while (!requestsDone.load(std::memory_order_acquire))
        {
            if (passes.load(std::memory_order_relaxed) % 2 == 0)
                construction.update(*pinned.snapshot());
            else
                construction.updateWithoutMap();
            passes.fetch_add(1, std::memory_order_release);
        }
        construction.update(*pinned.snapshot());
    });
    std::thread reader([&] {
        while (!requestsDone.load(std::memory_order_acquire))
            for (const SmartPtr<MeshBuffer>& mesh : construction.allMeshes)
                EXPECT_EQ(mesh->vertexCount(), 0u);
    });
    for (int round = 0; round < 40; ++round)
    {
        // Each request waits for a pass after the one before, so requests
        // and passes interleave.
        const int seen = passes.load(std::memory_order_acquire);
        ASSERT_TRUE(orvex::test::WaitUntil([&] { return passes.load(std::memory_order_acquire) > seen; }));
        if (round % 2 == 0)
            construction.requestReset();
        else
        {
            const float shifted[3] = {low[0] + 0.02f * round, low[1], 0}, top[3] = {high[0] + 0.02f * round, high[1], 0.02f};
            EXPECT_TRUE(construction.setInitialArea(shifted, top, kIdentityPose, 1000.0f));
        }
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
}
