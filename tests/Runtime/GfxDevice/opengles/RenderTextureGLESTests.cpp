/*
 * Clears render textures on an OpenGL ES device and compares the texels that come back, read
 * either through the device or straight from the GL texture behind a texture id. A test begins
 * with Start, which installs the fixture's device as the current one, and takes its textures from
 * Make, which keeps them until TearDown. Drawing means making a texture active and clearing it;
 * where the GL texture itself is read, the target is switched away first. The last check of each
 * test is that GL reports no error.
 */
#include "GLESDeviceFixture.h"
#include "Runtime/GfxDevice/opengles/TextureRecordMap.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Textures/RenderTexture.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
const ColorRGBAf kTargetRed(1, 0, 0, 1), kTargetGreen(0, 1, 0, 1), kTargetBlue(0, 0, 1, 1), kTargetWhite(1, 1, 1, 1);

// The casts truncate, so this is exact for channels of 0 and 1, the values used above. A channel
// of 0.5 would give 127, which a device may store as 128.
std::vector<uint8_t> TargetRgba(const ColorRGBAf& c)
{
    return {uint8_t(c.r * 255), uint8_t(c.g * 255), uint8_t(c.b * 255), uint8_t(c.a * 255)};
}

// Render textures on the OpenGL ES device: what they draw into reads back.
class GLESRenderTexture : public GLESDeviceTest
{
protected:
    bool Start(int level)
    {
        if (StartDevice(level) == nullptr)
            return false;
        SetGfxDevice(device);
        return true;
    }
    void TearDown() override
    {
        // A failed assertion can leave a test with its texture still active, so the target is
        // reset before the textures go, and the textures go before the base class takes down the
        // device.
        if (device != nullptr)
            RenderTexture::SetActive(nullptr);
        held.clear();
        GLESDeviceTest::TearDown();
    }
    RenderTexture& Make(int width, int height, int colorFormat = 0, int depthFormat = 2, int dimension = 2)
    {
        RenderTexture& texture = *held.emplace_back(std::make_unique<ScopedObject<RenderTexture>>())->object;
        texture.SetWidth(width);
        texture.SetHeight(height);
        texture.SetColorFormat(colorFormat);
        texture.SetDepthFormat(depthFormat);
        texture.SetDimension(dimension);
        texture.OnAfterLoad(0);
        return texture;
    }
    // The current target in four quadrants: red bottom left, green bottom
    // right, blue top left, white top right.
    void ClearQuadrants(int size)
    {
        // For a size of 32 the rectangles are 16 wide and start at 0 or 16 on each axis. The size
        // must be even: with 33 the last row and column would stay uncleared.
        const int half = size / 2;
        const struct
        {
            int x, y;
            ColorRGBAf color;
        } quadrants[] = {{0, 0, kTargetRed}, {half, 0, kTargetGreen}, {0, half, kTargetBlue}, {half, half, kTargetWhite}};
        for (const auto& quadrant : quadrants)
        {
            device->SetScissorRect(RectInt{quadrant.x, quadrant.y, half, half});
            device->Clear(1, quadrant.color, 1.0f, 0);
        }
        // Without this, the next clear would still be cut to the top right quadrant.
        device->DisableScissor();
    }
    // Reads the whole texture for one texel, and takes size as both width and height, so it fits
    // square textures only. An id with no record gives an empty vector, which fails the caller's
    // comparison instead of dereferencing null.
    std::vector<uint8_t> Texel(TextureID id, int size, int x, int y)
    {
        const GLESTexture* record = TextureRecordMap::Find(id);
        if (record == nullptr)
            return {};
        const std::vector<uint8_t> pixels = ReadTextureRGBA(record->name, size, size);
        // With size 32, the texel at x 28, y 4 starts at byte (4 * 32 + 28) * 4 = 624.
        const size_t at = (static_cast<size_t>(y) * size + x) * 4;
        return std::vector<uint8_t>(pixels.begin() + at, pixels.begin() + at + 4);
    }

    // Held through pointers, so the references Make returned stay valid when the vector grows.
    std::vector<std::unique_ptr<ScopedObject<RenderTexture>>> held;
};

TEST_F(GLESRenderTexture, AClearedTargetReadsBackWholeAndItsDepthTextureIsComplete)
{
    if (!Start(kGLES20))
        return;
    RenderTexture& texture = Make(64, 64);
    ASSERT_TRUE(RenderTexture::SetActive(&texture));
    EXPECT_TRUE((RectInt{0, 0, 64, 64}) == device->GetViewport());
    const ColorRGBAf teal(0.0f, 0.5f, 0.75f, 1.0f);
    device->Clear(7, teal, 1.0f, 0);
    // The status query below asks GL directly about the bound framebuffer, so the pending target
    // has to be bound first.
    device->GetRenderTargetState().ApplyPendingTargets();
    EXPECT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE), glCheckFramebufferStatus(GL_FRAMEBUFFER));
    std::vector<uint8_t> pixels(64 * 64 * 4);
    ASSERT_TRUE(device->ReadPixels(0, 0, 64, 64, pixels.data()));
    for (size_t i = 0; i < pixels.size(); i += 4)
    {
        ASSERT_EQ(0, pixels[i]) << i;
        // 0.5 * 255 is 127.5 and 0.75 * 255 is 191.25, so a tolerance of one accepts either way of
        // rounding.
        ASSERT_NEAR(128, pixels[i + 1], 1) << i;
        ASSERT_NEAR(191, pixels[i + 2], 1) << i;
        ASSERT_EQ(255, pixels[i + 3]) << i;
    }
    // The depth buffer is a texture under the secondary id where the device
    // has depth-stencil textures.
    if (GetGraphicsCaps().hasDepthStencilTextures)
    {
        EXPECT_TRUE(texture.HasSampleableDepth());
        const GLESTexture* depth = TextureRecordMap::Find(texture.GetSecondaryTextureID());
        ASSERT_NE(nullptr, depth);
        EXPECT_TRUE(glIsTexture(depth->name));
    }
    RenderTexture::SetActive(nullptr);
    EXPECT_EQ(nullptr, RenderTexture::GetActive());
    EXPECT_EQ(device->GetBackBufferColorSurface(), device->GetActiveRenderColorSurface(0));
    EXPECT_EQ(0u, glGetError());
}

TEST_F(GLESRenderTexture, AFourSampleTargetIsResolvedWhenTheTargetChanges)
{
    if (!Start(kGLES30))
        GTEST_SKIP() << "OpenGL ES 3 only";
    ASSERT_GE(GetGraphicsCaps().maxAASamples, 4);
    RenderTexture& texture = Make(32, 32);
    // Set before the texture is first made active, so that its colour surface gets four samples
    // and a separate resolve surface.
    texture.SetAntiAliasing(4);
    ASSERT_TRUE(RenderTexture::SetActive(&texture));
    ASSERT_NE(nullptr, texture.GetResolveSurface());
    EXPECT_EQ(4, texture.GetColorSurface()->samples);
    ClearQuadrants(32);
    // The change of target is what resolves the samples into the texture, so it has to come before
    // the reads. The probes at 4 and 28 lie well inside the quadrants, which meet at 16.
    RenderTexture::SetActive(nullptr);
    EXPECT_EQ(TargetRgba(kTargetRed), Texel(texture.GetTextureID(), 32, 4, 4));
    EXPECT_EQ(TargetRgba(kTargetGreen), Texel(texture.GetTextureID(), 32, 28, 4));
    EXPECT_EQ(TargetRgba(kTargetBlue), Texel(texture.GetTextureID(), 32, 4, 28));
    EXPECT_EQ(TargetRgba(kTargetWhite), Texel(texture.GetTextureID(), 32, 28, 28));
    EXPECT_EQ(0u, glGetError());
}

TEST_F(GLESRenderTexture, DepthAndCubeTargetsAreMadeAndDrawnInto)
{
    if (!Start(kGLES30))
        GTEST_SKIP() << "OpenGL ES 3 only";
    // A native depth texture without a depth buffer gets 16 bits.
    RenderTexture& depth = Make(32, 32, RenderTexture::kFormatDepth, 0);
    {
        LogCapture log;
        ASSERT_TRUE(RenderTexture::SetActive(&depth));
        EXPECT_TRUE(log.Contains("Changing to a 16 bit depth buffer."));
    }
    EXPECT_EQ(1, depth.GetDepthFormat());
    device->Clear(2, kTargetRed, 0.25f, 0);
    device->GetRenderTargetState().ApplyPendingTargets();
    EXPECT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE), glCheckFramebufferStatus(GL_FRAMEBUFFER));
    const GLESTexture* record = TextureRecordMap::Find(depth.GetTextureID());
    ASSERT_NE(nullptr, record) << "the depth surface carries the texture";
    EXPECT_TRUE(glIsTexture(record->name));

    // A cube: each face a target of its own.
    RenderTexture& cube = Make(16, 16, 0, 0, kTexDimCUBE);
    for (int face = 0; face < 6; ++face)
    {
        ASSERT_TRUE(RenderTexture::SetActive(&cube, 0, face));
        // One face differs from the rest, so a clear that lands on the wrong face shows up when
        // faces 2 and 3 are read below.
        device->Clear(1, face == 3 ? kTargetBlue : kTargetGreen, 1.0f, 0);
    }
    RenderTexture::SetActive(nullptr);
    const GLESTexture* cubeRecord = TextureRecordMap::Find(cube.GetTextureID());
    ASSERT_NE(nullptr, cubeRecord);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    for (int face : {2, 3})
    {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face,
                               cubeRecord->name, 0);
        EXPECT_EQ(face == 3 ? TargetRgba(kTargetBlue) : TargetRgba(kTargetGreen), ReadBound(8, 8, 1, 1)) << face;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    // The framebuffer calls above bypassed the device, so its record of the bound state can no
    // longer be relied on.
    device->InvalidateState();
    EXPECT_EQ(0u, glGetError());
}

TEST_F(GLESRenderTexture, GrabPixelsCopiesTheClampedRectangleOfTheCurrentTarget)
{
    if (!Start(kGLES20))
        return;
    RenderTexture& texture = Make(64, 64, 0, 0);
    ASSERT_TRUE(RenderTexture::SetActive(&texture));
    // Black is not among the quadrant colours, so it marks the texels that the grab must leave
    // alone.
    device->Clear(1, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
    RenderTexture::SetActive(nullptr);
    device->SetViewport(RectInt{0, 0, kDisplaySize, kDisplaySize});
    ClearQuadrants(kDisplaySize);
    // The request covers columns -10 to 89 and rows 0 to 49, so it starts left of the target and
    // is wider than the texture. Row 45 must hold copied colour, row 55 must keep the black.
    texture.GrabPixels(-10, 0, 100, 50);
    EXPECT_EQ(TargetRgba(kTargetRed), Texel(texture.GetTextureID(), 64, 5, 5));
    EXPECT_EQ(TargetRgba(kTargetGreen), Texel(texture.GetTextureID(), 64, 60, 5));
    EXPECT_EQ(TargetRgba(kTargetBlue), Texel(texture.GetTextureID(), 64, 5, 45));
    EXPECT_EQ(TargetRgba(kTargetWhite), Texel(texture.GetTextureID(), 64, 60, 45));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 255}), Texel(texture.GetTextureID(), 64, 5, 55)) << "above row 50";
    EXPECT_EQ(0u, glGetError());
}
}
