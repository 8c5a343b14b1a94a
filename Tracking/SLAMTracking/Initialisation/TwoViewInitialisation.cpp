// The two routes from tracked features to a first map: the essential
// matrix (general scenes) and the homography (planar scenes). Both work on
// normalised positions, the reference as view 1; a pose maps view-1 points
// into view 2.
#include <cmath>

#include "Tracking/SLAMTracking/Initialisation/SLAMInitializer.h"
#include "Tracking/SLAMMapper/Hooks/RayTriangulation.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"

namespace VRIX
{
namespace
{
// Row-major product a * b, built in r first so that out may be one of the factors, as when
// essentialPoseCandidates updates R.
void TwoViewMultiply3(const float a[9], const float b[9], float out[9])
{
    float r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    for (int i = 0; i < 9; ++i)
        out[i] = r[i];
}

float TwoViewDeterminant(const float m[9])
{
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

void TwoViewCross(const float a[3], const float b[3], float out[3])
{
    const float r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
}

float TwoViewDot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void TwoViewMultiplyVector(const float m[9], const float v[3], float out[3])
{
    const float r[3] = {TwoViewDot(m, v), TwoViewDot(m + 3, v), TwoViewDot(m + 6, v)};
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
}

// Multiplies by the transpose without forming it. For a rotation this is the inverse, which turns
// view-2 directions back into view 1.
void TwoViewTransposeMultiplyVector(const float m[9], const float v[3], float out[3])
{
    const float r[3] = {m[0] * v[0] + m[3] * v[1] + m[6] * v[2], m[1] * v[0] + m[4] * v[1] + m[7] * v[2],
                        m[2] * v[0] + m[5] * v[1] + m[8] * v[2]};
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
}

void TwoViewMakePose(const float R[9], const float t[3], float pose[12])
{
    for (int i = 0; i < 9; ++i)
        pose[i] = R[i];
    for (int i = 0; i < 3; ++i)
        pose[9 + i] = t[i];
}

// Turns the pixel threshold into the normalised units of the reprojection errors: 2 pixels at an
// inverse focal length of 0.002 give 0.004.
float TwoViewThreshold(const SLAMInitializer& init)
{
    return init.settings().pixelThreshold * init.camera().invFocalX;
}
}

// Both floors must be met: 20 points, and 30 percent of the current features. The 20 decides up to
// 66 features (0.3 * 66 = 19.8); beyond that the share does, so 100 features need 31 points.
bool enoughInitialPoints(uint64_t chosen, uint64_t current)
{
    // Single precision on purpose: 30 of 100 fails (0.3f * 100 = 30.000002).
    return !(float(chosen) < 0.3f * float(current) || chosen < 20);
}

// Answers 1 or 2 for the solution to keep, or 0 when the two can't be told apart, which ends the
// homography route. With 50 and 30 points and errors of 1e-6 and 3e-6, neither count is more than
// twice the other, so the errors decide for 1.
int32_t choosePlaneSolution(bool holds1, bool holds2, uint64_t c1, uint64_t c2, float e1, float e2)
{
    if (holds1 != holds2)
        return holds1 ? 1 : 2;
    if (!holds1)
        return 0;
    // Counts must be compared before errors: triangulateFeatures reports a mean error of 0 for an
    // empty list, which would win the error test. With counts 0 and 5 the answer is 2 before an
    // error is read.
    if (c1 > 2 * c2)
        return 1;
    if (c2 > 2 * c1)
        return 2;
    if (e1 < 0.5f * e2)
        return 1;
    if (e2 < 0.5f * e1)
        return 2;
    return 0;
}

// Midpoint of the shortest segment between the line from the origin along ray1 and the line from
// centre2 along ray2; answers the cosine of their angle. For ray1 (0, 0, 1), centre2 (1, 0, 0) and
// ray2 (-1, 0, 1), s and tau are both 1 and the point is (0, 0, 1).
float triangulateMidpoint(const float ray1[3], const float centre2[3], const float ray2[3], float out[3])
{
    float w[3], cd1[3], cd2[3];
    TwoViewCross(ray1, ray2, w);
    TwoViewCross(centre2, ray2, cd2);
    TwoViewCross(centre2, ray1, cd1);
    const float w2 = TwoViewDot(w, w);
    const float l1 = std::sqrt(TwoViewDot(ray1, ray1)), l2 = std::sqrt(TwoViewDot(ray2, ray2));
    const float cosine = (l1 > 0.0f && l2 > 0.0f) ? TwoViewDot(ray1, ray2) / (l1 * l2) : 1.0f;
    if (!(w2 > 0.0f))
    {
        // Parallel rays meet nowhere; the cosine of 1 has them rejected.
        out[0] = out[1] = out[2] = 0.0f;
        return 1.0f;
    }
    const float s = TwoViewDot(cd2, w) / w2, tau = TwoViewDot(cd1, w) / w2;
    for (int i = 0; i < 3; ++i)
        out[i] = 0.5f * (s * ray1[i] + centre2[i] + tau * ray2[i]);
    return cosine;
}

// Rebuilds out with the features that triangulate well under the pose: enough parallax, in front
// of both cameras, and a reprojection error below maxError in each view. As out is emptied first,
// it must not be the list passed as features.
void triangulateFeatures(const float pose[12], const InitializerFeatures& features, InitializerFeatures& out,
                         float& meanError, float minParallaxCosine, float maxError)
{
    const float* R = pose;
    const float* t = pose + 9;
    float c2[3];
    // Centre of camera 2 in view 1: R * C + t = 0 gives C = -R^T t.
    TwoViewTransposeMultiplyVector(R, t, c2);
    for (float& v : c2)
        v = -v;
    out.truncate(0);
    out.reserve(features.size());
    meanError = 0.0f;
    const float limit = maxError * maxError;
    for (const InitializerFeature& f : features)
    {
        if (f.lost != 0)
            continue;
        const float ray1[3] = {f.referenceNormalized.x, f.referenceNormalized.y, 1.0f};
        const float x2[3] = {f.currentNormalized.x, f.currentNormalized.y, 1.0f};
        float ray2[3], X[3];
        TwoViewTransposeMultiplyVector(R, x2, ray2);
        const float cosine = triangulateMidpoint(ray1, c2, ray2, X);
        // A larger cosine means a smaller angle, so this drops points with too little parallax.
        if (!(cosine < minParallaxCosine))
            continue;
        // At or behind either camera: no point.
        if (!(X[2] > 0.0f))
            continue;
        const float e1x = ray1[0] - X[0] / X[2], e1y = ray1[1] - X[1] / X[2];
        const float e1 = e1x * e1x + e1y * e1y;
        if (!(e1 < limit))
            continue;
        float q[3];
        TwoViewMultiplyVector(R, X, q);
        for (int i = 0; i < 3; ++i)
            q[i] += t[i];
        if (!(q[2] > 0.0f))
            continue;
        const float e2x = x2[0] - q[0] / q[2], e2y = x2[1] - q[1] / q[2];
        const float e2 = e2x * e2x + e2y * e2y;
        if (!(e2 < limit))
            continue;
        InitializerFeature copy = f;
        for (int i = 0; i < 3; ++i)
            copy.point[i] = X[i];
        out.pushBack(copy);
        meanError += e1 + e2;
    }
    // Two squared errors were added per point, hence twice the size. With no point the mean stays
    // 0.
    if (!out.empty())
        meanError /= float(2 * out.size());
}

// Refines pose and points twice. After the first pass all current features are triangulated again
// under the refined pose, so one that was rejected before can return; the second pass runs on that
// new set with the robust threshold cut to 0.7. featuresOut can thus differ in size from inliers,
// which is emptied at the end.
void refineInitialSolution(SLAMInitializer& init, const float pose[12], InitializerFeatures& inliers,
                           float poseOut[12], InitializerFeatures& featuresOut)
{
    const InitializerSettings& s = init.settings();
    const float robustThreshold = s.robustPixels * init.camera().invFocalX;
    int32_t refined = 0;
    auto refine = [&](const float* from, InitializerFeatures& features, float threshold) {
        float next[12];
        if (s.robust != 0)
            RefinePoseAndDepthsRobust(from, features, refined, true, 10, init.meanParallaxCosine, threshold, next);
        else
            RefinePoseAndDepths(from, features, refined, true, 10, init.meanParallaxCosine, next);
        for (int i = 0; i < 12; ++i)
            poseOut[i] = next[i];
    };
    refine(pose, inliers, robustThreshold);
    float error = 0.0f;
    triangulateFeatures(poseOut, init.currentFeatures, featuresOut, error, s.reanchorCosine, TwoViewThreshold(init));
    float again[12];
    for (int i = 0; i < 12; ++i)
        again[i] = poseOut[i];
    refine(again, featuresOut, robustThreshold * 0.7f);
    inliers.truncate(0);
}

// ---- essential route

void projectToEssential(EssentialEstimator& estimator, float E[9])
{
    // Replaces E by the matrix with the same singular vectors and the singular values 1, 1, 0, and
    // leaves the factors in the estimator for essentialPoseCandidates. The transpose is decomposed
    // in place, so after the call Et holds the N of the formula below.
    float Et[9] = {E[0], E[3], E[6], E[1], E[4], E[7], E[2], E[5], E[8]};
    float values[3], W[9];
    SVD3x3(Et, values, W, 3);
    // E^T = W^T diag N: E = N^T diag W, so U = N^T and V^T = W.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            estimator.U[3 * r + c] = Et[3 * c + r];
            estimator.Vt[3 * r + c] = W[3 * r + c];
        }
    const float D[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    float UD[9];
    TwoViewMultiply3(estimator.U, D, UD);
    TwoViewMultiply3(UD, estimator.Vt, E);
    for (int i = 0; i < 9; ++i)
        estimator.projected[i] = E[i];
}

// Gives the two rotations U W V^T and U W^T V^T and, as translation, the last column of U. The
// sign of t stays open, which makes four poses to vote on. A column of an orthogonal matrix has
// length 1, so the baseline is the unit of length.
void essentialPoseCandidates(const EssentialEstimator& estimator, float Ra[9], float Rb[9], float t[3])
{
    const float W[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    const float Wt[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    for (auto [R, M] : {std::pair<float*, const float*>{Ra, W}, {Rb, Wt}})
    {
        TwoViewMultiply3(estimator.U, M, R);
        OrthonormalizeRotation(R);
        TwoViewMultiply3(R, estimator.Vt, R);
        OrthonormalizeRotation(R);
        // An essential matrix is known only up to sign, so the product may be a reflection. In
        // three dimensions negating R flips the sign of its determinant and gives a proper
        // rotation.
        if (TwoViewDeterminant(R) < 0.0f)
        {
            for (int i = 0; i < 9; ++i)
                R[i] = -R[i];
            OrthonormalizeRotation(R);
        }
    }
    for (int i = 0; i < 3; ++i)
        t[i] = estimator.U[3 * i + 2];
}

// Casts one inlier's vote: 1 for (Ra, t), 2 for (Ra, -t), 3 for (Rb, t), 4 for (Rb, -t), 0 for
// none. The first rotation that puts the point on the same side of both cameras takes the vote.
int32_t voteEssentialCandidate(const float Ra[9], const float Rb[9], const float t[3],
                               const InitializerCorrespondence& c)
{
    const float origin[3] = {0, 0, 0};
    const float ray1[3] = {c.x1, c.y1, 1.0f};
    const float x2[3] = {c.x2, c.y2, 1.0f};
    const float* rotations[2] = {Ra, Rb};
    for (int k = 0; k < 2; ++k)
    {
        const float* R = rotations[k];
        float ray2[3], centre[3], X[3];
        TwoViewTransposeMultiplyVector(R, x2, ray2);
        TwoViewTransposeMultiplyVector(R, t, centre);
        for (float& v : centre)
            v = -v;
        RayTriangulationDetails details;
        TriangulateRays(origin, ray1, centre, ray2, X, &details);
        if (!(details.angle >= 0.08726646f))
            return 0;
        const float d1 = X[2];
        const float d2 = TwoViewDot(R + 6, X) + t[2];
        if (d1 > 0.0f && d2 > 0.0f)
            return 2 * k + 1;
        // Changing t to -t turns X into -X and R * X + t into its negative, so a point behind both
        // cameras lies in front of both under the opposite translation.
        if (d1 < 0.0f && d2 < 0.0f)
            return 2 * k + 2;
    }
    return 0;
}

// Takes the candidate with the most votes if it is clear enough, else leaves the identity with
// zero translation. Counters of 20, 80, 5, 3, 2 give S = 90, a share of 0.89 and a rejected ratio
// of 0.22, so (Ra, t) is taken.
void selectEssentialCandidate(const uint32_t counters[5], const float Ra[9], const float Rb[9], const float t[3],
                              float pose[12])
{
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float zero[3] = {0, 0, 0};
    TwoViewMakePose(identity, zero, pose);
    const uint32_t S = counters[1] + counters[2] + counters[3] + counters[4];
    if (S == 0)
        return;
    int32_t w = 1;
    for (int32_t i = 2; i <= 4; ++i)
        if (counters[i] > counters[w])
            w = i;
    // The rejected ratio is measured against the votes cast, not against all inliers. A share of
    // exactly 70 in 100 fails, because 0.7f widens to slightly less than the double 0.7.
    const float share = float(counters[w]) / float(S), rejected = float(counters[0]) / float(S);
    if (double(share) < 0.7 || double(rejected) > 0.3)
        return;
    const float minusT[3] = {-t[0], -t[1], -t[2]};
    TwoViewMakePose(w <= 2 ? Ra : Rb, (w % 2) == 1 ? t : minusT, pose);
}

// True means only that an essential matrix was found; the pose is still the identity when the vote
// was unclear, so the caller has to look at the translation.
bool estimateEssentialPose(EssentialEstimator& estimator, const InitializerCorrespondence* correspondences,
                           uint32_t count, float pose[12])
{
    if (count <= 8)
        return false;
    const bool estimated = estimateEssentialMatrix(estimator, correspondences, count);
    float E[9];
    for (int i = 0; i < 9; ++i)
        E[i] = estimator.model()[i];
    for (int i = 0; i < 9; ++i)
        estimator.raw[i] = E[i];
    // Done before the result is tested, so raw, projected and the factors belong to this run even
    // when the estimate was refused.
    projectToEssential(estimator, E);
    if (!estimated)
        return false;
    float Ra[9], Rb[9], t[3];
    essentialPoseCandidates(estimator, Ra, Rb, t);
    uint32_t counters[5] = {};
    for (uint32_t index : estimator.inliers())
        ++counters[voteEssentialCandidate(Ra, Rb, t, correspondences[index])];
    selectEssentialCandidate(counters, Ra, Rb, t, pose);
    return true;
}

// candidatePoseA and candidatesA are written only by the last step, so a false leaves them as they
// were.
bool initializeFromEssential(SLAMInitializer& init)
{
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    if (!estimateEssentialPose(init.essentialEstimator(), init.correspondences.data(),
                               uint32_t(init.correspondences.size()), pose))
        return false;
    if (pose[9] == 0.0f && pose[10] == 0.0f && pose[11] == 0.0f)
        return false;
    float meanError = 0.0f;
    triangulateFeatures(pose, init.currentFeatures, init.workChosen, meanError, init.settings().reanchorCosine,
                        TwoViewThreshold(init));
    if (!enoughInitialPoints(init.workChosen.size(), init.currentFeatures.size()))
        return false;
    refineInitialSolution(init, pose, init.workChosen, init.candidatePoseA, init.candidatesA);
    return true;
}

// ---- homography route

bool decomposeHomography(const float Hin[9], float pose1[12], float normal1[3], float pose2[12], float normal2[3])
{
    // Splits a plane homography H = R + T N^T into its two possible poses and normals, working
    // from the eigenvectors of S = H^T H. T comes out in units of the distance to the plane.
    float S[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            S[3 * i + j] = Hin[i] * Hin[j] + Hin[3 + i] * Hin[3 + j] + Hin[6 + i] * Hin[6 + j];
    float values[3], V[9];
    SVD3x3(S, values, V, 2);
    // Nearly equal eigenvalues mean that H is a scaled rotation: without translation there is no
    // plane to recover.
    if (values[0] - values[2] < 1e-4f)
        return false;
    // A plane seen edge-on (or a singular H) has no second eigenvalue to
    // scale by.
    if (!(values[1] > 0.0f) || !std::isfinite(values[1]))
        return false;
    // Fixes the free scale of H: the middle singular value of R + T N^T is 1.
    const float scale = 1.0f / std::sqrt(values[1]);
    float H[9];
    for (int i = 0; i < 9; ++i)
        H[i] = Hin[i] * scale;
    const float l1 = values[0] / values[1], l3 = values[2] / values[1];
    // Rounding can put l3 just above 1 or l1 just below it; the clamps keep the square roots from
    // giving NaN.
    const float a = std::sqrt(std::max(0.0f, 1.0f - l3)), b = std::sqrt(std::max(0.0f, l1 - 1.0f)),
                c = std::sqrt(std::max(0.0f, l1 - l3));
    if (!(c > 0.0f))
        return false;
    const float* v1 = V;
    const float* v2 = V + 3;
    const float* v3 = V + 6;
    float* poses[2] = {pose1, pose2};
    float* normals[2] = {normal1, normal2};
    for (int k = 0; k < 2; ++k)
    {
        const float sign = k == 0 ? 1.0f : -1.0f;
        float u[3], vu[3], Hv2[3], Hu[3], HvHu[3];
        // H keeps the lengths of v2 and u, so these two span the directions within the plane. With
        // l1 = 1.5 and l3 = 0.5, a and b are 0.707 and c is 1, and the squared length of H u is
        // 0.5 * 1.5 + 0.5 * 0.5 = 1.
        for (int i = 0; i < 3; ++i)
            u[i] = (a * v1[i] + sign * b * v3[i]) / c;
        TwoViewCross(v2, u, vu);
        TwoViewMultiplyVector(H, v2, Hv2);
        TwoViewMultiplyVector(H, u, Hu);
        TwoViewCross(Hv2, Hu, HvHu);
        // R = W U^T with the columns U = [v2, u, v2 x u], W = [Hv2, Hu, Hv2 x Hu].
        float R[9];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                R[3 * i + j] = Hv2[i] * v2[j] + Hu[i] * u[j] + HvHu[i] * vu[j];
        float N[3] = {vu[0], vu[1], vu[2]};
        if (N[2] < 0.0f)
            for (float& v : N)
                v = -v;
        // As N has length 1, (H - R) N is T. It is taken after N has its final sign, so that the
        // product T N^T fits H either way.
        float T[3];
        for (int i = 0; i < 3; ++i)
            T[i] = (H[3 * i] - R[3 * i]) * N[0] + (H[3 * i + 1] - R[3 * i + 1]) * N[1] +
                   (H[3 * i + 2] - R[3 * i + 2]) * N[2];
        OrthonormalizeRotation(R);
        TwoViewMakePose(R, T, poses[k]);
        for (int i = 0; i < 3; ++i)
            normals[k][i] = N[i];
    }
    for (int i = 0; i < 12; ++i)
        if (!std::isfinite(pose1[i]) || !std::isfinite(pose2[i]))
            return false;
    return true;
}

// All inliers must agree on one side of the plane; a single one that differs refuses the solution.
// If they agree on the opposite sign, N and T are negated together in place, which leaves T N^T
// unchanged.
bool checkPlaneSolution(float pose[12], float N[3], const InitializerCorrespondence* correspondences,
                        const KitVector<uint32_t>& inliers)
{
    float RN[3];
    TwoViewMultiplyVector(pose, N, RN);
    auto holds = [&](float sign) {
        for (uint32_t index : inliers)
        {
            const InitializerCorrespondence& c = correspondences[index];
            const float p1[3] = {c.x1, c.y1, 1.0f}, p2[3] = {c.x2, c.y2, 1.0f};
            if (!(sign * TwoViewDot(N, p1) >= 0.0f && sign * TwoViewDot(RN, p2) >= 0.0f))
                return false;
        }
        return true;
    };
    if (holds(1.0f))
        return true;
    if (!holds(-1.0f))
        return false;
    for (int i = 0; i < 3; ++i)
    {
        N[i] = -N[i];
        pose[9 + i] = -pose[9 + i];
    }
    return true;
}

// Needs at least five correspondences and 25 inliers. Both decompositions are triangulated if they
// pass the side test, and one must clearly win. The B results are written only at the end, so a
// false leaves them untouched.
bool initializeFromHomography(SLAMInitializer& init)
{
    const uint32_t count = uint32_t(init.correspondences.size());
    if (count <= 4)
        return false;
    HomographyEstimator& estimator = init.homographyEstimator();
    if (!estimateHomography(estimator, init.correspondences.data(), count) || estimator.inliers().size() <= 24)
        return false;
    float pose1[12], pose2[12], n1[3], n2[3];
    if (!decomposeHomography(estimator.model(), pose1, n1, pose2, n2))
        return false;
    const bool ok1 = checkPlaneSolution(pose1, n1, init.correspondences.data(), estimator.inliers());
    const bool ok2 = checkPlaneSolution(pose2, n2, init.correspondences.data(), estimator.inliers());
    if (!ok1 && !ok2)
        return false;
    float e1 = 1e9f, e2 = 1e9f;
    const float cosine = init.settings().reanchorCosine, threshold = TwoViewThreshold(init);
    init.workPlane1.truncate(0);
    init.workPlane2.truncate(0);
    if (ok1)
        triangulateFeatures(pose1, init.currentFeatures, init.workPlane1, e1, cosine, threshold);
    if (ok2)
        triangulateFeatures(pose2, init.currentFeatures, init.workPlane2, e2, cosine, threshold);
    const int32_t chosen = choosePlaneSolution(ok1, ok2, init.workPlane1.size(), init.workPlane2.size(), e1, e2);
    if (chosen == 0)
        return false;
    // Swapped, not copied: the former content of workChosen ends up in the plane list, which the
    // next run empties before use.
    init.workChosen.swap(chosen == 1 ? init.workPlane1 : init.workPlane2);
    if (!enoughInitialPoints(init.workChosen.size(), init.currentFeatures.size()))
        return false;
    refineInitialSolution(init, chosen == 1 ? pose1 : pose2, init.workChosen, init.candidatePoseB,
                          init.candidatesB);
    for (int i = 0; i < 3; ++i)
        init.candidateNormalB[i] = chosen == 1 ? n1[i] : n2[i];
    return true;
}
}
