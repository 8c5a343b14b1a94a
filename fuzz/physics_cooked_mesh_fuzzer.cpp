// Cooked collision meshes come with bundles: byte 0 picks the kind (bit 0:
// convex, else triangles) and the scale (bit 1: (2, 0.5, 1.5)); the rest is
// the cooked bytes, read back as the physics module reads them. A mesh that
// reads is put to use: a shape on an actor of the scene (a body for a hull,
// a static actor for triangles) under a falling ball, five fixed steps, rays
// down onto it through the scene and against the geometry alone; every hit
// must be finite and name a triangle the mesh has.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "fuzz/FuzzEngine.h"
#include "fuzz/PhysicsFuzzing.h"
#include "Runtime/Physics/CollisionMesh.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"

namespace
{
const bool g_PhysicsRegistered = (RegisterPhysicsClasses(), true);


bool Finite(const physx::PxVec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

void CheckHit(const physx::PxRaycastHit& hit, uint32_t triangles)
{
    if (!Finite(hit.position) || !Finite(hit.normal) || !std::isfinite(hit.distance))
        __builtin_trap();
    if (hit.faceIndex != 0xFFFFFFFFu && hit.faceIndex >= triangles)
        __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(PhysicsManager::kClassID);
    (void)g_PhysicsRegistered;
    FuzzPhysicsSettings();
    physx::PxPhysics* physics = GetKitPhysics();
    physx::PxScene* scene = GetKitScene();
    physx::PxMaterial* material = GetDefaultKitMaterial();
    if (physics == nullptr || scene == nullptr || material == nullptr)
        __builtin_trap();
    const bool convex = (data[0] & 1) != 0;
    void* mesh = CreateKitMeshFromData(convex, data + 1, size - 1);
    if (mesh == nullptr)
        return 0;
    const physx::PxMeshScale scale((data[0] & 2) ? physx::PxVec3(2, 0.5f, 1.5f) : physx::PxVec3(1, 1, 1),
                                   physx::PxQuat());
    physx::PxBounds3 bounds;
    uint32_t triangles = 0;
    physx::PxGeometryHolder geometry;
    if (convex)
    {
        auto* hull = static_cast<physx::PxConvexMesh*>(mesh);
        bounds = hull->getLocalBounds();
        geometry.storeAny(physx::PxConvexMeshGeometry(hull, scale));
    }
    else
    {
        auto* triangleMesh = static_cast<physx::PxTriangleMesh*>(mesh);
        bounds = triangleMesh->getLocalBounds();
        triangles = triangleMesh->getNbTriangles();
        geometry.storeAny(physx::PxTriangleMeshGeometry(triangleMesh, scale));
    }
    physx::PxRigidActor* actor = nullptr;
    if (convex)
        actor = physics->createRigidDynamic(physx::PxTransform(physx::PxVec3(0, 0, 0)));
    else
        actor = physics->createRigidStatic(physx::PxTransform(physx::PxVec3(0, 0, 0)));
    const uint32_t flags = physx::PxShapeFlag::eSIMULATION_SHAPE | physx::PxShapeFlag::eSCENE_QUERY_SHAPE;
    physx::PxShape* shape = actor->createShape(geometry.any(), *material, flags);
    // The actor's shape holds its own reference now.
    if (convex)
        static_cast<physx::PxConvexMesh*>(mesh)->release();
    else
        static_cast<physx::PxTriangleMesh*>(mesh)->release();
    if (shape == nullptr)
    {
        actor->release();
        return 0;
    }
    if (convex)
        physx::PxRigidBodyExt::setMassAndUpdateInertia(*static_cast<physx::PxRigidDynamic*>(actor), 1.0f);
    scene->addActor(*actor);
    const physx::PxBounds3 world = physx::PxGeometryQuery::getWorldBounds(geometry.any(), actor->getGlobalPose(), 1.0f);
    const float cx = 0.5f * (world.minimum.x + world.maximum.x), cz = 0.5f * (world.minimum.z + world.maximum.z);
    const float top = std::isfinite(world.maximum.y) ? world.maximum.y + 1.0f : 1.0f;
    physx::PxRigidDynamic* ball = physics->createRigidDynamic(physx::PxTransform(physx::PxVec3(cx, top, cz)));
    if (ball != nullptr)
    {
        ball->createShape(physx::PxSphereGeometry(0.25f), *material, flags);
        physx::PxRigidBodyExt::setMassAndUpdateInertia(*ball, 1.0f);
        scene->addActor(*ball);
    }
    for (int i = 0; i < 5; ++i)
        GetPlayerLoopCallbacks().Run(kPhysicsFixedUpdate);
    physx::PxRaycastHit hits[16];
    for (int ix = 0; ix < 4; ++ix)
        for (int iz = 0; iz < 4; ++iz)
        {
            const float x = world.minimum.x + (world.maximum.x - world.minimum.x) * (ix + 0.5f) / 4;
            const float z = world.minimum.z + (world.maximum.z - world.minimum.z) * (iz + 0.5f) / 4;
            const physx::PxVec3 origin(x, top + 1.0f, z), down(0, -1, 0);
            physx::PxRaycastHit hit;
            if (scene->raycast(origin, down, 1e6f, hit, physx::PxFilterData(), nullptr))
                CheckHit(hit, triangles);
            const uint32_t count = scene->raycastAll(origin, down, 1e6f, hits, 16, physx::PxFilterData(), nullptr);
            for (uint32_t k = 0; k < count; ++k)
                CheckHit(hits[k], triangles);
            if (physx::PxGeometryQuery::raycast(origin, down, shape->getGeometry().any(), actor->getGlobalPose(), 1e6f,
                                                3, 1, hits) == 1)
                CheckHit(hits[0], triangles);
        }
    if (ball != nullptr)
        ball->release();
    actor->release();
    (void)bounds;
    return 0;
}
