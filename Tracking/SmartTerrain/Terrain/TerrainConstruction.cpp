/*
 * Turns SLAM map snapshots into three terrain meshes, one pass at a time, under one lock. A pass
 * starts with beginPass, which re-reads the parameters and carries out what requestReset and
 * setInitialArea only noted down. update then picks sharp keyframes, projects them into the
 * terrain map and, once enough are in, runs constructionStep. The map holds a pointer to this
 * object's grid, so lengths, cell size and the map's maximum area must change scale together. The
 * private helpers expect the lock to be held already.
 */
#include "Tracking/SmartTerrain/Terrain/TerrainConstruction.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Image/Fast9.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SmartTerrain/Terrain/PropStage.h"

namespace VRIX
{
namespace
{
constexpr TerrainParameters kDefaultParameters;

// The occluder box's faces by corner: 0 (min x, min y, min z), 1 (max x,
// min y, min z), 2 (max x, min y, max z), 3 (min x, min y, max z), 4 to 7
// the same at max y. The bottom face {0, 4, 5, 1} is not among them.
constexpr int32_t kOccluderFaces[5][4] = {{0, 1, 2, 3}, {1, 5, 6, 2}, {5, 4, 7, 6}, {4, 0, 3, 7}, {3, 2, 6, 7}};

constexpr uint64_t kMaxSharpnessCorners = 16384;

uint64_t CornerCount(const ImageBuffer& level)
{
    // A 640 x 480 level has 307,200 pixels: the fraction is about 0.0533 and the product 16,384.5,
    // which truncates to the cap. A level of 16,384 pixels or fewer gets the fraction 1.
    const int64_t pixels = static_cast<int64_t>(level.width()) * level.height();
    if (pixels <= 0 || level.pixels() == nullptr)
        return 0;
    CornerList corners;
    // The library keeps trunc(pixels x fraction) corners: half a corner more
    // than the cap so that rounding never keeps one fewer.
    const float fraction = std::min(1.0f, static_cast<float>((kMaxSharpnessCorners + 0.5) / static_cast<double>(pixels)));
    fast9Detect(level.pixels(), level.width(), level.height(), 30, 0, corners, level.bufferWidth(), fraction);
    return std::min<uint64_t>(corners.size(), kMaxSharpnessCorners);
}
}

// Both scales start at 1, so the block's lengths are taken undivided. The map receives the grid's
// address; a memberwise copy of this object would leave its map pointing at the other object's
// grid.
TerrainConstruction::TerrainConstruction(const TerrainParameters* parameters_)
    : parameters(parameters_ != nullptr ? parameters_ : &kDefaultParameters), map(&grid)
{
    const TerrainParameters& p = *parameters;
    navMeshEnabled = p.navMeshEnabled;
    navMeshPadding = p.navMeshPadding;
    maximumAreaEnabled = p.maximumAreaEnabled;
    for (int i = 0; i < 4; ++i)
        maximumArea[i] = map.maximumArea[i] = p.maximumArea[i];
    map.maximumAreaEnabled = p.maximumAreaEnabled;
    map.cellMode = p.cellMode;
    // These three are taken from the block just once. Later passes keep them in step through
    // rescale and applyInitialArea, so changing them in the block has no effect on a live object.
    clusterRadius = p.clusterRadius;
    propHeight = p.propHeight;
    spreadLimit = p.spreadLimit;
    map.setObservationParameters(static_cast<int32_t>(p.keyframeCount), p.observationThreshold);
    surfaceMesh = new MeshBuffer(1);
    navigationMesh = new MeshBuffer(4);
    propMesh = new MeshBuffer(2);
    allMeshes.pushBack(surfaceMesh);
    allMeshes.pushBack(navigationMesh);
    allMeshes.pushBack(propMesh);
    for (const auto& face : kOccluderFaces)
    {
        KitVector<int32_t> corners;
        for (int32_t corner : face)
            corners.pushBack(corner);
        occluderFaces.pushBack(corners);
    }
}

TerrainConstruction::~TerrainConstruction() = default;

void TerrainConstruction::clearMeshes()
{
    // MeshBuffer::clear takes the buffer's own lock, after this object's.
    for (const SmartPtr<MeshBuffer>& mesh : allMeshes)
        mesh->clear();
}

void TerrainConstruction::requestReset()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // The grid, the map and the props keep their content until beginPass acts on this flag.
    resetRequested = 1;
    clearMeshes();
}

bool TerrainConstruction::setInitialArea(const float boxMinimum[3], const float boxMaximum[3], const float pose[12],
                                         float unitScale_)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // Written as not (>=) so that a NaN scale fails too. The checks come before the first copy, so
    // a refused call leaves an earlier pending area as it was; an accepted one replaces it.
    if (!(std::fabs(unitScale_) >= 0.0001f) || !std::isfinite(unitScale_) || !AllFinite(boxMinimum, 3) ||
        !AllFinite(boxMaximum, 3) || !AllFinite(pose, 12))
        return false;
    std::copy(boxMinimum, boxMinimum + 3, pendingBox);
    std::copy(boxMaximum, boxMaximum + 3, pendingBox + 3);
    std::copy(pose, pose + 12, pendingPose);
    pendingUnitScale = unitScale_;
    initialAreaPending = 1;
    return true;
}

void TerrainConstruction::refreshParameters()
{
    const TerrainParameters& p = *parameters;
    navMeshEnabled = p.navMeshEnabled;
    navMeshPadding = p.navMeshPadding / mapScale;
    maximumAreaEnabled = p.maximumAreaEnabled;
    for (int i = 0; i < 4; ++i)
        maximumArea[i] = map.maximumArea[i] = p.maximumArea[i] / mapScale;
    map.maximumAreaEnabled = p.maximumAreaEnabled;
    map.cellMode = p.cellMode;
}

// Works at any map scale as long as the box and the cell size share it: applyReset calls it before
// its rescale, applyInitialArea after setting both.
void TerrainConstruction::placeInitialArea()
{
    const GridCell minimum{grid.cellOf(occluderBox[0]) - 1, grid.cellOf(occluderBox[1]) - 1};
    const GridCell maximum{grid.cellOf(occluderBox[3]), grid.cellOf(occluderBox[4])};
    map.setInitialArea(minimum, maximum, occluderBox[5] > 0.0f ? 2 : 1);
}

// Cell indices survive the change because coordinates and cell size shrink together: with c = 2, a
// coordinate of 0.4 on cells of 0.1 becomes 0.2 on cells of 0.05, 4 cells from zero both times.
// Flags and observations therefore need no remapping.
void TerrainConstruction::rescale(float c)
{
    clusterRadius /= c;
    propHeight /= c;
    spreadLimit /= c * c;
    grid.cellSize /= c;
    grid.cellsPerUnit = 1.0f / grid.cellSize;
    for (float& v : occluderBox)
        v /= c;
    // Entries 0 to 8 are the rotation, which carries no length.
    for (int i = 9; i < 12; ++i)
        planePose[i] /= c;
    for (int i = 0; i < 4; ++i)
        maximumArea[i] = map.maximumArea[i] = maximumArea[i] / c;
    navMeshPadding /= c;
}

void TerrainConstruction::applyReset()
{
    // beginPass runs before update's revision test, so zero lets that same update take a snapshot
    // whose revision was already processed.
    lastRevision = 0;
    processedKeyframes = 0;
    // TerrainMap::clear leaves the geometry alone. Without this, placeInitialArea would join the
    // new area with the old extent instead of starting from an empty grid.
    grid.width = grid.height = grid.originX = grid.originY = 0;
    map.clear();
    props.clear();
    placeInitialArea();
    // Back to map scale 1: dividing by 1 / mapScale.
    rescale(1.0f / mapScale);
    mapScale = 1.0f;
    clearMeshes();
    // Comes after the rescale, so that the box and the padding are at scale 1 like the output
    // scale passed here.
    map.buildMeshes(surfaceMesh.get(), navigationMesh.get(), occluderBox, occluderBox + 3, navMeshEnabled != 0,
                    navMeshPadding, 1.0f);
    resetRequested = 0;
}

void TerrainConstruction::applyInitialArea()
{
    // With the unit scale going from 1 to 2, b is 2: radius, prop height and cell size halve, the
    // spread limit falls to a quarter. The box and the pose are not divided, because the pending
    // ones replace them.
    const float b = pendingUnitScale / unitScale;
    clusterRadius /= b;
    propHeight /= b;
    spreadLimit /= b * b;
    grid.cellSize /= b;
    grid.cellsPerUnit = 1.0f / grid.cellSize;
    unitScale = pendingUnitScale;
    std::copy(pendingBox, pendingBox + 6, occluderBox);
    std::copy(pendingPose, pendingPose + 12, planePose);
    placeInitialArea();
    initialAreaPending = 0;
}

// Blur removes corners from the fine level sooner than from the coarse one. Counts of 1200 and
// 1000 give 1.2 and pass kMinimumSharpness; 900 and 1000 give 0.9 and do not. Two counts at the
// cap give 1.0, also below it.
float TerrainConstruction::keyframeSharpness(const SnapshotKeyframe& keyframe)
{
    if (!keyframe.pyramid || keyframe.pyramid->levelCount() < 3)
        return 0.0f;
    const uint64_t fine = CornerCount(keyframe.pyramid->level(0));
    const uint64_t coarse = CornerCount(keyframe.pyramid->level(1));
    return coarse == 0 ? 0.0f : static_cast<float>(fine) / static_cast<float>(coarse);
}

// During the warm-up up to n candidates are kept in table order, and once they are full a newer
// keyframe replaces the last. With n = 3, none processed and sharp stamps 10, 20, 30, 40, the
// picks are 10, 20 and 40. After the warm-up there is one place, for the newest.
void TerrainConstruction::selectKeyframes(const SLAMMapSnapshot& snapshot, KitVector<KeyframeHandle>& candidates,
                                          bool& sawNew)
{
    const uint64_t n = parameters->keyframeCount;
    // Kept apart from the field so that the loop compares stamps with the previous pass; raising
    // the field at once would drop older keyframes met later in the table.
    int64_t f = newestProcessedStamp;
    snapshot.keyframes.forEach([&](const SmartPtr<SnapshotKeyframe>& keyframe) {
        const int64_t s = keyframe->timestamp.toNanoseconds();
        // Comes before the sharpness test, so a blurred keyframe also sets sawNew and can lead to
        // a construction step.
        if (s > newestSeenStamp)
        {
            newestSeenStamp = s;
            sawNew = true;
        }
        if (s <= newestProcessedStamp || keyframeSharpness(*keyframe) < kMinimumSharpness)
            return;
        if ((processedKeyframes < n && candidates.size() < n) || candidates.empty())
            candidates.pushBack(keyframe->handle);
        else if (s > f)
            candidates.back() = keyframe->handle;
        f = std::max(f, s);
    });
    // Sharp keyframes passed over in this pass are not newer than f, so later passes leave them
    // out.
    newestProcessedStamp = f;
}

void TerrainConstruction::projectCandidate(const SnapshotKeyframe& keyframe)
{
    float transform[12];
    PlaneToCameraTransform(keyframe.pose.rotation, keyframe.pose.translation, planePose, transform);
    const ImageBuffer& level = keyframe.pyramid->level(0);
    KitAlignedVector<GridCell> cells;
    GridCell pixelMinimum{0, 0}, pixelMaximum{0, 0};
    computeFootprint(level.width(), level.height(), keyframe.calibration.inverseIntrinsic, transform, cells,
                     pixelMinimum, pixelMaximum);
    // Set again for each keyframe, because rescale and applyInitialArea change the box but not the
    // map's copy of its height.
    map.occluderHeight = occluderBox[5];
    if (!cells.empty())
        map.projectKeyframe(keyframe, planePose, cells, pixelMinimum, pixelMaximum);
    // Counts keyframes without any footprint cell too: the warm-up measures keyframes, not ground
    // covered.
    ++processedKeyframes;
}

void TerrainConstruction::beginPass()
{
    refreshParameters();
    // The reset goes first: its rescale multiplies the box by the map scale, and would stretch a
    // pending box copied in before it.
    if (resetRequested != 0)
        applyReset();
    if (initialAreaPending != 0)
        applyInitialArea();
}

bool TerrainConstruction::update(const SLAMMapSnapshot& snapshot)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    beginPass();
    const uint32_t revision = static_cast<uint32_t>(snapshot.revision);
    if (revision <= lastRevision)
        return false;
    // Stored before the checks below, so a snapshot they turn down is not tried again at the same
    // revision.
    lastRevision = revision;
    // A live map's scale is finite and above 0; a snapshot claiming another
    // would turn every length into infinity or NaN.
    const float scale = snapshot.info.scale;
    if (!(scale > 0.0f) || !std::isfinite(scale))
        return false;
    rescale(scale / mapScale);
    mapScale = scale;
    if (snapshot.keyframes.liveCount() == 0)
        return false;
    KitVector<KeyframeHandle> candidates;
    bool sawNew = false;
    selectKeyframes(snapshot, candidates, sawNew);
    for (const KeyframeHandle& handle : candidates)
    {
        const SnapshotKeyframe* keyframe = snapshot.keyframes.at(handle.slot).get();
        // The handle comparison skips a slot that now holds another keyframe. The level test is
        // for projectCandidate, which reads level 0 unchecked.
        if (keyframe == nullptr || !(keyframe->handle == handle) || !keyframe->pyramid ||
            keyframe->pyramid->levelCount() < 1)
            continue;
        projectCandidate(*keyframe);
    }
    // The count includes this pass: with a keyframeCount of 3, two earlier keyframes and one
    // projected now are enough to go on.
    if (!sawNew || processedKeyframes < parameters->keyframeCount)
        return false;
    return constructionStep(snapshot);
}

bool TerrainConstruction::constructionStep(const SLAMMapSnapshot& snapshot)
{
    map.growRegion();
    PropStageContext context(&grid);
    context.nextPropId = nextPropId;
    context.setEnclosedHoles(map.findEnclosedHoles(1));
    std::copy(maximumArea, maximumArea + 4, context.areaLimits);
    context.areaLimitsEnabled = maximumAreaEnabled;
    GridCell gridMinimum{grid.originX, grid.originY};
    // Last cells are inclusive and summed in 64 bits: origin -5 with width 10 ends at 4.
    GridCell gridMaximum{static_cast<int32_t>(static_cast<int64_t>(grid.originX) + grid.width - 1),
                         static_cast<int32_t>(static_cast<int64_t>(grid.originY) + grid.height - 1)};
    const GridCell occluderMinimum{grid.cellOf(occluderBox[0] - clusterRadius) - 1,
                                   grid.cellOf(occluderBox[1] - clusterRadius) - 1};
    const GridCell occluderMaximum{grid.cellOf(occluderBox[3] + clusterRadius),
                                   grid.cellOf(occluderBox[4] + clusterRadius)};
    const float band = PropStageContext::groundBand(propHeight);
    context.selectMapPoints(snapshot, gridMinimum, gridMaximum, occluderMinimum, occluderMaximum, planePose, band,
                            clusterRadius, spreadLimit);
    if (parameters->useMapLines != 0)
        context.addMapLines(snapshot.lines, gridMinimum, gridMaximum, occluderMinimum, occluderMaximum, planePose,
                            band);
    // A refusal is ignored; the grid then keeps its size and the step goes on with it.
    map.growGrid(gridMinimum, gridMaximum);
    props.assign(context.trackProps(props, parameters->minPropPoints, clusterRadius, propHeight));
    // Each region cell takes the first unowned frontier cell at its place:
    // the unowned frontier cells by place, in frontier order, instead of a
    // walk of the frontier per region cell.
    std::unordered_map<uint64_t, std::deque<uint64_t>> unowned;
    for (uint64_t i = 0; i < map.frontierCells.size(); ++i)
        if (map.frontierCells[i].owner == 0)
            unowned[CellKey(GridCell{map.frontierCells[i].x, map.frontierCells[i].y})].push_back(i);
    for (uint64_t k = 0; k < props.size(); ++k)
    {
        for (const GridCell& cell : props[k].regionCells)
        {
            const auto found = unowned.find(CellKey(cell));
            if (found == unowned.end() || found->second.empty())
                continue;
            // The owner is the prop's list position plus one, since 0 means unowned. Removing the
            // cell from the queue keeps a later prop that covers the same place from taking it
            // over.
            map.frontierCells[found->second.front()].owner = static_cast<int32_t>(k + 1);
            found->second.pop_front();
        }
        // Ids only move forward: with nextPropId 5 and tracked ids 3 and 7, the next is 8.
        // INT32_MAX is left out because adding 1 would overflow.
        if (props[k].id < INT32_MAX)
            nextPropId = std::max(nextPropId, props[k].id + 1);
    }
    // Must come before fillHull, which works from the map's own copy of the props.
    map.setProps(props);
    map.fillHull();
    context.writePropMeshes(*propMesh, mapScale);
    return map.buildMeshes(surfaceMesh.get(), navigationMesh.get(), occluderBox, occluderBox + 3,
                           navMeshEnabled != 0, navMeshPadding, mapScale);
}

// Projects no keyframes and tracks no props, and keeps the last map scale. The navigation mesh is
// passed as off whatever the block says.
bool TerrainConstruction::updateWithoutMap()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    beginPass();
    map.growRegion();
    return map.buildMeshes(surfaceMesh.get(), navigationMesh.get(), occluderBox, occluderBox + 3, false,
                           navMeshPadding, mapScale);
}
}
