// The image tracker's results per frame and its extended tracking: the
// pose attributes its nodes published become result objects, refined by the
// extended-tracking map, and targets no longer seen keep a pose from it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Services/UsageEvents.h"

namespace VRIX::ImageTargets
{
namespace
{
// Passed to both managers as the history length when they record reference poses and when an
// entry's own pose is updated. The ring index in refineResult wraps on the size of poseRing
// instead, not on this constant.
constexpr uint64_t kHistoryLength = 6;
constexpr int32_t kUseEvent = 6;
constexpr int32_t kLostEvent = 4;

// The result may be null, so each caller tests it before use and then skips its step or reports
// failure.
const TrackerChainOperations* ResultOperations()
{
    return InstalledTrackerChainOperations();
}

// The name part of a target key (after its two-byte tag).
KitString TargetKeyText(const KitByteArray& key)
{
    // The bytes 0, 3, 'a', 'b' give "ab". A key of two bytes or fewer has no name and gives an
    // empty string.
    return key.size() > 2 ? KitString(reinterpret_cast<const char*>(key.data()) + 2, key.size() - 2) : KitString();
}

// The slot of a target key (its 16-bit big-endian tag), or -1.
int32_t SlotOfTargetKey(const KitByteArray& key)
{
    // The first byte is the high one: 1 then 2 gives 1 * 256 + 2 = 258. A key too short to hold a
    // tag gives -1, which callers pass to isActive before they fetch a data set.
    return key.size() >= 2 ? (static_cast<int32_t>(key.data()[0]) << 8) | key.data()[1] : -1;
}

// Whether two estimates of the target's pose in the map agree, within a
// quarter of a degree and a two-hundredth of the camera's distance to the
// target: a target standing still has one place. The estimate a frame
// before is proven by this frame's only then; the stability tests pass a
// single frame's glitch of the target tracker of up to several degrees,
// which would otherwise become the stored pose that every extended-tracked
// pose carries from then on (a degree there is 1.7 cm a metre away).
bool SamePlaceInMap(const Matrix34F& a, const Matrix34F& b, float distance)
{
    // The layout used here is nine rotation values at 0 to 8, then the translation at 9 to 11.
    const float* p = a.data;
    const float* q = b.data;
    // The angle of A B^T from its trace.
    float trace = 0.0f;
    // The sum of element-wise products of two rotations equals the trace of A B^T, so no matrix
    // product is needed. Equal rotations give 3.
    for (int i = 0; i < 9; ++i)
        trace += p[i] * q[i];
    const float d[3] = {p[9] - q[9], p[10] - q[10], p[11] - q[11]};
    const float apart = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // (trace - 1) / 2 is the cosine of the angle between the rotations, and 0.99999048 is the
    // cosine of 0.25 degrees. Testing the cosine avoids acos, which fails on values rounded just
    // above 1. The shift limit grows with distance: at 2 m the places may differ by 1 cm.
    return (trace - 1.0f) * 0.5f > 0.99999048f && apart <= 0.005f * distance;
}

Matrix34F FramePoseOf(const AttributePose& attribute)
{
    Matrix34F pose;
    std::memcpy(pose.data, attribute.pose(), sizeof(pose.data));
    return pose;
}

// Takes its argument by value, so the caller's matrix stays as it was. Composed poses go through
// here to keep rounding errors in the rotation from building up.
Matrix34F OrthonormalCopy(Matrix34F pose)
{
    OrthonormalisePose(pose);
    return pose;
}

bool IsRigidBodyTarget(const TrackableImpl* trackable)
{
    return TypeCast<RigidBodyTargetImpl>(const_cast<TrackableImpl*>(trackable)) != nullptr;
}

// The image manager serves image, multi and cylinder targets.
bool IsImageManagerKind(const TrackableImpl* trackable)
{
    auto* t = const_cast<TrackableImpl*>(trackable);
    return TypeCast<ImageTargetImpl>(t) != nullptr || TypeCast<MultiTargetImpl>(t) != nullptr ||
           TypeCast<CylinderTargetImpl>(t) != nullptr;
}

// A binary search, so the results must be sorted by id. collectFrameResults keeps m_FrameResults
// that way by inserting in order. The pointer refers into the vector and holds only until that
// vector changes.
const FrameResultReference* FindFrameResult(const KitVector<FrameResultReference>& results, int32_t id)
{
    const uint64_t at = LowerBound(results, [id](const FrameResultReference& r) { return r.id < id; });
    return at < results.size() && results[at].id == id ? &results[at] : nullptr;
}

// The multi target of the data set that has a part of the name.
MultiTargetImpl* MultiTargetWithPart(const ImageTrackerDataSet* dataSet, const KitString& name)
{
    // A null data set is accepted and gives null. Otherwise the targets are searched in index
    // order and the first multi target with a part of that name wins.
    if (dataSet == nullptr)
        return nullptr;
    for (int32_t i = 0; i < dataSet->getNumTrackables(); ++i)
        if (auto* multi = TypeCast<MultiTargetImpl>(dataSet->getTrackable(i)); multi && multi->getPart(name.c_str()))
            return multi;
    return nullptr;
}
}

// What one collection works with.
struct ImageTrackerImpl::FrameContext
{
    // Both references belong to the caller of collectFrameResults, so a context must not outlive
    // that one call.
    AttributeStore& store;
    KitVector<SmartPtr<Internal::Result>>& results;
    KitTimestamp time;
    // An entry's quality1 must be above this before its stored pose may be replaced. At or below
    // it, refineResult prefers the pose from the map when there is one.
    float qualityThreshold;
    bool referenceImage;   // the image manager recorded the map's pose
    bool referenceObject;  // the object manager did
    // Stays the identity when the frame has no map pose. The steps that output a pose through it
    // test m_MapResult first.
    Matrix34F map;         // S: the camera's pose in the map
};

TrackableImpl* ImageTrackerImpl::trackableOf(int32_t id, bool activeOnly, bool includeParts, int32_t* slot) const
{
    return m_Table.findTrackable(id, activeOnly, includeParts, slot);
}

void ImageTrackerImpl::setUsageEventQueue(UsageEventSink* queue)
{
    // collectFrameResults uses the queue under this same lock, so the pointer cannot change in the
    // middle of a frame.
    KitLockGuard<KitMutex> guard(m_FrameLock);
    m_UsageEvents = queue;
}

void ImageTrackerImpl::resultsOfKind(bool objects, KitVector<FrameResultReference>& out)
{
    // One vector serves both kinds in turn within a frame, so the first kind's results have to go
    // before the second is gathered. The input is sorted by id and is copied in order, so the
    // output is sorted too.
    out.reserve(0);
    for (const FrameResultReference& result : m_FrameResults)
    {
        const int32_t slot = SlotOfTargetKey(result.result->payload());
        ImageTrackerDataSet* dataSet = m_Table.isActive(slot) ? m_Table.get(slot) : nullptr;
        TrackableImpl* trackable = dataSet != nullptr ? dataSet->getTrackableById(result.id) : nullptr;
        // Ids that no longer resolve in an active data set are left out, as are targets that
        // belong to the other manager.
        if (trackable != nullptr && (objects ? IsRigidBodyTarget(trackable) : IsImageManagerKind(trackable)))
            out.pushBack(result);
    }
}

// Runs one frame under the frame lock: sort the published poses, let both managers update, refine
// and emit the seen targets, emit the unseen ones from the map, then adjust the nodes. The m_Frame
// members and m_MapResult are scratch for this call, which is why the helpers below may use them
// only from within it.
void ImageTrackerImpl::collectFrameResults(AttributeStore& store, KitVector<SmartPtr<Internal::Result>>& results,
                                           KitTimestamp frameTime)
{
    KitLockGuard<KitMutex> guard(m_FrameLock);
    // The builder rates every frame while it scans, with or without targets.
    if (m_Builder != nullptr && m_Builder->isScanning())
        m_Builder->onFrame(store);
    if (!isStarted() || m_Table.activeCount() == 0)
        return;

    // The frame's accepted poses by trackable id (the first of an id wins)
    // and the map's camera pose.
    m_FramePoses = store.queryByType(AttributePose::typeId());
    m_FrameResults.reserve(0);
    m_MapResult = nullptr;
    // Marks are cleared here, set again by emitResult for each object it reports, and swept at the
    // end of the frame. An object whose mark stays clear counts as lost.
    for (SeenObjectTarget& seen : m_SeenObjects)
        seen.seen = false;
    for (uint64_t i = 0; i < m_FramePoses->size(); ++i)
    {
        auto* pose = static_cast<AttributePose*>(m_FramePoses->at(i));
        // The store can hold poses of other frames, so only an exact match of the data time is
        // taken.
        if (!(pose->dataTime() == frameTime))
            continue;
        const bool slam = pose->source() == "SLAMTracker";
        // The map's own pose is told from a target's by its name and by flag 4 being absent. If
        // several match, the last one is kept, unlike target poses, where the first of an id
        // stays.
        if (slam && pose->name() == ExtendedTrackingMapName() && !pose->hasFlags(4))
        {
            m_MapResult = pose;
            continue;
        }
        // Poses written by publishPose carry the source "ImageTrackerImpl", so this test also
        // keeps the tracker from reading its own output back as a sighting.
        if (!slam && !(pose->source() == "DuridazAZO5"))
            continue;
        // The payload's tag names the data set slot, and the pose's name is then looked up in that
        // data set alone, so equal names in two data sets do not mix.
        const int32_t slot = SlotOfTargetKey(pose->payload());
        ImageTrackerDataSet* dataSet = m_Table.isActive(slot) ? m_Table.get(slot) : nullptr;
        TrackableImpl* trackable = dataSet != nullptr ? dataSet->findTrackableByName(pose->name().c_str()) : nullptr;
        if (trackable == nullptr || !pose->hasFlags(4 | 8))
            continue;
        const int32_t id = trackable->getId();
        // Inserting at the lower bound keeps the list sorted: with ids 3 and 7 present, 5 goes in
        // at index 1. A second pose for an id already there is dropped.
        const uint64_t at = LowerBound(m_FrameResults, [id](const FrameResultReference& r) { return r.id < id; });
        if (at == m_FrameResults.size() || m_FrameResults[at].id != id)
            m_FrameResults.insertAt(at, FrameResultReference{id, pose});
    }

    int32_t count = 0;
    {
        // Wherever both entry locks are needed, the image manager's is taken first. Taking them in
        // the opposite order elsewhere could deadlock. They are held until the results are out,
        // because refineResult and emitExtendedResults work on pointers and references to the
        // entries.
        KitLockGuard<KitMutex> imageEntries(m_ImageManager.entryLock());
        KitLockGuard<KitMutex> objectEntries(m_ObjectManager.entryLock());
        // The managers borrow the raw list while m_FramePoses owns it. Both have to be given null
        // again before m_FramePoses is released, on the early return as well as at the normal end.
        m_ImageManager.setFramePoses(m_FramePoses.get());
        m_ObjectManager.setFramePoses(m_FramePoses.get());
        resultsOfKind(false, m_KindResults);
        m_ImageManager.update(m_KindResults, m_MapResult);
        resultsOfKind(true, m_KindResults);
        m_ObjectManager.update(m_KindResults, m_MapResult);
        // Both calls are made before their results are combined, so each manager records its
        // reference even when the other one fails to.
        const bool x = m_ImageManager.recordReferencePose(store, frameTime, m_MapResult, kHistoryLength);
        const bool y = m_ObjectManager.recordReferencePose(store, frameTime, m_MapResult, kHistoryLength);

        // Without the tracker's image size there is no quality to judge by.
        auto* vision = m_TrackerNode ? m_TrackerNode->node()->findInterface<IVisionTracker>() : nullptr;
        if (vision == nullptr || !vision->getImageFormats(m_Formats) || m_Formats.empty())
        {
            m_ImageManager.setFramePoses(nullptr);
            m_ObjectManager.setFramePoses(nullptr);
            m_FramePoses = nullptr;
            m_MapResult = nullptr;
            return;
        }
        const uint32_t area = static_cast<uint32_t>(m_Formats[0].width) * static_cast<uint32_t>(m_Formats[0].height);
        // The threshold is 2500 pixels as a share of the first format's image, but at least 0.05.
        // At 640 x 480 the share is 2500 / 307200 = 0.008, so 0.05 applies; at 200 x 200 it is
        // 0.0625. A zero area gives 0.05 without dividing.
        const float threshold = std::max(area != 0 ? 2500.0f / static_cast<float>(area) : 0.05f, 0.05f);

        FrameContext frame{store, results, frameTime, threshold, x, y, IdentityPose()};
        if (m_MapResult != nullptr)
            frame.map = FramePoseOf(*m_MapResult);
        for (const FrameResultReference& result : m_FrameResults)
        {
            Matrix34F pose;
            refineResult(frame, result, pose);
            // The count feeds the detector interval, which concerns image targets, so rigid body
            // targets are emitted but not counted.
            if (emitResult(frame, result.result, pose, result.id, false, 0, &result.result->payload()))
                if (TrackableImpl* trackable = trackableOf(result.id, false, true); trackable && !IsRigidBodyTarget(trackable))
                    ++count;
        }
        // Unseen targets can be placed only relative to the map's pose of this frame. Without one,
        // their entries are not touched either.
        if (m_MapResult != nullptr)
        {
            count += emitExtendedResults(frame, m_ImageManager);
            // The number is dropped on purpose of the count: objects do not use up image target
            // places.
            emitExtendedResults(frame, m_ObjectManager);
        }
        m_ImageManager.setFramePoses(nullptr);
        m_ObjectManager.setFramePoses(nullptr);
        // The button attributes are fetched at most once a frame, by the first image target
        // emitted. Dropping them here forces a new query for the next frame's time.
        m_FrameButtons = nullptr;
    }

    // End of frame.
    updateDetectorLimits();
    updateDetectorInterval(count);
    const int32_t a = m_ImageManager.state(), b = m_ObjectManager.state();
    constexpr int32_t kHeld = ExtendedTrackingManager::kStateExtended;
    constexpr int32_t kLost = ExtendedTrackingManager::kStateExtendedLost;
    // True when at least one manager has lost its targets and the other is not still holding some.
    // One lost and one held is false, so a map still in use is kept.
    if ((a == kLost && b != kHeld) || (b == kLost && a != kHeld && a != kLost))
    {
        // Every extended target lost its place: start over with an empty map.
        const bool running = isStarted();
        // The reset refuses to run while tracking, so the tracker is stopped first, and restarted
        // only if it was running. stop and start are called outside the main lock, which is taken
        // just for the reset.
        if (running)
            stop();
        {
            KitLockGuard<KitMutex> main(m_MainLock);
            resetExtendedTrackingHeld();
        }
        if (running)
            start();
    }
    for (uint64_t i = 0; i < m_SeenObjects.size();)
    {
        // The index advances only past entries that stay. After an erase the next entry has moved
        // into the same index and must be looked at there.
        if (m_SeenObjects[i].seen)
        {
            ++i;
            continue;
        }
        if (m_UsageEvents)
            m_UsageEvents->recordTrackableEvent(m_SeenObjects[i].name, kLostEvent, frameTime);
        m_SeenObjects.erase(i);
    }
    m_FramePoses = nullptr;
    m_MapResult = nullptr;
}

// Starts from the tracker's pose, learns the target's place in the map when the frame allows it,
// and finally swaps in the pose from the map if the direct one is too weak. A target without an
// entry in either manager keeps the tracker's pose.
void ImageTrackerImpl::refineResult(FrameContext& frame, const FrameResultReference& result, Matrix34F& pose)
{
    const AttributePose& attribute = *result.result;
    pose = FramePoseOf(attribute);
    ExtendedTrackingManager* manager = &m_ImageManager;
    ExtendedTargetEntry* entry = m_ImageManager.findEntry(result.id);
    if (entry == nullptr)
    {
        manager = &m_ObjectManager;
        entry = m_ObjectManager.findEntry(result.id);
    }
    if (entry == nullptr)
        return;
    const bool fromSlam = attribute.source() == "SLAMTracker";
    const bool own = manager->updateEntryPose(frame.store, frame.time, attribute, *entry, kHistoryLength);
    // The ring takes a new place only when the entry's pose was updated and both managers recorded
    // a reference for this frame.
    if (own && frame.referenceImage && frame.referenceObject)
    {
        manager->evaluateStability(*entry, fromSlam);
        // The target's pose relative to the map: S^-1 o P.
        const int64_t length = static_cast<int64_t>(entry->poseRing.size());
        entry->ringIndex = (entry->ringIndex + 1) % length;
        // With no rotation, a camera pose in the map of z = 1 and a target at z = 3 store z = 2.
        // If the map pose later reads z = 1.5, the target is predicted at 1.5 + 2 = 3.5.
        entry->poseRing[static_cast<uint64_t>(entry->ringIndex)] =
            OrthonormalCopy(ComposePoses(InvertPose(frame.map), pose));
        if (!entry->hasStoredPose)
        {
            // The first place is taken untested, so that a target lost right after its first
            // sighting still has one to be drawn from. Later places must pass the tests below.
            entry->storedPose = entry->poseRing[static_cast<uint64_t>(entry->ringIndex)];
            entry->hasStoredPose = true;
        }
        else if (entry->referenceStable && entry->stable && entry->quality1 > frame.qualityThreshold &&
                 (fromSlam || (entry->quality3 > 0.75f && entry->quality2 > 0.6f)))
        {
            // The one written a frame before: this frame's is not yet proven,
            // and proves it by agreeing with it.
            const Matrix34F& before = entry->poseRing[static_cast<uint64_t>((entry->ringIndex + length - 1) % length)];
            const float* t = pose.data + 9;
            if (SamePlaceInMap(before, entry->poseRing[static_cast<uint64_t>(entry->ringIndex)],
                               std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2])))
                entry->storedPose = before;
        }
    }
    // The map replaces the direct pose when quality1 is at or below the threshold, or when the
    // entry is unstable while its reference is stable or steadier. Both need a map pose in this
    // frame and a stored place.
    if (m_MapResult != nullptr && entry->hasStoredPose &&
        (entry->quality1 <= frame.qualityThreshold ||
         (!entry->stable && (entry->referenceStable || entry->referenceSteadier))))
        pose = OrthonormalCopy(ComposePoses(frame.map, entry->storedPose));
}

// Handles the entries that have no direct result this frame and returns how many were emitted. The
// caller must hold the manager's entry lock and have a map pose.
int32_t ImageTrackerImpl::emitExtendedResults(FrameContext& frame, ExtendedTrackingManager& manager)
{
    int32_t produced = 0;
    for (ExtendedTargetEntry& entry : manager.entries())
    {
        if (FindFrameResult(m_FrameResults, entry.id) != nullptr)
            continue;
        entry.ownHistory.reserve(0);
        // The measurements of the last sighting must not carry over to the next one, so the
        // qualities go to -1, below any threshold, and the history is emptied.
        entry.quality1 = entry.quality2 = entry.quality3 = -1.0f;
        entry.stable = false;
        const Matrix34F fill = entry.hasStoredPose ? entry.storedPose : IdentityPose();
        // With the whole ring set to the stored place, the first sighting after a gap is compared
        // with that place and not with a leftover from before the gap.
        for (Matrix34F& pose : entry.poseRing)
            pose = fill;
        entry.ringIndex = 0;
        if (!entry.hasStoredPose)
            continue;
        const Matrix34F pose = OrthonormalCopy(ComposePoses(frame.map, entry.storedPose));
        int32_t missed = 0;
        // The key is needed only on the frames the pose is published.
        const bool known = manager.knownTarget(entry.id, &missed, nullptr);
        // Holds once per period: with a period of n, at missed counts n - 1, 2n - 1 and so on.
        // emitResult works out the same condition from missed, so the two have to stay alike.
        const bool publishing = (missed + 1) % kPosePublishingPeriod == 0;
        if (known && publishing)
            manager.knownTarget(entry.id, &missed, &m_PublishKey);
        if (emitResult(frame, m_MapResult, pose, entry.id, true, missed, known && publishing ? &m_PublishKey : nullptr))
            ++produced;
    }
    return produced;
}

void ImageTrackerImpl::publishPose(const char* name, const Matrix34F& pose, const KitByteArray* key,
                                   AttributeStore& store)
{
    // Without a graph there is no pool to draw from, so a free-standing attribute is made. If none
    // can be had, the pose is left unpublished for this frame.
    SmartPtr<AttributePose> attribute(m_Graph ? m_Graph->attributePool().acquire<AttributePose>()
                                              : new AttributePose(nullptr, 0));
    if (!attribute)
        return;
    attribute->setName(name);
    attribute->setFlags(0);
    attribute->setSource("ImageTrackerImpl");
    // The time is that of the map pose the target was derived from, so readers can match it to its
    // camera frame; the creation time is when it was written.
    attribute->setDataTime(m_MapResult != nullptr ? m_MapResult->dataTime() : KitTimestamp());
    attribute->setCreationTime(KitTimestamp::now());
    attribute->setPose(pose.data);
    attribute->setPayload(key != nullptr ? *key : KitByteArray());
    store.publish(attribute.get());
}

// Returns true once the target resolves to a kind it can report, even if the manager then rejects
// the result and it goes back for reuse. Only extended results are published to the store; direct
// ones are there already.
bool ImageTrackerImpl::emitResult(FrameContext& frame, const AttributePose* attribute, const Matrix34F& pose,
                                  int32_t id, bool extended, int32_t missed, const KitByteArray* key)
{
    const bool publishing = extended && (missed + 1) % kPosePublishingPeriod == 0;
    if (publishing)
    {
        const KitString name = key != nullptr ? TargetKeyText(*key) : KitString();
        publishPose(name.c_str(), pose, key, frame.store);
    }
    int32_t slot = -1;
    TrackableImpl* trackable = trackableOf(id, false, true, &slot);
    if (trackable == nullptr)
        return false;
    SmartPtr<Internal::Result> result;
    ExtendedTrackingManager* manager = &m_ImageManager;
    int32_t checked = id;
    // 1 marks a pose derived from the map, 0 one that was seen directly.
    const uint8_t status = extended ? 1 : 0;
    if (auto* image = TypeCast<ImageTargetImpl>(trackable))
    {
        SmartPtr<ImageTargetResultImpl> typed = takeImageTargetResult();
        typed->trackableId = id;
        typed->pose = pose;
        typed->status = status;
        if (!m_FrameButtons)
            m_FrameButtons = frame.store.query(
                QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributeBoolean::typeId()),
                QueryCriterion::ofTime(QueryCriterion::kDataTimeEquals, frame.time));
        applyButtonStates(*typed, *m_FrameButtons);
        // A part of a multi target reports only while its multi target is current.
        if (MultiTargetImpl* multi = MultiTargetWithPart(image->dataSet(), image->name()))
            checked = multi->getId();
        result = typed.get();
    }
    else if (auto* multi = TypeCast<MultiTargetImpl>(trackable))
    {
        if (publishing && multi->getNumParts() > 0 && trackableOf(id, true, true) != nullptr)
            for (int32_t i = 0; i < multi->getNumParts(); ++i)
            {
                Matrix34F offset;
                ImageTargetImpl* part = multi->getPart(i);
                if (part == nullptr || !multi->getPartOffset(i, offset))
                    continue;
                // The offset places the part within the multi target, so it is applied on the
                // right of the multi target's pose.
                const Matrix34F partPose = OrthonormalCopy(ComposePoses(pose, OrthonormalCopy(offset)));
                const TaggedByteArray partKey(part->name(), static_cast<uint16_t>(slot));
                publishPose(part->name().c_str(), partPose, &partKey, frame.store);
            }
        SmartPtr<MultiTargetResultImpl> typed = takeMultiTargetResult();
        typed->trackableId = id;
        typed->pose = pose;
        typed->status = status;
        result = typed.get();
    }
    else if (TypeCast<CylinderTargetImpl>(trackable) != nullptr)
    {
        SmartPtr<CylinderTargetResultImpl> typed = takeCylinderTargetResult();
        typed->trackableId = id;
        typed->pose = pose;
        typed->status = status;
        result = typed.get();
    }
    else if (IsRigidBodyTarget(trackable))
    {
        // For an extended object the attribute is the map's pose, which has this source, so it
        // passes. A direct pose from the other source yields no object result.
        if (attribute == nullptr || !(attribute->source() == "SLAMTracker"))
            return false;
        SmartPtr<RigidBodyTargetResultImpl> typed = takeRigidBodyTargetResult();
        typed->trackableId = id;
        typed->pose = pose;
        result = typed.get();
        manager = &m_ObjectManager;
        const KitString& name = trackable->uniqueTargetId();
        const uint64_t at = LowerBound(
            m_SeenObjects, [&](const SeenObjectTarget& s) { return std::strcmp(s.name.c_str(), name.c_str()) < 0; });
        // The list is sorted by strcmp on the unique id. A new object records one use event and
        // later frames only renew its mark, so the event comes again only after the object was
        // lost and removed.
        if (at < m_SeenObjects.size() && m_SeenObjects[at].name == name)
            m_SeenObjects[at].seen = true;
        else
        {
            m_SeenObjects.insertAt(at, SeenObjectTarget{name, true});
            if (m_UsageEvents)
                m_UsageEvents->recordTrackableEvent(name, kUseEvent, attribute->dataTime());
        }
    }
    else
        return false;
    if (manager->knownTarget(checked, nullptr, nullptr))
        frame.results.pushBack(result);
    else
        reclaimResult(result.get());
    return true;
}

// ---- the nodes' limits ---------------------------------------------------------------------

void ImageTrackerImpl::updateDetectorLimits()
{
    const TrackerChainOperations* operations = ResultOperations();
    if (operations == nullptr)
        return;
    if (operations->setTargetLimits(m_DetectorNode.get(), m_TrackerNode.get(), m_ImageManager.allowedCount()))
    {
        // The relocator is given 1 or 2 objects whatever the manager allows: 0 becomes 1 and 5
        // becomes 2. It is skipped when the first limits were not accepted.
        const int32_t objects = std::clamp(m_ObjectManager.allowedCount(), 1, 2);
        operations->setRelocatorTargets(slotNode(kSlotExtendedRelocator), objects);
    }
}

void ImageTrackerImpl::updateDetectorInterval(int32_t count)
{
    // With every allowed image target tracked the detector looks only now
    // and then.
    if (const TrackerChainOperations* operations = ResultOperations())
        operations->setDetectorInterval(m_DetectorNode.get(), count == m_ImageManager.maxTargets ? 400.0f : 0.0f);
}

bool ImageTrackerImpl::updateTrackerMode()
{
    const TrackerChainOperations* operations = ResultOperations();
    bool extended;
    {
        KitLockGuard<KitMutex> entries(m_ImageManager.entryLock());
        // The entries are read under their lock, which is released before the node is called.
        extended = m_ImageManager.hasEntries();
    }
    return operations != nullptr &&
           operations->setTrackingMask(m_TrackerNode.get(), m_ImageManager.maxTargets >= 2 || extended);
}

void ImageTrackerImpl::applyExtendedMapTargets()
{
    const TrackerChainOperations* operations = ResultOperations();
    INode* slam = slotNode(kSlotSlamTracker);
    if (operations == nullptr || slam == nullptr)
        return;
    KitVector<TaggedByteArray> keys;
    {
        KitLockGuard<KitMutex> imageEntries(m_ImageManager.entryLock());
        KitLockGuard<KitMutex> objectEntries(m_ObjectManager.entryLock());
        for (ExtendedTrackingManager* manager : {&m_ImageManager, &m_ObjectManager})
            for (const ExtendedTargetEntry& entry : manager->entries())
            {
                int32_t slot = -1;
                // Only targets in active data sets give a key, and parts of multi targets are left
                // out. The list is sent even when empty, which is how the last stop clears it.
                if (TrackableImpl* trackable = trackableOf(entry.id, true, false, &slot))
                    keys.pushBack(TaggedByteArray(trackable->name(), static_cast<uint16_t>(slot)));
            }
    }
    operations->setExtendedTargets(slam, keys);
}

bool ImageTrackerImpl::usesDefaultSlamChain() const
{
    auto* self = const_cast<ImageTrackerImpl*>(this);
    KitLockGuard<KitMutex> imageEntries(self->m_ImageManager.entryLock());
    KitLockGuard<KitMutex> objectEntries(self->m_ObjectManager.entryLock());
    // The chain is wanted as long as either manager has an entry, whatever its state.
    return m_ImageManager.hasEntries() || m_ObjectManager.hasEntries();
}

// ---- extended tracking ------------------------------------------------------------------

bool ImageTrackerImpl::startExtendedTracking(int32_t trackableId, bool userDefined)
{
    if (!hasTrackerNodes())
    {
        // Least form: the ids are recorded.
        for (int32_t refused : refusedExtendedTracking)
            if (refused == trackableId)
                return false;
        // Starting an id twice succeeds but records it once, so a single stop is enough to remove
        // it.
        if (!isExtendedTracked(trackableId))
            m_ExtendedTracked.pushBack(trackableId);
        return true;
    }
    const TrackerChainOperations* operations = ResultOperations();
    if (operations != nullptr && slotNode(kSlotSlamController) != nullptr)
        operations->activateMapIfInactive(slotNode(kSlotSlamController), ExtendedTrackingMapName());
    // If no counter is installed the test is passed over and extended tracking is allowed.
    if (m_ProcessorCount != nullptr && m_ProcessorCount() < 2)
    {
        KitLogger::instance().info("Cannot enable extended tracking on a single core device");
        return false;
    }
    TrackableImpl* trackable = trackableOf(trackableId, false, true);
    if (trackable == nullptr)
        return false;
    ExtendedTrackingManager& manager = IsRigidBodyTarget(trackable) ? m_ObjectManager : m_ImageManager;
    if (!manager.startEntry(trackableId, userDefined))
        return false;
    // These steps read the managers' entries, so they come after the new entry has been added.
    applyDefaultSlamState("default");
    updateTrackerMode();
    applyExtendedMapTargets();
    return true;
}

bool ImageTrackerImpl::stopExtendedTracking(int32_t trackableId, bool userDefined)
{
    if (!hasTrackerNodes())
    {
        for (uint64_t i = 0; i < m_ExtendedTracked.size(); ++i)
            if (m_ExtendedTracked[i] == trackableId)
            {
                m_ExtendedTracked.erase(i);
                return true;
            }
        return false;
    }
    // Parts included: a multi target's parts are extended-tracked one by one.
    TrackableImpl* trackable = trackableOf(trackableId, false, true);
    if (trackable == nullptr)
        return false;
    ExtendedTrackingManager& manager = IsRigidBodyTarget(trackable) ? m_ObjectManager : m_ImageManager;
    const bool stopped = manager.stopEntry(trackableId, userDefined);
    bool none;
    {
        KitLockGuard<KitMutex> imageEntries(m_ImageManager.entryLock());
        KitLockGuard<KitMutex> objectEntries(m_ObjectManager.entryLock());
        // Asked after the entry is gone. The map is shared by both managers, so it may be switched
        // off only when neither has an entry left.
        none = !m_ImageManager.hasEntries() && !m_ObjectManager.hasEntries();
    }
    const TrackerChainOperations* operations = ResultOperations();
    if (none && operations != nullptr && slotNode(kSlotSlamController) != nullptr)
        operations->deactivateMap(slotNode(kSlotSlamController), ExtendedTrackingMapName());
    applyDefaultSlamState("default");
    applyExtendedMapTargets();
    const bool mode = updateTrackerMode();
    // The chain, the map's targets and the mask are brought up to date even if no entry was
    // stopped; success needs both the stop and the mask to have worked.
    return stopped && mode;
}

bool ImageTrackerImpl::isExtendedTracked(int32_t trackableId) const
{
    if (!hasTrackerNodes())
    {
        for (int32_t id : m_ExtendedTracked)
            if (id == trackableId)
                return true;
        return false;
    }
    auto* self = const_cast<ImageTrackerImpl*>(this);
    KitLockGuard<KitMutex> imageEntries(self->m_ImageManager.entryLock());
    KitLockGuard<KitMutex> objectEntries(self->m_ObjectManager.entryLock());
    return self->m_ImageManager.findEntry(trackableId) != nullptr ||
           self->m_ObjectManager.findEntry(trackableId) != nullptr;
}

bool ImageTrackerImpl::setMaxSimultaneousImageTargets(int32_t count)
{
    // A count out of range is refused and the old limit stays.
    if (count < 1 || count > 10)
        return false;
    m_MaxImageTargets = count;
    m_ImageManager.maxTargets = count;
    // The tracking mask depends on whether the maximum is at least 2, so going from 1 to 2 or back
    // can change it.
    updateTrackerMode();
    return true;
}

bool ImageTrackerImpl::setMaxSimultaneousObjectTargets(int32_t count)
{
    if (count < 1 || count > 2)
        return false;
    m_MaxObjectTargets = count;
    m_ObjectManager.maxTargets = count;
    return true;
}

bool ImageTrackerImpl::persistExtendedTracking(bool on)
{
    m_PersistExtendedTracking = on;
    // The flag is the inverse of persisting: with persistence on, neither manager replaces on a
    // miss.
    m_ImageManager.replaceOnMiss = !on;
    m_ObjectManager.replaceOnMiss = !on;
    return true;
}

bool ImageTrackerImpl::resetExtendedTracking()
{
    KitLockGuard<KitMutex> main(m_MainLock);
    return resetExtendedTrackingHeld();
}

int32_t ImageTrackerImpl::extendedTrackingResetCount()
{
    // The count grows only on resets that went through, so comparing two readings shows whether
    // the map was emptied in between.
    KitLockGuard<KitMutex> main(m_MainLock);
    return m_ExtendedTrackingResets;
}

// The caller must hold the main lock, and the tracker must be stopped. collectFrameResults uses
// this form because it takes the lock itself.
bool ImageTrackerImpl::resetExtendedTrackingHeld()
{
    if (isStarted())
    {
        KitLogger::instance().error("Cannot reset extended tracking while tracking. Please call stop() before");
        return false;
    }
    m_ImageManager.clearAll();
    m_ObjectManager.clearAll();
    // The default chain between two items while the map goes.
    INode* chain[] = {slotNode(kSlotSlamTracker), slotNode(kSlotRelocator), slotNode(kSlotSlamMapper)};
    // All nodes are locked before any is waited for. Locking and waiting one at a time would let a
    // later node take up new work meanwhile. Slots without a node are skipped.
    for (INode* node : chain)
        if (node != nullptr)
            node->lockProcessing();
    for (INode* node : chain)
        if (node != nullptr)
            node->waitUntilIdle();
    for (INode* node : chain)
        if (node != nullptr)
            node->unlockProcessing();
    // The mapper runs just for the reset of the map and is stopped again, leaving the chain as a
    // stopped tracker expects.
    startSlot(kSlotSlamMapper);
    if (const TrackerChainOperations* operations = ResultOperations(); operations && slotNode(kSlotSlamController))
        operations->resetMap(slotNode(kSlotSlamController), ExtendedTrackingMapName());
    stopSlot(kSlotSlamMapper);
    ++m_ExtendedTrackingResets;
    return true;
}
}
