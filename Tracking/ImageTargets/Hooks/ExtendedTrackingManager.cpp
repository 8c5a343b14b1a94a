/*
 * Decides frame by frame which trackables hold the limited target places, and rates how steady the
 * recent poses of each extended target are beside those of the SLAM map. update matches the
 * results against the known targets, ages or replaces the missing ones, fills free places and
 * derives the state and the allowed count. recordReferencePose and updateEntryPose extend or empty
 * an entry's two pose histories, and evaluateStability turns these into flags through PoseJitter.
 * The target and entry lists must stay sorted by id, because lookups go through LowerBound.
 */
#include "Tracking/ImageTargets/Hooks/ExtendedTrackingManager.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Graph/AttributeStore.h"

namespace VRIX::ImageTargets
{
namespace
{
// The same length and bytes (two empty keys are equal).
bool SameKey(const KitByteArray& a, const KitByteArray& b)
{
    // The size test comes first, so memcmp is not handed the data pointer of an empty key, which
    // may be null.
    return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

void Cross(const float a[3], const float b[3], float out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// The logarithm of a rigid motion: its rotation vector and translation part.
void PoseLog(const Matrix34F& pose, float v[3], float w[3])
{
    float axis[3], angle = 0.0f;
    RotationToAxisAngle(pose.data, axis, angle);
    for (int i = 0; i < 3; ++i)
        w[i] = axis[i] * angle;
    const float* t = pose.data + 9;
    const float theta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    const float half = theta * 0.5f;
    // tan(θ/2) = sin θ / (1 + cos θ), both read off the rotation as
    // RotationToAxisAngle reads them: no tangent call, the same value up to
    // rounding (sin θ is the skew part's length, 0 only at 0 and π).
    const float* r = pose.data;
    // The trace of a rotation is 1 + 2 cos θ: a quarter turn about z has trace 1, which gives a
    // cosine of 0.
    const float cosine = (r[0] + r[4] + r[8] - 1.0f) * 0.5f;
    const float k[3] = {(r[7] - r[5]) * 0.5f, (r[2] - r[6]) * 0.5f, (r[3] - r[1]) * 0.5f};
    const float sine = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
    const float tangent = 1.0f + cosine > 0.0f ? sine / (1.0f + cosine) : 0.0f;
    // This is (θ/2) / tan(θ/2), which tends to 1 for small angles. At θ = 1 it is 0.5 / 0.546 =
    // 0.915.
    const float ratio = tangent > 0.0f ? half / tangent : 0.0f;
    // With no rotation, or with exactly half a turn, the tangent comes out as 0 and the correction
    // below cannot be formed, so the translation is taken as it is.
    if (!(tangent > 0.0f) || !(ratio > 0.0f))
    {
        v[0] = t[0], v[1] = t[1], v[2] = t[2];
        return;
    }
    // The weight of w x (w x t) in the inverse of the exponential's translation matrix. At θ = 1
    // it is (1 - 0.915) / 1 = 0.085, close to the small-angle limit of 1/12.
    const float c = (1.0f - ratio) / (theta * theta);
    float wt[3], wwt[3];
    Cross(w, t, wt);
    Cross(w, wt, wwt);
    for (int i = 0; i < 3; ++i)
        v[i] = t[i] - 0.5f * wt[i] + c * wwt[i];
}

Matrix34F Exp(const float v[3], const float w[3])
{
    Matrix34F pose;
    SE3Exp(v, w, pose.data);
    return pose;
}

// a o b^-1 = (Ra Rb^T, ta - Ra Rb^T tb), without forming the inverse.
// Written out in locals: through the return slot, which may be either
// input, every input would be read again after each store. With SSE2 a row
// of the product is x (b0 b3 b6) + y (b1 b4 b7) + z (b2 b5 b8): the same
// products summed in the same order in every lane, so the same bits.
Matrix34F ComposeInverse(const Matrix34F& a, const Matrix34F& b)
{
    const float* p = a.data;
    const float* q = b.data;
#if defined(__SSE2__)
    const __m128 c0 = _mm_setr_ps(q[0], q[3], q[6], 0.0f);
    const __m128 c1 = _mm_setr_ps(q[1], q[4], q[7], 0.0f);
    const __m128 c2 = _mm_setr_ps(q[2], q[5], q[8], 0.0f);
    float r[3][4];
    for (int i = 0; i < 3; ++i)
        _mm_storeu_ps(r[i], _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(p[3 * i]), c0),
                                                  _mm_mul_ps(_mm_set1_ps(p[3 * i + 1]), c1)),
                                       _mm_mul_ps(_mm_set1_ps(p[3 * i + 2]), c2)));
    // R tb as the columns of R times tb's entries, in the same order.
    const __m128 k0 = _mm_setr_ps(r[0][0], r[1][0], r[2][0], 0.0f);
    const __m128 k1 = _mm_setr_ps(r[0][1], r[1][1], r[2][1], 0.0f);
    const __m128 k2 = _mm_setr_ps(r[0][2], r[1][2], r[2][2], 0.0f);
    const __m128 rt = _mm_add_ps(_mm_add_ps(_mm_mul_ps(k0, _mm_set1_ps(q[9])), _mm_mul_ps(k1, _mm_set1_ps(q[10]))),
                                 _mm_mul_ps(k2, _mm_set1_ps(q[11])));
    // The fourth lane is padding, there so that a whole register can be stored; only t[0] to t[2]
    // reach the pose.
    float t[4];
    _mm_storeu_ps(t, _mm_sub_ps(_mm_setr_ps(p[9], p[10], p[11], 0.0f), rt));
    return Matrix34F{{r[0][0], r[0][1], r[0][2], r[1][0], r[1][1], r[1][2], r[2][0], r[2][1], r[2][2], t[0], t[1], t[2]}};
#else
    const float a0 = p[0], a1 = p[1], a2 = p[2], a3 = p[3], a4 = p[4], a5 = p[5], a6 = p[6], a7 = p[7], a8 = p[8];
    const float b0 = q[0], b1 = q[1], b2 = q[2], b3 = q[3], b4 = q[4], b5 = q[5], b6 = q[6], b7 = q[7], b8 = q[8];
    const float u = q[9], v = q[10], w = q[11];
    const float r0 = a0 * b0 + a1 * b1 + a2 * b2, r1 = a0 * b3 + a1 * b4 + a2 * b5, r2 = a0 * b6 + a1 * b7 + a2 * b8;
    const float r3 = a3 * b0 + a4 * b1 + a5 * b2, r4 = a3 * b3 + a4 * b4 + a5 * b5, r5 = a3 * b6 + a4 * b7 + a5 * b8;
    const float r6 = a6 * b0 + a7 * b1 + a8 * b2, r7 = a6 * b3 + a7 * b4 + a8 * b5, r8 = a6 * b6 + a7 * b7 + a8 * b8;
    const float t0 = p[9] - (r0 * u + r1 * v + r2 * w);
    const float t1 = p[10] - (r3 * u + r4 * v + r5 * w);
    const float t2 = p[11] - (r6 * u + r7 * v + r8 * w);
    return Matrix34F{{r0, r1, r2, r3, r4, r5, r6, r7, r8, t0, t1, t2}};
#endif
}

// a o b^-1, its rotation re-orthonormalised.
Matrix34F Relative(const Matrix34F& a, const Matrix34F& b)
{
    // Rounding in the product pulls the rotation off orthonormal, while PoseLog and AngleOf read
    // sine and cosine straight from the matrix entries.
    Matrix34F d = ComposeInverse(a, b);
    OrthonormalisePose(d);
    return d;
}

// RotationToAxisAngle's angle alone (the same branches, no axis).
float AngleOf(const Matrix34F& pose)
{
    const float* r = pose.data;
    const float c = (r[0] + r[4] + r[8] - 1.0f) * 0.5f;
    const float k[3] = {(r[7] - r[5]) * 0.5f, (r[2] - r[6]) * 0.5f, (r[3] - r[1]) * 0.5f};
    const float s = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
    // Rounding can push the sine just past 1, where asin would return NaN.
    const float clamped = s > 1.0f ? 1.0f : s;
    // Each inverse function serves the range where it is well conditioned: asin near 0 and near π,
    // acos from 45 to 135 degrees. At 150 degrees the cosine is -0.87 and the sine 0.5, so the
    // last line gives π - π/6.
    if (c > 0.70710677f)
        return s == 0.0f ? 0.0f : std::asin(clamped);
    if (c >= -0.70710677f)
        return std::acos(c);
    return 3.14159265358979f - std::asin(clamped);
}

// Drops the oldest poses until fewer than length remain, then appends.
void PushHistory(KitVector<Matrix34F>& history, const Matrix34F& pose, uint64_t length)
{
    // With a length of 4 and four poses held, one is dropped and the history ends at four again. A
    // length of 0 empties it and still leaves the new pose.
    while (!history.empty() && history.size() >= length)
        history.erase(0);
    history.pushBack(pose);
}

// The pose is copied out, so a history does not depend on how long the attribute lives.
Matrix34F PoseOf(const AttributePose& attribute)
{
    Matrix34F pose;
    std::memcpy(pose.data, attribute.pose(), sizeof(pose.data));
    return pose;
}
}

Matrix34F IdentityPose()
{
    return Matrix34F{{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}};
}

Matrix34F ComposePoses(const Matrix34F& a, const Matrix34F& b)
{
    // Written out in locals, as ComposeInverse.
    const float* p = a.data;
    const float* q = b.data;
    const float a0 = p[0], a1 = p[1], a2 = p[2], a3 = p[3], a4 = p[4], a5 = p[5], a6 = p[6], a7 = p[7], a8 = p[8];
    const float b0 = q[0], b1 = q[1], b2 = q[2], b3 = q[3], b4 = q[4], b5 = q[5], b6 = q[6], b7 = q[7], b8 = q[8];
    const float u = q[9], v = q[10], w = q[11];
    // The translation is Ra tb + ta: b acts on a point first, then a. Swapping the operands gives
    // a different pose.
    return Matrix34F{{a0 * b0 + a1 * b3 + a2 * b6, a0 * b1 + a1 * b4 + a2 * b7, a0 * b2 + a1 * b5 + a2 * b8,
                      a3 * b0 + a4 * b3 + a5 * b6, a3 * b1 + a4 * b4 + a5 * b7, a3 * b2 + a4 * b5 + a5 * b8,
                      a6 * b0 + a7 * b3 + a8 * b6, a6 * b1 + a7 * b4 + a8 * b7, a6 * b2 + a7 * b5 + a8 * b8,
                      a0 * u + a1 * v + a2 * w + p[9], a3 * u + a4 * v + a5 * w + p[10],
                      a6 * u + a7 * v + a8 * w + p[11]}};
}

// Uses the transpose as the rotation's inverse and -R^T t as the translation, which is right only
// for an orthonormal rotation. With no rotation, a translation of (1, 2, 3) becomes (-1, -2, -3).
Matrix34F InvertPose(const Matrix34F& pose)
{
    Matrix34F out;
    const float* r = pose.data;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out.data[3 * i + j] = r[3 * j + i];
    for (int i = 0; i < 3; ++i)
        out.data[9 + i] = -(r[i] * pose.data[9] + r[3 + i] * pose.data[10] + r[6 + i] * pose.data[11]);
    return out;
}

void OrthonormalisePose(Matrix34F& pose)
{
    OrthonormalizeRotation(pose.data);
}

// ---- entries ------------------------------------------------------------------------------

ExtendedTargetEntry::ExtendedTargetEntry()
{
    reset();
}

// The id is left alone, so a reset entry keeps its place in the sorted list and can still be
// found.
void ExtendedTargetEntry::reset()
{
    storedPose = IdentityPose();
    hasStoredPose = false;
    quality1 = quality2 = quality3 = -1.0f;
    referenceSteadier = stable = referenceStable = false;
    // reserve(0) is the way this code empties a vector; update does the same with its scratch
    // lists.
    ownHistory.reserve(0);
    referenceHistory.reserve(0);
    // Resized only when the length differs, so a repeated reset just overwrites the poses.
    if (poseRing.size() != kRingLength)
        poseRing.resize(kRingLength);
    for (Matrix34F& pose : poseRing)
        pose = IdentityPose();
    ringIndex = 0;
}

// ---- the manager ---------------------------------------------------------------------------

ExtendedTrackingManager::ExtendedTrackingManager() = default;

uint64_t ExtendedTrackingManager::knownIndex(int32_t id) const
{
    // For an unknown id this is the place where it would be inserted, possibly one past the end,
    // so callers have to check both the bound and the id.
    return LowerBound(m_Known, [id](const TrackedTargetEntry& entry) { return entry.id < id; });
}

bool ExtendedTrackingManager::isKnown(int32_t id) const
{
    const uint64_t at = knownIndex(id);
    return at < m_Known.size() && m_Known[at].id == id;
}

const ExtendedTargetEntry* ExtendedTrackingManager::entryOf(int32_t id) const
{
    const uint64_t at = LowerBound(m_Entries, [id](const ExtendedTargetEntry& entry) { return entry.id < id; });
    return at < m_Entries.size() && m_Entries[at].id == id ? &m_Entries[at] : nullptr;
}

ExtendedTargetEntry* ExtendedTrackingManager::findEntry(int32_t id)
{
    // The entry belongs to this non-const manager, so the const that entryOf adds may be cast away
    // and one lookup serves both.
    return const_cast<ExtendedTargetEntry*>(entryOf(id));
}

void ExtendedTrackingManager::insertKnown(int32_t id, const AttributePose* result)
{
    const uint64_t at = knownIndex(id);
    // An id already present is restarted in place as if newly seen, which keeps the ids in the
    // list unique.
    if (at < m_Known.size() && m_Known[at].id == id)
    {
        TrackedTargetEntry& entry = m_Known[at];
        entry.missedFrames = 0;
        entry.lostSeconds = 0.0f;
        entry.seenFrames = 0;
        entry.lastSeen = result != nullptr ? result->dataTime() : KitTimestamp();
        entry.text = KitString();
        entry.key = result != nullptr ? result->payload() : KitByteArray();
        return;
    }
    TrackedTargetEntry entry;
    entry.id = id;
    // Seen in this frame: a target lost right after it counts its time from here.
    entry.lastSeen = result != nullptr ? result->dataTime() : KitTimestamp();
    if (result != nullptr)
        entry.key = result->payload();
    m_Known.insertAt(at, entry);
}

void ExtendedTrackingManager::replaceKnown(uint64_t index)
{
    // The newcomer with the lowest id is copied out before its element is erased, so the list must
    // not be empty. insertKnown then finds the position itself, as the new id may sort elsewhere:
    // replacing 7 in {3, 7} by 1 gives {1, 3}.
    const FrameResultReference next = m_NewResults[0];
    m_NewResults.erase(0);
    m_Known.erase(index);
    insertKnown(next.id, next.result);
}

void ExtendedTrackingManager::update(const KitVector<FrameResultReference>& results, const AttributePose* slamResult)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // 1. The results that are not current targets, by id (a later one of an
    // id replaces the earlier).
    m_NewResults.reserve(0);
    for (const FrameResultReference& result : results)
    {
        if (isKnown(result.id))
            continue;
        const uint64_t at =
            LowerBound(m_NewResults, [&](const FrameResultReference& entry) { return entry.id < result.id; });
        if (at < m_NewResults.size() && m_NewResults[at].id == result.id)
            m_NewResults[at] = result;
        else
            m_NewResults.insertAt(at, result);
    }

    // 2. The current targets as they stood, in id order (a replacement's
    // newcomer is not visited again).
    m_Visit.reserve(0);
    for (const TrackedTargetEntry& known : m_Known)
        m_Visit.pushBack(known.id);
    // The clock is read once, so every lost target of this pass is measured against the same
    // moment.
    const KitTimestamp now = clock();
    for (int32_t id : m_Visit)
    {
        // Looked up anew for each id, because a removal or replacement earlier in the loop shifts
        // the indices.
        uint64_t at = knownIndex(id);
        if (at >= m_Known.size() || m_Known[at].id != id)
            continue;
        TrackedTargetEntry& target = m_Known[at];
        ExtendedTargetEntry* extended = findEntry(id);
        const FrameResultReference* seen = nullptr;
        // This search relies on the results being sorted by id; of several with the same id it
        // takes the first.
        const uint64_t found = LowerBound(results, [id](const FrameResultReference& r) { return r.id < id; });
        if (found < results.size() && results[found].id == id)
            seen = &results[found];
        if (seen != nullptr)
        {
            target.missedFrames = 0;
            target.lostSeconds = 0.0f;
            // A seen target whose result carries no attribute keeps its earlier time.
            target.lastSeen = seen->result != nullptr ? seen->result->dataTime() : target.lastSeen;
            ++target.seenFrames;
            if (extended != nullptr && extended->hasStoredPose && slamResult != nullptr)
                m_ExtendedActive = true;
            continue;
        }
        // Targets without an entry are judged by the count before this frame: with minMissedFrames
        // at 3 they survive three misses in a row and are dropped on the fourth.
        const int32_t missedBefore = target.missedFrames;
        ++target.missedFrames;
        if (extended == nullptr)
        {
            if (missedBefore >= minMissedFrames)
                m_Known.erase(at);
            continue;
        }
        // The map's result stands in for the missing image result, so the lost time stays at 0.
        // missedFrames has still grown, so the target can lose its place to a newcomer below.
        if (extended->hasStoredPose && slamResult != nullptr)
        {
            target.lostSeconds = 0.0f;
            ++target.seenFrames;
            target.lastSeen = slamResult->dataTime();
            // The flag carries over to later frames until clear() lowers it.
            m_ExtendedActive = true;
        }
        else
            target.lostSeconds = static_cast<float>(now.toSeconds() - target.lastSeen.toSeconds());
        // A newcomer pushes a target out only when no place is free; otherwise step 3 gives it a
        // free one.
        const bool full = m_Known.size() == static_cast<uint64_t>(maxTargets);
        // With replaceOnMiss off, a target with an entry goes only after the time limit, only when
        // the places are full and only to a waiting newcomer, and its entry keeps the stored pose.
        if (replaceOnMiss)
        {
            // missedFrames already includes this frame, so with minMissedFrames at 3 the fourth
            // miss in a row is the first that can cost the place.
            if (full && target.missedFrames > minMissedFrames && !m_NewResults.empty())
            {
                // The entry is reset along with the removal, so a target that returns later does
                // not resume from its old stored pose. target refers into m_Known and must not be
                // used after the erase.
                extended->reset();
                replaceKnown(at);
            }
            else if (target.lostSeconds > lostThreshold)
            {
                // Time alone frees the place as well, whether or not a newcomer is waiting.
                extended->reset();
                m_Known.erase(at);
            }
        }
        else if (full && target.lostSeconds > lostThreshold && !m_NewResults.empty())
            replaceKnown(at);
    }

    // 3. Fill free places from the new results; drop the lowest ids over
    // the limit.
    const uint64_t limit = maxTargets > 0 ? static_cast<uint64_t>(maxTargets) : 0;
    // Lowest ids go first. With a limit of 3, two known targets and the new ids 4 and 9, 4 gets
    // the place and 9 stays in m_NewResults, where computeAllowed counts it.
    while (m_Known.size() < limit && !m_NewResults.empty())
    {
        const FrameResultReference next = m_NewResults[0];
        m_NewResults.erase(0);
        insertKnown(next.id, next.result);
    }
    while (m_Known.size() > limit)
        m_Known.erase(0);

    // 4. The state.
    if (!m_ExtendedActive)
        m_State = kStateNotExtended;
    else if (!replaceOnMiss)
        m_State = kStateExtended;
    else
    {
        // One current target with a stored pose is enough to count as extended; with none, the
        // state becomes lost.
        bool held = false;
        for (const TrackedTargetEntry& known : m_Known)
            if (const ExtendedTargetEntry* extended = entryOf(known.id); extended && extended->hasStoredPose)
                held = true;
        m_State = held ? kStateExtended : kStateExtendedLost;
    }
    // 5.
    m_AllowedCount = computeAllowed();
}

int32_t ExtendedTrackingManager::computeAllowed() const
{
    // Read once, so the comparison and the result below use the same limit even if the
    // application's thread changes it in between.
    const int32_t most = maxTargets.load(std::memory_order_relaxed);
    if (replaceOnMiss.load(std::memory_order_relaxed) || m_Known.empty())
        return most;
    int32_t withEntry = 0, withEntrySeen = 0, seen = 0;
    for (const TrackedTargetEntry& known : m_Known)
    {
        if (known.missedFrames == 0)
            ++seen;
        if (entryOf(known.id) != nullptr)
        {
            ++withEntry;
            if (known.missedFrames == 0)
                ++withEntrySeen;
        }
    }
    // No target with an entry was missed, so nothing needs room beyond the limit.
    if (withEntrySeen >= withEntry)
        return most;
    // Adds the seen targets, the waiting newcomers and the missed targets that have an entry. With
    // a limit of 2, one seen target without an entry, one missed target with an entry and two
    // newcomers, this is 1 + 1 + 2 - 0 = 4, and 4 is returned.
    const int32_t wanted = seen + withEntry + static_cast<int32_t>(m_NewResults.size()) - withEntrySeen;
    return wanted > most ? wanted : most;
}

// Computed afresh, so a change of maxTargets or replaceOnMiss shows at once, whereas allowedCount
// returns the number stored by the last update.
int32_t ExtendedTrackingManager::allowedTargetCount() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return computeAllowed();
}

void ExtendedTrackingManager::clear()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Known.reserve(0);
    m_NewResults.reserve(0);
    m_ExtendedActive = false;
}

void ExtendedTrackingManager::clearAll()
{
    // Taken before clear() takes the manager lock, which is the lock order of the class.
    KitLockGuard<KitMutex> entries(m_EntryLock);
    clear();
    // The entries themselves stay, so the same ids remain under extended tracking and the two
    // counts still match the list.
    for (ExtendedTargetEntry& entry : m_Entries)
        entry.reset();
}

bool ExtendedTrackingManager::startEntry(int32_t id, bool userDefined)
{
    KitLockGuard<KitMutex> guard(m_EntryLock);
    // Starting an id twice succeeds without counting it again, which keeps the counts equal to the
    // number of entries.
    if (entryOf(id) != nullptr)
        return true;
    if (m_UserDefinedCount > 0 || (userDefined && m_NormalCount > 0))
        return false;
    const uint64_t at = LowerBound(m_Entries, [id](const ExtendedTargetEntry& entry) { return entry.id < id; });
    ExtendedTargetEntry entry;
    entry.id = id;
    // The count rises only after the insertion has succeeded, so a failed start changes nothing.
    if (!m_Entries.insertAt(at, entry))
        return false;
    ++(userDefined ? m_UserDefinedCount : m_NormalCount);
    return true;
}

bool ExtendedTrackingManager::stopEntry(int32_t id, bool userDefined)
{
    KitLockGuard<KitMutex> guard(m_EntryLock);
    const uint64_t at = LowerBound(m_Entries, [id](const ExtendedTargetEntry& entry) { return entry.id < id; });
    // Stopping an id that has no entry succeeds too, and must leave the counts alone.
    if (at >= m_Entries.size() || m_Entries[at].id != id)
        return true;
    m_Entries.erase(at);
    // userDefined has to be the value that startEntry was given for this id, or the wrong count
    // falls and startEntry's exclusion test no longer matches the entries.
    --(userDefined ? m_UserDefinedCount : m_NormalCount);
    return true;
}

// Neither output is written when the id is not a current target.
bool ExtendedTrackingManager::knownTarget(int32_t id, int32_t* missedFrames, KitByteArray* key) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    const uint64_t at = knownIndex(id);
    if (at >= m_Known.size() || m_Known[at].id != id)
        return false;
    if (missedFrames != nullptr)
        *missedFrames = m_Known[at].missedFrames;
    if (key != nullptr)
        *key = m_Known[at].key;
    return true;
}

void ExtendedTrackingManager::copyKnownTargets(KitVector<TrackedTargetEntry>& out) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    out.assign(m_Known);
}

int32_t ExtendedTrackingManager::state() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_State;
}

int32_t ExtendedTrackingManager::allowedCount() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_AllowedCount;
}

bool ExtendedTrackingManager::recordReferencePose(AttributeStore& store, KitTimestamp time,
                                                  const AttributePose* slamResult, uint64_t historyLength)
{
    SmartPtr<AttributePose> found;
    bool ok = false;
    if (slamResult != nullptr)
    {
        found = findFramePose(store, time, slamResult->payload());
        ok = found && !found->hasFlags(128);
    }
    // The histories are about to change, so ratings cached by length no longer hold. This call
    // therefore has to come before the frame's first evaluateStability.
    for (ReferenceRating& rating : m_ReferenceRatings)
        rating.rated = false;
    for (ExtendedTargetEntry& entry : m_Entries)
    {
        // Every entry receives the same pose, which is what lets evaluateStability share one
        // rating among histories of equal length.
        if (ok)
            PushHistory(entry.referenceHistory, PoseOf(*found), historyLength);
        else
        {
            // Poses from both sides of a gap would look like jitter, so the history starts over
            // and needs four frames in a row before it can be rated again. The flags fall here,
            // without waiting for evaluateStability.
            entry.referenceHistory.reserve(0);
            entry.referenceSteadier = false;
            entry.referenceStable = false;
        }
    }
    return ok;
}

bool ExtendedTrackingManager::updateEntryPose(AttributeStore& store, KitTimestamp time, const AttributePose& result,
                                              ExtendedTargetEntry& entry, uint64_t historyLength)
{
    // Cleared before the lookup, so a frame without a usable pose leaves no quality or stable flag
    // from an earlier one.
    entry.quality1 = entry.quality2 = entry.quality3 = -1.0f;
    entry.stable = false;
    SmartPtr<AttributePose> found = findFramePose(store, time, result.payload());
    // Either of the two bits rules the pose out.
    if (found && !found->hasFlags(128 | 256))
    {
        PushHistory(entry.ownHistory, PoseOf(*found), historyLength);
        entry.quality1 = found->getAuxiliary1();
        entry.quality2 = found->getAuxiliary2();
        entry.quality3 = found->getAuxiliary3();
        return true;
    }
    entry.ownHistory.reserve(0);
    // Without a usable pose every ring place takes the stored pose, or the identity when none is
    // held, so no older pose remains in the ring.
    const Matrix34F fill = entry.hasStoredPose ? entry.storedPose : IdentityPose();
    for (Matrix34F& pose : entry.poseRing)
        pose = fill;
    entry.ringIndex = 0;
    return false;
}

bool ExtendedTrackingManager::evaluateStability(ExtendedTargetEntry& entry, bool fromSlamTracker)
{
    float ownRotation, ownTranslation, referenceRotation, referenceTranslation;
    PoseJitter(entry.ownHistory, ownRotation, ownTranslation);
    const uint64_t length = entry.referenceHistory.size();
    // Lengths 0 to 7 have a place in the cache; longer histories are rated again for each entry.
    if (length < kRatedLengths && m_ReferenceRatings[length].rated)
    {
        referenceRotation = m_ReferenceRatings[length].rotation;
        referenceTranslation = m_ReferenceRatings[length].translation;
    }
    else
    {
        PoseJitter(entry.referenceHistory, referenceRotation, referenceTranslation);
        if (length < kRatedLengths)
            m_ReferenceRatings[length] = ReferenceRating{true, referenceRotation, referenceTranslation};
    }
    // A reference history of fewer than four poses has a jitter of FLT_MAX and is not called
    // steadier. If only the target's own history is that short, its jitter is FLT_MAX and the
    // reference counts as steadier.
    entry.referenceSteadier = referenceRotation != FLT_MAX && referenceRotation < ownRotation;
    // Rotation limits are in radians, about 4 and 7 degrees. A rotation jitter of 0.10 passes for
    // the image tracker's limit but not when fromSlamTracker is set.
    const float rotationLimit = fromSlamTracker ? 0.07f : 0.12f;
    const float translationLimit = fromSlamTracker ? 0.06f : 0.09f;
    entry.stable = ownRotation < rotationLimit && ownTranslation < translationLimit;
    // The reference poses are held to the tighter pair of limits whatever fromSlamTracker says.
    entry.referenceStable = referenceRotation < 0.07f && referenceTranslation < 0.06f;
    return true;
}

// ---- free functions -----------------------------------------------------------------------

SmartPtr<AttributePose> ExtendedTrackingManager::findFramePose(AttributeStore& store, KitTimestamp time,
                                                               const KitByteArray& key) const
{
    if (m_FramePoses != nullptr)
        return SmartPtr<AttributePose>(FindPose(*m_FramePoses, time, 1, key));
    return FindPose(store, time, 1, key);
}

AttributePose* FindPose(const AttributeList& poses, KitTimestamp time, uint32_t mask, const KitByteArray& key)
{
    // The loop runs to the end instead of stopping at a match, because the last match wins.
    AttributePose* last = nullptr;
    for (uint64_t i = 0; i < poses.size(); ++i)
    {
        auto* pose = TypeCast<AttributePose>(poses.at(i));
        if (pose == nullptr || !(pose->dataTime() == time))
            continue;
        // Mask 0 needs its own test, since a mask without bits can share none with the flags.
        const bool flagged = mask != 0 ? pose->hasFlags(mask) : pose->flags() == 0;
        if (flagged && SameKey(pose->payload(), key))
            last = pose;
    }
    return last;
}

SmartPtr<AttributePose> FindPose(AttributeStore& store, KitTimestamp time, uint32_t mask, const KitByteArray& key)
{
    SmartPtr<AttributeList> list = store.query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributePose::typeId()),
                                               QueryCriterion::ofTime(QueryCriterion::kDataTimeEquals, time));
    // The returned pointer is made before the local list is released at the end of the function.
    return SmartPtr<AttributePose>(FindPose(*list, time, mask, key));
}

bool PoseJitter(const KitVector<Matrix34F>& poses, float& rotation, float& translation)
{
    return PoseJitter(poses.data(), poses.size(), rotation, translation);
}

bool PoseJitter(const Matrix34F* poses, uint64_t count, float& rotation, float& translation)
{
    // Four poses give two deviations and so a single difference between them, the least that can
    // be rated.
    if (count < 4)
    {
        rotation = translation = FLT_MAX;
        return false;
    }
    // The history is at most a handful of poses: the deviations live on the
    // stack (longer ones are rated by their newest 16).
    constexpr uint64_t kMost = 16;
    if (count > kMost)
    {
        // The oldest poses come first, so moving the start keeps the newest: of 20 poses the first
        // 4 are passed over.
        poses += count - kMost;
        count = kMost;
    }
    Matrix34F deviations[kMost];
    // The first and last poses lack a neighbour on one side, so their deviations are not filled
    // in; the second loop starts at 2 to avoid reading deviations[0].
    for (uint64_t k = 1; k + 1 < count; ++k)
    {
        // The midpoint of the motion from the pose before to the pose after.
        const Matrix34F d = Relative(poses[k + 1], poses[k - 1]);
        float v[3], w[3];
        PoseLog(d, v, w);
        // Halving the logarithm gives half the motion along the same path: a turn of 10 degrees
        // becomes one of 5 about the same axis.
        const float halfV[3] = {0.5f * v[0], 0.5f * v[1], 0.5f * v[2]};
        const float halfW[3] = {0.5f * w[0], 0.5f * w[1], 0.5f * w[2]};
        // d takes the earlier pose to the later one from the left, so its half has to be applied
        // from the left as well.
        const Matrix34F middle = ComposePoses(Exp(halfV, halfW), poses[k - 1]);
        // How far the pose lies from it. Rebuilding the (orthonormal) motion
        // from its own logarithm would give it back up to rounding: skipped.
        deviations[k] = Relative(poses[k], middle);
    }
    float rotation2 = 0.0f, translation2 = 0.0f;
    for (uint64_t k = 2; k + 1 < count; ++k)
    {
        // A constant deviation cancels, and only its change counts as jitter. Positions 0, 1, 4, 9
        // along a line deviate from their midpoints 2 and 5 by -1 each, so even this steady
        // acceleration rates as 0.
        const Matrix34F g = ComposeInverse(deviations[k], deviations[k - 1]);
        const float* t = g.data + 9;
        const float length2 = t[0] * t[0] + t[1] * t[1] + t[2] * t[2];
        if (length2 > translation2)
            translation2 = length2;
        const float angle = AngleOf(g);
        // The angle is not negative, so comparing squares picks the same maximum, and one root at
        // the end is enough.
        if (angle * angle > rotation2)
            rotation2 = angle * angle;
    }
    float sum = 0.0f;
    for (uint64_t i = 0; i < count; ++i)
    {
        const float* t = poses[i].data + 9;
        sum += t[0] * t[0] + t[1] * t[1] + t[2] * t[2];
    }
    rotation = std::sqrt(rotation2);
    // Relative to the poses' mean distance; poses at the origin have none to
    // be relative to.
    const float scale = std::sqrt(sum / static_cast<float>(count - 3));
    // A translation change of 0.02 at a scale of 0.5 gives 0.04, within both limits of
    // evaluateStability.
    translation = scale > 0.0f ? std::sqrt(translation2) / scale : std::sqrt(translation2);
    return true;
}
}
