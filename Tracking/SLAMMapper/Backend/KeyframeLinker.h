#pragma once
// The maintenance task "KeyframeLinker": links map points to the keyframes
// that see them but do not observe them yet. For each point it searches the
// point's patch in every keyframe without an observation of it and adds one
// where the search finds it; it also searches again for the point's
// inactive observations and switches on those it finds. A point's finds go
// in after all of its searches: every template comes from a sighting the
// point had before the run. New points go
// first (the newest slot first), then the points in order of how many
// keyframes were added since they were last treated; a point is treated
// again only once minAge keyframes were added.
//
// Runs happen on the back end's thread under its map access lock. The
// record lock guards the records vector only (a leaf); a record's content
// is changed by runs alone, so it is read under the map access lock. The
// abort flag is written by the enqueuing thread and read before each
// point.
#include <cstdint>
#include <map>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMTracking/MapTracking/MapPointSearcher.h"

namespace VRIX
{
class Keyframe;
class MapPoint;
class SLAMMap;
class SLAMMapperBackend;

// What the linker keeps of one map: the generation it last saw, the points
// it treated (point id to the keyframe table's added count then) and the
// links it made since the generation was taken.
struct LinkerMapRecord
{
    uint16_t generation = 0;
    std::map<uint32_t, int32_t> treatedPoints;
    uint64_t linksMade = 0;
};

// One search the linker made: the point and the keyframe's slot.
struct LinkerSearch
{
    MapPointHandle point;
    uint16_t keyframeSlot = 0;
};

// What a run hands back through its statistics sink (run's second
// argument, when it is one of these). The lists, when given, receive the
// treated points in the order taken and every first search in the order
// made.
struct KeyframeLinkerStatistics
{
    uint64_t treated = 0;
    uint64_t searches = 0;
    uint64_t regionSearches = 0;
    uint64_t added = 0;
    uint64_t reactivated = 0;
    KitVector<MapPointHandle>* order = nullptr;
    KitVector<LinkerSearch>* searchesMade = nullptr;
};

class KeyframeLinker : public MapperTask, public KitRefCounted
{
public:
    static constexpr int32_t kKind = 1;

    // The configuration (the linker's block read at every use, the search's
    // switches) outlives the task; null: the defaults.
    KeyframeLinker(SLAMMapStore* store, const SLAMConfiguration* configuration);
    ~KeyframeLinker() override;

    // The linker's switch.
    int32_t isRunnable() override;
    // The links made (new and switched-on observations); statistics, when
    // not null, is a KeyframeLinkerStatistics. A run that links anything
    // counts one maintenance change on the map.
    int32_t run(MapHandle map, void* statistics) override;

    // The map's record, made (generation 0, nothing treated) when there is
    // none; it lives as long as the task. Null only when the list cannot
    // grow.
    LinkerMapRecord* mapRecord(uint16_t mapId);
    int32_t minimumAge() const { return m_MinimumAge; }

private:
    struct RecordEntry
    {
        uint16_t mapId;
        LinkerMapRecord* record;  // owned
    };
    struct AgedPoint
    {
        MapPointHandle point;
        int64_t age;
    };
    // A point's search that found it: in a keyframe without a sighting
    // (keyframe set) or for an inactive observation (its handle).
    struct FoundSighting
    {
        Keyframe* keyframe;
        ObservationHandle observation;
        Vec2 pixel;
    };

    const KeyframeLinkerSettings& settings() const { return m_Configuration->keyframeLinker; }
    // Searches the point in the keyframe: the patch search, then (allowed,
    // and the point's spread wider than the radius) the window search over
    // the doubled spread. True with the pixel when found.
    bool searchIn(Keyframe& keyframe, MapPoint& point, int32_t radius, int32_t mode, Vec2& pixel,
                  KeyframeLinkerStatistics* statistics);
    // The point's links to the unseen keyframes and its inactive
    // observations found again.
    int32_t linkPoint(SLAMMap& map, MapPoint& point, int32_t radius, int32_t mode,
                      KeyframeLinkerStatistics* statistics);

    SLAMConfiguration m_Defaults;
    const SLAMConfiguration* m_Configuration;
    MapPointSearcher m_Searcher;
    int32_t m_MinimumAge;
    KitMutex m_RecordLock;  // guards m_Records; a leaf
    KitVector<RecordEntry> m_Records;  // sorted by map id
    // The run's scratch, rebuilt once per run.
    KitVector<Keyframe*> m_BySlot;
    KitVector<uint8_t> m_Seen;
    KitVector<MapPointHandle> m_New;
    KitVector<AgedPoint> m_Aged;
    KitVector<ObservationHandle> m_Inactive;
    KitVector<FoundSighting> m_Found;
};

// Makes the linker on the back end's store and adds it (held by the back
// end) with its schedule; false when the back end refused it.
bool registerKeyframeLinker(SLAMMapperBackend& backend, const SLAMConfiguration& configuration);
}
