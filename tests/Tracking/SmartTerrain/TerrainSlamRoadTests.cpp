// The smart-terrain nodes on the real SLAM chain: the table-top room's orbit
// written as an image sequence at test time, the SLAM tracker mapping it from
// an empty map in the graph's mapper, the triggered source, the plane
// detector and the terrain builder after the mapper in the chain, gravity
// from the orbit's accelerometer turned into the map by the tracked poses.
// The map's planes and surfaces are compared with the truth after the
// similarity that fits the tracked frames' orientations and camera centres
// to the true ones: the SLAM map's own error sets how close they come.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"
#include "Tracking/SmartTerrain/Hooks/TerrainInterfaces.h"
#include "Tracking/SmartTerrain/Nodes/AttributePlane.h"
#include "Tracking/SmartTerrain/Planes/PlaneEstimator.h"
#include "Tracking/SmartTerrain/Terrain/TerrainConstruction.h"
#include "Tracking/SmartTerrain/Tracker/SmartTerrainGraphTracker.h"
#include "tests/support/TableTopSlamChain.h"
#include "tests/support/TempFolderTest.h"

namespace
{
using namespace VRIX;
using namespace orvex::test;

double UpDegrees(const SlamVec3& n)
{
    const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    return std::acos(std::clamp(std::fabs(n.z) / length, -1.0, 1.0)) * 180.0 / M_PI;
}

template<class T>
std::vector<SmartPtr<T>> Published(NodeGraph& graph, const char* sourceName)
{
    std::vector<SmartPtr<T>> out;
    SmartPtr<AttributeList> list = graph.store().queryByType(T::typeId());
    for (uint64_t i = 0; i < list->size(); ++i)
        if (list->at(i)->source().equals(sourceName))
            out.emplace_back(TypeCast<T>(list->at(i)));
    return out;
}

// A pose of the gravity frame (the planes' and the surfaces': z up, the
// map's heading) in the true world: its normal's angle from up and the
// height of its origin.
struct TruePlane
{
    double degrees = 0, height = 0;
};
TruePlane PlaneInTruth(const float* pose, const float tilt[9], const TrajectoryError& alignment)
{
    // x_map = T^T x_gravity.
    auto fromGravity = [&](const float* v, float* out) {
        for (int c = 0; c < 3; ++c)
            out[c] = tilt[c] * v[0] + tilt[3 + c] * v[1] + tilt[6 + c] * v[2];
    };
    const float normalG[3] = {pose[2], pose[5], pose[8]}, originG[3] = {pose[9], pose[10], pose[11]};
    float normal[3], origin[3];
    fromGravity(normalG, normal);
    fromGravity(originG, origin);
    return {UpDegrees(TableTopSlamChain::directionToTruth(alignment, normal)),
            TableTopSlamChain::pointToTruth(alignment, origin).z};
}

// The map's points in the true world, by id.
std::unordered_map<uint32_t, SlamVec3> TruePoints(TableTopSlamChain& chain, const TrajectoryError& alignment)
{
    std::unordered_map<uint32_t, SlamVec3> out;
    chain.road().backend->visitMap(chain.map, [&](SLAMMap& live) {
        live.points.forEach([&](const SmartPtr<MapPoint>& point) {
            out[point->handle.id] = TableTopSlamChain::pointToTruth(alignment, point->position);
        });
    });
    return out;
}
}

class TerrainSlamRoad : public TempFolderTest
{
public:
    TerrainSlamRoad() : TempFolderTest("terrain-slam-road") {}
};

// Mode 1 on the tracker's own map: the orbit (20 s, 600 frames, still for
// its first half second and for a pause on the way) is mapped from two
// views and tracked to its end; the detector links to the mapper of its
// group, pins a snapshot per notice and publishes the table top. After the
// similarity of the map into the true world (the tracked frames'
// orientations, then their centres) its normal lies within 2 degrees of up
// and its height within 10 mm of the table's, 90% of its support on the
// free table. The builder keeps one surface per plane over every notice;
// its smoothed pose stops moving after 34 merges, within 1 degree and
// 10 mm of the table's frame, and its surface meshes go out with their
// outlines, revisions rising. The figures are the SLAM map's: its rotation
// error, and gravity measured by the accelerometer while the device was
// still and turned into the map by the tracked pose (the planes' normals
// are snapped to it; the accelerometer's bias alone tilts it 0.2 degrees).
TEST_F(TerrainSlamRoad, TheTrackersMapGivesTheTablePlaneAndOneSurfaceForIt)
{
    const SlamTableTop room = MakeTableTopRoom(3);
    // 20 s: once round the table but for 45 degrees.
    TableTopOrbitOptions options;
    options.frames = 600;
    const SlamPath orbit = MakeTableTopSlamOrbit(options);
    WriteFrames(folder, room.scene, orbit.poses, orbit.covered, 0, options.frames);
    TableTopSlamChain chain(folder, room, orbit);
    ASSERT_NE(chain.detector, nullptr);
    ASSERT_NE(chain.builder, nullptr);
    // The store keeps a step's attributes: the surface meshes of each step,
    // by surface and revision, in the order they came.
    std::vector<SmartPtr<AttributeMesh>> surfaceMeshList;
    std::map<std::pair<int32_t, int32_t>, bool> seen;
    auto keepMeshes = [&] {
        for (const SmartPtr<AttributeMesh>& mesh : Published<AttributeMesh>(*chain.road().graph, "SLAMMapper"))
            if (mesh->valueC() == 1 && !seen[{mesh->valueA(), mesh->valueB()}])
            {
                seen[{mesh->valueA(), mesh->valueB()}] = true;
                surfaceMeshList.push_back(mesh);
            }
    };
    int32_t tracked = 0, firstTracked = -1;
    uint64_t mostSurfaces = 0;
    // Each surface's smoothed pose once it has taken 35 merges.
    std::map<int32_t, std::vector<float>> settledPoses;
    for (int64_t k = 0; k < options.frames; ++k)
    {
        if (chain.step(k))
        {
            ++tracked;
            firstTracked = firstTracked < 0 ? int32_t(k) : firstTracked;
        }
        mostSurfaces = std::max<uint64_t>(mostSurfaces, chain.builder->core()->surfaces().entries.size());
        for (const SurfaceEntry& entry : chain.builder->core()->surfaces().entries)
            if (entry.surface->updateCount >= 35 && settledPoses.count(entry.surface->id) == 0)
                settledPoses[entry.surface->id].assign(entry.surface->smoothedPose, entry.surface->smoothedPose + 12);
        keepMeshes();
    }
    chain.settle();
    keepMeshes();
    ASSERT_GE(firstTracked, 0);
    // Tracked from its start to the end of the orbit.
    EXPECT_GE(tracked, options.frames - firstTracked - 5);
    EXPECT_TRUE(chain.detector->core()->linked());
    EXPECT_EQ(chain.builder->mapper(), chain.road().nodes[1].get());
    EXPECT_GT(chain.stillFrames(), 0u);
    const TrajectoryError alignment = chain.alignment();
    float tilt[9];
    ASSERT_TRUE(GravityTiltRotation(chain.detector->core()->gravity().data, tilt));
    const float* g = chain.detector->core()->gravity().data;
    const double gravityDegrees = UpDegrees(TableTopSlamChain::directionToTruth(alignment, g));

    // The last estimation's planes: the table top among them.
    std::vector<SmartPtr<AttributePlane>> planes = Published<AttributePlane>(*chain.road().graph, "PlaneDetector");
    std::map<int32_t, std::vector<const AttributePlane*>> byEstimation;
    for (const SmartPtr<AttributePlane>& plane : planes)
        byEstimation[plane->planeId()].push_back(plane.get());
    ASSERT_FALSE(byEstimation.empty());
    const std::vector<const AttributePlane*>& last = byEstimation.rbegin()->second;
    const std::unordered_map<uint32_t, SlamVec3> points = TruePoints(chain, alignment);
    const AttributePlane* table = nullptr;
    TruePlane tablePlane;
    for (const AttributePlane* plane : last)
    {
        const TruePlane truth = PlaneInTruth(plane->pose().data, tilt, alignment);
        if (table == nullptr || std::fabs(truth.height) < std::fabs(tablePlane.height))
        {
            table = plane;
            tablePlane = truth;
        }
    }
    ASSERT_NE(table, nullptr);
    EXPECT_LT(tablePlane.degrees, 2.0);
    EXPECT_LT(std::fabs(tablePlane.height), 0.010);
    uint64_t on = 0;
    for (uint32_t id : table->pointIds())
        if (auto found = points.find(id); found != points.end())
            on += std::fabs(found->second.z) < 0.02 && TableTopTruthAt(room, found->second.x, found->second.y) ==
                                                          TableTopTruth::kFreeTable
                      ? 1
                      : 0;
    const double onShare = double(on) / double(std::max<uint64_t>(table->pointIds().size(), 1));
    EXPECT_GE(onShare, 0.9);

    // One surface per plane, however many notices came; the table's close
    // to the table's frame.
    const auto& entries = chain.builder->core()->surfaces().entries;
    EXPECT_EQ(mostSurfaces, entries.size());
    EXPECT_LE(entries.size(), last.size());
    const TerrainSurface* surface = nullptr;
    TruePlane surfacePlane;
    for (const SurfaceEntry& entry : entries)
    {
        const TruePlane truth = PlaneInTruth(entry.surface->smoothedPose, tilt, alignment);
        if (surface == nullptr || std::fabs(truth.height) < std::fabs(surfacePlane.height))
        {
            surface = entry.surface.get();
            surfacePlane = truth;
        }
    }
    ASSERT_NE(surface, nullptr);
    EXPECT_LT(surfacePlane.degrees, 1.0);
    EXPECT_LT(std::fabs(surfacePlane.height), 0.010);
    // Its smoothing gains are 0 from the 34th merge on: the pose has not
    // moved since.
    ASSERT_EQ(settledPoses.count(surface->id), 1u) << surface->updateCount << " merges";
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(surface->smoothedPose[i], settledPoses[surface->id][size_t(i)]) << i;

    // Its surface meshes: kind 1, its id, the outline closed, revisions rising.
    int32_t lastRevision = -1;
    uint64_t surfaceMeshes = 0;
    for (const SmartPtr<AttributeMesh>& mesh : surfaceMeshList)
    {
        if (mesh->valueA() != surface->id)
            continue;
        ++surfaceMeshes;
        EXPECT_GT(mesh->valueB(), lastRevision);
        lastRevision = mesh->valueB();
        ASSERT_FALSE(mesh->mesh()->secondIndices.empty());
        EXPECT_EQ(mesh->mesh()->secondIndices[0], mesh->mesh()->secondIndices.back());
    }
    EXPECT_GE(surfaceMeshes, 3u);
    std::printf("[ slam     ] frames %d-%d tracked (%d), trajectory %.2f mm after the similarity (scale %.3f m a "
                "unit), %zu map points, %llu estimations; gravity %.2f deg off down (%llu still frames); table "
                "plane %.2f deg, offset %.1f mm, %zu ids, %.1f%% on the free table; %zu surfaces (most %llu), the "
                "table's %.2f deg, %.1f mm after %llu merges; %llu surface meshes\n",
                firstTracked, options.frames - 1, tracked, alignment.rmse * 1000, alignment.scale, points.size(),
                (unsigned long long)chain.detector->core()->estimations(), gravityDegrees,
                (unsigned long long)chain.stillFrames(), tablePlane.degrees, tablePlane.height * 1000,
                size_t(table->pointIds().size()), 100 * onShare, entries.size(), (unsigned long long)mostSurfaces,
                surfacePlane.degrees, surfacePlane.height * 1000, (unsigned long long)surface->updateCount,
                (unsigned long long)surfaceMeshes);
}

namespace
{
// A point of a surface's frame (its pose: plane to map) in the true world.
SlamVec3 SurfacePointToTruth(const float* pose, const float p[3], const TrajectoryError& alignment)
{
    float map[3];
    for (int r = 0; r < 3; ++r)
        map[r] = pose[3 * r] * p[0] + pose[3 * r + 1] * p[1] + pose[3 * r + 2] * p[2] + pose[9 + r];
    return TableTopSlamChain::pointToTruth(alignment, map);
}
}

// Mode 0 on the tracker's own map: once the tracker has tracked 40 frames
// of the orbit, the drawn target (a print on the free table) gives the
// area: its box, the table's frame and unit scale 1000 (mm), put into the
// map by the similarity known by then, as a target tracker's pose would
// put it. Keyframes keep the frame's colour, as a reconstruction from a
// target keeps it: the ground images are made from it. The one surface is
// rebuilt at every accepted notice from then on and goes out with its
// outline, the navigation mesh and the prop meshes, the surface as their
// parent, the props' ids kept. After the similarity of the whole run the
// surface lies on the table top, the navigation mesh keeps off the boxes'
// footprints and each box has one prop whose centre lies within it.
TEST_F(TerrainSlamRoad, AnAreaOverTheTrackersMapGivesTheTableItsMeshesAndOnePropPerBox)
{
    const SlamTableTop room = MakeTableTopRoom(3);
    TableTopOrbitOptions options;
    options.frames = 600;
    const SlamPath orbit = MakeTableTopSlamOrbit(options);
    WriteFrames(folder, room.scene, orbit.poses, orbit.covered, 0, options.frames);
    // The tracker's map holds a point per 60 to 160 square cm on the boxes'
    // faces (about 80, 30 and 40 on the three): props are clustered over
    // 150 mm, as the preset's 50 mm (made for a far denser map) would break
    // each box into its faces and leave the sparser two without a prop. A
    // cluster nine times the area gathers stray points too: at the preset's
    // 10 points, 10-19 of them standing above the table's far corner became a
    // prop of their own in one run of three, so a prop takes 20 here (the
    // sparsest box holds about 30). The back end runs its commands on the
    // calling thread so every run builds the same map: on its own thread the
    // map followed the thread's timing, and about one run in fifty put a prop
    // off every box.
    TableTopSlamChain chain(folder, room, orbit, [](SLAMConfiguration& settings) {
        settings.keyframeCreation.keepColourImage = 1;
        settings.terrain.clusterRadius = 150.0f;
        settings.terrain.minPropPoints = 20;
        settings.backend.synchronous = 1;
    });
    ASSERT_NE(chain.builder, nullptr);
    ITerrain* terrain = chain.builder->findInterface<ITerrain>();
    ASSERT_NE(terrain, nullptr);

    // Every mesh once, by kind, id and revision, in the order they came.
    std::vector<SmartPtr<AttributeMesh>> meshes;
    std::map<std::tuple<int32_t, int32_t, int32_t>, bool> seen;
    auto keepMeshes = [&] {
        for (const SmartPtr<AttributeMesh>& mesh : Published<AttributeMesh>(*chain.road().graph, "SLAMMapper"))
            if (!seen[{mesh->valueC(), mesh->valueA(), mesh->valueB()}])
            {
                seen[{mesh->valueC(), mesh->valueA(), mesh->valueB()}] = true;
                meshes.push_back(mesh);
            }
    };
    constexpr int32_t kAreaAfter = 40;
    int32_t tracked = 0, surfaceId = -1;
    double areaScale = 0;
    for (int64_t k = 0; k < options.frames; ++k)
    {
        tracked += chain.step(k) ? 1 : 0;
        if (surfaceId < 0 && tracked >= kAreaAfter)
        {
            const TrajectoryError a = chain.alignment();
            areaScale = a.scale;
            // The table's frame in the map: rotation R^T, origin R^T (-t) / s.
            SurfaceArea area;
            for (int r = 0; r < 3; ++r)
            {
                for (int c = 0; c < 3; ++c)
                    area.pose[3 * r + c] = float(a.rotation[3 * c + r]);
                area.pose[9 + r] = float(-(a.rotation[r] * a.translation[0] + a.rotation[3 + r] * a.translation[1] +
                                           a.rotation[6 + r] * a.translation[2]) /
                                         a.scale);
            }
            const float low[3] = {0.3f, -0.6f, 0.0f}, high[3] = {0.6f, -0.3f, 0.0f};
            for (int i = 0; i < 3; ++i)
            {
                area.occluderMin[i] = float(low[i] / a.scale);
                area.occluderMax[i] = float(high[i] / a.scale);
            }
            area.unitScale = float(1000.0 * a.scale);
            chain.builderNode->lockProcessing();
            terrain->setMode(0);
            EXPECT_EQ(terrain->setArea(area), 1);
            chain.builderNode->unlockProcessing();
            ASSERT_EQ(chain.builder->core()->surfaces().entries.size(), 1u);
            surfaceId = chain.builder->core()->surfaces().entries[0].surface->id;
            // What went out before came from the planes' surfaces.
            meshes.clear();
        }
        keepMeshes();
    }
    chain.settle();
    keepMeshes();
    ASSERT_GE(surfaceId, 0);
    const TrajectoryError alignment = chain.alignment();

    // Revisions rise per kind and id, every mesh the surface's child; the
    // props' ids are the same at every rebuild that has them all.
    std::map<std::pair<int32_t, int32_t>, int32_t> lastRevision;
    uint64_t surfaceMeshes = 0, navigationMeshes = 0;
    std::map<int32_t, std::vector<const AttributeMesh*>> propsByRevision;
    const AttributeMesh *lastSurface = nullptr, *lastNavigation = nullptr;
    for (const SmartPtr<AttributeMesh>& mesh : meshes)
    {
        const std::pair<int32_t, int32_t> key{mesh->valueC(), mesh->valueA()};
        if (lastRevision.count(key) != 0)
        {
            EXPECT_GT(mesh->valueB(), lastRevision[key]) << mesh->valueC() << " " << mesh->valueA();
        }
        lastRevision[key] = mesh->valueB();
        EXPECT_EQ(mesh->last(), surfaceId);
        if (mesh->valueC() == 1)
        {
            ++surfaceMeshes;
            lastSurface = mesh.get();
            EXPECT_EQ(mesh->valueA(), surfaceId);
            ASSERT_GE(mesh->mesh()->secondIndices.size(), 4u);
            EXPECT_EQ(mesh->mesh()->secondIndices[0], mesh->mesh()->secondIndices.back());
        }
        else if (mesh->valueC() == 4)
        {
            ++navigationMeshes;
            lastNavigation = mesh.get();
        }
        else
        {
            ASSERT_EQ(mesh->valueC(), 2);
            propsByRevision[mesh->valueB()].push_back(mesh.get());
        }
    }
    EXPECT_GE(surfaceMeshes, 3u);
    ASSERT_NE(lastSurface, nullptr);
    ASSERT_NE(lastNavigation, nullptr);
    ASSERT_FALSE(propsByRevision.empty());
    const std::vector<const AttributeMesh*>& lastProps = propsByRevision.rbegin()->second;
    // A prop's id is kept from rebuild to rebuild: every rebuild with one
    // prop per box names the same ids.
    std::vector<int32_t> propIds;
    uint64_t onePerBox = 0;
    for (const auto& [revision, props] : propsByRevision)
    {
        if (props.size() != room.boxes.size())
            continue;
        std::vector<int32_t> ids;
        for (const AttributeMesh* prop : props)
            ids.push_back(prop->valueA());
        std::sort(ids.begin(), ids.end());
        if (propIds.empty())
            propIds = ids;
        EXPECT_EQ(ids, propIds) << revision;
        ++onePerBox;
    }
    EXPECT_GE(onePerBox, 3u);
    EXPECT_EQ(lastProps.size(), room.boxes.size());

    // The surface on the table top: its vertices' heights, and the share of
    // them over the table (not off its edge); how far it spread.
    const float* surfacePose = lastSurface->pose();
    double heightSum = 0, heightMost = 0;
    double low[2] = {1e9, 1e9}, high[2] = {-1e9, -1e9};
    uint64_t overTable = 0, underBox = 0;
    const KitVector<Point3F>& vertices = *lastSurface->vertices();
    for (const Point3F& v : vertices)
    {
        const float p[3] = {v.x, v.y, v.z};
        const SlamVec3 t = SurfacePointToTruth(surfacePose, p, alignment);
        heightSum += std::fabs(t.z);
        heightMost = std::max(heightMost, std::fabs(t.z));
        low[0] = std::min(low[0], t.x);
        low[1] = std::min(low[1], t.y);
        high[0] = std::max(high[0], t.x);
        high[1] = std::max(high[1], t.y);
        const TableTopTruth at = TableTopTruthAt(room, t.x, t.y);
        overTable += at != TableTopTruth::kOffTable ? 1 : 0;
        underBox += at == TableTopTruth::kUnderBox ? 1 : 0;
    }
    ASSERT_FALSE(vertices.empty());
    const double heightMean = heightSum / double(vertices.size());
    const double overShare = double(overTable) / double(vertices.size());
    EXPECT_LT(heightMost, 0.015);
    EXPECT_GE(overShare, 0.95);

    // The navigation mesh keeps off the boxes: no triangle's centre within
    // a true footprint shrunk by 10 mm.
    const KitVector<Point3F>& walk = *lastNavigation->vertices();
    const KitVector<int32_t>& triangles = *lastNavigation->indices();
    uint64_t onBoxes = 0;
    for (uint64_t i = 0; i + 2 < triangles.size(); i += 3)
    {
        float centre[3] = {0, 0, 0};
        for (uint64_t j = 0; j < 3; ++j)
        {
            const Point3F& v = walk[uint64_t(triangles[i + j])];
            centre[0] += v.x / 3;
            centre[1] += v.y / 3;
            centre[2] += v.z / 3;
        }
        const SlamVec3 t = SurfacePointToTruth(lastNavigation->pose(), centre, alignment);
        for (const SlamBox& box : room.boxes)
            onBoxes += t.x > box.minimum.x + 0.01 && t.x < box.maximum.x - 0.01 && t.y > box.minimum.y + 0.01 &&
                       t.y < box.maximum.y - 0.01;
    }
    EXPECT_GT(triangles.size(), 0u);
    EXPECT_EQ(onBoxes, 0u);

    // One prop per box: each prop's centre within a box's footprint grown
    // by 20 mm, each box with one.
    std::vector<int> propsOnBox(room.boxes.size(), 0);
    for (const AttributeMesh* prop : lastProps)
    {
        const SlamVec3 c = SurfacePointToTruth(surfacePose, prop->block(), alignment);
        int on = -1;
        for (size_t b = 0; b < room.boxes.size() && on < 0; ++b)
        {
            const SlamBox& box = room.boxes[b];
            if (c.x > box.minimum.x - 0.02 && c.x < box.maximum.x + 0.02 && c.y > box.minimum.y - 0.02 &&
                c.y < box.maximum.y + 0.02)
                on = int(b);
        }
        EXPECT_GE(on, 0) << c.x << "," << c.y;
        if (on >= 0)
            ++propsOnBox[size_t(on)];
    }
    for (size_t b = 0; b < room.boxes.size(); ++b)
        EXPECT_EQ(propsOnBox[b], 1) << "box " << b;
    // The points the map holds on each box (within 10 mm of it, above the
    // table): what the props are clustered from.
    const std::unordered_map<uint32_t, SlamVec3> points = TruePoints(chain, alignment);
    std::vector<int> boxPoints(room.boxes.size(), 0);
    for (const auto& entry : points)
        for (size_t b = 0; b < room.boxes.size(); ++b)
        {
            const SlamBox& box = room.boxes[b];
            const SlamVec3& q = entry.second;
            boxPoints[b] += q.x > box.minimum.x - 0.01 && q.x < box.maximum.x + 0.01 && q.y > box.minimum.y - 0.01 &&
                            q.y < box.maximum.y + 0.01 && q.z > 0.01 && q.z < box.maximum.z + 0.01;
        }
    std::printf("[ slam     ] area set after %d tracked frames (scale then %.4f, at the end %.4f m a unit, "
                "trajectory %.2f mm); %llu surface meshes, %llu navigation meshes; the last surface's %llu vertices "
                "%.1f mm off the table in the mean, %.1f mm at most, %.1f%% over the table, %llu over a box, "
                "spread over x %.2f to %.2f, y %.2f to %.2f; %llu navigation triangles, %llu on a box; %zu props "
                "last (on the boxes %d, %d, %d), %zu rebuilds with props, %llu with as many as boxes; map points "
                "on the boxes %d, %d, %d of %zu\n",
                kAreaAfter, areaScale, alignment.scale, alignment.rmse * 1000, (unsigned long long)surfaceMeshes,
                (unsigned long long)navigationMeshes, (unsigned long long)vertices.size(), heightMean * 1000,
                heightMost * 1000, 100 * overShare, (unsigned long long)underBox, low[0], high[0], low[1], high[1],
                (unsigned long long)(triangles.size() / 3), (unsigned long long)onBoxes, lastProps.size(),
                propsOnBox[0], propsOnBox[1], propsOnBox[2], propsByRevision.size(), (unsigned long long)onePerBox,
                boxPoints[0], boxPoints[1], boxPoints[2], points.size());
}

// The environment reconstruction, no target: the smart-terrain tracker's
// builder makes it and it configures the chain's group (the environment
// preset: no bundle adjustment, lines mapped) and the terrain builder's
// mode, as the tracker does on entering the mode. The map's scale is its
// own, so the table plane is judged after the similarity of the map to the
// scene: its normal within 3 degrees of up, its height within e + 10 mm,
// e the map points' median distance to the true surfaces in the same run;
// the table surface's mesh lies within e + 10 mm mean of the table plane.
// A plane's surface is rebuilt without reading the map (only an area's
// surface is built over it): it keeps its initial area, learns no cell and
// makes no prop, so its edge and props are reported, not measured.
TEST_F(TerrainSlamRoad, TheEnvironmentReconstructionFindsTheTablePlaneWithoutATarget)
{
    const SlamTableTop room = MakeTableTopRoom(3);
    TableTopOrbitOptions options;
    options.frames = 360;
    const SlamPath orbit = MakeTableTopSlamOrbit(options);
    WriteFrames(folder, room.scene, orbit.poses, orbit.covered, 0, options.frames);
    TableTopSlamChain chain(folder, room, orbit);
    ASSERT_NE(chain.builder, nullptr);

    SmartTerrain::SmartTerrainGraphTracker owner;
    SmartTerrain::SmartTerrainBuilderImpl& builder = owner.getBuilder();
    const std::unique_ptr<SmartTerrain::ReconstructionImpl, std::function<void(SmartTerrain::ReconstructionImpl*)>>
        made(builder.createReconstruction("ReconstructionFromEnvironment"),
             [&builder](SmartTerrain::ReconstructionImpl* r) { builder.destroyReconstruction(r); });
    auto* environment = TypeCast<SmartTerrain::ReconstructionFromEnvironmentImpl>(made.get());
    ASSERT_NE(environment, nullptr);
    NodeGraph& graph = *chain.road().graph;
    // The terrain builder takes its mode only with its processing held.
    chain.builderNode->lockProcessing();
    const bool configured =
        environment->applyConfiguration(&graph, chain.builderNode->node()->findInterface<ITerrain>());
    chain.builderNode->unlockProcessing();
    ASSERT_TRUE(configured);
    // The preset starts from the defaults: the chain's map start from two
    // views at its frame rate is set again, as the tracker's own start-up
    // settings would be.
    SLAMConfiguration& settings = SlamContextOf(&graph, "default")->configuration();
    EXPECT_EQ(settings.bundleAdjustment.globalAdjustmentEnabled, 0);
    EXPECT_EQ(settings.lines.lineMappingEnabled, 1);
    settings.mapInit.mode = SLAMMapInitializer::kInitTwoView;
    settings.keyframeSelection.framesPerSecond = 30.0f;

    std::map<int32_t, SmartPtr<AttributeMesh>> lastSurfaceMesh;
    std::map<int32_t, bool> propIds;
    auto keepMeshes = [&] {
        for (const SmartPtr<AttributeMesh>& mesh : Published<AttributeMesh>(graph, "SLAMMapper"))
            if (mesh->valueC() == 2)
                propIds[mesh->valueA()] = true;
        for (const SmartPtr<AttributeMesh>& mesh : Published<AttributeMesh>(graph, "SLAMMapper"))
            if (mesh->valueC() == 1 &&
                (lastSurfaceMesh.count(mesh->valueA()) == 0 || lastSurfaceMesh[mesh->valueA()]->valueB() < mesh->valueB()))
                lastSurfaceMesh[mesh->valueA()] = mesh;
    };
    int32_t tracked = 0;
    for (int64_t k = 0; k < options.frames; ++k)
    {
        tracked += chain.step(k) ? 1 : 0;
        keepMeshes();
    }
    chain.settle();
    keepMeshes();
    ASSERT_GT(tracked, options.frames / 2);
    const TrajectoryError alignment = chain.alignment();
    float tilt[9];
    ASSERT_TRUE(GravityTiltRotation(chain.detector->core()->gravity().data, tilt));

    std::vector<SlamVec3> truePoints;
    for (const auto& [id, point] : TruePoints(chain, alignment))
        truePoints.push_back(point);
    // The points the prop stage could take: above the table on a box.
    const uint64_t onBoxes = uint64_t(std::count_if(truePoints.begin(), truePoints.end(), [&](const SlamVec3& p) {
        return p.z > 0.02 && TableTopTruthAt(room, p.x, p.y) == TableTopTruth::kUnderBox;
    }));
    std::vector<double> errors = MapPointErrors(room.scene, truePoints);
    ASSERT_FALSE(errors.empty());
    std::nth_element(errors.begin(), errors.begin() + long(errors.size() / 2), errors.end());
    const double e = errors[errors.size() / 2];

    // The table's plane: the last estimation's plane nearest the table.
    std::map<int32_t, std::vector<SmartPtr<AttributePlane>>> byEstimation;
    for (const SmartPtr<AttributePlane>& plane : Published<AttributePlane>(graph, "PlaneDetector"))
        byEstimation[plane->planeId()].push_back(plane);
    ASSERT_FALSE(byEstimation.empty());
    TruePlane table{180, 1e9};
    for (const SmartPtr<AttributePlane>& plane : byEstimation.rbegin()->second)
        if (const TruePlane truth = PlaneInTruth(plane->pose().data, tilt, alignment);
            std::fabs(truth.height) < std::fabs(table.height))
            table = truth;
    EXPECT_LT(table.degrees, 3.0);
    EXPECT_LT(std::fabs(table.height), e + 0.010);

    // The table's surface mesh, its last revision: each vertex (surface
    // frame) through its pose into the gravity frame, the map, the truth.
    const SurfaceEntry* surface = nullptr;
    double surfaceHeight = 1e9;
    for (const SurfaceEntry& entry : chain.builder->core()->surfaces().entries)
        if (const TruePlane truth = PlaneInTruth(entry.surface->smoothedPose, tilt, alignment);
            std::fabs(truth.height) < std::fabs(surfaceHeight))
        {
            surface = &entry;
            surfaceHeight = truth.height;
        }
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(lastSurfaceMesh.count(surface->surface->id), 1u);
    const AttributeMesh& mesh = *lastSurfaceMesh[surface->surface->id];
    const float* pose = mesh.pose();
    double sum = 0;
    uint64_t count = 0;
    for (const Point3F& v : mesh.mesh()->vertices)
    {
        float g[3], m[3];
        for (int r = 0; r < 3; ++r)
            g[r] = pose[3 * r] * v.x + pose[3 * r + 1] * v.y + pose[3 * r + 2] * v.z + pose[9 + r];
        for (int c = 0; c < 3; ++c)
            m[c] = tilt[c] * g[0] + tilt[3 + c] * g[1] + tilt[6 + c] * g[2];
        sum += std::fabs(TableTopSlamChain::pointToTruth(alignment, m).z);
        ++count;
    }
    ASSERT_GT(count, 0u);
    const double meshMean = sum / double(count);
    EXPECT_LT(meshMean, e + 0.010);
    // The surface's initial area (0.5 map units a side, its occluder too):
    // its corners in the true world, and the map points on the boxes it
    // covers (points above an occluder take no part in props).
    auto areaToTruth = [&](float x, float y) {
        const float* a = surface->surface->areaPose;
        float g[3], m[3];
        for (int r = 0; r < 3; ++r)
            g[r] = a[3 * r] * x + a[3 * r + 1] * y + a[9 + r];
        for (int c = 0; c < 3; ++c)
            m[c] = tilt[c] * g[0] + tilt[3 + c] * g[1] + tilt[6 + c] * g[2];
        return TableTopSlamChain::pointToTruth(alignment, m);
    };
    const float* lo = surface->surface->occluderMin;
    const float* hi = surface->surface->occluderMax;
    const SlamVec3 corners[4] = {areaToTruth(lo[0], lo[1]), areaToTruth(hi[0], lo[1]), areaToTruth(hi[0], hi[1]),
                                 areaToTruth(lo[0], hi[1])};
    auto inArea = [&](const SlamVec3& p) {
        int sign = 0;
        for (int k = 0; k < 4; ++k)
        {
            const SlamVec3 &u = corners[k], &v = corners[(k + 1) % 4];
            const double cross = (v.x - u.x) * (p.y - u.y) - (v.y - u.y) * (p.x - u.x);
            const int side = cross > 0 ? 1 : -1;
            if (sign != 0 && side != sign)
                return false;
            sign = side;
        }
        return true;
    };
    const uint64_t coveredBoxPoints = uint64_t(std::count_if(truePoints.begin(), truePoints.end(), [&](const SlamVec3& p) {
        return p.z > 0.02 && TableTopTruthAt(room, p.x, p.y) == TableTopTruth::kUnderBox && inArea(p);
    }));
    const double areaSide = std::hypot(corners[1].x - corners[0].x, corners[1].y - corners[0].y);
    std::printf("[ slam     ] environment preset: %d of %d frames tracked, trajectory %.2f mm after the similarity, "
                "%zu map points, e %.2f mm; table plane %.2f deg, offset %.1f mm; the table surface's mesh (%llu "
                "vertices) %.2f mm mean off the table; %llu points on the boxes, %llu of them under the initial area "
                "(%.2f m a side, centred at %.2f, %.2f), %zu props published (map scale %.3f m a unit); its "
                "construction saw map revision %u and projected %llu keyframes\n",
                tracked, options.frames, alignment.rmse * 1000, truePoints.size(), e * 1000, table.degrees,
                table.height * 1000, (unsigned long long)count, meshMean * 1000, (unsigned long long)onBoxes,
                (unsigned long long)coveredBoxPoints, areaSide, (corners[0].x + corners[2].x) / 2,
                (corners[0].y + corners[2].y) / 2, propIds.size(), alignment.scale,
                surface->surface->construction->lastRevision,
                (unsigned long long)surface->surface->construction->processedKeyframes);
}
