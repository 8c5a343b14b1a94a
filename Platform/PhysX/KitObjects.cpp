// The kit's foundation, physics object, materials, actors and shapes over Bullet.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCompoundCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>

#include "Platform/PhysX/KitInternal.h"
#include "Platform/Prefetch.h"

#include "Platform/Sanitizers/AddressSanitizerOn.h"

#if ORVEX_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#define PX_KIT_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define PX_KIT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
// Both arguments are still evaluated and cast to void, so a build without the sanitizer gets no
// unused-value warnings and a call remains a plain statement.
#define PX_KIT_POISON(p, n) ((void)(p), (void)(n))
#define PX_KIT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace physx
{
namespace
{
// Holds references to the caller's allocator and error callbacks, so both must outlive the
// foundation. The level is atomic, so it can be changed while other threads report errors.
class Foundation final : public PxFoundation
{
public:
    Foundation(PxAllocatorCallback& allocator, PxErrorCallback& errors) : allocator(allocator), errors(errors) {}
    void release() override;
    void setErrorLevel(PxErrorCode::Enum mask) override { level.store(mask); }
    PxErrorCode::Enum getErrorLevel() const override { return level.load(); }
    PxErrorCallback& getErrorCallback() override { return errors; }
    PxAllocatorCallback& allocator;
    PxErrorCallback& errors;
    std::atomic<PxErrorCode::Enum> level{PxErrorCode::eMASK_ALL};
};

// The one live foundation, or null. Allocate and Report look it up on each call, so both also work
// before it is created and after it is released: memory then comes from the C heap and messages
// are dropped.
Foundation* g_Foundation = nullptr;
// One-shot switches: the next create call fails and clears its switch, so the call after that can
// succeed again.
bool g_FailNextFoundation = false;
bool g_FailNextPhysics = false;

class Physics;
// The one live physics object. Material::Drop uses it to find the material list and leaves the
// list alone when this is null.
Physics* g_Physics = nullptr;

class Physics final : public PxPhysics
{
public:
    Physics(PxFoundation& foundation, const PxTolerancesScale& scale) : foundation(foundation), scale(scale) {}
    void release() override;
    PxFoundation& getFoundation() override { return foundation; }
    const PxTolerancesScale& getTolerancesScale() const override { return scale; }
    PxScene* createScene(const PxSceneDesc& desc) override;
    uint32_t getNbScenes() const override { return sceneCount; }
    PxRigidStatic* createRigidStatic(const PxTransform& pose) override;
    PxRigidDynamic* createRigidDynamic(const PxTransform& pose) override;
    PxMaterial* createMaterial(float staticFriction, float dynamicFriction, float restitution) override;
    uint32_t getNbMaterials() const override { return static_cast<uint32_t>(materials.size()); }
    uint32_t getMaterials(PxMaterial** buffer, uint32_t size, uint32_t start) const override;
    PxConvexMesh* createConvexMesh(PxInputStream& stream) override { return kit::ReadConvexMesh(stream); }
    PxTriangleMesh* createTriangleMesh(PxInputStream& stream) override { return kit::ReadTriangleMesh(stream); }
    PxHeightField* createHeightField(const PxHeightFieldDesc& desc) override { return kit::CreateHeightField(desc); }
    PxCloth* createCloth(const PxTransform& pose, PxClothFabric& fabric, const PxClothParticle* particles,
                         uint32_t flags) override
    {
        return kit::CreateCloth(pose, fabric, particles, flags);
    }

    PxFoundation& foundation;
    PxTolerancesScale scale;
    // Holds each material until its last reference goes, not just until release() is called on it.
    // A released material that a shape still uses is therefore still counted and listed.
    std::vector<kit::Material*> materials;
    uint32_t sceneCount = 0;
};

// Keeps its own copy of the parameters and has no link to the physics object, so it can be created
// and released independently of it.
class Cooking final : public PxCooking
{
public:
    explicit Cooking(const PxCookingParams& params) : params(params) {}
    void release() override { delete this; }
    const PxCookingParams& getParams() const override { return params; }
    void setParams(const PxCookingParams& value) override { params = value; }
    bool cookConvexMesh(const PxConvexMeshDesc& desc, PxOutputStream& stream) override
    {
        return kit::CookConvex(desc, stream);
    }
    bool cookTriangleMesh(const PxTriangleMeshDesc& desc, PxOutputStream& stream) override
    {
        return kit::CookTriangles(desc, stream);
    }
    PxCookingParams params;
};

}  // namespace

// The low bits give the kind of actor: 0 for static, 1 for dynamic, 2 for kinematic. A shape
// without an actor counts as static. The trigger bit is added on top, so a trigger on a kinematic
// actor yields 2 combined with that bit.
PxFilterObjectAttributes kit::AttributesOf(const kit::Shape& shape)
{
    PxFilterObjectAttributes attributes = 0;
    if (shape.actor != nullptr && shape.actor->dynamic)
        attributes = (static_cast<const kit::RigidDynamic&>(shape.actor->owner).IsKinematic()) ? 2u : 1u;
    if (shape.flags & PxShapeFlag::eTRIGGER_SHAPE)
        attributes |= PxFilterObjectFlagTrigger;
    return attributes;
}

namespace
{

// The pair filter at the level of single shapes: Bullet asks it for every
// pair of compound children before it makes contacts for them.

bool ChildPairSolves(const btCollisionShape* a, const btCollisionShape* b)
{
    // A trigger's own object makes contacts only to be reported (it has no response).
    const auto* shapeA = static_cast<const kit::Shape*>(a->getUserPointer());
    const auto* shapeB = static_cast<const kit::Shape*>(b->getUserPointer());
    if (shapeA == nullptr || shapeB == nullptr || shapeA->actor == nullptr)
        return true;
    const kit::Scene* scene = shapeA->actor->scene;
    if (scene == nullptr || scene->filterShader == nullptr)
        return true;
    uint16_t pairFlags = 0;
    // FilterPair fills in pairFlags, which starts at zero, so a filter that sets nothing for two
    // ordinary shapes yields no contacts.
    const uint32_t result = scene->FilterPair(*shapeA, *shapeB, pairFlags);
    if (result & (PxFilterFlag::eKILL | PxFilterFlag::eSUPPRESS))
        return false;
    // This has to come before the solve test: a trigger pair normally lacks the solve flag, and
    // refusing it here would mean its overlap is never found.
    if ((shapeA->flags | shapeB->flags) & PxShapeFlag::eTRIGGER_SHAPE)
        return true;
    return (pairFlags & PxPairFlag::eSOLVE_CONTACT) != 0;
}

// PhysX's rule: of the two combine modes the larger one applies; a mode
// outside the four averages.
float Combine(int modeA, int modeB, float a, float b)
{
    int mode = std::max(modeA, modeB);
    if (modeA < 0 || modeA > 3 || modeB < 0 || modeB > 3)
        mode = PxCombineMode::eAVERAGE;
    switch (mode)
    {
    case PxCombineMode::eMIN: return std::min(a, b);
    case PxCombineMode::eMULTIPLY: return a * b;
    case PxCombineMode::eMAX: return std::max(a, b);
    default: return 0.5f * (a + b);
    }
}

// Bullet calls this for a new contact point when one of the objects carries the custom material
// flag, which the ActorCore constructor sets on its body. The wrappers hold the single child
// shapes, not the compounds, so each point gets the materials of the two shapes that really touch.
bool ContactAdded(btManifoldPoint& point, const btCollisionObjectWrapper* wrap0, int, int,
                  const btCollisionObjectWrapper* wrap1, int, int)
{
    const auto* shape0 = static_cast<const kit::Shape*>(wrap0->getCollisionShape()->getUserPointer());
    const auto* shape1 = static_cast<const kit::Shape*>(wrap1->getCollisionShape()->getUserPointer());
    if (shape0 == nullptr || shape1 == nullptr || shape0->material == nullptr || shape1->material == nullptr)
        return true;
    const kit::Material& m0 = *shape0->material;
    const kit::Material& m1 = *shape1->material;
    // Bullet's contact point takes one friction value here, and the dynamic one of each material
    // is used. Because the values are read afresh for a new point, changing a material needs no
    // rebuild of the shapes.
    point.m_combinedFriction = Combine(m0.frictionCombine, m1.frictionCombine, m0.dynamicFriction, m1.dynamicFriction);
    point.m_combinedRestitution =
        Combine(m0.restitutionCombine, m1.restitutionCombine, m0.restitution, m1.restitution);
    return true;
}

// Serves only to divide a body's mass between its shapes, so the ratios matter more than the exact
// values.
float Volume(const PxGeometryHolder& geometry)
{
    PxGeometryHolder g = geometry;
    switch (g.getType())
    {
    // Half extents of 1, 2 and 3 give 8 * 6 = 48, since each side is twice its half extent.
    case PxGeometryType::eBOX: return 8.0f * g.box().halfExtents.x * g.box().halfExtents.y * g.box().halfExtents.z;
    case PxGeometryType::eSPHERE: return 4.18879020f * g.sphere().radius * g.sphere().radius * g.sphere().radius;
    case PxGeometryType::eCAPSULE:
    {
        // A cylinder of length 2 * halfHeight plus two half spheres that make one whole. Radius 1
        // and half height 1 give about 6.28 + 4.19 = 10.47.
        const float r = g.capsule().radius;
        return 3.14159265f * r * r * 2.0f * g.capsule().halfHeight + 4.18879020f * r * r * r;
    }
    case PxGeometryType::eCONVEXMESH:
    {
        // The hull's box: the share of the body's mass, not its exact volume.
        const PxBounds3 b = g.convexMesh().convexMesh->getLocalBounds();
        const PxVec3& s = g.convexMesh().scale.scale;
        // The absolute value keeps the volume positive when a mirroring scale has a negative
        // factor.
        return std::fabs((b.maximum.x - b.minimum.x) * s.x * (b.maximum.y - b.minimum.y) * s.y *
                         (b.maximum.z - b.minimum.z) * s.z);
    }
    // Triangle meshes and height fields end up here with no volume.
    default: return 0.0f;
    }
}

// The check must go through the concrete type, since each geometry has its own isValid. An unknown
// type is refused, so storeAny does not get to replace it with a default box when a shape is made.
bool ValidGeometry(const PxGeometry& geometry)
{
    switch (geometry.getType())
    {
    case PxGeometryType::eBOX: return static_cast<const PxBoxGeometry&>(geometry).isValid();
    case PxGeometryType::eSPHERE: return static_cast<const PxSphereGeometry&>(geometry).isValid();
    case PxGeometryType::eCAPSULE: return static_cast<const PxCapsuleGeometry&>(geometry).isValid();
    case PxGeometryType::eCONVEXMESH: return static_cast<const PxConvexMeshGeometry&>(geometry).isValid();
    case PxGeometryType::eTRIANGLEMESH: return static_cast<const PxTriangleMeshGeometry&>(geometry).isValid();
    case PxGeometryType::eHEIGHTFIELD: return static_cast<const PxHeightFieldGeometry&>(geometry).isValid();
    default: return false;
    }
}
}  // namespace

// ---- kit helpers
namespace kit
{
namespace
{
// In front of every block: who allocated it (null: malloc), padded to 16 bytes.
struct alignas(16) BlockHeader
{
    PxAllocatorCallback* allocator;
};

// The hook Bullet allocates through. Blocks are aligned to 16 bytes and no further, so a stricter
// request gets null instead of memory that is aligned too weakly.
void* AllocateAligned(size_t size, int alignment)
{
    return alignment <= 16 ? Allocate(size) : nullptr;
}
}  // namespace

// Returns memory behind a hidden header and throws std::bad_alloc on failure, so callers get no
// null. What comes from here must go back through Free, because the pointer handed out is not the
// start of the real block.
void* Allocate(size_t size)
{
    PxAllocatorCallback* allocator = g_Foundation != nullptr ? &g_Foundation->allocator : nullptr;
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding. A
    // request for 20 bytes becomes 36 with the header and is rounded up to 48.
    void* block = allocator != nullptr ? allocator->allocate(size + sizeof(BlockHeader), "kit", __FILE__, __LINE__)
                                       : std::aligned_alloc(16, (size + sizeof(BlockHeader) + 15) & ~size_t(15));
    if (block == nullptr)
        throw std::bad_alloc();
    static_cast<BlockHeader*>(block)->allocator = allocator;
    return static_cast<BlockHeader*>(block) + 1;
}

void Free(void* pointer)
{
    if (pointer == nullptr)
        return;
    // The header decides where the block goes back to, not the current foundation. A block taken
    // before a foundation existed is thus still freed to the C heap later on, and one from an
    // allocator callback needs that callback to be still alive.
    BlockHeader* header = static_cast<BlockHeader*>(pointer) - 1;
    if (header->allocator != nullptr)
        header->allocator->deallocate(header);
    else
        std::free(header);
}

bool IsFinite(float v)
{
    return std::isfinite(v);
}
bool IsFinite(const PxVec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
bool IsFinite(const PxTransform& t)
{
    return IsFinite(t.p) && std::isfinite(t.q.x) && std::isfinite(t.q.y) && std::isfinite(t.q.z) &&
           std::isfinite(t.q.w);
}

// The error level is a bit mask, and a message passes if its code shares a bit with it. The check
// against a missing foundation comes first because both the mask and the callback live there.
void Report(PxErrorCode::Enum code, const char* message, const char* file, int line)
{
    if (g_Foundation == nullptr)
        return;
    if ((static_cast<int>(g_Foundation->getErrorLevel()) & static_cast<int>(code)) == 0)
        return;
    g_Foundation->errors.reportError(code, message, file, line);
}

// ---- materials
void Material::release()
{
    if (released)
        return PX_KIT_ERROR("PxMaterial::release: the material was released already");
    released = true;
    Drop();
}
void Material::Drop()
{
    // fetch_sub returns the count from before, so 1 means this was the last reference. The acquire
    // and release ordering makes writes by other holders visible before the material is deleted.
    if (references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // The list must lose the pointer before the delete, or getMaterials would hand out a dead
    // material. Without a physics object there is no list left to mend.
    if (g_Physics != nullptr)
    {
        auto& list = g_Physics->materials;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    delete this;
}
void Material::setDynamicFriction(float value)
{
    if (!IsFinite(value) || value < 0)
        return PX_KIT_ERROR("PxMaterial::setDynamicFriction: invalid float");
    dynamicFriction = value;
}
void Material::setStaticFriction(float value)
{
    if (!IsFinite(value) || value < 0)
        return PX_KIT_ERROR("PxMaterial::setStaticFriction: invalid float");
    staticFriction = value;
}
void Material::setRestitution(float value)
{
    // Restitution has an upper bound of 1 as well, unlike the frictions, which may exceed 1. The
    // finite test is needed because a NaN would pass each of the comparisons.
    if (!IsFinite(value) || value < 0 || value > 1)
        return PX_KIT_ERROR("PxMaterial::setRestitution: invalid float");
    restitution = value;
}

// ---- actors
ActorCore::ActorCore(PxRigidActor& owner, const PxTransform& pose, bool dynamic)
    : owner(owner), dynamic(dynamic),
      body(btRigidBody::btRigidBodyConstructionInfo(0.0f, nullptr, &empty, btVector3(0, 0, 0)))
{
    // A body's user pointer is the actor, while a trigger object's is its Shape. Code that reads
    // the pointer back has to tell the two apart first, by the trigger tag.
    body.setUserPointer(&owner);
    body.setWorldTransform(ToBt(pose));
    body.setInterpolationWorldTransform(ToBt(pose));
    body.setCollisionFlags(body.getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
}

ActorCore::~ActorCore()
{
    JointsActorGone(*this);
    // The compound is not emptied child by child: its destructor frees its tree at once and reads no child.
    // Shapes made among other actors' lie apart: each is fetched a few shapes ahead.
    constexpr size_t kAhead = 4;
    // The loop owns the shapes and deletes them one by one. The prefetch walks the shape four
    // places ahead in steps of 64 bytes and stops near the end of the list, where there is no such
    // shape.
    for (size_t i = 0; i < shapes.size(); ++i)
    {
        if (i + kAhead < shapes.size())
            for (size_t at = 0; at < sizeof(Shape); at += 64)
                orvex::platform::PrefetchWrite(reinterpret_cast<const char*>(shapes[i + kAhead]) + at);
        shapes[i]->actor = nullptr;
        delete shapes[i];
    }
}

// Bullet keeps the pose of the centre of mass, so the offset is taken off again. With the centre
// at (0, 1, 0) and the unrotated body at (5, 1, 0), the actor is at (5, 0, 0).
PxTransform ActorCore::GetGlobalPose() const
{
    return ToPx(body.getWorldTransform() * ToBt(cmassLocal).inverse());
}

PxShape* ActorCore::CreateShape(const PxGeometry& geometry, PxMaterial& material, uint32_t flags)
{
    if (!ValidGeometry(geometry))
    {
        PX_KIT_ERROR("PxRigidActor::createShape: geometry is not valid");
        return nullptr;
    }
    // The shape made before this one is set up by now: into the compound
    // while it is still in the cache (never while a step reads the compound).
    if (compoundCurrent && appended < shapes.size() && (scene == nullptr || !scene->stepping))
        AppendShapes(shapes.size());
    // The new shape is listed but not yet in the compound. It is added by the next CreateShape
    // call or by RebuildCollision, so creating many shapes in a row appends each one once and does
    // not rebuild the compound each time.
    Shape* shape = new Shape(*this, geometry, material, flags);
    shapes.push_back(shape);
    collisionDirty = true;
    if (scene != nullptr)
    {
        scene->queriesStale = true;
        scene->ShapesMoved();
    }
    return shape;
}

// Removes the shape and deletes it, so the caller's pointer is dead afterwards. Each thing that
// refers to the shape must let go first: the trigger object in the world, the list, the scene and
// the compound.
void ActorCore::DetachShape(PxShape& shape)
{
    auto found = std::find(shapes.begin(), shapes.end(), &shape);
    if (found == shapes.end())
        return PX_KIT_ERROR("PxRigidActor::detachShape: the shape is not attached to this actor");
    Shape& leaving = static_cast<Shape&>(shape);
    if (leaving.trigger != nullptr && leaving.trigger->getBroadphaseHandle() != nullptr && scene != nullptr)
        scene->world->removeCollisionObject(leaving.trigger.get());
    leaving.trigger.reset();
    shapes.erase(found);
    if (scene != nullptr)
        scene->ForgetShape(static_cast<Shape*>(&shape));
    // The compound's children point at the Bullet shape that the delete below destroys, so it is
    // emptied beforehand. This also marks it as not current, which makes RebuildCollision start
    // again from the first shape.
    ClearCompound();
    Shape& ours = static_cast<Shape&>(shape);
    ours.actor = nullptr;
    delete &ours;
    RebuildCollision();
}

// Copies at most size pointers from index start on and returns how many were written. With 5
// shapes, start 3 and size 10 it writes 2; a start past the end gives 0.
uint32_t ActorCore::GetShapes(PxShape** buffer, uint32_t size, uint32_t start) const
{
    uint32_t written = 0;
    for (size_t i = start; i < shapes.size() && written < size; ++i)
        buffer[written++] = shapes[i];
    return written;
}

// Forces a full rebuild of the compound, where ShapeChanged may get by with a later append.
// Queries are marked stale at once, since they can run before the rebuild.
void ActorCore::MarkDirty()
{
    compoundCurrent = false;
    collisionDirty = true;
    if (scene != nullptr)
    {
        scene->queriesStale = true;
        scene->ShapesMoved();
    }
}

void ActorCore::ShapeChanged(const Shape& shape)
{
    // A shape that is not yet in the compound will be added with its newest pose and flags anyway,
    // so only one that is already in there costs a full rebuild.
    if (shape.appended)
        return MarkDirty();
    collisionDirty = true;
    if (scene != nullptr)
    {
        scene->queriesStale = true;
        scene->ShapesMoved();
    }
}

// Children are removed from the back, so no remaining child has to move into a gap. The body may
// go on pointing at the emptied compound until RebuildCollision picks the right shape for it.
void ActorCore::ClearCompound()
{
    compoundCurrent = false;
    while (compound.getNumChildShapes() > 0)
        compound.removeChildShapeByIndex(compound.getNumChildShapes() - 1);
}

void ActorCore::RemoveTriggers()
{
    // Trigger objects are made only while hasTriggers holds, and it is worked
    // out again from every shape whenever it could change to false.
    if (!hasTriggers)
        return;
    for (Shape* shape : shapes)
        if (shape->trigger != nullptr)
        {
            if (shape->trigger->getBroadphaseHandle() != nullptr && scene != nullptr)
                scene->world->removeCollisionObject(shape->trigger.get());
            shape->trigger.reset();
        }
}

// Brings the trigger objects in line with the flags, the scene and the actor's pose: it drops
// those no longer wanted, makes the missing ones and moves the rest. It is called again after each
// rebuild and after an actor in the world is placed by hand.
void ActorCore::PlaceTriggers()
{
    // Most actors have no trigger: nothing to place.
    if (!hasTriggers)
        return;
    const btTransform actorPose = body.getWorldTransform() * ToBt(cmassLocal).inverse();
    for (Shape* shape : shapes)
    {
        const bool wanted = (shape->flags & PxShapeFlag::eTRIGGER_SHAPE) && scene != nullptr;
        if (!wanted)
        {
            if (shape->trigger != nullptr)
            {
                // The world keeps a plain pointer to the object, so it has to be taken out before
                // the reset destroys it. A broadphase handle shows that it is in a world.
                if (shape->trigger->getBroadphaseHandle() != nullptr && scene != nullptr)
                    scene->world->removeCollisionObject(shape->trigger.get());
                shape->trigger.reset();
            }
            continue;
        }
        if (shape->trigger == nullptr)
        {
            shape->trigger.reset(new btCollisionObject());
            shape->trigger->setCollisionShape(shape->Collision());
            shape->trigger->setUserPointer(shape);
            // The tag marks the object as a trigger, so that its user pointer is read as a Shape
            // and not as an actor.
            shape->trigger->setUserIndex(Shape::kTriggerTag);
            shape->trigger->setCollisionFlags(shape->trigger->getCollisionFlags() |
                                              btCollisionObject::CF_NO_CONTACT_RESPONSE);
            // The pose is set before the object is added, because the world works out its
            // broadphase bounds at that moment.
            shape->trigger->setWorldTransform(actorPose * shape->CollisionPose());
            // Triggers meet bodies and static actors, never each other.
            scene->world->addCollisionObject(shape->trigger.get(), btBroadphaseProxy::SensorTrigger,
                                             btBroadphaseProxy::AllFilter & ~btBroadphaseProxy::SensorTrigger);
        }
        else
        {
            shape->trigger->setCollisionShape(shape->Collision());
            shape->trigger->setWorldTransform(actorPose * shape->CollisionPose());
            // Moving the object does not move its bounds, so they are refreshed here for overlaps
            // to be found at the new place.
            if (shape->trigger->getBroadphaseHandle() != nullptr)
                scene->world->updateSingleAabb(shape->trigger.get());
        }
    }
}

// Adds the shapes from index appended up to end and leaves those before it alone, which makes
// repeated calls cheap. It relies on the list growing only at its back while the compound is
// current.
void ActorCore::AppendShapes(size_t end)
{
    // A static actor's centre of mass is its origin: its children go in at
    // their collision poses, and every shape (query-only ones too) takes its
    // world pose for the rays.
    const btTransform toBody = dynamic ? ToBt(cmassLocal).inverse() : btTransform::getIdentity();
    for (; appended < end; ++appended)
    {
        Shape* shape = shapes[appended];
        shape->appended = true;
        // An existing trigger object counts even when the flag has gone, so that PlaceTriggers
        // still runs and removes it.
        if ((shape->flags & PxShapeFlag::eTRIGGER_SHAPE) || shape->trigger != nullptr)
            hasTriggers = true;
        if (!dynamic)
            shape->UpdateStaticWorld();
        if ((shape->flags & PxShapeFlag::eSIMULATION_SHAPE) && !(shape->flags & PxShapeFlag::eTRIGGER_SHAPE))
            compound.addChildShape(dynamic ? toBody * shape->CollisionPose() : shape->CollisionPose(),
                                   shape->Collision());
    }
}

// Brings the compound, the triggers and the body's shape up to date. If the compound is current
// only new shapes are appended; otherwise it is emptied and each shape goes in again, with
// hasTriggers worked out from scratch.
void ActorCore::RebuildCollision()
{
    collisionDirty = false;
    if (!compoundCurrent)
    {
        ClearCompound();
        for (Shape* shape : shapes)
            shape->appended = false;
        appended = 0;
        hasTriggers = false;
        compoundCurrent = true;
    }
    AppendShapes(shapes.size());
    if (scene != nullptr)
        PlaceTriggers();
    // An actor with no simulation shape, such as one with only triggers or query shapes, gets the
    // empty shape and so collides with nothing.
    btCollisionShape* wanted = compound.getNumChildShapes() > 0 ? static_cast<btCollisionShape*>(&compound)
                                                                 : static_cast<btCollisionShape*>(&empty);
    if (body.getCollisionShape() == wanted)
    {
        // The continuous detection's sphere follows the shapes.
        if (dynamic)
            static_cast<RigidDynamic&>(owner).UpdateContinuous();
        // The same compound with other children: queries before the next
        // step (which refreshes every body's bounds) see its bounds now.
        if (body.isInWorld() && scene != nullptr)
            scene->world->updateSingleAabb(&body);
        return;
    }
    btDiscreteDynamicsWorld* world = body.isInWorld() && scene != nullptr ? scene->world.get() : nullptr;
    // A new shape object needs a new broadphase entry and new pair algorithms.
    if (world != nullptr)
        world->removeRigidBody(&body);
    body.setCollisionShape(wanted);
    if (world != nullptr)
    {
        world->addRigidBody(&body);
        // Adding a body to a Bullet world can overwrite its gravity with the world's, so the
        // actor's own properties are applied after the add and not before.
        if (dynamic)
            static_cast<RigidDynamic&>(owner).ApplyBodyProperties();
    }
    if (dynamic)
        static_cast<RigidDynamic&>(owner).UpdateContinuous();
}

// ---- shapes
namespace
{
// A free list of shape blocks, linked through the blocks themselves and so needing no memory of
// its own. The last block returned is the first one handed out again.
struct ShapePool
{
    // Held for a few instructions, never while calling out: a spin lock.
    std::atomic_flag lock;  // clear from the start
    // Each waiting block's first word holds the next one.
    void* head = nullptr;
};
// Holds the pool's lock for the length of a scope. Acquire on taking and release on clearing make
// the list changes of one thread visible to the next.
class PoolHold
{
public:
    explicit PoolHold(ShapePool& pool) : pool(pool)
    {
        while (pool.lock.test_and_set(std::memory_order_acquire))
            std::this_thread::yield();
    }
    ~PoolHold() { pool.lock.clear(std::memory_order_release); }
    PoolHold(const PoolHold&) = delete;
    PoolHold& operator=(const PoolHold&) = delete;

private:
    ShapePool& pool;
};
ShapePool& Pool()
{
    // Built on first use, which the language makes thread-safe, so shapes can be created
    // regardless of the order in which other globals are set up.
    static ShapePool pool;
    return pool;
}
}  // namespace

// Takes a waiting block if there is one and falls back to Allocate otherwise. The lock's scope has
// ended by then, so the user's allocator callback is not called while the pool is held.
void* Shape::operator new(size_t size)
{
    if (size == sizeof(Shape))
    {
        ShapePool& pool = Pool();
        PoolHold held(pool);
        if (void* block = pool.head)
        {
            pool.head = *static_cast<void**>(block);
            // The block was poisoned when it was returned, so it must be opened up before the
            // constructor writes to it.
            PX_KIT_UNPOISON(block, sizeof(Shape));
            // The waiting blocks have left the cache: the next one is fetched
            // while this shape is made.
            if (pool.head != nullptr)
                for (size_t at = 0; at < sizeof(Shape); at += 64)
                    orvex::platform::PrefetchWrite(static_cast<const char*>(pool.head) + at);
            return block;
        }
    }
    return Allocate(size);
}

// Runs after the destructor and keeps the block for the next shape; nothing goes back to the
// allocator until ReleaseShapeMemory.
void Shape::operator delete(void* pointer)
{
    if (pointer == nullptr)
        return;
    ShapePool& pool = Pool();
    PoolHold held(pool);
    *static_cast<void**>(pointer) = pool.head;
    pool.head = pointer;
    // Out of bounds while it waits, as freed memory would be, but for the
    // link: the leak check does not look into poisoned memory, and a hidden
    // link would report every block behind it as lost.
    PX_KIT_POISON(static_cast<char*>(pointer) + sizeof(void*), sizeof(Shape) - sizeof(void*));
}

// Takes the whole list under the lock and frees it outside, because Free may call the user's
// allocator. Shapes still alive are not affected: their blocks join the pool when they are
// deleted.
void ReleaseShapeMemory()
{
    void* block = nullptr;
    {
        ShapePool& pool = Pool();
        PoolHold held(pool);
        block = pool.head;
        pool.head = nullptr;
    }
    while (block != nullptr)
    {
        // The link lies inside the block, so it is read before the block is freed.
        void* next = *static_cast<void**>(block);
        PX_KIT_UNPOISON(block, sizeof(Shape));
        Free(block);
        block = next;
    }
}

Shape::Shape(ActorCore& actor, const PxGeometry& geometry, PxMaterial& material, uint32_t flags)
    : actor(&actor), flags(flags), material(static_cast<Material*>(&material))
{
    this->material->Acquire();
    // The geometry must be stored first, since MakeCollisionShape builds the Bullet shape from the
    // stored copy and not from the argument.
    this->geometry.storeAny(geometry);
    MakeCollisionShape();
}

Shape::~Shape()
{
    DestroyCollisionShape();
    material->Drop();
}

// The Bullet shape lives either in the shape's own storage or on the heap, and the flag passed
// along says which. The geometry must still be the one the shape was built from, so setGeometry
// calls this before storing the new one.
void Shape::DestroyCollisionShape()
{
    kit::BulletShape held{collision, collisionAllocated};
    kit::DestroyBulletShape(held, geometry);
    collision = nullptr;
    collisionAllocated = false;
}

// An attached shape is deleted by its actor inside DetachShape, a loose one here. In both cases
// the object is gone when this returns.
void Shape::release()
{
    if (actor != nullptr)
        return actor->DetachShape(*this);
    delete this;
}

void Shape::MakeCollisionShape()
{
    kit::BulletShape made = kit::MakeBulletShape(geometry, collisionStorage, sizeof(collisionStorage));
    // Geometry that yields no Bullet shape gets an empty one in the inline storage, so collision
    // is not left null and the user pointer below can be set without a test.
    if (made.shape == nullptr)
        made.shape = ::new (static_cast<void*>(collisionStorage)) btEmptyShape();
    collision = made.shape;
    collisionAllocated = made.allocated;
    collisionOffset = made.offset;
    UpdateCollisionPose();
    // This link is how the filter and contact callbacks get from a Bullet child back to the kit's
    // shape. Each new Bullet shape needs it again.
    collision->setUserPointer(this);
}

// Only the values may change, not the type: a box cannot become a sphere. A refused geometry
// leaves the shape exactly as it was.
void Shape::setGeometry(const PxGeometry& value)
{
    if (value.getType() != geometry.getType() || !ValidGeometry(value))
        return PX_KIT_ERROR("PxShape::setGeometry: geometry is not valid");
    // The compound lets go of the old Bullet shape before it is replaced.
    if (actor != nullptr)
        actor->ClearCompound();
    if (trigger != nullptr && trigger->getBroadphaseHandle() != nullptr && actor != nullptr && actor->scene != nullptr)
        actor->scene->world->removeCollisionObject(trigger.get());
    // The trigger object points at the old Bullet shape, so it goes too. RebuildCollision makes a
    // new one if the flags still ask for it.
    trigger.reset();
    DestroyCollisionShape();
    geometry.storeAny(value);
    MakeCollisionShape();
    if (actor != nullptr)
    {
        actor->MarkDirty();
        actor->RebuildCollision();
    }
}

// Like the other typed getters below, returns false and leaves out untouched when the shape holds
// another type.
bool Shape::getConvexMeshGeometry(PxConvexMeshGeometry& out) const
{
    if (geometry.getType() != PxGeometryType::eCONVEXMESH)
        return false;
    out = PxGeometryHolder(geometry).convexMesh();
    return true;
}

bool Shape::getTriangleMeshGeometry(PxTriangleMeshGeometry& out) const
{
    if (geometry.getType() != PxGeometryType::eTRIANGLEMESH)
        return false;
    out = PxGeometryHolder(geometry).triangleMesh();
    return true;
}

bool Shape::getHeightFieldGeometry(PxHeightFieldGeometry& out) const
{
    if (geometry.getType() != PxGeometryType::eHEIGHTFIELD)
        return false;
    out = PxGeometryHolder(geometry).heightField();
    return true;
}

bool Shape::getBoxGeometry(PxBoxGeometry& out) const
{
    if (geometry.getType() != PxGeometryType::eBOX)
        return false;
    out = PxGeometryHolder(geometry).box();
    return true;
}
bool Shape::getSphereGeometry(PxSphereGeometry& out) const
{
    if (geometry.getType() != PxGeometryType::eSPHERE)
        return false;
    out = PxGeometryHolder(geometry).sphere();
    return true;
}
bool Shape::getCapsuleGeometry(PxCapsuleGeometry& out) const
{
    if (geometry.getType() != PxGeometryType::eCAPSULE)
        return false;
    out = PxGeometryHolder(geometry).capsule();
    return true;
}

void Shape::setLocalPose(const PxTransform& pose)
{
    if (!IsFinite(pose))
        return PX_KIT_ERROR("PxShape::setLocalPose: pose is not valid");
    localPose = pose;
    UpdateCollisionPose();
    if (actor != nullptr)
        actor->ShapeChanged(*this);
}

void Shape::setFlags(uint32_t value)
{
    if ((value & PxShapeFlag::eSIMULATION_SHAPE) && (value & PxShapeFlag::eTRIGGER_SHAPE))
        return PX_KIT_ERROR("PxShape::setFlags: a shape cannot be a simulation shape and a trigger");
    // Setting the same flags again returns early, which spares the actor a full rebuild.
    if (value == flags)
        return;
    flags = value;
    if (actor != nullptr)
        actor->ShapeChanged(*this);
}

// A shape has one material here: the first entry is used and further ones are ignored.
void Shape::setMaterials(PxMaterial* const* materials, uint16_t count)
{
    if (count < 1 || materials == nullptr || materials[0] == nullptr)
        return PX_KIT_ERROR("PxShape::setMaterials: no material");
    Material* given = static_cast<Material*>(materials[0]);
    // The new material is acquired before the old one is dropped. If both are the same and this
    // shape holds the last reference, the other order would delete the material and then keep
    // using it.
    given->Acquire();
    material->Drop();
    material = given;
}

uint16_t Shape::getMaterials(PxMaterial** buffer, uint16_t size) const
{
    if (size < 1 || material == nullptr)
        return 0;
    buffer[0] = material;
    return 1;
}

// ---- static actors
void RigidStatic::release()
{
    // The scene has to let go of the actor while it still exists; the delete then takes its shapes
    // along with the core.
    if (core.scene != nullptr)
        core.scene->removeActor(*this, true);
    delete this;
}
PxScene* RigidStatic::getScene() const
{
    return core.scene;
}
void RigidStatic::setActorFlag(PxActorFlag::Enum flag, bool value)
{
    // Setting ors the bit in and clearing masks it out, so the other flags keep their values.
    core.actorFlags = value ? (core.actorFlags | flag) : (core.actorFlags & ~static_cast<uint32_t>(flag));
}
void RigidStatic::setGlobalPose(const PxTransform& pose, bool)
{
    if (!IsFinite(pose))
        return PX_KIT_ERROR("PxRigidActor::setGlobalPose: pose is not valid");
    core.SetGlobalPose(pose);
}

void ActorCore::SetGlobalPose(const PxTransform& pose)
{
    // The reverse of GetGlobalPose: the centre-of-mass offset is put on before Bullet gets the
    // pose. The interpolation pose is set as well, so the body jumps to the new place instead of
    // appearing to travel there.
    const btTransform world = ToBt(pose) * ToBt(cmassLocal);
    body.setWorldTransform(world);
    body.setInterpolationWorldTransform(world);
    for (Shape* shape : shapes)
        shape->UpdateStaticWorld();
    // Queries between steps see the new place.
    if (scene != nullptr)
        scene->ShapesMoved();
    if (scene != nullptr && body.isInWorld())
    {
        // The body was moved by hand, so its broadphase bounds are refreshed here and its triggers
        // are moved along with it.
        scene->world->updateSingleAabb(&body);
        PlaceTriggers();
    }
}
}  // namespace kit

// ---- task plumbing
void PxLightCpuTask::setContinuation(PxTaskManager& taskManager, PxLightCpuTask* continuation)
{
    mTm = &taskManager;
    mRefCount.store(1);
    if (continuation != nullptr)
        continuation->addReference();
    mCont.store(continuation);
}
void PxLightCpuTask::addReference()
{
    mRefCount.fetch_add(1);
}
void PxLightCpuTask::removeReference()
{
    // fetch_sub returns the old count, so exactly one caller sees 1 and submits the task, even
    // when several threads let go at once.
    if (mRefCount.fetch_sub(1) == 1 && mTm != nullptr)
        mTm->submit(*this);
}
int32_t PxLightCpuTask::getReference() const
{
    return mRefCount.load();
}
void PxLightCpuTask::release()
{
    // The exchange takes the pointer out in one step, so a second release finds null and the
    // continuation loses its reference only once.
    PxLightCpuTask* continuation = mCont.exchange(nullptr);
    if (continuation != nullptr)
        continuation->removeReference();
}

// With a dispatcher the task is handed over and this returns. Without one it runs here on the
// calling thread, and its release may submit the continuation from inside this same call.
void PxTaskManager::submit(PxBaseTask& task)
{
    task.mTm = this;
    if (mDispatcher != nullptr)
        return mDispatcher->submitTask(task);
    task.run();
    task.release();
}

// ---- geometry
bool PxBoxGeometry::isValid() const
{
    // The finite test is there for infinity, which would pass the comparisons; NaN fails them
    // anyway. A box that is flat on one axis is refused too.
    return kit::IsFinite(halfExtents) && halfExtents.x > 0 && halfExtents.y > 0 && halfExtents.z > 0;
}
bool PxSphereGeometry::isValid() const
{
    return std::isfinite(radius) && radius > 0;
}
bool PxHeightFieldGeometry::isValid() const
{
    return heightField != nullptr && std::isfinite(heightScale) && std::isfinite(rowScale) &&
           std::isfinite(columnScale) && heightScale > 0 && rowScale > 0 && columnScale > 0;
}

bool PxCapsuleGeometry::isValid() const
{
    // A half height of 0 is allowed and makes the capsule a sphere, while the radius must be
    // positive.
    return std::isfinite(radius) && std::isfinite(halfHeight) && radius > 0 && halfHeight >= 0;
}

// Copies the geometry as its concrete type, so the caller's object may go away afterwards. Meshes
// and height fields are copied with their pointers only, and an unknown type leaves a default box.
void PxGeometryHolder::storeAny(const PxGeometry& geometry)
{
    switch (geometry.getType())
    {
    case PxGeometryType::eBOX: mBox = static_cast<const PxBoxGeometry&>(geometry); break;
    case PxGeometryType::eSPHERE: mSphere = static_cast<const PxSphereGeometry&>(geometry); break;
    case PxGeometryType::eCAPSULE: mCapsule = static_cast<const PxCapsuleGeometry&>(geometry); break;
    case PxGeometryType::eCONVEXMESH: mConvex = static_cast<const PxConvexMeshGeometry&>(geometry); break;
    case PxGeometryType::eTRIANGLEMESH: mTriangles = static_cast<const PxTriangleMeshGeometry&>(geometry); break;
    case PxGeometryType::eHEIGHTFIELD: mHeightField = static_cast<const PxHeightFieldGeometry&>(geometry); break;
    default: mBox = PxBoxGeometry(); break;
    }
}

// Finds half the size of the world box around the turned geometry, scales it by inflation about
// the centre and returns both corners. An inflation of 1 gives the plain bounds and 1.02 makes
// each side 2 percent longer.
PxBounds3 PxGeometryQuery::getWorldBounds(const PxGeometry& geometry, const PxTransform& pose, float inflation)
{
    const btMatrix3x3 basis(kit::ToBt(pose.q));
    btVector3 extent(0, 0, 0);
    PxGeometryHolder g;
    g.storeAny(geometry);
    switch (geometry.getType())
    {
    // The absolute values of the rotation give the widest reach along each world axis. Half
    // extents (1, 2, 3) turned 90 degrees about z become (2, 1, 3).
    case PxGeometryType::eBOX: extent = basis.absolute() * kit::ToBt(g.box().halfExtents); break;
    case PxGeometryType::eSPHERE: extent = btVector3(1, 1, 1) * g.sphere().radius; break;
    case PxGeometryType::eCAPSULE:
        // The capsule's axis is its local x, which is column 0 of the rotation. Unrotated, with
        // half height 2 and radius 0.5, the extent is (2.5, 0.5, 0.5).
        extent = basis.getColumn(0).absolute() * g.capsule().halfHeight +
                 btVector3(1, 1, 1) * g.capsule().radius;
        break;
    case PxGeometryType::eCONVEXMESH:
    case PxGeometryType::eTRIANGLEMESH:
    {
        const bool convex = geometry.getType() == PxGeometryType::eCONVEXMESH;
        const PxMeshScale& scale = convex ? g.convexMesh().scale : g.triangleMesh().scale;
        const void* mesh = convex ? static_cast<const void*>(g.convexMesh().convexMesh)
                                  : static_cast<const void*>(g.triangleMesh().triangleMesh);
        // Without a mesh the extent stays zero, and the result is a single point at the pose.
        if (mesh == nullptr)
            break;
        const PxBounds3 local =
            convex ? g.convexMesh().convexMesh->getLocalBounds() : g.triangleMesh().triangleMesh->getLocalBounds();
        const btVector3 s = kit::ToBt(scale.scale);
        const btVector3 lo = kit::ToBt(local.minimum) * s, hi = kit::ToBt(local.maximum) * s;
        const btVector3 localCentre = (lo + hi) * 0.5f;
        // Meshes return from here on their own, since their box need not be centred on the pose.
        // The inner absolute value is for a negative scale, which swaps lo and hi on that axis.
        extent = basis.absolute() * ((hi - lo) * 0.5f).absolute() * inflation;
        const btVector3 centre = kit::ToBt(pose.p) + basis * localCentre;
        return PxBounds3{kit::ToPx(centre - extent), kit::ToPx(centre + extent)};
    }
    case PxGeometryType::eHEIGHTFIELD:
    {
        const PxHeightFieldGeometry& field = g.heightField();
        const auto* ours = static_cast<const kit::HeightField*>(field.heightField);
        if (ours == nullptr)
            break;
        // A height field starts at its origin and grows along x by rows and along z by columns.
        // Three rows have two gaps between them, so a row scale of 2 makes it 4 long.
        const btVector3 lo(0, ours->lowest * field.heightScale, 0);
        const btVector3 hi(float(ours->rows - 1) * field.rowScale, ours->highest * field.heightScale,
                           float(ours->columns - 1) * field.columnScale);
        extent = basis.absolute() * ((hi - lo) * 0.5f) * inflation;
        const btVector3 centre = kit::ToBt(pose.p) + basis * ((lo + hi) * 0.5f);
        return PxBounds3{kit::ToPx(centre - extent), kit::ToPx(centre + extent)};
    }
    default: break;
    }
    extent *= inflation;
    const btVector3 centre = kit::ToBt(pose.p);
    return PxBounds3{kit::ToPx(centre - extent), kit::ToPx(centre + extent)};
}

// ---- foundation and physics
void Foundation::release()
{
    // The waiting shape blocks go back to the allocator that supplied them while the foundation is
    // still in place.
    kit::ReleaseShapeMemory();
    if (g_Foundation == this)
        g_Foundation = nullptr;
    delete this;
}

PxFoundation* PxCreateFoundation(uint32_t version, PxAllocatorCallback& allocator, PxErrorCallback& errorCallback)
{
    // Fails with null when the version differs or a foundation already exists; the caller must
    // release the old one before creating another.
    if (g_FailNextFoundation || version != PX_PHYSICS_VERSION || g_Foundation != nullptr)
    {
        g_FailNextFoundation = false;
        return nullptr;
    }
    g_Foundation = new Foundation(allocator, errorCallback);
    // Bullet's memory is the kit's from here on (blocks remember their allocator).
    static const bool bulletMemory = [] {
        btAlignedAllocSetCustomAligned(&kit::AllocateAligned, &kit::Free);
        return true;
    }();
    (void)bulletMemory;
    return g_Foundation;
}

PxFoundation* PxGetFoundation()
{
    return g_Foundation;
}

PxPhysics* PxCreatePhysics(uint32_t version, PxFoundation& foundation, const PxTolerancesScale& scale, bool, void*)
{
    if (g_FailNextPhysics || version != PX_PHYSICS_VERSION || g_Physics != nullptr)
    {
        g_FailNextPhysics = false;
        return nullptr;
    }
    g_Physics = new Physics(foundation, scale);
    // Single shapes pass the scene's filter; materials combine per contact.
    gCompoundChildShapePairCallback = &ChildPairSolves;
    // These callbacks are global to Bullet and not per scene, which fits the rule of one physics
    // object at a time. Physics::release sets them back to null.
    gCompoundCompoundChildShapePairCallback = &ChildPairSolves;
    gContactAddedCallback = &ContactAdded;
    return g_Physics;
}

void Physics::release()
{
    kit::ReleaseShapeMemory();
    // Every creator's reference goes; a material still held by shapes
    // (parked actors outside any scene) goes with the last of them.
    std::vector<kit::Material*> held;
    // The list is swapped out first because Drop erases from materials, which would upset a loop
    // running over that same list.
    held.swap(materials);
    for (kit::Material* material : held)
        if (!material->released)
        {
            material->released = true;
            material->Drop();
        }
    if (g_Physics == this)
        g_Physics = nullptr;
    gCompoundChildShapePairCallback = nullptr;
    gCompoundCompoundChildShapePairCallback = nullptr;
    gContactAddedCallback = nullptr;
    delete this;
}

PxScene* Physics::createScene(const PxSceneDesc& desc)
{
    if (!desc.isValid())
    {
        PX_KIT_ERROR("PxPhysics::createScene: the scene descriptor is not valid");
        return nullptr;
    }
    ++sceneCount;
    return new kit::Scene(desc);
}

PxRigidStatic* Physics::createRigidStatic(const PxTransform& pose)
{
    if (!kit::IsFinite(pose))
    {
        PX_KIT_ERROR("PxPhysics::createRigidStatic: pose is not valid");
        return nullptr;
    }
    return new kit::RigidStatic(pose);
}

PxRigidDynamic* Physics::createRigidDynamic(const PxTransform& pose)
{
    if (!kit::IsFinite(pose))
    {
        PX_KIT_ERROR("PxPhysics::createRigidDynamic: pose is not valid");
        return nullptr;
    }
    return new kit::RigidDynamic(pose);
}

PxMaterial* Physics::createMaterial(float staticFriction, float dynamicFriction, float restitution)
{
    if (!std::isfinite(staticFriction) || !std::isfinite(dynamicFriction) || !std::isfinite(restitution) ||
        staticFriction < 0 || dynamicFriction < 0 || restitution < 0 || restitution > 1)
    {
        PX_KIT_ERROR("PxPhysics::createMaterial: invalid material values");
        return nullptr;
    }
    // Released materials that shapes still hold count towards this limit as well, since they stay
    // in the list until their last reference goes.
    if (materials.size() >= 65535)
    {
        kit::Report(PxErrorCode::eOUT_OF_MEMORY, "PxPhysics::createMaterial: too many materials", __FILE__,
                    __LINE__);
        return nullptr;
    }
    kit::Material* material = new kit::Material(staticFriction, dynamicFriction, restitution);
    materials.push_back(material);
    return material;
}

uint32_t Physics::getMaterials(PxMaterial** buffer, uint32_t size, uint32_t start) const
{
    uint32_t written = 0;
    for (size_t i = start; i < materials.size() && written < size; ++i)
        buffer[written++] = materials[i];
    return written;
}

PxCooking* PxCreateCooking(uint32_t version, PxFoundation&, const PxCookingParams& params)
{
    if (version != PX_PHYSICS_VERSION)
        return nullptr;
    return new Cooking(params);
}

bool PxInitExtensions(PxPhysics&)
{
    return true;
}
void PxCloseExtensions() {}
bool PxInitVehicleSDK(PxPhysics&, void*)
{
    return true;
}
void PxCloseVehicleSDK() {}

void PxStandInFailNextFoundation()
{
    g_FailNextFoundation = true;
}
void PxStandInFailNextPhysics()
{
    g_FailNextPhysics = true;
}

// The pair's flags depend only on whether either side is a trigger. Filter data is ignored and no
// pair is killed or suppressed.
uint32_t PxDefaultSimulationFilterShader(PxFilterObjectAttributes attributes0, PxFilterData,
                                         PxFilterObjectAttributes attributes1, PxFilterData, uint16_t& pairFlags,
                                         const void*, uint32_t)
{
    if ((attributes0 | attributes1) & PxFilterObjectFlagTrigger)
        pairFlags = PxPairFlag::eTRIGGER_DEFAULT;
    else
        pairFlags = PxPairFlag::eCONTACT_DEFAULT;
    return PxFilterFlag::eDEFAULT;
}

// ---- rigid-body helpers
bool PxRigidBodyExt::setMassAndUpdateInertia(PxRigidBody& body, float mass, const PxVec3* massLocalPose,
                                             bool includeNonSimShapes)
{
    if (!std::isfinite(mass) || mass <= 0)
    {
        PX_KIT_ERROR("PxRigidBodyExt::setMassAndUpdateInertia: mass must be positive");
        return false;
    }
    const kit::ActorCore& core = static_cast<kit::RigidDynamic&>(body).core;
    // A temporary compound without a bounds tree, since only the child poses and inertias are
    // needed. Bullet's compound does not own its children, so the actor's shapes outlive it.
    btCompoundShape compound(false, 0);
    std::vector<float> volumes;
    float total = 0.0f;
    for (const kit::Shape* shape : core.shapes)
    {
        const bool simulates = (shape->flags & PxShapeFlag::eSIMULATION_SHAPE) != 0;
        // A triangle mesh or a height field has no volume to share the mass by.
        const PxGeometryType::Enum type = shape->geometry.getType();
        if ((!simulates && !includeNonSimShapes) || type == PxGeometryType::eTRIANGLEMESH ||
            type == PxGeometryType::eHEIGHTFIELD)
            continue;
        compound.addChildShape(kit::ToBt(shape->localPose), shape->Collision());
        volumes.push_back(Volume(shape->geometry));
        total += volumes.back();
    }
    body.setMass(mass);
    // With no volume to share by, the mass is set but the centre of mass and inertia stay as they
    // were, and the call still succeeds. The test also keeps the division below from dividing by
    // zero.
    if (volumes.empty() || !(total > 0))
        return true;
    std::vector<btScalar> masses;
    for (float volume : volumes)
        masses.push_back(mass * volume / total);
    btTransform principal;
    btVector3 inertia;
    compound.calculatePrincipalAxisTransform(masses.data(), principal, inertia);
    // A given centre replaces only the position; the rotation to the principal axes is kept.
    if (massLocalPose != nullptr)
        principal.setOrigin(kit::ToBt(*massLocalPose));
    body.setCMassLocalPose(kit::ToPx(principal));
    body.setMassSpaceInertiaTensor(kit::ToPx(inertia));
    return true;
}

void PxRigidBodyExt::addLocalForceAtLocalPos(PxRigidBody& body, const PxVec3& force, const PxVec3& position,
                                             PxForceMode::Enum mode, bool wakeup)
{
    const PxTransform pose = body.getGlobalPose();
    const btTransform actor = kit::ToBt(pose);
    // A force is a direction, so it is only rotated, while the point below also takes the actor's
    // translation.
    const btVector3 worldForce = actor.getBasis() * kit::ToBt(force);
    const btVector3 worldPoint = actor * kit::ToBt(position);
    const btVector3 centre = actor * kit::ToBt(body.getCMassLocalPose().p);
    body.addForce(kit::ToPx(worldForce), mode, wakeup);
    // A force away from the centre of mass equals the same force at the centre plus a torque. An
    // arm of (1, 0, 0) and a force of (0, 2, 0) give a torque of (0, 0, 2); a force straight
    // through the centre gives none.
    body.addTorque(kit::ToPx((worldPoint - centre).cross(worldForce)), mode, wakeup);
}
}  // namespace physx
