#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/TextClassification/MserEngine.h"
#include "tests/support/ProcessorCount.h"

using namespace VRIX;

namespace
{
struct Image
{
    int32_t width, height;
    std::vector<uint8_t> pixels;
    uint8_t& at(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * width + x]; }
    uint8_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Image Flat(int32_t w, int32_t h, uint8_t v)
{
    return Image{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, v)};
}


using PixelSet = std::set<std::pair<int32_t, int32_t>>;

struct Region
{
    int32_t polarity;
    PixelSet pixels;
    bool operator<(const Region& o) const { return std::tie(polarity, pixels) < std::tie(o.polarity, o.pixels); }
    bool operator==(const Region& o) const { return polarity == o.polarity && pixels == o.pixels; }
};

struct Extraction
{
    int32_t processors = 0;
    int32_t counts[2] = {0, 0};
    std::vector<Region> regions[2];
};

// The system's parameters: delta 3, minArea 8, maxArea 0.3 of the image,
// maxVariation 0.35, minDiversity 0.03.
Extraction Extract(const Image& image, int32_t maxRegions = 1000, int32_t minArea = 8, int32_t maxArea = -1)
{
    MserEngine* engine = nullptr;
    if (maxArea < 0)
        maxArea = static_cast<int32_t>(0.3 * image.width * image.height + 0.5);
    EXPECT_TRUE(MserEngine::create(image.width, image.height, 3, minArea, maxArea, &engine, 0.35f, 0.03f));
    const int32_t capacity = image.width * image.height * 4;
    std::vector<int32_t> sizes(2 * maxRegions), coordinates(4 * capacity), variation(2 * maxRegions),
        polarity(2 * maxRegions), ids(2 * maxRegions), counters(2 * maxRegions);
    Extraction out;
    out.processors = engine->processorCount;
    EXPECT_TRUE(MserEngine::extract(engine, image.pixels.data(), image.width, image.height, image.width, maxRegions,
                                    out.counts, sizes.data(), coordinates.data(), capacity, variation.data(),
                                    polarity.data(), ids.data(), counters.data()));
    for (int p = 0; p < 2; ++p)
    {
        const int32_t* xy = coordinates.data() + p * 2 * capacity;
        for (int32_t r = 0; r < out.counts[p]; ++r)
        {
            Region region{polarity[p * maxRegions + r], {}};
            for (int32_t i = 0; i < sizes[p * maxRegions + r]; ++i, xy += 2)
                region.pixels.insert({xy[0], xy[1]});
            EXPECT_EQ(region.pixels.size(), static_cast<size_t>(sizes[p * maxRegions + r]));
            out.regions[p].push_back(region);
        }
    }
    MserEngine::destroy(engine);
    return out;
}

// The 4-connected component of pixels at or below (dark) or at or above
// (bright) the level that holds the seed, by a plain union-find labelling.
PixelSet ThresholdComponent(const Image& image, std::pair<int32_t, int32_t> seed, int32_t level, bool dark)
{
    const int32_t w = image.width, h = image.height;
    std::vector<int32_t> parent(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < parent.size(); ++i)
        parent[i] = static_cast<int32_t>(i);
    auto find = [&](int32_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    auto in = [&](int32_t x, int32_t y) { return dark ? image.at(x, y) <= level : image.at(x, y) >= level; };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            if (!in(x, y))
                continue;
            if (x + 1 < w && in(x + 1, y))
                parent[find(y * w + x)] = find(y * w + x + 1);
            if (y + 1 < h && in(x, y + 1))
                parent[find(y * w + x)] = find((y + 1) * w + x);
        }
    PixelSet out;
    const int32_t root = find(seed.second * w + seed.first);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (in(x, y) && find(y * w + x) == root)
                out.insert({x, y});
    return out;
}

// Cones of known place on a flat ground: grey rises (dark cone) or falls
// (bright cone) by 2 levels a pixel from the centre, so that every level is
// present and a cone grows slowly from level to level until it meets the
// ground; one bright cone sits inside a wide dark plateau (nesting).
void Cone(Image& image, int32_t cx, int32_t cy, int32_t radius, bool dark)
{
    for (int32_t y = cy - radius; y <= cy + radius; ++y)
        for (int32_t x = cx - radius; x <= cx + radius; ++x)
        {
            const double d = std::sqrt(double(x - cx) * (x - cx) + double(y - cy) * (y - cy));
            if (d <= radius)
                image.at(x, y) = static_cast<uint8_t>(dark ? 20 + int(2 * d) : 235 - int(2 * d));
        }
}

struct Blob
{
    int32_t cx, cy, radius;
    bool dark;
};
const Blob kBlobs[] = {{20, 20, 14, true}, {60, 22, 14, true}, {50, 60, 14, false}};

Image Cones()
{
    Image image = Flat(100, 84, 128);
    for (int32_t y = 40; y < 82; ++y)
        for (int32_t x = 28; x < 74; ++x)
            image.at(x, y) = 90;  // the plateau around the bright cone
    for (const Blob& b : kBlobs)
        Cone(image, b.cx, b.cy, b.radius, b.dark);
    return image;
}

PixelSet Box(const Region& region, int32_t& x0, int32_t& y0, int32_t& x1, int32_t& y1)
{
    x0 = y0 = 1 << 20;
    x1 = y1 = -1;
    for (const auto& xy : region.pixels)
    {
        x0 = std::min(x0, xy.first);
        y0 = std::min(y0, xy.second);
        x1 = std::max(x1, xy.first);
        y1 = std::max(y1, xy.second);
    }
    return region.pixels;
}
}

TEST(MserEngine, OneGreyValueGivesNoRegion)
{
    const Extraction e = Extract(Flat(40, 30, 128));
    EXPECT_EQ(e.counts[0], 0);
    EXPECT_EQ(e.counts[1], 0);
}

// Every region is a connected component of the image at one threshold (the
// union-find peer), in image coordinates, within the area limits; each cone
// comes out in its polarity's list with its own box.
TEST(MserEngine, RegionsAreThresholdComponentsOfTheDrawnCones)
{
    const Image image = Cones();
    const Extraction e = Extract(image);
    ASSERT_GT(e.counts[0], 0);
    ASSERT_GT(e.counts[1], 0);
    for (int p = 0; p < 2; ++p)
        for (const Region& region : e.regions[p])
        {
            EXPECT_EQ(region.polarity, p == 0 ? -1 : 1);
            const bool dark = p == 1;
            int32_t level = dark ? 0 : 255;
            for (const auto& xy : region.pixels)
            {
                ASSERT_GE(xy.first, 0);
                ASSERT_LT(xy.first, image.width);
                ASSERT_GE(xy.second, 0);
                ASSERT_LT(xy.second, image.height);
                const int32_t v = image.at(xy.first, xy.second);
                level = dark ? std::max(level, v) : std::min(level, v);
            }
            EXPECT_EQ(region.pixels, ThresholdComponent(image, *region.pixels.begin(), level, dark));
            EXPECT_GT(region.pixels.size(), 8u);
            EXPECT_LT(region.pixels.size(), static_cast<size_t>(0.3 * image.width * image.height + 0.5));
        }
    // Each cone comes out in its polarity's list: a region holding its
    // centre and lying inside its footprint.
    for (const Blob& b : kBlobs)
    {
        bool found = false;
        for (const Region& region : e.regions[b.dark ? 1 : 0])
        {
            int32_t x0, y0, x1, y1;
            Box(region, x0, y0, x1, y1);
            found = found || (region.pixels.count({b.cx, b.cy}) && x0 >= b.cx - b.radius &&
                              x1 <= b.cx + b.radius && y0 >= b.cy - b.radius && y1 <= b.cy + b.radius);
        }
        EXPECT_TRUE(found) << b.cx << "," << b.cy;
    }
    // The two equal dark cones give the same regions, wherever the flood
    // entered them from.
    std::multiset<size_t> left, right;
    for (const Region& region : e.regions[1])
        (region.pixels.begin()->first < 40 ? left : right).insert(region.pixels.size());
    EXPECT_FALSE(left.empty());
    EXPECT_EQ(left, right);
}

// The area limits are strict: with a region's own size as the lower or the
// upper limit it is not emitted.
TEST(MserEngine, AreaLimitsAreStrict)
{
    const Image image = Cones();
    const Extraction e = Extract(image);
    ASSERT_GT(e.counts[1], 0);
    size_t smallest = SIZE_MAX, largest = 0;
    for (int p = 0; p < 2; ++p)
        for (const Region& region : e.regions[p])
        {
            smallest = std::min(smallest, region.pixels.size());
            largest = std::max(largest, region.pixels.size());
        }
    for (int p = 0; p < 2; ++p)
    {
        for (const Region& region : Extract(image, 1000, static_cast<int32_t>(smallest)).regions[p])
            EXPECT_GT(region.pixels.size(), smallest);
        for (const Region& region : Extract(image, 1000, 8, static_cast<int32_t>(largest)).regions[p])
            EXPECT_LT(region.pixels.size(), largest);
    }
}

TEST(MserEngine, PassBRunsAfterPassAStopsAtMaxRegions)
{
    const Extraction all = Extract(Cones());
    ASSERT_GE(all.counts[0], 1);
    const Extraction limited = Extract(Cones(), 1);
    EXPECT_EQ(limited.counts[0], 1);
    EXPECT_EQ(limited.counts[1], 1);
    EXPECT_EQ(limited.regions[1][0], all.regions[1][0]);
}

// Pass B on its own thread finds the regions of the one-thread run.
TEST(MserEngineThreads, TwoProcessorsGiveTheOneProcessorRegions)
{
    const Image image = Cones();
    const Extraction one = Extract(image);
    Extraction two;
    {
        const orvex::test::ProcessorCountScope processors(2);
        two = Extract(image);
    }
    EXPECT_EQ(two.processors, 2);
    EXPECT_EQ(one.processors, 1);
    for (int p = 0; p < 2; ++p)
    {
        EXPECT_EQ(two.counts[p], one.counts[p]);
        EXPECT_EQ(two.regions[p], one.regions[p]);
    }
}

// A size whose pools cannot be had gives no engine (the Part wrote through
// null pools).
TEST(MserEngine, RefusesSizesItCannotHold)
{
    MserEngine* engine = reinterpret_cast<MserEngine*>(1);
    EXPECT_FALSE(MserEngine::create(100000, 100000, 3, 8, 1000, &engine, 0.35f, 0.03f));
    EXPECT_EQ(engine, nullptr);
    EXPECT_FALSE(MserEngine::create(0, 10, 3, 8, 1000, &engine, 0.35f, 0.03f));
}
