#pragma once
// Terrain construction: published SLAM map snapshots turned, pass by pass,
// into a walkable surface on a known ground plane (a grid of square cells,
// the terrain map) and the props standing on it, written into three meshes
// the kit publishes (the surface and its outline, the navigation mesh, the
// props' boxes).
//
// Each pass over a snapshot picks the newest sharp keyframes, projects them
// onto the ground plane (their footprints' cells and ground images), lets the
// terrain map collect colour observations and, once the warm-up's keyframes
// are in, grows the walkable region. The ground plane has its own frame (z
// the height above it); the plane pose maps plane to map coordinates and a
// keyframe pose maps map to camera coordinates. The parameter block's lengths
// are in units of the initial area's unit scale; the object keeps its own in
// map units of the current map scale.
//
// Lock order: the construction's lock, then a mesh buffer's own lock (taken
// by its clear and by the mesh stages), never the reverse.
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SmartTerrain/Terrain/GridGeometry.h"
#include "Tracking/SmartTerrain/Terrain/TerrainMap.h"
#include "Tracking/SmartTerrain/Terrain/TerrainRecords.h"

namespace VRIX
{
class MeshBuffer;
class SLAMMapSnapshot;
class SnapshotKeyframe;
struct TerrainParameters;

class TerrainConstruction
{
public:
    // The sharpness a keyframe needs to be projected.
    static constexpr float kMinimumSharpness = 1.1f;

    // The block is read at every pass (not owned; it outlives the object).
    explicit TerrainConstruction(const TerrainParameters* parameters);
    virtual ~TerrainConstruction();
    TerrainConstruction(const TerrainConstruction&) = delete;
    TerrainConstruction& operator=(const TerrainConstruction&) = delete;

    // A reset at the start of the next pass; the meshes are emptied now.
    void requestReset();
    // The occluder box (plane frame), the plane pose and the unit scale for
    // the next pass. False, nothing changed, for a scale below 0.0001 in
    // magnitude or a value that is not finite.
    bool setInitialArea(const float boxMinimum[3], const float boxMaximum[3], const float pose[12], float unitScale);
    // One pass over a snapshot: false when it is not newer than the last,
    // holds no keyframe, or the warm-up is not over; else the surface mesh
    // stage's answer.
    bool update(const SLAMMapSnapshot& snapshot);
    // The pass without a snapshot: the region grown from what the map holds.
    bool updateWithoutMap();

    // The cells of the ground the keyframe's camera (image width x height,
    // its inverse intrinsics, the plane-to-camera transform) saw well enough
    // to learn them: in front of it, in tiles of fine ground resolution, not
    // settled terrain (the initial area's margin ring excepted), not hidden
    // behind the occluder box. The grid grows to cover them first. The pixel
    // rectangle of the tiles used goes out too; false when no tile was.
    bool computeFootprint(int32_t width, int32_t height, const float inverseIntrinsic[9],
                          const float transform[12], KitAlignedVector<GridCell>& cells, GridCell& pixelMinimum,
                          GridCell& pixelMaximum);
    // Level-0 FAST-9 corners over level-1 ones (barrier 30, at most 16,384
    // each); 0 for fewer than three levels or no corner on level 1.
    static float keyframeSharpness(const SnapshotKeyframe& keyframe);

    // The state a pass leaves, guarded by the lock: read it between passes,
    // from the thread that runs them.
    const TerrainParameters* parameters;
    GridGeometry grid;
    TerrainMap map;
    KitVector<TerrainProp> props;
    uint32_t lastRevision = 0;
    int64_t newestProcessedStamp = 0;
    int64_t newestSeenStamp = 0;
    uint64_t processedKeyframes = 0;
    float mapScale = 1.0f;
    float unitScale = 1.0f;
    int32_t nextPropId = 0;
    float occluderBox[6] = {0, 0, 0, 0, 0, 0};  // minimum x, y, z, then maximum x, y, z
    float planePose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float maximumArea[4] = {0, 0, 0, 0};
    uint8_t maximumAreaEnabled = 0;
    float navMeshPadding = 0.0f;
    uint8_t navMeshEnabled = 0;
    SmartPtr<MeshBuffer> surfaceMesh;     // kind 1: the surface and its outline
    SmartPtr<MeshBuffer> navigationMesh;  // kind 4
    SmartPtr<MeshBuffer> propMesh;        // kind 2: the props' boxes
    float clusterRadius = 0.0f;
    float propHeight = 0.0f;
    float spreadLimit = 0.0f;
    // The five faces of the occluder box (the bottom one left out), as
    // corner lists.
    KitVector<KitVector<int32_t>> occluderFaces;
    uint8_t resetRequested = 0;
    uint8_t initialAreaPending = 0;
    float pendingBox[6] = {0, 0, 0, 0, 0, 0};
    float pendingPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float pendingUnitScale = 1.0f;
    KitVector<SmartPtr<MeshBuffer>> allMeshes;  // kinds 1, 4, 2

private:
    // What both passes start with: the parameter refresh, then a requested
    // reset and a pending initial area.
    void beginPass();
    void refreshParameters();
    void applyReset();
    void applyInitialArea();
    // The initial cell rectangle of the current box, with its margin (2 for
    // a box above the ground, else 1).
    void placeInitialArea();
    // Lengths divided by the factor (areas by its square), the box and the
    // pose's translation with them; reset's return to scale 1 and a map
    // scale change.
    void rescale(float factor);
    void clearMeshes();
    // Keyframe selection: the candidates' handles; noticed a keyframe newer
    // than any seen.
    void selectKeyframes(const SLAMMapSnapshot& snapshot, KitVector<KeyframeHandle>& candidates,
                         bool& sawNew);
    void projectCandidate(const SnapshotKeyframe& keyframe);
    // Holes, point selection, grid growth, prop tracking, frontier owners,
    // props to the map, hull fill, prop meshes, terrain meshes.
    bool constructionStep(const SLAMMapSnapshot& snapshot);

    // Guards every field for a whole pass, a reset request or a new initial
    // area; taken before any mesh buffer's lock.
    KitMutex m_Lock;
};
}
