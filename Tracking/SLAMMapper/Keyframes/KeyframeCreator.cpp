/*
 * Turns camera frames into keyframes of a SLAM map and tells how far a camera stands from the
 * keyframes made so far. The first keyframe of an empty map is put in directly during a visit to
 * the map; the others are built, wrapped in a back-end command and either run on the calling
 * thread or queued. Between its making and its appearance in a snapshot a keyframe is kept in
 * m_Pending, so that the distance query can already count it. m_Pending, the dump counter and the
 * group-miss flag are shared and guarded by m_PendingLock. Keyframes take m_Calibration as it
 * stands when they are made, so the calibration has to be set first. Poses are 12 floats, the
 * rotation by rows and then the translation; creation takes them world to camera, the distance
 * query camera to world.
 */
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/KeyframeCandidate.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMInitializer.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMMapper/Backend/DepthKeyframeCommands.h"
#include "Tracking/SLAMMapper/Backend/KeyframeCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCallDump.h"
#include "Tracking/SLAMPackages/Hooks/KeyframeInput.h"
#include "Tracking/SLAMTracking/Keypoints/NewPointDetector.h"

namespace VRIX
{
namespace
{
// Hears the result of a command run at once.
class CommandResult final : public MapCommandListener
{
public:
    void commandFinished(MapCommand*, int32_t code) override { result = code; }
    // Stays 0 until the command reports; queue() accepts only 1, so a command that reports nothing
    // counts as failed.
    int32_t result = 0;
};

bool AllFiniteValues(const float* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// The camera-to-world form of a world-to-camera pose: R^T, then -R^T t.
void CameraToWorld(const float pose[12], float out[12])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = pose[3 * c + r];
    // Component r of the result uses column r of R. With R the identity and t = (0, 0, 2) the
    // camera centre is (0, 0, -2).
    for (int r = 0; r < 3; ++r)
        out[9 + r] = -(pose[r] * pose[9] + pose[3 + r] * pose[10] + pose[6 + r] * pose[11]);
}

float SquaredDistance(const float a[3], const float b[3])
{
    const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

}

// The mean depth of the new points and the converged ones together, each point weighing the same.
// New depths of 1, 2 and 3 with two converged points of mean 4 give (6 + 2 * 4) / 5 = 2.8. With no
// point counted, the length of the translation stands in: t = (0, 3, 4) gives 5.
float KeyframeSceneDepth(const KeyframeCandidate& candidate)
{
    float sum = 0;
    uint64_t counted = 0;
    // Element 0 must not be touched when the list is empty; sum and counted then keep their zeros
    // and the converged points alone decide.
    if (!candidate.newPoints.empty())
        SumPointDepths(candidate.pose, candidate.newPoints[0].worldPoint, candidate.newPoints.size(),
                       sizeof(NewMapPointRecord), sum, counted);
    const uint64_t total = counted + candidate.convergedCount;
    const float* t = candidate.pose + 9;
    float depth = total > 0 ? (sum + candidate.meanConvergedDepth * float(candidate.convergedCount)) / float(total)
                            : std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    // A camera at the origin with no points would give 0, which is replaced by 1 so that the
    // command does not get a scene scale of zero.
    return depth == 0.0f ? 1.0f : depth;
}

// Rebuilds, from what the candidate stored, the tracking result that the add-keyframe command
// takes: new points, sightings of map points, and the points expected but not searched. Entries
// with values that are not finite are dropped one by one; the rest of the candidate still counts.
SmartPtr<SharedTrackingResult> CandidateTrackingResult(const KeyframeCandidate& candidate)
{
    SmartPtr<SharedTrackingResult> result(new SharedTrackingResult());
    for (const NewMapPointRecord& record : candidate.newPoints)
    {
        if (!AllFiniteValues(record.worldPoint, 3))
            continue;
        NewMapPoint point;
        std::memcpy(point.referencePixel, record.firstPixel, sizeof(point.referencePixel));
        std::memcpy(point.referenceNormalised, record.firstNormalized, sizeof(point.referenceNormalised));
        std::memcpy(point.newPixel, record.latestPixel, sizeof(point.newPixel));
        std::memcpy(point.newNormalised, record.latestNormalized, sizeof(point.newNormalised));
        std::memcpy(point.position, record.worldPoint, sizeof(point.position));
        // The source word packs the handle's two 16-bit fields, the first in the low half:
        // 0x00020005 becomes {5, 2}.
        point.referenceKeyframe = KeyframeHandle{static_cast<uint16_t>(record.source & 0xFFFFu),
                                                 static_cast<uint16_t>(record.source >> 16)};
        result->newPoints.pushBack(point);
    }
    // What the frame measured of the map, and the map points it expected
    // but did not search, become the keyframe's sightings of them: without
    // them a keyframe would share no point with the keyframes before it but
    // its new ones, and adjustment could not tie it to them.
    for (const MeasurementLogEntry& entry : candidate.measurements)
    {
        // Other outcomes carry no sighting to hand on, so only entries marked as measured, with a
        // finite pixel and normalised position, become tracked points.
        if (entry.outcome != kMeasurementMeasured || !std::isfinite(entry.u) || !std::isfinite(entry.v) ||
            !std::isfinite(entry.x) || !std::isfinite(entry.y))
            continue;
        TrackedMapPoint seen;
        seen.point = entry.point;
        seen.image[0] = entry.u;
        seen.image[1] = entry.v;
        seen.normalised[0] = entry.x;
        seen.normalised[1] = entry.y;
        seen.status = TrackedMapPoint::kTracked;
        result->trackedPoints.pushBack(seen);
    }
    result->untrackedPoints.assign(candidate.remainingHandles);
    return result;
}

namespace
{
// The snapshot shows the pending keyframe: same id, and the same slot once
// the entry has one (a queued keyframe's entry has the id alone).
bool Shows(KeyframeHandle shown, KeyframeHandle pending)
{
    // A pending entry with id 7 and no slot matches a shown keyframe 7 in whatever slot; once the
    // entry has slot 2, a keyframe 7 in slot 3 no longer matches.
    return shown.id == pending.id && (!pending.slotValid() || shown.slot == pending.slot);
}
}

// Depth is the third camera coordinate, the third row of R times the point plus t's z. Points at
// or behind the camera plane are left out of both the sum and the count: with R the identity and
// t's z = 1, points at z = 2 and z = -3 have depths 3 and -2, giving sum 3 and counted 1.
void SumPointDepths(const float pose[12], const float* points, uint64_t count, uint64_t stride, float& sum,
                    uint64_t& counted)
{
    // Both outputs are overwritten, not added to, so totals over several lists have to be combined
    // by the caller.
    sum = 0;
    counted = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(points);
    for (uint64_t i = 0; i < count; ++i)
    {
        float p[3];
        // The stride is in bytes and spans a whole record, so that the points can be read from
        // inside larger structs; a stride of sizeof(float) * 3 would read a packed array.
        std::memcpy(p, bytes + i * stride, sizeof(p));
        const float depth = pose[11] + pose[6] * p[0] + pose[7] * p[1] + pose[8] * p[2];
        // A NaN or infinite depth would make the scene depth so.
        if (std::isfinite(depth) && depth > 0)
        {
            sum += depth;
            ++counted;
        }
    }
}

// Inside the map access lock, as the back end publishes: a new revision,
// so readers take this copy as the newest.
void KeyframeCreator::publish(SLAMMap& map)
{
    SLAMMap::markModified(&map, 0);
    m_Backend->mapStore().publishSnapshot(map.id());
}

KeyframeCreator::KeyframeCreator(SLAMMapperBackend* backend, SlamContext* context)
    : m_Backend(backend), m_Context(context), m_Detector(new NewPointDetector())
{
    if (context != nullptr)
        m_DepthObserver = new DepthSamplingObserver(&context->configuration().depthSampling);
}

void KeyframeCreator::setCalibration(const CameraCalibration& calibration)
{
    m_Calibration.assign(calibration);
}

// Drops the state tied to the map's former keyframes. The dump counter goes back to 0 as well, so
// the next dump is named number 000 again.
void KeyframeCreator::reset()
{
    KitLockGuard<KitMutex> guard(m_PendingLock);
    m_Pending.truncate(0);
    m_DumpCounter = 0;
    m_GroupMissReported = false;
}

bool KeyframeCreator::isEnabled() const
{
    return m_Backend && m_Backend->tasksEnabled();
}

uint64_t KeyframeCreator::pendingCount() const
{
    KitLockGuard<KitMutex> guard(m_PendingLock);
    return m_Pending.size();
}

void KeyframeCreator::forgetShown(const SLAMMapSnapshot& snapshot)
{
    const SnapshotKeyframeTable& table = snapshot.keyframes;
    KitLockGuard<KitMutex> guard(m_PendingLock);
    // Runs from the end, so that erasing entry i leaves the entries still to be visited where they
    // are. The break after the erase is needed too, because index i no longer names the entry
    // being compared.
    for (uint64_t i = m_Pending.size(); i-- > 0;)
        for (uint64_t slot = 0; slot < table.slotCount(); ++slot)
        {
            const SnapshotKeyframe* keyframe = table.at(slot).get();
            if (keyframe != nullptr && Shows(keyframe->handle, m_Pending[i].handle))
            {
                m_Pending.erase(i);
                break;
            }
        }
}

uint64_t KeyframeCreator::dumpCounter() const
{
    KitLockGuard<KitMutex> guard(m_PendingLock);
    return m_DumpCounter;
}

// The number is taken and advanced in one step under the lock, so two calls cannot draw the same
// one; the name is formatted after the lock is released.
std::string KeyframeCreator::nextDumpName()
{
    uint64_t number = 0;
    {
        KitLockGuard<KitMutex> guard(m_PendingLock);
        number = m_DumpCounter++;
    }
    return KeyframeCallDumpName(number);
}

// Stores the camera-to-world form, because nearestKeyframe reads the centre at offset 9 and the
// viewing axis from the third column, just as it does for the snapshot's keyframes.
void KeyframeCreator::remember(KeyframeHandle handle, const float worldToCamera[12])
{
    PendingKeyframe entry;
    entry.handle = handle;
    CameraToWorld(worldToCamera, entry.pose);
    KitLockGuard<KitMutex> guard(m_PendingLock);
    m_Pending.pushBack(entry);
}

// Prepares a first pose: picks the scale, makes the rotation orthonormal again and divides the
// translation by the scale. In mode 2 the scale is the translation's own length, so t = (0, 0, 2)
// gives scale 2 and t = (0, 0, 1), one map unit long; a zero translation is refused there. On
// false the contents of normalised must not be used.
bool KeyframeCreator::scaledPose(const float pose[12], float& scale, float normalised[12]) const
{
    const KeyframeScaleSettings& settings = m_Context->configuration().keyframeScale;
    scale = 1.0f;
    if (settings.scaleMode == 2)
        scale = std::sqrt(pose[9] * pose[9] + pose[10] * pose[10] + pose[11] * pose[11]);
    else if (settings.scaleMode == 1)
        scale = settings.fixedScale;
    // A scale of 0 would make the pose and the map's scale meaningless.
    if (!std::isfinite(scale) || !(scale > 0))
        return false;
    // Gram-Schmidt on the rows in order.
    float rows[3][3];
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            rows[r][c] = pose[3 * r + c];
        // Takes away the parts along the rows already done. With row 0 = (1, 0, 0), a row 1 of (1,
        // 3, 0) has dot 1, becomes (0, 3, 0) and is then normalised to (0, 1, 0).
        for (int k = 0; k < r; ++k)
        {
            const float dot = rows[r][0] * rows[k][0] + rows[r][1] * rows[k][1] + rows[r][2] * rows[k][2];
            for (int c = 0; c < 3; ++c)
                rows[r][c] -= dot * rows[k][c];
        }
        const float length = std::sqrt(rows[r][0] * rows[r][0] + rows[r][1] * rows[r][1] + rows[r][2] * rows[r][2]);
        // The unit row is written back to rows as well, since the projections of the later rows
        // count on unit length. A row of length 0 divides to NaN here and is caught by the finite
        // check at the end.
        for (int c = 0; c < 3; ++c)
            normalised[3 * r + c] = rows[r][c] = rows[r][c] / length;
    }
    for (int i = 9; i < 12; ++i)
        normalised[i] = pose[i] / scale;
    return AllFiniteValues(normalised, 12);
}

// Unlike the creation methods this takes a camera-to-world pose: its translation is the camera
// centre and its third column the viewing axis. An empty table or a mode above 3 returns the
// default answer. Pending entries that the snapshot turns out to show are erased on the way, so
// the query also changes m_Pending.
NearestKeyframe KeyframeCreator::nearestKeyframe(const float pose[12], const SLAMMapSnapshot& snapshot)
{
    NearestKeyframe answer;
    // Without a context the mode is 0, in which every keyframe is a candidate.
    const uint32_t mode = m_Context ? m_Context->configuration().keyframeCreation.nearestKeyframeMode : 0;
    const SnapshotKeyframeTable& table = snapshot.keyframes;
    if (table.liveCount() == 0 || mode > 3)
        return answer;
    const float* centre = pose + 9;
    bool restricted = false;
    if (mode == 2)
        for (uint64_t slot = 0; slot < table.slotCount(); ++slot)
            if (const SnapshotKeyframe* keyframe = table.at(slot).get())
                restricted = restricted || (keyframe->flags & Keyframe::kFlagLoaded) != 0;
    // One past the highest occupied slot, since the table can end in empty slots. With slots 0, 1
    // and 3 of 5 in use, last is 4 and mode 1 picks slot 3.
    uint64_t last = table.slotCount();
    while (last > 0 && !table.at(last - 1))
        --last;
    // The candidate set: every keyframe (0), the last (1), the online ones
    // of a map with loaded keyframes (2, restricted), the current group's (3).
    auto candidate = [&](uint64_t slot) -> const SnapshotKeyframe* {
        const SnapshotKeyframe* keyframe = table.at(slot).get();
        if (keyframe == nullptr)
            return nullptr;
        const bool wanted = mode == 0   ? true
                            : mode == 1 ? slot + 1 == last
                            : mode == 2 ? (keyframe->flags & Keyframe::kFlagLoaded) == 0
                                        : keyframe->group == snapshot.keyframeGroup;
        return wanted ? keyframe : nullptr;
    };
    // Whether a candidate shows the pending entry. Ids grow as keyframes are
    // made, so an entry newer than every candidate is shown by none without
    // a search (a counter that wrapped is searched).
    uint16_t newest = 0;
    // Reads newest by reference, so the loop over the snapshot has to fill it before the first
    // call; with newest still 0, pending ids above 0 would be called not shown without a search.
    auto shown = [&](KeyframeHandle pending, bool byIdOnly) {
        if (pending.id > newest)
            return false;
        for (uint64_t slot = 0; slot < table.slotCount(); ++slot)
        {
            const SnapshotKeyframe* keyframe = byIdOnly ? table.at(slot).get() : candidate(slot);
            if (keyframe != nullptr && (byIdOnly ? keyframe->handle.id == pending.id : Shows(keyframe->handle, pending)))
                return true;
        }
        return false;
    };
    // Held to the end of the query, because the pending entries are read and erased below and the
    // group-miss flag is read and set.
    KitLockGuard<KitMutex> guard(m_PendingLock);
    if (mode == 2 && !restricted)
    {
        // The farthest keyframe, squared: pending ones the snapshot does
        // not show, else the snapshot's own.
        float farthest = 0;
        bool any = false;
        for (uint64_t slot = 0; slot < table.slotCount(); ++slot)
            if (const SnapshotKeyframe* keyframe = table.at(slot).get())
            {
                newest = std::max(newest, keyframe->handle.id);
                if (m_Pending.empty())
                {
                    farthest = std::max(farthest, SquaredDistance(keyframe->pose.centre, centre));
                    any = true;
                }
            }
        // Backwards, so that an erase does not disturb the entries not yet visited.
        for (uint64_t i = m_Pending.size(); i-- > 0;)
        {
            if (shown(m_Pending[i].handle, true))
            {
                m_Pending.erase(i);
                continue;
            }
            farthest = std::max(farthest, SquaredDistance(m_Pending[i].pose + 9, centre));
            any = true;
        }
        answer.distance = any ? farthest : 0.0f;
        return answer;
    }
    // Nearest among the candidates (the first of equal distances wins),
    // then among the pending entries they do not show; the winner's viewing
    // axis is the third column of its camera-to-world rotation.
    float best = 1e20f;
    float axis[3] = {0, 0, 0};
    bool found = false;
    auto consider = [&](const float* at, const float* rotation) {
        const float d = SquaredDistance(at, centre);
        // Squared distances are enough to compare, which saves a root for each keyframe. A NaN
        // distance fails the test, so a keyframe with a broken pose cannot win.
        if (d < best)
        {
            best = d;
            axis[0] = rotation[2];
            axis[1] = rotation[5];
            axis[2] = rotation[8];
            found = true;
        }
    };
    for (uint64_t slot = 0; slot < table.slotCount(); ++slot)
        if (const SnapshotKeyframe* keyframe = candidate(slot))
        {
            newest = std::max(newest, keyframe->handle.id);
            consider(keyframe->pose.centre, keyframe->pose.rotationTransposed);
        }
    if (!found)
    {
        if (mode == 3)
        {
            // The group lost its keyframes: reported far once.
            if (!m_GroupMissReported)
                answer.distance = 1e20f;
            // Stays set until a candidate is found again or reset() runs, so a group that stays
            // without keyframes answers 1e20 once and the default distance after that.
            m_GroupMissReported = true;
        }
        return answer;
    }
    if (mode == 3)
        m_GroupMissReported = false;
    for (uint64_t i = m_Pending.size(); i-- > 0;)
    {
        if (shown(m_Pending[i].handle, false))
        {
            m_Pending.erase(i);
            continue;
        }
        consider(m_Pending[i].pose + 9, m_Pending[i].pose);
    }
    // The cosine between the camera's viewing axis and the winner's, both being third columns of
    // camera-to-world rotations.
    const float dot = pose[2] * axis[0] + pose[5] * axis[1] + pose[8] * axis[2];
    answer.distance = std::sqrt(best);
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos returns
    // NaN. The angle is in radians: 0 for equal axes, about 1.57 for perpendicular ones.
    answer.angle = std::acos(std::clamp(dot, -1.0f, 1.0f));
    return answer;
}

// Refuses null and listeners already known, so that finish() tells each listener once per
// keyframe.
bool KeyframeCreator::addListener(KeyframeCreatorListener* listener)
{
    if (listener == nullptr)
        return false;
    for (KeyframeCreatorListener* known : m_Listeners)
        if (known == listener)
            return false;
    return m_Listeners.pushBack(listener);
}

// The visitor writes a local that is read only after visitMap succeeded, so a map that cannot be
// visited counts as not initialised.
bool KeyframeCreator::isMapInitialised(MapHandle map)
{
    bool initialised = false;
    return m_Backend && m_Backend->visitMap(map, [&](SLAMMap& live) { initialised = live.committed(); }) &&
           initialised;
}

namespace
{
// How a new keyframe takes the frame's images: its colour only when the
// settings keep colour; shared frame images are referenced until the back
// end prepares the keyframe and copies them there (the tracking thread
// copies no pixels), else copied at once.
struct FrameImageUse
{
    // The colour pointer is borrowed from the frame, so this object must not outlive it. Without a
    // context there is no colour and the images are copied at once.
    FrameImageUse(SlamContext* context, const SLAMFrameInput& frame)
    {
        const KeyframeCreationSettings* settings =
            context != nullptr ? &context->configuration().keyframeCreation : nullptr;
        colour = settings != nullptr && settings->keepColourImage != 0 ? frame.colour.get() : nullptr;
        copyNow = settings != nullptr && settings->shareFrameImages != 0 ? 0 : 1;
    }
    SharedImage* colour = nullptr;
    // Sixty-four bits wide because makeKeyframe joins it with the group number in the upper half
    // of the same flags word.
    uint64_t copyNow = 1;
};
}

// False also for a map that cannot be visited, so queueTargetStart turns such a map away just as
// it does one that has keyframes.
bool KeyframeCreator::isMapEmpty(MapHandle map)
{
    bool empty = false;
    return m_Backend &&
           m_Backend->visitMap(map, [&](SLAMMap& live) { empty = live.keyframes.liveCount() == 0; }) && empty;
}

// Works on the live map, so call it from inside visitMap. The returned raw pointer relies on the
// reference the table took in add(), so it should not be kept beyond the visit.
Keyframe* KeyframeCreator::addToMap(SLAMMap& map, const SLAMFrameInput& frame, const float pose[12])
{
    if (!AllFiniteValues(pose, 12))
        return nullptr;
    const std::shared_ptr<const ImagePyramid> pyramid = BuildFramePyramid(frame);
    const FrameImageUse use(m_Context.get(), frame);
    SmartPtr<Keyframe> keyframe = map.keyframes.createKeyframe(pyramid.get(), nullptr, nullptr, use.colour,
                                                               m_Calibration, pose, nullptr, use.copyNow);
    if (!keyframe)
        return nullptr;
    keyframe->timestamp = KitTimestamp::now();
    if (!map.keyframes.add(keyframe))
        return nullptr;
    return keyframe.get();
}

// Nothing here keeps or frees the allocated record: ownership goes to the caller, through *slot in
// the public methods.
KeyframeInput* KeyframeCreator::makeInput(const SLAMFrameInput& frame, const float pose[12],
                                          KeyframeHandle handle) const
{
    auto* input = new KeyframeInput;
    // The built pyramid is shared and const, so the record gets a copy of its own; when no pyramid
    // can be built the record's stays unset.
    if (const std::shared_ptr<const ImagePyramid> pyramid = BuildFramePyramid(frame))
        input->pyramid = std::make_unique<ImagePyramid>(*pyramid);
    // The record carries the camera-to-world pose.
    const float* R = pose;
    const float* t = pose + 9;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            input->pose[3 * r + c] = R[3 * c + r];
    for (int r = 0; r < 3; ++r)
        input->pose[9 + r] = -(R[r] * t[0] + R[3 + r] * t[1] + R[6 + r] * t[2]);
    input->handle = handle;
    return input;
}

// Runs the listeners on the calling thread, in the order they were added and without m_PendingLock
// held. For a queued keyframe this can happen before the back end has put it into the map.
void KeyframeCreator::finish(MapHandle map, KeyframeHandle keyframe)
{
    for (KeyframeCreatorListener* listener : m_Listeners)
        listener->keyframeCreated(map, keyframe);
}

// Builds a keyframe from the map's table without adding it; that is left to the command it is
// given to. It is remembered as pending here, before the command is handed over, so that
// nearestKeyframe counts it from then on.
SmartPtr<Keyframe> KeyframeCreator::makeKeyframe(MapHandle map, const SLAMFrameInput& frame, const float pose[12],
                                                SharedImage* depth, bool currentGroup)
{
    SmartPtr<Keyframe> keyframe;
    if (!m_Backend || !AllFiniteValues(pose, 12))
        return keyframe;
    const std::shared_ptr<const ImagePyramid> pyramid = BuildFramePyramid(frame);
    if (!pyramid)
        return keyframe;
    const FrameImageUse use(m_Context.get(), frame);
    m_Backend->visitMap(map, [&](SLAMMap& live) {
        // The group rides in the upper half of the flags.
        const uint64_t group = currentGroup ? uint64_t(uint32_t(live.keyframes.groupNumber)) << 32 : 0;
        keyframe = live.keyframes.createKeyframe(pyramid.get(), nullptr, depth, use.colour, m_Calibration, pose,
                                                 nullptr, group | use.copyNow);
    });
    if (!keyframe)
        return keyframe;
    keyframe->timestamp = KitTimestamp::now();
    remember(keyframe->handle, pose);
    return keyframe;
}

// The last step of each command-based insertion: hands the command over, then logs and tells the
// listeners, but only if it was accepted. With wait the command has finished on return; without it
// the returned handle may have an id but no slot yet.
KeyframeHandle KeyframeCreator::queue(MapHandle map, MapCommand* command, const Keyframe& keyframe, bool wait)
{
    KeyframeHandle handle = keyframe.handle;
    if (wait)
    {
        // Run on this thread: the keyframe's handle afterwards is its own
        // again (with its slot, or invalid when the command rejected it).
        SmartPtr<CommandResult> listener(new CommandResult());
        // The local SmartPtr keeps the listener alive while the command runs, so its result can
        // still be read afterwards.
        command->setListener(listener.get());
        if (!m_Backend->runCommandNow(command) || listener->result != 1)
            return kNone;
        handle = keyframe.handle;
        if (!handle.idValid())
            return kNone;
    }
    // Queued, the back end's thread owns the keyframe now: the handle is
    // the one read before the hand-over.
    else if (!m_Backend->enqueueCommand(command, true))
        return kNone;
    if (InitializerLogger* logger = m_Logger != nullptr ? m_Logger : m_Backend->logger())
        logger->print("Adding keyframe %d", int(handle.id));
    finish(map, handle);
    return handle;
}

// Starts an empty map from a target's known points. The pose is scaled first and the same divisor
// is given to the command, so that the points can be brought to the units of the keyframe's pose.
KeyframeHandle KeyframeCreator::queueTargetStart(MapHandle map, const SLAMFrameInput& frame, const float pose[12],
                                                 const KitVector<TargetObservationPoint>& keypoints, bool keypointFlag,
                                                 bool wait)
{
    if (!isMapEmpty(map))
        return kNone;
    float scale = 1.0f;
    float normalised[12];
    if (!scaledPose(pose, scale, normalised))
        return kNone;
    m_Scale = scale;
    SmartPtr<Keyframe> keyframe = makeKeyframe(map, frame, normalised, nullptr);
    if (!keyframe)
        return kNone;
    // Every keypoint whose position is known becomes a point; the flag says
    // whether all of them carry the first flag or only the first.
    KitVector<KnownPoint> known;
    // A point needs both a finite 3D position and a finite normalised image position; one bad
    // keypoint is skipped without failing the call.
    for (const TargetObservationPoint& k : keypoints)
        if (AllFiniteValues(k.point, 3) && AllFiniteValues(k.normalized, 2))
            known.pushBack(KnownPoint{{k.point[0], k.point[1], k.point[2]}, k.normalized[0], k.normalized[1], 0});
    auto* command = new MapCommandAddInitialKeyframeFromTarget(m_Calibration, map, &m_Context->configuration(), 0);
    command->setKeyframe(keyframe.get());
    command->setScaleDivisor(m_Scale);
    command->setFirstFlagForAll(keypointFlag);
    command->setTargetPoints(&known);
    return queue(map, command, *keyframe, wait);
}

KeyframeHandle KeyframeCreator::queueKeyframe(MapHandle map, const SLAMFrameInput& frame,
                                              const KeyframeCandidate& candidate, bool wait,
                                              const KitVector<TargetObservationPoint>* knownPoints)
{
    // The candidate's pose goes in as it is, without scaledPose: later frames are already tracked
    // in map units, and dividing again would shift the keyframe.
    SmartPtr<Keyframe> keyframe = makeKeyframe(map, frame, candidate.pose, nullptr, true);
    if (!keyframe)
        return kNone;
    SmartPtr<SharedTrackingResult> result = CandidateTrackingResult(candidate);
    auto* command = new MapCommandAddKeyframe(m_Calibration, map, &m_Context->configuration(), 0);
    command->setKeyframe(keyframe.get(), nullptr);
    command->setTrackingResult(result.get());
    command->setSceneScale(KeyframeSceneDepth(candidate));
    command->setDetector(m_Detector.get());
    // A null list leaves the command without known points; a given one is passed on after
    // filtering, even if nothing of it is left.
    if (knownPoints != nullptr)
    {
        KitVector<KnownPoint> known;
        for (const TargetObservationPoint& k : *knownPoints)
            if (AllFiniteValues(k.point, 3) && AllFiniteValues(k.normalized, 2))
                known.pushBack(KnownPoint{{k.point[0], k.point[1], k.point[2]}, k.normalized[0], k.normalized[1], 0});
        command->setKnownPoints(&known);
    }
    return queue(map, command, *keyframe, wait);
}

KeyframeHandle KeyframeCreator::queueDepthKeyframe(MapHandle map, const SLAMFrameInput& frame,
                                                   const KeyframeCandidate& candidate, bool wait)
{
    // The frame's depth (checked by the caller) as the keyframe's own image.
    SmartPtr<SharedImage> depth(
        SharedImage::create(KitSize{frame.depthWidth, frame.depthHeight}, Keyframe::kDepthMeters, 16));
    if (!depth)
        return kNone;
    // Copied row by row because the image has its own stride, while the frame's depth is packed:
    // at width 4, row 2 starts at element 8.
    for (int32_t y = 0; y < frame.depthHeight; ++y)
        std::memcpy(depth->pixels() + int64_t(y) * depth->stride(),
                    frame.depth->data() + uint64_t(y) * uint64_t(frame.depthWidth),
                    sizeof(float) * size_t(frame.depthWidth));
    SmartPtr<Keyframe> keyframe = makeKeyframe(map, frame, candidate.pose, depth.get());
    if (!keyframe)
        return kNone;
    // Of the candidate only the pose is used on this path; the command gets an empty tracking
    // result instead of the candidate's points and measurements.
    SmartPtr<SharedTrackingResult> result(new SharedTrackingResult());
    auto* command = new MapCommandAddKeyframeWithDepth(m_Calibration, map, keyframe.get(), m_Detector.get(),
                                                       m_DepthObserver.get(), result.get(), false,
                                                       &m_Context->configuration(), 0);
    // Run at once, a keyframe needs 50 depth points unless the depth is
    // taken in at insertion (both switches), which wants every keyframe.
    const DepthSamplingSettings& sampling = m_Context->configuration().depthSampling;
    // With wait and both switches on the minimum is 0; with either one off it is 50. A queued
    // command keeps its own default.
    if (wait)
        command->minimumDepthPoints = sampling.sampleKeyframes != 0 && sampling.sampleAtInsertion != 0 ? 0 : 50;
    return queue(map, command, *keyframe, wait);
}

KeyframeHandle KeyframeCreator::addInitialKeyframe(MapHandle map, const SLAMFrameInput& frame, const float pose[12],
                                                   KeyframeInput** slot, SLAMTrackingResult& statistics)
{
    // Cleared before anything can fail, so a refused call leaves the caller with null and not an
    // old pointer.
    if (slot != nullptr)
        *slot = nullptr;
    // Written before any check, so that refused calls are recorded too, with the pose as passed in
    // and not the scaled one.
    if (m_Context && m_Context->configuration().keyframeCreation.dumpCalls != 0)
        WriteKeyframeCallDump(nextDumpName(), frame, pose, nullptr, map, false);
    if (!m_Backend)
        return kNone;
    float scale = 1.0f;
    float normalised[12];
    if (!scaledPose(pose, scale, normalised))
        return kNone;
    m_Scale = scale;
    // The first keyframe of an empty map goes in directly: there is nothing
    // yet for a command to check it against, and the map stays
    // uninitialised until its second keyframe.
    KeyframeHandle handle = kNone;
    m_Backend->visitMap(map, [&](SLAMMap& live) {
        // The emptiness test comes first, so that a map that already has keyframes is left with
        // its scale unchanged.
        if (live.keyframes.liveCount() != 0 || !SLAMMap::setScaleFactor(&live, scale))
            return;
        if (Keyframe* keyframe = addToMap(live, frame, normalised))
        {
            handle = keyframe->handle;
            publish(live);
        }
    });
    if (!handle.valid())
        return kNone;
    // Remembered with the scaled pose, in map units, so that distances to later cameras compare
    // like with like.
    remember(handle, normalised);
    if (slot != nullptr)
        *slot = makeInput(frame, normalised, handle);
    finish(map, handle);
    return handle;
}

KeyframeHandle KeyframeCreator::addInitialKeyframeFromTarget(MapHandle map, const SLAMFrameInput& frame,
                                                             const float pose[12],
                                                             const KitVector<TargetObservationPoint>& keypoints,
                                                             KeyframeInput** slot, SLAMTrackingResult& statistics,
                                                             bool keypointFlag, bool wait)
{
    if (slot != nullptr)
        *slot = nullptr;
    if (!m_Backend)
        return kNone;
    const KeyframeHandle handle = queueTargetStart(map, frame, pose, keypoints, keypointFlag, wait);
    // The caller's record of the keyframe once it is in the map (a queued
    // one has no slot yet), at the keyframe's own pose: in map units, as
    // every later frame's pose is.
    float scale = 1.0f;
    float normalised[12];
    // scaledPose gives the same result for the same pose, so the record matches the keyframe that
    // was made; the scale it returns here is not needed again.
    if (handle.valid() && slot != nullptr && scaledPose(pose, scale, normalised))
        *slot = makeInput(frame, normalised, handle);
    return handle;
}

KeyframeHandle KeyframeCreator::addKeyframe(MapHandle map, const SLAMFrameInput& frame,
                                            const KeyframeCandidate& candidate, SLAMTrackingResult& statistics,
                                            bool wait, const KitVector<TargetObservationPoint>* knownPoints)
{
    // This switch sends the call to the depth path before the dump is reached; that path takes no
    // known points and writes no dump.
    if (m_Context && m_Context->configuration().keyframeCreation.useDepthKeyframes != 0)
        return addKeyframeWithDepth(map, frame, candidate, statistics, wait);
    if (m_Context && m_Context->configuration().keyframeCreation.dumpCalls != 0)
        WriteKeyframeCallDump(nextDumpName(), frame, candidate.pose, &candidate, map, wait);
    return timedInsertion(statistics, [&] { return queueKeyframe(map, frame, candidate, wait, knownPoints); });
}

template<class Insert>
KeyframeHandle KeyframeCreator::timedInsertion(SLAMTrackingResult& statistics, Insert insert)
{
    if (!m_Backend)
        return kNone;
    // Only a keyframe that went in stores its time.
    m_InsertionTimer.start(true);
    const KeyframeHandle handle = insert();
    // Tests the id alone, since a queued keyframe has no slot yet and valid() would leave its time
    // out. With wait the time covers the whole command, otherwise only the building and the
    // hand-over.
    if (handle.idValid())
        statistics.keyframeInsertionTime = static_cast<float>(m_InsertionTimer.elapsedSeconds(true));
    return handle;
}

KeyframeHandle KeyframeCreator::addKeyframeWithDepth(MapHandle map, const SLAMFrameInput& frame,
                                                     const KeyframeCandidate& candidate,
                                                     SLAMTrackingResult& statistics, bool wait)
{
    // The product is formed in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the size
    // test, and the row copy in queueDepthKeyframe would read past the buffer.
    if (!frame.depth || frame.depthWidth <= 0 || frame.depthHeight <= 0 ||
        uint64_t(frame.depthWidth) * uint64_t(frame.depthHeight) > frame.depth->size())
        return kNone;
    return timedInsertion(statistics, [&] { return queueDepthKeyframe(map, frame, candidate, wait); });
}

// Empties the map and starts it again from this frame. newMap holds the old handle from the start,
// so each early return leaves the caller with a defined value.
void KeyframeCreator::restartMap(MapHandle map, const SLAMFrameInput& frame, const float pose[12],
                                 KeyframeInput** slot, SLAMTrackingResult& statistics, MapHandle& newMap)
{
    newMap = map;
    if (slot != nullptr)
        *slot = nullptr;
    if (!m_Backend)
        return;
    const uint16_t id = static_cast<uint16_t>(map & 0xFFFFu);
    SLAMMapStore& store = m_Backend->mapStore();
    bool reset = false;
    m_Backend->visitMap(map, [&](SLAMMap&) { reset = store.resetMap(id); });
    if (!reset)
        return;
    // Has to come after the map's reset and before the new first keyframe: entries left from the
    // old map would distort nearestKeyframe, and a later clear would forget the new keyframe.
    this->reset();
    uint16_t generation = 0;
    bool consistent = false;
    // The map keeps its id, the low 16 bits of the handle, but its generation is read again, so
    // that the first keyframe is added under the handle current after the reset.
    if (store.getGenerationState(id, generation, consistent))
        newMap = MakeMapHandle(id, generation);
    addInitialKeyframe(newMap, frame, pose, slot, statistics);
}
}
