/*
 * Each camera frame is turned into one front end input, run through the front end, and its results
 * kept for the node and other trackers to read. processFrame sets the order: takeInputs applies
 * what other threads asked for, MakeSLAMFrameInput builds the input, the front end tracks it, the
 * back end may receive it, and keepTrackedPoints stores the points and mask. Requests from other
 * threads wait in atomics or under m_ShareLock until a frame picks them up, so nothing changes in
 * the middle of a frame. start must come before attachMapper, which refuses to work without a
 * front end.
 */
#include "Tracking/SLAMMapper/Hooks/SLAMTrackingCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/SLAMTracking/FrontEnd/FITReport.h"
#include "Tracking/SLAMTracking/FrontEnd/FrontEndKPILogger.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMFrontEnd.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMMapInitializer.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/DeviceKpiLog.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"

namespace VRIX
{
namespace
{
// A start that takes a target's pose: from a tracked target, or at its pose
// with depth.
bool StartsFromTarget(int32_t mode)
{
    return mode == SLAMMapInitializer::kInitFromTarget || mode == SLAMMapInitializer::kInitFromTargetPose;
}

// A depth image as metres per pixel (0 where nothing was measured); false
// for another format or no pixels.
bool DepthInMetres(const SharedImage& image, std::vector<float>& out)
{
    // Rows are read one by one because the image's stride may be wider than its pixels, while the
    // output is packed. Offsets are computed in 64 bits so that large images don't overflow an
    // int. A 16-bit value of 1500 becomes 1.5 metres, and 0 stays 0.
    const int32_t width = image.width(), height = image.height();
    const uint32_t format = image.format();
    if (image.pixels() == nullptr || width <= 0 || height <= 0 ||
        (format != kPixelFormatDepthFloat && format != kPixelFormatDepthUShort))
        return false;
    out.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* row = image.pixels() + static_cast<int64_t>(y) * image.stride();
        float* to = out.data() + static_cast<int64_t>(y) * width;
        if (format == kPixelFormatDepthFloat)
            std::memcpy(to, row, static_cast<size_t>(width) * sizeof(float));
        else
            for (int32_t x = 0; x < width; ++x)
            {
                uint16_t millimetres;
                std::memcpy(&millimetres, row + 2 * x, 2);
                to[x] = static_cast<float>(millimetres) * 0.001f;
            }
    }
    return true;
}
}

// Unusable depth is not a failure: the input then simply carries no depth and the result is still
// true. A false result can come after nothing was written to the input, as both failing checks
// stand before the first assignment.
bool MakeSLAMFrameInput(const CameraFrameData& frame, uint64_t levelCount, SharedImage* depth, const float* gravity,
                        SLAMFrameInput& input)
{
    if (frame.levelCount() < 1 || levelCount == 0)
        return false;
    // The limit is applied while the count is still 64 bits wide, so a huge count can't turn
    // negative in the cast.
    const int32_t levels = static_cast<int32_t>(std::min<uint64_t>(levelCount, ImagePyramid::kMaxLevels));
    auto pyramid = std::make_shared<ImagePyramid>(levels);
    if (!pyramid->build(frame.level(0), true, 16, frame.lastProcessedTime()))
        return false;
    input.image.wrap(pyramid->level(0).pixels(), pyramid->level(0).bufferSize(), pyramid->level(0).stride());
    input.image.resize(pyramid->level(0).size(), 1, false);
    // input.image was given the pixels of this pyramid's level 0, so the input also shares
    // ownership of the pyramid and keeps those pixels alive as long as itself.
    input.pyramid = pyramid;
    input.cameraTime = frame.levelTimestamp(0);
    if (depth != nullptr)
    {
        auto metres = std::make_shared<std::vector<float>>();
        if (DepthInMetres(*depth, *metres))
        {
            input.depthWidth = depth->width();
            input.depthHeight = depth->height();
            input.depth = metres;
        }
    }
    if (gravity != nullptr)
    {
        // The flag tells a given gravity from an absent one. The caller's array must hold as many
        // floats as input.accelerometer, since the copy takes its size from there.
        input.hasAccelerometer = true;
        std::memcpy(input.accelerometer, gravity, sizeof(input.accelerometer));
    }
    return true;
}

// The holder must not be null, because its configuration is read here for the device log. The
// front end is left to start(), and until then most calls return early or give defaults.
SLAMTrackingCore::SLAMTrackingCore(SlamContext* holder)
    : m_Holder(holder),
      m_KpiLog(new FrontEndKPILogger(holder)),
      m_FitReport(new FITReport(holder)),
      m_DeviceLog(new DeviceKpiLog(holder->configuration().kpi))
{
}

// The front end goes first because it was given plain pointers to the loggers, the map store and
// the keyframe creator. The keyframe creator, built on the back end, is let go before it. The
// device log is closed explicitly, so that it ends here even if someone else still holds a
// reference.
SLAMTrackingCore::~SLAMTrackingCore()
{
    m_FrontEnd.reset();
    m_KeyframeCreator = nullptr;
    m_Backend = nullptr;
    m_DeviceLog->close();
    m_DeviceLog = nullptr;
}

// Calling it again keeps the existing front end and its map, as the building happens just once.
bool SLAMTrackingCore::start()
{
    if (!m_FrontEnd)
    {
        m_FrontEnd = std::make_unique<SLAMFrontEnd>(m_KpiLog.get(), m_FitReport.get(), m_Holder.get());
        m_FrontEnd->init();
        m_FrontEnd->setMapName(m_MapName, -1);
    }
    return true;
}

bool SLAMTrackingCore::setCalibration(const CameraCalibration& calibration)
{
    m_Calibration = calibration;
    if (m_FrontEnd)
        m_FrontEnd->setCalibration(m_Calibration);
    if (m_KeyframeCreator)
        m_KeyframeCreator->setCalibration(m_Calibration);
    return true;
}

// All checks come before the first assignment, which is what leaves an earlier attachment intact
// on failure. m_Backend holds the back end while the front end uses the addresses of its map store
// and command interface.
bool SLAMTrackingCore::attachMapper(SLAMMapper* mapper)
{
    SLAMMapperCore* core = mapper != nullptr ? mapper->core() : nullptr;
    SLAMMapperBackend* backend = core != nullptr ? core->backend() : nullptr;
    if (backend == nullptr || !m_FrontEnd)
        return false;
    m_Backend = backend;
    m_KeyframeCreator = new KeyframeCreator(backend, m_Holder.get());
    // A calibration set before the attachment found no keyframe creator to go to, so the stored
    // one is handed over here.
    m_KeyframeCreator->setCalibration(m_Calibration);
    m_FrontEnd->attachMapStore(&backend->mapStore());
    m_FrontEnd->attachKeyframeInserter(m_KeyframeCreator.get());
    m_FrontEnd->setCommandInterface(&backend->commandInterface());
    return true;
}

bool SLAMTrackingCore::isMapReady() const
{
    if (!m_Backend || !m_FrontEnd)
        return false;
    SLAMMapStore& store = m_Backend->mapStore();
    // The handle is loaded once, so that both the lookup and the snapshot test concern the same
    // map even if another thread switches it meanwhile.
    const MapHandle map = m_ActiveMap.load(std::memory_order_acquire);
    if (store.findMap(map) == nullptr)
        return false;
    // Held and readable: before the store's first publication of the map a
    // frame would find no snapshot and start a map of its own.
    const int32_t reader = m_FrontEnd->getClientId();
    const SLAMMapSnapshot* snapshot = store.acquireSnapshot(map, reader, nullptr);
    if (snapshot == nullptr)
        return false;
    // The snapshot was taken just as a test and must be given back under the same reader id it was
    // acquired with.
    store.releaseSnapshot(reader, snapshot, nullptr);
    return true;
}

// Runs on the worker before the frame's input is built, and needs a front end. The handle is
// passed on when it differs from the last one applied; the other settings are passed on when their
// flags are set.
void SLAMTrackingCore::takeInputs()
{
    const MapHandle map = m_ActiveMap.load(std::memory_order_acquire);
    if (map != m_AppliedMap)
    {
        m_FrontEnd->setMapHandle(map);
        m_AppliedMap = map;
    }
    // The flag is cleared before the value is read, while setMappingEnabled writes the value
    // before the flag. A change arriving between the two steps is therefore either read now or
    // leaves the flag set for the next frame. Read the other way round, a change could be lost.
    if (m_MappingChanged.exchange(false, std::memory_order_acq_rel))
        m_FrontEnd->setKeyframeCreationEnabled(m_Mapping.load(std::memory_order_acquire) ? 1 : 0);
    // Several requests made between two frames collapse into one keyframe request.
    if (m_KeyframeRequest.exchange(false, std::memory_order_acq_rel))
        m_FrontEnd->requestKeyframe();
    KitLockGuard<KitMutex> guard(m_ShareLock);
    // Name and tag are taken under one lock, so a key being set on another thread can't be seen
    // half changed. The tag keeps its low 16 bits.
    if (m_KeyChanged)
    {
        m_MapName = m_KeyName;
        m_MapTag = static_cast<uint16_t>(m_KeyTag);
        m_FrontEnd->setMapName(m_MapName, -1);
        m_KeyChanged = false;
    }
    if (m_HintPending)
    {
        m_FrontEnd->setPriorHint(m_PoseHint);
        m_HintPending = false;
    }
}

void SLAMTrackingCore::processFrame(const CameraFrameData& frame, const KitVector<SmartPtr<SharedImage>>& levels,
                                    SharedImage* depth, SharedImage* colour, const float* prior,
                                    const TargetPoseRecord* target, const float* gravity)
{
    if (m_FrontEnd && m_Holder->configuration().frontEnd.trackingEnabled == 0)
    {
        KitLockGuard<KitMutex> guard(m_ShareLock);
        m_Correspondences.resize(0);
        return;
    }
    if (!m_FrontEnd || m_Holder->configuration().trackerEnabled == 0 || levels.empty() || frame.levelCount() < 1)
        return;
    takeInputs();

    SLAMFrameInput input;
    // The time is taken and reset together, so a later frame whose depth time was not set can't
    // inherit this one. That holds even when building the input fails just below.
    const KitTimestamp depthTime = m_DepthTime;
    m_DepthTime = KitTimestamp();
    if (!MakeSLAMFrameInput(frame, levels.size(), depth, gravity, input))
        return;
    if (input.depth)
        input.depthTime = depthTime;
    // Kept by reference: the keyframe creator hands it on when its settings
    // keep colour.
    input.colour = colour;
    if (target != nullptr)
    {
        // The observation is a copy of the target, laid out as nine rotation values followed by
        // three of translation, at indices 9 to 11. The caller's record need not outlive this
        // call.
        auto observation = std::make_shared<TargetObservation>();
        std::memcpy(observation->pose, target->rotation, 9 * sizeof(float));
        std::memcpy(observation->pose + 9, target->translation, 3 * sizeof(float));
        observation->tracked = target->poseFlag;
        for (const CorrespondenceEntry& e : target->values)
            observation->keypoints.pushBack(TargetObservationPoint{{e.X, e.Y, e.Z}, {e.u, e.v}, e.extra});
        input.target = observation;
    }
    m_FrontEnd->processFrame(input, prior);
    // The back end's frame consumers (the line task, depth fusion) take
    // the frames tracked against the map (states 1-4) with their pose and
    // state: the line task's selector keeps any frame it is offered, and a
    // lost, approximated or initialising frame's pose is not its image's.
    const int32_t tracked = m_FrontEnd->state();
    // levels[0] exists here because an empty list has already returned.
    if (m_Backend && tracked >= 1 && tracked <= 4)
        m_Backend->forwardFrame(m_FrontEnd->mapHandle(), depth, levels[0].get(), m_FrontEnd->cameraPose(),
                                tracked);

    // The state has to be stored before keepTrackedPoints runs, since that asks isTracking(),
    // which reads this atomic. Stored later, the points would be judged by the previous frame's
    // state.
    m_State.store(m_FrontEnd->state(), std::memory_order_release);
    m_PoseScale.store(m_FrontEnd->mapScale(), std::memory_order_release);
    const PoseTracker* tracker = m_FrontEnd->mapTracker();
    // The pending flag is renewed with each processed frame, but the pose is copied only when
    // there is a correction. A reader must check the flag first, as the pose may be an older one.
    m_Correction.pending = tracker != nullptr && tracker->corrected();
    if (m_Correction.pending)
        std::memcpy(m_Correction.pose, tracker->correction(), sizeof(m_Correction.pose));
    keepTrackedPoints();
}

void SLAMTrackingCore::keepTrackedPoints()
{
    const PoseTracker* tracker = m_FrontEnd->mapTracker();
    const int32_t level = m_FrontEnd->frameResult().trackingLevel;
    // A frame the map tracker held (also through a relocaliser's candidate);
    // an approximated one has no level of its own.
    const bool tracked = tracker != nullptr && isTracking() && level >= 0 && level < MapPointTracker::kLevels;
    // This points into the tracker's own list rather than copying it, so it is used within this
    // call and not kept.
    const KitVector<PointMeasurement>* points = tracked ? &tracker->pointTracker().levelMeasurements(level) : nullptr;

    m_CoverageWidth = static_cast<int32_t>(m_Calibration.width) / 2;
    m_CoverageHeight = static_cast<int32_t>(m_Calibration.height) / 2;
    // With no tracked level or no calibrated size the mask counts as not kept, and coverageMask()
    // then returns null although old bytes may remain in the buffer.
    m_CoverageKept = points != nullptr && m_CoverageWidth > 0 && m_CoverageHeight > 0;
    if (m_CoverageKept)
    {
        m_Coverage.resize(static_cast<uint64_t>(m_CoverageWidth) * static_cast<uint64_t>(m_CoverageHeight));
        std::memset(m_Coverage.data(), 0, m_Coverage.size());
        // The bounds start inverted, so an empty list leaves umin above umax. That case, and a
        // single point with its zero extents, gives an area of 0 and so the default square.
        float umin = 3.4028235e38f, vmin = 3.4028235e38f, umax = -3.4028235e38f, vmax = -3.4028235e38f;
        for (const PointMeasurement& p : *points)
        {
            umin = std::min(umin, p.x);
            umax = std::max(umax, p.x);
            vmin = std::min(vmin, p.y);
            vmax = std::max(vmax, p.y);
        }
        const float pixels = float(m_Calibration.width) * float(m_Calibration.height);
        // The extents are in normalised image units. Extents of 1.0 by 0.75 in a 640 by 480 frame
        // give 0.75 * 307200 = 230400, for which coverageCellSide returns 160.
        const float area = umin < umax && vmin < vmax ? (umax - umin) * (vmax - vmin) * pixels : 0.0f;
        const int32_t side = coverageCellSide(area);
        for (const PointMeasurement& p : *points)
        {
            const float fx = m_Calibration.focalX * p.x + m_Calibration.principalX;
            const float fy = m_Calibration.focalY * p.y + m_Calibration.principalY;
            // Compared in floats: a point far off the image is never
            // converted.
            if (!(fx > -1e6f && fx < 1e6f && fy > -1e6f && fy < 1e6f))
                continue;
            // The range test above is written in negated form so that NaN fails it too, leaving
            // just values that fit an int for these casts.
            const int32_t px = static_cast<int32_t>(fx), py = static_cast<int32_t>(fy);
            // The point is in full resolution pixels and the mask in half, so one halving serves
            // both the position and the centring. With px 100 and side 8, left is 46 and the
            // square covers columns 46 to 53, around mask pixel 50.
            const int32_t left = (px - side) / 2, top = (py - side) / 2;
            // Clipping to the mask keeps the memset inside the buffer. A square wholly beside the
            // mask ends with x0 not below x1 and the row loop doesn't run.
            const int32_t x0 = std::max(left, 0), x1 = std::min(left + side, m_CoverageWidth);
            const int32_t y0 = std::max(top, 0), y1 = std::min(top + side, m_CoverageHeight);
            for (int32_t y = y0; y < y1 && x0 < x1; ++y)
                std::memset(m_Coverage.data() + static_cast<int64_t>(y) * m_CoverageWidth + x0, 1,
                            static_cast<size_t>(x1 - x0));
        }
    }

    // The lock is taken only now because the mask belongs to the worker. Other threads wait just
    // while the list is copied. Name and points change under the same lock, so correspondencesFor
    // can't match one map's name with another's points.
    KitLockGuard<KitMutex> guard(m_ShareLock);
    m_SharedMapName = m_MapName;
    m_Correspondences.resize(0);
    if (points != nullptr)
        for (const PointMeasurement& p : *points)
            m_Correspondences.pushBack(CorrespondenceEntry{p.world[0], p.world[1], p.world[2], p.x, p.y, 0.0f});
}

int32_t SLAMTrackingCore::coverageCellSide(float area)
{
    // The negated test sends NaN to the default as well as zero and negative areas; infinity is
    // caught by the second test.
    if (!(area > 0.0f) || !std::isfinite(area))
        return 8;
    // A bounding box larger than any frame still marks a bounded square.
    return static_cast<int32_t>(std::min(std::sqrt(area / 9.0f) + 0.5f, 65536.0f));
}

// Asks the front end directly rather than the published state, so it belongs on the worker's
// thread.
bool SLAMTrackingCore::isInitialising() const
{
    return m_FrontEnd && m_FrontEnd->state() == SLAMFrontEnd::kInitialising;
}

const float* SLAMTrackingCore::initPose() const
{
    return m_FrontEnd ? m_FrontEnd->initialiserPose() : m_Identity;
}

// Judges by the state published after the last processed frame, so during a frame it still answers
// for the previous one until m_State is stored.
bool SLAMTrackingCore::isTracking() const
{
    const int32_t s = state();
    return m_FrontEnd && s >= 1 && s <= SLAMFrontEnd::kRelocalised;
}

const float* SLAMTrackingCore::trackedPose() const
{
    return m_FrontEnd ? m_FrontEnd->cameraPose() : m_Identity;
}

// Falls back in steps: the tracker's smoothed pose, then the camera pose when there is no map
// tracker, then identity before start.
const float* SLAMTrackingCore::smoothedPose() const
{
    const PoseTracker* tracker = m_FrontEnd ? m_FrontEnd->mapTracker() : nullptr;
    return tracker != nullptr ? tracker->smoothedPose() : trackedPose();
}

bool SLAMTrackingCore::waitsForTarget() const
{
    return m_FrontEnd && StartsFromTarget(m_FrontEnd->initialisationMode()) && !m_FrontEnd->trackedAgainstMap();
}

// It can't be true together with waitsForTarget, since the two need opposite answers from
// trackedAgainstMap. A map started from a target, tracked once and now in state 0 gives true here
// and false there.
bool SLAMTrackingCore::recoversFromTarget() const
{
    return m_FrontEnd && StartsFromTarget(m_FrontEnd->initialisationMode()) && m_FrontEnd->trackedAgainstMap() &&
           state() == SLAMFrontEnd::kNotTracking;
}

void SLAMTrackingCore::setMappingEnabled(bool enabled)
{
    m_Mapping.store(enabled, std::memory_order_release);
    m_MappingChanged.store(true, std::memory_order_release);
}

bool SLAMTrackingCore::setTargetIds(const KitVector<KitByteArray>& ids)
{
    KitLockGuard<KitMutex> guard(m_ShareLock);
    return m_TargetIds.assign(ids);
}

bool SLAMTrackingCore::setMarkerNames(const KitVector<KitString>& names)
{
    KitLockGuard<KitMutex> guard(m_ShareLock);
    return m_MarkerNames.assign(names);
}

void SLAMTrackingCore::targetIds(KitVector<KitByteArray>& out) const
{
    KitLockGuard<KitMutex> guard(m_ShareLock);
    out.assign(m_TargetIds);
}

void SLAMTrackingCore::markerNames(KitVector<KitString>& out) const
{
    KitLockGuard<KitMutex> guard(m_ShareLock);
    out.assign(m_MarkerNames);
}

// Both halves come from one load, so id and generation belong to the same map. A handle of
// 0x00020005 gives id 5 and generation 2. Either pointer may be null.
void SLAMTrackingCore::activeMap(uint16_t* id, uint16_t* generation) const
{
    const MapHandle handle = m_ActiveMap.load(std::memory_order_acquire);
    if (id != nullptr)
        *id = static_cast<uint16_t>(handle & 0xFFFFu);
    if (generation != nullptr)
        *generation = static_cast<uint16_t>(handle >> 16);
}

void SLAMTrackingCore::setActiveMap(uint16_t id, uint16_t generation)
{
    m_ActiveMap.store(MakeMapHandle(id, generation), std::memory_order_release);
}

// The worker takes the key at its next processed frame, and until then mapName() and mapTag() give
// the old values. Of several calls between two frames, the last name wins, and a tag of -1 leaves
// the earlier tag in place.
void SLAMTrackingCore::setMapKey(const KitString& name, int32_t tag, const KitString& text)
{
    KitLockGuard<KitMutex> guard(m_ShareLock);
    m_KeyName = name;
    if (tag != -1)
        m_KeyTag = tag;
    m_KeyText = text;
    m_KeyChanged = true;
}

// Returns a copy made under the lock; a reference would be read after the lock was gone.
KitString SLAMTrackingCore::mapKeyText() const
{
    KitLockGuard<KitMutex> guard(m_ShareLock);
    return m_KeyText;
}

void SLAMTrackingCore::setPoseHint(const float pose[12])
{
    if (pose == nullptr)
        return;
    KitLockGuard<KitMutex> guard(m_ShareLock);
    // The size is that of the member array, all 12 floats, because the parameter is a mere pointer
    // despite its written bound.
    std::memcpy(m_PoseHint, pose, sizeof(m_PoseHint));
    m_HintPending = true;
}

bool SLAMTrackingCore::correspondencesFor(const KitString& name, KitVector<CorrespondenceEntry>& out) const
{
    // The name compared is the one stored with the points, not the key waiting to be applied.
    // After setMapKey the old name keeps matching until a frame stores points under the new one. A
    // match with no tracked points returns true and an empty list.
    KitLockGuard<KitMutex> guard(m_ShareLock);
    if (!m_SharedMapName.equals(name))
        return false;
    out.assign(m_Correspondences);
    return true;
}
}
