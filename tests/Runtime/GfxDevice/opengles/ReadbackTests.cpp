/*
 * Puts known colours into a render target on a live OpenGL ES device and checks what comes back
 * through the device's reads, grabs and resolves. The usual path is to start a device, set a
 * target or keep the display, clear or draw it, then read pixels whose place in the pattern is
 * known, so that a shifted offset, a flipped row or a swapped channel changes the result. Calls
 * into GL are counted where the route matters as much as the pixels. Depth copies and targets with
 * values outside 0 to 1 are covered the same way.
 */
#include "GLESTextureFixture.h"
#include "ProgramDrawFixture.h"
#include "Runtime/GfxDevice/opengles/TextureRecordMap.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Math/Rect.h"

using namespace orvex::test;

namespace
{
const ColorRGBAf kRed(1, 0, 0, 1), kGreen(0, 1, 0, 1), kBlue(0, 0, 1, 1), kWhite(1, 1, 1, 1);

class GLESReadback : public GLESDeviceTest
{
protected:
    // The current target in four quadrants of a size: red bottom left,
    // green bottom right, blue top left, white top right.
    void ClearQuadrants(int size)
    {
        // For a size of 64 the quadrants start at 0 and 32. The size must be even: with 5, half is
        // 2 and the last row and column would keep their old contents.
        const int half = size / 2;
        const struct
        {
            int x, y;
            ColorRGBAf color;
        } quadrants[] = {{0, 0, kRed}, {half, 0, kGreen}, {0, half, kBlue}, {half, half, kWhite}};
        device->SetViewport(RectInt{0, 0, size, size});
        for (const auto& quadrant : quadrants)
        {
            // GL limits a clear by the scissor rectangle and not by the viewport, so the scissor
            // is what cuts out each quadrant.
            device->SetScissorRect(RectInt{quadrant.x, quadrant.y, half, half});
            device->Clear(1, quadrant.color, 1.0f, 0);
        }
        // Left on, the scissor would confine later clears and blits to the top right quadrant.
        device->DisableScissor();
    }
    static std::vector<uint8_t> Rgba(const ColorRGBAf& c)
    {
        // The cast cuts the fraction off, so this is exact for 0 and 1 only: 0.25 would give 63
        // where GL rounds 63.75 to 64. Tests with fractions spell their bytes out instead.
        return {uint8_t(c.r * 255), uint8_t(c.g * 255), uint8_t(c.b * 255), uint8_t(c.a * 255)};
    }
    std::vector<uint8_t> ReadSurface(RenderSurfaceBase* surface, int x, int y)
    {
        device->BindFramebuffer(1, device->GetRenderTargetState().GetColorFramebuffer(surface));
        return ReadBound(x, y, 1, 1);
    }
    void Target(RenderSurfaceBase* color)
    {
        RenderTargetSetup setup;
        setup.color[0] = color;
        setup.colorCount = 1;
        device->SetRenderTargets(setup);
    }
};

TEST_F(GLESReadback, ReadPixelsAndImageReadbackGiveTheTargetsPixels)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    ClearQuadrants(kDisplaySize);
    uint8_t pixels[4 * 4];
    device->GetRenderTargetState().ApplyPendingTargets();
    // The quadrants of the display meet at x 32, so these pixels are 30 and 31 in red, then 32 and
    // 33 in green. The two compared below are x 31 and x 32, one on each side of the edge.
    ASSERT_TRUE(device->ReadPixels(30, 10, 4, 1, pixels));
    EXPECT_EQ(Rgba(kRed), std::vector<uint8_t>(pixels + 4, pixels + 8));
    EXPECT_EQ(Rgba(kGreen), std::vector<uint8_t>(pixels + 8, pixels + 12));

    // Format 4 at an offset of a wider image: the rest stays untouched.
    std::vector<uint8_t> rgba(8 * 4 * 4, 0xEE);
    ImageRef image(8, 4, 8 * 4, kTexFormatRGBA32, rgba.data());
    // The 4 x 4 rectangle at (30, 30) lands in columns 3 to 6. Column 5 of row 0 is therefore (32,
    // 30), green, and column 6 of row 3 is (33, 33), white; columns 2 and 7 lie just outside and
    // keep the filler.
    ASSERT_TRUE(device->ReadbackImage(image, 30, 30, 4, 4, 3, 0));
    EXPECT_EQ(Rgba(kRed), std::vector<uint8_t>(image.GetRowPtr(0) + 3 * 4, image.GetRowPtr(0) + 4 * 4));
    EXPECT_EQ(Rgba(kGreen), std::vector<uint8_t>(image.GetRowPtr(0) + 5 * 4, image.GetRowPtr(0) + 6 * 4));
    EXPECT_EQ(Rgba(kWhite), std::vector<uint8_t>(image.GetRowPtr(3) + 6 * 4, image.GetRowPtr(3) + 7 * 4));
    EXPECT_EQ(0xEE, image.GetRowPtr(0)[2 * 4]);
    EXPECT_EQ(0xEE, image.GetRowPtr(3)[7 * 4 + 3]);

    // Format 20: floats of the 8-bit target.
    std::vector<float> floats(2 * 2 * 4, -1.0f);
    ImageRef floatImage(2, 2, 2 * 16, kTexFormatRGBAFloat, floats.data());
    ASSERT_TRUE(device->ReadbackImage(floatImage, 31, 31, 2, 2, 0, 0));
    EXPECT_EQ((std::vector<float>{1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1}), floats);

    // Refused, nothing written: an image format it cannot read into, and
    // rectangles that do not fit the image at the offset.
    std::vector<uint8_t> before = rgba;
    // This image shares the bytes of the first one, so a single comparison with the saved copy
    // shows a write by any of the refused calls.
    ImageRef r16(8, 4, 16, kTexFormatR16, rgba.data());
    EXPECT_FALSE(device->ReadbackImage(r16, 0, 0, 2, 2, 0, 0));
    // Offset 5 plus width 4 is 9, one more than the 8 columns; in the next call offset 3 plus
    // height 2 is 5, one more than the 4 rows.
    EXPECT_FALSE(device->ReadbackImage(image, 0, 0, 4, 4, 5, 0)) << "past the right edge";
    EXPECT_FALSE(device->ReadbackImage(image, 0, 0, 4, 2, 0, 3)) << "past the top";
    EXPECT_FALSE(device->ReadbackImage(image, 0, 0, 4, 2, -1, 0));
    EXPECT_FALSE(device->ReadbackImage(image, 0, 0, 0, 2, 0, 0));
    EXPECT_EQ(before, rgba);
    EXPECT_EQ(0u, glGetError());
}

TEST_F(GLESReadback, ReadBacksConvertIntoEachImageFormat)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    ClearQuadrants(kDisplaySize);
    // Green then white (the top right quadrant's left edge), at x 1 of a
    // 3-wide image.
    struct Case
    {
        int format;
        std::vector<uint8_t> green, white;
    };
    // The half-float bit pattern of 1.0. The expected bytes list its low byte first, 0x00 then
    // 0x3C, as a little-endian machine stores it.
    const uint16_t halfOne = 0x3C00;
    // Green in 565 is 0x07E0, stored as 0xE0, 0x07, and ARGB32 puts alpha in front. Both colours
    // are opaque, so the alpha-only case expects 255 twice.
    const Case cases[] = {
        {kTexFormatAlpha8, {255}, {255}},
        {kTexFormatRGB24, {0, 255, 0}, {255, 255, 255}},
        {kTexFormatARGB32, {255, 0, 255, 0}, {255, 255, 255, 255}},
        {kTexFormatRGB565, {0xE0, 0x07}, {0xFF, 0xFF}},
        {kTexFormatRGBAHalf,
         {0, 0, uint8_t(halfOne & 0xFF), uint8_t(halfOne >> 8), 0, 0, uint8_t(halfOne & 0xFF), uint8_t(halfOne >> 8)},
         {uint8_t(halfOne & 0xFF), uint8_t(halfOne >> 8), uint8_t(halfOne & 0xFF), uint8_t(halfOne >> 8),
          uint8_t(halfOne & 0xFF), uint8_t(halfOne >> 8), uint8_t(halfOne & 0xFF), uint8_t(halfOne >> 8)}},
    };
    for (const Case& test : cases)
    {
        const int pixel = static_cast<int>(test.green.size());
        std::vector<uint8_t> data(static_cast<size_t>(3 * pixel * 2), 0xEE);
        ImageRef image(3, 2, 3 * pixel, test.format, data.data());
        // Reads (40, 31) and (40, 32), one pixel below and one above the horizontal edge, into
        // column 1 of rows 0 and 1. The second begins at byte 4 * pixel, after a full row of 3 and
        // one column.
        ASSERT_TRUE(device->ReadbackImage(image, 40, 31, 1, 2, 1, 0)) << test.format;
        EXPECT_EQ(test.green, std::vector<uint8_t>(data.begin() + pixel, data.begin() + 2 * pixel)) << test.format;
        EXPECT_EQ(test.white, std::vector<uint8_t>(data.begin() + 4 * pixel, data.begin() + 5 * pixel)) << test.format;
        EXPECT_EQ(0xEE, data[0]) << test.format;
        EXPECT_EQ(0xEE, data[static_cast<size_t>(2 * pixel)]) << test.format;
    }
    EXPECT_EQ(0u, glGetError());
}

TEST_F(GLESReadback, AFloatTargetReadsIntoFloatImagesUnclamped)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    RenderSurfaceBase* target =
        device->CreateRenderColorSurface(device->CreateTextureID(), 8, 8, 1, 1, kTexDim2D, 11, 0);
    Target(target);
    device->SetViewport(RectInt{0, 0, 8, 8});
    // 2.0 and -1.0 lie outside the range of a normalised byte, so an 8-bit step on the way to the
    // image would change them.
    device->Clear(1, ColorRGBAf(0.25f, 2.0f, -1.0f, 1.0f), 1.0f, 0);
    std::vector<float> floats(4 * 4, 0.0f);
    ImageRef image(2, 2, 32, kTexFormatRGBAFloat, floats.data());
    ASSERT_TRUE(device->ReadbackImage(image, 1, 1, 2, 2, 0, 0));
    EXPECT_EQ((std::vector<float>{0.25f, 2.0f, -1.0f, 1.0f}), std::vector<float>(floats.begin(), floats.begin() + 4));
    // Alpha first in an ARGB float image.
    ImageRef argb(2, 2, 32, kTexFormatARGBFloat, floats.data());
    ASSERT_TRUE(device->ReadbackImage(argb, 1, 1, 2, 2, 0, 0));
    EXPECT_EQ((std::vector<float>{1.0f, 0.25f, 2.0f, -1.0f}), std::vector<float>(floats.begin() + 12, floats.end()));
    // The target is left before it goes: destroying the bound one makes the device log a warning
    // and switch to the back buffer by itself.
    Target(displayColor);
    device->DestroyRenderSurface(target);
    EXPECT_EQ(0u, glGetError());
}

// GL reads a float colour buffer only as floats: byte images and the byte
// read take it through a float scratch, clamped, and raise no GL error.
TEST_F(GLESReadback, AFloatTargetReadsIntoByteImagesClamped)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    for (int format : {2, 11})
    {
        RenderSurfaceBase* target =
            device->CreateRenderColorSurface(device->CreateTextureID(), 8, 8, 1, 1, kTexDim2D, format, 0);
        Target(target);
        device->SetViewport(RectInt{0, 0, 8, 8});
        device->Clear(1, ColorRGBAf(0.25f, 2.0f, -1.0f, 1.0f), 1.0f, 0);
        // 0.25 * 255 is 63.75 and rounds to 64; 2.0 clamps to 255 and -1.0 to 0.
        const std::vector<uint8_t> expected{64, 255, 0, 255};
        std::vector<uint8_t> bytes(2 * 2 * 4, 0xEE);
        ImageRef image(2, 2, 8, kTexFormatRGBA32, bytes.data());
        ASSERT_TRUE(device->ReadbackImage(image, 1, 1, 2, 2, 0, 0)) << format;
        EXPECT_EQ(expected, std::vector<uint8_t>(bytes.begin() + 12, bytes.end())) << format;
        std::vector<uint8_t> argb(4, 0xEE);
        ImageRef argbImage(1, 1, 4, kTexFormatARGB32, argb.data());
        ASSERT_TRUE(device->ReadbackImage(argbImage, 3, 3, 1, 1, 0, 0)) << format;
        EXPECT_EQ((std::vector<uint8_t>{255, 64, 255, 0}), argb) << format;
        std::vector<uint8_t> read(4, 0xEE);
        ASSERT_TRUE(device->ReadPixels(2, 2, 1, 1, read.data())) << format;
        EXPECT_EQ(expected, read) << format;
        EXPECT_EQ(0u, glGetError()) << format;
        Target(displayColor);
        device->DestroyRenderSurface(target);
    }
}

TEST_F(GLESReadback, GrabsFromAMultisampledTargetResolveWholeOrThroughATemporarySurface)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    GLApi& api = device->GetApi();
    // The empty texture id together with 4 samples gives a surface stored in a renderbuffer. GL
    // cannot read pixels from a multisampled framebuffer directly, so the routes below have to
    // resolve it.
    RenderSurfaceBase* multisampled = device->CreateRenderColorSurface(TextureID(), 64, 64, 4, 1, kTexDim2D, 0, 0);
    ASSERT_EQ(4, multisampled->samples);
    ASSERT_NE(0u, multisampled->glRenderbuffer);
    Target(multisampled);
    ClearQuadrants(64);
    // Taken before the destinations are made, so the later count expects two more, whole and part.
    const size_t surfaces = device->GetSurfaceCount();

    RenderSurfaceBase* whole = device->CreateRenderColorSurface(device->CreateTextureID(), 64, 64, 1, 1, kTexDim2D, 0, 0);
    int& copies = CountGLCalls<&GLEntryPoints::glCopyTexSubImage2D>(api);
    int& blits = CountGLCalls<&GLEntryPoints::glBlitFramebuffer>(api);
    // The rectangle covers the whole target and the sizes match, so one blit can resolve into the
    // destination.
    device->GrabIntoRenderTexture(whole, nullptr, 0, 0, 64, 64);
    EXPECT_EQ(1, blits);
    EXPECT_EQ(0, copies) << "straight into the destination";
    EXPECT_EQ(Rgba(kRed), ReadSurface(whole, 5, 5));
    EXPECT_EQ(Rgba(kGreen), ReadSurface(whole, 40, 5));
    EXPECT_EQ(Rgba(kBlue), ReadSurface(whole, 5, 40));
    EXPECT_EQ(Rgba(kWhite), ReadSurface(whole, 40, 40));

    // A part around the centre, through a temporary surface destroyed after.
    RenderSurfaceBase* part = device->CreateRenderColorSurface(device->CreateTextureID(), 16, 16, 1, 1, kTexDim2D, 0, 0);
    blits = copies = 0;
    // OpenGL ES 3 resolves only between identical rectangles, so a part at an offset takes a blit
    // and then a copy. The quadrants meet at 32 - 24 = 8 in the result: pixel (12, 2) comes from
    // (36, 26), which is green.
    device->GrabIntoRenderTexture(part, nullptr, 24, 24, 16, 16);
    EXPECT_EQ(1, blits);
    EXPECT_EQ(1, copies);
    EXPECT_EQ(surfaces + 2, device->GetSurfaceCount()) << "the temporary surface is gone";
    EXPECT_EQ(Rgba(kRed), ReadSurface(part, 2, 2));
    EXPECT_EQ(Rgba(kGreen), ReadSurface(part, 12, 2));
    EXPECT_EQ(Rgba(kBlue), ReadSurface(part, 2, 12));
    EXPECT_EQ(Rgba(kWhite), ReadSurface(part, 12, 12));
    // The target is still what draws.
    device->GetRenderTargetState().ApplyPendingTargets();
    // The grabs and reads bound other framebuffers; applying the targets has to put the
    // multisampled one back into the draw slot.
    EXPECT_EQ(device->GetRenderTargetState().GetColorFramebuffer(multisampled), device->GetBoundFramebuffer(0));

    // Read-back of the multisampled target resolves it first.
    std::vector<uint8_t> rgba(4, 0);
    ImageRef image(1, 1, 4, kTexFormatRGBA32, rgba.data());
    ASSERT_TRUE(device->ReadbackImage(image, 40, 40, 1, 1, 0, 0));
    EXPECT_EQ(Rgba(kWhite), rgba);

    // A resolve of the whole target into a texture, and the two refusals.
    RenderSurfaceBase* resolved = device->CreateRenderColorSurface(device->CreateTextureID(), 64, 64, 1, 1, kTexDim2D, 0, 0);
    LogCapture log;
    device->ResolveColorSurface(multisampled, resolved);
    EXPECT_EQ(Rgba(kGreen), ReadSurface(resolved, 40, 5));
    EXPECT_EQ(0u, log.Count());
    device->ResolveColorSurface(multisampled, displayDepth);
    EXPECT_EQ(1u, log.LogEntriesContaining("RenderTexture: Resolving non-color surfaces.").size());
    device->ResolveColorSurface(resolved, whole);
    EXPECT_EQ(1u, log.LogEntriesContaining("RenderTexture: Resolving NULL buffers.").size()) << "no multisample buffer";

    Target(displayColor);
    // DestroyRenderSurface clears the pointer it is given, which here is the loop's copy. The four
    // named pointers keep their old values and must not be used after this.
    for (RenderSurfaceBase* surface : {multisampled, whole, part, resolved})
        device->DestroyRenderSurface(surface);
    EXPECT_EQ(0u, glGetError());
}

TEST_F(GLESReadback, GrabsIntoAFloatTextureGoThroughABlit)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    ClearQuadrants(kDisplaySize);
    GLApi& api = device->GetApi();
    for (const int size : {int(kDisplaySize), 16})
    {
        SCOPED_TRACE(size);
        RenderSurfaceBase* half =
            device->CreateRenderColorSurface(device->CreateTextureID(), size, size, 1, 1, kTexDim2D, 2, 0);
        // Counted anew in each round, since one blit is expected for each size. The source has a
        // single sample, so GL allows the offset rectangle in one blit as well.
        int& blits = CountGLCalls<&GLEntryPoints::glBlitFramebuffer>(api);
        // Centres the rectangle: 0 for the full size and 24 for 16. Either way the quadrants meet
        // in the middle of the result, so (1, 1) is red and (size - 2, size - 2) is white.
        const int at = (kDisplaySize - size) / 2;
        device->GrabIntoRenderTexture(half, nullptr, at, at, size, size);
        EXPECT_EQ(1, blits);
        EXPECT_EQ(0u, glGetError());
        // Bottom left red, top right white.
        device->BindFramebuffer(1, device->GetRenderTargetState().GetColorFramebuffer(half));
        float texel[4] = {};
        glReadPixels(1, 1, 1, 1, GL_RGBA, GL_FLOAT, texel);
        EXPECT_EQ((std::vector<float>{1, 0, 0, 1}), std::vector<float>(texel, texel + 4));
        glReadPixels(size - 2, size - 2, 1, 1, GL_RGBA, GL_FLOAT, texel);
        EXPECT_EQ((std::vector<float>{1, 1, 1, 1}), std::vector<float>(texel, texel + 4));
        device->DestroyRenderSurface(half);
    }
    EXPECT_EQ(0u, glGetError());
}

TEST_F(GLESReadback, OnlyShadowMapDepthTexturesCompare)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    for (const bool shadow : {true, false})
    {
        const TextureID id = device->CreateTextureID();
        RenderSurfaceBase* depth = device->CreateRenderDepthSurface(
            id, 16, 16, 1, kTexDim2D, 2, shadow ? uint32_t(RenderSurfaceBase::kFlagShadowMap) : 0u);
        const GLESTexture* record = TextureRecordMap::Find(id);
        ASSERT_NE(nullptr, record);
        glBindTexture(GL_TEXTURE_2D, record->name);
        GLint mode = -1, function = -1;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, &mode);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, &function);
        EXPECT_EQ(shadow ? GL_COMPARE_REF_TO_TEXTURE : GL_NONE, mode);
        // The function has no effect while comparison is off, so it is checked for shadow maps
        // only.
        if (shadow)
        {
            EXPECT_EQ(GL_LEQUAL, function);
        }
        device->DestroyRenderSurface(depth);
    }
    EXPECT_EQ(0u, glGetError());
}


}

namespace
{
class GLESDepthCopy : public GLESTexturedQuadTest
{
};

TEST_F(GLESDepthCopy, TheCurrentDepthIsBlittedIntoADepthTexture)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    MakeQuad();
    RenderSurfaceBase* color = device->CreateRenderColorSurface(device->CreateTextureID(), 64, 64, 1, 1, kTexDim2D, 0, 0);
    // The source depth is not sampled and gets an empty texture id; the copy needs a real one
    // because the quad samples it below.
    RenderSurfaceBase* depth = device->CreateRenderDepthSurface(TextureID(), 64, 64, 1, kTexDim2D, 2, 0);
    RenderSurfaceBase* copy = device->CreateRenderDepthSurface(device->CreateTextureID(), 64, 64, 1, kTexDim2D, 2, 0);
    RenderTargetSetup setup;
    setup.color[0] = color;
    setup.colorCount = 1;
    setup.depth = depth;
    device->SetRenderTargets(setup);
    device->SetViewport(RectInt{0, 0, 64, 64});
    // Mask 3 joins colour (1) and depth (2). The depth of 0.25 is the value followed to the end of
    // the test.
    device->Clear(3, ColorRGBAf(0, 0, 0, 1), 0.25f, 0);
    int& blits = CountGLCalls<&GLEntryPoints::glBlitFramebuffer>(device->GetApi());
    device->ResolveDepthIntoTexture(color, copy);
    EXPECT_EQ(1, blits);
    EXPECT_EQ(device->GetRenderTargetState().GetBoundFramebuffer(), device->GetBoundFramebuffer(0))
        << "the targets draw again";
    // The depth texture sampled without comparison gives the depth in red.
    DrawTexture(copy->textureID);
    const std::vector<uint8_t> texel = Texel(1, 1, 0, 0);
    // 0.25 * 255 is 63.75, hence 64; the tolerance of 1 allows for the rounding of the stored
    // depth. The copy was made without the shadow map flag, so sampling returns the depth itself
    // and not a comparison result.
    EXPECT_NEAR(64, texel[0], 1);
    for (RenderSurfaceBase* surface : {color, depth, copy})
        device->DestroyRenderSurface(surface);
    EXPECT_EQ(0u, glGetError());
}
}

namespace
{
// A constant colour beyond the byte range.
const char* const kBrightProgram = "!!GLES\n" ORVEX_TEST_CORNERS_VERTEX_STAGE
                                   "void main() { gl_FragColor = vec4(0.5, 1.5, -0.5, 1.0); }\n"
                                   "#endif\n";

class GLESHalfTarget : public GLESProgramDrawTest
{
};

// The OpenGL ES 2 level device's half-float target, on an OpenGL ES 3 context
// and on a true OpenGL ES 2 one: both report GL_HALF_FLOAT as the read type
// (never the extension's own enum), and refuse byte reads of it on ES 3.
TEST_F(GLESHalfTarget, TheES2LevelHalfTargetTakesClearsAndDrawsAndReadsBack)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    ASSERT_TRUE(GetGraphicsCaps().renderTextureFormatSupported[2]);
    MakeMesh();
    Program& bright = Make(kBrightProgram);
    RenderSurfaceBase* target =
        device->CreateRenderColorSurface(device->CreateTextureID(), 8, 8, 1, 1, kTexDim2D, 2, 0);
    RenderTargetSetup setup;
    setup.color[0] = target;
    setup.colorCount = 1;
    device->SetRenderTargets(setup);
    device->SetViewport(RectInt{0, 0, 8, 8});
    const auto readFloats = [&] {
        std::vector<float> floats(4, 0.0f);
        ImageRef image(1, 1, 16, kTexFormatRGBAFloat, floats.data());
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a lambda that
        // returns a vector does not allow.
        EXPECT_TRUE(device->ReadbackImage(image, 4, 4, 1, 1, 0, 0));
        return floats;
    };
    const auto readBytes = [&] {
        std::vector<uint8_t> bytes(4, 0xEE);
        ImageRef image(1, 1, 4, kTexFormatRGBA32, bytes.data());
        EXPECT_TRUE(device->ReadbackImage(image, 4, 4, 1, 1, 0, 0));
        return bytes;
    };

    device->Clear(1, ColorRGBAf(0.25f, 2.0f, -1.0f, 1.0f), 1.0f, 0);
    EXPECT_EQ((std::vector<float>{0.25f, 2.0f, -1.0f, 1.0f}), readFloats());
    EXPECT_EQ((std::vector<uint8_t>{64, 255, 0, 255}), readBytes());
    EXPECT_EQ(0u, glGetError());

    Bind(bright);
    MeshDrawRange range;
    range.vertexCount = 3;
    device->DrawBuffers(nullptr, &stream, 1, &range, 1, declaration, bright.output.GetChannelAssignments());
    EXPECT_EQ((std::vector<float>{0.5f, 1.5f, -0.5f, 1.0f}), readFloats());
    // 0.5 * 255 is 127.5 and rounds up to 128; 1.5 and -0.5 clamp to 255 and 0.
    EXPECT_EQ((std::vector<uint8_t>{128, 255, 0, 255}), readBytes());
    std::vector<uint8_t> read(4, 0xEE);
    ASSERT_TRUE(device->ReadPixels(0, 0, 1, 1, read.data()));
    EXPECT_EQ((std::vector<uint8_t>{128, 255, 0, 255}), read);
    EXPECT_EQ(0u, glGetError());

    setup.color[0] = displayColor;
    device->SetRenderTargets(setup);
    device->DestroyRenderSurface(target);
}
}
