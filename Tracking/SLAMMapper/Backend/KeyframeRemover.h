#pragma once
// The maintenance task "KeyframeRemover": once a map holds more keyframes
// than the configured least, each run removes at most one keyframe whose
// views add little, one whose points other keyframes also see from a like
// direction and distance, none of whose points would be left too thinly
// observed, and which is not among the newest. It listens to its maps'
// events to keep a small record per keyframe in a pool of its own, found
// through the keyframe's problem index of the slot the map's listener hub
// gave the task.
//
// Threads: runs and map events come on the thread that changes the map,
// under the back end's map access lock, which also guards every pool and
// keyframe record. m_RecordLock guards only the map records vector and is a
// leaf: it is never held while the store or a hub is asked. The abort flag
// is set from the enqueue path; the run reads it between items.
#include <cmath>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMMapper/Backend/IndexedRecordPool.h"
#include "Tracking/SLAMMapper/Hooks/MapChangeListener.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
class Keyframe;
class MapPoint;
class SLAMMap;
class SLAMMapperBackend;

// The counts of one observation's distances around a map point, in 100 bins
// of the logarithm of the distance over the smallest one; each distance
// marks a window of bins about its own.
class ViewDistanceHistogram
{
public:
    static constexpr int32_t kBins = 100;

    // The bin width and window come from the settings now; the settings are
    // not owned.
    explicit ViewDistanceHistogram(const KeyframeRemoverSettings* settings);

    // The distances must be finite and above 0. A bin past the last one is
    // taken as the last the window fits in.
    void fill(const float* distances, uint64_t count);
    void fill(const KitVector<float>& distances) { fill(distances.data(), distances.size()); }
    // The bins fill would give the distances, counting nothing (the
    // smallest distance is kept as fill keeps it).
    void binsOf(const float* distances, uint64_t count, int32_t* bins);
    // The least count of the window of distance i (1000 for an empty one).
    float share(uint64_t i) const
    {
        int32_t least = 1000;
        const int32_t b = m_Bins[i];
        for (int32_t o = m_First; o <= m_Last; ++o)
            if (m_Fits || (b + o >= 0 && b + o < kBins))
                least = m_Counts[b + o] < least ? m_Counts[b + o] : least;
        return float(least);
    }
    int32_t bin(uint64_t i) const { return m_Bins[i]; }
    // The natural logarithm of the last fill's smallest distance.
    float logSmallest() const { return std::log(m_Smallest); }
    int32_t count(int32_t bin) const { return m_Counts[bin]; }
    float binWidth() const { return m_BinWidth; }
    int32_t firstOffset() const { return m_First; }
    int32_t lastOffset() const { return m_Last; }

private:
    const KeyframeRemoverSettings* m_Settings;
    int32_t m_Counts[kBins] = {};
    KitVector<int32_t> m_Bins;
    float m_Smallest = 1;
    float m_BinWidth;
    double m_RoundUp[kBins];
    // The first four a little above and below, bounding a float ratio
    // (used when m_Quick: all four far inside the floats).
    float m_Above[4];
    float m_Below[4];
    bool m_Quick;
    int32_t m_First;
    int32_t m_Last;
    // Every window of a clamped bin lies inside the bins (no window wider
    // than them).
    bool m_Fits;
};

struct ViewDirection
{
    float v[3];
};

// The counts of unit directions in 142 cells over the sphere: 11 rings of
// polar angle 0, 18, ..., 180 degrees from +z, of 1, 6, 14, 18, 20, 24, 20,
// 18, 14, 6 and 1 cells.
class ViewDirectionHistogram
{
public:
    static constexpr int32_t kCells = 142;

    // The cell whose centre is nearest among the two of the direction's ring
    // and the two of its neighbour ring that flank its azimuth: read from a
    // table of boxes of directions proven at first use, else found through
    // a table of the azimuth's sectors away from their borders; the same
    // cell as cellOfByArccosine for every direction.
    static int32_t cellOf(float x, float y, float z);
    // The same from the azimuth in degrees: the arccosine of x over
    // sqrt(1 - z^2); 0 past 0.999999, 180 below -0.999999, 360 less it
    // when y < 0.
    static int32_t cellOfByArccosine(float x, float y, float z);
    // The unit vector of a cell's centre (three floats).
    static const float* centre(int32_t cell);

    // The cells of count directions, as cellOf finds them.
    static void cellsOf(const ViewDirection* directions, uint64_t count, int32_t* cells);

    void fill(const ViewDirection* directions, uint64_t count);
    void fill(const KitVector<ViewDirection>& directions) { fill(directions.data(), directions.size()); }
    // The same from the directions' cells.
    void fillCells(const int32_t* cells, uint64_t count);
    // The count of direction i's cell.
    float share(uint64_t i) const { return float(m_Counts[m_Cells[i]]); }
    int32_t cell(uint64_t i) const { return m_Cells[i]; }
    int32_t count(int32_t cell) const { return m_Counts[cell]; }

private:
    // Storage for the count cells of a new fill, the last fill's counts
    // cleared; null when it cannot be had.
    int32_t* restart(uint64_t count);

    int32_t m_Counts[kCells] = {};
    KitVector<int32_t> m_Cells;
};

// The root mean square of the strong gradients of an 8-bit image over 256:
// of the pixels of rows 0 to h - 2 and columns 0 to w - 2 whose larger
// forward difference is 6 or more; 0 when none is.
float KeyframeTextureMeasure(const ImageBuffer& image);

struct KeyframeRemovalRecord
{
    bool candidate = false;
    int32_t shared = 0;
    int32_t needed = 0;
};

// The keyframes' records, in blocks of 128.
using KeyframeRecordPool = IndexedRecordPool<KeyframeRemovalRecord, 128>;

// What the task keeps per map.
struct RemoverMapRecord
{
    static constexpr int32_t kStatusNew = -1;
    static constexpr int32_t kStatusCompleted = 0;
    static constexpr int32_t kStatusAborted = 1;

    float runTime = 0;  // seconds, the three phases of the last run
    int32_t status = kStatusNew;
    KitStopwatch phaseStopwatch;
    // The problem-index slot of the map's keyframes that names their
    // records; 0xFFFF when the hub had none left (the map is then left
    // alone).
    uint16_t problemSlot = 0xFFFF;
    KeyframeRecordPool keyframeRecords;
};

class KeyframeRemover : public MapperTask, public MapChangeListener
{
public:
    static constexpr int32_t kTaskId = 5;
    static constexpr char kName[] = "KeyframeRemover";
    static constexpr uint16_t kNoSlot = 0xFFFF;

    static MapperTaskSchedule defaultSchedule();

    // Listens to every map of the store, present and future. The
    // configuration's remover section is read at every use (it must outlive
    // the task).
    KeyframeRemover(SLAMMapStore* store, const SLAMConfiguration& configuration);
    ~KeyframeRemover() override;

    int32_t isRunnable() override { return m_Settings->enabled != 0 ? 1 : 0; }
    // 0 when the run completed or had nothing to do, 1 when it was aborted.
    // sink: null, or the MapCommandObserver that hears the map's record.
    int32_t run(MapHandle map, void* sink) override;

    // The map's record, made on first use (taking a problem slot from the
    // map's hub, and leaving the hub when none is left); null only when the
    // record cannot be stored. It lives as long as the task.
    RemoverMapRecord* mapRecord(MapHandle map);
    // The map id's record, or null; makes none.
    RemoverMapRecord* findMapRecord(uint16_t mapId);
    // The keyframe's record in the map's pool, when it has one in use.
    static KeyframeRemovalRecord* keyframeRecord(RemoverMapRecord& record, const Keyframe& keyframe);

    // The phases of a run; 1 when they saw the abort flag, else 0.
    int32_t markCandidates(SLAMMap& map, RemoverMapRecord& record);
    int32_t countViews(SLAMMap& map, RemoverMapRecord& record);
    // True when a keyframe was removed.
    bool removeOne(SLAMMap& map, RemoverMapRecord& record);

    void onMapDestroyed(SLAMMap* map) override;
    void onKeyframeAdded(SLAMMap* map, KeyframeHandle keyframe) override;
    void onKeyframeRemoved(SLAMMap* map, KeyframeHandle keyframe) override;

    const ViewDistanceHistogram& distanceHistogram() const { return m_Distances; }

private:
    struct Entry
    {
        uint16_t mapId;
        RemoverMapRecord* record;  // owned
    };
    // A keyframe met by a run's counting: the map's keyframes by slot, then
    // any other keyframe a view names (its own entry per view). The counts
    // of the run so far go to the record, when there is one, at the end of
    // the phase (the others' at the end of each batch).
    struct KeyframeViews
    {
        const Keyframe* keyframe;
        KeyframeRemovalRecord* record;
        int32_t shared;
        int32_t needed;
    };
    // The stages of the points' pipeline (arrivals after a point's own)
    // and the points it holds.
    static constexpr uint64_t kSlotsAt = 4, kObservationsAt = 8, kCountAt = 12, kPending = 16;
    static constexpr uint64_t kFlushEvery = 64;
    static_assert(kSlotsAt < kObservationsAt && kObservationsAt < kCountAt && kCountAt < kPending);

    // Lets the keyframe's record go and clears its problem index.
    static void releaseRecord(RemoverMapRecord& record, Keyframe& keyframe);
    // The map's keyframes by slot, their counts zero; false when the table
    // cannot be had.
    bool tableKeyframes(SLAMMap& map, RemoverMapRecord& record);
    // The entry of a view's keyframe (a new one when it is not the map's);
    // kNoEntry when none can be had.
    static constexpr uint32_t kNoEntry = 0xFFFFFFFFu;
    uint32_t keyframeEntry(const Keyframe& keyframe, RemoverMapRecord& record);
    // Storage for count views in each list; false when it cannot be had.
    bool growViews(uint64_t count);
    // Gathers the views of a valid point (their keyframes, and unless weak
    // their distances and directions) and counts them; 1 when the lists
    // could not grow.
    int32_t countPoint(const MapPoint& point, RemoverMapRecord& record);
    // One step of the points' pipeline, a point arriving or (null) none:
    // asks for the memory of the points in its stages and counts the one
    // whose turn it is, testing the abort flag first; 1 when it was set (or
    // the count failed), the points before counted.
    int32_t advance(const MapPoint* arriving, RemoverMapRecord& record);
    // Adds the entries' counts from `first` on to their records and drops
    // the entries past the map's slots.
    void flushCounts(uint64_t first);

    const KeyframeRemoverSettings* m_Settings;
    ViewDistanceHistogram m_Distances;
    ViewDirectionHistogram m_Directions;
    // The points in the pipeline, by arrival modulo kPending; one point's
    // views in the first entries of each list (all six as long).
    const MapPoint* m_Pending[kPending] = {};
    uint64_t m_Arrived = 0;  // points arrived this phase
    uint64_t m_Step = 0;     // steps taken this phase
    KitVector<const Keyframe*> m_ViewKeyframes;
    KitVector<float> m_DistanceList;
    KitVector<ViewDirection> m_DirectionList;
    KitVector<int32_t> m_ViewCells;
    KitVector<int32_t> m_ViewBins;
    // A window of one bin: the points' counts by cell and bin, kept here
    // and cleared after each point.
    int32_t m_CellCounts[ViewDirectionHistogram::kCells] = {};
    int32_t m_BinCounts[ViewDistanceHistogram::kBins] = {};
    KitVector<uint32_t> m_EntryList;  // the views' entries of m_Keyframes
    KitVector<KeyframeViews> m_Keyframes;
    uint64_t m_KeyframeSlots = 0;  // the entries of the map's slots
    KitVector<Entry> m_Records;  // by map id, ascending
    KitMutex m_RecordLock;       // guards m_Records; a leaf
};

// Makes the task on the back end's store with the configuration's section
// and adds it to the back end, which holds it; null when refused.
KeyframeRemover* registerKeyframeRemover(SLAMMapperBackend& backend, const SLAMConfiguration& configuration);
}
