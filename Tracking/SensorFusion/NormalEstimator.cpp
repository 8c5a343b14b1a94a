/*
 * Estimates the orientation of the surface around a tracked point by testing a fixed set of
 * candidate normals against pairs of views. For a slot, update picks two observations seen from
 * sufficiently different directions, vote scores the slot's live candidates by warping a patch
 * from one view into the other, and accumulate adds those scores and decides whether to accept,
 * continue or stop. The running totals, live flags, pass count and state stay in the slot, so
 * evidence builds up over calls. The estimator's own lists and patch are overwritten by each vote,
 * so one instance must work on one slot at a time.
 */
#include "Tracking/SensorFusion/NormalEstimator.h"

#include <cmath>

#include "Platform/ImagePrimitives/ImageScale.h"
#include "Platform/ImagePrimitives/PatchCorrelation.h"
#include "Tracking/Image/Core/FixedPoint.h"
#include "Tracking/SensorFusion/ImagePyramid.h"
#include "Tracking/SensorFusion/PatchTracker.h"

namespace VRIX::SensorFusion
{
namespace
{
constexpr double kDegree = 3.14159265358979323846 / 180.0;

// The sine and cosine of whole degrees, exact at the quarter turns (the last
// ring lies in the plane z = 0).
double SinDegrees(int32_t degrees)
{
    switch (degrees % 360)
    {
        case 0: case 180: return 0.0;
        case 90: return 1.0;
        case 270: return -1.0;
        default: return std::sin(degrees * kDegree);
    }
}

double CosDegrees(int32_t degrees)
{
    // Shifting by a quarter turn keeps the exact cases: CosDegrees(90) becomes SinDegrees(180),
    // which is 0 with no rounding residue.
    return SinDegrees(degrees + 90);
}

CandidateNormalTable BuildCandidateNormals()
{
    CandidateNormalTable table{};
    struct Ring
    {
        int32_t polar;
        int32_t step;  // 0: the single pole vector
        // Exclusive azimuth bound in degrees.
        int32_t below;
    };
    // A step of 19 below 360 gives azimuths 0 to 342, hence 19 vectors. The last ring covers half
    // a turn because there n and -n are both in the ring's plane and describe the same surface
    // plane. The fill loop does not check count against the table's capacity, and kCount must be
    // changed together with these rings.
    constexpr Ring kRings[] = {{0, 0, 0}, {18, 60, 360}, {36, 25, 360}, {54, 22, 360}, {72, 19, 360}, {90, 18, 180}};
    int32_t count = 0;
    for (const Ring& ring : kRings)
        for (int32_t p = 0; ring.step == 0 ? p == 0 : p < ring.below; p += ring.step == 0 ? 1 : ring.step)
        {
            table.normals[count][0] = static_cast<float>(SinDegrees(ring.polar) * CosDegrees(p));
            table.normals[count][1] = static_cast<float>(SinDegrees(ring.polar) * SinDegrees(p));
            table.normals[count][2] = static_cast<float>(CosDegrees(ring.polar));
            ++count;
        }
    return table;
}
}

const CandidateNormalTable& CandidateNormals()
{
    static const CandidateNormalTable table = BuildCandidateNormals();
    return table;
}

NormalEstimator::NormalEstimator()
    : wideCosine(0.9396926f), compareFactor(0.3f), factors{0.01f, 0.8f, 0.5f}, narrowCosine(0.4226183f),
      baselineCosine(0.9961947f), iterationLimit(2)
{
    CandidateNormals();
    search.clearBorders();
    patch.reset();
}

namespace
{
// The score of a candidate whose plane cannot be seen or sampled.
constexpr float kRejectedPlane = -0.99f;

// The pinhole pixel of X (no lens model); false at or behind the camera.
bool PinholePixel(const CameraCalibration& camera, const float pose[12], const float X[3], Vec2& pixel)
{
    float p[3];
    for (int r = 0; r < 3; ++r)
        p[r] = pose[3 * r] * X[0] + pose[3 * r + 1] * X[1] + pose[3 * r + 2] * X[2] + pose[9 + r];
    // Written as a negated comparison so that a NaN depth is rejected too.
    if (!(p[2] > 1e-6f))
        return false;
    pixel = Vec2{p[0] / p[2] * camera.focalX + camera.principalX, p[1] / p[2] * camera.focalY + camera.principalY};
    return true;
}

// The unit ray from an observation's camera centre to X (false without a
// valid pose).
bool RayOf(const FeatureObservation& o, const float X[3], float ray[3])
{
    if (o.record == nullptr || o.record->poseValid == 0)
        return false;
    // The last three entries of the inverse pose are its translation, which is the camera centre
    // in world coordinates.
    const float* c = o.record->inversePose + 9;
    float length = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        ray[i] = X[i] - c[i];
        length += ray[i] * ray[i];
    }
    length = std::sqrt(length);
    // Stops the division below when X coincides with the camera centre.
    if (!(length > 0.0f))
        return false;
    for (int i = 0; i < 3; ++i)
        ray[i] /= length;
    return true;
}

bool Valid(const FeatureObservation* o)
{
    return o != nullptr && o->record != nullptr && o->record->poseValid != 0;
}

float Cosine(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
}

int32_t NormalEstimator::planeWarp(const float X[3], const float normal[3], const float referencePose[12],
                                   const float currentPose[12], float A[4]) const
{
    float p[3];
    for (int r = 0; r < 3; ++r)
        p[r] = currentPose[3 * r] * X[0] + currentPose[3 * r + 1] * X[1] + currentPose[3 * r + 2] * X[2] +
               currentPose[9 + r];
    if (!(p[2] > 1e-6f))
        return 0;
    PlaneWarpViews views;
    PrepareLensPlaneWarp(X, Vec2{p[0] / p[2], p[1] / p[2]}, referencePose, currentPose, calibration, views);
    return PlaneInducedAffine(views, normal, referencePose, calibration, A);
}

int32_t NormalEstimator::extractWarpedPatch(const ImagePyramidSnapshot& reference, const float A[4], Vec2 c,
                                            NccPatch& out) const
{
    const float determinant = A[0] * A[3] - A[1] * A[2];
    const float delta = std::fabs(determinant);
    // The determinant is divided by below, so nearly singular maps must stop here. The negated
    // test also catches NaN, and isfinite catches infinity.
    if (!(delta >= 0.001f) || !std::isfinite(delta) || reference.levelCount() < 1)
        return 0;
    int32_t k = 0;
    float s = 1.0f;
    // The determinant is an area ratio, so its square root is the linear scale: a map that halves
    // both axes has determinant 0.25 and scale 0.5.
    ChooseReferenceLevel(reference.levelCount(), k, s, std::sqrt(delta));
    const ImageBuffer& level = reference.level(k);
    if (level.pixels() == nullptr)
        return 0;
    // The template is laid out in current-view pixels and read from the reference, so the map
    // needed is the inverse of A. It uses the signed determinant; the absolute value serves only
    // for the scale.
    const float inverse[4] = {A[3] / determinant, -A[1] / determinant, -A[2] / determinant, A[0] / determinant};
    const int32_t map[4] = {FloatToFixed(16, s * inverse[0]), FloatToFixed(16, s * inverse[1]),
                            FloatToFixed(16, s * inverse[2]), FloatToFixed(16, s * inverse[3])};
    // The centre takes the same factor s as the map, so that both are in the pixels of the chosen
    // level.
    const int32_t centre[2] = {FloatToFixed(16, s * c.x), FloatToFixed(16, s * c.y)};
    out.flags = 0;
    return orvex::ipp::ExtractAffinePatch8x8(level.pixels(), level.width(), level.height(), level.bufferWidth(),
                                             centre, map, out.pixels) == orvex::ipp::kOk
               ? 1
               : 0;
}

void NormalEstimator::scoreCandidates(const float X[3], Vec2& c, const float referencePose[12],
                                      const ImagePyramidSnapshot& reference, Vec2& e, const float currentPose[12],
                                      const ImagePyramidSnapshot& current, const KitVector<uint32_t>& list,
                                      KitVector<float>& scores)
{
    scores.truncate(0);
    scores.reserve(list.size());
    // c and e are references, so a projected pixel is also handed back to the caller. If the
    // projection fails, the negative pixel stays as it was.
    if (c.x < 0.0f || c.y < 0.0f)
        PinholePixel(calibration, referencePose, X, c);
    if (e.x < 0.0f || e.y < 0.0f)
        PinholePixel(calibration, currentPose, X, e);
    const Point2I centre{static_cast<int32_t>(e.x), static_cast<int32_t>(e.y)};
    const CandidateNormalTable& table = CandidateNormals();
    // What every candidate's plane shares: the pair of views.
    float p[3];
    for (int r = 0; r < 3; ++r)
        p[r] = currentPose[3 * r] * X[0] + currentPose[3 * r + 1] * X[1] + currentPose[3 * r + 2] * X[2] +
               currentPose[9 + r];
    // Also guards the read of current.level(0) in the loop. When it is false, views stays
    // unprepared and every candidate gets the rejected score.
    const bool inFront = p[2] > 1e-6f && current.levelCount() >= 1;
    PlaneWarpViews views;
    if (inFront)
        PrepareLensPlaneWarp(X, Vec2{p[0] / p[2], p[1] / p[2]}, referencePose, currentPose, calibration, views);
    for (uint32_t i : list)
    {
        float score = kRejectedPlane;
        float A[4];
        // The order matters: the index is checked before the table is read, and A must be filled
        // before the patch is cut with it.
        if (inFront && i < static_cast<uint32_t>(CandidateNormalTable::kCount) &&
            PlaneInducedAffine(views, table.normals[i], referencePose, calibration, A) == 1 &&
            extractWarpedPatch(reference, A, c, patch) == 1)
        {
            float out[2] = {e.x, e.y};
            const int32_t ncc = MatchPatchNcc(search, patch, current.level(0), centre, 2, out, false, 0, 1500);
            score = static_cast<float>(ncc) * (1.0f / 128.0f);
        }
        // Pushed for rejected candidates as well, so scores[v] always belongs to list[v];
        // accumulate pairs them by position.
        scores.pushBack(score);
    }
}

void NormalEstimator::update(FeatureSlot& slot)
{
    // States 2 and 3 are final. State 1 holds a tentative normal and keeps collecting votes.
    if (slot.normalState == 2 || slot.normalState == 3)
        return;
    const uint64_t k = slot.observations.size();
    // r is the observation the baseline is measured from, and q is the last one examined. Both
    // persist in the slot, so each call resumes where the previous one stopped.
    uint64_t r = slot.normalFields[0], q = slot.normalFields[1];
    if (k < 5 || q >= k - 1 || !Valid(slot.observations[q + 1]) || r >= k)
        return;
    float rayR[3], rayQ[3];
    if (!RayOf(*slot.observations[r], slot.point, rayR))
        return;
    bool wide = false;
    for (;;)
    {
        ++q;
        slot.normalFields[1] = q;
        if (RayOf(*slot.observations[q], slot.point, rayQ))
        {
            const float c = Cosine(rayR, rayQ);
            // A smaller cosine means a wider angle, so this asks for more than 5 degrees between
            // the rays.
            wide = c > -1.01f && c < baselineCosine;
        }
        if (wide || q == k - 1)
            break;
        // The next observation has no usable pose yet. The cursor is already stored, so a later
        // call tries that same observation again.
        if (!Valid(slot.observations[q + 1]))
            return;
    }
    if (!wide)
        return;
    // Walks from r down to 0 and takes the latest view whose ray is between 20 and 65 degrees from
    // that of q. A 10 degree pair has cosine 0.985 and is passed over; a 30 degree pair has 0.866
    // and is used.
    for (uint64_t n = r + 1; n-- > 0;)
    {
        float rayN[3];
        if (!RayOf(*slot.observations[n], slot.point, rayN))
            continue;
        const float c = Cosine(rayN, rayQ);
        if (c > narrowCosine && c < wideCosine)
        {
            vote(slot, *slot.observations[n], *slot.observations[q]);
            // The next baseline is measured from the view just used.
            slot.normalFields[0] = q;
            return;
        }
    }
}

void NormalEstimator::vote(FeatureSlot& slot, const FeatureObservation& a, const FeatureObservation& b)
{
    // Returning here leaves the totals and the pass count untouched.
    if (a.record == nullptr || b.record == nullptr || a.record->frameIndex < 50 || b.record->frameIndex < 50 ||
        a.record->images == nullptr || b.record->images == nullptr)
        return;
    candidates.truncate(0);
    candidates.reserve(kCandidateNormals);
    for (uint32_t i = 0; i < static_cast<uint32_t>(kCandidateNormals); ++i)
        if (slot.candidateFlags[i] != 0)
            candidates.pushBack(i);
    // Both views held while they are read.
    SmartPtr<ImagePyramidSnapshot> reference(a.record->images), current(b.record->images);
    // Local copies, so projecting a negative pixel does not alter the observations.
    Vec2 c{a.x, a.y}, e{b.x, b.y};
    scoreCandidates(slot.point, c, a.record->pose, *reference, e, b.record->pose, *current, candidates, votes);
    accumulate(slot);
}

void NormalEstimator::accumulate(FeatureSlot& slot)
{
    const float R = static_cast<float>(slot.normalPasses);
    float best = -1.0f, second = -1.0f;
    // Marks that no candidate survived; it lies outside the range of valid indices.
    uint32_t bestIndex = 65535;
    for (uint64_t v = 0; v < votes.size() && v < candidates.size(); ++v)
    {
        const uint32_t i = candidates[v];
        if (i >= static_cast<uint32_t>(kCandidateNormals))
            continue;
        slot.candidateScores[i] += votes[v];
        const float total = slot.candidateScores[i];
        // A live candidate must average at least 0.5 per pass. Scores of 0.8 and 0.1 total 0.9,
        // below 1.0 after two passes, so it is dropped. Nothing here sets a flag again, and a
        // rejected plane's -0.99 on the first pass drops it at once.
        if (total < 0.5f * (R + 1.0f))
            slot.candidateFlags[i] = 0;
        else if (total >= best)
        {
            second = best;
            best = total;
            bestIndex = i;
        }
    }
    const float Rn = R + 1.0f;
    slot.normalPasses += 1;
    // Acceptance needs an average above 0.8: after five passes the total must exceed 4.0.
    const float limit = factors[1] * Rn;
    if (bestIndex != 65535 && best > limit && (best - second > factors[0] * Rn || Rn >= 5.0f))
    {
        const float* n = CandidateNormals().normals[bestIndex];
        slot.normal[0] = n[0], slot.normal[1] = n[1], slot.normal[2] = n[2];
        slot.normalState = 1;
        // Confidence can come from the third pass with a clear lead and an average above 0.88, or
        // from the fifth with an average above 0.9. After five passes, 4.6 exceeds 4.5 and
        // finishes the slot in state 3.
        const bool confident = (best - second > 2.0f * factors[0] * Rn &&
                                static_cast<double>(best) > static_cast<double>(limit) * 1.1 && Rn > 2.0f) ||
                               (best > 0.9f * Rn && Rn >= 5.0f);
        if (confident)
        {
            slot.normalState = 3;
            slot.planeWarp = 1;
        }
        else if (Rn >= 7.0f)
        {
            slot.normalState = 2;
            slot.planeWarp = 1;
        }
        return;
    }
    if (Rn >= 9.0f)
    {
        // State 2 is shared with the settled case above, so planeWarp tells them apart.
        // slot.normal may still hold an earlier tentative value here.
        slot.planeWarp = 0;
        slot.normalState = 2;
    }
}
}
