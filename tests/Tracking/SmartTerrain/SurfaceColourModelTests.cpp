// The surface colour model: its learning step (kernel, priors, blend and the
// first step's rates), pixel classification and window probabilities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>

#include "Tracking/SmartTerrain/Terrain/SurfaceColourModel.h"

namespace
{
using namespace VRIX;

ImageBuffer Filled(int32_t w, int32_t h, uint8_t value)
{
    ImageBuffer image;
    image.createFilled(KitSize{w, h}, value);
    return image;
}

double Sum(const KitVector<float>& histogram)
{
    return std::accumulate(histogram.begin(), histogram.end(), 0.0);
}

// A learning step over surface pixels of one colour: the fresh histogram
// holds the 27 taps about its bin (0.999 of weight a pixel), blended 0.98 :
// 0.02 into the uniform one; the other histogram and the priors follow the
// labels, and the rates drop to 0.02 and 0.025.
TEST(SurfaceColourModel, FirstStepTakesTheKernelAlmostWhole)
{
    SurfaceColourModel model;
    const ImageBuffer labels = Filled(4, 3, 255), y = Filled(4, 3, 100), u = Filled(4, 3, 140), v = Filled(4, 3, 60);
    model.learn(labels, y, u, v);
    const uint32_t bin = SurfaceColourModel::binOf(100, 140, 60);
    EXPECT_NEAR(model.surfaceWeight, 12 * 0.999f, 1e-4f);
    EXPECT_EQ(model.otherWeight, 0.0f);
    EXPECT_FLOAT_EQ(model.surfacePrior, 1.0f);
    EXPECT_FLOAT_EQ(model.otherPrior, 0.0f);
    const double uniform = 0.02 / 32768;
    EXPECT_NEAR(model.surfaceHistogram[bin], (0.98 * 0.487 / 0.999 + uniform), 1e-6);
    EXPECT_NEAR(model.surfaceHistogram[bin + 1024 + 32 + 1], (0.98 * 0.001 / 0.999 + uniform), 1e-7);
    EXPECT_NEAR(model.surfaceHistogram[bin + 5000], uniform, 1e-9);
    EXPECT_NEAR(Sum(model.surfaceHistogram), 1.0, 1e-5);
    EXPECT_NEAR(model.otherHistogram[bin], 1.0 / 32768, 1e-9);  // nothing learned: the old one renormalised
    EXPECT_EQ(model.trained, 1);
    EXPECT_FLOAT_EQ(model.surfaceRate, 0.02f);
    EXPECT_FLOAT_EQ(model.otherRate, 0.025f);
    EXPECT_EQ(model.classify(100, 140, 60), 255);
    // A reset: untrained and uniform, the rates kept.
    model.reset();
    EXPECT_EQ(model.trained, 0);
    EXPECT_FLOAT_EQ(model.surfaceHistogram[bin], 1.0f / 32768);
    EXPECT_FLOAT_EQ(model.surfacePrior, 0.5f);
    EXPECT_FLOAT_EQ(model.surfaceRate, 0.02f);
}

TEST(SurfaceColourModel, UndecidedPixelsLeaveTheHistogramsAndEvenThePriors)
{
    SurfaceColourModel model;
    model.learn(Filled(5, 5, 255), Filled(5, 5, 200), Filled(5, 5, 20), Filled(5, 5, 20));
    model.learn(Filled(5, 5, 0), Filled(5, 5, 20), Filled(5, 5, 200), Filled(5, 5, 200));
    const KitVector<float> surface = model.surfaceHistogram, other = model.otherHistogram;
    model.learn(Filled(6, 2, 128), Filled(6, 2, 90), Filled(6, 2, 90), Filled(6, 2, 90));
    for (uint32_t b = 0; b < SurfaceColourModel::kBins; ++b)
    {
        ASSERT_NEAR(model.surfaceHistogram[b], surface[b], 1e-6 * surface[b]) << b;
        ASSERT_NEAR(model.otherHistogram[b], other[b], 1e-6 * other[b]) << b;
    }
    EXPECT_FLOAT_EQ(model.surfacePrior, 0.5f);
    EXPECT_FLOAT_EQ(model.undecidedCount, 12.0f);
}

// With surfaceRate 0 the surface histogram is only renormalised, whatever
// the labels say; the priors still move. A blend of no weight (rate 1, no
// surface pixels) keeps the previous histogram instead of an empty one; a
// label image without pixels leaves the priors as they were.
TEST(SurfaceColourModel, RatesOfZeroAndOneAndEmptyImagesKeepWhatWasLearned)
{
    SurfaceColourModel model;
    model.learn(Filled(3, 3, 255), Filled(3, 3, 40), Filled(3, 3, 40), Filled(3, 3, 40));
    const KitVector<float> learned = model.surfaceHistogram;
    model.surfaceRate = 0.0f;
    model.learn(Filled(3, 3, 255), Filled(3, 3, 240), Filled(3, 3, 100), Filled(3, 3, 100));
    for (uint32_t b = 0; b < SurfaceColourModel::kBins; ++b)
        ASSERT_NEAR(model.surfaceHistogram[b], learned[b], 1e-6 * learned[b]) << b;
    model.surfaceRate = 1.0f;
    model.learn(Filled(3, 3, 0), Filled(3, 3, 240), Filled(3, 3, 100), Filled(3, 3, 100));
    for (uint32_t b = 0; b < SurfaceColourModel::kBins; ++b)
        ASSERT_NEAR(model.surfaceHistogram[b], learned[b], 1e-6 * learned[b]) << b;
    EXPECT_FLOAT_EQ(model.surfacePrior, 0.0f);
    model.learn(ImageBuffer(), ImageBuffer(), ImageBuffer(), ImageBuffer());
    EXPECT_FLOAT_EQ(model.surfacePrior, 0.0f);
    EXPECT_FLOAT_EQ(model.otherPrior, 1.0f);
    EXPECT_NEAR(Sum(model.surfaceHistogram), 1.0, 1e-5);
}

// The kernel steps on the flat bin number: from bin 31 (Y 0, U 0, V 248)
// the tap dV = +1 lands in bin 32 (U 8, V 0), and taps below bin 0 are
// dropped (the pixel's weight is then less than 0.999).
TEST(SurfaceColourModel, TapsPastAChannelsEdgeLandInTheNextRow)
{
    SurfaceColourModel model;
    model.surfaceRate = 1.0f;
    model.learn(Filled(1, 1, 255), Filled(1, 1, 0), Filled(1, 1, 0), Filled(1, 1, 250));
    EXPECT_EQ(SurfaceColourModel::binOf(0, 0, 250), 31u);
    EXPECT_EQ(SurfaceColourModel::binOf(0, 8, 0), 32u);
    const float weight = model.surfaceWeight;
    EXPECT_GT(model.surfaceHistogram[32], 0.0f);
    EXPECT_NEAR(model.surfaceHistogram[32] * weight, 0.066f, 1e-6f);
    EXPECT_LT(weight, 0.999f);
}

TEST(SurfaceColourModel, ClassifiesByPosteriorAndWindowsInDoublePrecision)
{
    SurfaceColourModel model;
    EXPECT_EQ(model.classify(10, 200, 30), 128);  // both bins 2^-15, priors 0.5
    const uint32_t bin = SurfaceColourModel::binOf(80, 80, 80);
    model.surfaceHistogram[bin] = 0.01f;
    EXPECT_EQ(model.classify(80, 80, 80), 255);
    model.otherHistogram[bin] = 0.02f;
    EXPECT_EQ(model.classify(80, 80, 80), 0);
    model.otherHistogram[bin] = 0.01f;
    EXPECT_EQ(model.classify(80, 80, 80), 128);  // a tie
    model.otherHistogram[bin] = 1.0f / 32768;
    // 81 pixels of that bin: (0.01 / 2^-15)^81 overflows single precision
    // but not the double products (each bin times 1000).
    const ImageBuffer y = Filled(12, 12, 80), u = Filled(12, 12, 80), v = Filled(12, 12, 80);
    float surface = 0, other = 0;
    model.windowProbability(1, 2, 9, 9, y, u, v, surface, other);
    EXPECT_FLOAT_EQ(surface, 1.0f);
    EXPECT_LT(other, 1e-30f);
    // A window without pixels (past the planes) answers the priors' shares.
    model.surfacePrior = 0.25f;
    model.otherPrior = 0.75f;
    model.windowProbability(20, 20, 9, 9, y, u, v, surface, other);
    EXPECT_FLOAT_EQ(surface, 0.25f);
    EXPECT_FLOAT_EQ(other, 0.75f);
}
}
