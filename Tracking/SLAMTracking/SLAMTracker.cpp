#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/SLAMMapper/Hooks/SLAMTrackingCore.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/SLAMTrackerPoses.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(SLAMTracker, "SLAMTracker")

// ---- the adapters

// Started and stopped by its clients; it has no data sets.
class SLAMTracker::TrackerFace final : public ITracker
{
public:
    explicit TrackerFace(SLAMTracker* node) : ITracker(node, node->interfaces()), m_Node(*node) {}
    bool start() override { return m_Node.isTrackerReady(); }
    bool stop() override { return true; }
    void activate(void*) override {}

private:
    SLAMTracker& m_Node;
};

// Records the render calls; the node's render hooks do nothing.
class SLAMTracker::RendererFace final : public SLAMTrackerRenderer
{
public:
    explicit RendererFace(SLAMTracker* node) : SLAMTrackerRenderer(node, node->interfaces()), m_Node(*node) {}
    void begin(void* argument) override
    {
        m_Node.prepareRender(argument, nullptr);
        m_Prepared = true;
    }
    void setFirstRect(int32_t a, int32_t b, int32_t c, int32_t d) override
    {
        const int32_t rect[4] = {a, b, c, d};
        std::memcpy(m_FirstRect, rect, sizeof(rect));
        m_FirstRectSet = true;
    }
    // The first two values swapped.
    void setSecondRect(int32_t a, int32_t b, int32_t c, int32_t d) override
    {
        const int32_t rect[4] = {b, a, c, d};
        std::memcpy(m_SecondRect, rect, sizeof(rect));
        m_SecondRectSet = true;
    }
    bool draw() override
    {
        if (!m_Prepared)
            return false;
        m_Node.render(m_SecondRectSet, m_SecondRect, m_FirstRectSet, m_FirstRect);
        m_Prepared = false;
        return true;
    }
    void idle() override {}
    void finish() override { m_Node.finishRender(); }
    void releaseResources() override { m_Node.releaseRender(); }

private:
    SLAMTracker& m_Node;
};

// Every operation is the core's (the extended targets the node's own).
class SLAMTracker::SlamFace final : public ISLAMTracker
{
public:
    explicit SlamFace(SLAMTracker* node) : ISLAMTracker(node, node->interfaces()), m_Node(*node) {}
    void setExtendedTargets(const KitVector<TaggedByteArray>& keys) override { m_Node.setExtendedTargets(keys); }
    int32_t setSwitch(bool on) override
    {
        if (SLAMTrackingCore* core = m_Node.trackingCore())
            core->setMappingEnabled(on);
        return 1;
    }
    bool switchState() override
    {
        SLAMTrackingCore* core = m_Node.trackingCore();
        return core != nullptr && core->isMappingEnabled();
    }
    int32_t raiseRequest() override
    {
        if (SLAMTrackingCore* core = m_Node.trackingCore())
            core->requestKeyframe();
        return 1;
    }
    int32_t setByteArrayList(const KitVector<KitByteArray>& arrays) override
    {
        SLAMTrackingCore* core = m_Node.trackingCore();
        return core != nullptr && core->setTargetIds(arrays) ? 1 : 0;
    }
    int32_t setStringList(const KitVector<KitString>& strings) override
    {
        SLAMTrackingCore* core = m_Node.trackingCore();
        return core != nullptr && core->setMarkerNames(strings) ? 1 : 0;
    }
    int32_t getMapHandle(uint16_t* id, uint16_t* generation) override
    {
        if (SLAMTrackingCore* core = m_Node.trackingCore())
            core->activeMap(id, generation);
        return 1;
    }
    void setMapHandle(uint16_t id, uint16_t generation) override
    {
        if (SLAMTrackingCore* core = m_Node.trackingCore())
            core->setActiveMap(id, generation);
    }
    void setIdentity(const TaggedByteArray& identity, const KitString& name) override
    {
        if (SLAMTrackingCore* core = m_Node.trackingCore())
            core->setMapKey(identity.text(), identity.tag(), name);
    }
    void clearMapHandle() override {}
    void setPose(const float pose[12]) override
    {
        if (SLAMTrackingCore* core = m_Node.trackingCore())
            core->setPoseHint(pose);
    }
    int32_t trackingState() override
    {
        SLAMTrackingCore* core = m_Node.trackingCore();
        return core != nullptr ? core->state() : 0;
    }

private:
    SLAMTracker& m_Node;
};

// ---- the node

SLAMTracker::SLAMTracker()
    : BaseNode(1, 1, "SLAMTracker"),
      m_TrackerFace(new TrackerFace(this)),
      m_RendererFace(new RendererFace(this)),
      m_VisionFace(new VisionTrackerFace<SLAMTracker>(this)),
      m_SlamFace(new SlamFace(this)),
      m_FrameData(new CameraFrameData()),
      m_TargetPose(new TargetPoseRecord())
{
    registerInterface(ITracker::interfaceName(), ITracker::typeId(), m_TrackerFace);
    registerInterface(IRenderer::interfaceName(), IRenderer::typeId(), m_RendererFace);
    registerInterface(IVisionTracker::interfaceName(), IVisionTracker::typeId(), m_VisionFace);
    registerInterface(ISLAMTracker::interfaceName(), ISLAMTracker::typeId(), m_SlamFace);
}

SLAMTracker::~SLAMTracker()
{
    m_TargetPose.reset();
    delete m_SlamFace;
    delete m_VisionFace;
    delete m_RendererFace;
    delete m_TrackerFace;
    m_Core.reset();
    m_LevelImages.clear();
    m_DepthImage = nullptr;
    m_ColourImage = nullptr;
}

bool SLAMTracker::attachToGraph(NodeGraph* graph, const char* group)
{
    BaseNode::attachToGraph(graph, group);
    return initialize();
}

bool SLAMTracker::initialize()
{
    m_Holder.join(getGraph(), getGroup());
    if (m_Holder.get() == nullptr)
        return false;
    if (!m_Core)
        m_Core = std::make_unique<SLAMTrackingCore>(m_Holder.get());
    return m_Core->start();
}

bool SLAMTracker::takeMapper(INode* candidate)
{
    auto* mapper = TypeCast<SLAMMapper>(candidate->node());
    if (mapper == nullptr || !m_Core->attachMapper(mapper))
        return false;
    m_MapperNode = mapper;
    return true;
}

bool SLAMTracker::attachMapper()
{
    NodeGraph* graph = getGraph();
    if (graph == nullptr || !m_Core)
        return false;
    KitVector<SmartPtr<INode>> found;
    graph->findNodesWithInterface(ISLAMMapper::typeId(), found);
    if (found.empty())
        return false;
    if (found.size() == 1)
        return takeMapper(found[0].get());
    KitVector<INode*> group;
    for (const SmartPtr<INode>& node : found)
        if (node->getGroupName().equals(getGroup()))
            group.pushBack(node.get());
    if (group.empty())
        return false;
    if (group.size() == 1)
        return takeMapper(group[0]);
    for (INode* node : group)
        if (node->getPaused() == kNodeRunning && takeMapper(node))
            return true;
    return false;
}

// ---- the camera setup

bool SLAMTracker::updateCalibration(const CameraCalibration* calibration)
{
    KitString source;
    {
        KitLockGuard<KitMutex> guard(m_SetupLock);
        source = m_Setup.sourceName;
    }
    // Read outside the setup lock: the store takes its own.
    CameraCalibration read;
    if (calibration == nullptr)
    {
        if (!ReadCameraCalibration(getGraph(), source.c_str(), read))
            return false;
        calibration = &read;
    }
    KitLockGuard<KitMutex> guard(m_SetupLock);
    CalibrationInput& input = m_Setup.calibration;
    const CalibrationInput kept = input;
    input.received = *calibration;
    input.size[0] = input.size[1] = 0;
    if (!input.fit())
    {
        input = kept;
        return false;
    }
    input.valid = true;
    ++m_Setup.revision;
    return true;
}

bool SLAMTracker::setImageSize(int32_t width, int32_t height)
{
    KitLockGuard<KitMutex> guard(m_SetupLock);
    CalibrationInput& input = m_Setup.calibration;
    const bool changed = input.resize(width, height, [&] { return input.fit(); });
    if (!changed)
    {
        input.fit();  // the working calibration of the size kept
        return false;
    }
    ++m_Setup.revision;
    return true;
}

void SLAMTracker::setCameraName(const KitString& name)
{
    KitLockGuard<KitMutex> guard(m_SetupLock);
    m_Setup.sourceName = name;
    ++m_Setup.revision;
}

KitString SLAMTracker::cameraName() const
{
    KitLockGuard<KitMutex> guard(m_SetupLock);
    return m_Setup.sourceName;
}

bool SLAMTracker::getImageFormats(KitVector<ImageFormatRecord>& out) const
{
    KitLockGuard<KitMutex> guard(m_SetupLock);
    const CameraCalibration& working = m_Setup.calibration.working;
    if (!m_Setup.calibration.valid || working.width * working.height == 0.0f)
        return false;
    out.clear();
    out.pushBack(ImageFormatRecord{static_cast<int32_t>(working.width), static_cast<int32_t>(working.height),
                                   kPixelFormatGrayscale, 1});
    return true;
}

bool SLAMTracker::adoptSetup()
{
    bool calibrated = false;
    {
        KitLockGuard<KitMutex> guard(m_SetupLock);
        if (m_Setup.revision == m_AdoptedRevision)
            return false;
        m_AdoptedRevision = m_Setup.revision;
        m_CameraSourceName = m_Setup.sourceName;
        calibrated = m_Setup.calibration.valid;
        if (calibrated)
        {
            m_InputCalibration = m_Setup.calibration.received;
            m_RequestedSize[0] = m_Setup.calibration.size[0];
            m_RequestedSize[1] = m_Setup.calibration.size[1];
        }
    }
    return calibrated && applyCalibration();
}

bool SLAMTracker::applyCalibration()
{
    m_WorkingCalibration = m_InputCalibration;
    if (!FitCalibrationToRequestedSize(m_WorkingCalibration, m_RequestedSize[0], m_RequestedSize[1]))
        return false;
    const int32_t width = static_cast<int32_t>(m_WorkingCalibration.width);
    const int32_t height = static_cast<int32_t>(m_WorkingCalibration.height);
    const bool large = std::max(width, height) > 800;
    m_PyramidLevels = large ? 5 : 4;
    m_FrameData->configure(m_CameraSourceName.c_str(), KitSize{width, height}, large ? 4 : 3, m_PyramidLevels);
    m_FrameData->setExtraLevel(1200, true);
    m_CalibrationApplied = m_Core && m_Core->setCalibration(m_WorkingCalibration);
    return m_CalibrationApplied;
}

// ---- one frame

namespace
{
// The frame's pyramid proper: its first level the configured size, each
// next one half the one before, as many as configured (the small extra
// level, when made, comes after them).
bool CompletePyramid(const CameraFrameData& frame, int32_t wanted, KitSize size)
{
    const KitVector<SmartPtr<AttributeImage>>& levels = frame.levelAttributes();
    if (wanted <= 0 || levels.size() < static_cast<uint64_t>(wanted))
        return false;
    for (int32_t i = 0; i < wanted; ++i)
    {
        const SharedImage* image = levels[static_cast<uint64_t>(i)]->getImage();
        if (image == nullptr || image->width() != size.width >> i || image->height() != size.height >> i)
            return false;
    }
    return true;
}
}

void SLAMTracker::process()
{
    step();
    // Seen once the step is done: a purge must not take what it still reads.
    markSeen();
}

void SLAMTracker::step()
{
    NodeGraph* graph = getGraph();
    if (graph == nullptr || !m_Core)
        return;
    adoptSetup();
    if (!m_CalibrationApplied && !(updateCalibration(nullptr) && adoptSetup()))
        return;
    if (!m_Core->isAttached() && !attachMapper())
        return;
    if (!m_Core->isMapReady())
        return;

    float prior[12];
    std::memcpy(prior, kIdentityPose, sizeof(prior));
    SmartPtr<AttributeList> images =
        graph->store().query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributeImage::typeId()),
                             QueryCriterion::ofTime(QueryCriterion::kDataTimeAfter, m_LastFrameTime));
    if (!m_FrameData->select(*graph, *images, m_LastFrameTime))
        return;
    const int32_t wanted = m_PyramidLevels;
    const KitSize size{static_cast<int32_t>(m_WorkingCalibration.width), static_cast<int32_t>(m_WorkingCalibration.height)};
    if (!CompletePyramid(*m_FrameData, wanted, size))
        return;
    const KitTimestamp t = m_FrameData->lastProcessedTime();
    m_LevelImages.clear();
    for (int32_t i = 0; i < wanted; ++i)
        m_LevelImages.pushBack(SmartPtr<SharedImage>(m_FrameData->levelAttributes()[static_cast<uint64_t>(i)]->getImage()));

    const bool hasDepth = selectDepthImage(t);
    const bool hasColour = selectColourImage(t, *images);
    bool hasTarget = false;
    const bool recovers = m_Core->recoversFromTarget();
    if (m_Core->waitsForTarget() || recovers)
    {
        const KitByteArray key = m_TargetPose->targetId;
        if (collectTargetPose(t, recovers ? &key : nullptr))
        {
            hasTarget = collectTargetCorrespondences();
            if (m_TargetPose->values.empty())
                hasTarget = collectPeerCorrespondences();
        }
    }
    const bool hasPrior = collectPriorPose(m_LastFrameTime, prior);
    const bool hasGravity = readGravity();
    m_Core->processFrame(*m_FrameData, m_LevelImages, hasDepth ? m_DepthImage.get() : nullptr,
                         hasColour ? m_ColourImage.get() : nullptr, hasPrior ? prior : nullptr,
                         hasTarget ? m_TargetPose.get() : nullptr, hasGravity ? m_Gravity : nullptr);
    m_DepthImage = nullptr;
    m_ColourImage = nullptr;
    images = nullptr;

    if (m_Core->isInitialising())
        publishInitPose(kInitPoseName, m_Core->initPose(), t);
    if (m_Core->isTracking())
        publishTrackingPoses(getName(), m_Core->trackedPose(), m_Core->smoothedPose(), t);
    if (m_Core->motionModelCorrection().pending)
        correctMotionModels(m_Core->motionModelCorrection().pose);
    m_LevelImages.clear();
    m_LastFrameTime = t;
}

// ---- publication

uint32_t SLAMTracker::poseFlags(int32_t state, bool first)
{
    uint32_t flags = first ? kPoseFlagTracked : kPoseFlagSmoothed;
    if (state >= 2 && state <= 4)
        flags |= kPoseFlagTrackingStates;
    else if (state == 5)
        flags |= kPoseFlagApproximated;
    else if (state == 6 && first)
        flags |= kPoseFlagRelocalised;
    return flags;
}

void SLAMTracker::publishInitPose(const char* name, const float pose[12], KitTimestamp t)
{
    NodeGraph* graph = getGraph();
    if (graph == nullptr || !m_Core)
        return;
    const int32_t state = m_Core->state();
    float converted[12];
    if (!PoseForPublication(pose, m_Core->poseScale(), converted))
        return;
    const TaggedByteArray key(name, m_Core->mapTag());
    for (bool first : {true, false})
    {
        if (!first && state == 6)
            return;
        SmartPtr<AttributePose> attribute(graph->attributePool().acquire<AttributePose>());
        if (!attribute)
            return;
        attribute->setName(name);
        attribute->setPayload(key);
        attribute->setFlags(poseFlags(state, first));
        attribute->setSource(getName().c_str());
        attribute->setNote("");
        attribute->setDataTime(t);
        attribute->setCreationTime(KitTimestamp::now());
        attribute->setPose(converted);
        graph->store().publish(attribute.get());
    }
}

void SLAMTracker::publishTrackingPoses(const KitString& source, const float tracked[12], const float smoothed[12],
                                       KitTimestamp t)
{
    NodeGraph* graph = getGraph();
    if (graph == nullptr || !m_Core)
        return;
    float poses[2][12];
    if (!PoseForPublication(tracked, m_Core->poseScale(), poses[0]) ||
        !PoseForPublication(smoothed, m_Core->poseScale(), poses[1]))
        return;
    const KitString& name = m_Core->mapName();
    const int32_t state = m_Core->state();
    const TaggedByteArray key(name, m_Core->mapTag());
    for (int32_t which = 0; which < 2; ++which)
    {
        if (which == 1 && state == 6)
            return;
        SmartPtr<AttributePose> attribute(graph->attributePool().acquire<AttributePose>());
        if (!attribute)
            return;
        if (which == 0)
            if (const uint8_t* mask = m_Core->coverageMask())
            {
                const uint64_t area =
                    static_cast<uint64_t>(m_Core->coverageWidth()) * static_cast<uint64_t>(m_Core->coverageHeight());
                uint64_t set = 0;
                for (uint64_t i = 0; i < area; ++i)
                    set += mask[i] != 0 ? 1 : 0;
                if (area != 0)
                    attribute->setAuxiliary1(static_cast<float>(static_cast<double>(set) / static_cast<double>(area)));
            }
        attribute->setName(name.c_str());
        attribute->setPayload(key);
        attribute->setFlags(poseFlags(state, which == 0));
        attribute->setSource(source.c_str());
        attribute->setNote(kPoseNote);
        attribute->setDataTime(t);
        attribute->setCreationTime(KitTimestamp::now());
        attribute->setPose(poses[which]);
        graph->store().publish(attribute.get());
    }
}

void SLAMTracker::correctMotionModels(const float pose[12])
{
    NodeGraph* graph = getGraph();
    if (graph == nullptr || !m_Core)
        return;
    KitVector<SmartPtr<INode>> models;
    graph->findNodesWithInterface(IMotionModel::typeId(), models);
    if (models.empty())
        return;
    float converted[12];
    if (!PoseForPublication(pose, m_Core->poseScale(), converted))
        return;
    const KitString& name = m_Core->mapName();
    const KitByteArray key(name.c_str(), name.length());
    for (const SmartPtr<INode>& node : models)
        if (IMotionModel* model = node->node()->findInterface<IMotionModel>())
            model->transformTarget(key, converted);
}

void SLAMTracker::setExtendedTargets(const KitVector<TaggedByteArray>& keys)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Keys.assign(keys);
}

KitVector<TaggedByteArray> SLAMTracker::extendedTargets() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    KitVector<TaggedByteArray> keys;
    keys.assign(m_Keys);
    return keys;
}
}
