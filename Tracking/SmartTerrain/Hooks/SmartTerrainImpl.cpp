#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"

#include <atomic>
#include <cstring>

#include "Tracking/Base/KitLogger.h"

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
VRIX_DEFINE_TYPE(ObjectTargetRawResult, "ObjectTargetRawResult")
VRIX_DEFINE_TYPE(ObjectTargetRawResultImpl, "ObjectTargetRawResultImpl")

// ---- reconstructions -------------------------------------------------------------

bool ReconstructionImpl::setMaximumArea(float minX, float maxX, float minY, float maxY)
{
    if (!answers.setMaximumArea)
        return false;
    m_Area[0] = minX;
    m_Area[1] = maxX;
    m_Area[2] = minY;
    m_Area[3] = maxY;
    m_HasArea = true;
    return true;
}

bool ReconstructionImpl::getMaximumArea(float& minX, float& maxX, float& minY, float& maxY) const
{
    if (!m_HasArea)
        return false;
    minX = m_Area[0];
    maxX = m_Area[1];
    minY = m_Area[2];
    maxY = m_Area[3];
    return true;
}

bool ReconstructionImpl::start()
{
    if (!answers.start)
        return false;
    m_Reconstructing = true;
    return true;
}

bool ReconstructionImpl::stop()
{
    m_Reconstructing = false;
    return true;
}

bool ReconstructionImpl::reset()
{
    m_Reconstructing = false;
    return true;
}

bool ReconstructionFromTargetImpl::setInitializationTarget(const KitByteArray& data, const Vec3F& boxMinimum,
                                                           const Vec3F& boxMaximum, const Matrix34F& targetOffset)
{
    if (!targetAnswers.setInitializationTarget)
        return false;
    targetData = data;
    minimum = boxMinimum;
    maximum = boxMaximum;
    offset = targetOffset;
    return true;
}

// ---- the builder -------------------------------------------------------------------

ReconstructionImpl* SmartTerrainBuilderImpl::createReconstruction(const char* kindName)
{
    if (kindName == nullptr)
        return nullptr;
    if (std::strcmp(kindName, "ReconstructionFromTarget") == 0)
        return new ReconstructionFromTargetImpl();
    if (std::strcmp(kindName, "ReconstructionFromEnvironment") == 0)
        return new ReconstructionFromEnvironmentImpl();
    return nullptr;
}

bool SmartTerrainBuilderImpl::addReconstruction(ReconstructionImpl* reconstruction)
{
    if (reconstruction == nullptr || !m_Reconstructions.empty())
        return false;
    m_Reconstructions.pushBack(reconstruction);
    m_Tracker.setWorkingState(TypeCast<ReconstructionFromTargetImpl>(reconstruction) != nullptr ? 3 : 5);
    return true;
}

bool SmartTerrainBuilderImpl::removeReconstruction(int32_t index)
{
    if (index < 0 || index >= getNumReconstructions())
        return false;
    m_Reconstructions.erase(static_cast<uint64_t>(index));
    if (m_Reconstructions.empty())
        m_Tracker.setWorkingState(2);
    return true;
}

ReconstructionImpl* SmartTerrainBuilderImpl::getReconstruction(int32_t index) const
{
    return index >= 0 && index < getNumReconstructions() ? m_Reconstructions[static_cast<uint64_t>(index)] : nullptr;
}

bool SmartTerrainBuilderImpl::hasWorkingState() const
{
    return m_Tracker.workingState() != 0;
}

// ---- the trackers ---------------------------------------------------------------------

bool SmartTerrainTrackerImpl::start()
{
    if (answers.singleCore)
    {
        KitLogger::instance().error("Cannot enable smart terrain on a single core device");
        return false;
    }
    m_Started = true;
    return true;
}

bool SmartTerrainTrackerImpl::setScaleToMillimeter(float scale)
{
    if (scale == 0.0f)
        return false;
    m_Scale = scale;
    return true;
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

Internal::TrackerFactory* MakeSmartTerrainTrackerFactory()
{
    return new Internal::PairFactory<SmartTerrainTrackerBridge, SmartTerrainTrackerImpl>("SmartTerrainTracker");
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
