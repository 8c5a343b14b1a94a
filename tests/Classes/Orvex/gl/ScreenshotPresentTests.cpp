/*
 * Checks two things that happen at present: a pending screenshot is taken from the surface, and
 * the device's counters are copied into the shell's frame record. The screenshot fixture shrinks
 * the main surface to 16 x 12, draws a frame of two colours through the engine's render targets,
 * presents it and decodes the PNG that was written. Surface, device and callback are shared by the
 * whole process, so both parts put back what they change.
 */
#include <GLES3/gl3.h>

#include <gtest/gtest.h>

#include "Classes/Orvex/RenderingGLES.h"
#include "Classes/Orvex/RenderingShell.h"
#include "GLShellFixture.h"
#include "Platform/Folders.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Textures/DrawingHelpers.h"
#include "Runtime/Player/Screenshot.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TestFolders.h"

using namespace orvex::test;

namespace
{
// The present of a surface that allows capture takes the pending screenshot
// from what the frame drew.
class ScreenshotPresent : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartGLShell();
        RenderingSurfaceParams params = DefaultParams();
        params.renderW = 16;
        params.renderH = 12;
        MainDisplay().RecreateSurface(params);
        SetDocumentsPath(TestPath("Documents").c_str());
        // A placeholder file, so that the Documents folder exists before a screenshot is written
        // into it.
        ASSERT_TRUE(WriteTestFile(TestPath("Documents/.keep"), ""));
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, 16, 12));
    }
    void TearDown() override
    {
        // The writer may still be busy with a file under the documents path, so it has to finish
        // before the path is taken away.
        WaitForScreenshotWriter();
        SetDocumentsPath(nullptr);
        MainSurface().allowScreenshot = 0;
        MainDisplay().RecreateSurface(DefaultParams());
    }
    // Draws the frame: green below row 6, red above, and presents it.
    void DrawAndPresent()
    {
        OrvexDisplaySurfaceGLES& s = MainSurface();
        GfxDeviceGLES* device = GetGfxDeviceGLES();
        SetRenderTargetsFromSurfaces(*device, s.renderingColorBuffer, s.renderingDepthBuffer);
        // Setting the targets only marks them as pending. They are applied here because the plain
        // GL clears below act on whatever framebuffer is bound.
        device->GetRenderTargetState().ApplyPendingTargets();
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // The scissor limits the second clear to part of the frame. GL counts rows from the
        // bottom, so rows 0 to 5 turn green and 6 to 11 stay red. It is switched off again so that
        // it does not clip the present.
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 16, 6);
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        PreparePresentGLES(&s);
    }
    // Waits for the writer before reading, since the file may not be complete when the present
    // returns. Gives the pixels as RGBA, four bytes each, top row first.
    std::vector<uint8_t> Shot(const std::string& name, int& width, int& height)
    {
        WaitForScreenshotWriter();
        const std::string bytes = ReadTestFile(TestPath("Documents/" + name));
        std::vector<uint8_t> rgba;
        width = height = 0;
        DecodePng(std::vector<uint8_t>(bytes.begin(), bytes.end()), width, height, rgba);
        return rgba;
    }
};

TEST_F(ScreenshotPresent, FactorOneAndTwoWriteThePresentedSurface)
{
    RequestScreenshot("held.png", 1);
    DrawAndPresent();
    EXPECT_TRUE(IsScreenshotPending()) << "a surface that does not allow capture keeps the request";

    MainSurface().allowScreenshot = 1;
    for (int factor : {1, 2})
    {
        const std::string name = "present" + std::to_string(factor) + ".png";
        RequestScreenshot(name.c_str(), factor);
        DrawAndPresent();
        EXPECT_FALSE(IsScreenshotPending());
        int width = 0, height = 0;
        const std::vector<uint8_t> rgba = Shot(name, width, height);
        // Factor 1 gives 16 x 12 and factor 2 gives 32 x 24.
        ASSERT_EQ(width, 16 * factor);
        ASSERT_EQ(height, 12 * factor);
        // Top row red, bottom row green: the file is upright.
        EXPECT_EQ(rgba[0], 255);
        EXPECT_EQ(rgba[1], 0);
        // Offset of the last pixel. At factor 1 it is (11 * 16 + 15) * 4 = 764, the final four of
        // 768 bytes.
        const size_t bottom = static_cast<size_t>((height - 1) * width + width - 1) * 4;
        EXPECT_EQ(rgba[bottom], 0);
        EXPECT_EQ(rgba[bottom + 1], 255);
    }
}
}

namespace
{
OrvexFrameStats g_Presented;
int g_Presents = 0;
void KeepPresented(const OrvexFrameStats* stats)
{
    // Copied by value, so that the checks made after the present do not depend on how long the
    // pointer stays valid.
    g_Presented = *stats;
    ++g_Presents;
}
}

// The device's counters reach the shell's frame record at present time,
// each in its place.
TEST(ScreenshotPresentStats, TheFrameRecordTakesTheDevicesCounters)
{
    StartGLShell();
    g_Presents = 0;
    GfxDeviceStats& stats = GetGfxDevice().GetFrameStats();
    const GfxDeviceStats saved = stats;
    // The planted values all differ, so a counter that lands in the wrong slot fails its check.
    stats.shellCounter1 = 71;
    stats.clearTicks = 72;
    stats.batches = 3;
    stats.shellCounter0 = 73;
    stats.drawCalls = 4;
    stats.primitives = 5;
    stats.vertices = 6;
    stats.dynamicBatchTicks = 74;
    // The order here is the order of the record's device array: dynamicBatches gets 100 and must
    // arrive in device[0], staticBatchVertices gets 107 and must arrive in device[7].
    int32_t* batching[] = {&stats.dynamicBatches,        &stats.dynamicBatchedObjects, &stats.dynamicBatchPrimitives,
                           &stats.dynamicBatchVertices,  &stats.staticBatches,         &stats.staticBatchedObjects,
                           &stats.staticBatchPrimitives, &stats.staticBatchVertices};
    for (int i = 0; i < 8; ++i)
        *batching[i] = 100 + i;
    OrvexSetPresentCallback(&KeepPresented);
    GetGfxDevice().PresentFrame();
    // Callback and counters are put back before the first ASSERT, which would leave the test at
    // once on failure.
    OrvexSetPresentCallback(nullptr);
    stats = saved;
    ASSERT_EQ(1, g_Presents);
    EXPECT_EQ(71u, g_Presented.timings[7]);
    EXPECT_EQ(72u, g_Presented.timings[8]);
    EXPECT_EQ(3, g_Presented.counts1[1]);
    EXPECT_EQ(73u, g_Presented.value1);
    EXPECT_EQ(4, g_Presented.counts2[0]);
    EXPECT_EQ(5, g_Presented.counts2[1]);
    EXPECT_EQ(6, g_Presented.counts2[2]);
    EXPECT_EQ(74u, g_Presented.value2);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(100 + i, g_Presented.device[i]) << i;
}
