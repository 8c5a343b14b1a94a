#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Tracking/SLAMTracking/Pose/PatchWarp.h"
#include "tests/support/ExactPatchSampler.h"
#include "tests/support/SlamScenes.h"

using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamScene;
using orvex::test::SlamVec3;

namespace
{
Eigen::Matrix3d RotationOf(const SlamPose& pose)
{
    Eigen::Matrix3d R;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R(i, j) = pose.m[3 * i + j];
    return R;
}

Eigen::Vector3d TranslationOf(const SlamPose& pose)
{
    return {pose.m[9], pose.m[10], pose.m[11]};
}

Eigen::Matrix3d IntrinsicsOf(const CameraCalibration& camera)
{
    Eigen::Matrix3d K = Eigen::Matrix3d::Identity();
    K(0, 0) = camera.focalX;
    K(1, 1) = camera.focalY;
    K(0, 2) = camera.principalX;
    K(1, 2) = camera.principalY;
    return K;
}

// The homography that the plane n . Y = n . X induces from reference pixels
// to target pixels: K (R_rel + t_rel n_r^T / d_r) K^-1, in doubles.
struct PlaneHomography
{
    Eigen::Matrix3d H;

    PlaneHomography(const CameraCalibration& camera, const SlamPose& reference, const SlamPose& target,
                    const Eigen::Vector3d& normal, const Eigen::Vector3d& X)
    {
        const Eigen::Matrix3d Rr = RotationOf(reference), Rt = RotationOf(target);
        const Eigen::Vector3d tr = TranslationOf(reference), tt = TranslationOf(target);
        const Eigen::Vector3d nr = Rr * normal;
        const double dr = normal.dot(X) + nr.dot(tr);
        const Eigen::Matrix3d Rrel = Rt * Rr.transpose();
        const Eigen::Vector3d trel = tt - Rrel * tr;
        const Eigen::Matrix3d K = IntrinsicsOf(camera);
        H = K * (Rrel + trel * nr.transpose() / dr) * K.inverse();
    }

    Eigen::Vector2d map(const Eigen::Vector2d& q) const
    {
        const Eigen::Vector3d h = H * Eigen::Vector3d(q.x(), q.y(), 1.0);
        return {h.x() / h.z(), h.y() / h.z()};
    }

    // d(target pixel) / d(reference pixel) at q, row by row.
    Eigen::Matrix2d jacobian(const Eigen::Vector2d& q) const
    {
        const Eigen::Vector3d h = H * Eigen::Vector3d(q.x(), q.y(), 1.0);
        Eigen::Matrix2d J;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                J(i, j) = (H(i, j) * h.z() - H(2, j) * h(i)) / (h.z() * h.z());
        return J;
    }

    // The target displacements of one-pixel steps in x and in y, as columns.
    Eigen::Matrix2d steps(const Eigen::Vector2d& q) const
    {
        Eigen::Matrix2d S;
        S.col(0) = map(q + Eigen::Vector2d(1, 0)) - map(q);
        S.col(1) = map(q + Eigen::Vector2d(0, 1)) - map(q);
        return S;
    }
};

void ExpectWarpNear(const float A[4], const Eigen::Matrix2d& truth, double tolerance, const char* what)
{
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            EXPECT_NEAR(A[2 * i + j], truth(i, j), tolerance) << what << " (" << i << ", " << j << ")";
}
}

// Every warp against the homography its plane induces (pinhole): the normal
// warps and the analytic forward warp take one-pixel steps of it, the central
// analytic warp its Jacobian at the point; the axes and depth warps are the
// fronto-parallel plane's, inverted. Views from the side, farther off, nearer,
// rolled; planes tilted up to 70 degrees from the ray back to the reference.
TEST(PatchWarp, WarpsMatchThePlaneInducedHomography)
{
    const CameraCalibration camera = orvex::test::SlamCamera();
    struct Case
    {
        const char* name;
        SlamVec3 referenceCentre, targetCentre;
        double roll;              // of the target, radians
        double tilt, azimuth;     // of the normal from the ray back, degrees
        float pixel[2];
        double depth;
    } cases[] = {
        {"fronto-parallel, to the side", {0, 0, 0}, {0.3, 0, 0}, 0, 0, 0, {320, 240}, 2.0},
        {"tilted 40, farther off", {0, 0, 0}, {0.2, -0.1, -0.6}, 0, 40, 30, {250, 300}, 2.2},
        {"tilted 70, nearer, rolled", {0.1, -0.3, 0}, {-0.2, -0.1, 0.5}, 0.5, 70, 200, {400, 180}, 2.5},
        {"tilted 55, rolled back", {0, -0.5, 0.2}, {0.5, -0.2, 0.4}, -0.8, 55, 120, {250, 330}, 1.6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SlamVec3 look{c.referenceCentre.x, c.referenceCentre.y + 0.2, c.referenceCentre.z + 2.0};
        const SlamPose reference = SlamPose::lookAt(c.referenceCentre, look);
        const SlamPose target = SlamPose::lookAt(c.targetCentre, look).rolled(c.roll);
        const Eigen::Matrix3d Rr = RotationOf(reference);
        const Eigen::Vector3d Cr(c.referenceCentre.x, c.referenceCentre.y, c.referenceCentre.z);
        const Eigen::Vector2d q(c.pixel[0], c.pixel[1]);
        const Eigen::Vector3d ray = Rr.transpose() * Eigen::Vector3d((q.x() - camera.principalX) / camera.focalX,
                                                                      (q.y() - camera.principalY) / camera.focalY, 1);
        const Eigen::Vector3d Xd = Cr + c.depth * ray;
        // The normal: the unit ray back to the reference, turned by the tilt
        // towards the azimuth about it.
        const Eigen::Vector3d back = (Cr - Xd).normalized();
        const Eigen::Vector3d side = back.cross(Eigen::Vector3d(0, 1, 0)).normalized();
        const Eigen::Vector3d up = back.cross(side);
        const double tilt = c.tilt * M_PI / 180, azimuth = c.azimuth * M_PI / 180;
        const Eigen::Vector3d normal =
            std::cos(tilt) * back + std::sin(tilt) * (std::cos(azimuth) * side + std::sin(azimuth) * up);
        const float X[3] = {float(Xd.x()), float(Xd.y()), float(Xd.z())};
        const float n[3] = {float(normal.x()), float(normal.y()), float(normal.z())};
        // The pixel X projects to in float, so that the warps and the truth
        // start from the same point.
        float k[3];
        TransformPoint(reference.m, X, k);
        const Vec2 at = ProjectUndistorted(camera, k);
        const Eigen::Vector2d qa(at.x, at.y);

        const PlaneHomography plane(camera, reference, target, normal, Xd);
        float A[4];
        ASSERT_TRUE(PatchWarp::fromNormal(X, n, reference.m, camera, target.m, camera, A));
        ExpectWarpNear(A, plane.steps(qa), 1e-3, "fromNormal");
        ASSERT_TRUE(PatchWarp::fromNormalAnalytic(X, n, {0, 0}, reference.m, camera, target.m, camera, true, A));
        ExpectWarpNear(A, plane.jacobian(qa), 1e-3, "fromNormalAnalytic, central");
        float t[3];
        TransformPoint(target.m, X, t);
        ASSERT_TRUE(PatchWarp::fromNormalAnalytic(X, n, {t[0] / t[2], t[1] / t[2]}, reference.m, camera, target.m,
                                                  camera, false, A));
        ExpectWarpNear(A, plane.steps(qa), 1e-3, "fromNormalAnalytic, forward");

        // The plane through X at its reference depth.
        const Eigen::Vector3d optical = Rr.transpose() * Eigen::Vector3d(0, 0, 1);
        const PlaneHomography fronto(camera, reference, target, optical, Xd);
        const Eigen::Matrix2d frontoSteps = fronto.steps(qa);
        const auto forwardOf = [](const float inverse[4], float scale, float out[4]) {
            const float det = inverse[0] * inverse[3] - inverse[1] * inverse[2];
            out[0] = inverse[3] / det;
            out[1] = -inverse[1] / det;
            out[2] = -inverse[2] / det;
            out[3] = inverse[0] / det;
            EXPECT_NEAR(scale * scale, out[0] * out[3] - out[1] * out[2], 1e-4f);
        };
        float axes[9];
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                axes[3 * row + col] = reference.m[3 * col + row];  // the camera's axes as columns
        const Vec2 anchor = ProjectUndistorted(camera, t);
        float inverse[4], scale = 0;
        ASSERT_TRUE(PatchWarp::fromAxes(X, anchor, target.m, camera, axes, camera, k[2], inverse, scale));
        forwardOf(inverse, scale, A);
        ExpectWarpNear(A, frontoSteps, 1e-3, "fromAxes");
        const SlamPose toWorld = reference.inverse();
        ASSERT_TRUE(PatchWarp::fromDepth(X, at, target.m, camera, toWorld.m, camera, {640, 480}, inverse, scale));
        forwardOf(inverse, scale, A);
        ExpectWarpNear(A, frontoSteps, 1e-3, "fromDepth");
    }
}

// The determinant bound on exact values: 0.001 itself passes, the float
// below it fails; a normal exactly across the ray fails the facing test.
TEST(PatchWarp, ExactBoundsOfTheDeterminantAndTheFacingTest)
{
    // f = 512 and the principal point at 0 keep every step exact.
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({1024, 1024}, {512, 512}, {0, 0}, none);
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const float X[3] = {0, 0, 1};
    for (const auto& [a11, ok] : {std::pair{0.001f, true}, {std::nextafter(0.001f, 0.0f), false}})
    {
        const float axes[9] = {1.0f / 512, 0, 0, 0, a11 / 512, 0, 0, 0, 1};
        float inverse[4], scale = 0;
        EXPECT_EQ(PatchWarp::fromAxes(X, {0, 0}, identity, camera, axes, camera, 512, inverse, scale), ok) << a11;
    }
    const float Y[3] = {0, 0, 2}, across[3] = {1, 0, 0}, facing[3] = {0, 0, -1};
    const float target[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.2f, 0, 0};
    float A[4];
    EXPECT_FALSE(PatchWarp::fromNormal(Y, across, identity, camera, target, camera, A));
    EXPECT_FALSE(PatchWarp::fromNormalAnalytic(Y, across, {0, 0}, identity, camera, target, camera, true, A));
    EXPECT_TRUE(PatchWarp::fromNormal(Y, facing, identity, camera, target, camera, A));
    EXPECT_TRUE(PatchWarp::fromNormalAnalytic(Y, facing, {0, 0}, identity, camera, target, camera, true, A));
}

// The four-point plane warp against the one-point one on random views,
// points and normals (a good share failing: facing away, grazing, behind
// either camera, not finite), for every count and for cameras with and
// without a lens: the same answer and, where it warps, the same bits.
TEST(PatchWarp, FourPointWarpsAreTheOnePointWarpsToTheBit)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const CameraCalibration plain = orvex::test::SlamCamera();
    CameraCalibration lens;
    const float coefficients[8] = {-0.12f, 0.03f, 0.001f, -0.002f, 0, 0, 0, 0};
    lens.setParameters({640, 480}, {plain.focalX, plain.focalY}, {plain.principalX, plain.principalY}, coefficients);
    ASSERT_NE(lens.model, kDistortionNone);
    const float nan = std::nanf("");
    int64_t warped = 0, refused = 0;
    for (int trial = 0; trial < 600; ++trial)
    {
        const SlamVec3 centre{0.3 * unit(random), 0.3 * unit(random), 0.3 * unit(random)};
        const SlamVec3 look{0.2 * unit(random), 0.2 * unit(random), 2.0};
        const SlamPose reference = SlamPose::lookAt(centre, look);
        const SlamPose target =
            SlamPose::lookAt({centre.x + 0.4 * unit(random), centre.y + 0.2 * unit(random), centre.z + unit(random)},
                             look)
                .rolled(0.5 * unit(random));
        const CameraCalibration& referenceCamera = trial % 3 == 1 ? lens : plain;
        const CameraCalibration& targetCamera = trial % 3 == 2 ? lens : plain;
        float points[4][3], normals[4][3];
        for (int i = 0; i < 4; ++i)
        {
            for (int c = 0; c < 3; ++c)
            {
                points[i][c] = float((c == 2 ? 2.0 : 0.0) + 1.5 * unit(random));
                normals[i][c] = float(unit(random));
            }
            // Mostly towards the reference camera, so that most warp.
            normals[i][2] -= 1.2f;
            const float length = std::sqrt(normals[i][0] * normals[i][0] + normals[i][1] * normals[i][1] +
                                           normals[i][2] * normals[i][2]);
            for (float& v : normals[i])
                v /= length;
        }
        if (trial % 50 == 7)
            points[trial % 4][trial % 3] = nan;
        if (trial % 50 == 19)
            normals[trial % 4][0] = std::numeric_limits<float>::infinity();
        const float* X[4] = {points[0], points[1], points[2], points[3]};
        const float* n[4] = {normals[0], normals[1], normals[2], normals[3]};
        const int32_t count = trial % 5;
        float A[4][4];
        for (auto& row : A)
            std::fill(row, row + 4, -7.0f);
        const uint32_t answer =
            PatchWarp::fromNormalFour(X, n, count, reference.m, referenceCamera, target.m, targetCamera, A);
        EXPECT_EQ(answer >> count, 0u) << trial;
        for (int32_t i = 0; i < 4; ++i)
        {
            float one[4];
            const bool ok = i < count &&
                            PatchWarp::fromNormal(X[i], n[i], reference.m, referenceCamera, target.m, targetCamera, one);
            ASSERT_EQ((answer >> i & 1u) != 0, ok) << trial << " lane " << i;
            if (ok)
                EXPECT_EQ(std::memcmp(one, A[i], sizeof(one)), 0) << trial << " lane " << i;
            else
                EXPECT_EQ(A[i][0], -7.0f) << trial << " lane " << i;
            warped += ok;
            refused += i < count && !ok;
        }
    }
    EXPECT_GT(warped, 300);
    EXPECT_GT(refused, 100);
}

// Patches of the room sampled along rotated, sheared and scaled warps
// (sqrt|det| from 0.1 to 3, levels 0 to 3) against the sampler in doubles:
// within one grey level on average.
TEST(PatchWarp, SampledPatchesMatchExactBilinearSampling)
{
    const CameraCalibration camera = orvex::test::SlamCamera();
    const ImagePyramid pyramid = orvex::test::RenderPyramid(SlamScene::Room(5), camera,
                                                            SlamPose::lookAt({0.2, -0.2, 0}, {0, 0.3, 2.4}));
    std::mt19937 random(17);
    std::uniform_real_distribution<double> unit(0, 1);
    int32_t sampled = 0, levelsSeen[8] = {};
    double worst = 0;
    double sum = 0, count = 0;
    for (int32_t trial = 0; trial < 400; ++trial)
    {
        const double scale = 0.1 * std::pow(30.0, unit(random)), angle = 2 * M_PI * unit(random);
        const double shear = 0.6 * (unit(random) - 0.5), aspect = 0.7 + 0.6 * unit(random);
        // A = scale R(angle) [[1, shear], [0, aspect]].
        const double c = std::cos(angle), s = std::sin(angle);
        const double Ad[4] = {scale * c, scale * (c * shear - s * aspect), scale * s,
                              scale * (s * shear + c * aspect)};
        const double centre[2] = {40 + 560 * unit(random), 40 + 400 * unit(random)};
        const float A[4] = {float(Ad[0]), float(Ad[1]), float(Ad[2]), float(Ad[3])};
        const double Af[4] = {A[0], A[1], A[2], A[3]};
        double exact[64];
        NccPatch patch;
        const bool inside = orvex::test::SampleExactPatch(pyramid, Af, centre, exact);
        const bool ok = PatchWarp::samplePatch(&pyramid, A, {float(centre[0]), float(centre[1])}, patch);
        if (!inside || !ok)
            continue;  // a grid at the border: the truncation decides either way
        ++sampled;
        float levelScale = 0;
        ++levelsSeen[PatchWarp::chooseLevel(&pyramid, std::sqrt(std::fabs(A[0] * A[3] - A[1] * A[2])), levelScale)];
        for (int32_t e = 0; e < 64; ++e)
        {
            const double d = patch.pixels[e] - exact[e];
            worst = std::max(worst, std::fabs(d));
            sum += std::fabs(d);
            ++count;
        }
    }
    EXPECT_GT(sampled, 300);
    for (int32_t level = 0; level < 4; ++level)
        EXPECT_GT(levelsSeen[level], 10) << level;
    // The 8-bit weights and the shifts truncate (three times per sample):
    // on average a sample lies below a grey level under the exact value, and
    // never three.
    EXPECT_LE(sum / count, 1.0);
    EXPECT_LT(worst, 3.0);
}
