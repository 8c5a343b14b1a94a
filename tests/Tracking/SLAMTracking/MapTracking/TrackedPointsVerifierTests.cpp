#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/MapPointSnapshot.h"
#include "Tracking/SLAMTracking/MapTracking/TrackedPointsVerifier.h"

using namespace VRIX;

namespace
{
constexpr float kVerifierFocal = 500.0f;

// A level's measurements as the map tracker hands them over: points 2-4 m
// in front of the camera seen from a true pose, a little pixel noise, some
// seen from a second pose (a second motion) and some moved 20 pixels off
// (outliers); scores in the log entries.
struct VerifiedLevel
{
    std::vector<MeasurementLogEntry> log;
    KitVector<PointMeasurement> measurements;
    KitVector<float> weights;
    std::vector<MapPointSnapshot> points;
    KitVector<MapPointSnapshot*> tracked;
    std::vector<int32_t> kind;  // 0 first motion, 1 second motion, 2 outlier
    uint32_t seed = 12345;

    float next()
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
    }

    VerifiedLevel(int32_t first, int32_t second, int32_t outliers, const float truth[12], const float other[12])
    {
        const int32_t n = first + second + outliers;
        log.resize(static_cast<uint64_t>(n));
        points.resize(static_cast<uint64_t>(n));
        for (int32_t i = 0; i < n; ++i)
        {
            const int32_t k = i < first ? 0 : i < first + second ? 1 : 2;
            kind.push_back(k);
            const float* pose = k == 1 ? other : truth;
            // A point on the camera's ray through a random image position.
            const float x = (next() - 0.5f) * 1.2f, y = (next() - 0.5f) * 0.9f, z = 2.0f + 2.0f * next();
            const float c[3] = {x * z, y * z, z};
            float X[3];
            for (int32_t r = 0; r < 3; ++r)
                X[r] = pose[r] * (c[0] - pose[9]) + pose[3 + r] * (c[1] - pose[10]) + pose[6 + r] * (c[2] - pose[11]);
            PointMeasurement m;
            std::memcpy(m.world, X, sizeof(X));
            m.x = x + (next() - 0.5f) * 0.4f / kVerifierFocal;
            m.y = y + (next() - 0.5f) * 0.4f / kVerifierFocal;
            if (k == 2)
                m.x += 20.0f / kVerifierFocal;
            MeasurementLogEntry& e = log[static_cast<uint64_t>(i)];
            e.point = MapPointHandle{MapPointHandle::kInvalid, static_cast<uint32_t>(i)};
            e.outcome = kMeasurementMeasured;
            e.score = 90 + static_cast<int32_t>(next() * 30.0f);
            m.log = &e;
            measurements.pushBack(m);
            weights.pushBack(static_cast<float>(i));
            tracked.pushBack(&points[static_cast<uint64_t>(i)]);
        }
    }
};

void TurnPose(const float in[12], float degrees, float dx, float out[12])
{
    float R[9];
    AxisAngleToRotation(0.3f, 1.0f, 0.2f, degrees * static_cast<float>(M_PI) / 180.0f, R);
    for (int32_t r = 0; r < 3; ++r)
    {
        for (int32_t c = 0; c < 3; ++c)
            out[r * 3 + c] = R[r * 3] * in[c] + R[r * 3 + 1] * in[3 + c] + R[r * 3 + 2] * in[6 + c];
        out[9 + r] = R[r * 3] * in[9] + R[r * 3 + 1] * in[10] + R[r * 3 + 2] * in[11];
    }
    out[9] += dx;
}

const float kVerifierTruth[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.1f, -0.05f, 0.2f};
}

// One rigid motion with outliers: the normal form verifies exactly the
// points on it; applying drops the others from the three lists (verified
// order) and marks their log entries; a level without outliers is left as
// it was.
TEST(TrackedPointsVerifier, OneMotionKeepsItsPointsAndDropsTheOutliers)
{
    SLAMConfiguration configuration;
    TrackedPointsVerifier verifier(configuration);
    float prior[12], second[12];
    TurnPose(kVerifierTruth, 0.5f, 0.01f, prior);
    TurnPose(kVerifierTruth, 0.0f, 0.0f, second);
    for (int32_t outliers : {0, 20})
    {
        SeedRandom(7);
        VerifiedLevel level(100, 0, outliers, kVerifierTruth, second);
        verifier.beginFrame(3);
        ASSERT_TRUE(verifier.verify(level.measurements, 40, prior, 0, false, 1.0f / kVerifierFocal)) << outliers;
        EXPECT_EQ(verifier.verified().size(), 100u);
        EXPECT_EQ(verifier.rejected().size(), static_cast<uint64_t>(outliers));
        for (uint16_t i : verifier.rejected())
            EXPECT_EQ(level.kind[i], 2);
        const std::vector<uint16_t> order(verifier.verified().begin(), verifier.verified().end());
        verifier.apply(level.measurements, level.weights, level.tracked);
        ASSERT_EQ(level.measurements.size(), 100u);
        ASSERT_EQ(level.weights.size(), 100u);
        ASSERT_EQ(level.tracked.size(), 100u);
        for (uint64_t k = 0; k < 100; ++k)
        {
            // Nothing rejected: the lists keep their order.
            const uint16_t i = outliers > 0 ? order[k] : static_cast<uint16_t>(k);
            EXPECT_EQ(level.measurements[k].log, &level.log[i]);
            EXPECT_EQ(level.weights[k], static_cast<float>(i));
            EXPECT_EQ(level.tracked[k], &level.points[i]);
        }
        for (uint64_t i = 0; i < level.log.size(); ++i)
            EXPECT_EQ(level.log[i].outcome, level.kind[i] == 2 ? TrackedPointsVerifier::kRejected : kMeasurementMeasured);
        // The refined pose lies on the motion.
        float dt = 0, dr = 0;
        PoseDifference(kVerifierTruth, verifier.refinedPose(), dt, dr);
        EXPECT_LT(dr * 180.0f, 0.05f);
    }
}

// A second consistent motion: the normal form runs one pass whatever the
// pass count and keeps only the first; the strict form's later pass accepts
// the second too, unless one pass is all it may run.
TEST(TrackedPointsVerifier, StrictPassesAcceptASecondMotion)
{
    float prior[12], second[12];
    TurnPose(kVerifierTruth, 0.3f, 0.0f, prior);
    TurnPose(kVerifierTruth, 1.5f, 0.06f, second);
    struct Row
    {
        bool strict;
        int32_t passes;
        uint64_t verified;
    };
    for (const Row& row : {Row{false, 3, 80}, Row{true, 3, 120}, Row{true, 1, 80}})
    {
        SLAMConfiguration configuration;
        configuration.verifier.passes = row.passes;
        TrackedPointsVerifier verifier(configuration);
        SeedRandom(11);
        VerifiedLevel level(80, 40, 0, kVerifierTruth, second);
        verifier.beginFrame(1);
        ASSERT_TRUE(verifier.verify(level.measurements, 40, prior, 0, row.strict, 1.0f / kVerifierFocal));
        EXPECT_EQ(verifier.verified().size(), row.verified) << row.strict << " " << row.passes;
        for (uint64_t k = 0; k < 80; ++k)
            EXPECT_EQ(level.kind[verifier.verified()[k]], 0);
    }
}

// The refusals and the report: fewer points than the pool, or fewer than 25
// to explain, verify nothing (the first without a report piece); ties in
// score rank in index order; each checked level adds the separator " | "
// and " scale L: n -> v (t ms)".
TEST(TrackedPointsVerifier, RefusalsRankingAndReport)
{
    SLAMConfiguration configuration;
    TrackedPointsVerifier verifier(configuration);
    float other[12];
    TurnPose(kVerifierTruth, 0.0f, 0.0f, other);
    verifier.beginFrame(7);
    VerifiedLevel small(30, 0, 0, kVerifierTruth, other);
    EXPECT_FALSE(verifier.verify(small.measurements, 40, kVerifierTruth, 0, false, 1.0f / kVerifierFocal));
    EXPECT_EQ(std::string(verifier.report().c_str()), "TrackedPointsVerifier[7]:");
    VerifiedLevel few(24, 0, 0, kVerifierTruth, other);
    for (MeasurementLogEntry& e : few.log)
        e.score = 100;
    few.log[5].score = 101;
    EXPECT_FALSE(verifier.verify(few.measurements, 10, kVerifierTruth, 2, false, 4.0f / kVerifierFocal));
    EXPECT_TRUE(verifier.verified().empty());
    ASSERT_EQ(verifier.ranking().size(), 24u);
    EXPECT_EQ(verifier.ranking()[0], 5);
    for (uint64_t k = 1; k < 24; ++k)
        EXPECT_EQ(verifier.ranking()[k], k <= 5 ? k - 1 : k);
    SeedRandom(3);
    EXPECT_TRUE(verifier.verify(small.measurements, 10, kVerifierTruth, 1, true, 2.0f / kVerifierFocal));
    const std::string report = verifier.report().c_str();
    EXPECT_EQ(report.rfind("TrackedPointsVerifier[7]: |  scale 2: 24 -> 0 (", 0), 0u) << report;
    EXPECT_NE(report.find("ms) |  scale 1: 30 -> 30 ("), std::string::npos) << report;
    // Applying after a refusal changes nothing.
    verifier.verify(small.measurements, 40, kVerifierTruth, 0, false, 1.0f / kVerifierFocal);
    verifier.apply(small.measurements, small.weights, small.tracked);
    EXPECT_EQ(small.measurements.size(), 30u);
}
