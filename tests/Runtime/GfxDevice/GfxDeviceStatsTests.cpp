/*
 * Checks the frame statistics: the memory of the screen, the batch and pass counters, and the
 * primitives in a given number of elements. The screen and primitive tests call the code directly,
 * while the counters are driven through a device and read from the statistics it keeps.
 */
#include <gtest/gtest.h>

#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "tests/support/RecordingGfxDevice.h"

namespace
{
TEST(GfxDeviceStats, ScreenBytesCountFrontAndEverySampleOfBackAndDepth)
{
    GfxDeviceStats stats;
    stats.SetScreenParams(1024, 768, 4, 4, 4, 4);
    EXPECT_EQ(28311552u, stats.screenBytes);  // 768 x 1024 x (4 + 4 x 8)
    stats.SetScreenParams(1024, 768, -1, -1, -1, -1);
    EXPECT_EQ(4, stats.antiAliasing) << "negative keeps what is stored";
    EXPECT_EQ(28311552u, stats.screenBytes);
    // An anti-aliasing of 0 is stored, unlike -1, and counts as one sample: 100 x 10 x (4 + 2 + 0)
    // = 6000.
    stats.SetScreenParams(100, 10, 4, 2, 0, 0);
    EXPECT_EQ(6000u, stats.screenBytes) << "no anti-aliasing: one sample";
    // A screen far past 32 bits is counted, not wrapped; a negative one is none.
    stats.SetScreenParams(65536, 65536, 4, 4, 4, 1);
    // The cast comes first so that the product is formed in 64 bits; 65536 x 65536 alone no longer
    // fits in 32.
    EXPECT_EQ(uint64_t(65536) * 65536 * 12, stats.screenBytes);
    stats.SetScreenParams(-5, 10, 4, 4, 4, 1);
    EXPECT_EQ(0u, stats.screenBytes);
}

TEST(GfxDeviceStats, ResettingKeepsTheScreenAndTheTimerAndSavingRestoresTheCounters)
{
    orvex::test::RecordingGfxDevice device;
    // A reference to the device's own counters, so each check sees the current values, also after
    // a restore.
    GfxDeviceStats& stats = device.GetFrameStats();
    stats.SetScreenParams(1024, 768, 4, 4, 4, 4);
    stats.timerTotal = 2.5f;
    stats.renderTextureBytes = 99;
    // The arguments are primitives, vertices and objects, and each call counts as one batch.
    device.AddStaticBatchStats(10, 30, 2);
    device.AddDynamicBatchStats(4, 12, 3);
    device.AddSetPassCall();
    EXPECT_EQ(1, stats.staticBatches);
    EXPECT_EQ(2, stats.staticBatchedObjects);
    EXPECT_EQ(10, stats.staticBatchPrimitives);
    EXPECT_EQ(30, stats.staticBatchVertices);
    EXPECT_EQ(3, stats.dynamicBatchedObjects);
    EXPECT_EQ(1, stats.setPassCalls);

    device.SaveStats();
    device.AddStaticBatchStats(100, 300, 20);  // drawing that must not count
    device.AddSetPassCall();
    device.RestoreStats();
    EXPECT_EQ(1, stats.staticBatches);
    EXPECT_EQ(30, stats.staticBatchVertices);
    EXPECT_EQ(1, stats.setPassCalls);

    device.ResetFrameStats();
    EXPECT_EQ(0, stats.staticBatches);
    EXPECT_EQ(0, stats.dynamicBatchVertices);
    EXPECT_EQ(0, stats.setPassCalls);
    EXPECT_EQ(28311552u, stats.screenBytes);
    EXPECT_EQ(2.5f, stats.timerTotal);
    EXPECT_EQ(99u, stats.renderTextureBytes);
}

TEST(GfxDeviceStats, PrimitiveCountsFollowTheTopology)
{
    // Strips give count - 2 triangles or count - 1 lines and must stop at 0 for too few elements,
    // not wrap around. A quad counts as two triangles, an incomplete last line is dropped (7 give
    // 3), and an unknown topology gives 0.
    const struct
    {
        int32_t topology;
        uint32_t count;
        uint32_t primitives;
    } cases[] = {
        {kPrimitiveTriangles, 12, 4}, {kPrimitiveTriangleStrip, 6, 4}, {kPrimitiveTriangleStrip, 1, 0},
        {kPrimitiveQuads, 8, 4},      {kPrimitiveLines, 7, 3},         {kPrimitiveLineStrip, 5, 4},
        {kPrimitiveLineStrip, 0, 0},  {kPrimitivePoints, 9, 9},        {17, 9, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.primitives, GetPrimitiveCount(c.topology, c.count)) << c.topology << " " << c.count;
}
}
