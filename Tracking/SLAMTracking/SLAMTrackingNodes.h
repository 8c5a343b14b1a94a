#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SortedStringMap.h"
#include "Tracking/Graph/BaseDataSet.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Graph/TargetHandles.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMTracking/ControllerRecords.h"
#include "Tracking/SLAMTracking/MapLineTracker.h"

// The SLAM tracking nodes as the image tracker acquires and drives them, in
// their least form: the four node types with their interfaces and switches,
// a map manager that records the maps it is asked for and their states, and
// the controller's object-tracking data sets, which list the description's
// object targets. Nothing is tracked or mapped yet; the SLAM areas grow
// these in place.
namespace VRIX
{
class NodeFactory;
class StoragePath;

// What the SLAM tracker and the coupler offer the trackers that drive them:
// the keys of the trackables under extended tracking, then the values their
// tracking front end (or coupling core) works from. Operations answering
// int32_t answer 1, or 0 when a list could not be copied. The map handle
// goes as its halves: id (low 16 bits), generation (high 16 bits).
class ISLAMTracker : public Interface
{
    VRIX_TYPE(ISLAMTracker, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    virtual void setExtendedTargets(const KitVector<TaggedByteArray>& keys) = 0;
    virtual int32_t setSwitch(bool on) = 0;
    virtual bool switchState() = 0;
    virtual int32_t raiseRequest() = 0;
    virtual int32_t setByteArrayList(const KitVector<KitByteArray>& arrays) = 0;
    virtual int32_t setStringList(const KitVector<KitString>& strings) = 0;
    virtual int32_t getMapHandle(uint16_t* id, uint16_t* generation) = 0;
    virtual void setMapHandle(uint16_t id, uint16_t generation) = 0;
    // The tracker reads a tag (-1 when shorter than two bytes, leaving the
    // tag it had) and a text from the array and keeps the name; the coupler
    // keeps the array.
    virtual void setIdentity(const TaggedByteArray& identity, const KitString& name) = 0;
    virtual void clearMapHandle() = 0;
    // A 3 x 4 pose, row by row.
    virtual void setPose(const float pose[12]) = 0;
    virtual int32_t trackingState() = 0;

protected:
    using Interface::Interface;
};

// The values a tracking front end or coupling core is handed through
// ISLAMTracker. The single values are atomic (set from the driving
// tracker's thread, read by the node's worker); the lists, identity and pose
// sit under the lock, a leaf.
struct SLAMTrackingInputs
{
    std::atomic<bool> switchOn{false};
    std::atomic<int32_t> request{0};
    std::atomic<uint32_t> mapHandle{0};
    std::atomic<int32_t> state{0};
    mutable KitMutex lock;
    KitVector<KitByteArray> arrays;
    KitVector<KitString> strings;
    KitByteArray identity;  // the coupler's
    int32_t identityTag = 0;
    KitString identityText;
    KitString identityName;
    float pose[12] = {};
};

// The camera a SLAM node works for (IVisionTracker): the image tracker
// names it; the name is all these nodes keep of the camera until they
// process its frames.
class SLAMCameraFace;

// Publishes, per step, one pose per active map (name: the map's) as
// scripted by tests; flag bit 2: not usable, bit 7: not to be recorded.
class SLAMTracker : public BaseNode
{
    VRIX_TYPE(SLAMTracker, BaseNode)

public:
    struct ScriptedMapPose
    {
        KitString map;
        float pose[12];
        uint32_t flags;
    };

    SLAMTracker();
    ~SLAMTracker() override;
    bool configure(const XmlElement*) override { return true; }
    // Joining its first graph, the node looks its group's holder up.
    bool attachToGraph(NodeGraph* graph, const char* group) override
    {
        BaseNode::attachToGraph(graph, group);
        m_Holder.join(graph, getGroup());
        return true;
    }
    SlamContext* configurationHolder() const { return m_Holder.get(); }
    void process() override;

    void setExtendedTargets(const KitVector<TaggedByteArray>& keys);
    KitVector<TaggedByteArray> extendedTargets() const;
    void script(const KitVector<ScriptedMapPose>& poses);
    KitString cameraName() const;
    // What the tracking front end was handed.
    SLAMTrackingInputs& inputs() { return m_Inputs; }

private:
    SLAMGroupHolder m_Holder;
    class Face;
    Face* m_Face;
    SLAMTrackingInputs m_Inputs;
    SLAMCameraFace* m_Camera;
    mutable KitMutex m_Lock;  // a leaf: the keys and the script
    KitVector<TaggedByteArray> m_Keys;
    KitVector<ScriptedMapPose> m_Poses;
};

class MapRelocaliser;
class RelocaliserEngineAdapter;
class SLAMMapStore;

// The relocaliser: its worker runs only while the off switch is clear; the
// image tracker sets its mode (1 or 2). It drives one map relocaliser
// through its engine adapter; the relocaliser hears of the maps' changes
// once registered with their store.
class Relocator : public BaseNode
{
    VRIX_TYPE(Relocator, BaseNode)

public:
    Relocator();
    ~Relocator() override;
    bool configure(const XmlElement*) override { return true; }
    // Joining its first graph, the node looks its group's holder up,
    // and its adapter reads the group's relocalisation switch from then on.
    bool attachToGraph(NodeGraph* graph, const char* group) override;
    SlamContext* configurationHolder() const { return m_Holder.get(); }
    void process() override { markSeen(); }

    void setOff(bool off) { m_Off.store(off, std::memory_order_release); }
    bool isOff() const { return m_Off.load(std::memory_order_acquire); }
    void setMode(int32_t mode) { m_Mode.store(mode, std::memory_order_release); }
    int32_t mode() const { return m_Mode.load(std::memory_order_acquire); }
    KitString cameraName() const;
    MapRelocaliser& relocaliser();
    RelocaliserEngineAdapter& adapter() { return *m_Adapter; }
    // The store's maps tell the relocaliser of their changes (once; the
    // store retains it). False for null or a second registration.
    bool registerWith(SLAMMapStore* store);

private:
    SLAMGroupHolder m_Holder;
    SLAMCameraFace* m_Camera;
    std::unique_ptr<RelocaliserEngineAdapter> m_Adapter;
    std::atomic<bool> m_Off{false};
    std::atomic<int32_t> m_Mode{0};
};

// Couples a second tracker's poses into SLAM; offers ISLAMTracker too, over
// its coupling core's values (its tracking state is always 2).
class SLAMCoupler : public BaseNode
{
    VRIX_TYPE(SLAMCoupler, BaseNode)

public:
    SLAMCoupler();
    ~SLAMCoupler() override;
    bool configure(const XmlElement*) override { return true; }
    // Joining its first graph, the node looks its group's holder up.
    bool attachToGraph(NodeGraph* graph, const char* group) override
    {
        BaseNode::attachToGraph(graph, group);
        m_Holder.join(graph, getGroup());
        return true;
    }
    SlamContext* configurationHolder() const { return m_Holder.get(); }
    void process() override { markSeen(); }
    SLAMTrackingInputs& inputs() { return m_Inputs; }

private:
    SLAMGroupHolder m_Holder;
    class Face;
    Face* m_Face;
    SLAMTrackingInputs m_Inputs;
};

class NodeGraph;

// The maps by name with their states. Every operation takes the manager's
// lock (a leaf), so the image tracker's thread and the nodes' workers may
// call it at once.
class SLAMMapManager
{
public:
    SLAMMapManager() = default;
    SLAMMapManager(const SLAMMapManager&) = delete;
    SLAMMapManager& operator=(const SLAMMapManager&) = delete;

    // False for an empty name or one already made.
    bool createMap(const char* name, ISLAMTracker* tracker);
    bool activateMap(const char* name, bool bind);
    bool deactivateMap(const char* name);
    // Only an inactive map.
    bool destroyMap(const char* name);
    // Records a reset for the mapper (carried out at once: there is no
    // mapper yet, so waiting returns at once too).
    bool resetMap(const char* name, bool wait);
    bool isMapActive(const char* name) const;
    bool hasMap(const char* name) const;
    int32_t resetCount(const char* name) const;
    bool isBound(const char* name) const;

    void setGraph(NodeGraph* graph);
    NodeGraph* graph() const;
    // Adds the trackers not yet listed.
    void setTrackers(const KitVector<ISLAMTracker*>& trackers);
    int32_t trackerCount() const;
    // Bind once: a later call only compares.
    bool setMapper(BaseNode* mapper);
    bool setRelocator(BaseNode* relocator);
    void setMapParameter(double value);
    double mapParameter() const;
    bool setDelayedLoading(bool on);
    bool delayedLoading() const;

private:
    struct Map
    {
        KitString name;
        ISLAMTracker* tracker;
        bool active;
        bool bound;
        int32_t resets;
    };
    const Map* find(const char* name) const;
    Map* find(const char* name);

    mutable KitMutex m_Lock;  // a leaf
    KitVector<Map> m_Maps;
    KitVector<ISLAMTracker*> m_Trackers;
    NodeGraph* m_Graph = nullptr;
    BaseNode* m_Mapper = nullptr;
    BaseNode* m_Relocator = nullptr;
    double m_MapParameter = 36000.0;
    bool m_DelayedLoading = false;
};

class ObjectTrackingDataSet;

// An object target of the object-tracking data set.
class ObjectTrackingTarget : public DataSetObjectTarget<ObjectTrackingDataSet>
{
public:
    using DataSetObjectTarget::DataSetObjectTarget;
};

// Where an object target's two extents come from until the object data is
// read: tests set it (null: zeros). Answers false to leave the zeros.
using ObjectTargetExtentSource = bool (*)(const char* name, float first[3], float second[3]);
void SetObjectTargetExtentSource(ObjectTargetExtentSource source);

// The controller's data set of one image-tracker slot: IDataSet (load,
// unload) and IObjectTargetDataSet. load lists the description's
// "ObjectTarget" elements (below "VRIXConfig"/"Tracking", each with a
// name) in order; with object targets the data file must be verified.
class ObjectTrackingDataSet : public BaseDataSet
{
    VRIX_TYPE(ObjectTrackingDataSet, BaseDataSet)

public:
    ObjectTrackingDataSet();
    ~ObjectTrackingDataSet() override;

    // A failure leaves the data set empty.
    bool load(const StoragePath& description);
    void unload();
    int32_t targetCount() const { return static_cast<int32_t>(m_Targets.size()); }
    ObjectTrackingTarget* target(int32_t index) const;

    // The change guard (an activation count and a changing flag).
    bool beginChange();
    void endChange();
    bool activate();
    void deactivate();

private:
    class DataSetFace;
    class ObjectsFace;
    DataSetFace* m_DataSetFace;
    ObjectsFace* m_ObjectsFace;
    KitVector<ObjectTrackingTarget*> m_Targets;  // owned
    int32_t m_ActiveCount = 0;                   // under m_ChangeLock
    bool m_Changing = false;                     // under m_ChangeLock
    KitMutex m_ChangeLock;
};

// The controller: the map manager and, through its ITracker, the
// object-tracking data sets by slot.
class SLAMController : public BaseNode
{
    VRIX_TYPE(SLAMController, BaseNode)

public:
    SLAMController();
    ~SLAMController() override;
    bool configure(const XmlElement*) override { return true; }
    // Joining its first graph, the node looks its group's holder up.
    bool attachToGraph(NodeGraph* graph, const char* group) override
    {
        BaseNode::attachToGraph(graph, group);
        m_Holder.join(graph, getGroup());
        return true;
    }
    SlamContext* configurationHolder() const { return m_Holder.get(); }
    void process() override { markSeen(); }

    SLAMMapManager& mapManager() { return m_Maps; }

    // Map-line tracking, on the controller's worker: every map line is
    // searched in every image record that has a pose (half length 3,
    // minimum gradient 5, 100 samples, minimum cosine 0.86); the sightings
    // found are appended to found, best score first. Their count.
    void setCalibration(const CameraCalibration& camera) { m_LineTracker.setCalibration(camera); }
    KitVector<ControllerMapLine>& mapLines() { return m_Lines; }
    KitVector<FrameImageRecord>& frameImages() { return m_FrameImages; }
    uint64_t trackMapLines(KitVector<SmartPtr<LineSegment2D>>& found);
    ControllerCostMatrix& costMatrix() { return m_CostMatrix; }

    IDataSet* createDataSet(int32_t slot);
    bool activateDataSet(IDataSet* dataSet);
    bool deactivateDataSet(IDataSet* dataSet);
    int32_t activeDataSetCount() const;
    SmartPtr<IDataSet> activeDataSet(int32_t slot) const;

private:
    SLAMGroupHolder m_Holder;
    class TrackerFace;
    TrackerFace* m_TrackerFace;
    SLAMMapManager m_Maps;
    mutable KitMutex m_ActiveLock;  // a leaf
    KitVector<SmartPtr<IDataSet>> m_Active;  // by slot
    MapLineTracker m_LineTracker;
    KitVector<ControllerMapLine> m_Lines;
    KitVector<FrameImageRecord> m_FrameImages;
    ControllerCostMatrix m_CostMatrix{0, 0.0f, 0.0f};
};

// Node factories: 0 "SLAMTracker", 1 "Relocator", 2 "SLAMController",
// 3 "SLAMCoupler"; null for any other kind.
NodeFactory* MakeSLAMTrackingNodeFactory(int32_t kind);
}
