#pragma once
// The stand-in's objects over Bullet. Private to Platform/PhysX.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "Platform/PhysX/PxPhysicsAPI.h"

namespace physx::kit
{
class ActorCore;
class Scene;
class Shape;
class Joint;

inline btVector3 ToBt(const PxVec3& v)
{
    return btVector3(v.x, v.y, v.z);
}
inline btQuaternion ToBt(const PxQuat& q)
{
    return btQuaternion(q.x, q.y, q.z, q.w);
}
inline btTransform ToBt(const PxTransform& t)
{
    return btTransform(ToBt(t.q), ToBt(t.p));
}
inline PxVec3 ToPx(const btVector3& v)
{
    return PxVec3(v.x(), v.y(), v.z());
}
inline PxQuat ToPx(const btQuaternion& q)
{
    return PxQuat(q.x(), q.y(), q.z(), q.w());
}
inline PxTransform ToPx(const btTransform& t)
{
    return PxTransform(ToPx(t.getOrigin()), ToPx(t.getRotation()));
}

// The kit's memory: the foundation's allocator while there is one (else
// malloc); each block remembers which, so that it is freed by the same.
// Bullet allocates through these too, on any thread.
void* Allocate(size_t size);
void Free(void* pointer);
// Kit objects live in the kit's memory.
struct KitAllocated
{
    static void* operator new(size_t size) { return Allocate(size); }
    static void operator delete(void* pointer) { Free(pointer); }
};

// The filter shader's view of a shape: its actor's kind and the trigger bit.
PxFilterObjectAttributes AttributesOf(const Shape& shape);

bool IsFinite(float v);
bool IsFinite(const PxVec3& v);
bool IsFinite(const PxTransform& t);
// A cloth of the fabric's particles at the pose, or null (reported).
PxCloth* CreateCloth(const PxTransform& pose, PxClothFabric& fabric, const PxClothParticle* particles, uint32_t flags);
// The joints of an actor that leaves its scene stop acting; those of an
// actor released forget it and rest until given actors again (KitJoints.cpp).
void JointsActorLeaves(ActorCore& core);
void JointsActorGone(ActorCore& core);
// Reports through the foundation's error callback when its level lets the code through.
void Report(PxErrorCode::Enum code, const char* message, const char* file, int line);
#define PX_KIT_ERROR(message) ::physx::kit::Report(::physx::PxErrorCode::eINVALID_PARAMETER, message, __FILE__, __LINE__)

// A cooked hull: its points (the Bullet shape of each kit shape is made
// from them with the shape's scale).
class ConvexMesh final : public PxConvexMesh, public KitAllocated
{
public:
    explicit ConvexMesh(std::vector<PxVec3> points);
    void release() override;
    void acquireReference() override { references.fetch_add(1); }
    uint32_t getReferenceCount() const override { return references.load(); }
    uint32_t getNbVertices() const override { return static_cast<uint32_t>(points.size()); }
    const PxVec3* getVertices() const override { return points.data(); }
    PxBounds3 getLocalBounds() const override { return bounds; }

    std::vector<PxVec3> points;
    PxBounds3 bounds;
    std::atomic<uint32_t> references{1};
};

// A cooked triangle mesh: its points, triangles and remap table, and the
// Bullet BVH over them, built once and shared by every shape (each scales it
// through a btScaledBvhTriangleMeshShape of its own).
class TriangleMesh final : public PxTriangleMesh, public KitAllocated
{
public:
    TriangleMesh(std::vector<PxVec3> points, std::vector<uint32_t> triangles, std::vector<uint32_t> remap);
    ~TriangleMesh() override;
    void release() override;
    void acquireReference() override { references.fetch_add(1); }
    uint32_t getReferenceCount() const override { return references.load(); }
    uint32_t getNbVertices() const override { return static_cast<uint32_t>(points.size()); }
    const PxVec3* getVertices() const override { return points.data(); }
    uint32_t getNbTriangles() const override { return static_cast<uint32_t>(remap.size()); }
    const uint32_t* getTriangles() const override { return triangles.data(); }
    const uint32_t* getTrianglesRemap() const override { return remap.data(); }
    PxBounds3 getLocalBounds() const override { return bounds; }

    std::vector<PxVec3> points;
    std::vector<uint32_t> triangles;
    std::vector<uint32_t> remap;
    PxBounds3 bounds;
    std::unique_ptr<btTriangleIndexVertexArray> arrays;
    std::unique_ptr<btBvhTriangleMeshShape> bvh;
    std::atomic<uint32_t> references{1};
};

// A height field: its samples as given, and the heights again in Bullet's
// order (x fastest, rows along x) for the Bullet shapes made over it, which
// read them in place. Reference counted: each shape holds one.
class HeightField final : public PxHeightField, public KitAllocated
{
public:
    HeightField(uint32_t rows, uint32_t columns, std::vector<PxHeightFieldSample> samples, float thickness);
    void release() override;
    void acquireReference() { references.fetch_add(1); }
    uint32_t getNbRows() const override { return rows; }
    uint32_t getNbColumns() const override { return columns; }
    float getHeight(uint32_t row, uint32_t column) const override { return getSample(row, column).height; }
    PxHeightFieldSample getSample(uint32_t row, uint32_t column) const override
    {
        return row < rows && column < columns ? samples[size_t(row) * columns + column] : PxHeightFieldSample();
    }
    float getThickness() const override { return thickness; }
    // The surface's height at (x, z) of the field's frame (its first sample
    // at the origin) with the geometry's scales, and its unit normal facing
    // up, from the cell's triangle as Bullet splits it; false off the field.
    bool SurfaceAt(float x, float z, const PxHeightFieldGeometry& geometry, float& height, btVector3& normal) const;
    uint32_t rows, columns;
    std::vector<PxHeightFieldSample> samples;
    std::vector<short> bulletHeights;
    int16_t lowest = 0, highest = 0;
    // The first sample's tessellation flag: the diagonal of every cell.
    bool tessellated = false;
    float thickness;
    std::atomic<uint32_t> references{1};
};
PxHeightField* CreateHeightField(const PxHeightFieldDesc& desc);

// Convexes against height fields through the thickness test, and against
// triangles with whole faces of points (KitContacts.cpp).
void RegisterContactAlgorithms(btCollisionDispatcher& dispatcher);
// The scene's world: Bullet's discrete world with its continuous detection
// for bodies of every shape (KitContacts.cpp).
btDiscreteDynamicsWorld* CreateWorld(Scene& scene, btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
                                     btConstraintSolver* solver, btCollisionConfiguration* configuration);

// Cooking into the stand-in's format and reading it back.
bool CookConvex(const PxConvexMeshDesc& desc, PxOutputStream& stream);
bool CookTriangles(const PxTriangleMeshDesc& desc, PxOutputStream& stream);
PxConvexMesh* ReadConvexMesh(PxInputStream& stream);
PxTriangleMesh* ReadTriangleMesh(PxInputStream& stream);

// A kit mesh's reference dropped; the last one frees it.
void ReleaseMeshReference(PxConvexMesh* mesh);
void ReleaseMeshReference(PxTriangleMesh* mesh);
void ReleaseMeshReference(PxHeightField* field);

// The Bullet shape of a geometry (mesh shapes take a mesh reference, which
// DestroyBulletShape drops); primitives are built in storage when it is
// given and large enough, else allocated. Null for a type without one.
struct BulletShape
{
    btCollisionShape* shape = nullptr;
    bool allocated = false;
    // Where the Bullet shape's origin sits in the geometry's frame: Bullet
    // centres a height field on its box, the kit puts its first sample at
    // the origin.
    btVector3 offset{0, 0, 0};
};
BulletShape MakeBulletShape(const PxGeometryHolder& geometry, void* storage, size_t storageSize);
void DestroyBulletShape(BulletShape& shape, const PxGeometryHolder& geometry);

// One ray against one Bullet shape at a world pose (from and to in world
// space): the nearest hit's fraction, normal (world, unit) and, for a
// triangle mesh, the cooked triangle.
struct ShapeRayHit
{
    btScalar fraction = 1;
    btVector3 normal{0, 0, 0};
    int triangle = -1;
};
bool RayTestShape(const btCollisionShape& shape, const btTransform& pose, const btVector3& from, const btVector3& to,
                  ShapeRayHit& hit);
// A hit on a cooked triangle of a mesh at a pose and scale: the point's
// barycentric coordinates and the face's world normal facing the ray.
void TriangleHit(const TriangleMesh& mesh, uint32_t triangle, const btTransform& pose, const btVector3& scale,
                 const btVector3& point, const btVector3& direction, float& u, float& v, btVector3& normal);

// Reference counted: its creator holds one and so does every shape using it
// (the step's contacts read it), so that a material released under live
// shapes lasts until the last of them lets go.
class Material final : public PxMaterial, public KitAllocated
{
public:
    Material(float s, float d, float r) : staticFriction(s), dynamicFriction(d), restitution(r) {}
    // Drops the creator's reference.
    void release() override;
    void Acquire() { references.fetch_add(1, std::memory_order_relaxed); }
    // The last reference leaves the physics object's list and frees it (main thread).
    void Drop();
    void setDynamicFriction(float value) override;
    float getDynamicFriction() const override { return dynamicFriction; }
    void setStaticFriction(float value) override;
    float getStaticFriction() const override { return staticFriction; }
    void setRestitution(float value) override;
    float getRestitution() const override { return restitution; }
    void setFrictionCombineMode(PxCombineMode::Enum mode) override { frictionCombine = mode; }
    PxCombineMode::Enum getFrictionCombineMode() const override { return frictionCombine; }
    void setRestitutionCombineMode(PxCombineMode::Enum mode) override { restitutionCombine = mode; }
    PxCombineMode::Enum getRestitutionCombineMode() const override { return restitutionCombine; }
    ~Material() override = default;

    float staticFriction, dynamicFriction, restitution;
    PxCombineMode::Enum frictionCombine = PxCombineMode::eAVERAGE;
    PxCombineMode::Enum restitutionCombine = PxCombineMode::eAVERAGE;
    std::atomic<uint32_t> references{1};
    // Released by its creator (a second release is refused, not a second drop).
    bool released = false;
};

// What static and dynamic actors share: the Bullet body (a static actor is a
// body of mass 0), the compound of its simulation shapes (an empty shape
// while it has none) and its shapes.
class ActorCore
{
public:
    explicit ActorCore(PxRigidActor& owner, const PxTransform& pose, bool dynamic);
    ~ActorCore();
    PxRigidActor& owner;
    const bool dynamic;
    // Held by value: an actor is made and released whenever a collider is
    // switched, and each allocation shows.
    btCompoundShape compound{true, 1};
    btEmptyShape empty;
    btRigidBody body;
    std::vector<Shape*> shapes;
    Scene* scene = nullptr;
    // Where the actor is in its scene's list (removal swaps the last one in).
    size_t sceneIndex = 0;
    uint32_t actorFlags = PxActorFlag::eVISUALIZATION;
    // Shapes, flags or poses changed: the actor is brought up to date before the next step or query.
    bool collisionDirty = true;
    // The compound holds the simulation shapes among shapes[0, appended) at
    // their current poses, so shapes made since are only appended. Each is
    // appended when the next shape is made on the actor (its own setup done,
    // while its memory is still at hand) or when the actor is brought up to
    // date; a change to an appended shape rebuilds the compound whole.
    bool compoundCurrent = false;
    size_t appended = 0;
    // A shape is a trigger or still has a trigger object (worked out when the compound is rebuilt).
    bool hasTriggers = true;
    PxTransform cmassLocal;  // identity for static actors
    // The joints naming this actor (told when it leaves its scene or goes).
    std::vector<Joint*> joints;

    PxTransform GetGlobalPose() const;
    void SetGlobalPose(const PxTransform& pose);
    PxShape* CreateShape(const PxGeometry& geometry, PxMaterial& material, uint32_t flags);
    void DetachShape(PxShape& shape);
    uint32_t GetShapes(PxShape** buffer, uint32_t size, uint32_t start) const;
    // The compound of the simulation shapes, placed relative to the centre of
    // mass, and the trigger shapes' own objects in the world.
    void RebuildCollision();
    // Adds shapes[appended, end) to the compound.
    void AppendShapes(size_t end);
    // The trigger objects to the actor's current pose; in or out of the world.
    void PlaceTriggers();
    void RemoveTriggers();
    // The compound without its children (before a child's Bullet shape changes).
    void ClearCompound();
    // The compound must be rebuilt whole.
    void MarkDirty();
    // A shape's pose or flags changed: only an appended one needs the compound rebuilt.
    void ShapeChanged(const Shape& shape);
};

// Shapes come and go by the thousand (a terrain's trees are made again
// whenever they change): a freed shape's memory is kept for the next shape
// instead of going back to the heap, so the pool holds at most as many as
// were ever alive at once. It goes back when the physics or the foundation
// is released (a block is freed by the allocator that made it).
// Lock order: the pool's lock alone (never held while calling out).
void ReleaseShapeMemory();

class Shape final : public PxShape, public KitAllocated
{
public:
    static void* operator new(size_t size);
    static void operator delete(void* pointer);
    Shape(ActorCore& actor, const PxGeometry& geometry, PxMaterial& material, uint32_t flags);
    ~Shape() override;
    void release() override;
    PxRigidActor* getActor() const override { return actor != nullptr ? &actor->owner : nullptr; }
    PxGeometryType::Enum getGeometryType() const override { return geometry.getType(); }
    PxGeometryHolder getGeometry() const override { return geometry; }
    void setGeometry(const PxGeometry& geometry) override;
    bool getBoxGeometry(PxBoxGeometry& out) const override;
    bool getSphereGeometry(PxSphereGeometry& out) const override;
    bool getCapsuleGeometry(PxCapsuleGeometry& out) const override;
    bool getConvexMeshGeometry(PxConvexMeshGeometry& out) const override;
    bool getTriangleMeshGeometry(PxTriangleMeshGeometry& out) const override;
    bool getHeightFieldGeometry(PxHeightFieldGeometry& out) const override;
    void setLocalPose(const PxTransform& pose) override;
    PxTransform getLocalPose() const override { return localPose; }
    void setFlags(uint32_t value) override;
    uint32_t getFlags() const override { return flags; }
    void setSimulationFilterData(const PxFilterData& data) override { simulationFilter = data; }
    PxFilterData getSimulationFilterData() const override { return simulationFilter; }
    void setQueryFilterData(const PxFilterData& data) override { queryFilter = data; }
    PxFilterData getQueryFilterData() const override { return queryFilter; }
    void setMaterials(PxMaterial* const* materials, uint16_t count) override;
    uint16_t getMaterials(PxMaterial** buffer, uint16_t size) const override;
    void setRestOffset(float offset) override { restOffset = offset; }
    float getRestOffset() const override { return restOffset; }
    void setContactOffset(float offset) override { contactOffset = offset; }
    float getContactOffset() const override { return contactOffset; }

    void MakeCollisionShape();
    btCollisionShape* Collision() const { return collision; }
    // The Bullet shape's pose in the actor: the local pose and the shape's
    // centring offset (kept with them: every ray and contact placement reads it).
    const btTransform& CollisionPose() const { return collisionLocal; }
    // Every caller marks the actor dirty, so its static world pose follows
    // with the compound, once per shape however often the pose was set.
    void UpdateCollisionPose()
    {
        // Only a height field is off centre: a primitive's pose is its local pose, without a product.
        collisionLocal = ToBt(localPose);
        if (!collisionOffset.isZero())
            collisionLocal = collisionLocal * btTransform(btQuaternion::getIdentity(), collisionOffset);
    }
    // A static actor's shape keeps its world collision pose (the actor's pose
    // times the collision pose, the product a query would form), made again
    // when the actor moves and when its compound is rebuilt (which a changed
    // shape asks for before any query): rays read it instead of forming it per ray.
    void UpdateStaticWorld()
    {
        if (actor == nullptr || actor->dynamic)
            return;
        const btTransform& at = actor->body.getWorldTransform();
        // Most static actors are not turned (a terrain's never is): the product is then a sum.
        if (at.getBasis() == btMatrix3x3::getIdentity())
        {
            staticWorld.setBasis(collisionLocal.getBasis());
            staticWorld.setOrigin(at.getOrigin() + collisionLocal.getOrigin());
        }
        else
            staticWorld = at * collisionLocal;
    }
    const btTransform& StaticWorldPose() const { return staticWorld; }
    // A trigger shape overlaps in the world as a collision object of its own
    // without contact response (tagged kTriggerTag, its user pointer the shape).
    static constexpr int kTriggerTag = 0x7452;
    void DestroyCollisionShape();

    // ---- data
    // What a shape's release and its actor's rebuild read lies in its first
    // lines, its Bullet shape right after them: thousands of shapes released
    // together touch as few lines each as can be.
    ActorCore* actor;
    btCollisionShape* collision = nullptr;
    std::unique_ptr<btCollisionObject> trigger;
    uint32_t flags;
    bool collisionAllocated = false;
    // Among the shapes its actor's compound was last built or appended from.
    bool appended = false;
    Material* material;
    float restOffset = 0.0f;
    float contactOffset = 0.02f;
    // A primitive's Bullet shape lives in the kit shape (no allocation of its
    // own); a mesh's is allocated.
    alignas(16) unsigned char collisionStorage[std::max({sizeof(btBoxShape), sizeof(btSphereShape),
                                                         sizeof(btCapsuleShapeX), sizeof(btEmptyShape)})];
    PxGeometryHolder geometry;
    btTransform collisionLocal = btTransform::getIdentity();
    btTransform staticWorld = btTransform::getIdentity();
    PxTransform localPose;
    PxFilterData simulationFilter, queryFilter;
    btVector3 collisionOffset{0, 0, 0};
};

class RigidStatic final : public PxRigidStatic, public KitAllocated
{
public:
    explicit RigidStatic(const PxTransform& pose) : core(*this, pose, false) {}
    void release() override;
    PxActorType::Enum getType() const override { return PxActorType::eRIGID_STATIC; }
    PxScene* getScene() const override;
    void setActorFlag(PxActorFlag::Enum flag, bool value) override;
    uint32_t getActorFlags() const override { return core.actorFlags; }
    PxTransform getGlobalPose() const override { return core.GetGlobalPose(); }
    void setGlobalPose(const PxTransform& pose, bool autowake) override;
    PxShape* createShape(const PxGeometry& g, PxMaterial& m, uint32_t f) override { return core.CreateShape(g, m, f); }
    void detachShape(PxShape& shape, bool) override { core.DetachShape(shape); }
    uint32_t getNbShapes() const override { return static_cast<uint32_t>(core.shapes.size()); }
    uint32_t getShapes(PxShape** b, uint32_t n, uint32_t s) const override { return core.GetShapes(b, n, s); }
    ActorCore core;
};

class RigidDynamic final : public PxRigidDynamic, public KitAllocated
{
public:
    explicit RigidDynamic(const PxTransform& pose);
    void release() override;
    PxActorType::Enum getType() const override { return PxActorType::eRIGID_DYNAMIC; }
    PxScene* getScene() const override;
    void setActorFlag(PxActorFlag::Enum flag, bool value) override;
    uint32_t getActorFlags() const override { return core.actorFlags; }
    PxTransform getGlobalPose() const override { return core.GetGlobalPose(); }
    void setGlobalPose(const PxTransform& pose, bool autowake) override;
    PxShape* createShape(const PxGeometry& g, PxMaterial& m, uint32_t f) override { return core.CreateShape(g, m, f); }
    void detachShape(PxShape& shape, bool wake) override;
    uint32_t getNbShapes() const override { return static_cast<uint32_t>(core.shapes.size()); }
    uint32_t getShapes(PxShape** b, uint32_t n, uint32_t s) const override { return core.GetShapes(b, n, s); }

    void setCMassLocalPose(const PxTransform& pose) override;
    PxTransform getCMassLocalPose() const override { return core.cmassLocal; }
    void setMass(float value) override;
    float getMass() const override { return mass; }
    void setMassSpaceInertiaTensor(const PxVec3& value) override;
    PxVec3 getMassSpaceInertiaTensor() const override { return inertia; }
    PxVec3 getLinearVelocity() const override;
    void setLinearVelocity(const PxVec3& velocity, bool autowake) override;
    PxVec3 getAngularVelocity() const override;
    void setAngularVelocity(const PxVec3& velocity, bool autowake) override;
    void addForce(const PxVec3& force, PxForceMode::Enum mode, bool autowake) override;
    void addTorque(const PxVec3& torque, PxForceMode::Enum mode, bool autowake) override;
    void setRigidBodyFlag(PxRigidBodyFlag::Enum flag, bool value) override;
    uint32_t getRigidBodyFlags() const override { return bodyFlags; }

    void setLinearDamping(float value) override;
    float getLinearDamping() const override { return linearDamping; }
    void setAngularDamping(float value) override;
    float getAngularDamping() const override { return angularDamping; }
    void setSleepThreshold(float value) override { sleepThreshold = value; }
    float getSleepThreshold() const override { return sleepThreshold; }
    void setSolverIterationCounts(uint32_t position, uint32_t velocity) override;
    void getSolverIterationCounts(uint32_t& position, uint32_t& velocity) const override;
    void setKinematicTarget(const PxTransform& destination) override;
    bool getKinematicTarget(PxTransform& target) const override;
    bool isSleeping() const override { return sleeping; }
    void wakeUp() override;
    void putToSleep() override;
    float getWakeCounter() const override { return wakeCounter; }

    bool IsKinematic() const { return (bodyFlags & PxRigidBodyFlag::eKINEMATIC) != 0; }
    // Bullet's continuous detection on or off by the flag: the swept
    // sphere's radius and the motion threshold are the largest sphere about
    // the centre of mass inside the box of its simulation shapes.
    void UpdateContinuous();
    // Mass, inertia, gravity and kinematic flags to the Bullet body.
    void ApplyBodyProperties();
    // Before the step: kinematic targets become motions of the step.
    void PrepareStep(float dt);
    // After the step (on the step's thread): sleep accounting.
    void FinishStep(float dt, float wakeCounterReset);
    void WakeWith(float counter);

    ActorCore core;
    float mass = 1.0f;
    PxVec3 inertia = PxVec3(1, 1, 1);
    uint32_t bodyFlags = 0;
    float linearDamping = 0.0f;
    float angularDamping = 0.05f;
    float sleepThreshold = 0.005f;
    uint32_t positionIterations = 4;
    uint32_t velocityIterations = 1;
    bool hasTarget = false;
    PxTransform target;
    bool sleeping = false;
    float wakeCounter = 0.4f;
    // The pose before the step: a step whose motion overflows goes back to it.
    btTransform beforeStep = btTransform::getIdentity();
    bool overflowed = false;
};

// A scene's step: run on the dispatcher, then its continuation (the caller's completion task).
class StepTask final : public PxLightCpuTask
{
public:
    explicit StepTask(Scene& scene) : scene(scene) {}
    void run() override;
    // Marks the step fetched-ready, then hands on to the continuation: the
    // last touch of the scene by the step's thread.
    void release() override;
    const char* getName() const override { return "Step"; }
    Scene& scene;
    float dt = 0.0f;
};

class Scene final : public PxScene, public KitAllocated
{
public:
    explicit Scene(const PxSceneDesc& desc);
    ~Scene();
    void release() override;
    void addActor(PxActor& actor) override;
    void removeActor(PxActor& actor, bool wakeOnLostTouch) override;
    uint32_t getNbActors(uint32_t types) const override;
    uint32_t getActors(uint32_t types, PxActor** buffer, uint32_t size, uint32_t start) const override;
    void setGravity(const PxVec3& gravity) override;
    PxVec3 getGravity() const override { return gravity; }
    void setBounceThresholdVelocity(float v) override { bounceThreshold = v; }
    float getBounceThresholdVelocity() const override { return bounceThreshold; }
    void setSimulationEventCallback(PxSimulationEventCallback* callback, uint32_t) override { eventCallback = callback; }
    PxSimulationEventCallback* getSimulationEventCallback(uint32_t) const override { return eventCallback; }
    uint32_t getFlags() const override { return flags; }
    void simulate(float dt, PxLightCpuTask* completion, void*, uint32_t, bool) override;
    bool fetchResults(bool block) override;
    PxTaskManager* getTaskManager() const override { return taskManager.get(); }
    bool raycast(const PxVec3& origin, const PxVec3& unitDir, float distance, PxRaycastHit& hit,
                 const PxFilterData& filterData, PxQueryFilterCallback* filter) override;
    uint32_t raycastAll(const PxVec3& origin, const PxVec3& unitDir, float distance, PxRaycastHit* buffer,
                        uint32_t bufferSize, const PxFilterData& filterData, PxQueryFilterCallback* filter) override;

    ActorCore* CoreOf(PxActor& actor);
    // Touching shape pairs from the step's contact manifolds, compared with
    // the last step's: the events their filters asked for go to the callback.
    void ReportContacts();
    // A shape or an actor's shapes leave without a report.
    void ForgetShape(const Shape* shape);
    void ForgetShapesOf(const ActorCore& core);
    template<class Leaving>
    void ForgetPairs(Leaving&& leaving);
    // Trigger pairs that began or ended this step.
    void ReportTriggers();
    // The scene's filter shader on the two shapes (default flags without one).
    uint32_t FilterPair(const Shape& a, const Shape& b, uint16_t& pairFlags) const;
    // A simulation shape of the body's actor and one of the other object's
    // ask the filter for continuous detection (on the step's thread).
    bool AsksContinuous(const btCollisionObject& body, const btCollisionObject& other) const;
    // Wakes the dynamic bodies whose Bullet bodies touch this one.
    void WakeTouching(btRigidBody& body);
    void RunStep(float dt);

    PxSimulationFilterShader filterShader;
    const void* filterData;
    uint32_t filterDataSize;
    PxVec3 gravity;
    float bounceThreshold;
    float wakeCounterReset;
    uint32_t flags;
    PxSimulationEventCallback* eventCallback = nullptr;
    std::unique_ptr<PxTaskManager> taskManager;
    std::vector<PxActor*> actors;
    std::unique_ptr<btDefaultCollisionConfiguration> configuration;
    std::unique_ptr<btCollisionDispatcher> dispatcher;
    std::unique_ptr<btDbvtBroadphase> broadphase;
    std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
    std::unique_ptr<btDiscreteDynamicsWorld> world;
    StepTask stepTask;
    // The shape pairs that touched at the last step (first < second), sorted.
    std::vector<std::pair<const Shape*, const Shape*>> touching;
    // ReportContacts' buffers, kept between steps: this step's touching
    // contact points by pair, and the pairs touching now.
    struct PairPoint
    {
        std::pair<const Shape*, const Shape*> key;
        PxContactPairPoint point;
    };
    std::vector<PairPoint> contactScratch, sortedScratch;
    struct Group
    {
        std::pair<const Shape*, const Shape*> key;
        uint32_t start, count;
    };
    std::vector<Group> groupScratch;
    std::vector<std::pair<const Shape*, const Shape*>> touchingNow;
    std::vector<PxContactPairPoint> pairPoints;
    // (trigger shape, other shape) pairs that overlapped at the last step.
    std::set<std::pair<const Shape*, const Shape*>> overlapping;
    // Set by the step's thread once it is done with the scene; read by fetchResults.
    std::atomic<bool> stepDone{true};
    bool stepping = false;
    // An actor's shapes changed since the collision objects were last built:
    // queries bring them up to date first (main thread, outside a step).
    bool queriesStale = false;
    void RefreshForQueries();
    void raycastTouches(const PxVec3& origin, const PxVec3& unitDir, float distance,
                        PxHitCallback<PxRaycastHit>& callback, const PxFilterData& filterData,
                        PxQueryFilterCallback* filter) override;
    uint32_t overlap(const PxGeometry& geometry, const PxTransform& pose, PxOverlapHit* touches, uint32_t maxTouches,
                     const PxFilterData& filterData, PxQueryFilterCallback* filter, uint32_t queryFlags) override;
    PxBatchQuery* createBatchQuery(const PxBatchQueryDesc& desc) override;
    // Before a step: each joint of this scene's actors acts in the world, or
    // not, as its actors now say. After it: joints over their break force or
    // torque break and are reported.
    void PrepareJoints(float dt);
    void BreakJoints();
    // Cloths are actors of their own kind, kept apart from the bodies and
    // stepped after them (KitCloth.cpp).
    void AddCloth(PxActor& cloth);
    void RemoveCloth(PxActor& cloth);
    void StepCloths(float dt);
    std::vector<PxActor*> cloths;
    std::vector<PxConstraintInfo> brokenJoints;
    // Every query shape along a usable ray that passes the filter, with its
    // nearest hit, as the scene's ray casts see them (defined where used);
    // false for a ray no query answers (zero or not finite, or mid-step).
    template<class Visit>
    bool CastEach(const PxVec3& origin, const PxVec3& unitDir, float distance, const PxFilterData& filterData,
                  PxQueryFilterCallback* filter, Visit&& visit);
    // Something that moves or changes a query shape happened (main thread).
    void ShapesMoved() { snapshotVersion.fetch_add(1, std::memory_order_relaxed); }
    // The overlap queries' snapshot of every query shape's world bounds.
    struct BoundsEntry
    {
        Shape* shape;
        btVector3 minimum, maximum;
        bool dynamic;
    };
    std::vector<BoundsEntry> snapshot;
    std::atomic<uint64_t> snapshotVersion{1};
    uint64_t snapshotBuiltFor = 0;
    // Lock order: snapshotLock alone (never held while calling out).
    std::shared_mutex snapshotLock;
};
}  // namespace physx::kit
