#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SortedStringMap.h"
#include "Tracking/Graph/BaseDataSet.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Graph/TargetHandles.h"
#include "Tracking/Graph/VisionInput.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMTracking/CameraSetup.h"
#include "Tracking/SLAMTracking/ControllerRecords.h"
#include "Tracking/SLAMTracking/MapTracking/MapLineTracker.h"

// The SLAM tracking nodes as the image tracker acquires and drives them:
// the SLAM tracker, which tracks the camera against the active map through
// its tracking core, and, in their least form, the relocaliser, coupler and
// controller node types with their interfaces and switches, a map manager
// that records the maps it is asked for and their states, and the
// controller's object-tracking data sets, which list the description's
// object targets. The SLAM areas grow the least forms in place.
namespace VRIX
{
class NodeFactory;
class StoragePath;

// What the SLAM tracker and the coupler offer the trackers that drive them:
// the keys of the trackables under extended tracking, then the values their
// tracking core (or coupling core) works from. Operations answering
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

// The values the coupling core is handed through ISLAMTracker. The single
// values are atomic (set from the driving tracker's thread, read by the
// node's worker); the lists, identity and pose sit under the lock, a leaf.
struct SLAMTrackingInputs
{
    std::atomic<bool> switchOn{false};
    std::atomic<int32_t> request{0};
    std::atomic<uint32_t> mapHandle{0};
    std::atomic<int32_t> state{0};
    // Raised after every change but the request, so a reader copies the
    // values only when they changed.
    std::atomic<uint64_t> revision{0};
    mutable KitMutex lock;
    KitVector<KitByteArray> arrays;
    KitVector<KitString> strings;
    KitByteArray identity;  // the coupler's
    int32_t identityTag = 0;
    KitString identityText;
    KitString identityName;
    float pose[12] = {};
};

class AttributeList;
class AttributePose;
class CameraFrameData;
class SharedImage;
class SLAMMapper;
class SLAMTrackingCore;
struct TargetPoseRecord;

// The SLAM tracker's IRenderer: the render calls recorded (begin, the two
// rectangles, draw only once begun since the last draw) and forwarded to
// the node's render hooks.
class SLAMTrackerRenderer : public IRenderer
{
public:
    virtual void begin(void* argument) = 0;
    virtual void setFirstRect(int32_t a, int32_t b, int32_t c, int32_t d) = 0;
    virtual void setSecondRect(int32_t a, int32_t b, int32_t c, int32_t d) = 0;
    // False unless begun since the last draw.
    virtual bool draw() = 0;
    virtual void idle() = 0;
    virtual void finish() = 0;
    virtual void releaseResources() = 0;

    bool prepared() const { return m_Prepared; }
    bool firstRectSet() const { return m_FirstRectSet; }
    bool secondRectSet() const { return m_SecondRectSet; }
    const int32_t* firstRect() const { return m_FirstRect; }
    const int32_t* secondRect() const { return m_SecondRect; }

protected:
    SLAMTrackerRenderer(KitRefCounted* owner, const InterfaceTable& table) : IRenderer(owner, table) {}
    bool m_Prepared = false;
    bool m_FirstRectSet = false;
    bool m_SecondRectSet = false;
    int32_t m_FirstRect[4] = {};
    int32_t m_SecondRect[4] = {};
};

// The dataflow node that tracks the camera against the active SLAM map:
// each frame it takes the newest grey "camera-image" of its camera source
// from the graph's store with the frame's optional inputs (depth and colour
// images, a target tracker's pose with its correspondences, a prior pose
// and gravity), hands them to its tracking core, and publishes the poses
// the core produced as AttributePose attributes named after the map (and
// "SLAMInit" while the map is being initialised); it passes the core's pose
// corrections to the graph's motion models. The core attaches to the
// graph's SLAMMapper node, whose back end holds the maps.
//
// Threads: process runs on the node's worker (or the thread draining its
// link) and takes no lock for its step. The adapters run on their callers'
// threads: the camera's name, calibration and requested size go to the
// camera setup (CameraSetup.h, its own leaf lock), and the next step adopts them
// before it reads its frame (the step in progress keeps what it had); the
// ISLAMTracker operations go to the core's shared values (its own leaf
// lock). m_Lock, a leaf, guards the extended-tracking keys.
class SLAMTracker : public BaseNode
{
    VRIX_TYPE(SLAMTracker, BaseNode)

public:
    // The third name of the tracking poses.
    static constexpr char kPoseNote[] = "SLAMTracker";
    // The pose the core publishes while it initialises the map.
    static constexpr char kInitPoseName[] = "SLAMInit";

    SLAMTracker();
    ~SLAMTracker() override;
    bool configure(const XmlElement*) override { return true; }
    // Joining its first graph, the node looks its group's holder up and
    // starts its core on it (initialize).
    bool attachToGraph(NodeGraph* graph, const char* group) override;
    void process() override;

    bool initialize();
    // The graph's SLAMMapper for the core: the only one, else the only one
    // of this node's group, else the first of the group that is not paused
    // and takes the attachment.
    bool attachMapper();
    // Any thread. The calibration given (null: the camera's, read from the
    // graph), the requested size cleared; false, nothing changed, when none
    // can be had.
    bool updateCalibration(const CameraCalibration* calibration);
    // The setup's calibration fitted to the requested size, the frame data
    // configured for it and the core given it (the worker's, at a step's
    // start); false when the size does not fit.
    bool applyCalibration();
    // Any thread: the requested size (0 x 0: the calibration's); a size whose
    // ratio to the calibration's is not 1 or 2 per side is refused and the
    // previous one stays.
    bool setImageSize(int32_t width, int32_t height);
    void setCameraName(const KitString& name);
    KitString cameraName() const;
    // The one grey format of the working size; false before a calibration.
    bool getImageFormats(KitVector<ImageFormatRecord>& out) const;

    // The flags of a published pose in a core state: 0x1 on the first, 0x4
    // on the second (none in state 6), plus 0x20 in states 2-4, 0x800 in
    // state 5 and 0x80 on the first in state 6.
    static uint32_t poseFlags(int32_t state, bool first);
    void publishInitPose(const char* name, const float pose[12], KitTimestamp t);
    void publishTrackingPoses(const KitString& source, const float tracked[12], const float smoothed[12],
                              KitTimestamp t);
    void correctMotionModels(const float pose[12]);
    SLAMTrackingCore* trackingCore() const { return m_Core.get(); }
    SlamContext* configurationHolder() const { return m_Holder.get(); }
    SLAMMapper* mapperNode() const { return m_MapperNode; }

    // The frame's optional inputs (the worker's).
    bool selectDepthImage(KitTimestamp t);
    bool selectColourImage(KitTimestamp t, AttributeList& images);
    bool collectTargetPose(KitTimestamp t, const KitByteArray* key);
    bool collectTargetCorrespondences();
    bool collectPeerCorrespondences();
    // Whether a coupler of this node's group starts an empty map at the
    // target's pose (coupling on, with 3-D features): the map's start is
    // then the coupler's, not this tracker's.
    bool couplerStartsMap();
    bool collectPriorPose(KitTimestamp since, float out[12]);
    bool readGravity();
    // The correspondences of the record closer to their projection under
    // its pose than 1.5 pixels of the focal length.
    static uint64_t countTargetInliers(const TargetPoseRecord& record, float focalX);
    SharedImage* depthImage() const { return m_DepthImage.get(); }
    SharedImage* colourImage() const { return m_ColourImage.get(); }
    const TargetPoseRecord& targetPose() const { return *m_TargetPose; }
    TargetPoseRecord& targetPose() { return *m_TargetPose; }
    const float* gravity() const { return m_Gravity; }
    KitTimestamp lastFrameTime() const { return m_LastFrameTime; }
    // The worker's: the frame data as configured and the calibration in use.
    const CameraFrameData& frameData() const { return *m_FrameData; }
    const CameraCalibration& workingCalibration() const { return m_Camera.working; }

    // What ITracker and IRenderer reach.
    bool isTrackerReady() { return true; }
    void prepareRender(void*, void*) {}
    bool render(bool, const int32_t*, bool, const int32_t*) { return true; }
    void finishRender() {}
    void releaseRender() {}

    void setExtendedTargets(const KitVector<TaggedByteArray>& keys);
    KitVector<TaggedByteArray> extendedTargets() const;

private:
    class TrackerFace;
    class RendererFace;
    class SlamFace;

    // One frame (process marks the store seen after it).
    void step();
    // The setup's changes since the last adoption, for this step.
    bool adoptSetup();
    bool giveCalibration(const CameraCalibration& calibration);
    bool takeMapper(INode* candidate);

    TrackerFace* m_TrackerFace;
    RendererFace* m_RendererFace;
    VisionTrackerFace<SLAMTracker>* m_VisionFace;
    SlamFace* m_SlamFace;
    SLAMGroupHolder m_Holder;
    std::unique_ptr<SLAMTrackingCore> m_Core;
    SLAMMapper* m_MapperNode = nullptr;
    SmartPtr<INode> m_NftTracker;  // the graph's first "DuridazAZO5", once found
    bool m_NftRequestPending = false;

    // The worker's copy of the camera setup, adopted between frames.
    CameraInUse m_Camera;
    CameraSetup m_Setup;  // the adapters' (its own leaf lock)

    KitTimestamp m_LastFrameTime;
    KitTimestamp m_LastDepthTime;
    std::unique_ptr<CameraFrameData> m_FrameData;
    KitVector<SmartPtr<SharedImage>> m_LevelImages;
    SmartPtr<SharedImage> m_DepthImage;
    SmartPtr<SharedImage> m_ColourImage;
    std::unique_ptr<TargetPoseRecord> m_TargetPose;
    float m_Gravity[3] = {0, 0, 0};

    mutable KitMutex m_Lock;  // a leaf: the keys
    KitVector<TaggedByteArray> m_Keys;
};

class MapRelocaliser;
class RelocaliserEngineAdapter;
class SLAMMapStore;

// The relocaliser node: finds the camera again in the saved maps its
// configuration names ("Config" children, each a "file" of a full path;
// "dat" archives, in any case, are object-target map archives read through
// their verified mount) and in the maps the group's mapper hands it, and
// publishes one pose per map found (named after the map, key the name's
// bytes, flag 0x80, source "Relocator") while fewer of its active maps are
// tracked than the group's limit allows.
//
// Threads: enqueue and collectInputs run on the upstream node's thread,
// process on the node's worker; m_FrameLock is held while the frame is
// converted, while the camera setup changes and for the whole of process,
// so a frame is never converted while it is relocalised. Lock order:
// m_FrameLock -> the engine's database lock, and m_FrameLock -> the
// attribute store's lock (neither is held when m_FrameLock is taken).
class Relocator : public BaseNode
{
    VRIX_TYPE(Relocator, BaseNode)

public:
    static constexpr char kSource[] = "Relocator";
    // The name a result goes under when its map is gone.
    static constexpr char kUnknownMap[] = "SLAMMap";

    Relocator();
    ~Relocator() override;
    // The preparation hook: initialize.
    bool configure(const XmlElement* element) override { return initialize(element); }
    // Joining its first graph, the node looks its group's holder up,
    // and its adapter reads the group's relocalisation switch from then on.
    bool attachToGraph(NodeGraph* graph, const char* group) override;
    SlamContext* configurationHolder() const { return m_Holder.get(); }

    // Loads and activates the maps of the "Config" children in order (maps
    // 0, 1, ... by the entries with a non-empty "file"); false at the first
    // that fails, the maps before it kept. True without an element.
    bool initialize(const XmlElement* element);
    // One map file (an object-target archive for "dat" in any case, else a
    // map data file) read and activated under the handle: the archive's
    // map of the name (null: the file's base name); false when it cannot be
    // read.
    // kind: the map file type (-1: by the extension, as above).
    bool loadMapFile(const StoragePath& path, MapHandle requested, const char* name = nullptr, int32_t kind = -1);
    // Collects the newest frame's inputs first while the worker is idle
    // (never waiting for it), then hands the link on.
    bool enqueue(SourceLink* link) override;
    void collectInputs();
    void process() override;
    // Whether fewer of the active maps than the limit (unsigned) are among
    // the keys of the tracked poses.
    bool needsRelocalisation(const KitVector<KitByteArray>& trackedKeys);
    bool connectToMapper();
    void publishPose(const KitString& mapName, const float pose[12], KitTimestamp t);

    // The camera (IVisionTracker), any thread.
    bool updateCalibration(const CameraCalibration* calibration);
    bool setImageSize(int32_t width, int32_t height);
    void setCameraName(const KitString& name);
    KitString cameraName() const;
    bool getImageFormats(KitVector<ImageFormatRecord>& out) const;
    bool frameReady() const;
    bool mapperConnected() const { return m_MapperConnected; }
    int32_t pyramidLevels() const;

    void setOff(bool off) { m_Off.store(off, std::memory_order_release); }
    bool isOff() const { return m_Off.load(std::memory_order_acquire); }
    void setMode(int32_t mode) { m_Mode.store(mode, std::memory_order_release); }
    int32_t mode() const { return m_Mode.load(std::memory_order_acquire); }
    MapRelocaliser& relocaliser();
    RelocaliserEngineAdapter& adapter() { return *m_Adapter; }
    // The store's maps tell the relocaliser of their changes (once; the
    // store retains it). False for null or a second registration.
    bool registerWith(SLAMMapStore* store);

private:
    bool enabled() const;
    // Whether fewer of the active maps than the limit are tracked.
    bool wantsFrame(uint64_t active, uint64_t tracked);
    // The calibration fitted to the size, the frame data configured and the
    // engine given it; under m_FrameLock.
    bool applyCalibrationLocked();
    bool takeMapper(INode* candidate);

    SLAMGroupHolder m_Holder;
    VisionTrackerFace<Relocator>* m_Camera;
    std::unique_ptr<RelocaliserEngineAdapter> m_Adapter;
    std::atomic<bool> m_Off{false};
    std::atomic<int32_t> m_Mode{0};

    mutable KitMutex m_FrameLock;
    std::unique_ptr<CameraFrameData> m_FrameData;  // under m_FrameLock
    bool m_FrameReady = false;                     // under m_FrameLock
    KitString m_CameraSourceName;                  // under m_FrameLock
    CalibrationInput m_Calibration;                // under m_FrameLock
    int32_t m_PyramidLevels = 4;                   // under m_FrameLock
    KitTimestamp m_LastImageTime;                  // the upstream thread's
    KitVector<TaggedByteArray> m_ActiveKeys;       // the upstream thread's
    bool m_MapperConnected = false;                // the worker's
};

class Coupler;

// Couples the group's SLAM map with the target trackers: once per new
// camera frame it gathers the frame's pyramid, its depth and colour images,
// the accepted target pose (of the image-target tracker "DuridazAZO5", the
// marker tracker or the sensor fusion, else any when no target or marker
// is listed and the process-wide settings allow it), gravity and, with
// target alignment on, the relocaliser's newest pose, hands them to its
// coupling core (which grows the map from the target poses) and, when the
// core filtered the pose (pose registration on), publishes its two filtered
// poses (flags 0x1 and 0x1001, source "SLAMCoupler", named by the map key).
//
// Threads: process runs on the node's worker. The adapters run on their
// callers' threads: the camera goes to the camera setup, the ISLAMTracker
// values to m_Inputs (atomics and its leaf lock); the next step hands both
// to the core before it reads its frame.
class SLAMCoupler : public BaseNode
{
    VRIX_TYPE(SLAMCoupler, BaseNode)

public:
    static constexpr char kSource[] = "SLAMCoupler";

    SLAMCoupler();
    ~SLAMCoupler() override;
    bool configure(const XmlElement*) override { return true; }
    // Joining its first graph, the node looks its group's holder up and
    // makes its core (initialize).
    bool attachToGraph(NodeGraph* graph, const char* group) override;
    SlamContext* configurationHolder() const { return m_Holder.get(); }
    void process() override;
    SLAMTrackingInputs& inputs() { return m_Inputs; }

    bool initialize();
    // Null before initialize.
    Coupler* core() const { return m_Core.get(); }
    bool attachMapper();
    // The frame's inputs (the worker's).
    bool selectDepthImage(AttributeList& frames, KitTimestamp t);
    bool selectColourImage(AttributeList& frames, KitTimestamp t);
    bool applyRelocatorPose();
    bool collectTargetPose(KitTimestamp t, const KitByteArray* previous);
    void publishCoupledPoses(KitTimestamp t);
    SharedImage* depthImage() const { return m_DepthImage.get(); }
    SharedImage* colourImage() const { return m_ColourImage.get(); }
    const TargetPoseRecord& targetPose() const { return *m_TargetPose; }
    const float* gravity() const { return m_GravityValid ? m_Gravity : nullptr; }
    KitTimestamp lastFrameTime() const { return m_LastFrameTime; }

    // The camera (IVisionTracker), any thread.
    bool updateCalibration(const CameraCalibration* calibration);
    bool setImageSize(int32_t width, int32_t height);
    void setCameraName(const KitString& name);
    KitString cameraName() const;
    bool getImageFormats(KitVector<ImageFormatRecord>& out) const;
    // The worker's: the setup's calibration fitted to the requested size,
    // the frame data configured and the core given it.
    bool applyCalibration();
    int32_t pyramidLevels() const { return m_Camera.pyramidLevels; }

    bool isTrackerReady() { return true; }
    void prepareRender(void*, void*) {}
    bool render(bool, const int32_t*, bool, const int32_t*) { return true; }
    void finishRender() {}
    void releaseRender() {}

private:
    class Face;
    class TrackerFace;
    class RendererFace;
    bool adoptSetup();
    bool giveCalibration(const CameraCalibration& calibration);
    // What the adapters handed since the last step, to the core.
    void handOverInputs();
    bool takeMapper(INode* candidate);
    void step();

    SLAMGroupHolder m_Holder;
    TrackerFace* m_TrackerFace;
    VisionTrackerFace<SLAMCoupler>* m_VisionFace;
    Face* m_Face;
    RendererFace* m_RendererFace;
    SLAMTrackingInputs m_Inputs;
    CameraSetup m_Setup;
    std::unique_ptr<Coupler> m_Core;
    SLAMMapper* m_MapperNode = nullptr;

    CameraInUse m_Camera;  // the worker's
    uint64_t m_InputsTaken = 0;
    KitTimestamp m_LastFrameTime;
    std::unique_ptr<CameraFrameData> m_FrameData;
    KitVector<SmartPtr<SharedImage>> m_LevelImages;
    SmartPtr<SharedImage> m_DepthImage;
    SmartPtr<SharedImage> m_ColourImage;
    std::unique_ptr<TargetPoseRecord> m_TargetPose;
    float m_RelocatorPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float m_Gravity[3] = {0, 0, 0};
    bool m_GravityValid = false;
};

class NodeGraph;

class MapCommandListener;
class SLAMMapperBackend;

// A named map of the manager: its map in the mapper's store, its data in
// the relocaliser, the tracker bound or lent to it and its load state.
// Counted: a queued command's listener and a caller of findEntry keep the
// entry they hold whole after the manager's list let go of it. Its fields
// are the manager's, read and written under the manager's registry lock;
// the state alone has a lock of its own (a leaf), so a listener on the
// mapper's thread may set it while an operation waits under that lock.
class MapEntry : public KitRefCounted
{
public:
    // No map content (0), a load queued (1), loaded (2).
    static constexpr int32_t kIdle = 0;
    static constexpr int32_t kLoading = 1;
    static constexpr int32_t kLoaded = 2;

    MapEntry();
    ~MapEntry() override;
    int32_t state() const;
    void setState(int32_t state);

    KitString name;
    // The description the tracker's key and the relocaliser's entry carry.
    KitString targetId;
    KitTimestamp created;
    // The bound (fixed) or lent tracker's node; null: the relocalised map
    // goes to every tracker not lent to another entry.
    SmartPtr<NodeLink> tracker;
    // The tracker was bound when the entry was made and stays bound.
    bool fixedTracker = false;
    bool active = false;
    bool bound = false;  // activated with a tracker to lend
    int32_t resets = 0;
    float scaleFactor = 1.0f;
    bool enabled = false;
    bool held = false;
    bool awaiting = false;  // loaded, awaiting the relocaliser's pose
    int32_t touches = 0;
    int32_t relocalisations = 0;
    float pose[12] = {};
    bool hasData = false;
    int32_t kind = 0;
    StoragePath path;
    MapHandle map = 0;             // the store's map
    MapHandle relocaliserMap = 0;  // its data in the relocaliser, 0: none
    uint16_t tag = 0xFFFE;         // the key's tag (the manager's kManagedTag)
    int32_t slot = -1;             // the map-object pool's slot
    // The listener of the last load queued for the entry.
    SmartPtr<MapCommandListener> loadListener;

private:
    mutable KitMutex m_StateLock;  // a leaf
    int32_t m_State = kIdle;
};

// The maps by name with their states, and a pool of map objects the maps
// found by the relocaliser are loaded into. Operations take the manager's
// locks, so the image tracker's thread, the nodes' workers and the mapper's
// thread (a load finishing) may call it at once.
//
// The trackers, mapper and relocator it is handed are nodes of the graph
// it serves, kept by their weak links (NodeLink): the manager never keeps
// them alive, and a node that has gone is passed over (a tracker that left
// is forgotten, a mapper or relocator that left refuses what needs it).
//
// Lock order: the registry lock (m_Lock) before the tracker slots' lock
// and the pool lock (never both of these at once), and all of them before
// a node link's lock, a tracker face's own locks and an entry's state lock
// (leaves). The back end's map access lock (held while a command's
// listener runs) comes before all of them, so no manager lock is held
// while asking the back end anything but to queue or while waiting for it.
//
// Trackers are lent: each tracker slot holds at most one entry (a tracker
// tracks one map at a time). createMap with a tracker binds it for good,
// activateMap with a tracker to lend takes the first free one, and
// deactivation hands the entry's tracker the invalid handle (0xFFFF,
// 0xFFFF) and takes a lent one back. A relocalised map without a tracker
// of its own goes to every tracker not lent to another entry (a bound one
// too), so a second map found is tracked at once rather than after the
// first one's slot times out.
class SLAMMapManager
{
public:
    static constexpr int32_t kDefaultPoolSize = 4;
    // A registered map (0), active (1), held awaiting a pose (2).
    static constexpr int32_t kRegistered = 0;
    static constexpr int32_t kActive = 1;
    static constexpr int32_t kAwaitingPose = 2;
    // The map format of the object-target archives (".dat").
    static constexpr int32_t kObjectTargetMaps = 1;

    explicit SLAMMapManager(int32_t poolSize = kDefaultPoolSize);
    // A load still queued on the mapper finds the manager gone.
    ~SLAMMapManager();
    SLAMMapManager(const SLAMMapManager&) = delete;
    SLAMMapManager& operator=(const SLAMMapManager&) = delete;

    // False for an empty name or one already made. An entry made with a
    // tracker is that tracker's own map (extended tracking's): its first
    // activation with the mapper set makes it an empty map of the mapper's
    // store, and every activation hands the map and its key to the tracker
    // and to the couplers, which let it grow from target poses.
    bool createMap(const char* name, ISLAMTracker* tracker);
    // The file an entry's map is loaded from (in the map format of the
    // kind, the relocaliser reading the same file) and the tag of the
    // map's key (the relocaliser's results and the trackers' poses carry
    // the name and it: a data set's slot, as the image tracker reads it);
    // the entry is made when there is none. False for an empty name or path.
    static constexpr uint16_t kManagedTag = 0xFFFE;
    bool setMapData(const char* name, int32_t kind, const StoragePath& path, uint16_t tag = kManagedTag);
    // Activation marks the entry active and, when it holds a map of the
    // store not active yet, queues the map's activation there (not waited
    // for); deactivation queues the map's deactivation and waits for it.
    // Both answer false only without an entry of the name.
    bool activateMap(const char* name, bool bind);
    bool deactivateMap(const char* name);
    // Only an inactive map: its entry, its relocalisation data and its map
    // in the store go (the store's destruction waited for), and the
    // trackers holding that map are cleared.
    bool destroyMap(const char* name);
    // Counts the reset and, when the entry holds a map of the mapper's
    // store, queues the map's reset there (waited for with wait); the map
    // keeps its id under a new generation, which the entry takes up.
    bool resetMap(const char* name, bool wait);
    bool isMapActive(const char* name) const;
    bool hasMap(const char* name) const;
    int32_t resetCount(const char* name) const;
    bool isBound(const char* name) const;
    int32_t mapState(const char* name) const;
    // The store's map the entry holds (0 while none is loaded).
    MapHandle mapHandle(const char* name) const;
    // Pool slots holding an entry.
    int32_t heldSlotCount() const;
    // The first entry of the name, retained for the caller (null: none).
    SmartPtr<MapEntry> findEntry(const char* name) const;

    // A stored map (an object-target archive) registered as a new entry,
    // beside any of the same name (lookups act on the first), its
    // relocalisation data read under a key of the tag. Unless maps load on
    // demand (setDelayedLoading), the first entry of a name loads its map
    // at once and the call waits for it; on demand it loads when the
    // relocaliser finds it. A tracker given is bound to the entry. False
    // without a mapper and relocator, for an empty name or path.
    bool loadMap(const StoragePath& path, const char* name, const char* targetId, uint16_t tag,
                 ISLAMTracker* tracker);
    // A text map file (kind 0) loaded into a new entry's map, not waited
    // for: once loaded, its keyframes go to the relocaliser, the map to the
    // bound tracker (when given) and it is activated (the entry's state 2).
    // False without a mapper and relocator, for an empty name or path.
    static constexpr int32_t kTextMapFile = 0;
    bool loadMapFile(const StoragePath& path, const char* name, ISLAMTracker* tracker);
    // A map loaded for the first entry of the name: its handle kept, with
    // publish handed to its trackers at the pose, and activated (the
    // entry's state 2 when that is done). False without an entry.
    bool onMapLoaded(MapHandle handle, bool publish, const float pose[12], const char* name);
    bool setLoadOnDemand(bool on) { return setDelayedLoading(on); }

    // The evidence the controller routes: the maps the tracker tracked in
    // its last poses (every call, also with none: pooled maps untouched for
    // longer than the expiry are let go), a map the relocaliser found the
    // camera in (taken into a free pooled map object and its data loaded
    // when it is known and not active yet; false otherwise), and the
    // periodic check, which resets a pooled map grown too thin.
    void touchMaps(const KitVector<KitString>& names);
    bool relocaliseMap(const char* name, const float pose[12]);
    void checkMaps();
    // A data set's map taken up (its data registered with the relocaliser;
    // false for an unknown name, or with hold when no pooled object is
    // free) or let go.
    bool enableMap(const char* name, bool hold);
    // Map packages (map file type 2: object scans, recorded maps). A load
    // reads the package into the map of the first entry of the name (its
    // relocalisation data let go of and read again under a new handle, the
    // map reloaded in place) or of a new entry, registers the package's
    // relocalisation data with the relocator and waits; the map then waits
    // for the relocaliser's pose as a held one does, tracked by the tracker
    // given (null: every tracker). frames (may be null) receives the
    // package's frame images. A save writes the entry's loaded map with
    // the preview (null: none), the box (null: the unit box), the capture
    // application's version, the relocalisation data the relocator keeps
    // for it and the frames (JPEG files' bytes, may be null), and waits.
    // Both answer false without a mapper and relocator, for an empty name or
    // path, and when the read or write fails (a failed load leaves the
    // entry without a map).
    static constexpr int32_t kMapPackage = 2;
    // The entry's scale factor (1.0 without an entry), and a new one: kept,
    // and when the entry holds a map of the store, made the map's base
    // scale there (waited for). False without an entry.
    float mapScaleFactor(const char* name) const;
    bool setMapScaleFactor(const char* name, float factor);
    bool loadMapPackage(const StoragePath& path, const char* name, ISLAMTracker* tracker,
                        KitVector<KitByteArray>* frames);
    bool saveMapPackage(const StoragePath& path, const char* name, const ImageBuffer24* preview,
                        const float boxMinimum[3], const float boxMaximum[3], int32_t major, int32_t minor,
                        int32_t patch, KitVector<KitByteArray>* frames);
    // A data set's map let go of: out of the relocator, deactivated in the
    // store (waited for), its trackers no longer holding it and the entry
    // inactive, so that the data set's unload destroys it.
    void disableMap(const char* name);
    // The entry's loaded map written in the map format of the kind: a
    // package (kMapPackage) as saveMapPackage writes it without preview,
    // box or frames, waited for. The other kinds' formats only read, so
    // they answer false, as does a save that fails.
    bool saveMap(const StoragePath& path, const char* name, int32_t kind);
    // The SLAM settings of the group in the graph's shared objects (made
    // there when the group has none, as the SLAM nodes find theirs); null
    // without a graph or with an empty name.
    SmartPtr<SlamContext> settingsFor(const char* group) const;
    bool isMapEnabled(const char* name) const;
    // How often the map was named by touchMaps; the pose of its last
    // relocalisation (false when none) and how many it was handed; the
    // touchMaps calls and the checks run.
    int32_t touchCount(const char* name) const;
    bool relocalisationPose(const char* name, float pose[12]) const;
    int32_t relocalisationCount(const char* name) const;
    uint64_t touchCalls() const;
    uint64_t checkCount() const;

    void setGraph(NodeGraph* graph);
    NodeGraph* graph() const;
    // Adds the trackers not yet listed.
    void setTrackers(const KitVector<ISLAMTracker*>& trackers);
    int32_t trackerCount() const;
    // The couplers given the trackers' own maps (added when not yet listed).
    void setCouplers(const KitVector<ISLAMTracker*>& couplers);
    int32_t couplerCount() const;
    // Bind once: a later call only compares.
    bool setMapper(BaseNode* mapper);
    bool setRelocator(BaseNode* relocator);
    // The expiry of an untouched pooled map, in seconds: kept while
    // now - last use is at most this (36,000 s by default).
    void setMapParameter(double value);
    // The time the pool's uses are stamped and expired by (null: the
    // monotonic clock, the default).
    using Clock = KitTimestamp (*)();
    void setClock(Clock clock);
    double mapParameter() const;
    bool setDelayedLoading(bool on);
    bool delayedLoading() const;
    // A pooled map with at least one keyframe and fewer points than twice
    // this is reset by checkMaps (-1, the default: the mapper's group's
    // small-map threshold, 18, or 14 under the object recognition preset).
    void setMinimumPoints(int32_t points);

    // The mapper's answer to a queued load (its thread, under the back
    // end's map access lock): the trackers are handed the loaded map and
    // the pose it was found at. True when the loaded map is to be made
    // active (the caller queues that on the back end that loaded it).
    bool mapLoaded(const KitString& name, MapHandle handle, bool loaded, const float pose[12]);
    // A map reset in the store (the mapper's thread): its new generation
    // taken up by the entries, the pool and the trackers that held it.
    void mapReset(MapHandle before, MapHandle after);
    // A map file's import ended (the mapper's thread): the entry's map (0:
    // failed) and its relocalisation key (0: none). True when the map is to
    // be activated.
    bool mapImported(MapEntry& entry, MapHandle handle, MapHandle key);
    // What queued commands reach the manager through (cut by its
    // destructor).
    class Link;

private:
    using Map = MapEntry;
    // A tracker of the pool and the entry it is lent or bound to (null:
    // free), stamped when lent.
    struct TrackerSlot
    {
        SmartPtr<NodeLink> tracker;
        SmartPtr<MapEntry> entry;
        KitTimestamp lastUse;
    };
    struct Slot
    {
        MapHandle map = 0;  // the pooled map object's id
        KitString holder;   // empty: free
        KitTimestamp lastUse;
    };
    const Map* find(const char* name) const;
    Map* find(const char* name);
    // The first entry of the name, a new one appended when there is none.
    Map* findOrAdd(const char* name);
    // f(entry) under the registry lock; absent without an entry of the name.
    template<class T, class F>
    T withMap(const char* name, T absent, F f) const
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        const Map* map = find(name);
        return map != nullptr ? f(*map) : absent;
    }
    template<class F>
    bool changeMap(const char* name, F f)
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        Map* map = find(name);
        if (map == nullptr)
            return false;
        f(*map);
        return true;
    }
    // Under the registry lock: the entry's relocalisation data taken from
    // the relocator.
    static void dropRelocalisation(Map& map, Relocator& relocator);
    // Under the registry lock: a free slot given to the entry (-1: none),
    // and the entry's slot given back.
    int32_t takeSlot(Map& map);
    void releaseSlot(Map& map);
    // change(entry) under the registry lock (false without an entry), then,
    // when the entry holds a map of the store, queue(commands, handle,
    // waiter) with no manager lock held, the waiter waited for with wait
    // (when queue answers true).
    template<class Change, class Queue>
    bool changeThenQueue(const char* name, bool wait, Change change, Queue queue);
    // The mapper node pinned for an operation (null when none was set or
    // it has gone), and its back end. Under the registry lock.
    NodePin mapperNode() const;
    static SLAMMapperBackend* backendOf(BaseNode* mapper);
    // f(link, face) for every tracker still there, pinned into pinned (the
    // caller lets go of them after the manager's locks); the ones that left
    // are forgotten. Under the registry lock.
    template<class F>
    void forEachTracker(KitVector<NodePin>& pinned, F f);
    // The same over any list of node links (the couplers').
    template<class F>
    void forEachLinked(KitVector<SmartPtr<NodeLink>>& list, KitVector<NodePin>& pinned, F f);
    // Tracker slots, under the registry lock (each takes the slots' lock):
    // f(slot, face) for every slot whose tracker is still there (pinned
    // into pinned; the ones that left are forgotten); the tracker bound to
    // the entry for good; the first free one lent to it (false: none); the
    // entry's lent tracker (with evenFixed its bound one too) taken back;
    // and the entry's trackers left without its map, a lent one taken back.
    template<class F>
    void forEachSlot(KitVector<NodePin>& pinned, F f);
    void bindTracker(Map& map, BaseNode* node);
    bool lendTracker(Map& map, KitVector<NodePin>& pinned);
    void giveBackTracker(Map& map, bool evenFixed);
    void letGoOfTrackers(Map& map, KitVector<NodePin>& pinned);
    // The trackers given the entry's map at the pose.
    void handOver(const Map& map, const float pose[12], KitVector<NodePin>& pinned);
    // Trackers holding the handle are told their map is gone (and, with
    // couplers, the couplers lose theirs).
    void clearTrackersOf(MapHandle handle, KitVector<NodePin>& pinned, bool couplers = true);
    // A tracker's own map handed with its key to that tracker and the
    // couplers (their setters only store values). Under the registry lock.
    void handOverOwn(const Map& map, KitVector<NodePin>& pinned);

    mutable KitMutex m_Lock;      // the registry's
    mutable KitMutex m_PoolLock;  // after m_Lock
    mutable KitMutex m_TrackerSlotsLock;  // after m_Lock
    KitVector<SmartPtr<MapEntry>> m_Maps;
    KitVector<Slot> m_Pool;  // under m_PoolLock
    Link* m_Link;
    KitVector<TrackerSlot> m_TrackerSlots;  // under m_TrackerSlotsLock
    KitVector<SmartPtr<NodeLink>> m_Couplers;
    NodeGraph* m_Graph = nullptr;
    SmartPtr<NodeLink> m_Mapper;
    SmartPtr<NodeLink> m_Relocator;
    double m_MapParameter = 36000.0;
    Clock m_Clock = &KitTimestamp::now;  // under m_Lock
    bool m_DelayedLoading = false;
    int32_t m_MinimumPoints = -1;  // -1: the mapper's settings'
    // Apart from the ids the relocator numbers its configured maps with.
    uint16_t m_NextRelocaliserMap = 0x8000;
    uint64_t m_TouchCalls = 0;
    uint64_t m_Checks = 0;
};

class ObjectTrackingDataSet;

// An object target of the object-tracking data set.
class ObjectTrackingTarget : public DataSetObjectTarget<ObjectTrackingDataSet>
{
public:
    using DataSetObjectTarget::DataSetObjectTarget;
};

// One "ObjectTarget" element of a data file's "config.info": its texts
// (empty when absent) and its box (minimum x, y, z, then maximum).
struct ObjectTargetDescription
{
    KitString name;
    KitString version;
    KitString toolVersion;
    KitString captureAppVersion;
    KitString lastSaved;
    KitString targetId;
    float bbox[6] = {};
};

class DataSetFiles;

// The controller's data set of one image-tracker slot: IDataSet (load,
// unload) and IObjectTargetDataSet. load checks the description (below
// "VRIXConfig"/"Tracking" each "ObjectTarget" has a name); with object
// targets the data file must be verified, and the targets are the
// descriptions its "config.info" holds, in file order, each sized by its
// box (extent: maximum - minimum; second extent: half of that) and
// identified by its targetId.
class ObjectTrackingDataSet : public BaseDataSet
{
    VRIX_TYPE(ObjectTrackingDataSet, BaseDataSet)

public:
    ObjectTrackingDataSet();
    ~ObjectTrackingDataSet() override;

    // A failure leaves the data set empty.
    bool load(const StoragePath& description);
    // The "ObjectTarget" descriptions of the verified archive's
    // "config.info" (read from the checked bytes, never the path again):
    // root "VRIXInfo", its "TargetSet" with a "version" ("%i.%i") whose
    // major is at most 5 (else the error is logged), then in order each
    // element with a name not seen before (a name seen before fails the
    // read, the ones gathered kept in out), a "version" of major below 3
    // (else that target's error is logged and it is skipped) and a "bbox" of
    // six finite numbers, each maximum at least its minimum (else skipped).
    // False too past kMaxDataSetTargets descriptions.
    static bool readTargetDescriptions(const DataSetFiles& files, KitVector<ObjectTargetDescription>& out);
    void unload();
    int32_t targetCount() const { return static_cast<int32_t>(m_Targets.size()); }
    ObjectTrackingTarget* target(int32_t index) const;
    // The verified data file holding the targets' maps (empty without
    // targets).
    const StoragePath& dataFile() const { return m_DataFile; }

    // The controller whose map manager holds the targets' maps: an unload
    // (and the data set's end) destroys the map of every target's name
    // there, unless the controller has gone.
    void setController(BaseNode* controller);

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
    StoragePath m_DataFile;
    SmartPtr<NodeLink> m_Controller;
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
    // The poses published since the last run: the relocaliser's go to the
    // manager's relocaliseMap, the map names of the SLAM tracker's tracked
    // poses (not smoothed, not approximated) to its touchMaps; then its
    // check. The worker's.
    void process() override;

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
    KitTimestamp m_LastPoseQueryTime;  // the worker's
    KitVector<KitString> m_TrackedMaps;  // the worker's, kept between runs
    // Taken before the manager's lock (activation enables the set's maps
    // under it); nothing else is taken under it.
    mutable KitMutex m_ActiveLock;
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
