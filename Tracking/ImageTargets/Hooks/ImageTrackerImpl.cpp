#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"

#include <tinyxml.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Tracking/Base/KitZipStorage.h"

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

namespace
{
// Reads count finite floats from the attribute ("%f" each, blank-separated).
bool ReadFloats(const TiXmlElement& element, const char* name, float* values, int count)
{
    const char* text = element.Attribute(name);
    if (text == nullptr)
        return false;
    for (int i = 0; i < count; ++i)
    {
        char* end = nullptr;
        const float value = std::strtof(text, &end);
        if (end == text || !std::isfinite(value))
            return false;
        values[i] = value;
        text = end;
    }
    return true;
}

template<class T>
void DeleteAll(KitVector<T*>& list)
{
    for (T* item : list)
        delete item;
    list.clear();
}

ImageTargetImpl* ImageNamed(const KitVector<TrackableImpl*>& list, const char* name)
{
    for (TrackableImpl* trackable : list)
    {
        auto* image = TypeCast<ImageTargetImpl>(trackable);
        if (image != nullptr && image->name().equals(name))
            return image;
    }
    return nullptr;
}

// The checked archive, from memory: it must mount and hold a readable
// "config.info".
bool ArchiveReadable(const DataSetFiles& files)
{
    ZipStorage zip;
    auto* archive = new KitMemoryFile(files.bytes(), files.archiveLength());
    if (!zip.mountArchiveFile(archive, ZipStorage::kMountReadOnly | ZipStorage::kMountKeepOpen))
        return false;
    KitInputFile* info = zip.openFile(StoragePath("config.info", kStorageAuto), 0);
    if (info == nullptr)
        return false;
    const uint64_t size = info->size();
    uint8_t piece[4096];
    uint64_t total = 0;
    while (total < size)
    {
        const uint64_t got = info->read(piece, sizeof(piece));
        if (got == 0)
            break;
        total += got;
    }
    KitInputFile::destroy(info);
    return total == size;
}

// The trackables of the description, appended to listed and parts; false at
// the first element that cannot be read.
bool BuildTrackables(const TiXmlElement& tracking, KitVector<TrackableImpl*>& listed,
                     KitVector<TrackableImpl*>& parts)
{
    for (const TiXmlElement* element = tracking.FirstChildElement(); element != nullptr;
         element = element->NextSiblingElement())
    {
        const char* kind = element->Value();
        const char* name = element->Attribute("name");
        if (std::strcmp(kind, "ImageTarget") == 0)
        {
            float size[2];
            if (name == nullptr || !ReadFloats(*element, "size", size, 2))
                return false;
            auto* image = new ImageTargetImpl(NextTrackableImplId(), name, size[0], size[1]);
            listed.pushBack(image);
            for (const TiXmlElement* button = element->FirstChildElement("VirtualButton"); button != nullptr;
                 button = button->NextSiblingElement("VirtualButton"))
            {
                float area[4];
                const char* buttonName = button->Attribute("name");
                if (buttonName == nullptr || !ReadFloats(*button, "rectangle", area, 4))
                    return false;
                image->createVirtualButton(KitString(buttonName), Rectangle(area[0], area[1], area[2], area[3]));
            }
        }
        else if (std::strcmp(kind, "MultiTarget") == 0)
        {
            if (name == nullptr)
                return false;
            auto* multi = new MultiTargetImpl(NextTrackableImplId(), name);
            listed.pushBack(multi);
            for (const TiXmlElement* part = element->FirstChildElement("Part"); part != nullptr;
                 part = part->NextSiblingElement("Part"))
            {
                const char* partName = part->Attribute("name");
                if (partName == nullptr)
                    return false;
                ImageTargetImpl* image = ImageNamed(parts, partName);
                if (image == nullptr && (image = ImageNamed(listed, partName)) != nullptr)
                {
                    // A part is no longer listed on its own.
                    for (uint64_t i = 0; i < listed.size(); ++i)
                    {
                        if (listed[i] == image)
                        {
                            listed.erase(i);
                            break;
                        }
                    }
                    parts.pushBack(image);
                }
                float translation[3] = {0, 0, 0};
                if (image == nullptr || (part->Attribute("translation") != nullptr &&
                                         !ReadFloats(*part, "translation", translation, 3)))
                    return false;
                const int32_t index = multi->addPart(image);
                const Matrix34F offset{{1, 0, 0, translation[0], 0, 1, 0, translation[1], 0, 0, 1, translation[2]}};
                if (index < 0 || !multi->setPartOffset(index, offset))
                    return false;
            }
        }
        else if (std::strcmp(kind, "CylinderTarget") == 0)
        {
            float side, top, bottom;
            if (name == nullptr || !ReadFloats(*element, "sideLength", &side, 1) ||
                !ReadFloats(*element, "topDiameter", &top, 1) || !ReadFloats(*element, "bottomDiameter", &bottom, 1))
                return false;
            listed.pushBack(new CylinderTargetImpl(NextTrackableImplId(), name, side, top, bottom));
        }
        else if (std::strcmp(kind, "ObjectTarget") == 0)
        {
            Vec3F size;
            if (name == nullptr || !ReadFloats(*element, "size", size.data, 3))
                return false;
            listed.pushBack(new RigidBodyTargetImpl(NextTrackableImplId(), name, size));
        }
    }
    return true;
}
}

bool DataSetExists(const char* path, int32_t publicStorageType)
{
    int32_t kind = 0;
    if (path == nullptr || !storageKindOf(publicStorageType, kind))
        return false;
    const StoragePath description(path, kind);
    StorageManager& storage = StorageManager::instance();
    return storage.fileExists(description) && storage.fileExists(DataFileOf(description));
}

ImageTrackerDataSet::~ImageTrackerDataSet()
{
    DeleteAll(m_Trackables);
    DeleteAll(m_Parts);
}

bool ImageTrackerDataSet::load(const char* path, int32_t storageType, const DataSetFiles& files)
{
    m_Path = path != nullptr ? path : "";
    m_StorageType = storageType;
    if (!answers.load || m_Loaded || !files.verified() || files.document() == nullptr)
        return false;
    const TiXmlElement* root = files.document()->RootElement();
    if (root == nullptr || std::strcmp(root->Value(), "VRIXConfig") != 0)
        return false;
    const TiXmlElement* tracking = root->FirstChildElement("Tracking");
    if (tracking == nullptr || !ArchiveReadable(files))
        return false;
    KitVector<TrackableImpl*> listed, parts;
    if (!BuildTrackables(*tracking, listed, parts))
    {
        DeleteAll(listed);
        DeleteAll(parts);
        return false;
    }
    for (TrackableImpl* trackable : listed)
        m_Trackables.pushBack(trackable);
    for (TrackableImpl* part : parts)
        m_Parts.pushBack(part);
    m_Loaded = true;
    return true;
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

TrackableImpl* ImageTrackerDataSet::createTrackable(const TrackableSourceImpl* source)
{
    if (source == nullptr || !answers.createTrackable || limitReached())
        return nullptr;
    auto* image = new ImageTargetImpl(NextTrackableImplId(), source->name().c_str(), source->width(), source->height());
    m_Trackables.pushBack(image);
    return image;
}

MultiTargetImpl* ImageTrackerDataSet::createMultiTarget(const char* name)
{
    if (m_Full || getNumTrackables() >= kMaxTrackables)
        return nullptr;
    MultiTargetImpl* multi = new MultiTargetImpl(NextTrackableImplId(), name != nullptr ? name : "");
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
