#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Tracking/SLAMPackages/Hooks/WeightedSumCost.h"
#include "Tracking/SLAMTracking/MapTracking/MapPointTracker.h"
#include "Tracking/SLAMTracking/MapTracking/TrackedPointDepthCost.h"

using namespace VRIX;

namespace
{
// Measurements found at level-0 pixels of a 640 x 480 frame, each with its
// world point and its log entry (where the pixel position lives).
struct DepthFoundPoints
{
    std::vector<MeasurementLogEntry> log;
    KitVector<PointMeasurement> measurements;

    void add(float u, float v, float X, float Y, float Z, bool logged = true)
    {
        MeasurementLogEntry e;
        e.u = u;
        e.v = v;
        log.push_back(e);
        PointMeasurement m;
        m.world[0] = X;
        m.world[1] = Y;
        m.world[2] = Z;
        m.log = logged ? &log.back() : nullptr;
        measurements.pushBack(m);
    }
};

PointTrackingFrame MetricDepthFrameOf(const std::vector<float>& metres, int32_t width, int32_t height)
{
    PointTrackingFrame f;
    f.depthMetres = metres.data();
    f.depthWidth = width;
    f.depthHeight = height;
    return f;
}
}

// Each point reads the depth pixel nearest its position scaled to the depth
// image; what lies outside it, or reads no usable depth, adds no sample.
TEST(TrackedPointDepthCost, SamplesTheNearestDepthPixelAndSkipsTheRest)
{
    std::vector<float> depth(160 * 120, 2.0f);
    depth[60 * 160 + 80] = 2.5f;  // (320, 240) at quarter size
    depth[10 * 160 + 10] = 0.0f;
    depth[10 * 160 + 20] = std::numeric_limits<float>::quiet_NaN();
    depth[10 * 160 + 30] = std::numeric_limits<float>::infinity();
    depth[10 * 160 + 40] = -1.0f;
    depth[10 * 160 + 50] = 1e30f;  // finite, but its square is not
    DepthFoundPoints found;
    found.log.reserve(16);
    found.add(320.0f, 240.0f, 1, 2, 3);
    found.add(639.0f, 479.0f, 0, 0, 0);  // rounds to (160, 120): outside
    found.add(40.0f, 40.0f, 0, 0, 0);    // depth 0
    found.add(80.0f, 40.0f, 0, 0, 0);    // not a number
    found.add(120.0f, 40.0f, 0, 0, 0);   // infinite
    found.add(160.0f, 40.0f, 0, 0, 0);   // negative
    found.add(200.0f, 40.0f, 0, 0, 0);   // beyond the far plane
    found.add(std::numeric_limits<float>::quiet_NaN(), 40.0f, 0, 0, 0);
    found.add(-7.0f, 40.0f, 0, 0, 0);     // -1.25 truncates to -1: outside
    found.add(320.0f, 240.0f, 0, 0, 0, false);  // no log entry
    found.add(320.0f, 240.0f, 0, std::numeric_limits<float>::quiet_NaN(), 1);  // a point without a position
    found.add(637.0f, 477.0f, 4, 5, 6);   // rounds to (159, 119): the corner
    TrackedPointDepthCost cost;
    ASSERT_TRUE(cost.fill(MetricDepthFrameOf(depth, 160, 120), found.measurements, 640.0f, 480.0f));
    ASSERT_EQ(cost.samples().size(), 2u);
    EXPECT_EQ(cost.samples()[0].depth, 2.5f);
    EXPECT_EQ(cost.samples()[0].world[2], 3.0f);
    EXPECT_EQ(cost.samples()[1].depth, 2.0f);
    EXPECT_EQ(cost.samples()[1].world[0], 4.0f);

    // Only a metric depth image is read; a 16-bit one gives no term, and a
    // fill that finds nothing still holds (its cost is then 0).
    PointTrackingFrame millimetres;
    std::vector<uint16_t> mm(160 * 120, 2000);
    millimetres.depthMillimetres = mm.data();
    millimetres.depthWidth = 160;
    millimetres.depthHeight = 120;
    EXPECT_FALSE(cost.fill(millimetres, found.measurements, 640.0f, 480.0f));
    EXPECT_TRUE(cost.samples().empty());
    DepthFoundPoints none;
    ASSERT_TRUE(cost.fill(MetricDepthFrameOf(depth, 160, 120), none.measurements, 640.0f, 480.0f));
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(cost.error(identity, true), 0.0f);
}

// The residual is the measured depth less the camera depth: a pose drawn
// 2 cm towards the points leaves each 2 cm short, and the gradient moves the
// camera back; at the true pose the error is 0. In a sum the term's normal
// equations and error are scaled by its weight.
TEST(TrackedPointDepthCost, ResidualsPullTheCameraDepthTowardsTheMeasurement)
{
    DepthFoundPoints found;
    found.log.reserve(16);
    std::vector<float> depth(64 * 48, 0.0f);
    for (int32_t i = 0; i < 12; ++i)
    {
        const float X = 0.1f * static_cast<float>(i % 4) - 0.15f, Y = 0.1f * static_cast<float>(i / 4) - 0.1f;
        const float Z = 2.0f + 0.1f * static_cast<float>(i);
        const int32_t u = 4 * i + 2, v = 3 * (i % 4) + 2;
        depth[static_cast<uint64_t>(v * 64 + u)] = Z;
        found.add(10.0f * static_cast<float>(u), 10.0f * static_cast<float>(v), X, Y, Z);
    }
    TrackedPointDepthCost cost;
    ASSERT_TRUE(cost.fill(MetricDepthFrameOf(depth, 64, 48), found.measurements, 640.0f, 480.0f));
    ASSERT_EQ(cost.samples().size(), 12u);
    const float truth[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(cost.error(truth, true), 0.0f);
    const float nearer[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0.02f};
    const float e = cost.error(nearer, false);
    EXPECT_NEAR(e, 12 * 0.02f * 0.02f, 1e-6f);
    float H[36] = {}, g[6] = {};
    cost.accumulate(nearer, H, g);
    EXPECT_LT(g[2], 0.0f);
    EXPECT_EQ(g[0], 0.0f);
    EXPECT_EQ(g[1], 0.0f);
    // All residuals alike: each weighs the Tukey weight of one median.
    const float w = 1.0f - 1.0f / (1.4826f * 4.6851f * 1.4826f * 4.6851f);
    EXPECT_NEAR(H[2 * 6 + 2], 12.0f * w * w, 1e-3f);

    WeightedSumCost sum;
    sum.add(cost, 0.5f);
    EXPECT_NEAR(sum.error(nearer, false), 0.5f * e, 1e-7f);
    EXPECT_NEAR(sum.termError(0), e, 1e-7f);
    float Hs[36] = {}, gs[6] = {};
    sum.accumulate(nearer, Hs, gs);
    EXPECT_NEAR(Hs[2 * 6 + 2], 0.5f * H[2 * 6 + 2], 1e-5f);
    EXPECT_NEAR(gs[2], 0.5f * g[2], 1e-7f);
}
