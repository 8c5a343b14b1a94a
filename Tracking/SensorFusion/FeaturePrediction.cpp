// Where the state's features should appear in the current image and lie in
// the spatial frame, the switch between their inverse-depth and log-depth
// forms, and the first point whose depth has settled.
#include <cmath>

#include "Tracking/SensorFusion/ObservationChain.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"

namespace VRIX::SensorFusion
{
namespace
{
// Row spacing switchDepthForms uses to index its matrix: entry (r, c) lies at r * stride + c,
// whatever the current state size.
constexpr int32_t kPredictionStride = FilterState::kStride;
}

// ChainFeature turns each feature's three state entries into a camera-side point c and a spatial
// point w. findFirstStablePoint reads the positions stored here, so it depends on an earlier call.
// Without an initialised state the previous predictions stay as they were.
void SensorFusionCore::predictFeatures()
{
    if (!stateInitialised)
        return;
    KitStopwatch watch;
    watch.start(true);
    const int32_t base = baseSize();
    const int32_t first = base + 6 * anchorPoseCount;
    const int32_t f = featureCount();
    predictedPoints.resize(2 * f);
    predictedPositions.resize(3 * f);
    const double* x = state.X.items;
    const RotationCache& cache = state.rotations;
    const ChainPose body{cache.Rsb.m, x + 9, nullptr, nullptr};
    for (int32_t j = 0; j < f && j < kMaxFeatureSlots; ++j)
    {
        FeatureSlot& slot = featureSlots[j];
        ChainPose anchor{};
        // Anchor poses lie six entries apart from base, so an index of base + 12 picks rotation 2.
        const bool anchored = slot.anchorIndex >= 1;
        if (anchored)
            anchor = ChainPose{cache.poseRotations[static_cast<uint64_t>((slot.anchorIndex - base) / 6)].m,
                               x + slot.anchorIndex, nullptr, nullptr};
        FeatureChain chain;
        ChainFeature(body, anchored ? &anchor : nullptr, cache, state.calibration, x + first + 3 * j,
                     slot.depthForm == 1, chain);
        // A point at or behind the camera would project through the centre
        // onto a mirrored place that may lie inside the image.
        const bool inFront = chain.c[2] > kLeastObservationDepth && std::isfinite(chain.c[0]) &&
                             std::isfinite(chain.c[1]);
        // Division by depth: c = (0.2, 0.1, 2) predicts (0.1, 0.05). A NaN depth fails the
        // comparison above and gets the marker as well.
        predictedPoints[2 * j] = inFront ? chain.c[0] / chain.c[2] : kBehindCameraPrediction;
        predictedPoints[2 * j + 1] = inFront ? chain.c[1] / chain.c[2] : kBehindCameraPrediction;
        for (int32_t k = 0; k < 3; ++k)
        {
            predictedPositions[3 * j + k] = chain.w[k];
            slot.point[k] = static_cast<float>(chain.w[k]);
        }
    }
    predictedFeatureCount = f;
    frameStats.featurePrediction = watch.elapsedMilliseconds(true);
}

// Below the threshold a depth is kept as its logarithm, at or above it as its inverse. records[j]
// must describe the j-th feature behind poseCount poses.
void SensorFusionCore::switchDepthForms(FeatureSlot* records, int32_t poseCount)
{
    const int32_t N = state.N;
    const int32_t first = baseSize() + 6 * poseCount;
    const int32_t f = (N - first) / 3;
    const double threshold = parameters->depthParamThreshold;
    double* x = state.X.items;
    double* P = state.P;
    for (int32_t j = 0; j < f; ++j)
    {
        const int32_t i = first + 3 * j + 2;
        double g;
        if (records[j].depthForm == 1)
        {
            const double rho = x[i];
            // Written as negations so that a zero, negative or NaN rho keeps its form.
            if (!(rho > 0.0) || !(1.0 / rho < threshold))
                continue;
            x[i] = std::log(1.0 / rho);
            records[j].depthForm = 0;
            // Derivative of ln(1/rho). With rho 0.5 and a threshold of 3, depth 2 is stored as
            // 0.693 and g is -2.
            g = -1.0 / rho;
        }
        else
        {
            const double e = std::exp(x[i]);
            if (!(e >= threshold))
                continue;
            x[i] = 1.0 / e;
            records[j].depthForm = 1;
            g = -1.0 / e;
        }
        // Cross terms scale by g and the variance by g squared, so g = -2 makes the variance four
        // times as large. Only the upper triangle is touched: column i above the diagonal, then
        // row i to its right.
        for (int32_t r = 0; r < i; ++r)
            P[r * kPredictionStride + i] *= g;
        P[i * kPredictionStride + i] *= g * g;
        for (int32_t c = i + 1; c < N; ++c)
            P[i * kPredictionStride + c] *= g;
    }
}

void SensorFusionCore::findFirstStablePoint()
{
    if (firstStablePointSet)
        return;
    const int32_t first = baseSize() + 6 * anchorPoseCount;
    // Features without a stored prediction are left out, since their position could not be read
    // below.
    const int32_t f = std::min(featureCount(), predictedPositions.count / 3);
    double least = 1.0;
    int32_t best = -1;
    for (int32_t j = 0; j < f; ++j)
    {
        const int32_t i = first + 3 * j + 2;
        const double variance = state.covariance(i, i);
        if (variance < least)
        {
            least = variance;
            best = j;
        }
    }
    // The limit corresponds to a standard deviation of 0.005 in the feature's depth entry. Until
    // one passes, later calls search again.
    if (best < 0 || !(least < 2.5e-5))
        return;
    for (int32_t k = 0; k < 3; ++k)
        firstStablePoint[k] = predictedPositions[3 * best + k];
    firstStablePointSet = true;
}
}
