#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Api/Base/DataSetFiles.h"
#include "Tracking/Api/Base/TrackerBridge.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/NodeRequest.h"
#include "Tracking/ImageTargets/Hooks/TargetFinder.h"
#include "Tracking/ImageTargets/Hooks/ExtendedTrackingManager.h"
#include "Tracking/ImageTargets/Hooks/TargetImpl.h"
#include "Tracking/ImageTargets/Hooks/UserTargetBuilder.h"

namespace VRIX
{
class AttributeList;
class CloudRecoRecorder;
class IDataSet;
class INode;
class NodeFactory;
class NodeGraph;
class IDetectorNFT5_DataSet;
class KitRefCounted;
template<class Element>
class ImageBufferOf;
using ImageBuffer = ImageBufferOf<uint8_t>;
}

// The image tracker as the public API reaches it: its front object (the
// bridge, registered as "ImageTracker"), the implementation behind it, the
// implementation datasets and the result attributes it publishes per frame.
// Least forms with settable answers (accepting by default); the image
// tracker grows them in place.
namespace VRIX::ImageTargets
{
// Whether a dataset's description and data file both exist in the storage of
// the public storage type (0, 1 or 2; false for any other or a null path).
bool DataSetExists(const char* path, int32_t publicStorageType);

// The tracker's trackables, owned: the listed ones (what the public dataset
// mirrors) and the image targets that are parts of the multi targets of a
// loaded file (not listed). At most 100 listed, or none more once a file was
// loaded or the full flag is set.
//
// load reads a checked dataset (DataSetFiles): it mounts only the verified
// archive bytes, from memory, which must hold "config.info", and builds the
// trackables the checked description lists below "VRIXConfig"/"Tracking", in
// document order:
//   <ImageTarget name="n" size="w h"> with <VirtualButton name="b"
//       rectangle="left top right bottom"/> children;
//   <MultiTarget name="n"> with <Part name="an image target above"
//       translation="x y z"/> children (the offset; identity rotation);
//   <CylinderTarget name="n" sideLength="s" topDiameter="t" bottomDiameter="b"/>;
//   <ObjectTarget name="n" size="x y z"/>.
// Other elements are skipped. A missing name, a value that does not read as
// finite numbers or a part naming no image target fails the load, which then
// leaves the dataset as it was.
//
// Made over the three graph-side data sets of one slot (the detector's, the
// natural-feature tracker's and the object tracker's), it is the data set
// of the image tracker: load(path, storage type) has them load the files
// and builds its trackables over their targets, it owns every trackable
// (parts of multi targets included, unlisted), makes run-time and multi
// targets, and guards every change with its change right. Its lock guards
// only the activation count and the changing flag (a leaf); the lists are
// read without it, since changes and activations exclude each other.
class ImageTrackerImpl;

// Rebuilds a detector side's index: its database's build, else a run-time
// searcher set on it; the detector's area installs it (null: false).
using DetectorIndexRebuild = bool (*)(IDetectorNFT5_DataSet* detector);
void SetDetectorIndexRebuild(DetectorIndexRebuild rebuild);

// The node classes of the tracker's graph side, by index, each module's in
// turn: 0 "PlaneFinder", 1 the cloud-recognition node ("VisualSearch"), 2
// the detector ("DetectorNFT5"), 3 the natural-feature tracker
// ("DuridazAZO5"), then the SLAM ones: 4 "SLAMTracker", 5 "SLAMMapper", 6
// "Relocator", 7 "SLAMCoupler", 8 the object-tracking controller
// ("SLAMController"), 9 "SLAMMapperTriggeredSource"; each call a new
// factory (null outside). The trackers' area installs it; without it the
// image tracker registers no node classes and keeps the least form.
using TrackerNodeTypes = NodeFactory* (*)(int32_t index);
void SetTrackerNodeTypes(TrackerNodeTypes types);
constexpr int32_t kTrackerNodeTypeCount = 10;

// What the tracker asks of its chain's node classes beyond the graph's
// interfaces; the trackers' area, where the classes live, installs them with
// the classes (without them the tracker keeps the least form). Each answers
// false, or does nothing, for a node that is not of its class.
struct TrackerChainOperations
{
    // The detector paired with the tracker node of the same camera.
    bool (*pairDetector)(INode* detector, INode* tracker);
    void (*unpairDetector)(INode* detector);
    // A controller's map manager given its mapper, relocator and trackers
    // (each must offer ISLAMTracker).
    bool (*setMapNodes)(INode* controller, INode* mapper, INode* relocator, INode* const* trackers,
                        int32_t trackerCount);
    void (*setMapParameter)(INode* controller, double value);
    // The manager given the graph and, with a tracker, the map made for it.
    bool (*prepareMaps)(INode* controller, NodeGraph* graph, INode* tracker, const char* map);
    bool (*activateMap)(INode* controller, const char* map, bool bind);
    void (*deactivateMap)(INode* controller, const char* map);
    void (*destroyMap)(INode* controller, const char* map);
    // True while the relocator's worker is to stay off.
    bool (*relocatorOff)(INode* relocator);
    // The natural-feature tracker's time-budget switch and count limit.
    void (*setTrackerSwitches)(INode* tracker, bool timeBudget, int32_t countLimit);
    // Extended tracking's map: activated (bound) unless it is active, reset
    // (waiting for the mapper).
    void (*activateMapIfInactive)(INode* controller, const char* map);
    bool (*resetMap)(INode* controller, const char* map);
    // The keys the SLAM tracker holds targets by (ISLAMTracker).
    void (*setExtendedTargets)(INode* slamTracker, const KitVector<TaggedByteArray>& keys);
    // How many targets the detector, then the tracker, look for; false when
    // either refuses or lacks its interface.
    bool (*setTargetLimits)(INode* detector, INode* tracker, int32_t count);
    bool (*setDetectorInterval)(INode* detector, float milliseconds);
    bool (*setTrackingMask)(INode* tracker, bool on);
    // The relocator's object-target count (1..2).
    void (*setRelocatorTargets)(INode* relocator, int32_t count);
};
void SetTrackerChainOperations(const TrackerChainOperations* operations);
const TrackerChainOperations* InstalledTrackerChainOperations();

// The settings the tracker passes to its nodes, installed with the node
// classes like the chain operations; each answers false for a node that is
// not of its class.
struct TrackerNodeSettings
{
    // The detector's time slicing and time budget (the nodes' target limits
    // and the tracking mask are chain operations).
    bool (*setDetectorTimeSliced)(INode* detector, bool on);
    bool (*setDetectorBudget)(INode* detector, int32_t milliseconds);
    // The object-tracking controller's map manager: load maps only when
    // their data set asks.
    bool (*setDelayedLoading)(INode* controller, bool on);
};
void SetTrackerNodeSettings(const TrackerNodeSettings* settings);

// Where a tracker's trackables and virtual buttons draw their ids: one
// counter for both kinds, so no id is given twice across them.
class TrackableIdSource
{
public:
    virtual uint32_t nextTrackableId() = 0;
    virtual uint32_t nextVirtualButtonId() = 0;

protected:
    ~TrackableIdSource() = default;
};

class ImageTrackerDataSet
{
public:
    static constexpr int32_t kMaxTrackables = 100;
    struct Answers
    {
        bool load = true;
        bool createTrackable = true;
        bool destroyTrackable = true;
    };
    // kind
    static constexpr int32_t kKindImage = 0;
    static constexpr int32_t kKindObject = 1;
    static constexpr int32_t kKindUnknown = 2;

    ImageTrackerDataSet() = default;
    // Over the graph-side data sets (retained; any may be null, which fails
    // what needs it), for the tracker (may be null) and its slot.
    // Ids come from the source given, else from the tracker, else the
    // process-wide counter.
    ImageTrackerDataSet(IDataSet* detector, IDataSet* tracker, IDataSet* object, ImageTrackerImpl* owner,
                        int32_t slot, TrackableIdSource* ids = nullptr);
    virtual ~ImageTrackerDataSet();

    // ---- over the graph-side data sets
    // Public storage type 0, 1 or 2. Once; a failure unloads all three sides
    // and leaves no trackables.
    bool load(const char* path, int32_t storageType);
    TrackableImpl* getTrackableById(int32_t id) const;
    TrackableImpl* findTrackableByName(const char* name) const;
    TrackableImpl* findTrackableById(int32_t id) const;
    // A run-time image target, from a source while the change right is held.
    bool addUserTarget(const KitString& name, const KitString& identifier, const float size[2],
                       const ImageBuffer& image, const ImageBuffer* mask, int32_t trackerParameter,
                       int32_t featureCount, int32_t extractionParameter, bool userDefined);
    // Loaded image targets are refused; a run-time one goes with every
    // trackable of its name on all sides; a multi target with its tracker
    // side entry (its parts stay unlisted).
    bool destroy(TrackableImpl* trackable);
    bool hasReachedTrackableLimit() const;
    bool beginChange();
    void endChange();
    bool activate();
    void deactivate();
    bool isChanged() const { return m_NeedsIndexRebuild; }
    bool rebuildDetectorIndex();
    bool unlistTrackable(TrackableImpl* trackable);
    bool relistTrackable(TrackableImpl* trackable);
    bool isListed(const TrackableImpl* trackable) const;
    // The tracker's hooks after activating and before deactivating it.
    void onActivated();
    void onDeactivated();
    static bool dataFilesExist(const char* path, int32_t storageType);
    ImageTrackerImpl* tracker() const { return m_Owner; }
    int32_t slot() const { return m_Slot; }
    int32_t kind() const { return m_Kind; }
    bool graphSided() const { return m_DetectorSet != nullptr && m_TrackerSet != nullptr; }
    int32_t nextTrackableId();
    int32_t nextVirtualButtonId();
    int32_t allTrackableCount() const { return static_cast<int32_t>(m_All.size()); }

    // ---- the least form (no graph-side data sets)
    ImageTrackerDataSet(const ImageTrackerDataSet&) = delete;
    ImageTrackerDataSet& operator=(const ImageTrackerDataSet&) = delete;

    // The path and its public storage type are kept. False without verified
    // files, for a second file, a refusal or a failure above. Over the
    // graph-side data sets: their load of the path (which checks the files
    // itself).
    virtual bool load(const char* path, int32_t storageType, const DataSetFiles& files);
    int32_t getNumTrackables() const { return static_cast<int32_t>(m_Trackables.size()); }
    TrackableImpl* getTrackable(int32_t index) const;
    // Takes the trackable; false (and deleted) once the limit is reached.
    bool addTrackable(TrackableImpl* trackable);
    // A new listed image target of the source's name and size; null for a
    // null source, at the limit or when refused. Over the graph-side data
    // sets: under the change right the source makes it (through
    // addUserTarget); an object-target data set refuses.
    virtual TrackableImpl* createTrackable(const TrackableSourceImpl* source);
    // The same for a cloud search result's source: over the sides the
    // source makes the target; the least form makes one of the result's
    // name and width (height from its image) with the source's cloud record
    // and meta data; null without an image.
    TrackableImpl* createTrackable(const CloudTrackableSource* source);
    // A new multi target of the name, or null at the limit.
    virtual MultiTargetImpl* createMultiTarget(const char* name);
    // Deletes one of its listed trackables; false for any other. Over the
    // graph-side data sets: destroy.
    virtual bool destroyTrackable(TrackableImpl* trackable);
    bool limitReached() const
    {
        return graphSided() ? hasReachedTrackableLimit()
                            : m_Full || m_Loaded || getNumTrackables() >= kMaxTrackables;
    }
    IDataSet* detectorSet() const { return m_DetectorSet.get(); }
    IDataSet* trackerSet() const { return m_TrackerSet.get(); }
    IDataSet* objectSet() const { return m_ObjectSet.get(); }
    void setFull(bool full) { m_Full = full; }
    bool isLoaded() const { return m_Loaded; }
    bool isActive() const { return m_Active; }
    void setActive(bool active) { m_Active = active; }
    const KitString& loadedPath() const { return m_Path; }
    int32_t loadedStorageType() const { return m_StorageType; }

    Answers answers;

private:
    bool loadSides(const StoragePath& description);
    // A source's create operation under the change right (null when it is
    // refused, at the limit, or for an object-target data set).
    template<class Source>
    TrackableImpl* createOverSides(const Source& source);
    void unloadAll();
    void removeFromLists(TrackableImpl* trackable);

    KitVector<TrackableImpl*> m_Trackables;  // listed
    KitVector<TrackableImpl*> m_Parts;       // least form: parts, unlisted
    KitVector<TrackableImpl*> m_All;         // over the sides: every one, owned
    SmartPtr<IDataSet> m_DetectorSet;
    SmartPtr<IDataSet> m_TrackerSet;
    SmartPtr<IDataSet> m_ObjectSet;
    ImageTrackerImpl* m_Owner = nullptr;
    TrackableIdSource* m_Ids = nullptr;
    int32_t m_Slot = 0;
    int32_t m_Kind = kKindUnknown;
    int32_t m_ActiveCount = 0;  // under m_ChangeLock
    bool m_Changing = false;    // under m_ChangeLock
    mutable KitMutex m_ChangeLock;
    bool m_NeedsIndexRebuild = false;
    KitString m_Path;
    int32_t m_StorageType = -1;
    bool m_Full = false;
    bool m_Loaded = false;
    bool m_Active = false;
};

// ---- result attributes ------------------------------------------------------------

struct VirtualButtonRecord
{
    int32_t id;
    bool pressed;
};

// What the image tracker reports per tracked trackable and frame. Each kind
// is an interface ("<Kind>Result", then "Result") that the public layer reads
// and an implementation ("<Kind>ResultImpl") that the tracker takes from its
// pools and fills before publishing. The fields are the implementation's and
// are written only by the producer before the frame is handed on.

// What image, multi and cylinder results answer alike.
template<class Base>
class TrackedPoseResult : public Base
{
public:
    using Base::Base;
    virtual int32_t getTrackableId() const = 0;
    virtual Matrix34F getPose() const = 0;
    // 0: from the target's own pose; 1: from extended tracking.
    virtual uint8_t getStatus() const = 0;
};

// The fields behind those answers (id -1 and status 0 until filled).
template<class Interface>
class TrackedPoseFields : public Interface
{
public:
    using Interface::Interface;
    int32_t getTrackableId() const override { return trackableId; }
    Matrix34F getPose() const override { return pose; }
    uint8_t getStatus() const override { return status; }

    int32_t trackableId = -1;
    Matrix34F pose{};
    uint8_t status = 0;

protected:
    void resetFields()
    {
        trackableId = -1;
        status = 0;
    }
};

class ImageTargetResult : public TrackedPoseResult<Internal::Result>
{
    VRIX_TYPE(ImageTargetResult, Internal::Result)

public:
    using TrackedPoseResult::TrackedPoseResult;
    virtual int32_t getNumVirtualButtonResults() const = 0;
    // Null when index is negative or not below the count.
    virtual const VirtualButtonRecord* getVirtualButtonResult(int32_t index) const = 0;
};

class ImageTargetResultImpl final : public TrackedPoseFields<ImageTargetResult>
{
    VRIX_TYPE(ImageTargetResultImpl, ImageTargetResult)

public:
    using TrackedPoseFields::TrackedPoseFields;
    // Id -1, status 0, no button results (their storage stays).
    void reset() override;
    int32_t getNumVirtualButtonResults() const override { return static_cast<int32_t>(buttonResults.size()); }
    const VirtualButtonRecord* getVirtualButtonResult(int32_t index) const override
    {
        return index >= 0 && index < getNumVirtualButtonResults() ? &buttonResults[static_cast<uint64_t>(index)]
                                                                  : nullptr;
    }
    VirtualButtonRecord* getVirtualButtonResult(int32_t index)
    {
        return index >= 0 && index < getNumVirtualButtonResults() ? &buttonResults[static_cast<uint64_t>(index)]
                                                                  : nullptr;
    }
    // A new entry {0, not pressed} for the tracker to fill; the list takes
    // 16 entries at first and doubles when full. Null when storage fails.
    VirtualButtonRecord* appendVirtualButtonResult();

    KitVector<VirtualButtonRecord> buttonResults;
};

class MultiTargetResult : public TrackedPoseResult<Internal::Result>
{
    VRIX_TYPE(MultiTargetResult, Internal::Result)

public:
    using TrackedPoseResult::TrackedPoseResult;
};

class MultiTargetResultImpl final : public TrackedPoseFields<MultiTargetResult>
{
    VRIX_TYPE(MultiTargetResultImpl, MultiTargetResult)

public:
    using TrackedPoseFields::TrackedPoseFields;
    // Id -1, status 0.
    void reset() override;
};

class CylinderTargetResult : public TrackedPoseResult<Internal::Result>
{
    VRIX_TYPE(CylinderTargetResult, Internal::Result)

public:
    using TrackedPoseResult::TrackedPoseResult;
};

class CylinderTargetResultImpl final : public TrackedPoseFields<CylinderTargetResult>
{
    VRIX_TYPE(CylinderTargetResultImpl, CylinderTargetResult)

public:
    using TrackedPoseFields::TrackedPoseFields;
    // Id -1, status 0.
    void reset() override;
};

// An object target's result: no status (object results are never extended).
class RigidBodyTargetResult : public Internal::Result
{
    VRIX_TYPE(RigidBodyTargetResult, Internal::Result)

public:
    using Internal::Result::Result;
    virtual int32_t getTrackableId() const = 0;
    virtual Matrix34F getPose() const = 0;
};

class RigidBodyTargetResultImpl final : public RigidBodyTargetResult
{
    VRIX_TYPE(RigidBodyTargetResultImpl, RigidBodyTargetResult)

public:
    using RigidBodyTargetResult::RigidBodyTargetResult;
    // Id -1.
    void reset() override;
    int32_t getTrackableId() const override { return trackableId; }
    Matrix34F getPose() const override { return pose; }

    int32_t trackableId = -1;
    Matrix34F pose{};
};

// The image tracker's data sets by slot and which of them are active, each
// operation under the table's lock (a leaf). Entries are the table's; the
// data sets are not.
class DataSetTable
{
public:
    DataSetTable() = default;
    ~DataSetTable() { destroy(); }
    DataSetTable(const DataSetTable&) = delete;
    DataSetTable& operator=(const DataSetTable&) = delete;

    // Grows to slot + 1; an occupied slot is kept.
    void registerDataSet(int32_t slot, ImageTrackerDataSet* dataSet);
    void unregisterDataSet(int32_t slot);
    ImageTrackerDataSet* get(int32_t slot) const;
    bool isActive(int32_t slot) const;
    // False for a slot outside or empty; the active list stays sorted by
    // address, one copy each.
    bool setActive(int32_t slot, bool active);
    // The first hit over the slots in order (activeOnly skips inactive
    // ones; includeParts searches every trackable, else the listed ones).
    TrackableImpl* findTrackable(int32_t id, bool activeOnly, bool includeParts, int32_t* outSlot) const;
    KitVector<ImageTrackerDataSet*> activeDataSets() const;
    uint64_t activeCount() const;
    void destroy();

private:
    struct Entry
    {
        ImageTrackerDataSet* dataSet;
        bool active;
    };
    mutable KitMutex m_Lock;
    KitVector<Entry*> m_Entries;
    KitVector<ImageTrackerDataSet*> m_Active;
};

// The tracker's chain behind the camera: fourteen slots, each a lease on
// a shared node of the graph with the client id the lease knows this tracker
// by. attach acquires them in its own order (each behind the ones before, so
// an empty graph gets one chain along output 0), wires them, and the tracker
// enables, starts, stops and disables them for its client only; another
// tracker sharing a node keeps it running.
//
// Locks, in the order they are taken: the frame lock (every data-set
// operation and the frame's collection, so a data set never changes in the
// middle of one), the main lock (start, stop, resetExtendedTracking), the
// image manager's entry lock, the object manager's entry lock, a manager's
// own lock, then the suspended nodes' processing locks in the suspend order
// below, then the leaves: a data set's change lock, the data-set table's
// lock, the pool lock. The camera
// context's flags lock comes before the frame lock (it is held through a
// collection); the tracker registry's lock before everything here.
class ImageTrackerImpl : public Internal::TrackerImpl, public TrackableIdSource
{
    VRIX_TYPE(ImageTrackerImpl, Internal::TrackerImpl)

public:
    struct Answers
    {
        bool start = true;
        bool activate = true;
        bool deactivate = true;
    };

    // The slots, in the order they are kept.
    enum NodeSlotIndex : int32_t
    {
        kSlotMotionModel,
        kSlotDetector,
        kSlotTracker,
        kSlotPlaneFinder,
        kSlotVisualSearch,
        kSlotSlamTracker,
        kSlotSlamMapper,
        kSlotRelocator,
        kSlotSlamController,
        kSlotExtendedTracker,
        kSlotExtendedSecondTracker,
        kSlotExtendedMapper,
        kSlotExtendedRelocator,
        kSlotExtendedController,
        // The default chain's coupler: it grows extended tracking's map from
        // the target's poses.
        kSlotSlamCoupler,
        kSlotCount
    };
    using NodeSlot = LeasedNode;
    // The node type of a slot.
    static const char* SlotType(int32_t slot);
    // The name of the SLAM map extended tracking works on.
    static const char* ExtendedTrackingMapName() { return "OTT_Map_d287e25ac30f458a89ed7f160622d3dc"; }

    // Out of line: the members' graph references need the graph's class.
    ImageTrackerImpl();
    ~ImageTrackerImpl() override;
    // Over the chain: under the main lock, the motion model, the detector
    // and the tracker started for this client, the default SLAM chain only
    // while a target uses extended tracking (with its map activated), then
    // the extended-tracking chain; false when one refuses (the nodes
    // started so far stay started until stop). The plane finder is the
    // image-target builder's to start.
    bool start() override;
    // The extended-tracking map deactivated, every slot but the
    // cloud-recognition node's stopped for this client.
    void stop() override;
    // The tracker's node classes when they are installed (SetTrackerNodeTypes).
    int32_t nodeTypeCount() override;
    NodeFactory* nodeType(int32_t index) override;
    // The mapper's map information attribute.
    int32_t attributeTypeCount() override { return 1; }
    AttributeFactory* attributeType(int32_t index) override;
    // Behind the camera, with the classes installed: all fourteen slots
    // acquired through the leases (shared or made), the nodes told the
    // camera's name, the detector paired with the tracker, the map managers
    // given their mappers, relocators and trackers; false when a slot stays
    // empty (a class the graph lacks) or a step refuses (the leases stay
    // until detach). Without the classes and their chain operations, a
    // graph, a camera or leases: true, and the least form stays.
    bool attach(NodeGraph* graph, INode* camera, NodeHandleManager* leases) override;
    // The detector unpaired, every lease released (the nodes leave the
    // chain when no other tracker holds them), the client ids forgotten.
    void detach() override;
    void setCameraNode(INode* camera) override;
    void beforeSiblingAttach() override;
    // Over the chain: the detector, the tracker, the plane finder and, once
    // both SLAM contexts are prepared, the default SLAM nodes enabled for
    // this client (the detector then on its own worker), the relocators'
    // workers by their off switch, the tracker's time budget off and count
    // limit 2, the map managers given the graph and the extended-tracking
    // map made. Least form: true.
    bool initialise() override;
    // The pools emptied; the detector's and relocators' workers cut short,
    // waited for and stopped; the extended-tracking map destroyed while the
    // default mapper runs for this client; both mappers' workers stopped;
    // every enabled slot disabled.
    void deinitialise() override;
    // Under the frame lock: the results of the frame come with the frame
    // results' collection; until then nothing is collected.
    void collectFrameResults(AttributeStore& store, KitVector<SmartPtr<Internal::Result>>& results,
                             KitTimestamp frameTime) override;
    // Each camera-based node takes up the calibration published for its
    // camera, the record's sizes, and the camera is asked for the image
    // formats it needs.
    void onCameraChanged(const CameraModeView* record) override;
    // The render notifications go on to the finder's scan line while the
    // finder is initialised (rendering thread).
    void onSurfaceCreated() override;
    void onVideoBackgroundRendered(const State& state, const int32_t (&surface)[2], const int32_t (&image)[2],
                                   const BackgroundConfig& config) override;
    void onVideoBackgroundBound(const State& state, const int32_t (&surface)[2], const int32_t (&image)[2]) override;
    void onRenderSurface(const int32_t (&surface)[2], const int32_t (&image)[2]) override;
    const NodeSlot& nodeSlot(int32_t slot) const { return m_Slots[slot]; }
    INode* slotNode(int32_t slot) const;
    INode* cameraNode() const { return m_Camera.get(); }
    bool isAttached() const { return m_Slots[kSlotDetector].lease.get() != nullptr; }
    bool isStarted() const { return m_Started.load(std::memory_order_acquire); }
    // Extended tracking of a trackable by id (least form: the ids are
    // recorded; a start is answered as set, a stop of an id not started
    // is false).
    bool startExtendedTracking(int32_t trackableId, bool userDefined);
    bool stopExtendedTracking(int32_t trackableId, bool userDefined);
    bool isExtendedTracked(int32_t trackableId) const;
    // Ids whose start is refused (tests).
    KitVector<int32_t> refusedExtendedTracking;
    // The tracker nodes whose data sets make this tracker's: the detector,
    // the natural-feature tracker and the object-tracking controller, each
    // with ITracker (retained). With all three, data sets are made over
    // their graph-side data sets, one slot each, and activated in the
    // nodes while they are held still; without, in the least form. False
    // for a missing node or one without ITracker, and while data sets of
    // the nodes attached before exist. attach sets them from its slots.
    bool attachTrackerNodes(INode* detector, INode* tracker, INode* controller);
    bool hasTrackerNodes() const { return m_DetectorNode.get() != nullptr; }
    // The six data-set operations, each under the frame lock.
    ImageTrackerDataSet* createDataSet();
    bool destroyDataSet(ImageTrackerDataSet* dataSet);
    bool activateDataSet(ImageTrackerDataSet* dataSet);
    bool deactivateDataSet(ImageTrackerDataSet* dataSet);
    // Null for a negative index or one not below the count.
    ImageTrackerDataSet* getActiveDataSet(int32_t index);
    int32_t getActiveDataSetCount();
    // The extended-tracking controller's delayed loading of object maps;
    // false when the chain has no controller object. Least form: true.
    bool setSlamMapFlag(bool on);
    bool setDelayedLoading(bool on) { return setSlamMapFlag(on); }
    bool setMaxSimultaneousImageTargets(int32_t count);
    bool setMaxSimultaneousObjectTargets(int32_t count);
    // The detector's time slicing and budget; false without a detector of
    // the detector's class (or its settings installed).
    bool setDetectorTimeSliced(bool on);
    bool setDetectorBudget(int32_t milliseconds);
    bool persistExtendedTracking(bool on);
    // Refused while running; else every stored pose and current target
    // forgotten and the extended-tracking map reset (under the main lock).
    bool resetExtendedTracking();
    // How often extended tracking was reset, by request or by the frame's
    // own check (under the main lock).
    int32_t extendedTrackingResetCount();
    // Made on first request over the plane finder's slot (its lease and
    // client id); the tracker's until it goes.
    ImageTargetBuilder* getImageTargetBuilder();
    ImageTargetBuilder* imageTargetBuilder() { return getImageTargetBuilder(); }
    // The tracker's own cloud-recognition control, made with it.
    TargetFinder* getTargetFinder() { return &m_CloudFinder; }

    // Trackables and virtual buttons draw from one counter (from 0, again
    // after deinitialise).
    uint32_t nextTrackableId() override;
    uint32_t nextVirtualButtonId() override;
    // Gives data-set slot numbers (not owned); without one no graph-side
    // data set is made.
    void setIdAllocator(KitIdPool* ids) override { m_IdAllocator = ids; }
    KitIdPool* idAllocator() const { return m_IdAllocator; }
    // The cloud-recognition client, set by whoever makes one (not owned);
    // once attached, the chain's cloud-recognition node's unless one was
    // set before; null while there is none.
    CloudRecoRecorder* targetFinder() const { return m_Finder; }
    void setTargetFinder(CloudRecoRecorder* finder) { m_Finder = finder; }

    // The result pools: the last pooled result of the kind (taken under the
    // pool lock), or a new one.
    SmartPtr<ImageTargetResultImpl> takeImageTargetResult();
    SmartPtr<MultiTargetResultImpl> takeMultiTargetResult();
    SmartPtr<CylinderTargetResultImpl> takeCylinderTargetResult();
    SmartPtr<RigidBodyTargetResultImpl> takeRigidBodyTargetResult();
    // A result of one of the four implementation classes is reset and pooled
    // (true); any other is not taken (false: the frame destroys it).
    bool reclaimResult(Internal::Result* result) override;
    uint64_t pooledResultCount() const;

    // The button states of the frame into an image target's result, one
    // entry per button of its trackable in button order (pressed when a
    // "VirtualButtonTracker" boolean of the button's name and the frame's
    // data time says so); answers the number of buttons (0 for a trackable
    // that is not an image target).
    int32_t applyVirtualButtonStates(ImageTargetResultImpl& result, AttributeStore& store, KitTimestamp time);
    // The edit bracket of a button's tracker-side data: the tracker node held
    // between two items, the active data sets taken out of it, the edit, the
    // data sets given back, the node let go (on every path that held it).
    void suspendNaturalFeatureTracking();
    bool withdrawActiveTrackerDataSets();
    bool restoreActiveTrackerDataSets();
    void resumeNaturalFeatureTracking();
    // The bracket around an edit: false when a data set could not be taken
    // out (the edit is not made) or given back, else the edit's answer.
    // Without tracker nodes the edit runs alone.
    template<class Edit>
    bool editTrackerData(Edit&& edit)
    {
        if (!hasTrackerNodes())
            return edit();
        suspendNaturalFeatureTracking();
        bool done = withdrawActiveTrackerDataSets();
        if (done)
            done = edit();
        // What was taken out goes back, also after a failed withdrawal.
        const bool restored = restoreActiveTrackerDataSets();
        resumeNaturalFeatureTracking();
        return done && restored;
    }

    // ---- frame results and extended tracking
    void setUsageEventQueue(UsageEventSink* queue) override;
    ExtendedTrackingManager& imageManager() { return m_ImageManager; }
    ExtendedTrackingManager& objectManager() { return m_ObjectManager; }
    // The processor count ("arignp" at construction; null: not known).
    using ProcessorCountFunction = int (*)();
    void setProcessorCount(ProcessorCountFunction count) { m_ProcessorCount = count; }
    // How often an extended-tracked target's pose is published, in missed frames.
    static constexpr int32_t kPosePublishingPeriod = 30;

    int32_t maxImageTargets() const { return m_MaxImageTargets; }
    int32_t maxObjectTargets() const { return m_MaxObjectTargets; }
    int32_t dataSetCount() const { return static_cast<int32_t>(m_DataSets.size()); }

    Answers answers;

private:
    // The graph-side paths of activation and deactivation.
    bool activateOverNodes(ImageTrackerDataSet* dataSet);
    bool deactivateOverNodes(ImageTrackerDataSet* dataSet);
    // The suspended set, in locking order: the detector, the tracker, the
    // extended-tracking controller, its two trackers, its relocator and the
    // cloud-recognition node (those the chain holds); then those that may
    // be inside an item are waited for (the cloud-recognition node only
    // when waitForSearch).
    void suspendNodes(bool waitForSearch);
    void resumeNodes();
    bool setCameraNames(const KitString& name);
    // Lease operations for this tracker's client; false for an empty slot.
    bool enableSlot(int32_t slot) { return m_Slots[slot].startTracking(); }
    bool disableSlot(int32_t slot) { return m_Slots[slot].stopTracking(); }
    bool startSlot(int32_t slot) { return m_Slots[slot].activate(); }
    bool stopSlot(int32_t slot) { return m_Slots[slot].deactivate(); }
    // The default SLAM chain for the context "default" (false for any
    // other): stopped while no target uses extended tracking, else started
    // while the tracker runs (false when it does not).
    bool applyDefaultSlamState(const char* context);
    bool hasExtendedTargets() const { return !m_ExtendedTracked.empty(); }
    void releaseSlots();

    KitVector<ImageTrackerDataSet*> m_DataSets;
    SmartPtr<INode> m_DetectorNode;
    SmartPtr<INode> m_TrackerNode;
    SmartPtr<INode> m_ControllerNode;
    NodeSlot m_Slots[kSlotCount];
    SmartPtr<INode> m_Camera;
    SmartPtr<NodeGraph> m_Graph;
    // The graph-side data sets by slot (slot numbers from 1, the lowest free
    // one reused after a destruction).
    DataSetTable m_Table;
    ImageTargetBuilder* m_Builder = nullptr;  // owned, made on first request
    TargetFinder m_CloudFinder;
    KitIdPool* m_IdAllocator = nullptr;
    KitMutex m_IdLock;
    uint32_t m_IdCounter = 0;  // under m_IdLock
    CloudRecoRecorder* m_Finder = nullptr;
    bool m_FinderFromChain = false;  // m_Finder is the chain's node's client
    std::atomic<bool> m_Started{false};  // written under the main lock
    bool m_DelayedLoading = false;
    bool m_PersistExtendedTracking = false;
    int32_t m_MaxImageTargets = 1;
    int32_t m_MaxObjectTargets = 1;
    int32_t m_ExtendedTrackingResets = 0;
    KitVector<int32_t> m_ExtendedTracked;
    KitMutex m_FrameLock;
    KitMutex m_MainLock;
    // Lock order: a frame pool's lock (which recycles frames into
    // reclaimResult), then the pool lock, a leaf.
    mutable KitMutex m_PoolLock;
    KitVector<SmartPtr<ImageTargetResultImpl>> m_ImageResults;
    KitVector<SmartPtr<MultiTargetResultImpl>> m_MultiResults;
    KitVector<SmartPtr<CylinderTargetResultImpl>> m_CylinderResults;
    KitVector<SmartPtr<RigidBodyTargetResultImpl>> m_RigidBodyResults;
    // The tracker-side data sets the edit bracket took out (application
    // thread only).
    KitVector<SmartPtr<IDataSet>> m_Withdrawn;

    // ---- frame results (ImageTrackerResults.cpp), under the frame lock
    struct SeenObjectTarget
    {
        KitString name;
        bool seen;
    };
    struct FrameContext;
    void refineResult(FrameContext& frame, const FrameResultReference& result, Matrix34F& pose);
    bool emitResult(FrameContext& frame, const AttributePose* attribute, const Matrix34F& pose, int32_t id,
                    bool extended, int32_t missed, const KitByteArray* key);
    int32_t emitExtendedResults(FrameContext& frame, ExtendedTrackingManager& manager);
    void publishPose(const char* name, const Matrix34F& pose, const KitByteArray* key, AttributeStore& store);
    void resultsOfKind(bool objects, KitVector<FrameResultReference>& out);
    void updateDetectorLimits();
    void updateDetectorInterval(int32_t count);
    bool resetExtendedTrackingHeld();
    bool updateTrackerMode();
    void applyExtendedMapTargets();
    bool usesDefaultSlamChain() const;
    TrackableImpl* trackableOf(int32_t id, bool activeOnly, bool includeParts, int32_t* slot = nullptr) const;

    // Lock order (beside the frame and main locks above): the image
    // manager's entry lock, then the object manager's, then a manager's
    // own lock.
    ExtendedTrackingManager m_ImageManager;
    ExtendedTrackingManager m_ObjectManager;
    ProcessorCountFunction m_ProcessorCount = nullptr;
    SmartPtr<UsageEventSink> m_UsageEvents;
    KitVector<FrameResultReference> m_FrameResults;
    KitVector<FrameResultReference> m_KindResults;
    SmartPtr<AttributeList> m_FramePoses;
    const AttributePose* m_MapResult = nullptr;
    KitVector<SeenObjectTarget> m_SeenObjects;  // by name
    KitVector<ImageFormatRecord> m_Formats;
    KitByteArray m_PublishKey;
    SmartPtr<AttributeList> m_FrameButtons;  // the frame's booleans, queried on first use
    // applyVirtualButtonStates over the frame's boolean attributes (of the
    // frame's data time).
    int32_t applyButtonStates(ImageTargetResultImpl& result, const AttributeList& booleans);
};

// The kind the object tracker expects ("ImageTracker"), and its bridge.
class ImageTracker : public Internal::Tracker
{
    VRIX_TYPE(ImageTracker, Internal::Tracker)

public:
    using Tracker::Tracker;
};

// The object tracker's operations, each forwarded to the implementation;
// without one they answer null, false or 0.
class ImageTrackerBridge : public ImageTracker
{
    VRIX_TYPE(ImageTrackerBridge, ImageTracker)

public:
    explicit ImageTrackerBridge(ImageTrackerImpl* impl) : ImageTracker(impl) {}
    ImageTrackerImpl* tracker() const { return static_cast<ImageTrackerImpl*>(m_Impl); }

    virtual ImageTrackerDataSet* createDataSet();
    virtual bool destroyDataSet(ImageTrackerDataSet* dataSet);
    virtual bool activateDataSet(ImageTrackerDataSet* dataSet);
    virtual bool deactivateDataSet(ImageTrackerDataSet* dataSet);
    virtual ImageTrackerDataSet* getActiveDataSet(int32_t index);
    virtual int32_t getActiveDataSetCount();
    virtual bool setSlamMapFlag(bool on);
    virtual bool setMaxSimultaneousImageTargets(int32_t count);
    virtual bool setMaxSimultaneousObjectTargets(int32_t count);
    virtual bool setDetectorTimeSliced(bool on);
    virtual bool setDetectorBudget(int32_t milliseconds);
    virtual ImageTargetBuilder* getImageTargetBuilder();
    virtual TargetFinder* getTargetFinder();
    virtual bool persistExtendedTracking(bool on);
    virtual bool resetExtendedTracking();
};

// "ImageTracker": a bridge over a new implementation.
Internal::TrackerFactory* MakeImageTrackerFactory();

}
