#pragma once
// Which of several stored maps a camera frame sees, and where: a keyframe
// database with one entry per map, kept in step with the live maps by the
// map-change hooks, searched with the frame's features; the matches are
// grouped by map, optionally pruned and checked by centroid votes, and each
// map with enough of them gets a pose from the robust pose search.
//
// Lock order (each taken only after those before it):
//   the back end's map access lock (hooks and updateMapFromSLAMMap run
//   under it) -> the database lock (every operation here) -> the
//   process-wide correspondence-dump lock (a leaf).
// relocalise never takes a map lock, so it can run on the Relocator's
// thread while the back end calls the hooks.
#include <algorithm>
#include <cstdint>
#include <functional>

#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Estimators/PoseEstimatorHooks.h"
#include "Tracking/SLAMTracking/Relocalisation/KMeansTree.h"
#include "Tracking/SLAMTracking/Relocalisation/KeyframeMatchGroups.h"
#include "Tracking/SLAMTracking/Relocalisation/KeyframeVoteGrid.h"
#include "Tracking/SLAMMapper/Hooks/MapChangeListener.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeDatabase.h"

namespace VRIX
{
class ImagePyramid;
class SLAMMap;

struct RelocalisationResult
{
    MapHandle map = 0;
    uint32_t data = 0;
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};  // world to camera
};

class MapRelocaliser : public MapChangeListener
{
public:
    // The loader's work inside loadMap: it fills the database (under its
    // lock) and reports the handle of the entry it made.
    using MapLoader = std::function<bool(KeyframeDatabase& database, MapHandle& loaded)>;

    // The relocalisation block is copied.
    explicit MapRelocaliser(const SLAMConfiguration& configuration);
    // Closes the shared correspondence dump (any relocaliser's destruction
    // does).
    ~MapRelocaliser() override;

    void setCalibration(const CameraCalibration& calibration);
    // A copy of the camera model last set, under the database lock.
    CameraCalibration calibration()
    {
        KitLockGuard<KitMutex> guard(m_Database->lock());
        return m_Calibration;
    }

    bool loadMap(const MapLoader& loader, const KitString& description);
    // False when an entry of the handle exists.
    bool addMap(MapHandle handle, uint32_t data, const KitString& name);
    bool activateMap(MapHandle handle) { return locked(&KeyframeDatabase::activate, handle); }
    bool deactivateMap(MapHandle handle) { return locked(&KeyframeDatabase::deactivate, handle); }
    bool isMapActive(MapHandle handle) { return locked(&KeyframeDatabase::isActive, handle); }
    // Refused for an active or unknown entry.
    bool removeMap(MapHandle handle) { return locked(&KeyframeDatabase::removeEntry, handle); }
    // Deactivates, then empties the keyframe table; false when unknown.
    bool clearMap(MapHandle handle);
    // The entry refilled from the live map (the caller holds the map);
    // keyframes of index 512 or more are left out.
    bool updateMapFromSLAMMap(MapHandle handle, uint32_t data, SLAMMap& map);
    uint64_t activeMapCount();
    // Tagged names (generation, then name) of the active entries, in order.
    void activeMapNames(KitVector<TaggedByteArray>& out);
    // "SLAMMap" for an unknown handle.
    KitString mapName(MapHandle handle);
    KitString mapDescription(MapHandle handle);
    // The entry's slot (-1 when unknown).
    int64_t setMapNumber(MapHandle handle, uint16_t number);
    void clearMapNumber(MapHandle handle, uint16_t number);

    void onKeyframeAdded(SLAMMap* map, KeyframeHandle keyframe) override;
    void onKeyframeRemoved(SLAMMap* map, KeyframeHandle keyframe) override;
    void onPointActiveChanged(SLAMMap* map, MapPointHandle point, int32_t active) override;
    void onObservationActiveChanged(SLAMMap* map, MapPointHandle point, ObservationHandle observation,
                                    int32_t active) override;

    // True when at least one map received a pose (results()).
    bool relocalise(const ImagePyramid& frame);
    // The same from features already made (frame size in level-0 pixels).
    bool relocaliseFeatures(const KitVector<BlurDFeature>& queries, int32_t width, int32_t height);
    const KitVector<RelocalisationResult>& results() const { return m_Results; }

    // The solver's sample pool for m correspondences.
    static uint64_t solverPoolSize(uint64_t m) { return std::min<uint64_t>(m, m < 480 ? 60 : m / 8); }
    const RelocalisationSettings& settings() const { return m_Settings; }
    // The matches of the last call (after grouping, pruning and voting), by
    // map in result order.
    uint64_t groupMatchCount(MapHandle map) const;
    // For a test or a loader holding the lock.
    KeyframeDatabase& database() { return *m_Database; }
    // Matches found through the database's search tree (the default) or,
    // off, by the linear search over every active feature (the reference).
    void setIndexedSearch(bool on) { m_UseIndex = on; }

private:
    // A database operation on one handle under the database lock.
    bool locked(bool (KeyframeDatabase::*operation)(MapHandle), MapHandle handle)
    {
        KitLockGuard<KitMutex> guard(m_Database->lock());
        return (m_Database->*operation)(handle);
    }

    struct MatchGroup
    {
        MapHandle key = 0;
        KitVector<DescriptorMatch> matches;
    };

    bool refused() const;
    bool search(int32_t width, int32_t height);
    bool match();
    void group();
    bool prune(MatchGroup& group);
    void emptySmallGroups();
    bool vote(int32_t width, int32_t height);
    // Up to n predicted centroid segments (sample -1: all), in out.
    int32_t centroidSegments(const DescriptorMatch& m, int32_t n, int32_t sample, float out[][4]);
    bool consistent(const DescriptorMatch& m, const KeyframeVoteGrid& grid, const KeyframeVoteGrid::Peak& peak);
    bool solve();
    void dump(const MatchGroup& group, bool solved);
    // f(entry) under the database lock for the entry of the map's number;
    // nothing for a map without one.
    template<class F>
    void withMapEntry(SLAMMap* map, F f);
    void resynchronise(KeyframeDatabaseEntry& entry, SLAMMap& map);
    static void refreshSummary(KeyframeDatabaseEntry& entry, SLAMMap& map);

    RelocalisationSettings m_Settings;
    KitVector<BlurDFeature> m_Queries;
    KitVector<DescriptorMatch> m_Matches;
    KitVector<DescriptorMatch> m_SecondMatches;
    KitVector<DescriptorMatch> m_ScratchMatches;
    KitVector<PoseCorrespondence> m_Correspondences;
    ProsacPoseEstimator m_Solver;
    KitVector<RelocalisationResult> m_Results;
    KeyframeDatabase* m_Database;
    CameraCalibration m_Calibration;
    bool m_HasCalibration = false;
    KitVector<MatchGroup> m_Groups;
    KitVector<KMeansTree::DatabaseList> m_Lists;
    KitVector<uint32_t> m_Leaves;  // a query's tree leaves
    bool m_UseIndex = true;
    KitVector<DescriptorMatch> m_Extras;
    KitVector<uint8_t> m_InlierFlags;
    PointFeaturePairSet m_Pairs;
};
}
