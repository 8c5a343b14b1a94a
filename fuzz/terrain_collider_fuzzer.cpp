// A terrain collider and its asset from untrusted bytes: byte 0 picks the
// reader (native, byte-swapping, or converting along the class's own tree),
// bytes 1-4 (little-endian) the length of the collider's stored bytes, which
// follow; the asset's stored bytes are the rest. The asset's tree prototypes
// are given the harness's prefabs in turn (a box, a sphere, a capsule and a
// mesh collider; references from bytes resolve to nothing here). The
// collider is read on an active game object of the real physics module's
// scene and given the asset: its shape and tree colliders, a body dropped on
// it for ten fixed steps, rays down over it and through it, a move, the
// notices 8 and 256, a reload of the asset, then destruction.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Dynamics/RaycastHit.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/TerrainPhysics/TerrainCollider.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "fuzz/FuzzEngine.h"
#include "fuzz/PhysicsFuzzing.h"

namespace
{
// The asset's load makes its alphamaps, base map and detail atlas as a player does: texture and shader classes too.
const bool g_Registered = (RegisterTextureClasses(), RegisterMeshClasses(), RegisterShaderClasses(),
                           RegisterPhysicsClasses(), RegisterTerrainClasses(), RegisterTerrainPhysicsClasses(), true);

GameObject& Prefab(const char* name, int colliderClass)
{
    GameObject* prefab = CreateGameObjectWithComponents(name, "Transform", nullptr);
    if (prefab == nullptr || AddComponent(*prefab, colliderClass) == nullptr)
        __builtin_trap();
    return *prefab;
}

void Notice(GameObject& gameObject, int flags)
{
    MessageData data;
    data.SetData<int>(flags, MessageIdentifier::kParameterInt);
    gameObject.SendMessageToComponents(kMessageOnTerrainChanged, data);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 || !g_Registered)
        return 0;
    EnsureFuzzObjectModel(TerrainCollider::kClassID);
    StartFuzzModules();
    PhysicsManager& physics = FuzzPhysicsSettings();
    if (GetManagerFromContext(kTimeManager) == nullptr)
        SetManagerInContext(kTimeManager, Object::Produce(TimeManager::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (GetITerrainManager() == nullptr)
        InitializeTerrainModule();
    if (GetITerrainPhysics() == nullptr)
        InitializeTerrainPhysicsModule();

    const orvex::test::Reader reader = orvex::test::kAllReaders[data[0] % 3];
    uint32_t colliderSize = 0;
    std::memcpy(&colliderSize, data + 1, 4);
    const size_t rest = size - 5;
    const size_t split = colliderSize < rest ? colliderSize : rest;

    GameObject* prefabs[] = {&Prefab("box", BoxCollider::kClassID), &Prefab("sphere", SphereCollider::kClassID),
                             &Prefab("capsule", CapsuleCollider::kClassID), &Prefab("mesh", MeshCollider::kClassID)};
    auto* asset = static_cast<TerrainData*>(Object::Produce(TerrainData::kClassID, 0, kMemBaseObject, kCreateDefault));
    orvex::test::ReadObjectBytesAsGiven(*asset, data + 5 + split, rest - split, reader);
    TreeDatabase& trees = asset->m_TreeDatabase;
    for (size_t i = 0; i < trees.m_TreePrototypes.size(); ++i)
        trees.m_TreePrototypes[i].prefab = prefabs[i % 4];
    asset->CheckConsistency();
    asset->OnAfterLoadThreaded();
    asset->OnAfterLoad(0);

    GameObject* ground = CreateGameObjectWithComponents("ground", "Transform", "TerrainCollider", nullptr);
    GameObject* crate = CreateGameObjectWithComponents("crate", "Transform", "BoxCollider", "Rigidbody", nullptr);
    if (ground == nullptr || crate == nullptr)
        __builtin_trap();
    auto* collider = ground->QueryComponent<TerrainCollider>();
    if (collider == nullptr)
        __builtin_trap();
    orvex::test::ReadObjectBytesAsGiven(*collider, data + 5, split, reader);
    collider->OnAfterLoad(0);
    collider->SetTerrainData(asset->GetInstanceID());
    crate->GetComponentTransform().SetPosition(Vector3f(4, 60, 4));

    for (int step = 0; step < 10; ++step)
        GetPlayerLoopCallbacks().Run(kPhysicsFixedUpdate);
    RaycastHit hit;
    for (int i = 0; i < 8; ++i)
        physics.Raycast(Ray(Vector3f(float(i * 9), 500, float(i * 5)), Vector3f(0, -1, 0)), 1000.0f, ~0u, hit);
    physics.Raycast(Ray(Vector3f(-10, 5, 16), Vector3f(1, 0, 0)), 1000.0f, ~0u, hit);
    ground->GetComponentTransform().SetPosition(Vector3f(-3, 2, 5));
    Notice(*ground, kTerrainChangedFlushRenderers);
    GetPlayerLoopCallbacks().Run(kPhysicsFixedUpdate);
    asset->OnAfterLoad(0);
    GetPlayerLoopCallbacks().Run(kPhysicsFixedUpdate);
    Notice(*ground, kTerrainChangedWillBeDestroyed);
    if (collider->GetShape() != nullptr || !collider->GetTreeActors().empty())
        __builtin_trap();  // the asset's deletion left the shape or its trees
    collider->RecreateForced();

    DestroyGameObjectHierarchy(*crate);
    DestroyGameObjectHierarchy(*ground);
    DestroySingleObject(asset);
    for (GameObject* prefab : prefabs)
        DestroyGameObjectHierarchy(*prefab);
    return 0;
}
