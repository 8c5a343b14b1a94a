#include "tests/Runtime/GfxDevice/opengles/GLESTextureFixture.h"

#include <cmath>
#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/TextRendering/Font.h"
#include "tests/support/FontFixtures.h"

using namespace orvex::test;
using TextRenderingPrivate::CharacterInfo;
using TextRenderingPrivate::Font;

namespace
{
const bool g_FontClasses = (RegisterTextureClasses(), Font::RegisterClassCallbacks(), true);

class FontTextureGL : public GLESTexturedQuadTest
{
protected:
    // The texture as the characters say it should be: each glyph rendered
    // again (turned when stored turned) at its rectangle inside the padding,
    // zero elsewhere. Rows from the texture's first.
    static std::vector<uint8_t> PackedGlyphs(Font& font)
    {
        const int tw = static_cast<int>(font.GetTextureWidth()), th = static_cast<int>(font.GetTextureHeight());
        std::vector<uint8_t> texels(static_cast<size_t>(tw) * th, 0);
        const int p = font.GetCharacterPadding();
        for (const CharacterInfo& c : font.GetCharacterRects())
        {
            int w = 0, r = 0, pitch = 0;
            Rectf vert;
            float advance = 0;
            const int size = c.size == 0 ? font.GetFontSize() : c.size;
            const uint8_t* glyph = font.RenderGlyph(w, r, pitch, vert, advance, c.index, size, c.style);
            if (glyph == nullptr)
                continue;
            const int x0 = static_cast<int>(std::lround(c.uv.x * tw)) + p;
            const int y0 = static_cast<int>(std::lround((c.uv.y + c.uv.height) * th)) + p;
            for (int j = 0; j < r; ++j)
                for (int i = 0; i < w; ++i)
                {
                    // Turned: source (i, j) went to stored column r - 1 - j, row w - 1 - i... as
                    // byte (w - i) * r - 1 - j of a buffer r wide.
                    int x = x0 + i, y = y0 + j;
                    if (c.flipped)
                    {
                        const int stored = (w - i) * r - 1 - j;
                        x = x0 + stored % r;
                        y = y0 + stored / r;
                    }
                    texels[static_cast<size_t>(y) * tw + x] = glyph[j * pitch + i];
                }
        }
        return texels;
    }

    // The font's texture drawn over a target of its size, its alpha read back.
    std::vector<uint8_t> ReadBack(Texture2D& texture)
    {
        const int w = texture.GetDataWidth(), h = texture.GetDataHeight();
        const int side = std::max(w, h);
        SquareColorTarget target(*device, side);
        GLESTexturedQuad drawn;
        drawn.Make(*device, side);
        drawn.Draw(texture.GetTextureID());
        std::vector<uint8_t> pixels(static_cast<size_t>(side) * side * 4, 0);
        ImageRef image(side, side, side * 4, kTexFormatRGBA32, pixels.data());
        EXPECT_TRUE(device->ReadbackImage(image, 0, 0, side, side, 0, 0));
        drawn.Destroy();
        std::vector<uint8_t> alpha(static_cast<size_t>(w) * h);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
            {
                int x = 0, y = 0;
                drawn.targetSize = side;
                drawn.TexelCentre(w, h, i, j, x, y);
                alpha[static_cast<size_t>(j) * w + i] = pixels[(static_cast<size_t>(y) * side + x) * 4 + 3];
            }
        return alpha;
    }

    static size_t Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
    {
        if (a.size() != b.size())
            return SIZE_MAX;
        size_t n = 0;
        for (size_t i = 0; i < a.size(); ++i)
            n += a[i] != b[i];
        return n;
    }
};

// Two batches of characters on the OpenGL ES device, the second growing the
// texture: what the GPU holds is the packed glyphs, texel for texel.
TEST_F(FontTextureGL, TheTextureHoldsThePackedGlyphsAfterEachBatch)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    SetGfxDevice(device);
    ASSERT_GE(GetGraphicsCaps().maxTextureSize, 512);
    {
        FontHolder holder;
        MakeDynamicFont(holder, kDejaVuSansPath, 16, false);
        holder->SetCharacterPadding(1);
        holder->OnAfterLoad(0);
        Font& font = *holder.font;
        std::vector<uint16_t> ascii;
        for (uint16_t c = 32; c < 127; ++c)
            ascii.push_back(c);
        ascii.push_back(0x2014);  // wider than tall: stored turned
        ASSERT_TRUE(font.EnsureCharacters(ascii.data(), static_cast<int>(ascii.size()), 16, 0));
        ASSERT_EQ(256u, font.GetTextureHeight());
        EXPECT_EQ(0u, Differing(PackedGlyphs(font), ReadBack(*holder.texture))) << "first batch";

        std::vector<uint16_t> large;
        for (uint16_t c = 'A'; c <= 'Z'; ++c)
            large.push_back(c);
        for (uint16_t c = 0xC0; c < 0x100; ++c)
            large.push_back(c);
        ASSERT_TRUE(font.EnsureCharacters(large.data(), static_cast<int>(large.size()), 40, 0));
        ASSERT_GT(font.GetTextureWidth() * font.GetTextureHeight(), 256u * 256u) << "the second batch grows it";
        EXPECT_EQ(static_cast<int>(font.GetTextureHeight()), holder.texture->GetDataHeight());
        EXPECT_EQ(0u, Differing(PackedGlyphs(font), ReadBack(*holder.texture))) << "after growing";
    }
    SetGfxDevice(nullptr);
}
}
