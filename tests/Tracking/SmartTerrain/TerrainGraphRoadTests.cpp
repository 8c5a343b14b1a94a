// The main road of the smart-terrain nodes in a tracking graph: the real
// SLAM mapper (its back end and store) with its triggered source, the plane
// detector and the terrain builder, and a second mapper in another group;
// the table-top true map published through the mapper's store, one snapshot
// and notice at a time, gravity as the scene's. Truth: the table top and
// floor planes, the table's polygon and frame, the boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/SmartTerrain/Nodes/AttributePlane.h"
#include "Tracking/SmartTerrain/Nodes/PlaneDetector.h"
#include "Tracking/SmartTerrain/Nodes/TerrainBuilder.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/TrueMapSnapshots.h"
#include "tests/Tracking/SmartTerrain/TableTopOrbit.h"
#include "tests/Tracking/SmartTerrain/TerrainGraphRig.h"

namespace
{
using namespace VRIX;
using namespace orvex::test;

double AngleDegrees(const float a[3], const double b[3])
{
    const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    return std::acos(std::clamp(dot, -1.0, 1.0)) * 180.0 / M_PI;
}

// Mode 1 over 200 notices: the detector links to the mapper of its group and
// publishes the floor and the table top per notice (normal within 2 degrees,
// offset within 10 mm, 98% of the table's ids on the table); the builder
// keeps one surface per plane, whose smoothed pose stops after 34 merges
// within 1 degree and 10 mm of the table's frame, and publishes the surface
// meshes with their outlines, revisions rising.
TEST(TerrainGraphRoad, PlanesMoveOneSurfaceEachOverTwoHundredNotices)
{
    const SlamTableTop scene = MakeTableTopScene(3);
    const TableTopTrueMap truth = MakeTableTopTrueMap(scene);
    TerrainGraph rig;
    ASSERT_TRUE(rig.wired);
    ASSERT_TRUE(rig.makeMap(truth.map, 1));
    // No gravity yet: the detector links but estimates nothing.
    rig.triggered->step();
    EXPECT_EQ(rig.detector->step(), 0);
    EXPECT_TRUE(rig.detector->core()->linked());
    EXPECT_EQ(rig.builder->mapper(), nullptr);
    rig.publishGravity();

    const double up[3] = {0, 0, 1};
    std::vector<float> stoppedPose;
    int32_t tableId = -1;
    uint64_t surfaces = 0;
    for (uint64_t n = 1; n <= 200; ++n)
    {
        ASSERT_TRUE(rig.notice(truth.map, n + 1));
        if (n == 1)
        {
            EXPECT_EQ(rig.builder->mapper(), rig.mapperNode.get());
            surfaces = rig.builder->core()->surfaces().entries.size();
            ASSERT_GE(surfaces, 2u);
        }
        // One surface per plane, however many notices came.
        ASSERT_EQ(rig.builder->core()->surfaces().entries.size(), surfaces) << n;
        for (const SurfaceEntry& entry : rig.builder->core()->surfaces().entries)
            if (std::fabs(entry.surface->pose[11] - truth.tableHeight) < 0.05)
                tableId = entry.surface->id;
        if (n == 40)
        {
            for (const SurfaceEntry& entry : rig.builder->core()->surfaces().entries)
                if (entry.surface->id == tableId)
                    stoppedPose.assign(entry.surface->smoothedPose, entry.surface->smoothedPose + 12);
        }
    }
    EXPECT_EQ(rig.detector->core()->estimations(), 200u);

    // The planes of the last estimation: the floor, then the table.
    std::vector<SmartPtr<AttributePlane>> planes = rig.published<AttributePlane>("PlaneDetector");
    ASSERT_FALSE(planes.empty());
    std::map<int32_t, std::vector<const AttributePlane*>> byEstimation;
    for (const SmartPtr<AttributePlane>& plane : planes)
        byEstimation[plane->planeId()].push_back(plane.get());
    EXPECT_EQ(byEstimation.size(), 200u) << "one estimation per notice";
    const std::vector<const AttributePlane*>& last = byEstimation.rbegin()->second;
    ASSERT_GE(last.size(), 2u);
    const double heights[2] = {truth.floorHeight, truth.tableHeight};
    const char* names[2] = {"floor", "table"};
    for (int k = 0; k < 2; ++k)
    {
        const float* m = last[k]->pose().data;
        const float normal[3] = {m[2], m[5], m[8]};
        EXPECT_LT(AngleDegrees(normal, up), 2.0) << k;
        EXPECT_NEAR(m[11], heights[k], 0.010) << k;
        uint64_t on = 0;
        for (uint32_t id : last[k]->pointIds())
            on += truth.pointSurfaces[id] == names[k] ? 1 : 0;
        EXPECT_GE(double(on), 0.98 * double(last[k]->pointIds().size())) << k;
    }

    // The table's surface: its smoothed pose has not moved since the 40th
    // notice and lies within 1 degree and 10 mm of the table's frame.
    ASSERT_GE(tableId, 0);
    const TerrainSurface* table = nullptr;
    for (const SurfaceEntry& entry : rig.builder->core()->surfaces().entries)
        table = entry.surface->id == tableId ? entry.surface.get() : table;
    ASSERT_NE(table, nullptr);
    EXPECT_GE(table->updateCount, 199u);
    ASSERT_EQ(stoppedPose.size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(table->smoothedPose[i], stoppedPose[i]) << i;
    float axis[3], angle = 0.0f;
    RotationToAxisAngle(table->smoothedPose, axis, angle);
    EXPECT_LT(std::fabs(angle) * 180.0 / M_PI, 1.0);
    EXPECT_NEAR(table->smoothedPose[11], truth.tableHeight, 0.010);

    // The surface meshes: kind 1, the surface's id and pose, the outline as
    // a closed index sequence, revisions rising from one rebuild to the next.
    std::vector<SmartPtr<AttributeMesh>> meshes = rig.published<AttributeMesh>("SLAMMapper");
    int32_t lastRevision = -1;
    uint64_t tableMeshes = 0;
    for (const SmartPtr<AttributeMesh>& mesh : meshes)
    {
        EXPECT_EQ(mesh->valueC(), 1) << "planes' surfaces are rebuilt without the map";
        if (mesh->valueA() != tableId)
            continue;
        ++tableMeshes;
        EXPECT_GT(mesh->valueB(), lastRevision);
        lastRevision = mesh->valueB();
        ASSERT_FALSE(mesh->mesh()->secondIndices.empty());
        EXPECT_EQ(mesh->mesh()->secondIndices[0], mesh->mesh()->secondIndices.back());
        for (int i = 0; i < 12 && tableMeshes > 40; ++i)
            EXPECT_EQ(mesh->pose()[i], table->smoothedPose[i]) << i;
    }
    EXPECT_GE(tableMeshes, 30u);
    std::printf("[ planes   ] %zu surfaces, %llu table meshes, table at %.4f\n", size_t(surfaces),
                static_cast<unsigned long long>(tableMeshes), table->smoothedPose[11]);
}
}

namespace
{
// Mode 0 over the orbit's notices, one keyframe more each: from the drawn
// target's box (a print on the free table, identity pose, unit scale 1000)
// the one surface is rebuilt over the pinned snapshot at every accepted
// notice and its surface mesh (with its outline), navigation mesh and one
// prop mesh per box (the surface as parent, ids kept) go out with rising
// revisions; a notice already taken is not taken again.
TEST(TerrainGraphRoad, AnAreaSurfaceIsRebuiltOverTheMapAtEveryNotice)
{
    const SlamTableTop room = MakeTableTopRoom(3);
    const TableTopTrueMap truth = TableTopOrbit(room, kPixelFormatNV12, 600.0);
    TerrainGraph rig;
    ASSERT_TRUE(rig.wired);
    ASSERT_TRUE(rig.makeMap(truth.map, 1));
    rig.publishGravity();
    SurfaceArea area;
    const float low[3] = {0.3f, -0.6f, 0.0f}, high[3] = {0.6f, -0.3f, 0.0f};
    std::copy(low, low + 3, area.occluderMin);
    std::copy(high, high + 3, area.occluderMax);
    area.unitScale = 1000.0f;
    ITerrain* terrain = rig.builder->findInterface<ITerrain>();
    ASSERT_NE(terrain, nullptr);
    rig.builderNode->lockProcessing();
    terrain->setMode(0);
    EXPECT_EQ(terrain->setArea(area), 1);
    rig.builderNode->unlockProcessing();
    ASSERT_EQ(rig.builder->core()->surfaces().entries.size(), 1u);
    const int32_t surfaceId = rig.builder->core()->surfaces().entries[0].surface->id;

    std::map<int32_t, int32_t> lastRevision;  // by kind and id
    uint64_t surfaceMeshes = 0, navigationMeshes = 0;
    std::vector<int32_t> propIds;
    for (uint64_t k = 2; k <= truth.map.keyframes.size(); ++k)
    {
        const uint64_t before = rig.published<AttributeMesh>("SLAMMapper").size();
        ASSERT_TRUE(rig.notice(truth.map, k));
        const std::vector<SmartPtr<AttributeMesh>> meshes = rig.published<AttributeMesh>("SLAMMapper");
        std::vector<int32_t> ids;
        for (uint64_t i = before; i < meshes.size(); ++i)
        {
            const AttributeMesh& mesh = *meshes[i];
            const int32_t key = mesh.valueC() * 1000 + mesh.valueA();
            if (lastRevision.count(key) != 0)
            {
                EXPECT_GE(mesh.valueB(), lastRevision[key]) << k;
            }
            lastRevision[key] = mesh.valueB();
            EXPECT_EQ(mesh.last(), surfaceId);
            if (mesh.valueC() == 1)
            {
                ++surfaceMeshes;
                EXPECT_EQ(mesh.valueA(), surfaceId);
                ASSERT_GE(mesh.mesh()->secondIndices.size(), 4u);
                EXPECT_EQ(mesh.mesh()->secondIndices[0], mesh.mesh()->secondIndices.back());
            }
            else if (mesh.valueC() == 4)
                ++navigationMeshes;
            else
            {
                EXPECT_EQ(mesh.valueC(), 2);
                EXPECT_EQ(mesh.vertices()->size(), 24u);
                ids.push_back(mesh.valueA());
            }
        }
        // Every notice was accepted and its surface rebuilt: its mesh went out.
        EXPECT_GT(meshes.size(), before) << k;
        std::sort(ids.begin(), ids.end());
        if (!ids.empty())
        {
            if (propIds.empty())
                propIds = ids;
            else if (ids.size() == propIds.size())
            {
                EXPECT_EQ(ids, propIds) << k;
            }
        }
    }
    // The same notices again: nothing new is accepted, nothing built.
    const uint64_t all = rig.published<AttributeMesh>("SLAMMapper").size();
    rig.builder->process();
    EXPECT_EQ(rig.published<AttributeMesh>("SLAMMapper").size(), all);

    EXPECT_EQ(surfaceMeshes, truth.map.keyframes.size() - 1);
    EXPECT_GE(navigationMeshes, 1u);
    EXPECT_EQ(propIds.size(), room.boxes.size());
    // The last props' boxes against the true boxes: each box has one prop
    // whose centre lies within its footprint.
    const std::vector<SmartPtr<AttributeMesh>> meshes = rig.published<AttributeMesh>("SLAMMapper");
    for (const SlamBox& box : room.boxes)
    {
        int found = 0;
        for (uint64_t i = meshes.size() - propIds.size(); i < meshes.size(); ++i)
        {
            const float* b = meshes[i]->block();
            found += meshes[i]->valueC() == 2 && b[0] > box.minimum.x && b[0] < box.maximum.x && b[1] > box.minimum.y &&
                     b[1] < box.maximum.y;
        }
        EXPECT_EQ(found, 1) << box.minimum.x << "," << box.minimum.y;
    }
    std::printf("[ area     ] %llu surface, %llu navigation meshes, %zu props\n",
                static_cast<unsigned long long>(surfaceMeshes), static_cast<unsigned long long>(navigationMeshes),
                propIds.size());
}
}
