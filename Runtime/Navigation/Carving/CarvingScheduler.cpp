#include "Runtime/Navigation/Carving/CarvingScheduler.h"

CarvingScheduler::CarvingScheduler() : m_Slots(kMemDynamicArray), m_FreeSlots(kMemDynamicArray), m_DirtyRegions(kMemDynamicArray)
{
}

CarvingScheduler::~CarvingScheduler() = default;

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
    slot.version = -1;
    slot.shape = NavMeshCarveShape();
    handle = index;
}

void CarvingScheduler::RemoveObstacle(int32_t& handle)
{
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
