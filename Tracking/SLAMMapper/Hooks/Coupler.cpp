/*
 * Grows a SLAM map from the poses of a tracked image target. For a frame with a target, couple()
 * optionally corrects the pose through the registration filter, brings it into the map's units,
 * decides on a keyframe and forwards pose and images to the back end. The first keyframe is made
 * from the target and fixes the scale; later ones depend on how far the camera has moved from the
 * coupler's own keyframes that the published snapshot still shows. attachMapper() must have
 * succeeded before frames are processed. The filter is used under m_Lock, shared by couple(),
 * reset() and applyRelocalisation().
 */
#include "Tracking/SLAMMapper/Hooks/Coupler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/SLAMMap/KeyframeCandidate.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMMapper/Hooks/SLAMTrackingCore.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"

namespace VRIX
{
namespace
{
// The field of view and the angle are turned into degrees with this, not
// pi: the thresholds were tuned against it.
constexpr float kCouplerHalfTurn = 3.1415f;
// Decisions a queued keyframe of the coupler's may go unshown before it
// counts as refused (its command runs within a few frames).
constexpr uint32_t kOwnKeyframeMisses = 30;

// Both the low 16 bits and the part above them must be nonzero: 0x00010001 passes, 0x00010000 and
// 0x00000001 do not.
bool CouplerHasMap(MapHandle map)
{
    return (map & 0xFFFFu) != 0 && (map >> 16) != 0;
}

// out = a b for 3 x 3 row-major matrices.
void RotationTimes(const float* a, const float* b, float* out)
{
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}

// out = a transpose(b).
void RotationTimesTransposed(const float* a, const float* b, float* out)
{
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[3 * c] + a[3 * r + 1] * b[3 * c + 1] + a[3 * r + 2] * b[3 * c + 2];
}

// out = transpose(a) b.
void TransposedTimesRotation(const float* a, const float* b, float* out)
{
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c)
            out[3 * r + c] = a[r] * b[c] + a[3 + r] * b[3 + c] + a[6 + r] * b[6 + c];
}

}

// ---- the pose registration filter

PoseRegistrationFilter::PoseRegistrationFilter()
{
    clear();
}

void PoseRegistrationFilter::clear()
{
    std::memcpy(m_Correction, kIdentityPose, sizeof(m_Correction));
    std::memcpy(m_GravityAlignment, kIdentityPose, sizeof(m_GravityAlignment));
    m_History.clear();
    // State 0 has no current pose to correct, 1 has one, and 2 means the target was lost and poses
    // are collected until registerPose() matches one. Only state 1 yields corrected poses.
    m_State = 0;
}

// Counts back from the newest entry: 0 is the last one appended, and anything past the oldest
// gives null.
const PoseHistoryEntry* PoseRegistrationFilter::historyEntry(uint64_t back) const
{
    if (back >= m_History.size())
        return nullptr;
    return &m_History[m_History.size() - 1 - back];
}

void PoseRegistrationFilter::append(const float pose[12], uint64_t time)
{
    // Only while waiting for registration is more than the newest kept.
    const uint64_t limit = m_State == 2 ? (m_HistoryLimit == 0 ? 1 : m_HistoryLimit) : 1;
    // Trims before appending, so the new entry is counted in the limit: with a limit of 1 the old
    // pose goes and the new one remains.
    while (m_History.size() >= limit)
        m_History.pop_front();
    PoseHistoryEntry& entry = m_History.emplace_back();
    entry.time = time;
    std::memcpy(entry.pose, pose, sizeof(entry.pose));
    // State 2 is left as it is: a target seen again after a loss gives no corrected pose until it
    // has been registered.
    if (m_State == 0)
        m_State = 1;
}

void PoseRegistrationFilter::appendWithGravity(const float pose[12], const float gravity[3], uint64_t time)
{
    append(pose, time);
    const float length = std::sqrt(gravity[0] * gravity[0] + gravity[1] * gravity[1] + gravity[2] * gravity[2]);
    // No direction to align with: the alignment stays as it was.
    if (!(length > 0.0f) || !std::isfinite(length))
        return;
    const float g[3] = {gravity[0] / length, gravity[1] / length, gravity[2] / length};
    // Gravity is first turned by the correction's rotation, then expressed as two tilt angles. The
    // matrix built from them carries (0, 0, -1) onto that direction, so gravity already along -z
    // gives the identity. Rotation about gravity is not determined by this.
    const float* rc = m_Correction;
    const float gx = rc[0] * g[0] + rc[1] * g[1] + rc[2] * g[2];
    const float gy = rc[3] * g[0] + rc[4] * g[1] + rc[5] * g[2];
    const float gz = rc[6] * g[0] + rc[7] * g[1] + rc[8] * g[2];
    const float p = std::atan2(gx, std::sqrt(gy * gy + gz * gz));
    const float r = std::atan2(-gy, -gz);
    const float cp = std::cos(p), sp = std::sin(p), cr = std::cos(r), sr = std::sin(r);
    const float a[9] = {cp, 0, -sp, sr * sp, cr, sr * cp, cr * sp, -sr, cr * cp};
    std::memcpy(m_GravityAlignment, a, sizeof(a));
    OrthonormalizeRotation(m_GravityAlignment);
}

// The newest pose stays in the history and later ones collect behind it, so that a relocalisation
// arriving late can still find its frame. A filter in state 0 stays there, and repeated calls
// change nothing more.
void PoseRegistrationFilter::loseTarget()
{
    if (m_State == 1)
        m_State = 2;
    std::memcpy(m_Correction, kIdentityPose, sizeof(m_Correction));
    std::memcpy(m_GravityAlignment, kIdentityPose, sizeof(m_GravityAlignment));
}

bool PoseRegistrationFilter::correctedPose(float out[12]) const
{
    if (m_State != 1 || m_History.empty())
        return false;
    const float* q = historyEntry(0)->pose;
    // Computes the target pose times the inverse of the correction. With identity rotations, a
    // target translation of (3, 0, 0) and a correction of (1, 0, 0) give (2, 0, 0).
    RotationTimesTransposed(q, m_Correction, out);
    OrthonormalizeRotation(out);
    // tq - (Rq Rc^T) tc, with the product before its re-orthonormalisation.
    float product[9];
    RotationTimesTransposed(q, m_Correction, product);
    const float* tc = m_Correction + 9;
    for (int32_t r = 0; r < 3; ++r)
        out[9 + r] = q[9 + r] - (product[3 * r] * tc[0] + product[3 * r + 1] * tc[1] + product[3 * r + 2] * tc[2]);
    return true;
}

bool PoseRegistrationFilter::correctedPoses(float corrected[12], float aligned[12]) const
{
    if (!correctedPose(corrected))
        return false;
    // The alignment acts on world points before the corrected rotation does. It turns about the
    // world origin, so the translation carries over unchanged.
    RotationTimes(corrected, m_GravityAlignment, aligned);
    OrthonormalizeRotation(aligned);
    std::memcpy(aligned + 9, corrected + 9, 3 * sizeof(float));
    return true;
}

// Stores inverse(slamPose) times the target pose of the same instant, so that correctedPose()
// applied to that target pose returns slamPose. With identity rotations, target x = 3 and SLAM x =
// 2 store 1, and 3 - 1 gives 2 again. The times must match to the nanosecond; without a match
// nothing changes and the result is false.
bool PoseRegistrationFilter::registerPose(const float slamPose[12], uint64_t time)
{
    for (const PoseHistoryEntry& entry : m_History)
    {
        if (entry.time != time)
            continue;
        const float* r1 = entry.pose;
        const float* r2 = slamPose;
        TransposedTimesRotation(r2, r1, m_Correction);
        OrthonormalizeRotation(m_Correction);
        const float d[3] = {r1[9] - r2[9], r1[10] - r2[10], r1[11] - r2[11]};
        for (int32_t r = 0; r < 3; ++r)
            m_Correction[9 + r] = r2[r] * d[0] + r2[3 + r] * d[1] + r2[6 + r] * d[2];
        // Not 1: corrected poses resume with the next append, which also trims the history back to
        // a single entry.
        m_State = 0;
        return true;
    }
    return false;
}

// ---- the coupler

Coupler::Coupler(SlamContext* holder) : m_Holder(holder), m_Settings(&holder->configuration().coupling)
{
    (void)reservedQuery();
    reset();
}

Coupler::~Coupler()
{
    // The creator goes first, because it was built on the back end's pointer.
    m_Creator = nullptr;
    m_Backend = nullptr;
}

void Coupler::reset()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    resetLocked();
}

// The caller holds m_Lock. Back end, creator, reader bit and map handle are kept, so coupling goes
// on without another attachMapper().
void Coupler::resetLocked()
{
    m_Filter.clear();
    m_Statistics.reset();
    m_KeyframesAdded.store(0, std::memory_order_release);
    m_FramesProcessed.store(0, std::memory_order_release);
    m_InitialMode = true;
    m_OwnKeyframes.clear();
    m_MapScale = 1.0f;
    m_FilteredPoseValid = false;
    std::memcpy(m_Relocalisation, kIdentityPose, sizeof(m_Relocalisation));
    m_RelocalisationTime = KitTimestamp();
}

bool Coupler::setFeatureSource(I3DFeatureSet* source)
{
    m_FeatureSource.store(source, std::memory_order_release);
    return true;
}

bool Coupler::startsMapsFromTargets() const
{
    return m_Settings->couplerEnabled != 0 && keyframesEnabled() &&
           (m_FeatureSource.load(std::memory_order_acquire) != nullptr || DefaultFeatureSource() != nullptr);
}

void Coupler::setLogger(InitializerLogger* logger)
{
    m_Logger = logger;
    if (m_Backend)
        m_Backend->setLogger(logger);
}

bool Coupler::setCalibration(const CameraCalibration& calibration)
{
    if (calibration.width * calibration.height == 0.0f)
        return false;
    // Kept even while there is no back end or map; attachMapper() hands it on later. A calibration
    // with a zero width or height is refused above and leaves the previous one in force.
    m_Calibration = calibration;
    if (m_Backend && CouplerHasMap(m_Map))
        m_Backend->setCalibration(m_Map, m_Calibration);
    if (m_Creator)
        m_Creator->setCalibration(m_Calibration);
    return true;
}

bool Coupler::attachMapper(SLAMMapper* mapper)
{
    return attachMapper(mapper != nullptr ? mapper->core() : nullptr);
}

// The back end is stored even when the call returns false for want of a map, so a later call with
// the same core can complete the attachment.
bool Coupler::attachMapper(SLAMMapperCore* core)
{
    if (core == nullptr)
        return false;
    SLAMMapperBackend* backend = core->backend();
    if (backend != m_Backend.get())
    {
        // Another back end: its own creator and reader bit.
        m_Creator = nullptr;
        m_Backend = backend;
        m_ReaderBit = -1;
        m_Attached = false;
    }
    if (!m_Backend || !CouplerHasMap(m_Map))
        return false;
    m_Backend->setCalibration(m_Map, m_Calibration);
    m_Backend->setLogger(m_Logger);
    // The back end holds no creator of its own: the coupler makes one on it
    // (as the SLAM tracker does) and keeps it while the back end stays.
    if (!m_Creator)
        m_Creator = new KeyframeCreator(m_Backend.get(), m_Holder.get());
    m_Creator->setCalibration(m_Calibration);
    // One registration serves for as long as the back end stays; -1 marks it as still to be done,
    // as after a change of back end.
    if (m_ReaderBit == -1)
        m_ReaderBit = m_Backend->mapStore().registerClient(kReaderName);
    m_Attached = true;
    return true;
}

bool Coupler::applyRelocalisation(const float pose[12], KitTimestamp t)
{
    std::memcpy(m_Relocalisation, pose, sizeof(m_Relocalisation));
    m_RelocalisationTime = t;
    KitLockGuard<KitMutex> guard(m_Lock);
    // The time is converted exactly as couple() converts it for the history, since the filter
    // compares for equality. False means that no stored target pose has this time.
    return m_Filter.registerPose(pose, static_cast<uint64_t>(t.toNanoseconds()));
}

// Returns true when coupling is disabled or the frame was forwarded, and false when nothing is
// attached, no target was seen or no features could be collected.
bool Coupler::couple(KitTimestamp t, const CameraFrameData& frame, const KitVector<SmartPtr<SharedImage>>& levels,
                     SharedImage* depth, SharedImage* colour, const TargetPoseRecord* target, const float* gravity)
{
    // Taken first: reset, on the smart-terrain set-up's thread, clears the
    // statistics and the counters under it.
    KitLockGuard<KitMutex> guard(m_Lock);
    const CouplingSettings& settings = *m_Settings;
    // The frame is counted either way; its time is read only when the
    // statistics may reach the creator.
    m_Statistics.beginFrame(settings.couplerEnabled != 0 ? KitTimestamp::now().secondsSinceLoad()
                                                         : m_Statistics.frameStart);
    if (settings.couplerEnabled == 0)
        return true;
    if (!m_Attached || !m_Backend)
        return false;
    m_FramesProcessed.fetch_add(1, std::memory_order_acq_rel);
    m_FilteredPoseValid = false;
    m_Last.time = t;
    m_Last.levels = static_cast<int32_t>(levels.size());
    m_Last.depth = depth != nullptr;
    m_Last.colour = colour != nullptr;
    m_Last.target = target != nullptr;
    m_Last.gravity = gravity != nullptr;
    if (target == nullptr)
    {
        if (settings.usePoseRegistration != 0)
            m_Filter.loseTarget();
        return false;
    }
    if (!(m_Last.targetId == target->targetId))
        m_Last.targetId = target->targetId;
    float targetPose[12];
    std::memcpy(targetPose, target->rotation, sizeof(target->rotation));
    std::memcpy(targetPose + 9, target->translation, sizeof(target->translation));
    if (settings.usePoseRegistration != 0)
    {
        const uint64_t time = static_cast<uint64_t>(t.toNanoseconds());
        if (gravity != nullptr)
            m_Filter.appendWithGravity(targetPose, gravity, time);
        else
            m_Filter.append(targetPose, time);
        m_FilteredPoseValid = m_Filter.correctedPoses(m_FilteredPose, m_AlignedPose);
    }
    // The filter yields nothing while it waits for registration; the uncorrected target pose then
    // serves for the keyframe decision and for forwarding.
    const float* metric = m_FilteredPoseValid ? m_FilteredPose : targetPose;
    // When this is false, the frame is still forwarded, only without a keyframe decision.
    const bool deciding = keyframesEnabled() && m_Creator && CouplerHasMap(m_Map);
    if (m_Map != m_OwnMap)
    {
        // Keyframes of another map (or generation) are not this one's.
        m_OwnKeyframes.clear();
        m_OwnMap = m_Map;
    }
    // mapHasKeyframes() also takes over the published scale, which the division below needs as
    // soon as initial mode ends. It runs last in the condition, so no snapshot is acquired once
    // the mode is off.
    if (deciding && m_InitialMode && mapHasKeyframes())
    {
        // Another tracker (the SLAM tracker's own start from the target)
        // made the map's first keyframe: the creator would refuse an initial
        // one on every frame, so the map grows by the snapshot's rules.
        m_InitialMode = false;
        m_FramesSinceKeyframe = 0;
    }
    // A map started from a target pose takes its scale from that pose (the
    // creator's scale modes): later poses reach it in its units.
    float pose[12];
    std::memcpy(pose, metric, sizeof(pose));
    // In initial mode the map has no units yet, so the pose stays in the target's. Afterwards only
    // the translation is divided: (0, 0, 3) at scale 1.5 becomes (0, 0, 2).
    const float scale = m_InitialMode ? 1.0f : m_MapScale;
    for (int k = 9; k < 12; ++k)
        pose[k] /= scale;
    // Fails only when features cannot be collected; a decision against a keyframe returns true,
    // and the frame goes on to the back end.
    if (deciding && !decideKeyframe(frame, levels, depth, gravity, pose, scale))
        return false;
    SharedImage* grey = levels.empty() ? nullptr : levels[0].get();
    m_Backend->forwardFrame(m_Map, depth, grey, pose, kForwardQuality);
    return true;
}

namespace
{
// Serves couplers that have no source of their own. The pointer carries no ownership, so the
// object must live as long as a coupler may still read from it.
std::atomic<I3DFeatureSet*> g_DefaultFeatureSource{nullptr};
}

void SetDefaultFeatureSource(I3DFeatureSet* source)
{
    g_DefaultFeatureSource.store(source, std::memory_order_release);
}

I3DFeatureSet* DefaultFeatureSource()
{
    return g_DefaultFeatureSource.load(std::memory_order_acquire);
}

// Fills m_Usable for the decision and for the keyframe that may follow. True means that some
// features were collected, not that one of them was usable.
bool Coupler::collectUsableFeatures(const float pose[12], float scale, float& meanDepth)
{
    I3DFeatureSet* own = m_FeatureSource.load(std::memory_order_acquire);
    I3DFeatureSet* source = own != nullptr ? own : DefaultFeatureSource();
    if (source == nullptr)
        return false;
    m_Features.clear();
    if (!source->collectPoints(m_Features) || m_Features.empty())
        return false;
    m_Usable.clear();
    m_Usable.reserve(m_Features.size());
    double sum = 0.0;
    for (const FeaturePoint3D& f : m_Features)
    {
        // The depth in the camera: the pose maps world points into it.
        const float* x = f.position;
        // Features are in the target's units while the pose's translation is already divided by
        // the scale, so the rotated part is divided too: a rotated depth of 4 at scale 2 with
        // translation 1 gives 3.
        const float z = (pose[6] * x[0] + pose[7] * x[1] + pose[8] * x[2]) / scale + pose[11];
        sum += z;
        // A deviation of -1 is unknown: such a point is not usable.
        if (f.valid != 0 && f.deviation >= 0.0f && f.deviation / scale / z < kUncertaintyRatio)
            m_Usable.pushBack(TargetObservationPoint{{x[0], x[1], x[2]}, {f.image[0], f.image[1]}, 0.0f});
    }
    // The mean covers all collected features, not just the usable ones. The divisor cannot be
    // zero, as an empty set has returned above.
    meanDepth = static_cast<float>(sum / static_cast<double>(m_Features.size()));
    return true;
}

bool Coupler::mapHasKeyframes()
{
    SLAMMapStore& store = m_Backend->mapStore();
    const SLAMMapSnapshot* snapshot = store.acquireSnapshot(m_Map, m_ReaderBit, nullptr);
    // Keyframes without points do not count: the map must have both before initial mode is given
    // up.
    const bool some = snapshot != nullptr && snapshot->info.keyframeCount > 0 && snapshot->info.pointCount > 0;
    // Read before the release, while the snapshot is still held.
    if (some)
        takeScale(snapshot->info.scale);
    store.releaseSnapshot(m_ReaderBit, snapshot, nullptr);
    return some;
}

void Coupler::takeScale(float scale)
{
    // Poses and depths are divided by this value, so zero, negative, infinite and NaN scales are
    // replaced by 1.
    m_MapScale = std::isfinite(scale) && scale > 0.0f ? scale : 1.0f;
}

bool Coupler::snapshotWantsKeyframe(const float cameraToWorld[12], float meanDepth)
{
    const CouplingSettings& settings = *m_Settings;
    SLAMMapStore& store = m_Backend->mapStore();
    const SLAMMapSnapshot* snapshot = store.acquireSnapshot(m_Map, m_ReaderBit, nullptr);
    if (snapshot == nullptr)
    {
        // Nothing published: the map counts as empty.
        m_InitialMode = true;
        m_OwnKeyframes.clear();
        m_FramesSinceKeyframe = 0;
        store.releaseSnapshot(m_ReaderBit, nullptr, nullptr);
        // Initial mode has just been set, so insertKeyframe() treats this same frame as the map's
        // first keyframe.
        return true;
    }
    bool take = false;
    takeScale(snapshot->info.scale);
    // The map's two size counters: its points, then its keyframes.
    const uint64_t first = snapshot->info.pointCount, second = snapshot->info.keyframeCount;
    // Reaching either limit stops further keyframes. Negative limits are raised to 0 before the
    // unsigned comparison, and a limit of 0 makes the map full from the start.
    const bool full = first >= uint64_t(int64_t(settings.mapSizeLimit1 < 0 ? 0 : settings.mapSizeLimit1)) ||
                      second >= uint64_t(int64_t(settings.mapSizeLimit2 < 0 ? 0 : settings.mapSizeLimit2));
    if (!full)
    {
        // Horizontal field of view in degrees: a width of 640 with a focal length of 320 gives
        // about 90, so a turn of about 22.5 degrees makes frac 0.25.
        const float fov = 2.0f * std::atan2(m_Calibration.width, 2.0f * m_Calibration.focalX) * 180.0f / kCouplerHalfTurn;
        const NearestKeyframe nearest = nearestOwnKeyframe(cameraToWorld, *snapshot);
        // Movement is judged against scene depth: 0.2 at a mean depth of 2 gives 0.1. Without a
        // positive mean depth it counts as 0, which leaves the decision to the angle.
        const float rel = meanDepth > 0.0f ? nearest.distance / meanDepth : 0.0f;
        const float frac = (nearest.angle * 180.0f / kCouplerHalfTurn) / fov;
        // With a minimum of 5, the five frames after a keyframe only raise the counter from 0 to
        // 5, and the sixth is the first to be judged.
        if (uint64_t(m_FramesSinceKeyframe) >= settings.minFramesBetween)
        {
            const bool large = second >= uint64_t(int64_t(settings.largeMapSize < 0 ? 0 : settings.largeMapSize));
            const float distanceRatio = large ? settings.distanceRatioLarge : settings.distanceRatio;
            const float angleFraction = large ? settings.angleFractionLarge : settings.angleFraction;
            // A NaN reaches its threshold.
            take = !(rel < distanceRatio) || !(frac < angleFraction);
        }
        // Reset by the decision, not by the creator's acceptance, so a refused keyframe also
        // starts the waiting period again. The counter stands still while the map is full.
        m_FramesSinceKeyframe = take ? 0 : m_FramesSinceKeyframe + 1;
    }
    store.releaseSnapshot(m_ReaderBit, snapshot, nullptr);
    return take;
}

bool Coupler::decideKeyframe(const CameraFrameData& frame, const KitVector<SmartPtr<SharedImage>>& levels,
                             SharedImage* depth, const float* gravity, const float pose[12], float scale)
{
    float meanDepth = 0.0f;
    // Comes before the decision because both branches need its results: the initial one counts
    // m_Usable, the other uses the mean depth.
    if (!collectUsableFeatures(pose, scale, meanDepth))
        return false;
    bool take;
    if (m_InitialMode)
        take = int64_t(m_Usable.size()) >= int64_t(m_Settings->minInitialPoints);
    else
    {
        float cameraToWorld[12];
        InvertRigidPose(pose, cameraToWorld);
        take = snapshotWantsKeyframe(cameraToWorld, meanDepth);
    }
    if (take || m_ForceKeyframe)
    {
        insertKeyframe(frame, levels, depth, gravity, pose);
        // A forced keyframe gets one attempt: the flag is cleared even if the creator refused it.
        m_ForceKeyframe = false;
    }
    return true;
}

void Coupler::insertKeyframe(const CameraFrameData& frame, const KitVector<SmartPtr<SharedImage>>& levels,
                             SharedImage* depth, const float* gravity, const float pose[12])
{
    // The frame as the creator takes it is built only for a keyframe.
    SLAMFrameInput input;
    if (!MakeSLAMFrameInput(frame, levels.size(), depth, gravity, input))
        return;
    if (m_InitialMode)
    {
        const KeyframeHandle h =
            m_Creator->addInitialKeyframeFromTarget(m_Map, input, pose, m_Usable, nullptr, m_Statistics, false, true);
        // On an invalid handle initial mode stays on, so a later frame can try again.
        if (h.idValid())
        {
            m_KeyframesAdded.fetch_add(1, std::memory_order_acq_rel);
            m_InitialMode = false;
            // Must come before the pose is scaled below, which divides by the new m_MapScale.
            takeScale(m_Creator->scale());
            // In the map's units, as the later poses come.
            float scaled[12];
            std::memcpy(scaled, pose, sizeof(scaled));
            for (int k = 9; k < 12; ++k)
                scaled[k] /= m_MapScale;
            rememberKeyframe(h, scaled);
        }
        return;
    }
    // Features of the target bring no measurements of existing map points, so the candidate
    // carries only calibration and pose.
    const KitVector<MeasurementLogEntry> noMeasurements;
    const KitVector<Vec2> noPositions;
    const KitVector<MapPointHandle> noHandles;
    SmartPtr<KeyframeCandidate> candidate(new KeyframeCandidate(noMeasurements, noPositions, noHandles,
                                                                m_Calibration, -1, pose, nullptr, 1.0f, 0, -1.0f));
    // The usable features go with it: where the map has no point yet, they
    // become its points.
    const KeyframeHandle h = m_Creator->addKeyframe(m_Map, input, *candidate, m_Statistics, false, &m_Usable);
    if (h.idValid())
    {
        m_KeyframesAdded.fetch_add(1, std::memory_order_acq_rel);
        rememberKeyframe(h, pose);
    }
}

void Coupler::rememberKeyframe(KeyframeHandle handle, const float worldToCamera[12])
{
    OwnKeyframe& kept = m_OwnKeyframes.emplace_back();
    kept.handle = handle;
    // Stored inverted, so that nearestOwnKeyframe() can read the camera centre and the viewing
    // axis directly.
    InvertRigidPose(worldToCamera, kept.cameraToWorld);
}

NearestKeyframe Coupler::nearestOwnKeyframe(const float cameraToWorld[12], const SLAMMapSnapshot& snapshot)
{
    // The creator forgets what the snapshot shows only when asked: its own
    // query is not run here.
    m_Creator->forgetShown(snapshot);
    const SnapshotKeyframeTable& table = snapshot.keyframes;
    // Runs from the end, so that erasing entry i moves only entries already visited.
    for (uint64_t i = m_OwnKeyframes.size(); i-- > 0;)
    {
        OwnKeyframe& own = m_OwnKeyframes[i];
        bool shown = false;
        for (uint64_t slot = 0; slot < table.slotCount() && !shown; ++slot)
        {
            const SnapshotKeyframe* keyframe = table.at(slot).get();
            // The id has to match; the slot is compared only if the remembered handle has a valid
            // one.
            shown = keyframe != nullptr && keyframe->handle.id == own.handle.id &&
                    (!own.handle.slotValid() || keyframe->handle.slot == own.handle.slot);
        }
        own.seen = own.seen || shown;
        // Misses count only until the first showing. A keyframe never shown is dropped at its 31st
        // miss; one that was shown goes at the first snapshot without it.
        own.misses = shown || own.seen ? 0 : own.misses + 1;
        // Gone from the map (dropped), or never shown while its command
        // should long have run (refused): forgotten.
        if (!shown && (own.seen || own.misses > kOwnKeyframeMisses))
            m_OwnKeyframes.erase(m_OwnKeyframes.begin() + int64_t(i));
    }
    float best = 1e20f;
    const float* axis = nullptr;
    // Nearest means nearest in position; the angle is then measured to that same keyframe, even if
    // another one looks in a closer direction. Squared distances suffice for comparing, and the
    // root is taken once at the end.
    for (const OwnKeyframe& own : m_OwnKeyframes)
    {
        const float* c = own.cameraToWorld + 9;
        const float d[3] = {c[0] - cameraToWorld[9], c[1] - cameraToWorld[10], c[2] - cameraToWorld[11]};
        const float squared = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        if (squared < best)
        {
            best = squared;
            axis = own.cameraToWorld;
        }
    }
    NearestKeyframe answer;
    // With no own keyframe left, the answer is a huge distance and a half turn, values meant to
    // reach the thresholds so that a new keyframe is taken.
    if (axis == nullptr)
    {
        answer.distance = 1e20f;
        answer.angle = kCouplerHalfTurn;
        return answer;
    }
    // The viewing axes: the third columns of the camera-to-world rotations.
    const float dot = cameraToWorld[2] * axis[2] + cameraToWorld[5] * axis[5] + cameraToWorld[8] * axis[8];
    answer.distance = std::sqrt(best);
    // Rounding can push the product of two unit axes slightly past 1, where acos gives NaN, and
    // the caller counts a NaN as having reached its threshold.
    answer.angle = std::acos(std::clamp(dot, -1.0f, 1.0f));
    return answer;
}
}
