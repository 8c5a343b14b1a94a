// One keyframe step of the BlurD worker: each feature of the keyframe is
// matched through the index against the other keyframes' features, the
// matches kept that lie near their epipolar lines (thinned to the strongest
// within the pixel radius), rays through the pairs triangulated, and the
// point that reprojects best onto features of every list (the processed
// keyframe's own among them) handed to the tracks.
#include <cmath>
#include <cstring>

#include "Tracking/SLAMMapper/PlaceIndex/BlurDWorker.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMMapper/Hooks/RayTriangulation.h"

namespace VRIX
{
namespace
{
constexpr float kMinRayAngle = 0.08726646f;  // 5 degrees
// The largest float: the start value of the searches for a minimum, and the sign that no point has
// won yet.
constexpr float kNoScore = 3.4028235e38f;

// The vector must not be zero, since its length is the divisor.
void Normalise(float v[3])
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
}

}

// Builds the matrix that takes a pixel of k, as (x, y, 1), to its epipolar line in u, both views
// sharing one camera. The rotations turn camera axes into world axes, so M turns k's axes into
// u's, and t is k's centre seen from u. Equal centres make t and the whole result zero, a case the
// caller's distance test has to allow for.
void BlurDFundamentalMatrix(const WorkerKeyframe& k, const WorkerKeyframe& u, const CameraCalibration& camera,
                            float out[9])
{
    // M = Ru^T Rk, t = Ru^T (Ck - Cu).
    float m[9], t[3];
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            m[r * 3 + c] = u.rotation[0 * 3 + r] * k.rotation[0 * 3 + c] + u.rotation[1 * 3 + r] * k.rotation[1 * 3 + c] +
                           u.rotation[2 * 3 + r] * k.rotation[2 * 3 + c];
        t[r] = u.rotation[0 * 3 + r] * (k.centre[0] - u.centre[0]) + u.rotation[1 * 3 + r] * (k.centre[1] - u.centre[1]) +
               u.rotation[2 * 3 + r] * (k.centre[2] - u.centre[2]);
    }
    // The rows orthonormal again, in order.
    float* m1 = m;
    float* m2 = m + 3;
    float* m3 = m + 6;
    // Gram-Schmidt in a fixed order: each projection assumes that the row it is taken on already
    // has unit length, so m1 is finished before m2, and both before m3.
    Normalise(m1);
    const float d12 = m2[0] * m1[0] + m2[1] * m1[1] + m2[2] * m1[2];
    for (int i = 0; i < 3; ++i)
        m2[i] -= d12 * m1[i];
    Normalise(m2);
    const float d13 = m3[0] * m1[0] + m3[1] * m1[1] + m3[2] * m1[2];
    for (int i = 0; i < 3; ++i)
        m3[i] -= d13 * m1[i];
    const float d23 = m3[0] * m2[0] + m3[1] * m2[1] + m3[2] * m2[2];
    for (int i = 0; i < 3; ++i)
        m3[i] -= d23 * m2[i];
    Normalise(m3);
    float e[9];
    // The cross product of t with each column of M, written out over M's rows; this is the
    // essential matrix E.
    for (int i = 0; i < 3; ++i)
    {
        e[0 + i] = t[1] * m3[i] - t[2] * m2[i];
        e[3 + i] = t[2] * m1[i] - t[0] * m3[i];
        e[6 + i] = t[0] * m2[i] - t[1] * m1[i];
    }
    // F = A^-T E A^-1.
    const float ia[9] = {1.0f / camera.focalX, 0, -camera.principalX / camera.focalX,
                         0, 1.0f / camera.focalY, -camera.principalY / camera.focalY,
                         0, 0, 1};
    float ea[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            ea[r * 3 + c] = e[r * 3 + 0] * ia[0 * 3 + c] + e[r * 3 + 1] * ia[1 * 3 + c] + e[r * 3 + 2] * ia[2 * 3 + c];
    // ia is read by columns here, which gives its transpose without storing one.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = ia[0 * 3 + r] * ea[0 * 3 + c] + ia[1 * 3 + r] * ea[1 * 3 + c] + ia[2 * 3 + r] * ea[2 * 3 + c];
}

namespace
{
// The world direction of a feature's ray from its keyframe's centre.
void RayDirection(const WorkerKeyframe& keyframe, const CameraCalibration& camera, float nx, float ny, float out[3])
{
    // The undistorted point is taken at depth 1, which is why the rotation's third column is added
    // unscaled. The direction is not of unit length.
    const Vec2 u = camera.undistort(Vec2{nx, ny});
    const float* r = keyframe.rotation;
    out[0] = r[0] * u.x + r[1] * u.y + r[2];
    out[1] = r[3] * u.x + r[4] * u.y + r[5];
    out[2] = r[6] * u.x + r[7] * u.y + r[8];
}

float PixelDistance(float ax, float ay, float bx, float by)
{
    return std::sqrt((ax - bx) * (ax - bx) + (ay - by) * (ay - by));
}
}

// Keeps one feature per cluster, the one with the largest scale, working through the list in
// order. With a radius of 5 and features on one row at x = 0, 3 and 6 with scales 1, 2 and 3, the
// first cluster takes in x = 3 and keeps it; x = 6 is 6 away from the first member, so it forms
// its own cluster and is kept too. Lists of fewer than two features stay as they are.
void ThinBlurDCandidates(KitVector<BlurDIndexFeature>& list, float radius, KitVector<uint8_t>& marked,
                         KitVector<BlurDIndexFeature>& thinned)
{
    if (list.size() < 2)
        return;
    // Emptied before it is resized, so marks from the previous list do not carry over.
    marked.clear();
    marked.resize(list.size());
    thinned.clear();
    for (uint64_t i = 0; i < list.size(); ++i)
    {
        if (marked[i] != 0)
            continue;
        // The strongest near the cluster's first member (distances to it,
        // not to the best so far); a member taken by an earlier cluster
        // can be chosen again.
        uint64_t best = i;
        for (uint64_t j = i + 1; j < list.size(); ++j)
            if (PixelDistance(list[j].x, list[j].y, list[i].x, list[i].y) < radius)
            {
                marked[j] = 1;
                if (list[j].scale > list[best].scale)
                    best = j;
            }
        marked[i] = 1;
        thinned.pushBack(list[best]);
    }
    // The old list ends up in thinned, where the next call clears it; both buffers keep being
    // reused.
    list.swap(thinned);
}

// Handles one keyframe per call and returns its slot, or -1 when fewer than three keyframes have
// been added or none is waiting. It reads the index's table without the lock, so it must run on
// the thread that changes the index.
int32_t BlurDWorker::processNextKeyframe()
{
    const CameraCalibration& calib = m_PassCamera;
    if (m_Index->keyframesIndexed() < 3)
        return -1;
    const KeyframeFeatureTable& table = m_Index->table();
    uint32_t key = kBlurDNullKey;
    // The first row in table order that has features and is not yet processed is taken.
    for (uint64_t i = 0; i < table.size(); ++i)
        if (!table[i].features.empty() && !table[i].processed)
        {
            key = table[i].recordedHandle;
            break;
        }
    if (key == kBlurDNullKey)
        return -1;
    const KeyframeHandle K = BlurDHandleOf(key);
    const int32_t k = K.slot;
    const uint64_t n = m_PassKeyframes.size();
    const WorkerKeyframe* own = slotOf(K);
    KitVector<BlurDIndexFeature> features;
    m_Index->keyframeFeatures(key, features);
    if (own != nullptr)
    {
        KitVector<float> F;
        // One 3 x 3 matrix per slot of the pass, filled in when the first match from that slot
        // turns up and then reused for all features of this keyframe.
        F.resize(n * 9);
        KitVector<uint8_t> known;
        known.resize(n);
        KitVector<KitVector<BlurDIndexFeature>> candidates;
        candidates.resize(n);
        KitVector<BlurDIndexFeature> results, thinned;
        KitVector<uint8_t> marked;
        KitVector<float> hypotheses;  // three floats each
        KitVector<BlurDIndexFeature> support, bestSupport;
        const float pixelRadius = m_Params->pixelRadius;
        for (const BlurDIndexFeature& f : features)
        {
            for (KitVector<BlurDIndexFeature>& list : candidates)
                list.clear();
            results.clear();
            m_Index->query(f, results, m_Params->descriptorDistance);
            for (const BlurDIndexFeature& q : results)
            {
                // Matches inside the keyframe itself give no second view.
                if (q.keyframe == key)
                    continue;
                const KeyframeHandle qh = BlurDHandleOf(q.keyframe);
                const WorkerKeyframe* other = slotOf(qh);
                if (other == nullptr)
                    continue;
                // The slot serves as index into F, known and candidates alike, which all have n
                // places.
                const uint64_t u = qh.slot;
                float* Fu = F.data() + u * 9;
                if (known[u] == 0)
                {
                    BlurDFundamentalMatrix(*own, *other, calib, Fu);
                    known[u] = 1;
                }
                // The epipolar line of f in the other image. Dividing by m makes d a distance in
                // pixels: for the line (0, 2, -200) and q.y = 103, d is |-100 + 103| = 3.
                const float l1 = Fu[0] * f.x + Fu[1] * f.y + Fu[2];
                const float l2 = Fu[3] * f.x + Fu[4] * f.y + Fu[5];
                const float l3 = Fu[6] * f.x + Fu[7] * f.y + Fu[8];
                const float m = std::sqrt(l1 * l1 + l2 * l2);
                const float d = std::fabs(l3 / m + l1 / m * q.x + l2 / m * q.y);
                // A degenerate line (NaN) rejects nothing.
                if (!(d > m_Params->epipolarDistance))
                    candidates[u].pushBack(q);
            }
            uint64_t kept = 0;
            for (uint64_t w = 0; w < n; ++w)
            {
                KitVector<BlurDIndexFeature>& list = candidates[w];
                if (w == uint64_t(k))
                {
                    // The keyframe's own list holds f alone, so the test below measures how well a
                    // point falls back onto the very feature it came from.
                    list.pushBack(f);
                    ++kept;
                    continue;
                }
                ThinBlurDCandidates(list, pixelRadius, marked, thinned);
                kept += list.size();
            }
            hypotheses.clear();
            // kept counts f as well, so this is room for at least as many points as can follow.
            hypotheses.reserve(kept * 3);
            float d1[3];
            RayDirection(*own, calib, f.nx, f.ny, d1);
            for (uint64_t w = 0; w < n; ++w)
            {
                if (w == uint64_t(k))
                    continue;
                for (const BlurDIndexFeature& c : candidates[w])
                {
                    const WorkerKeyframe& other = m_PassKeyframes[BlurDHandleOf(c.keyframe).slot];
                    float d2[3], point[3];
                    RayDirection(other, calib, c.nx, c.ny, d2);
                    RayTriangulationDetails details;
                    TriangulateRays(own->centre, d1, other.centre, d2, point, &details);
                    // Rays that are nearly parallel fix the depth poorly, so their point is not
                    // tried.
                    if (details.angle > kMinRayAngle)
                        for (float v : point)
                            hypotheses.pushBack(v);
                }
            }
            float bestMean = kNoScore;
            float bestPoint[3] = {};
            bestSupport.clear();
            // Each point is scored against the lists of all slots, not just the pair it came from.
            // The score is the mean pixel distance to the nearest feature of each list that
            // supports it.
            for (uint64_t h = 0; h + 2 < hypotheses.size(); h += 3)
            {
                const float* P = hypotheses.data() + h;
                support.clear();
                float sum = 0;
                bool dropped = false;
                for (uint64_t w = 0; w < n && !dropped; ++w)
                {
                    const KitVector<BlurDIndexFeature>& list = candidates[w];
                    if (list.empty())
                        continue;
                    // The features of one list share slot w, so the first one is enough to find
                    // their keyframe.
                    const WorkerKeyframe& into = m_PassKeyframes[BlurDHandleOf(list[0].keyframe).slot];
                    float pixel[2];
                    bool found = false;
                    float nearest = kNoScore;
                    uint64_t at = 0;
                    if (ProjectIntoKeyframe(into, calib, P, pixel))
                        for (uint64_t i = 0; i < list.size(); ++i)
                        {
                            const float d = PixelDistance(list[i].x, list[i].y, pixel[0], pixel[1]);
                            if (d < nearest)
                            {
                                nearest = d;
                                at = i;
                                found = true;
                            }
                        }
                    // A list without a feature inside the radius merely gives no support, except
                    // the keyframe's own: missing f drops the point at once.
                    if (found && nearest >= 0.0f && nearest < pixelRadius)
                    {
                        support.pushBack(list[at]);
                        sum += nearest;
                    }
                    else if (w == uint64_t(k))
                        dropped = true;
                }
                // f itself is always in the support, so two means that at least one other keyframe
                // agrees.
                if (dropped || support.size() < 2)
                    continue;
                const float mean = sum / float(support.size());
                // The mean alone decides, not the number of supporters: two features at a mean of
                // 1.0 pixel beat five at 1.2. On a tie the earlier point stays.
                if (mean < bestMean)
                {
                    bestMean = mean;
                    std::memcpy(bestPoint, P, sizeof bestPoint);
                    // support takes over the old best list, which is cleared before the next point
                    // is scored.
                    bestSupport.swap(support);
                }
            }
            // A feature for which no point survived hands nothing to the tracks.
            if (bestMean != kNoScore && bestMean < pixelRadius)
                applyChosenPoint(bestPoint, bestSupport);
        }
    }
    // Done even when the keyframe is not part of this pass and nothing was matched; otherwise the
    // search above would find the same row on every call and never get past it.
    m_Index->markProcessed(key);
    m_Processed.fetch_add(1, std::memory_order_acq_rel);
    return k;
}
}
