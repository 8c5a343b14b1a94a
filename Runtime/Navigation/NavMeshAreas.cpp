#include "Runtime/Navigation/NavMeshAreas.h"

#include <algorithm>
#include <type_traits>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/PPtrVisitTransfer.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(NavMeshAreas, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(NavMeshAreas)

template<class TransferFunction>
void NavMeshAreaData::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(name, "name");
    transfer.Align();
    transfer.Transfer(cost, "cost");
}
INSTANTIATE_TEMPLATE_TRANSFER(NavMeshAreaData)

NavMeshAreas::NavMeshAreas(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
}

void NavMeshAreas::Reset()
{
    Super::Reset();
    m_Areas[kWalkable] = {"Walkable", 1.0f};
    m_Areas[kNotWalkable] = {"Not Walkable", 1.0f};
    m_Areas[kJump] = {"Jump", 2.0f};
    for (int i = 3; i < kAreaCount; ++i)
        m_Areas[i].cost = 1.0f;
}

template<class TransferFunction>
void NavMeshAreas::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // References only: the table holds none.
    if constexpr (std::is_same_v<TransferFunction, PPtrVisitTransfer>)
        return;
    else
    {
        transfer.SetVersion(2);
        dynamic_array<NavMeshAreaData> areas(kMemTempAlloc);
        areas.assign(m_Areas, m_Areas + kAreaCount);
        transfer.Transfer(areas, "areas", 0x800);
        // A shorter stored table leaves the rest as it was; entries past
        // the 32nd are ignored. A converting read that finds no table
        // leaves the array as it was given, so copying back changes nothing.
        if constexpr (TransferFunction::IsReading())
            for (size_t i = 0; i < std::min<size_t>(areas.size(), kAreaCount); ++i)
                m_Areas[i] = areas[i];
        if (m_Areas[kWalkable].name == "Default")
            m_Areas[kWalkable].name = "Walkable";
    }
}

float NavMeshAreas::GetAreaCost(uint32_t index) const
{
    if (index < static_cast<uint32_t>(kAreaCount))
        return m_Areas[index].cost;
    ORVEX_LOG_ERROR("Index out of bounds");
    return 0.0f;
}

NavMeshAreas* GetNavMeshAreas()
{
    return static_cast<NavMeshAreas*>(GetManagerFromContext(kNavMeshAreas));
}
