#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Api/Base/TrackerBridge.h"
#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeKinds.h"

// Smart terrain and object-target capture as the public API reaches them:
// the smart-terrain tracker with its builder and reconstructions, the raw
// object-target builder, their bridges (registered as "SmartTerrainTracker"
// and "ObjectTargetRawBuilder") and their per-frame result attributes. Least
// forms with settable answers (accepting by default); smart terrain grows
// them in place.
namespace VRIX
{
class ITerrain;
class NodeGraph;
}

namespace VRIX::SmartTerrain
{
// A surface's or prop's mesh: positions, normals, triangle indices, and for
// a surface the boundary of its area (x, y pairs).
class MeshRecord : public KitRefCounted
{
public:
    KitVector<Vec3F> positions;
    KitVector<Vec3F> normals;
    KitVector<uint16_t> indices;
    KitVector<Vec2F> boundaries;
};

class SmartTerrainBuilderImpl;
class SmartTerrainTrackerImpl;

// How a target reconstruction hands its initialisation target to the SLAM
// tracker (its ISLAMTracker sits above this layer): bit 0 of the answer set
// when the tracker took the list.
class InitializationTargetSink
{
public:
    virtual int32_t setInitializationTargets(const KitVector<KitByteArray>& targets) = 0;

protected:
    ~InitializationTargetSink() = default;
};

// The block a reconstruction writes into the terrain settings of the
// "default" SLAM group: area switch and area (minimum x, minimum y, maximum
// x, maximum y), padding switch and padding.
struct ReconstructionSettingsModifier
{
    uint8_t areaEnabled = 0;
    float area[4] = {0, 0, 0, 0};
    uint8_t paddingEnabled = 1;
    float padding = 0;
    // Into the graph's "default" group (nothing without a graph); 1.
    int32_t apply(NodeGraph* graph) const;
};

// The modifier the tracker's init applies: one byte option of the settings.
struct TrackerInitSettingsModifier
{
    uint8_t flag = 0;
    int32_t apply(NodeGraph* graph) const;
};

// A reconstruction: made by a builder, which it refers to until it is
// destroyed or the builder goes (a detached reconstruction answers 0 to
// start, stop and reset). Areas come in the caller's order {minimum x,
// maximum x, minimum y, maximum y} and are kept as (minimum x, minimum y,
// maximum x, maximum y).
class ReconstructionImpl : public BaseType
{
    VRIX_TYPE(ReconstructionImpl, BaseType)

public:
    explicit ReconstructionImpl(SmartTerrainBuilderImpl* builder) : m_Builder(builder) {}
    // Tells a builder still there to forget it.
    ~ReconstructionImpl() override;
    ReconstructionImpl(const ReconstructionImpl&) = delete;
    ReconstructionImpl& operator=(const ReconstructionImpl&) = delete;

    // Non-finite values are refused (false, nothing stored).
    virtual bool setMaximumArea(float minX, float maxX, float minY, float maxY) = 0;
    // Always true; zeros while none was set.
    bool getMaximumArea(float& minX, float& maxX, float& minY, float& maxY) const;
    virtual bool setNavMeshPadding(float padding) = 0;
    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual bool reset() = 0;
    virtual bool isReconstructing() const = 0;
    // The state is set on the application's thread and by the per-frame
    // update on the camera's.
    int32_t getState() const { return m_State.load(std::memory_order_acquire); }
    void setState(int32_t state) { m_State.store(state, std::memory_order_release); }
    float navMeshPadding() const { return m_NavMeshPadding; }
    bool configurationDirty() const { return m_ConfigurationDirty; }
    SmartTerrainBuilderImpl* builder() const { return m_Builder; }
    // The builder going: this one answers 0 from now on.
    void detachFromBuilder() { m_Builder = nullptr; }

protected:
    SmartTerrainTrackerImpl* tracker() const;
    bool storeArea(float minX, float maxX, float minY, float maxY);

    SmartTerrainBuilderImpl* m_Builder;
    std::atomic<int32_t> m_State{0};
    float m_Area[4] = {0, 0, 0, 0};
    float m_NavMeshPadding = 0;
    bool m_ConfigurationDirty = false;
};

// Seeded by a target: its key, the occluder box in the target's frame and
// units, and the offset from the target to the box's origin.
class ReconstructionFromTargetImpl : public ReconstructionImpl
{
    VRIX_TYPE(ReconstructionFromTargetImpl, ReconstructionImpl)

public:
    explicit ReconstructionFromTargetImpl(SmartTerrainBuilderImpl* builder);
    bool setMaximumArea(float minX, float maxX, float minY, float maxY) override;
    // Negative: refused with its warning.
    bool setNavMeshPadding(float padding) override;
    bool start() override;
    bool stop() override;
    bool reset() override;
    bool isReconstructing() const override
    {
        const int32_t state = getState();
        return state == 2 || state == 3;
    }
    // Refused while reconstructing with the tracker not Idle, and for a
    // non-finite box or pose value; a null pose is the identity.
    bool setInitializationTarget(const KitByteArray& key, const float minimum[3], const float maximum[3],
                                 const float* pose);
    const KitByteArray& getInitializationTarget() const { return m_InitializationTarget; }
    // Pushes a dirty configuration into the SLAM settings, the SLAM tracker
    // and the terrain; false when nothing is dirty or either refuses (it
    // stays dirty).
    bool applyConfiguration(NodeGraph* graph, ITerrain* terrain, InitializationTargetSink* slamTracker,
                            float scaleToMillimeter);

    const float* occluderMinimum() const { return m_OccluderMin; }
    const float* occluderMaximum() const { return m_OccluderMax; }
    const float* offsetPose() const { return m_OffsetPose; }
    const ReconstructionSettingsModifier& settingsModifier() const { return m_Modifier; }

private:
    float m_OccluderMin[3] = {0, 0, 0};
    float m_OccluderMax[3] = {0, 0, 0};
    float m_OffsetPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    KitByteArray m_InitializationTarget;
    ReconstructionSettingsModifier m_Modifier;
};

// Of the surroundings alone.
class ReconstructionFromEnvironmentImpl : public ReconstructionImpl
{
    VRIX_TYPE(ReconstructionFromEnvironmentImpl, ReconstructionImpl)

public:
    explicit ReconstructionFromEnvironmentImpl(SmartTerrainBuilderImpl* builder) : ReconstructionImpl(builder) {}
    // Refused while reconstructing.
    bool setMaximumArea(float minX, float maxX, float minY, float maxY) override;
    bool setNavMeshPadding(float padding) override;
    bool start() override;
    bool stop() override;
    bool reset() override;
    bool isReconstructing() const override { return getState() != 0; }
    int32_t getReconstructionState() const { return getState(); }
    // The environment preset and terrain mode 1; true.
    bool applyConfiguration(NodeGraph* graph, ITerrain* terrain);
};

// The builder embedded in its tracker: makes, lists (one at most) and
// destroys reconstructions. Reconstructions it made and that are not
// destroyed yet are detached when it goes. The list changes on the
// application's thread under the tracker's modeLock (taken for the change
// alone), which the per-frame update holds while it reads the list.
class SmartTerrainBuilderImpl : public BaseType
{
    VRIX_TYPE(SmartTerrainBuilderImpl, BaseType)

public:
    explicit SmartTerrainBuilderImpl(SmartTerrainTrackerImpl& tracker) : m_Tracker(tracker) {}
    ~SmartTerrainBuilderImpl() override;
    SmartTerrainBuilderImpl(const SmartTerrainBuilderImpl&) = delete;
    SmartTerrainBuilderImpl& operator=(const SmartTerrainBuilderImpl&) = delete;

    // "ReconstructionFromTarget" or "ReconstructionFromEnvironment"; null for
    // any other name. Unlisted; the caller destroys it.
    ReconstructionImpl* createReconstruction(const char* kindName);
    // 0 for null, else removed when listed, then deleted; 1.
    int32_t destroyReconstruction(ReconstructionImpl* reconstruction);
    uint32_t getNumReconstructions() const { return static_cast<uint32_t>(m_Reconstructions.size()); }
    // 0 for null or while one is listed; else the tracker's answer to the
    // reconstruction's active state (1 for another kind).
    int32_t addReconstruction(ReconstructionImpl* reconstruction);
    // 0 out of range; else stopped, unlisted (Started when the list empties); 1.
    int32_t removeReconstruction(uint32_t index);
    ReconstructionImpl* getReconstruction(uint32_t index) const;
    // 1 when the tracker is not Created.
    int32_t init() const;
    int32_t deinit() const { return 1; }
    int32_t resetReconstructions();
    int32_t requestStart(ReconstructionImpl* reconstruction);
    int32_t requestStop(ReconstructionImpl* reconstruction);
    // Started (2) without a reconstruction; 3/4 or 5/6 for a target or
    // environment one reconstructing or not.
    int32_t firstReconstructionState() const;
    // The tracker's graph (null without one).
    NodeGraph* trackerGraph() const;
    SmartTerrainTrackerImpl& tracker() const { return m_Tracker; }
    // A reconstruction being deleted.
    void forget(ReconstructionImpl* reconstruction);

private:
    int64_t listedIndex(const ReconstructionImpl* reconstruction) const;
    int32_t request(ReconstructionImpl* reconstruction, int32_t targetState, int32_t environmentState);

    SmartTerrainTrackerImpl& m_Tracker;
    KitVector<ReconstructionImpl*> m_Reconstructions;
    KitVector<ReconstructionImpl*> m_Made;
};

// ---- surfaces and props -------------------------------------------------------------

// A surface as one revision published it: its mesh and navigation mesh (as
// the graph carried them, and in the public form), its pose (rotation row
// by row, then translation) and revision. A higher revision is a new record.
class SurfaceRecord : public KitRefCounted
{
public:
    explicit SurfaceRecord(int32_t id) : m_Id(id) {}
    int32_t getId() const { return m_Id; }
    KitMesh* getMesh() const { return m_Mesh.get(); }
    KitMesh* getNavMesh() const { return m_NavMesh.get(); }
    MeshRecord* publicMesh() const { return m_PublicMesh.get(); }
    MeshRecord* publicNavMesh() const { return m_PublicNavMesh.get(); }
    const float* poseData() const { return m_Pose; }
    int32_t getRevision() const { return m_Revision; }
    // The same mesh again changes nothing.
    void setMesh(KitMesh* mesh);
    void setNavMesh(KitMesh* mesh);
    void setPose(const float pose[12]);
    void setRevision(int32_t revision) { m_Revision = revision; }

private:
    int32_t m_Id;
    SmartPtr<KitMesh> m_Mesh;
    SmartPtr<KitMesh> m_NavMesh;
    SmartPtr<MeshRecord> m_PublicMesh;
    SmartPtr<MeshRecord> m_PublicNavMesh;
    float m_Pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    int32_t m_Revision = 0;
};

// A prop on a surface, updated in place: its mesh and box relative to the
// centroid of its first report, which never changes.
class PropRecord : public KitRefCounted
{
public:
    PropRecord(int32_t id, int32_t surfaceId) : m_Id(id), m_SurfaceId(surfaceId) {}
    int32_t getId() const { return m_Id; }
    int32_t getSurfaceId() const { return m_SurfaceId; }
    KitMesh* getMesh() const { return m_Mesh.get(); }
    MeshRecord* publicMesh() const { return m_PublicMesh.get(); }
    const float* boxData() const { return m_Box; }
    const float* getCentroid() const { return m_Centroid; }
    // Identity rotation, translation (centroid x, centroid y, 0): rotation
    // row by row then translation, and as three rows of (r0, r1, r2, t).
    void getPose(float pose[12]) const;
    void getPoseMatrix(Matrix34F& pose) const;
    int32_t getRevision() const { return m_Revision; }
    void setMesh(KitMesh* mesh);
    void setBoxData(const float box[9]);
    void setCentroid(float x, float y);
    void setRevision(int32_t revision) { m_Revision = revision; }

private:
    int32_t m_Id;
    int32_t m_SurfaceId;
    SmartPtr<KitMesh> m_Mesh;
    SmartPtr<MeshRecord> m_PublicMesh;
    float m_Box[9] = {};
    float m_Centroid[2] = {0, 0};
    int32_t m_Revision = 0;
};

// The public form of a graph mesh: positions, normals, the triangles whose
// corners fit 16 bits, and the boundary (x, y) along the outline indices.
SmartPtr<MeshRecord> PublicMeshOf(const KitMesh* mesh);

// ---- the tracker ---------------------------------------------------------------------

// SmartTerrainTrackerState
enum : int32_t
{
    kTerrainCreated = 0,
    kTerrainIdle = 1,
    kTerrainStarted = 2,
    kTerrainFromTargetActive = 3,
    kTerrainFromTargetStopped = 4,
    kTerrainFromEnvironmentActive = 5,
    kTerrainFromEnvironmentStopped = 6,
};

class SmartTerrainResultImpl;
class SmartTerrainObjectResultImpl;

// The smart-terrain tracker as its builder, reconstructions and public side
// reach it: the builder, the mode, the scale to millimetres, the surface
// and prop tables and the result pools. The graph side (its nodes, the
// mode switching and the per-frame update) is the kit's graph tracker's,
// which derives from this.
//
// Lock order: modeLock, then the nodes' processing locks; modeLock before
// poolLock (a leaf) and before the attribute store's lock (the per-frame
// update's visits of the store, which call nothing that locks).
class SmartTerrainTrackerImpl : public Internal::TrackerImpl
{
    VRIX_TYPE(SmartTerrainTrackerImpl, Internal::TrackerImpl)

public:
    SmartTerrainTrackerImpl();
    // The pooled results go with it.
    ~SmartTerrainTrackerImpl() override;

    virtual bool requestState(int32_t target) = 0;
    // Rebuilds the nodes' state and the maps, keeping the mode; true.
    virtual bool resetReconstruction() = 0;
    virtual NodeGraph* graph() const = 0;

    // 0.0 and non-finite values are refused (the scale kept).
    bool setScaleToMillimeter(float scale);
    float getScaleToMillimeter() const { return m_Scale; }
    bool isActive() const
    {
        const int32_t state = m_State.load(std::memory_order_acquire);
        return state >= kTerrainStarted && state <= kTerrainFromEnvironmentStopped;
    }
    int32_t getState() const { return m_State.load(std::memory_order_acquire); }
    SmartTerrainBuilderImpl& getBuilder() { return m_Builder; }
    KitMutex& modeLock() { return m_ModeLock; }

    // The last pooled result of the kind, or a new one.
    SmartPtr<SmartTerrainResultImpl> acquireResult();
    SmartPtr<SmartTerrainObjectResultImpl> acquireObjectResult();
    // A surface or prop result is emptied and pooled (true); any other is
    // left alone (false).
    bool reclaimResult(Internal::Result* result) override;
    uint64_t pooledResultCount() const;
    uint64_t surfaceCount() const;
    uint64_t propCount() const;

    // The platform's processor count ("arignp"; null when it has none).
    using ProcessorCountFunction = int (*)();
    void setProcessorCount(ProcessorCountFunction count) { m_ProcessorCount = count; }

protected:
    // False, with the info line "Cannot enable smart terrain on a single
    // core device", when the platform reports 0 or 1 processors; true when
    // it reports more or has no count.
    bool hasSeveralCores() const;
    struct SurfaceEntry
    {
        int32_t id;
        SmartPtr<SurfaceRecord> record;
    };
    struct PropEntry
    {
        int32_t surfaceId;
        int32_t propId;
        SmartPtr<PropRecord> record;
    };
    void setState(int32_t state) { m_State.store(state, std::memory_order_release); }
    // Deletes the pooled results (under poolLock; the caller holds
    // modeLock).
    void emptyPools();
    // The tables, under modeLock.
    void emptyTables();

    std::atomic<bool> m_ResetPending{false};
    SmartTerrainBuilderImpl m_Builder;
    float m_Scale = 1.0f;
    ProcessorCountFunction m_ProcessorCount = nullptr;
    KitVector<SurfaceEntry> m_SurfaceTable;  // by id, under m_ModeLock
    KitVector<PropEntry> m_PropTable;        // by (surface, prop), under m_ModeLock
    KitMutex m_ModeLock;
    mutable KitMutex m_PoolLock;
    KitVector<SmartPtr<SmartTerrainResultImpl>> m_ResultPool;
    KitVector<SmartPtr<SmartTerrainObjectResultImpl>> m_ObjectResultPool;

private:
    std::atomic<int32_t> m_State{kTerrainCreated};
};

class SmartTerrainTracker : public Internal::Tracker
{
    VRIX_TYPE(SmartTerrainTracker, Internal::Tracker)

public:
    using Tracker::Tracker;
};

// What the public tracker holds: forwards, adding nothing.
class SmartTerrainTrackerBridge : public SmartTerrainTracker
{
    VRIX_TYPE(SmartTerrainTrackerBridge, SmartTerrainTracker)

public:
    explicit SmartTerrainTrackerBridge(SmartTerrainTrackerImpl* impl) : SmartTerrainTracker(impl) {}
    SmartTerrainTrackerImpl* tracker() const { return static_cast<SmartTerrainTrackerImpl*>(m_Impl); }
    virtual bool resetReconstruction() { return tracker()->resetReconstruction(); }
    virtual bool setScaleToMillimeter(float scale) { return tracker()->setScaleToMillimeter(scale); }
    virtual float getScaleToMillimeter() const { return tracker()->getScaleToMillimeter(); }
    virtual bool isActive() const { return tracker()->isActive(); }
    virtual SmartTerrainBuilderImpl* getBuilder() { return &tracker()->getBuilder(); }
};

// What a package holds besides its map: the scan box, three values the
// capture application carries through, and the preview (RGB888, rows of
// width x 3 bytes, packed). A record read from a package is outside data:
// its sizes need not match its pixels.
struct PackageRecord
{
    Vec3F boxMinimum{};
    Vec3F boxMaximum{};
    uint64_t values[3] = {0, 0, 0};
    int32_t previewWidth = 0;
    int32_t previewHeight = 0;
    KitVector<uint8_t> previewPixels;
};

// The reader of a package's description and preview the kit's start-up
// installs (null: the least form answers packageRead).
using PackageRecordReader = bool (*)(const StoragePath& path, PackageRecord& record);
void SetPackageRecordReader(PackageRecordReader reader);

class ObjectTargetRawBuilderImpl : public Internal::TrackerImpl
{
    VRIX_TYPE(ObjectTargetRawBuilderImpl, Internal::TrackerImpl)

public:
    struct Answers
    {
        bool start = true;
        bool package = true;
        bool setInitializationTarget = true;
    };

    // The least form below answers from its fields; the scanning builder
    // the kit's start-up installs (Tracking/SmartTerrain/Capture) overrides
    // every operation with the real one on its own SLAM instance.
    bool start() override;
    void stop() override { m_Started = false; }
    bool isStarted() const { return m_Started; }
    virtual bool setMappingEnabled(bool on)
    {
        m_Mapping = on;
        return true;
    }
    virtual bool isMappingEnabled() { return m_Mapping; }
    // The scan: false while capturing.
    virtual bool startCapture();
    // False when not capturing.
    virtual bool stopCapture();
    bool isCapturing() const { return m_Capturing; }
    // A scan continued from a package's map and frames.
    virtual bool startCaptureFromPackage(const StoragePath& path);
    // Keeps the record, option and path as the package (the stand-in writes
    // no file). The option set: the scanning target's points go first.
    virtual bool savePackage(const StoragePath& path, const PackageRecord& record, int32_t option);
    // The installed reader's record of the package (a refusal leaves the
    // record as it was); without one, packageRead (what a test sets, else
    // the last one saved).
    virtual bool readPackage(const StoragePath& path, PackageRecord& record);
    virtual bool setInitializationTarget(const KitByteArray& targetData, const Matrix34F& pose, const Vec3F& boxMin,
                                         const Vec3F& boxMax, float halfWidth);
    // A capture run of new viewing directions within the scan.
    virtual bool startFrameCapture() { return false; }
    virtual bool stopFrameCapture() { return false; }
    // The scanning target's own points taken out of the scan map.
    virtual bool removeTargetPoints() { return false; }
    // Three operations kept for the interface's shape: each does nothing.
    virtual bool reservedFirst(int32_t) { return true; }
    virtual bool reservedSecond(int32_t) { return true; }
    virtual bool reservedThird(int32_t) { return true; }

    Answers answers;
    // The last calls' arguments.
    KitString packagePath;
    int32_t packageStorage = -1;
    int32_t packageOption = 0;
    PackageRecord packageSaved;
    PackageRecord packageRead;
    KitByteArray targetData;
    Matrix34F targetPose{};
    Vec3F targetBoxMinimum{};
    Vec3F targetBoxMaximum{};
    float targetHalfWidth = 0;

protected:
    bool m_Started = false;

private:
    bool m_Capturing = false;
    bool m_Mapping = false;
};

class ObjectTargetRawBuilder : public Internal::Tracker
{
    VRIX_TYPE(ObjectTargetRawBuilder, Internal::Tracker)

public:
    using Tracker::Tracker;
};

// The public builder's way to its implementation: sixteen forwards (start,
// stop and the builder's own operations), owning nothing.
class ObjectTargetRawBuilderBridge : public ObjectTargetRawBuilder
{
    VRIX_TYPE(ObjectTargetRawBuilderBridge, ObjectTargetRawBuilder)

public:
    explicit ObjectTargetRawBuilderBridge(ObjectTargetRawBuilderImpl* impl) : ObjectTargetRawBuilder(impl) {}
    ObjectTargetRawBuilderImpl* builder() const { return static_cast<ObjectTargetRawBuilderImpl*>(m_Impl); }

    bool setMappingEnabled(bool on) { return builder()->setMappingEnabled(on); }
    bool isMappingEnabled() { return builder()->isMappingEnabled(); }
    bool setInitializationTarget(const KitByteArray& targetData, const Matrix34F& pose, const Vec3F& boxMin,
                                 const Vec3F& boxMax, float halfWidth)
    {
        return builder()->setInitializationTarget(targetData, pose, boxMin, boxMax, halfWidth);
    }
    bool startCapture() { return builder()->startCapture(); }
    bool stopCapture() { return builder()->stopCapture(); }
    bool startCaptureFromPackage(const StoragePath& path) { return builder()->startCaptureFromPackage(path); }
    bool savePackage(const StoragePath& path, const PackageRecord& record, int32_t option)
    {
        return builder()->savePackage(path, record, option);
    }
    bool readPackage(const StoragePath& path, PackageRecord& record) { return builder()->readPackage(path, record); }
    bool startFrameCapture() { return builder()->startFrameCapture(); }
    bool stopFrameCapture() { return builder()->stopFrameCapture(); }
    bool removeTargetPoints() { return builder()->removeTargetPoints(); }
    bool reservedFirst(int32_t value) { return builder()->reservedFirst(value); }
    bool reservedSecond(int32_t value) { return builder()->reservedSecond(value); }
    bool reservedThird(int32_t value) { return builder()->reservedThird(value); }
};

// The implementation the "ObjectTargetRawBuilder" factory makes (null: the
// least form); the kit's start-up installs the scanning builder.
using ObjectTargetRawBuilderMaker = ObjectTargetRawBuilderImpl* (*)();
void SetObjectTargetRawBuilderMaker(ObjectTargetRawBuilderMaker maker);

// "ObjectTargetRawBuilder". The smart-terrain tracker's factory is its
// graph tracker's (Tracking/SmartTerrain/Tracker), installed by start-up.
Internal::TrackerFactory* MakeObjectTargetRawBuilderFactory();

// ---- result attributes ------------------------------------------------------------

// A surface (or, as the object result, a prop) in one frame: the record's
// values as the frame published them (pose in camera coordinates, as three
// rows of (r0, r1, r2, t), when tracked; localPose the record's own).
class SmartTerrainResult : public Internal::Result
{
    VRIX_TYPE(SmartTerrainResult, Internal::Result)

public:
    SmartTerrainResult(AttributePool* pool = nullptr, int32_t pooled = 0) : Internal::Result(pool, pooled) {}
    void reset() override;

    int32_t objectId = -1;
    int32_t revision = -1;
    Matrix34F pose{};
    Matrix34F localPose{};
    SmartPtr<MeshRecord> mesh;
    SmartPtr<MeshRecord> navMesh;
    bool tracked = false;
};

class SmartTerrainObjectResult : public SmartTerrainResult
{
    VRIX_TYPE(SmartTerrainObjectResult, SmartTerrainResult)

public:
    using SmartTerrainResult::SmartTerrainResult;
    void reset() override
    {
        parentId = -1;
        for (float& value : boundingBox)
            value = 0;
        SmartTerrainResult::reset();
    }

    int32_t parentId = -1;
    // Centre (3), half extents (3), two unused values, rotation about Z.
    float boundingBox[9] = {};
};

// The tracker's pooled surface result: the record it shows (retained).
class SmartTerrainResultImpl : public SmartTerrainResult
{
    VRIX_TYPE(SmartTerrainResultImpl, SmartTerrainResult)

public:
    using SmartTerrainResult::SmartTerrainResult;
    void reset() override
    {
        m_Trackable.reset();
        SmartTerrainResult::reset();
    }
    SurfaceRecord* getTrackable() const { return m_Trackable.get(); }
    // The record's id, revision, meshes and pose into the public fields,
    // untracked.
    void setTrackable(SurfaceRecord* record);
    uint8_t getStatus() const { return tracked ? 1 : 0; }
    void setStatus(uint8_t status) { tracked = status != 0; }

private:
    SmartPtr<SurfaceRecord> m_Trackable;
};

class SmartTerrainObjectResultImpl : public SmartTerrainObjectResult
{
    VRIX_TYPE(SmartTerrainObjectResultImpl, SmartTerrainObjectResult)

public:
    using SmartTerrainObjectResult::SmartTerrainObjectResult;
    void reset() override
    {
        m_Id = -1;
        m_Trackable.reset();
        SmartTerrainObjectResult::reset();
    }
    int32_t getId() const { return m_Id; }
    PropRecord* getTrackable() const { return m_Trackable.get(); }
    void setTrackable(PropRecord* record);
    uint8_t getStatus() const { return tracked ? 1 : 0; }
    void setStatus(uint8_t status) { tracked = status != 0; }

private:
    int32_t m_Id = -1;
    SmartPtr<PropRecord> m_Trackable;
};

struct RawPoint
{
    Vec3F position;
    Vec3F normal;
};

// The raw target of an active scan: the scan map's keyframe poses ([R | t],
// translations in target units) and usable points, rewritten in place by
// the builder under its state lock and shared by reference with the results
// that carry it; readers take no lock.
class ObjectTargetRaw : public KitRefCounted
{
public:
    // What a clear keeps allocated, so that refreshes rarely allocate.
    static constexpr uint64_t kPoseCapacity = 200;
    static constexpr uint64_t kPointCapacity = 5000;

    int32_t getId() const { return m_Id; }
    const KitString& getName() const { return m_Name; }
    const KitString& getSecondName() const { return m_SecondName; }
    uint64_t getNumPoses() const { return m_Poses.size(); }
    // Null past the end.
    const Matrix34F* getPose(uint64_t index) const { return index < m_Poses.size() ? &m_Poses[index] : nullptr; }
    uint64_t getNumPoints() const { return m_Points.size(); }
    const RawPoint* getPoint(uint64_t index) const { return index < m_Points.size() ? &m_Points[index] : nullptr; }

    // Appends (a full array doubles, 16 when empty).
    bool addPose(const Matrix34F& pose) { return m_Poses.pushBack(pose); }
    bool addPoint(const RawPoint& point) { return m_Points.pushBack(point); }
    // Empties the array, keeping room for at least the constant's elements.
    void clearPoses();
    void clearPoints();
    // A refresh's road: count elements to overwrite in place (room kept as
    // the clears keep it); null when they cannot be had. keepPoints keeps
    // the first count points.
    Matrix34F* writePoses(uint64_t count);
    RawPoint* writePoints(uint64_t count);
    void keepPoints(uint64_t count) { m_Points.truncate(count); }
    uint64_t poseCapacity() const { return m_Poses.capacity(); }
    uint64_t pointCapacity() const { return m_Points.capacity(); }

private:
    int32_t m_Id = 0;
    KitString m_Name;
    KitString m_SecondName;
    KitVector<Matrix34F> m_Poses;
    KitVector<RawPoint> m_Points;
};

class ObjectTargetRawResult : public Internal::Result
{
    VRIX_TYPE(ObjectTargetRawResult, Internal::Result)

public:
    ObjectTargetRawResult(AttributePool* pool = nullptr, int32_t pooled = 0) : Internal::Result(pool, pooled) {}
    void reset() override;

    bool dataPresent = false;
    KitVector<Matrix34F> keyframes;
    KitVector<RawPoint> points;
    Matrix34F pose{};
};

// The builder's result of one frame: the camera pose (status 1 when a SLAM
// tracker pose of the frame set it) and the raw target at the time of the
// frame, recycled through the builder's pool.
class ObjectTargetRawResultImpl : public ObjectTargetRawResult
{
    VRIX_TYPE(ObjectTargetRawResultImpl, ObjectTargetRawResult)

public:
    using ObjectTargetRawResult::ObjectTargetRawResult;
    // An attribute pool's reset lets the raw target go too.
    void reset() override
    {
        m_Id = -1;
        m_Status = 0;
        m_RawTarget.reset();
        ObjectTargetRawResult::reset();
    }
    int32_t getId() const { return m_Id; }
    uint8_t getStatus() const { return m_Status; }
    void setStatus(uint8_t status)
    {
        m_Status = status;
        dataPresent = status != 0;
    }
    void setPose(const Matrix34F& value) { pose = value; }
    // The held reference (null when none).
    ObjectTargetRaw* getRawTarget() const { return m_RawTarget.get(); }
    // The same target again changes no count.
    void setRawTarget(ObjectTargetRaw* target) { m_RawTarget = target; }
    // Back to the pool: id -1, status 0; the raw target stays until the
    // next setRawTarget.
    void resetForPool()
    {
        m_Id = -1;
        setStatus(0);
    }

private:
    int32_t m_Id = -1;
    uint8_t m_Status = 0;
    SmartPtr<ObjectTargetRaw> m_RawTarget;
};
}
