#include "Tracking/Api/TargetFinder.h"

#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Api/Trackable.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/ImageTargets/Hooks/TargetImpl.h"
#include "Tracking/Services/CloudReco.h"
#include "Tracking/Services/RemoteConfig.h"

namespace VRIX
{
namespace
{
float UnitClamped(float value)
{
    // NaN becomes 0 as well: the client draws with what it is given.
    return value > 1.0f ? 1.0f : (value >= 0.0f ? value : 0.0f);
}

ImageTarget* AsImageTarget(Trackable* trackable)
{
    return trackable != nullptr && TypeRegistry::instance().isOfType(trackable->getType(), ImageTarget::getClassType())
               ? static_cast<ImageTarget*>(trackable)
               : nullptr;
}
}

// ---- results ------------------------------------------------------------------------

TargetSearchResult::TargetSearchResult(const CloudRecoResult* record, CloudRecoClient* client) : m_Record(record)
{
    if (record->image == nullptr || record->image->pixels() == nullptr)
        return;
    SmartPtr<ImageTargets::CloudSearchResult> result(new ImageTargets::CloudRecoSearchResult(*record));
    m_Cloud = new ImageTargets::CloudTrackableSource(result.get(), client);
    m_Source = new TrackableSource(m_Cloud, TrackableSource::kCloudResult);
}

TargetSearchResult::~TargetSearchResult()
{
    delete m_Source;
    delete m_Cloud;
}

const char* TargetSearchResult::getTargetName() const
{
    return m_Record->name.c_str();
}

const char* TargetSearchResult::getUniqueTargetId() const
{
    return m_Record->uniqueTargetId.c_str();
}

float TargetSearchResult::getTargetSize() const
{
    return m_Record->targetSize;
}

const char* TargetSearchResult::getMetaData() const
{
    return m_Record->metaData.c_str();
}

int32_t TargetSearchResult::getTrackingRating() const
{
    return m_Record->trackingRating;
}

// ---- the finder ---------------------------------------------------------------------

TargetFinder::TargetFinder(CloudRecoClient* client, ObjectTracker* objectTracker)
    : m_Client(client), m_ObjectTracker(objectTracker)
{
}

TargetFinder::~TargetFinder()
{
    // The cloud dataset goes with the object tracker's datasets.
    clearResults();
}

void TargetFinder::clearResults()
{
    for (TargetSearchResult* result : m_Results)
        delete result;
    m_Results.clear();
}

bool TargetFinder::startInit(const char* accessKey, const char* secretKey)
{
    if (accessKey == nullptr || secretKey == nullptr)
        return false;
    CloudRecoConfigProvider& provider = RemoteConfigClient::instance().configProvider();
    provider.setAccessKey(KitString(accessKey));
    m_Client->setConfigurationProvider(&provider);
    const KitString access(accessKey);
    const KitString secret(secretKey);
    return m_Client->init(access.c_str(), secret.c_str());
}

int32_t TargetFinder::getInitState()
{
    return m_Client->getInitState();
}

int32_t TargetFinder::waitUntilInitFinished()
{
    return m_Client->waitForInit();
}

bool TargetFinder::deinit()
{
    if (!m_Client->deinit())
        return false;
    if (m_CloudDataSet != nullptr)
    {
        if (m_CloudDataSet->isActive())
            m_ObjectTracker->deactivateDataSet(m_CloudDataSet);
        m_ObjectTracker->destroyDataSet(m_CloudDataSet);
        m_CloudDataSet = nullptr;
    }
    return true;
}

bool TargetFinder::startRecognition()
{
    return m_Client->startRecognition();
}

bool TargetFinder::stop()
{
    return m_Client->stop();
}

bool TargetFinder::isRequesting()
{
    return m_Client->isRequesting();
}

int32_t TargetFinder::update()
{
    clearResults();
    const int32_t status = m_Client->update();
    for (int32_t i = 0; i < m_Client->resultCount(); ++i)
        m_Results.pushBack(new TargetSearchResult(m_Client->result(i), m_Client));
    return status;
}

int32_t TargetFinder::getResultCount()
{
    return static_cast<int32_t>(m_Results.size());
}

TargetSearchResult* TargetFinder::getResult(int32_t index)
{
    return index >= 0 && index < getResultCount() ? m_Results[static_cast<uint64_t>(index)] : nullptr;
}

ImageTarget* TargetFinder::enableTracking(const TargetSearchResult& result)
{
    if (m_CloudDataSet == nullptr)
    {
        m_CloudDataSet = m_ObjectTracker->createDataSet();
        if (m_CloudDataSet == nullptr)
            return nullptr;
    }
    if (m_CloudDataSet->isActive() && !m_ObjectTracker->deactivateDataSet(m_CloudDataSet))
        return nullptr;
    if (m_CloudDataSet->getNumTrackables() > 0 && !m_CloudDataSet->destroy(m_CloudDataSet->getTrackable(0)))
        return nullptr;
    Trackable* made = m_CloudDataSet->createTrackable(result.getTrackableSource());
    if (made == nullptr)
        return nullptr;
    if (!m_ObjectTracker->activateDataSet(m_CloudDataSet))
    {
        m_CloudDataSet->destroy(made);
        return nullptr;
    }
    return AsImageTarget(made);
}

void TargetFinder::clearTrackables()
{
    if (m_CloudDataSet == nullptr)
        return;
    if (m_CloudDataSet->isActive() && !m_ObjectTracker->deactivateDataSet(m_CloudDataSet))
        return;
    while (m_CloudDataSet->getNumTrackables() > 0)
    {
        if (!m_CloudDataSet->destroy(m_CloudDataSet->getTrackable(0)))
            return;
    }
}

int32_t TargetFinder::getNumImageTargets()
{
    return m_CloudDataSet != nullptr ? m_CloudDataSet->getNumTrackables() : 0;
}

ImageTarget* TargetFinder::getImageTarget(int32_t index)
{
    return m_CloudDataSet != nullptr ? AsImageTarget(m_CloudDataSet->getTrackable(index)) : nullptr;
}

void TargetFinder::setUIScanlineColor(float red, float green, float blue)
{
    m_Client->setUIScanlineColor(UnitClamped(red), UnitClamped(green), UnitClamped(blue));
}

void TargetFinder::setUIPointColor(float red, float green, float blue)
{
    m_Client->setUIPointColor(UnitClamped(red), UnitClamped(green), UnitClamped(blue));
}
}
