// The terrain-physics module: registers the terrain collider and answers
// ITerrainPhysics for the terrain manager's new terrain game objects.
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/TerrainPhysics/TerrainCollider.h"

namespace
{
// Holds no state of its own, so the single instance in g_Module can serve every call made through
// ITerrainPhysics.
class TerrainPhysicsModule final : public ITerrainPhysics
{
public:
    void AddTerrainCollider(GameObject& gameObject, Object* terrainData) override
    {
        auto* collider = dynamic_cast<TerrainCollider*>(AddComponentByName(gameObject, "TerrainCollider"));
        // A failed add or a component of another type leaves the cast null, and the asset is then
        // dropped; a null asset is passed on as instance ID 0.
        if (collider != nullptr)
            collider->SetTerrainData(terrainData != nullptr ? terrainData->GetInstanceID() : 0);
    }
};

TerrainPhysicsModule* g_Module = nullptr;

void CreateTerrainPhysicsModule()
{
    // A repeated call keeps the existing instance and only publishes it again.
    if (g_Module == nullptr)
        g_Module = new TerrainPhysicsModule();
    SetITerrainPhysics(g_Module);
}

void DestroyTerrainPhysicsModule()
{
    // The registry is cleared only while it still names this module, so another implementation set
    // since then stays; this comes before the delete so that no dangling pointer is left there.
    if (GetITerrainPhysics() == g_Module)
        SetITerrainPhysics(nullptr);
    delete g_Module;
    // Back to null, so a second destroy deletes nothing and a later create makes a new instance.
    g_Module = nullptr;
}

void* PassNothing(void* value)
{
    return value;
}

void RegisterTerrainPhysicsModule(RuntimeModuleCallbacks& callbacks)
{
    callbacks.Register(&CreateTerrainPhysicsModule, &PassNothing, &DestroyTerrainPhysicsModule);
}

}  // namespace

void InitializeTerrainPhysicsModule()
{
    CreateTerrainPhysicsModule();
}

void CleanupTerrainPhysicsModule()
{
    DestroyTerrainPhysicsModule();
}

void RegisterClass_Collider();
void RegisterClass_TerrainCollider();

void RegisterTerrainPhysicsClasses()
{
    // The collider base first, when the physics module has not put it in place.
    if (FindPlaceholderReplacement(Collider::kClassID) == nullptr)
        ReplacePlaceholderClass(Collider::kClassID, &RegisterClass_Collider);
    ReplacePlaceholderClass(TerrainCollider::kClassID, &RegisterClass_TerrainCollider);
    SetTerrainPhysicsModuleRegistration(&RegisterTerrainPhysicsModule);
}
