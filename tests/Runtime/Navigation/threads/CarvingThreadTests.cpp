/*
 * Checks that carving gives the same tile data with and without worker threads. The helper fills a
 * floor, places the carving boxes, runs the obstacle update, the scheduling and the navigation
 * update in that order, and returns copies of the installed tiles. The test calls it once without
 * a job queue and once with three workers, then compares the bytes, so a result that hung on the
 * order of the jobs could show up.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Navigation/Carving/CarvingScheduler.h"
#include "Runtime/Navigation/NavMesh/NavMesh.h"
#include "Runtime/Navigation/NavMeshData.h"
#include "Runtime/Navigation/NavMeshObstacle.h"
#include "Runtime/Navigation/NavigationManager.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/NavMeshDataFixtures.h"

namespace carving_thread_tests
{
const bool g_Registered = (RegisterNavigationClasses(), true);

// 16 tiles of 10 units, each with a carving box standing in it (some over
// a border), carved in one job group; the installed blobs, byte for byte.
std::vector<std::vector<uint8_t>> CarveSixteen(unsigned workers)
{
    if (workers != 0)
        CreateJobQueue(workers);
    CreateNavigationManager();
    NavigationManager& manager = *GetNavigationManager();
    NavMeshData& floor =
        *static_cast<NavMeshData*>(Object::Produce(NavMeshData::kClassID, 0, kMemBaseObject, kCreateDefault));
    orvex::test::FillCellFloor(floor, 4, 4, 10.0f, 2.0f, [](int, int) { return 0; });
    EXPECT_NE(0, manager.LoadData(floor));
    std::vector<GameObject*> objects;
    for (int i = 0; i < 16; ++i)
    {
        GameObject& object = *CreateGameObjectWithComponents("carver", "Transform", nullptr);
        // The offsets vary where the boxes cut: box 2 is centred at x 29.4 and, with its half
        // width of 0.8, spans 28.6 to 30.2, over the border at 30.
        object.GetComponentTransform().SetPosition(Vector3f(5.0f + 10 * (i % 4) + (i % 3) * 2.2f, 0.5f,
                                                            5.0f + 10 * (i / 4) - (i % 2) * 3.9f));
        auto& obstacle = *static_cast<NavMeshObstacle*>(AddComponent(object, NavMeshObstacle::kClassID));
        obstacle.m_Carve = true;
        // The boxes get a single update, so carving must not wait until they have stood still.
        obstacle.m_CarveOnlyStationary = false;
        obstacle.m_Extents = Vector3f(0.8f, 0.5f, 0.6f);
        objects.push_back(&object);
    }
    manager.UpdateObstacles();
    manager.ScheduleCarving();
    // One job a tile: a box over a border adds none, as the neighbouring tile has a box of its
    // own.
    EXPECT_EQ(16u, manager.GetCarving()->GetJobs().size());
    manager.UpdateNavigation();
    std::vector<std::vector<uint8_t>> blobs;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const dtMeshTile* tile = findTile(manager.GetMesh(), x, y, manager.GetLoadedData().begin()->first);
            EXPECT_NE(nullptr, tile);
            // Copied, because the mesh is torn down before the return. A missing tile is skipped
            // and leaves the list short of 16.
            if (tile != nullptr)
                blobs.emplace_back(tile->blob, tile->blob + tile->blobSize);
        }
    for (GameObject* object : objects)
        DestroyGameObjectHierarchy(*object);
    DestroySingleObject(&floor);
    DestroyNavigationManager();
    if (workers != 0)
        DestroyJobQueue();
    return blobs;
}

TEST(CarvingThreads, SixteenTilesOnThreeWorkersAsOnNone)
{
    ASSERT_TRUE(g_Registered);
    const std::vector<std::vector<uint8_t>> alone = CarveSixteen(0);
    const std::vector<std::vector<uint8_t>> shared = CarveSixteen(3);
    ASSERT_EQ(16u, alone.size());
    EXPECT_TRUE(alone == shared);
}
}
