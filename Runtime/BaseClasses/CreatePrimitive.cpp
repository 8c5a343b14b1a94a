/*
 * Builds a primitive from its row in kPrimitives: creates the game object with its components,
 * then sets the mesh, the collider and the material. The order matters, since resetting the
 * collider fits it to the mesh and so must follow the assignment to the mesh filter.
 * WeldVertexPositions is separate and only forwards to WeldVertices.
 */
#include "Runtime/BaseClasses/CreatePrimitive.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Resources/BuiltinResourceManager.h"
#include "Runtime/Misc/WeldVertices.h"
#include "Runtime/Shaders/Material.h"

namespace
{
enum
{
    kMeshClassID = 43,
    kColliderClassID = 56,
    kCapsuleColliderClassID = 136,
};

struct PrimitiveDescription
{
    const char* name;
    const char* collider;
    const char* mesh;
};

// Indexed by PrimitiveType, so the rows must keep the order of the enum: type 3 picks the fourth
// row, the cube.
const PrimitiveDescription kPrimitives[] = {
    {"Sphere", "SphereCollider", "New-Sphere.fbx"},  {"Capsule", "CapsuleCollider", "New-Capsule.fbx"},
    {"Cylinder", "CapsuleCollider", "New-Cylinder.fbx"}, {"Cube", "BoxCollider", "Cube.fbx"},
    {"Plane", "MeshCollider", "New-Plane.fbx"},      {"Quad", "MeshCollider", "Quad.fbx"},
};
}

GameObject* CreatePrimitive(int type)
{
    // Guards the table index below: -1 and 6 both return null before anything is created.
    if (type < kPrimitiveSphere || type > kPrimitiveQuad)
        return nullptr;
    const PrimitiveDescription& primitive = kPrimitives[type];
    GameObject* made =
        CreateGameObjectWithComponents(primitive.name, "MeshFilter", primitive.collider, "MeshRenderer", nullptr);
    if (made == nullptr)
        return nullptr;
    GameObject& gameObject = *made;

    if (MeshFilter* filter = gameObject.QueryComponent<MeshFilter>())
    {
        Object* mesh = GetBuiltinResourceManager().GetResource(kMeshClassID, primitive.mesh);
        // If the built-in mesh cannot be found, instance ID 0 makes a null reference and the
        // primitive is still returned, without a mesh.
        filter->SetSharedMesh(PPtr<Mesh>(mesh != nullptr ? mesh->GetInstanceID() : 0));
    }

    // The cylinder uses a capsule collider too, so both types get height 2. Without a physics
    // interface the collider keeps the height it was created with.
    if (type == kPrimitiveCapsule || type == kPrimitiveCylinder)
    {
        Component* capsule = gameObject.FindComponentWithExactClassID(kCapsuleColliderClassID);
        IPhysics* physics = GetIPhysics();
        if (capsule != nullptr && physics != nullptr)
            physics->SetCapsuleHeight(*capsule, 2.0f);
    }
    // The box fits the mesh bounds and the mesh collider takes the mesh.
    if (type == kPrimitiveCube || type == kPrimitivePlane || type == kPrimitiveQuad)
        if (Component* collider = gameObject.QueryComponentByClassID(kColliderClassID))
            ResetComponent(*collider);

    if (Renderer* renderer = gameObject.QueryComponent<Renderer>())
    {
        // Slot 0 must exist before the default material is put into it; a renderer that already
        // has slots keeps their number.
        if (renderer->GetMaterialCount() < 1)
            renderer->SetMaterialCount(1);
        renderer->SetMaterial(PPtr<Orvex::Material>(Orvex::Material::GetDefaultMaterial()), 0);
    }
    return &gameObject;
}

bool WeldVertexPositions(dynamic_array<Vector3f>& vertices, dynamic_array<uint32_t>& indices,
                         dynamic_array<int>& remap)
{
    return WeldVertices(vertices, indices, remap);
}
