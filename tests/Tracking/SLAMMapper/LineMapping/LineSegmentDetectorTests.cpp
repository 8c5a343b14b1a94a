#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Tracking/SLAMMapper/LineMapping/LineSegmentDetector.h"
#include "tests/support/SlamLineScenes.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

using namespace VRIX;
using namespace orvex::test;

namespace
{
ImageBuffer Grey(int32_t width, int32_t height, uint8_t value)
{
    ImageBuffer image;
    image.resize(KitSize{width, height});
    for (int32_t y = 0; y < height; ++y)
        std::fill(image.row(y), image.row(y) + width, value);
    return image;
}

void Fill(ImageBuffer& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t value)
{
    for (int32_t y = std::max(0, y0); y < std::min(image.height(), y1); ++y)
        for (int32_t x = std::max(0, x0); x < std::min(image.width(), x1); ++x)
            image.row(y)[x] = value;
}
}

TEST(LineSegmentDetector, UniformAndTooSmallImagesGiveNoSegments)
{
    const LineMappingConfig parameters;
    LineSegmentDetector uniform(64, 64, parameters, false);
    ASSERT_TRUE(uniform.detect(Grey(64, 64, 128), nullptr));
    EXPECT_TRUE(uniform.results().empty());
    EXPECT_EQ(uniform.candidateCount(), 0u);
    EXPECT_EQ(uniform.classAt(32, 32), LineSegmentDetector::kUnusable);
    // A strong edge in an image below 9 rows or columns (working pixels).
    for (const KitSize size : {KitSize{8, 40}, KitSize{40, 8}})
    {
        LineSegmentDetector small(size.width, size.height, parameters, false);
        ImageBuffer image = Grey(size.width, size.height, 20);
        Fill(image, size.width / 2, 0, size.width, size.height / 2, 220);
        ASSERT_TRUE(small.detect(image, nullptr));
        EXPECT_TRUE(small.results().empty()) << size.width << " x " << size.height;
    }
    LineSegmentDetector halfOf16(16, 16, parameters, true);
    EXPECT_EQ(halfOf16.workingWidth(), 8);
    ImageBuffer sixteen = Grey(16, 16, 20);
    Fill(sixteen, 8, 0, 16, 16, 220);
    ASSERT_TRUE(halfOf16.detect(sixteen, nullptr));
    EXPECT_TRUE(halfOf16.results().empty());
    // No pixels at all: nothing to detect with.
    LineSegmentDetector none(0, 10, parameters, false);
    EXPECT_FALSE(none.valid());
    EXPECT_FALSE(none.detect(sixteen, nullptr));
}

TEST(LineSegmentDetector, ARegionOfSixteenPixelsIsDroppedAndSeventeenMakeACandidate)
{
    // A bright bar 3 columns wide: each long side has one pure-gradient
    // pixel fewer than the bar's rows (the 2 x 2 gradient of its last row
    // meets the corner), and the top side's region, grown first, spends
    // the first of them without taking it. So 18 rows leave regions of 16
    // pixels, 19 of 17; the short sides' regions are tiny.
    for (const auto& [rows, candidates] : {std::pair{18, 0u}, std::pair{19, 2u}})
    {
        LineSegmentDetector detector(64, 64, LineMappingConfig(), false);
        ImageBuffer image = Grey(64, 64, 30);
        Fill(image, 31, 20, 34, 20 + rows, 200);
        ASSERT_TRUE(detector.detect(image, nullptr));
        EXPECT_EQ(detector.candidateCount(), candidates) << rows << " rows";
    }
}

TEST(LineSegmentDetector, AtMostOneMoreThanTheLimitIsKeptStrongestFirst)
{
    LineMappingConfig parameters;
    parameters.maxSegments = 5;
    LineSegmentDetector detector(200, 120, parameters, false);
    ImageBuffer image = Grey(200, 120, 30);
    // Twelve bars of growing height: the taller, the larger the summed
    // gradient of their sides.
    for (int32_t k = 0; k < 12; ++k)
        Fill(image, 8 + 16 * k, 10, 16 + 16 * k, 10 + 30 + 6 * k, 200);
    ASSERT_TRUE(detector.detect(image, nullptr));
    ASSERT_EQ(detector.results().size(), 6u);
    for (uint64_t k = 1; k < detector.results().size(); ++k)
    {
        EXPECT_LT(detector.results()[k - 1]->segmentId, detector.results()[k]->segmentId);
        EXPECT_GE(detector.results()[k - 1]->length + 1.0f, detector.results()[k]->length);
    }
    EXPECT_GT(detector.results()[0]->length, 90.0f);  // the tallest bar's side
}

TEST(LineSegmentDetector, AKeyframeOfAnotherSizeIsResampledAndAnswersInItsOwnPixels)
{
    // Made for 640 x 480 (working 320 x 240), then given a 320 x 240 image:
    // the edge of the same dark-bright step comes back at half the place.
    LineSegmentDetector detector(640, 480, LineMappingConfig(), true);
    ImageBuffer large = Grey(640, 480, 40), small = Grey(320, 240, 40);
    Fill(large, 300, 100, 640, 380, 210);
    Fill(small, 150, 50, 320, 190, 210);
    ASSERT_TRUE(detector.detect(large, nullptr));
    ASSERT_FALSE(detector.results().empty());
    auto vertical = [](const LineSegmentDetector& d, float& x) {
        for (const SmartPtr<LineSegmentFeature>& s : d.results())
            if (std::fabs(s->direction[1]) > 0.99f)
            {
                x = (s->start[0] + s->end[0]) / 2;
                return true;
            }
        return false;
    };
    float atLarge = 0, atSmall = 0;
    ASSERT_TRUE(vertical(detector, atLarge));
    EXPECT_NEAR(atLarge, 300, 1.5f);
    ASSERT_TRUE(detector.detect(small, nullptr));
    ASSERT_TRUE(vertical(detector, atSmall));
    EXPECT_NEAR(atSmall, 150, 1.5f);
}

TEST(LineSegmentDetector, BothGradientsFindTheSameStep)
{
    // A slanted dark-bright staircase, bright from pixel 100 + floor(y / 4)
    // of row y: the 2 x 2 and the Sobel gradients both put its segment on
    // the staircase's line between the pixels (their centres at whole
    // coordinates), x = 99.5 + (y - 1.5) / 4, within a pixel.
    ImageBuffer full = Grey(320, 240, 40);
    for (int32_t y = 0; y < 240; ++y)
        Fill(full, 100 + y / 4, y, 320, y + 1, 200);
    for (const uint8_t simple : {uint8_t(1), uint8_t(0)})
    {
        LineMappingConfig parameters;
        parameters.simpleGradient = simple;
        LineSegmentDetector detector(320, 240, parameters, true);
        ASSERT_TRUE(detector.detect(full, nullptr));
        ASSERT_FALSE(detector.results().empty()) << int(simple);
        const LineSegmentFeature& s = *detector.results()[0];
        for (const float* p : {s.start, s.end})
            EXPECT_NEAR(p[0], 99.5f + (p[1] - 1.5f) / 4, 1.0f) << int(simple);
        EXPECT_GT(s.length, 150.0f);
        EXPECT_GT(s.third[0], 0.9f);  // towards the bright side
    }
}

TEST(LineSegmentDetector, RefinementNearTheBorderKeepsTheSamplesInside)
{
    // An edge two working pixels from the image's left: its profiles run off
    // the image and end there; what is found stays on the edge.
    LineSegmentDetector detector(128, 128, LineMappingConfig(), true);
    ImageBuffer full = Grey(128, 128, 40);
    Fill(full, 0, 0, 20, 128, 220);
    ASSERT_TRUE(detector.detect(full, nullptr));
    for (const SmartPtr<LineSegmentFeature>& s : detector.results())
    {
        EXPECT_TRUE(std::isfinite(s->start[0]) && std::isfinite(s->end[1]));
        if (std::fabs(s->direction[1]) > 0.99f)
        {
            EXPECT_NEAR((s->start[0] + s->end[0]) / 2, 20, 1.5f);
        }
    }
}

TEST(LineSegmentDetector, TheBoxEdgesOfRenderedKeyframesAreFound)
{
    const LineBoxScene scene = MakeLineBoxScene();
    const CameraCalibration camera = SlamCamera(false);
    std::vector<SlamPose> poses;
    for (int q = 0; q < 4; ++q)
        for (double a : {30.0, 45.0, 60.0})
            poses.push_back(OrbitPoses(1, a + 90 * q, 0)[0]);
    LineSegmentDetector detector(640, 480, LineMappingConfig(), true);
    int edges = 0, within = 0, close = 0;
    double worstDistance = 0;
    for (const SlamPose& pose : poses)
    {
        const ImagePyramid pyramid = RenderPyramid(scene.scene, camera, pose);
        ASSERT_TRUE(detector.detect(pyramid.level(0), &pyramid.level(1)));
        for (const SmartPtr<LineSegmentFeature>& s : detector.results())
        {
            ASSERT_TRUE(std::isfinite(s->start[0]) && std::isfinite(s->end[0]) && s->length > 0);
            EXPECT_NEAR(std::hypot(s->third[0], s->third[1]), 1, 1e-3f);
        }
        for (const SlamEdge& edge : scene.edges)
        {
            SlamVec3 a, b;
            if (edge.box < 0 || !VisiblePart(scene.scene, camera, pose, edge, a, b))
                continue;
            float pa[2], pb[2];
            ProjectPinhole(camera, pose, a, pa);
            ProjectPinhole(camera, pose, b, pb);
            const double length = std::hypot(pb[0] - pa[0], pb[1] - pa[1]);
            if (length <= 40)
                continue;
            const double ux = (pb[0] - pa[0]) / length, uy = (pb[1] - pa[1]) / length;
            double best = 1e9, bestAngle = 90;
            for (const SmartPtr<LineSegmentFeature>& s : detector.results())
            {
                const double d = std::max(std::fabs(-uy * (s->start[0] - pa[0]) + ux * (s->start[1] - pa[1])),
                                          std::fabs(-uy * (s->end[0] - pa[0]) + ux * (s->end[1] - pa[1])));
                const double angle =
                    std::acos(std::min(1.0, std::fabs(ux * s->direction[0] + uy * s->direction[1]))) * 180 / M_PI;
                if (angle < 5 && d < best)
                {
                    best = d;
                    bestAngle = angle;
                }
            }
            ++edges;
            within += best <= 1 && bestAngle <= 1;
            close += best <= 1.5 && bestAngle <= 3;
            if (best < 1e9)
                worstDistance = std::max(worstDistance, best);
        }
    }
    std::printf("box edges over 40 pixels: %d; within 1 pixel and 1 degree %d, within 1.5 pixels and 3 degrees %d\n",
                edges, within, close);
    ASSERT_GT(edges, 100);
    EXPECT_GE(within, edges * 90 / 100);
    EXPECT_GE(close, edges * 95 / 100);
}

TEST(LineSegmentDetector, ShortSlantedEdgesAreRefinedBetweenPixels)
{
    // A dark-bright edge 48 rows tall, x = x0 + (y - 60) tan(angle), drawn
    // with each pixel's covered share (centres at whole coordinates): its
    // refined segment lies on the edge to a fraction of a pixel and within
    // a fraction of a degree, where whole-pixel edge points bend it by a
    // degree or more.
    struct Case
    {
        double x0, degrees;
    };
    for (const Case c : {Case{80.0, 1.5}, Case{80.3, 4.0}, Case{80.5, 8.0}, Case{79.8, 21.0}, Case{80.25, -6.0}})
    {
        const double slope = std::tan(c.degrees * M_PI / 180);
        ImageBuffer full = Grey(160, 120, 40);
        for (int32_t y = 36; y < 84; ++y)
            for (int32_t x = 0; x < 160; ++x)
            {
                int32_t covered = 0;
                for (int32_t sy = 0; sy < 8; ++sy)
                    for (int32_t sx = 0; sx < 8; ++sx)
                    {
                        const double px = x - 0.5 + (sx + 0.5) / 8, py = y - 0.5 + (sy + 0.5) / 8;
                        covered += px >= c.x0 + (py - 60) * slope;
                    }
                full.row(y)[x] = static_cast<uint8_t>(40 + (160 * covered + 32) / 64);
            }
        LineSegmentDetector detector(160, 120, LineMappingConfig(), true);
        ASSERT_TRUE(detector.detect(full, nullptr));
        const LineSegmentFeature* edge = nullptr;
        for (const SmartPtr<LineSegmentFeature>& s : detector.results())
            if (edge == nullptr && std::fabs(s->direction[1]) > 0.9f)
                edge = s.get();
        ASSERT_NE(edge, nullptr) << c.degrees;
        EXPECT_GT(edge->length, 30.0f) << c.degrees;
        const double norm = std::sqrt(1 + slope * slope);
        for (const float* p : {edge->start, edge->end})
            EXPECT_NEAR((p[0] - c.x0 - (p[1] - 60) * slope) / norm, 0.0, 0.15) << c.degrees;
        const double found = std::atan2(edge->direction[0], edge->direction[1]) * 180 / M_PI;
        const double off = std::fabs(std::remainder(found - c.degrees, 180.0));
        EXPECT_LT(off, 0.3) << c.degrees;
    }
}
