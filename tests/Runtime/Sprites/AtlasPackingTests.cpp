/*
 * Packs small textures of known content with PackTextures and compares the atlas's format, size,
 * pixels and returned rectangles with values worked out by hand. The Atlas fixture pins the device
 * limits before a test runs and puts the old ones back afterwards, so that changes made by one
 * test do not reach the next. Its Fill helper writes bytes that can be recognised again in the
 * atlas, which makes a wrong placement visible. The last test drives AtlasTree alone, without
 * textures or device limits.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Sprites/AtlasPacking.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
// The comma operator runs both registrations while this file's globals are initialised and leaves
// true as the value. The tests create registered objects, so this has to come first.
const bool g_AtlasClassesRegistered = (RegisterTextureClasses(), RegisterSpriteClasses(), true);

class Atlas : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_AtlasClassesRegistered);
        // The copy has to be taken before the two writes below, or TearDown would put the test's
        // own limits back.
        saved = GetGraphicsCaps();
        GetGraphicsCaps().maxTextureSize = 4096;
        GetGraphicsCaps().npotTextureLevel = 2;
    }
    // Also undoes what single tests change themselves, such as the 4444 format flags and the
    // maximum of 32768.
    void TearDown() override { GetGraphicsCaps() = saved; }
    // A texture of one colour (uncompressed formats) or of numbered bytes.
    static void Fill(Texture2D& texture, int w, int h, int format, uint8_t value, bool mips = false)
    {
        ASSERT_TRUE(texture.InitTexture(w, h, format, mips ? Texture2D::kMipMapFlag : 0));
        SharedTextureData* data = texture.GetTextureData();
        // Numbered bytes make the blocks of one texture differ. For an 8x8 DXT1 texture, level 0
        // has 32 bytes: value 1 gives 1 to 32 and value 101 gives 101 to 132, so two such textures
        // share no byte there. The cast wraps past 255.
        if (IsCompressedTextureFormat(format))
            for (int i = 0; i < data->GetImageSize(); ++i)
                data->GetData()[i] = static_cast<uint8_t>(value + i);
        else
        {
            std::vector<ColorRGBA32> pixels(static_cast<size_t>(w * h), ColorRGBA32(value, value, value, 255));
            ASSERT_TRUE(texture.SetAllPixels32(0, pixels.data(), w * h));
            texture.RebuildMipMap();
        }
    }
    GraphicsCaps saved;
};

// Four 64x64 squares have exactly the area of a 128x128 atlas. The second texture is passed twice,
// and a region of its own for the repeat would no longer fit that size.
TEST_F(Atlas, FourSquaresFillTheQuartersAndDuplicatesShareARegion)
{
    ScopedObject<Texture2D> a, b, c, d, atlas;
    Fill(*a, 64, 64, kTexFormatARGB32, 10);
    Fill(*b, 64, 64, kTexFormatARGB32, 60);
    Fill(*c, 64, 64, kTexFormatARGB32, 110);
    Fill(*d, 64, 64, kTexFormatARGB32, 160);
    Texture2D* inputs[] = {a.object, b.object, nullptr, c.object, d.object, b.object};
    Rectf rects[6];
    // Filled in beforehand, so that the width of 0 checked below must have been written by
    // PackTextures.
    rects[2] = Rectf(9, 9, 9, 9);
    ASSERT_TRUE(PackTextures(*atlas, 2048, 6, inputs, rects, 0, false));
    EXPECT_EQ(128, atlas->GetDataWidth());
    EXPECT_EQ(128, atlas->GetDataHeight());
    EXPECT_EQ(kTexFormatARGB32, atlas->GetTextureFormat());
    EXPECT_FALSE(atlas->HasMipMap());
    EXPECT_EQ(0.0f, rects[2].width) << "a null input";
    EXPECT_EQ(rects[1].x, rects[5].x);
    EXPECT_EQ(rects[1].y, rects[5].y);
    std::vector<ColorRGBA32> pixels(128 * 128);
    ASSERT_TRUE(atlas->GetPixels32(0, pixels.data(), 128 * 128));
    // Indexed by input slot. The 0 only holds the place of the null input, and slot 5 is left out
    // of the loop because it shares the region of slot 1.
    const int values[] = {10, 60, 0, 110, 160};
    for (int i : {0, 1, 3, 4})
    {
        EXPECT_EQ(0.5f, rects[i].width);
        EXPECT_EQ(0.5f, rects[i].height);
        // Rectangles are fractions of the atlas. A corner at 0.5 becomes pixel 64, and adding 32
        // lands on 96, the middle of the square and far from any neighbour.
        const int x = static_cast<int>(rects[i].x * 128) + 32, y = static_cast<int>(rects[i].y * 128) + 32;
        EXPECT_EQ(values[i], pixels[static_cast<size_t>(y * 128 + x)].r) << "input " << i;
    }
}

TEST_F(Atlas, OversizedTexturesAreHalvedAndLoseTheBlockCopy)
{
    ScopedObject<Texture2D> wide, atlas;
    Fill(*wide, 4096, 64, kTexFormatDXT1, 0);
    Texture2D* inputs[] = {wide.object};
    Rectf rect;
    ASSERT_TRUE(PackTextures(*atlas, 2048, 1, inputs, &rect, 0, false));
    EXPECT_EQ(kTexFormatARGB32, atlas->GetTextureFormat()) << "halved: blitted, not copied";
    EXPECT_EQ(2048, atlas->GetDataWidth());
    EXPECT_EQ(1.0f, rect.width);
    // Only the side over the maximum is halved: 4096x64 becomes 2048x64, so the expected height
    // still counts 64 rows.
    EXPECT_FLOAT_EQ(64.0f / atlas->GetDataHeight(), rect.height);

    // A maximum below 8 is taken as 8.
    ScopedObject<Texture2D> p, q, small;
    Fill(*p, 8, 8, kTexFormatARGB32, 1);
    Fill(*q, 8, 8, kTexFormatARGB32, 2);
    Texture2D* pair[] = {p.object, q.object};
    Rectf rects[2];
    // The two inputs have 128 pixels and an 8x8 atlas has 64, so they cannot both go in at full
    // size. The call still succeeds, and the atlas stays at the limit.
    ASSERT_TRUE(PackTextures(*small, 2, 2, pair, rects, 0, false));
    EXPECT_EQ(8, small->GetDataWidth());
    EXPECT_EQ(8, small->GetDataHeight());
}

TEST_F(Atlas, DxtTexturesAreCopiedBlockByBlockAndWidenedForDxt5)
{
    ScopedObject<Texture2D> a, b, atlas;
    Fill(*a, 8, 8, kTexFormatDXT1, 1, true);
    Fill(*b, 8, 8, kTexFormatDXT1, 101, true);
    Texture2D* inputs[] = {a.object, b.object};
    Rectf rects[2];
    ASSERT_TRUE(PackTextures(*atlas, 2048, 2, inputs, rects, 0, false));
    EXPECT_EQ(kTexFormatDXT1, atlas->GetTextureFormat());
    EXPECT_TRUE(atlas->HasMipMap());
    const uint8_t* bytes = atlas->GetTextureData()->GetData();
    const int aw = atlas->GetDataWidth();
    for (int t = 0; t < 2; ++t)
    {
        const Texture2D& source = t == 0 ? *a : *b;
        const int x = static_cast<int>(rects[t].x * aw), y = static_cast<int>(rects[t].y * atlas->GetDataHeight());
        // A DXT block covers 4x4 pixels, so blocks can be copied unchanged only to positions that
        // are multiples of four.
        EXPECT_EQ(0, x % 4);
        EXPECT_EQ(0, y % 4);
        // Block row 1 of the texture: its third and fourth blocks.
        const uint8_t* expected = source.GetTextureData()->GetData() + 16;
        // Skips y / 4 + 1 rows of aw / 4 blocks, then x / 4 blocks, at 8 bytes each. With an atlas
        // 16 wide and a texture at (8, 0) that is 4 + 2 = 6 blocks, or byte 48. The 16 bytes
        // compared are one whole block row of the 8-pixel-wide texture.
        const uint8_t* got = bytes + (((aw * (y / 4 + 1)) / 4 + x / 4) * 8);
        EXPECT_EQ(0, std::memcmp(expected, got, 16)) << "texture " << t;
    }

    ScopedObject<Texture2D> five, mixed;
    Fill(*five, 8, 8, kTexFormatDXT5, 200, true);
    Texture2D* withFive[] = {a.object, five.object};
    ASSERT_TRUE(PackTextures(*mixed, 2048, 2, withFive, rects, 0, false));
    ASSERT_EQ(kTexFormatDXT5, mixed->GetTextureFormat());
    const int mw = mixed->GetDataWidth();
    const int x = static_cast<int>(rects[0].x * mw), y = static_cast<int>(rects[0].y * mixed->GetDataHeight());
    // DXT5 blocks take 16 bytes: eight of alpha, then a colour block as in DXT1. This is the
    // texture's first block, so no extra row is skipped here.
    const uint8_t* block = mixed->GetTextureData()->GetData() + ((mw * (y / 4)) / 4 + x / 4) * 16;
    const uint8_t opaque[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(opaque, block, 8));
    EXPECT_EQ(0, std::memcmp(a->GetTextureData()->GetData(), block + 8, 8)) << "the DXT1 colour block";

    // A texture without pixels counts as ARGB32: the build blits, and the
    // extraction reports it.
    ScopedObject<Texture2D> gone, third;
    Fill(*gone, 8, 8, kTexFormatDXT1, 7, true);
    gone->ReleaseTextureData();
    Texture2D* withGone[] = {a.object, gone.object};
    LogCapture log;
    ASSERT_TRUE(PackTextures(*third, 2048, 2, withGone, rects, 0, false));
    EXPECT_EQ(kTexFormatARGB32, third->GetTextureFormat());
    // A lower bound: one message is enough, and more are accepted.
    EXPECT_LE(1u, log.CountContaining("Texture is not accessible.")) << "once per level";
}

TEST_F(Atlas, SixteenBitInputsPickTheFormatTheDeviceHas)
{
    struct Case
    {
        bool argb4444, rgba4444;
        int expected;
    };
    // The inputs are one texture of each 16-bit format. ARGB4444 wins when the device has both,
    // RGBA4444 is next, and without either the atlas falls back to ARGB32.
    const Case cases[] = {
        {true, true, kTexFormatARGB4444},
        {false, true, kTexFormatRGBA4444},
        {false, false, kTexFormatARGB32},
    };
    for (const Case& c : cases)
    {
        GetGraphicsCaps().textureFormatSupported[kTexFormatARGB4444] = c.argb4444;
        GetGraphicsCaps().textureFormatSupported[kTexFormatRGBA4444] = c.rgba4444;
        ScopedObject<Texture2D> a, b, atlas;
        Fill(*a, 16, 16, kTexFormatARGB4444, 0);
        Fill(*b, 16, 16, kTexFormatRGBA4444, 0);
        Texture2D* inputs[] = {a.object, b.object};
        Rectf rects[2];
        ASSERT_TRUE(PackTextures(*atlas, 2048, 2, inputs, rects, 0, false));
        EXPECT_EQ(c.expected, atlas->GetTextureFormat());
    }
}

// Side by side the inputs need 32768x16384 pixels. At the four bytes of ARGB32, which textures
// without pixels count as, that makes 2^31 bytes, one more than a signed 32-bit int can hold. The
// flag keeps the inputs themselves from needing pixel memory.
TEST_F(Atlas, AnAtlasTheTextureCannotHoldIsRefused)
{
    GetGraphicsCaps().maxTextureSize = 32768;
    ScopedObject<Texture2D> a, b, atlas;
    ASSERT_TRUE(a->InitTexture(16384, 16384, kTexFormatAlpha8, Texture2D::kNoPixelDataFlag));
    ASSERT_TRUE(b->InitTexture(16384, 16384, kTexFormatAlpha8, Texture2D::kNoPixelDataFlag));
    Texture2D* inputs[] = {a.object, b.object};
    // Non-zero start values show whether a refused pack writes to the caller's rectangles.
    Rectf rects[2] = {Rectf(1, 1, 1, 1), Rectf(1, 1, 1, 1)};
    LogCapture log;
    EXPECT_FALSE(PackTextures(*atlas, 32768, 2, inputs, rects, 0, false));
    EXPECT_TRUE(log.Contains("Unable to init atlas texture"));
    EXPECT_EQ(1.0f, rects[0].x) << "untouched";
}

TEST(AtlasTree, InsertSplitsLeavesAndAlignsToBlocks)
{
    AtlasTree tree;
    tree.Reset(64, 64);
    const int first = tree.Insert(true, 30, 20, 0);
    ASSERT_GE(first, 0);
    EXPECT_EQ(0.0f, tree.GetNode(first).x);
    EXPECT_EQ(30.0f, tree.GetNode(first).width);
    // The first piece ends at x = 30 and y = 20. Since 30 is not a multiple of four, a piece
    // placed directly beside it has to move on to 32.
    const int second = tree.Insert(true, 10, 10, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(0, static_cast<int>(tree.GetNode(second).x) % 4);
    EXPECT_EQ(0, static_cast<int>(tree.GetNode(second).y) % 4);
    EXPECT_EQ(-1, tree.Insert(false, 65, 1, 0));
    // A deep tree is walked without recursion.
    tree.Reset(1024, 1024);
    int placed = 0;
    // The loop stops at the first refusal, so a count below 3000 would mean that an insertion
    // failed although 1024x1024 leaves plenty of room.
    while (placed < 3000 && tree.Insert(false, 1, 1, 0) >= 0)
        ++placed;
    EXPECT_EQ(3000, placed);
    EXPECT_EQ(-1, tree.Insert(false, 2000, 1, 0));
}
}
