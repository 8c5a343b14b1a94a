#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Tracking/TextClassification/TextVerifiers.h"
#include "tests/support/VerifierTables.h"

using namespace VRIX;

namespace
{
std::vector<float> Table(int D, int M, float sigma2, float mA, float mB)
{
    return orvex::test::VerifierTable(D, M, sigma2, mA, mB);
}
}

TEST(TextVerifiers, SubspaceDistanceAndNormalisation)
{
    // D 2, M 1: the first component takes the noise variance.
    const float x[2] = {3, 1}, mean[2] = {1, 0}, vectors[4] = {1, 0, 0, 1}, variances[2] = {1, 4};
    // s = (2, 1), r = 5; k = 1: p = 1, t = log 4, r = 4, q = 1/4.
    const float d = SubspaceModel::distance(x, 2, 1, 0.5f, mean, vectors, variances);
    EXPECT_NEAR(d, std::log(4.0f) + 0.25f + 4 / 0.5f + std::log(0.5f), 1e-5);
    float f[3] = {-1, 0.25f, 4};
    const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
    NormaliseFeatures(f, 3, lo, hi);
    EXPECT_EQ(f[0], 0);     // below the lower bound
    EXPECT_FLOAT_EQ(f[1], 0.5f);
    EXPECT_FLOAT_EQ(f[2], 2);  // above the upper bound: above 1

    const std::vector<float> table = Table(8, 1, 0.01f, 0.2f, 0.6f);
    VerifierModel model;
    EXPECT_TRUE(VerifierModel::view(table.data(), table.size(), model));
    EXPECT_EQ(model.D, 8);
    EXPECT_FALSE(VerifierModel::view(table.data(), table.size() - 1, model));
}

TEST(TextVerifiers, RegionScoresAtTheirScales)
{
    const std::vector<float> table = Table(8, 1, 0.01f, 0.2f, 0.6f);
    VerifierModel model;
    ASSERT_TRUE(VerifierModel::view(table.data(), table.size(), model));
    const int32_t counts[4] = {1, 2, 2, 2};
    float first, second, firstAtOne, secondAtOne, scratch[8];
    RegionVerifier::score(model, counts, first, second, scratch, 1.0f, 0.1f, 0.5f, 0.0f);
    RegionVerifier::score(model, counts, firstAtOne, secondAtOne, scratch, 0.999999f, 0.1f, 0.5f, 0.0f);
    EXPECT_NEAR(first, firstAtOne, 1e-2);
    EXPECT_LT(first, 0);
    // Aspect 2: the last vector is the one at scale 1.25, counts x 0.625.
    RegionVerifier::score(model, counts, first, second, scratch, 2.0f, 0.1f, 0.5f, 0.0f);
    EXPECT_FLOAT_EQ(scratch[0], std::sqrt(1.25f));
    EXPECT_FLOAT_EQ(scratch[4], std::sqrt(1 * 0.625f));
    EXPECT_FLOAT_EQ(scratch[5], std::sqrt(2 * 0.625f));
}

TEST(TextVerifiers, GradientHistogramCellsAndBins)
{
    float h[96];
    ByteImage narrow;
    ByteImage::create(narrow, 2, 48);
    EXPECT_TRUE(GradientHistogram::compute(narrow, h));
    for (float v : h)
        EXPECT_EQ(v, 0);
    // A bright right half from column 5 of a 10-wide line: cells of 3
    // columns; the edge votes "brighter to the right" (bin 0) in cell column
    // 1 (columns 3-5), and column 9 (beyond 3 x 3) never votes.
    ByteImage line;
    ByteImage::create(line, 10, 48);
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 5; x < 10; ++x)
            line.row(y)[x] = 200;
    ASSERT_TRUE(GradientHistogram::compute(line, h));
    EXPECT_EQ(h[(1 * 3 + 1) * 8 + 0], 24);  // band 1, column 1: rows 12-23, columns 4 and 5
    EXPECT_GT(h[(0 * 3 + 1) * 8 + 0], 0);
    float total = 0;
    for (float v : h)
        total += v;
    EXPECT_EQ(total, 2 * 46);  // two columns of 46 inner rows vote
}

TEST(TextVerifiers, RegionStatisticsOfASquare)
{
    TextRegion square;
    TextRegion::init(square);
    square.xMin = square.yMin = 10;
    square.xMax = square.yMax = 13;
    for (int32_t y = 10; y <= 13; ++y)
        for (int32_t x = 10; x <= 13; ++x)
            square.pixels.pushBack(TextRegionPoint{x, y});
    square.area = 16;
    RegionStats stats;
    RegionStats::compute(square, stats);
    EXPECT_FLOAT_EQ(stats.values[1], 1.5f);
    EXPECT_FLOAT_EQ(stats.values[3], 11.5f);
    EXPECT_FLOAT_EQ(stats.values[5], stats.values[6]);
    EXPECT_NEAR(stats.values[8], 0, 1e-3);
    EXPECT_FLOAT_EQ(stats.values[9], 1);
    EXPECT_FLOAT_EQ(stats.values[11], 1);
    EXPECT_FLOAT_EQ(stats.values[5], 2.828427f * std::sqrt(2 * (1.25f + 0.083333336f)));
}

namespace
{
// Regions of a line: squares of side 6 at the given x positions.
void Squares(TextList<TextRegion>& list, std::vector<std::unique_ptr<TextRegion>>& owned, std::vector<int> xs)
{
    for (int x0 : xs)
    {
        auto region = std::make_unique<TextRegion>();
        TextRegion::init(*region);
        region->xMin = x0;
        region->yMin = 10;
        region->xMax = x0 + 5;
        region->yMax = 15;
        for (int32_t y = 10; y <= 15; ++y)
            for (int32_t x = x0; x <= x0 + 5; ++x)
                region->pixels.pushBack(TextRegionPoint{x, y});
        region->area = 36;
        list.pushBack(region.get());
        owned.push_back(std::move(region));
    }
}
}

// The decision follows the nearer model: with every component minor
// (M = D, sigma2 1) a distance is the squared distance to the mean.
TEST(TextVerifiers, CharacterLevelDecisionsFollowTheNearerModel)
{
    std::vector<float> near22 = Table(22, 22, 1.0f, 0.0f, 10.0f), far22 = Table(22, 22, 1.0f, 10.0f, 0.0f);
    std::vector<float> near21 = Table(21, 21, 1.0f, 0.0f, 10.0f), near96 = Table(96, 96, 1.0f, 0.0f, 10.0f);
    std::vector<float> far96 = Table(96, 96, 1.0f, 10.0f, 0.0f);
    for (auto* t : {&near22, &far22, &near21, &near96, &far96})
        std::fill(t->begin() + 3, t->begin() + 3 + static_cast<long>((*t)[0]), 1e6f);  // wide upper bounds
    VerifierModel longNear, longFar, shortNear, gradientNear, gradientFar;
    ASSERT_TRUE(VerifierModel::view(near22.data(), near22.size(), longNear));
    ASSERT_TRUE(VerifierModel::view(far22.data(), far22.size(), longFar));
    ASSERT_TRUE(VerifierModel::view(near21.data(), near21.size(), shortNear));
    ASSERT_TRUE(VerifierModel::view(near96.data(), near96.size(), gradientNear));
    ASSERT_TRUE(VerifierModel::view(far96.data(), far96.size(), gradientFar));

    TextList<TextRegion> one, line;
    std::vector<std::unique_ptr<TextRegion>> owned;
    Squares(one, owned, {0});
    Squares(line, owned, {0, 10, 20, 30});
    std::unique_ptr<CharLevelVerifier, void (*)(CharLevelVerifier*)> accepting(
        CharLevelVerifier::create(longNear, shortNear, gradientNear), CharLevelVerifier::destroy);
    std::unique_ptr<CharLevelVerifier, void (*)(CharLevelVerifier*)> rejecting(
        CharLevelVerifier::create(longFar, shortNear, gradientFar), CharLevelVerifier::destroy);
    float score = -1;
    accepting->lineScore = 0;
    EXPECT_FALSE(accepting->checkCharacters(line, score));
    accepting->lineScore = 0.5f;
    EXPECT_FALSE(accepting->checkCharacters(one, score));
    EXPECT_EQ(score, -1);
    EXPECT_TRUE(accepting->checkCharacters(line, score));
    EXPECT_GT(score, 0.5f);
    rejecting->lineScore = 0.5f;
    EXPECT_FALSE(rejecting->checkCharacters(line, score));
    EXPECT_LT(score, 0.5f);

    ByteImage lineImage;
    ByteImage::create(lineImage, 60, 48);
    EXPECT_TRUE(accepting->checkFewCharacters(one, lineImage, score));  // the gradient test decides
    // The gradient model rejects: the statistics decide (the short model accepts).
    EXPECT_TRUE(rejecting->checkFewCharacters(one, lineImage, score));
    EXPECT_EQ(rejecting->regionCount, 1);
}
