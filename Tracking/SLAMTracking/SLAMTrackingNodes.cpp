#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"

#include <atomic>
#include <cstring>

#include <tinyxml.h>

#include "Tracking/Api/Base/DataSetFiles.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/SLAMMap/MapRelocaliser.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMTracking/RelocaliserEngineAdapter.h"

namespace VRIX
{
namespace
{
std::atomic<ObjectTargetExtentSource> g_ExtentSource{nullptr};

bool SameName(const KitString& a, const char* b)
{
    return b != nullptr && a.equals(b);
}
}

void SetObjectTargetExtentSource(ObjectTargetExtentSource source)
{
    g_ExtentSource.store(source, std::memory_order_release);
}

// ---- the coupler's values

// The operations of an adapter over a node's handed values: each sets them
// whole. (Named, not file-local: the coupler's adapter class derives from
// it.)
class TrackingInputsFace : public ISLAMTracker
{
public:
    TrackingInputsFace(BaseNode* node, SLAMTrackingInputs& inputs)
        : ISLAMTracker(node, node->interfaces()), m_Inputs(inputs)
    {
    }
    int32_t setSwitch(bool on) override
    {
        m_Inputs.switchOn.store(on, std::memory_order_release);
        return 1;
    }
    bool switchState() override { return m_Inputs.switchOn.load(std::memory_order_acquire); }
    int32_t raiseRequest() override
    {
        m_Inputs.request.store(1, std::memory_order_release);
        return 1;
    }
    int32_t setByteArrayList(const KitVector<KitByteArray>& arrays) override
    {
        KitLockGuard<KitMutex> guard(m_Inputs.lock);
        return m_Inputs.arrays.assign(arrays) ? 1 : 0;
    }
    int32_t setStringList(const KitVector<KitString>& strings) override
    {
        KitLockGuard<KitMutex> guard(m_Inputs.lock);
        return m_Inputs.strings.assign(strings) ? 1 : 0;
    }
    void setMapHandle(uint16_t id, uint16_t generation) override
    {
        m_Inputs.mapHandle.store(uint32_t(id) | uint32_t(generation) << 16, std::memory_order_release);
    }

protected:
    SLAMTrackingInputs& m_Inputs;
};

class SLAMCameraFace final : public IVisionTracker
{
public:
    explicit SLAMCameraFace(BaseNode* node) : IVisionTracker(node, node->interfaces()) {}
    void setCameraName(const KitString& name) override
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        m_Camera = name;
    }
    KitString getCameraName() override
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        return m_Camera;
    }
    // Nothing to calibrate or size yet: accepted, and no image formats asked.
    bool setCalibration(const CameraCalibration*) override { return true; }
    bool setImageSize(int32_t, int32_t) override { return true; }
    bool getImageFormats(KitVector<ImageFormatRecord>& out) override
    {
        out.clear();
        return true;
    }

private:
    KitMutex m_Lock;  // a leaf
    KitString m_Camera;
};

VRIX_DEFINE_TYPE(ISLAMTracker, "ISLAMTracker")
VRIX_DEFINE_TYPE(Relocator, "Relocator")
VRIX_DEFINE_TYPE(SLAMCoupler, "SLAMCoupler")

// ---- the coupler

class SLAMCoupler::Face final : public TrackingInputsFace
{
public:
    explicit Face(SLAMCoupler* node) : TrackingInputsFace(node, node->m_Inputs) {}
    // The coupler holds no trackables.
    void setExtendedTargets(const KitVector<TaggedByteArray>&) override {}
    // Nobody asks the coupler for its handle: both outputs are left as given.
    int32_t getMapHandle(uint16_t*, uint16_t*) override { return 1; }
    void setIdentity(const TaggedByteArray& identity, const KitString&) override
    {
        KitLockGuard<KitMutex> guard(m_Inputs.lock);
        m_Inputs.identity = identity;
    }
    void clearMapHandle() override { m_Inputs.mapHandle.store(0, std::memory_order_release); }
    void setPose(const float*) override {}
    int32_t trackingState() override { return 2; }
};

SLAMCoupler::SLAMCoupler() : BaseNode(1, 1, "SLAMCoupler"), m_Face(new Face(this))
{
    registerInterface(ISLAMTracker::interfaceName(), ISLAMTracker::typeId(), m_Face);
}

SLAMCoupler::~SLAMCoupler()
{
    delete m_Face;
}
VRIX_DEFINE_TYPE(SLAMController, "SLAMController")
VRIX_DEFINE_TYPE(ObjectTrackingDataSet, "ObjectTrackingDataSet")

Relocator::Relocator()
    : BaseNode(1, 1, "Relocator"), m_Camera(new SLAMCameraFace(this)),
      m_Adapter(new RelocaliserEngineAdapter(nullptr))
{
    registerInterface(IVisionTracker::interfaceName(), IVisionTracker::typeId(), m_Camera);
}

Relocator::~Relocator()
{
    delete m_Camera;
}

bool Relocator::attachToGraph(NodeGraph* graph, const char* group)
{
    BaseNode::attachToGraph(graph, group);
    m_Holder.join(graph, getGroup());
    m_Adapter->setConfigurationOwner(m_Holder.get());
    return true;
}

MapRelocaliser& Relocator::relocaliser()
{
    return m_Adapter->engine();
}

KitString Relocator::cameraName() const
{
    return m_Camera->getCameraName();
}

bool Relocator::registerWith(SLAMMapStore* store)
{
    return store != nullptr && store->addMapListener(&m_Adapter->engine());
}

// ---- the map manager

const SLAMMapManager::Map* SLAMMapManager::find(const char* name) const
{
    for (const Map& map : m_Maps)
        if (SameName(map.name, name))
            return &map;
    return nullptr;
}

SLAMMapManager::Map* SLAMMapManager::find(const char* name)
{
    return const_cast<Map*>(static_cast<const SLAMMapManager*>(this)->find(name));
}

bool SLAMMapManager::createMap(const char* name, ISLAMTracker* tracker)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (name == nullptr || name[0] == '\0' || find(name) != nullptr)
        return false;
    m_Maps.pushBack(Map{KitString(name), tracker, false, false, 0});
    return true;
}

bool SLAMMapManager::activateMap(const char* name, bool bind)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    Map* map = find(name);
    if (map == nullptr)
        return false;
    map->active = true;
    map->bound = bind;
    return true;
}

bool SLAMMapManager::deactivateMap(const char* name)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    Map* map = find(name);
    if (map == nullptr)
        return false;
    map->active = false;
    map->bound = false;
    return true;
}

bool SLAMMapManager::destroyMap(const char* name)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (uint64_t i = 0; i < m_Maps.size(); ++i)
        if (SameName(m_Maps[i].name, name))
        {
            if (m_Maps[i].active)
                return false;
            m_Maps.erase(i);
            return true;
        }
    return false;
}

bool SLAMMapManager::resetMap(const char* name, bool)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    Map* map = find(name);
    if (map == nullptr)
        return false;
    ++map->resets;
    return true;
}

bool SLAMMapManager::isMapActive(const char* name) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    const Map* map = find(name);
    return map != nullptr && map->active;
}

bool SLAMMapManager::hasMap(const char* name) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return find(name) != nullptr;
}

int32_t SLAMMapManager::resetCount(const char* name) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    const Map* map = find(name);
    return map != nullptr ? map->resets : 0;
}

bool SLAMMapManager::isBound(const char* name) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    const Map* map = find(name);
    return map != nullptr && map->bound;
}

void SLAMMapManager::setGraph(NodeGraph* graph)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Graph = graph;
}

NodeGraph* SLAMMapManager::graph() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Graph;
}

void SLAMMapManager::setTrackers(const KitVector<ISLAMTracker*>& trackers)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (ISLAMTracker* tracker : trackers)
    {
        bool listed = tracker == nullptr;
        for (ISLAMTracker* known : m_Trackers)
            listed = listed || known == tracker;
        if (!listed)
            m_Trackers.pushBack(tracker);
    }
}

int32_t SLAMMapManager::trackerCount() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return static_cast<int32_t>(m_Trackers.size());
}

bool SLAMMapManager::setMapper(BaseNode* mapper)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_Mapper == nullptr)
        m_Mapper = mapper;
    return mapper != nullptr && m_Mapper == mapper;
}

bool SLAMMapManager::setRelocator(BaseNode* relocator)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_Relocator == nullptr)
        m_Relocator = relocator;
    return relocator != nullptr && m_Relocator == relocator;
}

void SLAMMapManager::setMapParameter(double value)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_MapParameter = value;
}

double SLAMMapManager::mapParameter() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_MapParameter;
}

bool SLAMMapManager::setDelayedLoading(bool on)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_DelayedLoading = on;
    return true;
}

bool SLAMMapManager::delayedLoading() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_DelayedLoading;
}

// ---- the object-tracking data set

class ObjectTrackingDataSet::DataSetFace final : public IDataSet
{
public:
    explicit DataSetFace(ObjectTrackingDataSet* owner) : IDataSet(owner, owner->interfaces()), m_Owner(*owner) {}
    bool load(const StoragePath& description) override
    {
        return ChangeUnderGuard(&m_Owner, [&] { return m_Owner.load(description); });
    }
    bool unload() override
    {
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

void ObjectTrackingDataSet::unload()
{
    for (ObjectTrackingTarget* target : m_Targets)
        delete target;
    m_Targets.clear();
}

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
    const TiXmlElement* first = tracking->FirstChildElement("ObjectTarget");
    if (first == nullptr)
        return true;
    // Targets come only with the data file whose signature holds.
    if (check != DataSetCheck::Verified)
        return false;
    const ObjectTargetExtentSource source = g_ExtentSource.load(std::memory_order_acquire);
    for (const TiXmlElement* e = first; e != nullptr; e = e->NextSiblingElement("ObjectTarget"))
    {
        const char* name = e->Attribute("name");
        if (name == nullptr || name[0] == '\0')
        {
            unload();
            return false;
        }
        auto* target = new ObjectTrackingTarget(this, KitString(name));
        m_Targets.pushBack(target);
        float extents[2][3] = {};
        if (source != nullptr && source(name, extents[0], extents[1]))
            target->setExtents(extents[0], extents[1]);
    }
    return true;
}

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

bool ObjectTrackingDataSet::activate()
{
    KitLockGuard<KitMutex> guard(m_ChangeLock);
    if (m_Changing)
        return false;
    ++m_ActiveCount;
    return true;
}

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

SLAMController::~SLAMController()
{
    for (const SmartPtr<IDataSet>& face : m_Active)
        if (face != nullptr)
            static_cast<ObjectTrackingDataSet*>(face->getDataSet())->deactivate();
    m_Active.clear();
    delete m_TrackerFace;
}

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
    sortLinesByScore(found.data() + first, found.size() - first);
    return found.size() - first;
}

IDataSet* SLAMController::createDataSet(int32_t slot)
{
    if (slot < 0)
        return nullptr;
    auto* set = new ObjectTrackingDataSet();
    IDataSet* face = set->findInterface<IDataSet>();
    face->retain();
    face->setSlotIndex(slot);
    return face;
}

bool SLAMController::activateDataSet(IDataSet* dataSet)
{
    auto* set = dataSet != nullptr ? TypeCast<ObjectTrackingDataSet>(dataSet->getDataSet()) : nullptr;
    if (set == nullptr || dataSet->slotIndex() < 0)
        return false;
    KitLockGuard<KitMutex> guard(m_ActiveLock);
    const uint64_t slot = static_cast<uint64_t>(dataSet->slotIndex());
    if (slot < m_Active.size() && m_Active[slot] != nullptr)
        return false;
    if (!set->activate())
        return false;
    while (m_Active.size() <= slot)
        m_Active.pushBack(SmartPtr<IDataSet>());
    m_Active[slot] = dataSet;
    return true;
}

bool SLAMController::deactivateDataSet(IDataSet* dataSet)
{
    auto* set = dataSet != nullptr ? TypeCast<ObjectTrackingDataSet>(dataSet->getDataSet()) : nullptr;
    KitLockGuard<KitMutex> guard(m_ActiveLock);
    if (set == nullptr || dataSet->slotIndex() < 0 || static_cast<uint64_t>(dataSet->slotIndex()) >= m_Active.size() ||
        m_Active[static_cast<uint64_t>(dataSet->slotIndex())].get() != dataSet)
        return false;
    m_Active[static_cast<uint64_t>(dataSet->slotIndex())] = nullptr;
    set->deactivate();
    return true;
}

int32_t SLAMController::activeDataSetCount() const
{
    KitLockGuard<KitMutex> guard(m_ActiveLock);
    int32_t count = 0;
    for (const SmartPtr<IDataSet>& face : m_Active)
        count += face != nullptr ? 1 : 0;
    return count;
}

SmartPtr<IDataSet> SLAMController::activeDataSet(int32_t slot) const
{
    KitLockGuard<KitMutex> guard(m_ActiveLock);
    return slot >= 0 && static_cast<uint64_t>(slot) < m_Active.size() ? m_Active[static_cast<uint64_t>(slot)]
                                                                       : SmartPtr<IDataSet>();
}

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
