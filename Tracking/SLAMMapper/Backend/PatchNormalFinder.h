#pragma once
// Surface normals of map points from image patches: for a point the newest
// keyframe sees, a second keyframe that sees it from a clearly different
// direction at a similar depth; then, per candidate normal of a fixed table
// of world directions (the hemisphere z >= 0 in rings of 18 degrees), the
// newest keyframe's patch warped through the tangent plane with that normal
// into the second keyframe and correlated with the patch there. The maintenance task
// "PatchNormalFinder" adds those scores up over its runs and gives a point
// the direction that clearly wins.
//
// The scoring runs on the back end's thread under its map access lock; the
// context is that thread's alone. The direction table is process-wide and
// written once (see FillNormalDirectionTable).
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMMapper/Backend/IndexedRecordPool.h"
#include "Tracking/SLAMMapper/Hooks/MapChangeListener.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
class Keyframe;
class MapPoint;
class SLAMMap;
class SLAMMapperBackend;

// The working state of one scoring run: the map (not retained) and its
// camera model.
class PatchNormalContext
{
public:
    void setCameraModel(const CameraCalibration& model) { m_Camera.assign(model); }
    void setMap(SLAMMap* map) { m_Map = map; }

    SLAMMap* map() const { return m_Map; }
    const CameraCalibration& cameraModel() const { return m_Camera; }

private:
    SLAMMap* m_Map = nullptr;
    CameraCalibration m_Camera;
};

// Room for 100 unit vectors, of which the first 68 are the candidates.
constexpr int32_t kNormalDirectionCapacity = 100;
constexpr int32_t kNormalDirectionCount = 68;

// Fills the table: entries 0-67 on rings of polar angle 0, 18, ..., 90
// degrees about +z (1, 6, 15, 17, 19 and 10 directions; the last ring a half
// circle), the rest zero. Every call after the first finds it filled: the
// values never change, and no reader can see a half-written table.
void FillNormalDirectionTable();
// Entry i (three floats); zeros before the table is filled.
const float* NormalDirection(int32_t index);

// The second view of a point whose newest keyframe has the world-to-camera
// pose: among the point's active observations at least 6 pixels inside the
// image, whose keyframe has a pyramid, at a depth within a factor 3 of the
// newest keyframe's, the one whose ray makes the widest angle with the
// newest keyframe's ray inside [minCosine, maxCosine]. False (out the
// invalid handle) when there is none, the point is invalid or behind the
// newest camera, or a considered keyframe sees it from behind.
bool ChooseSecondView(const float pose[12], MapPoint& point, ObservationHandle& out, float maxCosine,
                      float minCosine);

// What one score run compares: a point, its newest keyframe, the second
// keyframe and the point's observations in each.
struct PatchNormalCandidate
{
    MapPoint* point = nullptr;
    Keyframe* newest = nullptr;
    Keyframe* second = nullptr;
    ObservationHandle newestObservation;
    ObservationHandle secondObservation;
};

// The score of a direction whose warp or patch sampling failed.
constexpr float kPatchNormalWarpFailed = -0.99f;

// One score per direction index, in order: the normalised cross-correlation
// (-1 to 1) of the newest keyframe's 8 x 8 patch warped through the plane
// with that normal (turned to face the newest keyframe: a plane has one
// table direction) with the second keyframe's patch at the point's pixel
// there, both sampled between pixels; kPatchNormalWarpFailed when the warp
// or either patch fails, or either holds too little texture. No search: a
// search about the pixel would absorb most of what tells near directions
// apart. Empty for an invalid point; indices outside the table score
// kPatchNormalWarpFailed.
void ScorePatchNormals(PatchNormalContext& context, const PatchNormalCandidate& candidate,
                       const KitVector<int32_t>& directions, KitVector<float>& scores);

// The place in the list of the best-scoring direction: of the directions
// tied at the highest score (a smooth patch scores several neighbours
// alike) the one nearest their mean; -1 for
// an empty list or one without a correlation (every score below -1).
int32_t BestNormalDirection(const KitVector<int32_t>& directions, const KitVector<float>& scores);

// A point's vote over the candidate directions: the summed scores, the
// samples taken and which directions are still in the running. A new one
// has nothing summed and every direction alive.
struct NormalVote
{
    NormalVote()
    {
        for (uint8_t& each : alive)
            each = 1;
    }
    float votes[kNormalDirectionCount] = {};
    int32_t count = 0;
    uint8_t alive[kNormalDirectionCount];
};

// The task's record of one map: the per-point data slot its points keep
// their vote's number in (0xFFFF when the map had none to give), the votes
// in blocks of 512, and the run's own lists (the pairs, the alive directions
// of the point being scored and their scores).
struct NormalVoteState
{
    static constexpr uint16_t kNoSlot = 0xFFFF;
    static constexpr int32_t kNoVote = IndexedRecordPool<NormalVote, 512>::kNone;

    uint16_t slot = kNoSlot;
    // The map's own listener when the state was made: a later map of the
    // same id (another listener) gets a state of its own.
    SmartPtr<MapChangeListener> mapListener;
    IndexedRecordPool<NormalVote, 512> votes;
    KitVector<PatchNormalCandidate> pairs;
    KitVector<int32_t> alive;
    KitVector<float> scores;
};

// The maintenance task: each run takes the map's newest keyframe (highest
// id) and, for each point it sees whose normal is still being estimated
// (status 2 or 5) and that has a second view, scores the directions still
// alive for the point and adds the scores to its vote. A direction whose
// mean falls below 0.5 is dropped; one that leads by more than 0.01 a sample
// with more than 0.8 a sample becomes the point's normal, turned towards
// the side its views are counted on: status 5 (tentative), 7 from 8 samples
// on, 10 when the lead is clear; after 11 samples without a winner the point
// gets no normal (status 1).
//
// Threads: runs come on the back end's thread under its map lock; the map
// events (a point added or removed, the map gone) come from whichever
// thread changes the map. m_StatesLock guards the state list, every state's
// votes and the points' vote numbers in their data slots; the run takes it
// to read a point's alive directions and to vote, never while it scores. It
// is a leaf: the store and the map's listener are asked outside it.
class PatchNormalFinder : public MapperTask, public MapChangeListener
{
public:
    static constexpr int32_t kKind = 0;
    static constexpr float kMaxPairCosine = 0.9396926f;  // cos 20 degrees
    static constexpr float kMinPairCosine = 0.4226183f;  // cos 65 degrees
    static constexpr float kMinMeanScore = 0.5f;
    static constexpr float kDecisionScore = 0.8f;
    static constexpr float kDecisionMargin = 0.01f;
    static constexpr int32_t kStrongMinSamples = 2;
    // The point's normal status the task writes and reads.
    static constexpr int32_t kStatusNone = 1;
    static constexpr int32_t kStatusEstimating = 2;
    static constexpr int32_t kStatusTentative = 5;
    static constexpr int32_t kStatusSettled = 7;
    static constexpr int32_t kStatusConfirmed = 10;

    // Fills the direction table, then makes the task on the back end's
    // store (listening to its maps) with the back end's configuration and
    // registers it (held by the back end); null when refused.
    static PatchNormalFinder* create(SLAMMapperBackend& backend);

    // The switch is read from the configuration at every use (the
    // configuration must outlive the task; without one the task runs).
    explicit PatchNormalFinder(SLAMMapStore* store, const SLAMConfiguration* configuration = nullptr);
    ~PatchNormalFinder() override;

    int32_t isRunnable() override { return m_Enabled == nullptr || *m_Enabled != 0 ? 1 : 0; }
    // The map's state, then its estimation: 1 when the map gives no data
    // slot (it is never estimated) or the run was asked to stop, else 0. A
    // run that changed a normal counts one change to publish.
    int32_t runOnMap(MapHandle map);
    int32_t run(MapHandle map, void*) override { return runOnMap(map); }

    // The state of the map the handle names (made on first use, taking a
    // data slot of the map's), or null for no map.
    NormalVoteState* stateFor(MapHandle map);
    // One sample per point of the newest keyframe: 0 for no map, one
    // without a camera model, with 2 keyframes or fewer, or a pass done; 1
    // when asked to stop (the votes cast stay).
    int32_t estimateNormals(NormalVoteState& state, MapHandle map);
    // The pairs of the reference keyframe's points, in its order.
    void buildPairs(NormalVoteState& state, Keyframe& reference);
    // Adds one sample (a score per alive direction, in the list's order) to
    // the point's vote and decides; nothing for a point without a vote.
    void voteNormal(NormalVoteState& state, MapPoint& point, const KitVector<int32_t>& alive,
                    const KitVector<float>& scores);
    // The normals the last run decided or gave up (status 5, 7, 10 or 1
    // written).
    uint64_t lastDecisions() const { return m_Decisions; }

    // The map's events: a new point gets a vote (a point holding one has it
    // started afresh); a deleted point's vote goes; a map going takes its
    // points' votes and its state with it.
    void onPointAdded(SLAMMap* map, MapPointHandle point) override;
    void onPointRemoved(SLAMMap* map, MapPointHandle point) override { onPointDeleted(map, point); }
    void onMapDestroyed(SLAMMap* map) override { onMapReleased(map); }
    void onPointDeleted(SLAMMap* map, MapPointHandle point);
    void onMapReleased(SLAMMap* map);
    // The vote the point holds in its map's state, or null (for tests;
    // under no lock: while no event comes).
    const NormalVote* voteOf(SLAMMap& map, const MapPoint& point);

private:
    struct Entry
    {
        uint16_t mapId;
        NormalVoteState* state;  // owned
    };
    // The state of the map, made when absent (make); null when absent and
    // not made, or when it cannot be stored.
    NormalVoteState* stateOf(SLAMMap& map, bool make);
    // The point of the handle in the map and the map's state (made when
    // make); null when either is missing or the map gave no data slot.
    MapPoint* pointWithState(SLAMMap* map, MapPointHandle handle, bool make, NormalVoteState*& state);
    // Under m_StatesLock: the state of the id whose map's listener is the
    // given one, or null.
    NormalVoteState* findLocked(uint16_t id, const MapChangeListener* listener);
    const int32_t* m_Enabled;
    PatchNormalContext m_Context;
    mutable KitMutex m_StatesLock;
    KitVector<Entry> m_States;  // by map id, ascending
    uint64_t m_Decisions = 0;   // the running thread's
};
}
