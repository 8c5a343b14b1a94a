#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Tracking/TextDetection/Engine/CharFeatures.h"
#include "tests/support/KitLogCapture.h"

using namespace VRIX;

namespace
{
ByteImage Blank(int32_t width, int32_t height)
{
    ByteImage image;
    ByteImage::create(image, width, height);
    image.fill(255);
    return image;
}

std::unique_ptr<CTransitionCounter> DecoderCounter()
{
    std::unique_ptr<CTransitionCounter> counter(
        CTransitionCounter::create(48, 48, 6, 6, 2, 255, "8x8_full_transition_counter"));
    EXPECT_TRUE(counter != nullptr && counter->setDimension(256));
    return counter;
}

bool FeatureLogged(const orvex::test::KitLogCapture& capture, const char* text)
{
    for (const auto& line : capture.Lines())
        if (line.text.find(text) != std::string::npos)
            return true;
    return false;
}
}

TEST(TextTransitionCounter, CountsStepsAtTheBlockOfTheirFirstPixel)
{
    std::unique_ptr<CTransitionCounter> counter = DecoderCounter();
    ASSERT_EQ(counter->dimension, 256);
    std::vector<float> out(256, -1);
    ByteImage image = Blank(48, 48);
    ASSERT_TRUE(counter->compute(image, out.data(), image));
    for (float v : out)
        EXPECT_EQ(v, 0);

    // An ink pixel at (row 12, column 12): block (2, 2) = 18; its left
    // neighbour (column 11) lies in block 17, its upper neighbour (row 11)
    // in block 10. Planes: right rising 0.., right falling 64.., down
    // rising 128.., down falling 192...
    image.row(12)[12] = 0;
    ASSERT_TRUE(counter->compute(image, out.data(), image));
    std::vector<float> expected(256, 0);
    expected[64 + 17] = 1;   // (left, ink) falls
    expected[0 + 18] = 1;    // (ink, right) rises
    expected[192 + 10] = 1;  // (above, ink) falls
    expected[128 + 18] = 1;  // (ink, below) rises
    EXPECT_EQ(out, expected);

    // At column 0 the step in from the border falls in the pixel's own block.
    image = Blank(48, 48);
    image.row(20)[0] = 0;
    ASSERT_TRUE(counter->compute(image, out.data(), image));
    EXPECT_EQ(out[64 + 3 * 8], 1);
    EXPECT_EQ(out[0 + 3 * 8], 1);

    // A reference with a zero side, or an image of another size, gives no vector.
    ByteImage none;
    EXPECT_FALSE(counter->compute(image, out.data(), none));
    ByteImage small = Blank(40, 40);
    EXPECT_FALSE(counter->compute(small, out.data(), small));
    std::unique_ptr<CCharFeature> copy(counter->clone());
    EXPECT_STREQ(copy->name().c_str(), "8x8_full_transition_counter");
}

// Configuration errors are logged and fail (the Part ended the process).
TEST(TextTransitionCounter, RefusesIncompatibleSizesAndDimensions)
{
    orvex::test::KitLogCapture capture;
    EXPECT_EQ(CTransitionCounter::create(48, 47, 6, 6, 2, 255, "x"), nullptr);
    EXPECT_TRUE(FeatureLogged(capture, "CTransitionCounter: Image and sub-block sizes are not compatiable"));
    std::unique_ptr<CTransitionCounter> counter = DecoderCounter();
    EXPECT_FALSE(counter->setDimension(255));
    EXPECT_TRUE(FeatureLogged(capture, "not correct feature dimension"));
    TiXmlElement element("feature");
    element.SetAttribute("dimension", 256);
    EXPECT_TRUE(counter->configure(&element));
    CAspectMeshHogFeature mesh;
    EXPECT_FALSE(mesh.configure(&element));
    element.SetAttribute("dimension", 321);
    element.SetAttribute("noise_level", 3);
    EXPECT_TRUE(mesh.configure(&element));
    EXPECT_EQ(mesh.noiseLevel, 3);
    EXPECT_TRUE(mesh.setDimension(321));
    EXPECT_EQ(mesh.noiseLevel, 0);
}

TEST(TextAspectMeshHog, CountsStepsInkAndAspect)
{
    CAspectMeshHogFeature mesh;
    ASSERT_TRUE(mesh.setDimension(321));
    std::vector<float> out(321, -1);
    ByteImage image = Blank(48, 48);
    const ByteImage reference = Blank(30, 60);
    ASSERT_TRUE(mesh.compute(image, out.data(), reference));
    EXPECT_FLOAT_EQ(out[0], static_cast<float>(std::log(0.5 + 0.000001)));
    for (int i = 1; i < 321; ++i)
        EXPECT_EQ(out[i], 0) << i;

    // Ink at (0, 0) and (10, 20): cells 0 and 8 x 1 + 3 = 11.
    image.row(0)[0] = 0;
    image.row(10)[20] = 0;
    ASSERT_TRUE(mesh.compute(image, out.data(), reference));
    EXPECT_EQ(out[193 + 0], 1 + 0);  // the first row's border step
    EXPECT_EQ(out[65 + 0], 1 + 0);   // the first column's border step
    EXPECT_EQ(out[1 + 0], 1);        // (ink, right) brighter
    EXPECT_EQ(out[129 + 0], 1);      // (ink, below) brighter
    EXPECT_EQ(out[1 + 11], 1);
    EXPECT_EQ(out[65 + 11], 1);      // (left, ink) darker: the left pixel is in cell 11 too
    EXPECT_EQ(out[257 + 0], 1);
    EXPECT_EQ(out[257 + 11], 1);

    // A zero reference height gives no vector (the Part went on to divide by it).
    orvex::test::KitLogCapture capture;
    ByteImage flat;
    EXPECT_FALSE(mesh.compute(image, out.data(), flat));
    EXPECT_TRUE(FeatureLogged(capture, "invalid input image height(0)"));
}

TEST(TextLinearNormalizer, KeepsElongatedCharactersCentred)
{
    CLinearNormalizer normaliser;
    ASSERT_TRUE(normaliser.set(0, 0, 48, 48));
    EXPECT_STREQ(normaliser.name().c_str(), "linear_normalizer_0_0_48_48_");
    // 48 x 12: f = 0.25 x 1.4 = 0.35, rows 15 to 30.
    ByteImage wide;
    ByteImage::create(wide, 48, 12);
    const ByteImage* out = normaliser.normalize(wide);
    ASSERT_NE(out, nullptr);
    for (int32_t r = 0; r < 48; ++r)
        EXPECT_EQ(out->row(r)[24], (r >= 15 && r <= 30) ? 0 : 255) << r;
    // 30 x 36 (ratio 1.2, below 1.4) fills the whole box.
    ByteImage near;
    ByteImage::create(near, 30, 36);
    out = normaliser.normalize(near);
    for (int32_t r = 0; r < 48; ++r)
        for (int32_t c = 0; c < 48; ++c)
            ASSERT_EQ(out->row(r)[c], 0);
    // The warp takes the same box.
    out = normaliser.normalizeByWarp(wide);
    EXPECT_EQ(out->row(14)[24], 255);
    EXPECT_EQ(out->row(22)[24], 0);
    std::unique_ptr<CImageNormalizer> copy(normaliser.clone());
    EXPECT_STREQ(copy->name().c_str(), "linear_normalizer_0_0_0_0_");
}
