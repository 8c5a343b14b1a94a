/*
 * Decodes one input into a pose and a set of scene points, projects each point into two views, and
 * checks what the initialiser's geometry makes of them. Each point goes into two parallel lists:
 * the estimators read `correspondences`, the triangulation and refinements read `features`. Those
 * later stages start from the drawn pose, not from an estimated one, so they run even when both
 * estimators refuse. No state outlives a call.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMInitializer.h"
#include "Tracking/SLAMTracking/Initialisation/TwoViewEstimators.h"
#include "fuzz/SlamFuzzing.h"

// Correspondences and a relative pose as tracked features could give them
// (coincident, collinear, planar, far off, any count up to 96) through both
// two-view estimators, the essential pose, the plane decomposition, the
// triangulation and both refinements: every output is finite or refused.

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SlamFuzzReader in{data, size};
    // Zero is a valid count (bytes 0, 97 and 194), and every stage below still runs on the empty
    // lists.
    const uint32_t count = in.byte() % 97;
    float pose[12];
    VRIX::AxisAngleToRotation(in.range(-1, 1), in.range(-1, 1), in.range(-1, 1), in.range(-0.5f, 0.5f), pose);
    for (int i = 9; i < 12; ++i)
        pose[i] = in.range(-0.5f, 0.5f);
    const uint8_t kind = in.byte() % 4;  // free, planar, all coincident, on one line
    std::vector<VRIX::InitializerCorrespondence> correspondences;
    VRIX::InitializerFeatures features;
    for (uint32_t i = 0; i < count; ++i)
    {
        // Three values are drawn whatever the kind, which then overwrites some of them. Kind 2
        // puts every point at (0.5, 0.5, 2), so each first-view place is (0.25, 0.25).
        float X[3] = {in.range(-2, 2), in.range(-2, 2), in.range(-1, 6)};
        if (kind == 1)
            X[2] = 2.0f;
        else if (kind == 2)
            X[0] = X[1] = 0.5f, X[2] = 2.0f;
        else if (kind == 3)
            X[1] = 0.0f, X[2] = 3.0f;
        float c[3];
        VRIX::TransformPoint(pose, X, c);
        const bool off = in.byte() < 40;
        VRIX::InitializerCorrespondence k{X[0] / X[2], X[1] / X[2], c[0] / c[2] + (off ? in.range(-1, 1) : 0.0f),
                                          c[1] / c[2] + (off ? in.range(-1, 1) : 0.0f)};
        // A zero depth in either view divides to infinity or NaN, so all four coordinates are
        // drawn afresh. Negative depths pass: (1, 0, -0.5) gives x1 = -2.
        if (!std::isfinite(k.x1) || !std::isfinite(k.y1) || !std::isfinite(k.x2) || !std::isfinite(k.y2))
            k = {in.range(-1, 1), in.range(-1, 1), in.range(-1, 1), in.range(-1, 1)};
        correspondences.push_back(k);
        VRIX::InitializerFeature f = {};
        f.referenceNormalized = {k.x1, k.y1};
        f.currentNormalized = {k.x2, k.y2};
        // The point starts on the first view's ray at depth 1; the drawn depth is not handed on.
        f.point[0] = k.x1;
        f.point[1] = k.y1;
        f.point[2] = 1.0f;
        f.smallestParallaxCosine = 1.0f;
        f.lost = in.byte() < 10 ? 1 : 0;
        features.pushBack(f);
    }
    VRIX::EssentialEstimator essential;
    essential.parameters.threshold = in.range(0.0005f, 0.02f);
    essential.parameters.maxIterations = 40;
    essential.parameters.minIterations = 10;
    float found[12];
    if (VRIX::estimateEssentialPose(essential, correspondences.data(), count, found))
        SlamFuzzCheck(SlamFuzzFinite(found, 12));
    // Checked after a refusal too: whatever the list holds then must still index
    // `correspondences`.
    for (uint32_t index : essential.inliers())
        SlamFuzzCheck(index < count);
    VRIX::HomographyEstimator homography;
    homography.parameters.threshold = essential.parameters.threshold;
    homography.parameters.maxIterations = 40;
    homography.parameters.minIterations = 10;
    if (VRIX::estimateHomography(homography, correspondences.data(), count))
    {
        SlamFuzzCheck(SlamFuzzFinite(homography.model(), 9));
        float p1[12], p2[12], n1[3], n2[3];
        if (VRIX::decomposeHomography(homography.model(), p1, n1, p2, n2))
        {
            SlamFuzzCheck(SlamFuzzFinite(p1, 12) && SlamFuzzFinite(p2, 12) && SlamFuzzFinite(n1, 3) && SlamFuzzFinite(n2, 3));
            VRIX::checkPlaneSolution(p1, n1, correspondences.data(), homography.inliers());
        }
    }
    VRIX::InitializerFeatures triangulated;
    float error = 0;
    VRIX::triangulateFeatures(pose, features, triangulated, error, 0.9999f, 0.05f);
    // Points behind the first view may go in, but none may come out.
    for (const VRIX::InitializerFeature& f : triangulated)
        SlamFuzzCheck(SlamFuzzFinite(f.point, 3) && f.point[2] > 0.0f);
    float cosine = 1.0f, refined[12];
    int32_t refinedCount = 0;
    VRIX::RefinePoseAndDepths(pose, triangulated, refinedCount, true, 5, cosine, refined);
    // `refined` starts uninitialised and no success flag is consulted, so all twelve values must
    // be written even when `triangulated` is empty.
    SlamFuzzCheck(SlamFuzzFinite(refined, 12));
    VRIX::RefinePoseAndDepthsRobust(pose, features, refinedCount, true, 3, cosine, 0.01f, refined);
    SlamFuzzCheck(SlamFuzzFinite(refined, 12));
    return 0;
}
