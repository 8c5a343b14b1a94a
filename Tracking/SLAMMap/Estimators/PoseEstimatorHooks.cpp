/*
 * Estimates and refines a camera pose from matches between 3D points and their projected
 * positions. ProsacPoseEstimator sorts the matches best first and hands that order to m_Ransac,
 * which searches for the pose and its inliers. PoseRefinerGN improves a pose by weighted
 * Gauss-Newton steps: iterate alternates a residual callback, which fills residuals and
 * squaredErrors, with solveStep, which reads them, so the two must stay in that order. The cubic
 * and quartic solvers return real roots in closed form.
 */
#include "Tracking/SLAMMap/Estimators/PoseEstimatorHooks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Geometry/PoseRansac.h"
#include "Tracking/Geometry/TukeyThreshold.h"

namespace VRIX
{
// Real roots of y^3 + p y + q = 0, returned as a count. When there are three they are in ascending
// order, which SolveQuartic relies on to pick the largest.
int32_t SolveDepressedCubic(double p, double q, double roots[3])
{
    const double c = p / 3.0;
    const double d = q * q + 4.0 * c * c * c;
    if (d >= 0.0)
    {
        const double s = std::sqrt(d);
        // The sign is chosen so that q and s add in magnitude instead of cancelling. For p = 3, q
        // = -4: s = 4.472, w = 4.236, r = 1.618, and the root is 1.618 - 0.618 = 1.
        const double w = q < 0.0 ? -(q - s) / 2.0 : -(q + s) / 2.0;
        // pow gives NaN for a negative base with a fractional exponent, so the sign is taken off
        // first and put back.
        const double r = (w < 0.0 ? -1.0 : 1.0) * std::pow(std::fabs(w), 0.33333334);
        // With p and q both 0, c / r would divide by zero; the caller gets a count of 0.
        if (r == 0.0)
            return 0;
        roots[0] = r - c / r;
        return 1;
    }
    // Here d < 0 forces c < 0, so the square root is real. The angle after division lies between 0
    // and pi / 3, its cosine is at least 0.5, and e is therefore the largest root.
    const double e = 2.0 * std::sqrt(-c) * std::cos(std::atan2(std::sqrt(-d) / 2.0, -q / 2.0) / 3.0);
    // Rounding can push the radicand a hair below 0 where two roots meet.
    const double h = std::sqrt(std::max(0.0, -3.0 * e * e - 4.0 * p));
    // The other two roots solve the quadratic left after dividing by y - e. For p = -7, q = 6: e =
    // 2 and h = 4, giving -3 and 1.
    const double f1 = -(h + e) / 2.0, f2 = (h - e) / 2.0;
    if (e > 0.0)
    {
        roots[0] = f1;
        roots[1] = f2;
        roots[2] = e;
    }
    else
    {
        roots[0] = e;
        roots[1] = f1;
        roots[2] = f2;
    }
    return 3;
}

// Real roots of x^4 + a x^3 + b x^2 + c x + d. Substituting x = y - a / 4 removes the cubic term
// and leaves y^4 + p y^2 + q y + r4 / 4. The roots are not sorted as a whole, and a double root is
// listed twice.
int32_t SolveQuartic(double a, double b, double c, double d, double roots[4])
{
    const double f = a / 4.0;
    const double p = b - 0.375 * a * a;
    const double half = a / 2.0;
    const double q = c + half * (half * half - b);
    const double r4 = 4.0 * d + a * (f * (b - 3.0 * f * f) - c);
    // Without the linear term this is a quadratic in y^2. It is handled apart because the general
    // path divides by s, which tends to 0 with q. For x^4 - 5x^2 + 4: root = 3, g = 8 and h = 2,
    // giving -2, 2, -1, 1.
    if (q * q < 1e-18)
    {
        const double disc = p * p - r4;
        if (disc < 0.0)
            return 0;
        const double root = std::sqrt(disc);
        const double g = root - p;
        // g is twice the larger y^2, so when it is negative the smaller one is negative too and no
        // real root exists.
        if (g < 0.0)
            return 0;
        roots[0] = -f - std::sqrt(g / 2.0);
        roots[1] = -f + std::sqrt(g / 2.0);
        const double h = -p - root;
        if (h < 0.0)
            return 2;
        roots[2] = -f - std::sqrt(h / 2.0);
        roots[3] = -f + std::sqrt(h / 2.0);
        return 4;
    }
    // Resolvent cubic, already shifted by p / 3 into the form SolveDepressedCubic expects.
    const double third = p / 3.0;
    const double cubicP = -(p * p / 3.0 + r4) / 4.0;
    const double cubicQ = third * ((r4 - third * third) / 4.0) - q * q / 8.0;
    double cubic[3];
    const int32_t found = SolveDepressedCubic(cubicP, cubicQ, cubic);
    if (found == 0)
        return 0;
    // The largest root is the one wanted: as q is not zero, the unshifted resolvent has a positive
    // root, and g must be positive for the square root and the division by s.
    const double y = cubic[found - 1];
    const double g = 2.0 * (y - third);
    if (!(g > 0.0))
        return 0;
    // The quartic splits into two quadratics whose roots sum to s and -s. For x^4 - 25x^2 + 60x -
    // 36: g = 25, s = 5, e = -25 and d2 = 24, so m = 1 gives 2 and 3, and n = 7 gives -6 and 1.
    const double e = 2.0 * p + g;
    const double s = std::sqrt(g);
    const double d2 = 2.0 * q / s;
    int32_t count = 0;
    if (e + d2 <= 0.0)
    {
        const double m = std::sqrt(-e - d2);
        roots[count++] = (s - m) / 2.0 - f;
        roots[count++] = (s + m) / 2.0 - f;
    }
    if (e - d2 <= 0.0)
    {
        const double n = std::sqrt(d2 - e);
        roots[count++] = -f - (s + n) / 2.0;
        roots[count++] = -f - (s - n) / 2.0;
    }
    return count;
}

// Screens three image points before a pose is computed from them: each side must be long enough
// and no two sides nearly parallel.
bool ProsacPoseEstimator::isWellSpreadSample(const float p1[2], const float p2[2], const float p3[2],
                                             float cosineLimit, float minSpacingSquared)
{
    // A limit of exactly 1 switches off the whole test, the spacing check included.
    if (cosineLimit == 1.0f)
        return true;
    const float* points[3] = {p1, p2, p3};
    float edges[3][2];
    for (int i = 0; i < 3; ++i)
    {
        const float* from = points[i];
        const float* to = points[(i + 1) % 3];
        const float dx = to[0] - from[0], dy = to[1] - from[1];
        const float squared = dx * dx + dy * dy;
        // A zero edge has no direction: it can never be well spread.
        if (squared < minSpacingSquared || squared == 0.0f)
            return false;
        const float inverse = 1.0f / std::sqrt(squared);
        edges[i][0] = dx * inverse;
        edges[i][1] = dy * inverse;
    }
    for (int i = 0; i < 3; ++i)
    {
        const float* e = edges[i];
        const float* other = edges[(i + 1) % 3];
        const float cosine = e[0] * other[0] + e[1] * other[1];
        // Both signs count, since directed sides of a flat triangle may run the same way or back
        // on themselves. With a limit of 0.9, an equilateral triangle passes at -0.5, while (0,
        // 0), (1, 0), (2, 0.1) fails at 0.995.
        if (cosine > cosineLimit || cosine < -cosineLimit)
            return false;
    }
    return true;
}

// Adds one match's two residual rows, weighted by w, to the normal equations. h and g are added
// to, so the caller zeroes them first. Only the upper triangle of h is filled, the half
// SolveCholesky6 reads.
void PoseRefinerGN::accumulate(const float j[12], const float r[2], float h[36], float g[6], float w)
{
    const float* j0 = j;
    const float* j1 = j + 6;
    for (int a = 0; a < 6; ++a)
    {
        const float wa0 = w * j0[a], wa1 = w * j1[a];
        if (wa0 == 0.0f && wa1 == 0.0f)
            continue;
        for (int b = a; b < 6; ++b)
            h[6 * a + b] += wa0 * j0[b] + wa1 * j1[b];
        g[a] += wa0 * r[0] + wa1 * r[1];
    }
}

namespace
{
bool HasNaN(const float* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (std::isnan(values[i]))
            return true;
    return false;
}
}

// Replaces pose by exp(delta) times pose, with the rotation vector in delta's first three entries
// and the translation part in the last three. pose is written only on success.
bool PoseRefinerGN::applyUpdate(float pose[12], const float delta[6])
{
    if (HasNaN(delta, 6) || HasNaN(pose, 12))
        return false;
    const double w[3] = {delta[0], delta[1], delta[2]};
    const double v[3] = {delta[3], delta[4], delta[5]};
    const double theta2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
    const double theta = std::sqrt(theta2);
    double a, b, c;
    if (theta == 0.0)
    {
        a = 1.0;
        b = 0.5;
        c = 1.0 / 6.0;
    }
    else if (theta < 0.01)
    {
        a = 1.0 - theta2 / 6.0;
        b = 0.5 - theta2 / 24.0;
        c = 1.0 / 6.0 - theta2 / 120.0;
    }
    else
    {
        a = std::sin(theta) / theta;
        b = (1.0 - std::cos(theta)) / theta2;
        c = (1.0 - a) / theta2;
    }
    // [w]x and its square.
    const double k[9] = {0, -w[2], w[1], w[2], 0, -w[0], -w[1], w[0], 0};
    double k2[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            k2[3 * i + j] = k[3 * i] * k[j] + k[3 * i + 1] * k[3 + j] + k[3 * i + 2] * k[6 + j];
    double dr[9];
    // Rodrigues' formula: identity plus a [w]x plus b [w]x squared.
    for (int i = 0; i < 9; ++i)
        dr[i] = (i % 4 == 0 ? 1.0 : 0.0) + a * k[i] + b * k2[i];
    // The translation gained is v + b (w x v) + c (w x (w x v)) and not plain v, because the
    // motion turns while it moves.
    const double wv[3] = {w[1] * v[2] - w[2] * v[1], w[2] * v[0] - w[0] * v[2], w[0] * v[1] - w[1] * v[0]};
    const double wwv[3] = {w[1] * wv[2] - w[2] * wv[1], w[2] * wv[0] - w[0] * wv[2], w[0] * wv[1] - w[1] * wv[0]};
    float out[12];
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = static_cast<float>(dr[3 * i] * pose[j] + dr[3 * i + 1] * pose[3 + j] +
                                                dr[3 * i + 2] * pose[6 + j]);
        out[9 + i] = static_cast<float>(dr[3 * i] * pose[9] + dr[3 * i + 1] * pose[10] + dr[3 * i + 2] * pose[11] +
                                        v[i] + b * wv[i] + c * wwv[i]);
    }
    // Float rounding would let the rotation drift from orthonormal over repeated steps.
    OrthonormalizeRotation(out);
    if (HasNaN(out, 12))
        return false;
    std::copy(out, out + 12, pose);
    return true;
}

// Solves h x = g by factoring h into L times its transpose, then substituting forwards and
// backwards. x is written only when every entry is finite.
bool SolveCholesky6(const float h[36], const float g[6], float x[6])
{
    // Double precision: the normal matrix of a distant target spans many
    // orders of magnitude between its rotation and translation blocks.
    double l[36] = {};
    for (int i = 0; i < 6; ++i)
    {
        for (int j = 0; j <= i; ++j)
        {
            // Since j <= i, this reads the upper triangle; the lower half of h is ignored and may
            // hold zeros.
            double sum = h[6 * j + i];
            for (int k = 0; k < j; ++k)
                sum -= l[6 * i + k] * l[6 * j + k];
            if (i == j)
            {
                // A pivot that is zero, negative or NaN means the matches do not constrain all six
                // parameters, or the sums are unusable.
                if (!(sum > 0.0))
                    return false;
                l[6 * i + i] = std::sqrt(sum);
            }
            else
                l[6 * i + j] = sum / l[6 * j + j];
        }
    }
    double y[6], solution[6];
    for (int i = 0; i < 6; ++i)
    {
        double sum = g[i];
        for (int k = 0; k < i; ++k)
            sum -= l[6 * i + k] * y[k];
        y[i] = sum / l[6 * i + i];
    }
    for (int i = 5; i >= 0; --i)
    {
        double sum = y[i];
        // Walks down column i of l, which is row i of its transpose.
        for (int k = i + 1; k < 6; ++k)
            sum -= l[6 * k + i] * solution[k];
        solution[i] = sum / l[6 * i + i];
    }
    float out[6];
    for (int i = 0; i < 6; ++i)
    {
        // A value finite in double can overflow to infinity in float, so the check follows the
        // cast.
        out[i] = static_cast<float>(solution[i]);
        if (!std::isfinite(out[i]))
            return false;
    }
    std::copy(out, out + 6, x);
    return true;
}

// Makes one step from the residuals already stored, which must belong to the pose passed in. On
// failure the pose is unchanged, though squaredThreshold and normal may have been renewed.
bool PoseRefinerGN::solveStep(float pose[12])
{
    const uint64_t n = residuals.size();
    // The scale's factor 1 + 5 / (2n - 6) is undefined below four residuals.
    if (n < 4 || squaredErrors.size() != n)
        return false;
    squaredThreshold = TukeyThresholdSquared(squaredErrors, 1);

    // accumulate's sums in registers across the residuals, four columns at
    // a time: row a of H gains (w j0[a]) j0 + (w j1[a]) j1 and g gains
    // (w j0) r0 + (w j1) r1, each entry formed and added in accumulate's
    // order (lanes past the sixth column hold zeros), so the normal matrix
    // and the step are accumulate's.
    typedef float Lane4 __attribute__((vector_size(16)));
    Lane4 low0 = {}, low1 = {}, low2 = {}, low3 = {}, high0 = {}, high1 = {}, high2 = {}, high3 = {}, high4 = {},
          high5 = {}, gLow = {}, gHigh = {};
    const float threshold = squaredThreshold;
    const ProjectionResidual* e = residuals.data();
    for (uint64_t i = 0; i < n; ++i, ++e)
    {
        const float squared = e->squaredError;
        // The second test matters when the threshold itself is infinite, as an infinite error
        // would pass the first.
        if (!(squared <= threshold) || !std::isfinite(squared))
            continue;
        // A zero scale (every error 0) is the biweight's limit: weight 1 at 0.
        const float ratio = threshold > 0.0f ? squared / threshold : 0.0f;
        // Tukey's biweight: an error at a quarter of the squared threshold weighs 0.75 squared =
        // 0.5625, and one at the threshold weighs nothing.
        const float w = (1.0f - ratio) * (1.0f - ratio);
        if (w == 0.0f)
            continue;
        // j0 = (-xy, 1 + x^2, -y, z, 0, -zx), j1 = (-(1 + y^2), xy, x, 0, z, -zy).
        const float x = e->projected[0], y = e->projected[1], z = e->inverseDepth;
        // The columns are rotation first, then translation, the order applyUpdate expects. They
        // are derivatives of the projection and the residual is observed minus projected, so the
        // solved step is added with no change of sign.
        const Lane4 j0Low = {-x * y, 1.0f + x * x, -y, z}, j0High = {0.0f, -z * x, 0.0f, 0.0f};
        const Lane4 j1Low = {-(1.0f + y * y), x * y, x, 0.0f}, j1High = {z, -z * y, 0.0f, 0.0f};
        const Lane4 aLow = w * j0Low, aHigh = w * j0High, bLow = w * j1Low, bHigh = w * j1High;
        low0 += aLow[0] * j0Low + bLow[0] * j1Low;
        high0 += aLow[0] * j0High + bLow[0] * j1High;
        low1 += aLow[1] * j0Low + bLow[1] * j1Low;
        high1 += aLow[1] * j0High + bLow[1] * j1High;
        low2 += aLow[2] * j0Low + bLow[2] * j1Low;
        high2 += aLow[2] * j0High + bLow[2] * j1High;
        low3 += aLow[3] * j0Low + bLow[3] * j1Low;
        high3 += aLow[3] * j0High + bLow[3] * j1High;
        // Rows 4 and 5 need no low half: those columns lie below the diagonal.
        high4 += aHigh[0] * j0High + bHigh[0] * j1High;
        high5 += aHigh[1] * j0High + bHigh[1] * j1High;
        gLow += aLow * e->residual[0] + bLow * e->residual[1];
        gHigh += aHigh * e->residual[0] + bHigh * e->residual[1];
    }
    const Lane4 low[4] = {low0, low1, low2, low3}, high[6] = {high0, high1, high2, high3, high4, high5};
    float h[36] = {};
    for (int r = 0; r < 6; ++r)
        for (int c = r; c < 6; ++c)
            h[6 * r + c] = c < 4 ? low[r][c] : high[r][c - 4];
    const float g[6] = {gLow[0], gLow[1], gLow[2], gLow[3], gHigh[0], gHigh[1]};
    // Stored before solving, so the matrix is available even when the solve fails.
    std::copy(h, h + 36, normal);

    float delta[6];
    if (!SolveCholesky6(h, g, delta))
        return false;
    float updated[12];
    std::copy(pose, pose + 12, updated);
    if (!applyUpdate(updated, delta))
        return false;
    std::copy(updated, updated + 12, pose);
    return true;
}

bool PoseRefinerGN::refine(const float startPose[12], const PoseCorrespondence* correspondences,
                           const KitVector<uint32_t>& indices)
{
    return refine(startPose, correspondences, indices.data(), indices.size());
}

namespace
{
// Carries refine's arguments through iterate's untyped context pointer. It borrows everything and
// lives on refine's stack, which is enough because iterate does not keep it.
struct ListedCorrespondences
{
    PoseRefinerGN* refiner;
    const PoseCorrespondence* correspondences;
    const uint32_t* indices;
    uint64_t count;
};

float ListedResiduals(void* context, const float pose[12])
{
    ListedCorrespondences& listed = *static_cast<ListedCorrespondences*>(context);
    return listed.refiner->computeResiduals(pose, listed.correspondences, listed.indices, listed.count);
}
}

// The result is left in the member pose. True means only that the input was accepted: steps may be
// 0 if the first solve failed. Every index must lie within correspondences.
bool PoseRefinerGN::refine(const float startPose[12], const PoseCorrespondence* correspondences,
                           const uint32_t* indices, uint64_t count)
{
    if (count < 6 || correspondences == nullptr || indices == nullptr)
        return false;
    std::copy(startPose, startPose + 12, pose);
    ListedCorrespondences listed{this, correspondences, indices, count};
    steps = iterate(ListedResiduals, &listed);
    return true;
}

void PoseRefinerGN::project(const float pose[12], const float point[3], const float observed[2],
                            ProjectionResidual& r)
{
    for (int k = 0; k < 3; ++k)
        r.camera[k] = pose[3 * k] * point[0] + pose[3 * k + 1] * point[1] + pose[3 * k + 2] * point[2] + pose[9 + k];
    // Written as a negated >= so that NaN is caught too. Only the magnitude of the depth is
    // tested, not its sign.
    if (!(std::fabs(r.camera[2]) >= 1e-7f) || !std::isfinite(r.camera[2]))
    {
        // On the camera plane (or not a number): no projection, an error
        // the biweight always rejects, and no NaN downstream.
        r.inverseDepth = r.projected[0] = r.projected[1] = r.residual[0] = r.residual[1] = 0.0f;
        r.squaredError = std::numeric_limits<float>::infinity();
        return;
    }
    r.inverseDepth = 1.0f / r.camera[2];
    r.projected[0] = r.camera[0] * r.inverseDepth;
    r.projected[1] = r.camera[1] * r.inverseDepth;
    r.residual[0] = observed[0] - r.projected[0];
    r.residual[1] = observed[1] - r.projected[1];
    r.squaredError = r.residual[0] * r.residual[0] + r.residual[1] * r.residual[1];
    // Overflow or NaN becomes infinity, which orders properly in later comparisons and which
    // solveStep skips.
    if (!std::isfinite(r.squaredError))
        r.squaredError = std::numeric_limits<float>::infinity();
}

// Keeps residuals and squaredErrors parallel, entry i of each belonging to indices[i]. The value
// returned is the unweighted root mean square, so one match without a projection makes it
// infinite.
float PoseRefinerGN::computeResiduals(const float pose[12], const PoseCorrespondence* correspondences,
                                      const uint32_t* indices, uint64_t count)
{
    if (!residuals.resize(count) || !squaredErrors.resize(count))
        return 0.0f;
    double sum = 0.0;
    for (uint64_t i = 0; i < count; ++i)
    {
        const PoseCorrespondence& c = correspondences[indices[i]];
        ProjectionResidual& r = residuals[i];
        project(pose, c.point, c.observed, r);
        squaredErrors[i] = r.squaredError;
        sum += r.squaredError;
    }
    return count == 0 ? 0.0f : static_cast<float>(std::sqrt(sum / static_cast<double>(count)));
}

// The residuals are computed once up front and again after each step, so solveStep sees those of
// the current pose. Returns the number of steps made, at most 10.
uint32_t PoseRefinerGN::iterate(float (*residualsAt)(void* context, const float pose[12]), void* context)
{
    rmsBefore = rmsAfter = residualsAt(context, pose);
    uint32_t made = 0;
    for (uint32_t i = 1;;)
    {
        float kept[12];
        std::copy(pose, pose + 12, kept);
        if (!solveStep(pose))
            break;
        ++made;
        rmsAfter = residualsAt(context, pose);
        float translationChange = 0.0f, rotationChange = 0.0f;
        PoseDifference(kept, pose, translationChange, rotationChange);
        const float change = (translationChange + rotationChange) * 0.5f;
        // The first four steps continue whatever their size; from the fifth on, a mean change
        // below 1e-4 ends the loop. The negated form also stops on NaN.
        if (!(i < 5 || change >= 1e-4f))
            break;
        if (++i > 10)
            break;
    }
    return made;
}

// m_Ransac is owned here and released in the destructor.
ProsacPoseEstimator::ProsacPoseEstimator() : m_Ransac(new PoseRansac) {}

ProsacPoseEstimator::~ProsacPoseEstimator()
{
    delete m_Ransac;
}

namespace
{
// Ascending, with a fixed stack of pending ranges: the larger part of each
// partition waits while the smaller is sorted, so at most 64 wait; short
// ranges finish by insertion. Keys are distinct (the index is in them).
void SortKeys(uint64_t* keys, uint64_t n)
{
    struct Range
    {
        uint64_t first, last;  // inclusive
    };
    Range pending[64];
    int32_t waiting = 0;
    if (n < 2)
        return;
    Range r{0, n - 1};
    for (;;)
    {
        // Ranges of 17 or more keys are partitioned, and shorter ones drop to the insertion sort
        // below.
        while (r.last - r.first >= 16)
        {
            const uint64_t mid = r.first + (r.last - r.first) / 2;
            // Orders the first, middle and last keys, so the pivot is their median and sorted
            // input still splits evenly.
            if (keys[mid] < keys[r.first])
                std::swap(keys[mid], keys[r.first]);
            if (keys[r.last] < keys[r.first])
                std::swap(keys[r.last], keys[r.first]);
            if (keys[r.last] < keys[mid])
                std::swap(keys[r.last], keys[mid]);
            // keys[first] <= pivot <= keys[last] bound both scans.
            const uint64_t pivot = keys[mid];
            uint64_t i = r.first, j = r.last;
            for (;;)
            {
                while (keys[++i] < pivot)
                {
                }
                while (pivot < keys[--j])
                {
                }
                if (i >= j)
                    break;
                std::swap(keys[i], keys[j]);
            }
            // [first, j] and [j + 1, last] hold everything below and above.
            Range low{r.first, j}, high{j + 1, r.last};
            if (low.last - low.first > high.last - high.first)
                std::swap(low, high);
            pending[waiting++] = high;
            r = low;
        }
        for (uint64_t i = r.first + 1; i <= r.last; ++i)
        {
            const uint64_t key = keys[i];
            uint64_t j = i;
            for (; j > r.first && key < keys[j - 1]; --j)
                keys[j] = keys[j - 1];
            keys[j] = key;
        }
        if (waiting == 0)
            return;
        r = pending[--waiting];
    }
}
}

// Fills m_Order with indices from highest quality to lowest, equal qualities keeping their input
// order. Each key holds the rank above shift index bits; with a range of 4096, quality 4000 ranks
// 95 and sorts before quality 100 at 3995. When it fails, m_Order is empty.
bool ProsacPoseEstimator::sortByQuality(const PoseCorrespondence* correspondences, uint64_t n, uint32_t qualityRange,
                                        uint32_t shift)
{
    m_Order.clear();
    m_Keys.clear();
    // An index must fit in shift bits or it would spill into the rank; the 20 bits estimate passes
    // allow 1048576 matches.
    if (shift > 31 || n > (uint64_t(1) << shift) || (n != 0 && correspondences == nullptr))
        return false;
    if (!m_Order.reserve(n) || !m_Keys.reserve(n))
        return false;
    // rank + 2^31 lies in [0, 2^33): above 31 index bits it still fits.
    for (uint64_t i = 0; i < n; ++i)
    {
        const int64_t rank = int64_t(qualityRange) - 1 - int64_t(correspondences[i].quality);
        m_Keys.pushBack((uint64_t(rank + (int64_t(1) << 31)) << shift) | i);
    }
    SortKeys(m_Keys.data(), n);
    const uint64_t mask = (uint64_t(1) << shift) - 1;
    for (uint64_t key : m_Keys)
        m_Order.pushBack(static_cast<uint32_t>(key & mask));
    return true;
}

// Refers to the live m_Ransac, so a later run changes what the caller sees, and the reference must
// not outlive this estimator.
const RansacSchedule& ProsacPoseEstimator::schedule() const
{
    return *m_Ransac;
}

bool ProsacPoseEstimator::checkCorrespondence(const PoseCorrespondence& correspondence, const float pose[12],
                                              float& error) const
{
    return PoseRansac::residual(correspondence, pose, settings.normalCosine, error);
}

float ProsacPoseEstimator::refineWhileGrowing(const PoseCorrespondence* correspondences,
                                              const KitVector<uint32_t>& order, KitVector<uint32_t>& inliers,
                                              float pose[12], float thresholdSquared)
{
    // Copied on every call, so changes made to settings since the last run take effect.
    m_Ransac->parameters = settings;
    return m_Ransac->refineWhileGrowing(correspondences, order, pose, inliers, thresholdSquared);
}

// Too few or unsortable matches return false with pose at identity and no inliers, while the run
// figures keep their earlier values.
bool ProsacPoseEstimator::estimate(const PoseCorrespondence* correspondences, uint64_t n, float pose[12],
                                   uint64_t poolSize)
{
    static const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::copy(kIdentity, kIdentity + 12, pose);
    m_Inliers.clear();
    if (n < 3 || !sortByQuality(correspondences, n, 4096, 20))
        return false;
    m_Ransac->parameters = settings;
    // The pool cannot exceed the number of matches, so a larger poolSize simply means all of them.
    const bool found = m_Ransac->run(correspondences, m_Order, std::min(poolSize, n), pose, m_Inliers);
    // Copied out whether or not a pose was found, so a failed search can be examined too.
    runConfidence = m_Ransac->confidence;
    runOutlierRatio = m_Ransac->outlierRatio;
    runSampleSize = m_Ransac->sampleExponent;
    runMinSamples = m_Ransac->minCount;
    runMaxSamples = m_Ransac->maxCount;
    return found;
}
}
