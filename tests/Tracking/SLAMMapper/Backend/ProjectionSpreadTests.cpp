// A map point's pixel spread in a keyframe: the optical-axis case, unknown
// uncertainties and points behind the camera, random covariances against
// Eigen's eigen-decomposition of the same pixel covariance (in double
// precision), the 2 x 2 decomposition's reconstruction and its zero
// columns; the window search of a keyframe's points on the orbit.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMTracking/MapTracking/MapPointSearcher.h"
#include "Tracking/SLAMTracking/MapTracking/ProjectionSpread.h"
#include "tests/support/SlamKeyframeCommands.h"

namespace
{
using namespace VRIX;

// The principal point sits in the middle of a 640 by 480 image and all eight distortion
// coefficients are zero, so a camera point lands at f * X / Z + c. The hand-written Jacobian of
// the random test holds only for this undistorted case.
CameraCalibration Camera(float fx, float fy)
{
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({640, 480}, {fx, fy}, {320, 240}, none);
    return camera;
}

TEST(ProjectionSpread, AnIsotropicPointOnTheAxisSpreadsAlongTheImageAxes)
{
    KeyframePose pose;
    PointUncertainty point;
    point.known = true;
    const float sigma = 0.01f;
    // Steps of four hit the diagonal of the row-major 3 x 3 covariance, entries 0, 4 and 8: the
    // same variance on x, y and z.
    for (int i = 0; i < 3; ++i)
        point.covariance[4 * i] = sigma * sigma;
    // Known, but with no covariance set: the expected sigmas below count the point's share alone.
    PoseUncertainty still;
    still.known = true;
    const float P[3] = {0, 0, 2};
    float sigmas[2], axes[4];
    ASSERT_EQ(predictProjectionSpread(P, point, pose, still, Camera(400, 500), sigmas, axes), 1);
    // The focal length over the depth scales the deviation: 500 * 0.01 / 2 is 2.5 pixels along y,
    // 400 * 0.01 / 2 is 2 along x. The larger one comes first.
    EXPECT_NEAR(sigmas[0], 500 * sigma / 2, 1e-4f);
    EXPECT_NEAR(sigmas[1], 400 * sigma / 2, 1e-4f);
    // The larger along y, the smaller along x.
    EXPECT_NEAR(std::fabs(axes[2]), 1, 1e-6f);
    // The directions are the columns of a row-major 2 x 2 matrix: (axes[0], axes[2]) belongs to
    // sigmas[0], (axes[1], axes[3]) to sigmas[1]. Absolute values are compared because the sign of
    // an axis is free.
    EXPECT_NEAR(std::fabs(axes[1]), 1, 1e-6f);
    EXPECT_NEAR(axes[0], 0, 1e-6f);
    EXPECT_NEAR(axes[3], 0, 1e-6f);

    // Unknown or broken uncertainties, or a point behind: nothing written.
    float untouched[2] = {-1, -1};
    PointUncertainty unknownPoint = point;
    unknownPoint.known = false;
    // Left as constructed, which has to mean unknown.
    PoseUncertainty unknownPose;
    const float behind[3] = {0, 0, -2};
    EXPECT_EQ(predictProjectionSpread(P, unknownPoint, pose, still, Camera(400, 500), untouched, axes), 0);
    EXPECT_EQ(predictProjectionSpread(P, point, pose, unknownPose, Camera(400, 500), untouched, axes), 0);
    EXPECT_EQ(predictProjectionSpread(behind, point, pose, still, Camera(400, 500), untouched, axes), 0);
    // Still marked known, so the refusal has to come from the NaN in the y variance and not from
    // the flag.
    PointUncertainty broken = point;
    broken.covariance[4] = std::nanf("");
    EXPECT_EQ(predictProjectionSpread(P, broken, pose, still, Camera(400, 500), untouched, axes), 0);
    // No sigma can be negative, so a remaining -1 shows that none of the four refused calls stored
    // a result here.
    EXPECT_EQ(untouched[0], -1);
}

// Random point and pose covariances at random poses: the squared sigmas are
// the eigenvalues of J C J^T and the axes its eigenvectors.
TEST(ProjectionSpread, RandomCovariancesMatchAnEigenDecompositionOfThePixelCovariance)
{
    // The seed fixes the poses and points. The matrices A and B come from Eigen's own Random,
    // which does not draw from this generator.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(-1, 1);
    const CameraCalibration camera = Camera(480, 520);
    for (int trial = 0; trial < 50; ++trial)
    {
        // Rows 0 to 2 are the point, rows 3 to 8 the pose. The blocks between them stay zero, so
        // the two are taken as independent.
        Eigen::Matrix<double, 9, 9> C = Eigen::Matrix<double, 9, 9>::Zero();
        Eigen::Matrix3d A = Eigen::Matrix3d::Random();
        // A * A^T alone may be almost singular; the added tenth of the identity keeps each
        // variance of the point above zero. The factor 1e-4 makes deviations of about 0.01.
        C.topLeftCorner<3, 3>() = 1e-4 * (A * A.transpose() + 0.1 * Eigen::Matrix3d::Identity());
        Eigen::Matrix<double, 6, 6> B = Eigen::Matrix<double, 6, 6>::Random();
        C.bottomRightCorner<6, 6>() = 1e-5 * (B * B.transpose());
        PointUncertainty point;
        PoseUncertainty poseUncertainty;
        point.known = poseUncertainty.known = true;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                point.covariance[3 * r + c] = float(C(r, c));
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 6; ++c)
                poseUncertainty.covariance[6 * r + c] = float(C(3 + r, 3 + c));
        // The axis leans around z and the angle stays within 0.3 rad. With a point depth of 1 to 3
        // and the 0.5 of t, each point remains in front of the camera.
        const Eigen::Matrix3d R =
            Eigen::AngleAxisd(0.3 * unit(random), Eigen::Vector3d(unit(random), unit(random), 1).normalized())
                .toRotationMatrix();
        const Eigen::Vector3d t(0.2 * unit(random), 0.2 * unit(random), 0.5);
        float r[9], tt[3];
        for (int i = 0; i < 3; ++i)
        {
            for (int k = 0; k < 3; ++k)
                r[3 * i + k] = float(R(i, k));
            tt[i] = float(t(i));
        }
        KeyframePose pose;
        pose.set(r, tt);
        const float P[3] = {float(0.5 * unit(random)), float(0.4 * unit(random)), float(2 + unit(random))};
        float sigmas[2], axes[4];
        ASSERT_EQ(predictProjectionSpread(P, point, pose, poseUncertainty, camera, sigmas, axes), 1) << trial;
        // The peer: the same Jacobian in double precision.
        const Eigen::Vector3d X = R * Eigen::Vector3d(P[0], P[1], P[2]) + t;
        const double v = 1 / X.z(), x = X.x() * v, y = X.y() * v;
        Eigen::Matrix<double, 2, 9> J;
        // Derivative of 480 * X / Z by the map point: moving it changes X through row 0 of R and Z
        // through row 2, hence the minus x times row 2.
        J.block<1, 3>(0, 0) = 480 * v * (R.row(0) - x * R.row(2));
        J.block<1, 3>(1, 0) = 520 * v * (R.row(1) - y * R.row(2));
        // The pose columns are translation first, then a small rotation applied after R. The 6 x 6
        // pose covariance has to use the same order, or its blocks would meet the wrong columns.
        J.block<1, 6>(0, 3) << v, 0, -v * x, -x * y, 1 + x * x, -y;
        J.block<1, 6>(1, 3) << 0, v, -v * y, -(1 + y * y), x * y, x;
        // Only the six pose columns are still in normalised units; the point columns got their
        // focal length above.
        J.row(0).tail<6>() *= 480;
        J.row(1).tail<6>() *= 520;
        const Eigen::Matrix2d S = J * C * J.transpose();
        // Eigen returns the eigenvalues in increasing order, so index 1 is the larger and pairs
        // with sigmas[0].
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> peer(S);
        const double large = std::sqrt(peer.eigenvalues()(1)), small = std::sqrt(peer.eigenvalues()(0));
        EXPECT_NEAR(sigmas[0], large, 1e-3 * large) << trial;
        // The tolerance is relative to the larger sigma: in single precision the small eigenvalue
        // of a long, thin ellipse carries the rounding error of the large one.
        EXPECT_NEAR(sigmas[1], small, 2e-3 * large) << trial;
        const Eigen::Vector2d axis(axes[0], axes[2]);
        EXPECT_NEAR(std::fabs(axis.dot(peer.eigenvectors().col(1))), 1.0, 1e-3) << trial;
    }
}

TEST(ProjectionSpread, TheDecompositionRebuildsItsMatrixAndFillsZeroColumns)
{
    std::mt19937 random(9);
    std::uniform_real_distribution<float> unit(-1, 1);
    for (int trial = 0; trial < 100; ++trial)
    {
        const float m[4] = {unit(random), unit(random), unit(random), unit(random)};  // columns (m0, m1), (m2, m3)
        float a0[2] = {m[0], m[1]}, a1[2] = {m[2], m[3]};
        float singular[2], right[4];
        // Works in place: a0 and a1 go in as the columns of the matrix and come out as the unit
        // left vectors, which is why m keeps the original for the comparison.
        SVD2x2(a0, a1, singular, right, kSvdRightVectors | kSvdNormalise);
        EXPECT_GE(singular[0], singular[1]);
        // A = U diag(s) V^T, column by column.
        for (int c = 0; c < 2; ++c)
            for (int r = 0; r < 2; ++r)
            {
                // Row c of the right vectors weighs the two scaled left vectors, so right is V row
                // by row and not its transpose.
                const float rebuilt =
                    a0[r] * singular[0] * right[2 * c] + a1[r] * singular[1] * right[2 * c + 1];
                EXPECT_NEAR(rebuilt, m[2 * c + r], 1e-5f) << trial;
            }
        EXPECT_NEAR(a0[0] * a1[0] + a0[1] * a1[1], 0, 1e-5f);
    }
    // A diagonal matrix is left as it is; a zero column becomes the unit
    // vector orthogonal to the other.
    float d0[2] = {3, 0}, d1[2] = {0, 0};
    float singular[2], right[4];
    SVD2x2(d0, d1, singular, right, kSvdRightVectors | kSvdNormalise);
    EXPECT_EQ(singular[0], 3);
    EXPECT_EQ(singular[1], 0);
    EXPECT_EQ(d0[0], 1);
    EXPECT_EQ(std::fabs(d1[1]), 1);
    float z0[2] = {0, 0}, z1[2] = {0, 0};
    // With both columns zero there is no direction to start from, yet the results must still be
    // orthogonal and the first of unit length.
    SVD2x2(z0, z1, singular, right, kSvdNormalise);
    EXPECT_EQ(z0[0] * z1[0] + z0[1] * z1[1], 0);
    EXPECT_EQ(z0[0] * z0[0] + z0[1] * z0[1], 1);
}

// The window search finds the points a keyframe of the orbit observes at
// their sightings.
TEST(ProjectionSpread, TheWindowSearchFindsAKeyframesPointsAtTheirSightings)
{
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(11);
    const orvex::test::SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 41);
    orvex::test::SlamKeyframeRoad road(scene, orvex::test::SlamCamera(), path.poses);
    ASSERT_TRUE(road.addKeyframes(road.keyframeCount()));
    Keyframe& keyframe = *road.keyframe(road.keyframeCount() - 1);
    MapPointSearcher searcher(&road.configuration());
    searcher.setCamera(orvex::test::SlamCamera());
    const float spread[2] = {12, 6};
    // The identity, in the layout of the axes above: the search region lies along the image axes.
    const float region[4] = {1, 0, 0, 1};
    uint64_t searched = 0, near = 0;
    road.backend().visitMap(road.map(), [&](SLAMMap&) {
        for (const KeyframeObservation& entry : keyframe.observations)
        {
            const Observation* seen = entry.point->findObservation(keyframe.handle);
            // Besides the sighting in this keyframe the point needs at least one more.
            if (seen == nullptr || entry.point->observations.liveCount() < 2)
                continue;
            Vec2 pixel{};
            // Counted before the search, so a point that is not found lowers the rate.
            ++searched;
            // The pixel is compared only after kFound, and has to lie less than 2 pixels from the
            // recorded sighting.
            if (searcher.searchRegion(keyframe.pose, keyframe.pyramid->level(0), 0, *entry.point, spread, region, 5,
                                      pixel) == MapPointSearcher::kFound &&
                std::hypot(pixel.x - seen->image[0], pixel.y - seen->image[1]) < 2.0)
                ++near;
        }
    });
    // Keeps the rate below from being met by a handful of points, or by none.
    ASSERT_GT(searched, 200u);
    EXPECT_GT(double(near), 0.8 * double(searched));
}
}
