/*
 * Takes screenshots of a small GL framebuffer and checks the PNG files that come out, pixel by
 * pixel. RequestScreenshot stores a name and a factor, CaptureScreenshotNow reads or renders the
 * image, and a separate writer stores the file, which is why WaitForScreenshotWriter must come
 * before a file or its log is examined. Factor 1 reads the screen once; a larger factor renders
 * the on-screen cameras in several slightly shifted passes and interleaves the results. Recording
 * cameras, textures and a device that can fail on demand show what happened during the passes and
 * whether everything was put back.
 */
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Platform/Folders.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRegistry.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Player/Screenshot.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFolders.h"

namespace
{
// Width and height differ, so an image with its sides swapped would be noticed.
constexpr int kScreenWidth = 8;
constexpr int kScreenHeight = 6;

// The null device that reads the bound framebuffer back through GL, and can
// be told to fail from a given read on.
class ReadbackDevice : public GfxDeviceNull
{
public:
    // Reads are counted from 1, and failFromRead = 3 lets two succeed and fails the third and all
    // after it; 0 means no failure. A failed read leaves the buffer untouched.
    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba) override
    {
        ++reads;
        if (failFromRead != 0 && reads >= failFromRead)
            return false;
        // Rows are written without padding, as the tightly sized buffer expects. GL delivers the
        // bottom row first, so the file writer has to turn the image over.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(left, bottom, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return glGetError() == GL_NO_ERROR;
    }
    int reads = 0;
    int failFromRead = 0;
};

// A texture with mip maps as the texture classes will have them.
class MippedTexture : public Texture
{
public:
    MippedTexture(bool mipMaps) : Texture(kMemTexture, kCreateDefault), m_MipMaps(mipMaps) {}
    TextureDimension GetDimension() const override { return kTexDim2D; }
    bool HasMipMap() const override { return m_MipMaps; }
    // Counts how often the settings were pushed, which should be twice per capture for a changed
    // texture: once for the new bias and once for the old one.
    void ApplySettings() override { ++applied; }
    int applied = 0;

private:
    bool m_MipMaps;
};

// Built with placement new in labelled engine memory, so it has to be released with
// DestroySingleObject and not with delete. The filter and bias are set before a capture looks at
// them.
MippedTexture* MakeTexture(bool mipMaps, int filter, float bias)
{
    void* memory = AllocateWithLabel(sizeof(MippedTexture), 16, kMemTexture, kAllocateOptionNone, "", __LINE__);
    MippedTexture* texture = new (memory) MippedTexture(mipMaps);
    AllocateAndAssignInstanceID(texture);
    texture->GetSettings().m_FilterMode = filter;
    texture->GetSettings().m_MipBias = bias;
    return texture;
}

// One entry per Render() call, so the index in passes is the number of the pass.
struct PassRecord
{
    float shiftX;  // pixels, from the automatic projection
    float shiftY;
    float trilinearBias;
    int minAniso;
    int maxAniso;
};

// Fills the screen with a colour that tells the pass apart and records what
// the pass rendered with.
class RecordingCamera : public Camera
{
public:
    void Render() override
    {
        // A second camera with the same viewport and projection type supplies the projection
        // without any shift, so the difference between the two is what the capture added.
        Camera automatic;
        automatic.SetScreenViewportRect(GetScreenViewportRect());
        automatic.SetOrthographic(GetOrthographic());
        const Matrix4x4f& base = automatic.GetProjectionMatrix();
        const Matrix4x4f& now = GetProjectionMatrix();
        const Rectf& pixels = GetScreenViewportRect();
        PassRecord record;
        // Matrices are stored column by column. A perspective offset sits in elements 8 and 9,
        // which are multiplied by z and then divided by -z, so it acts with the opposite sign of
        // the orthographic translation in 12 and 13. The sign makes both cameras report the same
        // shift.
        const int column = GetOrthographic() ? 12 : 8;
        const float sign = GetOrthographic() ? -1.0f : 1.0f;
        // Clip space is 2 units wide, so half the viewport width converts to pixels. At width 8, a
        // perspective difference of -0.125 gives -0.125 * 8 * 0.5 = -0.5 pixels.
        record.shiftX = sign * (now[column] - base[column]) * pixels.width * 0.5f;
        record.shiftY = sign * (now[column + 1] - base[column + 1]) * pixels.height * 0.5f;
        record.trilinearBias = watched != nullptr ? watched->GetSettings().m_MipBias : 0.0f;
        GetAnisoLimits(record.minAniso, record.maxAniso);
        passes.push_back(record);
        // Taken after the push, so passes count from 1 and clear to red 40, 80, 120 and 160. The
        // clear fills the whole framebuffer, so the camera that renders last decides the colour.
        const float pass = static_cast<float>(passes.size());
        glClearColor(pass * 40.0f / 255.0f, 0.5f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    std::vector<PassRecord> passes;
    const Texture* watched = nullptr;
};

int g_OverlayRuns = 0;
void CountOverlayRun()
{
    ++g_OverlayRuns;
}

class Screenshot : public ::testing::Test
{
protected:
    // A failed ASSERT here keeps the test body from running, so tests can rely on a current
    // context, a complete framebuffer and a writable Documents folder.
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::MakeTestGLContextCurrent());
        m_Framebuffer = std::make_unique<orvex::test::TestFramebuffer>(kScreenWidth, kScreenHeight);
        ASSERT_TRUE(m_Framebuffer->IsComplete());
        // The device in use before is remembered, because m_Device is a member and must not stay
        // installed once the fixture is destroyed.
        m_Previous = GetGfxDevicePtr();
        SetGfxDevice(&m_Device);
        GetCameraRegistryPtr()->SetWindowRect(Rectf(0, 0, kScreenWidth, kScreenHeight));
        SetDocumentsPath(orvex::test::TestPath("Documents").c_str());
        ASSERT_TRUE(orvex::test::WriteTestFile(orvex::test::TestPath("Documents/.keep"), ""));
    }
    void TearDown() override
    {
        // The writer may still be busy with a file under Documents, so it has to finish before
        // that path is withdrawn.
        WaitForScreenshotWriter();
        SetGfxDevice(m_Previous);
        SetDocumentsPath(nullptr);
    }

    // The file's pixels, top row first.
    std::vector<uint8_t> ReadShot(const std::string& path, int& width, int& height, int* channels = nullptr)
    {
        // The file is stored in the background; read too early, it could be missing or incomplete.
        WaitForScreenshotWriter();
        const std::string bytes = orvex::test::ReadTestFile(path);
        std::vector<uint8_t> rgba;
        width = height = 0;
        // A missing or undecodable file gives an empty vector, which a test sees as a wrong size.
        // The decoded pixels have four bytes each, whatever the file holds; channels tells what
        // was stored.
        if (!orvex::test::DecodePng(std::vector<uint8_t>(bytes.begin(), bytes.end()), width, height, rgba, channels))
            rgba.clear();
        return rgba;
    }

    ReadbackDevice m_Device;
    GfxDevice* m_Previous = nullptr;
    std::unique_ptr<orvex::test::TestFramebuffer> m_Framebuffer;
};

TEST_F(Screenshot, FactorOneWritesTheScreenAsAnUprightRGBFile)
{
    // Bottom half red, top half blue, one green pixel in the top-left corner.
    m_Framebuffer->Clear(1, 0, 0, 1);
    glEnable(GL_SCISSOR_TEST);
    // GL counts rows from the bottom: the blue half starts at row 3 and the green pixel lies in
    // row 5. In the file it must be the first pixel of the first row; an image left upside down
    // would have red there.
    glScissor(0, kScreenHeight / 2, kScreenWidth, kScreenHeight / 2);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, kScreenHeight - 1, 1, 1);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    // Factor 0 must behave like factor 1: a single read and an image of the screen's own size.
    for (int factor : {1, 0})
    {
        const std::string name = "shot" + std::to_string(factor) + ".png";
        EXPECT_FALSE(IsScreenshotPending());
        RequestScreenshot(name.c_str(), factor);
        ASSERT_TRUE(IsScreenshotPending());
        m_Device.reads = 0;
        CaptureScreenshotNow();
        EXPECT_FALSE(IsScreenshotPending());
        EXPECT_EQ(m_Device.reads, 1);

        int width = 0, height = 0, channels = 0;
        const std::vector<uint8_t> rgba = ReadShot(orvex::test::TestPath("Documents/" + name), width, height, &channels);
        ASSERT_EQ(width, kScreenWidth);
        ASSERT_EQ(height, kScreenHeight);
        EXPECT_EQ(channels, 3) << "stored without alpha";
        // Steps by four bytes per pixel and returns the first three, leaving out the alpha.
        auto pixel = [&](int x, int y) { return std::vector<uint8_t>(&rgba[(y * width + x) * 4], &rgba[(y * width + x) * 4 + 3]); };
        EXPECT_EQ(pixel(0, 0), (std::vector<uint8_t>{0, 255, 0}));
        EXPECT_EQ(pixel(1, 0), (std::vector<uint8_t>{0, 0, 255}));
        EXPECT_EQ(pixel(3, kScreenHeight - 1), (std::vector<uint8_t>{255, 0, 0}));
    }
}

// The two cameras cover both ways a projection can come about. The perspective one is calculated
// and must be calculated again afterwards, while the orthographic one was set by hand and must get
// exactly that matrix back.
TEST_F(Screenshot, FactorTwoRendersFourShiftedPassesAndPutsEverythingBack)
{
    RecordingCamera perspective;
    perspective.SetScreenViewportRect(Rectf(0, 0, kScreenWidth, kScreenHeight));
    RecordingCamera orthographic;
    orthographic.SetScreenViewportRect(Rectf(0, 0, kScreenWidth, kScreenHeight));
    orthographic.SetOrthographic(true);
    Matrix4x4f handSet;
    handSet.SetOrtho(-1, 1, -1, 1, 0.1f, 10);
    orthographic.SetProjectionMatrix(handSet);
    GetCameraRegistryPtr()->AddOnscreenCamera(&perspective);
    GetCameraRegistryPtr()->AddOnscreenCamera(&orthographic);
    const Matrix4x4f perspectiveBefore = perspective.GetProjectionMatrix();

    MippedTexture* trilinear = MakeTexture(true, kTexFilterTrilinear, 0.25f);
    MippedTexture* bilinear = MakeTexture(true, kTexFilterBilinear, 0.5f);
    MippedTexture* plain = MakeTexture(false, kTexFilterTrilinear, 0.0f);
    perspective.watched = trilinear;
    int minAniso = 0, maxAniso = 0;
    GetAnisoLimits(minAniso, maxAniso);
    // An unusual pair, so that restored limits can be told from the 16 and 16 used during the
    // passes.
    SetAnisoLimits(2, 9);
    GetPlayerLoopCallbacks().slots[kCanvasRenderOverlays] = &CountOverlayRun;
    g_OverlayRuns = 0;
    const int repaints = GetGUIManagerPtr()->GetRepaintCount();

    RequestScreenshot("super.png", 2);
    CaptureScreenshotNow();

    ASSERT_EQ(perspective.passes.size(), 4u);
    ASSERT_EQ(orthographic.passes.size(), 4u);
    // With factor 2 the sample moves in steps of half a pixel, columns first: passes 0 and 1 share
    // the row offset -0.5, passes 2 and 3 have 0. The last pass is not shifted at all.
    const float expected[4][2] = {{-0.5f, -0.5f}, {0.0f, -0.5f}, {-0.5f, 0.0f}, {0.0f, 0.0f}};
    for (int pass = 0; pass < 4; ++pass)
        for (const RecordingCamera* camera : {&perspective, &orthographic})
        {
            EXPECT_NEAR(camera->passes[pass].shiftX, expected[pass][0], 1e-4) << pass;
            EXPECT_NEAR(camera->passes[pass].shiftY, expected[pass][1], 1e-4) << pass;
        }
    // During the passes the trilinear texture's bias is lowered by 2, from 0.25 to -1.75, for
    // sharper mip levels in the larger image.
    EXPECT_FLOAT_EQ(perspective.passes[0].trilinearBias, 0.25f - 2.0f);
    EXPECT_EQ(perspective.passes[0].minAniso, 16);
    EXPECT_EQ(perspective.passes[0].maxAniso, 16);
    // The overlays and the GUI have to be drawn in every pass, or they would appear in only some
    // of the interleaved pixels.
    EXPECT_EQ(g_OverlayRuns, 4);
    EXPECT_EQ(GetGUIManagerPtr()->GetRepaintCount(), repaints + 4);

    // Restored.
    EXPECT_FLOAT_EQ(trilinear->GetSettings().m_MipBias, 0.25f);
    EXPECT_FLOAT_EQ(bilinear->GetSettings().m_MipBias, 0.5f);
    EXPECT_FLOAT_EQ(plain->GetSettings().m_MipBias, 0.0f);
    // One call for the lowered bias and one for the restored bias; a bias put back without
    // ApplySettings would not take effect.
    EXPECT_EQ(trilinear->applied, 2);
    GetAnisoLimits(minAniso, maxAniso);
    EXPECT_EQ(minAniso, 2);
    EXPECT_EQ(maxAniso, 9);
    EXPECT_TRUE(perspective.IsImplicitProjection());
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_FLOAT_EQ(perspective.GetProjectionMatrix()[i], perspectiveBefore[i]) << i;
        EXPECT_FLOAT_EQ(orthographic.GetProjectionMatrix()[i], handSet[i]) << i;
    }
    EXPECT_FALSE(orthographic.IsImplicitProjection()) << "a projection set by hand stays";

    // The orthographic camera cleared last: pass p left red 40 * p in every
    // pixel it owns, column offset i and row offset j of pass j * 2 + i.
    int width = 0, height = 0;
    const std::vector<uint8_t> rgba = ReadShot(orvex::test::TestPath("Documents/super.png"), width, height);
    ASSERT_EQ(width, kScreenWidth * 2);
    ASSERT_EQ(height, kScreenHeight * 2);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // The file starts with the top row and the passes count from the bottom. For x = 3, y
            // = 10 in the 12 rows, rowFromBottom is 1, so pass = 1 * 2 + 1 + 1 = 4 and red must be
            // 160.
            const int rowFromBottom = height - 1 - y;
            const int pass = (rowFromBottom % 2) * 2 + (x % 2) + 1;
            ASSERT_NEAR(rgba[(y * width + x) * 4], pass * 40, 1) << x << "," << y;
        }

    GetPlayerLoopCallbacks().slots[kCanvasRenderOverlays] = nullptr;
    // The cameras are locals, so they leave the global registry before they go out of scope.
    GetCameraRegistryPtr()->RemoveCamera(&perspective);
    GetCameraRegistryPtr()->RemoveCamera(&orthographic);
    for (MippedTexture* texture : {trilinear, bilinear, plain})
        DestroySingleObject(texture);
    SetAnisoLimits(minAniso, maxAniso);
}

// A camera that goes during the passes (the GUI and callbacks run between
// them) is left alone from then on; the others are served and put back, and
// the shot is written. A factor whose image would pass the largest side is
// refused before anything is rendered.
RecordingCamera* g_Doomed = nullptr;
// Runs from the overlay slot, so the camera goes after it has rendered its first pass. The slot is
// called again in later passes, which the null check turns into nothing. The camera leaves the
// registry before it is deleted.
void DestroyDoomedCamera()
{
    if (g_Doomed == nullptr)
        return;
    GetCameraRegistryPtr()->RemoveCamera(g_Doomed);
    delete g_Doomed;
    g_Doomed = nullptr;
}

TEST_F(Screenshot, ACameraGoneDuringThePassesIsNotTouchedAndHugeFactorsAreRefused)
{
    // An object that is no texture, under the number of the temporary
    // allocation label: the capture's saved lists hold only what it saved.
    Object* notTexture =
        Object::Produce(ClassNameToID("Mesh"), static_cast<InstanceID>(kMemTempAlloc), kMemBaseObject, kCreateDefault);
    ASSERT_NE(nullptr, notTexture);
    RecordingCamera kept;
    kept.SetScreenViewportRect(Rectf(0, 0, kScreenWidth, kScreenHeight));
    const Matrix4x4f before = kept.GetProjectionMatrix();
    g_Doomed = new RecordingCamera();
    g_Doomed->SetScreenViewportRect(Rectf(0, 0, kScreenWidth, kScreenHeight));
    // The doomed camera is registered ahead of the kept one, so its entry disappears from in front
    // of a camera that still has passes to render.
    GetCameraRegistryPtr()->AddOnscreenCamera(g_Doomed);
    GetCameraRegistryPtr()->AddOnscreenCamera(&kept);
    GetPlayerLoopCallbacks().slots[kCanvasRenderOverlays] = &DestroyDoomedCamera;

    RequestScreenshot("gone.png", 2);
    CaptureScreenshotNow();
    EXPECT_EQ(nullptr, g_Doomed);
    EXPECT_EQ(4u, kept.passes.size());
    EXPECT_TRUE(kept.IsImplicitProjection());
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(kept.GetProjectionMatrix()[i], before[i]) << i;
    int width = 0, height = 0;
    // 16 x 12 pixels with four bytes each, 768 in all, show that the shot was completed despite
    // the lost camera.
    EXPECT_EQ(kScreenWidth * 2 * kScreenHeight * 2 * 4,
              static_cast<int>(ReadShot(orvex::test::TestPath("Documents/gone.png"), width, height).size()));

    // The first factor makes the width 8 * 2^28 = 2^31, one more than a signed 32-bit int can
    // hold, so a wrapped product must not slip past the limit. The second is the smallest that is
    // too large: 2049 * 8 = 16392, above 16384.
    for (const int factor : {1 << 28, 16384 / kScreenWidth + 1})
    {
        orvex::test::LogCapture log;
        kept.passes.clear();
        RequestScreenshot("huge.png", factor);
        CaptureScreenshotNow();
        EXPECT_FALSE(IsScreenshotPending());
        EXPECT_EQ(1u, log.CountContaining("Failed to capture screen shot")) << factor;
        // The refusal comes before the first pass, so the camera was not rendered at all.
        EXPECT_TRUE(kept.passes.empty()) << factor;
    }
    GetPlayerLoopCallbacks().slots[kCanvasRenderOverlays] = nullptr;
    GetCameraRegistryPtr()->RemoveCamera(&kept);
    DestroySingleObject(notTexture);
}

TEST_F(Screenshot, FailedReadsAndWritesAreReportedAndDropTheRequest)
{
    RecordingCamera camera;
    camera.SetScreenViewportRect(Rectf(0, 0, kScreenWidth, kScreenHeight));
    GetCameraRegistryPtr()->AddOnscreenCamera(&camera);
    const Matrix4x4f before = camera.GetProjectionMatrix();
    int minAniso = 0, maxAniso = 0;
    GetAnisoLimits(minAniso, maxAniso);

    // The first row fails the single read of an ordinary shot. The second fails the third of four
    // passes, when cameras and limits have already been changed and must still be put back.
    const struct
    {
        int factor;
        int failFromRead;
    } cases[] = {{1, 1}, {2, 3}};
    for (const auto& c : cases)
    {
        orvex::test::LogCapture log;
        m_Device.reads = 0;
        m_Device.failFromRead = c.failFromRead;
        RequestScreenshot("failed.png", c.factor);
        CaptureScreenshotNow();
        WaitForScreenshotWriter();
        EXPECT_FALSE(IsScreenshotPending());
        EXPECT_EQ(log.CountContaining("Failed to capture screen shot"), 1u) << c.factor;
        // An empty result means that no file was left behind by the failed capture.
        EXPECT_EQ(orvex::test::ReadTestFile(orvex::test::TestPath("Documents/failed.png")), "");
        int nowMin = 0, nowMax = 0;
        GetAnisoLimits(nowMin, nowMax);
        EXPECT_EQ(nowMin, minAniso);
        EXPECT_EQ(nowMax, maxAniso);
        for (int i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(camera.GetProjectionMatrix()[i], before[i]);
    }
    // The reads must work again, so that the next failure comes from storing the file alone.
    m_Device.failFromRead = 0;

    orvex::test::LogCapture log;
    RequestScreenshot(orvex::test::TestPath("no such folder/shot.png").c_str(), 1);
    CaptureScreenshotNow();
    // The message about storing comes from the writer, so the log is complete only after it has
    // finished.
    WaitForScreenshotWriter();
    EXPECT_EQ(log.CountContaining("Failed to store screen shot"), 1u);
    EXPECT_EQ(log.CountContaining("Failed to capture screen shot"), 0u);

    // Nothing pending: nothing happens.
    m_Device.reads = 0;
    // The earlier request was dropped although it failed, so there is none left to retry and the
    // device is not read.
    CaptureScreenshotNow();
    EXPECT_EQ(m_Device.reads, 0);
    GetCameraRegistryPtr()->RemoveCamera(&camera);
}
}
