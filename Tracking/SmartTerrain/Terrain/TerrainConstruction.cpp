#include "Tracking/SmartTerrain/Terrain/TerrainConstruction.h"

#include <algorithm>
#include <cmath>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Image/Fast9.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/ReconstructionMesh.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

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

// The integer square root, rounded down.
int64_t SquareRootDown(int64_t value)
{
    int64_t root = static_cast<int64_t>(std::sqrt(static_cast<double>(value)));
    while (root > 0 && root * root > value)
        --root;
    while ((root + 1) * (root + 1) <= value)
        ++root;
    return root;
}
}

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
    resetRequested = 1;
    clearMeshes();
}

bool TerrainConstruction::setInitialArea(const float boxMinimum[3], const float boxMaximum[3], const float pose[12],
                                         float unitScale_)
{
    KitLockGuard<KitMutex> guard(m_Lock);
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

void TerrainConstruction::placeInitialArea()
{
    const GridCell minimum{grid.cellOf(occluderBox[0]) - 1, grid.cellOf(occluderBox[1]) - 1};
    const GridCell maximum{grid.cellOf(occluderBox[3]), grid.cellOf(occluderBox[4])};
    map.setInitialArea(minimum, maximum, occluderBox[5] > 0.0f ? 2 : 1);
}

void TerrainConstruction::rescale(float c)
{
    clusterRadius /= c;
    propHeight /= c;
    spreadLimit /= c * c;
    grid.cellSize /= c;
    grid.cellsPerUnit = 1.0f / grid.cellSize;
    for (float& v : occluderBox)
        v /= c;
    for (int i = 9; i < 12; ++i)
        planePose[i] /= c;
    for (int i = 0; i < 4; ++i)
        maximumArea[i] = map.maximumArea[i] = maximumArea[i] / c;
    navMeshPadding /= c;
}

void TerrainConstruction::applyReset()
{
    lastRevision = 0;
    processedKeyframes = 0;
    grid.width = grid.height = grid.originX = grid.originY = 0;
    map.clear();
    props.clear();
    placeInitialArea();
    // Back to map scale 1: dividing by 1 / mapScale.
    rescale(1.0f / mapScale);
    mapScale = 1.0f;
    clearMeshes();
    map.buildMeshes(surfaceMesh.get(), navigationMesh.get(), occluderBox, occluderBox + 3, navMeshEnabled != 0,
                    navMeshPadding, 1.0f);
    resetRequested = 0;
}

void TerrainConstruction::applyInitialArea()
{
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

float TerrainConstruction::keyframeSharpness(const SnapshotKeyframe& keyframe)
{
    if (!keyframe.pyramid || keyframe.pyramid->levelCount() < 3)
        return 0.0f;
    const uint64_t fine = CornerCount(keyframe.pyramid->level(0));
    const uint64_t coarse = CornerCount(keyframe.pyramid->level(1));
    return coarse == 0 ? 0.0f : static_cast<float>(fine) / static_cast<float>(coarse);
}

void TerrainConstruction::selectKeyframes(const SLAMMapSnapshot& snapshot, KitVector<KeyframeHandle>& candidates,
                                          bool& sawNew)
{
    const uint64_t n = parameters->keyframeCount;
    int64_t f = newestProcessedStamp;
    snapshot.keyframes.forEach([&](const SmartPtr<SnapshotKeyframe>& keyframe) {
        const int64_t s = keyframe->timestamp.toNanoseconds();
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
    map.occluderHeight = occluderBox[5];
    if (!cells.empty())
        map.projectKeyframe(keyframe, planePose, cells, pixelMinimum, pixelMaximum);
    ++processedKeyframes;
}

bool TerrainConstruction::update(const SLAMMapSnapshot& snapshot)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    refreshParameters();
    if (resetRequested != 0)
        applyReset();
    if (initialAreaPending != 0)
        applyInitialArea();
    const uint32_t revision = static_cast<uint32_t>(snapshot.revision);
    if (revision <= lastRevision)
        return false;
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
        if (keyframe == nullptr || !(keyframe->handle == handle) || !keyframe->pyramid ||
            keyframe->pyramid->levelCount() < 1)
            continue;
        projectCandidate(*keyframe);
    }
    if (!sawNew || processedKeyframes < parameters->keyframeCount)
        return false;
    return constructionStep();
}

bool TerrainConstruction::constructionStep()
{
    map.growRegion();
    // Props come from the prop stage; without it the list stays as it is.
    for (uint64_t k = 0; k < props.size(); ++k)
    {
        for (const GridCell& cell : props[k].regionCells)
            for (FrontierCell& frontier : map.frontierCells)
                if (frontier.owner == 0 && frontier.x == cell.x && frontier.y == cell.y)
                {
                    frontier.owner = static_cast<int32_t>(k + 1);
                    break;
                }
        if (props[k].id < INT32_MAX)
            nextPropId = std::max(nextPropId, props[k].id + 1);
    }
    map.setProps(props);
    map.fillHull();
    return map.buildMeshes(surfaceMesh.get(), navigationMesh.get(), occluderBox, occluderBox + 3,
                           navMeshEnabled != 0, navMeshPadding, mapScale);
}

bool TerrainConstruction::updateWithoutMap()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    refreshParameters();
    if (resetRequested != 0)
        applyReset();
    if (initialAreaPending != 0)
        applyInitialArea();
    map.growRegion();
    return map.buildMeshes(surfaceMesh.get(), navigationMesh.get(), occluderBox, occluderBox + 3, false,
                           navMeshPadding, mapScale);
}

bool TerrainConstruction::computeFootprint(int32_t width, int32_t height, const float inverseIntrinsic[9],
                                           const float transform[12], KitAlignedVector<GridCell>& cells,
                                           GridCell& pixelMinimum, GridCell& pixelMaximum)
{
    cells.truncate(0);
    pixelMinimum = GridCell{width, height};
    pixelMaximum = GridCell{0, 0};
    const float* r = transform;
    const float* t = transform + 9;
    // The camera in the plane frame: centre -R^T t, pixel rays R^T K^-1 (x, y, 1).
    const float centre[3] = {-(r[0] * t[0] + r[3] * t[1] + r[6] * t[2]), -(r[1] * t[0] + r[4] * t[1] + r[7] * t[2]),
                             -(r[2] * t[0] + r[5] * t[1] + r[8] * t[2])};
    float rays[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            rays[3 * i + j] = r[i] * inverseIntrinsic[j] + r[3 + i] * inverseIntrinsic[3 + j] +
                              r[6 + i] * inverseIntrinsic[6 + j];
    // A corner whose ray meets the ground behind the camera, or not at all,
    // has no ground point: its tile is rejected.
    auto ground = [&](int32_t x, int32_t y, float out[2]) {
        const float fx = static_cast<float>(x), fy = static_cast<float>(y);
        float d[3];
        for (int i = 0; i < 3; ++i)
            d[i] = rays[3 * i] * fx + rays[3 * i + 1] * fy + rays[3 * i + 2];
        const float length = std::sqrt(Dot3(d, d));
        for (float& v : d)
            v /= length;
        const float lambda = -centre[2] / d[2];
        if (!(lambda > 0.0f) || !std::isfinite(lambda))
            return false;
        out[0] = centre[0] + lambda * d[0];
        out[1] = centre[1] + lambda * d[1];
        return std::isfinite(out[0]) && std::isfinite(out[1]);
    };
    const float limit = 3200.0f / (mapScale * unitScale);
    constexpr int32_t kTile = 40;
    int32_t lowX = INT32_MAX, highX = INT32_MIN, lowY = INT32_MAX, highY = INT32_MIN;
    bool accepted = false;
    for (int64_t ty = 0; ty < static_cast<int64_t>(height) - kTile; ty += kTile)
        for (int64_t tx = 0; tx < static_cast<int64_t>(width) - kTile; tx += kTile)
        {
            const int32_t x = static_cast<int32_t>(tx), y = static_cast<int32_t>(ty);
            const GridCell corners[4] = {{x, y}, {x, y + kTile}, {x + kTile, y + kTile}, {x + kTile, y}};
            float points[4][2];
            bool ok = true;
            for (int k = 0; k < 4 && ok; ++k)
                ok = ground(corners[k].x, corners[k].y, points[k]);
            for (int k = 0; k < 4 && ok; ++k)
            {
                const int32_t next = (k + 1) % 4;
                const int64_t dx = corners[next].x - corners[k].x, dy = corners[next].y - corners[k].y;
                const float pixels = static_cast<float>(SquareRootDown(dx * dx + dy * dy));
                const float gx = points[next][0] - points[k][0], gy = points[next][1] - points[k][1];
                const float length = std::sqrt(gx * gx + gy * gy);
                ok = !(length / (pixels / static_cast<float>(width)) > limit);
            }
            if (!ok)
                continue;
            accepted = true;
            for (const auto& point : points)
            {
                const int32_t cx = grid.cellOf(point[0]), cy = grid.cellOf(point[1]);
                lowX = std::min(lowX, cx);
                highX = std::max(highX, cx);
                lowY = std::min(lowY, cy);
                highY = std::max(highY, cy);
            }
            pixelMinimum = GridCell{std::min(pixelMinimum.x, x), std::min(pixelMinimum.y, y)};
            pixelMaximum = GridCell{std::max(pixelMaximum.x, x + kTile), std::max(pixelMaximum.y, y + kTile)};
        }
    if (!accepted || highX < lowX || highY < lowY)
        return false;
    // The grid grows to the tiles' rectangle (or stays as it is when it
    // cannot); the rectangle is then cut to the grid.
    GridCell growLow{lowX, lowY}, growHigh{highX, highY};
    map.growGrid(growLow, growHigh);
    const int64_t lastX = static_cast<int64_t>(grid.originX) + grid.width - 1;
    const int64_t lastY = static_cast<int64_t>(grid.originY) + grid.height - 1;
    const int64_t x0 = std::max<int64_t>(lowX, grid.originX), x1 = std::min<int64_t>(highX, lastX);
    const int64_t y0 = std::max<int64_t>(lowY, grid.originY), y1 = std::min<int64_t>(highY, lastY);

    // The occluder's shadow: its corners projected from the camera centre
    // onto the ground, in cell units, one polygon per face.
    float shadow[8][2];
    for (int corner = 0; corner < 8; ++corner)
    {
        const float p[3] = {occluderBox[(corner == 1 || corner == 2 || corner == 5 || corner == 6) ? 3 : 0],
                            occluderBox[corner >= 4 ? 4 : 1],
                            occluderBox[(corner == 2 || corner == 3 || corner == 6 || corner == 7) ? 5 : 2]};
        float d[3] = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
        const float length = std::sqrt(Dot3(d, d));
        for (float& v : d)
            v /= length;
        const float lambda = -centre[2] / d[2];
        shadow[corner][0] = (centre[0] + lambda * d[0]) * grid.cellsPerUnit;
        shadow[corner][1] = (centre[1] + lambda * d[1]) * grid.cellsPerUnit;
    }
    // A face that collapses (a box of no height or no size) casts no
    // shadow: with no area every cross product is 0, which the inside rule
    // alone would take for inside everywhere.
    KitVector<Polygon2F> polygons;
    for (const KitVector<int32_t>& face : occluderFaces)
    {
        Polygon2F polygon;
        for (int32_t corner : face)
            if (corner >= 0 && corner < 8)
                polygon.points.pushBack(Vec2F{{shadow[corner][0], shadow[corner][1]}});
        if (polygon.points.size() >= 3 && PolygonArea(polygon.points) > 0.0f)
            polygons.pushBack(polygon);
    }

    if (x1 >= x0 && y1 >= y0)
        cells.reserve(static_cast<uint64_t>((x1 - x0 + 1) * (y1 - y0 + 1)));
    const float cellSize = grid.cellSize;
    for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x)
        {
            const int32_t cx = static_cast<int32_t>(x), cy = static_cast<int32_t>(y);
            if (!grid.contains(cx, cy) || (map.isTerrain(cx, cy) && !map.inRing(cx, cy)))
                continue;
            const float depth = r[6] * static_cast<float>(cx) * cellSize + r[7] * static_cast<float>(cy) * cellSize + t[2];
            if (!(depth > 0.0f))
                continue;
            const Vec2F q{{static_cast<float>(cx), static_cast<float>(cy)}};
            bool hidden = false;
            for (const Polygon2F& polygon : polygons)
                if (ConvexPolygon::contains(polygon, q))
                {
                    hidden = true;
                    break;
                }
            if (!hidden)
                cells.pushBack(GridCell{cx, cy});
        }
    return true;
}
}
