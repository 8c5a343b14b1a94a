#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Navigation/NavMeshData.h"
#include "Runtime/Serialize/TypeTree.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NavMeshDataFixtures.h"
#include "tests/support/NavMeshTileWriter.h"
#include "tests/support/TransferRoundTrip.h"

namespace nav_mesh_data_tests
{
using orvex::test::NavSquare;
using orvex::test::NavTileSpec;
using orvex::test::Reader;
using orvex::test::ReaderName;
using orvex::test::ScopedObject;

const bool g_Registered = (RegisterNavigationClasses(), true);

NavTileSpec Square(int32_t x, bool otherOrder = false)
{
    NavTileSpec spec;
    spec.x = x;
    spec.polygons = {NavSquare(10.0f * x, 0, 10.0f * x + 10, 10)};
    spec.bvTree = true;
    spec.otherByteOrder = otherOrder;
    spec.reserved = 77;
    return spec;
}

dynamic_array<uint8_t> Bytes(const std::vector<uint8_t>& from)
{
    dynamic_array<uint8_t> out(kMemDynamicArray);
    out.assign(from.begin(), from.end());
    return out;
}

std::vector<uint8_t> Vector(const dynamic_array<uint8_t>& from)
{
    return std::vector<uint8_t>(from.begin(), from.end());
}

void Fill(NavMeshData& data, const std::vector<std::vector<uint8_t>>& tiles)
{
    for (const std::vector<uint8_t>& tile : tiles)
        data.m_NavMeshTiles.push_back().m_MeshData = Bytes(tile);
    data.m_NavMeshParams.tileSize = 10.0f;
    data.m_NavMeshParams.walkableRadius = 0.5f;
    data.m_NavMeshParams.cellSize = 0.1f;
    HeightmapData& terrain = data.m_Heightmaps.push_back();
    terrain.position = Vector3f(1, 2, 3);
    terrain.terrainData = PPtr<Object>(&data);
    HeightMeshData& height = data.m_HeightMeshes.push_back();
    height.m_Vertices.push_back(Vector3f(0, 1, 0));
    height.m_Indices.push_back(0);
    height.m_Nodes.push_back().n = 1;
    height.m_Bounds = AABB(Vector3f(0, 1, 0), Vector3f(1, 1, 1));
    AutoOffMeshLinkData& link = data.m_OffMeshLinks.push_back();
    link.m_Start = Vector3f(1, 0, 1);
    link.m_End = Vector3f(12, 0, 1);
    link.m_Radius = 0.25f;
    link.m_LinkType = 3;
    link.m_Area = 4;
    link.m_LinkDirection = 1;
}

// Every backend: written, described, its references visited, and read back
// by every reader. A tile stored in the other byte order comes out of the
// byte-swapping read as the same tile baked in native order (the stream
// reader keeps it as stored); an empty tile entry is kept.
TEST(NavMeshData, RoundTripsThroughEveryBackend)
{
    ScopedObject<NavMeshData> data;
    ASSERT_NE(nullptr, data.object);
    const std::vector<uint8_t> native = orvex::test::WriteNavTile(Square(0));
    const std::vector<uint8_t> foreign = orvex::test::WriteNavTile(Square(1, true));
    Fill(*data.object, {native, {}, foreign});
    const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(*data.object);
    const TypeTree tree = orvex::test::ObjectTypeTree(*data.object);
    EXPECT_EQ(std::vector<InstanceID>{data.object->GetInstanceID()}, orvex::test::VisitedReferences(*data.object));

    for (Reader kind : orvex::test::kAllReaders)
    {
        SCOPED_TRACE(ReaderName(kind));
        ScopedObject<NavMeshData> read;
        orvex::test::LogCapture log;
        ASSERT_TRUE(orvex::test::ReadObjectBytes(*read.object, bytes, tree, kind));
        ASSERT_EQ(3u, read.object->GetNavMeshTiles().size());
        EXPECT_TRUE(read.object->GetNavMeshTiles()[1].m_MeshData.empty());
        const std::vector<uint8_t> first = Vector(read.object->GetNavMeshTiles()[0].m_MeshData);
        const std::vector<uint8_t> third = Vector(read.object->GetNavMeshTiles()[2].m_MeshData);
        if (kind == Reader::Swapped)
        {
            // Read as if from the other platform: the stored foreign tile is native now.
            EXPECT_EQ(orvex::test::WriteNavTile(Square(1)), third);
            EXPECT_TRUE(log.Contains("!dtNavMeshDataSwapEndian"));  // the native one, reversed, refused
        }
        else
        {
            EXPECT_EQ(native, first);
            EXPECT_EQ(foreign, third);
            EXPECT_EQ(0u, log.Count());
        }
        EXPECT_EQ(10.0f, read.object->GetNavMeshParams().tileSize);
        EXPECT_EQ(0.1f, read.object->GetNavMeshParams().cellSize);
        ASSERT_EQ(1u, read.object->GetHeightmaps().size());
        EXPECT_EQ(Vector3f(1, 2, 3), read.object->GetHeightmaps()[0].position);
        EXPECT_EQ(data.object->GetInstanceID(), read.object->GetHeightmaps()[0].terrainData.GetInstanceID());
        ASSERT_EQ(1u, read.object->GetHeightMeshes().size());
        EXPECT_EQ(1, read.object->GetHeightMeshes()[0].m_Nodes[0].n);
        EXPECT_EQ(Vector3f(1, 1, 1), read.object->GetHeightMeshes()[0].m_Bounds.GetExtent());
        ASSERT_EQ(1u, read.object->GetOffMeshLinks().size());
        const AutoOffMeshLinkData& link = read.object->GetOffMeshLinks()[0];
        EXPECT_EQ(Vector3f(12, 0, 1), link.m_End);
        EXPECT_EQ(3, link.m_LinkType);
        EXPECT_EQ(4, link.m_Area);
        EXPECT_EQ(1, link.m_LinkDirection);
    }

    // An off-mesh link takes exactly 32 bytes of the stream.
    ScopedObject<NavMeshData> more;
    Fill(*more.object, {native, {}, foreign});
    more.object->m_OffMeshLinks.push_back();
    EXPECT_EQ(bytes.size() + 32, orvex::test::WriteObjectBytes(*more.object).size());

    // The tree: every Vector3f node in flow style, its floats too.
    int vectors = 0;
    for (size_t i = 0; i < tree.Nodes().size(); ++i)
    {
        const TypeTreeIterator node(&tree, i);
        if (std::strcmp(node.GetTypeName(), "Vector3f") != 0)
            continue;
        ++vectors;
        EXPECT_NE(0u, node->m_MetaFlags & 0x200000) << node.GetFieldName();
        EXPECT_NE(0u, node.FirstChild()->m_MetaFlags & 0x200000) << node.GetFieldName();
    }
    // position, m_Vertices' element, the bounds' centre and extent, min, max, m_Start, m_End.
    EXPECT_EQ(8, vectors);
}

// The byte-order conversions: either header order accepted, anything else
// refused unchanged; the data converted only when the counts fit (else
// nothing), reporting whether the size is exactly theirs.
TEST(NavMeshData, TileByteOrderConversions)
{
    const std::vector<uint8_t> native = orvex::test::WriteNavTile(Square(0));
    std::vector<uint8_t> blob = orvex::test::WriteNavTile(Square(0, true));
    ASSERT_TRUE(dtNavMeshHeaderSwapEndian(blob.data(), blob.size()));
    EXPECT_TRUE(dtNavMeshDataSwapEndian(blob.data(), blob.size()));
    EXPECT_EQ(native, blob);

    // One byte too many: converted, and reported.
    std::vector<uint8_t> longer = orvex::test::WriteNavTile(Square(0, true));
    longer.push_back(0);
    ASSERT_TRUE(dtNavMeshHeaderSwapEndian(longer.data(), longer.size()));
    EXPECT_FALSE(dtNavMeshDataSwapEndian(longer.data(), longer.size()));
    longer.pop_back();
    EXPECT_EQ(native, longer);

    // Counts beyond the blob: nothing is swapped.
    std::vector<uint8_t> cut = orvex::test::WriteNavTile(Square(0, true));
    cut.resize(cut.size() - 4);
    ASSERT_TRUE(dtNavMeshHeaderSwapEndian(cut.data(), cut.size()));
    const std::vector<uint8_t> before = cut;
    EXPECT_FALSE(dtNavMeshDataSwapEndian(cut.data(), cut.size()));
    EXPECT_EQ(before, cut);

    // A header in neither order, a blob shorter than a header, data whose header is foreign.
    std::vector<uint8_t> garbage = native;
    garbage[0] ^= 0xFF;
    const std::vector<uint8_t> untouched = garbage;
    EXPECT_FALSE(dtNavMeshHeaderSwapEndian(garbage.data(), garbage.size()));
    EXPECT_EQ(untouched, garbage);
    EXPECT_FALSE(dtNavMeshHeaderSwapEndian(garbage.data(), 71));
    std::vector<uint8_t> foreign = orvex::test::WriteNavTile(Square(0, true));
    EXPECT_FALSE(dtNavMeshDataSwapEndian(foreign.data(), foreign.size()));
}
}

namespace nav_mesh_data_tests
{
// The baked asset's road: read by the reader of the other platform (its
// stored tiles in that order but one), its tiles loaded in place into a mesh
// (the one left in the wrong order refused), linked across their borders,
// the asset's first automatic link made a connection that joins the hole's
// sides; unloading a tile takes its links and leaves the connection's end
// over it unconnected until it is loaded again.
TEST(NavMeshData, TheBakedFloorLoadsLinksAndConnects)
{
    ScopedObject<NavMeshData> stored;
    // Foreign for the reading platform: every tile but tile 3 (which then comes out foreign).
    orvex::test::FillFloorWithHole(*stored.object, -1);
    for (size_t t = 0; t < 3; ++t)
    {
        std::vector<uint8_t> blob = Vector(stored.object->m_NavMeshTiles[t].m_MeshData);
        orvex::test::SwapNavTileBytes(blob, true);
        stored.object->m_NavMeshTiles[t].m_MeshData = Bytes(blob);
    }
    const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(*stored.object);
    ScopedObject<NavMeshData> asset;
    orvex::test::LogCapture log;
    ASSERT_TRUE(orvex::test::ReadObjectBytes(*asset.object, bytes, orvex::test::ObjectTypeTree(*stored.object),
                                             Reader::Swapped));

    dtNavMesh* mesh = createNavMesh();
    ASSERT_EQ(kNavSuccess, initNavMesh(mesh, asset.object->GetNavMeshParams()));
    std::vector<TileRef> tiles;
    for (const NavMeshTileData& tile : asset.object->GetNavMeshTiles())
    {
        TileRef ref = 0;
        const NavStatus status = loadTile(mesh, const_cast<uint8_t*>(tile.m_MeshData.data()),
                                          static_cast<int32_t>(tile.m_MeshData.size()), 0, 1, &ref);
        tiles.push_back(navFailed(status) ? 0 : ref);
    }
    ASSERT_NE(0u, tiles[0]);
    ASSERT_NE(0u, tiles[1]);
    ASSERT_NE(0u, tiles[2]);
    EXPECT_EQ(0u, tiles[3]);  // stored native, so swapped on the way in

    auto crossings = [&](PolygonRef from) {
        int n = 0;
        for (const PolyLink* link = linkListHead(mesh, from); link != nullptr; link = nextLink(mesh, *link))
            n += link->side != 0xFF && refKind(link->ref) == kPolygonKindTile;
        return n;
    };
    // Tile (0, 0) square 1 (x 5..10, z 0..5) meets tile (1, 0) across x = 10.
    EXPECT_EQ(1, crossings(tiles[0] | 1));

    const AutoOffMeshLinkData& link = asset.object->GetOffMeshLinks()[0];
    const PolygonRef connection = createOffMeshConnection(mesh, MakeOffMeshConnectionParams(link));
    ASSERT_NE(0u, connection);
    const OffMeshConnection* record = offMeshConnectionByRef(mesh, connection);
    EXPECT_EQ(1, record->ends[0].connected);
    EXPECT_EQ(1, record->ends[1].connected);
    // The nearest polygon to the hole's east side is the one the connection reaches.
    const float east[3] = {12.5f, 0.0f, 7.5f}, reach[3] = {0.5f, 0.4f, 0.5f};
    float point[3];
    const PolygonRef landing = findNearestPoly(mesh, east, reach, point);
    EXPECT_EQ(point[0], 12.5f);
    bool reaches = false;
    for (const PolyLink* l = linkListHead(mesh, connection); l != nullptr; l = nextLink(mesh, *l))
        reaches = reaches || l->ref == landing;
    EXPECT_TRUE(reaches);

    ASSERT_EQ(kNavSuccess, unloadTile(mesh, tiles[1], nullptr, nullptr));
    EXPECT_EQ(0, crossings(tiles[0] | 1));
    EXPECT_EQ(0, offMeshConnectionByRef(mesh, connection)->ends[1].connected);
    const NavMeshTileData& again = asset.object->GetNavMeshTiles()[1];
    ASSERT_EQ(kNavSuccess, loadTile(mesh, const_cast<uint8_t*>(again.m_MeshData.data()),
                                    static_cast<int32_t>(again.m_MeshData.size()), 0, 1, nullptr));
    EXPECT_EQ(1, offMeshConnectionByRef(mesh, connection)->ends[1].connected);
    EXPECT_EQ(1, crossings(tiles[0] | 1));
    destroyNavMesh(mesh);
}
}
