#pragma once
// Surface normals of map points from image patches: for a point the newest
// keyframe sees, a second keyframe that sees it from a clearly different
// direction at a similar depth; then, per candidate normal of a fixed table
// of world directions (the hemisphere z >= 0 in rings of 18 degrees), the
// newest keyframe's patch warped through the tangent plane with that normal
// into the second keyframe and scored there by NCC. The maintenance task
// "PatchNormalFinder" gives a point the best-scoring direction.
//
// Everything here runs on the back end's thread under its map access lock;
// the context is that thread's alone. The direction table is process-wide
// and written once (see FillNormalDirectionTable).
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/PatchNcc.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
class Keyframe;
class MapPoint;
class SLAMMap;
class SLAMMapperBackend;

// The working state of one scoring run: the map (not retained), its camera
// model and the correlation search's scratch tables.
class PatchNormalContext
{
public:
    PatchNormalContext();
    void setCameraModel(const CameraCalibration& model) { m_Camera.assign(model); }
    void setMap(SLAMMap* map) { m_Map = map; }

    SLAMMap* map() const { return m_Map; }
    const CameraCalibration& cameraModel() const { return m_Camera; }
    NccSearchBuffer& searchBuffer() { return m_Search; }

private:
    SLAMMap* m_Map = nullptr;
    CameraCalibration m_Camera;
    NccSearchBuffer m_Search;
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

// One score per direction index, in order: the NCC (over 128) of the newest
// keyframe's patch warped through the plane with that normal and searched
// in the second keyframe's level 0 about the point's pixel there (radius 2,
// least variance 1500); kPatchNormalWarpFailed when the warp or the
// sampling fails. Empty for an invalid point; indices outside the table
// score kPatchNormalWarpFailed.
void ScorePatchNormals(PatchNormalContext& context, const PatchNormalCandidate& candidate,
                       const KitVector<int32_t>& directions, KitVector<float>& scores);

// The place in the list of the best-scoring direction: of the directions
// tied at the highest score (the NCC comes in steps of 1/128, and a smooth
// patch scores several neighbours alike) the one nearest their mean; -1 for
// an empty list or one without a correlation (every score below -1).
int32_t BestNormalDirection(const KitVector<int32_t>& directions, const KitVector<float>& scores);

// The least of the maintenance task: each run takes the map's newest
// keyframe (highest id), and for each point it observes that has a second
// view, scores all 68 directions once; a best score above 0.8 makes that
// direction the point's normal, turned towards the side its viewing
// directions are counted on.
class PatchNormalFinder : public MapperTask, public KitRefCounted
{
public:
    static constexpr int32_t kKind = 0;
    static constexpr float kMaxPairCosine = 0.9396926f;  // cos 20 degrees
    static constexpr float kMinPairCosine = 0.4226183f;  // cos 65 degrees
    static constexpr float kDecisionScore = 0.8f;

    // Fills the direction table, then makes the task on the back end's
    // store and registers it (held by the back end); null when refused.
    static PatchNormalFinder* create(SLAMMapperBackend& backend);

    explicit PatchNormalFinder(SLAMMapStore* store);

    // The number of points given a normal; 0 for an unknown map, one
    // without a camera model or with two keyframes or fewer. Stops between
    // points when asked to abort.
    int32_t runOnMap(MapHandle map);
    int32_t run(MapHandle map, void*) override { return runOnMap(map); }

private:
    PatchNormalContext m_Context;
    KitVector<int32_t> m_Directions;
    KitVector<float> m_Scores;
};
}
