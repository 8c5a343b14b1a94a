/*
 * Builds keyframes, holds them in a slot table and takes them out again. A keyframe either copies
 * its images when built or shares them until prepare swaps in its own copies. KeyframeTable gives
 * out ids under its lock, then add and remove keep the counters and the listener in step with the
 * slots. Every observation entry owns one reference to its point, given back by the destructor or
 * by the table's clear. The table's lock covers the id counter only.
 */
#include "Tracking/SLAMMap/Keyframe.h"

#include <cstring>
#include <utility>

#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/RecordedFrameSource.h"
#include "Tracking/SLAMMapper/Hooks/MapChangeListener.h"

namespace VRIX
{
namespace
{
// A deep copy of the image (same size, format and alignment); null when it
// cannot be had.
SmartPtr<SharedImage> CopyOf(const SharedImage& image)
{
    SmartPtr<SharedImage> copy(SharedImage::create(image.size(), image.format(), image.alignment()));
    if (!copy || !copy->copyFrom(image))
        return {};
    return copy;
}

// [R^T | -R^T t] of [R | t].
void Invert(const float pose[12], float out[12])
{
    // A pose is nine rotation values row by row, then three of translation. out must not be pose
    // itself, as the transposition would overwrite values still to be read; the second loop uses
    // the transposed rotation just written.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = pose[3 * j + i];
    for (int i = 0; i < 3; ++i)
        out[9 + i] = -(out[3 * i] * pose[9] + out[3 * i + 1] * pose[10] + out[3 * i + 2] * pose[11]);
}
}

// Writes the pose and its inverse together, so that rotationTransposed and centre match the
// rotation and translation. For a quarter turn about z with rows (0 -1 0), (1 0 0), (0 0 1) and t
// = (1, 2, 0), centre is (-2, 1, 0).
void KeyframePose::set(const float r[9], const float t[3])
{
    std::memcpy(rotation, r, sizeof(rotation));
    std::memcpy(translation, t, sizeof(translation));
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j)
            rotationTransposed[3 * i + j] = r[3 * j + i];
    for (int32_t i = 0; i < 3; ++i)
        centre[i] = -(rotationTransposed[3 * i] * t[0] + rotationTransposed[3 * i + 1] * t[1] +
                      rotationTransposed[3 * i + 2] * t[2]);
}

void KeyframePose::setFromMatrix(const float pose[12])
{
    set(pose, pose + 9);
}

void KeyframePose::matrix(float out[12]) const
{
    std::memcpy(out, rotation, sizeof(rotation));
    std::memcpy(out + 9, translation, sizeof(translation));
}

// Needs no arithmetic: set has already stored the inverse, which is laid out here as matrix lays
// out the pose.
void KeyframePose::inverseMatrix(float out[12]) const
{
    std::memcpy(out, rotationTransposed, sizeof(rotationTransposed));
    std::memcpy(out + 9, centre, sizeof(centre));
}

Keyframe::~Keyframe()
{
    // Gives back the references addObservationEntry took. After the table's clear the list is
    // empty, so none is released twice.
    for (const KeyframeObservation& entry : observations)
        ReleaseReference(entry.point);
    for (LineSegment* record : lineSegments)
        delete record;
}

LineSegment* Keyframe::addLineSegment(LineSegmentFeature* segment, const CameraCalibration& camera)
{
    // Listed last, so a failure at any step deletes the record and leaves the list as it was. On
    // success the keyframe owns the record and the caller only borrows it.
    auto* record = new LineSegment();
    if (!record->make(segment, camera) || !record->setCameraPose(pose, handle) ||
        !lineSegments.pushBack(record))
    {
        delete record;
        return nullptr;
    }
    return record;
}

bool Keyframe::removeLineSegment(LineSegment* record)
{
    for (uint64_t i = 0; i < lineSegments.size(); ++i)
        if (lineSegments[i] == record)
        {
            // A record in use stays, and the answer is the same false as for one that is not
            // listed.
            if (record->status == LineSegment::kStatusInUse)
                return false;
            lineSegments.erase(i);
            delete record;
            return true;
        }
    return false;
}

SmartPtr<Keyframe> Keyframe::build(const ImagePyramid* pyramidSource, const KitVector<SmartPtr<SharedImage>>* levels,
                                   SharedImage* depth, SharedImage* colour, const CameraCalibration& calibration,
                                   const float pose[12], KeyframeHandle handle, RecordedFrameSource* source,
                                   uint64_t flags)
{
    SmartPtr<Keyframe> keyframe(new Keyframe());
    keyframe->handle = handle;
    // The low byte of flags chooses copying now over sharing; createKeyframe reads the group from
    // the upper half.
    const bool now = (flags & 0xFF) != 0;
    // The level list serves only the sharing mode. Without it, pyramidSource is copied at once in
    // either mode, so nothing is left pending for the pyramid.
    if (!now && levels != nullptr && !levels->empty())
    {
        if (!(keyframe->pyramid = KeyframePyramid::wrap(*levels)))
            return {};
        keyframe->pyramidPending = 1;
    }
    else if (pyramidSource != nullptr && !(keyframe->pyramid = KeyframePyramid::copyOf(*pyramidSource)))
        return {};
    if (now)
    {
        // Copied now: the keyframe owns its pixels from the start.
        if (depth != nullptr && !(keyframe->depthImage = CopyOf(*depth)))
            return {};
        if (colour != nullptr && !(keyframe->colourImage = CopyOf(*colour)))
            return {};
        keyframe->prepared = 1;
    }
    else
    {
        // Shared with the tracker until the back end prepares the keyframe.
        keyframe->depthImage = depth;
        keyframe->colourImage = colour;
        // Only an image that is present is marked pending; a missing one must not keep prepare
        // from finishing.
        keyframe->depthPending = depth != nullptr ? 1 : 0;
        keyframe->colourPending = colour != nullptr ? 1 : 0;
    }
    keyframe->calibration = calibration;
    // The unscaled original, from which rescaleCalibration starts each time.
    keyframe->baseCalibration = keyframe->calibration;
    keyframe->pose.setFromMatrix(pose);
    keyframe->timestamp = KitTimestamp::now();
    if (source != nullptr)
    {
        // The frame is loaded before its depth image and pose are read below. A source without
        // depth pixels still supplies its pose.
        source->loadFrame(-1, false);
        keyframe->depthSource = source;
        const ImageBuffer32& sourceDepth = source->depthImage();
        if (sourceDepth.pixels() != nullptr &&
            !keyframe->depthSourceImage.assign(sourceDepth.pixels(), sourceDepth.size(), sourceDepth.bufferSize(), 16))
            return {};
        std::memcpy(keyframe->depthSourcePose, source->currentPose(), sizeof(keyframe->depthSourcePose));
        Invert(keyframe->depthSourcePose, keyframe->depthSourceInversePose);
    }
    return keyframe;
}

// Replaces shared images by copies, each with its own pending flag, so a repeated call copies only
// what is still missing. The result speaks for the depth conversion alone: it can be true while
// prepared is still 0.
bool Keyframe::prepare()
{
    if (prepared == 0)
    {
        // A copy that cannot be had leaves the shared image and its flag:
        // the next pass tries again.
        if (pyramidPending != 0 && pyramid)
            if (SmartPtr<KeyframePyramid> copy = pyramid->copy())
            {
                pyramid = std::move(copy);
                pyramidPending = 0;
            }
        if (depthPending != 0 && depthImage)
            if (SmartPtr<SharedImage> copy = CopyOf(*depthImage))
            {
                depthImage = std::move(copy);
                depthPending = 0;
            }
        if (colourPending != 0 && colourImage)
            if (SmartPtr<SharedImage> copy = CopyOf(*colourImage))
            {
                colourImage = std::move(copy);
                colourPending = 0;
            }
        if (pyramidPending == 0 && depthPending == 0 && colourPending == 0)
            prepared = 1;
    }
    return convertDepthToMeters();
}

bool Keyframe::convertDepthToMeters()
{
    // No depth image, or one already in float, counts as success, so calling this on every pass
    // costs nothing. Any format other than these two fails.
    if (!depthImage || depthImage->format() == kPixelFormatDepthFloat)
        return true;
    if (depthImage->format() != kPixelFormatDepthUShort)
        return false;
    const SharedImage& source = *depthImage;
    SmartPtr<SharedImage> metres(SharedImage::create(source.size(), kPixelFormatDepthFloat, 16));
    if (!metres)
        return false;
    for (int32_t y = 0; y < source.height(); ++y)
    {
        // Rows are found by each image's own stride, which may exceed the pixel bytes. Values go
        // through memcpy because a byte pointer promises no alignment. A stored 1500 becomes 1.5,
        // and 0 stays 0.
        const uint8_t* in = source.pixels() + static_cast<int64_t>(y) * source.stride();
        uint8_t* out = metres->pixels() + static_cast<int64_t>(y) * metres->stride();
        for (int32_t x = 0; x < source.width(); ++x)
        {
            uint16_t millimetres;
            std::memcpy(&millimetres, in + 2 * x, 2);
            const float value = static_cast<float>(millimetres) * 0.001f;
            std::memcpy(out + 4 * x, &value, 4);
        }
    }
    // Replaced only after the last row, as source refers to the old image. The result is a new
    // image, so a depth image still shared is never written to.
    depthImage = metres.get();
    return true;
}

void Keyframe::rescaleCalibration(float fx, float fy)
{
    const CameraCalibration& base = baseCalibration;
    // Scales from the base, so calls do not compound: 0.5 twice gives half the focal length, not a
    // quarter. The principal point and distortion stay as in the base.
    calibration.setParameters({base.width, base.height}, {base.focalX * fx, base.focalY * fy},
                              {base.principalX, base.principalY}, base.distortion);
}

void Keyframe::detach()
{
    pyramid.reset();
    depthImage.reset();
    colourImage.reset();
    features.reset();
    // The points forget this keyframe, but the loop drops no entry: the references to the points
    // last until the destructor.
    for (const KeyframeObservation& entry : observations)
        entry.point->removeObservation(entry.observation);
}

bool Keyframe::depthPointAt(const float position[2], const CameraCalibration& depthCamera, float out[3]) const
{
    // Reads the depth and pose taken from the source in build, not depthImage.
    return DepthPointAt(position, depthCamera, depthSourcePose, depthSourceImage, out);
}

bool Keyframe::depthNormalAt(const float position[2], const CameraCalibration& depthCamera, float out[3]) const
{
    return DepthNormalAt(depthSource.get(), position, depthCamera, depthSourcePose, depthSourceImage, out);
}

bool Keyframe::addObservationEntry(MapPoint* point, ObservationHandle observation)
{
    if (point == nullptr || !observations.pushBack(KeyframeObservation{point, observation}))
        return false;
    // Retained only once the entry is stored, so entries and references stay paired when the list
    // cannot grow.
    point->retain();
    return true;
}

KeyframeTable::KeyframeTable(SLAMMap* owner) : owner(owner)
{
    removedCameraPoses.reserve(512);
}

SmartPtr<Keyframe> KeyframeTable::createKeyframe(const ImagePyramid* pyramidSource,
                                                 const KitVector<SmartPtr<SharedImage>>* levels, SharedImage* depth,
                                                 SharedImage* colour, const CameraCalibration& calibration,
                                                 const float pose[12], RecordedFrameSource* source, uint64_t flags)
{
    uint16_t id;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        // The all-ones id names nothing: it is skipped, never handed out.
        if ((m_NextId & 0xFFFF) == 0xFFFF)
            ++m_NextId;
        // The low 16 bits are the id. After 65534 the counter skips 65535, and 65536 gives id 0
        // again, which insert refuses while a live keyframe holds it.
        id = static_cast<uint16_t>(m_NextId);
        ++m_NextId;
    }
    // Built outside the lock, as copying images takes long. The handle has an id but no slot until
    // insert assigns one.
    SmartPtr<Keyframe> keyframe =
        Keyframe::build(pyramidSource, levels, depth, colour, calibration, pose, KeyframeHandle::idOnly(id), source,
                        flags);
    if (keyframe)
        keyframe->group = static_cast<int32_t>(flags >> 32);
    return keyframe;
}

SmartPtr<Keyframe> KeyframeTable::createAndAdd(const ImagePyramid* pyramidSource,
                                               const KitVector<SmartPtr<SharedImage>>* levels, SharedImage* depth,
                                               SharedImage* colour, const CameraCalibration& calibration,
                                               const float pose[12], uint16_t id, RecordedFrameSource* source,
                                               KitTimestamp time, uint64_t flags)
{
    // Clears bits 8 to 31, keeping the copy choice in the low byte and the group in the upper
    // half.
    flags &= ~static_cast<uint64_t>(0xFFFFFF00u);
    SmartPtr<Keyframe> keyframe =
        createKeyframe(pyramidSource, levels, depth, colour, calibration, pose, source, flags);
    if (!keyframe)
        return keyframe;
    keyframe->timestamp = time;
    // Set before add, because insert indexes the keyframe under this id. The counter has still
    // moved on by one for the id replaced here.
    keyframe->handle.id = id;
    add(keyframe);
    return keyframe;
}

bool KeyframeTable::add(const SmartPtr<Keyframe>& keyframe)
{
    if (!insert(keyframe))
        return false;
    ++currentCount;
    ++addedCount;
    ++onlineCount;
    if (owner != nullptr)
        keyframe->mapId = owner->id();
    // Comes after insert, so the handle the listener gets already has its slot. The first-in-map
    // flag is set only afterwards.
    if (owner != nullptr && owner->listener)
        owner->listener->onKeyframeAdded(owner, keyframe->handle);
    // Also true for the first keyframe added after removals have emptied the table.
    if (currentCount == 1)
        keyframe->flags |= Keyframe::kFlagFirstInMap;
    return true;
}

bool KeyframeTable::remove(KeyframeHandle handle)
{
    // A reference of its own, not one into the slot: it keeps the keyframe alive after the slot is
    // emptied below.
    const SmartPtr<Keyframe> keyframe = find(handle);
    if (!keyframe)
        return false;
    // Told while the keyframe can still be found in the table.
    if (owner != nullptr && owner->listener)
        owner->listener->onKeyframeRemoved(owner, handle);
    RemovedCameraPose removed;
    keyframe->pose.inverseMatrix(removed.pose);
    removedCameraPoses.pushBack(removed);
    keyframe->detach();
    // Uses the keyframe's own handle, as the caller's may hold only an id. The counters move only
    // if the slot was really emptied.
    if (SlotTable::remove(keyframe->handle))
    {
        ++removedCount;
        --currentCount;
        if ((keyframe->flags & Keyframe::kFlagLoaded) != 0)
            --loadedCount;
        else
            --onlineCount;
    }
    return true;
}

void KeyframeTable::clear()
{
    // All removals are announced before anything is taken apart, so the listener can still look up
    // every keyframe.
    if (owner != nullptr && owner->listener)
        forEach([&](const SmartPtr<Keyframe>& keyframe) {
            owner->listener->onKeyframeRemoved(owner, keyframe->handle);
        });
    // Each keyframe lets go of the points it observes: a point's observation
    // holds its keyframe, so the two would otherwise keep each other.
    forEach([](const SmartPtr<Keyframe>& keyframe) {
        for (const KeyframeObservation& entry : keyframe->observations)
            ReleaseReference(entry.point);
        // Emptied at once, or the destructor would release the same points again.
        keyframe->observations.clear();
    });
    SlotTable::clear();
    removedCameraPoses.clear();
    addedCount = removedCount = currentCount = loadedCount = onlineCount = 0;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        m_NextId = 0;
    }
    groupNumber = 0;
}

void KeyframeTable::prepareAll()
{
    // Can be run repeatedly: a keyframe whose copies failed is tried again, and a finished one
    // only passes the depth format check.
    forEach([](const SmartPtr<Keyframe>& keyframe) { keyframe->prepare(); });
}

void KeyframeTable::setNextId(int32_t id)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_NextId = id;
}

int32_t KeyframeTable::nextId()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // The raw counter, not always the next id: at 65535 the next keyframe gets id 0.
    return m_NextId;
}

bool KeyframeTable::checkHandles() const
{
    // Also compares this class's own count with the slots, which differ if keyframes were inserted
    // without add; recount brings them back together.
    return SlotTable::checkHandles() && liveCount() == static_cast<uint64_t>(currentCount);
}

void KeyframeTable::recount()
{
    // What the table holds now counts as added, with no removals. Five keyframes, two of them
    // flagged loaded, give 5 added, 5 current, 2 loaded and 3 online.
    addedCount = static_cast<int32_t>(liveCount());
    removedCount = 0;
    currentCount = loadedCount = onlineCount = 0;
    forEach([&](const SmartPtr<Keyframe>& keyframe) {
        ++currentCount;
        if ((keyframe->flags & Keyframe::kFlagLoaded) != 0)
            ++loadedCount;
        else
            ++onlineCount;
    });
}

int32_t KeyframeTable::maxGroup() const
{
    // Stays -1 for an empty table, so that setGroup's automatic choice starts at 0.
    int32_t largest = -1;
    forEach([&](const SmartPtr<Keyframe>& keyframe) {
        if (keyframe->group > largest)
            largest = keyframe->group;
    });
    return largest;
}

void KeyframeTable::setGroup(int32_t n)
{
    // A negative n picks one past the largest group in use: groups 0 and 2 give 3.
    groupNumber = n >= 0 ? n : maxGroup() + 1;
}

void KeyframeTable::advanceGroup()
{
    // With no keyframes the number stays, so repeated calls on an empty table use up no groups.
    if (liveCount() > 0)
        ++groupNumber;
}
}
