/*
 * Keeps a dataset's public trackables in step with the internal ones of the image tracker's
 * dataset. Loading, creating and destroying open the modify bracket, ask the implementation first
 * and change the public list only once it has succeeded, wrapping internal trackables in live
 * objects with ids from the tracker manager. The bracket and the activations shut each other out:
 * beginModify fails while an activation is held, and addActivation fails inside the bracket. Once
 * filled from files, a dataset refuses a second load and refuses createTrackable.
 */
#include "Tracking/Api/DataSetImpl.h"

#include "Tracking/Api/Base/DataSetFiles.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackables.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/Services/Diagnostics.h"

namespace VRIX
{
namespace
{
// Ids come from the tracker manager and not from the dataset, so the trackables of two datasets
// draw on the same sequence.
int32_t NextId()
{
    return static_cast<int32_t>(TrackerManager::instance().nextTrackableId());
}

TrackableUserDataRegistry* UserData()
{
    return &TrackerManager::instance().userData();
}

// Asked before the downcasts to live classes below, since static_cast checks nothing itself.
bool IsExactly(const Trackable& trackable, uint16_t type)
{
    return TypeRegistry::instance().isSameType(trackable.getType(), type);
}

// A public image target over an internal one: the target's id, then one id
// per virtual button.
ImageTargetLive* MakeImageTarget(ImageTargets::ImageTargetImpl* target, DataSetImpl* dataSet, int32_t origin)
{
    // The origin is 1 for a target that came from a dataset file and the source's kind for a
    // created one.
    auto* live = new ImageTargetLive(target, NextId(), dataSet, UserData(), origin);
    live->wrapVirtualButtons();
    return live;
}
}

bool DataSet::exists(const char* path, int32_t storageType)
{
    return ImageTargets::DataSetExists(path, storageType);
}

DataSetImpl::DataSetImpl(ImageTargets::ImageTrackerDataSet* implementation, int32_t id)
    : m_Implementation(implementation), m_Id(id)
{
}

DataSetImpl::~DataSetImpl()
{
    for (Trackable* trackable : m_Trackables)
        deleteTrackable(trackable);
    m_Trackables.clear();
    // The id goes out unsigned, so a dataset left with the default id of -1 reports 4294967295.
    DiagEvents::onDataSetDestroyed(static_cast<uint32_t>(m_Id));
}

void DataSetImpl::deleteTrackable(Trackable* trackable)
{
    // The parts of a multi target are not in the dataset's list, so this is where they are freed.
    // They go before the multi target, which is needed to reach them.
    if (trackable != nullptr && IsExactly(*trackable, MultiTargetLive::getClassType()))
    {
        auto* multi = static_cast<MultiTargetLive*>(trackable);
        for (int32_t i = 0; i < multi->getNumParts(); ++i)
            delete multi->partAt(i);
    }
    delete trackable;
}

// ---- the modify bracket and activations ------------------------------------------------

bool DataSetImpl::beginModify()
{
    // The lock covers only the test and the change of the flag; it is released on return while the
    // flag keeps the bracket open. The caller can therefore call endModify, which takes the same
    // lock, from inside the bracket.
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_ActiveCount > 0)
        return false;
    if (m_InModify)
    {
        KitLogger::instance().error("VRIX::DataSetImpl::beginModify(): Dataset is already in modify state");
        return false;
    }
    m_InModify = true;
    return true;
}

void DataSetImpl::endModify()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // An open bracket and a held activation cannot exist together, so while active there is no
    // flag to clear.
    if (m_ActiveCount >= 1)
        return;
    if (m_InModify)
        m_InModify = false;
    else
        KitLogger::instance().error("VRIX::DataSetImpl::endModify(): Dataset is not in modify state");
}

bool DataSetImpl::addActivation()
{
    // Test and increment share one lock, so no bracket can open between them.
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_InModify)
        return false;
    ++m_ActiveCount;
    return true;
}

void DataSetImpl::removeActivation()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // The count never drops below zero: a removal without a matching activation changes nothing.
    if (m_ActiveCount > 0 && !m_InModify)
        --m_ActiveCount;
}

bool DataSetImpl::isInModify()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_InModify;
}

int32_t DataSetImpl::activeCount()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_ActiveCount;
}

bool DataSetImpl::hasReachedTrackableLimit()
{
    return m_Implementation == nullptr || m_Implementation->limitReached();
}

// This is the implementation's own state. The bracket looks at m_ActiveCount instead, which only
// addActivation and removeActivation change.
bool DataSetImpl::isActive()
{
    return m_Implementation != nullptr && m_Implementation->isActive();
}

// ---- the list ------------------------------------------------------------------------------

Trackable* DataSetImpl::getTrackable(int32_t index) const
{
    // The signed test comes before the cast, because an index of -1 would turn into a huge
    // unsigned one.
    return index >= 0 && index < getNumTrackables() ? m_Trackables[static_cast<uint64_t>(index)] : nullptr;
}

// Compares addresses only and never reads through the pointer, so a pointer to a trackable already
// deleted can be looked up too.
int64_t DataSetImpl::find(const Trackable* trackable) const
{
    for (uint64_t i = 0; i < m_Trackables.size(); ++i)
    {
        if (m_Trackables[i] == trackable)
            return static_cast<int64_t>(i);
    }
    return -1;
}

bool DataSetImpl::addTrackable(Trackable* trackable)
{
    // Null is kept out of the list, which is why find(nullptr) answers -1 and destroy may read
    // whatever it has found.
    if (trackable == nullptr || find(trackable) >= 0)
        return false;
    return m_Trackables.pushBack(trackable);
}

bool DataSetImpl::removeTrackable(Trackable* trackable)
{
    // Only the list entry goes. The object is not deleted and the implementation is not told, so
    // the caller has to take over the ownership.
    const int64_t at = find(trackable);
    if (at < 0)
        return false;
    m_Trackables.erase(static_cast<uint64_t>(at));
    return true;
}

// ---- loading ---------------------------------------------------------------------------------

bool DataSetImpl::load(const char* path, int32_t storageType)
{
    // The bracket stays open for the whole load, so no activation can start while the list is half
    // filled.
    if (!beginModify())
        return false;
    const bool loaded = loadFiles(path, storageType);
    endModify();
    // Set only after success, so a failed load can be tried again on the same dataset.
    if (loaded)
        m_LoadedFromFile = true;
    return loaded;
}

bool DataSetImpl::loadFiles(const char* path, int32_t storageType)
{
    KitLogger& log = KitLogger::instance();
    if (path == nullptr)
    {
        log.error("Failed to load data set - invalid path.");
        return false;
    }
    int32_t kind = 0;
    // The public storage type is translated for the file check only; the implementation is given
    // the public type itself.
    if (!storageKindOf(storageType, kind))
    {
        log.errorf("Failed to load data set '%s' - invalid storage type.", path);
        return false;
    }
    if (m_LoadedFromFile)
    {
        log.error("Failed to load the dataset because the dataset has already been loaded.");
        return false;
    }
    // Nothing reaches the implementation before the files are checked; it is
    // handed what was checked.
    DataSetFiles files;
    switch (CheckDataSetFiles(StoragePath(path, kind), files))
    {
        case DataSetCheck::ReadShort:
            log.errorf("Failed reading resources file %s", files.dataFile().path().c_str());
            return false;
        case DataSetCheck::DataFileTooLarge:
            // The cast gives the variadic call the exact type that %llu reads.
            log.errorf("Failed to load dataset '%s': its data file %s is larger than %llu bytes.", path,
                       files.dataFile().path().c_str(), static_cast<unsigned long long>(kMaxDataFileBytes));
            return false;
        case DataSetCheck::SignatureRefused:
            log.errorf("The dataset file %s failed its signature check and may be damaged or tampered with. "
                       "Please download the dataset again.",
                       files.dataFile().path().c_str());
            return false;
        case DataSetCheck::ArchiveNameRefused:
            log.errorf("Failed to load dataset '%s'.", path);
            return false;
        case DataSetCheck::DescriptionRefused:
            log.errorf("Failed to load dataset '%s': %s.", path, files.refusal().c_str());
            return false;
        // A missing data file does not end the load at this point. The implementation receives the
        // path and the check's result, and its answer decides.
        case DataSetCheck::DataFileMissing:
        case DataSetCheck::Verified:
            break;
    }
    if (m_Implementation == nullptr || !m_Implementation->load(path, storageType, files))
    {
        log.errorf("Failed to load dataset '%s'.", path);
        return false;
    }

    // The first cast that succeeds picks the live class. An internal trackable that fits none of
    // the four gets no public object, so the public list can be shorter than the implementation's.
    for (int32_t i = 0; i < m_Implementation->getNumTrackables(); ++i)
    {
        ImageTargets::TrackableImpl* made = m_Implementation->getTrackable(i);
        Trackable* trackable = nullptr;
        if (auto* image = TypeCast<ImageTargets::ImageTargetImpl>(made))
            trackable = MakeImageTarget(image, this, 1);
        else if (auto* multiTarget = TypeCast<ImageTargets::MultiTargetImpl>(made))
        {
            // The multi target takes its id before its parts take theirs. The parts are attached
            // to it and not listed, so a multi target with six parts adds one to
            // getNumTrackables().
            auto* multi = new MultiTargetLive(multiTarget, NextId(), this, UserData());
            for (int32_t p = 0; p < multiTarget->getNumParts(); ++p)
                multi->attachPart(MakeImageTarget(multiTarget->getPart(p), this, 1));
            trackable = multi;
        }
        else if (auto* cylinder = TypeCast<ImageTargets::CylinderTargetImpl>(made))
            trackable = new CylinderTargetLive(cylinder, NextId(), this, UserData(), 1);
        else if (auto* object = TypeCast<ImageTargets::RigidBodyTargetImpl>(made))
            trackable = new ObjectTargetLive(object, NextId(), this, UserData(), 1);
        if (trackable != nullptr)
            m_Trackables.pushBack(trackable);
    }
    DiagEvents::onDataSetLoaded("", static_cast<uint32_t>(m_Id));
    return true;
}

// ---- creating and destroying -------------------------------------------------------------------

Trackable* DataSetImpl::createTrackable(const TrackableSource* source)
{
    if (m_Implementation == nullptr)
        return nullptr;
    KitLogger& log = KitLogger::instance();
    if (source == nullptr)
    {
        log.error("Failed to create Trackable because the name is invalid.");
        return nullptr;
    }
    if (m_LoadedFromFile)
    {
        log.error("Failed to create Trackable because this dataset contains Trackables loaded from a dataset file.");
        return nullptr;
    }
    // From here on each way out must call endModify; a bracket left open would refuse later edits
    // and activations.
    if (!beginModify())
    {
        log.error("Failed to create Trackable because the dataset is  currently active.");
        return nullptr;
    }
    // Kind 2 is a cloud search result's source (the target finder's), any
    // other the image-target builder's.
    ImageTargets::TrackableImpl* made =
        source->kind() == TrackableSource::kCloudResult
            ? m_Implementation->createTrackable(static_cast<const ImageTargets::CloudTrackableSource*>(source->source()))
            : m_Implementation->createTrackable(static_cast<const ImageTargets::TrackableSourceImpl*>(source->source()));
    if (made == nullptr)
    {
        log.error("Failed to create Trackable.");
        endModify();
        return nullptr;
    }
    auto* image = TypeCast<ImageTargets::ImageTargetImpl>(made);
    // Only image targets are handed out by this method; another internal kind ends with null and
    // an unchanged public list.
    if (image == nullptr)
    {
        endModify();
        return nullptr;
    }
    ImageTargetLive* live = MakeImageTarget(image, this, source->kind());
    m_Trackables.pushBack(live);
    log.info("Successfully created ImageTarget.");
    endModify();
    return live;
}

MultiTarget* DataSetImpl::createMultiTarget(const char* name)
{
    // Unlike createTrackable, this does not look at m_LoadedFromFile, so a multi target can be
    // added to a dataset that came from files.
    if (m_Implementation == nullptr)
        return nullptr;
    KitLogger& log = KitLogger::instance();
    if (name == nullptr)
    {
        log.error("Failed to create MultiTarget because the name is invalid.");
        return nullptr;
    }
    if (!beginModify())
    {
        log.error("Failed to create MultiTarget because the dataset is  currently active.");
        return nullptr;
    }
    ImageTargets::MultiTargetImpl* made = m_Implementation->createMultiTarget(name);
    if (made == nullptr)
    {
        endModify();
        return nullptr;
    }
    // No parts are attached here, in contrast to loading.
    auto* multi = new MultiTargetLive(made, NextId(), this, UserData());
    m_Trackables.pushBack(multi);
    endModify();
    return multi;
}

bool DataSetImpl::destroy(Trackable* trackable)
{
    if (m_Implementation == nullptr)
        return false;
    KitLogger& log = KitLogger::instance();
    if (!beginModify())
    {
        log.error("Failed to destroy the Trackable because the dataset is  currently active.");
        return false;
    }
    // The lookup comes before the first read through the pointer. A null, foreign or already
    // destroyed trackable stops here.
    const int64_t at = find(trackable);
    if (at < 0)
    {
        log.error("Failed to destory Trackable because the target is invalid.");
        endModify();
        return false;
    }
    ImageTargets::TrackableImpl* target = nullptr;
    bool allowed = false;
    // Image targets can be destroyed only in a dataset that was not loaded from files, multi
    // targets in both. For the other kinds, such as cylinder and object targets, allowed stays
    // false and the call fails.
    if (IsExactly(*trackable, ImageTargetLive::getClassType()))
    {
        if (m_LoadedFromFile)
            log.error("Failed to destroy a Trackable because this dataset contains trackables loaded from a dataset "
                      "file.");
        else
        {
            target = static_cast<ImageTargetLive*>(trackable)->target();
            allowed = true;
        }
    }
    else if (IsExactly(*trackable, MultiTargetLive::getClassType()))
    {
        target = static_cast<MultiTargetLive*>(trackable)->target();
        allowed = true;
    }
    // The implementation has to let go of its target first. If it refuses, the public object stays
    // listed and alive, matching the internal one.
    if (!allowed || target == nullptr || !m_Implementation->destroyTrackable(target))
    {
        log.errorf("Failed to destroy Trackable '%s'.", trackable->getName());
        endModify();
        return false;
    }
    // Taken off the list before it is deleted, so the list never holds a freed pointer.
    m_Trackables.erase(static_cast<uint64_t>(at));
    deleteTrackable(trackable);
    endModify();
    return true;
}
}
