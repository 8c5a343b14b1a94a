// Writes the seeds of the navigation data harness: make-navigation-seeds
// <corpus folder> (fuzz/corpus). Each seed is the reader byte (0 stream, 1
// byte-swapping, 2 converting), then a NavMeshData asset's stored bytes:
// 4 x 4 tiles of a floor with a hole, one tile stored in the other byte
// order, two automatic links across the hole; one seed also carries two
// height meshes (a floor under a tree, a slope without one). The area
// table harness's seeds: a table with named and costed areas (entry 0
// "Default") through each reader. The components harness's seeds: the
// reader byte, then an agent, an obstacle and a link, each led by its
// two-byte length: defaults, and tuned ones (a capsule carving while still,
// a link of area 3 that follows its ends) through each reader. The tile
// carving harness's: carve shapes over a tile of three polygons.
#include <fstream>
#include <utility>
#include <vector>
#include <string>
#include <sys/stat.h>

#include "Runtime/Navigation/NavMeshAgent.h"
#include "Runtime/Navigation/NavMeshAreas.h"
#include "Runtime/Navigation/NavMeshData.h"
#include "Runtime/Navigation/NavMeshObstacle.h"
#include "Runtime/Navigation/OffMeshLink.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/HeightMeshFixtures.h"
#include "tests/support/NavMeshDataFixtures.h"
#include "tests/support/NavMeshTileWriter.h"
#include "tests/support/TransferRoundTrip.h"
#include "tests/support/TypeTreeByteSwap.h"

namespace
{
bool WriteSeed(const std::string& path, uint8_t reader, dynamic_array<uint8_t> bytes, const TypeTree& tree, bool swap)
{
    if (swap && !orvex::tools::SwapBytesAlongTypeTree(tree, bytes.data(), bytes.size()))
        return false;
    std::ofstream out(path, std::ios::binary);
    out.put(static_cast<char>(reader));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    RegisterNavigationClasses();
    orvex::bench::StartObjectModelEngine();
    const std::string folder = std::string(argv[1]) + "/navmesh_data";
    mkdir(folder.c_str(), 0755);
    bool ok = true;
    for (const auto& [name, reader, foreign] :
         {std::tuple<const char*, uint8_t, int>{"floor_stream", 0, 3}, {"floor_swapped", 1, 3},
          {"floor_converting", 2, 3}, {"floor_native", 0, -1}, {"floor_height_meshes", 0, -1}})
    {
        NavMeshData& data =
            *static_cast<NavMeshData*>(Object::Produce(NavMeshData::kClassID, 0, kMemBaseObject, kCreateDefault));
        // Read by the byte-swapping reader, every tile but the foreign one comes out foreign.
        orvex::test::FillFloorWithHole(data, reader == 1 ? -1 : foreign);
        if (reader == 1)
            for (size_t t = 0; t < data.m_NavMeshTiles.size(); ++t)
                if (static_cast<int>(t) != foreign)
                {
                    std::vector<uint8_t> blob(data.m_NavMeshTiles[t].m_MeshData.begin(),
                                              data.m_NavMeshTiles[t].m_MeshData.end());
                    orvex::test::SwapNavTileBytes(blob, true);
                    data.m_NavMeshTiles[t].m_MeshData.assign(blob.begin(), blob.end());
                }
        if (std::string(name) == "floor_height_meshes")
        {
            orvex::test::FillHeightMeshGrid(data.m_HeightMeshes.push_back(), 10, 10, 2, 5.0f,
                                            [](float, float) { return 0.1f; }, true, 2);
            orvex::test::FillHeightMeshGrid(data.m_HeightMeshes.push_back(), 0, 10, 2, 5.0f,
                                            [](float x, float) { return 0.05f * x; }, false);
        }
        const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(data);
        const TypeTree tree = orvex::test::ObjectTypeTree(data);
        ok = ok && WriteSeed(folder + "/" + name, reader, bytes, tree, reader == 1);
        DestroySingleObject(&data);
    }
    const std::string areasFolder = std::string(argv[1]) + "/navmesh_areas";
    mkdir(areasFolder.c_str(), 0755);
    NavMeshAreas& table =
        *static_cast<NavMeshAreas*>(Object::Produce(NavMeshAreas::kClassID, 0, kMemBaseObject, kCreateDefault));
    table.Reset();
    table.GetArea(0).name = "Default";
    table.GetArea(7) = {"Road", 0.5f};
    table.GetArea(31) = {"Swamp", 8.0f};
    const dynamic_array<uint8_t> areaBytes = orvex::test::WriteObjectBytes(table);
    const TypeTree areaTree = orvex::test::ObjectTypeTree(table);
    for (uint8_t reader = 0; reader < 3; ++reader)
        ok = ok && WriteSeed(areasFolder + "/table_" + std::to_string(reader), reader, areaBytes, areaTree, reader == 1);
    DestroySingleObject(&table);

    const std::string componentsFolder = std::string(argv[1]) + "/navigation_components";
    mkdir(componentsFolder.c_str(), 0755);
    for (bool tuned : {false, true})
        for (uint8_t reader = 0; reader < 3; ++reader)
        {
            Object* parts[3] = {Object::Produce(NavMeshAgent::kClassID, 0, kMemBaseObject, kCreateDefault),
                                Object::Produce(NavMeshObstacle::kClassID, 0, kMemBaseObject, kCreateDefault),
                                Object::Produce(OffMeshLink::kClassID, 0, kMemBaseObject, kCreateDefault)};
            if (tuned)
            {
                auto& agent = *static_cast<NavMeshAgent*>(parts[0]);
                agent.m_Speed = 6.0f;
                agent.m_BaseOffset = 0.5f;
                agent.m_ObstacleAvoidanceType = 2;
                auto& obstacle = *static_cast<NavMeshObstacle*>(parts[1]);
                obstacle.m_Shape = NavMeshObstacle::kCapsule;
                obstacle.m_Carve = true;
                obstacle.m_TimeToStationary = 0.1f;
                auto& link = *static_cast<OffMeshLink*>(parts[2]);
                link.m_AreaIndex = 3;
                link.m_CostOverride = 2.0f;
                link.m_AutoUpdatePositions = true;
            }
            std::ofstream out(componentsFolder + "/" + (tuned ? "tuned_" : "default_") + std::to_string(reader),
                              std::ios::binary);
            out.put(static_cast<char>(reader));
            for (Object* part : parts)
            {
                dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(*part);
                if (reader == 1)
                    ok = ok && orvex::tools::SwapBytesAlongTypeTree(orvex::test::ObjectTypeTree(*part), bytes.data(),
                                                                    bytes.size());
                out.put(static_cast<char>(bytes.size() & 0xFF));
                out.put(static_cast<char>(bytes.size() >> 8));
                out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
                DestroySingleObject(part);
            }
            ok = ok && out.good();
        }

    // The tile carving harness's seeds: the shape count, the shapes as held
    // in memory, a flat tile of two polygons (with a third raised 0.2 in one).
    const std::string carveFolder = std::string(argv[1]) + "/navmesh_carve";
    mkdir(carveFolder.c_str(), 0755);
    auto shape = [](int kind, const Vector3f& centre, const Vector3f& extents) {
        NavMeshCarveShape carve;
        carve.shape = kind;
        carve.centre = centre;
        carve.extents = extents;
        carve.xAxis = Vector3f(1, 0, 0), carve.yAxis = Vector3f(0, 1, 0), carve.zAxis = Vector3f(0, 0, 1);
        carve.boundsMin = centre - extents;
        carve.boundsMax = centre + extents;
        return carve;
    };
    const std::vector<std::pair<const char*, std::vector<NavMeshCarveShape>>> carves = {
        {"box_middle", {shape(1, Vector3f(5, 0.5f, 5), Vector3f(0.5f, 0.5f, 0.5f))}},
        {"capsule_and_box", {shape(0, Vector3f(2, 1, 7), Vector3f(0.6f, 1, 0.6f)),
                             shape(1, Vector3f(8, 0.5f, 2), Vector3f(1, 0.5f, 0.4f))}},
        {"four_on_a_step", {shape(1, Vector3f(2, 0.5f, 2), Vector3f(0.3f, 0.5f, 0.3f)),
                              shape(1, Vector3f(4, 0.5f, 8), Vector3f(0.3f, 0.5f, 0.3f)),
                              shape(0, Vector3f(7, 1, 5), Vector3f(0.4f, 1, 0.4f)),
                              shape(1, Vector3f(9.5f, 0.5f, 9.5f), Vector3f(1, 0.5f, 1))}}};
    for (const auto& [name, shapes] : carves)
    {
        orvex::test::NavTileSpec spec;
        spec.polygons.push_back(orvex::test::NavSquare(0, 0, 5, 10));
        spec.polygons.push_back(orvex::test::NavSquare(5, 0, 10, 5));
        spec.polygons.push_back(orvex::test::NavSquare(5, 5, 10, 10, std::string(name) == "four_on_a_step" ? 0.2f : 0.0f));
        spec.bvTree = true;
        const std::vector<uint8_t> blob = orvex::test::WriteNavTile(spec);
        std::ofstream out(carveFolder + "/" + name, std::ios::binary);
        out.put(static_cast<char>(shapes.size()));
        out.write(reinterpret_cast<const char*>(shapes.data()),
                  static_cast<std::streamsize>(shapes.size() * sizeof(NavMeshCarveShape)));
        out.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
        ok = ok && out.good();
    }
    return ok ? 0 : 1;
}
