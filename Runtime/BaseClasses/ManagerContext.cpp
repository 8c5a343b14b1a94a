/*
 * Keeps the process-wide table of manager pointers and the class ID expected in each entry.
 * InitializeManagerContext resolves the IDs from the class names; loading code then stores objects
 * with SetManagerInContext, and other code reads them by index. The accessors check the index, but
 * GetManagerContext hands out the table itself, where the caller must do so.
 */
#include "Runtime/BaseClasses/ManagerContext.h"

#include "Runtime/BaseClasses/ClassRegistry.h"

namespace
{
// Position is the index: each name must stay at its ManagerContextIndex value, as "TimeManager" at
// 7.
const char* const kManagerClassNames[kManagerCount] = {
    "PlayerSettings",     "InputManager",      "TagManager",
    "AudioManager",       "ScriptMapper",      "MonoManager",
    "GraphicsSettings",   "TimeManager",       "DelayedCallManager",
    "PhysicsManager",     "BuildSettings",     "QualitySettings",
    "ResourceManager",    "NetworkManager",    "MasterServerInterface",
    "NavMeshAreas",       "Physics2DSettings", "RuntimeInitializeOnLoadManager",
    "CloudWebServicesManager", "SceneSettings", "RenderSettings",
    "HaloManager",        "LightmapSettings",  "NavMeshSettings",
};

// Static initialisation leaves every manager null.
ManagerContext g_ManagerContext = {{}, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}};

bool IsValidManagerIndex(int index)
{
    return index >= 0 && index < kManagerCount;
}
}

void InitializeManagerContext()
{
    for (int i = 0; i < kManagerCount; ++i)
        g_ManagerContext.m_ManagerClassIDs[i] = -1;
    for (int i = 0; i < kManagerCount; ++i)
        g_ManagerContext.m_ManagerClassIDs[i] = ClassNameToID(kManagerClassNames[i]);
}

ManagerContext& GetManagerContext()
{
    return g_ManagerContext;
}

Object* GetManagerFromContext(int index)
{
    return IsValidManagerIndex(index) ? g_ManagerContext.m_Managers[index] : nullptr;
}

bool ManagerIsAvailable(int index)
{
    return GetManagerFromContext(index) != nullptr;
}

// Only replaces the pointer; the previous manager is not destroyed. An index out of range is
// ignored.
void SetManagerInContext(int index, Object* manager)
{
    if (IsValidManagerIndex(index))
        g_ManagerContext.m_Managers[index] = manager;
}

const char* GetManagerContextClassName(int index)
{
    return IsValidManagerIndex(index) ? kManagerClassNames[index] : "";
}
