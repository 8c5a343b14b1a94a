#pragma once
#include <cstdint>

#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SortedStringMap.h"
#include "Tracking/ImageTargets/DetectorFeature.h"
#include "Tracking/ImageTargets/FeatureMatch.h"

class TiXmlElement;

// The targets of one detector data set with their features, filed so that
// a feature searcher finds them. With the detection engine's shared
// vocabulary tree (kind 15) every target has a slot of its own (a feature
// list and a target-table entry), slots freed by removal are reused, and the
// features are filed as postings while the data set is active; with the
// other searchers all features are in list 0 and the target table has one
// entry per target.
//
// The database owns its targets: reset and removeTarget destroy them. It
// takes no lock; its callers serialise changes (the data set's change guard).
namespace VRIX
{
class FeatureSearcher;
class KitInputFile;
class Storage;
class StoragePath;
class TargetInfoTable;

class DetectorTarget
{
public:
    virtual ~DetectorTarget() = default;
    virtual int32_t targetKind() const = 0;
    virtual int32_t verifierKind() const = 0;

    void* handle = nullptr;
    uint8_t enabled = 1;
    uint32_t targetId = 0xFFFF;  // PackedTargetId
    KitString identifier;
    uint64_t slot = 0;
    KitString name;
    TaggedByteArray key;
    // Results of the detection engine.
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float translation[3] = {};
    float covariance[36] = {};
    float errors[2] = {};
    uint64_t resultWord = 0;
    int32_t inliers = 0;
    uint64_t extraWords[2] = {};
    uint64_t featureCount = 0;
    int32_t origin = 0;  // 1 created at run time by the user, else 2

protected:
    DetectorTarget();
};

class PlanarDetectorTarget : public DetectorTarget
{
public:
    int32_t targetKind() const override { return 0; }
    int32_t verifierKind() const override { return 0; }
    float width = 0.0f;
    float height = 0.0f;
    float homography[9] = {};
};

// Object and cylinder targets.
class ObjectDetectorTarget : public DetectorTarget
{
public:
    int32_t targetKind() const override { return 1; }
    int32_t verifierKind() const override { return 1; }
    uint16_t viewCount = 1;
    float scale = 1.0f;
    SortedStringMap<KitString> properties;
};

class DetectorDatabase
{
public:
    // The inlier matches of the last detection of the target at that index.
    struct MatchSlot
    {
        KitVector<FeatureMatch> matches;
    };
    static constexpr uint64_t kNoSlot = UINT64_MAX;

    // Kind 15: shares that searcher; 0 a new linear searcher; 1 a new
    // indexed tree; no template or another kind: no searcher.
    explicit DetectorDatabase(FeatureSearcher* templateSearcher);
    virtual ~DetectorDatabase();
    DetectorDatabase(const DetectorDatabase&) = delete;
    DetectorDatabase& operator=(const DetectorDatabase&) = delete;

    // The data set's targets from its "Tracking" element and feature file
    // (and, for the indexed tree, its search file) in the folder; 1 or 0.
    virtual int32_t load(const TiXmlElement* tracking, const KitString& baseName, const StoragePath& folder,
                         const TargetInfoTable& infos);
    virtual int32_t build();
    virtual int32_t setSearcher(FeatureSearcher* searcher, bool attachNow, KitInputFile* stream);
    // A database on a shared tree follows the engine to its new tree (the
    // engine was rebuilt): the store is attached there in the database's
    // slot; indexAll files the postings. True when it is on that tree now;
    // false for a database of its own searcher or a tree of another kind.
    bool moveToSharedTree(FeatureSearcher* tree);
    // The target's slot (kNoSlot when no slot is left); the database takes it.
    virtual uint64_t addTarget(DetectorTarget* target, const DetectorFeature* features, uint64_t first,
                               uint64_t count, int32_t flag);
    virtual int32_t indexAll();
    virtual int32_t unindexAll();
    virtual bool removeTarget(uint64_t slot);
    virtual void reset();
    virtual void countViews();

    // Where load opens the feature and search files: this storage alone
    // (not owned; null: the storage manager).
    void setFileSource(Storage* source) { m_FileSource = source; }
    int32_t dataSetSlot() const { return m_DataSetSlot; }
    void setDataSetSlot(int32_t slot) { m_DataSetSlot = slot; }
    FeatureSearcher* searcher() const { return m_Searcher.get(); }
    DetectorFeatureStore& store() { return m_Store; }
    const KitVector<DetectorTarget*>& slots() const { return m_Slots; }
    const KitVector<uint32_t>& freeSlots() const { return m_FreeSlots; }
    const KitVector<DetectorTarget*>& targets() const { return m_All; }
    const KitVector<DetectorTarget*>& planarTargets() const { return m_Planar; }
    const KitVector<DetectorTarget*>& objectTargets() const { return m_Objects; }
    const KitVector<MatchSlot>& matchSlots() const { return m_MatchSlots; }
    KitVector<MatchSlot>& matchSlots() { return m_MatchSlots; }

private:
    bool sharedTree() const;
    uint32_t packedId(uint64_t slot) const { return (static_cast<uint32_t>(m_DataSetSlot) << 20) | static_cast<uint32_t>(slot); }
    void joinLists(DetectorTarget* target);
    void leaveLists(DetectorTarget* target);
    bool loadIndexed(KitVector<FeatureRange>& entries, KitVector<DetectorFeature>& features, const StoragePath& folder,
                     const KitString& searchFile, bool& matched);
    void finishLoad();
    void filePostings(const KitVector<DetectorFeature>& list, bool insert);

    int32_t m_DataSetSlot = -1;
    Storage* m_FileSource = nullptr;
    KitVector<DetectorTarget*> m_Slots;
    KitVector<uint32_t> m_FreeSlots;
    KitVector<DetectorTarget*> m_All;
    KitVector<DetectorTarget*> m_Planar;
    KitVector<DetectorTarget*> m_Objects;
    DetectorFeatureStore m_Store;
    SmartPtr<FeatureSearcher> m_Searcher;
    KitVector<MatchSlot> m_MatchSlots;
};
}
