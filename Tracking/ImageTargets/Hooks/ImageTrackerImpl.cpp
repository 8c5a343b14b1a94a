/*
 * Manages data sets of image, multi, cylinder and object targets, and the tracking nodes that work
 * on them. A data set made without nodes builds its trackables from the XML description; one made
 * over nodes wraps what its detector, tracker and object sides load. ImageTrackerImpl leases the
 * nodes in attach, enables them in initialise and runs them in start; deinitialise and detach undo
 * this. Activation goes through the processing locks of the nodes and is recorded per slot in
 * DataSetTable, which results use to find trackables by id. Changing a data set and having it
 * active exclude each other.
 */
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"

#include <tinyxml.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <cstring>

#include "Tracking/Api/Base/BackgroundConfig.h"
#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitZipStorage.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/CameraNode.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Graph/TargetHandles.h"
#include "Tracking/ImageTargets/Hooks/ScanLineVisualiser.h"
#include "Tracking/Image/Graph/AttributeMapInfo.h"
#include "Tracking/Services/UsageEvents.h"
#include "Tracking/Services/VisualSearchNode.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"

namespace VRIX::ImageTargets
{
VRIX_DEFINE_TYPE(ImageTrackerImpl, "ImageTrackerImpl")
VRIX_DEFINE_TYPE(ImageTracker, "ImageTracker")
VRIX_DEFINE_TYPE(ImageTrackerBridge, "ImageTrackerBridge")
VRIX_DEFINE_TYPE(ImageTargetResult, "ImageTargetResult")
VRIX_DEFINE_TYPE(ImageTargetResultImpl, "ImageTargetResultImpl")
VRIX_DEFINE_TYPE(MultiTargetResult, "MultiTargetResult")
VRIX_DEFINE_TYPE(MultiTargetResultImpl, "MultiTargetResultImpl")
VRIX_DEFINE_TYPE(CylinderTargetResult, "CylinderTargetResult")
VRIX_DEFINE_TYPE(CylinderTargetResultImpl, "CylinderTargetResultImpl")
VRIX_DEFINE_TYPE(RigidBodyTargetResult, "RigidBodyTargetResult")
VRIX_DEFINE_TYPE(RigidBodyTargetResultImpl, "RigidBodyTargetResultImpl")

// ---- datasets ------------------------------------------------------------------------

namespace
{
// Reads count finite floats from the attribute ("%f" each, blank-separated).
bool ReadFloats(const TiXmlElement& element, const char* name, float* values, int count)
{
    const char* text = element.Attribute(name);
    if (text == nullptr)
        return false;
    // Fails when the attribute holds fewer than count numbers, because strtof then consumes
    // nothing and end stays at text. With count 2, "0.2 0.1" gives both values, "0.2" fails in the
    // second round, and "0.2,0.1" fails there too because the comma is not a number. Text after
    // the last wanted number is not looked at. Values read before a failure are already written to
    // the caller's array.
    for (int i = 0; i < count; ++i)
    {
        char* end = nullptr;
        const float value = std::strtof(text, &end);
        if (end == text || !std::isfinite(value))
            return false;
        values[i] = value;
        // strtof skips leading blanks, so the next round can start right behind the number just
        // read.
        text = end;
    }
    return true;
}

// For lists that own their items. The list is emptied as well, so a second call on it, or a later
// destructor, finds nothing to delete twice.
template<class T>
void DeleteAll(KitVector<T*>& list)
{
    for (T* item : list)
        delete item;
    list.clear();
}

// Finds the first image target of that name. Trackables of other types are passed over even when
// the name fits, so a multi target may share its name with one of its images.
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
    // The entry is read to its end instead of only being opened, so one that breaks off early
    // counts as unreadable. An entry of 10000 bytes arrives in pieces of at most 4096, and total
    // must reach 10000. A read of 0 bytes ends the loop, since it would otherwise never finish on
    // a short entry.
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
    // Elements are handled in document order, and a part can only refer to an image target that
    // came before its multi target. Elements of an unknown kind are skipped without failing the
    // load. After a false result the two lists hold what was built so far, and the caller has to
    // delete it.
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
            // Listed before the buttons are read: if a button turns out malformed, the caller
            // frees the image through the list and nothing leaks.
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
            // As with images, the list takes the multi target at once, so the early returns in the
            // part loop need no cleanup of their own.
            listed.pushBack(multi);
            for (const TiXmlElement* part = element->FirstChildElement("Part"); part != nullptr;
                 part = part->NextSiblingElement("Part"))
            {
                const char* partName = part->Attribute("name");
                if (partName == nullptr)
                    return false;
                // The parts list is searched first, because an image already used by an earlier
                // part has left the listed ones. Two multi targets, or two parts of one, can thus
                // share an image. Only when the name is found among the listed images is the image
                // moved across, which keeps every image in exactly one of the two owning lists.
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
                // The translation is optional and defaults to zero, but one that is present and
                // cannot be read fails the whole description.
                float translation[3] = {0, 0, 0};
                if (image == nullptr || (part->Attribute("translation") != nullptr &&
                                         !ReadFloats(*part, "translation", translation, 3)))
                    return false;
                const int32_t index = multi->addPart(image);
                // Three rows of four, with the translation in the last column. A translation of "0
                // 0 0.05" gives the rows 1 0 0 0, 0 1 0 0 and 0 0 1 0.05, a shift along the third
                // axis without any rotation.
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

// True only if both the description and the data file that goes with it exist. A null path or a
// storage type that storageKindOf does not know gives false before the storage is touched.
bool DataSetExists(const char* path, int32_t publicStorageType)
{
    int32_t kind = 0;
    if (path == nullptr || !storageKindOf(publicStorageType, kind))
        return false;
    const StoragePath description(path, kind);
    StorageManager& storage = StorageManager::instance();
    return storage.fileExists(description) && storage.fileExists(DataFileOf(description));
}

namespace
{
// Installed from outside through SetDetectorIndexRebuild. While it is null, rebuildDetectorIndex
// fails and the data set keeps its mark of needing a rebuild.
std::atomic<DetectorIndexRebuild> g_IndexRebuild{nullptr};

template<class T>
T* InterfaceOf(IDataSet* dataSet)
{
    // Accepts a null side, so callers can fetch several interfaces first and check them together
    // afterwards.
    return dataSet != nullptr ? dataSet->find<T>() : nullptr;
}
}

void SetDetectorIndexRebuild(DetectorIndexRebuild rebuild)
{
    g_IndexRebuild.store(rebuild, std::memory_order_release);
}

// Ids come from the given source, else from the owning tracker, else from the process-wide
// NextTrackableImplId. The sides passed in are kept in the data set's own smart pointers; the
// creator still has to release the references it holds itself.
ImageTrackerDataSet::ImageTrackerDataSet(IDataSet* detector, IDataSet* tracker, IDataSet* object,
                                         ImageTrackerImpl* owner, int32_t slot, TrackableIdSource* ids)
    : m_DetectorSet(detector),
      m_TrackerSet(tracker),
      m_ObjectSet(object),
      m_Owner(owner),
      m_Ids(ids != nullptr ? ids : owner),
      m_Slot(slot)
{
}

// Trackables and virtual buttons ask the same source. With an ImageTrackerImpl as source both draw
// from one counter, so a button never gets the id of a target: a first target with two buttons
// takes 0, 1 and 2, and the next target takes 3.
int32_t ImageTrackerDataSet::nextTrackableId()
{
    return m_Ids != nullptr ? static_cast<int32_t>(m_Ids->nextTrackableId()) : NextTrackableImplId();
}

int32_t ImageTrackerDataSet::nextVirtualButtonId()
{
    return m_Ids != nullptr ? static_cast<int32_t>(m_Ids->nextVirtualButtonId()) : NextTrackableImplId();
}

ImageTrackerDataSet::~ImageTrackerDataSet()
{
    // Who owns the trackables depends on the way the data set works. Over nodes m_All owns them
    // and m_Trackables only points into it, so the listed pointers are dropped before m_All is
    // deleted; deleting both lists would free a target twice. Without nodes m_All is empty, and
    // m_Trackables and m_Parts own separate objects.
    if (!m_All.empty())
    {
        // Every trackable is in the full list; the listed ones are its subset.
        m_Trackables.clear();
        DeleteAll(m_All);
    }
    DeleteAll(m_Trackables);
    DeleteAll(m_Parts);
}

// Takes the exclusive right to change the data set. It is refused while the set is active or
// another change is under way, and it never waits. Every success must be matched by endChange on
// all paths, otherwise the set can neither change nor be activated again.
bool ImageTrackerDataSet::beginChange()
{
    KitLockGuard<KitMutex> guard(m_ChangeLock);
    if (m_ActiveCount > 0 || m_Changing)
        return false;
    m_Changing = true;
    return true;
}

void ImageTrackerDataSet::endChange()
{
    KitLockGuard<KitMutex> guard(m_ChangeLock);
    if (m_ActiveCount < 1)
        m_Changing = false;
}

// Counts an activation and thereby shuts out changes until deactivate brings the count back to 0.
// It is refused during a change, so nodes are never handed a half-built data set. The count says
// nothing about the nodes themselves; activateOverNodes asks them afterwards and takes the count
// back if they refuse.
bool ImageTrackerDataSet::activate()
{
    KitLockGuard<KitMutex> guard(m_ChangeLock);
    if (m_Changing)
        return false;
    ++m_ActiveCount;
    return true;
}

// Never goes below zero, so a surplus call does no harm to the next activation.
void ImageTrackerDataSet::deactivate()
{
    KitLockGuard<KitMutex> guard(m_ChangeLock);
    if (m_ActiveCount >= 1 && !m_Changing)
        --m_ActiveCount;
}

bool ImageTrackerDataSet::dataFilesExist(const char* path, int32_t storageType)
{
    // Only the storage types 0 to 2 are accepted, whatever else storageKindOf might know.
    return storageType >= 0 && storageType <= 2 && DataSetExists(path, storageType);
}

void ImageTrackerDataSet::unloadAll()
{
    // Undoes a load that failed half way. The three sides are asked to unload even if they never
    // loaded, and the listed pointers are cleared before m_All deletes the trackables they point
    // to.
    for (IDataSet* side : {m_DetectorSet.get(), m_TrackerSet.get(), m_ObjectSet.get()})
        if (side != nullptr)
            side->unload();
    m_Trackables.clear();
    DeleteAll(m_All);
}

// Loads over the nodes' sides, as one change: the set must be inactive, and either everything is
// loaded or unloadAll empties it again. A data set without sides is refused here and has to use
// the overload that takes the checked files.
bool ImageTrackerDataSet::load(const char* path, int32_t storageType)
{
    if (!graphSided() || !beginChange())
        return false;
    // A second load is refused without going through unloadAll, so the content of the first one
    // stays intact. The change right must still be handed back.
    if (m_Loaded)
    {
        endChange();
        return false;
    }
    int32_t type = 0;
    bool loaded = false;
    if (path != nullptr && storageKindOf(storageType, type))
    {
        m_Path = path;
        m_StorageType = storageType;
        loaded = loadSides(StoragePath(path, type));
    }
    if (!loaded)
        unloadAll();
    else
        m_Loaded = true;
    endChange();
    return loaded;
}

// The change right is held. Builds the trackables over what the sides load.
bool ImageTrackerDataSet::loadSides(const StoragePath& description)
{
    m_Kind = kKindUnknown;
    {
        // The files are only needed to find out the kind. The block ends their life before the
        // sides load, so the data is not held by this function while the sides read it again.
        DataSetFiles files;
        CheckDataSetFiles(description, files);
        const TiXmlElement* root = files.document() != nullptr ? files.document()->RootElement() : nullptr;
        const TiXmlElement* tracking = root != nullptr && std::strcmp(root->Value(), "VRIXConfig") == 0
                                           ? root->FirstChildElement("Tracking")
                                           : nullptr;
        // A single ObjectTarget element makes the whole set an object set; otherwise it is an
        // image set, even with an empty Tracking element. The kind decides which sides load below
        // and which nodes are asked at activation.
        if (tracking != nullptr)
            m_Kind = tracking->FirstChildElement("ObjectTarget") != nullptr ? kKindObject : kKindImage;
    }
    if (m_Kind == kKindUnknown)
        return false;
    if (m_Kind == kKindObject)
    {
        IObjectTargetDataSet* objects = InterfaceOf<IObjectTargetDataSet>(m_ObjectSet.get());
        if (m_ObjectSet == nullptr || objects == nullptr || !m_ObjectSet->load(description))
            return false;
        // Each target goes into both lists as soon as it exists. If a later entry is missing, the
        // false result makes load call unloadAll, which deletes the ones made so far through
        // m_All.
        for (int32_t i = 0; i < objects->getObjectTargetCount(); ++i)
        {
            ObjectTargetHandle* entry = objects->getObjectTarget(i);
            if (entry == nullptr)
                return false;
            auto* target = new RigidBodyTargetImpl(nextTrackableId(), entry, this);
            m_All.pushBack(target);
            m_Trackables.pushBack(target);
        }
        // One id drawn and not used.
        nextTrackableId();
        return true;
    }
    // An image set needs both sides: the detector side and the tracker side each load the same
    // description for themselves.
    if (!m_DetectorSet->load(description) || !m_TrackerSet->load(description))
        return false;
    IImageTargetDataSet* trackerImages = InterfaceOf<IImageTargetDataSet>(m_TrackerSet.get());
    IImageTargetDataSet* detectorImages = InterfaceOf<IImageTargetDataSet>(m_DetectorSet.get());
    IVirtualButtonDataSet* buttons = InterfaceOf<IVirtualButtonDataSet>(m_TrackerSet.get());
    IMultiTargetDataSet* multis = InterfaceOf<IMultiTargetDataSet>(m_TrackerSet.get());
    if (trackerImages == nullptr || detectorImages == nullptr || buttons == nullptr)
        return false;
    // Pairs the tracker's entry with the detector's by name, since nothing here says that both
    // sides number their targets alike. The button list, in contrast, is fetched with the
    // tracker's index i, because it comes from that same side. An image that one side lacks fails
    // the load.
    for (int32_t i = 0; i < trackerImages->getImageTargetCount(); ++i)
    {
        ImageTargetHandle* trackerEntry = trackerImages->getImageTarget(i);
        ImageTargetHandle* detectorEntry = nullptr;
        for (int32_t j = 0; trackerEntry != nullptr && j < detectorImages->getImageTargetCount(); ++j)
        {
            ImageTargetHandle* candidate = detectorImages->getImageTarget(j);
            if (candidate != nullptr && candidate->getName().equals(trackerEntry->getName().c_str()))
            {
                detectorEntry = candidate;
                break;
            }
        }
        ImageTargetButtonsHandle* list = buttons->getVirtualButtonList(i);
        if (trackerEntry == nullptr || detectorEntry == nullptr || list == nullptr)
            return false;
        auto* target = new ImageTargetImpl(nextTrackableId(), trackerEntry, detectorEntry, list, this, false);
        // m_All takes the target before its buttons are added and before it is known whether it
        // will be listed, so cleanup finds it in any case.
        m_All.pushBack(target);
        for (int32_t b = 0; b < list->getVirtualButtonCount(); ++b)
        {
            ::VRIX::VirtualButtonHandle* record = list->getVirtualButton(b);
            // A missing button record is left out without failing the load, and no id is drawn for
            // it.
            if (record == nullptr)
                continue;
            float corners[4];
            record->getRectangle(corners);
            target->addVirtualButton(new VirtualButtonImpl(
                nextVirtualButtonId(), Rectangle(corners[0], corners[1], corners[2], corners[3]), record, this));
        }
        // An image that serves as part of a multi target is kept in m_All only. It can be found by
        // findTrackableById and findTrackableByName, but it is not handed out by index.
        if (!trackerEntry->isMultiTargetPart())
            m_Trackables.pushBack(target);
    }
    // Has to follow the image loop, because the parts are looked up by name in m_All, which that
    // loop fills. A tracker side without the multi-target interface simply has no multi targets.
    for (int32_t i = 0; multis != nullptr && i < multis->getMultiTargetCount(); ++i)
    {
        MultiTargetHandle* entry = multis->getMultiTarget(i);
        if (entry == nullptr)
            return false;
        auto* multi = new MultiTargetImpl(nextTrackableId(), entry, this);
        for (int32_t p = 0; p < entry->getPartCount(); ++p)
        {
            auto* part = TypeCast<ImageTargetImpl>(findTrackableByName(entry->getPartName(p)));
            if (part == nullptr)
            {
                // The multi target is not in any list yet, so unloadAll would not reach it and it
                // must be deleted here.
                delete multi;
                return false;
            }
            multi->appendPart(part);
        }
        m_Trackables.pushBack(multi);
        m_All.pushBack(multi);
    }
    IObjectTargetDataSet* trackerObjects = InterfaceOf<IObjectTargetDataSet>(m_TrackerSet.get());
    IObjectTargetDataSet* detectorObjects = InterfaceOf<IObjectTargetDataSet>(m_DetectorSet.get());
    // Optional as well: without the object interface on both sides the load ends successfully with
    // images and multi targets alone. Entries are matched by name in the same way as the images.
    if (trackerObjects != nullptr && detectorObjects != nullptr)
        for (int32_t i = 0; i < trackerObjects->getObjectTargetCount(); ++i)
        {
            ObjectTargetHandle* trackerEntry = trackerObjects->getObjectTarget(i);
            ObjectTargetHandle* detectorEntry = nullptr;
            for (int32_t j = 0; trackerEntry != nullptr && j < detectorObjects->getObjectTargetCount(); ++j)
            {
                ObjectTargetHandle* candidate = detectorObjects->getObjectTarget(j);
                if (candidate != nullptr && candidate->getName().equals(trackerEntry->getName().c_str()))
                {
                    detectorEntry = candidate;
                    break;
                }
            }
            // In an image set the object entries must be cylinders. The property "targetSubType"
            // has to read "CylinderTarget" on both sides; a missing entry, a missing property or
            // another value fails the load.
            auto isCylinder = [](const ObjectTargetHandle* entry) {
                const KitString* subType = entry != nullptr ? entry->getProperties().find("targetSubType") : nullptr;
                return subType != nullptr && subType->equals("CylinderTarget");
            };
            if (!isCylinder(trackerEntry) || !isCylinder(detectorEntry))
                return false;
            auto* cylinder = new CylinderTargetImpl(nextTrackableId(), trackerEntry, detectorEntry, this);
            m_All.pushBack(cylinder);
            m_Trackables.pushBack(cylinder);
        }
    return true;
}

// Searches only the listed trackables. Parts of multi targets are not found here;
// findTrackableById covers those as well.
TrackableImpl* ImageTrackerDataSet::getTrackableById(int32_t id) const
{
    for (TrackableImpl* trackable : m_Trackables)
        if (trackable->getId() == id)
            return trackable;
    return nullptr;
}

// Searches the full list, so it also finds parts. The first match in order of creation wins, and a
// null name matches nothing.
TrackableImpl* ImageTrackerDataSet::findTrackableByName(const char* name) const
{
    for (TrackableImpl* trackable : m_All)
        if (name != nullptr && trackable->name().equals(name))
            return trackable;
    return nullptr;
}

// Looks through m_All, which only the work over nodes fills, and so reaches parts that
// getTrackableById leaves out.
TrackableImpl* ImageTrackerDataSet::findTrackableById(int32_t id) const
{
    for (TrackableImpl* trackable : m_All)
        if (trackable->getId() == id)
            return trackable;
    return nullptr;
}

bool ImageTrackerDataSet::isListed(const TrackableImpl* trackable) const
{
    for (TrackableImpl* listed : m_Trackables)
        if (listed == trackable)
            return true;
    return false;
}

// Takes the trackable out of the listing without deleting it. Over nodes m_All still owns it, and
// relistTrackable can bring it back.
bool ImageTrackerDataSet::unlistTrackable(TrackableImpl* trackable)
{
    for (uint64_t i = 0; i < m_Trackables.size(); ++i)
        if (m_Trackables[i] == trackable)
        {
            m_Trackables.erase(i);
            return true;
        }
    return false;
}

// Appends at the end instead of restoring the old place, so indexes shift: unlisting the first of
// three and listing it again makes it the third. The check against the listing keeps a trackable
// from appearing twice.
bool ImageTrackerDataSet::relistTrackable(TrackableImpl* trackable)
{
    if (trackable == nullptr || isListed(trackable))
        return false;
    m_Trackables.pushBack(trackable);
    return true;
}

// Over nodes a data set loaded from a file counts as full, whatever its size, so nothing can be
// created in it. Otherwise the limit applies to all trackables, including the unlisted ones.
bool ImageTrackerDataSet::hasReachedTrackableLimit() const
{
    if (!graphSided())
        return limitReached();
    return m_Loaded || m_All.size() >= static_cast<uint64_t>(kMaxTrackables);
}

// Creates one image target on the detector side and on the tracker side and joins them in a single
// ImageTargetImpl. The caller holds the change right. The detector comes first, because its target
// can be taken back by name when the tracker refuses.
bool ImageTrackerDataSet::addUserTarget(const KitString& name, const KitString& identifier, const float size[2],
                                        const ImageBuffer& image, const ImageBuffer* mask, int32_t trackerParameter,
                                        int32_t featureCount, int32_t extractionParameter, bool userDefined)
{
    auto* detector = InterfaceOf<IDetectorNFT5_DataSet>(m_DetectorSet.get());
    IImageTargetDataSet* detectorImages = InterfaceOf<IImageTargetDataSet>(m_DetectorSet.get());
    auto* tracker = InterfaceOf<IDuridazAZO5_DataSet>(m_TrackerSet.get());
    IImageTargetDataSet* trackerImages = InterfaceOf<IImageTargetDataSet>(m_TrackerSet.get());
    IVirtualButtonDataSet* buttons = InterfaceOf<IVirtualButtonDataSet>(m_TrackerSet.get());
    if (detector == nullptr || detectorImages == nullptr || tracker == nullptr || trackerImages == nullptr ||
        buttons == nullptr)
        return false;
    // The sides take their own change guards, which the image tracker's
    // change right (held here) does not hold.
    // Each side must really have grown by one target: a side whose own guard
    // refused answers without adding, and its last entry is another target.
    const int32_t detectorCount = detectorImages->getImageTargetCount();
    // Both counts are taken before either side is touched, so that growth by exactly one can be
    // checked after each creation.
    const int32_t trackerCount = trackerImages->getImageTargetCount();
    // 0xFFFF is the detector's answer for a refusal. The count is compared in addition: with 4
    // targets before, only 5 afterwards is accepted.
    if (detector->createTarget(name, identifier, size, image, mask, featureCount, extractionParameter,
                               userDefined) == 0xFFFF ||
        detectorImages->getImageTargetCount() != detectorCount + 1)
        return false;
    // The tracker side builds with its own defaults and no calibration.
    if (!tracker->createImageTarget(name.c_str(), identifier.c_str(), size, image, image.size(), nullptr) ||
        trackerImages->getImageTargetCount() != trackerCount + 1)
    {
        // Without this the detector would go on knowing a target that the tracker cannot follow
        // and that has no trackable.
        detector->removeTarget(name.c_str());
        return false;
    }
    // The checks above have shown that both sides grew by one, and the new target is taken to be
    // the last entry of each. The button list is fetched with the tracker's index.
    const int32_t last = trackerImages->getImageTargetCount() - 1;
    ImageTargetHandle* trackerEntry = trackerImages->getImageTarget(last);
    ImageTargetHandle* detectorEntry = detectorImages->getImageTarget(detectorImages->getImageTargetCount() - 1);
    if (trackerEntry == nullptr || detectorEntry == nullptr)
        return false;
    auto* target = new ImageTargetImpl(nextTrackableId(), trackerEntry, detectorEntry,
                                       buttons->getVirtualButtonList(last), this, userDefined);
    m_All.pushBack(target);
    m_Trackables.pushBack(target);
    // The detector's index does not cover the new target yet. The rebuild is put off until
    // activation, so adding several targets in a row costs one rebuild.
    m_NeedsIndexRebuild = true;
    return true;
}

// Drops the pointers from both lists and leaves deleting to the caller. It has to run before the
// delete, or the lists would keep a dangling pointer.
void ImageTrackerDataSet::removeFromLists(TrackableImpl* trackable)
{
    unlistTrackable(trackable);
    for (uint64_t i = 0; i < m_All.size(); ++i)
        if (m_All[i] == trackable)
        {
            m_All.erase(i);
            return;
        }
}

// Destroys a listed image or multi target over the nodes. The pointer must lead to a live
// trackable, since its id is read before it is compared with the listing. Other types, parts, and
// images of a data set loaded from a file give false.
bool ImageTrackerDataSet::destroy(TrackableImpl* trackable)
{
    if (!graphSided() || m_ObjectSet == nullptr || trackable == nullptr || !beginChange())
        return false;
    bool destroyed = false;
    if (getTrackableById(trackable->getId()) == trackable)
    {
        if (auto* image = TypeCast<ImageTargetImpl>(trackable))
        {
            IVirtualButtonDataSet* buttons = InterfaceOf<IVirtualButtonDataSet>(m_TrackerSet.get());
            if (!m_Loaded && buttons != nullptr)
            {
                // A copy, because the image that owns the name is deleted in the loop below while
                // the name is still needed for the comparisons and for both sides.
                const KitString name(image->name());
                // Deletes every trackable of this name, since the sides also remove by name. It
                // runs from the end to the start so that erasing an entry does not move those
                // still to be visited.
                for (uint64_t i = m_All.size(); i-- > 0;)
                {
                    TrackableImpl* named = m_All[i];
                    if (!named->name().equals(name.c_str()))
                        continue;
                    removeFromLists(named);
                    delete named;
                }
                auto* detector = InterfaceOf<IDetectorNFT5_DataSet>(m_DetectorSet.get());
                auto* tracker = InterfaceOf<IDuridazAZO5_DataSet>(m_TrackerSet.get());
                // Two separate statements, so the tracker side is asked even when the detector
                // side refused. The trackables are already gone by then, and the result only
                // reports whether both sides followed.
                const bool detectorRemoved = detector != nullptr && detector->removeTarget(name.c_str());
                const bool trackerRemoved = tracker != nullptr && tracker->destroyTargetsNamed(name.c_str());
                m_NeedsIndexRebuild = true;
                destroyed = detectorRemoved && trackerRemoved;
            }
        }
        else if (auto* multi = TypeCast<MultiTargetImpl>(trackable))
        {
            IMultiTargetDataSet* multis = InterfaceOf<IMultiTargetDataSet>(m_TrackerSet.get());
            // Here the order is reversed: the side has to agree first, and only then is the
            // trackable deleted. After a refusal the multi target stays as it was.
            if (multis != nullptr && multis->destroyMultiTarget(multi->trackerData()))
            {
                removeFromLists(multi);
                delete multi;
                destroyed = true;
            }
        }
    }
    endChange();
    return destroyed;
}

// Brings the detector's index up to date after targets were added or removed. The mark is cleared
// only on success, so a rebuild that failed is tried again at the next activation.
bool ImageTrackerDataSet::rebuildDetectorIndex()
{
    auto* detector = InterfaceOf<IDetectorNFT5_DataSet>(m_DetectorSet.get());
    if (detector == nullptr || InterfaceOf<IDuridazAZO5_DataSet>(m_TrackerSet.get()) == nullptr ||
        InterfaceOf<IImageTargetDataSet>(m_TrackerSet.get()) == nullptr ||
        InterfaceOf<IVirtualButtonDataSet>(m_TrackerSet.get()) == nullptr)
        return false;
    const DetectorIndexRebuild rebuild = g_IndexRebuild.load(std::memory_order_acquire);
    if (rebuild == nullptr || !rebuild(detector))
        return false;
    m_NeedsIndexRebuild = false;
    return true;
}

void ImageTrackerDataSet::onActivated()
{
    m_Active = true;
    // Over nodes the parts of multi targets are told too, since they are in m_All; without nodes
    // only the listed trackables are. The loop works on the list itself, not on a copy, so the
    // hooks called here must not add or remove trackables.
    for (TrackableImpl* trackable : graphSided() ? m_All : m_Trackables)
    {
        if (auto* image = TypeCast<ImageTargetImpl>(trackable))
            image->onActivated();
        // Extended tracking is carried by the tracker, not by the trackable. A trackable marked as
        // started is therefore announced again by its id whenever its data set becomes active, and
        // onDeactivated withdraws it the same way.
        if (m_Owner != nullptr && trackable->isExtendedTrackingStarted())
            m_Owner->startExtendedTracking(trackable->getId(), trackable->isUserDefined());
    }
}

void ImageTrackerDataSet::onDeactivated()
{
    m_Active = false;
    for (TrackableImpl* trackable : graphSided() ? m_All : m_Trackables)
    {
        if (auto* image = TypeCast<ImageTargetImpl>(trackable))
            image->onDeactivated();
        if (m_Owner != nullptr && trackable->isExtendedTrackingStarted())
            m_Owner->stopExtendedTracking(trackable->getId(), trackable->isUserDefined());
    }
}

// Entry point for both ways of working. Over nodes the checked files are not used and the sides
// load from the path; without nodes the trackables are built from the document in files, which
// must be verified and present.
bool ImageTrackerDataSet::load(const char* path, int32_t storageType, const DataSetFiles& files)
{
    m_Path = path != nullptr ? path : "";
    m_StorageType = storageType;
    if (graphSided())
        return answers.load && load(path, storageType);
    if (!answers.load || m_Loaded || !files.verified() || files.document() == nullptr)
        return false;
    const TiXmlElement* root = files.document()->RootElement();
    if (root == nullptr || std::strcmp(root->Value(), "VRIXConfig") != 0)
        return false;
    const TiXmlElement* tracking = root->FirstChildElement("Tracking");
    // The archive is tested before anything is built, so a bad one needs no cleanup.
    if (tracking == nullptr || !ArchiveReadable(files))
        return false;
    // Built in local lists and moved over only after complete success. A description that breaks
    // off half way leaves the lists of the data set untouched, and what was built is deleted here.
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

// Takes ownership in every case: at the limit the trackable is deleted, so the caller must not use
// the pointer after a false result.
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

// Shared frame for creating from either kind of source over the nodes. It takes the change right,
// lets the source add its target through this data set, and gives the right back, also when
// nothing was made. Null means a full or active data set, one holding object targets, or a refusal
// by the source.
template<class Source>
TrackableImpl* ImageTrackerDataSet::createOverSides(const Source& source)
{
    if (m_ObjectSet == nullptr || hasReachedTrackableLimit() || !beginChange())
        return nullptr;
    TrackableImpl* made = nullptr;
    if (m_Kind != kKindObject)
    {
        // Fixes the kind as image, because activateOverNodes refuses a set that lists trackables
        // while its kind is unknown.
        m_Kind = kKindImage;
        made = source.createTrackable(*this);
    }
    endChange();
    return made;
}

TrackableImpl* ImageTrackerDataSet::createTrackable(const TrackableSourceImpl* source)
{
    if (graphSided())
        return source != nullptr ? createOverSides(*source) : nullptr;
    if (source == nullptr || !answers.createTrackable || limitReached())
        return nullptr;
    auto* image = new ImageTargetImpl(nextTrackableId(), source->name().c_str(), source->width(), source->height());
    m_Trackables.pushBack(image);
    return image;
}

TrackableImpl* ImageTrackerDataSet::createTrackable(const CloudTrackableSource* source)
{
    const CloudSearchResult* result = source != nullptr ? source->result() : nullptr;
    const ImageBuffer* image = result != nullptr ? result->image() : nullptr;
    // A cloud result needs an image with pixels. The width test also protects the division below,
    // which derives the target's height.
    if (image == nullptr || image->pixels() == nullptr || image->width() <= 0)
        return nullptr;
    if (graphSided())
        return createOverSides(*source);
    if (!answers.createTrackable || limitReached())
        return nullptr;
    const float width = result->targetWidth();
    // The result names only the target's width, and the height follows from the shape of the
    // image. A width of 0.2 with an image of 400 by 300 pixels gives 0.2 * 300 / 400 = 0.15.
    auto* target = new ImageTargetImpl(nextTrackableId(), result->targetName().c_str(), width,
                                       width * static_cast<float>(image->height()) / static_cast<float>(image->width()));
    target->setUniqueTargetId(result->uniqueTargetId().c_str());
    source->attachRecord(*target);
    m_Trackables.pushBack(target);
    return target;
}

MultiTargetImpl* ImageTrackerDataSet::createMultiTarget(const char* name)
{
    if (graphSided())
    {
        // Over nodes a name is required and the tracker side must create the entry first; the
        // trackable only wraps it. The multi target starts without parts.
        if (m_ObjectSet == nullptr || name == nullptr || !beginChange())
            return nullptr;
        IMultiTargetDataSet* multis = InterfaceOf<IMultiTargetDataSet>(m_TrackerSet.get());
        MultiTargetHandle* entry = multis != nullptr ? multis->createMultiTarget(name) : nullptr;
        MultiTargetImpl* multi = nullptr;
        if (entry != nullptr)
        {
            // Entered in both lists, as loadSides does: m_All owns it and m_Trackables makes it
            // visible.
            multi = new MultiTargetImpl(nextTrackableId(), entry, this);
            m_Trackables.pushBack(multi);
            m_All.pushBack(multi);
        }
        endChange();
        return multi;
    }
    if (m_Full || getNumTrackables() >= kMaxTrackables)
        return nullptr;
    MultiTargetImpl* multi = new MultiTargetImpl(nextTrackableId(), name != nullptr ? name : "");
    m_Trackables.pushBack(multi);
    return multi;
}

bool ImageTrackerDataSet::destroyTrackable(TrackableImpl* trackable)
{
    if (graphSided())
        return answers.destroyTrackable && destroy(trackable);
    // Without nodes the pointer is only compared until it is found among the listed trackables. A
    // foreign or null pointer gives false and is never dereferenced.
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

namespace
{
// Installed from outside. While it is null, nodeTypeCount is 0 and attach leaves the tracker
// without nodes.
std::atomic<TrackerNodeTypes> g_NodeTypes{nullptr};

// Accepts a null node, and answers null when the node does not offer the ITracker interface.
// attachTrackerNodes checks this once for the three nodes, so later calls on them use the result
// directly.
ITracker* TrackerFaceOf(INode* node)
{
    return node != nullptr ? node->node()->findInterface<ITracker>() : nullptr;
}

template<class Face>
Face* FaceOf(INode* node)
{
    return node != nullptr ? node->node()->findInterface<Face>() : nullptr;
}

std::atomic<const TrackerChainOperations*> g_ChainOperations{nullptr};

// The acquire load pairs with the release store in SetTrackerChainOperations, so a thread that
// sees the pointer also sees the table it points to. Only the pointer is kept: the table has to
// live as long as trackers may use it. The node settings work the same way.
const TrackerChainOperations* ChainOperations()
{
    return g_ChainOperations.load(std::memory_order_acquire);
}

std::atomic<const TrackerNodeSettings*> g_NodeSettings{nullptr};

const TrackerNodeSettings* NodeSettings()
{
    return g_NodeSettings.load(std::memory_order_acquire);
}

// The node type by slot.
const char* const kSlotTypes[ImageTrackerImpl::kSlotCount] = {
    "MotionModelConstantVelocity",
    "DetectorNFT5",
    "DuridazAZO5",
    "PlaneFinder",
    "VisualSearch",
    "SLAMTracker",
    "SLAMMapper",
    "Relocator",
    "SLAMController",
    "SLAMTracker",
    "SLAMTracker",
    "SLAMMapper",
    "Relocator",
    "SLAMController",
    "SLAMCoupler",
};

// attach's order: the slot, the instance name to set (null keeps the one
// set before) and whether the type joins the path later rows hang behind.
struct AttachStep
{
    // A row without an instance name stays in the group set by an earlier row. "3DRO" therefore
    // holds for the extended tracker and the four rows after it, until the row of kSlotSlamTracker
    // sets its own. This is what tells the two chains apart although they use the same node types.
    int32_t slot;
    const char* instance;
    bool appended;
};
// The order is part of the meaning, since each node hangs behind the types of the rows before it:
// the first row gets an empty path, the third a path of two types. The last two rows are not
// appended, so both get the same path of 13 types and neither stands behind the other.
const AttachStep kAttachSteps[] = {
    {ImageTrackerImpl::kSlotMotionModel, nullptr, true},
    {ImageTrackerImpl::kSlotPlaneFinder, nullptr, true},
    {ImageTrackerImpl::kSlotTracker, nullptr, true},
    {ImageTrackerImpl::kSlotDetector, nullptr, true},
    {ImageTrackerImpl::kSlotExtendedTracker, "3DRO", true},
    {ImageTrackerImpl::kSlotExtendedMapper, nullptr, true},
    {ImageTrackerImpl::kSlotExtendedSecondTracker, nullptr, true},
    {ImageTrackerImpl::kSlotExtendedRelocator, nullptr, true},
    {ImageTrackerImpl::kSlotExtendedController, nullptr, true},
    {ImageTrackerImpl::kSlotSlamTracker, "", true},
    {ImageTrackerImpl::kSlotSlamMapper, nullptr, true},
    {ImageTrackerImpl::kSlotRelocator, nullptr, true},
    {ImageTrackerImpl::kSlotSlamController, nullptr, true},
    {ImageTrackerImpl::kSlotSlamCoupler, nullptr, false},
    {ImageTrackerImpl::kSlotVisualSearch, nullptr, false},
};
}

// Null for a slot outside the table, so a wrong index cannot read past it.
const char* ImageTrackerImpl::SlotType(int32_t slot)
{
    return slot >= 0 && slot < kSlotCount ? kSlotTypes[slot] : nullptr;
}

ImageTrackerImpl::ImageTrackerImpl()
    : m_ProcessorCount(reinterpret_cast<ProcessorCountFunction>(PLGetExtensionFunction("arignp")))
{
}

ImageTrackerImpl::~ImageTrackerImpl()
{
    // The builder and the data sets go before the leases. The builder was given the plane finder's
    // node as a bare pointer, and deleting a data set releases its sides, so the nodes should
    // still be held at that time.
    delete m_Builder;
    for (ImageTrackerDataSet* dataSet : m_DataSets)
        delete dataSet;
    m_DataSets.clear();
    releaseSlots();
}

// Shares its counter and lock with nextVirtualButtonId, which makes ids unique across targets and
// buttons of this tracker. deinitialise sets the counter back to 0, so an id is only meaningful
// until then.
uint32_t ImageTrackerImpl::nextTrackableId()
{
    KitLockGuard<KitMutex> guard(m_IdLock);
    return m_IdCounter++;
}

uint32_t ImageTrackerImpl::nextVirtualButtonId()
{
    KitLockGuard<KitMutex> guard(m_IdLock);
    return m_IdCounter++;
}

// Made at the first request from what the plane finder's slot holds at that moment; later calls
// return the same builder, which the tracker owns.
ImageTargetBuilder* ImageTrackerImpl::getImageTargetBuilder()
{
    if (m_Builder == nullptr)
        m_Builder = new ImageTargetBuilder(this, m_Slots[kSlotPlaneFinder].lease.get(),
                                           m_Slots[kSlotPlaneFinder].client);
    return m_Builder;
}

bool ImageTrackerImpl::setSlamMapFlag(bool on)
{
    // Before attach there is no controller node to ask, so the value is only remembered and the
    // call succeeds. Afterwards it goes to the controller of the extended chain, whose answer is
    // returned.
    if (!isAttached())
    {
        m_DelayedLoading = on;
        return true;
    }
    const TrackerNodeSettings* settings = NodeSettings();
    return settings != nullptr && settings->setDelayedLoading(slotNode(kSlotExtendedController), on);
}

// Needs the installed node settings; without them the call fails and nothing is remembered for
// later. setDetectorBudget behaves alike.
bool ImageTrackerImpl::setDetectorTimeSliced(bool on)
{
    const TrackerNodeSettings* settings = NodeSettings();
    return settings != nullptr && settings->setDetectorTimeSliced(slotNode(kSlotDetector), on);
}

bool ImageTrackerImpl::setDetectorBudget(int32_t milliseconds)
{
    const TrackerNodeSettings* settings = NodeSettings();
    return settings != nullptr && settings->setDetectorBudget(slotNode(kSlotDetector), milliseconds);
}

void SetTrackerNodeSettings(const TrackerNodeSettings* settings)
{
    g_NodeSettings.store(settings, std::memory_order_release);
}

// The node in a slot, or null for an empty slot or an index out of range. Many callers pass the
// result on to FaceOf, which accepts null.
INode* ImageTrackerImpl::slotNode(int32_t slot) const
{
    return slot >= 0 && slot < kSlotCount ? m_Slots[slot].node() : nullptr;
}

bool ImageTrackerImpl::start()
{
    KitLockGuard<KitMutex> guard(m_MainLock);
    // A tracker without nodes has nothing to start; it records and returns the configured answer.
    if (!isAttached())
    {
        m_Started.store(answers.start, std::memory_order_release);
        return answers.start;
    }
    // The slots that must hold a lease before anything is started, so a missing one is noticed
    // while all nodes are still at rest. The extended chain is not checked here; startSlot reports
    // on it below.
    const int32_t needed[] = {kSlotMotionModel, kSlotDetector,  kSlotTracker,        kSlotSlamTracker,
                              kSlotSlamMapper,  kSlotRelocator, kSlotSlamController, kSlotSlamCoupler};
    for (int32_t slot : needed)
        if (!m_Slots[slot].lease)
            return false;
    bool running = answers.start && startSlot(kSlotMotionModel) && startSlot(kSlotDetector) && startSlot(kSlotTracker);
    // Published before the next step, because applyDefaultSlamState reads m_Started and refuses to
    // start the chain while it is false. The final value, which also covers both SLAM chains, is
    // stored again at the end.
    m_Started.store(running, std::memory_order_release);
    running = running && applyDefaultSlamState("default");
    if (hasExtendedTargets() || usesDefaultSlamChain())
        if (const TrackerChainOperations* operations = ChainOperations())
            operations->activateMap(slotNode(kSlotSlamController), ExtendedTrackingMapName(), true);
    // The extended chain is tried whatever became of the default one, but within the chain the
    // first slot that fails ends the starting.
    bool chain = true;
    const int32_t extended[] = {kSlotExtendedTracker, kSlotExtendedSecondTracker, kSlotExtendedMapper,
                                kSlotExtendedRelocator, kSlotExtendedController};
    for (int32_t slot : extended)
        chain = chain && startSlot(slot);
    running = running && chain;
    m_Started.store(running, std::memory_order_release);
    return running;
}

// Brings the default SLAM chain in line with the need for it. With no extended target and no other
// use of the chain it is stopped, and that counts as success. If it is needed while the tracker is
// not running, the answer is false and nothing changes. Only the context "default" is known.
bool ImageTrackerImpl::applyDefaultSlamState(const char* context)
{
    if (context == nullptr || std::strcmp(context, "default") != 0)
        return false;
    // The default chain runs only while the tracker runs and a target is
    // under extended tracking.
    const int32_t chain[] = {kSlotSlamTracker, kSlotSlamMapper, kSlotRelocator, kSlotSlamController, kSlotSlamCoupler};
    bool done = true;
    if (!hasExtendedTargets() && !usesDefaultSlamChain())
    {
        // Stopping and starting both end at the first slot that refuses, because done
        // short-circuits the calls for the rest.
        for (int32_t slot : chain)
            done = done && stopSlot(slot);
        return done;
    }
    if (!m_Started.load(std::memory_order_acquire))
        return false;
    for (int32_t slot : chain)
        done = done && startSlot(slot);
    return done;
}

void ImageTrackerImpl::stop()
{
    KitLockGuard<KitMutex> guard(m_MainLock);
    // The map is deactivated while the nodes are still running, before the loop below stops them.
    if (const TrackerChainOperations* operations = ChainOperations(); operations && slotNode(kSlotSlamController))
        operations->deactivateMap(slotNode(kSlotSlamController), ExtendedTrackingMapName());
    // The cloud-recognition node is the target finder's to stop.
    for (int32_t slot = 0; slot < kSlotCount; ++slot)
        if (slot != kSlotVisualSearch && m_Slots[slot].lease)
            stopSlot(slot);
    m_Started.store(false, std::memory_order_release);
}

void SetTrackerNodeTypes(TrackerNodeTypes types)
{
    g_NodeTypes.store(types, std::memory_order_release);
}

void SetTrackerChainOperations(const TrackerChainOperations* operations)
{
    g_ChainOperations.store(operations, std::memory_order_release);
}

const TrackerChainOperations* InstalledTrackerChainOperations()
{
    return ChainOperations();
}

int32_t ImageTrackerImpl::nodeTypeCount()
{
    return g_NodeTypes.load(std::memory_order_acquire) != nullptr ? kTrackerNodeTypeCount : 0;
}

// Null for an index outside the range or while no types are installed. For a valid index the
// installed function decides what is returned.
NodeFactory* ImageTrackerImpl::nodeType(int32_t index)
{
    const TrackerNodeTypes types = g_NodeTypes.load(std::memory_order_acquire);
    return types != nullptr && index >= 0 && index < kTrackerNodeTypeCount ? types(index) : nullptr;
}

AttributeFactory* ImageTrackerImpl::attributeType(int32_t index)
{
    // This module brings a single attribute type of its own. A new factory object is made with
    // each call for index 0.
    return index == 0 ? new TypedAttributeFactory<AttributeMapInfo>() : nullptr;
}

bool ImageTrackerImpl::setCameraNames(const KitString& name)
{
    const int32_t named[] = {kSlotDetector,        kSlotTracker,           kSlotPlaneFinder,
                             kSlotVisualSearch,    kSlotSlamTracker,       kSlotRelocator,
                             kSlotExtendedTracker, kSlotExtendedSecondTracker, kSlotExtendedRelocator,
                             kSlotSlamCoupler};
    // All or none: a node without the interface leaves every name as it was.
    for (int32_t slot : named)
        if (FaceOf<IVisionTracker>(slotNode(slot)) == nullptr)
            return false;
    // The loop before has shown that every node has the interface, so the result can be used
    // without a check.
    for (int32_t slot : named)
        FaceOf<IVisionTracker>(slotNode(slot))->setCameraName(name);
    return true;
}

bool ImageTrackerImpl::attach(NodeGraph* graph, INode* camera, NodeHandleManager* leases)
{
    const TrackerChainOperations* operations = ChainOperations();
    // Having nothing to attach to is not an error: the tracker then works without nodes, and
    // attach still reports success. A false result is kept for a real attempt that failed.
    if (graph == nullptr || camera == nullptr || leases == nullptr || nodeTypeCount() == 0 || operations == nullptr)
        return true;
    NodeSpec wanted;
    wanted.setRoot(camera);
    // Grows by one type per appended row. Each request is made with the path as it stands before
    // its own type is added, so a node never names itself as predecessor.
    KitVector<const char*> path;
    for (const AttachStep& step : kAttachSteps)
    {
        if (step.instance != nullptr)
            wanted.setGroup(step.instance);
        wanted.setPredecessors(path);
        wanted.setNodeType(SlotType(step.slot));
        NodeHandleResult acquired = leases->getOrCreate(wanted, 0);
        m_Slots[step.slot].lease = acquired.handle;
        m_Slots[step.slot].client = acquired.client;
        if (step.appended)
            path.pushBack(SlotType(step.slot));
    }
    // Checked after all requests were made. From here on a false result leaves the acquired leases
    // in their slots, where detach or the destructor releases them.
    for (int32_t slot = 0; slot < kSlotCount; ++slot)
        if (!m_Slots[slot].lease)
            return false;
    if (!setCameraNames(camera->getInstanceName()))
        return false;
    // Detector and tracker have to know each other before either runs; detach takes the pairing
    // back.
    if (!operations->pairDetector(slotNode(kSlotDetector), slotNode(kSlotTracker)))
        return false;
    // The extended controller is given its mapper, its relocator and two trackers. The default
    // controller further down gets the same set, but with the coupler in second place.
    INode* extendedTrackers[] = {slotNode(kSlotExtendedTracker), slotNode(kSlotExtendedSecondTracker)};
    if (!operations->setMapNodes(slotNode(kSlotExtendedController), slotNode(kSlotExtendedMapper),
                                 slotNode(kSlotExtendedRelocator), extendedTrackers, 2))
        return false;
    operations->setMapParameter(slotNode(kSlotExtendedController), static_cast<double>(0.33f));
    // The coupler follows the default tracker's map.
    INode* defaultTrackers[] = {slotNode(kSlotSlamTracker), slotNode(kSlotSlamCoupler)};
    if (!operations->setMapNodes(slotNode(kSlotSlamController), slotNode(kSlotSlamMapper), slotNode(kSlotRelocator),
                                 defaultTrackers, 2))
        return false;

    // The cloud-recognition node is the finder's to start; its client is
    // the one the public finder drives, unless one was set before.
    m_CloudFinder.attach(camera, m_Slots[kSlotVisualSearch].lease.get(), m_Slots[kSlotVisualSearch].client);
    if (auto* search = FaceOf<IVisualSearch>(slotNode(kSlotVisualSearch)); search != nullptr && m_Finder == nullptr)
    {
        m_Finder = search->client();
        // Remembers that the finder was taken from the node, so detach clears only such a finder
        // and leaves one that was set from outside.
        m_FinderFromChain = true;
    }

    m_Camera = camera;
    m_Graph = graph;
    return attachTrackerNodes(slotNode(kSlotDetector), slotNode(kSlotTracker), slotNode(kSlotExtendedController));
}

void ImageTrackerImpl::releaseSlots()
{
    for (NodeSlot& slot : m_Slots)
        slot.release();
}

void ImageTrackerImpl::detach()
{
    // Unpaired first, while the slots still hold both nodes. Everything that points at a node
    // without a lease of its own, such as the finder and the cloud finder, is cut off before
    // releaseSlots.
    if (const TrackerChainOperations* operations = ChainOperations(); operations && slotNode(kSlotDetector))
        operations->unpairDetector(slotNode(kSlotDetector));
    if (m_FinderFromChain)
    {
        m_Finder = nullptr;
        m_FinderFromChain = false;
    }
    m_CloudFinder.detach();
    releaseSlots();
    m_Camera = nullptr;
    m_Graph = nullptr;
    // Data sets made over the nodes stay, but no longer activate.
    m_DetectorNode = nullptr;
    m_TrackerNode = nullptr;
    m_ControllerNode = nullptr;
}

void ImageTrackerImpl::setCameraNode(INode* camera)
{
    m_Camera = camera;
    // Without a camera the nodes keep the name they had. The cloud finder is told in both cases,
    // null included.
    if (camera != nullptr)
        setCameraNames(camera->getInstanceName());
    m_CloudFinder.attach(camera, m_Slots[kSlotVisualSearch].lease.get(), m_Slots[kSlotVisualSearch].client);
}

void ImageTrackerImpl::beforeSiblingAttach()
{
    // Waits for 13 nodes to finish what they are doing; the plane finder and the cloud-recognition
    // node are not among them. No lock is taken, so a node may pick up new work right after its
    // wait.
    const int32_t order[] = {kSlotMotionModel,     kSlotTracker,          kSlotDetector,
                             kSlotSlamTracker,     kSlotSlamMapper,       kSlotRelocator,
                             kSlotSlamController,  kSlotExtendedTracker,  kSlotExtendedSecondTracker,
                             kSlotExtendedMapper,  kSlotExtendedRelocator, kSlotExtendedController,
                             kSlotSlamCoupler};
    for (int32_t slot : order)
        if (INode* node = slotNode(slot))
            node->waitUntilIdle();
}

bool ImageTrackerImpl::initialise()
{
    // A tracker without nodes has nothing to enable and succeeds.
    if (!isAttached())
        return true;
    if (!m_Camera)
        return false;
    for (int32_t slot = 0; slot < kSlotCount; ++slot)
        if (!m_Slots[slot].lease)
            return false;
    const TrackerChainOperations* operations = ChainOperations();
    if (operations == nullptr)
        return false;
    // A refusal disables what this call enabled: the registry then undoes
    // the tracker, and the shared nodes keep only their other clients.
    KitVector<int32_t> enabled;
    // Notes each slot that was enabled here, so that refuse can undo exactly those. If the plane
    // finder fails after the detector and the tracker, the list holds two slots, and they are
    // disabled in reverse: tracker, then detector.
    auto enable = [&](int32_t slot) {
        if (!enableSlot(slot))
            return false;
        enabled.pushBack(slot);
        return true;
    };
    auto refuse = [&]() {
        for (uint64_t i = enabled.size(); i > 0; --i)
            disableSlot(enabled[i - 1]);
        return false;
    };
    if (!enable(kSlotDetector) || !slotNode(kSlotDetector)->setThreaded(true))
        return refuse();
    if (!enable(kSlotTracker) || !enable(kSlotPlaneFinder))
        return refuse();
    // The SLAM nodes find their contexts prepared when they are enabled.
    if (!prepareSlamContext(m_Graph.get(), true, true) ||
        !prepareSlamContext(m_Graph.get(), "3DRO", nullptr, true, true, nullptr))
        return refuse();
    // Extended tracking couples: its map grows from the target's poses.
    if (SmartPtr<SlamContext> context = SlamContextOf(m_Graph.get(), "default"))
        context->configuration().coupling.couplerEnabled = 1;
    const int32_t slam[] = {kSlotSlamTracker, kSlotRelocator, kSlotSlamMapper, kSlotSlamCoupler};
    for (int32_t slot : slam)
        if (!enable(slot))
            return refuse();
    // Relocators run on a thread of their own unless the chain operations say that they are
    // switched off.
    const int32_t relocators[] = {kSlotRelocator, kSlotExtendedRelocator};
    for (int32_t slot : relocators)
        if (INode* relocator = slotNode(slot))
            relocator->setThreaded(!operations->relocatorOff(relocator));
    operations->setTrackerSwitches(slotNode(kSlotTracker), false, 2);
    // Comes last, since preparing the maps needs the contexts and the enabled nodes. Only the
    // default controller is given a tracker and the name of the extended-tracking map.
    if (!operations->prepareMaps(slotNode(kSlotSlamController), m_Graph.get(), slotNode(kSlotSlamTracker),
                                 ExtendedTrackingMapName()) ||
        !operations->prepareMaps(slotNode(kSlotExtendedController), m_Graph.get(), nullptr, nullptr))
        return refuse();
    return true;
}

void ImageTrackerImpl::deinitialise()
{
    // Without a detector lease the tracker was never attached or is already detached, and there is
    // nothing to undo.
    if (!m_Slots[kSlotDetector].lease)
        return;
    {
        // The lock is held for the pools only. Keeping it while workers are stopped could block a
        // thread that is just returning a result.
        KitLockGuard<KitMutex> guard(m_PoolLock);
        m_ImageResults.clear();
        m_MultiResults.clear();
        m_CylinderResults.clear();
        m_RigidBodyResults.clear();
    }
    // These workers are stopped before the map is destroyed. The two mappers follow after it,
    // because the default one is still needed to carry out the destruction.
    const int32_t workers[] = {kSlotDetector, kSlotRelocator, kSlotExtendedRelocator};
    for (int32_t slot : workers)
        m_Slots[slot].stopWorker();
    // Map commands are carried out by a running mapper: the default one is
    // started for this client around the destruction.
    if (const TrackerChainOperations* operations = ChainOperations(); operations && slotNode(kSlotSlamController))
    {
        startSlot(kSlotSlamMapper);
        operations->destroyMap(slotNode(kSlotSlamController), ExtendedTrackingMapName());
        stopSlot(kSlotSlamMapper);
    }
    m_Slots[kSlotExtendedMapper].stopWorker();
    m_Slots[kSlotSlamMapper].stopWorker();
    const int32_t disabled[] = {kSlotDetector,    kSlotTracker,         kSlotPlaneFinder,
                                kSlotSlamTracker, kSlotSlamMapper,      kSlotRelocator,
                                kSlotExtendedTracker, kSlotExtendedSecondTracker, kSlotExtendedRelocator,
                                kSlotExtendedMapper, kSlotSlamCoupler};
    for (int32_t slot : disabled)
        if (m_Slots[slot].lease)
            disableSlot(slot);
    m_CloudFinder.deinit();
    // Numbering starts at 0 again for the next initialise, so ids handed out before must not be
    // used to look up targets afterwards.
    KitLockGuard<KitMutex> ids(m_IdLock);
    m_IdCounter = 0;
}


void ImageTrackerImpl::onSurfaceCreated()
{
    // The scan-line visualiser may only be used once the cloud finder has finished its
    // initialisation. The four rendering hooks here all check this and otherwise do nothing.
    if (m_CloudFinder.initDone())
        m_CloudFinder.visualiser().onSurfaceCreated();
}

void ImageTrackerImpl::onVideoBackgroundRendered(const State& state, const int32_t (&surface)[2],
                                                 const int32_t (&image)[2], const BackgroundConfig& config)
{
    if (!m_CloudFinder.initDone())
        return;
    VideoBackgroundPlacement placement;
    placement.x = config.positionX;
    placement.y = config.positionY;
    placement.width = config.sizeX;
    placement.height = config.sizeY;
    placement.reflection = config.reflection;
    m_CloudFinder.visualiser().onVideoBackgroundRendered(TrackingFrameOf(state), surface, image, placement);
}

void ImageTrackerImpl::onVideoBackgroundBound(const State& state, const int32_t (&surface)[2],
                                              const int32_t (&image)[2])
{
    if (m_CloudFinder.initDone())
        m_CloudFinder.visualiser().onVideoBackgroundBound(TrackingFrameOf(state), surface, image);
}

void ImageTrackerImpl::onRenderSurface(const int32_t (&surface)[2], const int32_t (&image)[2])
{
    if (m_CloudFinder.initDone())
        m_CloudFinder.visualiser().onRenderSurface(surface, image);
}

// Passes a changed camera mode on to the nodes that look at images. A null record means there is
// no mode: calibrations are cleared and wanted formats are still collected, but image sizes stay
// as they were. A camera without an image sequence ends the call before anything is changed.
void ImageTrackerImpl::onCameraChanged(const CameraModeView* record)
{
    auto* sequence = FaceOf<IImageSequence>(m_Camera.get());
    if (sequence == nullptr)
        return;
    const int32_t order[] = {kSlotDetector,    kSlotTracker,         kSlotPlaneFinder,
                             kSlotSlamTracker, kSlotRelocator,       kSlotExtendedTracker,
                             kSlotExtendedSecondTracker, kSlotExtendedRelocator, kSlotSlamCoupler};
    for (int32_t slot : order)
    {
        auto* vision = FaceOf<IVisionTracker>(slotNode(slot));
        // Clearing the calibration comes first; a node that refuses it gets neither a size nor has
        // its formats added.
        if (vision == nullptr || !vision->setCalibration(nullptr))
            continue;
        if (record != nullptr)
        {
            // Two nodes work on the detection image, the others on the tracking image. With a
            // record of 640 by 480 for detection and 1280 by 720 for tracking, the detector and
            // the extended relocator get 640 by 480, while kSlotRelocator gets 1280 by 720.
            const bool detectorSized = slot == kSlotDetector || slot == kSlotExtendedRelocator;
            if (detectorSized)
                vision->setImageSize(record->detectionWidth(), record->detectionHeight());
            else
                vision->setImageSize(record->trackingWidth(), record->trackingHeight());
        }
        AddWantedFormats(*sequence, *vision);
    }
    // The recognition works at the detector's size, on the camera's own
    // format (the profile names none of its own).
    if (record != nullptr)
    {
        FinderCameraRecord finder;
        finder.recognitionSize[0] = record->detectionWidth();
        finder.recognitionSize[1] = record->detectionHeight();
        m_CloudFinder.setCameraRecord(&finder);
    }
    else
        m_CloudFinder.setCameraRecord(nullptr);
}

// Sets the three nodes that data sets are made over. It is refused while a data set made over
// nodes exists, because its sides belong to the nodes that made them and could not be activated on
// others. All checks come before the first assignment, so a refusal changes nothing.
bool ImageTrackerImpl::attachTrackerNodes(INode* detector, INode* tracker, INode* controller)
{
    if (TrackerFaceOf(detector) == nullptr || TrackerFaceOf(tracker) == nullptr || TrackerFaceOf(controller) == nullptr)
        return false;
    for (ImageTrackerDataSet* dataSet : m_DataSets)
        if (dataSet->graphSided())
            return false;
    m_DetectorNode = detector;
    m_TrackerNode = tracker;
    m_ControllerNode = controller;
    return true;
}

ImageTrackerDataSet* ImageTrackerImpl::createDataSet()
{
    KitLockGuard<KitMutex> guard(m_FrameLock);
    // Without nodes the data set has no sides and no slot, and it is not entered in the table.
    if (!hasTrackerNodes())
    {
        ImageTrackerDataSet* dataSet = new ImageTrackerDataSet();
        m_DataSets.pushBack(dataSet);
        return dataSet;
    }
    // The slot number is the registry's, unique among the live data sets
    // of every tracker it serves.
    if (m_IdAllocator == nullptr)
        return nullptr;
    const uint64_t drawn = m_IdAllocator->acquire();
    // Slots are signed 32-bit numbers from here on. A drawn number above INT32_MAX would turn
    // negative in the cast, and the table ignores negative slots, so the number is given back.
    if (drawn > static_cast<uint64_t>(INT32_MAX))
    {
        m_IdAllocator->releaseId(drawn);
        return nullptr;
    }
    const int32_t slot = static_cast<int32_t>(drawn);
    // Each node is asked even when an earlier one refused; every answer
    // carries a reference for us, which the data set takes over.
    IDataSet* detector = TrackerFaceOf(m_DetectorNode.get())->createDataSet(slot);
    IDataSet* tracker = TrackerFaceOf(m_TrackerNode.get())->createDataSet(slot);
    IDataSet* object = TrackerFaceOf(m_ControllerNode.get())->createDataSet(slot);
    ImageTrackerDataSet* dataSet = nullptr;
    // All three sides or none: with one missing, no data set is made and the slot number is
    // returned for others to use.
    if (detector != nullptr && tracker != nullptr && object != nullptr)
    {
        dataSet = new ImageTrackerDataSet(detector, tracker, object, this, slot);
        m_DataSets.pushBack(dataSet);
        m_Table.registerDataSet(slot, dataSet);
    }
    else
        m_IdAllocator->releaseId(drawn);
    // Drops our own references in both cases. After a success the data set's smart pointers keep
    // the sides; after a refusal we hold on to none of those that were made.
    ReleaseReference(detector);
    ReleaseReference(tracker);
    ReleaseReference(object);
    return dataSet;
}

bool ImageTrackerImpl::destroyDataSet(ImageTrackerDataSet* dataSet)
{
    KitLockGuard<KitMutex> guard(m_FrameLock);
    for (uint64_t i = 0; i < m_DataSets.size(); ++i)
    {
        // The pointer is compared before it is followed, so a null or unknown one ends in false.
        // An active data set is passed over as well and has to be deactivated first.
        if (m_DataSets[i] != dataSet || dataSet->isActive())
            continue;
        if (!dataSet->graphSided())
        {
            m_DataSets.erase(i);
            delete dataSet;
            return true;
        }
        // The table is asked too, since it records what the nodes were told.
        if (m_Table.isActive(dataSet->slot()))
            return false;
        m_Table.unregisterDataSet(dataSet->slot());
        // The mapper runs while the controller tears an object data set's
        // maps down (it posts map commands to it).
        const bool objects = dataSet->kind() == ImageTrackerDataSet::kKindObject;
        if (objects)
            startSlot(kSlotExtendedMapper);
        if (m_IdAllocator != nullptr)
            m_IdAllocator->releaseId(static_cast<uint64_t>(dataSet->slot()));
        m_DataSets.erase(i);
        delete dataSet;
        if (objects)
            stopSlot(kSlotExtendedMapper);
        return true;
    }
    return false;
}

// Brings the nodes to rest for a change of their targets. It must be followed by resumeNodes on
// every path, with no slot changed in between, since that call works out the nodes again to unlock
// them.
void ImageTrackerImpl::suspendNodes(bool waitForSearch)
{
    INode* first = slotNode(kSlotExtendedTracker);
    INode* second = slotNode(kSlotExtendedSecondTracker);
    if (second == first)
        second = nullptr;  // one node in both slots is held once
    INode* relocator = slotNode(kSlotExtendedRelocator);
    INode* search = slotNode(kSlotVisualSearch);
    // Cut short before the locks are taken: a detection in progress ends at
    // its next stage, so its lock comes sooner (an abort asked while the
    // lock is held would reach no pass and only cost the next detection).
    INode* aborted[] = {m_DetectorNode.get(), first, second, relocator};
    for (INode* node : aborted)
        if (node != nullptr)
            node->abortProcessing();
    // The processing locks in the suspend order, then the nodes that may be
    // inside an item are waited for, so no frame is processed half with the
    // old and half with the new targets.
    INode* held[] = {m_DetectorNode.get(), m_TrackerNode.get(), m_ControllerNode.get(), first, second, relocator,
                     search};
    // Seven places at most, the controller and the cloud-recognition node included, although the
    // controller is never waited for and the search only on request.
    for (INode* node : held)
        if (node != nullptr)
            node->lockProcessing();
    INode* waited[] = {m_DetectorNode.get(), m_TrackerNode.get(), waitForSearch ? search : nullptr, first, second,
                       relocator};
    for (INode* node : waited)
        if (node != nullptr)
            node->waitUntilIdle();
}

void ImageTrackerImpl::resumeNodes()
{
    INode* first = slotNode(kSlotExtendedTracker);
    INode* second = slotNode(kSlotExtendedSecondTracker);
    // The same nodes as in the held list of suspendNodes, with the same rule for one node in both
    // extended slots. A node missing here would stay locked for good.
    INode* released[] = {m_DetectorNode.get(), m_TrackerNode.get(), slotNode(kSlotVisualSearch), m_ControllerNode.get(),
                         first, second == first ? nullptr : second, slotNode(kSlotExtendedRelocator)};
    for (INode* node : released)
        if (node != nullptr)
            node->unlockProcessing();
}

// Hands a data set to its nodes while they are at rest, and marks it active only if they accept.
// The refusals before suspendNodes can return directly; after it, every path has to reach
// resumeNodes.
bool ImageTrackerImpl::activateOverNodes(ImageTrackerDataSet* dataSet)
{
    // kind 0 the image path; a kind not yet known with listed trackables is
    // refused; otherwise the object path when it lists trackables.
    const int32_t kind = dataSet->kind();
    if (kind == ImageTrackerDataSet::kKindUnknown && dataSet->getNumTrackables() > 0)
        return false;
    // An object set with trackables goes to the controller alone. Every other set takes the image
    // path, including an object set that lists nothing and a set of unknown kind that is still
    // empty.
    const bool objectPath = kind != ImageTrackerDataSet::kKindImage && dataSet->getNumTrackables() > 0;
    // Shuts out changes before the nodes are stopped. If the nodes refuse later, deactivate gives
    // this up again.
    if (!dataSet->activate())
        return false;
    suspendNodes(true);
    // Done here because the detector is at rest and must find the new targets when it takes the
    // data set. The result is not needed: after a failure the mark remains, and the activation
    // goes on.
    if (dataSet->isChanged())
        dataSet->rebuildDetectorIndex();
    bool activated = false;
    // The detector and tracker sides must carry the same slot number, as they do when
    // createDataSet made them together.
    if (dataSet->detectorSet() != nullptr && dataSet->trackerSet() != nullptr && dataSet->objectSet() != nullptr &&
        dataSet->detectorSet()->slotIndex() == dataSet->trackerSet()->slotIndex())
    {
        if (objectPath)
        {
            // The extended mapper runs around the controller's activation of an object set, as it
            // does when such a set is deactivated or destroyed.
            startSlot(kSlotExtendedMapper);
            activated = TrackerFaceOf(m_ControllerNode.get())->activateDataSet(dataSet->objectSet());
            stopSlot(kSlotExtendedMapper);
        }
        else if (TrackerFaceOf(m_DetectorNode.get())->activateDataSet(dataSet->detectorSet()))
        {
            activated = TrackerFaceOf(m_TrackerNode.get())->activateDataSet(dataSet->trackerSet());
            // Detector and tracker have to agree. If the tracker refuses, the detector's
            // activation is taken back, so it does not report targets that cannot be followed.
            if (!activated)
                TrackerFaceOf(m_DetectorNode.get())->deactivateDataSet(dataSet->detectorSet());
        }
    }
    if (activated)
    {
        m_Table.setActive(dataSet->slot(), true);
        dataSet->onActivated();
    }
    else
        dataSet->deactivate();
    resumeNodes();
    return activated;
}

bool ImageTrackerImpl::deactivateOverNodes(ImageTrackerDataSet* dataSet)
{
    const int32_t kind = dataSet->kind();
    if (kind == ImageTrackerDataSet::kKindUnknown && dataSet->getNumTrackables() > 0)
        return false;
    // Must come to the same answer as at activation, or the wrong nodes would be asked to let go
    // of the set.
    const bool objectPath = kind != ImageTrackerDataSet::kKindImage && dataSet->getNumTrackables() > 0;
    if (!m_Table.isActive(dataSet->slot()))
        return false;
    suspendNodes(false);
    bool deactivated = false;
    if (objectPath)
    {
        startSlot(kSlotExtendedMapper);
        deactivated = dataSet->objectSet() != nullptr &&
                      TrackerFaceOf(m_ControllerNode.get())->deactivateDataSet(dataSet->objectSet());
        stopSlot(kSlotExtendedMapper);
    }
    else if (dataSet->detectorSet() != nullptr && dataSet->trackerSet() != nullptr)
    {
        const bool first = TrackerFaceOf(m_DetectorNode.get())->deactivateDataSet(dataSet->detectorSet());
        // The tracker is called first in this expression, so it is asked even when the detector
        // has refused. The data set counts as inactive only if both agreed.
        deactivated = TrackerFaceOf(m_TrackerNode.get())->deactivateDataSet(dataSet->trackerSet()) && first;
    }
    if (deactivated)
    {
        // On success the table, the hooks and the count follow in this order. The count comes
        // last, so changes stay shut out until the hooks have run. After a refusal all three keep
        // saying active.
        m_Table.setActive(dataSet->slot(), false);
        dataSet->onDeactivated();
        dataSet->deactivate();
    }
    resumeNodes();
    return deactivated;
}

bool ImageTrackerImpl::activateDataSet(ImageTrackerDataSet* dataSet)
{
    KitLockGuard<KitMutex> guard(m_FrameLock);
    // A null data set is refused here, under the frame lock that also guards creating and
    // destroying, so the set cannot be destroyed while it is being activated.
    if (dataSet == nullptr || !answers.activate)
        return false;
    // A set made over nodes cannot be activated once detach has cleared them; it remains in the
    // list and can still be destroyed.
    if (dataSet->graphSided())
        return hasTrackerNodes() && activateOverNodes(dataSet);
    // The data set's hooks (a cloud target's report among them) run once
    // per change of state.
    if (!dataSet->isActive())
        dataSet->onActivated();
    dataSet->setActive(true);
    return true;
}

bool ImageTrackerImpl::deactivateDataSet(ImageTrackerDataSet* dataSet)
{
    KitLockGuard<KitMutex> guard(m_FrameLock);
    if (dataSet == nullptr || !answers.deactivate)
        return false;
    if (dataSet->graphSided())
        return hasTrackerNodes() && deactivateOverNodes(dataSet);
    // As at activation, the hooks run only when the state really changes; deactivating twice still
    // succeeds.
    if (dataSet->isActive())
        dataSet->onDeactivated();
    dataSet->setActive(false);
    return true;
}

ImageTrackerDataSet* ImageTrackerImpl::getActiveDataSet(int32_t index)
{
    KitLockGuard<KitMutex> guard(m_FrameLock);
    // Answers from the table, where createDataSet enters only the sets made over nodes. The index
    // follows the table's order by address, not the order of activation, and can shift whenever a
    // set is activated or deactivated.
    const KitVector<ImageTrackerDataSet*> active = m_Table.activeDataSets();
    return index >= 0 && static_cast<uint64_t>(index) < active.size() ? active[static_cast<uint64_t>(index)] : nullptr;
}

int32_t ImageTrackerImpl::getActiveDataSetCount()
{
    KitLockGuard<KitMutex> guard(m_FrameLock);
    return static_cast<int32_t>(m_Table.activeDataSets().size());
}




Internal::TrackerFactory* MakeImageTrackerFactory()
{
    return new Internal::PairFactory<ImageTrackerBridge, ImageTrackerImpl>("ImageTracker");
}

// ---- the bridge -----------------------------------------------------------------------------

ImageTrackerDataSet* ImageTrackerBridge::createDataSet()
{
    // The bridge keeps no state of its own. While no tracker stands behind it, calls through it do
    // nothing and give null, false or 0, which callers cannot tell from a refusal by the tracker.
    return tracker() != nullptr ? tracker()->createDataSet() : nullptr;
}

bool ImageTrackerBridge::destroyDataSet(ImageTrackerDataSet* dataSet)
{
    return tracker() != nullptr && tracker()->destroyDataSet(dataSet);
}

bool ImageTrackerBridge::activateDataSet(ImageTrackerDataSet* dataSet)
{
    return tracker() != nullptr && tracker()->activateDataSet(dataSet);
}

bool ImageTrackerBridge::deactivateDataSet(ImageTrackerDataSet* dataSet)
{
    return tracker() != nullptr && tracker()->deactivateDataSet(dataSet);
}

ImageTrackerDataSet* ImageTrackerBridge::getActiveDataSet(int32_t index)
{
    return tracker() != nullptr ? tracker()->getActiveDataSet(index) : nullptr;
}

int32_t ImageTrackerBridge::getActiveDataSetCount()
{
    return tracker() != nullptr ? tracker()->getActiveDataSetCount() : 0;
}

bool ImageTrackerBridge::setSlamMapFlag(bool on)
{
    return tracker() != nullptr && tracker()->setSlamMapFlag(on);
}

bool ImageTrackerBridge::setMaxSimultaneousImageTargets(int32_t count)
{
    return tracker() != nullptr && tracker()->setMaxSimultaneousImageTargets(count);
}

bool ImageTrackerBridge::setMaxSimultaneousObjectTargets(int32_t count)
{
    return tracker() != nullptr && tracker()->setMaxSimultaneousObjectTargets(count);
}

bool ImageTrackerBridge::setDetectorTimeSliced(bool on)
{
    return tracker() != nullptr && tracker()->setDetectorTimeSliced(on);
}

bool ImageTrackerBridge::setDetectorBudget(int32_t milliseconds)
{
    return tracker() != nullptr && tracker()->setDetectorBudget(milliseconds);
}

ImageTargetBuilder* ImageTrackerBridge::getImageTargetBuilder()
{
    return tracker() != nullptr ? tracker()->getImageTargetBuilder() : nullptr;
}

TargetFinder* ImageTrackerBridge::getTargetFinder()
{
    return tracker() != nullptr ? tracker()->getTargetFinder() : nullptr;
}

bool ImageTrackerBridge::persistExtendedTracking(bool on)
{
    return tracker() != nullptr && tracker()->persistExtendedTracking(on);
}

bool ImageTrackerBridge::resetExtendedTracking()
{
    if (tracker() == nullptr)
        return false;
    // The tracker's own reset gives no result here, so true only says that there was a tracker to
    // ask.
    tracker()->resetExtendedTracking();
    return true;
}

// ---- results ------------------------------------------------------------------------------

void ImageTargetResultImpl::reset()
{
    resetFields();
    buttonResults.reserve(0);
    BaseAttribute::reset();
}

void MultiTargetResultImpl::reset()
{
    resetFields();
    BaseAttribute::reset();
}

void CylinderTargetResultImpl::reset()
{
    resetFields();
    BaseAttribute::reset();
}

void RigidBodyTargetResultImpl::reset()
{
    trackableId = -1;
    BaseAttribute::reset();
}

namespace
{
template<class T>
SmartPtr<T> TakePooled(KitMutex& lock, KitVector<SmartPtr<T>>& pool)
{
    {
        // The lock covers the pool only; a new result is allocated after it is released. The last
        // entry is taken because removing it moves no others, and the copy made first keeps the
        // result alive through the erase. Nothing is reset here, since GivePooled did that on the
        // way in.
        KitLockGuard<KitMutex> guard(lock);
        if (!pool.empty())
        {
            SmartPtr<T> result = pool[pool.size() - 1];
            pool.erase(pool.size() - 1);
            return result;
        }
    }
    return SmartPtr<T>(new T());
}

// Resets and keeps the result when it is exactly of the pool's class.
template<class T>
bool GivePooled(Internal::Result* result, KitVector<SmartPtr<T>>& pool)
{
    // Compares the exact type instead of accepting derived classes, which would later be handed
    // out as plain results of the pool's class. The match also makes the static_cast below valid.
    if (result->typeName() != T::typeId())
        return false;
    auto* typed = static_cast<T*>(result);
    // Reset on return, not on taking, so a pooled result holds no data of an old frame while it
    // waits.
    typed->reset();
    return pool.pushBack(SmartPtr<T>(typed));
}
}

SmartPtr<ImageTargetResultImpl> ImageTrackerImpl::takeImageTargetResult()
{
    return TakePooled(m_PoolLock, m_ImageResults);
}

SmartPtr<MultiTargetResultImpl> ImageTrackerImpl::takeMultiTargetResult()
{
    return TakePooled(m_PoolLock, m_MultiResults);
}

SmartPtr<CylinderTargetResultImpl> ImageTrackerImpl::takeCylinderTargetResult()
{
    return TakePooled(m_PoolLock, m_CylinderResults);
}

SmartPtr<RigidBodyTargetResultImpl> ImageTrackerImpl::takeRigidBodyTargetResult()
{
    return TakePooled(m_PoolLock, m_RigidBodyResults);
}

bool ImageTrackerImpl::reclaimResult(Internal::Result* result)
{
    if (result == nullptr)
        return false;
    KitLockGuard<KitMutex> guard(m_PoolLock);
    // Offers the result to the four pools in turn, and at most one has its exact type. False means
    // that it was not kept and the caller has to deal with it as before.
    return GivePooled(result, m_ImageResults) || GivePooled(result, m_MultiResults) ||
           GivePooled(result, m_CylinderResults) || GivePooled(result, m_RigidBodyResults);
}

uint64_t ImageTrackerImpl::pooledResultCount() const
{
    KitLockGuard<KitMutex> guard(m_PoolLock);
    return m_ImageResults.size() + m_MultiResults.size() + m_CylinderResults.size() + m_RigidBodyResults.size();
}

VirtualButtonRecord* ImageTargetResultImpl::appendVirtualButtonResult()
{
    // Grows by doubling, starting at 16: 16, 32, 64. The returned pointer leads into the vector
    // and is only good until the next append, which may move the records. Null means the memory
    // could not be had.
    if (buttonResults.size() == buttonResults.capacity() && !buttonResults.reserve(buttonResults.capacity() == 0 ? 16 : buttonResults.capacity() * 2))
        return nullptr;
    if (!buttonResults.pushBack(VirtualButtonRecord{0, false}))
        return nullptr;
    return &buttonResults[buttonResults.size() - 1];
}




// ---- the data-set table ----------------------------------------------------------------

void DataSetTable::registerDataSet(int32_t slot, ImageTrackerDataSet* dataSet)
{
    if (slot < 0)
        return;
    KitLockGuard<KitMutex> guard(m_Lock);
    // The slot is the index, so the table is filled up with empty entries as far as needed: slot 3
    // in an empty table makes four entries, the first three null.
    while (m_Entries.size() <= static_cast<uint64_t>(slot))
        m_Entries.pushBack(nullptr);
    // An occupied slot keeps its first data set; it has to be unregistered before another can take
    // its place.
    if (m_Entries[static_cast<uint64_t>(slot)] == nullptr)
        m_Entries[static_cast<uint64_t>(slot)] = new Entry{dataSet, false};
}

void DataSetTable::unregisterDataSet(int32_t slot)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (slot < 0 || static_cast<uint64_t>(slot) >= m_Entries.size())
        return;
    // A reference to the pointer in the table, so the null assigned at the end lands there. The
    // table does not shrink, which keeps the other slots at their indexes. The data set itself is
    // not deleted.
    Entry*& entry = m_Entries[static_cast<uint64_t>(slot)];
    if (entry != nullptr && entry->active)
        for (uint64_t i = 0; i < m_Active.size(); ++i)
            if (m_Active[i] == entry->dataSet)
            {
                // An active entry leaves the active list with it.
                m_Active.erase(i);
                break;
            }
    delete entry;
    entry = nullptr;
}

ImageTrackerDataSet* DataSetTable::get(int32_t slot) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return slot >= 0 && static_cast<uint64_t>(slot) < m_Entries.size() && m_Entries[static_cast<uint64_t>(slot)]
               ? m_Entries[static_cast<uint64_t>(slot)]->dataSet
               : nullptr;
}

bool DataSetTable::isActive(int32_t slot) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return slot >= 0 && static_cast<uint64_t>(slot) < m_Entries.size() && m_Entries[static_cast<uint64_t>(slot)] &&
           m_Entries[static_cast<uint64_t>(slot)]->active;
}

// Keeps the flag of the entry and the list of active sets in step. Repeating the present state
// leaves the list alone, so a set is never entered twice. False only says that nothing is
// registered in the slot.
bool DataSetTable::setActive(int32_t slot, bool active)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (slot < 0 || static_cast<uint64_t>(slot) >= m_Entries.size() || m_Entries[static_cast<uint64_t>(slot)] == nullptr)
        return false;
    Entry& entry = *m_Entries[static_cast<uint64_t>(slot)];
    if (active && !entry.active)
    {
        uint64_t at = 0;
        // Keeps the active list sorted by address. With sets at 0x1000 and 0x3000, one at 0x2000
        // goes in at position 1. std::less is used because the plain operator gives no guaranteed
        // order for pointers to unrelated objects.
        while (at < m_Active.size() && std::less<>()(m_Active[at], entry.dataSet))
            ++at;
        m_Active.insertAt(at, entry.dataSet);
    }
    else if (!active && entry.active)
    {
        for (uint64_t i = 0; i < m_Active.size(); ++i)
            if (m_Active[i] == entry.dataSet)
            {
                m_Active.erase(i);
                break;
            }
    }
    entry.active = active;
    return true;
}

// Goes through the slots from the lowest up and returns the first trackable with the id.
// includeParts chooses the search over the full list, which also finds parts of multi targets.
// outSlot is written only when something is found. The trackable still belongs to its data set,
// and the table's lock no longer protects it after the return.
TrackableImpl* DataSetTable::findTrackable(int32_t id, bool activeOnly, bool includeParts, int32_t* outSlot) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (uint64_t slot = 0; slot < m_Entries.size(); ++slot)
    {
        const Entry* entry = m_Entries[slot];
        if (entry == nullptr || entry->dataSet == nullptr || (activeOnly && !entry->active))
            continue;
        TrackableImpl* found =
            includeParts ? entry->dataSet->findTrackableById(id) : entry->dataSet->getTrackableById(id);
        if (found != nullptr)
        {
            if (outSlot != nullptr)
                *outSlot = static_cast<int32_t>(slot);
            return found;
        }
    }
    return nullptr;
}

KitVector<ImageTrackerDataSet*> DataSetTable::activeDataSets() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // A copy, so callers can go through it while sets are activated or deactivated without holding
    // the table's lock. It holds bare pointers and does not keep the sets alive.
    KitVector<ImageTrackerDataSet*> copy;
    copy.assign(m_Active);
    return copy;
}

uint64_t DataSetTable::activeCount() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Active.size();
}

void DataSetTable::destroy()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // Only the entries belong to the table; the data sets are deleted by the tracker.
    for (Entry* entry : m_Entries)
        delete entry;
    m_Entries.clear();
    m_Active.clear();
}
}

// ---- virtual buttons ---------------------------------------------------------------------

namespace VRIX::ImageTargets
{
int32_t ImageTrackerImpl::applyVirtualButtonStates(ImageTargetResultImpl& result, AttributeStore& store,
                                                   KitTimestamp time)
{
    // Inactive data sets and parts are searched as well: a result may be for a part, and its set
    // may have been deactivated since the frame was processed.
    auto* target = TypeCast<ImageTargetImpl>(m_Table.findTrackable(result.trackableId, false, true, nullptr));
    // Leaves before the query when there are no buttons, so ordinary targets cost no search in the
    // store.
    if (target == nullptr || target->getNumVirtualButtons() == 0)
        return 0;
    // Asks for attributes of exactly the boolean type whose data time equals the given time, so
    // states of other frames are not mixed in. The exact type is also what applyButtonStates
    // relies on for its cast.
    SmartPtr<AttributeList> booleans =
        store.query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributeBoolean::typeId()),
                    QueryCriterion::ofTime(QueryCriterion::kDataTimeEquals, time));
    return applyButtonStates(result, *booleans);
}

// Appends one record per virtual button, in the target's own order. The list must hold nothing but
// AttributeBoolean entries, since they are cast without a check.
int32_t ImageTrackerImpl::applyButtonStates(ImageTargetResultImpl& result, const AttributeList& booleans)
{
    auto* target = TypeCast<ImageTargetImpl>(m_Table.findTrackable(result.trackableId, false, true, nullptr));
    if (target == nullptr || target->getNumVirtualButtons() == 0)
        return 0;
    const int32_t count = target->getNumVirtualButtons();
    for (int32_t index = 0; index < count; ++index)
    {
        const VirtualButtonImpl* button = target->getVirtualButton(index);
        VirtualButtonRecord* entry = result.appendVirtualButtonResult();
        if (entry == nullptr)
            break;
        // A missing button still gets a record, with id -1 and not pressed, so the positions in
        // the result match the button indexes of the target.
        entry->id = button != nullptr ? button->getId() : -1;
        if (button == nullptr)
            continue;
        for (uint64_t i = 0; i < booleans.size(); ++i)
        {
            const BaseAttribute* attribute = booleans.at(i);
            // The name alone is not enough, as another source may publish a boolean of the same
            // name. The first match wins; a button without one keeps the value false it was
            // appended with.
            if (attribute->name() == button->name() && attribute->source() == "VirtualButtonTracker")
            {
                entry->pressed = static_cast<const AttributeBoolean*>(attribute)->get();
                break;
            }
        }
    }
    return count;
}

void ImageTrackerImpl::suspendNaturalFeatureTracking()
{
    if (INode* node = m_TrackerNode.get())
    {
        // Locked first and then waited for: the lock keeps new work out, and the wait lets the
        // item in progress finish. The lock stays held after the return until
        // resumeNaturalFeatureTracking releases it, so the two calls must come in pairs.
        node->lockProcessing();
        node->waitUntilIdle();
    }
}

// Takes the tracker side of every active data set away from the tracker node for a while. The
// table and the data sets go on counting as active, and the detector keeps its sides;
// restoreActiveTrackerDataSets gives the tracker back exactly those it released.
bool ImageTrackerImpl::withdrawActiveTrackerDataSets()
{
    m_Withdrawn.reserve(0);
    ITracker* face = TrackerFaceOf(m_TrackerNode.get());
    if (face == nullptr)
        return false;
    bool all = true;
    for (ImageTrackerDataSet* dataSet : m_Table.activeDataSets())
    {
        IDataSet* side = dataSet->trackerSet();
        if (side == nullptr)
            continue;
        // Only sides that the node really let go are remembered, so restoring does not activate
        // one that never left. The smart pointer keeps the side alive in the meantime. A refusal
        // is reported, but the others are still tried.
        if (face->deactivateDataSet(side))
            m_Withdrawn.pushBack(SmartPtr<IDataSet>(side));
        else
            all = false;
    }
    return all;
}

bool ImageTrackerImpl::restoreActiveTrackerDataSets()
{
    ITracker* face = TrackerFaceOf(m_TrackerNode.get());
    bool all = face != nullptr;
    if (face != nullptr)
        for (const SmartPtr<IDataSet>& side : m_Withdrawn)
            all = face->activateDataSet(side.get()) && all;
    m_Withdrawn.reserve(0);
    return all;
}

void ImageTrackerImpl::resumeNaturalFeatureTracking()
{
    // Releases the lock taken by suspendNaturalFeatureTracking. It finds the node through the same
    // member, so the tracker node must not be exchanged between the two calls.
    if (INode* node = m_TrackerNode.get())
        node->unlockProcessing();
}
}
