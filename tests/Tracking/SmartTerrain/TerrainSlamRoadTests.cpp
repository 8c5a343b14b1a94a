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
#include <unordered_map>
#include <vector>

#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SmartTerrain/Nodes/AttributePlane.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"
#include "Tracking/SmartTerrain/Hooks/TerrainInterfaces.h"
#include "Tracking/SmartTerrain/Planes/PlaneEstimator.h"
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

// The environment reconstruction, no target: the smart-terrain tracker's
// builder makes it and it configures the chain's group (the environment
// preset: no bundle adjustment, lines mapped) and the terrain builder's
// mode, as the tracker does on entering the mode. The map's scale is its
// own, so the table plane is judged after the similarity of the map to the
// scene: its normal within 3 degrees of up, its height within e + 10 mm,
// e the map points' median distance to the true surfaces in the same run;
// the table surface's mesh lies within e + 10 mm mean of the table plane.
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
    std::printf("[ slam     ] environment preset: %d of %d frames tracked, trajectory %.2f mm after the similarity, "
                "%zu map points, e %.2f mm; table plane %.2f deg, offset %.1f mm; the table surface's mesh (%llu "
                "vertices) %.2f mm mean off the table; %llu points on the boxes, %zu props published (map scale %.3f m a unit)\n",
                tracked, options.frames, alignment.rmse * 1000, truePoints.size(), e * 1000, table.degrees,
                table.height * 1000, (unsigned long long)count, meshMean * 1000, (unsigned long long)onBoxes, propIds.size(), alignment.scale);
}
