/*
 * Turns image points of keyframes into 3D map points by searching for each along its epipolar line
 * in later frames. New candidates wait in a pending list until the next tracked frame makes them
 * active; each match then refines the candidate, and repeated misses send it back to the pool.
 * Exporting writes the converged ones as map point records and thins out the rest. Apart from two
 * per-frame lists that merely point at active candidates, a candidate sits in one list or in the
 * pool's free list. The mean converged depth must be read before exporting, which empties the list
 * it is taken over.
 */
#include "Tracking/SLAMTracking/FrameTrackers/CandidateTracker.h"

#include <cmath>
#include <cstring>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMTracking/Pose/PatchWarp.h"
#include "Tracking/SLAMMap/SLAMMap.h"

namespace VRIX
{
namespace
{
// Consecutive failed searches a candidate survives.
constexpr uint64_t kCandidateFailureLimit = 20;
constexpr int32_t kTrackerTypeEpipolar = 2;


bool CandidatePointFinite(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
}

// ---- candidates

void PointCandidate::reset(KeyframeHandle handle, Vec2 pixel, Vec2 normalized)
{
    // A candidate from the pool's free list still carries its former state. The failure count and
    // the flags have to start at 0, or it could pass for converged or selected before its first
    // search.
    source = handle;
    latestPixel = firstPixel = pixel;
    latestNormalized = firstNormalized = normalized;
    reserved = 0;
    inverseDepthPrior = 0;
    std::memset(worldPoint, 0, sizeof(worldPoint));
    std::memset(covariance, 0, sizeof(covariance));
    failures = 0;
    converged = failureLimitReached = selected = fixedDepth = 0;
}

bool PointCandidate::countFailure(uint64_t limit)
{
    ++failures;
    // With a limit of 20 the first 20 failures in a row answer false and the 21st answers true.
    failureLimitReached = failures > limit ? 1 : 0;
    return failureLimitReached != 0;
}

void PointCandidate::exportTo(NewMapPointRecord& r) const
{
    r.firstPixel[0] = firstPixel.x;
    r.firstPixel[1] = firstPixel.y;
    r.firstNormalized[0] = firstNormalized.x;
    r.firstNormalized[1] = firstNormalized.y;
    r.latestPixel[0] = latestPixel.x;
    r.latestPixel[1] = latestPixel.y;
    r.latestNormalized[0] = latestNormalized.x;
    r.latestNormalized[1] = latestNormalized.y;
    std::memcpy(r.worldPoint, worldPoint, sizeof(r.worldPoint));
    std::memcpy(r.seedVector, seedVector, sizeof(r.seedVector));
    std::memcpy(r.covariance, covariance, sizeof(r.covariance));
    r.covarianceValid = covarianceValid;
    r.inverseDepthPrior = inverseDepthPrior;
    r.reserved = reserved;
    // The slot goes in the low 16 bits and the id in the high 16: slot 3 with id 5 gives 5 * 65536
    // + 3 = 327683.
    r.source = static_cast<uint32_t>(source.slot) | static_cast<uint32_t>(source.id) << 16;
    r.fixedDepth = fixedDepth;
}

TriangulatingCandidate::TriangulatingCandidate(const SLAMConfiguration& settings)
    : m_Settings(&settings.candidates), m_Estimator(settings.candidates)
{
}

void TriangulatingCandidate::init(KeyframeHandle handle, Vec2 pixel, Vec2 normalized, const float world[3],
                                  const float seed[3], const float keyframeWorldToCamera[12],
                                  const CameraCalibration& calibration, float inverseDepth)
{
    reset(handle, pixel, normalized);
    std::memcpy(worldPoint, world, sizeof(worldPoint));
    std::memcpy(seedVector, seed, sizeof(seedVector));
    m_Estimator.reset();
    m_Estimator.initialise(keyframeWorldToCamera, normalized, calibration, inverseDepth);
}

float TriangulatingCandidate::relativeVariance() const
{
    // Dividing by the squared inverse depth makes the measure independent of scale, so one
    // threshold serves near and far points. An inverse depth of 0.5 with variance 0.01 gives 0.01
    // / 0.25 = 0.04.
    const float r = m_Estimator.inverseDepth();
    return m_Estimator.variance() / (r * r);
}

bool TriangulatingCandidate::update(Vec2 match, Vec2 matchNormalized, const float cameraToWorld[12])
{
    // Cleared before the filter is asked: finding the patch at all ends a run of failures, even
    // when the estimate is then turned away.
    failures = 0;
    latestPixel = match;
    latestNormalized = matchNormalized;
    float P[12];
    InvertRigidPose(cameraToWorld, P);
    // A step the filter refuses leaves its estimate as it was: this match
    // is implausible like any other that the checks below turn away.
    if (!m_Estimator.update(matchNormalized, P))
    {
        converged = 0;
        return false;
    }
    const uint64_t n = m_Estimator.updateCount();
    const float r = m_Estimator.inverseDepth(), v = m_Estimator.variance();
    float X[3];
    m_Estimator.worldPoint(X);
    std::memcpy(lastEstimate, X, sizeof(lastEstimate));
    // The third row of the world to camera pose gives the point's depth in the current frame,
    // while 1 / r below is the filter's own depth. Both must reach 0.05, so a negative depth fails
    // as well.
    const float depth = P[6] * X[0] + P[7] * X[1] + P[8] * X[2] + P[11];
    // Comparisons that NaN fails keep a non-finite estimate out of the
    // candidate's point.
    const bool plausible = 1.0f / r >= 0.05f && depth >= 0.05f && v > 0.0f && CandidatePointFinite(X);
    if (!plausible)
    {
        converged = 0;
        return false;
    }
    // The stored point is where the next search starts from. Until enough matches are in, it stays
    // at the seed, so an early, unsettled estimate cannot pull the search away.
    if (n >= m_Settings->minObservationsToMove)
        std::memcpy(worldPoint, X, sizeof(worldPoint));
    if (n < 5)
        return false;
    // Updates 5 to 8 may still carry a variance above 0.2; from the ninth on it counts as a filter
    // that did not settle.
    if (v > 0.2f && n >= 9)
    {
        converged = 0;
        return false;
    }
    // The flag is only raised here, and an accepted update that misses these bounds does not lower
    // it. That is why isConverged tests the bounds again.
    if (n >= m_Settings->minObservationsConverged && v / (r * r) <= m_Settings->maxRelativeVarianceConverged &&
        1.0f / r > 0.05f)
        converged = 1;
    covarianceValid = m_Estimator.worldCovariance(covariance);
    return true;
}

bool TriangulatingCandidate::isReady() const
{
    const float r = m_Estimator.inverseDepth();
    // Looser than isConverged: the depth may be as small as just above 0.02, a single missed
    // search is forgiven, and the converged flag is not asked for.
    return m_Estimator.updateCount() >= m_Settings->minObservationsReady &&
           relativeVariance() <= m_Settings->maxRelativeVarianceReady && 1.0f / r > 0.02f && failures < 2;
}

bool TriangulatingCandidate::isConverged() const
{
    const float r = m_Estimator.inverseDepth();
    // A miss leaves the converged flag set, so the failure count is tested too: a point lost in
    // the latest search is not exported until it is found again.
    return converged != 0 && failures == 0 && m_Estimator.updateCount() >= m_Settings->minObservationsConverged &&
           relativeVariance() <= m_Settings->maxRelativeVarianceConverged && 1.0f / r > 0.05f;
}

void FixedDepthCandidate::init(KeyframeHandle handle, Vec2 pixel, Vec2 normalized, const float world[3],
                               const float seed[3], const float[12], const CameraCalibration&, float inverseDepth)
{
    reset(handle, pixel, normalized);
    std::memcpy(worldPoint, world, sizeof(worldPoint));
    std::memcpy(seedVector, seed, sizeof(seedVector));
    inverseDepthPrior = inverseDepth;
    // There is no filter to wait for: a candidate given an inverse depth counts as converged from
    // the start, and 0 means that none was given.
    converged = inverseDepth != 0.0f ? 1 : 0;
    fixedDepth = 1;
}

// ---- the pool

CandidatePool::~CandidatePool()
{
    // Only free candidates are deleted, so whoever holds others must give them back before the
    // pool goes.
    for (PointCandidate* candidate : m_Free)
        delete candidate;
}

PointCandidate* CandidatePool::acquire()
{
    if (!m_Free.empty())
    {
        // The last one returned is reused first, which spares the vector from moving elements. Its
        // old state is still in place, so the caller must call init on it.
        PointCandidate* candidate = m_Free.back();
        m_Free.erase(m_Free.size() - 1);
        return candidate;
    }
    if (m_Kind != 0 && m_Kind != 1)
        return nullptr;
    ++m_Created;
    if (m_Kind == 0)
        return new TriangulatingCandidate(m_Context->configuration());
    return new FixedDepthCandidate();
}

void CandidatePool::takeBack(KitVector<PointCandidate*>& list)
{
    // Nothing is deleted and the caller's list is emptied. A candidate must not be given back
    // twice, or the free list would hand it out to two owners and the destructor would delete it
    // twice.
    for (PointCandidate* candidate : list)
        m_Free.pushBack(candidate);
    list.resize(0);
}

// ---- the trackers

CandidateTracker::CandidateTracker(SlamContext* context, int32_t kind)
    : m_Context(context), m_Pool(new CandidatePool(context, kind))
{
}

SmartPtr<CandidateTracker> CandidateTracker::create(int32_t type, int32_t kind, SlamContext* context)
{
    // Epipolar tracking is the one type on offer; another type or a missing context gives a null
    // pointer. The kind is not checked here, and an unknown one shows later as a pool that returns
    // null.
    if (type != kTrackerTypeEpipolar || context == nullptr)
        return SmartPtr<CandidateTracker>();
    return SmartPtr<CandidateTracker>(new EpipolarCandidateTracker(context, kind));
}

EpipolarCandidateTracker::EpipolarCandidateTracker(SlamContext* context, int32_t kind)
    : CandidateTracker(context, kind), m_Search(context->configuration())
{
    m_Kept.reserve(256);
    m_Dropped.reserve(256);
    m_ConvergedThisFrame.reserve(1024);
    m_UpdatedThisFrame.reserve(1024);
}

// The pool belongs to the base and outlives this body, so the candidates still active or pending
// get back to it in time to be deleted.
EpipolarCandidateTracker::~EpipolarCandidateTracker() { clear(); }

void EpipolarCandidateTracker::onKeyframe(MapHandle handle, KeyframeInput* keyframe, const KitVector<Vec2>& points,
                                          float depth)
{
    if (handle == m_MapHandle)
        addKeyframe(points, keyframe, depth);
}

void EpipolarCandidateTracker::setCalibration(const CameraCalibration& calibration)
{
    // Candidates seeded earlier keep the normalised coordinates worked out with the former
    // calibration; only later points and matches use the new one.
    m_Calibration.assign(calibration);
    m_Search.setCalibration(m_Calibration, m_Context->configuration().nccAcceptScore);
}

void EpipolarCandidateTracker::destroyKeyframes(KitVector<KeyframeInput*>& list)
{
    for (uint64_t i = list.size(); i-- > 0;)
        delete list[i];
    list.resize(0);
}

void EpipolarCandidateTracker::clear()
{
    KitLockGuard<KitMutex> hold(m_Lock);
    m_Pool->takeBack(m_Active);
    m_Pool->takeBack(m_Pending);
    // Scratch lists hold candidates only during a frame.
    m_Kept.resize(0);
    m_Dropped.resize(0);
    m_ConvergedThisFrame.resize(0);
    m_UpdatedThisFrame.resize(0);
    destroyKeyframes(m_KnownKeyframes);
    destroyKeyframes(m_IncomingKeyframes);
}

Vec2 EpipolarCandidateTracker::normalise(Vec2 pixel) const
{
    // Principal point and focal length come off first, then the distortion. With a principal x of
    // 320 and a focal length of 500, pixel x 420 becomes 100 / 500 = 0.2 before undistortion.
    return m_Calibration.undistort({(pixel.x - m_Calibration.principalX) * m_Calibration.invFocalX,
                                    (pixel.y - m_Calibration.principalY) * m_Calibration.invFocalY});
}

bool EpipolarCandidateTracker::addKeyframe(const KitVector<Vec2>& points, KeyframeInput* keyframe, float depth)
{
    if (keyframe == nullptr)
        return true;
    KitLockGuard<KitMutex> hold(m_Lock);
    // From here the record belongs to the tracker, which deletes it in clear or once the map holds
    // a keyframe of the same id.
    m_IncomingKeyframes.pushBack(keyframe);
    m_Pending.reserve(m_Pending.size() + points.size());
    // A depth that is not a positive number seeds at 1.
    const float d = depth > 0.0f && std::isfinite(depth) ? depth : 1.0f;
    const float r = 1.0f / d;
    float worldToCamera[12];
    InvertRigidPose(keyframe->pose, worldToCamera);
    const float* R = keyframe->pose;
    const float zero[3] = {0, 0, 0};
    for (const Vec2 p : points)
    {
        const Vec2 n = normalise(p);
        // The point lies on the pixel's ray at the seed depth: depth 2 and normalised (0.1, -0.2)
        // give (0.2, -0.4, 2) in the camera. The keyframe's pose, which is camera to world, then
        // carries it into the world.
        const float c[3] = {d * n.x, d * n.y, d};
        const float world[3] = {R[0] * c[0] + R[1] * c[1] + R[2] * c[2] + R[9],
                                R[3] * c[0] + R[4] * c[1] + R[5] * c[2] + R[10],
                                R[6] * c[0] + R[7] * c[1] + R[8] * c[2] + R[11]};
        PointCandidate* candidate = m_Pool->acquire();
        if (candidate == nullptr)
            continue;
        candidate->init(keyframe->handle, p, n, world, zero, worldToCamera, m_Calibration, r);
        m_Pending.pushBack(candidate);
    }
    return true;
}

// Gives the live map's keyframe table and a snapshot's the same interface, so that trackFrom needs
// to be written only once.
template<class Table>
class EpipolarCandidateTracker::TableSource final : public EpipolarCandidateTracker::KeyframeSource
{
public:
    explicit TableSource(Table& table) : m_Table(table) {}
    uint64_t slotCount() override { return m_Table.slotCount(); }
    bool find(KeyframeHandle handle, CandidateKeyframe& out) override
    {
        auto* keyframe = m_Table.findItem(handle);
        if (keyframe == nullptr)
            return false;
        out.pyramid = PyramidView(keyframe->pyramid.get());
        // The table stores world to camera, while the search and the essential matrix need the
        // reverse.
        keyframe->pose.inverseMatrix(out.cameraToWorld);
        out.handle = keyframe->handle;
        return true;
    }

private:
    Table& m_Table;
};

bool EpipolarCandidateTracker::track(const ImagePyramid& pyramid, const float pose[12], SLAMMap& map,
                                     CandidateTrackingStats& stats)
{
    TableSource<KeyframeTable> source(map.keyframes);
    return trackFrom(pyramid, pose, source, stats);
}

bool EpipolarCandidateTracker::track(const ImagePyramid& pyramid, const float pose[12], SLAMMapSnapshot& map,
                                     CandidateTrackingStats& stats)
{
    TableSource<SnapshotKeyframeTable> source(map.keyframes);
    return trackFrom(pyramid, pose, source, stats);
}

// Many candidates share a source keyframe, so its essential matrix is computed once per frame and
// then copied. Map keyframes are cached by slot, the tracker's own records by their position in
// the known list; a keyframe that fits neither cache is computed on every call.
bool EpipolarCandidateTracker::essentialFor(const CandidateKeyframe& keyframe, int64_t knownIndex, float E[9])
{
    Essential* cached = nullptr;
    uint8_t* valid = nullptr;
    if (keyframe.handle.slotValid() && keyframe.handle.slot < m_MapEssentials.size())
    {
        cached = &m_MapEssentials[keyframe.handle.slot];
        valid = &m_MapEssentialValid[keyframe.handle.slot];
    }
    else if (knownIndex >= 0 && static_cast<uint64_t>(knownIndex) < m_KnownEssentials.size())
    {
        cached = &m_KnownEssentials[static_cast<uint64_t>(knownIndex)];
        valid = &m_KnownEssentialValid[static_cast<uint64_t>(knownIndex)];
    }
    if (valid != nullptr && *valid != 0)
    {
        std::memcpy(E, cached->E, sizeof(cached->E));
        return true;
    }
    EssentialMatrix(keyframe.cameraToWorld, m_CameraToWorld, E);
    if (valid != nullptr)
    {
        std::memcpy(cached->E, E, sizeof(cached->E));
        *valid = 1;
    }
    return true;
}

bool EpipolarCandidateTracker::trackFrom(const ImagePyramid& pyramid, const float pose[12], KeyframeSource& map,
                                         CandidateTrackingStats& stats)
{
    KitLockGuard<KitMutex> hold(m_Lock);
    // Seeded since the last frame: tracked from now on.
    if (!m_IncomingKeyframes.empty())
    {
        for (KeyframeInput* keyframe : m_IncomingKeyframes)
            m_KnownKeyframes.pushBack(keyframe);
        for (PointCandidate* candidate : m_Pending)
            m_Active.pushBack(candidate);
        // Emptied without deleting, since the records and candidates now belong to the known and
        // active lists.
        m_IncomingKeyframes.resize(0);
        m_Pending.resize(0);
    }
    m_Stopwatch.start(true);
    // Records the map now holds are the map's.
    for (uint64_t i = m_KnownKeyframes.size(); i-- > 0;)
    {
        CandidateKeyframe found;
        if (map.find(KeyframeHandle::idOnly(m_KnownKeyframes[i]->handle.id), found))
        {
            delete m_KnownKeyframes[i];
            // Going from the end, an erase moves only entries already looked at. This has to be
            // finished before the caches below are sized, because they are indexed by position in
            // this list.
            m_KnownKeyframes.erase(i);
        }
    }
    m_MapEssentials.resize(map.slotCount());
    m_MapEssentialValid.resize(map.slotCount());
    m_KnownEssentials.resize(m_KnownKeyframes.size());
    m_KnownEssentialValid.resize(m_KnownKeyframes.size());
    // The cached matrices depend on the camera pose of the frame, so all of them are stale once a
    // new pose arrives.
    for (uint8_t& valid : m_MapEssentialValid)
        valid = 0;
    for (uint8_t& valid : m_KnownEssentialValid)
        valid = 0;
    stats = CandidateTrackingStats();
    m_ConvergedThisFrame.resize(0);
    m_UpdatedThisFrame.resize(0);
    std::memcpy(m_CameraPose, pose, sizeof(m_CameraPose));
    InvertRigidPose(m_CameraPose, m_CameraToWorld);
    m_Search.setPoses(m_CameraPose, m_CameraToWorld);
    for (PointCandidate* candidate : m_Active)
    {
        CandidateKeyframe keyframe;
        int64_t knownIndex = -1;
        // The map's keyframe comes first, as its pose is the one to follow; the tracker's own
        // record only serves until the map holds the keyframe.
        if (!map.find(candidate->source, keyframe))
        {
            for (uint64_t k = 0; k < m_KnownKeyframes.size(); ++k)
                if (m_KnownKeyframes[k]->handle.id == candidate->source.id)
                {
                    knownIndex = static_cast<int64_t>(k);
                    break;
                }
            if (knownIndex < 0)
            {
                // With its source keyframe gone there is no patch left to search for. These drops
                // are not counted in the statistics.
                m_Dropped.pushBack(candidate);
                continue;
            }
            const KeyframeInput* known = m_KnownKeyframes[static_cast<uint64_t>(knownIndex)];
            keyframe.pyramid = PyramidView(known->pyramid.get());
            std::memcpy(keyframe.cameraToWorld, known->pose, sizeof(keyframe.cameraToWorld));
            keyframe.handle = known->handle;
        }
        float E[9];
        essentialFor(keyframe, knownIndex, E);
        Vec2 match{0, 0};
        float distance = 0;
        const int32_t result =
            m_Search.searchEpipolar(candidate->worldPoint, keyframe.pyramid, keyframe.cameraToWorld,
                                    candidate->firstPixel, candidate->firstNormalized, pyramid, E, match, distance);
        if (result == PatchSearchContext::kFound)
        {
            // The result is not looked at: a match the filter finds implausible still keeps the
            // candidate alive for the next frame.
            candidate->update(match, normalise(match), m_CameraToWorld);
            if (candidate->isConverged())
                m_ConvergedThisFrame.pushBack(candidate);
            m_Kept.pushBack(candidate);
            m_UpdatedThisFrame.pushBack(candidate);
        }
        else if (result == PatchSearchContext::kAmbiguous)
        {
            // An ambiguous match drops the candidate at once, whatever its failure count, whereas
            // a plain miss below is given further tries.
            m_Dropped.pushBack(candidate);
            ++stats.dropped;
            ++stats.failed;
        }
        else
        {
            if (candidate->countFailure(kCandidateFailureLimit))
            {
                m_Dropped.pushBack(candidate);
                ++stats.dropped;
            }
            else
            {
                m_Kept.pushBack(candidate);
                ++stats.keptAfterFailure;
            }
            ++stats.failed;
        }
    }
    // After the swap the scratch list holds the former active pointers. They are all in the new
    // active list or in the dropped one, so it is simply emptied.
    m_Active.swap(m_Kept);
    m_Kept.resize(0);
    m_Pool->takeBack(m_Dropped);
    m_Stopwatch.stop();
    m_CurrentFrameTime += m_Stopwatch.elapsedSeconds();
    // The slot about to be overwritten holds the time from ten frames ago; subtracting it keeps a
    // running sum of the last ten. Until ten are in, the fill count is the divisor, 3 after three
    // frames.
    m_FrameSum += m_CurrentFrameTime - m_FrameTimes[m_FramePosition];
    m_FrameTimes[m_FramePosition] = m_CurrentFrameTime;
    m_FramePosition = (m_FramePosition + 1) % 10;
    m_FrameFill = std::min<uint32_t>(m_FrameFill + 1, 10);
    m_CurrentFrameTime = 0;
    stats.meanSeconds = m_FrameSum / static_cast<float>(m_FrameFill);
    stats.active = m_Active.size();
    stats.converged = m_ConvergedThisFrame.size();
    return true;
}

void EpipolarCandidateTracker::collectPositions(KitVector<Vec2>& out) const
{
    if (out.capacity() < m_Active.size())
        out.reserve(m_Active.size());
    // Positions are appended to what the caller already has. Candidates with a failure outstanding
    // are left out, because their latest pixel dates from an earlier frame.
    for (const PointCandidate* candidate : m_Active)
        if (candidate->failures == 0)
            out.pushBack(candidate->latestPixel);
}

void EpipolarCandidateTracker::exportConverged(KitVector<NewMapPointRecord>& out)
{
    // Sized for the case that all are converged, then cut to the number written.
    out.resize(m_Active.size());
    uint64_t written = 0;
    KitVector<PointCandidate*> exported;
    for (PointCandidate* candidate : m_Active)
    {
        if (candidate->isConverged())
        {
            candidate->exportTo(out[written++]);
            exported.pushBack(candidate);
        }
        else
            m_Kept.pushBack(candidate);
    }
    out.resize(written);
    // Only after their values are copied into the records may the candidates go back, since the
    // pool can hand them out again.
    m_Pool->takeBack(exported);
    m_Active.swap(m_Kept);
    m_Kept.resize(0);
    selectReady();
}

void EpipolarCandidateTracker::selectReady()
{
    // Both lists may still point at candidates the export has returned to the pool, so they are
    // emptied before anyone reads them.
    m_ConvergedThisFrame.resize(0);
    m_UpdatedThisFrame.resize(0);
    for (PointCandidate* candidate : m_Active)
    {
        // A candidate passes this test once: one still active at the next selection already has
        // its flag set and goes back to the pool, as do those not ready.
        if (candidate->selected == 0 && candidate->isReady())
        {
            candidate->selected = 1;
            m_Kept.pushBack(candidate);
        }
        else
            m_Dropped.pushBack(candidate);
    }
    m_Pool->takeBack(m_Dropped);
    m_Active.swap(m_Kept);
    m_Kept.resize(0);
}

void EpipolarCandidateTracker::meanConvergedDepth(const float pose[12], float& mean, uint64_t& count) const
{
    float sum = 0;
    count = 0;
    for (const PointCandidate* candidate : m_ConvergedThisFrame)
    {
        const float* X = candidate->worldPoint;
        const float z = pose[6] * X[0] + pose[7] * X[1] + pose[8] * X[2] + pose[11];
        // Points at or behind the camera are neither summed nor counted: depths 2, 4 and -1 give a
        // mean of 3 and a count of 2.
        if (z > 0.0f)
        {
            sum += z;
            ++count;
        }
    }
    mean = count > 0 ? sum / static_cast<float>(count) : 0.0f;
}

void EpipolarCandidateTracker::collectDrawRecords(KitVector<CandidateDrawRecord>& out) const
{
    for (const PointCandidate* candidate : m_Active)
    {
        if (candidate->failures != 0)
            continue;
        CandidateDrawRecord record{};
        record.latestPixel[0] = candidate->latestPixel.x;
        record.latestPixel[1] = candidate->latestPixel.y;
        float c[3];
        TransformPoint(m_CameraPose, candidate->worldPoint, c);
        // A point in the camera's own plane has no projection and is recorded at (0, 0).
        const Vec2 p = c[2] != 0.0f ? ProjectDistorted(m_Calibration, c) : Vec2{0, 0};
        record.projected[0] = p.x;
        record.projected[1] = p.y;
        // The low part is 1 for an open and 2 for a converged candidate, and 8 is added for a
        // selected one, so converged and selected gives 10.
        record.kind = (candidate->converged != 0 ? 2 : 1) + (candidate->selected != 0 ? 8 : 0);
        out.pushBack(record);
    }
}
}
