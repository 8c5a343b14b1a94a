#pragma once
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Api/Base/TrackerBridge.h"
#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/Attribute.h"

// Smart terrain and object-target capture as the public API reaches them:
// the smart-terrain tracker with its builder and reconstructions, the raw
// object-target builder, their bridges (registered as "SmartTerrainTracker"
// and "ObjectTargetRawBuilder") and their per-frame result attributes. Least
// forms with settable answers (accepting by default); smart terrain grows
// them in place.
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

class ReconstructionImpl : public BaseType
{
    VRIX_TYPE(ReconstructionImpl, BaseType)

public:
    struct Answers
    {
        bool setMaximumArea = true;
        bool start = true;
    };

    bool setMaximumArea(float minX, float maxX, float minY, float maxY);
    // False while no area was set; else the four values.
    bool getMaximumArea(float& minX, float& maxX, float& minY, float& maxY) const;
    bool setNavMeshPadding(float padding)
    {
        m_NavMeshPadding = padding;
        return true;
    }
    float navMeshPadding() const { return m_NavMeshPadding; }
    bool start();
    bool stop();
    bool reset();
    bool isReconstructing() const { return m_Reconstructing; }

    Answers answers;

private:
    float m_Area[4] = {0, 0, 0, 0};
    bool m_HasArea = false;
    float m_NavMeshPadding = 0;
    bool m_Reconstructing = false;
};

class ReconstructionFromTargetImpl : public ReconstructionImpl
{
    VRIX_TYPE(ReconstructionFromTargetImpl, ReconstructionImpl)

public:
    struct TargetAnswers
    {
        bool setInitializationTarget = true;
    };
    // Keeps what it was handed (the last accepted call's arguments).
    bool setInitializationTarget(const KitByteArray& targetData, const Vec3F& minimum, const Vec3F& maximum,
                                 const Matrix34F& offset);

    TargetAnswers targetAnswers;
    KitByteArray targetData;
    Vec3F minimum{};
    Vec3F maximum{};
    Matrix34F offset{};
};

class ReconstructionFromEnvironmentImpl : public ReconstructionImpl
{
    VRIX_TYPE(ReconstructionFromEnvironmentImpl, ReconstructionImpl)
};

class SmartTerrainTrackerImpl;

class SmartTerrainBuilderImpl : public BaseType
{
    VRIX_TYPE(SmartTerrainBuilderImpl, BaseType)

public:
    explicit SmartTerrainBuilderImpl(SmartTerrainTrackerImpl& tracker) : m_Tracker(tracker) {}
    // "ReconstructionFromTarget" or "ReconstructionFromEnvironment"; null for
    // any other name. The caller owns it: the builder only refers to the
    // reconstructions it holds, so a public reconstruction may outlive the
    // tracker.
    ReconstructionImpl* createReconstruction(const char* kindName);
    // Holds one reconstruction (false when one is held): working state 3
    // for a target kind, 5 for an environment kind.
    bool addReconstruction(ReconstructionImpl* reconstruction);
    // Lets the reconstruction go; working state 2 when the last one goes.
    bool removeReconstruction(int32_t index);
    int32_t getNumReconstructions() const { return static_cast<int32_t>(m_Reconstructions.size()); }
    ReconstructionImpl* getReconstruction(int32_t index) const;
    bool hasWorkingState() const;
    bool deinit() { return true; }

private:
    SmartTerrainTrackerImpl& m_Tracker;
    KitVector<ReconstructionImpl*> m_Reconstructions;
};

class SmartTerrainTrackerImpl : public Internal::TrackerImpl
{
    VRIX_TYPE(SmartTerrainTrackerImpl, Internal::TrackerImpl)

public:
    struct Answers
    {
        bool singleCore = false;
    };

    SmartTerrainTrackerImpl() : m_Builder(*this) {}
    // Refused on a single-core device, with its message.
    bool start() override;
    void stop() override { m_Started = false; }
    bool isStarted() const { return m_Started; }
    bool setScaleToMillimeter(float scale);
    float getScaleToMillimeter() const { return m_Scale; }
    // Working states 2 to 6.
    bool isReady() const { return m_WorkingState >= 2 && m_WorkingState <= 6; }
    int32_t workingState() const { return m_WorkingState; }
    void setWorkingState(int32_t state) { m_WorkingState = state; }
    SmartTerrainBuilderImpl& getBuilder() { return m_Builder; }

    Answers answers;

private:
    SmartTerrainBuilderImpl m_Builder;
    float m_Scale = 1.0f;
    int32_t m_WorkingState = 0;
    bool m_Started = false;
};

class SmartTerrainTracker : public Internal::Tracker
{
    VRIX_TYPE(SmartTerrainTracker, Internal::Tracker)

public:
    using Tracker::Tracker;
};

class SmartTerrainTrackerBridge : public SmartTerrainTracker
{
    VRIX_TYPE(SmartTerrainTrackerBridge, SmartTerrainTracker)

public:
    explicit SmartTerrainTrackerBridge(SmartTerrainTrackerImpl* impl) : SmartTerrainTracker(impl) {}
    SmartTerrainTrackerImpl* tracker() const { return static_cast<SmartTerrainTrackerImpl*>(m_Impl); }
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

// "SmartTerrainTracker" and "ObjectTargetRawBuilder".
Internal::TrackerFactory* MakeSmartTerrainTrackerFactory();
Internal::TrackerFactory* MakeObjectTargetRawBuilderFactory();

// ---- result attributes ------------------------------------------------------------

// A surface (or, as the object result, a prop) in one frame.
class SmartTerrainResult : public Internal::Result
{
    VRIX_TYPE(SmartTerrainResult, Internal::Result)

public:
    SmartTerrainResult(AttributePool* pool = nullptr, int32_t pooled = 0) : Internal::Result(pool, pooled) {}
    void reset() override;

    int32_t objectId = -1;
    int32_t revision = -1;
    Matrix34F pose{};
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
