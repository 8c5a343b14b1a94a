/*
 * Forwards each recognition call to one of two back ends, the tracker's own finder when m_Finder
 * is set, otherwise the recognition client; the constructor used settles which. Control runs from
 * startInit through startRecognition to repeated update calls, which wrap the back end's current
 * records or handles in new result objects. A result handed to enableTracking supplies the source
 * from which a target is made in m_CloudDataSet, a dataset created on first need and dropped by
 * deinit. Results only borrow their record or handle, so they are thrown away before the back end
 * is polled again.
 */
#include "Tracking/Api/TargetFinder.h"

#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Api/Trackable.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/ImageTargets/Hooks/TargetFinder.h"
#include "Tracking/ImageTargets/Hooks/TargetImpl.h"
#include "Tracking/Services/CloudReco.h"
#include "Tracking/Services/RemoteConfig.h"

namespace VRIX
{
namespace
{
// The upper bound is tested first, then "not below zero"; NaN fails both comparisons and so
// reaches the last 0. For example 1.5 gives 1, -0.2 gives 0 and 0.4 is unchanged.
float UnitClamped(float value)
{
    // NaN becomes 0 as well: the client draws with what it is given.
    return value > 1.0f ? 1.0f : (value >= 0.0f ? value : 0.0f);
}

ImageTarget* AsImageTarget(Trackable* trackable)
{
    // The registry check must come before the static_cast, which checks nothing at run time. A
    // null trackable is stopped ahead of the getType call.
    return trackable != nullptr && TypeRegistry::instance().isOfType(trackable->getType(), ImageTarget::getClassType())
               ? static_cast<ImageTarget*>(trackable)
               : nullptr;
}
}

// ---- results ------------------------------------------------------------------------

TargetSearchResult::TargetSearchResult(const CloudRecoResult* record, CloudRecoRecorder* client) : m_Record(record)
{
    // Without pixels both m_Cloud and m_Source stay null, so getTrackableSource answers null while
    // the name, id, size and rating can still be read.
    if (record->image == nullptr || record->image->pixels() == nullptr)
        return;
    SmartPtr<ImageTargets::CloudSearchResult> result(new ImageTargets::CloudRecoSearchResult(*record));
    m_Cloud = new ImageTargets::CloudTrackableSource(result.get(), client);
    m_Source = new TrackableSource(m_Cloud, TrackableSource::kCloudResult);
}

TargetSearchResult::TargetSearchResult(const ImageTargets::SearchResultHandle* handle) : m_Handle(handle)
{
    // m_Cloud stays null here because the cloud source belongs to the handle's side; the
    // destructor then deletes just the wrapper made on this line.
    m_Source = new TrackableSource(const_cast<ImageTargets::CloudTrackableSource*>(handle->getTrackableSource()),
                                   TrackableSource::kCloudResult);
}

TargetSearchResult::~TargetSearchResult()
{
    // The wrapper goes first since it was built over m_Cloud. Either may be null, which delete
    // accepts.
    delete m_Source;
    delete m_Cloud;
}

const char* TargetSearchResult::getTargetName() const
{
    // Exactly one of m_Handle and m_Record is set, by the constructor chosen, and all the getters
    // branch on that. From a record the text is not copied: the pointer lives no longer than the
    // record's string.
    return m_Handle != nullptr ? m_Handle->getTargetName() : m_Record->name.c_str();
}

const char* TargetSearchResult::getUniqueTargetId() const
{
    return m_Handle != nullptr ? m_Handle->getUniqueTargetId() : m_Record->uniqueTargetId.c_str();
}

float TargetSearchResult::getTargetSize() const
{
    return m_Handle != nullptr ? m_Handle->getTargetSize() : m_Record->targetSize;
}

const char* TargetSearchResult::getMetaData() const
{
    return m_Handle != nullptr ? m_Handle->getMetaData() : m_Record->metaData.c_str();
}

int32_t TargetSearchResult::getTrackingRating() const
{
    return m_Handle != nullptr ? m_Handle->getTrackingRating() : m_Record->trackingRating;
}

// ---- the finder ---------------------------------------------------------------------

TargetFinder::TargetFinder(CloudRecoRecorder* client, ObjectTracker* objectTracker)
    : m_Client(client), m_ObjectTracker(objectTracker)
{
}

TargetFinder::TargetFinder(ImageTargets::TargetFinder* finder, ObjectTracker* objectTracker)
    : m_Finder(finder), m_ObjectTracker(objectTracker)
{
}

TargetFinder::~TargetFinder()
{
    // The cloud dataset goes with the object tracker's datasets.
    clearResults();
}

void TargetFinder::clearResults()
{
    // Pointers given out earlier by getResult are dangling after this.
    for (TargetSearchResult* result : m_Results)
        delete result;
    m_Results.clear();
}

bool TargetFinder::startInit(const char* accessKey, const char* secretKey)
{
    if (accessKey == nullptr || secretKey == nullptr)
        return false;
    CloudRecoConfigProvider& provider = RemoteConfigClient::instance().configProvider();
    // The provider gets the access key before either back end starts, since both are given this
    // provider as their configuration source. The secret key goes to the back end's init call
    // alone.
    provider.setAccessKey(KitString(accessKey));
    if (m_Finder != nullptr)
    {
        m_Finder->setConfigSource(&provider);
        // The finder answers a number, of which just 1 counts as started.
        return m_Finder->startInit(accessKey, secretKey) == 1;
    }
    m_Client->setConfigurationProvider(&provider);
    const KitString access(accessKey);
    const KitString secret(secretKey);
    return m_Client->init(access.c_str(), secret.c_str());
}

int32_t TargetFinder::getInitState()
{
    return m_Finder != nullptr ? m_Finder->getInitState() : m_Client->getInitState();
}

int32_t TargetFinder::waitUntilInitFinished()
{
    if (m_Finder == nullptr)
        return m_Client->waitForInit();
    // The finder's wait is followed by a separate state query, whereas the client's waitForInit
    // already answers with the state.
    m_Finder->waitUntilInitFinished();
    return m_Finder->getInitState();
}

bool TargetFinder::deinit()
{
    if (m_Finder != nullptr)
    {
        // Its handles go with the finder's deinit: none of ours may outlive them.
        clearResults();
        // A refusal leaves the cloud dataset in place, so deinit can be called again; over the
        // tracker's finder the results are already gone by then.
        if (!m_Finder->deinit())
            return false;
    }
    else if (!m_Client->deinit())
        return false;
    if (m_CloudDataSet != nullptr)
    {
        // An active dataset is taken out of the tracker before it is destroyed. Clearing the
        // pointer afterwards lets a later enableTracking create a new one.
        if (m_CloudDataSet->isActive())
            m_ObjectTracker->deactivateDataSet(m_CloudDataSet);
        m_ObjectTracker->destroyDataSet(m_CloudDataSet);
        m_CloudDataSet = nullptr;
    }
    return true;
}

bool TargetFinder::startRecognition()
{
    return m_Finder != nullptr ? m_Finder->startRecognition() : m_Client->startRecognition();
}

bool TargetFinder::stop()
{
    return m_Finder != nullptr ? m_Finder->stop() : m_Client->stop();
}

bool TargetFinder::isRequesting()
{
    return m_Finder != nullptr ? m_Finder->isRequesting() : m_Client->isRequesting();
}

int32_t TargetFinder::update()
{
    // The old wrappers point at the back end's previous records, so they go before it is asked to
    // refresh them.
    clearResults();
    if (m_Finder != nullptr)
    {
        // The status is kept, not tested: results are collected whatever it says, and the count is
        // read after the refresh so that it matches the new set.
        const int32_t status = m_Finder->updateSearchResults();
        for (int32_t i = 0; i < m_Finder->getResultCount(); ++i)
            m_Results.pushBack(new TargetSearchResult(m_Finder->getResult(i)));
        return status;
    }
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
    // The sign is checked before the cast, as -1 would turn into a huge unsigned index. With 3
    // results, 0 to 2 are valid and 3 gives null.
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
    // The dataset is changed only while inactive. If a later step fails, it therefore stays
    // inactive and the previous target is not restored.
    if (m_CloudDataSet->isActive() && !m_ObjectTracker->deactivateDataSet(m_CloudDataSet))
        return nullptr;
    // Removing index 0 is enough because this method leaves at most one target of its own behind.
    if (m_CloudDataSet->getNumTrackables() > 0 && !m_CloudDataSet->destroy(m_CloudDataSet->getTrackable(0)))
        return nullptr;
    Trackable* made = m_CloudDataSet->createTrackable(result.getTrackableSource());
    if (made == nullptr)
        return nullptr;
    if (!m_ObjectTracker->activateDataSet(m_CloudDataSet))
    {
        // The new target is taken out again, so a failed call does not leave it counted by
        // getNumImageTargets.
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
        // Index 0 is taken each time, as the rest move up. A refused destroy must end the loop,
        // since the count would not fall and it would run forever.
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
    // The index is passed on unchecked to the dataset; a null answer or a trackable of another
    // type comes back as null.
    return m_CloudDataSet != nullptr ? AsImageTarget(m_CloudDataSet->getTrackable(index)) : nullptr;
}

void TargetFinder::setUIScanlineColor(float red, float green, float blue)
{
    if (m_Finder != nullptr)
        m_Finder->setUIScanlineColor(UnitClamped(red), UnitClamped(green), UnitClamped(blue));
    else
        m_Client->setUIScanlineColor(UnitClamped(red), UnitClamped(green), UnitClamped(blue));
}

void TargetFinder::setUIPointColor(float red, float green, float blue)
{
    if (m_Finder != nullptr)
        m_Finder->setUIPointColor(UnitClamped(red), UnitClamped(green), UnitClamped(blue));
    else
        m_Client->setUIPointColor(UnitClamped(red), UnitClamped(green), UnitClamped(blue));
}
}
