#pragma once
// The project's table of the 32 navigation areas (class 126, context entry
// 15): each area index's name and traversal cost. Agents copy the costs
// into their query filters; the names are only stored. Main thread only.
#include <string>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

struct NavMeshAreaData
{
    DECLARE_SERIALIZE(NavMeshAreaData)
    std::string name;
    float cost = 1.0f;
};

class NavMeshAreas : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(NavMeshAreas, GlobalGameManager, 126)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr int kAreaCount = 32;
    enum
    {
        kWalkable = 0,
        kNotWalkable = 1,
        kJump = 2
    };

    NavMeshAreas(MemLabelId label, ObjectCreationMode mode);
    void Reset() override;

    // The entry's cost; "Index out of bounds" (an error) and 0 for an index
    // of 32 or more.
    float GetAreaCost(uint32_t index) const;
    const NavMeshAreaData& GetArea(int index) const { return m_Areas[index]; }
    NavMeshAreaData& GetArea(int index) { return m_Areas[index]; }

private:
    NavMeshAreaData m_Areas[kAreaCount];
};

// The table in context entry 15, or null.
NavMeshAreas* GetNavMeshAreas();
