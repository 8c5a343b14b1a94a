/*
 * Runs the marker tracker as a node of the tracking graph. A pass takes the newest unprocessed
 * grey camera image from the graph's store, hands it to the driver, publishes a pose for each
 * target found, and tells the event sink which frame markers appeared or vanished. Configuration
 * and start both go through registerStages, which fills the driver with its processing stages; the
 * camera stage is made separately from the calibration. The driver owns the registered stages, and
 * the target manager among them owns targets, markers and handles. Small interface objects forward
 * outside calls to the node.
 */
#include "Tracking/FrameMarkers/MarkerTrackerNode.h"

#include <tinyxml.h>

#include <cstdio>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/FrameMarkers/CameraModel.h"
#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"
#include "Tracking/FrameMarkers/FiducialDetector.h"
#include "Tracking/FrameMarkers/MarkerConfig.h"
#include "Tracking/FrameMarkers/MarkerDetectors.h"
#include "Tracking/FrameMarkers/MarkerFollower.h"
#include "Tracking/FrameMarkers/Markers.h"
#include "Tracking/FrameMarkers/PoseEstimation.h"
#include "Tracking/FrameMarkers/PoseFilter.h"
#include "Tracking/FrameMarkers/TargetManager.h"
#include "Tracking/FrameMarkers/Thresholder.h"
#include "Tracking/FrameMarkers/TrackerMain.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Services/UsageEvents.h"

namespace VRIX::FrameMarkers
{
VRIX_DEFINE_TYPE(MarkerTrackerNode, "MarkerTracker")

namespace
{
// The driver formats its errors and warnings; nobody reads them.
class SilentLogSink final : public MarkerLogSink
{
public:
    int32_t level() const override { return 2; }
    void write(int32_t, const char*) override {}
};

// The type tests come before the casts because only they make the casts valid. Targets that give
// null here still get their poses published but cause no found or lost events.
const MarkerFrameSimpleId* FrameIdMarkerOf(const Target& target)
{
    if (!target.isOfType("TargetSingleMarker"))
        return nullptr;
    const Marker* marker = static_cast<const TargetSingleMarker&>(target).marker;
    return marker != nullptr && marker->isOfType("MarkerFrameSimpleId") ? static_cast<const MarkerFrameSimpleId*>(marker)
                                                                        : nullptr;
}
}

// Starting builds the stages anew through registerStages, so state kept in the replaced stages is
// lost, while targets and handles stay. Stopping changes nothing and reports success.
class MarkerTrackerNode::TrackerFace final : public ITracker
{
public:
    explicit TrackerFace(MarkerTrackerNode* node) : ITracker(node, node->interfaces()), m_Node(*node) {}
    bool start() override { return m_Node.registerStages(); }
    bool stop() override { return true; }
    void activate(void*) override {}

private:
    MarkerTrackerNode& m_Node;
};

// Like the other interface objects, it keeps a plain reference to the node, which holds because
// the node deletes it in its own destructor.
class MarkerTrackerNode::MarkerFace final : public IMarkerTracker
{
public:
    explicit MarkerFace(MarkerTrackerNode* node) : IMarkerTracker(node, node->interfaces()), m_Node(*node) {}
    int32_t getNumMarkers() override { return m_Node.markerCount(); }
    MarkerHandle* getMarker(int32_t index) override { return m_Node.markerAt(index); }
    MarkerHandle* createFrameMarker(const char* name, int32_t markerId, const float size[2]) override
    {
        return m_Node.createFrameMarker(name, markerId, size);
    }
    bool destroyMarker(MarkerHandle* handle) override { return m_Node.destroyMarker(handle); }

private:
    MarkerTrackerNode& m_Node;
};

// The queue may be exchanged while events are being sent; the node's sender lock covers that.
class MarkerTrackerNode::SenderFace final : public IVENMMessageSender
{
public:
    explicit SenderFace(MarkerTrackerNode* node) : IVENMMessageSender(node, node->interfaces()), m_Node(*node) {}
    void setUsageEventQueue(UsageEventSink* queue) override { m_Node.setEventSender(queue); }

private:
    MarkerTrackerNode& m_Node;
};

// The driver is constructed from m_LogSink, so the class has to declare m_LogSink ahead of
// m_Driver: members are initialised in the order of declaration, not of this list.
MarkerTrackerNode::MarkerTrackerNode()
    : BaseNode(1, 1, "MarkerTracker"),
      m_TrackerFace(new TrackerFace(this)),
      m_VisionFace(new VisionTrackerFace<MarkerTrackerNode>(this)),
      m_MarkerFace(new MarkerFace(this)),
      m_SenderFace(new SenderFace(this)),
      m_CameraName("camera-back"),
      m_LogSink(new SilentLogSink()),
      m_Driver(new TrackerMain(m_LogSink))
{
    registerInterface(ITracker::interfaceName(), ITracker::typeId(), m_TrackerFace);
    registerInterface(IVisionTracker::interfaceName(), IVisionTracker::typeId(), m_VisionFace);
    registerInterface(IMarkerTracker::interfaceName(), IMarkerTracker::typeId(), m_MarkerFace);
    registerInterface(IVENMMessageSender::interfaceName(), IVENMMessageSender::typeId(), m_SenderFace);
}

MarkerTrackerNode::~MarkerTrackerNode()
{
    // A worker still running would process into the stages going here.
    stopThread();
    // It was made from the driver and the target manager, so it goes before them.
    delete m_Configuration;
    // The driver deletes every stage, the target manager (and with it every
    // target and handle) among them.
    delete m_Driver;
    // The driver was given this sink and may use it until it is gone, so the sink goes after it.
    delete m_LogSink;
    delete m_TrackerFace;
    delete m_VisionFace;
    delete m_MarkerFace;
    delete m_SenderFace;
}

bool MarkerTrackerNode::configure(const XmlElement* element)
{
    // A missing element, a missing Config child and a missing file attribute all end in false
    // before anything is changed.
    const TiXmlElement* config = element != nullptr ? element->FirstChildElement("Config") : nullptr;
    const char* file = config != nullptr ? config->Attribute("file") : nullptr;
    if (file == nullptr)
        return false;
    if (const char* occlusion = config->Attribute("occlusionResistant"))
    {
        m_Driver->setOcclusionResistant(KitString(occlusion).equals("true"));
        m_MultiPointMode = true;
    }
    // Only the estimator's mode: what it writes is the choice it makes.
    if (const char* verbose = config->Attribute("verbose"))
        m_MultiPointMode = KitString(verbose).equals("true");
    // The mode must be settled by now, as registerStages chooses the estimator and the follower by
    // it. The call must also come before the reading, since it creates m_Configuration, without
    // which readMarkerConfig returns false.
    if (!registerStages())
        return false;
    return readMarkerConfig(file);
}

bool MarkerTrackerNode::readMarkerConfig(const char* file)
{
    if (m_Configuration == nullptr)
        return false;
    // The name is tried as a full path first; if that fails for whatever reason, it is tried among
    // the application's resources.
    if (m_Configuration->readMarkerConfig(StoragePath(file, kStorageFull)))
        return true;
    return m_Configuration->readMarkerConfig(StoragePath(file, kStorageResource));
}

// Called by configure and again by each start. On failure it returns at once, so stages handled
// earlier in the call stay replaced and later ones stay as they were. The camera stage is not
// touched here.
bool MarkerTrackerNode::registerStages()
{
    // The target manager is made once: the targets the tracker created (and
    // the handles it holds) outlive a later start or configuration.
    if (m_TargetManager == nullptr)
    {
        // Until registration succeeds the manager belongs to this function, hence the delete;
        // afterwards the driver owns it and m_TargetManager is only a way to reach it.
        auto* targets = new TargetManagerDefault();
        if (!m_Driver->registerFeature(targets))
        {
            delete targets;
            return false;
        }
        m_TargetManager = targets;
        m_Configuration = new MarkerConfiguration(*m_Driver, *targets);
    }
    // The other stages are made anew; the ones they replace go.
    auto replace = [this](Feature* previous, Feature* made) {
        // The old stage is deleted only once the driver has let go of it; otherwise the driver
        // would keep a dangling pointer. It leaves before the new one is registered.
        if (previous != nullptr && m_Driver->unregisterFeature(previous))
            delete previous;
        if (m_Driver->registerFeature(made))
            return true;
        delete made;
        return false;
    };
    if (!replace(m_Driver->thresholder(), new ThresholderNonUniform()) ||
        !replace(m_Driver->poseFilter(), new PoseFilterDESP()))
        return false;
    MarkerFollower* follower = m_Driver->markerFollower();
    if (m_MultiPointMode)
    {
        // In multi-point mode the driver runs without a follower, so one left from an earlier call
        // in the other mode is removed and not replaced.
        if (!replace(m_Driver->poseEstimator(), new PoseEstimatorGNMulti()))
            return false;
        if (follower != nullptr && m_Driver->unregisterFeature(follower))
            delete follower;
    }
    else
    {
        if (!replace(m_Driver->poseEstimator(), new PoseEstimatorGN()))
            return false;
        auto* made = new MarkerFollowerRect();
        // Overrides the follower's default radius of 10. A new follower's marker kind is 2, so the
        // next line sets 0.06521739.
        made->setSearchRadius(15);
        made->setBorderRatio(made->getMarkerKind() == 1 ? 0.04545f : 0.06521739f);
        if (!replace(follower, made))
            return false;
    }
    return replace(m_Driver->fiducialDetector(), new FiducialDetectorRect());
}

bool MarkerTrackerNode::setupCamera(const CameraCalibration* calibration)
{
    // Copied before the update, because applyCamera may set m_CameraReady while it runs; the
    // second callback puts this earlier value back.
    const bool ready = m_CameraReady;
    return m_Camera.update(calibration, getGraph(), m_CameraName.c_str(), [this] { return applyCamera(); },
                           [this, ready] { m_CameraReady = ready; });
}

// Replaces the driver's camera stage with one built from the fitted calibration. Called back by
// m_Camera for a new calibration as well as for a new image size.
bool MarkerTrackerNode::applyCamera()
{
    if (!m_Camera.fit())
        return false;
    const CameraCalibration& active = m_Camera.working;
    if (Feature* previous = m_Driver->findFeature("CameraMatlab"); previous != nullptr && m_Driver->unregisterFeature(previous))
        delete previous;
    // Cleared before the new stage is made, so that a failure below leaves null and not a pointer
    // to the deleted stage; getImageFormats then reports no format.
    m_CameraStage = nullptr;
    const float size[2] = {active.width, active.height};
    const float focal[2] = {active.focalX, active.focalY};
    const float principal[2] = {active.principalX, active.principalY};
    CameraMatlab* camera = createCameraMatlab(size, focal, principal, active.distortion, 2);
    if (camera == nullptr)
        return false;
    if (!m_Driver->registerFeature(camera))
    {
        delete camera;
        return false;
    }
    m_CameraStage = camera;
    // fetchCameraImage compares image sizes with these whole numbers, so only images of the size
    // the camera stage was built for are processed.
    m_ImageSize[0] = static_cast<int32_t>(active.width);
    m_ImageSize[1] = static_cast<int32_t>(active.height);
    m_CameraReady = true;
    return true;
}

bool MarkerTrackerNode::setImageSize(int32_t width, int32_t height)
{
    return m_Camera.resize(width, height, [this] { return applyCamera(); });
}

bool MarkerTrackerNode::getImageFormats(KitVector<ImageFormatRecord>& out)
{
    // Without a camera stage the image size is not settled, so no format is offered and out keeps
    // its contents.
    if (m_CameraStage == nullptr)
        return false;
    out.clear();
    return out.pushBack(ImageFormatRecord{m_ImageSize[0], m_ImageSize[1], kGreyFormat, 1});
}

// On entry frameTime is the time of the last processed frame; on success it is the time of the
// image returned, and otherwise it is unchanged.
bool MarkerTrackerNode::fetchCameraImage(AttributeStore& store, const KitString& sourceName, const int32_t size[2],
                                         SmartPtr<SharedImage>& image, KitTimestamp& frameTime)
{
    const SmartPtr<AttributeList> images = store.queryByType(AttributeImage::typeId());
    bool found = false;
    for (uint64_t i = 0; i < images->size(); ++i)
    {
        const auto* candidate = static_cast<const AttributeImage*>(images->at(i));
        SharedImage* pixels = candidate->getImage();
        // The time must be strictly later than frameTime, which rises with each image accepted, so
        // the newest wins whatever the order and no frame is processed twice. With the last frame
        // at 10 and images at 12, 11 and 15, the loop takes 12, skips 11 and ends with 15.
        if (pixels == nullptr || !candidate->name().equals("camera-image") || !candidate->source().equals(sourceName) ||
            !(frameTime < candidate->dataTime()) || pixels->format() != kGreyFormat || pixels->width() != size[0] ||
            pixels->height() != size[1])
            continue;
        frameTime = candidate->dataTime();
        image = pixels;
        found = true;
    }
    return found;
}

void MarkerTrackerNode::process()
{
    // The destructor counts the pass on every way out, the early returns included, and only after
    // the pass has done its work.
    struct Count
    {
        std::atomic<uint64_t>& passes;
        ~Count() { passes.fetch_add(1, std::memory_order_acq_rel); }
    } count{m_Passes};
    markSeen();
    KitTimestamp frameTime = m_LastFrameTime;
    // Tried again on each pass until a camera is set up. The result is not needed here: the image
    // fetch below decides whether there is something to process.
    if (!m_CameraReady)
        setupCamera(nullptr);
    NodeGraph* graph = getGraph();
    if (graph == nullptr)
        return;
    SmartPtr<SharedImage> image;
    // Without a new image the seen list is left alone, so a pause in the camera stream does not
    // report markers as lost.
    if (!fetchCameraImage(graph->store(), m_CameraName, m_ImageSize, image, frameTime))
        return;
    if (!m_Driver->processFrame(image.get()) || m_TargetManager == nullptr)
    {
        // The time is recorded here too, so that the same image is not tried again in the next
        // pass. The seen list keeps its state, and no lost events are sent for this frame.
        m_LastFrameTime = frameTime;
        return;
    }
    // Found and lost events come from clearing all flags, setting those of the markers found, and
    // removing entries still unset. If 3 and 7 were seen before and this frame shows 7 and 9, then
    // 9 is reported found and 3 lost.
    for (SeenMarker& entry : m_SeenMarkers)
        entry.seen = false;
    for (const Target* target : m_TargetManager->foundTargets())
    {
        publishTarget(*graph, *target, frameTime);
        if (const MarkerFrameSimpleId* marker = FrameIdMarkerOf(*target))
            noteSeen(static_cast<uint32_t>(marker->markerId), frameTime);
    }
    // The index advances only past entries that stay; after an erase the next entry has moved to
    // the same index.
    for (uint64_t i = 0; i < m_SeenMarkers.size();)
    {
        if (m_SeenMarkers[i].seen)
        {
            ++i;
            continue;
        }
        sendMarkerLost(m_SeenMarkers[i].markerId, kLostCode, frameTime);
        m_SeenMarkers.erase(i);
    }
    m_LastFrameTime = frameTime;
}

void MarkerTrackerNode::publishTarget(NodeGraph& graph, const Target& target, KitTimestamp frameTime)
{
    // The point pairs come from the driver's estimator, not from the target, so they are published
    // beside each target of the frame. If the pool yields no attribute for them, the pose still
    // goes out.
    if (m_MultiPointMode)
    {
        SmartPtr<AttributeVecVec2F> imagePoints(graph.attributePool().acquire<AttributeVecVec2F>());
        SmartPtr<AttributeVecVec3F> modelPoints(graph.attributePool().acquire<AttributeVecVec3F>());
        if (imagePoints && modelPoints)
        {
            const int32_t count = m_Driver->estimatorPointCount();
            const float* image = m_Driver->estimatorImagePoints();
            const float* model = m_Driver->estimatorModelPoints();
            // The attributes come from a pool and may still hold the points of an earlier use.
            imagePoints->points().clear();
            modelPoints->points().clear();
            for (int32_t i = 0; i < count; ++i)
            {
                // The estimator's arrays are flat: two floats for an image point, three for a
                // model point, with the same index for a pair.
                imagePoints->points().pushBack(Point2F{image[2 * i], image[2 * i + 1]});
                modelPoints->points().pushBack(Point3F{model[3 * i], model[3 * i + 1], model[3 * i + 2]});
            }
            imagePoints->setDataTime(frameTime);
            modelPoints->setDataTime(frameTime);
            graph.store().publish(imagePoints.get());
            graph.store().publish(modelPoints.get());
        }
    }
    float pose[12];
    target.getPose(pose, false);
    // The raw pose twice: flags 0 for the motion models, flags 4 for the tracker.
    for (uint32_t flags : {0u, 4u})
    {
        // Each round acquires its own attribute, so the two poses in the store differ in their
        // flags without sharing an object.
        SmartPtr<AttributePose> attribute(graph.attributePool().acquire<AttributePose>());
        if (!attribute)
            return;
        attribute->setName(target.name.c_str());
        attribute->setFlags(flags);
        attribute->setSource("MarkerTracker");
        attribute->setDataTime(frameTime);
        attribute->setPose(pose);
        attribute->setCreationTime(KitTimestamp::now());
        graph.store().publish(attribute.get());
        m_LastPublishTime = attribute->creationTime();
    }
}

// The list is kept in ascending order of id, and an id occurs once. With 3 and 7 listed, noting 5
// stops at index 1 and inserts there; noting 7 only sets its flag, so no second found event is
// sent.
void MarkerTrackerNode::noteSeen(uint32_t markerId, KitTimestamp frameTime)
{
    uint64_t i = 0;
    while (i < m_SeenMarkers.size() && m_SeenMarkers[i].markerId < markerId)
        ++i;
    if (i < m_SeenMarkers.size() && m_SeenMarkers[i].markerId == markerId)
    {
        m_SeenMarkers[i].seen = true;
        return;
    }
    // Inserted as already seen; otherwise the sweep at the end of process would report it lost in
    // the same frame.
    m_SeenMarkers.insert(i, SeenMarker{markerId, true});
    sendMarkerFound(markerId, frameTime);
}

void MarkerTrackerNode::setEventSender(UsageEventSink* sink)
{
    // Declared outside the locked block so that the old sink's reference is released after the
    // mutex is free. Should that be the last reference, the sink's destructor does not run under
    // the lock.
    SmartPtr<UsageEventSink> previous;
    {
        KitLockGuard<KitMutex> guard(m_SenderLock);
        previous = m_Sender;
        m_Sender = sink;
    }
}

// Returns a counted reference taken under the lock, so the caller can use the sink without holding
// the mutex even if setEventSender exchanges it meanwhile.
SmartPtr<UsageEventSink> MarkerTrackerNode::sender()
{
    KitLockGuard<KitMutex> guard(m_SenderLock);
    return m_Sender;
}

namespace
{
// The event's trackable: the marker id as an unsigned decimal.
KitString MarkerIdText(uint32_t markerId)
{
    // The largest id, 4294967295, takes ten digits and the terminator, so the text fits.
    char text[16];
    std::snprintf(text, sizeof(text), "%u", markerId);
    return KitString(text);
}
}

void MarkerTrackerNode::sendMarkerFound(uint32_t markerId, KitTimestamp time)
{
    // Without a sink the event is dropped; it is not kept for one that is set later.
    if (SmartPtr<UsageEventSink> sink = sender())
        sink->recordDetection(MarkerIdText(markerId), kFoundCode, time);
}

void MarkerTrackerNode::sendMarkerLost(uint32_t markerId, int32_t code, KitTimestamp time)
{
    if (SmartPtr<UsageEventSink> sink = sender())
        sink->recordTrackableEvent(MarkerIdText(markerId), code, time);
}

int32_t MarkerTrackerNode::markerCount()
{
    // Counts targets of every type, so an index below this count can still give null from
    // markerAt.
    return m_TargetManager != nullptr ? static_cast<int32_t>(m_TargetManager->targets().size()) : 0;
}

MarkerHandle* MarkerTrackerNode::markerAt(int32_t index)
{
    if (m_TargetManager == nullptr || index < 0 || static_cast<uint64_t>(index) >= m_TargetManager->targets().size())
        return nullptr;
    Target* target = m_TargetManager->targets()[static_cast<uint64_t>(index)];
    return target->isOfType("TargetSingleMarker") || target->isOfType("TargetMultiMarker") ? target->handle : nullptr;
}

// The marker belongs to this function until addMarker accepts it. From then on the target manager
// owns it through its target, and the returned handle stays valid until destroyMarker or the end
// of the node.
MarkerHandle* MarkerTrackerNode::createFrameMarker(const char* name, int32_t markerId, const float size[2])
{
    if (m_TargetManager == nullptr || size == nullptr)
        return nullptr;
    MarkerFrameSimpleId* marker = MarkerFrameSimpleId::create(markerId, size[0]);
    if (marker == nullptr)
        return nullptr;
    marker->setSize(size[0], size[1]);
    TargetSingleMarker* target = m_TargetManager->addMarker(name, marker);
    if (target == nullptr)
    {
        delete marker;
        return nullptr;
    }
    target->handle = new MarkerHandleImpl(target);
    // m_Configuration needs no test: registerStages creates it together with the target manager,
    // which was checked above. Frame markers can be added without any configuration file naming
    // them, so their detector is requested here.
    m_Configuration->ensureDetector(MarkerKind::kFrame);
    return target->handle;
}

bool MarkerTrackerNode::destroyMarker(MarkerHandle* handle)
{
    // Looked up, never cast: only a handle one of the targets holds is ours.
    if (handle == nullptr || m_TargetManager == nullptr)
        return false;
    Target* target = nullptr;
    // Comparing addresses does not touch the handle's memory, so a pointer that belongs to no
    // target is turned away without being read.
    for (Target* listed : m_TargetManager->targets())
        if (listed->handle == handle)
            target = listed;
    if (target == nullptr)
        return false;
    bool removed = false;
    if (target->isOfType("TargetSingleMarker"))
    {
        auto* single = static_cast<TargetSingleMarker*>(target);
        // The marker must point back to this target; if the link is broken, nothing is removed and
        // the handle stays with its target.
        if (single->marker == nullptr || single->marker->target != target)
            return false;
        // The handle is detached first, because removal deletes the target while the handle is
        // deleted separately at the end of this function.
        target->handle = nullptr;
        // The manager deletes the target with its marker.
        removed = m_TargetManager->removeTarget(single);
    }
    else if (target->isOfType("TargetMultiMarker"))
    {
        target->handle = nullptr;
        removed = m_TargetManager->removeMultiTarget(static_cast<TargetMultiMarker*>(target));
    }
    else
        return false;
    if (!removed)
    {
        // A refused removal leaves the target in place, so it gets its handle back and the
        // caller's pointer stays valid.
        target->handle = handle;
        return false;
    }
    // The target is already gone here, so only the handle itself may still be used.
    delete handle;
    return true;
}

NodeFactory* MakeMarkerTrackerNodeFactory()
{
    return new TypedNodeFactory<MarkerTrackerNode>("MarkerTracker");
}

void InstallFrameMarkerHooks()
{
    // Passes the factory function, not a node or a factory; a factory is made when the function is
    // called.
    SetMarkerTrackerNodeType(&MakeMarkerTrackerNodeFactory);
}
}
