/*
 * Keeps loaded navigation mesh tiles cut around obstacles, redoing only the tiles a change can
 * reach. CollectCarveJobs compares each slot's version with its obstacle's and turns changed
 * bounds, dirty regions and new data into one job per affected tile; ScheduleCarveJobs hands the
 * jobs to worker threads, and ApplyCarveResults waits for them and changes the mesh. m_Jobs and
 * m_Results match by index, and neither may be resized while m_Running is set, because the running
 * batch points into both.
 */
#include "Runtime/Navigation/Carving/CarvingScheduler.h"

#include <algorithm>

#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Navigation/Carving/TileCarving.h"
#include "Runtime/Navigation/NavMesh/NavMesh.h"
#include "Runtime/Navigation/NavMeshData.h"
#include "Runtime/Navigation/NavigationManager.h"

namespace
{
// Static because the jobs read it after ScheduleCarveJobs has returned; it has to stay unchanged
// until the fence is synced.
CarveBatch g_CarveBatch;

bool Overlaps(const MinMaxAABB& box, const dynamic_array<MinMaxAABB>& regions)
{
    for (const MinMaxAABB& region : regions)
        if (IntersectMinMaxAABB(box, region))
            return true;
    return false;
}
}

// Orders by centre z, then x, then y; at equal centres the larger extents come first. Centre (5,
// 0, 1) goes before (2, 0, 3), since z decides before x. Sorting by this makes the carving order
// follow the shapes and not the slot numbers, which depend on reuse.
bool CompareCarveShapes(const NavMeshCarveShape& a, const NavMeshCarveShape& b)
{
    for (int k : {0, 2, 1})
    {
        if (a.centre[k] < b.centre[k])
            return true;
        if (a.centre[k] > b.centre[k])
            return false;
    }
    return SqrMagnitude(a.extents) > SqrMagnitude(b.extents);
}

CarvingScheduler::CarvingScheduler()
    : m_Slots(kMemDynamicArray), m_FreeSlots(kMemDynamicArray), m_DirtyRegions(kMemDynamicArray),
      m_Results(kMemDynamicArray)
{
}

CarvingScheduler::~CarvingScheduler()
{
    // Running jobs read m_Jobs and write m_Results, so they must end before either is freed.
    SyncFence(m_Fence);
    m_Running = false;
    DropBatch();
}

void CarvingScheduler::AddObstacle(NavMeshObstacle& obstacle, int32_t& handle)
{
    int32_t index;
    if (!m_FreeSlots.empty())
    {
        index = m_FreeSlots.back();
        m_FreeSlots.pop_back();
    }
    else
    {
        index = static_cast<int32_t>(m_Slots.size());
        m_Slots.push_back(CarveObstacleSlot());
    }
    CarveObstacleSlot& slot = m_Slots[static_cast<size_t>(index)];
    slot.obstacle = &obstacle;
    // -1 means no shape has been taken yet, so there is no old place to restore at the first
    // collect.
    slot.version = -1;
    slot.shape = NavMeshCarveShape();
    handle = index;
}

void CarvingScheduler::RemoveObstacle(int32_t& handle)
{
    // The handle is -1 after a removal, so a second call with the same variable ends here and does
    // not free the slot twice.
    if (handle < 0 || static_cast<size_t>(handle) >= m_Slots.size())
    {
        handle = -1;
        return;
    }
    CarveObstacleSlot& slot = m_Slots[static_cast<size_t>(handle)];
    slot.obstacle = nullptr;
    // A slot never shaped carved nothing: its bounds are not a region to
    // restore (a reused slot's still name its former obstacle's).
    if (slot.version != -1)
        m_DirtyRegions.push_back(slot.bounds);
    m_FreeSlots.push_back(handle);
    handle = -1;
}

void CarvingScheduler::AddNewDataId(int32_t dataId)
{
    m_NewData.insert(dataId);
}

void CarvingScheduler::CollectCarveJobs()
{
    // One batch at a time: the one in flight is applied first.
    if (m_Running)
        ApplyCarveResults();
    bool anyObstacle = false;
    for (const CarveObstacleSlot& slot : m_Slots)
        anyObstacle = anyObstacle || slot.obstacle != nullptr;
    // New data alone is no work without obstacles; its IDs stay in m_NewData for a later collect.
    if (!anyObstacle && m_DirtyRegions.empty())
        return;
    dynamic_array<MinMaxAABB> changed(kMemTempAlloc);
    for (CarveObstacleSlot& slot : m_Slots)
    {
        if (slot.obstacle == nullptr || slot.obstacle->GetCarveVersion() == slot.version)
            continue;
        // Must come before the bounds are overwritten below: an obstacle moved from A to B makes A
        // dirty, to be restored, and B changed, to be cut.
        if (slot.version != -1)
            m_DirtyRegions.push_back(slot.bounds);
        slot.version = slot.obstacle->GetCarveVersion();
        slot.obstacle->GetCarveShape(slot.shape);
        slot.bounds = MinMaxAABB(slot.shape.boundsMin, slot.shape.boundsMax);
        changed.push_back(slot.bounds);
    }
    if (changed.empty() && m_DirtyRegions.empty() && m_NewData.empty())
        return;
    const NavigationManager* manager = GetNavigationManager();
    if (manager != nullptr && manager->GetMesh() != nullptr)
    {
        const float h = manager->GetParams().walkableHeight;
        // The tile's box grows sideways by m and upwards by h, so obstacles just outside it count
        // too. With radius 0.5, m is 0.7075, and a tile from 0 to 10 in x is tested from -0.7075
        // to 10.7075.
        const float m = manager->GetParams().walkableRadius * 1.415f;
        std::vector<LoadedTileRecord> tiles;
        manager->CollectLoadedTiles(tiles);
        for (const LoadedTileRecord& tile : tiles)
        {
            const MinMaxAABB grown(Vector3f(tile.boundsMin[0] - m, tile.boundsMin[1], tile.boundsMin[2] - m),
                                   Vector3f(tile.boundsMax[0] + m, tile.boundsMax[1] + h, tile.boundsMax[2] + m));
            const bool fresh = m_NewData.count(tile.dataId) != 0;
            // A tile of new data has no earlier carving to undo, so it does not count as dirty.
            const bool dirty = !fresh && Overlaps(grown, m_DirtyRegions);
            if (!fresh && !dirty && !Overlaps(grown, changed))
                continue;
            CarveJob job;
            job.dataId = tile.dataId;
            job.x = tile.x;
            job.y = tile.y;
            // Takes all obstacles touching the tile, not just the changed ones, because carving
            // starts again from the baked tile.
            for (const CarveObstacleSlot& slot : m_Slots)
                if (slot.obstacle != nullptr && IntersectMinMaxAABB(slot.bounds, grown))
                    job.shapes.push_back(slot.shape);
            // A dirty tile keeps its job even without shapes, since the obstacle that left may
            // have cut it; a fresh tile without shapes needs none.
            if (!job.shapes.empty() || dirty)
                m_Jobs.push_back(std::move(job));
        }
    }
    m_Results.resize_initialized(m_Jobs.size(), CarveResult{nullptr, 0, 0});
    m_NewData.clear();
    m_DirtyRegions.clear_keep_capacity();
}

void CarvingScheduler::ScheduleCarveJobs()
{
    if (m_Jobs.empty() || m_Running)
        return;
    g_CarveBatch.jobCount = static_cast<int32_t>(m_Jobs.size());
    g_CarveBatch.jobs = m_Jobs.data();
    g_CarveBatch.results = m_Results.data();
    m_Running = true;
    ScheduleJobForEach(m_Fence, &RunCarveJob, &g_CarveBatch, g_CarveBatch.jobCount);
}

// Runs on several threads at once without a lock: each call writes only the job and the result of
// its own index, and only reads the baked tiles and parameters.
void CarvingScheduler::RunCarveJob(void* batchData, unsigned index)
{
    const CarveBatch& batch = *static_cast<const CarveBatch*>(batchData);
    CarveJob& job = batch.jobs[index];
    CarveResult& result = batch.results[index];
    // Set first, so that the return for a tile that is gone leaves status 2, which is neither
    // carved (0) nor restore (1).
    result = CarveResult{nullptr, 0, 2};
    const NavigationManager* manager = GetNavigationManager();
    const NavMeshTileData* baked = manager != nullptr ? manager->FindBakedTile(job.dataId, job.x, job.y) : nullptr;
    if (baked == nullptr)
        return;
    std::sort(job.shapes.begin(), job.shapes.end(), &CompareCarveShapes);
    const NavMeshParams& params = manager->GetParams();
    result.status = CarveTile(&result.data, &result.size, baked->m_MeshData.data(),
                              static_cast<int32_t>(baked->m_MeshData.size()), static_cast<int>(job.shapes.size()),
                              job.shapes.data(), params.walkableHeight, params.walkableRadius, params.tileSize);
}

void CarvingScheduler::ApplyCarveResults()
{
    if (m_Running)
    {
        SyncFence(m_Fence);
        m_Running = false;
    }
    NavigationManager* manager = GetNavigationManager();
    for (size_t i = 0; i < m_Jobs.size() && i < m_Results.size(); ++i)
    {
        const CarveJob& job = m_Jobs[i];
        CarveResult& result = m_Results[i];
        // Carved data not handed over yet is freed by DropBatch below.
        if (manager == nullptr)
            break;
        if (result.status == 1)
            manager->RestoreBakedTile(job.dataId, job.x, job.y);
        else
        {
            // The old tile goes before the carved one takes its place; with any status but 0 and
            // 1, or without data, the place stays empty.
            manager->RemoveTileAt(job.dataId, job.x, job.y);
            if (result.status == 0 && result.data != nullptr && result.size >= 1)
            {
                manager->AddCarvedTile(result.data, result.size, job.dataId);
                // The data is now the manager's; null keeps DropBatch from freeing it.
                result.data = nullptr;
            }
        }
    }
    DropBatch();
}

// Frees the carved data nobody took over and empties both arrays; the batch must have finished
// before.
void CarvingScheduler::DropBatch()
{
    for (CarveResult& result : m_Results)
        if (result.data != nullptr)
        {
            navFree(result.data);
            result.data = nullptr;
        }
    m_Jobs.clear();
    m_Results.clear();
}
