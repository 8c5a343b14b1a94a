#pragma once
class Object;

// The one table through which engine code finds its manager singletons, by a
// fixed index: 0-18 global managers, 19-23 the managers of the loaded scene.
enum ManagerContextIndex
{
    kPlayerSettings = 0,
    kInputManager = 1,
    kTagManager = 2,
    kAudioManager = 3,
    kScriptMapper = 4,
    kMonoManager = 5,
    kGraphicsSettings = 6,
    kTimeManager = 7,
    kDelayedCallManager = 8,
    kPhysicsManager = 9,
    kBuildSettings = 10,
    kQualitySettings = 11,
    kResourceManager = 12,
    kNetworkManager = 13,
    kMasterServerInterface = 14,
    kNavMeshAreas = 15,
    kPhysics2DSettings = 16,
    kRuntimeInitializeOnLoadManager = 17,
    kCloudWebServicesManager = 18,
    kGlobalManagerCount = 19,
    kSceneSettings = 19,
    kRenderSettings = 20,
    kHaloManager = 21,
    kLightmapSettings = 22,
    kNavMeshSettings = 23,
    kManagerCount = 24
};

struct ManagerContext
{
    // The manager object of each entry (null when absent) and the class ID the
    // entry must hold (-1 when no class of its name is registered).
    Object* m_Managers[kManagerCount];
    int m_ManagerClassIDs[kManagerCount];
};

// Fills the class IDs from the registered class names; once, after class
// registration and before any manager is loaded.
void InitializeManagerContext();
ManagerContext& GetManagerContext();
Object* GetManagerFromContext(int index);
bool ManagerIsAvailable(int index);
void SetManagerInContext(int index, Object* manager);
// The class name that entry index holds ("PlayerSettings", ...).
const char* GetManagerContextClassName(int index);
