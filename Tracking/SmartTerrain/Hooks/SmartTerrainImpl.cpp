#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SmartTerrain/Hooks/TerrainInterfaces.h"

namespace VRIX::SmartTerrain
{
VRIX_DEFINE_TYPE(ReconstructionImpl, "ReconstructionImpl")
VRIX_DEFINE_TYPE(ReconstructionFromTargetImpl, "ReconstructionFromTargetImpl")
VRIX_DEFINE_TYPE(ReconstructionFromEnvironmentImpl, "ReconstructionFromEnvironmentImpl")
VRIX_DEFINE_TYPE(SmartTerrainBuilderImpl, "SmartTerrainBuilderImpl")
VRIX_DEFINE_TYPE(SmartTerrainTrackerImpl, "SmartTerrainTrackerImpl")
VRIX_DEFINE_TYPE(SmartTerrainTracker, "SmartTerrainTracker")
VRIX_DEFINE_TYPE(SmartTerrainTrackerBridge, "SmartTerrainTrackerBridge")
VRIX_DEFINE_TYPE(ObjectTargetRawBuilderImpl, "ObjectTargetRawBuilderImpl")
VRIX_DEFINE_TYPE(ObjectTargetRawBuilder, "ObjectTargetRawBuilder")
VRIX_DEFINE_TYPE(ObjectTargetRawBuilderBridge, "ObjectTargetRawBuilderBridge")
VRIX_DEFINE_TYPE(SmartTerrainResult, "SmartTerrainResult")
VRIX_DEFINE_TYPE(SmartTerrainObjectResult, "SmartTerrainObjectResult")
VRIX_DEFINE_TYPE(SmartTerrainResultImpl, "SmartTerrainResultImpl")
VRIX_DEFINE_TYPE(SmartTerrainObjectResultImpl, "SmartTerrainObjectResultImpl")
VRIX_DEFINE_TYPE(ObjectTargetRawResult, "ObjectTargetRawResult")
VRIX_DEFINE_TYPE(ObjectTargetRawResultImpl, "ObjectTargetRawResultImpl")

// ---- settings ------------------------------------------------------------------------

namespace
{
bool Finite(const float* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

struct ModifierEditor final : SLAMConfigurationEditor
{
    explicit ModifierEditor(const ReconstructionSettingsModifier& modifier) : values(modifier) {}
    void edit(SLAMConfiguration& configuration) override
    {
        configuration.terrain.maximumAreaEnabled = values.areaEnabled;
        for (int i = 0; i < 4; ++i)
            configuration.terrain.maximumArea[i] = values.area[i];
        configuration.terrain.navMeshEnabled = values.paddingEnabled;
        configuration.terrain.navMeshPadding = values.padding;
    }
    const ReconstructionSettingsModifier& values;
};

struct InitEditor final : SLAMConfigurationEditor
{
    explicit InitEditor(uint8_t value) : flag(value) {}
    // The option the tracker clears is the terrain's cell mode switch.
    void edit(SLAMConfiguration& configuration) override { configuration.terrain.cellMode = flag; }
    uint8_t flag;
};

// The squared diagonal of an area (minimum x, minimum y, maximum x, maximum y).
float SquaredDiagonal(const float area[4])
{
    const float dx = area[2] - area[0], dy = area[3] - area[1];
    return dx * dx + dy * dy;
}
}

int32_t ReconstructionSettingsModifier::apply(NodeGraph* graph) const
{
    if (graph == nullptr)
        return 1;
    ModifierEditor editor(*this);
    configureDefaultSLAMGroup(graph, &editor, false);
    return 1;
}

int32_t TrackerInitSettingsModifier::apply(NodeGraph* graph) const
{
    if (graph == nullptr)
        return 1;
    InitEditor editor(flag);
    configureDefaultSLAMGroup(graph, &editor, false);
    return 1;
}

// ---- reconstructions -------------------------------------------------------------

ReconstructionImpl::~ReconstructionImpl()
{
    if (m_Builder != nullptr)
        m_Builder->forget(this);
}

SmartTerrainTrackerImpl* ReconstructionImpl::tracker() const
{
    return m_Builder != nullptr ? &m_Builder->tracker() : nullptr;
}

bool ReconstructionImpl::getMaximumArea(float& minX, float& maxX, float& minY, float& maxY) const
{
    minX = m_Area[0];
    minY = m_Area[1];
    maxX = m_Area[2];
    maxY = m_Area[3];
    return true;
}

bool ReconstructionImpl::storeArea(float minX, float maxX, float minY, float maxY)
{
    const float area[4] = {minX, minY, maxX, maxY};
    if (!Finite(area, 4))
        return false;
    for (int i = 0; i < 4; ++i)
        m_Area[i] = area[i];
    return true;
}

ReconstructionFromTargetImpl::ReconstructionFromTargetImpl(SmartTerrainBuilderImpl* builder)
    : ReconstructionImpl(builder)
{
    m_ConfigurationDirty = true;
}

bool ReconstructionFromTargetImpl::setMaximumArea(float minX, float maxX, float minY, float maxY)
{
    if (!storeArea(minX, maxX, minY, maxY))
        return false;
    m_Modifier.areaEnabled = SquaredDiagonal(m_Area) > 0.01f ? 1 : 0;
    for (int i = 0; i < 4; ++i)
        m_Modifier.area[i] = m_Area[i];
    m_Modifier.apply(m_Builder != nullptr ? m_Builder->trackerGraph() : nullptr);
    return true;
}

bool ReconstructionFromTargetImpl::setNavMeshPadding(float padding)
{
    if (std::isnan(padding) || padding < 0)
    {
        KitLogger::instance().warning(
            "ReconstructionFromTargetImpl::setNavMeshPadding: unsupported negative padding value");
        return false;
    }
    if (!std::isfinite(padding))
        return false;
    m_NavMeshPadding = padding;
    m_Modifier.paddingEnabled = 1;
    m_Modifier.padding = padding;
    m_Modifier.apply(m_Builder != nullptr ? m_Builder->trackerGraph() : nullptr);
    return true;
}

bool ReconstructionFromTargetImpl::start()
{
    if (m_Builder == nullptr || m_Builder->requestStart(this) == 0)
        return false;
    setState(2);
    return true;
}

bool ReconstructionFromTargetImpl::stop()
{
    if (m_Builder == nullptr || m_Builder->requestStop(this) == 0)
        return false;
    setState(0);
    return true;
}

bool ReconstructionFromTargetImpl::reset()
{
    SmartTerrainTrackerImpl* owner = tracker();
    if (owner == nullptr)
        return false;
    m_ConfigurationDirty = true;
    const int32_t was = getState();
    if (!owner->resetReconstruction())
        return false;
    if (was == 2 || was == 3)
        start();
    return true;
}

bool ReconstructionFromTargetImpl::setInitializationTarget(const KitByteArray& key, const float minimum[3],
                                                           const float maximum[3], const float* pose)
{
    SmartTerrainTrackerImpl* owner = tracker();
    if (isReconstructing() && (owner == nullptr || owner->getState() != kTerrainIdle))
        return false;
    if (!Finite(minimum, 3) || !Finite(maximum, 3) || (pose != nullptr && !Finite(pose, 12)))
        return false;
    m_InitializationTarget = key;
    for (int i = 0; i < 3; ++i)
    {
        m_OccluderMin[i] = minimum[i];
        m_OccluderMax[i] = maximum[i];
    }
    static const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const float* offset = pose != nullptr ? pose : kIdentity;
    for (int i = 0; i < 12; ++i)
        m_OffsetPose[i] = offset[i];
    m_ConfigurationDirty = true;
    reset();
    return true;
}

bool ReconstructionFromTargetImpl::applyConfiguration(NodeGraph* graph, ITerrain* terrain,
                                                      InitializationTargetSink* slamTracker, float scaleToMillimeter)
{
    if (!m_ConfigurationDirty || terrain == nullptr || slamTracker == nullptr)
        return false;
    bool boxSet = false, areaSet = false;
    for (int i = 0; i < 3; ++i)
        boxSet = boxSet || m_OccluderMin[i] != 0 || m_OccluderMax[i] != 0;
    for (float value : m_Area)
        areaSet = areaSet || value != 0;
    if (boxSet && areaSet && m_OccluderMin[0] <= m_Area[0] && m_OccluderMin[1] <= m_Area[1] &&
        m_OccluderMax[0] >= m_Area[2] && m_OccluderMax[1] >= m_Area[3])
        KitLogger::instance().warning("ReconstructionFromTargetImpl::applyConfiguration: reconstruction area is "
                                      "fully within occluder area, no reco possible");
    configureReconstructionFromTargetSLAM(graph, true);
    KitVector<KitByteArray> targets;
    targets.pushBack(m_InitializationTarget);
    if ((slamTracker->setInitializationTargets(targets) & 1) == 0)
        return false;
    terrain->setMode(0);
    SurfaceArea area;
    for (int i = 0; i < 3; ++i)
    {
        area.occluderMin[i] = m_OccluderMin[i];
        area.occluderMax[i] = m_OccluderMax[i];
    }
    for (int i = 0; i < 12; ++i)
        area.pose[i] = m_OffsetPose[i];
    area.unitScale = scaleToMillimeter;
    if (terrain->setArea(area) == 0)
        return false;
    m_Modifier.areaEnabled = SquaredDiagonal(m_Area) > 0.01f ? 1 : 0;
    for (int i = 0; i < 4; ++i)
        m_Modifier.area[i] = m_Area[i];
    m_Modifier.paddingEnabled = 1;
    m_Modifier.padding = m_NavMeshPadding;
    m_Modifier.apply(graph);
    m_ConfigurationDirty = false;
    return true;
}

bool ReconstructionFromEnvironmentImpl::setMaximumArea(float minX, float maxX, float minY, float maxY)
{
    if (isReconstructing() || !storeArea(minX, maxX, minY, maxY))
        return false;
    m_ConfigurationDirty = true;
    return true;
}

bool ReconstructionFromEnvironmentImpl::setNavMeshPadding(float padding)
{
    if (isReconstructing() || !std::isfinite(padding))
        return false;
    m_NavMeshPadding = padding;
    m_ConfigurationDirty = true;
    return true;
}

bool ReconstructionFromEnvironmentImpl::start()
{
    if (m_Builder == nullptr || m_Builder->requestStart(this) == 0)
        return false;
    setState(1);
    return true;
}

bool ReconstructionFromEnvironmentImpl::stop()
{
    if (m_Builder == nullptr)
        return false;
    const int32_t answer = m_Builder->requestStop(this);
    setState(0);
    return answer != 0;
}

bool ReconstructionFromEnvironmentImpl::reset()
{
    SmartTerrainTrackerImpl* owner = tracker();
    return owner != nullptr && owner->resetReconstruction();
}

bool ReconstructionFromEnvironmentImpl::applyConfiguration(NodeGraph* graph, ITerrain* terrain)
{
    configureReconstructionFromEnvironmentSLAM(graph, true);
    if (terrain != nullptr)
        terrain->setMode(1);
    m_ConfigurationDirty = false;
    return true;
}

// ---- the builder -------------------------------------------------------------------

SmartTerrainBuilderImpl::~SmartTerrainBuilderImpl()
{
    // A reconstruction may outlive its tracker: it must not reach a freed
    // builder.
    for (ReconstructionImpl* reconstruction : m_Made)
        reconstruction->detachFromBuilder();
}

ReconstructionImpl* SmartTerrainBuilderImpl::createReconstruction(const char* kindName)
{
    if (kindName == nullptr)
        return nullptr;
    ReconstructionImpl* made = nullptr;
    if (std::strcmp(kindName, "ReconstructionFromTarget") == 0)
        made = new ReconstructionFromTargetImpl(this);
    else if (std::strcmp(kindName, "ReconstructionFromEnvironment") == 0)
        made = new ReconstructionFromEnvironmentImpl(this);
    if (made != nullptr)
        m_Made.pushBack(made);
    return made;
}

void SmartTerrainBuilderImpl::forget(ReconstructionImpl* reconstruction)
{
    const int64_t at = listedIndex(reconstruction);
    if (at >= 0)
    {
        KitLockGuard<KitMutex> guard(m_Tracker.modeLock());
        m_Reconstructions.erase(static_cast<uint64_t>(at));
    }
    for (uint64_t i = 0; i < m_Made.size(); ++i)
        if (m_Made[i] == reconstruction)
        {
            m_Made.erase(i);
            break;
        }
}

int64_t SmartTerrainBuilderImpl::listedIndex(const ReconstructionImpl* reconstruction) const
{
    for (uint64_t i = 0; i < m_Reconstructions.size(); ++i)
        if (m_Reconstructions[i] == reconstruction)
            return static_cast<int64_t>(i);
    return -1;
}

int32_t SmartTerrainBuilderImpl::destroyReconstruction(ReconstructionImpl* reconstruction)
{
    if (reconstruction == nullptr)
        return 0;
    const int64_t at = listedIndex(reconstruction);
    if (at >= 0)
        removeReconstruction(static_cast<uint32_t>(at));
    delete reconstruction;
    return 1;
}

int32_t SmartTerrainBuilderImpl::addReconstruction(ReconstructionImpl* reconstruction)
{
    if (reconstruction == nullptr || !m_Reconstructions.empty())
        return 0;
    {
        KitLockGuard<KitMutex> guard(m_Tracker.modeLock());
        m_Reconstructions.pushBack(reconstruction);
    }
    if (TypeCast<ReconstructionFromEnvironmentImpl>(reconstruction) != nullptr)
        return m_Tracker.requestState(kTerrainFromEnvironmentActive) ? 1 : 0;
    if (TypeCast<ReconstructionFromTargetImpl>(reconstruction) != nullptr)
        return m_Tracker.requestState(kTerrainFromTargetActive) ? 1 : 0;
    return 1;
}

int32_t SmartTerrainBuilderImpl::removeReconstruction(uint32_t index)
{
    if (index >= m_Reconstructions.size())
        return 0;
    m_Reconstructions[index]->stop();
    {
        KitLockGuard<KitMutex> guard(m_Tracker.modeLock());
        m_Reconstructions.erase(index);
    }
    if (m_Reconstructions.empty())
        m_Tracker.requestState(kTerrainStarted);
    return 1;
}

ReconstructionImpl* SmartTerrainBuilderImpl::getReconstruction(uint32_t index) const
{
    return index < m_Reconstructions.size() ? m_Reconstructions[index] : nullptr;
}

int32_t SmartTerrainBuilderImpl::init() const
{
    return m_Tracker.getState() != kTerrainCreated ? 1 : 0;
}

int32_t SmartTerrainBuilderImpl::resetReconstructions()
{
    for (uint64_t i = 0; i < m_Reconstructions.size(); ++i)
        m_Reconstructions[i]->reset();
    return 1;
}

int32_t SmartTerrainBuilderImpl::request(ReconstructionImpl* reconstruction, int32_t targetState,
                                         int32_t environmentState)
{
    if (listedIndex(reconstruction) < 0)
        return 0;
    if (TypeCast<ReconstructionFromEnvironmentImpl>(reconstruction) != nullptr)
        return m_Tracker.requestState(environmentState) ? 1 : 0;
    if (TypeCast<ReconstructionFromTargetImpl>(reconstruction) != nullptr)
        return m_Tracker.requestState(targetState) ? 1 : 0;
    return 0;
}

int32_t SmartTerrainBuilderImpl::requestStart(ReconstructionImpl* reconstruction)
{
    return request(reconstruction, kTerrainFromTargetActive, kTerrainFromEnvironmentActive);
}

int32_t SmartTerrainBuilderImpl::requestStop(ReconstructionImpl* reconstruction)
{
    return request(reconstruction, kTerrainFromTargetStopped, kTerrainFromEnvironmentStopped);
}

int32_t SmartTerrainBuilderImpl::firstReconstructionState() const
{
    if (m_Reconstructions.empty())
        return kTerrainStarted;
    const ReconstructionImpl* first = m_Reconstructions[0];
    if (TypeCast<const ReconstructionFromEnvironmentImpl>(first) != nullptr)
        return first->isReconstructing() ? kTerrainFromEnvironmentActive : kTerrainFromEnvironmentStopped;
    if (TypeCast<const ReconstructionFromTargetImpl>(first) != nullptr)
        return first->isReconstructing() ? kTerrainFromTargetActive : kTerrainFromTargetStopped;
    return -1;
}

NodeGraph* SmartTerrainBuilderImpl::trackerGraph() const
{
    return m_Tracker.graph();
}

// ---- records ----------------------------------------------------------------------

SmartPtr<MeshRecord> PublicMeshOf(const KitMesh* mesh)
{
    if (mesh == nullptr)
        return nullptr;
    SmartPtr<MeshRecord> record(new MeshRecord());
    const uint64_t count = mesh->vertices.size();
    record->positions.reserve(count);
    for (const Point3F& p : mesh->vertices)
        record->positions.pushBack(Vec3F{{p.x, p.y, p.z}});
    if (mesh->normals.size() == count)
        for (const Point3F& n : mesh->normals)
            record->normals.pushBack(Vec3F{{n.x, n.y, n.z}});
    // The public triangles are 16-bit: a triangle with a corner beyond is
    // left out rather than joined to a wrong vertex.
    const uint64_t triangles = mesh->indices.size() / 3;
    record->indices.reserve(triangles * 3);
    for (uint64_t t = 0; t < triangles; ++t)
    {
        const int32_t* corner = &mesh->indices[t * 3];
        bool fits = true;
        for (int c = 0; c < 3; ++c)
            fits = fits && corner[c] >= 0 && corner[c] <= 0xFFFF && static_cast<uint64_t>(corner[c]) < count;
        if (!fits)
            continue;
        for (int c = 0; c < 3; ++c)
            record->indices.pushBack(static_cast<uint16_t>(corner[c]));
    }
    record->boundaries.reserve(mesh->secondIndices.size());
    for (int32_t index : mesh->secondIndices)
        if (index >= 0 && static_cast<uint64_t>(index) < count)
        {
            const Point3F& p = mesh->vertices[static_cast<uint64_t>(index)];
            record->boundaries.pushBack(Vec2F{{p.x, p.y}});
        }
    return record;
}

void SurfaceRecord::setMesh(KitMesh* mesh)
{
    if (mesh == m_Mesh.get())
        return;
    m_Mesh = mesh;
    m_PublicMesh = PublicMeshOf(mesh);
}

void SurfaceRecord::setNavMesh(KitMesh* mesh)
{
    if (mesh == m_NavMesh.get())
        return;
    m_NavMesh = mesh;
    m_PublicNavMesh = PublicMeshOf(mesh);
}

void SurfaceRecord::setPose(const float pose[12])
{
    for (int i = 0; i < 12; ++i)
        m_Pose[i] = pose[i];
}

void PropRecord::getPose(float pose[12]) const
{
    const float value[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, m_Centroid[0], m_Centroid[1], 0};
    for (int i = 0; i < 12; ++i)
        pose[i] = value[i];
}

void PropRecord::getPoseMatrix(Matrix34F& pose) const
{
    pose = Matrix34F{{1, 0, 0, m_Centroid[0], 0, 1, 0, m_Centroid[1], 0, 0, 1, 0}};
}

void PropRecord::setMesh(KitMesh* mesh)
{
    m_Mesh = mesh;
    m_PublicMesh = PublicMeshOf(mesh);
}

void PropRecord::setBoxData(const float box[9])
{
    for (int i = 0; i < 9; ++i)
        m_Box[i] = box[i];
}

void PropRecord::setCentroid(float x, float y)
{
    m_Centroid[0] = x;
    m_Centroid[1] = y;
}

namespace
{
// Rotation row by row then translation, as three rows of (r0, r1, r2, t).
Matrix34F RowMatrixOf(const float pose[12])
{
    Matrix34F out{};
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            out.data[r * 4 + c] = pose[r * 3 + c];
        out.data[r * 4 + 3] = pose[9 + r];
    }
    return out;
}
}

void SmartTerrainResultImpl::setTrackable(SurfaceRecord* record)
{
    m_Trackable = record;
    tracked = false;
    if (record == nullptr)
        return;
    objectId = record->getId();
    revision = record->getRevision();
    localPose = RowMatrixOf(record->poseData());
    mesh = record->publicMesh();
    navMesh = record->publicNavMesh();
}

void SmartTerrainObjectResultImpl::setTrackable(PropRecord* record)
{
    m_Trackable = record;
    tracked = false;
    if (record == nullptr)
        return;
    objectId = record->getId();
    parentId = record->getSurfaceId();
    revision = record->getRevision();
    record->getPoseMatrix(localPose);
    mesh = record->publicMesh();
    for (int i = 0; i < 9; ++i)
        boundingBox[i] = record->boxData()[i];
}

// ---- the tracker ---------------------------------------------------------------------

SmartTerrainTrackerImpl::SmartTerrainTrackerImpl() : m_Builder(*this)
{
    m_ProcessorCount = reinterpret_cast<ProcessorCountFunction>(PLGetExtensionFunction("arignp"));
}

SmartTerrainTrackerImpl::~SmartTerrainTrackerImpl()
{
    KitLockGuard<KitMutex> guard(m_ModeLock);
    emptyPools();
    emptyTables();
}

bool SmartTerrainTrackerImpl::hasSeveralCores() const
{
    if (m_ProcessorCount == nullptr)
        return true;
    const int count = m_ProcessorCount();
    if (count != 0 && count != 1)
        return true;
    KitLogger::instance().info("Cannot enable smart terrain on a single core device");
    return false;
}

bool SmartTerrainTrackerImpl::setScaleToMillimeter(float scale)
{
    if (scale == 0.0f || !std::isfinite(scale))
        return false;
    m_Scale = scale;
    return true;
}

SmartPtr<SmartTerrainResultImpl> SmartTerrainTrackerImpl::acquireResult()
{
    {
        KitLockGuard<KitMutex> guard(m_PoolLock);
        if (!m_ResultPool.empty())
        {
            SmartPtr<SmartTerrainResultImpl> result = m_ResultPool[m_ResultPool.size() - 1];
            m_ResultPool.erase(m_ResultPool.size() - 1);
            return result;
        }
    }
    return SmartPtr<SmartTerrainResultImpl>(new SmartTerrainResultImpl());
}

SmartPtr<SmartTerrainObjectResultImpl> SmartTerrainTrackerImpl::acquireObjectResult()
{
    {
        KitLockGuard<KitMutex> guard(m_PoolLock);
        if (!m_ObjectResultPool.empty())
        {
            SmartPtr<SmartTerrainObjectResultImpl> result = m_ObjectResultPool[m_ObjectResultPool.size() - 1];
            m_ObjectResultPool.erase(m_ObjectResultPool.size() - 1);
            return result;
        }
    }
    return SmartPtr<SmartTerrainObjectResultImpl>(new SmartTerrainObjectResultImpl());
}

bool SmartTerrainTrackerImpl::reclaimResult(Internal::Result* result)
{
    if (result == nullptr)
        return false;
    if (auto* surface = TypeCast<SmartTerrainResultImpl>(result))
    {
        surface->reset();
        KitLockGuard<KitMutex> guard(m_PoolLock);
        return m_ResultPool.pushBack(SmartPtr<SmartTerrainResultImpl>(surface));
    }
    if (auto* prop = TypeCast<SmartTerrainObjectResultImpl>(result))
    {
        prop->reset();
        KitLockGuard<KitMutex> guard(m_PoolLock);
        return m_ObjectResultPool.pushBack(SmartPtr<SmartTerrainObjectResultImpl>(prop));
    }
    return false;
}

uint64_t SmartTerrainTrackerImpl::pooledResultCount() const
{
    KitLockGuard<KitMutex> guard(m_PoolLock);
    return m_ResultPool.size() + m_ObjectResultPool.size();
}

uint64_t SmartTerrainTrackerImpl::surfaceCount() const
{
    KitLockGuard<KitMutex> guard(const_cast<KitMutex&>(m_ModeLock));
    return m_SurfaceTable.size();
}

uint64_t SmartTerrainTrackerImpl::propCount() const
{
    KitLockGuard<KitMutex> guard(const_cast<KitMutex&>(m_ModeLock));
    return m_PropTable.size();
}

void SmartTerrainTrackerImpl::emptyPools()
{
    KitLockGuard<KitMutex> guard(m_PoolLock);
    m_ResultPool.reserve(0);
    m_ResultPool.clear();
    m_ObjectResultPool.clear();
}

void SmartTerrainTrackerImpl::emptyTables()
{
    m_SurfaceTable.clear();
    m_PropTable.clear();
}

bool ObjectTargetRawBuilderImpl::start()
{
    m_Started = answers.start;
    return m_Started;
}

bool ObjectTargetRawBuilderImpl::startCapture()
{
    if (m_Capturing)
        return false;
    m_Capturing = true;
    return true;
}

bool ObjectTargetRawBuilderImpl::stopCapture()
{
    if (!m_Capturing)
        return false;
    m_Capturing = false;
    return true;
}

bool ObjectTargetRawBuilderImpl::startCaptureFromPackage(const StoragePath& path)
{
    packagePath = path.path();
    packageStorage = path.getStorageType();
    return answers.package && startCapture();
}

bool ObjectTargetRawBuilderImpl::savePackage(const StoragePath& path, const PackageRecord& record, int32_t option)
{
    if (!answers.package)
        return false;
    packagePath = path.path();
    packageStorage = path.getStorageType();
    packageOption = option;
    packageSaved = record;
    packageRead = record;
    return true;
}

namespace
{
std::atomic<PackageRecordReader> g_PackageReader{nullptr};
}

void SetPackageRecordReader(PackageRecordReader reader)
{
    g_PackageReader.store(reader, std::memory_order_release);
}

bool ObjectTargetRawBuilderImpl::readPackage(const StoragePath& path, PackageRecord& record)
{
    if (!answers.package)
        return false;
    packagePath = path.path();
    packageStorage = path.getStorageType();
    if (PackageRecordReader reader = g_PackageReader.load(std::memory_order_acquire))
        return reader(path, record);
    record = packageRead;
    return true;
}

bool ObjectTargetRawBuilderImpl::setInitializationTarget(const KitByteArray& data, const Matrix34F& pose,
                                                         const Vec3F& boxMin, const Vec3F& boxMax, float halfWidth)
{
    if (!answers.setInitializationTarget)
        return false;
    targetData = data;
    targetPose = pose;
    targetBoxMinimum = boxMin;
    targetBoxMaximum = boxMax;
    targetHalfWidth = halfWidth;
    return true;
}

namespace
{
std::atomic<ObjectTargetRawBuilderMaker> g_BuilderMaker{nullptr};

class ObjectTargetRawBuilderFactory final : public Internal::TrackerFactory
{
public:
    const char* name() const override { return "ObjectTargetRawBuilder"; }
    bool create(Internal::Tracker*& tracker, Internal::TrackerImpl*& impl) override
    {
        const ObjectTargetRawBuilderMaker maker = g_BuilderMaker.load(std::memory_order_acquire);
        ObjectTargetRawBuilderImpl* made = maker != nullptr ? maker() : new ObjectTargetRawBuilderImpl();
        if (made == nullptr)
            return false;
        impl = made;
        tracker = new ObjectTargetRawBuilderBridge(made);
        return true;
    }
};
}

void SetObjectTargetRawBuilderMaker(ObjectTargetRawBuilderMaker maker)
{
    g_BuilderMaker.store(maker, std::memory_order_release);
}

Internal::TrackerFactory* MakeObjectTargetRawBuilderFactory()
{
    return new ObjectTargetRawBuilderFactory();
}

// ---- results ------------------------------------------------------------------------------

void SmartTerrainResult::reset()
{
    objectId = -1;
    revision = -1;
    pose = Matrix34F{};
    localPose = Matrix34F{};
    mesh.reset();
    navMesh.reset();
    tracked = false;
    BaseAttribute::reset();
}

void ObjectTargetRaw::clearPoses()
{
    m_Poses.truncate(0);
    m_Poses.reserve(kPoseCapacity);
}

void ObjectTargetRaw::clearPoints()
{
    m_Points.truncate(0);
    m_Points.reserve(kPointCapacity);
}

namespace
{
// count elements to overwrite, room for at least least of them kept: the
// elements already there are reused, not zeroed again.
template<class T>
T* WriteInPlace(KitVector<T>& items, uint64_t count, uint64_t least)
{
    if (!items.reserve(count > least ? count : least))
        return nullptr;
    if (items.size() > count)
        items.truncate(count);
    return items.resize(count) ? items.data() : nullptr;
}
}

Matrix34F* ObjectTargetRaw::writePoses(uint64_t count)
{
    return WriteInPlace(m_Poses, count, kPoseCapacity);
}

RawPoint* ObjectTargetRaw::writePoints(uint64_t count)
{
    return WriteInPlace(m_Points, count, kPointCapacity);
}

void ObjectTargetRawResult::reset()
{
    dataPresent = false;
    keyframes.reserve(0);
    points.reserve(0);
    pose = Matrix34F{};
    BaseAttribute::reset();
}
}
