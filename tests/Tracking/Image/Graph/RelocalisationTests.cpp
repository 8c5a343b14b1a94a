// The SBI relocaliser's helpers on a synthetic keyframe whose current view
// moved by a known amount, and the solvers they stand on: the 6-DoF
// Gauss-Newton refiner and the homography fit.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Image/Graph/Relocalisation.h"
#include "Tracking/SLAMTracking/Hooks/RelocaliserKeyframe.h"

namespace
{
using namespace VRIX;

constexpr int32_t kW = 80, kH = 60;
constexpr float kF = 100.0f;

void RenderThumbnail(ImageBuffer& image, float shiftX, float shiftY)
{
    ASSERT_TRUE(image.resize(KitSize{kW, kH}));
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
        {
            const float u = x + shiftX, v = y + shiftY;
            const float value = 128.0f + 40.0f * std::sin(0.31f * u + 0.17f * v) +
                                30.0f * std::cos(0.23f * v - 0.13f * u) + 18.0f * std::sin(0.11f * (u + 2.0f * v));
            image.row(y)[x] = static_cast<uint8_t>(std::lround(value));
        }
}

void PrepareKeyframe(RelocaliserKeyframe& keyframe)
{
    CameraCalibration source;
    const float zeros[8] = {};
    source.setParameters({float(kW), float(kH)}, {float(kF), float(kF)}, {kW / 2.0f, kH / 2.0f}, zeros);
    ASSERT_TRUE(prepareKeyframeGrid(keyframe, source));
    // A model without a focal length has no grid.
    RelocaliserKeyframe other;
    CameraCalibration none;
    EXPECT_FALSE(prepareKeyframeGrid(other, none));
}

TEST(Relocalisation, GridAndHomographyOfAShiftedView)
{
    RelocaliserKeyframe keyframe;
    PrepareKeyframe(keyframe);
    EXPECT_EQ(keyframe.record.focalX, kF);
    EXPECT_FLOAT_EQ(keyframe.gridPoints[3][0], 2.0f * kW / 3.0f);
    EXPECT_FLOAT_EQ(keyframe.correspondences[0][0], (kW / 3.0f - kW / 2.0f) / kF);

    // The current view shows the keyframe's content 2 px left and 1 px up.
    ImageBuffer keyframeImage, current;
    RenderThumbnail(keyframeImage, 0, 0);
    RenderThumbnail(current, 2, 1);
    float H[9], error = -1;
    const float prior[3] = {0, 0, 0};
    ASSERT_TRUE(relocaliseByHomography(keyframe, keyframeImage, current, H, error, prior));
    EXPECT_LT(error, 0.02f);
    // A keyframe point maps to itself moved by (-2, -1) px in normalised units.
    const float x = 0.1f, y = -0.05f, w = H[6] * x + H[7] * y + H[8];
    EXPECT_NEAR((H[0] * x + H[1] * y + H[2]) / w, x - 2.0f / kF, 2e-3f);
    EXPECT_NEAR((H[3] * x + H[4] * y + H[5]) / w, y - 1.0f / kF, 2e-3f);

    // A keyframe image of another size than the record's.
    ImageBuffer small;
    ASSERT_TRUE(small.resize(KitSize{40, 30}));
    EXPECT_FALSE(relocaliseByHomography(keyframe, small, current, H, error, prior));
}

TEST(Relocalisation, PoseOfAShiftedView)
{
    RelocaliserKeyframe keyframe;
    PrepareKeyframe(keyframe);
    ImageBuffer keyframeImage, current;
    RenderThumbnail(keyframeImage, 0, 0);
    RenderThumbnail(current, 2, 0);
    // Map points seen by the keyframe (identity pose) at depths 2..3.
    KitVector<float> points;
    for (int32_t i = 0; i < 10; ++i)
    {
        const float u = 15.0f + 5.0f * i, v = 10.0f + 4.0f * (i % 5), z = 2.0f + 0.1f * i;
        points.pushBack((u - kW / 2.0f) / kF * z);
        points.pushBack((v - kH / 2.0f) / kF * z);
        points.pushBack(z);
    }
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float pose[12], error = -1;
    const float prior[3] = {0, 0, 0};
    ASSERT_TRUE(relocaliseByPose(keyframe, keyframeImage, current, points, identity, pose, error, prior));
    EXPECT_LT(error, 0.02f);
    // Each point reprojects 2 px left of where the keyframe saw it.
    for (uint64_t i = 0; i < 10; ++i)
    {
        const float* X = points.data() + 3 * i;
        const float xc = pose[0] * X[0] + pose[1] * X[1] + pose[2] * X[2] + pose[9];
        const float zc = pose[6] * X[0] + pose[7] * X[1] + pose[8] * X[2] + pose[11];
        const float u = kF * xc / zc + kW / 2.0f;
        EXPECT_NEAR(u, kF * X[0] / X[2] + kW / 2.0f - 2.0f, 0.2f) << i;
    }
    EXPECT_EQ(keyframe.poseSolver.observationCount(), 10);

    // Too few points in front of the camera for the pose solver.
    KitVector<float> few;
    for (uint64_t i = 0; i < 5 * 3; ++i)
        few.pushBack(points[i]);
    for (float v : {0.0f, 0.0f, -1.0f})  // one behind the camera, left out
        few.pushBack(v);
    EXPECT_FALSE(relocaliseByPose(keyframe, keyframeImage, current, few, identity, pose, error, prior));
    EXPECT_EQ(keyframe.observations.size(), 5u * PoseSolver::kObservationFloats);
}

TEST(RelocalisationSolvers, GaussNewtonRefinerCases)
{
    // Observations of a known pose (a small rotation about y and a shift).
    const float truth[12] = {0.9950042f, 0, 0.0998334f, 0, 1, 0, -0.0998334f, 0, 0.9950042f, 0.1f, -0.05f, 0.2f};
    std::vector<float> records;
    for (int32_t i = 0; i < 12; ++i)
    {
        const float X[3] = {-0.5f + 0.1f * i, 0.3f * std::sin(1.0f * i), 2.0f + 0.2f * (i % 4)};
        const float xc = truth[0] * X[0] + truth[1] * X[1] + truth[2] * X[2] + truth[9];
        const float yc = truth[3] * X[0] + truth[4] * X[1] + truth[5] * X[2] + truth[10];
        const float zc = truth[6] * X[0] + truth[7] * X[1] + truth[8] * X[2] + truth[11];
        records.insert(records.end(), {X[0], X[1], X[2], xc / zc, yc / zc, 0, 0, 0});
    }
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    ReprojectionCost cost;
    cost.setPoints(records.data(), 12);
    SE3GaussNewton state;
    ASSERT_EQ(SE3GaussNewton::refine(state, identity, cost), 1);
    for (int32_t k = 0; k < 12; ++k)
        EXPECT_NEAR(state.pose[k], truth[k], 1e-3f) << k;
    EXPECT_LT(state.currentError, 1e-4f);
    EXPECT_GT(state.initialError, state.currentError);

    // No iterations: one evaluation, the pose stays.
    state.maxIterations = 0;
    ASSERT_EQ(SE3GaussNewton::refine(state, identity, cost), 1);
    EXPECT_EQ(state.pose[9], 0.0f);
    EXPECT_EQ(state.iteration, 1);

    // Two points cannot fix six parameters: a singular system.
    state.maxIterations = 10;
    cost.setPoints(records.data(), 2);
    EXPECT_EQ(SE3GaussNewton::refine(state, identity, cost), 0);

    // Three exact points: the robust scale is infinite, every weight 1.
    cost.setPoints(records.data(), 3);
    cost.error(truth, true);
    for (const ReprojectionCost::Residual& r : cost.residuals())
        EXPECT_EQ(r.weight, 1.0f);
    // With some noise on every observation, a point far beyond the
    // threshold gets weight 0 and the others keep most of theirs.
    std::vector<float> outlier(records.begin(), records.begin() + 8 * 8);
    for (int32_t i = 0; i < 8; ++i)
        outlier[8 * i + 3] += i % 2 ? 0.002f : -0.002f;
    outlier[8 * 7 + 3] += 0.5f;
    cost.setPoints(outlier.data(), 8);
    cost.error(truth, true);
    EXPECT_EQ(cost.residuals()[7].weight, 0.0f);
    EXPECT_GT(cost.residuals()[0].weight, 0.5f);
}

TEST(RelocalisationSolvers, HomographyFitAndPoseSolverSetUp)
{
    // Four correspondences of a known homography, fitted from the identity.
    const float truth[9] = {1.02f, 0.01f, 0.03f, -0.02f, 0.98f, -0.01f, 0.05f, -0.03f, 1.0f};
    float c[4][5];
    const float points[4][2] = {{-0.2f, -0.1f}, {0.2f, -0.1f}, {-0.2f, 0.1f}, {0.2f, 0.1f}};
    for (int32_t i = 0; i < 4; ++i)
    {
        const float x = points[i][0], y = points[i][1], w = truth[6] * x + truth[7] * y + truth[8];
        c[i][0] = x;
        c[i][1] = y;
        c[i][2] = (truth[0] * x + truth[1] * y + truth[2]) / w;
        c[i][3] = (truth[3] * x + truth[4] * y + truth[5]) / w;
    }
    HomographyFit fit;
    float H[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float first = HomographyFit::error(fit, H, &c[0][0], 4);
    EXPECT_GT(first, 0.01f);
    for (int32_t step = 0; step < 5; ++step)
    {
        ASSERT_EQ(HomographyFit::refineStep(fit, H), 1);
        HomographyFit::error(fit, H, &c[0][0], 4);
    }
    EXPECT_LT(HomographyFit::error(fit, H, &c[0][0], 4), 1e-5f);
    EXPECT_LT(c[0][4], 1e-9f);  // the squared residual, fifth float
    HomographyFit empty;
    EXPECT_EQ(HomographyFit::refineStep(empty, H), 0);

    PoseSolver solver;
    KitVector<float> observations;
    for (int32_t i = 0; i < 5 * PoseSolver::kObservationFloats; ++i)
        observations.pushBack(0.0f);
    EXPECT_EQ(solver.setObservations(observations), 0);
    for (int32_t i = 0; i < PoseSolver::kObservationFloats; ++i)
        observations.pushBack(0.0f);
    EXPECT_EQ(solver.setObservations(observations), 1);
    EXPECT_EQ(solver.observationCount(), 6);
}
}
