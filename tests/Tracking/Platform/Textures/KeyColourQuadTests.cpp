/*
 * Draws a textured quad tinted with a key colour, through functions looked up by string key, once
 * with OpenGL ES 2 and once with the fixed-function path of OpenGL ES 1. A white texture and a
 * blue background make the blended result easy to predict, and single pixels are read back to
 * check it. The hooks must be installed before a key is looked up, and a context and interface
 * chosen before a texture is made. The first test also covers the GL state a draw leaves behind
 * and the refusals.
 */
#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Platform/Textures/RenderingTexture.h"
#include "tests/support/GLTestContext.h"

namespace
{
constexpr int kSize = 16;
// Passed for both matrices, so the quad's corners are clip coordinates directly and a 2 x 2 quad
// fills the viewport.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float kTexCoords[8] = {0, 0, 1, 0, 1, 1, 0, 1};
// Red at half alpha over blue.
const float kKeyColour[4] = {1, 0, 0, 0.5f};

void UseInterface(int32_t api)
{
    const PLPlatformContext context = {nullptr, api};
    PLSetPlatformContext(&context);
}

template<class Function>
Function Key(const char* key)
{
    // The cast is unchecked: the type named by the caller must match the function behind the key,
    // and the result is called without a null test.
    return reinterpret_cast<Function>(PLGetExtensionFunction(key));
}

// A white RGB565 image texture.
ARRenderingTexture* WhiteTexture(std::vector<uint16_t>& pixels)
{
    // White leaves the tint unchanged, so the quad shows the key colour itself. Rows are 4 pixels
    // of 2 bytes, hence the stride of 8 and a buffer of 32 bytes. The caller owns the pixels.
    pixels.assign(4 * 4, 0xFFFF);
    const ARImageBuffer_ image{4, 4, VRIX::kPixelFormatRGB565, kARImageViewLeft, pixels.data(), pixels.size() * 2, 8};
    const int32_t exact = 1;
    return arRenderingTextureCreateFromImage(&image, &exact);
}

// The centre pixel is the key colour's red blended half over blue.
void ExpectHalfRedOverBlue(const uint8_t* pixel, const char* when)
{
    // Red is 1 * 0.5 + 0 * 0.5 and blue 0 * 0.5 + 1 * 0.5, each 127.5 of 255; green is absent from
    // both colours.
    EXPECT_NEAR(pixel[0], 128, 3) << when;
    EXPECT_NEAR(pixel[1], 0, 3) << when;
    EXPECT_NEAR(pixel[2], 128, 3) << when;
}
}

class KeyColourQuad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PLInstallPlatformHooks();
        PLInstallTextureHooks();
    }
    void TearDown() override
    {
        // Destroyed before the context changes, since the OpenGL ES 1 test leaves its own context
        // current.
        EXPECT_EQ(arRenderingTextureDestroyAll(), 0);
        UseInterface(kPLRenderingNone);
        orvex::test::MakeTestGLContextCurrent();
    }
    int Draw(ARRenderingTexture* texture, float width = 2, float height = 2)
    {
        // Draws into the full 16 x 16 area whatever viewport is set; width and height are in clip
        // units, so the default of 2 covers it all.
        return Key<PLQuadDrawFunction>("arrdtq")(texture, kIdentity, kIdentity, kTexCoords, 0, 0, kSize, kSize, width,
                                                 height, kKeyColour);
    }
};

TEST_F(KeyColourQuad, OpenGLES2BlendsTheTintedTextureAndLeavesDepthTestOn)
{
    ASSERT_TRUE(orvex::test::MakeTestGLContextCurrent());
    UseInterface(kPLRenderingGLES2);
    orvex::test::TestFramebuffer target(kSize, kSize);
    ASSERT_TRUE(target.IsComplete());
    std::vector<uint16_t> pixels;
    ARRenderingTexture* texture = WhiteTexture(pixels);
    ASSERT_NE(texture, nullptr);
    // No program until "arritq" builds one, which then lives for the
    // process: only this test's first run in it (no other test builds it)
    // draws without one.
    static bool built = false;
    if (!built)
    {
        EXPECT_EQ(Draw(texture), -1);
    }
    ASSERT_EQ(Key<PLQuadProgramFunction>("arritq")(), 0);
    built = true;

    target.Clear(0, 0, 1, 1);
    // An unlikely viewport, so the check after the draw can tell that the caller's one was put
    // back and not replaced by the draw's 16 x 16.
    glViewport(1, 2, 3, 4);
    // Switched off first, so finding it on afterwards proves that the draw enabled it. Unlike the
    // viewport, this state is not restored.
    glDisable(GL_DEPTH_TEST);
    ASSERT_EQ(Draw(texture), 0);
    ExpectHalfRedOverBlue(target.Read(kSize / 2, kSize / 2, 1, 1).data(), "OpenGL ES 2");
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 1);
    EXPECT_EQ(viewport[3], 4);

    // A quad of 2 x 1 covers the middle half of the rows only.
    ASSERT_EQ(Draw(texture, 2, 1), 0);
    // Half the width is 1 and half the height 0.5, giving four (x, y, z) corners in the plane z =
    // 0.
    const float corners[12] = {-1, -0.5f, 0, 1, -0.5f, 0, 1, 0.5f, 0, -1, 0.5f, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(PLKeyColourQuadCorners()[i], corners[i]) << i;
    // Cleared again because each draw blends over the last: after the two above the centre is
    // already about three quarters red, and row 1 was tinted by the full-size quad.
    target.Clear(0, 0, 1, 1);
    ASSERT_EQ(Draw(texture, 2, 1), 0);
    // Clip y from -0.5 to 0.5 covers rows 4 to 11 of 16, so row 1 keeps the background and row 8
    // is tinted.
    EXPECT_NEAR(target.Read(kSize / 2, 1, 1, 1)[0], 0, 3);  // below the quad: blue only
    ExpectHalfRedOverBlue(target.Read(kSize / 2, kSize / 2, 1, 1).data(), "2 x 1");

    // The fixed-function projection is refused outside OpenGL ES 1.
    EXPECT_EQ(Key<PLRenderSetProjectionFunction>("arrsp")(kIdentity), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
    // A texture whose destroy was asked for is refused.
    ASSERT_EQ(arRenderingTextureDestroy(texture), 0);
    // The destroyed texture and the null one both give -1, but with different errors, so a caller
    // can tell them apart.
    EXPECT_EQ(Draw(texture), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
    EXPECT_EQ(Draw(nullptr), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidHandle);
}

TEST_F(KeyColourQuad, OpenGLES1DrawsWithTheFixedFunctionPath)
{
    // The context comes first, as the texture and the clear below act on whichever is current.
    ASSERT_TRUE(orvex::test::MakeTestGLES1ContextCurrent(kSize, kSize));
    UseInterface(kPLRenderingGLES1);
    EXPECT_EQ(Key<PLQuadProgramFunction>("arritq")(), 0);  // nothing to build
    std::vector<uint16_t> pixels;
    ARRenderingTexture* texture = WhiteTexture(pixels);
    ASSERT_NE(texture, nullptr);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(Draw(texture), 0);
    uint8_t pixel[4];
    // Read directly from the context's own framebuffer; no separate target is made in this test.
    glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    ExpectHalfRedOverBlue(pixel, "OpenGL ES 1");
    // The same key that is refused under OpenGL ES 2 works here, but a null matrix still fails.
    EXPECT_EQ(Key<PLRenderSetProjectionFunction>("arrsp")(kIdentity), 0);
    EXPECT_EQ(Key<PLRenderSetProjectionFunction>("arrsp")(nullptr), -1);
}
