#pragma once
// The keyframes of stored maps kept for relocalisation: one entry per map
// (name, description, the live map's number, an active flag, 512 keyframe
// records with the features of their observed points, the next point id,
// the centroid), and the small rotated-patch (BlurD) descriptors of both
// the stored features and a live frame's corners.
//
// The stored features of active (indexed) entries are posted in the search
// tree (the built-in vocabulary, loaded by init): activating an entry posts
// every feature, deactivating takes them out (each feature keeps its leaf,
// so a later activation appends without descending), and keyframes added to
// or removed from an active entry are posted or taken out with it. An
// active entry can be neither removed nor cleared.
//
// Not locked by itself: every operation but the constructor expects the
// caller to hold lock() (the map relocaliser takes it around each call);
// the tree has no lock of its own. The blurred-image cache is used only
// under that lock as well.
#include <cstdint>
#include <memory>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMMapper/Keyframes/BlurDPatch.h"
#include "Tracking/SLAMMapper/Keyframes/SearchTree.h"

namespace VRIX
{
class ImagePyramid;
class Keyframe;
class KeyframeCornerDetector;

// A feature of a live frame.
struct BlurDFeature
{
    int8_t descriptor[kBlurDBytes] = {};
    float inverseNorm = 0;
    float x = 0, y = 0;    // level-0 pixels
    float nx = 0, ny = 0;  // undistorted, focal length 1
    int16_t orientation = 0;  // 0..1023, 1/1024 of a turn
    int64_t index = 0;        // its place in the frame's list
    float scale = 1;          // 1, 0.5 or 0.25
};

// A feature of a stored keyframe: the descriptor at one of its map point's
// observations, at one scale.
struct DatabaseFeature
{
    int8_t descriptor[kBlurDBytes] = {};
    float inverseNorm = 0;
    float point[3] = {0, 0, 0};
    uint32_t pointId = 0;
    int16_t orientation = 0;
    KeyframeHandle keyframe;
    int16_t featureIndex = 0;
    MapHandle entry = 0;
    uint32_t observation = 0;  // index into its record's observations
    uint8_t flag = 0;          // 1 once the keyframe is added
    float scale = 1;
    int32_t leaf = -1;  // the tree leaf its posting went to; -1 none yet
};

// An observation of a keyframe record: the observed point's handle as its
// two words and whether it takes part.
struct KeyframeObservationRecord
{
    uint32_t point[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};  // slot, id
    uint8_t active = 1;
};

struct DatabaseKeyframe
{
    uint8_t inUse = 0;
    KeyframeHandle handle;
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};  // world to camera
    float intrinsics[4] = {0, 0, 0, 0};                     // fx, fy, cx, cy
    // The camera centre is known (every record made from a keyframe).
    uint8_t hasDirection = 0;
    float centre[3] = {0, 0, 0};
    KitVector<KeyframeObservationRecord> observations;
    KitVector<DatabaseFeature> features;
};

struct KeyframeDatabaseEntry
{
    static constexpr uint32_t kRecords = 512;
    // A keyframe index past the table grows it up to this many records (the
    // index half's range; 0xFFFF is no index).
    static constexpr uint32_t kMaxRecords = 0xFFFF;
    static constexpr uint16_t kNoMapNumber = 0xFFFF;

    MapHandle handle = 0;  // id low, generation high
    uint32_t data = 0;
    KitString name;
    KitString description;
    uint16_t mapNumber = kNoMapNumber;
    bool active = false;
    KitVector<DatabaseKeyframe> records;
    uint32_t nextPointId = 1;
    float centroid[3] = {0, 0, 0};
    int64_t slot = 0;

    bool anyRecordInUse() const;
    // Back to kRecords empty records.
    void resetRecords();
};

class KeyframeDatabase
{
public:
    KeyframeDatabase();
    ~KeyframeDatabase();
    KeyframeDatabase(const KeyframeDatabase&) = delete;
    KeyframeDatabase& operator=(const KeyframeDatabase&) = delete;

    // The insertion and query parameters of the tree.
    struct SearchParameters
    {
        int32_t insertionMode = 1;  // 1: nearest descent (with child blocks), else scored
        float threshold = 0.3f;
        float radiusWeight = 0.0f;
        int32_t limit = 20;
        float ratio = 0.2f;
    };

    // Builds the sampling table and loads the search tree; false when
    // either cannot be had (without a tree nothing is posted).
    bool init();
    // The built-in tree loaded anew (every posting dropped), its radii, child
    // blocks and pools set up; false when it cannot be had. Only before any
    // entry is active.
    bool loadSearchTree();
    KitMutex& lock() { return m_Lock; }
    SearchTree& tree() { return *m_Tree; }
    const SearchTree& tree() const { return *m_Tree; }
    const SearchParameters& searchParameters() const { return m_Search; }
    // New insertion parameters apply to features posted from then on.
    void setSearchParameters(const SearchParameters& parameters) { m_Search = parameters; }
    // Features posted in the tree (those of active entries that found a leaf).
    uint64_t indexedFeatureCount() const { return m_Tree->postingTotal(); }
    // The stored feature a posting names (its record through record, when
    // given); null when its entry, keyframe or feature is gone or inactive.
    const DatabaseFeature* postedFeature(const SearchTreePosting& posting, const DatabaseKeyframe** record = nullptr);

    // Null when an entry of the handle exists or none can be had.
    KeyframeDatabaseEntry* createEntry(MapHandle handle, uint32_t data);
    // An entry whose handle has generation 0 and id one above the highest id
    // of the entries of generation 0 (0 when none); null when that id would
    // pass 0xFFFF or none can be had.
    KeyframeDatabaseEntry* addEntryWithNewHandle(uint32_t data = 0);
    KeyframeDatabaseEntry* findEntry(MapHandle handle);
    KeyframeDatabaseEntry* findEntryByMapNumber(uint16_t number);
    // Posts every feature of the entry / takes them all out; false for a
    // missing entry or one already in that state.
    bool setActive(MapHandle handle, bool active);
    bool activate(MapHandle handle) { return setActive(handle, true); }
    bool deactivate(MapHandle handle) { return setActive(handle, false); }
    bool isActive(MapHandle handle);
    // Inactive entries only.
    bool removeEntry(MapHandle handle);
    bool clearEntry(MapHandle handle);
    uint64_t activeCount() const;
    uint64_t entryCount() const { return m_Entries.size(); }
    KeyframeDatabaseEntry* entryAt(uint64_t i) { return m_Entries[i]; }
    // The entry's slot, -1 when there is none.
    int64_t setMapNumber(MapHandle handle, uint16_t number);
    void clearMapNumber(MapHandle handle, uint16_t number);
    bool setDescription(MapHandle handle, const KitString& text);

    // The keyframe's observed points become features at level 0, its
    // two-thirds copy and level 1 (and 2 with withQuarterScale), posted when
    // the entry is active. A keyframe index past the record table grows it
    // until it fits (never past kMaxRecords). False for an invalid index, a
    // pyramid of fewer than 2 levels, or a record that already holds
    // features.
    bool addKeyframe(KeyframeDatabaseEntry& entry, const Keyframe& keyframe, bool withQuarterScale);
    // Empties the record of the handle (when it holds that keyframe), its
    // features' postings taken out first.
    bool removeKeyframe(KeyframeDatabaseEntry& entry, KeyframeHandle keyframe);
    // The frame's corners as features: level 2 first (withQuarterScale),
    // then 1, then 0; at most kMaxQueries; none below 2 levels.
    bool query(const ImagePyramid& pyramid, const CameraCalibration& calibration, KitVector<BlurDFeature>& out,
               bool withQuarterScale);
    static constexpr uint64_t kMaxQueries = 2048;

    // The descriptor of the 25 x 25 patch centred on (X, Y) of the image:
    // false near the border, without orientation or for a flat sample set.
    bool describe(const ImageBuffer& blurred, int32_t X, int32_t Y, int8_t descriptor[kBlurDBytes],
                  float& inverseNorm, int16_t& orientation) const;
    // The table angle (0..255) the patch is turned back by.
    static int32_t tableAngle(int32_t orientation) { return BlurDPatchDescriber::tableAngle(orientation); }
    // The orientation of a 25 x 25 patch (row pitch 25); false below the
    // gradient floor.
    static bool patchOrientation(const uint8_t* patch, int16_t& orientation)
    {
        return BlurDPatchDescriber::patchOrientation(patch, orientation);
    }
    // The blurred copy of an image (kept per size).
    const ImageBuffer& blurred(const ImageBuffer& image);

private:
    // The feature's posting in the tree (its leaf set), by the insertion
    // mode; or, with a leaf from before, appended there directly.
    void post(const KeyframeDatabaseEntry& entry, DatabaseFeature& feature);
    void unpost(const KeyframeDatabaseEntry& entry, const DatabaseFeature& feature);
    // The features of the observed points on one image of the scale.
    void addFeatures(const KeyframeDatabaseEntry& entry, DatabaseKeyframe& record, const Keyframe& keyframe,
                     const ImageBuffer& image, float scale);

    KitMutex m_Lock;  // the data lock; see the relocaliser for the order
    KitVector<KeyframeDatabaseEntry*> m_Entries;
    BlurDPatchDescriber m_Describer;
    KitVector<ImageBuffer*> m_Blurred;
    std::unique_ptr<KeyframeCornerDetector> m_Detector;  // the query's corners
    ImageBuffer m_Scratch;                               // a keyframe's two-thirds copy
    std::unique_ptr<SearchTree> m_Tree;
    SearchParameters m_Search;
};

// 2 - 2 cos of the angle between two descriptors (0 alike, 4 opposite).
float BlurDDistance(const int8_t* a, float inverseNormA, const int8_t* b, float inverseNormB);
}
