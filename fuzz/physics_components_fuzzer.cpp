// Physics components and settings come with scenes and bundles: byte 0 picks
// the class (bits 0-2: body, box, sphere, capsule, material, constant force,
// settings, box on a body's child; bit 7 instead: a mesh collider) and the
// reader (native, swapped or converting, bits 3-4); the rest is the
// object's data. A mesh collider's data starts with a 16-bit length and that
// many bytes of cooked collision mesh, which a cube mesh takes as its baked
// convex and triangle meshes (as a mesh stored with them does); the collider
// is given that mesh, on a body when bit 6 is set, under a mirroring scale
// when bit 5 is. With bit 6 (and not bit 7) the object is a joint (bits 0-1:
// fixed, hinge, spring, or a fourth kind) on a box with a body, or without a body when
// bit 2 is set (as only loaded data can be), connected to the ball's body
// when bit 5 is; the fourth kind picks a character or configurable joint,
// a wheel, a controller or a cloth (on a skinned sheet, three frames of
// the cloth slot). What reads is checked and put to use as a scene uses it: on
// an active hierarchy beside a floor and a falling ball, ten fixed steps
// (contacts and triggers reported and sent), the interpolation hook, every
// collider disabled and enabled, two more steps and a few rays; the ball must
// stay finite.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/FuzzEngine.h"
#include "fuzz/PhysicsFuzzing.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Dynamics/RaycastHit.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Physics/ConstantForce.h"
#include "Runtime/Physics/CharacterController.h"
#include "Runtime/Physics/Cloth.h"
#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"
#include "Runtime/Physics/SixAxisJoints.h"
#include "Runtime/Physics/WheelCollider.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Transform/Transform.h"
#include "fuzz/FrameFuzzing.h"

namespace
{
const bool g_PhysicsRegistered = (RegisterPhysicsClasses(), RegisterMeshClasses(), true);

// A unit cube made by code (never uploaded: no device in the harness).
Mesh& CubeMesh()
{
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    Vector3f corners[8];
    for (int i = 0; i < 8; ++i)
        corners[i] = Vector3f((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f);
    const uint16_t indices[] = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    mesh->SetVertices(corners, 8);
    mesh->SetTrianglesUInt16(indices, 36, 0, 0);
    return *mesh;
}

// A 4 x 4 sheet hanging below its top row, every vertex on one bone.
Mesh& SkinnedSheet()
{
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    Vector3f points[16];
    for (int i = 0; i < 16; ++i)
        points[i] = Vector3f((i % 4) * 0.3f, -(i / 4) * 0.3f, 0);
    std::vector<uint16_t> indices;
    for (uint16_t r = 0; r < 3; ++r)
        for (uint16_t c = 0; c < 3; ++c)
        {
            const uint16_t a = static_cast<uint16_t>(r * 4 + c);
            indices.insert(indices.end(), {a, uint16_t(a + 4), uint16_t(a + 1), uint16_t(a + 1), uint16_t(a + 4),
                                           uint16_t(a + 5)});
        }
    mesh->SetVertices(points, 16);
    mesh->SetTrianglesUInt16(indices.data(), static_cast<uint32_t>(indices.size()), 0, 0);
    SharedMeshData& shared = mesh->GetWritableSharedMeshData();
    Matrix4x4f identity;
    identity.SetIdentity();
    shared.bindPoses.push_back(identity);
    mesh->m_BoneNameHashes.resize_initialized(1, 0u);
    shared.skin.resize_initialized(16, BoneInfluence{{1, 0, 0, 0}, {0, 0, 0, 0}});
    return *mesh;
}

GameObject& Holder(const char* name, const Vector3f& position)
{
    GameObject* object = CreateGameObjectWithComponents(name, "Transform", nullptr);
    if (object == nullptr)
        __builtin_trap();
    object->QueryComponent<Transform>()->SetPosition(position);
    return *object;
}

Component& Attach(Component& component, GameObject& owner)
{
    if (GameObject* previous = component.GetGameObjectPtr())
        if (const int index = previous->GetComponentIndex(&component); index >= 0)
            previous->RemoveComponentAtIndex(index);
    component.SetGameObjectInternal(nullptr);
    owner.AddComponentInternal(&component);
    component.OnAfterLoad(0);
    return component;
}

void Steps(int count)
{
    for (int i = 0; i < count; ++i)
        GetPlayerLoopCallbacks().Run(kPhysicsFixedUpdate);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(PhysicsManager::kClassID);
    PhysicsManager& settings = FuzzPhysicsSettings();
    StartFuzzModules();
    static const int kClasses[] = {Rigidbody::kClassID,      BoxCollider::kClassID,   SphereCollider::kClassID,
                                   CapsuleCollider::kClassID, PhysicMaterial::kClassID, ConstantForce::kClassID,
                                   PhysicsManager::kClassID,  BoxCollider::kClassID};
    const bool meshCollider = (data[0] & 0x80) != 0;
    const bool joint = !meshCollider && (data[0] & 0x40) != 0;
    int jointClass = 0;
    const uint8_t* objectData = data + 1;
    size_t objectSize = size - 1;
    if (joint)
    {
        static const int kJoints[] = {FixedJoint::kClassID, HingeJoint::kClassID, SpringJoint::kClassID};
        if ((data[0] & 3) < 3)
            jointClass = kJoints[data[0] & 3];
        else if (objectSize == 0)
            return 0;
        else
        {
            static const int kMore[] = {CharacterJoint::kClassID, ConfigurableJoint::kClassID, WheelCollider::kClassID,
                                        CharacterController::kClassID, Cloth::kClassID};
            jointClass = kMore[objectData[0] % 5];
            ++objectData;
            --objectSize;
        }
    }
    const int choice = meshCollider ? 8 : joint ? 9 : data[0] & 7;
    Mesh* mesh = nullptr;
    if (meshCollider)
    {
        if (objectSize < 2)
            return 0;
        const size_t cooked = std::min<size_t>(objectData[0] | (size_t(objectData[1]) << 8), objectSize - 2);
        mesh = &CubeMesh();
        mesh->CreateBakedCollisionMeshes(objectData + 2, cooked, objectData + 2, cooked);
        objectData += 2 + cooked;
        objectSize -= 2 + cooked;
    }
    Object* object = Object::Produce(meshCollider ? MeshCollider::kClassID
                                     : joint      ? jointClass
                                                  : kClasses[choice],
                                     0, kMemBaseObject, kCreateDefault);
    if (object == nullptr)
        __builtin_trap();
    orvex::test::ReadObjectBytesAsGiven(*object, objectData, objectSize, orvex::test::kAllReaders[((data[0] >> 3) & 3) % 3]);
    object->CheckConsistency();

    std::vector<GameObject*> holders;
    GameObject& floor = Holder("floor", Vector3f(0, -0.5f, 0));
    holders.push_back(&floor);
    BoxCollider& floorBox = *static_cast<BoxCollider*>(AddComponent(floor, BoxCollider::kClassID));
    floorBox.SetSize(Vector3f(20, 1, 20));
    GameObject& ball = Holder("ball", Vector3f(0.3f, 2, 0));
    holders.push_back(&ball);
    AddComponent(ball, SphereCollider::kClassID);
    AddComponent(ball, Rigidbody::kClassID);

    PhysicMaterial* material = nullptr;
    PhysicsManager* storedSettings = nullptr;
    GameObject& owner = Holder("fuzzed", Vector3f(0, 1, 0));
    holders.push_back(&owner);
    switch (choice)
    {
    case 0:
        AddComponent(owner, BoxCollider::kClassID);
        Attach(static_cast<Component&>(*object), owner);
        break;
    case 4:
        material = static_cast<PhysicMaterial*>(object);
        material->OnAfterLoad(0);
        floorBox.SetMaterial(material);
        settings.SetDefaultMaterial(material);
        material->OnAfterLoad(0);
        break;
    case 5:
        AddComponent(owner, SphereCollider::kClassID);
        AddComponent(owner, Rigidbody::kClassID);
        Attach(static_cast<Component&>(*object), owner);
        break;
    case 6:
        storedSettings = static_cast<PhysicsManager*>(object);
        SetManagerInContext(kPhysicsManager, storedSettings);
        storedSettings->OnAfterLoad(0);
        break;
    case 7:
    {
        AddComponent(owner, Rigidbody::kClassID);
        GameObject* child = CreateGameObjectWithComponents("fuzzed child", "Transform", nullptr);
        child->QueryComponent<Transform>()->SetParent(owner.QueryComponent<Transform>());
        Attach(static_cast<Component&>(*object), *child);
        break;
    }
    case 8:
    {
        auto& collider = static_cast<MeshCollider&>(*object);
        if ((data[0] & 0x40) != 0)
            AddComponent(owner, Rigidbody::kClassID);
        Attach(collider, owner);
        collider.SetSharedMesh(mesh);
        owner.QueryComponent<Transform>()->SetLocalScale(Vector3f((data[0] & 0x20) ? -2.0f : 1.0f, 1, 1));
        break;
    }
    case 9:
    {
        AddComponent(owner, BoxCollider::kClassID);
        if ((data[0] & 0x04) == 0)
            AddComponent(owner, Rigidbody::kClassID);
        // A controller goes on a holder of its own and walks.
        if (jointClass == CharacterController::kClassID)
        {
            auto& controller = static_cast<CharacterController&>(*object);
            GameObject& walker = Holder("walker", Vector3f(2, 3, 0));
            holders.push_back(&walker);
            Attach(controller, walker);
            for (int i = 0; i < 5; ++i)
                controller.Move(Vector3f(-0.4f, -0.2f, 0.05f));
            const Vector3f at = controller.GetTransformPtr()->GetPosition();
            if (!std::isfinite(at.x) || !std::isfinite(at.y) || !std::isfinite(at.z))
                __builtin_trap();
            break;
        }
        // A cloth hangs from a skinned sheet of its own for a few frames.
        if (jointClass == Cloth::kClassID)
        {
            GameObject& cape = Holder("cape", Vector3f(-2, 3, 0));
            holders.push_back(&cape);
            auto& renderer = *static_cast<SkinnedMeshRenderer*>(AddComponent(cape, SkinnedMeshRenderer::kClassID));
            mesh = &SkinnedSheet();
            renderer.GetBones().push_back(PPtr<Transform>(cape.QueryComponent<Transform>()));
            renderer.SetSharedMesh(PPtr<Mesh>(mesh));
            renderer.RendererBecameVisible();
            Attach(static_cast<Component&>(*object), cape);
            for (int i = 0; i < 3; ++i)
            {
                cape.QueryComponent<Transform>()->SetPosition(Vector3f(-2, 3, 0.05f * i));
                GetLateBehaviourManager().Update();
                GetPlayerLoopCallbacks().Run(kPhysicsClothUpdate);
            }
            const auto& bytes = renderer.GetSkinnedVertices();
            for (size_t at = 0; at + sizeof(float) <= bytes.size(); at += sizeof(float))
            {
                float value;
                std::memcpy(&value, bytes.data() + at, sizeof(value));
                if (!std::isfinite(value))
                    __builtin_trap();
            }
            break;
        }
        // A wheel goes on the box, or on the falling ball with bit 5.
        if (jointClass == WheelCollider::kClassID)
        {
            Attach(static_cast<Component&>(*object), (data[0] & 0x20) ? ball : owner);
            break;
        }
        auto& fuzzedJoint = static_cast<Joint&>(*object);
        Attach(fuzzedJoint, owner);
        if (data[0] & 0x20)
        {
            fuzzedJoint.SetConnectedBody(ball.QueryComponent<Rigidbody>());
            fuzzedJoint.OnAfterLoad(0);
        }
        fuzzedJoint.SetAnchor(fuzzedJoint.GetAnchor());
        break;
    }
    default: Attach(static_cast<Component&>(*object), owner); break;
    }

    Steps(10);
    GetPlayerLoopCallbacks().Run(kPhysicsInterpolate);
    std::vector<Object*> colliders;
    FindObjectsOfType(56, &colliders);
    for (Object* collider : colliders)
    {
        static_cast<Collider*>(collider)->SetEnabled(false);
        static_cast<Collider*>(collider)->SetEnabled(true);
        static_cast<Collider*>(collider)->GetBounds();
    }
    Steps(2);
    // Rays through what the data made: down the middle, along the floor, a
    // degenerate one and one from the fuzzed object's place.
    RaycastHit hit;
    const Vector3f place = owner.QueryComponent<Transform>()->GetPosition();
    const Ray rays[] = {Ray(Vector3f(0.3f, 20, 0), Vector3f(0, -1, 0)), Ray(Vector3f(-30, 0.1f, 0), Vector3f(1, 0, 0)),
                        Ray(Vector3f(0, 1, 0), Vector3f(0, 0, 0)), Ray(place, Vector3f(0.2f, -1, 0.1f))};
    for (const Ray& ray : rays)
        if (GetKitPhysics() != nullptr && GetPhysicsManagerPtr()->Raycast(ray, 100.0f, ~0u, hit) &&
            (!std::isfinite(hit.distance) || hit.collider == nullptr))
            __builtin_trap();
    const Vector3f position = ball.QueryComponent<Transform>()->GetPosition();
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z))
        __builtin_trap();

    if (storedSettings != nullptr)
        SetManagerInContext(kPhysicsManager, &settings);
    settings.SetDefaultMaterial(nullptr);
    settings.UpdateDefaultMaterial();
    for (GameObject* holder : holders)
        DestroyGameObjectHierarchy(*holder);
    if (material != nullptr || storedSettings != nullptr)
        DestroySingleObject(object);
    if (mesh != nullptr)
        DestroySingleObject(mesh);
    return 0;
}
