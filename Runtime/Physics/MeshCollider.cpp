/*
 * Builds a kit shape from a Mesh and keeps it in step with the mesh, the convex switch and the
 * transform. Create obtains a kit mesh from PrepareKitMesh, either the Mesh's shared one or one
 * cooked for this collider alone, and then builds the shape or queues a refusal. Later scale
 * changes swap the geometry inside the existing shape, while a new mesh or convex setting goes
 * through Create again. A cooked kit mesh belongs to the collider, which must release it exactly
 * once, as the kind it was cooked as.
 */
#include "Runtime/Physics/MeshCollider.h"

#include <cmath>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Physics/CollisionMesh.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

namespace
{
// Runs when the Mesh is being deleted, so the shape is dropped along with the collider's link to
// that Mesh. The receiver is cast to Object first because a void pointer must be turned back into
// the type it was made from.
void MeshColliderMeshDeleted(void* receiver, int, MessageData&)
{
    static_cast<MeshCollider*>(static_cast<Object*>(receiver))->Cleanup();
}

void MeshColliderPostInitialize()
{
    RegisterColliderMessages(MeshCollider::kClassID);
    RegisterMessageHandler(MeshCollider::kClassID, kMessageOnDidModifyMeshDelete, &MeshColliderMeshDeleted,
                           MessageIdentifier::kNoParameter);
}

const char* const kConcaveTrigger = "Triggers on concave MeshColliders are not supported";

// The void pointer hides which of two unrelated kit classes it is, so convex must describe how
// this mesh was made, not what the collider wants now.
void ReleaseKitMesh(void* mesh, bool convex)
{
    if (mesh == nullptr)
        return;
    if (convex)
        static_cast<physx::PxConvexMesh*>(mesh)->release();
    else
        static_cast<physx::PxTriangleMesh*>(mesh)->release();
}
}  // namespace

IMPLEMENT_REGISTER_CLASS(MeshCollider, &MeshColliderPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(MeshCollider)

MeshCollider::MeshCollider(MemLabelId label, ObjectCreationMode mode)
    : Collider(label, mode), m_MeshUserNode(this)
{
    m_PendingMessage.collider = this;
}

MeshCollider::~MeshCollider()
{
    LeaveLists();
    ReleaseOwnedKitMesh();
}

template<class TransferFunction>
void MeshCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Convex, "m_Convex");
    transfer.Align();
    transfer.Transfer(m_Mesh, "m_Mesh");
}

void MeshCollider::LeaveLists()
{
    m_MeshUserNode.RemoveFromList();
    m_PendingMessage.RemoveFromList();
}

void MeshCollider::ReleaseOwnedKitMesh()
{
    // The kit mesh is of the kind the shape was built with, which m_Convex may no longer say.
    void* owned = m_OwnedKitMesh;
    // The pointer is cleared before the release, so a repeated call finds nothing to do.
    m_OwnedKitMesh = nullptr;
    if (owned == nullptr)
        return;
    ReleaseKitMesh(owned, m_OwnedKitMeshIsConvex);
}

void MeshCollider::CleanupBeforeDelete()
{
    LeaveLists();
    Super::CleanupBeforeDelete();
}

// Tells whether the world scale is more than the kit's per-axis scale is used for here. A diagonal
// of (2, 1, 1) with zeros elsewhere needs no baking; a mirrored axis such as -1 on the diagonal,
// or a skew of 0.02 off it, does.
bool MeshCollider::NeedsBakedScale()
{
    Transform* transform = GetTransformPtr();
    if (transform == nullptr)
        return false;
    Matrix4x4f localToWorld;
    const int type = transform->UpdateCachedLocalToWorld(localToWorld);
    if ((type & (UniformScale | NonUniformScale)) == 0)
        return false;
    const Matrix4x4f scale = transform->GetWorldScaleMatrix();
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
        {
            const float value = scale.Get(row, column);
            if (row == column ? value < 0.0f : std::fabs(value) > 0.01f)
                return true;
        }
    return false;
}

// Null means there is no shape to build. With shared false the caller owns the returned kit mesh
// and must keep or release it; with shared true it belongs to the Mesh and must not be released
// here.
void* MeshCollider::PrepareKitMesh(Vector3f& scale, bool& shared)
{
    Mesh* mesh = m_Mesh;
    if (mesh == nullptr || mesh->GetVertexCount() == 0 ||
        mesh->GetChannelView(kShaderChannelVertex, kChannelFormatFloat, 3).pointer == nullptr)
        return nullptr;
    Transform* transform = GetTransformPtr();
    Matrix4x4f matrix;
    int type = 0;
    if (transform != nullptr)
    {
        Matrix4x4f localToWorld;
        type = transform->UpdateCachedLocalToWorld(localToWorld);
        matrix = transform->GetWorldScaleMatrix();
    }
    // A scale that flattens the mesh leaves no shape to build (and nothing to report).
    const float determinant = matrix.Get(0, 0) * (matrix.Get(1, 1) * matrix.Get(2, 2) - matrix.Get(1, 2) * matrix.Get(2, 1)) -
                              matrix.Get(0, 1) * (matrix.Get(1, 0) * matrix.Get(2, 2) - matrix.Get(1, 2) * matrix.Get(2, 0)) +
                              matrix.Get(0, 2) * (matrix.Get(1, 0) * matrix.Get(2, 1) - matrix.Get(1, 1) * matrix.Get(2, 0));
    // The comparison is negated so that NaN is turned away too. A scale of (2, 3, 0) has
    // determinant 0 and stops here.
    if (!(std::fabs(determinant) > 0.0f) || !std::isfinite(determinant))
        return nullptr;
    if (NeedsBakedScale() || mesh->GetCollisionData().IsDirty())
    {
        shared = false;
        // The matrix is already cooked into the vertices, so the kit must not scale them a second
        // time.
        scale = Vector3f(1, 1, 1);
        return CreateCollisionMesh(*mesh, m_Convex, matrix, type);
    }
    shared = true;
    // Only the diagonal is passed on; NeedsBakedScale has made sure that what is dropped is at
    // most 0.01 per entry.
    scale = Vector3f(matrix.Get(0, 0), matrix.Get(1, 1), matrix.Get(2, 2));
    return m_Convex ? static_cast<void*>(mesh->GetSharedConvexCollisionMesh())
                    : static_cast<void*>(mesh->GetSharedTriangleCollisionMesh());
}

// The collider has one message node, so a later refusal replaces the text of an earlier one.
// Create and LeaveLists unlink it, which withdraws a message that is still waiting.
void MeshCollider::Refuse(const char* message)
{
    m_PendingMessage.message = message;
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->AddDeferredColliderErrorFront(m_PendingMessage);
}

void MeshCollider::Create(Rigidbody* ignore)
{
    if (m_Shape != nullptr)
        Cleanup();
    // Recorded before creation can fail, so SetSharedMesh with the same mesh does not try again;
    // TransformChanged does that.
    m_AppliedMesh = m_Mesh.GetInstanceID();
    Vector3f scale;
    bool shared = false;
    void* kitMesh = PrepareKitMesh(scale, shared);
    if (kitMesh == nullptr)
        return;
    m_SharesKitMesh = shared;
    // The previous kit mesh has to go before the two fields below are overwritten, since they say
    // what to release and as which kind.
    ReleaseOwnedKitMesh();
    if (!shared)
    {
        m_OwnedKitMesh = kitMesh;
        m_OwnedKitMeshIsConvex = m_Convex;
    }
    if (Mesh* mesh = m_Mesh)
        mesh->GetUsers().push_front(m_MeshUserNode);
    m_PendingMessage.RemoveFromList();
    const physx::PxMeshScale meshScale(ToKit(scale), physx::PxQuat());
    if (m_Convex)
        CreateWithGeometry(physx::PxConvexMeshGeometry(static_cast<physx::PxConvexMesh*>(kitMesh), meshScale), ignore);
    else
    {
        // Triangle meshes are built only for a non-trigger with no body or a kinematic one. A
        // trigger in that position gets the first message; a non-kinematic body gets the second,
        // trigger or not.
        Rigidbody* body = FindAttachedRigidbody(ignore);
        const bool staticOrKinematic = body == nullptr || body->GetIsKinematic();
        if (staticOrKinematic && !m_IsTrigger)
            CreateWithGeometry(physx::PxTriangleMeshGeometry(static_cast<physx::PxTriangleMesh*>(kitMesh), meshScale, 0),
                               ignore);
        else if (staticOrKinematic)
            Refuse("Non-convex MeshCollider cannot be used as a trigger in Orvex 5.\nIf you want to use this mesh as a "
                   "trigger you have to make the MeshCollider convex.");
        else
            Refuse("Non-convex MeshCollider with non-kinematic Rigidbody is no longer supported in Orvex 5.\nIf you "
                   "want to use a non-convex mesh either make the Rigidbody kinematic or remove the Rigidbody "
                   "component.");
    }
    // A kit mesh cooked for a shape that was not built has no one to release it.
    if (m_Shape == nullptr)
        ReleaseOwnedKitMesh();
}

// The shape goes before the kit mesh it was built on, and leaving the lists first means neither
// the Mesh nor the error queue still points at this collider.
void MeshCollider::Cleanup()
{
    LeaveLists();
    Collider::Cleanup();
    ReleaseOwnedKitMesh();
}

// Replaces the geometry in place, so the shape keeps its identity and its other settings. When no
// usable kit mesh results, the old geometry and its ownership stay as they were.
void MeshCollider::ScaleChanged()
{
    if (m_Shape == nullptr)
        return;
    Vector3f scale;
    bool shared = false;
    void* kitMesh = PrepareKitMesh(scale, shared);
    const physx::PxMeshScale meshScale(ToKit(scale), physx::PxQuat());
    physx::PxConvexMeshGeometry convex;
    physx::PxTriangleMeshGeometry triangles;
    // Each getter fills its geometry and returns true only for a shape of that kind, so the fields
    // not replaced below keep their current values. The kit does not let setGeometry change a
    // shape's type, hence the check on the kind.
    const bool isConvex = m_Shape->getConvexMeshGeometry(convex);
    const bool isTriangles = !isConvex && m_Shape->getTriangleMeshGeometry(triangles);
    // The kit mesh must be of the shape's kind (m_Convex may have changed since).
    if (kitMesh != nullptr && isConvex != m_Convex)
    {
        // A kit mesh cooked for this call has no other owner yet, so giving it up means releasing
        // it here.
        if (!shared)
            ReleaseKitMesh(kitMesh, m_Convex);
        kitMesh = nullptr;
    }
    if (kitMesh == nullptr || !meshScale.isValid() || (!isConvex && !isTriangles))
    {
        if (kitMesh != nullptr && !shared)
            ReleaseKitMesh(kitMesh, m_Convex);
        LogMessage("Setting scale failed, ignoring request. Please check all scaling axes are non-zero.", 0, "",
                   __LINE__, kLogModeWarning, GetInstanceID());
        return;
    }
    if (isConvex)
    {
        convex.scale = meshScale;
        convex.convexMesh = static_cast<physx::PxConvexMesh*>(kitMesh);
        m_Shape->setGeometry(convex);
    }
    else
    {
        triangles.scale = meshScale;
        triangles.triangleMesh = static_cast<physx::PxTriangleMesh*>(kitMesh);
        m_Shape->setGeometry(triangles);
    }
    // The shape now holds its own reference to the new kit mesh; the replaced one goes when it was ours.
    ReleaseOwnedKitMesh();
    m_SharesKitMesh = shared;
    if (!shared)
    {
        m_OwnedKitMesh = kitMesh;
        m_OwnedKitMeshIsConvex = isConvex;
    }
}

void MeshCollider::TransformChanged(int mask)
{
    Collider::TransformChanged(mask);
    if (m_Shape == nullptr)
    {
        // A collider whose creation failed tries again.
        if (IsActive() && m_Enabled)
            Create(nullptr);
        return;
    }
    if (mask & Transform::kScaleChanged)
        ScaleChanged();
    physx::PxRigidActor* actor = m_Shape != nullptr ? m_Shape->getActor() : nullptr;
    auto* body = actor != nullptr ? static_cast<Rigidbody*>(actor->userData) : nullptr;
    // An actor with no Rigidbody behind it is a static one, so the actor itself is moved rather
    // than the shape within it.
    if (body == nullptr)
        return UpdateStaticActorPose();
    ShapePose relative;
    if (const Transform* bodyTransform = body->GetTransformPtr())
        if (CalculateRelativePose(*bodyTransform, relative))
            SetShapeLocalPoseAndWake(relative);
    // On the body's own game object a plain move leaves the shape where it was relative to the
    // body, so the mass is left alone. On another object the same move shifts the shape against
    // the body and the mass has to be worked out again.
    if ((mask & Transform::kScaleChanged) || body->GetGameObjectPtr() != GetGameObjectPtr())
        UpdateAttachedRigidbodyMass();
}

// Compares with the mesh last given to Create, not with m_Mesh. That lets OnAfterLoad pass in
// m_Mesh itself, already overwritten by loading, and still have a change noticed.
void MeshCollider::SetSharedMesh(PPtr<Mesh> mesh)
{
    if (mesh.GetInstanceID() == m_AppliedMesh)
        return;
    m_Mesh = mesh;
    if (IsActive() && m_Enabled)
        Create(nullptr);
}

void MeshCollider::SetConvex(bool convex)
{
    // Refused before m_Convex is touched, so the existing shape and the flag still agree.
    // SetIsTrigger guards the same pair from the other side.
    if (m_IsTrigger && !convex)
    {
        LogMessage(kConcaveTrigger, 0, "", __LINE__, kLogModeError, GetInstanceID());
        return;
    }
    m_Convex = convex;
    if (IsActive() && m_Enabled)
        Create(nullptr);
}

void MeshCollider::SetIsTrigger(bool trigger)
{
    if (trigger && !m_Convex)
    {
        LogMessage(kConcaveTrigger, 0, "", __LINE__, kLogModeError, GetInstanceID());
        return;
    }
    Collider::SetIsTrigger(trigger);
}

void MeshCollider::OnAfterLoad(int mode)
{
    // Loading writes the fields without the setters, so the shape's actual geometry type is
    // compared with the flag. If SetConvex rebuilds the shape, that also applies the loaded mesh,
    // and the SetSharedMesh call after it returns at once.
    if (m_Shape != nullptr && m_Convex != (m_Shape->getGeometryType() == physx::PxGeometryType::eCONVEXMESH))
        SetConvex(m_Convex);
    if (m_Shape != nullptr)
        SetSharedMesh(m_Mesh);
    Collider::OnAfterLoad(mode);
}

void MeshCollider::Reset()
{
    Super::Reset();
    // A mesh already assigned is kept; only an empty reference, with instance ID 0, takes the mesh
    // of a MeshFilter on the same game object.
    if (GameObject* gameObject = GetGameObjectPtr())
        if (auto* filter = gameObject->QueryComponent<MeshFilter>())
            if (m_Mesh.GetInstanceID() == 0)
            {
                const PPtr<Mesh> mesh = filter->GetSharedMesh();
                if (mesh.GetInstanceID() != m_Mesh.GetInstanceID())
                {
                    m_Mesh = mesh;
                    if (gameObject->IsActive())
                        Create(nullptr);
                }
            }
    m_Convex = false;
}
