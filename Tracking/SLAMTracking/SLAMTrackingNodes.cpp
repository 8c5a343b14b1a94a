/*
 * Loads object-tracking data sets, gives their targets maps in the controller's map manager, and
 * feeds the graph's poses back to that manager. The controller creates a data set for a slot; it
 * is loaded through its interface and then activated, which registers one map per target from the
 * set's data file. A data set counts its activations under its own lock and refuses to begin a
 * change while any remain. The controller guards its slot list with a second lock, taken before
 * the data set's. Each processing pass reads the poses published since the previous one.
 */
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <tinyxml.h>

#include "Tracking/Api/Base/DataSetFiles.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/Base/KitZipStorage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/SLAMTracking/Relocalisation/MapRelocaliser.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMTracking/RelocaliserEngineAdapter.h"
#include "Tracking/SLAMTracking/SLAMTrackerPoses.h"

namespace VRIX
{
namespace
{
// Both numbers are required: "5.1" gives 5, while "5" alone fails even though major has been
// written by then. Text after the second number is ignored.
bool ReadMajorVersion(const char* text, int32_t& major)
{
    int32_t minor = 0;
    return text != nullptr && std::sscanf(text, "%i.%i", &major, &minor) == 2;
}

KitString TextOf(const TiXmlElement& element, const char* name)
{
    const char* text = element.Attribute(name);
    return text != nullptr ? KitString(text) : KitString();
}

// Expects the minimum corner followed by the maximum corner. A flat box is accepted, as in "0 0 0
// 10 20 0", but a maximum below its minimum is refused. The box may be partly written when the
// result is false.
bool ReadBox(const char* text, float box[6])
{
    int end = 0;
    if (text == nullptr ||
        std::sscanf(text, "%f %f %f %f %f %f%n", &box[0], &box[1], &box[2], &box[3], &box[4], &box[5], &end) != 6)
        return false;
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(box[i]) || !std::isfinite(box[i + 3]) || box[i + 3] < box[i])
            return false;
    return true;
}

// Reads the target set, passing over single targets it cannot use and failing as a whole on a
// duplicate name or too many targets. True can therefore come with an empty list, and after false
// the list may hold the targets read so far.
bool ReadDescriptions(const TiXmlDocument& document, KitVector<ObjectTargetDescription>& out)
{
    const TiXmlElement* root = document.RootElement();
    const TiXmlElement* set =
        root != nullptr && std::strcmp(root->Value(), "VRIXInfo") == 0 ? root->FirstChildElement("TargetSet") : nullptr;
    int32_t major = 0;
    if (set == nullptr || set->Attribute("version") == nullptr)
        return false;
    if (!ReadMajorVersion(set->Attribute("version"), major))
        return false;
    // A set too new is refused entirely, so "5.9" passes and "6.0" does not; a target too new,
    // from "3.0" on, costs only that target.
    if (major > 5)
    {
        KitLogger::instance().error("This version of the Vesprin SDK is not compatible with this Device Database. "
                                    "Please upgrade to a newer version of the Vesprin SDK ");
        return false;
    }
    SortedStringMap<bool> seen;
    for (const TiXmlElement* e = set->FirstChildElement("ObjectTarget"); e != nullptr;
         e = e->NextSiblingElement("ObjectTarget"))
    {
        const char* name = e->Attribute("name");
        if (name == nullptr || name[0] == '\0')
            continue;
        // Names must be unique because the maps are registered and destroyed by target name. The
        // name is noted before the target's other checks, so a second use fails even when the
        // first target was passed over.
        if (seen.find(name) != nullptr || !seen.set(KitString(name), true))
            return false;
        int32_t targetMajor = 0;
        if (!ReadMajorVersion(e->Attribute("version"), targetMajor))
            continue;
        if (targetMajor >= 3)
        {
            KitLogger::instance().errorf("This version of the Vesprin SDK is not compatible with target called: %s. "
                                         "Please upgrade to a newer version of the Vesprin SDK ",
                                         name);
            continue;
        }
        ObjectTargetDescription description;
        if (!ReadBox(e->Attribute("bbox"), description.bbox))
            continue;
        if (out.size() >= kMaxDataSetTargets)
            return false;
        description.name = name;
        description.version = TextOf(*e, "version");
        description.toolVersion = TextOf(*e, "toolVersion");
        description.captureAppVersion = TextOf(*e, "captureAppVersion");
        description.lastSaved = TextOf(*e, "lastSaved");
        description.targetId = TextOf(*e, "targetId");
        if (!out.pushBack(description))
            return false;
    }
    return true;
}
}

// Reads the descriptions from config.info inside the data file's archive. Files that were not
// verified are refused before the archive is opened.
bool ObjectTrackingDataSet::readTargetDescriptions(const DataSetFiles& files, KitVector<ObjectTargetDescription>& out)
{
    if (!files.verified() || files.bytes() == nullptr)
        return false;
    ZipStorage archive;
    if (!archive.mountArchiveFile(new KitMemoryFile(files.bytes(), files.archiveLength()),
                                  ZipStorage::kMountReadOnly | ZipStorage::kMountKeepOpen | ZipStorage::kMountVerified))
        return false;
    KitInputFile* info = archive.openFile(StoragePath("config.info", kStorageFull), 0);
    TiXmlDocument* document = info != nullptr ? LoadXmlFromFile(info) : nullptr;
    // The file is released before the document is tested, so a failed parse does not leak it.
    if (info != nullptr)
        KitInputFile::destroy(info);
    if (document == nullptr)
        return false;
    const bool read = ReadDescriptions(*document, out);
    DeleteXmlDocument(&document);
    return read;
}

VRIX_DEFINE_TYPE(ISLAMTracker, "ISLAMTracker")

VRIX_DEFINE_TYPE(SLAMController, "SLAMController")
VRIX_DEFINE_TYPE(ObjectTrackingDataSet, "ObjectTrackingDataSet")

// ---- the object-tracking data set

class ObjectTrackingDataSet::DataSetFace final : public IDataSet
{
public:
    explicit DataSetFace(ObjectTrackingDataSet* owner) : IDataSet(owner, owner->interfaces()), m_Owner(*owner) {}
    bool load(const StoragePath& description) override
    {
        // Changes asked for through the interface go through the guard, while the owner's own load
        // and unload do not take it themselves.
        return ChangeUnderGuard(&m_Owner, [&] { return m_Owner.load(description); });
    }
    bool unload() override
    {
        // The owner's unload returns nothing, so the lambda supplies true for a change that ran.
        return ChangeUnderGuard(&m_Owner, [&] {
            m_Owner.unload();
            return true;
        });
    }
    BaseDataSet* getDataSet() override { return &m_Owner; }

private:
    ObjectTrackingDataSet& m_Owner;
};

class ObjectTrackingDataSet::ObjectsFace final : public IObjectTargetDataSet
{
public:
    explicit ObjectsFace(ObjectTrackingDataSet* owner)
        : IObjectTargetDataSet(owner, owner->interfaces()), m_Owner(*owner)
    {
    }
    int32_t getObjectTargetCount() override { return m_Owner.targetCount(); }
    ObjectTargetHandle* getObjectTarget(int32_t index) override { return m_Owner.target(index); }

private:
    ObjectTrackingDataSet& m_Owner;
};

// The two faces are created here, deleted in the destructor, and hold plain references to this
// object, so they must not be used after it is gone.
ObjectTrackingDataSet::ObjectTrackingDataSet()
    : m_DataSetFace(new DataSetFace(this)), m_ObjectsFace(new ObjectsFace(this))
{
    registerInterface(IDataSet::interfaceName(), IDataSet::typeId(), m_DataSetFace);
    registerInterface(IObjectTargetDataSet::interfaceName(), IObjectTargetDataSet::typeId(), m_ObjectsFace);
}

ObjectTrackingDataSet::~ObjectTrackingDataSet()
{
    unload();
    delete m_ObjectsFace;
    delete m_DataSetFace;
}

ObjectTrackingTarget* ObjectTrackingDataSet::target(int32_t index) const
{
    return index >= 0 && index < targetCount() ? m_Targets[static_cast<uint64_t>(index)] : nullptr;
}

// The controller is held through a link and pinned only while unload uses it. A null controller
// clears the link.
void ObjectTrackingDataSet::setController(BaseNode* controller)
{
    m_Controller = controller != nullptr ? controller->link() : nullptr;
}

// Destroys each target's map and then the target. Without a controller to reach, the targets are
// still deleted but no map is touched.
void ObjectTrackingDataSet::unload()
{
    NodePin controller = m_Controller ? m_Controller->pin() : NodePin();
    auto* node = TypeCast<SLAMController>(controller.get());
    for (ObjectTrackingTarget* target : m_Targets)
    {
        // The map goes first, since its name is read from the target that is deleted next.
        if (node != nullptr)
            node->mapManager().destroyMap(target->getName().c_str());
        delete target;
    }
    m_Targets.clear();
    m_DataFile = StoragePath();
}

// Drops the old contents before anything is read, so a failed load leaves the data set empty
// instead of restoring what it held. Once loaded, the data file's path is kept for
// activateDataSet, which hands it to the map manager.
bool ObjectTrackingDataSet::load(const StoragePath& description)
{
    unload();
    DataSetFiles files;
    const DataSetCheck check = CheckDataSetFiles(description, files);
    const TiXmlElement* root = files.document() != nullptr ? files.document()->RootElement() : nullptr;
    const TiXmlElement* tracking =
        root != nullptr && std::strcmp(root->Value(), "VRIXConfig") == 0 ? root->FirstChildElement("Tracking") : nullptr;
    if (tracking == nullptr)
        return false;
    // A description that lists no object targets is a successful, empty load; it needs no verified
    // data file, and m_DataFile stays empty.
    const TiXmlElement* first = tracking->FirstChildElement("ObjectTarget");
    if (first == nullptr)
        return true;
    // Targets come only with the data file whose signature holds.
    if (check != DataSetCheck::Verified)
        return false;
    // This pass only refuses a description with an unnamed target. The targets themselves are
    // built from the descriptions inside the data file.
    for (const TiXmlElement* e = first; e != nullptr; e = e->NextSiblingElement("ObjectTarget"))
    {
        const char* name = e->Attribute("name");
        if (name == nullptr || name[0] == '\0')
            return false;
    }
    KitVector<ObjectTargetDescription> descriptions;
    if (!readTargetDescriptions(files, descriptions))
        return false;
    for (const ObjectTargetDescription& description : descriptions)
    {
        auto* target = new ObjectTrackingTarget(this, description.name);
        m_Targets.pushBack(target);
        float size[3], half[3];
        for (int i = 0; i < 3; ++i)
        {
            // For a box from -10 to 30 along an axis the size is 40 and the half extent 20; the
            // box's position is not kept.
            size[i] = description.bbox[i + 3] - description.bbox[i];
            half[i] = size[i] * 0.5f;
        }
        target->setExtents(size, half);
        target->setIdentifier(description.targetId);
    }
    m_DataFile = files.dataFile();
    return true;
}

// Changes and activations exclude each other: a change cannot begin while an activation is counted
// or another change runs, and activate refuses during a change. Each successful call needs a
// matching endChange, or the data set stays blocked.
bool ObjectTrackingDataSet::beginChange()
{
    KitLockGuard<KitMutex> guard(m_ChangeLock);
    if (m_ActiveCount > 0 || m_Changing)
        return false;
    m_Changing = true;
    return true;
}

void ObjectTrackingDataSet::endChange()
{
    KitLockGuard<KitMutex> guard(m_ChangeLock);
    if (m_Changing && m_ActiveCount <= 0)
        m_Changing = false;
}

// Activations are counted, so each success needs its own deactivate before the data set can change
// again.
bool ObjectTrackingDataSet::activate()
{
    KitLockGuard<KitMutex> guard(m_ChangeLock);
    if (m_Changing)
        return false;
    ++m_ActiveCount;
    return true;
}

// The count stops at zero, so a surplus call has no effect.
void ObjectTrackingDataSet::deactivate()
{
    KitLockGuard<KitMutex> guard(m_ChangeLock);
    if (m_ActiveCount > 0 && !m_Changing)
        --m_ActiveCount;
}

// ---- the controller

class SLAMController::TrackerFace final : public ITracker
{
public:
    explicit TrackerFace(SLAMController* node) : ITracker(node, node->interfaces()), m_Node(*node) {}
    // Starting, stopping and initialising need no work here and report success; the data set calls
    // below are passed on to the node.
    bool start() override { return true; }
    bool stop() override { return true; }
    void activate(void*) override {}
    bool init() override { return true; }
    bool deinit() override { return true; }
    IDataSet* createDataSet(int32_t slot) override { return m_Node.createDataSet(slot); }
    bool activateDataSet(IDataSet* dataSet) override { return m_Node.activateDataSet(dataSet); }
    bool deactivateDataSet(IDataSet* dataSet) override { return m_Node.deactivateDataSet(dataSet); }
    int32_t getActiveDataSetCount() override { return m_Node.activeDataSetCount(); }
    SmartPtr<IDataSet> getActiveDataSet(int32_t slot) override { return m_Node.activeDataSet(slot); }

private:
    SLAMController& m_Node;
};

SLAMController::SLAMController() : BaseNode(1, 1, "SLAMController"), m_TrackerFace(new TrackerFace(this))
{
    registerInterface(ITracker::interfaceName(), ITracker::typeId(), m_TrackerFace);
}

// Gives back the activation of each data set still listed, because one that outlives the
// controller would otherwise go on refusing changes.
SLAMController::~SLAMController()
{
    for (const SmartPtr<IDataSet>& face : m_Active)
        if (face != nullptr)
            static_cast<ObjectTrackingDataSet*>(face->getDataSet())->deactivate();
    m_Active.clear();
    delete m_TrackerFace;
}

// Sorts the new poses into tracked maps and relocaliser results, then updates the map manager: the
// tracked maps are touched first, the relocalised poses applied next, and checkMaps runs last,
// once both are in.
void SLAMController::process()
{
    NodeGraph* graph = getGraph();
    if (graph != nullptr)
    {
        KitTimestamp now;
        SmartPtr<AttributeList> poses =
            graph->store().query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributePose::typeId()),
                                 QueryCriterion::ofTime(QueryCriterion::kPublishTimeAfter, m_LastPoseQueryTime), &now);
        m_TrackedMaps.clear();
        KitVector<AttributePose*> relocalised;  // held by the list
        for (uint64_t i = 0; i < poses->size(); ++i)
        {
            auto* pose = TypeCast<AttributePose>(poses->at(i));
            if (pose == nullptr)
                continue;
            if (pose->source().equals(Relocator::kSource))
                relocalised.pushBack(pose);
            else if (pose->source().equals(SLAMTracker::kPoseNote) &&
                     !pose->hasFlags(kPoseFlagSmoothed | kPoseFlagApproximated))
                m_TrackedMaps.pushBack(pose->name());
        }
        m_Maps.touchMaps(m_TrackedMaps);
        for (AttributePose* pose : relocalised)
            m_Maps.relocaliseMap(pose->name().c_str(), pose->pose());
        m_Maps.checkMaps();
        // The time obtained with the query becomes the next pass's lower bound, so the poses
        // handled here are not read again.
        m_LastPoseQueryTime = now;
    }
    markSeen();
}

// Searches each map line in each frame image that has a pose, so one line can yield several
// sightings. They are appended to the caller's list and their number is returned.
uint64_t SLAMController::trackMapLines(KitVector<SmartPtr<LineSegment2D>>& found)
{
    const uint64_t first = found.size();
    for (const ControllerMapLine& line : m_Lines)
        for (const FrameImageRecord& record : m_FrameImages)
        {
            if (!record.hasPose)
                continue;
            SmartPtr<LineSegment2D> sighting(new LineSegment2D());
            if (m_LineTracker.searchEdge(line, record.pose, record.image, 3, 5, 100, *sighting, 0.86f, nullptr))
                found.pushBack(sighting);
        }
    // Only the new tail is sorted. If the list came with 4 entries and 3 were added, entries 4 to
    // 6 are ordered and the first four stay in place.
    sortLinesByScore(found.data() + first, found.size() - first);
    return found.size() - first;
}

// Creates an empty data set bound to this controller and the given slot. The face is retained
// before it is returned, so the caller holds a reference to release. A negative slot gives null.
IDataSet* SLAMController::createDataSet(int32_t slot)
{
    if (slot < 0)
        return nullptr;
    auto* set = new ObjectTrackingDataSet();
    set->setController(this);
    IDataSet* face = set->findInterface<IDataSet>();
    face->retain();
    face->setSlotIndex(slot);
    return face;
}

// Refuses a data set of another type, a negative or occupied slot, and a data set that is being
// changed.
bool SLAMController::activateDataSet(IDataSet* dataSet)
{
    auto* set = dataSet != nullptr ? TypeCast<ObjectTrackingDataSet>(dataSet->getDataSet()) : nullptr;
    if (set == nullptr || dataSet->slotIndex() < 0)
        return false;
    KitLockGuard<KitMutex> guard(m_ActiveLock);
    const uint64_t slot = static_cast<uint64_t>(dataSet->slotIndex());
    if (slot < m_Active.size() && m_Active[slot] != nullptr)
        return false;
    // The activation is taken before the slot is filled, so a refusal leaves the list as it was.
    // From here on the guard also keeps the targets read below from being changed.
    if (!set->activate())
        return false;
    // The list is indexed by slot and padded with empty entries: slot 3 in an empty list makes it
    // four long.
    while (m_Active.size() <= slot)
        m_Active.pushBack(SmartPtr<IDataSet>());
    m_Active[slot] = dataSet;
    // The manager takes its own lock, after this leaf's: it never calls back.
    // Each target's map is the data file's map of its name, keyed by the
    // data set's slot as the image tracker finds its targets' poses.
    const uint16_t tag = slot < SLAMMapManager::kManagedTag ? uint16_t(slot) : SLAMMapManager::kManagedTag;
    for (int32_t i = 0; i < set->targetCount(); ++i)
    {
        const char* name = set->target(i)->getName().c_str();
        m_Maps.setMapData(name, SLAMMapManager::kObjectTargetMaps, set->dataFile(), tag);
        m_Maps.enableMap(name, false);
    }
    return true;
}

// Disables the targets' maps, frees the slot and gives back the activation. The result tells only
// whether this controller listed the data set; the other steps are done either way.
bool SLAMController::deactivateDataSet(IDataSet* dataSet)
{
    auto* set = dataSet != nullptr ? TypeCast<ObjectTrackingDataSet>(dataSet->getDataSet()) : nullptr;
    if (set == nullptr)
        return false;
    // The maps are disabled while the activation still counts, so the target list cannot be
    // changed under this loop.
    for (int32_t i = 0; i < set->targetCount(); ++i)
        m_Maps.disableMap(set->target(i)->getName().c_str());
    bool listed = false;
    {
        KitLockGuard<KitMutex> guard(m_ActiveLock);
        const int32_t slot = dataSet->slotIndex();
        // The entry itself is compared, since another data set may hold the same slot number and
        // must not be removed in its place.
        listed = slot >= 0 && static_cast<uint64_t>(slot) < m_Active.size() &&
                 m_Active[static_cast<uint64_t>(slot)].get() == dataSet;
        if (listed)
            m_Active[static_cast<uint64_t>(slot)] = nullptr;
    }
    // A data set activated elsewhere is let go of all the same.
    set->deactivate();
    return listed;
}

// Freed and padded slots stay in the list as null entries, so they are counted out here: a list of
// four with only slot 3 filled gives 1.
int32_t SLAMController::activeDataSetCount() const
{
    KitLockGuard<KitMutex> guard(m_ActiveLock);
    int32_t count = 0;
    for (const SmartPtr<IDataSet>& face : m_Active)
        count += face != nullptr ? 1 : 0;
    return count;
}

// The pointer is copied under the lock, so the caller's reference stays valid if the slot is freed
// afterwards. An empty slot or one out of range gives null.
SmartPtr<IDataSet> SLAMController::activeDataSet(int32_t slot) const
{
    KitLockGuard<KitMutex> guard(m_ActiveLock);
    return slot >= 0 && static_cast<uint64_t>(slot) < m_Active.size() ? m_Active[static_cast<uint64_t>(slot)]
                                                                       : SmartPtr<IDataSet>();
}

// Kinds 0 to 3 each give a new factory; another number gives null, which the caller has to handle.
NodeFactory* MakeSLAMTrackingNodeFactory(int32_t kind)
{
    switch (kind)
    {
    case 0:
        return new TypedNodeFactory<SLAMTracker>("SLAMTracker");
    case 1:
        return new TypedNodeFactory<Relocator>("Relocator");
    case 2:
        return new TypedNodeFactory<SLAMController>("SLAMController");
    case 3:
        return new TypedNodeFactory<SLAMCoupler>("SLAMCoupler");
    default:
        return nullptr;
    }
}
}
