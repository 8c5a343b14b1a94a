#pragma once
// Decides which tiles must be carved again because carving obstacles came,
// moved, changed or went, runs one tile carving job per such tile on the
// job system, and hands the results to the navigation manager, which swaps
// the tiles in the mesh. Main thread only, but for RunCarveJob on the
// workers: between ScheduleCarveJobs and ApplyCarveResults the main thread
// leaves the jobs and results alone, and the manager applies the batch
// before it loads, unloads or clears tiles.
#include <cstdint>
#include <set>
#include <vector>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Navigation/NavMeshObstacle.h"
#include "Runtime/Utilities/dynamic_array.h"

struct CarveObstacleSlot
{
    NavMeshCarveShape shape;
    MinMaxAABB bounds;
    NavMeshObstacle* obstacle = nullptr;
    // The obstacle's carve version when the shape was taken; -1 = not yet.
    int32_t version = -1;
};

struct CarveJob
{
    int32_t dataId = 0;
    int32_t x = 0;
    int32_t y = 0;
    dynamic_array<NavMeshCarveShape> shapes = dynamic_array<NavMeshCarveShape>(kMemAI);
};

struct CarveResult
{
    uint8_t* data;
    int32_t size;
    // 0 carved (data the new tile, or none: the tile goes), 1 unaffected (the
    // baked tile back), 2 no usable baked tile (the tile goes).
    int32_t status;
};

// The batch in flight, read by every job; one for the whole system.
struct CarveBatch
{
    int32_t jobCount = 0;
    CarveJob* jobs = nullptr;
    CarveResult* results = nullptr;
};

// a goes first: by centre x, then z, then y; equal centres, larger extents first.
bool CompareCarveShapes(const NavMeshCarveShape& a, const NavMeshCarveShape& b);

class CarvingScheduler
{
public:
    CarvingScheduler();
    // Waits for a batch in flight; results not applied are dropped.
    ~CarvingScheduler();
    CarvingScheduler(const CarvingScheduler&) = delete;
    CarvingScheduler& operator=(const CarvingScheduler&) = delete;

    void AddObstacle(NavMeshObstacle& obstacle, int32_t& handle);
    void RemoveObstacle(int32_t& handle);
    void AddNewDataId(int32_t dataId);

    void CollectCarveJobs();
    void ScheduleCarveJobs();
    void ApplyCarveResults();
    static void RunCarveJob(void* batch, unsigned index);

    const dynamic_array<CarveObstacleSlot>& GetSlots() const { return m_Slots; }
    const dynamic_array<int32_t>& GetFreeSlots() const { return m_FreeSlots; }
    const dynamic_array<MinMaxAABB>& GetDirtyRegions() const { return m_DirtyRegions; }
    const std::set<int32_t>& GetNewData() const { return m_NewData; }
    const std::vector<CarveJob>& GetJobs() const { return m_Jobs; }
    bool IsRunning() const { return m_Running; }

private:
    void DropBatch();

    JobFence m_Fence;
    dynamic_array<CarveObstacleSlot> m_Slots;
    dynamic_array<int32_t> m_FreeSlots;
    dynamic_array<MinMaxAABB> m_DirtyRegions;
    std::set<int32_t> m_NewData;
    std::vector<CarveJob> m_Jobs;
    dynamic_array<CarveResult> m_Results;
    bool m_Running = false;
};
