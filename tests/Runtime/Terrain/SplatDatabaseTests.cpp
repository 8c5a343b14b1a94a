/*
 * Tests how a terrain's splat layers become alphamaps, packed weights and a blended base map. Each
 * alphamap carries four layers in its r, g, b and a channels, so layer n is channel n % 4 of
 * alphamap n / 4. The tests fill m_Splats and the resolutions first, then call EnsureAlphamaps or
 * GenerateBaseMap and read back the pixels. They also check that the textures the database makes
 * are destroyed with the TerrainData, for which instance IDs are taken beforehand.
 */
#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Image/TextureFormat.h"
#include "tests/Runtime/Terrain/TerrainFixtures.h"

namespace orvex::test
{
namespace
{
class SplatDatabaseTest : public TerrainTest
{
protected:
    // The size is the side length in world units; 33 samples have 32 gaps, hence the division by
    // 32.
    TerrainData& Flat(float size = 64.0f)
    {
        // 33 samples a side, each 2 apart: 64 x 64 metres.
        return MakeTerrainData("splats", {1, Vector3f(size / 32.0f, 10, size / 32.0f), [](int, int) { return 0.0f; }});
    }
    // Copies mip 0 row by row, so pixel (x, y) is at y * width + x.
    static std::vector<ColorRGBA32> Pixels(Texture2D& texture)
    {
        std::vector<ColorRGBA32> out(size_t(texture.GetDataWidth()) * texture.GetDataHeight());
        texture.GetPixels32(0, out.data(), int64_t(out.size()));
        return out;
    }
    // Packs red into the lowest byte and alpha into the highest: (1, 2, 3, 4) becomes 0x04030201.
    static uint32_t Word(const ColorRGBA32& c) { return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24; }
};

TEST_F(SplatDatabaseTest, AlphamapsAreMadeForEveryFourSplatsAndOnlyTheirLayersWeigh)
{
    TerrainData& data = Flat();
    SplatDatabase& splats = data.m_SplatDatabase;
    splats.m_AlphamapResolution = 16;
    // Five layers need a second alphamap, of which just the red channel belongs to a layer.
    splats.m_Splats.resize_initialized(5);
    splats.EnsureAlphamaps();
    ASSERT_EQ(2, splats.GetAlphamapCount());
    Texture2D* first = splats.GetAlphamap(0);
    Texture2D* second = splats.GetAlphamap(1);
    ASSERT_TRUE(first != nullptr && second != nullptr);
    EXPECT_EQ(kTexFormatARGB32, first->GetTextureFormat());
    EXPECT_EQ(16, second->GetDataWidth());
    EXPECT_EQ(std::string("SplatAlpha 2"), first->GetName());
    // A new first alphamap gives layer 0 the full weight, so unpainted terrain shows its first
    // layer.
    const ColorRGBA32 red = Pixels(*first)[37];
    EXPECT_EQ(255, red.r);
    EXPECT_EQ(0, red.g + red.b + red.a);
    // Distinct values per channel show which one is read: layer 4 must get 10, the red.
    std::vector<ColorRGBA32> fill(256, ColorRGBA32(10, 20, 30, 40));
    second->SetAllPixels32(0, fill.data(), 256);
    dynamic_array<uint8_t> weights(kMemTempAlloc);
    splats.GetAlphamapWeights(weights);
    ASSERT_EQ(5u * 256u, weights.size());
    // Weights are grouped by texel with one byte per layer, so texel 9 takes bytes 45 to 49.
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 0, 10}), std::vector<uint8_t>(weights.begin() + 5 * 9, weights.begin() + 5 * 10))
        << "the second alphamap's green, blue and alpha are no layer's";
    // The pointer cannot be used after the destruction, but the ID can still be looked up.
    const InstanceID made = second->GetInstanceID();
    DestroySingleObject(&data);
    EXPECT_EQ(nullptr, FindLoadedObject(made)) << "alphamaps it made go with the asset";
}

TEST_F(SplatDatabaseTest, ResolutionsFollowTheAlphamapsAndTheBaseMap)
{
    TerrainData& data = Flat();
    SplatDatabase& splats = data.m_SplatDatabase;
    // No splats: white everywhere.
    splats.m_BaseMapResolution = 32;
    splats.GenerateBaseMap(false);
    ASSERT_NE(nullptr, splats.m_BaseMap.Dereference());
    for (const ColorRGBA32& p : Pixels(*splats.m_BaseMap))
        ASSERT_EQ(0xFFFFFFFFu, Word(p));
    EXPECT_EQ(61u, splats.m_BaseMap->GetHideFlags());
    EXPECT_FALSE(splats.IsBaseMapDirty());

    // Alphamap 0 narrower than the setting: warned about, and the setting follows it.
    splats.m_Splats.resize_initialized(1);
    splats.m_AlphamapResolution = 512;
    // Red is full in each texel, so layer 0, which has no texture, alone decides the base map
    // colour.
    splats.m_AlphaTextures.push_back(&MakeTexture(256, 256, kTexFormatARGB32, [](int, int) { return ColorRGBA32(255, 0, 0, 0); }));
    splats.m_BaseMapResolution = 1024;
    // The capture has to exist before the base map is generated, or the two warnings would be
    // missed.
    LogCapture log;
    splats.GenerateBaseMap(false);
    EXPECT_EQ(1u, log.CountContaining("splatdatabase alphamap 0 texture size doesn't match alphamap resolution setting: "
                                      "please resave the terrain asset."));
    EXPECT_EQ(1u, log.CountContaining("TerrainData is missing splat texture 0."));
    EXPECT_EQ(256, splats.m_AlphamapResolution);
    EXPECT_EQ(1024, splats.m_BaseMap->GetDataWidth());
    // The alphamap side is 256 and a quarter of the base map is 1024 / 4 = 256, so both limits
    // give the same size here.
    EXPECT_EQ(256, splats.GetSpecularMetallicMap()->GetDataWidth()) << "the lesser of the alphamaps and a quarter";
    // 255 * 255 = 65025, and shifted right by 8 that is 254, or 0xFE, in each channel.
    EXPECT_EQ(0xFEFEFEFEu, Word(Pixels(*splats.m_BaseMap)[5000])) << "a missing texture is white (255 x 255 >> 8)";

    // A colour space other than the active one regenerates at the next request.
    Texture2D* base = splats.m_BaseMap;
    const InstanceID baseID = base->GetInstanceID();
    // Any value other than the active colour space will do; the check below that it is no longer 7
    // shows it was brought up to date.
    splats.m_ColorSpace = 7;
    // Clearing the log makes the next count cover the second generation alone. The texture object
    // stays the same, so the repeated warning is the evidence of new work.
    log.Clear();
    EXPECT_EQ(base, splats.GetBaseMap());
    EXPECT_EQ(1u, log.CountContaining("missing splat texture")) << "made again";
    EXPECT_NE(7, splats.m_ColorSpace);
    DestroySingleObject(&data);
    EXPECT_EQ(nullptr, FindLoadedObject(baseID)) << "the asset takes its base map with it";
}

// Each splat is read at the mip whose texel density matches the base map's;
// with every mip of one colour of its own the pixel shows which was taken.
TEST_F(SplatDatabaseTest, BaseMapPixelsBlendTheChosenMipsByTheirWeights)
{
    TerrainData& data = Flat(64.0f);
    SplatDatabase& splats = data.m_SplatDatabase;
    splats.m_AlphamapResolution = 16;
    splats.m_BaseMapResolution = 64;
    splats.m_MaterialRequiresSmoothness = true;
    // Red and blue identify the mip and green the splat. A 64 texel texture has mips 0 to 6, so
    // red reaches at most 250 and fits a byte.
    auto mipColour = [](int splat, int mip) {
        return ColorRGBA32(uint8_t(40 * mip + 10), uint8_t(splat == 0 ? 200 : 60), uint8_t(20 * mip), 200);
    };
    Texture2D* textures[2];
    // The first format stores alpha and the second does not. The expected alpha is therefore the
    // texture's 200 for splat 0 and the smoothness, 0.5 * 255 cut to 127, for splat 1.
    const int formats[2] = {kTexFormatRGBA32, kTexFormatRGB24};
    for (int s = 0; s < 2; ++s)
    {
        Texture2D* texture = CreateTexture2DFromCode(0, kMemTexture);
        ASSERT_TRUE(texture->InitTexture(64, 64, formats[s], Texture2D::kMipMapFlag));
        for (int mip = 0; mip < texture->GetMipmapCount(); ++mip)
        {
            const int side = std::max(1, 64 >> mip);
            std::vector<ColorRGBA32> level(size_t(side) * side, mipColour(s, mip));
            ASSERT_TRUE(texture->SetAllPixels32(mip, level.data(), int64_t(level.size())));
        }
        textures[s] = texture;
        SplatPrototype& splat = splats.m_Splats.push_back();
        splat.texture = texture;
        splat.smoothness = 0.5f;
    }
    splats.m_Splats[0].tileSize = Vector2f(16, 16);  // 4 tiles of 16 x 16 base texels: mip 2 (16 x 16)
    splats.m_Splats[1].tileSize = Vector2f(0, -3);   // not a size: the default 15
    // The two weights add up to 255 in each texel and change only with x.
    splats.m_AlphaTextures.push_back(&MakeTexture(16, 16, kTexFormatARGB32, [](int x, int) {
        return ColorRGBA32(uint8_t(x * 16), uint8_t(255 - x * 16), 0, 0);
    }));
    splats.GenerateBaseMap(false);
    const std::vector<ColorRGBA32> base = Pixels(*splats.m_BaseMap);
    // Compares the 64 x 64 texels of the texture with the K base texels one tile covers. For 4
    // tiles K is 16 * 16 = 256, 4096 / 256 = 16, and log2(16) / 2 = 2. Each mip quarters the texel
    // count, hence the halving.
    auto expectedMip = [](double tiles) {
        const double K = std::max(1.0, std::trunc(64 / tiles)) * std::max(1.0, std::trunc(64 / tiles));
        return std::clamp(int(std::trunc(std::log2(std::trunc(64.0 * 64.0 / K)) / 2.0)), 0, 6);
    };
    const int mips[2] = {expectedMip(64.0 / 16.0), expectedMip(64.0 / 15.0)};
    EXPECT_EQ(2, mips[0]);
    double worst = 0.0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
        {
            // Four base pixels share one alphamap texel, and its weight is used without blending
            // towards the next.
            const int ax = x / 4;
            const double w[2] = {ax * 16 / 255.0, (255 - ax * 16) / 255.0};
            for (int k = 0; k < 4; ++k)
            {
                double sum = 0.0;
                for (int s = 0; s < 2; ++s)
                {
                    const ColorRGBA32 c = mipColour(s, mips[s]);
                    const uint8_t channels[4] = {c.r, c.g, c.b, uint8_t(s == 0 ? 200 : 127)};
                    sum += channels[k] * w[s] * 255.0 / 256.0;
                }
                const uint8_t* got = &base[size_t(y) * 64 + x].r;
                // The sum is cut once here but each product is cut in the blend, so they can
                // differ by 1. For red 90 with weights 48 and 207 the products are 16.875 and
                // 72.77: 89 here, 16 + 72 = 88 there.
                worst = std::max(worst, std::fabs(got[k] - std::trunc(sum)) / 255.0);
            }
        }
    EXPECT_LE(worst, 1.0 / 255.0 + 1e-9) << "the byte blend (c w >> 8) truncates each product";
    DestroySingleObject(&data);
    // These two were created by the test and are only referred to by the splats, so it destroys
    // them itself, after the data that uses them.
    DestroySingleObject(textures[0]);
    DestroySingleObject(textures[1]);
}
}  // namespace
}  // namespace orvex::test
