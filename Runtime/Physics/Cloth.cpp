/*
 * Runs a simulated cloth for the skinned mesh on the same game object. Initialize turns the
 * renderer's mesh into particles and a kit fabric and adds the cloth to the cloth scene. Each
 * frame UpdateFromSkin hands the skinned vertices over as constraints and keeps pointers to their
 * buffer; after the scene has stepped, WriteBackToSkin puts the particles into that same buffer
 * and drops the pointers. LateUpdate sets the acceleration for the step and moves the blend
 * between skinned and simulated shape. Mesh vertices and particles are different index spaces,
 * joined by m_Remap. Settings live in the members and are pushed to the kit cloth only while one
 * exists.
 */
#include "Runtime/Physics/Cloth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Physics/CollisionMesh.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/Random.h"

namespace
{
// The largest finite float, used in the coefficients as the mark for "no limit". Tests against it
// use less-than, so an infinite value counts as no limit too.
constexpr float kLargestFloat = 3.4028235e38f;

void SettingError(const char* message)
{
    LogMessage(message, 0, "", __LINE__, kLogModeError, 0);
}

// A setting that must not be negative; a NaN (only loaded data has one) is
// below the range.
float NonNegativeSetting(float value)
{
    // The comparison is false for a NaN, so it falls through and becomes 0 like a negative number.
    if (value >= 0.0f)
        return value;
    SettingError("value must be greater than or equal to 0");
    return 0.0f;
}

// A setting that must lie in [0, 1].
float UnitSetting(float value)
{
    // Must come before the upper test: a NaN is not greater than 1 and would otherwise pass. So
    // 1.5 gives 1, -2 gives 0 and a NaN gives 0, each with a logged error.
    value = NonNegativeSetting(value);
    if (value > 1.0f)
    {
        SettingError("value must be smaller than or equal to 1");
        return 1.0f;
    }
    return value;
}

// One generator for every cloth's random acceleration.
Rand& ClothRandom()
{
    // The seed is fixed and the generator is shared, so the numbers one cloth draws depend on how
    // many the others drew before it.
    static Rand random(1);
    return random;
}
float ClothRandomUnit()
{
    // These bits are the float just above 2^-23. The mask leaves an integer from 0 to 8388607, and
    // the largest one times this factor rounds to 1.0, so the result covers 0 to 1 with both ends
    // included.
    const uint32_t bits = 0x34000001u;
    float q;
    std::memcpy(&q, &bits, sizeof(q));
    return static_cast<float>(ClothRandom().Get() & 0x7FFFFFu) * q;
}

void ClothPostInitialize() {}
}  // namespace

template<class TransferFunction>
void ClothConstrainCoefficients::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(maxDistance, "maxDistance");
    transfer.Transfer(collisionSphereDistance, "collisionSphereDistance");
}
INSTANTIATE_TEMPLATE_TRANSFER(ClothConstrainCoefficients)

IMPLEMENT_REGISTER_CLASS(Cloth, &ClothPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Cloth)

Cloth::Cloth(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode), m_LateUpdateNode(this)
{
    Reset();
}

Cloth::~Cloth()
{
    // The game object may be gone already: only the kit cloth is released,
    // so the cloth scene never steps a cloth whose owner is freed.
    ReleaseKitCloth();
}

// Safe to call twice, since the pointer is cleared. The fabric can be reached only through the
// cloth, so it is read first, and it is released second because the cloth is what uses it.
void Cloth::ReleaseKitCloth()
{
    if (m_KitCloth == nullptr)
        return;
    physx::PxClothFabric* fabric = m_KitCloth->getFabric();
    m_KitCloth->release();
    if (fabric != nullptr)
        fabric->release();
    m_KitCloth = nullptr;
}

// Changes the stored settings only. A living kit cloth keeps its old values until the setters or
// ApplySettings run.
void Cloth::Reset()
{
    Super::Reset();
    m_StretchingStiffness = 1.0f;
    m_BendingStiffness = 0.0f;
    m_UseTethers = true;
    m_UseGravity = true;
    m_Damping = 0.0f;
    m_ExternalAcceleration = Vector3f(0, 0, 0);
    m_RandomAcceleration = Vector3f(0, 0, 0);
    m_WorldVelocityScale = 0.5f;
    m_WorldAccelerationScale = 1.0f;
    m_Friction = 0.5f;
    m_CollisionMassScale = 0.0f;
    m_UseContinuousCollision = true;
    m_UseVirtualParticles = true;
    m_SolverFrequency = 120;
    m_SleepThreshold = 0.1f;
    m_Coefficients.clear();
    m_CapsuleColliders.clear();
    m_SphereColliders.clear();
}

// The calls fix the order of the stored data. The alignment after each run of flags puts the next
// value back on an aligned offset, so a flag added to a run belongs before its Align.
template<class TransferFunction>
void Cloth::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_StretchingStiffness, "m_StretchingStiffness");
    transfer.Transfer(m_BendingStiffness, "m_BendingStiffness");
    transfer.Transfer(m_UseTethers, "m_UseTethers");
    transfer.Transfer(m_UseGravity, "m_UseGravity");
    transfer.Align();
    transfer.Transfer(m_Damping, "m_Damping");
    transfer.Transfer(m_ExternalAcceleration, "m_ExternalAcceleration", kFlowStyleMask);
    transfer.Transfer(m_RandomAcceleration, "m_RandomAcceleration", kFlowStyleMask);
    transfer.Transfer(m_WorldVelocityScale, "m_WorldVelocityScale");
    transfer.Transfer(m_WorldAccelerationScale, "m_WorldAccelerationScale");
    transfer.Transfer(m_Friction, "m_Friction");
    transfer.Transfer(m_CollisionMassScale, "m_CollisionMassScale");
    transfer.Transfer(m_UseContinuousCollision, "m_UseContinuousCollision");
    transfer.Transfer(m_UseVirtualParticles, "m_UseVirtualParticles");
    transfer.Align();
    transfer.Transfer(m_SolverFrequency, "m_SolverFrequency");
    transfer.Transfer(m_SleepThreshold, "m_SleepThreshold");
    transfer.Transfer(m_Coefficients, "m_Coefficients", kHideInEditorMask);
    transfer.Align();
    transfer.Transfer(m_CapsuleColliders, "m_CapsuleColliders");
    transfer.Transfer(m_SphereColliders, "m_SphereColliders");
}

SkinnedMeshRenderer* Cloth::FindRenderer() const
{
    GameObject* go = GetGameObjectPtr();
    return go != nullptr ? go->QueryComponent<SkinnedMeshRenderer>() : nullptr;
}

// The transform whose position and rotation are the cloth's frame: the root bone, or the
// renderer's own transform without one. Particles, colliders, gravity and the velocity term all
// use this choice, so it must stay the same for all of them.
Transform* Cloth::RootOf(SkinnedMeshRenderer& renderer) const
{
    if (Transform* root = renderer.GetRootBoneTransform())
        return root;
    return renderer.GetTransformPtr();
}

// Needs a kit cloth. The factor 1 asks for bounds that are not inflated. They are kept as centre
// and half size: corners (0,0,0) and (2,4,2) give centre (1,2,1) and extent (1,2,1).
void Cloth::ReadBounds()
{
    const physx::PxBounds3 b = m_KitCloth->getWorldBounds(1.0f);
    const Vector3f lo = FromKit(b.minimum), hi = FromKit(b.maximum);
    m_BoundsCenter = (lo + hi) * 0.5f;
    m_BoundsExtent = (hi - lo) * 0.5f;
}

// Settings go through their setters first, which brings loaded values into range. An existing
// cloth is kept and only asked to wake at the next LateUpdate; otherwise one is built. The pause
// count then restarts from 0, with one pause for a disabled component, which the next
// SetEnabled(true) takes back.
void Cloth::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    ApplySettings();
    GameObject* go = GetGameObjectPtr();
    if (go == nullptr || !go->IsActive())
        Cleanup();
    else if (m_KitCloth != nullptr)
        m_WakeRequest = true;
    else
        Initialize();
    m_PauseCount = 0;
    if (!GetEnabled())
        SetPaused(true);
}

// The kit cloth is given up, but settings, coefficients and the recorded mesh stay, so a later
// Initialize on the same mesh can use the coefficients again.
void Cloth::Deactivate(int kind)
{
    Super::Deactivate(kind);
    Cleanup();
}

void Cloth::AddToManager()
{
    GetLateBehaviourManager().AddBehaviour(m_LateUpdateNode, -1);
}

void Cloth::RemoveFromManager()
{
    GetLateBehaviourManager().RemoveBehaviour(m_LateUpdateNode);
}

void Cloth::SetEnabled(bool enabled)
{
    // Without this return a second enable would take the pause count from 0 to -1, and SetPaused
    // puts a cloth to sleep for any count other than 0.
    if (GetEnabled() == enabled)
        return;
    Super::SetEnabled(enabled);
    SetPaused(!enabled);
    SkinnedMeshRenderer* renderer = FindRenderer();
    if (enabled)
    {
        // Enabling starts from the skinned shape and fades to the simulated one over 0.1 seconds.
        // The pending teleport makes the next UpdateFromSkin put the particles on the skin instead
        // of letting them fly in from where they were left.
        m_BlendWeight = 0.0f;
        m_TargetBlendWeight = 1.0f;
        m_BlendTime = 0.1f;
        m_TeleportPending = true;
        if (renderer != nullptr)
        {
            renderer->SetCloth(this);
            // Otherwise the whole distance covered while disabled would count as one frame's
            // movement in LateUpdate and blow the cloth away.
            if (Transform* root = RootOf(*renderer))
                m_PreviousRootPosition = root->GetPosition();
        }
    }
    else if (renderer != nullptr && renderer->GetCloth() == this)
        renderer->SetCloth(nullptr);
}

// ---- set-up
void Cloth::Initialize()
{
    // Every early return below therefore leaves the component without a kit cloth, which is the
    // state the other methods test for.
    Cleanup();
    SkinnedMeshRenderer* renderer = FindRenderer();
    if (renderer == nullptr)
    {
        LogMessage("Cannot initialize Cloth: Missing SkinnedMeshRenderer component", 0, "", __LINE__, kLogModeError,
                   GetInstanceID());
        return;
    }
    // Linked before the mesh is checked, so the link remains if set-up stops below. UpdateFromSkin
    // calls Initialize again when the renderer's mesh is no longer the recorded one.
    renderer->SetCloth(this);
    Mesh* mesh = renderer->GetMesh();
    if (mesh == nullptr)
        return;
    Transform* root = RootOf(*renderer);
    if (root == nullptr)
        return;
    m_PreviousRootPosition = root->GetPosition();

    // Coefficients belong to the particles of the mesh they were made for.
    if (Mesh* previous = PPtr<Mesh>(m_Mesh).Dereference();
        previous != nullptr && (previous != mesh || (m_VertexCount != 0 && m_VertexCount != mesh->GetVertexCount())))
        m_Coefficients.clear();
    m_Mesh = mesh->GetInstanceID();

    dynamic_array<Vector3f> positions;
    dynamic_array<uint16_t> indices, remap;
    if (!ExtractCollisionTriangles(*mesh, positions, indices, remap))
    {
        LogMessage("Cannot initialize Cloth: Unable to extract collision mesh", 0, "", __LINE__, kLogModeError,
                   GetInstanceID());
        return;
    }
    m_Positions.assign(positions.begin(), positions.end());
    // Drops a trailing partial triangle: 10 indices keep 9.
    m_Triangles.assign(indices.begin(), indices.end() - indices.size() % 3);
    // One entry per mesh vertex, naming its particle. Several vertices can share one, so loops
    // over vertices go through this table, while coefficients, constraints and normals are indexed
    // by particle.
    m_Remap.assign(remap.begin(), remap.end());
    m_ParticleCount = static_cast<uint32_t>(m_Positions.size());
    m_VertexCount = static_cast<uint32_t>(m_Remap.size());

    // Degenerate triangles go: the last takes the place and the scan stays.
    for (size_t t = 0; t + 3 <= m_Triangles.size();)
    {
        const uint16_t a = m_Triangles[t], b = m_Triangles[t + 1], c = m_Triangles[t + 2];
        if (a == b || b == c || a == c)
        {
            std::copy(m_Triangles.end() - 3, m_Triangles.end(), m_Triangles.begin() + t);
            m_Triangles.resize(m_Triangles.size() - 3);
        }
        else
            t += 3;
    }
    ComputeParticleNormals();

    m_ClothScene = CreateClothScene();
    physx::PxPhysics* physics = GetKitPhysics();
    if (m_ClothScene == nullptr || physics == nullptr)
        return;
    const Vector3f gravity = FromKit(m_ClothScene->getGravity());

    // From here there is exactly one coefficient per particle, which the loops below and
    // UpdateFromSkin rely on when they index without a check.
    m_Coefficients.resize(m_ParticleCount);
    // Loaded coefficients that are not numbers pin the particle and switch
    // its separation off, so no NaN reaches the constraints.
    for (ClothConstrainCoefficients& c : m_Coefficients)
    {
        if (std::isnan(c.maxDistance))
            c.maxDistance = 0.0f;
        if (std::isnan(c.collisionSphereDistance))
            c.collisionSphereDistance = kLargestFloat;
    }
    m_HasFixedParticles = false;
    // The kit pose holds only position and rotation, so the root's world scale has to be baked
    // into the particle positions.
    const Matrix3x3f scale = root->GetWorldScale();
    std::vector<physx::PxClothParticle> particles(m_ParticleCount);
    bool anyFree = false;
    for (uint32_t i = 0; i < m_ParticleCount; ++i)
    {
        m_Positions[i] = scale.MultiplyVector3(m_Positions[i]);
        particles[i].pos = ToKit(m_Positions[i]);
        // A maximum distance of 0 or less fixes the particle: inverse weight 0 means infinite mass
        // to the solver, so only its constraints and the cloth's frame move it.
        const bool free = m_Coefficients[i].maxDistance > 0.0f;
        particles[i].invWeight = free ? 1.0f : 0.0f;
        m_HasFixedParticles |= !free;
        anyFree |= free;
    }
    // With nothing free there is nothing to simulate. The mesh and vertex count are already
    // recorded, so UpdateFromSkin does not start set-up again while both still match.
    if (!anyFree)
    {
        LogMessage("All cloth particles are fixed so the Cloth component is not initialized", 0, "", __LINE__,
                   kLogModeLog, GetInstanceID());
        return;
    }

    physx::PxClothMeshDesc desc;
    desc.points.count = m_ParticleCount;
    // Position and inverse weight lie side by side in each particle, so both streams are read from
    // the one array with the particle's size as stride.
    desc.points.stride = sizeof(physx::PxClothParticle);
    desc.points.data = &particles[0].pos;
    desc.invMasses.count = m_ParticleCount;
    desc.invMasses.stride = sizeof(physx::PxClothParticle);
    desc.invMasses.data = &particles[0].invWeight;
    desc.triangles.count = static_cast<uint32_t>(m_Triangles.size() / 3);
    desc.triangles.stride = 3 * sizeof(uint16_t);
    desc.triangles.data = m_Triangles.data();
    desc.flags = 2;
    // The particles are in the root's frame, so gravity must be turned into it for the fabric to
    // tell vertical from horizontal threads. For a root turned 180 degrees about z, gravity
    // (0,-9.81,0) becomes (0,9.81,0).
    const Vector3f down = RotateVectorByQuat(Inverse(root->GetRotation()), gravity);
    physx::PxClothFabric* fabric = physx::PxClothFabricCreate(*physics, desc, ToKit(down), true);
    if (fabric == nullptr)
    {
        LogMessage("Cannot initialize Cloth: Could not create PhysX PxClothFabric", 0, "", __LINE__, kLogModeError,
                   GetInstanceID());
        return;
    }
    m_KitCloth = physics->createCloth(physx::PxTransform(physx::PxVec3(0, 0, 0)), *fabric, particles.data(), 0);
    if (m_KitCloth == nullptr)
    {
        // No cloth holds the fabric yet, so ReleaseKitCloth could not find it later.
        fabric->release();
        return;
    }
    SetUpColliders();
    m_KitCloth->userData = this;
    m_ClothScene->addActor(*m_KitCloth);
    m_OutPositions = m_OutNormals = nullptr;
    m_OutStride = 0;
    ReadBounds();
    // Comes last because the setters act only on an existing cloth, the tethers need
    // m_HasFixedParticles and the virtual particles are built from m_Triangles.
    ApplySettings();
}

// Sums the unnormalised cross products at each corner, so larger triangles weigh more: one with
// legs 2 and 1 at a right angle adds a vector of length 2, one with legs 1 and 1 a vector of
// length 1. The sums are then brought to unit length.
void Cloth::ComputeParticleNormals()
{
    m_Normals.assign(m_Positions.size(), Vector3f(0, 0, 0));
    for (size_t t = 0; t + 3 <= m_Triangles.size(); t += 3)
    {
        const uint16_t a = m_Triangles[t], b = m_Triangles[t + 1], c = m_Triangles[t + 2];
        if (a >= m_Positions.size() || b >= m_Positions.size() || c >= m_Positions.size())
            continue;
        const Vector3f n = Cross(m_Positions[b] - m_Positions[a], m_Positions[c] - m_Positions[a]);
        m_Normals[a] += n;
        m_Normals[b] += n;
        m_Normals[c] += n;
    }
    for (Vector3f& n : m_Normals)
    {
        const float length = Magnitude(n);
        // A particle in no triangle, or one whose triangles cancel out, gets a zero normal instead
        // of a division by almost nothing.
        n = length > 0.00001f ? n / length : Vector3f(0, 0, 0);
    }
}

// Gives each collider its slots in the kit's sphere list. Distinct spheres come first, then two
// end spheres per capsule collider, the order in which UpdateCollisionSpheres fills them. With 3
// distinct spheres and 2 capsules, the capsules join slots (3,4) and (5,6).
void Cloth::SetUpColliders()
{
    if (m_KitCloth == nullptr)
        return;
    m_UniqueSpheres.clear();
    m_UniqueSpheres.reserve(m_SphereColliders.size() * 2 + m_CapsuleColliders.size());
    std::vector<std::pair<uint32_t, uint32_t>> capsules;
    // Returns the sphere's slot, adding it on first sight, so a sphere used in several pairs is
    // sent once. A missing sphere gives -1.
    auto slotOf = [this](SphereCollider* sphere) -> int {
        if (sphere == nullptr)
            return -1;
        const auto at = std::find(m_UniqueSpheres.begin(), m_UniqueSpheres.end(), sphere->GetInstanceID());
        if (at != m_UniqueSpheres.end())
            return static_cast<int>(at - m_UniqueSpheres.begin());
        m_UniqueSpheres.push_back(sphere->GetInstanceID());
        return static_cast<int>(m_UniqueSpheres.size() - 1);
    };
    for (const auto& [first, second] : m_SphereColliders)
    {
        const int a = slotOf(first.Dereference());
        const int b = slotOf(second.Dereference());
        // Two different spheres are joined into a tapered capsule. With one missing, or the same
        // one twice, the sphere still collides on its own.
        if (a >= 0 && b >= 0 && a != b)
            capsules.emplace_back(a, b);
    }
    uint32_t k = static_cast<uint32_t>(m_UniqueSpheres.size());
    for (const PPtr<CapsuleCollider>& capsule : m_CapsuleColliders)
        if (capsule.Dereference() != nullptr)
        {
            capsules.emplace_back(k, k + 1);
            k += 2;
        }
    UpdateCollisionSpheres();
    // The spheres go in before the capsules, which refer to them by index.
    m_KitCloth->setCollisionSpheres(m_Spheres.data(), static_cast<uint32_t>(m_Spheres.size()));
    for (const auto& [a, b] : capsules)
        m_KitCloth->addCollisionCapsule(a, b);
}

// Rebuilds the sphere list in the cloth's frame from where the colliders are now. It only fills
// m_Spheres; the callers hand it to the kit.
void Cloth::UpdateCollisionSpheres()
{
    m_Spheres.clear();
    SkinnedMeshRenderer* renderer = FindRenderer();
    Transform* root = renderer != nullptr ? RootOf(*renderer) : nullptr;
    Matrix4x4f toCloth;
    toCloth.SetIdentity();
    // Without scale the matrix keeps lengths, so radii can stand unchanged beside the transformed
    // centres.
    if (root != nullptr)
        toCloth = root->GetWorldToLocalMatrixNoScale();
    // Every listed collider keeps its slot: one that no longer resolves is a
    // sphere of radius 0, so the capsules set at set-up still name theirs.
    for (int32_t id : m_UniqueSpheres)
    {
        physx::PxClothCollisionSphere s;
        if (SphereCollider* sphere = PPtr<SphereCollider>(id).Dereference())
        {
            s.pos = ToKit(toCloth.MultiplyPoint3(sphere->GetSphereWorldCenter()));
            s.radius = sphere->ComputeSphereRadius();
        }
        m_Spheres.push_back(s);
    }
    for (const PPtr<CapsuleCollider>& ref : m_CapsuleColliders)
    {
        CapsuleCollider* capsule = ref.Dereference();
        if (capsule == nullptr)
            continue;
        float r = 0, h = 0;
        capsule->ComputeCapsuleGeometry(r, h);
        const ShapePose pose = capsule->GetCapsuleWorldPose();
        // The capsule's axis is x in its pose. With h = 2 the end spheres sit 1 unit either way
        // from the centre.
        for (float end : {h * 0.5f, -h * 0.5f})
        {
            physx::PxClothCollisionSphere s;
            const Vector3f world = pose.position + RotateVectorByQuat(pose.rotation, Vector3f(end, 0, 0));
            s.pos = ToKit(toCloth.MultiplyPoint3(world));
            s.radius = r;
            m_Spheres.push_back(s);
        }
    }
}

// Counts pauses, so each pause needs its matching resume. Without a kit cloth only the count
// changes.
void Cloth::SetPaused(bool paused)
{
    m_PauseCount += paused ? 1 : -1;
    if (m_KitCloth == nullptr)
        return;
    // m_Paused is set only when the pause itself puts the cloth to sleep. A cloth that had already
    // come to rest is therefore not woken when the pause ends.
    if (m_PauseCount != 0 && !m_KitCloth->isSleeping())
    {
        m_Paused = true;
        m_KitCloth->putToSleep();
    }
    else if (m_PauseCount == 0 && m_Paused)
    {
        m_Paused = false;
        m_KitCloth->wakeUp();
    }
}

void Cloth::Cleanup()
{
    ReleaseKitCloth();
    // The renderer is unlinked only if it still points here, so a link to another cloth survives.
    if (SkinnedMeshRenderer* renderer = FindRenderer(); renderer != nullptr && renderer->GetCloth() == this)
        renderer->SetCloth(nullptr);
    m_ParticleCount = 0;
    m_VertexCount = 0;
    // A write-back never reaches a buffer handed over before the clean-up.
    m_OutPositions = m_OutNormals = nullptr;
    m_OutStride = 0;
}

// ---- settings
void Cloth::ApplySettings()
{
    // Each member is passed back through its setter, which clamps it, stores it and pushes it to
    // the kit cloth if there is one. The external and random accelerations and the velocity scale
    // are absent because LateUpdate reads them every time.
    SetBendingStiffness(m_BendingStiffness);
    SetStretchingStiffness(m_StretchingStiffness);
    SetUseTethers(m_UseTethers);
    SetUseGravity(m_UseGravity);
    SetDamping(m_Damping);
    SetWorldAccelerationScale(m_WorldAccelerationScale);
    SetFriction(m_Friction);
    SetCollisionMassScale(m_CollisionMassScale);
    SetUseContinuousCollision(m_UseContinuousCollision);
    SetUseVirtualParticles(m_UseVirtualParticles);
    SetSolverFrequency(m_SolverFrequency);
    SetSleepThreshold(m_SleepThreshold);
}

void Cloth::SetBendingStiffness(float value)
{
    m_BendingStiffness = UnitSetting(value);
    if (m_KitCloth == nullptr)
        return;
    // The config is read first so that only the stiffness changes and its other fields keep their
    // values.
    physx::PxClothStretchConfig config = m_KitCloth->getStretchConfig(physx::PxClothFabricPhaseType::eBENDING);
    config.stiffness = m_BendingStiffness;
    m_KitCloth->setStretchConfig(physx::PxClothFabricPhaseType::eBENDING, config);
}

void Cloth::SetStretchingStiffness(float value)
{
    // Not above 0 is reported and kept at 0.
    if (!(value > 0.0f))
    {
        SettingError("value must be greater than 0");
        value = 0.0f;
    }
    else if (value > 1.0f)
    {
        SettingError("value must be smaller than or equal to 1");
        value = 1.0f;
    }
    m_StretchingStiffness = value;
    if (m_KitCloth == nullptr)
        return;
    for (auto phase : {physx::PxClothFabricPhaseType::eVERTICAL, physx::PxClothFabricPhaseType::eHORIZONTAL})
    {
        physx::PxClothStretchConfig config = m_KitCloth->getStretchConfig(phase);
        config.stiffness = value;
        m_KitCloth->setStretchConfig(phase, config);
    }
}

void Cloth::SetUseTethers(bool value)
{
    m_UseTethers = value;
    if (m_KitCloth == nullptr)
        return;
    physx::PxClothTetherConfig config;
    // Tethers tie free particles to fixed ones, so without a fixed particle they are switched off
    // whatever the setting says. The limit of 1 allows no stretch beyond the rest length.
    config.stiffness = value && m_HasFixedParticles ? 1.0f : 0.0f;
    config.stretchLimit = 1.0f;
    m_KitCloth->setTetherConfig(config);
}

void Cloth::SetUseGravity(bool value)
{
    m_UseGravity = value;
    // The kit's flag disables gravity, hence the negation.
    if (m_KitCloth != nullptr)
        m_KitCloth->setActorFlag(physx::PxActorFlag::eDISABLE_GRAVITY, !value);
}

void Cloth::SetDamping(float value)
{
    m_Damping = UnitSetting(value);
    if (m_KitCloth != nullptr)
        m_KitCloth->setDampingCoefficient(physx::PxVec3(m_Damping, m_Damping, m_Damping));
}

void Cloth::SetWorldAccelerationScale(float value)
{
    m_WorldAccelerationScale = value;
    if (m_KitCloth == nullptr)
        return;
    const physx::PxVec3 scale(value, value, value);
    // One number scales how much of both the linear and the turning acceleration of the cloth's
    // frame reaches the particles. It is not clamped.
    m_KitCloth->setLinearInertiaScale(scale);
    m_KitCloth->setAngularInertiaScale(scale);
}

void Cloth::SetFriction(float value)
{
    m_Friction = UnitSetting(value);
    if (m_KitCloth != nullptr)
        m_KitCloth->setFrictionCoefficient(m_Friction);
}

void Cloth::SetCollisionMassScale(float value)
{
    value = NonNegativeSetting(value);
    m_CollisionMassScale = value;
    if (m_KitCloth != nullptr)
        m_KitCloth->setCollisionMassScale(value);
}

void Cloth::SetUseContinuousCollision(bool value)
{
    m_UseContinuousCollision = value;
    if (m_KitCloth != nullptr)
        m_KitCloth->setClothFlag(physx::PxClothFlag::eSWEPT_CONTACT, value);
}

void Cloth::SetUseVirtualParticles(bool value)
{
    m_UseVirtualParticles = value;
    if (m_KitCloth == nullptr)
        return;
    if (!value)
    {
        m_KitCloth->setVirtualParticles(0, nullptr, 0, nullptr);
        return;
    }
    // Adds one extra collision point at the centre of each triangle. Every point takes four
    // numbers: three particle indices and the index of its weights, 0 for the single entry of one
    // third each. Two triangles give 8 numbers.
    const uint32_t count = static_cast<uint32_t>(m_Triangles.size() / 3);
    std::vector<uint32_t> indices(count * 4);
    for (uint32_t t = 0; t < count; ++t)
    {
        indices[t * 4] = m_Triangles[t * 3];
        indices[t * 4 + 1] = m_Triangles[t * 3 + 1];
        indices[t * 4 + 2] = m_Triangles[t * 3 + 2];
        indices[t * 4 + 3] = 0;
    }
    const physx::PxVec3 third(1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f);
    m_KitCloth->setVirtualParticles(count, indices.data(), 1, &third);
}

void Cloth::SetSolverFrequency(unsigned value)
{
    if (value == 0)
    {
        // 0 is the only unsigned value out of range; it is raised to 1.
        SettingError("value must be greater than or equal to 1");
        value = 1;
    }
    m_SolverFrequency = value;
    if (m_KitCloth != nullptr)
        m_KitCloth->setSolverFrequency(static_cast<float>(value));
}

void Cloth::SetSleepThreshold(float value)
{
    value = NonNegativeSetting(value);
    m_SleepThreshold = value;
    if (m_KitCloth != nullptr)
        m_KitCloth->setSleepLinearVelocity(value);
}

// ---- the frame
void Cloth::UpdateFromSkin(const void* positions, const void* normals, const void*, int stride)
{
    // The positions are taken as coordinates in the cloth's frame without conversion. Both streams
    // share one stride, which must have room for three floats.
    SkinnedMeshRenderer* renderer = FindRenderer();
    if (renderer == nullptr || positions == nullptr || stride < static_cast<int>(3 * sizeof(float)))
        return;
    Mesh* mesh = renderer->GetMesh();
    Mesh* recorded = PPtr<Mesh>(m_Mesh).Dereference();
    // A changed mesh makes particles, remap and coefficients stale, so the cloth is rebuilt. The
    // rebuild can fail, hence the check for a kit cloth after it.
    if (mesh != recorded || (recorded != nullptr && recorded->GetVertexCount() != m_VertexCount))
        Initialize();
    if (m_KitCloth == nullptr)
        return;
    Transform* root = RootOf(*renderer);
    if (root == nullptr)
        return;
    const physx::PxTransform pose = ToKit(root->GetPosition(), root->GetRotation());
    // The target is reached over the next step, so the frame's movement acts on the particles as
    // inertia, unlike the direct pose set in the teleport below.
    m_KitCloth->setTargetPose(pose);

    const uint8_t* in = static_cast<const uint8_t*>(positions);
    auto skinned = [in, stride](uint32_t i) {
        Vector3f v;
        std::memcpy(&v, in + static_cast<size_t>(i) * stride, sizeof(v));
        return v;
    };
    // Snaps the cloth to the skin, once after enabling and on every update while the world is not
    // playing.
    if (m_TeleportPending || !IsWorldPlaying())
    {
        m_TeleportPending = false;
        std::vector<physx::PxClothParticle> copy;
        // The particles are copied first so that they keep their inverse weights. If the lock
        // fails the copy stays empty, the size test fails and only the pose is set.
        if (physx::PxClothParticleData* data = m_KitCloth->lockParticleData())
        {
            copy.assign(data->particles, data->particles + m_ParticleCount);
            data->unlock();
        }
        if (copy.size() == m_ParticleCount)
        {
            for (uint32_t i = 0; i < m_VertexCount; ++i)
                copy[m_Remap[i]].pos = ToKit(skinned(i));
            // Current and previous positions are the same array, which leaves the particles
            // without velocity.
            m_KitCloth->setParticles(copy.data(), copy.data());
        }
        m_KitCloth->setGlobalPose(pose);
        // Drops the movement towards the target pose, so the jump causes no inertia.
        m_KitCloth->clearInterpolation();
    }

    const Vector3f lossy = root->GetLossyScale();
    // Distances take one factor, the mean of the three axes: a scale of (2,2,5) gives 3, and a
    // maximum distance of 0.5 becomes 1.5.
    const float s = (lossy.x + lossy.y + lossy.z) / 3.0f;
    std::vector<physx::PxClothParticleMotionConstraint> motion(m_ParticleCount);
    bool limited = false;
    for (uint32_t i = 0; i < m_VertexCount; ++i)
    {
        const uint16_t p = m_Remap[i];
        const float m = m_Coefficients[p].maxDistance;
        motion[p].pos = ToKit(skinned(i));
        // An unlimited distance is not scaled, since any factor above 1 would overflow it to
        // infinity.
        if (m < kLargestFloat)
        {
            motion[p].radius = m * s;
            limited = true;
        }
        else
            motion[p].radius = m;
    }
    // With no limits and a full blend the constraints are useless work and are removed. During a
    // blend they are set even when all are unlimited, because WriteBackToSkin reads the skinned
    // positions back from them.
    if (limited || m_BlendWeight != 1.0f)
        m_KitCloth->setMotionConstraints(motion.data());
    else if (m_KitCloth->getNbMotionConstraints() != 0)
        m_KitCloth->setMotionConstraints(nullptr);

    bool separated = false;
    if (normals != nullptr)
    {
        const float e = recorded != nullptr ? Magnitude(recorded->GetBounds().GetExtent()) : 0.0f;
        const uint8_t* n = static_cast<const uint8_t*>(normals);
        std::vector<physx::PxClothParticleSeparationConstraint> separation(m_ParticleCount);
        for (uint32_t i = 0; i < m_VertexCount; ++i)
        {
            const uint16_t p = m_Remap[i];
            const float m = m_Coefficients[p].maxDistance;
            const float c = m_Coefficients[p].collisionSphereDistance;
            // Each particle is kept out of a sphere behind its skinned position, so that it cannot
            // sink into the body. At scale 1, with m = 0.5, c = 0.1 and e = 3, d is 1 and b is
            // 1.1: the centre lies 1.1 behind the skin, and the surface 0.1 behind it. Capping d
            // at e stops an unlimited distance from making a giant sphere.
            const float d = std::min(e, 2.0f * m);
            const float b = c + d;
            Vector3f normal;
            std::memcpy(&normal, n + static_cast<size_t>(i) * stride, sizeof(normal));
            const Vector3f centre = FromKit(motion[p].pos);
            // An unlimited c makes b reach the largest float, so this is skipped. If that holds
            // for all particles, separated stays false and the constraints are removed below.
            if (b < kLargestFloat)
            {
                separation[p].pos = ToKit(centre - normal * b);
                separation[p].radius = d * s;
                separated = true;
            }
            else
            {
                separation[p].pos = ToKit(centre);
                separation[p].radius = d;
            }
        }
        if (separated)
            m_KitCloth->setSeparationConstraints(separation.data());
    }
    if (!separated && m_KitCloth->getNbSeparationConstraints() != 0)
        m_KitCloth->setSeparationConstraints(nullptr);

    // The input buffer is also the output, so the const is cast away. It must stay valid until
    // WriteBackToSkin or Cleanup drops the pointers.
    m_OutPositions = const_cast<uint8_t*>(in);
    m_OutNormals = const_cast<uint8_t*>(static_cast<const uint8_t*>(normals));
    m_OutStride = stride;

    UpdateCollisionSpheres();
    // Only positions and radii are renewed; the capsules from SetUpColliders refer to the same
    // slots.
    if (!m_Spheres.empty())
        m_KitCloth->setCollisionSpheres(m_Spheres.data(), static_cast<uint32_t>(m_Spheres.size()));
}

// Does nothing unless UpdateFromSkin has handed over a buffer since the last write-back.
void Cloth::WriteBackToSkin()
{
    if (m_OutPositions == nullptr || m_KitCloth == nullptr)
        return;
    physx::PxClothParticleData* data = m_KitCloth->lockParticleData();
    if (data == nullptr)
        return;
    auto out = [this](uint8_t* stream, uint32_t i, const Vector3f& v) {
        std::memcpy(stream + static_cast<size_t>(i) * m_OutStride, &v, sizeof(v));
    };
    const float w = m_BlendWeight;
    std::vector<physx::PxClothParticleMotionConstraint> motion;
    // The motion constraints still hold the skinned positions of the last update, the other end of
    // the blend. If they cannot be read, the particles are written unblended.
    if (w != 1.0f && m_KitCloth->getNbMotionConstraints() != 0)
    {
        motion.resize(m_ParticleCount);
        if (!m_KitCloth->getMotionConstraints(motion.data()))
            motion.clear();
    }
    for (uint32_t i = 0; i < m_VertexCount; ++i)
    {
        const uint16_t p = m_Remap[i];
        Vector3f v = FromKit(data->particles[p].pos);
        // With w = 0.25, a particle at 4 and a skinned position of 0 give 1.
        if (!motion.empty())
            v = v * w + FromKit(motion[p].pos) * (1.0f - w);
        // The blended position is stored so that the normals computed below fit the shape written
        // out, not the raw simulation.
        m_Positions[p] = v;
        out(m_OutPositions, i, v);
    }
    if (m_OutNormals != nullptr)
    {
        ComputeParticleNormals();
        for (uint32_t i = 0; i < m_VertexCount; ++i)
            out(m_OutNormals, i, m_Normals[m_Remap[i]]);
    }
    data->unlock();
    ReadBounds();
    // The renderer's buffer is its own again until the next update hands it over.
    m_OutPositions = m_OutNormals = nullptr;
    m_OutStride = 0;
}

void Cloth::LateUpdate()
{
    if (m_KitCloth != nullptr)
    {
        const float u1 = ClothRandomUnit(), u2 = ClothRandomUnit(), u3 = ClothRandomUnit();
        const Vector3f& r = m_RandomAcceleration;
        // Each random part is r * (1 - 2u), evenly spread from -r to r: r = 4 and u = 0.25 give 2.
        Vector3f acc = m_ExternalAcceleration +
                       Vector3f(r.x * (1 - u1) - r.x * u1, r.y * (1 - u2) - r.y * u2, r.z * (1 - u3) - r.z * u3);
        if (SkinnedMeshRenderer* renderer = FindRenderer())
            if (Transform* root = RootOf(*renderer))
            {
                const Vector3f at = root->GetPosition();
                // Movement of the root acts as wind against it, growing with the square of the
                // speed. A root that moved 0.1 along x in 0.02 seconds gives v = -5, and at a
                // scale of 0.5 adds -12.5. A cloth with no fixed particle does not hang from the
                // root and gets none.
                if (m_HasFixedParticles)
                {
                    const TimeManager* time = GetTimeManagerPtr();
                    const Vector3f v = (m_PreviousRootPosition - at) * (time != nullptr ? time->GetInvDeltaTime() : 0.0f);
                    acc += v * Magnitude(v) * m_WorldVelocityScale;
                }
                // Recorded even when no wind is added, so the next difference covers one frame
                // only.
                m_PreviousRootPosition = at;
            }
        m_KitCloth->setExternalAcceleration(ToKit(acc));
    }
    if (m_BlendWeight != m_TargetBlendWeight)
    {
        // Avoids a division by zero and makes the change at once.
        if (m_BlendTime == 0.0f)
            m_BlendWeight = m_TargetBlendWeight;
        else
        {
            const TimeManager* time = GetTimeManagerPtr();
            const float step = (time != nullptr ? time->GetDeltaTime() : 0.0f) / m_BlendTime;
            // Stops exactly on the target, which lets the inequality above end the blend. With a
            // blend time of 0.1 and frames of 0.02 seconds, each step is 0.2 and the fade takes
            // about 5 frames.
            m_BlendWeight = m_BlendWeight < m_TargetBlendWeight ? std::min(m_BlendWeight + step, m_TargetBlendWeight)
                                                                : std::max(m_BlendWeight - step, m_TargetBlendWeight);
        }
        // A fade to 0 ends by disabling the component, so the cloth keeps running until it is
        // fully blended out.
        if (m_BlendWeight == 0.0f && m_TargetBlendWeight == 0.0f)
            SetEnabled(false);
    }
    if (m_KitCloth != nullptr && m_WakeRequest && !m_Paused)
        m_KitCloth->wakeUp();
    // The request lasts for one LateUpdate and is dropped even if a pause kept it from waking the
    // cloth.
    m_WakeRequest = false;
}

void RegisterClothClass()
{
    ReplacePlaceholderClass(Cloth::kClassID, &RegisterClass_Cloth);
}
