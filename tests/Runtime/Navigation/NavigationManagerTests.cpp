/*
 * Runs a freshly made navigation manager through loads, refusals, off-mesh links and tile swaps,
 * and checks the outcome in the manager's own records and directly in its mesh. A load yields a
 * dataId, and that id is the key to everything after it: unloading, finding a baked tile, removing
 * or restoring one. Link and carving calls work on the mesh that a load creates, so the tests load
 * the 4 x 4 tile floor before using them. Assets live in scoped objects, and their destruction is
 * itself part of what is tested.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Runtime/Navigation/Crowd/CrowdManager.h"
#include "Runtime/Navigation/NavMesh/HeightMeshQuery.h"
#include "Runtime/Navigation/NavMeshData.h"
#include "Runtime/Navigation/NavigationManager.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NavMeshDataFixtures.h"
#include "tests/support/TransferRoundTrip.h"

namespace navigation_manager_tests
{
using orvex::test::ScopedObject;

// The comma expression registers the classes during static initialisation, ahead of the first
// test, because the tests create NavMeshData objects straight away.
const bool g_Registered = (RegisterNavigationClasses(), true);

// A new manager for each test, so that dataIds start at 1 again and the ids written out in the
// tests hold in whatever order they run.
class NavigationManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CreateNavigationManager();
        manager = GetNavigationManager();
        ASSERT_NE(nullptr, manager);
    }
    void TearDown() override { DestroyNavigationManager(); }

    // Probes the 16 grid places x 0..3, y 0..3 and adds 1 for each that holds a tile of this
    // dataId. A tile outside that square would not be counted, and the callers make sure that a
    // mesh exists first.
    static int TilesOf(NavigationManager& m, int32_t dataId)
    {
        int n = 0;
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x)
                n += tileRefAt(m.GetMesh(), x, y, dataId) != 0;
        return n;
    }

    NavigationManager* manager = nullptr;
};

// Loads, a second load of the same asset beside the first, what the
// collector and the carving scheduler are told, unloading one load then
// the asset, and a clear's dataId restart; destroying a loaded asset
// unloads it.
TEST_F(NavigationManagerTest, LoadsSideBySideAndUnloads)
{
    ScopedObject<NavMeshData> asset;
    orvex::test::FillFloorWithHole(*asset, -1);
    EXPECT_EQ(1, manager->LoadData(*asset));
    ASSERT_NE(nullptr, manager->GetMesh());
    EXPECT_NE(nullptr, manager->GetQuery());
    EXPECT_NE(nullptr, manager->GetHeightQuery());
    ASSERT_NE(nullptr, manager->GetCrowd());
    EXPECT_EQ(5, manager->GetCrowd()->GetAvoidanceSettings(1).patternDivisions);
    EXPECT_EQ(3, manager->GetCrowd()->GetAvoidanceSettings(4).patternRings);
    EXPECT_EQ(2, manager->GetCrowd()->GetAvoidanceSettings(2).refinementDepth);
    EXPECT_EQ(16u, manager->GetLoadedData().at(1).tileLocations.size());
    EXPECT_EQ(2u, manager->GetLoadedData().at(1).linkConnections.size());

    // The same asset again gets an id and 16 tiles of its own. Both loads occupy the same x, y
    // places in one mesh, and only the dataId tells their tiles apart.
    EXPECT_EQ(2, manager->LoadData(*asset));
    EXPECT_EQ(16, TilesOf(*manager, 1));
    EXPECT_EQ(16, TilesOf(*manager, 2));
    // The collector is told of assets, not loads: two loads of one asset give a single instance
    // id.
    std::set<int32_t> assets;
    manager->CollectLoadedAssets(assets);
    EXPECT_EQ(std::set<int32_t>{asset->GetInstanceID()}, assets);
    std::vector<LoadedTileRecord> tiles;
    manager->CollectLoadedTiles(tiles);
    // Two loads of 16 tiles, the earlier load's first. Record 31 is therefore the last tile of
    // load 2, at x = 3, and its bounds start at 30 because a tile is 10 wide.
    ASSERT_EQ(32u, tiles.size());
    EXPECT_EQ(1, tiles[0].dataId);
    EXPECT_EQ(2, tiles[31].dataId);
    EXPECT_EQ(3, tiles[31].x);
    EXPECT_EQ(30.0f, tiles[31].boundsMin[0]);

    // Unloading goes by dataId, so the second load keeps its tiles although it came from the same
    // asset.
    manager->UnloadData(1);
    EXPECT_EQ(0, TilesOf(*manager, 1));
    EXPECT_EQ(16, TilesOf(*manager, 2));
    manager->UnloadData(7);  // none such
    // Takes the asset's remaining load away. With no load left the mesh goes too and the id
    // counter returns to 0.
    manager->UnloadAsset(*asset);
    EXPECT_EQ(nullptr, manager->GetMesh());
    EXPECT_TRUE(manager->GetLoadedData().empty());
    EXPECT_EQ(0u, manager->GetNextDataId());
    EXPECT_NE(nullptr, manager->GetCrowd()) << "the crowd outlives a clear";

    EXPECT_EQ(1, manager->LoadData(*asset)) << "never 0 after a clear";
    {
        // The inner scope ends the asset's life while its load is still in place.
        ScopedObject<NavMeshData> other;
        orvex::test::FillFloorWithHole(*other, -1);
        EXPECT_EQ(2, manager->LoadData(*other));
    }
    EXPECT_EQ(1u, manager->GetLoadedData().size()) << "the destroyed asset's load went with it";
    EXPECT_EQ(16, TilesOf(*manager, 1));
}

// Refused loads: the reason logged, nothing of the refused load left in the
// mesh, the earlier load untouched; an empty asset and cell size.
TEST_F(NavigationManagerTest, RefusedLoadsLeaveNothingBehind)
{
    ScopedObject<NavMeshData> first;
    orvex::test::FillFloorWithHole(*first, -1);
    // Valid parameters but no tiles: refused without a log entry when it would be the first load,
    // accepted with an id when a mesh is already there.
    ScopedObject<NavMeshData> empty;
    empty->m_NavMeshParams = first->m_NavMeshParams;
    {
        orvex::test::LogCapture log;
        EXPECT_EQ(0, manager->LoadData(*empty));
        EXPECT_EQ(nullptr, manager->GetMesh());
        EXPECT_EQ(0u, log.Count());
    }
    ASSERT_EQ(1, manager->LoadData(*first));
    EXPECT_EQ(2, manager->LoadData(*empty)) << "an additional load without tiles";
    EXPECT_TRUE(manager->GetLoadedData().at(2).tileLocations.empty());

    struct Case
    {
        const char* name;
        void (*spoil)(NavMeshData&);
        const char* message;
    };
    const Case cases[] = {
        {"radius 2e-5 off", [](NavMeshData& d) { d.m_NavMeshParams.walkableRadius += 2e-5f; },
         "Loading additional NavMesh failed. NavMeshes must be baked using identical bake settings."},
        {"a tile twice",
         [](NavMeshData& d) {
             // Copied out first, since push_back may move the array and leave a reference to
             // element 5 dangling. The floor's own tiles are 0..15, so the repeat is #16 and is
             // refused after sixteen good tiles, which then have to be taken out again.
             const dynamic_array<uint8_t> again = d.m_NavMeshTiles[5].m_MeshData;
             d.m_NavMeshTiles.push_back().m_MeshData = again;
         },
         "Loading NavMesh tile #16 failed. Error code: 80000000"},
        {"wrong magic", [](NavMeshData& d) { d.m_NavMeshTiles[9].m_MeshData[0] ^= 0x5A; },
         "Loading NavMesh failed - wrong format. Please rebake the NavMesh."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScopedObject<NavMeshData> spoilt;
        orvex::test::FillFloorWithHole(*spoilt, -1);
        c.spoil(*spoilt);
        // Read before the load, as the id the refused load would use; tiles left behind would be
        // found under it.
        const uint32_t next = manager->GetNextDataId();
        orvex::test::LogCapture log;
        EXPECT_EQ(0, manager->LoadData(*spoilt));
        EXPECT_EQ(1u, log.CountContaining(c.message)) << log.AllText();
        EXPECT_EQ(2u, manager->GetLoadedData().size());
        EXPECT_EQ(16, TilesOf(*manager, 1));
        EXPECT_EQ(0, TilesOf(*manager, static_cast<int32_t>(next)));
    }
    ScopedObject<NavMeshData> finer;
    orvex::test::FillFloorWithHole(*finer, -1);
    finer->m_NavMeshParams.cellSize = 0.3f;
    EXPECT_NE(0, manager->LoadData(*finer)) << "cell size is not compared";

    // A first load refused clears the mesh it made.
    manager->ClearMesh();
    ScopedObject<NavMeshData> twice;
    orvex::test::FillFloorWithHole(*twice, -1);
    // Case 1, the repeated tile, fails late: the mesh already holds tiles by then and has to be
    // taken down again.
    cases[1].spoil(*twice);
    orvex::test::LogCapture log;
    EXPECT_EQ(0, manager->LoadData(*twice));
    EXPECT_EQ(nullptr, manager->GetMesh());
    EXPECT_TRUE(manager->GetLoadedData().empty());
}

// The link services over the hole, and without a mesh.
TEST_F(NavigationManagerTest, LinkServices)
{
    // The ends lie on either side of the hole, which spans x 5..10 and z 5..10.
    const float start[3] = {2.5f, 0.0f, 6.0f}, end[3] = {12.5f, 0.0f, 6.0f};
    float a[3], b[3], radius = 0.0f;
    EXPECT_EQ(0u, manager->CreateLinkConnection(start, end, 42, 1, 3));
    EXPECT_FALSE(manager->GetLinkConnectionGeometry(1, a, b, radius));
    manager->SetLinkActive(1, true);  // no mesh: nothing

    ScopedObject<NavMeshData> asset;
    orvex::test::FillFloorWithHole(*asset, -1);
    ASSERT_EQ(1, manager->LoadData(*asset));
    const PolygonRef link = manager->CreateLinkConnection(start, end, 42, 1, 3);
    ASSERT_NE(0u, link);
    const OffMeshConnection* record = offMeshConnectionByRef(manager->GetMesh(), link);
    ASSERT_NE(nullptr, record);
    // The last argument, 3, arrives as a flag bit, 1 << 3 = 8, and 42 as the user id.
    EXPECT_EQ(1u << 3, record->flags);
    EXPECT_EQ(42, record->userId);
    EXPECT_EQ(0.5f, record->radius);
    ASSERT_TRUE(manager->GetLinkConnectionGeometry(link, a, b, radius));
    // Compared byte for byte: the link keeps the given end points, not positions snapped to the
    // floor.
    EXPECT_EQ(0, std::memcmp(a, start, sizeof(a)));
    EXPECT_EQ(0, std::memcmp(b, end, sizeof(b)));
    EXPECT_EQ(0.5f, radius);

    // Inactive means flags of 0. Activating must bring back the same bit, 8, and not just some
    // non-zero value.
    manager->SetLinkActive(link, false);
    EXPECT_EQ(0u, offMeshConnectionByRef(manager->GetMesh(), link)->flags);
    manager->SetLinkActive(link, true);
    EXPECT_EQ(1u << 3, offMeshConnectionByRef(manager->GetMesh(), link)->flags);
    manager->SetLinkCostOverride(link, 7.0f);
    EXPECT_EQ(7.0f, offMeshConnectionByRef(manager->GetMesh(), link)->costOverride);
    // A destroyed link's ref no longer resolves, so a ref kept by a caller gives null or false
    // afterwards.
    manager->DestroyLinkConnection(link);
    EXPECT_EQ(nullptr, offMeshConnectionByRef(manager->GetMesh(), link));
    EXPECT_FALSE(manager->GetLinkConnectionGeometry(link, a, b, radius));
}

// The carving scheduler's services: a baked tile found, removed, restored
// (twice: the second changes nothing), replaced by a carved copy the mesh
// owns, and a carved blob the mesh refuses freed.
TEST_F(NavigationManagerTest, CarvingServices)
{
    ScopedObject<NavMeshData> asset;
    orvex::test::FillFloorWithHole(*asset, -1);
    ASSERT_EQ(1, manager->LoadData(*asset));
    const NavMeshTileData* baked = manager->FindBakedTile(1, 2, 1);
    ASSERT_NE(nullptr, baked);
    // Tiles are stored row by row: x 2, y 1 is index 1 * 4 + 2 = 6. An x outside the grid or an id
    // not loaded gives null.
    EXPECT_EQ(&asset->m_NavMeshTiles[6], baked);
    EXPECT_EQ(nullptr, manager->FindBakedTile(1, 4, 0));
    EXPECT_EQ(nullptr, manager->FindBakedTile(3, 2, 1));

    // The manager takes dataId, x, y, whereas tileRefAt takes x, y, dataId; swapping them would
    // still compile.
    manager->RemoveTileAt(1, 2, 1);
    EXPECT_EQ(0u, tileRefAt(manager->GetMesh(), 2, 1, 1));
    manager->RestoreBakedTile(1, 2, 1);
    const TileRef restored = tileRefAt(manager->GetMesh(), 2, 1, 1);
    ASSERT_NE(0u, restored);
    // The mesh points at the asset's own bytes and makes no copy, so the asset's tile data must
    // stay put while the tile is loaded.
    EXPECT_EQ(baked->m_MeshData.data(), tileByRef(manager->GetMesh(), restored)->blob);
    manager->RestoreBakedTile(1, 2, 1);
    EXPECT_EQ(restored, tileRefAt(manager->GetMesh(), 2, 1, 1)) << "the baked tile already there stays";

    // Each call allocates with navAlloc because AddCarvedTile takes the blob over, whether the
    // mesh accepts it or not; the caller must not free it.
    auto copy = [&]() {
        uint8_t* blob = static_cast<uint8_t*>(navAlloc(baked->m_MeshData.size()));
        std::memcpy(blob, baked->m_MeshData.data(), baked->m_MeshData.size());
        return blob;
    };
    const int32_t size = static_cast<int32_t>(baked->m_MeshData.size());
    manager->AddCarvedTile(copy(), size, 1);  // the place is taken: refused and freed
    // The place must be emptied first, or this copy would be refused like the one before.
    manager->RemoveTileAt(1, 2, 1);
    uint8_t* carved = copy();
    manager->AddCarvedTile(carved, size, 1);
    EXPECT_EQ(carved, tileByRef(manager->GetMesh(), tileRefAt(manager->GetMesh(), 2, 1, 1))->blob);
    manager->RestoreBakedTile(1, 2, 1);  // frees the carved copy
    EXPECT_EQ(baked->m_MeshData.data(),
              tileByRef(manager->GetMesh(), tileRefAt(manager->GetMesh(), 2, 1, 1))->blob);
    manager->RemoveTileAt(1, 2, 1);
    manager->AddCarvedTile(copy(), size, 1);
    manager->UnloadData(1);  // the carved tile there goes with the load, freed by the mesh
}
}
