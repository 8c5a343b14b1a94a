// The small-blurred-image relocaliser's pieces: its stored records and
// candidate order, and the box-filtered downsampler (with the integral image
// beneath it) against plain box averages computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Platform/ImagePrimitives/IntegralImage.h"
#include "Tracking/SLAMTracking/Relocalisation/RelocatorRecords.h"
#include "Tracking/SLAMTracking/Relocalisation/SmallBlurredImage.h"

namespace
{
using namespace VRIX;

ImageBuffer Noise(int32_t width, int32_t height, uint32_t seed)
{
    std::mt19937 random(seed);
    ImageBuffer image;
    image.resize({width, height});
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            image.row(y)[x] = uint8_t(random() & 0xFF);
    return image;
}

TEST(RelocatorImageRecord, NewRecordsAreEmptyAndCopiesOwnTheirPixelsAndVectors)
{
    KitVector<RelocatorImageRecord> records;
    ASSERT_TRUE(records.reserve(500));
    ASSERT_TRUE(records.resize(3));
    const RelocatorImageRecord& fresh = records[2];
    EXPECT_EQ(fresh.first.pixels(), nullptr);
    EXPECT_EQ(fresh.first.alignment(), 16u);
    EXPECT_EQ(fresh.first.requestedFormat(), 0x10001100u);
    EXPECT_EQ(fresh.second.format(), 0x10001101u);
    EXPECT_EQ(fresh.pose[0], 1.0f);
    EXPECT_EQ(fresh.pose[9], 0.0f);
    EXPECT_EQ(fresh.frameNumber, 0);
    EXPECT_EQ(fresh.mapRevision, 0u);
    EXPECT_FALSE(RelocatorCorrespondence().handle.valid());

    RelocatorImageRecord& r = records[0];
    r.first = Noise(40, 30, 1);
    r.second = Noise(20, 15, 2);
    r.firstBlock[19] = 7;
    r.pose[9] = 2.5f;
    r.frameNumber = 12;
    r.frameTime = 1LL << 40;
    r.mapRevision = 9;
    r.correspondences.resize(4);
    r.correspondences[3].point[2] = 1.5f;
    r.priorWeights.resize(4);
    r.priorWeights[1] = 0.5f;

    RelocatorImageRecord copy;
    ASSERT_TRUE(RelocatorImageRecord::copy(copy, r));
    ASSERT_NE(copy.first.pixels(), r.first.pixels());
    EXPECT_EQ(copy.first.size(), r.first.size());
    EXPECT_EQ(copy.second.row(14)[19], r.second.row(14)[19]);
    EXPECT_EQ(copy.firstBlock[19], 7);
    EXPECT_EQ(copy.frameTime, 1LL << 40);
    copy.first.row(0)[0] = uint8_t(r.first.row(0)[0] + 1);
    copy.correspondences[3].point[2] = -1.0f;
    copy.priorWeights[1] = 0.0f;
    EXPECT_NE(copy.first.row(0)[0], r.first.row(0)[0]);
    EXPECT_EQ(r.correspondences[3].point[2], 1.5f);
    EXPECT_EQ(r.priorWeights[1], 0.5f);

    // Growing the vector copies the records into new storage; shrinking to
    // 0 releases every image and vector (the leak check at exit sees any
    // left).
    ASSERT_TRUE(records.reserve(600));
    EXPECT_EQ(records[0].frameNumber, 12);
    EXPECT_EQ(records[0].first.row(29)[39], copy.first.row(29)[39]);
    records.resize(0);
    EXPECT_TRUE(records.empty());
}

TEST(RelocatorCandidates, SortByAscendingErrorKeepingEveryCandidate)
{
    SortRelocatorCandidates(nullptr, 0);
    RelocatorCandidate one;
    one.error = 3;
    SortRelocatorCandidates(&one, 1);
    EXPECT_EQ(one.error, 3.0f);
    std::vector<RelocatorCandidate> c(9);
    const float errors[] = {0.5f, 0.2f, 0.5f, 0.9f, 0.1f, 0.5f, 0.2f, 0.0f, 0.7f};
    for (size_t i = 0; i < c.size(); ++i)
    {
        c[i].error = errors[i];
        c[i].record = i;
        c[i].translation[0] = float(i);
    }
    SortRelocatorCandidates(c.data(), c.size());
    std::vector<uint64_t> seen(c.size(), 0);
    for (size_t i = 0; i < c.size(); ++i)
    {
        if (i > 0)
        {
            EXPECT_LE(c[i - 1].error, c[i].error);
        }
        EXPECT_EQ(c[i].error, errors[c[i].record]);  // moved whole
        EXPECT_EQ(c[i].translation[0], float(c[i].record));
        ++seen[c[i].record];
    }
    EXPECT_EQ(seen, std::vector<uint64_t>(c.size(), 1));
}

TEST(IntegralImage, SumsOfThePixelsLeftAndAboveAndItsRefusals)
{
    const ImageBuffer image = Noise(13, 7, 3);
    std::vector<int32_t> table(16 * 9, -1);
    ASSERT_EQ(orvex::ipp::IntegralImage8u32s(image.pixels(), 13, 7, image.bufferWidth(), table.data(), 16 * 4), 0);
    for (int32_t y = 0; y <= 7; ++y)
        for (int32_t x = 0; x <= 13; ++x)
        {
            int32_t sum = 0;
            for (int32_t v = 0; v < y; ++v)
                for (int32_t u = 0; u < x; ++u)
                    sum += image.row(v)[u];
            ASSERT_EQ(table[size_t(y) * 16 + size_t(x)], sum) << x << " " << y;
        }
    // A stride short of its row, null pixels, a side of 0, and a total that
    // could pass 2^31 - 1 are refused, nothing written.
    std::vector<int32_t> untouched(4, -1);
    EXPECT_NE(orvex::ipp::IntegralImage8u32s(image.pixels(), 13, 7, image.bufferWidth(), untouched.data(), 13 * 4), 0);
    EXPECT_NE(orvex::ipp::IntegralImage8u32s(nullptr, 13, 7, 13, untouched.data(), 64), 0);
    EXPECT_NE(orvex::ipp::IntegralImage8u32s(image.pixels(), 0, 7, 13, untouched.data(), 64), 0);
    EXPECT_NE(orvex::ipp::IntegralImage8u32s(image.pixels(), 4000, 4000, 4000, untouched.data(), 16004 * 4), 0);
    EXPECT_EQ(untouched[0], -1);
}

// The plain mean of the source box [x0, x1) x [y0, y1), edge-repeating
// mirror outside the image, truncated.
int32_t BoxMean(const ImageBuffer& s, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    auto mirror = [](int32_t i, int32_t n) {
        while (i < 0 || i >= n)
            i = i < 0 ? -1 - i : 2 * n - 1 - i;
        return i;
    };
    int64_t sum = 0;
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
            sum += s.row(mirror(y, s.height()))[mirror(x, s.width())];
    return int32_t(sum / (int64_t(x1 - x0) * (y1 - y0)));
}

TEST(SmallBlurredImage, BoxesAverageTheFootprintAndTheMirroredBorder)
{
    SmallBlurredImageWork work;  // reused across the rows
    struct Row
    {
        int32_t W, H, w, h;
        float width;
        int32_t tolerance;  // the reciprocals' truncation
    };
    const Row rows[] = {
        {640, 480, 80, 60, 1.0f, 0},  // exact scale 8: the plain mean of each footprint
        {64, 48, 16, 12, 3.0f, 1},    // boxes of 12 reach 4 pixels into the mirrored border
        {100, 70, 30, 20, 1.0f, 1},   // no exact multiple: limits rounded to the nearest
        {5, 4, 1, 1, 3.0f, 1},        // a box three times the image: mirrored again and again
    };
    for (const Row& row : rows)
    {
        const ImageBuffer source = Noise(row.W, row.H, uint32_t(row.W));
        ImageBuffer small;
        small.resize({row.w, row.h});
        BuildSmallBlurredImage(work, source, small, 0, row.width);
        const float sx = float(row.W) / row.w, sy = float(row.H) / row.h;
        const float hx = sx * row.width * 0.5f, hy = sy * row.width * 0.5f;
        for (int32_t i = 0; i < row.h; ++i)
            for (int32_t j = 0; j < row.w; ++j)
            {
                const float cx = sx * (j + 0.5f), cy = sy * (i + 0.5f);
                const int32_t x0 = int32_t(std::trunc(cx - hx + 0.5f)), x1 = int32_t(std::trunc(cx + hx + 0.5f));
                const int32_t y0 = int32_t(std::trunc(cy - hy + 0.5f)), y1 = int32_t(std::trunc(cy + hy + 0.5f));
                const int32_t want = BoxMean(source, x0, x1, y0, y1);
                ASSERT_NEAR(small.row(i)[j], want, row.tolerance) << row.W << " " << j << " " << i;
            }
    }
    // The edge pixel itself is repeated first: a border column of 200 next
    // to 0s averages 200 over the mirrored half of its box.
    ImageBuffer edge;
    edge.resize({8, 8});
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            edge.row(y)[x] = x == 0 ? 200 : 0;
    ImageBuffer out;
    out.resize({4, 4});
    // Boxes of 6 centred on 1: columns and rows -1 .. 3, five of them; the
    // column -1 is column 0 again (a mirror without the edge would give 40).
    BuildSmallBlurredImage(work, edge, out, 0, 3.0f);
    EXPECT_NEAR(out.row(0)[0], 80, 1);
}

TEST(SmallBlurredImage, TwoBoxesAverageTheWideAndTheNarrowBox)
{
    SmallBlurredImageWork work;
    const ImageBuffer source = Noise(96, 64, 9);
    ImageBuffer wide, two;
    wide.resize({12, 8});
    two.resize({12, 8});
    BuildSmallBlurredImage(work, source, wide, 0, 3.0f);
    BuildSmallBlurredImage(work, source, two, kSmallBlurredTwoBoxes, 3.0f);
    // Boxes of 24 and of 0.7 x 24 (limits rounded): the mean of the two means.
    int32_t differs = 0;
    for (int32_t i = 0; i < 8; ++i)
        for (int32_t j = 0; j < 12; ++j)
        {
            const float c = 8.0f * (j + 0.5f), r = 8.0f * (i + 0.5f), h = 0.7f * 12.0f;
            const int32_t narrow =
                BoxMean(source, int32_t(std::trunc(c - h + 0.5f)), int32_t(std::trunc(c + h + 0.5f)),
                        int32_t(std::trunc(r - h + 0.5f)), int32_t(std::trunc(r + h + 0.5f)));
            EXPECT_NEAR(two.row(i)[j], (wide.row(i)[j] + narrow) / 2, 1) << j << " " << i;
            differs += two.row(i)[j] != wide.row(i)[j];
        }
    EXPECT_GT(differs, 0);
    // Empty images and a width of 0 leave the destination as it was.
    ImageBuffer none;
    BuildSmallBlurredImage(work, none, two, 0, 1.0f);
    const uint8_t before = two.row(0)[0];
    BuildSmallBlurredImage(work, source, two, 0, 0.0f);
    BuildSmallBlurredImage(work, source, none, 0, 1.0f);
    EXPECT_EQ(two.row(0)[0], before);
}
}
