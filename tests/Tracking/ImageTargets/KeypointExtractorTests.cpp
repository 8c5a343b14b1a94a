#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Platform/ImagePrimitives/KeypointPrimitives.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "tests/support/DetectorImages.h"
#include "tests/support/DetectorTextures.h"

using namespace VRIX;

namespace
{
using OwnedImage = orvex::test::TextureImage;

std::unique_ptr<DetectionKeypointExtractor> MakeExtractor()
{
    auto extractor = std::make_unique<DetectionKeypointExtractor>();
    extractor->buildTables();
    return extractor;
}

float Distance(const int8_t* a, float ia, const int8_t* b, float ib)
{
    return 2.0f - 2.0f * static_cast<float>(orvex::ipp::dotProduct36(a, b)) * ia * ib;
}
}

TEST(KeypointPrimitivesTest, SmoothingAndTwoThirdsKeepFlatImagesAndSpreadAnImpulse)
{
    std::vector<uint8_t> flat(30 * 9, 77), out(30 * 9, 0);
    ASSERT_EQ(orvex::ipp::GaussianSmooth3x3(flat.data(), 30, 9, 30, out.data(), 30), orvex::ipp::kOk);
    EXPECT_EQ(out, flat);
    std::vector<uint8_t> impulse(5 * 5, 0);
    impulse[12] = 160;
    ASSERT_EQ(orvex::ipp::GaussianSmooth3x3(impulse.data(), 5, 5, 5, out.data(), 5), orvex::ipp::kOk);
    EXPECT_EQ(out[12], 40);   // 160 x 4 / 16
    EXPECT_EQ(out[7], 20);    // 160 x 2 / 16
    EXPECT_EQ(out[6], 10);    // 160 x 1 / 16
    EXPECT_EQ(out[0], 0);

    std::vector<uint8_t> small(20 * 10);
    ASSERT_EQ(orvex::ipp::ScaleImageTwoThirds(flat.data(), 30, 9, 30, small.data(), 20), orvex::ipp::kOk);
    for (int i = 0; i < 20 * 6; ++i)
        ASSERT_EQ(small[i], 77);
    // One 3 x 3 block 0 9 18 / ...: the corner output weights 4 2 2 1.
    const uint8_t block[9] = {0, 90, 180, 0, 90, 180, 0, 90, 180};
    uint8_t two[4];
    ASSERT_EQ(orvex::ipp::ScaleImageTwoThirds(block, 3, 3, 3, two, 2), orvex::ipp::kOk);
    EXPECT_EQ(two[0], 30);   // (2 x 0 + 90) / 3
    EXPECT_EQ(two[1], 150);  // (90 + 2 x 180) / 3
    EXPECT_EQ(orvex::ipp::ScaleImageTwoThirds(block, 2, 3, 3, two, 2), orvex::ipp::kBadArgument);
    EXPECT_EQ(orvex::ipp::GaussianSmooth3x3(nullptr, 5, 5, 5, out.data(), 5), orvex::ipp::kBadArgument);
}

TEST(KeypointPrimitivesTest, DotProductsAndFourWideDistancesAgreeWithTheScalarRule)
{
    orvex::test::TextureRandom random(5);
    int8_t a[36], b[4][36];
    for (int i = 0; i < 36; ++i)
    {
        a[i] = static_cast<int8_t>(random.below(255) - 127);
        for (auto& row : b)
            row[i] = static_cast<int8_t>(random.below(255) - 127);
    }
    b[3][0] = -128;
    int32_t expected = 0;
    for (int i = 0; i < 36; ++i)
        expected += a[i] * b[0][i];
    EXPECT_EQ(orvex::ipp::dotProduct36(a, b[0]), expected);
    const int8_t* rows[4] = {b[0], b[1], b[2], b[3]};
    const float norms[4] = {0.01f, 0.02f, 0.005f, 1.0f};
    float distances[4];
    orvex::ipp::descriptorDistances36x4(a, 0.003f, rows, norms, distances);
    for (int k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ(distances[k], Distance(a, 0.003f, b[k], norms[k]));
}

// The row-at-a-time descriptor and the four-at-a-time patch sampling give
// what the per-pixel rules give, on random and extreme patches.
TEST(KeypointPrimitivesTest, FastDescriptorAndSamplingMatchTheirRules)
{
    auto extractor = MakeExtractor();
    orvex::ipp::DescriptorWeights weights;
    for (int r = 0; r < 15; ++r)
        for (int c = 0; c < 15; ++c)
            std::memcpy(weights.entries[r][c], extractor->weightEntry(r, c), 2);
    ASSERT_TRUE(orvex::ipp::DescriptorWeightsOnGrid(weights));
    orvex::ipp::DescriptorWeights heavy = weights;  // the largest weight the grid form takes
    for (auto& row : heavy.entries)
        for (auto& entry : row)
            entry[0] = 128;
    orvex::test::TextureRandom random(9);
    for (int trial = 0; trial < 40; ++trial)
    {
        uint8_t patch[17 * 17];
        for (uint8_t& v : patch)
            v = trial % 4 == 3 ? static_cast<uint8_t>(random.below(2) * 255) : static_cast<uint8_t>(random.below(256));
        for (const orvex::ipp::DescriptorWeights* table : {&weights, &heavy})
        {
            int8_t slow[36] = {}, fast[36] = {};
            EXPECT_EQ(orvex::ipp::PatchDescriptor36Grid(patch, *table, fast),
                      orvex::ipp::PatchDescriptor36(patch, *table, slow));
            EXPECT_EQ(std::memcmp(slow, fast, 36), 0) << trial;
        }
        uint8_t neighbourhood[25 * 25];
        for (uint8_t& v : neighbourhood)
            v = static_cast<uint8_t>(random.below(256));
        const int32_t orientation = static_cast<int32_t>(random.below(1024));
        uint8_t sampled[17 * 17];
        extractor->normalisePatch(neighbourhood, orientation, sampled);
        const DetectionKeypointExtractor::SampleRecord* record =
            extractor->sampler(DetectionKeypointExtractor::samplerIndex(orientation));
        for (int i = 0; i < 17 * 17; ++i, ++record)
        {
            const uint8_t* p = neighbourhood + record->offset;
            const int32_t top = p[0] + (((p[1] - p[0]) * record->fx) >> 8);
            const int32_t bottom = p[25] + (((p[26] - p[25]) * record->fx) >> 8);
            ASSERT_EQ(sampled[i], top + (((bottom - top) * record->fy) >> 8)) << i;
        }
    }
    orvex::ipp::DescriptorWeights offGrid = weights;
    offGrid.entries[0][5][1] = 0;
    EXPECT_FALSE(orvex::ipp::DescriptorWeightsOnGrid(offGrid));
    offGrid = weights;
    offGrid.entries[7][7][0] = 129;
    EXPECT_FALSE(orvex::ipp::DescriptorWeightsOnGrid(offGrid));
}

TEST(KeypointExtractorTest, TablesFollowTheWeightAndSamplerRules)
{
    auto extractor = MakeExtractor();
    EXPECT_EQ(extractor->weightEntry(7, 7)[0], 44);
    EXPECT_EQ(extractor->weightEntry(0, 0)[0], 4);
    EXPECT_EQ(extractor->weightEntry(14, 14)[0], 4);
    EXPECT_EQ(extractor->weightEntry(0, 0)[1], 0);
    EXPECT_EQ(extractor->weightEntry(7, 7)[1], 16);
    EXPECT_EQ(extractor->weightEntry(14, 14)[1], 32);
    // Sampler 0 is the unturned 17 x 17 grid from (4, 4) of the
    // neighbourhood (the fixed-point cosine of 0 is 65535 / 65536, so the
    // far end falls just short of 20).
    const auto* zero = extractor->sampler(0);
    EXPECT_EQ(zero[0].offset, 4 + 25 * 4);
    EXPECT_EQ(zero[0].fx, 0);
    EXPECT_EQ(zero[1].offset, 5 + 25 * 4);
    EXPECT_EQ(zero[17].offset, 4 + 25 * 5);
    EXPECT_NEAR(zero[288].offset % 25 + zero[288].fx / 256.0, 20.0, 0.01);
    // A quarter turn (sampler 64) walks the first row down the right column.
    const auto* quarter = extractor->sampler(64);
    EXPECT_NEAR(quarter[0].offset % 25 + quarter[0].fx / 256.0, 20.0, 0.01);
    EXPECT_EQ(quarter[2].offset / 25, quarter[1].offset / 25 + 1);
    for (int k = 0; k < 256; ++k)
        for (int i = 0; i < 289; ++i)
            ASSERT_LE(extractor->sampler(k)[i].offset + 26, 25 * 25) << k << " " << i;

    const struct
    {
        int32_t orientation, sampler;
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {1023, 0}, {3, 255}, {1022, 1}, {512, 128}, {256, 192}};
    for (const auto& c : cases)
        EXPECT_EQ(DetectionKeypointExtractor::samplerIndex(c.orientation), c.sampler) << c.orientation;
}

TEST(KeypointExtractorTest, OrientationFollowsTheGradientAndAUniformPatchHasNone)
{
    uint8_t patch[25 * 25];
    std::memset(patch, 100, sizeof patch);
    EXPECT_EQ(DetectionKeypointExtractor::measureOrientation(patch, kMinOrientationMagnitude), -1);
    // Brighter to the right: 0; brighter towards the top of the image: a quarter turn.
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 25; ++x)
            patch[y * 25 + x] = static_cast<uint8_t>(60 + 6 * x);
    EXPECT_EQ(DetectionKeypointExtractor::measureOrientation(patch, kMinOrientationMagnitude), 0);
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 25; ++x)
            patch[y * 25 + x] = static_cast<uint8_t>(200 - 6 * y);
    EXPECT_EQ(DetectionKeypointExtractor::measureOrientation(patch, kMinOrientationMagnitude), 256);
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 25; ++x)
            patch[y * 25 + x] = static_cast<uint8_t>(200 - 6 * x);
    EXPECT_EQ(DetectionKeypointExtractor::measureOrientation(patch, kMinOrientationMagnitude), 512);
    // A faint ramp stays below the magnitude every caller asks for.
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 25; ++x)
            patch[y * 25 + x] = static_cast<uint8_t>(100 + x / 8);
    EXPECT_EQ(DetectionKeypointExtractor::measureOrientation(patch, kMinOrientationMagnitude), -1);
}

TEST(KeypointExtractorTest, SelectionKeepsTiesAndEverythingWhenTheCountIsNeverReached)
{
    CornerList corners, scratch;
    ScoreList scores;
    const int32_t given[] = {50, 30, 50, 70, 50, 20};
    for (int32_t i = 0; i < 6; ++i)
    {
        corners.pushBack({i, 0});
        scores.pushBack(given[i]);
    }
    CornerList c1 = corners;
    ScoreList s1 = scores;
    EXPECT_EQ(DetectionKeypointExtractor::selectStrongest(c1, s1, 2, scratch), 50);
    ASSERT_EQ(c1.size(), 4u);  // 70 and all three 50s, in detection order
    EXPECT_EQ(c1[0].x, 0);
    EXPECT_EQ(c1[1].x, 2);
    EXPECT_EQ(c1[2].x, 3);
    EXPECT_EQ(s1[2], 70);
    CornerList c2 = corners;
    ScoreList s2 = scores;
    EXPECT_EQ(DetectionKeypointExtractor::selectStrongest(c2, s2, 100, scratch), 0);
    EXPECT_EQ(c2.size(), 6u);
}

TEST(KeypointExtractorTest, FrameExtractionDescribesLevelsAndSkipsMisfitLevels)
{
    const std::vector<uint8_t> pixels = orvex::test::DrawTexture(320, 240, 3);
    OwnedImage level0(320, 240, pixels);
    ImageBuffer level1, level2;
    ASSERT_TRUE(level0.image.downsampleBy2(level1));
    ASSERT_TRUE(level1.downsampleBy2(level2));
    auto extractor = MakeExtractor();
    KitVector<FrameKeypoint> out;
    KitVector<int32_t> scores;
    extractor->extractFrameKeypoints(&level0.image, &level1, &level2, nullptr, out, &scores);
    ASSERT_GT(out.size(), 50u);
    EXPECT_EQ(scores.size(), out.size());
    const int32_t produced = extractor->stats(0).keypointsProduced + extractor->stats(1).keypointsProduced +
                             extractor->stats(2).keypointsProduced;
    EXPECT_EQ(static_cast<uint64_t>(produced), out.size());
    EXPECT_GT(extractor->stats(1).keypointsProduced, 0);
    for (const FrameKeypoint& k : out)
    {
        ASSERT_GE(k.orientation, 0);
        ASSERT_LT(k.orientation, 1024);
        ASSERT_GE(k.x, 12.0f);
        ASSERT_LT(k.x, 320.0f - 12.0f);
        int32_t norm2 = 0;
        for (int8_t v : k.descriptor)
            norm2 += v * v;
        ASSERT_NEAR(k.inverseNorm, 1.0f / std::sqrt(static_cast<float>(norm2)), 1e-6f);
    }

    // A level 1 that is not exactly half: skipped, its stats only cleared.
    ImageBuffer odd;
    ASSERT_TRUE(odd.resize({158, 120}, 16, true));
    std::memset(odd.pixels(), 9, static_cast<size_t>(odd.bufferWidth()) * odd.bufferHeight());
    const LevelExtractionStats before = extractor->stats(1);
    const int32_t threshold1 = extractor->threshold(1);
    out.resize(0);
    extractor->extractFrameKeypoints(&level0.image, &odd, nullptr, nullptr, out, nullptr);
    EXPECT_EQ(extractor->stats(1).keypointsProduced, 0);
    EXPECT_EQ(extractor->stats(1).detectionSeconds, 0.0f);
    EXPECT_EQ(extractor->stats(1).cornersFound, before.cornersFound);
    EXPECT_EQ(extractor->threshold(1), threshold1);
    EXPECT_EQ(extractor->stats(2).keypointsProduced, 0);
}

TEST(KeypointExtractorTest, ThresholdsFollowTheCornerCount)
{
    const std::vector<uint8_t> pixels = orvex::test::DrawTexture(320, 240, 8);
    OwnedImage level0(320, 240, pixels);
    auto extractor = MakeExtractor();
    // Without a target count the threshold decays by 5/6 per frame down to 25.
    const int32_t expected[] = {33, 27, 25, 25};
    for (int32_t e : expected)
    {
        IncrementalExtractionState state;
        ExtractionBudget budget;
        budget.stopwatch.start();
        KitVector<FrameKeypoint> out;
        EXPECT_TRUE(extractor->extractFrameKeypointsIncremental(&level0.image, nullptr, nullptr, nullptr, 0, out,
                                                                state, budget));
        EXPECT_EQ(extractor->threshold(0), e);
        EXPECT_EQ(extractor->stats(0).cornersKept, extractor->stats(0).cornersFound);
    }
    // A small target count: the strongest are selected and the next
    // threshold is the selection's minus 2.
    IncrementalExtractionState state;
    ExtractionBudget budget;
    budget.stopwatch.start();
    KitVector<FrameKeypoint> out;
    EXPECT_TRUE(extractor->extractFrameKeypointsIncremental(&level0.image, nullptr, nullptr, nullptr, 20, out, state,
                                                            budget));
    EXPECT_GE(extractor->stats(0).cornersKept, 20);
    EXPECT_LT(extractor->stats(0).cornersKept, extractor->stats(0).cornersFound);
    EXPECT_GT(extractor->threshold(0), 25);
    // A count far above what the image holds lowers the threshold by a third
    // and detects again.
    extractor->setThreshold(0, 90);
    state = IncrementalExtractionState();
    EXPECT_TRUE(extractor->extractFrameKeypointsIncremental(&level0.image, nullptr, nullptr, nullptr, 100000, out,
                                                            state, budget));
    EXPECT_EQ(extractor->threshold(0), 60);
}

TEST(KeypointExtractorTest, IncrementalExtractionMatchesTheOneShotAndHonoursTheBudget)
{
    const std::vector<uint8_t> pixels = orvex::test::DrawTexture(320, 240, 4);
    OwnedImage level0(320, 240, pixels);
    ImageBuffer level1;
    ASSERT_TRUE(level0.image.downsampleBy2(level1));
    const int32_t count = DetectionKeypointExtractor::targetCountForArea(&level0.image);
    EXPECT_EQ(count, static_cast<int32_t>(std::floor(std::pow(320.0f * 240.0f, 0.55f) / 1.4f)));
    EXPECT_EQ(DetectionKeypointExtractor::targetCountForArea(nullptr), 0);

    auto oneShot = MakeExtractor();
    KitVector<FrameKeypoint> expected;
    oneShot->setEnabledLevels(1);
    oneShot->extractFrameKeypoints(&level0.image, &level1, nullptr, nullptr, expected, nullptr);

    auto stepped = MakeExtractor();
    stepped->setEnabledLevels(1);
    IncrementalExtractionState state;
    ExtractionBudget budget;
    // Overspent: with no timings yet and a microsecond clock, a budget of 0 would
    // still fit a stage when under a microsecond has passed.
    budget.seconds = -1.0f;
    budget.stopwatch.start();
    KitVector<FrameKeypoint> out;
    EXPECT_FALSE(stepped->extractFrameKeypointsIncremental(&level0.image, &level1, nullptr, nullptr, count, out,
                                                           state, budget));
    EXPECT_EQ(state.levels[0].stage, LevelExtractionState::kDetect);
    EXPECT_EQ(stepped->threshold(0), 40);
    // Forced: exactly one stage (detection) runs.
    budget.force = 1;
    EXPECT_FALSE(stepped->extractFrameKeypointsIncremental(&level0.image, &level1, nullptr, nullptr, count, out,
                                                           state, budget));
    EXPECT_EQ(state.levels[0].stage, LevelExtractionState::kSmooth);
    EXPECT_EQ(budget.force, 0);
    int calls = 0;
    while (!stepped->extractFrameKeypointsIncremental(&level0.image, &level1, nullptr, nullptr, count, out, state,
                                                      budget))
    {
        budget.force = 1;
        ASSERT_LT(++calls, 10000);
    }
    EXPECT_GT(calls, 1);
    ASSERT_EQ(out.size(), expected.size());
    for (uint64_t i = 0; i < out.size(); ++i)
    {
        ASSERT_EQ(std::memcmp(out[i].descriptor, expected[i].descriptor, 36), 0) << i;
        ASSERT_EQ(out[i].x, expected[i].x);
        ASSERT_EQ(out[i].orientation, expected[i].orientation);
    }
    EXPECT_EQ(stepped->threshold(0), oneShot->threshold(0));
}

TEST(KeypointExtractorTest, TargetKeypointsAreNormalisedAndSurviveATurn)
{
    const std::vector<uint8_t> pixels = orvex::test::DrawTexture(400, 300, 11);
    OwnedImage target(400, 300, pixels);
    auto extractor = MakeExtractor();
    KitVector<TargetKeypoint> keypoints;
    KitVector<int32_t> scores;
    extractor->extractTargetKeypoints(target.image, keypoints, 7, 300, nullptr, &scores);
    ASSERT_GT(keypoints.size(), 100u);
    EXPECT_EQ(scores.size(), keypoints.size());
    for (uint64_t i = 0; i < keypoints.size(); ++i)
    {
        const TargetKeypoint& k = keypoints[i];
        ASSERT_GE(k.x, -0.5f);
        ASSERT_LE(k.x, 0.5f);
        ASSERT_GE(k.y, -0.375f);
        ASSERT_LE(k.y, 0.375f);
        ASSERT_EQ(k.z, 0.0f);
        ASSERT_EQ(k.levelTag, 7);
        ASSERT_EQ(k.index, static_cast<int32_t>(i));
    }
    // A mask whose left half is dark keeps only corners of the right half.
    std::vector<uint8_t> half(100 * 50, 0);
    for (int y = 0; y < 50; ++y)
        for (int x = 50; x < 100; ++x)
            half[static_cast<size_t>(y) * 100 + x] = 200;
    OwnedImage mask(100, 50, half);
    KitVector<TargetKeypoint> masked;
    extractor->extractTargetKeypoints(target.image, masked, 0, 300, &mask.image, nullptr);
    ASSERT_GT(masked.size(), 10u);
    for (const TargetKeypoint& k : masked)
        ASSERT_GT(k.x, -0.01f);

    // The same texture a quarter turn later: most keypoints find their
    // counterpart (turned position) with a near descriptor.
    const std::vector<uint8_t> turned = orvex::test::RotateTexture(pixels, 400, 300, 0.5, 1.0, 2, 3);
    OwnedImage copy(400, 300, turned);
    KitVector<TargetKeypoint> other;
    extractor->extractTargetKeypoints(copy.image, other, 0, 300, nullptr, nullptr);
    int matched = 0, tried = 0;
    for (const TargetKeypoint& k : keypoints)
    {
        if (std::fabs(k.x) > 0.25f || std::fabs(k.y) > 0.2f)
            continue;
        ++tried;
        float best = 4.0f;
        for (const TargetKeypoint& o : other)
            best = std::min(best, Distance(k.descriptor, k.inverseNorm, o.descriptor, o.inverseNorm));
        matched += best < 0.25f ? 1 : 0;
    }
    ASSERT_GT(tried, 20);
    EXPECT_GT(matched * 2, tried) << matched << " of " << tried;
}

TEST(KeypointExtractorTest, PlaneFinderCornersAreSuppressedFastCorners)
{
    const std::vector<uint8_t> pixels = orvex::test::DrawTexture(320, 240, 6);
    OwnedImage image(320, 240, pixels);
    auto extractor = MakeExtractor();
    CornerList corners;
    ScoreList scores;
    extractor->detectCorners(image.image, nullptr, corners, scores, 50, 0.11111111f);
    ASSERT_GT(corners.size(), 5u);
    ASSERT_EQ(corners.size(), scores.size());
    for (uint64_t i = 0; i < corners.size(); ++i)
    {
        ASSERT_GE(scores[i], 50);
        ASSERT_GE(corners[i].x, kKeypointBorder);
        ASSERT_LT(corners[i].y, 240 - kKeypointBorder);
        if (i > 0)
        {
            ASSERT_FALSE(std::abs(corners[i].x - corners[i - 1].x) <= 1 && corners[i].y == corners[i - 1].y);
        }
    }
    // A mask with every bit set leaves nothing.
    BitMask mask;
    mask.resize({320, 240});
    std::memset(mask.bits(), 0xFF, static_cast<size_t>(mask.bytesPerRow()) * 240);
    extractor->detectCorners(image.image, &mask, corners, scores, 50, 0.11111111f);
    EXPECT_EQ(corners.size(), 0u);
}
