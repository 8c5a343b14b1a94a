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

    bool start() override;
    void stop() override { m_Started = false; }
    bool isStarted() const { return m_Started; }
    // False while capturing.
    bool startCapture();
    // False when not capturing.
    bool stopCapture();
    bool isCapturing() const { return m_Capturing; }
    bool startCaptureFromPackage(const StoragePath& path);
    // Keeps the record, option and path as the package (the stand-in writes
    // no file).
    bool savePackage(const StoragePath& path, const PackageRecord& record, int32_t option);
    // The record of packageRead (what a test sets, else the last one saved).
    bool readPackage(const StoragePath& path, PackageRecord& record);
    bool setInitializationTarget(const KitByteArray& targetData, const Matrix34F& pose, const Vec3F& boxMin,
                                 const Vec3F& boxMax, float halfWidth);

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

private:
    bool m_Started = false;
    bool m_Capturing = false;
};

class ObjectTargetRawBuilder : public Internal::Tracker
{
    VRIX_TYPE(ObjectTargetRawBuilder, Internal::Tracker)

public:
    using Tracker::Tracker;
};

class ObjectTargetRawBuilderBridge : public ObjectTargetRawBuilder
{
    VRIX_TYPE(ObjectTargetRawBuilderBridge, ObjectTargetRawBuilder)

public:
    explicit ObjectTargetRawBuilderBridge(ObjectTargetRawBuilderImpl* impl) : ObjectTargetRawBuilder(impl) {}
    ObjectTargetRawBuilderImpl* builder() const { return static_cast<ObjectTargetRawBuilderImpl*>(m_Impl); }
};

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
}
