/*
 * Turns triples of correspondences into candidate poses, scores each on a window of other
 * correspondences and grows the best one into a final pose with its inlier list. Control runs from
 * run through SolveP3P to the scoring loop, which passes its winner from m_Candidate to m_Sample
 * to m_Best; localOptimise then refines m_Best into m_Refined and m_Result. With parameters.unique
 * on, the stamps in m_Marks let a point or feature id support a pose once. Marks must be prepared
 * for a list before that list is scored or re-collected, and clearMarks must start each new
 * scoring round.
 */
#include "Tracking/Geometry/PoseRansac.h"

#include <algorithm>
#include <cmath>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Geometry/PoseMath.h"

namespace VRIX
{
namespace
{
// out must not be a or b, because its first components are written before the later ones are
// computed.
void P3PCross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
double P3PDot(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Applies x' = R x + t. out must not be x, since each output component reads all three input
// components.
void Transform(const float pose[12], const float x[3], float out[3])
{
    for (int k = 0; k < 3; ++k)
        out[k] = pose[3 * k] * x[0] + pose[3 * k + 1] * x[1] + pose[3 * k + 2] * x[2] + pose[9 + k];
}

// How much a point's normal, rotated, faces the camera at camera point xc.
float Facing(const float pose[12], const float xc[3], const float normal[3])
{
    const float length = std::sqrt(xc[0] * xc[0] + xc[1] * xc[1] + xc[2] * xc[2]);
    // A point at the camera centre has no viewing direction. The negated test catches a NaN length
    // too, and -1 is the lowest cosine, so it fails any higher threshold.
    if (!(length > 0.0f))
        return -1.0f;
    float rotated[3];
    for (int k = 0; k < 3; ++k)
        rotated[k] = pose[3 * k] * normal[0] + pose[3 * k + 1] * normal[1] + pose[3 * k + 2] * normal[2];
    // For a unit normal this is the cosine between the normal and the direction back to the
    // camera: a point at (0, 0, 2) with camera-space normal (0, 0, -1) gives -(2 * -1) / 2 = 1,
    // fully facing.
    return -(xc[0] * rotated[0] + xc[1] * rotated[1] + xc[2] * rotated[2]) / length;
}
}

// The unknowns are the depths of the three points along their bearings. Two depth ratios reduce
// the problem to a quartic, each usable root gives three camera points, and the motion carrying
// the target triangle onto them is the pose. Depth signs are not fully tested here, so the caller
// has to check that the points lie in front of the camera.
int32_t SolveP3P(const PoseCorrespondence* const samples[3], float poses[4][12])
{
    double x[3], y[3], p[3][3], bearing[3][3];
    for (int i = 0; i < 3; ++i)
    {
        x[i] = samples[i]->observed[0];
        y[i] = samples[i]->observed[1];
        for (int k = 0; k < 3; ++k)
            p[i][k] = samples[i]->point[k];
    }
    // Twice the signed area of the observed triangle. The limit on its square rejects magnitudes
    // below about 3.2e-5, where the three bearings nearly share a plane.
    const double cross2d = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    if (cross2d * cross2d < 1e-9)
        return 0;
    for (int i = 0; i < 3; ++i)
    {
        // Normalises the ray (x, y, 1), so the dot products below are cosines directly and a depth
        // is a distance along the ray, not a z coordinate.
        const double inverse = 1.0 / std::sqrt(x[i] * x[i] + y[i] * y[i] + 1.0);
        bearing[i][0] = x[i] * inverse;
        bearing[i][1] = y[i] * inverse;
        bearing[i][2] = inverse;
    }
    const double cosAlpha = P3PDot(bearing[1], bearing[2]);
    const double cosBeta = P3PDot(bearing[0], bearing[2]);
    const double cosGamma = P3PDot(bearing[0], bearing[1]);

    // The triangle's own frame: origin at point 1, first axis to point 2,
    // third along its normal.
    double d12[3], d13[3], normal[3];
    for (int k = 0; k < 3; ++k)
    {
        d12[k] = p[1][k] - p[0][k];
        d13[k] = p[2][k] - p[0][k];
    }
    P3PCross(d12, d13, normal);
    // ln is twice the area of the target triangle, so it is 0 for collinear points, and l12 is 0
    // when the first two coincide. Both are divisors below.
    const double l12 = std::sqrt(P3PDot(d12, d12)), ln = std::sqrt(P3PDot(normal, normal));
    if (!(l12 > 0.0) || !(ln > 0.0))
        return 0;
    double e1[3], e2[3], e3[3];
    for (int k = 0; k < 3; ++k)
    {
        e1[k] = d12[k] / l12;
        e3[k] = normal[k] / ln;
    }
    // Since e3 and e1 are orthogonal unit vectors, e2 is one as well. In this frame point 2 is
    // (l12, 0) and point 3 is (l3x, l3y).
    P3PCross(e3, e1, e2);
    const double l3x = P3PDot(d13, e1), l3y = P3PDot(d13, e2);
    if (l3y == 0.0)
        return 0;
    // Squared side lengths: c2 between points 1 and 2, b2 between 1 and 3, a2 between 2 and 3.
    // With l12 = 1 and point 3 at (0, 1) they are 1, 1 and 2, so k = 1 and s = 3 below.
    const double c2 = l12 * l12;
    const double b2 = l3x * l3x + l3y * l3y;
    const double a2 = (l3x - l12) * (l3x - l12) + l3y * l3y;

    const double k = (a2 - c2) / b2, s = (a2 + c2) / b2;
    const double ca2 = cosAlpha * cosAlpha, cb2 = cosBeta * cosBeta, cg2 = cosGamma * cosGamma;
    // Coefficients of the quartic in v, the depth of point 3 over that of point 1, after the other
    // ratio u has been eliminated from the three laws of cosines.
    const double a4 = (k - 1.0) * (k - 1.0) - 4.0 * (c2 / b2) * ca2;
    const double a3 = 4.0 * (k * (1.0 - k) * cosBeta - (1.0 - s) * cosAlpha * cosGamma + 2.0 * (c2 / b2) * ca2 * cosBeta);
    const double a2c = 2.0 * (k * k - 1.0 + 2.0 * k * k * cb2 + 2.0 * ((b2 - c2) / b2) * ca2 -
                              4.0 * s * cosAlpha * cosBeta * cosGamma + 2.0 * ((b2 - a2) / b2) * cg2);
    const double a1 = 4.0 * (-k * (1.0 + k) * cosBeta + 2.0 * (a2 / b2) * cg2 * cosBeta - (1.0 - s) * cosAlpha * cosGamma);
    const double a0 = (1.0 + k) * (1.0 + k) - 4.0 * (a2 / b2) * cg2;
    // SolveQuartic is handed the coefficients divided by the leading one, so a leading coefficient
    // of 0 yields no pose.
    if (a4 == 0.0)
        return 0;
    double roots[4];
    const int32_t found = SolveQuartic(a3 / a4, a2c / a4, a1 / a4, a0 / a4, roots);
    int32_t count = 0;
    for (int32_t r = 0; r < found; ++r)
    {
        const double v = roots[r];
        const double den = 2.0 * (cosGamma - v * cosAlpha);
        // u is a quotient over den, so a root that brings den close to 0 leaves it undetermined.
        // Written negated, the test drops a NaN root as well.
        if (!(std::fabs(den) >= 1e-9))
            continue;
        const double u = ((k - 1.0) * v * v - 2.0 * k * cosBeta * v + 1.0 + k) / den;
        // u is the depth of point 2 over that of point 1 and has to be positive for both to lie in
        // front. v is not tested here: a negative one puts point 3 behind the camera, and the
        // depth test in run drops that pose.
        if (!(u > 0.0))
            continue;
        // Law of cosines on the side between points 1 and 3. With b2 = 4, v = 1 and cosBeta = 0.5
        // the depth is sqrt(4 / (1 + 1 - 1)) = 2, an equilateral triangle of side 2.
        const double s1 = std::sqrt(b2 / (1.0 + v * v - 2.0 * v * cosBeta));
        const double depth[3] = {s1, u * s1, v * s1};
        double q[3][3];
        for (int i = 0; i < 3; ++i)
            for (int c = 0; c < 3; ++c)
                q[i][c] = depth[i] * bearing[i][c];
        // The affine map of the local plane coordinates onto the camera
        // points; its columns and their cross product rotate local to camera.
        double c1[3], cc2[3], c3[3];
        for (int c = 0; c < 3; ++c)
        {
            c1[c] = (q[1][c] - q[0][c]) / l12;
            // Point 3 is q[0] + l3x c1 + l3y cc2, so the share along the first axis is removed
            // before dividing by l3y.
            cc2[c] = (q[2][c] - q[0][c] - l3x * c1[c]) / l3y;
        }
        P3PCross(c1, cc2, c3);
        double rotation[9];
        // Sums the outer products of camera-space and target-space axes: e1 goes to c1, e2 to cc2
        // and e3 to c3.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                rotation[3 * i + j] = c1[i] * e1[j] + cc2[i] * e2[j] + c3[i] * e3[j];
        float* out = poses[count];
        // Fixes the translation so that point 1 lands on its camera point q[0].
        for (int i = 0; i < 3; ++i)
            out[9 + i] = static_cast<float>(q[0][i] - (rotation[3 * i] * p[0][0] + rotation[3 * i + 1] * p[0][1] +
                                                       rotation[3 * i + 2] * p[0][2]));
        // Rounding and an inexact root leave the columns not quite orthonormal, so the rows are
        // made a proper basis before the narrowing to float.
        OrthonormalizeRotationD(rotation);
        for (int i = 0; i < 9; ++i)
            out[i] = static_cast<float>(rotation[i]);
        // count moves on only for a finite pose; otherwise the next root overwrites the same slot,
        // so the first count poses are all usable.
        if (AllFinite(out, 12))
            ++count;
    }
    return count;
}

// slots must already cover every listed index and hold kNoSlot, because entries whose id is
// outside the space are left as they are and so take no part in the uniqueness test. The stamps
// are sized here but filled by prepareMarks.
bool PoseRansac::assignSlots(const PoseCorrespondence* correspondences, const KitVector<uint32_t>& listed,
                             bool points, KitVector<uint32_t>& slots, KitVector<uint32_t>& stamps)
{
    const uint64_t space = points ? parameters.pointIdSpace : parameters.featureIdSpace;
    // The ids below the space, each with its list position, sorted by id:
    // equal ids then share a slot.
    KitVector<IdKey>& keys = m_Marks.keys;
    keys.clear();
    if (!keys.reserve(listed.size()))
        return false;
    for (uint32_t index : listed)
    {
        const uint64_t id = points ? correspondences[index].pointId : correspondences[index].featureId;
        if (id < space)
            keys.pushBack(IdKey{id, index});
    }
    IdKey* pairs = keys.data();
    const uint64_t count = keys.size();
    std::sort(pairs, pairs + count, [](const IdKey& a, const IdKey& b) { return a.id < b.id; });
    uint32_t distinct = 0;
    for (uint64_t i = 0; i < count; ++i)
    {
        // The slot number advances where the sorted id changes: ids 7, 3, 7 sort to 3, 7, 7 and
        // get slots 0, 1, 1, so two stamps are needed.
        if (i > 0 && pairs[i].id != pairs[i - 1].id)
            ++distinct;
        slots[pairs[i].index] = distinct;
    }
    return stamps.resize(count == 0 ? 0 : uint64_t(distinct) + 1);
}

bool PoseRansac::prepareMarks(const PoseCorrespondence* correspondences, const KitVector<uint32_t>& listed)
{
    if (!parameters.unique)
        return true;
    // Slots are looked up by correspondence index, not list position, so they reach the largest
    // listed index: a list of 4 and 9 needs 10 entries.
    uint64_t size = 0;
    for (uint32_t index : listed)
        size = std::max<uint64_t>(size, uint64_t(index) + 1);
    if (!m_Marks.pointSlot.resize(size) || !m_Marks.featureSlot.resize(size))
        return false;
    std::fill(m_Marks.pointSlot.begin(), m_Marks.pointSlot.end(), kNoSlot);
    std::fill(m_Marks.featureSlot.begin(), m_Marks.featureSlot.end(), kNoSlot);
    if (!assignSlots(correspondences, listed, true, m_Marks.pointSlot, m_Marks.points) ||
        !assignSlots(correspondences, listed, false, m_Marks.featureSlot, m_Marks.features))
        return false;
    std::fill(m_Marks.points.begin(), m_Marks.points.end(), 0u);
    std::fill(m_Marks.features.begin(), m_Marks.features.end(), 0u);
    // Stamps and current stamp are both 0 now, which reads as everything marked. clearMarks has to
    // run before the first marked or mark.
    m_Marks.stamp = 0;
    return true;
}

void PoseRansac::clearMarks()
{
    // Raising the stamp makes all older marks stale at once. When the 32-bit counter wraps to 0,
    // stamps from long ago could match again, so they are wiped and counting restarts at 1,
    // keeping 0 for never marked.
    if (++m_Marks.stamp != 0)
        return;
    std::fill(m_Marks.points.begin(), m_Marks.points.end(), 0u);
    std::fill(m_Marks.features.begin(), m_Marks.features.end(), 0u);
    m_Marks.stamp = 1;
}

// One shared id is enough: a correspondence counts as taken if either its point or its feature is.
// The index must come from the list given to prepareMarks.
bool PoseRansac::marked(uint32_t index) const
{
    const uint32_t point = m_Marks.pointSlot[index], feature = m_Marks.featureSlot[index];
    return (point != kNoSlot && m_Marks.points[point] == m_Marks.stamp) ||
           (feature != kNoSlot && m_Marks.features[feature] == m_Marks.stamp);
}

void PoseRansac::mark(uint32_t index)
{
    const uint32_t point = m_Marks.pointSlot[index], feature = m_Marks.featureSlot[index];
    if (point != kNoSlot)
        m_Marks.points[point] = m_Marks.stamp;
    if (feature != kNoSlot)
        m_Marks.features[feature] = m_Marks.stamp;
}

bool PoseRansac::run(const PoseCorrespondence* correspondences, uint64_t n, float pose[12])
{
    m_Inliers.reserve(0);
    // Correspondence indices are stored in 32 bits, which bounds n from above.
    if (n < parameters.minInliers + 3 || n > UINT32_MAX)
        return false;
    m_Candidates.reserve(0);
    if (!m_Candidates.reserve(n))
        return false;
    for (uint64_t i = 0; i < n; ++i)
        m_Candidates.pushBack(static_cast<uint32_t>(i));
    // The pool is the whole list, so samples come from all correspondences and their order carries
    // no preference.
    return run(correspondences, m_Candidates, n, pose, m_Inliers);
}

bool PoseRansac::residual(const PoseCorrespondence& c, const float pose[12], float normalCosine, float& error)
{
    float xc[3];
    Transform(pose, c.point, xc);
    // Guards the division by depth below. error stays unwritten on this path and the next, so
    // callers may use it only after a true answer.
    if (std::fabs(xc[2]) < 1e-7f)
        return false;
    if (c.normalValid != 0 && !(Facing(pose, xc, c.normal) >= normalCosine))
        return false;
    const float du = c.observed[0] - xc[0] / xc[2], dv = c.observed[1] - xc[1] / xc[2];
    error = du * du + dv * dv;
    return std::isfinite(error);
}

float PoseRansac::refineWhileGrowing(const PoseCorrespondence* correspondences, const KitVector<uint32_t>& all,
                                     float pose[12], KitVector<uint32_t>& inliers, float thresholdSquared)
{
    // localOptimise reads the marks, so they are built for this list first. On null input or a
    // failed allocation the answer is 0 with pose and inliers unchanged.
    if (correspondences == nullptr || !prepareMarks(correspondences, all))
        return 0.0f;
    return localOptimise(correspondences, all, pose, inliers, thresholdSquared);
}

// Each round must enlarge the inlier set to continue, and the set cannot outgrow the list, so the
// loop ends. With unique on, the marks must already cover the list.
float PoseRansac::localOptimise(const PoseCorrespondence* correspondences, const KitVector<uint32_t>& all,
                                float pose[12], KitVector<uint32_t>& inliers, float threshold)
{
    float rms = 0.0f;
    for (;;)
    {
        float candidate[12];
        // Without a usable refinement the current pose itself does the re-collection.
        std::copy(pose, pose + 12, candidate);
        if (refiner.state.refine(pose, correspondences, inliers) && AllFinite(refiner.pose(), 12))
        {
            std::copy(refiner.pose(), refiner.pose() + 12, candidate);
            rms = refiner.rmsAfter();
        }
        else
        {
            // Too few to refine: the error of the set as it stands.
            double sum = 0.0;
            for (uint32_t i : inliers)
            {
                float e = 0.0f;
                // An inlier without a valid residual adds nothing to the sum but still counts in
                // the divisor.
                if (residual(correspondences[i], pose, e))
                    sum += e;
            }
            rms = inliers.empty() ? 0.0f : static_cast<float>(std::sqrt(sum / static_cast<double>(inliers.size())));
        }
        m_Collected.reserve(0);
        const bool unique = parameters.unique;
        if (unique)
            clearMarks();
        for (uint32_t i : all)
        {
            // The first fitting correspondence in list order claims its ids, so on a ranked list
            // the better ranked one wins.
            if (unique && marked(i))
                continue;
            float e = 0.0f;
            if (residual(correspondences[i], candidate, e) && e < threshold)
            {
                m_Collected.pushBack(i);
                if (unique)
                    mark(i);
            }
        }
        // Without growth, pose and inliers stay as the previous round left them, while the error
        // returned belongs to the refinement just made.
        if (m_Collected.size() <= inliers.size())
            return rms;
        std::copy(candidate, candidate + 12, pose);
        inliers.swap(m_Collected);
    }
}

bool PoseRansac::run(const PoseCorrespondence* correspondences, const KitVector<uint32_t>& ranked, uint64_t pool,
                     float pose[12], KitVector<uint32_t>& inliers)
{
    std::copy(kIdentityPose, kIdentityPose + 12, pose);
    inliers.reserve(0);
    const uint64_t n = ranked.size();
    // Three correspondences define a pose and at least one more is needed to support it.
    if (n < 4 || correspondences == nullptr)
        return false;
    const uint64_t p = std::min(pool, n);
    // At most n - 3 others exist besides the sample. The cap also keeps a scan that wraps round,
    // with nothing skipped, from reaching its own sample again.
    const uint64_t window = std::min<uint64_t>(parameters.window, n - 3);
    const float threshold = parameters.inlierThreshold * parameters.inlierThreshold;
    const float spacing = parameters.minImageDistance * parameters.minImageDistance;

    start(parameters.confidence, parameters.initialOutlierRatio, 3, parameters.minIterations,
          parameters.maxIterations);

    m_Best.inliers = 0;
    m_Best.error = 1000000.0f;
    m_Best.indices.reserve(0);
    bool haveBest = false, haveResult = false;
    m_Result.inliers = 0;
    m_Result.error = 0.0f;
    m_Result.indices.reserve(0);
    std::copy(kIdentityPose, kIdentityPose + 12, m_Result.pose);
    // The bar for the first verification: with minInliers 10 and refineFloor 6, a best subset of 6
    // passes, as its error is compared with the large starting value.
    uint64_t lastInliers = std::min(parameters.minInliers, parameters.refineFloor);
    float lastError = 1000000.0f;
    uint32_t stalled = 0;
    // More inliers win, and at equal counts the smaller error does. Counts here are window support
    // without the three sampled correspondences.
    auto beatsLast = [&]() {
        return haveBest && (m_Best.inliers > lastInliers || (m_Best.inliers == lastInliers && m_Best.error < lastError));
    };
    // Works on a copy, so m_Best stays available for comparison with later samples. The
    // re-collection runs over the whole ranked list, not just the window.
    auto optimiseBest = [&](Hypothesis& out) {
        std::copy(m_Best.pose, m_Best.pose + 12, out.pose);
        out.indices.assign(m_Best.indices);
        out.error = localOptimise(correspondences, ranked, out.pose, out.indices, threshold);
        out.inliers = out.indices.size();
    };

    // Reserves room for the ranked list and its wrapped tail up front, so a shortage of memory
    // shows before any sampling. The pose is already the identity if this fails.
    if (!m_Work.reserve(p + window + n) || !prepareMarks(correspondences, ranked))
        return false;
    const bool unique = parameters.unique;
    while (drawn < limit || drawn < minCount)
    {
        // Every pass starts again from the ranked order and shuffles just the first p entries;
        // those behind the pool keep their rank.
        m_Work.assign(ranked);
        for (uint64_t i = 0; i < p; ++i)
            std::swap(m_Work[i], m_Work[i + static_cast<uint64_t>(RandomBelow(static_cast<int32_t>(p - i)))]);
        // Repeats the front of the list at its end so that late samples get a full window. With n
        // = 100, p = 90 and window = 30, 20 entries are added; the last sample starts at 87 and
        // scans 90 to 119.
        if (p + window > n)
            for (uint64_t i = 0; i < p + window - n; ++i)
                m_Work.pushBack(m_Work[i]);

        // Steps through the shuffled pool in disjoint triples, so one shuffle serves p / 3
        // samples.
        for (uint64_t pos = 0; pos + 2 < p && (drawn < limit || drawn < minCount); pos += 3)
        {
            // Counted before any test, so rejected triples use up the schedule too.
            ++drawn;
            const PoseCorrespondence* sample[3] = {&correspondences[m_Work[pos]], &correspondences[m_Work[pos + 1]],
                                                   &correspondences[m_Work[pos + 2]]};
            if (!ImageTriangleCheck(sample[0]->observed, sample[1]->observed, sample[2]->observed,
                                    parameters.triangleCosine, spacing))
                continue;
            float solutions[4][12];
            const int32_t solved = SolveP3P(sample, solutions);
            if (solved == 0)
                continue;
            // Twice the signed area, kept for its sign: the camera points of a solution must wind
            // the same way as the observations.
            const float imageArea = (sample[1]->observed[0] - sample[0]->observed[0]) * (sample[2]->observed[1] - sample[0]->observed[1]) -
                                    (sample[1]->observed[1] - sample[0]->observed[1]) * (sample[2]->observed[0] - sample[0]->observed[0]);
            // A solution is kept only with support: two with none keep neither.
            m_Sample.inliers = 0;
            m_Sample.error = 1000000.0f;
            for (int32_t s = 0; s < solved; ++s)
            {
                const float* candidate = solutions[s];
                float xc[3][3];
                bool valid = true;
                for (int i = 0; i < 3 && valid; ++i)
                {
                    Transform(candidate, sample[i]->point, xc[i]);
                    valid = xc[i][2] > 0.0f;
                }
                // The loop stops at the first point not in front of the camera, leaving later xc
                // entries unset, so they must not be read past this point.
                if (!valid)
                    continue;
                const float cameraArea = (xc[1][0] - xc[0][0]) * (xc[2][1] - xc[0][1]) - (xc[1][1] - xc[0][1]) * (xc[2][0] - xc[0][0]);
                if (!((cameraArea > 0.0f) == (imageArea > 0.0f)))
                    continue;
                for (int i = 0; i < 3 && valid; ++i)
                    if (sample[i]->normalValid != 0)
                        valid = Facing(candidate, xc[i], sample[i]->normal) >= parameters.normalCosine;
                if (!valid)
                    continue;
                // Each solution is scored with fresh marks. The sample's own ids are taken first,
                // so correspondences sharing them cannot pose as independent support.
                if (unique)
                {
                    clearMarks();
                    for (int i = 0; i < 3; ++i)
                        mark(m_Work[pos + uint64_t(i)]);
                }
                m_Candidate.indices.reserve(0);
                uint64_t count = 0;
                float error = 0.0f;
                // The window counts examined correspondences; ids already
                // taken are passed over without counting.
                uint64_t examined = 0;
                for (uint64_t k = pos + 3; k < m_Work.size() && examined < window; ++k)
                {
                    const uint32_t index = m_Work[k];
                    const PoseCorrespondence& c = correspondences[index];
                    if (unique && marked(index))
                        continue;
                    ++examined;
                    float point[3];
                    Transform(candidate, c.point, point);
                    // Drops points behind or almost on the camera plane before dividing by depth.
                    // They have already used up a place in the window.
                    if (point[2] < 1e-4f)
                        continue;
                    const float du = c.observed[0] - point[0] / point[2], dv = c.observed[1] - point[1] / point[2];
                    const float e = du * du + dv * dv;
                    if (!(e < threshold))
                        continue;
                    if (c.normalValid != 0 && !(Facing(candidate, point, c.normal) >= parameters.normalCosine))
                        continue;
                    ++count;
                    error += e;
                    m_Candidate.indices.pushBack(index);
                    if (unique)
                        mark(index);
                }
                // A solution without support never gets in, as m_Sample starts at 0 inliers.
                // Between equal counts the smaller error sum decides.
                if (count > m_Sample.inliers || (count != 0 && count == m_Sample.inliers && error < m_Sample.error))
                {
                    std::copy(candidate, candidate + 12, m_Sample.pose);
                    m_Sample.inliers = count;
                    m_Sample.error = error;
                    m_Sample.indices.swap(m_Candidate.indices);
                }
            }
            // The test for a nonzero best keeps an unsupported sample, whose pose would be left
            // over from an earlier one, from replacing an empty best.
            if (m_Sample.inliers > m_Best.inliers ||
                (m_Best.inliers != 0 && m_Sample.inliers == m_Best.inliers && m_Sample.error < m_Best.error))
            {
                std::copy(m_Sample.pose, m_Sample.pose + 12, m_Best.pose);
                m_Best.inliers = m_Sample.inliers;
                m_Best.error = m_Sample.error;
                m_Best.indices.swap(m_Sample.indices);
                haveBest = true;
                stalled = 0;
                continue;
            }
            // Verification only when the best subset beat the last verified
            // one; until then the stall count keeps growing.
            if (++stalled < 10 || !beatsLast())
                continue;
            {
                optimiseBest(m_Refined);
                // At equal counts the error must fall by more than 0.1 percent, so rounding
                // differences do not replace a result.
                if (!haveResult || m_Refined.inliers > m_Result.inliers ||
                    (m_Refined.inliers == m_Result.inliers && m_Refined.error < 0.999f * m_Result.error))
                {
                    std::copy(m_Refined.pose, m_Refined.pose + 12, m_Result.pose);
                    m_Result.inliers = m_Refined.inliers;
                    m_Result.error = m_Refined.error;
                    m_Result.indices.swap(m_Refined.indices);
                    haveResult = true;
                    // The inlier share over the whole list resets the sampling limit: 60 of 100
                    // gives a ratio of 0.4. The loops read the new limit at their next test,
                    // though minCount draws are still made.
                    outlierRatio = 1.0f - static_cast<float>(m_Result.inliers) / static_cast<float>(n);
                    limit = hypothesisLimit(outlierRatio);
                }
            }
            // Recorded even when the refined pose lost, so the same best subset is not optimised
            // again.
            lastInliers = m_Best.inliers;
            lastError = m_Best.error;
            stalled = 0;
        }
    }
    // Sampling can end before ten stalled samples have passed, leaving a newer best unverified; it
    // is optimised here and becomes the result.
    if (beatsLast())
    {
        optimiseBest(m_Result);
        haveResult = true;
    }
    // Pose and inliers are handed out even when the answer is false for too few inliers, so
    // callers must go by the return value.
    std::copy(m_Result.pose, m_Result.pose + 12, pose);
    inliers.assign(m_Result.indices);
    return haveResult && m_Result.inliers >= parameters.minInliers;
}
}
