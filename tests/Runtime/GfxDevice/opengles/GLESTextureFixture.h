#pragma once
#include "GLESDeviceFixture.h"
#include "Runtime/GfxDevice/opengles/TextureRecordMap.h"
#include "tests/support/GLESTexturedQuad.h"

namespace orvex::test
{
// A texture drawn over the whole display (GLESTexturedQuad), its texels read
// back from the display.
class GLESTexturedQuadTest : public GLESDeviceTest
{
protected:
    void MakeQuad() { ASSERT_NO_FATAL_FAILURE(quad.Make(*device, kDisplaySize)); }

    // The display after drawing the texture of the id.
    void DrawTexture(TextureID texture)
    {
        device->GetRenderTargetState().SetTargetsByKind(0, false);
        quad.Draw(texture);
    }

    std::vector<uint8_t> Texel(int width, int height, int i, int j)
    {
        int x = 0, y = 0;
        quad.TexelCentre(width, height, i, j, x, y);
        return ReadDisplay(x, y, 1, 1);
    }

    // Every texel of the display against expected RGBA rows (bottom first),
    // each channel within tolerance.
    void ExpectTexels(int width, int height, const std::vector<uint8_t>& expected, int tolerance,
                      const std::string& what)
    {
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i)
            {
                const std::vector<uint8_t> got = Texel(width, height, i, j);
                const uint8_t* want = &expected[static_cast<size_t>((j * width + i) * 4)];
                for (int c = 0; c < 4; ++c)
                    if (std::abs(int(got[c]) - int(want[c])) > tolerance)
                    {
                        ADD_FAILURE() << what << ": texel (" << i << ", " << j << ") channel " << c << " is "
                                      << int(got[c]) << ", expected " << int(want[c]);
                        return;
                    }
            }
    }

    void TearDown() override
    {
        quad.Destroy();
        GLESDeviceTest::TearDown();
    }

    GLESTexturedQuad quad;
};
}
