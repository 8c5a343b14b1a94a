// The meta pass's CPU half and its refusals: the mask-aware dilation (inner,
// edge and corner neighbourhoods), the box downsampling of an 8 x 4 render,
// a mask that does not cover the image left out, and no albedo without a
// graphics device.
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/GI/GIDataFiles.h"
#include "Runtime/GI/GIMetaPass.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;

namespace
{
struct Pixel
{
    uint8_t r, g, b, a;
};

std::vector<uint8_t> Image(const std::vector<Pixel>& pixels)
{
    std::vector<uint8_t> out;
    for (const Pixel& p : pixels)
        out.insert(out.end(), {p.r, p.g, p.b, p.a});
    return out;
}

Pixel At(const std::vector<uint8_t>& image, size_t i)
{
    return Pixel{image[i * 4], image[i * 4 + 1], image[i * 4 + 2], image[i * 4 + 3]};
}

TEST(GIMetaPass, DilationMixesOpaqueNeighboursOfTheSameMaskWord)
{
    // 3 x 3: the centre and the top-left corner transparent.
    const Pixel red{255, 0, 0, 255}, halfBlue{0, 0, 255, 128}, clear{0, 0, 0, 0};
    const std::vector<uint8_t> source = Image({clear, red, red, red, clear, halfBlue, red, red, red});
    std::vector<uint8_t> out(source.size(), 0);
    DilateGIImage(source.data(), out.data(), 3, 3, nullptr);
    EXPECT_EQ(255, At(out, 1).r) << "opaque pixels are copied";
    // Centre: six red at alpha 1 and one blue at 128/255, seven in all (the
    // transparent corner takes no part).
    const float blueAlpha = 128.0f / 255.0f, sum = 6.0f + blueAlpha;
    const Pixel centre = At(out, 4);
    EXPECT_EQ(uint8_t(6.0f / sum * 255.0f), centre.r);
    EXPECT_EQ(uint8_t(blueAlpha / sum * 255.0f), centre.b);
    EXPECT_EQ(uint8_t(sum / 7.0f * 255.0f), centre.a);
    // Corner: its 2 x 2 block holds two red (the transparent centre does not count).
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}), std::vector<uint8_t>(out.begin(), out.begin() + 4));

    // With a mask, a transparent pixel whose opaque neighbours all carry
    // another word stays as it was.
    const std::vector<uint32_t> mask = {1, 2, 2, 2, 1, 2, 2, 2, 2};
    std::vector<uint8_t> masked(source.size(), 0);
    DilateGIImage(source.data(), masked.data(), 3, 3, mask.data());
    EXPECT_EQ(0, At(masked, 4).a);
    EXPECT_EQ(0, At(masked, 0).a);
}

TEST(GIMetaPass, AnEightByFourRenderShrinksToFourByTwoByTruncatedMeans)
{
    std::vector<Pixel> pixels(32);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = Pixel{uint8_t(i), uint8_t(255 - i), uint8_t(i & 1), 255};
    const std::vector<uint8_t> image = Image(pixels);
    std::vector<uint8_t> out(4 * 2 * 4, 0xEE);
    PostProcessGIImage(image.data(), 8, 4, out.data(), 1, 1, nullptr);
    // Destination pixel (1, 1): source pixels 18, 19, 26, 27.
    const Pixel p = At(out, 5);
    EXPECT_EQ((18 + 19 + 26 + 27) >> 2, p.r);
    EXPECT_EQ(((255 - 18) + (255 - 19) + (255 - 26) + (255 - 27)) >> 2, p.g);
    EXPECT_EQ(2 >> 2, p.b) << "truncated";
    EXPECT_EQ(255, p.a);
}

TEST(GIMetaPass, AMaskThatDoesNotCoverTheImageIsLeftOut)
{
    const Pixel red{255, 0, 0, 255}, clear{0, 0, 0, 0};
    const std::vector<uint8_t> source = Image({red, clear, red, red});
    // A mask from a file, one word short of the 2 x 2 image.
    uint32_t words[3] = {1, 2, 3};
    GIPixelMask mask;
    mask.words = words;
    mask.width = 3;
    mask.height = 1;
    std::vector<uint8_t> out(16, 0);
    PostProcessGIImage(source.data(), 2, 2, out.data(), 0, 1, &mask);
    EXPECT_EQ(255, At(out, 1).r) << "dilated as without a mask, and nothing read past it";
}

TEST(GIMetaPass, NoAlbedoWithoutAGraphicsDevice)
{
    GfxDevice* device = GetGfxDevicePtr();
    SetGfxDevice(nullptr);
    std::vector<uint8_t> destination(16, 0xEE);
    LogCapture log;
    EXPECT_FALSE(RenderGIAlbedo(4, 4, nullptr, 0, destination.data(), 1, 1, kGIMetaAlbedo, true, nullptr));
    EXPECT_TRUE(log.Contains("Error: Global Illumination requires a graphics device to render albedo."));
    log.Clear();
    EXPECT_FALSE(RenderGIEmission(4, 4, nullptr, 0, destination.data(), 1, 1, kGIMetaRealtimeEmission, true, nullptr));
    EXPECT_EQ(0u, log.Count()) << "emission has no device message";
    EXPECT_EQ(std::vector<uint8_t>(16, 0xEE), destination);
    SetGfxDevice(device);
}
}
