#pragma once
// Decides which tiles must be carved again because carving obstacles came,
// moved, changed or went, and hands the carved tiles to the navigation
// manager. This form keeps the obstacles' slots, the regions they leave
// and the loads to carve; it starts no carving jobs yet, so the baked tiles
// stay installed. Main thread only.
#include <cstdint>
#include <set>
#include <vector>

#include "Runtime/Geometry/AABB.h"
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

class CarvingScheduler
{
public:
    CarvingScheduler();
    ~CarvingScheduler();
    CarvingScheduler(const CarvingScheduler&) = delete;
    CarvingScheduler& operator=(const CarvingScheduler&) = delete;

    void AddObstacle(NavMeshObstacle& obstacle, int32_t& handle);
    void RemoveObstacle(int32_t& handle);
    void AddNewDataId(int32_t dataId);

    void CollectCarveJobs() {}
    void ScheduleCarveJobs() {}
    void ApplyCarveResults() {}

    const dynamic_array<CarveObstacleSlot>& GetSlots() const { return m_Slots; }
    const dynamic_array<int32_t>& GetFreeSlots() const { return m_FreeSlots; }
    const dynamic_array<MinMaxAABB>& GetDirtyRegions() const { return m_DirtyRegions; }
    const std::set<int32_t>& GetNewData() const { return m_NewData; }

private:
    dynamic_array<CarveObstacleSlot> m_Slots;
    dynamic_array<int32_t> m_FreeSlots;
    dynamic_array<MinMaxAABB> m_DirtyRegions;
    std::set<int32_t> m_NewData;
};
