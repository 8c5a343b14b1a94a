#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/KitRefCounted.h"

namespace VRIX
{
class AttributeList;
class AttributePose;
class AttributeStore;
}

// Which trackables are the image tracker's current targets, frame by frame,
// and the per-target history extended tracking keeps: the target's own
// poses and the SLAM map's, rated for steadiness by PoseJitter.
namespace VRIX::ImageTargets
{
// One current target.
struct TrackedTargetEntry
{
    int32_t id = 0;
    int32_t missedFrames = 0;
    float lostSeconds = 0.0f;
    int32_t seenFrames = 0;
    KitTimestamp lastSeen;
    KitString text;
    KitByteArray key;  // the key of the target's pose attribute
};

// One trackable under extended tracking.
struct ExtendedTargetEntry
{
    static constexpr uint64_t kRingLength = 4;

    ExtendedTargetEntry();
    // Identity stored pose and none held, qualities -1, flags false, both
    // histories emptied, every ring pose the identity.
    void reset();

    int32_t id = 0;
    Matrix34F storedPose;
    bool hasStoredPose = false;
    int64_t ringIndex = 0;
    KitVector<Matrix34F> poseRing;
    KitVector<Matrix34F> ownHistory;
    KitVector<Matrix34F> referenceHistory;
    bool referenceSteadier = false;
    float quality1 = -1.0f;
    float quality2 = -1.0f;
    float quality3 = -1.0f;
    bool stable = false;
    bool referenceStable = false;
};

// A frame result as the manager sees it: the trackable's id and its pose
// attribute (data time, key and pose).
struct FrameResultReference
{
    int32_t id;
    const AttributePose* result;
};

Matrix34F IdentityPose();

// Locks: the entry lock, then the manager lock (update and clear take the
// manager lock while the image tracker holds the entry lock; the image
// manager's entry lock comes before the object manager's).
class ExtendedTrackingManager
{
public:
    // update's state.
    static constexpr int32_t kStateExtended = 1;
    static constexpr int32_t kStateNotExtended = 2;
    static constexpr int32_t kStateExtendedLost = 4;

    ExtendedTrackingManager();
    ExtendedTrackingManager(const ExtendedTrackingManager&) = delete;
    ExtendedTrackingManager& operator=(const ExtendedTrackingManager&) = delete;

    // Under the manager lock: the frame's results (sorted by id) and the
    // SLAM map's result (or null) decide the current targets, the state and
    // the allowed count. The caller holds the entry lock.
    void update(const KitVector<FrameResultReference>& results, const AttributePose* slamResult);
    // How many targets the trackers may report next frame (update's output).
    int32_t allowedTargetCount() const;
    // Under the manager lock: no current or new targets, not extended.
    void clear();
    // Under the entry lock. A user-defined target is extended-tracked only
    // alone, and no other target starts while one is.
    bool startEntry(int32_t id, bool userDefined);
    bool stopEntry(int32_t id, bool userDefined);

    // The caller holds the entry lock for these three.
    bool recordReferencePose(AttributeStore& store, KitTimestamp time, const AttributePose* slamResult,
                             uint64_t historyLength);
    bool updateEntryPose(AttributeStore& store, KitTimestamp time, const AttributePose& result,
                         ExtendedTargetEntry& entry, uint64_t historyLength);
    bool evaluateStability(ExtendedTargetEntry& entry, bool fromSlamTracker);
    // Every entry reset and the target lists cleared (extended tracking's
    // reset), under the entry lock.
    void clearAll();
    // The frame's pose attributes (the store's, queried once per frame), so
    // the three calls above look poses up there rather than in the store;
    // null: the store. Under the entry lock.
    void setFramePoses(const AttributeList* poses) { m_FramePoses = poses; }

    // The entry of the id, or null (under the entry lock).
    ExtendedTargetEntry* findEntry(int32_t id);
    KitVector<ExtendedTargetEntry>& entries() { return m_Entries; }
    bool hasEntries() const { return !m_Entries.empty(); }
    KitMutex& entryLock() { return m_EntryLock; }
    // Whether the id is a current target, with its missed frames and key
    // (each when asked), under the manager lock.
    bool knownTarget(int32_t id, int32_t* missedFrames, KitByteArray* key) const;
    // A copy of the current targets, under the manager lock.
    void copyKnownTargets(KitVector<TrackedTargetEntry>& out) const;
    int32_t state() const;
    int32_t allowedCount() const;

    // Set from the application's thread while frames are collected.
    std::atomic<int32_t> maxTargets{1};
    float lostThreshold = 3.0f;
    int32_t minMissedFrames = 3;
    std::atomic<bool> replaceOnMiss{true};
    // The time lost targets are measured against (tests set their own).
    KitTimestamp (*clock)() = &KitTimestamp::now;

private:
    int32_t computeAllowed() const;
    uint64_t knownIndex(int32_t id) const;  // lower bound
    bool isKnown(int32_t id) const;
    void insertKnown(int32_t id, const AttributePose* result);
    void replaceKnown(uint64_t index);
    const ExtendedTargetEntry* entryOf(int32_t id) const;

    SmartPtr<AttributePose> findFramePose(AttributeStore& store, KitTimestamp time, const KitByteArray& key) const;

    KitVector<ExtendedTargetEntry> m_Entries;  // by id, under m_EntryLock
    const AttributeList* m_FramePoses = nullptr;
    // Every entry's map history holds the newest poses of one stream, so
    // histories of one length are equal: their jitter is rated once a frame.
    static constexpr uint64_t kRatedLengths = 8;
    struct ReferenceRating
    {
        bool rated;
        float rotation, translation;
    };
    ReferenceRating m_ReferenceRatings[kRatedLengths] = {};
    KitMutex m_EntryLock;
    int32_t m_NormalCount = 0;
    int32_t m_UserDefinedCount = 0;
    KitVector<TrackedTargetEntry> m_Known;          // by id, under m_Lock
    KitVector<FrameResultReference> m_NewResults;   // by id, under m_Lock
    KitVector<int32_t> m_Visit;                     // update's scratch
    mutable KitMutex m_Lock;
    bool m_ExtendedActive = false;
    int32_t m_State = kStateNotExtended;
    int32_t m_AllowedCount = 0;
};

// The last pose attribute of the store with the data time whose key equals
// the key and whose flags share a bit with the mask (mask 0: flags 0), or
// null.
SmartPtr<AttributePose> FindPose(AttributeStore& store, KitTimestamp time, uint32_t mask, const KitByteArray& key);
// The same over a list of pose attributes.
AttributePose* FindPose(const AttributeList& poses, KitTimestamp time, uint32_t mask, const KitByteArray& key);

// How unsteady a pose history is (oldest first): the largest second
// difference of rotation (an angle) and of translation (relative to the
// poses' mean distance). Fewer than four poses: both the largest float and
// false.
bool PoseJitter(const KitVector<Matrix34F>& poses, float& rotation, float& translation);
bool PoseJitter(const Matrix34F* poses, uint64_t count, float& rotation, float& translation);

// Pose algebra on Matrix34F (rotation row by row, then translation).
Matrix34F ComposePoses(const Matrix34F& a, const Matrix34F& b);  // a o b
Matrix34F InvertPose(const Matrix34F& pose);
void OrthonormalisePose(Matrix34F& pose);
}
