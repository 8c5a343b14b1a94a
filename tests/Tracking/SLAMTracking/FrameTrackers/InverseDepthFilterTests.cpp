#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Tracking/SLAMTracking/FrameTrackers/InverseDepthFilter.h"
#include "tests/support/SlamScenes.h"

using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamScene;
using orvex::test::SlamVec3;

namespace
{
Eigen::Matrix3d RotationOfPose(const float pose[12])
{
    Eigen::Matrix3d R;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R(i, j) = pose[3 * i + j];
    return R;
}

// The peer: an extended Kalman filter on the inverse depth alone, in
// doubles, predicting the normalised position from the exact relative pose
// and updating with the full Joseph form.
struct InverseDepthEkf
{
    Eigen::Vector3d m;  // (u, v, 1)
    Eigen::Matrix3d Rr;
    Eigen::Vector3d tr;
    double rho, P = 1.0, q = 0.001;
    Eigen::Matrix2d R;

    InverseDepthEkf(const float reference[12], Vec2 observation, double fx, double rho0)
        : m(observation.x, observation.y, 1), Rr(RotationOfPose(reference)), tr(reference[9], reference[10], reference[11]),
          rho(rho0)
    {
        R = Eigen::Matrix2d::Identity() * (4.0 / (fx * fx));
    }

    void update(Vec2 measurement, const float frame[12])
    {
        const Eigen::Matrix3d Rn = RotationOfPose(frame);
        const Eigen::Vector3d tn(frame[9], frame[10], frame[11]);
        const Eigen::Matrix3d Rrel = Rn * Rr.transpose();
        const Eigen::Vector3d trel = tn - Rrel * tr;
        const Eigen::Vector3d p = Rrel * m + rho * trel;
        const Eigen::Vector2d h(p.x() / p.z(), p.y() / p.z());
        const Eigen::Vector2d H((trel.x() * p.z() - p.x() * trel.z()) / (p.z() * p.z()),
                                (trel.y() * p.z() - p.y() * trel.z()) / (p.z() * p.z()));
        const double prior = P + q;
        const Eigen::Matrix2d S = H * prior * H.transpose() + R;
        const Eigen::Vector2d K = prior * S.inverse() * H;
        rho += K.dot(Eigen::Vector2d(measurement.x, measurement.y) - h);
        const double rest = 1.0 - K.dot(H);
        P = rest * prior * rest + K.dot(R * K);
    }
};
}

// Points of the room seen from the first orbit frame, measured again in the
// next 20 frames of two at their true positions with half a pixel of noise: the
// filter and the peer both come within 1% of the true depth from a first
// guess of 2 m, and the filter stays beside the peer all the way.
TEST(InverseDepthFilter, ConvergesOnTheOrbitLikeAnExtendedKalmanFilter)
{
    const SlamScene scene = SlamScene::Room(3);
    const CameraCalibration camera = orvex::test::SlamCamera();
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 41);
    const SlamPose& reference = orbit.poses[0];
    const SlamPose toWorld = reference.inverse();
    const SlamVec3 centre = reference.centre();
    CandidateSettings settings;
    std::mt19937 random(23);
    std::normal_distribution<double> noise(0, 0.5 / camera.focalX);
    int32_t points = 0, filterClose = 0, peerClose = 0;
    double worstGap = 0;
    for (int32_t gy = 0; gy < 6; ++gy)
        for (int32_t gx = 0; gx < 8; ++gx)
        {
            const Vec2 n{(40.0f + 80.0f * gx - camera.principalX) / camera.focalX,
                         (40.0f + 80.0f * gy - camera.principalY) / camera.focalY};
            const SlamVec3 d{toWorld.m[0] * n.x + toWorld.m[1] * n.y + toWorld.m[2],
                             toWorld.m[3] * n.x + toWorld.m[4] * n.y + toWorld.m[5],
                             toWorld.m[6] * n.x + toWorld.m[7] * n.y + toWorld.m[8]};
            const double t = scene.cast(centre, d);
            if (t <= 0)
                continue;
            const SlamVec3 X{centre.x + t * d.x, centre.y + t * d.y, centre.z + t * d.z};
            const double depth = reference.toCamera(X).z;
            InverseDepthFilter filter(settings);
            filter.initialise(reference.m, n, camera, 0.5f);
            InverseDepthEkf peer(reference.m, n, camera.focalX, 0.5);
            for (int32_t k = 1; k <= 20; ++k)
            {
                const SlamPose& frame = orbit.poses[2 * k];
                const SlamVec3 c = frame.toCamera(X);
                const Vec2 measured{float(c.x / c.z + noise(random)), float(c.y / c.z + noise(random))};
                ASSERT_TRUE(filter.update(measured, frame.m));
                peer.update(measured, frame.m);
                worstGap = std::max(worstGap, std::fabs(filter.inverseDepth() - peer.rho) / peer.rho);
            }
            ++points;
            filterClose += std::fabs(filter.depth() - depth) <= 0.01 * depth;
            peerClose += std::fabs(1.0 / peer.rho - depth) <= 0.01 * depth;
            // The world point lies on the ray of its observation.
            float W[3];
            filter.worldPoint(W);
            const SlamVec3 back = reference.toCamera({W[0], W[1], W[2]});
            EXPECT_NEAR(back.x / back.z, n.x, 1e-5);
            EXPECT_NEAR(back.z, filter.depth(), 1e-3 * depth);
        }
    ASSERT_GT(points, 40);
    EXPECT_EQ(filterClose, points);
    EXPECT_EQ(peerClose, points);
    EXPECT_LT(worstGap, 1e-3);
}

namespace
{
// A reference camera at the origin and a frame 0.1 to its left: a point on
// the optical axis (u = v = 0) moves in x only, so a measurement moved in y
// leaves rho exactly as it was while its innovation counts for convergence.
const float kAtOrigin[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
const float kSideways[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.1f, 0, 0};
}

// Convergence needs an innovation above sqrt(1000) pixels, the updates of
// the settings, a small relative variance and 1/rho above 0.05.
TEST(InverseDepthFilter, ConvergenceTestsItsBoundsExactly)
{
    const CameraCalibration camera = orvex::test::SlamCamera();
    CandidateSettings loose;
    loose.maxRelativeVarianceConverged = 1.0f;
    loose.minObservationsConverged = 1;
    struct Case
    {
        const char* name;
        float rho0;
        float shiftPixels;  // the measurement's move in y
        bool converged;
    } cases[] = {
        {"innovation of 30 pixels", 1.0f, 30.0f, false},
        {"innovation of 32 pixels", 1.0f, 32.0f, true},
        {"1/rho exactly 0.05", 20.0f, 40.0f, false},
        {"1/rho just above 0.05", 19.9f, 40.0f, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        InverseDepthFilter filter(loose);
        filter.initialise(kAtOrigin, {0, 0}, camera, c.rho0);
        const Vec2 predicted{-0.1f * c.rho0, 0};
        ASSERT_TRUE(filter.update({predicted.x, c.shiftPixels / camera.focalY}, kSideways));
        EXPECT_EQ(filter.inverseDepth(), c.rho0);
        EXPECT_EQ(filter.isConverged(), c.converged);
    }
    // The default settings count six updates first; nothing clears the flag
    // but a reset.
    CandidateSettings settings;
    settings.maxRelativeVarianceConverged = 1.0f;
    InverseDepthFilter filter(settings);
    filter.initialise(kAtOrigin, {0, 0}, camera, 1.0f);
    for (int32_t k = 1; k <= 6; ++k)
    {
        ASSERT_TRUE(filter.update({-0.1f, 40.0f / camera.focalY}, kSideways));
        EXPECT_EQ(filter.isConverged(), k == 6) << k;
    }
    ASSERT_TRUE(filter.update({-0.1f, 0}, kSideways));
    EXPECT_TRUE(filter.isConverged());
    filter.reset();
    EXPECT_FALSE(filter.isConverged());
    EXPECT_FALSE(filter.isInitialised());
}

// A step the filter cannot take changes nothing and answers false: a
// singular innovation covariance (a lens of infinite focal length measures
// without noise along a one-dimensional Jacobian), a point in the frame's
// camera plane, a measurement or pose that is not a number.
TEST(InverseDepthFilter, RefusedStepsLeaveTheState)
{
    const CameraCalibration camera = orvex::test::SlamCamera();
    CameraCalibration exact;
    const float none[8] = {};
    exact.setParameters({640, 480}, {1e30f, 1e30f}, {320, 240}, none);
    const float inPlane[12] = {0, 0, 1, 0, 1, 0, -1, 0, 0, 0, 0, 0};  // the ray turned into the x axis
    const float nanPose[12] = {NAN, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    CandidateSettings settings;
    struct Case
    {
        const char* name;
        const CameraCalibration* camera;
        Vec2 measurement;
        const float* pose;
    } cases[] = {
        {"singular S", &exact, {-0.1f, 0}, kSideways},
        {"point in the camera plane", &camera, {0, 0}, inPlane},
        {"measurement not a number", &camera, {NAN, 0}, kSideways},
        {"pose not a number", &camera, {-0.1f, 0}, nanPose},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        InverseDepthFilter filter(settings);
        filter.initialise(kAtOrigin, {0, 0}, *c.camera, 1.0f);
        ASSERT_TRUE(filter.update({-0.1f, 0.001f}, kSideways) || c.camera == &exact);
        const float rho = filter.inverseDepth(), variance = filter.variance();
        const uint64_t updates = filter.updateCount();
        EXPECT_FALSE(filter.update(c.measurement, c.pose));
        EXPECT_EQ(filter.inverseDepth(), rho);
        EXPECT_EQ(filter.variance(), variance);
        EXPECT_EQ(filter.updateCount(), updates);
        EXPECT_EQ(filter.rhoHistory().size(), updates);
        EXPECT_EQ(filter.varianceHistory().size(), updates);
    }
}

// A second initialise changes nothing; the world covariance is written only
// when the settings ask for it, and then equals J diag(1/fx^2, 1/fy^2, P) J^T;
// the histories grow past their reserved 256 and a reset keeps their room.
TEST(InverseDepthFilter, InitialiseCovarianceAndHistories)
{
    const CameraCalibration camera = orvex::test::SlamCamera();
    const SlamPose reference = SlamPose::lookAt({0.2, -0.1, 0.3}, {0, 0.4, 2.5});
    CandidateSettings settings;
    InverseDepthFilter filter(settings);
    EXPECT_GE(filter.rhoHistory().capacity(), 256u);
    filter.initialise(reference.m, {0.1f, -0.05f}, camera, 0.4f);
    filter.initialise(kAtOrigin, {0.3f, 0.3f}, camera, 2.0f);
    EXPECT_EQ(filter.observation().x, 0.1f);
    EXPECT_EQ(filter.observation().y, -0.05f);
    EXPECT_EQ(filter.inverseDepth(), 0.4f);
    EXPECT_EQ(filter.variance(), 1.0f);

    float out[9];
    std::fill(out, out + 9, 7.0f);
    EXPECT_EQ(filter.worldCovariance(out), 0);
    for (float v : out)
        EXPECT_EQ(v, 7.0f);
    settings.computeCovariance = 1;
    ASSERT_EQ(filter.worldCovariance(out), 1);
    const double u = 0.1, v = -0.05, rho = 0.4;
    Eigen::Matrix3d local;
    local << 1 / rho, 0, -u / (rho * rho), 0, 1 / rho, -v / (rho * rho), 0, 0, -1 / (rho * rho);
    const Eigen::Matrix3d J = RotationOfPose(reference.m).transpose() * local;
    const Eigen::Matrix3d truth =
        J * Eigen::Vector3d(1 / (500.0 * 500.0), 1 / (500.0 * 500.0), 1.0).asDiagonal() * J.transpose();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(out[3 * i + j], truth(i, j), 1e-4 * truth.norm()) << i << ", " << j;

    InverseDepthFilter many(settings);
    many.initialise(kAtOrigin, {0, 0}, camera, 0.5f);
    for (int32_t k = 0; k < 300; ++k)
        ASSERT_TRUE(many.update({-0.05f, 0}, kSideways));
    EXPECT_EQ(many.rhoHistory().size(), 300u);
    EXPECT_EQ(many.varianceHistory().size(), 300u);
    EXPECT_EQ(many.updateCount(), 300u);
    const uint64_t room = many.rhoHistory().capacity();
    many.reset();
    EXPECT_EQ(many.rhoHistory().size(), 0u);
    EXPECT_EQ(many.rhoHistory().capacity(), room);
    EXPECT_EQ(many.updateCount(), 0u);
}
