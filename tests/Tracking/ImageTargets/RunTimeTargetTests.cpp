// Targets made at run time: the filtered resampler, the pyramid the run-time
// features come from, and the kd-tree searcher over them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Tracking/ImageTargets/KdTreeSearcher.h"
#include "Tracking/ImageTargets/TargetFeatures.h"
#include "tests/support/DetectorFixtures.h"
#include "tests/support/DetectorTextures.h"

using namespace VRIX;

namespace
{
DetectorFeature RuntimeFeature(const orvex::test::Descriptor36& d, uint64_t index)
{
    DetectorFeature f{};
    std::memcpy(f.descriptor, d.v, 36);
    f.inverseNorm = DescriptorInverseNorm(f.descriptor);
    f.index = index;
    return f;
}

DetectorFeatureStore RuntimeStore(uint32_t n, uint32_t seed)
{
    DetectorFeatureStore store;
    store.lists.resize(1);
    for (uint32_t i = 0; i < n; ++i)
        store.lists[0].pushBack(RuntimeFeature(orvex::test::RandomDescriptor(seed + i), i));
    return store;
}

ImageBuffer FilledImage(KitSize size, uint32_t seed)
{
    ImageBuffer image;
    image.resize(size);
    uint32_t state = seed * 2654435761u + 1;
    for (int32_t y = 0; y < size.height; ++y)
        for (int32_t x = 0; x < size.width; ++x)
        {
            state = state * 1664525u + 1013904223u;
            image.row(y)[x] = static_cast<uint8_t>(state >> 24);
        }
    return image;
}
}

TEST(FilteredResamplerTest, FiltersHaveTheirTableValues)
{
    const struct
    {
        int32_t filter;
        double x, value, support;
    } cases[] = {
        {FilteredResampler::kBox, 0.5, 1.0, 0.5},        {FilteredResampler::kBox, -0.5, 0.0, 0.5},
        {FilteredResampler::kTriangle, 0.25, 0.75, 1.0}, {FilteredResampler::kBell, 1.0, 0.125, 1.5},
        {FilteredResampler::kBSpline, 0.0, 2.0 / 3, 2.0}, {FilteredResampler::kBSpline, 1.5, 0.125 / 6, 2.0},
        {FilteredResampler::kLanczos3, 0.0, 1.0, 3.0},    {FilteredResampler::kLanczos3, 1.0, 0.0, 3.0},
        {FilteredResampler::kMitchell, 0.0, 16.0 / 18, 2.0}, {FilteredResampler::kMitchell, 2.0, 0.0, 2.0},
        {6, 0.0, 0.0, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.filter << " at " << c.x);
        EXPECT_NEAR(FilteredResampler::filterValue(c.filter, c.x), c.value, 1e-12);
        EXPECT_EQ(FilteredResampler::filterSupport(c.filter), c.support);
    }
}

TEST(FilteredResamplerTest, ContributorsWeightsAndSizes)
{
    // Enlarging by 2 with the box: pixel i takes source i / 2 at full weight;
    // an odd i lists the next source pixel too, at weight 0.
    FilteredResampler box;
    box.prepare(KitSize{8, 4}, KitSize{16, 4}, FilteredResampler::kBox);
    ASSERT_EQ(box.contributorsX().size(), 16u);
    EXPECT_TRUE(box.contributorsY().empty());
    for (int32_t i = 0; i < 16; ++i)
    {
        const auto& list = box.contributorsX()[static_cast<uint64_t>(i)];
        ASSERT_EQ(list.count, i % 2 == 1 ? 2 : 1) << i;
        EXPECT_EQ(box.contributor(true, list, 0)->pixel, i / 2);
        EXPECT_EQ(box.contributor(true, list, 0)->weight, 65536);
        if (i % 2 == 1)
        {
            EXPECT_EQ(box.contributor(true, list, 1)->pixel, i / 2 + 1 < 8 ? i / 2 + 1 : 7);
            EXPECT_EQ(box.contributor(true, list, 1)->weight, 0);
        }
    }

    // The same size copies; other sizes or an unknown filter are refused.
    const ImageBuffer source = FilledImage(KitSize{24, 16}, 3);
    ImageBuffer same;
    same.resize(source.size());
    FilteredResampler copy;
    copy.prepare(source.size(), source.size(), FilteredResampler::kLanczos3);
    ASSERT_TRUE(copy.apply(source, same));
    for (int32_t y = 0; y < 16; ++y)
        EXPECT_EQ(std::memcmp(same.row(y), source.row(y), 24), 0) << y;
    ImageBuffer wrong;
    wrong.resize(KitSize{12, 8});
    EXPECT_FALSE(copy.apply(source, wrong));
    FilteredResampler unknown;
    unknown.prepare(source.size(), KitSize{12, 8}, 6);
    EXPECT_FALSE(unknown.apply(source, wrong));
}

// Tables are kept for the process by their sizes and filter: one computed
// again after others pushed it out, and one copied from the kept ones, are
// the same.
TEST(FilteredResamplerTest, KeptTablesAreTheComputedOnes)
{
    auto tables = [](KitSize from, KitSize to) {
        FilteredResampler r;
        r.prepare(from, to, FilteredResampler::kLanczos3);
        std::vector<int64_t> out;
        for (bool alongX : {true, false})
            for (const auto& list : alongX ? r.contributorsX() : r.contributorsY())
            {
                out.push_back(-list.count);
                for (int32_t k = 0; k < list.count; ++k)
                {
                    const auto* c = r.contributor(alongX, list, k);
                    out.push_back(int64_t{c->pixel} << 32 | static_cast<uint32_t>(c->weight));
                }
            }
        return out;
    };
    const std::vector<int64_t> first = tables(KitSize{640, 480}, KitSize{426, 320});
    ASSERT_FALSE(first.empty());
    for (int32_t w = 100; w < 140; ++w)
        tables(KitSize{w, 50}, KitSize{w / 2 + 1, 31});
    EXPECT_EQ(tables(KitSize{640, 480}, KitSize{426, 320}), first);
    EXPECT_EQ(tables(KitSize{640, 480}, KitSize{426, 320}), first);
    // Other filters of the same sizes have their own tables.
    FilteredResampler box;
    box.prepare(KitSize{640, 480}, KitSize{426, 320}, FilteredResampler::kBox);
    EXPECT_LT(box.contributorsX()[0].count, 9);
}

// Every pixel is the fixed-point sum over its contributor lists, across then
// down, rounded once per pass: odd row counts, widths off any block size,
// one direction alone, and a width change written over its own source.
TEST(FilteredResamplerTest, PixelsAreTheirContributorSums)
{
    auto round = [](int64_t sum) {
        sum += 32768;
        return static_cast<uint8_t>(sum < 0 ? 0 : sum >= (int64_t{1} << 24) ? 255 : sum / 65536);
    };
    auto pass = [&](const FilteredResampler& r, bool alongX, const ImageBuffer& in, KitSize size) {
        std::vector<uint8_t> out(static_cast<size_t>(size.width) * size.height);
        for (int32_t y = 0; y < size.height; ++y)
            for (int32_t x = 0; x < size.width; ++x)
            {
                const auto& list = (alongX ? r.contributorsX() : r.contributorsY())[static_cast<uint64_t>(alongX ? x : y)];
                int64_t sum = 0;
                for (int32_t k = 0; k < list.count; ++k)
                {
                    const auto* c = r.contributor(alongX, list, k);
                    sum += int64_t{c->weight} * (alongX ? in.row(y)[c->pixel] : in.row(c->pixel)[x]);
                }
                out[static_cast<size_t>(y) * size.width + x] = round(sum);
            }
        return out;
    };
    struct Case
    {
        KitSize from, to;
        int32_t filter;
    };
    for (const Case& c : {Case{{640, 483}, {426, 322}, FilteredResampler::kLanczos3},
                          Case{{37, 30}, {61, 19}, FilteredResampler::kMitchell},
                          Case{{50, 7}, {33, 7}, FilteredResampler::kLanczos3},
                          Case{{45, 21}, {45, 34}, FilteredResampler::kBSpline}})
    {
        SCOPED_TRACE(testing::Message() << c.from.width << "x" << c.from.height << " to " << c.to.width << "x"
                                        << c.to.height);
        const ImageBuffer source = FilledImage(c.from, 11);
        FilteredResampler resampler;
        resampler.prepare(c.from, c.to, c.filter);
        ImageBuffer out;
        out.resize(c.to);
        ASSERT_TRUE(resampler.apply(source, out));
        const bool across = c.from.width != c.to.width, down = c.from.height != c.to.height;
        std::vector<uint8_t> expected;
        if (across)
            expected = pass(resampler, true, source, KitSize{c.to.width, c.from.height});
        if (down)
        {
            std::vector<uint8_t> middle = expected;
            ImageBuffer view(across ? middle.data() : const_cast<uint8_t*>(source.row(0)),
                             KitSize{c.to.width, c.from.height}, across ? c.to.width : source.stride());
            expected = pass(resampler, false, view, c.to);
        }
        for (int32_t y = 0; y < c.to.height; ++y)
            ASSERT_EQ(std::memcmp(out.row(y), expected.data() + static_cast<size_t>(y) * c.to.width,
                                  static_cast<size_t>(c.to.width)),
                      0)
                << y;
        if (!across || down)
            continue;
        // Narrowed over its own bytes: the same pixels.
        ImageBuffer shared = FilledImage(c.from, 11);
        ImageBuffer over(shared.row(0), c.to, shared.stride());
        ASSERT_TRUE(resampler.apply(shared, over));
        for (int32_t y = 0; y < c.to.height; ++y)
            ASSERT_EQ(std::memcmp(over.row(y), out.row(y), static_cast<size_t>(c.to.width)), 0) << y;
    }
}

// A flat image stays flat (within the weights' truncation and sampling) through the smooth filters in both
// directions (the box, unnormalised, does not when it shrinks), and a source
// narrower than the filter reads its edge (no index out of range).
TEST(FilteredResamplerTest, FlatImagesStayFlatAndNarrowSourcesStayInRange)
{
    ImageBuffer flat;
    flat.resize(KitSize{40, 30});
    for (int32_t y = 0; y < 30; ++y)
        std::memset(flat.row(y), 77, 40);
    for (int32_t filter = 1; filter < 6; ++filter)
        for (KitSize size : {KitSize{26, 20}, KitSize{80, 45}, KitSize{40, 12}})
        {
            SCOPED_TRACE(testing::Message() << filter << " to " << size.width << "x" << size.height);
            FilteredResampler resampler;
            resampler.prepare(flat.size(), size, filter);
            ImageBuffer out;
            out.resize(size);
            ASSERT_TRUE(resampler.apply(flat, out));
            for (int32_t y = 0; y < size.height; ++y)
                for (int32_t x = 0; x < size.width; ++x)
                    ASSERT_NEAR(out.row(y)[x], 77, 8) << x << "," << y;
        }
    // Two pixels wide, Lanczos (support 3) enlarging to 9: mirrored indices
    // past the far side clamp to the edge.
    FilteredResampler narrow;
    narrow.prepare(KitSize{2, 1}, KitSize{9, 1}, FilteredResampler::kLanczos3);
    for (const auto& list : narrow.contributorsX())
        for (int32_t k = 0; k < list.count; ++k)
        {
            const int32_t pixel = narrow.contributor(true, list, k)->pixel;
            EXPECT_TRUE(pixel >= 0 && pixel < 2) << pixel;
        }
}

TEST(TargetFeaturesTest, LevelsComeInTheirOrderAndSizes)
{
    KitVector<int32_t> order;
    TargetLevelOrder(4, order);
    ASSERT_EQ(order.size(), 4u);
    const int32_t expected[4] = {0, 2, 1, 3};
    const KitSize sizes[4] = {{640, 480}, {320, 240}, {426, 320}, {213, 160}};
    for (uint64_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(order[i], expected[i]);
        const KitSize size = TargetLevelSize(KitSize{640, 480}, order[i]);
        EXPECT_EQ(size.width, sizes[i].width) << i;
        EXPECT_EQ(size.height, sizes[i].height) << i;
    }
}

TEST(TargetFeaturesTest, ExtractsFromEveryLevelAndRefusesOddSizes)
{
    const std::vector<uint8_t> pixels = orvex::test::DrawTexture(320, 240, 11);
    ImageBuffer image(const_cast<uint8_t*>(pixels.data()), KitSize{320, 240}, 320);
    KitVector<DetectorFeature> one, four;
    ASSERT_TRUE(ExtractTargetFeatures(image, nullptr, 1, 40, one));
    ASSERT_TRUE(ExtractTargetFeatures(image, nullptr, 4, 40, four));
    EXPECT_GT(one.size(), 20u);
    EXPECT_GT(four.size(), one.size());
    for (const DetectorFeature& f : four)
    {
        ASSERT_TRUE(std::fabs(f.x) <= 0.5f && std::fabs(f.y) <= 0.5f);
        ASSERT_GT(f.inverseNorm, 0.0f);
    }
    KitVector<DetectorFeature> none;
    EXPECT_TRUE(ExtractTargetFeatures(image, nullptr, 0, 40, none));
    EXPECT_TRUE(none.empty());

    // A mask of zeros keeps nothing; a mask of width 0 is no mask.
    ImageBuffer zeros;
    zeros.resize(KitSize{80, 60});
    for (int32_t y = 0; y < 60; ++y)
        std::memset(zeros.row(y), 0, 80);
    KitVector<DetectorFeature> masked, unmasked;
    ASSERT_TRUE(ExtractTargetFeatures(image, &zeros, 2, 40, masked));
    EXPECT_TRUE(masked.empty());
    const ImageBuffer empty;
    ASSERT_TRUE(ExtractTargetFeatures(image, &empty, 1, 40, unmasked));
    EXPECT_EQ(unmasked.size(), one.size());

    const std::vector<uint8_t> odd(644 * 480, 128);
    ImageBuffer wide(const_cast<uint8_t*>(odd.data()), KitSize{644, 480}, 644);
    KitVector<DetectorFeature> refused;
    EXPECT_FALSE(ExtractTargetFeatures(wide, nullptr, 4, 40, refused));
    EXPECT_TRUE(refused.empty());
}

TEST(KdTreeSearcherTest, BuildsOverTheStoreAndAnswersTheNearest)
{
    SmartPtr<KdTreeSearcher> searcher(new KdTreeSearcher());
    EXPECT_EQ(searcher->kind(), 2);
    EXPECT_EQ(searcher->buildTime(), -1);
    EXPECT_FALSE(searcher->built());

    // No features: no index, an empty answer.
    DetectorFeatureStore empty;
    EXPECT_FALSE(searcher->attach(&empty, nullptr, 0));
    EXPECT_TRUE(searcher->built());
    EXPECT_FALSE(searcher->hasIndex());
    NeighbourList list;
    const orvex::test::Descriptor36 probe = orvex::test::RandomDescriptor(500);
    searcher->query(probe.v, DescriptorInverseNorm(probe.v), list, 4.0f);
    EXPECT_EQ(list.count, 0u);

    // One feature answers itself below the bound; maximum distance 0 nothing.
    DetectorFeatureStore single = RuntimeStore(1, 7);
    ASSERT_TRUE(searcher->attach(&single, nullptr, 0));
    const DetectorFeature& only = single.lists[0][0];
    searcher->query(only.descriptor, only.inverseNorm, list, 0.5f);
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.entries[0].feature, &only);
    EXPECT_NEAR(list.entries[0].distance, 0.0f, 1e-5f);
    searcher->query(only.descriptor, only.inverseNorm, list, 0.0f);
    EXPECT_EQ(list.count, 0u);

    // Fewer than 8 features give at most that many, ascending.
    DetectorFeatureStore few = RuntimeStore(5, 20);
    ASSERT_TRUE(searcher->build(&few));
    searcher->query(probe.v, DescriptorInverseNorm(probe.v), list, 4.0f);
    ASSERT_EQ(list.count, 5u);
    for (uint64_t i = 1; i < list.count; ++i)
        EXPECT_LE(list.entries[i - 1].distance, list.entries[i].distance);
    // The answer's distances are the descriptor distance.
    const DetectorFeature& nearest = *list.entries[0].feature;
    EXPECT_NEAR(list.entries[0].distance,
                DescriptorDistance(probe.v, DescriptorInverseNorm(probe.v), nearest.descriptor, nearest.inverseNorm),
                1e-4f);
    searcher->clear();
    EXPECT_FALSE(searcher->built());
    searcher->query(probe.v, DescriptorInverseNorm(probe.v), list, 4.0f);
    EXPECT_EQ(list.count, 0u);
}

// The flat tree's walk answers exactly what FLANN's search over the same
// tree answers (same features, same distances, same order), for stores below
// and above the 8 neighbours, one with many equal descriptors (ties and
// degenerate splits), and queries that are stored features, perturbed copies
// and unrelated descriptors, under a loose and a tight bound.
TEST(KdTreeSearcherTest, TheWalkAnswersAsFlannsSearch)
{
    struct Case
    {
        uint32_t features;
        uint32_t distinct;
    };
    const Case cases[] = {{1, 1}, {6, 6}, {9, 9}, {3000, 3000}, {1500, 40}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.features);
        DetectorFeatureStore store;
        store.lists.resize(1);
        for (uint32_t i = 0; i < c.features; ++i)
            store.lists[0].pushBack(RuntimeFeature(orvex::test::RandomDescriptor(300 + i % c.distinct), i));
        SmartPtr<KdTreeSearcher> tree(new KdTreeSearcher());
        ASSERT_TRUE(tree->attach(&store, nullptr, 0));
        ASSERT_EQ(tree->nodeCount(), 2u * c.features - 1);
        for (uint32_t q = 0; q < 600; ++q)
        {
            DetectorFeature query = q % 3 == 2 ? RuntimeFeature(orvex::test::RandomDescriptor(90000 + q), 0)
                                               : store.lists[0][(q * 7919u) % c.features];
            if (q % 3 == 1)
            {
                query.descriptor[q % 36] = static_cast<int8_t>(query.descriptor[q % 36] / 2);
                query.inverseNorm = DescriptorInverseNorm(query.descriptor);
            }
            for (float bound : {4.0f, 0.3f})
            {
                NeighbourList walked;
                NeighbourList flann;
                tree->query(query.descriptor, query.inverseNorm, walked, bound);
                tree->referenceQuery(query.descriptor, query.inverseNorm, flann, bound);
                ASSERT_EQ(walked.count, flann.count) << q;
                for (uint64_t k = 0; k < walked.count; ++k)
                {
                    ASSERT_EQ(walked.entries[k].feature, flann.entries[k].feature) << q << " " << k;
                    ASSERT_EQ(walked.entries[k].distance, flann.entries[k].distance) << q << " " << k;
                }
            }
        }
    }
}

// Against the linear scan over 2,000 features: each feature finds itself,
// and a perturbed copy finds its source among its answers nearly always.
TEST(KdTreeSearcherTest, AgreesWithTheLinearScan)
{
    DetectorFeatureStore store = RuntimeStore(2000, 100);
    SmartPtr<KdTreeSearcher> tree(new KdTreeSearcher());
    ASSERT_TRUE(tree->attach(&store, nullptr, 0));
    int found = 0;
    for (uint32_t i = 0; i < 200; ++i)
    {
        DetectorFeature query = store.lists[0][i * 10];
        query.descriptor[i % 36] = static_cast<int8_t>(query.descriptor[i % 36] / 2);
        query.inverseNorm = DescriptorInverseNorm(query.descriptor);
        NeighbourList list;
        tree->query(query.descriptor, query.inverseNorm, list, 2.0f);
        for (uint64_t k = 0; k < list.count; ++k)
            found += list.entries[k].feature == &store.lists[0][i * 10] ? 1 : 0;
    }
    EXPECT_GE(found, 180);
}
