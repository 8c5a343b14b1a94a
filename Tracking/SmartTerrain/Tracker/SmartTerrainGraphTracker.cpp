/*
 * Runs SLAM, sensor fusion, plane detection and terrain building nodes as one tracker. attach
 * acquires a node for each slot, initialise starts tracking and creates the two maps, and
 * requestState moves between idle, started and the target and environment modes by activating and
 * deactivating slots. The triggered source's polling thread must be paused before a
 * reconstruction's configuration is rewritten, and starting a mode's nodes resumes it. Once per
 * frame collectFrameResults turns the meshes and poses in the attribute store into results;
 * m_ModeLock guards the surface and prop tables and the result pools it uses.
 */
#include "Tracking/SmartTerrain/Tracker/SmartTerrainGraphTracker.h"

#include <cmath>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraNode.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SensorNodes.h"
#include "Tracking/Graph/SourceNode.h"
#include "Tracking/SLAMMapper/Backend/MapperTriggeredSource.h"
#include "Tracking/SLAMMapper/Hooks/Coupler.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/SLAMModule.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "Tracking/SensorFusion/SensorFusionNodes.h"
#include "Tracking/SmartTerrain/Hooks/TerrainConstants.h"
#include "Tracking/SmartTerrain/Hooks/TerrainInterfaces.h"
#include "Tracking/SmartTerrain/Nodes/PlaneDetector.h"
#include "Tracking/SmartTerrain/Nodes/TerrainBuilder.h"
#include "Tracking/SmartTerrain/Nodes/TerrainModule.h"

namespace VRIX::SmartTerrain
{
VRIX_DEFINE_TYPE(SmartTerrainGraphTracker, "SmartTerrainGraphTracker")

namespace
{
// Indexed by slot number, so the order must match the Slot enumeration.
const char* const kSlotTypes[SmartTerrainGraphTracker::kSlotCount] = {
    "MotionModelConstantVelocity", "SLAMTracker", "SLAMMapper", "SensorFusionPredict", "SensorFusionUpdate",
    "SLAMCoupler", "Relocator", "SLAMController", "PlaneDetector", "TerrainBuilder"};

// The first chain in request order: each is attached behind the last of the
// types requested before it.
const SmartTerrainGraphTracker::Slot kChain[] = {
    SmartTerrainGraphTracker::kMotionModel,   SmartTerrainGraphTracker::kSlamTracker,
    SmartTerrainGraphTracker::kFusionPredict, SmartTerrainGraphTracker::kFusionUpdate,
    SmartTerrainGraphTracker::kSlamCoupler,   SmartTerrainGraphTracker::kSlamMapper,
    SmartTerrainGraphTracker::kRelocator,     SmartTerrainGraphTracker::kSlamController};

// Gives null for a null node, so the result of slotNode can be passed in unchecked and callers
// test only the interface.
template<class T>
T* FaceOf(INode* node)
{
    return node != nullptr ? node->node()->findInterface<T>() : nullptr;
}

template<class Node>
Node* NodeObject(INode* node)
{
    return node != nullptr ? TypeCast<Node>(node->node()) : nullptr;
}

// A SLAM tracker's ISLAMTracker as a reconstruction hands it its target.
class TargetSink final : public InitializationTargetSink
{
public:
    explicit TargetSink(ISLAMTracker& tracker) : m_Tracker(tracker) {}
    int32_t setInitializationTargets(const KitVector<KitByteArray>& targets) override
    {
        return m_Tracker.setByteArrayList(targets);
    }

private:
    // Not owned. The sink lives on the stack of configureTargetReconstruction for a single call,
    // so the tracker outlives it.
    ISLAMTracker& m_Tracker;
};

// Gram-Schmidt on the rows 0, 1, 2 of a row-major 3 x 3 rotation.
void Orthonormalise(float r[9])
{
    for (int row = 0; row < 3; ++row)
    {
        float* v = r + row * 3;
        // Removes from this row its share along the rows before it, which already have unit
        // length. Row 0 (2, 0, 0) becomes (1, 0, 0); row 1 (1, 3, 0) then loses 1 along it and
        // ends as (0, 1, 0).
        for (int before = 0; before < row; ++before)
        {
            const float* u = r + before * 3;
            const float dot = v[0] * u[0] + v[1] * u[1] + v[2] * u[2];
            for (int c = 0; c < 3; ++c)
                v[c] -= dot * u[c];
        }
        const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // A row of length zero stays zero instead of being divided by zero.
        const float scale = length > 0 ? 1.0f / length : 0.0f;
        for (int c = 0; c < 3; ++c)
            v[c] *= scale;
    }
}

// Row-major product a b. out is written while a and b are still being read, so it must be a
// separate array.
void Multiply(const float a[9], const float b[9], float out[9])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
}

// Rotates v into out, which must not be the same array, since v is read again for each row.
void Apply(const float r[9], const float v[3], float out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = r[i * 3] * v[0] + r[i * 3 + 1] * v[1] + r[i * 3 + 2] * v[2];
}

// Packs rotation and translation into a row-major 3 x 4 matrix, the translation landing in
// elements 3, 7 and 11.
void StoreRows(const float r[9], const float t[3], Matrix34F& out)
{
    for (int row = 0; row < 3; ++row)
    {
        for (int c = 0; c < 3; ++c)
            out.data[row * 4 + c] = r[row * 3 + c];
        out.data[row * 4 + 3] = t[row];
    }
}
}

SmartTerrainGraphTracker::~SmartTerrainGraphTracker()
{
    KitLockGuard<KitMutex> guard(m_ModeLock);
    emptyTables();
    emptyPools();
}

INode* SmartTerrainGraphTracker::slotNode(int32_t slot) const
{
    return m_Slots[slot].handle ? m_Slots[slot].handle->node() : nullptr;
}

// Activates the node under the request number attach received for this slot. An empty slot gives
// false, which the mode entries treat as a failure and stopAllNodes ignores.
bool SmartTerrainGraphTracker::startSlot(int32_t slot)
{
    return m_Slots[slot].handle && m_Slots[slot].handle->activate(m_Slots[slot].request);
}

bool SmartTerrainGraphTracker::stopSlot(int32_t slot)
{
    return m_Slots[slot].handle && m_Slots[slot].handle->deactivate(m_Slots[slot].request);
}

// The map manager is part of the controller node, so the pointer is valid only while that slot is
// filled. It is looked up on each use and never stored, and it is null after detach.
SLAMMapManager* SmartTerrainGraphTracker::mapManager() const
{
    auto* controller = NodeObject<SLAMController>(slotNode(kSlamController));
    return controller != nullptr ? &controller->mapManager() : nullptr;
}

ISLAMTracker* SmartTerrainGraphTracker::slamTrackerOf(int32_t slot) const
{
    return FaceOf<ISLAMTracker>(slotNode(slot));
}

// ---- the protocol ------------------------------------------------------------------

bool SmartTerrainGraphTracker::start()
{
    // All ten slots are needed here, including the plane detector and terrain builder, which
    // initialise does not ask for.
    for (int32_t slot = 0; slot < kSlotCount; ++slot)
        if (!m_Slots[slot].handle)
            return false;
    if (!hasSeveralCores())
        return false;
    // Going through idle matters: from a running mode, kTerrainStarted would only stop the nodes,
    // while from idle it also enters the mode of the first listed reconstruction.
    if (isActive())
        stop();
    return requestState(kTerrainStarted);
}

void SmartTerrainGraphTracker::stop()
{
    if (getState() != kTerrainIdle)
        enterIdle();
}

// Needs a successful attach, as it tests the camera and eight of the slots before touching any
// node. It may be called again: existing maps are kept, and the tracker ends up idle each time.
// Leaving the created state here is what lets requestState accept other targets later.
bool SmartTerrainGraphTracker::initialise()
{
    const int32_t required[] = {kMotionModel, kSlamController, kSlamTracker, kFusionPredict,
                                kFusionUpdate, kSlamCoupler,    kSlamMapper,  kRelocator};
    if (!m_Camera)
        return false;
    for (int32_t slot : required)
        if (!m_Slots[slot].handle)
            return false;
    // Applied to the graph before any of the nodes below starts tracking.
    TrackerInitSettingsModifier modifier;
    modifier.apply(m_Graph.get());
    for (int32_t slot : {kSlamTracker, kRelocator, kSlamMapper, kSlamCoupler, kFusionPredict, kFusionUpdate})
        if (!m_Slots[slot].handle->startTracking(m_Slots[slot].request))
            return false;
    // The relocaliser gets a thread of its own only while it is switched on.
    if (auto* relocator = NodeObject<Relocator>(slotNode(kRelocator)))
        slotNode(kRelocator)->setThreaded(!relocator->isOff());
    SLAMMapManager* maps = mapManager();
    if (maps == nullptr)
        return false;
    // The manager is given the mapper, the relocaliser and the graph before the first map is
    // created.
    maps->setMapper(slotNode(kSlamMapper)->node());
    maps->setRelocator(slotNode(kRelocator)->node());
    maps->setGraph(m_Graph.get());
    // The target map is the SLAM tracker's, the environment map the
    // coupler's: the manager makes a store map only for an entry made with
    // its tracker (one without is a data set's, loaded from its file).
    if (!maps->hasMap(kTerrainMapName))
    {
        if (ISLAMTracker* slam = slamTrackerOf(kSlamTracker))
        {
            // Created and deactivated at once; the map becomes active only when the target mode is
            // entered or configured.
            maps->createMap(kTerrainMapName, slam);
            maps->deactivateMap(kTerrainMapName);
        }
    }
    if (!maps->hasMap(kTerrainSecondMapName))
    {
        if (ISLAMTracker* coupler = slamTrackerOf(kSlamCoupler))
        {
            maps->createMap(kTerrainSecondMapName, coupler);
            maps->deactivateMap(kTerrainSecondMapName);
            // The source, detector and builder watch the environment map from the start;
            // configureTargetReconstruction points them at the other one when needed.
            followMap(kTerrainSecondMapName);
        }
    }
    if (getState() != kTerrainIdle)
        enterIdle();
    return true;
}

// Aborts the work under way, waits until the node has come to rest and only then stops it. An
// empty slot is skipped.
void SmartTerrainGraphTracker::shutDown(int32_t slot)
{
    if (INode* node = slotNode(slot))
    {
        node->abortProcessing();
        node->waitUntilIdle();
        node->stop();
    }
}

void SmartTerrainGraphTracker::deinitialise()
{
    // An empty tracker slot means detach has already run, so there is nothing left to take down.
    if (!m_Slots[kSlamTracker].handle)
        return;
    if (getState() != kTerrainIdle)
        enterIdle();
    for (int32_t slot : {kSlamCoupler, kSlamTracker, kRelocator})
        shutDown(slot);
    // The mapper is activated around the map calls, as in stopAllNodes and resetReconstruction,
    // which is why it is missing from the first group of nodes shut down and comes in the second.
    startSlot(kSlamMapper);
    if (SLAMMapManager* maps = mapManager())
    {
        maps->destroyMap(kTerrainMapName);
        maps->destroyMap(kTerrainSecondMapName);
    }
    stopSlot(kSlamMapper);
    for (int32_t slot : {kSlamMapper, kFusionPredict, kFusionUpdate, kTerrainBuilder, kPlaneDetector})
        shutDown(slot);
    pauseMapperSource();
    for (int32_t slot : {kSlamTracker, kFusionPredict, kFusionUpdate, kSlamCoupler, kSlamMapper, kRelocator,
                         kSlamController, kTerrainBuilder, kPlaneDetector})
        if (m_Slots[slot].handle)
            m_Slots[slot].handle->stopTracking(m_Slots[slot].request);
}

// ---- the graph ---------------------------------------------------------------------------

NodeFactory* SmartTerrainGraphTracker::nodeType(int32_t index)
{
    // Flattens three factories into one range: 0 to 5 SLAM nodes, 6 and 7 terrain nodes, 8 and 9
    // fusion nodes. Index 7 is the terrain module's number 1; anything else gives null.
    if (index >= 0 && index < 6)
        return SLAMModule::createNodeFactory(index);
    if (index >= 6 && index < 8)
        return TerrainModule::createNodeFactory(index - 6);
    if (index >= 8 && index < 10)
        return CreateSensorFusionNodeFactory(index - 8);
    return nullptr;
}

AttributeFactory* SmartTerrainGraphTracker::attributeType(int32_t index)
{
    if (index == 0)
        return SLAMModule::createAttributeFactory(0);
    if (index == 1)
        return TerrainModule::createAttributeFactory(0);
    return nullptr;
}

// Acquires the chain behind the camera, then the triggered source behind the controller, then the
// plane detector and terrain builder behind that source. A false return can leave slots already
// filled; detach empties them.
bool SmartTerrainGraphTracker::attach(NodeGraph* graph, INode* camera, NodeHandleManager* provider)
{
    if (graph == nullptr || camera == nullptr || provider == nullptr)
        return false;
    NodeSpec wanted;
    wanted.setRoot(camera);
    KitVector<const char*> predecessors;
    for (Slot slot : kChain)
    {
        // The same spec is reused for the whole chain, so the group set at the SLAM tracker stays
        // in force for the types after it; the motion model is requested before and has none.
        wanted.setNodeType(kSlotTypes[slot]);
        if (slot == kSlamTracker)
            wanted.setGroup(KitString("default"));
        wanted.setPredecessors(predecessors);
        NodeHandleResult acquired = provider->getOrCreate(wanted, 0);
        m_Slots[slot].handle = acquired.handle;
        m_Slots[slot].request = acquired.handle ? acquired.client : kNoRequest;
        // The list grows as the chain does: the tracker is requested with the motion model before
        // it, the fusion prediction with both. The controller, last in the chain, joins the list
        // further down for the triggered source.
        if (slot != kSlamController)
            predecessors.pushBack(kSlotTypes[slot]);
    }
    for (Slot slot : kChain)
        if (!m_Slots[slot].handle)
            return false;
    const int32_t vision[] = {kSlamTracker, kRelocator, kSlamCoupler, kFusionPredict, kFusionUpdate};
    // Checked for all five nodes first, so the camera name is set on none of them unless each has
    // the interface, and the next loop can use it without a test.
    for (int32_t slot : vision)
        if (FaceOf<IVisionTracker>(slotNode(slot)) == nullptr)
            return false;
    for (int32_t slot : vision)
        FaceOf<IVisionTracker>(slotNode(slot))->setCameraName(camera->getInstanceName());
    auto* features = FaceOf<I3DFeatureSet>(slotNode(kFusionUpdate));
    auto* coupler = NodeObject<SLAMCoupler>(slotNode(kSlamCoupler));
    if (features == nullptr || coupler == nullptr || coupler->core() == nullptr)
        return false;
    // The coupler takes its 3D features from the fusion update node.
    coupler->core()->setFeatureSource(features);

    // The triggered source is no source node of the graph (its polling
    // thread publishes the notices): it sits behind the controller, so the
    // camera's frames step the plane detector and terrain builder behind it.
    wanted.setNodeType("SLAMMapperTriggeredSource");
    predecessors.pushBack(kSlotTypes[kSlamController]);
    wanted.setPredecessors(predecessors);
    NodeHandleResult triggered = provider->getOrCreate(wanted, 0);
    if (!triggered.handle)
        return false;
    m_TriggeredHandle = triggered.handle;
    m_TriggeredSource = triggered.handle->node();
    INode* source = m_TriggeredSource.get();

    NodeSpec terrain;
    terrain.setRoot(source);
    terrain.setGroup(KitString("default"));
    terrain.setNodeType(kSlotTypes[kPlaneDetector]);
    NodeHandleResult detector = provider->getOrCreate(terrain, 0);
    m_Slots[kPlaneDetector].handle = detector.handle;
    m_Slots[kPlaneDetector].request = detector.handle ? detector.client : kNoRequest;
    // The builder names the detector as its predecessor, so it runs behind it on the planes' side
    // of the source.
    KitVector<const char*> afterDetector;
    afterDetector.pushBack(kSlotTypes[kPlaneDetector]);
    terrain.setPredecessors(afterDetector);
    terrain.setNodeType(kSlotTypes[kTerrainBuilder]);
    NodeHandleResult builder = provider->getOrCreate(terrain, 0);
    m_Slots[kTerrainBuilder].handle = builder.handle;
    m_Slots[kTerrainBuilder].request = builder.handle ? builder.client : kNoRequest;
    if (!detector.handle || !builder.handle)
        return false;
    slotNode(kTerrainBuilder)->setThreaded(true);
    // The terrain maps live in this tracker's mapper, while the nodes would
    // take the first of their group (another tracker's): linked to it here,
    // before the polling thread starts and outside the mode lock, each under
    // its own processing lock (a node shared with a running graph may be
    // mid-pass).
    INode* mapperNode = slotNode(kSlamMapper);
    if (auto* detector = NodeObject<PlaneDetector>(slotNode(kPlaneDetector)))
    {
        slotNode(kPlaneDetector)->lockProcessing();
        detector->linkMapper(mapperNode);
        slotNode(kPlaneDetector)->unlockProcessing();
    }
    if (auto* terrainNode = NodeObject<TerrainBuilder>(slotNode(kTerrainBuilder)))
    {
        slotNode(kTerrainBuilder)->lockProcessing();
        terrainNode->attachToMapper(mapperNode);
        slotNode(kTerrainBuilder)->unlockProcessing();
    }

    ISLAMTracker* tracker = slamTrackerOf(kSlamTracker);
    ISLAMTracker* coupled = slamTrackerOf(kSlamCoupler);
    SLAMMapManager* maps = mapManager();
    if (tracker == nullptr || coupled == nullptr || maps == nullptr)
        return false;
    // The map manager gets the SLAM tracker and the coupler in separate lists, matching the target
    // map and the environment map made in initialise.
    KitVector<ISLAMTracker*> trackers;
    trackers.pushBack(tracker);
    maps->setTrackers(trackers);
    KitVector<ISLAMTracker*> couplers;
    couplers.pushBack(coupled);
    maps->setCouplers(couplers);
    // Stored only after the steps above have succeeded; initialise tests m_Camera and so refuses
    // to run after a failed first attach.
    m_Graph = graph;
    m_Camera = camera;
    // Its polling thread walks the graph: started once the nodes behind it
    // are linked.
    resumeMapperSource();
    return true;
}

void SmartTerrainGraphTracker::detach()
{
    // First, because the source's polling thread walks the nodes whose handles are given up below.
    pauseMapperSource();
    const int32_t order[] = {kMotionModel, kSlamTracker,    kFusionPredict,  kFusionUpdate, kSlamCoupler,
                             kSlamMapper,  kRelocator,      kPlaneDetector,  kTerrainBuilder};
    for (int32_t slot : order)
    {
        m_Slots[slot].handle = nullptr;
        m_Slots[slot].request = kNoRequest;
    }
    // The terrain nodes were requested with this source as their root, so it is released after
    // them. The controller goes last of all: its map manager was handed the mapper and the
    // relocaliser.
    m_TriggeredSource = nullptr;
    m_TriggeredHandle = nullptr;
    m_Slots[kSlamController].handle = nullptr;
    m_Slots[kSlamController].request = kNoRequest;
}

void SmartTerrainGraphTracker::setCameraNode(INode* camera)
{
    // Null is accepted and clears the camera; the tracker then keeps the camera name it had.
    m_Camera = camera;
    if (camera == nullptr)
        return;
    if (auto* vision = FaceOf<IVisionTracker>(slotNode(kSlamTracker)))
        vision->setCameraName(camera->getInstanceName());
}

void SmartTerrainGraphTracker::beforeSiblingAttach()
{
    // Waits for the eight nodes of the camera's chain without locking or stopping them, so they
    // may start another pass afterwards.
    const int32_t order[] = {kMotionModel, kSlamTracker, kFusionPredict, kFusionUpdate,
                             kSlamController, kSlamCoupler, kSlamMapper, kRelocator};
    for (int32_t slot : order)
        if (INode* node = slotNode(slot))
            node->waitUntilIdle();
}

void SmartTerrainGraphTracker::onCameraChanged(const CameraModeView* mode)
{
    const int32_t order[] = {kSlamTracker, kRelocator, kSlamCoupler, kFusionPredict, kFusionUpdate};
    // All or nothing: one empty slot and no node is given the new mode.
    for (int32_t slot : order)
        if (!m_Slots[slot].handle)
            return;
    auto* sequence = FaceOf<IImageSequence>(m_Camera.get());
    if (sequence == nullptr)
        return;
    for (int32_t slot : order)
    {
        auto* vision = FaceOf<IVisionTracker>(slotNode(slot));
        if (vision == nullptr || !vision->needsImages(0))
            continue;
        // The calibration published for its camera taken up (null: the
        // camera's own), as every camera-based node does on a new mode.
        vision->setCalibration(nullptr);
        // Without a mode the nodes keep the image size they have, but their formats are still
        // requested below.
        if (mode != nullptr)
            vision->setImageSize(mode->trackingWidth(), mode->trackingHeight());
        KitVector<ImageFormatRecord> formats;
        if (!vision->getImageFormats(formats))
            continue;
        // Entries whose first field is 0 are passed over; each of the others is registered with
        // the camera as an output.
        for (const ImageFormatRecord& format : formats)
            if (format.first != 0)
                sequence->addOutputFormat(format.width, format.height, format.format);
    }
    // The nodes ask for grey only, yet a reconstruction learns the ground
    // from its keyframes' colour: without a colour frame in the store they
    // keep none and the surface never grows past its initial area. The
    // camera's own NV12 at its capture size is a copy, not a conversion.
    sequence->addOutputFormatScaled(1.0f, 1.0f, kPixelFormatNV12);
}

// ---- mode control ------------------------------------------------------------------------

bool SmartTerrainGraphTracker::requestState(int32_t target)
{
    // The state machine behind each mode change; true means the request was accepted. A request
    // for the current state does nothing, idle can be reached from anywhere, and the created state
    // refuses all other targets. Target and environment modes cannot be exchanged directly: the
    // way leads through kTerrainStarted or idle.
    const int32_t state = getState();
    if (target == state)
        return true;
    if (target == kTerrainIdle)
        return enterIdle();
    switch (state)
    {
        case kTerrainCreated:
            return false;
        case kTerrainIdle:
            switch (target)
            {
                case kTerrainStarted:
                    stopAllNodes();
                    // Set before a mode is entered, so if its nodes fail to start the tracker is
                    // left in the started state. With no reconstruction listed in one of the four
                    // mode states, it stays there as well.
                    setState(kTerrainStarted);
                    switch (m_Builder.firstReconstructionState())
                    {
                        case kTerrainFromTargetActive:
                            // No reconfiguring here: while idle, a request for an active mode has
                            // already written the configuration.
                            return enterTargetMode(false, true);
                        case kTerrainFromTargetStopped:
                            return enterTargetMode(false, false);
                        case kTerrainFromEnvironmentActive:
                            return enterEnvironmentMode(false, true);
                        case kTerrainFromEnvironmentStopped:
                            return enterEnvironmentMode(false, false);
                        default:
                            return true;
                    }
                // In idle, asking for an active mode only writes its configuration and activates
                // its map. The state stays idle and no slot is started until start() is called; a
                // stopped mode needs no preparation at all.
                case kTerrainFromTargetActive:
                    configureTargetReconstruction();
                    return true;
                case kTerrainFromEnvironmentActive:
                    configureEnvironmentReconstruction();
                    return true;
                case kTerrainFromTargetStopped:
                case kTerrainFromEnvironmentStopped:
                    return true;
                default:
                    return false;
            }
        case kTerrainStarted:
            // From the started state the configuration may belong to the other mode, so it is
            // written anew on entry.
            if (target == kTerrainFromTargetActive)
                return enterTargetMode(true, true);
            if (target == kTerrainFromEnvironmentActive)
                return enterEnvironmentMode(true, true);
            return false;
        default:
            break;
    }
    // Only the four mode states get this far. Falling back to started stops the nodes but keeps
    // the configuration.
    if (target == kTerrainStarted)
    {
        stopAllNodes();
        setState(kTerrainStarted);
        return true;
    }
    // Within one mode, active and stopped differ in the mapping switch alone, so the configuration
    // is kept.
    if (state == kTerrainFromTargetActive && target == kTerrainFromTargetStopped)
        return enterTargetMode(false, false);
    if (state == kTerrainFromTargetStopped && target == kTerrainFromTargetActive)
        return enterTargetMode(false, true);
    if (state == kTerrainFromEnvironmentActive && target == kTerrainFromEnvironmentStopped)
        return enterEnvironmentMode(false, false);
    if (state == kTerrainFromEnvironmentStopped && target == kTerrainFromEnvironmentActive)
        return enterEnvironmentMode(false, true);
    return false;
}

// The state changes only after the nodes are running, so a failure leaves the old one in place.
// mapping sets the SLAM tracker's switch and picks between the active and the stopped state; the
// same nodes run in both.
bool SmartTerrainGraphTracker::enterTargetMode(bool reconfigure, bool mapping)
{
    if (!startTargetNodes(reconfigure))
        return false;
    if (ISLAMTracker* tracker = slamTrackerOf(kSlamTracker))
        tracker->setSwitch(mapping);
    setState(mapping ? kTerrainFromTargetActive : kTerrainFromTargetStopped);
    return true;
}

bool SmartTerrainGraphTracker::enterEnvironmentMode(bool reconfigure, bool mapping)
{
    if (!startEnvironmentNodes(reconfigure))
        return false;
    // In this mode the coupler carries the mapping switch, as the SLAM tracker's slot is stopped.
    if (ISLAMTracker* coupler = slamTrackerOf(kSlamCoupler))
        coupler->setSwitch(mapping);
    setState(mapping ? kTerrainFromEnvironmentActive : kTerrainFromEnvironmentStopped);
    return true;
}

bool SmartTerrainGraphTracker::startTargetNodes(bool reconfigure)
{
    // Target mode works without fusion, the plane detector and the coupler. They are stopped
    // first, and the first slot that refuses ends the entry with the rest left as they are.
    for (int32_t slot : {kFusionPredict, kFusionUpdate, kPlaneDetector, kSlamCoupler})
        if (!stopSlot(slot))
            return false;
    // Either way the target map is active before the nodes start. Configuring deactivates and
    // activates it itself; otherwise it is activated only if it is not active yet.
    if (reconfigure)
        configureTargetReconstruction();
    else if (SLAMMapManager* maps = mapManager(); maps != nullptr && !maps->isMapActive(kTerrainMapName))
        maps->activateMap(kTerrainMapName, true);
    for (int32_t slot : {kSlamTracker, kSlamMapper, kRelocator, kSlamController, kTerrainBuilder})
        if (!startSlot(slot))
            return false;
    // Has to come last, because configuring pauses the source and does not resume it.
    return resumeMapperSource();
}

// The counterpart of startTargetNodes: only the SLAM tracker is stopped, while fusion, the coupler
// and the plane detector run along with the mapper, relocaliser, controller and terrain builder.
bool SmartTerrainGraphTracker::startEnvironmentNodes(bool reconfigure)
{
    if (!stopSlot(kSlamTracker))
        return false;
    if (reconfigure)
        configureEnvironmentReconstruction();
    else if (SLAMMapManager* maps = mapManager(); maps != nullptr && !maps->isMapActive(kTerrainSecondMapName))
        maps->activateMap(kTerrainSecondMapName, true);
    for (int32_t slot : {kFusionPredict, kFusionUpdate, kSlamCoupler, kSlamMapper, kRelocator, kSlamController,
                         kTerrainBuilder, kPlaneDetector})
        if (!startSlot(slot))
            return false;
    return resumeMapperSource();
}

void SmartTerrainGraphTracker::quiesceMapperSource()
{
    // The presets rewrite the group's configuration record, which the
    // triggered source's polling thread and steps read without a lock: the
    // source is paused (its thread joined) and a step in progress waited
    // for; the callers resume it with the mode's nodes.
    pauseMapperSource();
    if (INode* source = m_TriggeredSource.get())
    {
        source->lockProcessing();
        source->unlockProcessing();
    }
}

// Returns without a change when the tracker, the terrain interface or the map manager is missing.
// It leaves the source paused; startTargetNodes resumes it.
void SmartTerrainGraphTracker::configureTargetReconstruction()
{
    ISLAMTracker* tracker = slamTrackerOf(kSlamTracker);
    auto* terrain = FaceOf<ITerrain>(slotNode(kTerrainBuilder));
    SLAMMapManager* maps = mapManager();
    if (tracker == nullptr || terrain == nullptr || maps == nullptr)
        return;
    quiesceMapperSource();
    // Both maps inactive (waited for) before the preset rewrites the group's
    // configuration: the back end runs no task step on an inactive map, and
    // its steps read that record (the map being entered may be active from
    // an earlier entry into the same mode).
    maps->deactivateMap(kTerrainSecondMapName);
    maps->deactivateMap(kTerrainMapName);
    // Null when the first listed reconstruction is of the other kind; then only the maps are
    // switched.
    if (auto* target = TypeCast<ReconstructionFromTargetImpl>(m_Builder.getReconstruction(0)))
    {
        TargetSink sink(*tracker);
        target->applyConfiguration(m_Graph.get(), terrain, &sink, m_Scale);
    }
    // Activated only after the preset is written, then followed, so the source, detector and
    // builder look at the map now in use.
    maps->activateMap(kTerrainMapName, true);
    followMap(kTerrainMapName);
}

// Works like the target's configuration with the maps' roles exchanged. It needs no sink, since
// this kind of reconstruction hands over no target.
void SmartTerrainGraphTracker::configureEnvironmentReconstruction()
{
    auto* terrain = FaceOf<ITerrain>(slotNode(kTerrainBuilder));
    SLAMMapManager* maps = mapManager();
    if (slamTrackerOf(kSlamTracker) == nullptr || terrain == nullptr || maps == nullptr)
        return;
    quiesceMapperSource();
    // As for the target's: both maps inactive before the preset.
    maps->deactivateMap(kTerrainMapName);
    maps->deactivateMap(kTerrainSecondMapName);
    if (auto* environment = TypeCast<ReconstructionFromEnvironmentImpl>(m_Builder.getReconstruction(0)))
        environment->applyConfiguration(m_Graph.get(), terrain);
    maps->activateMap(kTerrainSecondMapName, true);
    followMap(kTerrainSecondMapName);
}

// The triggered source's watcher, the plane detector and the terrain builder must refer to the
// same map, so they are always redirected together. If the map does not exist, they keep their old
// handles.
void SmartTerrainGraphTracker::followMap(const char* name)
{
    SLAMMapManager* maps = mapManager();
    if (maps == nullptr || !maps->hasMap(name))
        return;
    const MapHandle handle = maps->mapHandle(name);
    if (auto* source = NodeObject<SLAMMapperTriggeredSource>(m_TriggeredSource.get()))
        if (MapperTriggeredSource* watcher = source->watcher())
            watcher->setMapHandle(handle);
    if (auto* detector = NodeObject<PlaneDetector>(slotNode(kPlaneDetector)))
        if (detector->core() != nullptr)
            detector->core()->setMapHandle(&handle);
    if (auto* builder = NodeObject<TerrainBuilder>(slotNode(kTerrainBuilder)))
        if (builder->core() != nullptr)
            builder->core()->setMapHandle(handle);
}

bool SmartTerrainGraphTracker::resumeMapperSource()
{
    INode* node = m_TriggeredSource.get();
    auto* source = FaceOf<ISLAMMapperTriggeredSource>(node);
    if (node == nullptr || source == nullptr)
        return false;
    // The pause is lifted before the polling thread starts, so its first notices find the node
    // ready to run.
    node->setPaused(0);
    source->start();
    return true;
}

bool SmartTerrainGraphTracker::pauseMapperSource()
{
    INode* node = m_TriggeredSource.get();
    auto* source = FaceOf<ISLAMMapperTriggeredSource>(node);
    if (node == nullptr || source == nullptr)
        return false;
    // The reverse of resuming: the node is paused first, so it takes no new step while the thread
    // is being stopped.
    node->setPaused(1);
    source->stop();
    return true;
}

void SmartTerrainGraphTracker::stopAllNodes()
{
    // Active for the map calls that follow and stopped again with the others below. Failures are
    // ignored, so this also works with empty slots, in a partly attached or detached tracker.
    startSlot(kSlamMapper);
    if (SLAMMapManager* maps = mapManager())
    {
        maps->deactivateMap(kTerrainMapName);
        maps->deactivateMap(kTerrainSecondMapName);
    }
    for (int32_t slot : {kTerrainBuilder, kPlaneDetector, kFusionPredict, kFusionUpdate, kMotionModel, kSlamTracker,
                         kSlamCoupler, kSlamMapper, kRelocator, kSlamController})
        stopSlot(slot);
}

bool SmartTerrainGraphTracker::enterIdle()
{
    // Runs before m_ModeLock is taken, so a frame being collected is not held up while the nodes
    // stop.
    stopAllNodes();
    KitLockGuard<KitMutex> guard(m_ModeLock);
    // Only the result pools are emptied. The surface and prop tables stay, and collectFrameResults
    // goes on listing their records while the tracker is not active.
    emptyPools();
    setState(kTerrainIdle);
    return true;
}

// Throws away the ground found so far and starts over in the same mode: go idle, hold the nodes,
// reset their contents, write the configuration again, reset both maps, then enter the remembered
// state.
bool SmartTerrainGraphTracker::resetReconstruction()
{
    const int32_t remembered = getState();
    // Called outside the scope below, because enterIdle takes m_ModeLock itself.
    enterIdle();
    {
        KitLockGuard<KitMutex> guard(m_ModeLock);
        // Empty slots (after detach) are skipped, as stopAllNodes skips them.
        const int32_t held[] = {kSlamTracker, kFusionPredict, kFusionUpdate, kSlamCoupler,
                                kRelocator,   kTerrainBuilder, kPlaneDetector, kSlamMapper};
        // Eight nodes are locked here and released in two groups further down, so a slot added to
        // this list must also be added to one of those.
        for (int32_t slot : held)
            if (INode* node = slotNode(slot))
                node->lockProcessing();
        for (int32_t slot : held)
            if (INode* node = slotNode(slot))
                node->waitUntilIdle();
        for (int32_t slot : {kFusionPredict, kFusionUpdate})
            if (auto* fusion = FaceOf<ISensorFusion>(slotNode(slot)))
                fusion->reset();
        if (auto* detector = NodeObject<PlaneDetector>(slotNode(kPlaneDetector)); detector && detector->core())
            detector->core()->reset();
        if (auto* terrain = FaceOf<ITerrain>(slotNode(kTerrainBuilder)))
            terrain->clear();
        if (auto* coupler = NodeObject<SLAMCoupler>(slotNode(kSlamCoupler)); coupler && coupler->core())
            coupler->core()->reset();
        // The kind of the first listed reconstruction decides which configuration is written; with
        // none listed this step is skipped.
        if (ReconstructionImpl* listed = m_Builder.getReconstruction(0))
        {
            if (TypeCast<ReconstructionFromEnvironmentImpl>(listed) != nullptr)
                configureEnvironmentReconstruction();
            else
                configureTargetReconstruction();
            listed->setState(1);
        }
        // Six nodes are released before the mapper is activated for the map resets; the two fusion
        // nodes stay locked until the maps are done.
        for (int32_t slot : {kPlaneDetector, kTerrainBuilder, kSlamCoupler, kRelocator, kSlamTracker, kSlamMapper})
            if (INode* node = slotNode(slot))
                node->unlockProcessing();
        startSlot(kSlamMapper);
        if (SLAMMapManager* maps = mapManager())
        {
            maps->resetMap(kTerrainSecondMapName, true);
            maps->resetMap(kTerrainMapName, true);
        }
        stopSlot(kSlamMapper);
        for (int32_t slot : {kFusionUpdate, kFusionPredict})
            if (INode* node = slotNode(slot))
                node->unlockProcessing();
        emptyTables();
        // Consumed by the next active collectFrameResults that gets past its test for a queued map
        // reset; that one frame shows nothing.
        m_ResetPending.store(true, std::memory_order_release);
    }
    // The lock is released by now. Entering with reconfigure set activates the right map again,
    // since enterIdle deactivated both; a tracker that was idle stays idle.
    switch (remembered)
    {
        case kTerrainStarted:
            stopAllNodes();
            setState(kTerrainStarted);
            break;
        case kTerrainFromTargetActive:
            enterTargetMode(true, true);
            break;
        case kTerrainFromTargetStopped:
            enterTargetMode(true, false);
            break;
        case kTerrainFromEnvironmentActive:
            enterEnvironmentMode(true, true);
            break;
        case kTerrainFromEnvironmentStopped:
            enterEnvironmentMode(true, false);
            break;
        default:
            break;
    }
    return true;
}

// ---- the per-frame update ----------------------------------------------------------------

void SmartTerrainGraphTracker::collectFrameResults(AttributeStore& store,
                                                   KitVector<SmartPtr<Internal::Result>>& results,
                                                   KitTimestamp frameTime)
{
    // While inactive, the known surfaces and props are still listed, but with no pose computed and
    // no status set for this frame.
    if (!isActive())
    {
        KitLockGuard<KitMutex> guard(m_ModeLock);
        for (const SurfaceEntry& entry : m_SurfaceTable)
        {
            SmartPtr<SmartTerrainResultImpl> result = acquireResult();
            result->setTrackable(entry.record.get());
            results.pushBack(SmartPtr<Internal::Result>(result.get()));
        }
        for (const PropEntry& entry : m_PropTable)
        {
            SmartPtr<SmartTerrainObjectResultImpl> result = acquireObjectResult();
            result->setTrackable(entry.record.get());
            results.pushBack(SmartPtr<Internal::Result>(result.get()));
        }
        return;
    }
    // A map reset queued by the SLAM tracker in this frame: nothing to show.
    {
        bool queued = false;
        // Only a flag carrying this frame's time and set by the SLAM tracker counts, so one left
        // in the store from an earlier frame does not blank this one.
        store.visit(QueryCriterion::ofText(QueryCriterion::kName, "ResetMapQueued"), [&](const BaseAttribute& a) {
            const auto* flag = TypeCast<const AttributeBoolean>(&a);
            queued = queued || (flag != nullptr && flag->get() && flag->dataTime() == frameTime &&
                                flag->source() == "SLAMTracker");
        });
        if (queued)
            return;
    }
    KitLockGuard<KitMutex> guard(m_ModeLock);
    // The exchange reads and clears the flag in one step, so a reset costs exactly one frame.
    if (m_ResetPending.exchange(false, std::memory_order_acq_rel))
        return;
    // Read once, so meshes, poses and the reconstruction's state below are all judged by the same
    // mode.
    const int32_t state = getState();

    // Meshes.
    m_UpdatedSurfaces.truncate(0);
    m_PendingNavMeshes.truncate(0);
    m_NewProps.truncate(0);
    bool surfacesChanged = false;
    // Under the store's lock, without references: a surface mesh whose
    // revision the table has is passed over and an unchanged prop only
    // noted; the rest is taken (in publish order) for the pass below.
    m_ChangedMeshes.truncate(0);
    store.visit(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributeMesh::typeId()),
                [&](const BaseAttribute& a) {
                    // The store hands out const attributes, but a changed prop's vertices are
                    // shifted in place later on.
                    auto* mesh = TypeCast<AttributeMesh>(const_cast<BaseAttribute*>(&a));
                    if (mesh == nullptr || mesh->source() != "SLAMMapper")
                        return;
                    // The three values are id, revision and kind: kind 1 is a surface, kind 4 the
                    // navigation mesh of a surface with the same id, and the remaining kinds are
                    // props.
                    const int32_t id = mesh->valueA(), revision = mesh->valueB(), kind = mesh->valueC();
                    if (kind == 1)
                    {
                        const uint64_t at = LowerBound(
                            m_SurfaceTable, [id](const SurfaceEntry& entry) { return entry.id < id; });
                        // LowerBound may return the end of the table, so the index is checked
                        // before the entry is read. A surface counts as known at an equal or newer
                        // revision, a prop only at an equal one.
                        if (at < m_SurfaceTable.size() && m_SurfaceTable[at].id == id &&
                            m_SurfaceTable[at].record->getRevision() >= revision)
                            return;
                    }
                    else if (kind != 4)
                    {
                        const int32_t parent = mesh->last();
                        // Props are ordered by surface first and by their own id second: (1, 7)
                        // comes before (2, 0). Each search and insertion must use this order.
                        auto before = [parent, id](const auto& entry) {
                            return entry.surfaceId < parent || (entry.surfaceId == parent && entry.propId < id);
                        };
                        const uint64_t at = LowerBound(m_PropTable, before);
                        if (at < m_PropTable.size() && m_PropTable[at].surfaceId == parent &&
                            m_PropTable[at].propId == id && m_PropTable[at].record->getRevision() == revision)
                        {
                            // An unchanged prop is still noted as seen, since the next prop table
                            // is built from the seen ones alone.
                            const uint64_t into = LowerBound(m_NewProps, before);
                            if (into == m_NewProps.size() || m_NewProps[into].surfaceId != parent ||
                                m_NewProps[into].propId != id)
                                m_NewProps.insert(into, SeenProp{parent, id, m_PropTable[at].record.get()});
                            return;
                        }
                    }
                    m_ChangedMeshes.pushBack(SmartPtr<AttributeMesh>(mesh));
                });
    for (const SmartPtr<AttributeMesh>& taken : m_ChangedMeshes)
    {
        AttributeMesh* mesh = taken.get();
        const int32_t id = mesh->valueA(), revision = mesh->valueB(), kind = mesh->valueC();
        if (kind == 1)
        {
            const uint64_t at =
                LowerBound(m_SurfaceTable, [id](const SurfaceEntry& entry) { return entry.id < id; });
            const bool present = at < m_SurfaceTable.size() && m_SurfaceTable[at].id == id;
            // Tested again because the store may hold several revisions of one surface: if 4 was
            // handled before 3, the table now has 4 and 3 is dropped.
            if (present && m_SurfaceTable[at].record->getRevision() >= revision)
                continue;
            // A sorted list of the surfaces replaced in this frame, which tells a navigation mesh
            // arriving later that its surface is already there.
            const uint64_t updated = LowerBound(m_UpdatedSurfaces, [id](int32_t value) { return value < id; });
            if (updated == m_UpdatedSurfaces.size() || m_UpdatedSurfaces[updated] != id)
                m_UpdatedSurfaces.insert(updated, id);
            // Each revision gets a fresh record instead of an edit of the old one, so whoever
            // still holds the old record sees it unchanged.
            SmartPtr<SurfaceRecord> record(new SurfaceRecord(id));
            record->setMesh(mesh->mesh().get());
            record->setPose(mesh->pose());
            record->setRevision(revision);
            // Picks up a navigation mesh that came before its surface in this frame.
            const uint64_t pending =
                LowerBound(m_PendingNavMeshes, [id](const PendingNavMesh& entry) { return entry.id < id; });
            if (pending < m_PendingNavMeshes.size() && m_PendingNavMeshes[pending].id == id &&
                m_PendingNavMeshes[pending].mesh)
                record->setNavMesh(m_PendingNavMeshes[pending].mesh.get());
            if (present)
                m_SurfaceTable[at].record = record;
            else
                m_SurfaceTable.insertAt(at, SurfaceEntry{id, record});
            if (state == kTerrainFromTargetActive)
                if (auto* mapper = FaceOf<ISLAMMapper>(slotNode(kSlamMapper)))
                    mapper->isAvailable();
            surfacesChanged = true;
        }
        else if (kind == 4)
        {
            // Surface and navigation mesh may come in either order. If surface 5 came first, the
            // mesh goes straight into its new record; if not, it waits in the pending list. What
            // is still waiting at the end of the pass is dropped, so a navigation mesh is used
            // only together with a new surface revision.
            const uint64_t updated = LowerBound(m_UpdatedSurfaces, [id](int32_t value) { return value < id; });
            if (updated < m_UpdatedSurfaces.size() && m_UpdatedSurfaces[updated] == id)
            {
                const uint64_t at =
                    LowerBound(m_SurfaceTable, [id](const SurfaceEntry& entry) { return entry.id < id; });
                if (at < m_SurfaceTable.size() && m_SurfaceTable[at].id == id)
                    m_SurfaceTable[at].record->setNavMesh(mesh->mesh().get());
                continue;
            }
            const uint64_t pending =
                LowerBound(m_PendingNavMeshes, [id](const PendingNavMesh& entry) { return entry.id < id; });
            if (pending < m_PendingNavMeshes.size() && m_PendingNavMeshes[pending].id == id)
                m_PendingNavMeshes[pending].mesh = mesh->mesh();
            else
                m_PendingNavMeshes.insert(pending, PendingNavMesh{id, mesh->mesh()});
        }
        else
        {
            const int32_t parent = mesh->last();
            auto before = [parent, id](const auto& entry) {
                return entry.surfaceId < parent || (entry.surfaceId == parent && entry.propId < id);
            };
            const uint64_t at = LowerBound(m_PropTable, before);
            // Raw while the table or the frame's new records hold it: an
            // unchanged prop costs no reference counting.
            PropRecord* record = nullptr;
            bool changed = false;
            if (at < m_PropTable.size() && m_PropTable[at].surfaceId == parent && m_PropTable[at].propId == id)
            {
                record = m_PropTable[at].record.get();
                changed = record->getRevision() != revision;
            }
            else
            {
                SmartPtr<PropRecord> made(new PropRecord(id, parent));
                // Keeps the new record alive while the lists below hold only its raw pointer; if
                // it cannot be stored, the prop is skipped.
                if (!m_CreatedProps.pushBack(made))
                    continue;
                record = made.get();
                const KitVector<Point3F>* vertices = mesh->vertices();
                const float* box = mesh->block();
                // The centroid is set only when the record is made. Later revisions are shifted by
                // the same centroid, so the prop's origin does not wander as its mesh changes.
                if (vertices != nullptr && !vertices->empty())
                {
                    double sx = 0, sy = 0;
                    for (const Point3F& p : *vertices)
                    {
                        sx += p.x;
                        sy += p.y;
                    }
                    const double count = static_cast<double>(vertices->size());
                    record->setCentroid(static_cast<float>(sx / count), static_cast<float>(sy / count));
                }
                else
                    // No vertices to average: the box centre stands for them.
                    record->setCentroid(box[0], box[1]);
                changed = true;
            }
            const uint64_t into = LowerBound(m_NewProps, before);
            if (into == m_NewProps.size() || m_NewProps[into].surfaceId != parent || m_NewProps[into].propId != id)
                m_NewProps.insert(into, SeenProp{parent, id, record});
            if (!changed)
                continue;
            // Vertices and box centre become relative to the centroid, and the pose step adds it
            // back: a vertex at x = 5 with the centroid at 4 is stored as 1. The box is shifted in
            // a copy, and its other seven values stay as they are.
            const float cx = record->getCentroid()[0], cy = record->getCentroid()[1];
            if (KitVector<Point3F>* vertices = mesh->vertices())
                for (Point3F& p : *vertices)
                {
                    p.x -= cx;
                    p.y -= cy;
                }
            record->setMesh(mesh->mesh().get());
            float box[9];
            for (int b = 0; b < 9; ++b)
                box[b] = mesh->block()[b];
            box[0] -= cx;
            box[1] -= cy;
            record->setBoxData(box);
            record->setRevision(revision);
        }
    }
    // The prop table is replaced only in a frame with a new surface revision. It then holds just
    // the props seen in this frame: new ones enter and those no longer published disappear.
    if (surfacesChanged)
    {
        // The next table is built before the old one goes: the frame's
        // entries point into it.
        for (const SeenProp& entry : m_NewProps)
            m_NextPropTable.pushBack(PropEntry{entry.surfaceId, entry.propId, SmartPtr<PropRecord>(entry.record)});
        m_PropTable.swap(m_NextPropTable);
        m_NextPropTable.truncate(0);
    }
    // The raw pointers go before the references that kept the new records alive.
    m_PendingNavMeshes.truncate(0);
    m_NewProps.truncate(0);
    m_CreatedProps.truncate(0);
    m_ChangedMeshes.truncate(0);

    // Results.
    m_FrameSurfaces.truncate(0);
    m_FrameProps.truncate(0);
    // Results are made once the tables are final. m_FrameSurfaces gets its entries in table order,
    // which the pose step relies on; these are raw pointers, while results holds the references.
    for (const SurfaceEntry& entry : m_SurfaceTable)
    {
        SmartPtr<SmartTerrainResultImpl> result = acquireResult();
        result->setTrackable(entry.record.get());
        results.emplaceBack(static_cast<Internal::Result*>(result.get()));
        m_FrameSurfaces.pushBack(result.get());
    }
    for (const PropEntry& entry : m_PropTable)
    {
        SmartPtr<SmartTerrainObjectResultImpl> result = acquireObjectResult();
        result->setTrackable(entry.record.get());
        results.emplaceBack(static_cast<Internal::Result*>(result.get()));
        m_FrameProps.pushBack(result.get());
    }

    // Poses.
    const bool targetMode = state == kTerrainFromTargetActive || state == kTerrainFromTargetStopped;
    const bool environmentMode = state == kTerrainFromEnvironmentActive || state == kTerrainFromEnvironmentStopped;
    int32_t coupledPoses = 0;
    // The frame's camera poses copied and the relocaliser's taken, under
    // the store's lock, without references to the rest.
    m_CameraPoses.truncate(0);
    m_Relocalised.truncate(0);
    store.visit(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributePose::typeId()),
                [&](const BaseAttribute& a) {
                    const auto* pose = TypeCast<const AttributePose>(&a);
                    // Poses of other frames still in the store are ignored, so results show this
                    // frame's camera or no pose at all.
                    if (pose == nullptr || pose->dataTime() != frameTime)
                        return;
                    bool camera = false;
                    if (targetMode)
                    {
                        if (pose->source() == "Relocator")
                            m_Relocalised.pushBack(SmartPtr<AttributePose>(const_cast<AttributePose*>(pose)));
                        else if (pose->source() == "SLAMTracker" && pose->hasFlags(0x4))
                            camera = true;
                    }
                    else if (environmentMode && pose->source() == "SLAMCoupler" && pose->hasFlags(0x1000))
                    {
                        ++coupledPoses;
                        camera = true;
                    }
                    if (camera)
                    {
                        CameraPose copy;
                        // Twelve floats: the rotation row by row in 0 to 8 and the translation in
                        // 9 to 11, the layout the products below read.
                        for (int k = 0; k < 12; ++k)
                            copy.values[k] = pose->pose()[k];
                        m_CameraPoses.pushBack(copy);
                    }
                });
    // If a frame has several camera poses, each overwrites the one before and the last stands.
    // With none, the results keep the state acquireResult and acquireObjectResult gave them.
    for (const CameraPose& cameraPose : m_CameraPoses)
    {
        const float* c = cameraPose.values;
        // Each surface's placement once per camera pose: its props share it
        // (their own rotation is the identity, so theirs is the surface's,
        // already orthonormal).
        m_Placements.truncate(0);
        for (const SurfaceEntry& entry : m_SurfaceTable)
        {
            const float* s = entry.record->poseData();
            Placement placed;
            // Chains camera and surface: the rotation is Rc Rs and the translation Rc ts + tc. The
            // product is made orthonormal again to take out rounding errors.
            Multiply(c, s, placed.rotation);
            Orthonormalise(placed.rotation);
            Apply(c, s + 9, placed.translation);
            for (int k = 0; k < 3; ++k)
                placed.translation[k] += c[9 + k];
            m_Placements.pushBack(placed);
        }
        for (uint64_t i = 0; i < m_FrameSurfaces.size(); ++i)
        {
            auto* result = static_cast<SmartTerrainResultImpl*>(m_FrameSurfaces[i]);
            StoreRows(m_Placements[i].rotation, m_Placements[i].translation, result->pose);
            result->setStatus(1);
        }
        for (Internal::Result* base : m_FrameProps)
        {
            auto* result = static_cast<SmartTerrainObjectResultImpl*>(base);
            const PropRecord* prop = result->getTrackable();
            const int32_t surfaceId = prop->getSurfaceId();
            // Finds the prop's surface. The index serves for m_Placements as well, which was
            // filled in the same order; a prop whose surface is not in the table is left without a
            // pose.
            const uint64_t at = LowerBound(m_SurfaceTable,
                                           [surfaceId](const SurfaceEntry& entry) { return entry.id < surfaceId; });
            if (at == m_SurfaceTable.size() || m_SurfaceTable[at].id != surfaceId)
                continue;
            const Placement& placed = m_Placements[at];
            // The prop's pose on its surface: the identity at its centroid.
            const float local[3] = {prop->getCentroid()[0], prop->getCentroid()[1], 0.0f};
            float translation[3];
            // Centroid (4, 5) on a surface with no rotation and translation (1, 2, 3) ends up at
            // (5, 7, 3).
            Apply(placed.rotation, local, translation);
            for (int k = 0; k < 3; ++k)
                translation[k] += placed.translation[k];
            StoreRows(placed.rotation, translation, result->pose);
            result->setStatus(1);
        }
    }
    // The manager is looked up only if the relocaliser published something. This runs after the
    // visit, outside the store's lock, and each pose names the map it belongs to.
    if (SLAMMapManager* maps = m_Relocalised.empty() ? nullptr : mapManager())
        for (const SmartPtr<AttributePose>& pose : m_Relocalised)
            maps->relocaliseMap(pose->name().c_str(), pose->pose());
    m_Relocalised.truncate(0);

    // The listed reconstruction's state.
    if (ReconstructionImpl* listed = m_Builder.getReconstruction(0))
    {
        // State 2 means no surface yet and 3 at least one. In the stopped modes the state is left
        // as it was.
        if (state == kTerrainFromTargetActive)
            listed->setState(m_SurfaceTable.empty() ? 2 : 3);
        else if (state == kTerrainFromEnvironmentActive)
        {
            // Here state 1 stands for a frame without a coupled camera pose, so the reconstruction
            // drops back to 1 when the coupler's pose is missing, even with surfaces known.
            const int32_t next = coupledPoses == 0 ? 1 : (m_FrameSurfaces.empty() ? 2 : 3);
            if (listed->getState() != next)
                listed->setState(next);
        }
    }
    // Drops the raw pointers, because from here on only the caller's list and the pools decide how
    // long the results live.
    m_FrameSurfaces.truncate(0);
    m_FrameProps.truncate(0);
}

// Pairs the bridge with the graph tracker under one tracker name. The factory is a raw pointer to
// a new object, which the receiver has to manage.
Internal::TrackerFactory* MakeSmartTerrainTrackerFactory()
{
    return new Internal::PairFactory<SmartTerrainTrackerBridge, SmartTerrainGraphTracker>("SmartTerrainTracker");
}
}
