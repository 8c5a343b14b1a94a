#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// The physics kit as the engine calls it: a foundation, a physics object that
// makes scenes, actors and materials, shapes with filter data, a filter
// shader that decides for each candidate pair, a CPU dispatcher the step runs
// its tasks on, and the rigid-body helpers. Only what the engine uses is
// here; the simulation underneath is Bullet (single precision), which only
// this directory's sources include.
//
// Threads: the kit's objects are used from one thread at a time; during a
// step (between simulate and fetchResults) the step's task reads and writes
// the scene on a worker and calls the filter shader there; the caller touches
// the scene only after fetchResults.
namespace physx
{
static constexpr uint32_t PX_PHYSICS_VERSION = 0x03030100;

class PxCloth;
class PxClothFabric;
struct PxClothParticle;

struct PxVec3
{
    float x = 0, y = 0, z = 0;
    PxVec3() = default;
    PxVec3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}
};

struct PxQuat
{
    float x = 0, y = 0, z = 0, w = 1;
    PxQuat() = default;
    PxQuat(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
};

struct PxTransform
{
    PxQuat q;
    PxVec3 p;
    PxTransform() = default;
    PxTransform(const PxVec3& position, const PxQuat& rotation) : q(rotation), p(position) {}
    explicit PxTransform(const PxVec3& position) : p(position) {}
};

struct PxBounds3
{
    PxVec3 minimum, maximum;
};

struct PxTolerancesScale
{
    float length = 1.0f;
    float mass = 1000.0f;
    float speed = 10.0f;
};

struct PxFilterData
{
    uint32_t word0 = 0, word1 = 0, word2 = 0, word3 = 0;
    PxFilterData() = default;
    PxFilterData(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) : word0(w0), word1(w1), word2(w2), word3(w3) {}
};

struct PxErrorCode
{
    enum Enum
    {
        eNO_ERROR = 0,
        eDEBUG_INFO = 1,
        eDEBUG_WARNING = 2,
        eINVALID_PARAMETER = 4,
        eINVALID_OPERATION = 8,
        eOUT_OF_MEMORY = 16,
        eINTERNAL_ERROR = 32,
        eABORT = 64,
        ePERF_WARNING = 128,
        eMASK_ALL = -1
    };
};

// ---- host services
class PxAllocatorCallback
{
public:
    virtual ~PxAllocatorCallback() {}
    // 16-byte aligned.
    virtual void* allocate(size_t size, const char* typeName, const char* filename, int line) = 0;
    virtual void deallocate(void* pointer) = 0;
};

class PxErrorCallback
{
public:
    virtual ~PxErrorCallback() {}
    virtual void reportError(PxErrorCode::Enum code, const char* message, const char* file, int line) = 0;
};

class PxTaskManager;

// A unit of work the kit hands to the dispatcher. Reference counted light
// tasks: the last removeReference hands the task to its task manager, which
// submits it to the dispatcher.
class PxBaseTask
{
public:
    virtual ~PxBaseTask() {}
    virtual void run() = 0;
    virtual const char* getName() const = 0;
    virtual void release() = 0;
    PxTaskManager* getTaskManager() const { return mTm; }

protected:
    PxTaskManager* mTm = nullptr;
    friend class PxTaskManager;
};

// The reference count is atomic: the kit drops references from the step's
// thread while the caller drops its own.
class PxLightCpuTask : public PxBaseTask
{
public:
    // Binds the task to a task manager and an optional continuation (whose
    // reference it holds until released) with reference count 1.
    void setContinuation(PxTaskManager& taskManager, PxLightCpuTask* continuation);
    void addReference();
    // The last reference hands the task to its task manager.
    void removeReference();
    int32_t getReference() const;
    // Runs after run(): drops the continuation's reference.
    void release() override;

protected:
    // Atomic: the task's release (on a worker) takes it while the owner may
    // already bind the task for its next use.
    std::atomic<PxLightCpuTask*> mCont{nullptr};
    std::atomic<int32_t> mRefCount{0};
};

class PxCpuDispatcher
{
public:
    virtual ~PxCpuDispatcher() {}
    virtual void submitTask(PxBaseTask& task) = 0;
    virtual uint32_t getWorkerCount() const = 0;
};

// Hands ready tasks to its dispatcher.
class PxTaskManager
{
public:
    explicit PxTaskManager(PxCpuDispatcher* dispatcher) : mDispatcher(dispatcher) {}
    void submit(PxBaseTask& task);
    PxCpuDispatcher* getCpuDispatcher() const { return mDispatcher; }

private:
    PxCpuDispatcher* mDispatcher;
};

class PxFoundation
{
public:
    virtual ~PxFoundation() {}
    virtual void release() = 0;
    virtual void setErrorLevel(PxErrorCode::Enum mask) = 0;
    virtual PxErrorCode::Enum getErrorLevel() const = 0;
    virtual PxErrorCallback& getErrorCallback() = 0;
};

// ---- geometry
struct PxGeometryType
{
    enum Enum
    {
        eSPHERE = 0,
        ePLANE = 1,
        eCAPSULE = 2,
        eBOX = 3,
        eCONVEXMESH = 4,
        eTRIANGLEMESH = 5,
        eHEIGHTFIELD = 6,
        eINVALID = -1
    };
};

class PxGeometry
{
public:
    PxGeometryType::Enum getType() const { return mType; }

protected:
    explicit PxGeometry(PxGeometryType::Enum type) : mType(type) {}
    PxGeometryType::Enum mType;
};

class PxBoxGeometry : public PxGeometry
{
public:
    PxBoxGeometry() : PxGeometry(PxGeometryType::eBOX) {}
    PxBoxGeometry(float hx, float hy, float hz) : PxGeometry(PxGeometryType::eBOX), halfExtents(hx, hy, hz) {}
    bool isValid() const;
    PxVec3 halfExtents;
};

class PxSphereGeometry : public PxGeometry
{
public:
    PxSphereGeometry() : PxGeometry(PxGeometryType::eSPHERE) {}
    explicit PxSphereGeometry(float r) : PxGeometry(PxGeometryType::eSPHERE), radius(r) {}
    bool isValid() const;
    float radius = 0;
};

// The capsule lies along its local X axis.
class PxCapsuleGeometry : public PxGeometry
{
public:
    PxCapsuleGeometry() : PxGeometry(PxGeometryType::eCAPSULE) {}
    PxCapsuleGeometry(float r, float halfH) : PxGeometry(PxGeometryType::eCAPSULE), radius(r), halfHeight(halfH) {}
    bool isValid() const;
    float radius = 0;
    float halfHeight = 0;
};

// The kit objects an owner releases without knowing their kind.
class PxBase
{
public:
    virtual void release() = 0;

protected:
    virtual ~PxBase() {}
};

// ---- cooked meshes (reference counted: a shape holds a reference while it
// uses one; release drops the owner's)
class PxConvexMesh : public PxBase
{
public:
    virtual void acquireReference() = 0;
    virtual uint32_t getReferenceCount() const = 0;
    // The hull's points (at most 256).
    virtual uint32_t getNbVertices() const = 0;
    virtual const PxVec3* getVertices() const = 0;
    virtual PxBounds3 getLocalBounds() const = 0;

protected:
    virtual ~PxConvexMesh() {}
};

class PxTriangleMesh : public PxBase
{
public:
    virtual void acquireReference() = 0;
    virtual uint32_t getReferenceCount() const = 0;
    virtual uint32_t getNbVertices() const = 0;
    virtual const PxVec3* getVertices() const = 0;
    virtual uint32_t getNbTriangles() const = 0;
    // Three 32-bit vertex indices a triangle.
    virtual const uint32_t* getTriangles() const = 0;
    // For each cooked triangle, the index of the triangle it came from
    // (cooking drops degenerate triangles).
    virtual const uint32_t* getTrianglesRemap() const = 0;
    virtual PxBounds3 getLocalBounds() const = 0;

protected:
    virtual ~PxTriangleMesh() {}
};

// A grid of heights (terrain): rows x columns samples, row-major. Bit 0x80
// of materialIndex0 is the tessellation flag: set, the cells are split from
// sample (row, column) to (row + 1, column + 1); clear, along the other
// diagonal. The stand-in takes the first sample's flag for the whole grid.
struct PxHeightFieldSample
{
    static constexpr uint8_t kTessFlag = 0x80;
    int16_t height = 0;
    uint8_t materialIndex0 = 0;
    uint8_t materialIndex1 = 0;
};

struct PxHeightFieldFormat
{
    enum Enum
    {
        eS16_TM = 1
    };
};

class PxHeightField : public PxBase
{
public:
    virtual uint32_t getNbRows() const = 0;
    virtual uint32_t getNbColumns() const = 0;
    virtual float getHeight(uint32_t row, uint32_t column) const = 0;
    virtual PxHeightFieldSample getSample(uint32_t row, uint32_t column) const = 0;
    // How far under the surface (negative) or over it (positive) the field is solid.
    virtual float getThickness() const = 0;

protected:
    virtual ~PxHeightField() {}
};

// A height field in a shape (reference counted like the meshes: the shape
// holds one while it uses the field, so the owner may release it first).
// Rows run along local x (rowScale apart), columns along z (columnScale
// apart); a sample's height is its value times heightScale.
class PxHeightFieldGeometry : public PxGeometry
{
public:
    PxHeightFieldGeometry() : PxGeometry(PxGeometryType::eHEIGHTFIELD) {}
    PxHeightFieldGeometry(PxHeightField* field, uint32_t flags, float heightScaling, float rowScaling,
                          float columnScaling)
        : PxGeometry(PxGeometryType::eHEIGHTFIELD), heightField(field), heightScale(heightScaling),
          rowScale(rowScaling), columnScale(columnScaling), heightFieldFlags(flags)
    {
    }
    // A field and finite, positive scales.
    bool isValid() const;
    PxHeightField* heightField = nullptr;
    float heightScale = 1.0f;
    float rowScale = 1.0f;
    float columnScale = 1.0f;
    uint32_t heightFieldFlags = 0;
};

// A mesh's scale in the shape; the rotation is kept but only identity is supported.
struct PxMeshScale
{
    PxVec3 scale = PxVec3(1, 1, 1);
    PxQuat rotation;
    PxMeshScale() = default;
    PxMeshScale(const PxVec3& s, const PxQuat& r) : scale(s), rotation(r) {}
    // Finite and non-zero on every axis.
    bool isValid() const;
};

class PxConvexMeshGeometry : public PxGeometry
{
public:
    PxConvexMeshGeometry() : PxGeometry(PxGeometryType::eCONVEXMESH) {}
    PxConvexMeshGeometry(PxConvexMesh* mesh, const PxMeshScale& s)
        : PxGeometry(PxGeometryType::eCONVEXMESH), scale(s), convexMesh(mesh)
    {
    }
    bool isValid() const { return convexMesh != nullptr && scale.isValid(); }
    PxMeshScale scale;
    PxConvexMesh* convexMesh = nullptr;
};

class PxTriangleMeshGeometry : public PxGeometry
{
public:
    PxTriangleMeshGeometry() : PxGeometry(PxGeometryType::eTRIANGLEMESH) {}
    PxTriangleMeshGeometry(PxTriangleMesh* mesh, const PxMeshScale& s, uint32_t flags = 0)
        : PxGeometry(PxGeometryType::eTRIANGLEMESH), scale(s), meshFlags(flags), triangleMesh(mesh)
    {
    }
    bool isValid() const { return triangleMesh != nullptr && scale.isValid(); }
    PxMeshScale scale;
    uint32_t meshFlags = 0;
    PxTriangleMesh* triangleMesh = nullptr;
};

// Any geometry by value.
class PxGeometryHolder
{
public:
    PxGeometryHolder() : mBox() {}
    PxGeometryType::Enum getType() const { return mBox.getType(); }
    PxBoxGeometry& box() { return mBox; }
    PxSphereGeometry& sphere() { return mSphere; }
    PxCapsuleGeometry& capsule() { return mCapsule; }
    PxConvexMeshGeometry& convexMesh() { return mConvex; }
    PxTriangleMeshGeometry& triangleMesh() { return mTriangles; }
    PxHeightFieldGeometry& heightField() { return mHeightField; }
    const PxGeometry& any() const { return mBox; }
    void storeAny(const PxGeometry& geometry);

private:
    union
    {
        PxBoxGeometry mBox;
        PxSphereGeometry mSphere;
        PxCapsuleGeometry mCapsule;
        PxConvexMeshGeometry mConvex;
        PxTriangleMeshGeometry mTriangles;
        PxHeightFieldGeometry mHeightField;
    };
};

struct PxRaycastHit;

struct PxHitFlag
{
    enum Enum
    {
        ePOSITION = 1,
        eNORMAL = 2,
        eDISTANCE = 4,
        eUV = 8
    };
};

struct PxGeometryQuery
{
    // The world bounds of the geometry at the pose, scaled about its centre by inflation.
    static PxBounds3 getWorldBounds(const PxGeometry& geometry, const PxTransform& pose, float inflation = 1.01f);
    // The ray (unit direction) against one geometry at a pose: at most one
    // hit, the nearest within maxDist (0 or 1 written). Reads only the
    // geometry: safe on several threads at once. No hit for a zero or
    // non-finite ray, an invalid geometry or maxHits 0. The hit names no shape.
    static uint32_t raycast(const PxVec3& origin, const PxVec3& unitDir, const PxGeometry& geometry,
                            const PxTransform& pose, float maxDist, uint32_t hitFlags, uint32_t maxHits,
                            PxRaycastHit* rayHits);
};

// ---- materials
struct PxCombineMode
{
    enum Enum
    {
        eAVERAGE = 0,
        eMIN = 1,
        eMULTIPLY = 2,
        eMAX = 3
    };
};

class PxMaterial
{
public:
    virtual void release() = 0;
    virtual void setDynamicFriction(float value) = 0;
    virtual float getDynamicFriction() const = 0;
    virtual void setStaticFriction(float value) = 0;
    virtual float getStaticFriction() const = 0;
    virtual void setRestitution(float value) = 0;
    virtual float getRestitution() const = 0;
    // Outside 0-3 the pair averages.
    virtual void setFrictionCombineMode(PxCombineMode::Enum mode) = 0;
    virtual PxCombineMode::Enum getFrictionCombineMode() const = 0;
    virtual void setRestitutionCombineMode(PxCombineMode::Enum mode) = 0;
    virtual PxCombineMode::Enum getRestitutionCombineMode() const = 0;
    void* userData = nullptr;

protected:
    virtual ~PxMaterial() {}
};

// ---- actors and shapes
struct PxActorType
{
    enum Enum
    {
        eRIGID_STATIC = 0,
        eRIGID_DYNAMIC = 1,
        eCLOTH = 2
    };
};

struct PxActorTypeSelectionFlag
{
    enum Enum
    {
        eRIGID_STATIC = 1,
        eRIGID_DYNAMIC = 2,
        eCLOTH = 32
    };
};

struct PxActorFlag
{
    enum Enum
    {
        eVISUALIZATION = 1,
        eDISABLE_GRAVITY = 2,
        eSEND_SLEEP_NOTIFIES = 4,
        eDISABLE_SIMULATION = 8
    };
};

struct PxRigidBodyFlag
{
    enum Enum
    {
        eKINEMATIC = 1,
        eUSE_KINEMATIC_TARGET_FOR_SCENE_QUERIES = 2,
        eENABLE_CCD = 4
    };
};

struct PxShapeFlag
{
    enum Enum
    {
        eSIMULATION_SHAPE = 1,
        eSCENE_QUERY_SHAPE = 2,
        eTRIGGER_SHAPE = 4,
        eVISUALIZATION = 8
    };
};

struct PxForceMode
{
    enum Enum
    {
        eFORCE = 0,
        eIMPULSE = 1,
        eVELOCITY_CHANGE = 2,
        eACCELERATION = 3
    };
};

class PxScene;
class PxShape;
class PxPhysics;
class PxRigidActor;

class PxActor
{
public:
    virtual void release() = 0;
    virtual PxActorType::Enum getType() const = 0;
    virtual PxScene* getScene() const = 0;
    virtual void setActorFlag(PxActorFlag::Enum flag, bool value) = 0;
    virtual uint32_t getActorFlags() const = 0;
    void* userData = nullptr;

protected:
    virtual ~PxActor() {}
};

class PxRigidActor : public PxActor
{
public:
    virtual PxTransform getGlobalPose() const = 0;
    // Refuses a non-finite pose (reported, nothing changes).
    virtual void setGlobalPose(const PxTransform& pose, bool autowake = true) = 0;
    // A new shape attached to this actor; null (reported) for invalid geometry.
    virtual PxShape* createShape(const PxGeometry& geometry, PxMaterial& material, uint32_t shapeFlags) = 0;
    // Detaches and releases the shape; bodies that touched it wake when asked.
    virtual void detachShape(PxShape& shape, bool wakeOnLostTouch = true) = 0;
    virtual uint32_t getNbShapes() const = 0;
    virtual uint32_t getShapes(PxShape** buffer, uint32_t bufferSize, uint32_t startIndex = 0) const = 0;
};

class PxRigidStatic : public PxRigidActor
{
};

class PxRigidBody : public PxRigidActor
{
public:
    virtual void setCMassLocalPose(const PxTransform& pose) = 0;
    virtual PxTransform getCMassLocalPose() const = 0;
    virtual void setMass(float mass) = 0;
    virtual float getMass() const = 0;
    virtual void setMassSpaceInertiaTensor(const PxVec3& inertia) = 0;
    virtual PxVec3 getMassSpaceInertiaTensor() const = 0;
    virtual PxVec3 getLinearVelocity() const = 0;
    virtual void setLinearVelocity(const PxVec3& velocity, bool autowake = true) = 0;
    virtual PxVec3 getAngularVelocity() const = 0;
    virtual void setAngularVelocity(const PxVec3& velocity, bool autowake = true) = 0;
    virtual void addForce(const PxVec3& force, PxForceMode::Enum mode = PxForceMode::eFORCE, bool autowake = true) = 0;
    virtual void addTorque(const PxVec3& torque, PxForceMode::Enum mode = PxForceMode::eFORCE,
                           bool autowake = true) = 0;
    virtual void setRigidBodyFlag(PxRigidBodyFlag::Enum flag, bool value) = 0;
    virtual uint32_t getRigidBodyFlags() const = 0;
};

class PxRigidDynamic : public PxRigidBody
{
public:
    virtual void setLinearDamping(float damping) = 0;
    virtual float getLinearDamping() const = 0;
    virtual void setAngularDamping(float damping) = 0;
    virtual float getAngularDamping() const = 0;
    virtual void setSleepThreshold(float threshold) = 0;
    virtual float getSleepThreshold() const = 0;
    virtual void setSolverIterationCounts(uint32_t positionIters, uint32_t velocityIters = 1) = 0;
    virtual void getSolverIterationCounts(uint32_t& positionIters, uint32_t& velocityIters) const = 0;
    // Only for a kinematic body in a scene; the next step moves it there.
    virtual void setKinematicTarget(const PxTransform& destination) = 0;
    virtual bool getKinematicTarget(PxTransform& target) const = 0;
    virtual bool isSleeping() const = 0;
    virtual void wakeUp() = 0;
    virtual void putToSleep() = 0;
    virtual float getWakeCounter() const = 0;
};

class PxShape
{
public:
    virtual void release() = 0;
    virtual PxRigidActor* getActor() const = 0;
    virtual PxGeometryType::Enum getGeometryType() const = 0;
    virtual PxGeometryHolder getGeometry() const = 0;
    // Refuses invalid geometry of another type (reported, nothing changes).
    virtual void setGeometry(const PxGeometry& geometry) = 0;
    virtual bool getBoxGeometry(PxBoxGeometry& geometry) const = 0;
    virtual bool getSphereGeometry(PxSphereGeometry& geometry) const = 0;
    virtual bool getCapsuleGeometry(PxCapsuleGeometry& geometry) const = 0;
    virtual bool getConvexMeshGeometry(PxConvexMeshGeometry& geometry) const = 0;
    virtual bool getTriangleMeshGeometry(PxTriangleMeshGeometry& geometry) const = 0;
    virtual bool getHeightFieldGeometry(PxHeightFieldGeometry& geometry) const = 0;
    virtual void setLocalPose(const PxTransform& pose) = 0;
    virtual PxTransform getLocalPose() const = 0;
    virtual void setFlags(uint32_t flags) = 0;
    virtual uint32_t getFlags() const = 0;
    virtual void setSimulationFilterData(const PxFilterData& data) = 0;
    virtual PxFilterData getSimulationFilterData() const = 0;
    virtual void setQueryFilterData(const PxFilterData& data) = 0;
    virtual PxFilterData getQueryFilterData() const = 0;
    virtual void setMaterials(PxMaterial* const* materials, uint16_t count) = 0;
    virtual uint16_t getMaterials(PxMaterial** buffer, uint16_t bufferSize) const = 0;
    virtual void setRestOffset(float offset) = 0;
    virtual float getRestOffset() const = 0;
    virtual void setContactOffset(float offset) = 0;
    virtual float getContactOffset() const = 0;
    void* userData = nullptr;

protected:
    virtual ~PxShape() {}
};

// ---- filtering
typedef uint32_t PxFilterObjectAttributes;
// Bit of the attributes: the object is a trigger shape.
static constexpr PxFilterObjectAttributes PxFilterObjectFlagTrigger = 0x20;
// Bits 0-3: the object's kind (0 static, 1 dynamic, 2 kinematic).
static constexpr PxFilterObjectAttributes PxFilterObjectKindMask = 0xF;

struct PxFilterFlag
{
    enum Enum
    {
        eKILL = 1,
        eSUPPRESS = 2,
        eCALLBACK = 4,
        eNOTIFY = 12,
        eDEFAULT = 0
    };
};

struct PxPairFlag
{
    enum Enum
    {
        eSOLVE_CONTACT = 1,
        eMODIFY_CONTACTS = 2,
        eNOTIFY_TOUCH_FOUND = 4,
        eNOTIFY_TOUCH_PERSISTS = 8,
        eNOTIFY_TOUCH_LOST = 16,
        eNOTIFY_CONTACT_POINTS = 512,
        eDETECT_DISCRETE_CONTACT = 1024,
        eDETECT_CCD_CONTACT = 2048,
        eCONTACT_DEFAULT = 1025,
        eTRIGGER_DEFAULT = 1044
    };
};

typedef uint32_t (*PxSimulationFilterShader)(PxFilterObjectAttributes attributes0, PxFilterData filterData0,
                                             PxFilterObjectAttributes attributes1, PxFilterData filterData1,
                                             uint16_t& pairFlags, const void* constantBlock,
                                             uint32_t constantBlockSize);

// The default of the extensions: triggers report touch found and lost, other pairs solve discretely.
uint32_t PxDefaultSimulationFilterShader(PxFilterObjectAttributes attributes0, PxFilterData filterData0,
                                         PxFilterObjectAttributes attributes1, PxFilterData filterData1,
                                         uint16_t& pairFlags, const void* constantBlock, uint32_t constantBlockSize);

// ---- simulation events, reported inside fetchResults on the caller's thread
struct PxContactPairPoint
{
    PxVec3 position;
    float separation = 0;
    // From the pair's second shape towards its first.
    PxVec3 normal;
    PxVec3 impulse;
};

struct PxContactPairFlag
{
    enum Enum
    {
        eREMOVED_SHAPE_0 = 1,
        eREMOVED_SHAPE_1 = 2,
        eINTERNAL_HAS_IMPULSES = 4
    };
};

struct PxContactPairHeaderFlag
{
    enum Enum
    {
        eREMOVED_ACTOR_0 = 1,
        eREMOVED_ACTOR_1 = 2
    };
};

struct PxContactPairHeader
{
    PxRigidActor* actors[2] = {nullptr, nullptr};
    uint16_t flags = 0;
};

// One pair of touching shapes: its events this step (the pair flags
// eNOTIFY_TOUCH_FOUND, _PERSISTS, _LOST its filter asked for) and, when the
// filter asked for contact points, the contacts.
struct PxContactPair
{
    PxShape* shapes[2] = {nullptr, nullptr};
    uint16_t events = 0;
    uint16_t flags = 0;
    uint32_t contactCount = 0;
    const PxContactPairPoint* points = nullptr;
    uint32_t extractContacts(PxContactPairPoint* buffer, uint32_t bufferSize) const
    {
        uint32_t n = contactCount < bufferSize ? contactCount : bufferSize;
        for (uint32_t i = 0; i < n; ++i)
            buffer[i] = points[i];
        return n;
    }
};

struct PxTriggerPair
{
    PxShape* triggerShape = nullptr;
    PxRigidActor* triggerActor = nullptr;
    PxShape* otherShape = nullptr;
    PxRigidActor* otherActor = nullptr;
    uint32_t status = 0;
    uint8_t flags = 0;
};

// ---- scene queries
struct PxQueryHitType
{
    enum Enum
    {
        eNONE = 0,
        eTOUCH = 1,
        eBLOCK = 2
    };
};

struct PxRaycastHit
{
    PxShape* shape = nullptr;
    PxRigidActor* actor = nullptr;
    PxVec3 position;
    PxVec3 normal;
    float distance = 0;
    // For a triangle mesh: the cooked triangle and the hit's barycentric
    // coordinates in it (position = (1 - u - v) p0 + u p1 + v p2); else
    // 0xFFFFFFFF and 0, 0.
    uint32_t faceIndex = 0xFFFFFFFFu;
    float u = 0, v = 0;
};

struct PxOverlapHit
{
    PxShape* shape = nullptr;
    PxRigidActor* actor = nullptr;
};

struct PxQueryFlag
{
    enum Enum
    {
        eSTATIC = 1,
        eDYNAMIC = 2,
        ePREFILTER = 4,
        ePOSTFILTER = 8
    };
};

// Decides for each shape a query meets, before the shape is tested.
class PxQueryFilterCallback
{
public:
    virtual ~PxQueryFilterCallback() {}
    virtual PxQueryHitType::Enum preFilter(const PxFilterData& filterData, const PxShape* shape,
                                           const PxRigidActor* actor) = 0;
    // Decides for each hit found, before it is kept.
    virtual PxQueryHitType::Enum postFilter(const PxFilterData& filterData, const PxRaycastHit& hit)
    {
        return PxQueryHitType::eBLOCK;
    }
};

// Gathers the touches of a query through a buffer of the caller's: the kit
// hands the buffer over each time it fills and once at the end, so the
// number of touches is unbounded.
template<class HitType>
class PxHitCallback
{
public:
    PxHitCallback(HitType* touchBuffer, uint32_t touchCount) : touches(touchBuffer), maxNbTouches(touchCount) {}
    virtual ~PxHitCallback() {}
    // False stops the query.
    virtual bool processTouches(const HitType* buffer, uint32_t count) = 0;
    virtual void finalizeQuery() {}
    HitType* touches;
    uint32_t maxNbTouches;
};

// ---- batched queries
// One ray's answer in a batch: the closest blocking hit (when hasBlock) and
// the touches nearer than it, in the caller's touch buffer.
struct PxRaycastQueryResult
{
    enum Status
    {
        ePENDING = 0,
        eSUCCESS = 1,
        // The touch buffer had no room for every touch: some were dropped.
        eOVERFLOW = 2
    };
    PxRaycastHit block;
    PxRaycastHit* touches = nullptr;
    uint32_t nbTouches = 0;
    void* userData = nullptr;
    uint8_t queryStatus = ePENDING;
    bool hasBlock = false;
};

// Decide for each shape a batched ray meets, from the ray's filter record,
// the shape's query filter record and the batch's constant block: none skips
// the shape, touch keeps its hit as a touch, block as a candidate for the
// closest blocking hit.
typedef PxQueryHitType::Enum (*PxBatchQueryPreFilterShader)(PxFilterData queryFilterData,
                                                             PxFilterData objectFilterData,
                                                             const void* constantBlock, uint32_t constantBlockSize,
                                                             uint32_t& hitFlags);
typedef PxQueryHitType::Enum (*PxBatchQueryPostFilterShader)(PxFilterData queryFilterData,
                                                              PxFilterData objectFilterData,
                                                              const void* constantBlock, uint32_t constantBlockSize,
                                                              const PxRaycastHit& hit);

// The caller's memory a batch answers into: one result per queued ray and a
// touch buffer shared by the batch's rays.
struct PxBatchQueryMemory
{
    PxRaycastQueryResult* userRaycastResultBuffer = nullptr;
    PxRaycastHit* userRaycastTouchBuffer = nullptr;
    uint32_t raycastResultBufferSize = 0;
    uint32_t raycastTouchBufferSize = 0;
};

class PxBatchQueryDesc
{
public:
    // A result buffer is needed; a touch buffer only when it has a size.
    bool isValid() const
    {
        return queryMemory.userRaycastResultBuffer != nullptr && queryMemory.raycastResultBufferSize != 0 &&
               (queryMemory.raycastTouchBufferSize == 0 || queryMemory.userRaycastTouchBuffer != nullptr) &&
               (filterShaderDataSize == 0 || filterShaderData != nullptr);
    }
    const void* filterShaderData = nullptr;
    uint32_t filterShaderDataSize = 0;
    PxBatchQueryPreFilterShader preFilterShader = nullptr;
    PxBatchQueryPostFilterShader postFilterShader = nullptr;
    PxBatchQueryMemory queryMemory;
};

// Rays queued and then answered together by execute, into the memory of
// the description, in the order they were queued. Main thread, between steps.
class PxBatchQuery
{
public:
    // Queues a ray (unit direction); a ray past the result buffer's size is
    // refused (reported). At most maxTouchHits touches are kept for it.
    virtual void raycast(const PxVec3& origin, const PxVec3& unitDir, float distance, uint16_t maxTouchHits,
                         uint32_t hitFlags, const PxFilterData& filterData, void* userData = nullptr) = 0;
    // Answers every queued ray and empties the queue.
    virtual void execute() = 0;
    virtual const PxBatchQueryDesc& getDesc() const = 0;
    virtual void release() = 0;

protected:
    virtual ~PxBatchQuery() {}
};

// ---- joints
struct PxConstraintFlag
{
    enum Enum
    {
        // Set by the kit when the joint broke.
        eBROKEN = 0x1,
        // Stored: the kit keeps no projection.
        ePROJECTION = 0x6,
        eCOLLISION_ENABLED = 0x8,
        eVISUALIZATION = 0x20,
        eDISABLE_PREPROCESSING = 0x200
    };
};

// The solver's side of a joint.
class PxConstraint
{
public:
    virtual void setMinResponseThreshold(float threshold) = 0;
    virtual float getMinResponseThreshold() const = 0;
    // The force and torque the joint applied in the last step (world space).
    virtual void getForce(PxVec3& linear, PxVec3& angular) const = 0;

protected:
    virtual ~PxConstraint() {}
};

struct PxJointActorIndex
{
    enum Enum
    {
        eACTOR0 = 0,
        eACTOR1 = 1
    };
};

struct PxJointConcreteType
{
    enum Enum
    {
        eREVOLUTE = 257,
        eFIXED = 259,
        eDISTANCE = 260,
        eD6 = 261
    };
};

// A joint between two actors, or an actor and the world (a null actor): each
// actor's joint frame is a pose in that actor's frame (in the world for a
// null actor). It acts while its actors are in one scene; it breaks when the
// force or torque it applies exceeds its break force or torque, which the
// scene reports through onConstraintBreak. A joint whose actor is released
// rests until setActors gives it actors again. Main thread, between steps.
class PxJoint
{
public:
    virtual void release() = 0;
    virtual void setActors(PxRigidActor* actor0, PxRigidActor* actor1) = 0;
    virtual void getActors(PxRigidActor*& actor0, PxRigidActor*& actor1) const = 0;
    virtual void setLocalPose(PxJointActorIndex::Enum actor, const PxTransform& pose) = 0;
    virtual PxTransform getLocalPose(PxJointActorIndex::Enum actor) const = 0;
    // Not finite or negative values are refused (reported).
    virtual void setBreakForce(float force, float torque) = 0;
    virtual void getBreakForce(float& force, float& torque) const = 0;
    virtual void setConstraintFlag(PxConstraintFlag::Enum flag, bool value) = 0;
    virtual uint32_t getConstraintFlags() const = 0;
    virtual PxConstraint* getConstraint() const = 0;
    virtual uint16_t getConcreteType() const = 0;
    void* userData = nullptr;

protected:
    virtual ~PxJoint() {}
};

// Keeps the two joint frames together.
class PxFixedJoint : public PxJoint
{
};

// An angle range in radians with its bounce and softness.
struct PxJointAngularLimitPair
{
    PxJointAngularLimitPair(float lowerLimit, float upperLimit, float contact = -1.0f)
        : upper(upperLimit), lower(lowerLimit), contactDistance(contact)
    {
    }
    float upper;
    float lower;
    float contactDistance;
    float restitution = 0.0f;
    float bounceThreshold = 0.0f;
    float stiffness = 0.0f;
    float damping = 0.0f;
};

struct PxRevoluteJointFlag
{
    enum Enum
    {
        eLIMIT_ENABLED = 0x1,
        eDRIVE_ENABLED = 0x2,
        // The drive does not brake a joint turning faster than its velocity.
        eDRIVE_FREESPIN = 0x4
    };
};

// Turns about the frames' x axis; the angle is actor 1's frame's turn from
// actor 0's, within the limit when enabled, driven towards the drive's
// velocity with at most its force limit when enabled.
class PxRevoluteJoint : public PxJoint
{
public:
    virtual void setLimit(const PxJointAngularLimitPair& limit) = 0;
    virtual PxJointAngularLimitPair getLimit() const = 0;
    virtual void setDriveVelocity(float velocity) = 0;
    virtual float getDriveVelocity() const = 0;
    virtual void setDriveForceLimit(float limit) = 0;
    virtual float getDriveForceLimit() const = 0;
    virtual void setRevoluteJointFlag(PxRevoluteJointFlag::Enum flag, bool value) = 0;
    virtual uint32_t getRevoluteJointFlags() const = 0;
    virtual float getAngle() const = 0;
};

// Null (reported) for two null actors, one actor twice, or a pose that is not finite.
PxFixedJoint* PxFixedJointCreate(PxPhysics& physics, PxRigidActor* actor0, const PxTransform& localFrame0,
                                 PxRigidActor* actor1, const PxTransform& localFrame1);

struct PxDistanceJointFlag
{
    enum Enum
    {
        eMAX_DISTANCE_ENABLED = 0x2,
        eMIN_DISTANCE_ENABLED = 0x4,
        eSPRING_ENABLED = 0x8
    };
};

// Keeps the distance between the two frames' origins between its minimum
// and maximum (each when enabled); with the spring enabled the limits are
// soft: outside them a spring of the stiffness and damping pulls the
// distance back.
class PxDistanceJoint : public PxJoint
{
public:
    virtual float getDistance() const = 0;
    // Not finite or negative values are refused (reported).
    virtual void setMinDistance(float distance) = 0;
    virtual float getMinDistance() const = 0;
    virtual void setMaxDistance(float distance) = 0;
    virtual float getMaxDistance() const = 0;
    virtual void setStiffness(float stiffness) = 0;
    virtual float getStiffness() const = 0;
    virtual void setDamping(float damping) = 0;
    virtual float getDamping() const = 0;
    virtual void setDistanceJointFlags(uint32_t flags) = 0;
    virtual uint32_t getDistanceJointFlags() const = 0;
};

PxDistanceJoint* PxDistanceJointCreate(PxPhysics& physics, PxRigidActor* actor0, const PxTransform& localFrame0,
                                       PxRigidActor* actor1, const PxTransform& localFrame1);
struct PxD6Axis
{
    enum Enum
    {
        eX = 0,
        eY = 1,
        eZ = 2,
        eTWIST = 3,
        eSWING1 = 4,
        eSWING2 = 5
    };
};

struct PxD6Motion
{
    enum Enum
    {
        eLOCKED = 0,
        eLIMITED = 1,
        eFREE = 2
    };
};

struct PxD6Drive
{
    enum Enum
    {
        eX = 0,
        eY = 1,
        eZ = 2,
        eSWING = 3,
        eTWIST = 4,
        eSLERP = 5
    };
};

struct PxD6JointDrive
{
    PxD6JointDrive() = default;
    PxD6JointDrive(float driveStiffness, float driveDamping, float driveForceLimit)
        : stiffness(driveStiffness), damping(driveDamping), forceLimit(driveForceLimit)
    {
    }
    float stiffness = 0.0f;
    float damping = 0.0f;
    float forceLimit = 3.4028235e38f;
    uint32_t flags = 0;
};

// A swing cone in radians about the frame's y and z axes, with its bounce
// and softness.
struct PxJointLimitCone
{
    PxJointLimitCone(float yLimitAngle, float zLimitAngle, float contact = -1.0f)
        : yAngle(yLimitAngle), zAngle(zLimitAngle), contactDistance(contact)
    {
    }
    float yAngle;
    float zAngle;
    float contactDistance;
    float restitution = 0.0f;
    float bounceThreshold = 0.0f;
    float stiffness = 0.0f;
    float damping = 0.0f;
};

// How far the frames' origins may part along the limited linear axes.
struct PxJointLinearLimit
{
    explicit PxJointLinearLimit(float extent, float contact = -1.0f) : value(extent), contactDistance(contact) {}
    float value;
    float contactDistance;
    float restitution = 0.0f;
    float bounceThreshold = 0.0f;
    float stiffness = 0.0f;
    float damping = 0.0f;
};

// Six axes of actor 1's frame against actor 0's, each locked, limited or
// free: linear x, y, z (a limited one within the linear limit's value either
// way), the twist about x within the twist limit, the two swings within the
// swing cone (an elliptic cone when both are limited; one limited alone keeps
// its own angle); drives towards the drive position and velocity: linear per
// axis, the twist and the swing, or the whole rotation (slerp, which then
// replaces the twist and swing drives). The limits' softness, the drive
// velocities, the drives' force limits and the projection tolerances are kept
// but not applied here.
class PxD6Joint : public PxJoint
{
public:
    virtual void setMotion(PxD6Axis::Enum axis, PxD6Motion::Enum motion) = 0;
    virtual PxD6Motion::Enum getMotion(PxD6Axis::Enum axis) const = 0;
    // Refused (reported) when not finite or lower above upper.
    virtual void setTwistLimit(const PxJointAngularLimitPair& limit) = 0;
    virtual PxJointAngularLimitPair getTwistLimit() const = 0;
    // Refused (reported) when not finite or an angle is not in (0, pi).
    virtual void setSwingLimit(const PxJointLimitCone& limit) = 0;
    virtual PxJointLimitCone getSwingLimit() const = 0;
    // Refused (reported) when not finite or negative.
    virtual void setLinearLimit(const PxJointLinearLimit& limit) = 0;
    virtual PxJointLinearLimit getLinearLimit() const = 0;
    virtual void setDrive(PxD6Drive::Enum index, const PxD6JointDrive& drive) = 0;
    virtual PxD6JointDrive getDrive(PxD6Drive::Enum index) const = 0;
    virtual void setDrivePosition(const PxTransform& pose) = 0;
    virtual PxTransform getDrivePosition() const = 0;
    virtual void setDriveVelocity(const PxVec3& linear, const PxVec3& angular) = 0;
    virtual void getDriveVelocity(PxVec3& linear, PxVec3& angular) const = 0;
    virtual void setProjectionLinearTolerance(float tolerance) = 0;
    virtual float getProjectionLinearTolerance() const = 0;
    virtual void setProjectionAngularTolerance(float tolerance) = 0;
    virtual float getProjectionAngularTolerance() const = 0;
};

PxD6Joint* PxD6JointCreate(PxPhysics& physics, PxRigidActor* actor0, const PxTransform& localFrame0,
                           PxRigidActor* actor1, const PxTransform& localFrame1);

PxRevoluteJoint* PxRevoluteJointCreate(PxPhysics& physics, PxRigidActor* actor0, const PxTransform& localFrame0,
                                       PxRigidActor* actor1, const PxTransform& localFrame1);

// A broken joint as reported: its constraint and the joint itself.
struct PxConstraintInfo
{
    PxConstraint* constraint = nullptr;
    void* externalReference = nullptr;  // the PxJoint
    uint32_t type = 0;                  // the joint's concrete type
};

class PxSimulationEventCallback
{
public:
    virtual ~PxSimulationEventCallback() {}
    virtual void onConstraintBreak(PxConstraintInfo* constraints, uint32_t count) {}
    virtual void onWake(PxActor** actors, uint32_t count) {}
    virtual void onSleep(PxActor** actors, uint32_t count) {}
    virtual void onContact(const PxContactPairHeader& header, const PxContactPair* pairs, uint32_t count) {}
    virtual void onTrigger(PxTriggerPair* pairs, uint32_t count) {}
};

// ---- scenes
struct PxSceneFlag
{
    enum Enum
    {
        eENABLE_ACTIVETRANSFORMS = 1,
        eENABLE_CCD = 4,
        eADAPTIVE_FORCE = 16
    };
};

class PxSceneDesc
{
public:
    explicit PxSceneDesc(const PxTolerancesScale& scale);
    bool isValid() const { return cpuDispatcher != nullptr && filterShader != nullptr; }
    PxVec3 gravity;
    PxSimulationFilterShader filterShader = nullptr;
    const void* filterShaderData = nullptr;
    uint32_t filterShaderDataSize = 0;
    PxCpuDispatcher* cpuDispatcher = nullptr;
    PxSimulationEventCallback* simulationEventCallback = nullptr;
    uint32_t flags = 0;
    float bounceThresholdVelocity;
    float frictionOffsetThreshold;
    float contactCorrelationDistance;
    float meshContactMargin;
    float wakeCounterResetValue = 0.4f;
    uint32_t solverBatchSize = 128;
    uint32_t nbContactDataBlocks = 0;
    uint32_t maxNbContactDataBlocks = 65536;
    uint32_t contactReportStreamBufferSize = 8192;
    uint32_t ccdMaxPasses = 1;
    uint32_t dynamicTreeRebuildRateHint = 100;
};

class PxScene
{
public:
    virtual void release() = 0;
    virtual void addActor(PxActor& actor) = 0;
    // Removing wakes bodies that touched the actor when asked.
    virtual void removeActor(PxActor& actor, bool wakeOnLostTouch = true) = 0;
    virtual uint32_t getNbActors(uint32_t typeSelection) const = 0;
    virtual uint32_t getActors(uint32_t typeSelection, PxActor** buffer, uint32_t bufferSize,
                               uint32_t startIndex = 0) const = 0;
    virtual void setGravity(const PxVec3& gravity) = 0;
    virtual PxVec3 getGravity() const = 0;
    virtual void setBounceThresholdVelocity(float velocity) = 0;
    virtual float getBounceThresholdVelocity() const = 0;
    virtual void setSimulationEventCallback(PxSimulationEventCallback* callback, uint32_t client = 0) = 0;
    virtual PxSimulationEventCallback* getSimulationEventCallback(uint32_t client = 0) const = 0;
    virtual uint32_t getFlags() const = 0;
    // Starts one step of elapsedTime on the dispatcher; completionTask (when
    // given) is run once the step's work is done. A non-finite or
    // non-positive time is refused (reported) and the task runs at once.
    virtual void simulate(float elapsedTime, PxLightCpuTask* completionTask = nullptr, void* scratch = nullptr,
                          uint32_t scratchSize = 0, bool controlSimulation = true) = 0;
    // Waits for the step when block; false when it is not done.
    virtual bool fetchResults(bool block = false) = 0;
    virtual PxTaskManager* getTaskManager() const = 0;
    // The closest blocking hit of the ray (unit direction) within distance
    // among the scene-query shapes the filter lets through (all without one);
    // false for no hit, or for a zero or non-finite ray or distance.
    virtual bool raycast(const PxVec3& origin, const PxVec3& unitDir, float distance, PxRaycastHit& hit,
                         const PxFilterData& filterData, PxQueryFilterCallback* filter) = 0;
    // Every shape the ray meets within distance (its nearest point), up to
    // bufferSize of them in no particular order; the number written.
    virtual uint32_t raycastAll(const PxVec3& origin, const PxVec3& unitDir, float distance, PxRaycastHit* buffer,
                                uint32_t bufferSize, const PxFilterData& filterData,
                                PxQueryFilterCallback* filter) = 0;
    // Every shape the ray meets within distance (its nearest point), in no
    // particular order, through the callback's touch buffer.
    virtual void raycastTouches(const PxVec3& origin, const PxVec3& unitDir, float distance,
                                PxHitCallback<PxRaycastHit>& callback, const PxFilterData& filterData,
                                PxQueryFilterCallback* filter) = 0;
    // The scene-query shapes whose world bounds overlap the geometry's at the
    // pose (static and dynamic ones as the query flags ask; the filter's
    // pre-filter when ePREFILTER), up to maxTouches of them. Reads a snapshot
    // of the shapes' bounds, brought up to date by the first query after a
    // change: several threads may query at once while nothing changes the
    // scene.
    virtual uint32_t overlap(const PxGeometry& geometry, const PxTransform& pose, PxOverlapHit* touches,
                             uint32_t maxTouches, const PxFilterData& filterData, PxQueryFilterCallback* filter,
                             uint32_t queryFlags) = 0;
    // A batch of ray casts answering into the description's memory; none
    // (reported) for a description that is not valid.
    virtual PxBatchQuery* createBatchQuery(const PxBatchQueryDesc& desc) = 0;
};

class PxCooking;

struct PxCookingParams
{
    explicit PxCookingParams(const PxTolerancesScale& scale) : scale(scale) {}
    int targetPlatform = 0;
    float skinWidth = 0.025f;
    float areaTestEpsilon = 0.06f;
    bool suppressTriangleMeshRemapTable = false;
    bool buildTriangleAdjacencies = false;
    PxTolerancesScale scale;
    uint32_t meshPreprocessParams = 0;
    float meshWeldTolerance = 0;
    int meshCookingHint = 0;
    float meshSizePerformanceTradeOff = 0.55f;
};

// Byte streams of cooked meshes.
class PxOutputStream
{
public:
    virtual ~PxOutputStream() {}
    virtual uint32_t write(const void* source, uint32_t count) = 0;
};

class PxInputStream
{
public:
    virtual ~PxInputStream() {}
    // Up to count bytes; fewer at the end of the data.
    virtual uint32_t read(void* destination, uint32_t count) = 0;
};

struct PxBoundedData
{
    uint32_t count = 0;
    uint32_t stride = 0;
    const void* data = nullptr;
};

struct PxConvexFlag
{
    enum Enum
    {
        e16_BIT_INDICES = 1,
        eCOMPUTE_CONVEX = 4
    };
};

struct PxConvexMeshDesc
{
    PxBoundedData points;
    PxBoundedData polygons;
    PxBoundedData indices;
    uint32_t flags = 0;
    uint16_t vertexLimit = 256;
};

struct PxMeshFlag
{
    enum Enum
    {
        eFLIPNORMALS = 1,
        e16_BIT_INDICES = 2
    };
};

struct PxHeightFieldDesc
{
    uint32_t nbRows = 0;
    uint32_t nbColumns = 0;
    PxHeightFieldFormat::Enum format = PxHeightFieldFormat::eS16_TM;
    // nbRows x nbColumns PxHeightFieldSample records, stride bytes apart.
    PxBoundedData samples;
    float thickness = -1.0f;
    float convexEdgeThreshold = 0.0f;
    uint32_t flags = 0;
};

struct PxTriangleMeshDesc
{
    PxBoundedData points;
    PxBoundedData triangles;
    uint32_t flags = 0;
    float convexEdgeThreshold = 0.001f;
    PxBoundedData materialIndices;
};

// Cooks meshes into the stand-in's own byte format (a header with counts,
// the data, a checksum), which only PxPhysics::create*Mesh reads back.
class PxCooking
{
public:
    virtual void release() = 0;
    virtual const PxCookingParams& getParams() const = 0;
    virtual void setParams(const PxCookingParams& params) = 0;
    // The hull of the points (eCOMPUTE_CONVEX), at most vertexLimit points
    // (at most 256). False (reported) for no or non-finite points, or
    // points that span no volume (flat or on a line).
    virtual bool cookConvexMesh(const PxConvexMeshDesc& desc, PxOutputStream& stream) = 0;
    // The triangles without the degenerate ones, with the remap table. False
    // (reported) for non-finite points, indices outside the points, or no
    // triangle left.
    virtual bool cookTriangleMesh(const PxTriangleMeshDesc& desc, PxOutputStream& stream) = 0;

protected:
    virtual ~PxCooking() {}
};

class PxPhysics
{
public:
    virtual void release() = 0;
    virtual PxFoundation& getFoundation() = 0;
    virtual const PxTolerancesScale& getTolerancesScale() const = 0;
    virtual PxScene* createScene(const PxSceneDesc& desc) = 0;
    virtual uint32_t getNbScenes() const = 0;
    // Null (reported) for a non-finite pose.
    virtual PxRigidStatic* createRigidStatic(const PxTransform& pose) = 0;
    virtual PxRigidDynamic* createRigidDynamic(const PxTransform& pose) = 0;
    // Null (reported) for negative or non-finite values, or past 65535 materials.
    virtual PxMaterial* createMaterial(float staticFriction, float dynamicFriction, float restitution) = 0;
    virtual uint32_t getNbMaterials() const = 0;
    virtual uint32_t getMaterials(PxMaterial** buffer, uint32_t bufferSize, uint32_t startIndex = 0) const = 0;
    // A mesh from cooked bytes (reference count 1); null (reported) when the
    // bytes are short, not the kit's, fail their checksum, or hold indices
    // outside the points or non-finite points.
    virtual PxConvexMesh* createConvexMesh(PxInputStream& stream) = 0;
    virtual PxTriangleMesh* createTriangleMesh(PxInputStream& stream) = 0;
    // A height field copied from the descriptor; null (reported) for fewer
    // than 2 rows or columns, more than 2^24 samples, missing samples, a
    // stride below a sample or another format.
    virtual PxHeightField* createHeightField(const PxHeightFieldDesc& desc) = 0;
    // A cloth of the fabric's particles (as many as the fabric has) at the
    // pose; null (reported) otherwise.
    virtual PxCloth* createCloth(const PxTransform& globalPose, PxClothFabric& fabric,
                                 const PxClothParticle* particles, uint32_t flags) = 0;

protected:
    virtual ~PxPhysics() {}
};

PxFoundation* PxCreateFoundation(uint32_t version, PxAllocatorCallback& allocator, PxErrorCallback& errorCallback);
PxPhysics* PxCreatePhysics(uint32_t version, PxFoundation& foundation, const PxTolerancesScale& scale,
                           bool trackOutstandingAllocations = false, void* profileZoneManager = nullptr);
PxCooking* PxCreateCooking(uint32_t version, PxFoundation& foundation, const PxCookingParams& params);
bool PxInitExtensions(PxPhysics& physics);
void PxCloseExtensions();
bool PxInitVehicleSDK(PxPhysics& physics, void* serializationRegistry = nullptr);
void PxCloseVehicleSDK();

// The kit of this process's foundation, or null.
PxFoundation* PxGetFoundation();

struct PxRigidBodyExt
{
    // Mass and inertia from the shapes (uniform density): the centre of mass
    // and its principal axes go to the centre-of-mass pose; massLocalPose,
    // when given, places the centre of mass there instead.
    static bool setMassAndUpdateInertia(PxRigidBody& body, float mass, const PxVec3* massLocalPose = nullptr,
                                        bool includeNonSimShapes = false);
    // A force in body space at a body-space position.
    static void addLocalForceAtLocalPos(PxRigidBody& body, const PxVec3& force, const PxVec3& position,
                                        PxForceMode::Enum mode = PxForceMode::eFORCE, bool wakeup = true);
};

// ---- vehicles: wheels on a dynamic actor without engine or gearbox. Each
// wheel casts its suspension ray down its travel direction from its centre
// at full compression (through PxVehicleSuspensionRaycasts and a batch
// query); PxVehicleUpdates then turns each hit into a suspension force (the
// sprung mass's weight at zero jounce, plus the spring and the damper) and
// tyre forces from the vehicle's tyre-force function, and changes the
// actor's velocities by them over sub-steps, before the scene's step. The
// vehicle's forward axis is the actor's z, its up axis y. Offsets are in the
// actor's frame, from its centre of mass. Main thread, between steps.
struct PxVehicleSuspensionData
{
    float mSpringStrength = 0.0f;
    float mSpringDamperRate = 0.0f;
    float mMaxCompression = 0.3f;
    float mMaxDroop = 0.1f;
    float mSprungMass = 0.0f;
    float mCamberAtRest = 0.0f;
    float mCamberAtMaxCompression = 0.0f;
    float mCamberAtMaxDroop = 0.0f;
};

struct PxVehicleWheelData
{
    float mRadius = 0.0f;
    float mWidth = 0.0f;
    float mMass = 20.0f;
    float mMOI = 0.0f;
    float mDampingRate = 0.25f;
    float mMaxBrakeTorque = 1500.0f;
    float mMaxHandBrakeTorque = 0.0f;
    float mMaxSteer = 0.0f;
    float mToeAngle = 0.0f;
};

// Kept for the tyre-force function's callers; this kit's forces come from the function alone.
struct PxVehicleTireData
{
    float mLatStiffX = 2.0f;
    float mLatStiffY = 17.95f;
    float mLongitudinalStiffnessPerUnitGravity = 1000.0f;
    float mCamberStiffnessPerUnitGravity = 5.73f;
    float mFrictionVsSlipGraph[3][2] = {{0.0f, 1.0f}, {0.1f, 1.0f}, {1.0f, 1.0f}};
    uint32_t mType = 0;
};

struct PxVehicleTireLoadFilterData
{
    float mMinNormalisedLoad = 0.0f;
    float mMinFilteredNormalisedLoad = 0.2308f;
    float mMaxNormalisedLoad = 3.0f;
    float mMaxFilteredNormalisedLoad = 3.0f;
};

// The wheels' settings; every wheel starts enabled. A wheel index at or past
// the wheel count is refused (reported; getters answer the first wheel's).
class PxVehicleWheelsSimData
{
public:
    explicit PxVehicleWheelsSimData(uint32_t nbWheels);
    static PxVehicleWheelsSimData* allocate(uint32_t nbWheels);
    void free();
    uint32_t getNbWheels() const { return static_cast<uint32_t>(mWheels.size()); }
    void setSuspensionData(uint32_t id, const PxVehicleSuspensionData& data);
    const PxVehicleSuspensionData& getSuspensionData(uint32_t id) const;
    void setWheelData(uint32_t id, const PxVehicleWheelData& data);
    const PxVehicleWheelData& getWheelData(uint32_t id) const;
    void setTireData(uint32_t id, const PxVehicleTireData& data);
    const PxVehicleTireData& getTireData(uint32_t id) const;
    // Unit length; a zero direction is refused.
    void setSuspTravelDirection(uint32_t id, const PxVec3& direction);
    const PxVec3& getSuspTravelDirection(uint32_t id) const;
    void setWheelCentreOffset(uint32_t id, const PxVec3& offset);
    const PxVec3& getWheelCentreOffset(uint32_t id) const;
    void setSuspForceAppPointOffset(uint32_t id, const PxVec3& offset);
    const PxVec3& getSuspForceAppPointOffset(uint32_t id) const;
    void setTireForceAppPointOffset(uint32_t id, const PxVec3& offset);
    const PxVec3& getTireForceAppPointOffset(uint32_t id) const;
    void setWheelShapeMapping(uint32_t id, int32_t shapeIndex);
    int32_t getWheelShapeMapping(uint32_t id) const;
    void setSceneQueryFilterData(uint32_t id, const PxFilterData& data);
    const PxFilterData& getSceneQueryFilterData(uint32_t id) const;
    // Below the threshold forward speed each update takes the low count of sub-steps, above it the high count.
    void setSubStepCount(float thresholdLongitudinalSpeed, uint32_t lowForwardSpeedSubStepCount,
                         uint32_t highForwardSpeedSubStepCount);
    float getSubStepThreshold() const { return mThresholdLongitudinalSpeed; }
    uint32_t getSubStepCount(bool lowSpeed) const { return lowSpeed ? mLowSubSteps : mHighSubSteps; }
    // The smallest forward speed the longitudinal slip divides by.
    void setMinLongSlipDenominator(float denominator);
    float getMinLongSlipDenominator() const { return mMinLongSlipDenominator; }
    void setTireLoadFilterData(const PxVehicleTireLoadFilterData& data) { mTireLoadFilter = data; }
    const PxVehicleTireLoadFilterData& getTireLoadFilterData() const { return mTireLoadFilter; }
    void disableWheel(uint32_t id);
    void enableWheel(uint32_t id);
    bool getIsWheelDisabled(uint32_t id) const;
    // Every setting of the source's wheel into this one's wheel.
    void copy(const PxVehicleWheelsSimData& source, uint32_t sourceWheel, uint32_t wheel);

    struct Wheel
    {
        PxVehicleSuspensionData suspension;
        PxVehicleWheelData wheel;
        PxVehicleTireData tire;
        PxVec3 travelDirection = PxVec3(0, -1, 0);
        PxVec3 centreOffset, suspensionForcePoint, tireForcePoint;
        int32_t shapeMapping = -1;
        PxFilterData queryFilter;
        bool disabled = false;
    };
    const std::vector<Wheel>& Wheels() const { return mWheels; }

private:
    bool Valid(uint32_t id, const char* name) const;
    std::vector<Wheel> mWheels;
    float mThresholdLongitudinalSpeed = 5.0f;
    uint32_t mLowSubSteps = 3;
    uint32_t mHighSubSteps = 1;
    float mMinLongSlipDenominator = 4.0f;
    PxVehicleTireLoadFilterData mTireLoadFilter;
};

// The tyre-force function: the wheel's shader data, the surface friction,
// the longitudinal slip, the lateral slip (radians), the camber, the wheel's
// spin, its radius and reciprocal, the rest, normalised and current tyre
// loads and gravity's magnitude and reciprocal in; the torque on the wheel,
// the longitudinal and lateral force magnitudes and the aligning moment out.
typedef void (*PxVehicleComputeTireForce)(const void* shaderData, float tireFriction, float longSlip, float latSlip,
                                          float camber, float wheelOmega, float wheelRadius, float recipWheelRadius,
                                          float restTireLoad, float normalisedTireLoad, float tireLoad, float gravity,
                                          float recipGravity, float& wheelTorque, float& tireLongForceMag,
                                          float& tireLatForceMag, float& tireAlignMoment);

// The wheels' running state.
class PxVehicleWheelsDynData
{
public:
    explicit PxVehicleWheelsDynData(uint32_t nbWheels) : mWheels(nbWheels) {}
    void setUserData(uint32_t id, void* data);
    void* getUserData(uint32_t id) const;
    void setWheelRotationSpeed(uint32_t id, float speed);
    float getWheelRotationSpeed(uint32_t id) const;
    void setWheelRotationAngle(uint32_t id, float angle);
    float getWheelRotationAngle(uint32_t id) const;
    void setTireForceShaderData(uint32_t id, const void* data);
    const void* getTireForceShaderData(uint32_t id) const;
    void setTireForceShaderFunction(PxVehicleComputeTireForce function) { mShader = function; }
    PxVehicleComputeTireForce getTireForceShaderFunction() const { return mShader; }
    void setToRestState();

    struct Wheel
    {
        void* userData = nullptr;
        const void* shaderData = nullptr;
        float speed = 0.0f;
        float angle = 0.0f;
        // The last update's jounce, for the damper (none yet: no damping).
        float jounce = 0.0f;
        bool hadJounce = false;
        // The last suspension ray: start, direction, length and its hit.
        PxVec3 rayStart, rayDirection;
        float rayLength = 0.0f;
        bool hit = false;
        PxRaycastHit contact;
    };
    std::vector<Wheel> mWheels;

private:
    PxVehicleComputeTireForce mShader = nullptr;
};

// A vehicle of n wheels, made for one actor (null until setup).
class PxVehicleNoDrive
{
public:
    PxVehicleNoDrive(PxRigidDynamic* actor, uint32_t wheelCount)
        : mWheelsSimData(wheelCount), mWheelsDynData(wheelCount), mActor(actor), mDriveTorques(wheelCount, 0.0f),
          mBrakeTorques(wheelCount, 0.0f), mSteerAngles(wheelCount, 0.0f)
    {
    }
    PxVehicleNoDrive(const PxVehicleNoDrive&) = delete;
    PxVehicleNoDrive& operator=(const PxVehicleNoDrive&) = delete;
    // Null (reported) for no wheels or more than 20.
    static PxVehicleNoDrive* allocate(uint32_t nbWheels);
    void free();
    // Takes the wheels' settings (of the same wheel count) and the actor; false (reported) otherwise.
    bool setup(PxPhysics* physics, PxRigidDynamic* actor, const PxVehicleWheelsSimData& wheelsData);
    // Wheels still, suspensions at rest, no hits.
    void setToRestState();
    void setDriveTorque(uint32_t id, float torque);
    void setBrakeTorque(uint32_t id, float torque);
    void setSteerAngle(uint32_t id, float angle);
    float getDriveTorque(uint32_t id) const { return id < mDriveTorques.size() ? mDriveTorques[id] : 0.0f; }
    float getBrakeTorque(uint32_t id) const { return id < mBrakeTorques.size() ? mBrakeTorques[id] : 0.0f; }
    float getSteerAngle(uint32_t id) const { return id < mSteerAngles.size() ? mSteerAngles[id] : 0.0f; }
    PxRigidDynamic* getRigidDynamicActor() const { return mActor; }
    uint32_t getNbWheels() const { return mWheelsSimData.getNbWheels(); }
    PxFilterData getSceneQueryFilterData(uint32_t wheel) const { return mWheelsSimData.getSceneQueryFilterData(wheel); }
    void setSceneQueryFilterData(uint32_t wheel, const PxFilterData& data)
    {
        mWheelsSimData.setSceneQueryFilterData(wheel, data);
    }

    PxVehicleWheelsSimData mWheelsSimData;
    PxVehicleWheelsDynData mWheelsDynData;

private:
    PxRigidDynamic* mActor;
    std::vector<float> mDriveTorques, mBrakeTorques, mSteerAngles;
};

// One wheel's state after an update, as the kit lays it out.
struct PxWheelQueryResult
{
    PxVec3 suspLineStart;
    PxVec3 suspLineDir;
    float suspLineLength = 0.0f;
    bool isInAir = true;
    PxActor* tireContactActor = nullptr;
    PxShape* tireContactShape = nullptr;
    const PxMaterial* tireSurfaceMaterial = nullptr;
    uint32_t tireSurfaceType = 0xFFFFFFFFu;
    PxVec3 tireContactPoint;
    PxVec3 tireContactNormal;
    float tireFriction = 0.0f;
    float suspJounce = 0.0f;
    float suspSpringForce = 0.0f;
    PxVec3 tireLongitudinalDir;
    PxVec3 tireLateralDir;
    float longitudinalSlip = 0.0f;
    float lateralSlip = 0.0f;
    float steerAngle = 0.0f;
    PxTransform localPose;
};

struct PxVehicleWheelQueryResult
{
    PxWheelQueryResult* wheelQueryResults = nullptr;
    uint32_t nbWheelQueryResults = 0;
};

// Casts every enabled wheel's suspension ray of the vehicles (those marked
// in vehiclesToRaycast, all when null) through the batch query, which
// answers into the results (at least one per wheel, else nothing is cast,
// reported), and hands each wheel its hit for the next update.
void PxVehicleSuspensionRaycasts(PxBatchQuery* batchQuery, uint32_t nbVehicles, PxVehicleNoDrive** vehicles,
                                 uint32_t nbSceneQueryResults, PxRaycastQueryResult* sceneQueryResults,
                                 const bool* vehiclesToRaycast = nullptr);
// One update of dt for each vehicle whose actor is simulated in a scene and
// awake; the wheels' states go to their query results when given (as many
// as the vehicle has wheels). The friction table is not used (null serves).
void PxVehicleUpdates(float timestep, const PxVec3& gravity, const void* frictionPairs, uint32_t nbVehicles,
                      PxVehicleNoDrive** vehicles, PxVehicleWheelQueryResult* vehicleWheelQueryResults);
// Masses at the positions (relative to the centre of mass, gravity along the
// axis 0, 1 or 2) that carry the total mass with no moment about the centre;
// among the many for four or more, the one nearest equal shares. False for
// no positions or non-finite input.
bool PxVehicleComputeSprungMasses(uint32_t nbSprungMasses, const PxVec3* sprungMassCoordinates,
                                  const PxVec3& centreOfMass, float totalMass, uint32_t gravityDirection,
                                  float* sprungMasses);

// ---- character controllers: upright capsules moved by sweeping through the
// scene, not by simulation. A move goes up (by the rise and the step offset
// when it also goes sideways), sideways and then down (by the fall and the
// step offset), each part swept with the capsule grown by the contact offset
// and slid along what it meets (a surface steeper than the slope limit is a
// wall); what it meets goes to the hit report. Each controller has a
// kinematic actor with one capsule shape in the scene (its user data null).
// Main thread, between steps.
struct PxExtendedVec3
{
    double x = 0, y = 0, z = 0;
    PxExtendedVec3() = default;
    PxExtendedVec3(double ax, double ay, double az) : x(ax), y(ay), z(az) {}
};

struct PxControllerCollisionFlag
{
    enum Enum
    {
        eCOLLISION_SIDES = 1,
        eCOLLISION_UP = 2,
        eCOLLISION_DOWN = 4
    };
};

struct PxControllerShapeType
{
    enum Enum
    {
        eBOX = 0,
        eCAPSULE = 1
    };
};

class PxController;

struct PxControllerHit
{
    PxController* controller = nullptr;
    PxExtendedVec3 worldPos;
    PxVec3 worldNormal;
    PxVec3 dir;
    float length = 0.0f;
};

struct PxControllerShapeHit : PxControllerHit
{
    PxShape* shape = nullptr;
    PxRigidActor* actor = nullptr;
    uint32_t triangleIndex = 0xFFFFFFFFu;
};

struct PxControllersHit : PxControllerHit
{
    PxController* other = nullptr;
};

struct PxControllerObstacleHit : PxControllerHit
{
    const void* userData = nullptr;
};

class PxUserControllerHitReport
{
public:
    virtual ~PxUserControllerHitReport() {}
    virtual void onShapeHit(const PxControllerShapeHit& hit) = 0;
    virtual void onControllerHit(const PxControllersHit& hit) = 0;
    virtual void onObstacleHit(const PxControllerObstacleHit& hit) = 0;
};

// Whether two controllers collide.
class PxControllerFilterCallback
{
public:
    virtual ~PxControllerFilterCallback() {}
    virtual bool filter(const PxController& a, const PxController& b) = 0;
};

struct PxControllerFilters
{
    explicit PxControllerFilters(const PxFilterData* filterData = nullptr, PxQueryFilterCallback* callback = nullptr,
                                 PxControllerFilterCallback* controllerCallback = nullptr)
        : mFilterData(filterData), mFilterCallback(callback), mCCTFilterCallback(controllerCallback)
    {
    }
    const PxFilterData* mFilterData;
    PxQueryFilterCallback* mFilterCallback;
    // PxQueryFlag bits: static shapes, dynamic shapes, the pre-filter.
    uint32_t mFilterFlags = PxQueryFlag::eSTATIC | PxQueryFlag::eDYNAMIC;
    PxControllerFilterCallback* mCCTFilterCallback;
};

class PxControllerDesc
{
public:
    virtual ~PxControllerDesc() {}
    PxControllerShapeType::Enum type = PxControllerShapeType::eCAPSULE;
    PxExtendedVec3 position;
    PxVec3 upDirection = PxVec3(0, 1, 0);
    // The cosine of the steepest walkable slope.
    float slopeLimit = 0.707f;
    float invisibleWallHeight = 0.0f;
    float maxJumpHeight = 0.0f;
    float contactOffset = 0.1f;
    float stepOffset = 0.5f;
    float density = 10.0f;
    float scaleCoeff = 0.8f;
    float volumeGrowth = 1.5f;
    PxUserControllerHitReport* reportCallback = nullptr;
    void* behaviorCallback = nullptr;
    uint32_t nonWalkableMode = 0;
    PxMaterial* material = nullptr;
    void* userData = nullptr;
};

class PxCapsuleControllerDesc : public PxControllerDesc
{
public:
    float radius = 0.0f;
    float height = 0.0f;
    uint32_t climbingMode = 0;
    // The kit's checks: a capsule or box, scale at least 0, growth at least
    // 1, density and slope limit at least 0, step offset at least 0 and at
    // most 2 radius + height, contact offset, radius and height above 0, a
    // material.
    bool isValid() const
    {
        return (type == PxControllerShapeType::eBOX || type == PxControllerShapeType::eCAPSULE) &&
               scaleCoeff >= 0.0f && volumeGrowth >= 1.0f && density >= 0.0f && slopeLimit >= 0.0f &&
               stepOffset >= 0.0f && contactOffset > 0.0f && material != nullptr && radius > 0.0f && height > 0.0f &&
               stepOffset <= 2.0f * radius + height;
    }
};

class PxController
{
public:
    virtual void release() = 0;
    // The collision flags of the move.
    virtual uint8_t move(const PxVec3& displacement, float minDistance, float elapsedTime,
                         const PxControllerFilters& filters, const void* obstacles = nullptr) = 0;
    // The capsule's centre.
    virtual bool setPosition(const PxExtendedVec3& position) = 0;
    virtual const PxExtendedVec3& getPosition() const = 0;
    virtual PxRigidDynamic* getActor() const = 0;
    virtual void invalidateCache() = 0;
    virtual float getContactOffset() const = 0;
    virtual float getStepOffset() const = 0;
    virtual float getSlopeLimit() const = 0;
    void* userData = nullptr;

protected:
    virtual ~PxController() {}
};

class PxCapsuleController : public PxController
{
public:
    // Refused (false) unless above 0 and finite.
    virtual bool setRadius(float radius) = 0;
    virtual float getRadius() const = 0;
    // The cylinder's height between the caps.
    virtual bool setHeight(float height) = 0;
    virtual float getHeight() const = 0;
};

class PxControllerManager
{
public:
    // Its controllers go with it.
    virtual void release() = 0;
    // Null (reported) for a descriptor that is not valid or not a capsule's.
    virtual PxController* createController(const PxControllerDesc& desc) = 0;
    virtual uint32_t getNbControllers() const = 0;
    virtual PxController* getController(uint32_t index) = 0;

protected:
    virtual ~PxControllerManager() {}
};

PxControllerManager* PxCreateControllerManager(PxScene& scene);

// ---- cloth: particles in the cloth's frame held together by the fabric's
// distance constraints (vertical and horizontal stretch, bending across
// shared edges) and tethers to the fixed particles, solved position by
// position at the solver frequency within each step of the scene; motion
// constraints keep particles within a radius of a centre, separation
// constraints outside one, collision spheres and capsules push them out.
// The scene steps its cloths after its bodies; main thread between steps.
struct PxClothParticle
{
    PxVec3 pos;
    // 0: fixed.
    float invWeight = 1.0f;
};

struct PxClothParticleMotionConstraint
{
    PxVec3 pos;
    float radius = 0.0f;
};

struct PxClothParticleSeparationConstraint
{
    PxVec3 pos;
    float radius = 0.0f;
};

struct PxClothCollisionSphere
{
    PxVec3 pos;
    float radius = 0.0f;
};

struct PxClothFabricPhaseType
{
    enum Enum
    {
        eINVALID = 0,
        eVERTICAL = 1,
        eHORIZONTAL = 2,
        eBENDING = 3,
        eSHEARING = 4,
        eCOUNT = 5
    };
};

struct PxClothStretchConfig
{
    float stiffness = 1.0f;
    float stiffnessMultiplier = 1.0f;
    float compressionLimit = 1.0f;
    float stretchLimit = 1.0f;
};

struct PxClothTetherConfig
{
    float stiffness = 1.0f;
    float stretchLimit = 1.0f;
};

struct PxClothFlag
{
    enum Enum
    {
        eGPU = 1,
        eSWEPT_CONTACT = 2,
        eSCENE_COLLISION = 4
    };
};

// The cooker's input: points, their inverse masses (0 fixed), triangles
// (32-bit indices, or 16-bit with the flag) and quads (not used here).
struct PxClothMeshDesc
{
    PxBoundedData points;
    PxBoundedData invMasses;
    PxBoundedData triangles;
    PxBoundedData quads;
    uint32_t flags = 0;
};

// The cooked constraints of a mesh.
class PxClothFabric
{
public:
    virtual void release() = 0;
    virtual uint32_t getNbParticles() const = 0;
    // The distance constraints of a phase type and the tethers.
    virtual uint32_t getNbConstraints(PxClothFabricPhaseType::Enum type) const = 0;
    virtual uint32_t getNbTethers() const = 0;

protected:
    virtual ~PxClothFabric() {}
};

// Null (reported) for a description whose counts, strides or indices do not
// hold, or without triangles.
PxClothFabric* PxClothFabricCreate(PxPhysics& physics, const PxClothMeshDesc& desc, const PxVec3& gravityDirection,
                                   bool useGeodesicTether = true);

// The particles while they are locked for reading and writing.
class PxClothParticleData
{
public:
    virtual ~PxClothParticleData() {}
    PxClothParticle* particles = nullptr;
    PxClothParticle* previousParticles = nullptr;
    virtual void unlock() = 0;
};

class PxCloth : public PxActor
{
public:
    virtual PxClothFabric* getFabric() const = 0;
    virtual uint32_t getNbParticles() const = 0;
    // Current and previous positions (the difference is the velocity of a step).
    virtual void setParticles(const PxClothParticle* current, const PxClothParticle* previous) = 0;
    virtual PxClothParticleData* lockParticleData() = 0;
    virtual void setGlobalPose(const PxTransform& pose) = 0;
    virtual PxTransform getGlobalPose() const = 0;
    // The pose reached by the end of the next step; the particles feel the
    // move scaled by the inertia scales.
    virtual void setTargetPose(const PxTransform& pose) = 0;
    virtual void clearInterpolation() = 0;
    // One per particle, or none.
    virtual void setMotionConstraints(const PxClothParticleMotionConstraint* constraints) = 0;
    virtual bool getMotionConstraints(PxClothParticleMotionConstraint* constraints) const = 0;
    virtual uint32_t getNbMotionConstraints() const = 0;
    virtual void setSeparationConstraints(const PxClothParticleSeparationConstraint* constraints) = 0;
    virtual uint32_t getNbSeparationConstraints() const = 0;
    // At most 32 spheres; capsules join two of them (indices below the count).
    virtual void setCollisionSpheres(const PxClothCollisionSphere* spheres, uint32_t count) = 0;
    virtual uint32_t getNbCollisionSpheres() const = 0;
    virtual void addCollisionCapsule(uint32_t first, uint32_t second) = 0;
    virtual uint32_t getNbCollisionCapsules() const = 0;
    virtual void setExternalAcceleration(const PxVec3& acceleration) = 0;
    virtual PxVec3 getExternalAcceleration() const = 0;
    virtual void setStretchConfig(PxClothFabricPhaseType::Enum type, const PxClothStretchConfig& config) = 0;
    virtual PxClothStretchConfig getStretchConfig(PxClothFabricPhaseType::Enum type) const = 0;
    virtual void setTetherConfig(const PxClothTetherConfig& config) = 0;
    virtual PxClothTetherConfig getTetherConfig() const = 0;
    virtual void setDampingCoefficient(const PxVec3& damping) = 0;
    virtual PxVec3 getDampingCoefficient() const = 0;
    virtual void setLinearInertiaScale(const PxVec3& scale) = 0;
    virtual void setAngularInertiaScale(const PxVec3& scale) = 0;
    virtual PxVec3 getLinearInertiaScale() const = 0;
    virtual void setFrictionCoefficient(float friction) = 0;
    virtual float getFrictionCoefficient() const = 0;
    virtual void setCollisionMassScale(float scale) = 0;
    virtual float getCollisionMassScale() const = 0;
    virtual void setSolverFrequency(float frequency) = 0;
    virtual float getSolverFrequency() const = 0;
    virtual void setSleepLinearVelocity(float threshold) = 0;
    virtual float getSleepLinearVelocity() const = 0;
    virtual void setClothFlag(PxClothFlag::Enum flag, bool value) = 0;
    virtual uint32_t getClothFlags() const = 0;
    // Kept: four indices per virtual particle (three particles and a weight triple).
    virtual void setVirtualParticles(uint32_t count, const uint32_t* indices, uint32_t weightCount,
                                     const PxVec3* weights) = 0;
    virtual uint32_t getNbVirtualParticles() const = 0;
    virtual bool isSleeping() const = 0;
    virtual void putToSleep() = 0;
    virtual void wakeUp() = 0;
    // The particles' bounds in the world, scaled about their centre by the inflation.
    virtual PxBounds3 getWorldBounds(float inflation = 1.01f) const = 0;
};

// ---- hooks of the stand-in, for tests: the next foundation or physics
// creation fails (once).
void PxStandInFailNextFoundation();
void PxStandInFailNextPhysics();
}  // namespace physx
