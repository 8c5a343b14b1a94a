/*
 * Runs the grid feature extractor both end to end and stage by stage on synthetic grey images and
 * hand-made candidates. The end-to-end test feeds a four-level pyramid to extract and checks how
 * the selected points spread; the others call refinement, ellipse filtering, quota selection and
 * grid filling directly, so a failure points to one stage. An extractor keeps a pointer to its
 * config: extraction writes the resolved quota back through it, and thresholds changed after
 * construction still take effect.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Tracking/Image/GridFeatureExtractor.h"
#include "tests/support/TrackingImages.h"

using namespace VRIX;
using orvex::test::GreyPattern;
using orvex::test::TrackingImage;

namespace
{
// Levels 0-3 of a grey image, each half the previous.
struct Pyramid
{
    // For 640 x 480 the halves are 320 x 240, 160 x 120 and 80 x 60. The levels array points into
    // this same object, so a copied Pyramid would still refer to the images of the one it came
    // from.
    explicit Pyramid(int32_t width, int32_t height, GreyPattern pattern, uint32_t seed = 2)
        : source(width, height, pattern, seed)
    {
        ImageBuffer* previous = &source.image();
        for (ImageBuffer& level : halves)
        {
            EXPECT_TRUE(previous->downsampleBy2(level));
            previous = &level;
        }
        levels = {{&source.image(), &halves[0], &halves[1], &halves[2]}};
    }
    TrackingImage source;
    ImageBuffer halves[3];
    FeaturePyramid levels;
};

// The score comes third here but last in FeatureCandidate, so the initialiser reorders the
// arguments. The default cell of -1 means no cell was assigned, and quota selection then derives
// one from the position.
FeatureCandidate At(int32_t x, int32_t y, int32_t score, int16_t cellX = -1, int16_t cellY = -1)
{
    return {x, y, cellX, cellY, score};
}
}

TEST(GridFeatureExtractor, CellQuotaFromTheImageHeight)
{
    // The quota steps up at heights 600 and 800, and each step is tested on both sides: 599 still
    // gives 20 and 799 still gives 28.
    const int32_t cases[][2] = {{480, 20}, {599, 20}, {600, 28}, {720, 28}, {799, 28}, {800, 35}};
    for (const auto& c : cases)
    {
        GridFeatureExtractorConfig config = GridFeatureExtractorConfig::Slam();
        GridFeatureExtractor::resolveCellQuota(config, {640, c[0]});
        EXPECT_EQ(config.cellQuota, c[1]) << c[0];
        GridFeatureExtractor::resolveCellQuota(config, {640, 1000});
        EXPECT_EQ(config.cellQuota, c[1]);  // resolved once
    }
    // The logarithm rounds up, so 5, between 4 and 8, gives 3. Inputs 0 and 1 both give 0, and
    // 65537 is past the supported range and gives 0 rather than 17.
    const int32_t logs[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {65536, 16}, {65537, 0}};
    for (const auto& l : logs)
        EXPECT_EQ(ceilLog2(l[0]), l[1]) << l[0];
}

TEST(GridFeatureExtractor, ExtractsSpreadFeaturesAndNothingFromFlatImages)
{
    for (bool useGrid : {false, true})
    {
        Pyramid pyramid(640, 480, GreyPattern::Noise, 7);
        GridFeatureExtractorConfig config = GridFeatureExtractorConfig::Slam();
        auto extractor = std::make_unique<GridFeatureExtractor>(&config);
        ExtractionTimings timings = {};
        extractor->extract(pyramid.levels, timings, useGrid);
        // The quota is read from the caller's config, not from the extractor: extract resolved it
        // there from the level 0 height of 480.
        EXPECT_EQ(config.cellQuota, 20);
        const uint64_t count = extractor->selectedPoints().size();
        EXPECT_GT(count, 300u) << useGrid;
        EXPECT_LE(count, 400u);
        // Spread: no grid cell holds more than the quota.
        int32_t perCell[48] = {};
        // The 8 x 6 grid has cells of 80 x 80 pixels. A point at (165, 90) is in column 2, row 1,
        // and counts in entry 1 * 8 + 2 = 10.
        for (const GridPoint& p : extractor->selectedPoints())
            ++perCell[static_cast<int32_t>(p.y * 6 / 480) * 8 + static_cast<int32_t>(p.x * 8 / 640)];
        for (int32_t n : perCell)
            ASSERT_LE(n, 20);
        EXPECT_EQ(extractor->selectedScores().size(), count);
        EXPECT_GT(timings.total, 0.0f);
        for (const GridPoint& p : extractor->selectedPoints())
        {
            ASSERT_GE(p.x, 0.0f);
            ASSERT_LT(p.x, 640.0f);
            ASSERT_GE(p.y, 0.0f);
            ASSERT_LT(p.y, 480.0f);
        }

        Pyramid flat(640, 480, GreyPattern::Ramp, 0);
        // Overwriting level 0 does not reach the halves, which the constructor computed from the
        // ramp, so they have to be downsampled again to lose the old gradient.
        std::memset(flat.source.pixels(), 90, 640 * 480);
        for (ImageBuffer& level : flat.halves)
            ASSERT_TRUE((level.row(0) == nullptr) || (flat.source.image().downsampleBy2(level), true));
        // The extractor still holds the points of the noise image, so the empty result also shows
        // that extract discards an earlier selection.
        extractor->extract(flat.levels, timings, useGrid);
        EXPECT_TRUE(extractor->selectedPoints().empty());
    }
    // Levels 0 and 4 detect nothing.
    Pyramid pyramid(640, 480, GreyPattern::Textured, 7);
    for (int32_t levels : {0, 4})
    {
        GridFeatureExtractorConfig config = GridFeatureExtractorConfig::Slam();
        config.numDetectionLevels = levels;
        GridFeatureExtractor extractor(&config);
        ExtractionTimings timings = {};
        extractor.extract(pyramid.levels, timings, false);
        EXPECT_TRUE(extractor.selectedPoints().empty()) << levels;
    }
}

TEST(GridFeatureExtractor, RefinementBoundsAndTheHarrisThreshold)
{
    Pyramid pyramid(64, 48, GreyPattern::Checkers);
    const ImageBuffer& level = *pyramid.levels.levels[0];
    GridFeatureExtractorConfig config = GridFeatureExtractorConfig::Slam();
    // A candidate must exceed the threshold, so -1 lets even a response of 0 through and leaves
    // the border check as the reason for a drop.
    config.harrisThreshold = -1;
    GridFeatureExtractor extractor(&config);
    KitVector<FeatureCandidate> in, out;
    in.pushBack(At(2, 2, 100));  // centre (5, 5): kept
    in.pushBack(At(1, 2, 100));  // centre (3, 5): dropped
    // With the last argument true a candidate coordinate c is searched around 2c + 1: 2 becomes 5
    // and 1 becomes 3.
    extractor.refineCandidates(level, in, out, true);
    ASSERT_EQ(out.size(), 1u);
    // The 5 x 5 search can move a point by at most 2 pixels from its centre on each axis.
    EXPECT_LE(std::abs(out[0].x - 5), 2);
    EXPECT_LE(std::abs(out[0].y - 5), 2);

    // The best response of a checker corner, then that response as the
    // threshold: dropped; one below: kept with score k * (score >> 1).
    int32_t bx = 0, by = 0, response = 0;
    ASSERT_TRUE(GridFeatureExtractor::harrisSearch5x5(level, 11, 11, 0, bx, by, response));
    ASSERT_GT(response, 0);
    in.resize(0);
    in.pushBack(At(16, 16, 40, 2, 3));
    config.harrisThreshold = response;
    // The output still holds the point of the previous call, so finding it empty also shows that
    // refinement clears it first.
    extractor.refineCandidates(level, in, out, false);
    EXPECT_TRUE(out.empty());
    config.harrisThreshold = response - 1;
    extractor.refineCandidates(level, in, out, false);
    ASSERT_EQ(out.size(), 1u);
    // The factor is the response shifted down by 11 bits, but at least 1, and score 40 halves to
    // 20. A response of 8192 would give k = 4 and a score of 80; large products stop at 32767.
    const int32_t k = std::max(response >> 11, 1);
    EXPECT_EQ(out[0].score, std::min(k * 20, 32767));
    EXPECT_EQ(out[0].cellX, 2);
    EXPECT_EQ(out[0].cellY, 3);
    // Outside the image: no search.
    EXPECT_FALSE(GridFeatureExtractor::harrisSearch5x5(level, 60, 11, 0, bx, by, response));
}

TEST(GridFeatureExtractor, CentralEllipseAndTexture)
{
    KitVector<FeatureCandidate> in, out;
    in.pushBack(At(320, 240, 1));
    in.pushBack(At(576, 240, 1));  // 0.9w
    in.pushBack(At(320, 40, 1));   // 200 above the centre: beyond 0.4h
    in.pushBack(At(500, 240, 1));
    // The centre is (320, 240). The point at 576 is 256 = 0.4w to its right, exactly on the bound,
    // and is dropped; the one at 500 is only 180 away and stays.
    GridFeatureExtractor::keepCentralEllipse(in, out, 640, 480);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].x, 320);
    EXPECT_EQ(out[1].x, 500);

    const uint8_t pixels[] = {10, 20, 30, 10, 20, 30, 10, 20, 30};
    // Neighbours along a row differ by 10 and those down a column by 0. The one-column case below
    // has no neighbours along the row, hence 0.
    EXPECT_EQ(cellTexture(pixels, 3, 3, 3), 10);
    EXPECT_EQ(cellTexture(pixels, 1, 3, 3), 0);
}

TEST(GridFeatureExtractor, CellQuotaSelection)
{
    const KitSize size = {640, 480};
    KitVector<GridPoint> points;
    KitVector<int32_t> scores;
    // 150 under a limit of 200: all, in input order.
    KitVector<FeatureCandidate> some;
    for (int32_t i = 0; i < 150; ++i)
        some.pushBack(At(i * 4, (i * 7) % 480, i, static_cast<int16_t>(i * 4 / 80), static_cast<int16_t>((i * 7) % 480 / 80)));
    GridFeatureExtractor::selectByCellQuota(some, 200, size, points, scores);
    ASSERT_EQ(points.size(), 150u);
    EXPECT_EQ(scores[149], 149);
    EXPECT_EQ(points[3].x, 12.0f);

    // 300 in one cell, limit 200: that cell's 200 best.
    KitVector<FeatureCandidate> crowded;
    // 37 and 300 share no factor, so each score from 0 to 299 occurs once, in scrambled order. The
    // best 200 are then exactly 100 to 299.
    for (int32_t i = 0; i < 300; ++i)
        crowded.pushBack(At(10, 10, (i * 37) % 300, 0, 0));
    GridFeatureExtractor::selectByCellQuota(crowded, 200, size, points, scores);
    ASSERT_EQ(points.size(), 200u);
    for (int32_t s : scores)
        ASSERT_GE(s, 100);

    // 10 in each of 48 cells, limit 48: the best of each.
    KitVector<FeatureCandidate> even;
    for (int16_t row = 0; row < 6; ++row)
        for (int16_t column = 0; column < 8; ++column)
            for (int32_t i = 0; i < 10; ++i)
                even.pushBack(At(column * 80 + i, row * 80, i * 3 + column, column, row));
    // One point per cell fits the limit. The best has i = 9 and scores 27 + column; the output
    // runs row by row, so the last entry belongs to column 7.
    GridFeatureExtractor::selectByCellQuota(even, 48, size, points, scores);
    ASSERT_EQ(points.size(), 48u);
    EXPECT_EQ(scores[0], 27);
    EXPECT_EQ(scores[47], 27 + 7);
    // 100 per cell and limit 200: cap 4, 192 points.
    KitVector<FeatureCandidate> many;
    for (int16_t row = 0; row < 6; ++row)
        for (int16_t column = 0; column < 8; ++column)
            for (int32_t i = 0; i < 100; ++i)
                many.pushBack(At(column * 80, row * 80, i, column, row));
    // Five per cell would make 240 and exceed the limit, so each of the 48 cells gives 4 and the
    // last 8 places stay unused.
    GridFeatureExtractor::selectByCellQuota(many, 200, size, points, scores);
    EXPECT_EQ(points.size(), 192u);

    // Cell -1 candidates are bucketed by position.
    KitVector<FeatureCandidate> loose;
    for (int32_t i = 0; i < 20; ++i)
        loose.pushBack(At(5, 5, i));
    loose.pushBack(At(600, 400, 1));
    // The cells are (0, 0) and column 7, row 5. Each gives one point, so the lone score of 1
    // outlives stronger candidates from the crowded cell.
    GridFeatureExtractor::selectByCellQuota(loose, 2, size, points, scores);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(scores[0], 19);
    EXPECT_EQ(points[1].x, 600.0f);

    // The grid drops x = w (column 8) and keeps 128 per cell.
    GridFeatureExtractorConfig config = GridFeatureExtractorConfig::Fusion();
    // A quota above 128 makes the grid's own capacity the limit. The 200 features below span x 0
    // to 76 and y 100 to 136, all within one 80 x 80 cell.
    config.cellQuota = 200;
    GridFeatureExtractor extractor(&config);
    KitVector<FeatureCandidate> features;
    features.pushBack(At(640, 10, 50));
    for (int32_t i = 0; i < 200; ++i)
        features.pushBack(At((i % 20) * 4, (i / 20) * 4 + 100, 10 + i));
    ExtractionTimings timings = {};
    extractor.fillFeatureGrid(features, size, timings);
    EXPECT_EQ(extractor.grid().candidatePoints.size(), 128u);
}
