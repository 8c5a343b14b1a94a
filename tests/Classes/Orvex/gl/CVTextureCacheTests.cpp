/*
 * Follows a pixel buffer through the texture cache into a GL texture, reads texels back to check
 * the colours, and asks GL at the end whether the names are gone. The cache and buffer handles are
 * untyped pointers to shared pointers, so a test casts them to reach the object behind. A test
 * that makes its own handles releases the texture first, then the buffer, then the cache; the last
 * test lets a display surface own this chain instead.
 */
#include <GLES3/gl3.h>

#include <gtest/gtest.h>

#include <memory>

#include "Classes/Orvex/CVTextureCache.h"
#include "GLShellFixture.h"
#include "Platform/Graphics/CoreVideo.h"
#include "Platform/Services/UIKit.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;

namespace
{
// The texture's texel at (x, y) as RGBA, read through a framebuffer.
std::vector<uint8_t> TexelOf(GLuint texture, int x, int y)
{
    GfxDeviceGLES* device = GetGfxDeviceGLES();
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    // The first argument is 1 for the read target, which the attachment on the next line needs,
    // and 0 for the draw target.
    device->BindFramebuffer(1, framebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<uint8_t> texel(4, 0);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel.data());
    device->BindFramebuffer(1, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return texel;
}
}

TEST(CVTextureCache, ABGRABufferSamplesAsRGBAWithAndWithoutTheExtension)
{
    StartGLShell();
    // The expected texel is the same for both ways of uploading, so a mix-up of red and blue in
    // either one shows.
    for (bool native : {true, false})
    {
        SCOPED_TRACE(native ? "BGRA texture" : "swizzled upload");
        void* cache = CreateCVTextureCache();
        ASSERT_NE(nullptr, cache);
        (*static_cast<std::shared_ptr<orvex::cv::TextureCache>*>(cache))->SetUsesNativeBGRA(native);
        void* buffer = CreatePixelBufferForCVTextureCache(4, 2);
        ASSERT_NE(nullptr, buffer);
        auto& pixels = *static_cast<std::shared_ptr<orvex::cv::PixelBuffer>*>(buffer);
        EXPECT_TRUE(pixels->openGLESCompatible);
        uint8_t* bytes = pixels->GetBaseAddress();
        // The eight pixels of the 4 x 2 buffer are written in blue, green, red, alpha order;
        // reading back as RGBA must therefore give 10 first and 200 third.
        for (int i = 0; i < 8; ++i)
        {
            bytes[i * 4 + 0] = 200;  // blue
            bytes[i * 4 + 1] = 100;  // green
            bytes[i * 4 + 2] = 10;   // red
            bytes[i * 4 + 3] = 255;
        }
        void* texture = CreateTextureFromCVTextureCache(cache, buffer, 4, 2);
        ASSERT_NE(nullptr, texture);
        const GLuint name = GetGLTextureFromCVTextureCache(texture);
        ASSERT_NE(0u, name);
        EXPECT_EQ(static_cast<uintptr_t>(name), GetTextureFromCVTextureCache(texture));
        EXPECT_TRUE(IsCVTextureFlipped(texture));
        EXPECT_EQ((std::vector<uint8_t>{10, 100, 200, 255}), TexelOf(name, 3, 1));
        // The flush comes while the texture is still held, so its name is not dropped and can be
        // handed out again below.
        FlushCVTextureCache(cache);
        ReleaseCVTextureCacheTexture(texture);
        // The released name waits in the cache for a frame of its size.
        void* again = CreateTextureFromCVTextureCache(cache, buffer, 4, 2);
        EXPECT_EQ(name, GetGLTextureFromCVTextureCache(again));
        EXPECT_EQ((std::vector<uint8_t>{10, 100, 200, 255}), TexelOf(name, 3, 1));
        ReleaseCVTextureCacheTexture(again);
        ReleaseCVPixelBuffer(buffer);
        ReleaseCVTextureCache(cache);
        EXPECT_FALSE(glIsTexture(name)) << "gone with its cache";
        EXPECT_EQ(0u, glGetError());
    }
}

TEST(CVTextureCache, FailuresPrintTheirStatusAndTheMetalAccessorStops)
{
    StartGLShell();
    orvex::test::LogCapture capture;
    void* cache = CreateCVTextureCache();
    void* buffer = CreatePixelBufferForCVTextureCache(4, 4);
    EXPECT_EQ(nullptr, CreateTextureFromCVTextureCache(cache, buffer, 8, 8));  // not the buffer's size
    EXPECT_TRUE(capture.Contains("Error at CVOpenGLESTextureCacheCreateTextureFromImage: -6661")) << capture.AllText();
    EXPECT_EQ(nullptr, CreatePixelBufferForCVTextureCache(0, 4));
    // Failed shell assertions throw while this object lives, so the test can read their function
    // and text; a call that returns normally reaches ADD_FAILURE.
    ThrowingShellAssertions assertions;
    try
    {
        // The check of the selected interface stops the call, so the null handle plays no part.
        GetMetalTextureFromCVTextureCache(nullptr);
        ADD_FAILURE() << "no assertion";
    }
    catch (const orvex::ui::AssertionFailure& failure)
    {
        EXPECT_EQ("GetMetalTextureFromCVTextureCache", failure.function);
        EXPECT_EQ("OrvexSelectedRenderingAPI() == apiMetal", failure.text);
    }
    ReleaseCVPixelBuffer(buffer);
    ReleaseCVTextureCache(cache);
}

TEST(CVTextureCache, ADisplayTargetFromTheCacheIsCompleteAndFreedWithTheSurface)
{
    StartGLShell();
    RenderingSurfaceParams params;
    params.useCVTextureCache = 1;
    MainDisplay().RecreateSurface(params);
    OrvexDisplaySurfaceGLES& s = MainSurface();
    ASSERT_NE(nullptr, s.cvTextureCache);
    ASSERT_NE(nullptr, s.cvPixelBuffer);
    ASSERT_NE(0u, s.targetFB);
    // The surface's colour target is the cache's own texture name, not one made separately.
    EXPECT_EQ(GetGLTextureFromCVTextureCache(s.cvTextureCacheTexture), s.targetColorRT);
    GetGfxDeviceGLES()->BindFramebuffer(0, s.targetFB);
    EXPECT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE), glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER));
    EXPECT_NE(nullptr, s.systemColorBuffer);
    // Kept because recreating the surface gives up this target; the name is needed afterwards to
    // ask GL whether it still exists.
    const GLuint texture = s.targetColorRT;
    MainDisplay().Present();
    // Default parameters switch the cache off. The surface object stays the same, so s can be read
    // after the call.
    MainDisplay().RecreateSurface(RenderingSurfaceParams());
    EXPECT_EQ(nullptr, s.cvTextureCache);
    EXPECT_EQ(0u, s.targetFB);
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_EQ(0u, glGetError());
}
