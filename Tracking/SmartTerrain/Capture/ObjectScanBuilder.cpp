#include "Tracking/SmartTerrain/Capture/ObjectScanBuilder.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Graph/CameraNode.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Graph/KitType.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Image/Graph/AttributeMapInfo.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/SLAMModule.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"

namespace VRIX::SmartTerrain
{
VRIX_DEFINE_TYPE(ObjectScanBuilder, "ObjectScanBuilder")

const char kScanMapName[] = "SLAMMap_ObjectTargetRawBuilder";
const char kScanInstanceName[] = "ObjectTargetRawBuilder";

void ObjectScanSettingsModifier::edit(SLAMConfiguration& c)
{
    // The map in units of the target's half width: the scan's lengths
    // (depths near 1, the candidates' depth filter's range) whatever the
    // target's own units.
    // A scale that is no length leaves the map in the target's units, as
    // the target's removal then works (s = 1).
    const bool scaled = std::isfinite(m_Scale) && m_Scale > 0;
    c.keyframeScale.scaleMode = scaled ? 1 : 0;
    c.keyframeScale.fixedScale = scaled ? m_Scale : 1.0f;
    c.keyframeCreation.keepColourImage = 0;
    // A new keyframe's distance from the nearest keyframe (the named
    // group's farthest-keyframe rule makes one every other frame, too soon
    // for any new point's depth to settle).
    c.keyframeCreation.nearestKeyframeMode = 0;
    // Keyframes from distance and angle alone (the fixed path), closer
    // together than a room's: an object is walked round at arm's length.
    c.keyframeSelection.fineGrid = 0;
    c.keyframeSelection.enabled = 1;
    c.keyframeSelection.rules = 3;
    c.keyframeSelection.minDistanceRatio = 0.3f;
    c.keyframeSelection.minAngleFraction = 0.2f;
    c.keyframeSelection.angleThreshold = 0.4f;
    c.keyframeSelection.coverageDistanceRatio = 0.15f;
    c.keyframeSelection.rateLevel = 2;
    c.keyframeSelection.minFramesBetween = 5;
    // Every keyframe stays: the package's frames and poses describe the
    // object from all round.
    c.keyframeRemover.enabled = 0;
    c.keyframeRemover.protectedRecent = 30;
    // Tracking's recovery paths stay on; a scan relocalises in its own map.
    c.relocalisation.enabled = 1;
    c.smallImage.enabled = 1;
    c.referenceFrame.enabled = 1;
    c.sbi.enabled = 1;
    // The map is points with their normals, adjusted and cleaned; nothing
    // a scan does not save is built.
    c.outlierRemovalEnabled = 1;
    c.patchNormalsEnabled = 1;
    c.bundleAdjustment.globalAdjustmentEnabled = 1;
    c.meshEnabled = 0;
    c.terrain.constructionEnabled = 0;
    c.densifierEnabled = 0;
    c.lines.lineMappingEnabled = 0;
    c.edgeTracking.enabled = 0;
    c.blurD.enabled = 0;
    c.icp.enabled = 0;
    c.coupling.couplerEnabled = 0;
}

namespace
{
// The node types by slot, and the order the chain is requested in (each
// request names the ones before it as predecessors).
const char* const kScanSlotTypes[ObjectScanBuilder::kSlotCount] = {
    "DetectorNFT5", "DuridazAZO5", "MotionModelConstantVelocity", "SLAMTracker", "SLAMMapper", "Relocator",
    "SLAMController"};
const int32_t kAttachOrder[] = {ObjectScanBuilder::kMotionModel, ObjectScanBuilder::kTracker,
                                ObjectScanBuilder::kDetector,    ObjectScanBuilder::kSlamTracker,
                                ObjectScanBuilder::kMapper,      ObjectScanBuilder::kRelocator,
                                ObjectScanBuilder::kController};
// What start and stop drive, in order.
const int32_t kRunOrder[] = {ObjectScanBuilder::kMotionModel, ObjectScanBuilder::kSlamTracker,
                             ObjectScanBuilder::kMapper, ObjectScanBuilder::kRelocator,
                             ObjectScanBuilder::kController};

template<class Face>
Face* ScanFaceOf(INode* node)
{
    return node != nullptr ? node->node()->findInterface<Face>() : nullptr;
}

// Waits for one map command at a time: the queue tells its listener of the
// command's destruction last, whether it ran or was refused, so one event
// set per command is a complete wait.
class WaitableCompletion final : public MapCommandListener
{
public:
    void commandFinished(MapCommand*, int32_t result) override { m_Result.store(result, std::memory_order_release); }
    void commandDestroyed(MapCommand*) override { m_Done.set(); }
    // The command's result (0 when it never ran).
    int32_t wait()
    {
        m_Done.wait();
        return m_Result.exchange(0, std::memory_order_acq_rel);
    }

private:
    KitAutoResetEvent m_Done{false};
    std::atomic<int32_t> m_Result{0};
};
}

ObjectScanBuilder::ObjectScanBuilder() : m_Session(*this) {}

ObjectScanBuilder::~ObjectScanBuilder()
{
    if (m_Session.isCapturing())
        m_Session.stopFrameCapture();
    m_Session.frameCapture().reset();
    releaseSlots();
}

INode* ObjectScanBuilder::slotNode(int32_t slot) const
{
    return slot >= 0 && slot < kSlotCount ? m_Slots[slot].node() : nullptr;
}

ISLAMTracker* ObjectScanBuilder::slamTracker() const
{
    return ScanFaceOf<ISLAMTracker>(slotNode(kSlamTracker));
}

ISLAMMapper* ObjectScanBuilder::mapper() const
{
    return ScanFaceOf<ISLAMMapper>(slotNode(kMapper));
}

SLAMMapperBackend* ObjectScanBuilder::backend() const
{
    INode* node = slotNode(kMapper);
    auto* mapperNode = node != nullptr ? TypeCast<SLAMMapper>(node->node()) : nullptr;
    SLAMMapperCore* core = mapperNode != nullptr ? mapperNode->core() : nullptr;
    return core != nullptr ? core->backend() : nullptr;
}

SLAMMapManager* ObjectScanBuilder::mapManager() const
{
    INode* node = slotNode(kController);
    auto* controller = node != nullptr ? TypeCast<SLAMController>(node->node()) : nullptr;
    return controller != nullptr ? &controller->mapManager() : nullptr;
}

void ObjectScanBuilder::releaseSlots()
{
    for (NodeSlot& slot : m_Slots)
        slot.release();
}

// ---- the framework's ----------------------------------------------------------------------

int32_t ObjectScanBuilder::nodeTypeCount()
{
    return SLAMModule::nodeFactoryCount();
}

NodeFactory* ObjectScanBuilder::nodeType(int32_t index)
{
    return SLAMModule::createNodeFactory(index);
}

AttributeFactory* ObjectScanBuilder::attributeType(int32_t index)
{
    return index == 0 ? new TypedAttributeFactory<AttributeMapInfo>() : nullptr;
}

bool ObjectScanBuilder::attach(NodeGraph* graph, INode* camera, NodeHandleManager* leases)
{
    if (graph == nullptr || camera == nullptr || leases == nullptr)
        return false;
    NodeSpec wanted;
    wanted.setRoot(camera);
    KitVector<const char*> path;
    for (int32_t slot : kAttachOrder)
    {
        // From the SLAM tracker on, the nodes are this builder's own SLAM
        // instance, apart from any other tracker's.
        if (slot == kSlamTracker)
            wanted.setGroup(KitString(kScanInstanceName));
        wanted.setPredecessors(path);
        wanted.setNodeType(kScanSlotTypes[slot]);
        NodeHandleResult acquired = leases->getOrCreate(wanted, 0);
        m_Slots[slot].lease = acquired.handle;
        m_Slots[slot].client = acquired.client;
        // A node that could not be had (no image tracker's node classes in
        // the graph) is no predecessor of the rest.
        if (acquired.handle)
            path.pushBack(kScanSlotTypes[slot]);
    }
    // The scanning target's tracker and detector may be missing (no image
    // tracker in the graph); the SLAM chain may not.
    for (int32_t slot : kRunOrder)
        if (!has(slot))
            return false;
    auto* vision = ScanFaceOf<IVisionTracker>(slotNode(kSlamTracker));
    auto* relocatorVision = ScanFaceOf<IVisionTracker>(slotNode(kRelocator));
    ISLAMTracker* tracker = slamTracker();
    SLAMMapManager* maps = mapManager();
    if (vision == nullptr || relocatorVision == nullptr || tracker == nullptr || maps == nullptr)
        return false;
    vision->setCameraName(camera->getInstanceName());
    relocatorVision->setCameraName(camera->getInstanceName());
    KitVector<ISLAMTracker*> trackers;
    trackers.pushBack(tracker);
    maps->setTrackers(trackers);
    m_Graph = graph;
    m_Camera = camera;
    if (m_InitialisePending)
    {
        m_InitialisePending = false;
        return initialiseNodes();
    }
    return true;
}

void ObjectScanBuilder::detach()
{
    releaseSlots();
}

void ObjectScanBuilder::setCameraNode(INode* camera)
{
    m_Camera = camera;
    // The relocator keeps the camera it was attached with.
    if (auto* vision = ScanFaceOf<IVisionTracker>(slotNode(kSlamTracker)); vision != nullptr && camera != nullptr)
        vision->setCameraName(camera->getInstanceName());
}

void ObjectScanBuilder::beforeSiblingAttach()
{
    for (int32_t slot : kRunOrder)
        if (INode* node = slotNode(slot))
            node->waitUntilIdle();
}

void ObjectScanBuilder::applySettings()
{
    ObjectScanSettingsModifier modifier(m_Scale);
    configureNamedSLAMGroup(m_Graph.get(), kScanInstanceName, &modifier, true);
}

bool ObjectScanBuilder::initialise()
{
    // Made before a camera's graph: the nodes are initialised once the
    // builder is attached to one.
    if (!m_Camera)
    {
        m_InitialisePending = true;
        return true;
    }
    return initialiseNodes();
}

bool ObjectScanBuilder::initialiseNodes()
{
    if (!m_Camera || !has(kSlamTracker) || !has(kMapper) || !has(kRelocator) || !has(kController))
        return false;
    applySettings();
    const int32_t order[] = {kSlamTracker, kRelocator, kMapper, kController};
    for (int32_t slot : order)
        if (!enableSlot(slot))
            return false;
    INode* relocator = slotNode(kRelocator);
    if (auto* node = TypeCast<Relocator>(relocator->node()))
        relocator->setThreaded(!node->isOff());
    ISLAMMapper* mapperFace = mapper();
    ISLAMTracker* tracker = slamTracker();
    SLAMMapManager* maps = mapManager();
    if (mapperFace == nullptr || tracker == nullptr || maps == nullptr)
        return false;
    // The mapper's own step publishes no map reset: the scan's resets are
    // the builder's.
    mapperFace->setMappingEnabled(false);
    maps->setMapper(slotNode(kMapper)->node());
    maps->setRelocator(relocator->node());
    maps->setGraph(m_Graph.get());
    if (!maps->hasMap(kScanMapName))
        maps->createMap(kScanMapName, tracker);
    m_Initialised = true;
    return true;
}

void ObjectScanBuilder::deinitialise()
{
    m_InitialisePending = false;
    if (m_Session.isCapturing())
        m_Session.stopFrameCapture();
    m_Session.frameCapture().reset();
    if (!m_Initialised)
        return;
    m_Initialised = false;
    m_ClientBit = -1;
    m_ClientStore = nullptr;
    m_Slots[kRelocator].stopWorker();
    // Map commands are carried out by a running mapper.
    if (SLAMMapManager* maps = mapManager())
    {
        activateSlot(kMapper);
        maps->deactivateMap(kScanMapName);
        maps->destroyMap(kScanMapName);
        deactivateSlot(kMapper);
    }
    m_Slots[kMapper].stopWorker();
    const int32_t order[] = {kSlamTracker, kMapper, kRelocator, kController};
    for (int32_t slot : order)
        if (!disableSlot(slot))
            break;
}

bool ObjectScanBuilder::start()
{
    for (int32_t slot : kRunOrder)
        if (!has(slot))
            return false;
    mapManager()->activateMap(kScanMapName, true);
    bool started = true;
    for (int32_t slot : kRunOrder)
        if (!(started = activateSlot(slot)))
            break;
    m_Running = started;
    m_Started = started;
    m_Session.setRunning(started);
    return started;
}

void ObjectScanBuilder::stop()
{
    for (int32_t slot : kRunOrder)
        if (!has(slot))
            return;
    mapManager()->deactivateMap(kScanMapName);
    bool stopped = true;
    for (int32_t slot : kRunOrder)
        if (!(stopped = deactivateSlot(slot)))
            break;
    if (!stopped)
        return;
    m_Running = false;
    m_Started = false;
    m_Session.setRunning(false);
}

void ObjectScanBuilder::collectFrameResults(AttributeStore& frame, KitVector<SmartPtr<Internal::Result>>& results,
                                            KitTimestamp frameTime)
{
    m_Session.collectFrameResults(frame, results, frameTime);
}

bool ObjectScanBuilder::reclaimResult(Internal::Result* result)
{
    return m_Session.reclaimResult(result);
}

void ObjectScanBuilder::onCameraChanged(const CameraModeView* mode)
{
    if (!has(kSlamTracker) || !has(kRelocator))
        return;
    auto* sequence = ScanFaceOf<IImageSequence>(m_Camera.get());
    if (sequence == nullptr)
        return;
    // The SLAM tracker works at the tracking size, the relocator at the
    // detection size.
    const int32_t order[] = {kSlamTracker, kRelocator};
    for (int32_t slot : order)
    {
        auto* vision = ScanFaceOf<IVisionTracker>(slotNode(slot));
        if (vision == nullptr || !vision->setCalibration(nullptr))
            continue;
        if (mode != nullptr)
        {
            if (slot == kRelocator)
                vision->setImageSize(mode->detectionWidth(), mode->detectionHeight());
            else
                vision->setImageSize(mode->trackingWidth(), mode->trackingHeight());
        }
        AddWantedFormats(*sequence, *vision);
    }
}

// ---- the builder's ------------------------------------------------------------------------

bool ObjectScanBuilder::setMappingEnabled(bool on)
{
    ISLAMTracker* tracker = slamTracker();
    return tracker != nullptr && tracker->setSwitch(on) != 0;
}

bool ObjectScanBuilder::isMappingEnabled()
{
    ISLAMTracker* tracker = slamTracker();
    return tracker != nullptr && tracker->switchState();
}

bool ObjectScanBuilder::setInitializationTarget(const KitByteArray& data, const Matrix34F& pose, const Vec3F& boxMin,
                                                const Vec3F& boxMax, float halfWidth)
{
    // The scan map is in units of the half width: the target's removal
    // lengths are divided by it too.
    m_Scale = halfWidth;
    m_Session.setScale(halfWidth);
    if (m_Graph)
        applySettings();
    ISLAMTracker* tracker = slamTracker();
    if (tracker == nullptr)
        return false;
    KitVector<KitByteArray> keys;
    keys.pushBack(data);
    // Accepted: kept as the least form keeps it.
    return tracker->setByteArrayList(keys) != 0 &&
           ObjectTargetRawBuilderImpl::setInitializationTarget(data, pose, boxMin, boxMax, halfWidth);
}

bool ObjectScanBuilder::startCapture()
{
    return m_Session.startScan();
}

bool ObjectScanBuilder::stopCapture()
{
    return m_Session.stopScan();
}

bool ObjectScanBuilder::startCaptureFromPackage(const StoragePath& path)
{
    ISLAMTracker* tracker = slamTracker();
    SLAMMapManager* maps = mapManager();
    if (tracker == nullptr || mapper() == nullptr || maps == nullptr)
        return false;
    return m_Session.continueScan([&](KitVector<KitByteArray>& frames) {
        // The load runs on a mapper this builder alone has started; the
        // builder is started again whether it loaded or not.
        stop();
        activateSlot(kMapper);
        // The package's map takes the scan map's place as a map of its own
        // (a load into the tracker's own emptied map is refused); a failed
        // load leaves a new empty scan map.
        maps->destroyMap(kScanMapName);
        const bool loaded = maps->loadMapPackage(path, kScanMapName, tracker, &frames);
        if (!loaded)
        {
            maps->destroyMap(kScanMapName);
            maps->createMap(kScanMapName, tracker);
        }
        deactivateSlot(kMapper);
        start();
        return loaded;
    });
}

bool ObjectScanBuilder::savePackage(const StoragePath& path, const PackageRecord& record, int32_t option)
{
    if (mapper() == nullptr)
        return false;
    return m_Session.savePackage(path, record, option != 0);
}

bool ObjectScanBuilder::startFrameCapture()
{
    return m_Session.startFrameCapture();
}

bool ObjectScanBuilder::stopFrameCapture()
{
    return m_Session.stopFrameCapture();
}

bool ObjectScanBuilder::removeTargetPoints()
{
    return m_Session.removeTargetPoints();
}

// ---- the stack the session works on -------------------------------------------------------

bool ObjectScanBuilder::resetMap()
{
    SLAMMapManager* maps = mapManager();
    INode* tracker = slotNode(kSlamTracker);
    INode* mapperNode = slotNode(kMapper);
    INode* relocator = slotNode(kRelocator);
    if (maps == nullptr || tracker == nullptr || mapperNode == nullptr || relocator == nullptr)
        return false;
    // No node is inside a step while its map is emptied; the mapper runs
    // the reset command, so it goes on first.
    for (INode* node : {tracker, mapperNode, relocator})
    {
        node->lockProcessing();
        node->waitUntilIdle();
    }
    mapperNode->unlockProcessing();
    const bool reset = maps->resetMap(kScanMapName, true);
    relocator->unlockProcessing();
    tracker->unlockProcessing();
    return reset;
}

void ObjectScanBuilder::startKeyframeGroup()
{
    SLAMMapManager* maps = mapManager();
    SLAMMapperBackend* mapperBackend = backend();
    if (maps == nullptr || mapperBackend == nullptr)
        return;
    if (const MapHandle handle = maps->mapHandle(kScanMapName); handle != 0)
        mapperBackend->commandInterface().addKeyframeGroup(handle, nullptr);
}

bool ObjectScanBuilder::viewMap(ScanMapView& view)
{
    SLAMMapManager* maps = mapManager();
    SLAMMapperBackend* mapperBackend = backend();
    if (maps == nullptr || mapperBackend == nullptr)
        return false;
    const MapHandle handle = maps->mapHandle(kScanMapName);
    if (handle == 0)
        return false;
    SLAMMapStore& store = mapperBackend->mapStore();
    if (m_ClientStore != &store)
    {
        m_ClientBit = store.registerClient(kScanInstanceName);
        m_ClientStore = &store;
    }
    if (m_ClientBit == -1)
        return false;
    const int64_t newest = 0;
    const SLAMMapSnapshot* snapshot = store.acquireSnapshot(handle, m_ClientBit, &newest);
    if (snapshot == nullptr)
        return false;
    m_ViewPoses.truncate(0);
    for (uint64_t slot = 0; slot < snapshot->keyframes.slotCount(); ++slot)
    {
        const SnapshotKeyframe* keyframe = snapshot->keyframes.at(slot).get();
        if (keyframe == nullptr)
            continue;
        for (float value : keyframe->pose.rotation)
            m_ViewPoses.pushBack(value);
        for (float value : keyframe->pose.translation)
            m_ViewPoses.pushBack(value);
    }
    m_ViewPoints.truncate(0);
    for (uint64_t slot = 0; slot < snapshot->pointTable.slotCount(); ++slot)
    {
        const MapPointSnapshot* point = snapshot->pointTable.at(slot);
        if (point == nullptr)
            continue;
        ScanMapPoint made{};
        std::memcpy(made.position, point->position, sizeof(made.position));
        std::memcpy(made.normal, point->normal, sizeof(made.normal));
        // The map's live points are the usable ones.
        made.state = point->valid != 0 ? kUsablePointState : 0;
        m_ViewPoints.pushBack(made);
    }
    // The map's own scale: its keyframes and points are in units of it.
    const float scale = snapshot->info.scale;
    store.releaseSnapshot(m_ClientBit, snapshot, nullptr);
    view.poses = m_ViewPoses.data();
    view.keyframeCount = m_ViewPoses.size() / 12;
    view.points = m_ViewPoints.data();
    view.pointCount = m_ViewPoints.size();
    view.scale = std::isfinite(scale) && scale > 0 ? scale : 1.0f;
    return true;
}

bool ObjectScanBuilder::removePoints(const TargetRemoval& removal)
{
    SLAMMapManager* maps = mapManager();
    SLAMMapperBackend* mapperBackend = backend();
    if (mapper() == nullptr || maps == nullptr || mapperBackend == nullptr)
        return false;
    const MapHandle handle = maps->mapHandle(kScanMapName);
    if (handle == 0)
        return false;
    MapCommandInterface& commands = mapperBackend->commandInterface();
    SmartPtr<WaitableCompletion> completion(new WaitableCompletion());
    for (const CutPlane& plane : removal.planes)
    {
        commands.removePointsBehindPlane(handle, plane.point.data, plane.normal.data, false, completion.get());
        completion->wait();
    }
    KitVector<MapCommandRemovePoints::Centre> centres;
    for (const Vec3F& point : removal.nearPoints)
        centres.pushBack(MapCommandRemovePoints::Centre{{point.data[0], point.data[1], point.data[2]}});
    if (!commands.removePointsNearPoints(centres, false, handle, completion.get(), removal.radius))
        return false;
    completion->wait();
    const TargetPose identity{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};
    for (const RemovalBox& box : removal.boxes)
    {
        TargetPose at = identity;
        for (int i = 0; i < 3; ++i)
            at.translation[i] = box.centre.data[i];
        commands.removePointsInBox(box.size.data, at, false, false, handle, completion.get());
        completion->wait();
    }
    return true;
}

void ObjectScanBuilder::waitUntilSettled()
{
    ISLAMMapper* face = mapper();
    if (face == nullptr)
        return;
    while (!face->isWaitingForCommands() && face->isBackendRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

bool ObjectScanBuilder::savePackage(const StoragePath& path, const PackageRecord& record,
                                    KitVector<KitByteArray>* frames)
{
    SLAMMapManager* maps = mapManager();
    if (maps == nullptr)
        return false;
    // The record's preview as the writer takes it (none when it has no
    // whole picture).
    ImageBuffer24 preview;
    const ImageBuffer24* previewGiven = nullptr;
    const uint64_t bytes = uint64_t(record.previewWidth > 0 ? record.previewWidth : 0) *
                           uint64_t(record.previewHeight > 0 ? record.previewHeight : 0) * 3;
    if (bytes > 0 && record.previewPixels.size() >= bytes &&
        preview.createFilled(KitSize{record.previewWidth, record.previewHeight}, Pixel24{{0, 0, 0}}))
    {
        for (int32_t y = 0; y < record.previewHeight; ++y)
            std::memcpy(preview.row(y), record.previewPixels.data() + uint64_t(y) * record.previewWidth * 3,
                        uint64_t(record.previewWidth) * 3);
        previewGiven = &preview;
    }
    const float minimum[3] = {record.boxMinimum.data[0], record.boxMinimum.data[1], record.boxMinimum.data[2]};
    const float maximum[3] = {record.boxMaximum.data[0], record.boxMaximum.data[1], record.boxMaximum.data[2]};
    return maps->saveMapPackage(path, kScanMapName, previewGiven, minimum, maximum, int32_t(record.values[0]),
                                int32_t(record.values[1]), int32_t(record.values[2]), frames);
}

ObjectTargetRawBuilderImpl* MakeObjectScanBuilder()
{
    return new ObjectScanBuilder();
}
}
