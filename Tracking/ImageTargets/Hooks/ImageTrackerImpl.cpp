#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"

namespace VRIX::ImageTargets
{
VRIX_DEFINE_TYPE(ImageTrackerImpl, "ImageTrackerImpl")
VRIX_DEFINE_TYPE(ImageTracker, "ImageTracker")
VRIX_DEFINE_TYPE(ImageTrackerBridge, "ImageTrackerBridge")
VRIX_DEFINE_TYPE(TargetResult, "TargetResult")
VRIX_DEFINE_TYPE(ImageTargetResult, "ImageTargetResult")
VRIX_DEFINE_TYPE(MultiTargetResult, "MultiTargetResult")
VRIX_DEFINE_TYPE(CylinderTargetResult, "CylinderTargetResult")
VRIX_DEFINE_TYPE(RigidBodyTargetResult, "RigidBodyTargetResult")

// ---- datasets ------------------------------------------------------------------------

ImageTrackerDataSet::~ImageTrackerDataSet()
{
    for (TrackableImpl* trackable : m_Trackables)
        delete trackable;
}

bool ImageTrackerDataSet::load(const char* path, int32_t)
{
    m_Path = path != nullptr ? path : "";
    return answers.load;
}

TrackableImpl* ImageTrackerDataSet::getTrackable(int32_t index) const
{
    return index >= 0 && index < getNumTrackables() ? m_Trackables[static_cast<uint64_t>(index)] : nullptr;
}

bool ImageTrackerDataSet::addTrackable(TrackableImpl* trackable)
{
    if (trackable == nullptr)
        return false;
    if (limitReached())
    {
        delete trackable;
        return false;
    }
    m_Trackables.pushBack(trackable);
    return true;
}

MultiTargetImpl* ImageTrackerDataSet::createMultiTarget(const char* name)
{
    if (limitReached())
        return nullptr;
    MultiTargetImpl* multi = new MultiTargetImpl(1000 + m_NextId++, name != nullptr ? name : "");
    m_Trackables.pushBack(multi);
    return multi;
}

bool ImageTrackerDataSet::destroyTrackable(TrackableImpl* trackable)
{
    for (uint64_t i = 0; i < m_Trackables.size(); ++i)
    {
        if (m_Trackables[i] != trackable)
            continue;
        if (!answers.destroyTrackable)
            return false;
        m_Trackables.erase(i);
        delete trackable;
        return true;
    }
    return false;
}

// ---- the tracker -----------------------------------------------------------------------

ImageTrackerImpl::~ImageTrackerImpl()
{
    for (ImageTrackerDataSet* dataSet : m_DataSets)
        delete dataSet;
}

bool ImageTrackerImpl::start()
{
    m_Started = answers.start;
    return m_Started;
}

void ImageTrackerImpl::stop()
{
    m_Started = false;
}

ImageTrackerDataSet* ImageTrackerImpl::createDataSet()
{
    ImageTrackerDataSet* dataSet = new ImageTrackerDataSet();
    m_DataSets.pushBack(dataSet);
    return dataSet;
}

bool ImageTrackerImpl::destroyDataSet(ImageTrackerDataSet* dataSet)
{
    for (uint64_t i = 0; i < m_DataSets.size(); ++i)
    {
        if (m_DataSets[i] == dataSet && !dataSet->isActive())
        {
            m_DataSets.erase(i);
            delete dataSet;
            return true;
        }
    }
    return false;
}

bool ImageTrackerImpl::activateDataSet(ImageTrackerDataSet* dataSet)
{
    if (dataSet == nullptr || !answers.activate)
        return false;
    dataSet->setActive(true);
    return true;
}

bool ImageTrackerImpl::deactivateDataSet(ImageTrackerDataSet* dataSet)
{
    if (dataSet == nullptr || !answers.deactivate)
        return false;
    dataSet->setActive(false);
    return true;
}

bool ImageTrackerImpl::setDelayedLoading(bool on)
{
    m_DelayedLoading = on;
    return true;
}

bool ImageTrackerImpl::setMaxSimultaneousImageTargets(int32_t count)
{
    if (count < 1 || count > 10)
        return false;
    m_MaxImageTargets = count;
    return true;
}

bool ImageTrackerImpl::setMaxSimultaneousObjectTargets(int32_t count)
{
    if (count < 1 || count > 2)
        return false;
    m_MaxObjectTargets = count;
    return true;
}

bool ImageTrackerImpl::persistExtendedTracking(bool on)
{
    m_PersistExtendedTracking = on;
    return true;
}

Internal::TrackerFactory* MakeImageTrackerFactory()
{
    return new Internal::PairFactory<ImageTrackerBridge, ImageTrackerImpl>("ImageTracker");
}

// ---- results ------------------------------------------------------------------------------

void TargetResult::reset()
{
    targetId = -1;
    pose = Matrix34F{};
    extendedTracked = false;
    BaseAttribute::reset();
}

void ImageTargetResult::reset()
{
    buttons.reserve(0);
    TargetResult::reset();
}
}
