#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Navigation/NavMeshData.h"
#include "Runtime/Serialize/TypeTree.h"
#include "tests/support/LogCapture.h"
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
