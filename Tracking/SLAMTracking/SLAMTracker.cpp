/*
 * Runs SLAM on camera frames as a node of the graph. Each process() call makes one step: it
 * applies the calibration, attaches to a mapper, picks the frame's image pyramid, gathers the
 * optional depth, colour, target, prior pose and gravity inputs, passes them to the tracking core
 * and publishes the resulting poses in the graph's store. The adapters at the top forward
 * interface calls to that core or to the node. The core comes into being in initialize(), run on
 * attaching to a graph, and until then a step does nothing.
 */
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
#include "Tracking/SLAMTracking/FrontEnd/SLAMFrontEnd.h"
#include "Tracking/SLAMMapper/Hooks/Coupler.h"
#include "Tracking/SLAMMapper/Hooks/SLAMTrackingCore.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/MapperChoice.h"
#include "Tracking/SLAMTracking/SLAMNodeFaces.h"
#include "Tracking/SLAMTracking/SLAMTrackerPoses.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(SLAMTracker, "SLAMTracker")

// ---- the adapters

class SLAMTracker::TrackerFace final : public SLAMNodeTrackerFace<SLAMTracker>
{
public:
    using SLAMNodeTrackerFace::SLAMNodeTrackerFace;
};

class SLAMTracker::RendererFace final : public SLAMNodeRendererFace<SLAMTracker>
{
public:
    using SLAMNodeRendererFace::SLAMNodeRendererFace;
};

// Every operation is the core's (the extended targets the node's own).
class SLAMTracker::SlamFace final : public ISLAMTracker
{
public:
    explicit SlamFace(SLAMTracker* node) : ISLAMTracker(node, node->interfaces()), m_Node(*node) {}
    void setExtendedTargets(const KitVector<TaggedByteArray>& keys) override { m_Node.setExtendedTargets(keys); }
    int32_t setSwitch(bool on) override
    {
        // The core is looked up on each call because it is created only in initialize(). The
        // result is 1 whether or not there was a core to take the setting.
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
        // The && binds tighter than the conditional, so 1 means that a core exists and accepted
        // the list; either failing gives 0.
        return core != nullptr && core->setTargetIds(arrays) ? 1 : 0;
    }
    int32_t setStringList(const KitVector<KitString>& strings) override
    {
        SLAMTrackingCore* core = m_Node.trackingCore();
        return core != nullptr && core->setMarkerNames(strings) ? 1 : 0;
    }
    int32_t getMapHandle(uint16_t* id, uint16_t* generation) override
    {
        // Without a core neither output is written, so id and generation keep the values the
        // caller put there, and the result is still 1.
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
    // Does nothing: the core's active map stays as setMapHandle() last left it.
    void clearMapHandle() override {}
    void setPose(const float pose[12]) override
    {
        if (SLAMTrackingCore* core = m_Node.trackingCore())
            core->setPoseHint(pose);
    }
    int32_t trackingState() override
    {
        SLAMTrackingCore* core = m_Node.trackingCore();
        // 0 is also the answer while there is no core.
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
    // The adapters refer back to this node and forward to its core, so they go before the core.
    // The core was built with the object from m_Holder, a member that is destroyed only after this
    // body has run.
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
    // The base class goes first, since initialize() reads the graph and the group from it.
    BaseNode::attachToGraph(graph, group);
    return initialize();
}

bool SLAMTracker::initialize()
{
    m_Holder.join(getGraph(), getGroup());
    if (m_Holder.get() == nullptr)
        return false;
    // A repeated call keeps the existing core and only starts it again.
    if (!m_Core)
        m_Core = std::make_unique<SLAMTrackingCore>(m_Holder.get());
    return m_Core->start();
}

bool SLAMTracker::takeMapper(INode* candidate)
{
    // Relies on the caller having checked m_Core, as attachMapper() does. m_MapperNode is set only
    // after the core has accepted the mapper, so a refused candidate leaves it unchanged.
    auto* mapper = TypeCast<SLAMMapper>(candidate->node());
    if (mapper == nullptr || !m_Core->attachMapper(mapper))
        return false;
    m_MapperNode = mapper;
    return true;
}

bool SLAMTracker::attachMapper()
{
    // Returns false without a core as well as when no mapper could be attached; step() then gives
    // up for this call and tries again on the next.
    return m_Core && AttachToFirstMapper(*this, [&](INode* candidate) { return takeMapper(candidate); });
}

// ---- the camera setup

bool SLAMTracker::updateCalibration(const CameraCalibration* calibration)
{
    return m_Setup.updateCalibration(calibration, getGraph());
}

bool SLAMTracker::setImageSize(int32_t width, int32_t height)
{
    return m_Setup.setImageSize(width, height);
}

void SLAMTracker::setCameraName(const KitString& name)
{
    m_Setup.setCameraName(name);
}

KitString SLAMTracker::cameraName() const
{
    return m_Setup.cameraName();
}

bool SLAMTracker::getImageFormats(KitVector<ImageFormatRecord>& out) const
{
    return m_Setup.getImageFormats(out);
}

bool SLAMTracker::adoptSetup()
{
    // The calibration reaches the core through the callback, and giveCalibration() refuses it
    // while there is no core.
    return m_Camera.adopt(m_Setup, *m_FrameData, [&](const CameraCalibration& c) { return giveCalibration(c); });
}

bool SLAMTracker::applyCalibration()
{
    return m_Camera.apply(*m_FrameData, [&](const CameraCalibration& c) { return giveCalibration(c); });
}

bool SLAMTracker::giveCalibration(const CameraCalibration& calibration)
{
    return m_Core && m_Core->setCalibration(calibration);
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
    // Rejecting zero and negative counts first keeps the cast to unsigned meaningful. More levels
    // than wanted are allowed, and the extra ones are not checked.
    if (wanted <= 0 || levels.size() < static_cast<uint64_t>(wanted))
        return false;
    for (int32_t i = 0; i < wanted; ++i)
    {
        const SharedImage* image = levels[static_cast<uint64_t>(i)]->getImage();
        // For 640 by 480 and three levels, the images must be 640x480, 320x240 and 160x120. The
        // shift rounds down, so a configured width of 75 needs 37 at the second level.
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

// Every early return leaves m_LastFrameTime alone and publishes nothing, so the next call searches
// from the same time again.
void SLAMTracker::step()
{
    NodeGraph* graph = getGraph();
    if (graph == nullptr || !m_Core)
        return;
    // Run on every step so that a changed setup is taken up. If nothing has been applied yet, the
    // setup is updated without a given calibration, and adopted again only if that worked.
    adoptSetup();
    if (!m_Camera.applied && !(updateCalibration(nullptr) && adoptSetup()))
        return;
    if (!m_Core->isAttached() && !attachMapper())
        return;
    if (!m_Core->isMapReady())
        return;

    float prior[12];
    std::memcpy(prior, kIdentityPose, sizeof(prior));
    // Only images with a data time later than the last completed frame are considered. The same
    // list later serves the search for the colour image.
    SmartPtr<AttributeList> images =
        graph->store().query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributeImage::typeId()),
                             QueryCriterion::ofTime(QueryCriterion::kDataTimeAfter, m_LastFrameTime));
    if (!m_FrameData->select(*graph, *images, m_LastFrameTime))
        return;
    const int32_t wanted = m_Camera.pyramidLevels;
    const KitSize size{static_cast<int32_t>(m_Camera.working.width), static_cast<int32_t>(m_Camera.working.height)};
    if (!CompletePyramid(*m_FrameData, wanted, size))
        return;
    // This one time ties the step together: the depth, colour and target lookups use it, and the
    // published poses carry it.
    const KitTimestamp t = m_FrameData->lastProcessedTime();
    m_LevelImages.clear();
    for (int32_t i = 0; i < wanted; ++i)
        m_LevelImages.pushBack(SmartPtr<SharedImage>(m_FrameData->levelAttributes()[static_cast<uint64_t>(i)]->getImage()));

    const bool hasDepth = selectDepthImage(t);
    // Without a depth image an empty time is passed, so the core is not given an earlier frame's
    // depth time again.
    m_Core->setDepthTime(hasDepth ? m_LastDepthTime : KitTimestamp());
    const bool hasColour = selectColourImage(t, *images);
    bool hasTarget = false;
    const bool recovers = m_Core->recoversFromTarget();
    if (m_Core->waitsForTarget() || recovers)
    {
        // A recovering core has the search tied to the target id already in the record; one that
        // only waits for a target passes null. When both hold, the recovering form is used.
        const KitByteArray key = m_TargetPose->targetId;
        if (collectTargetPose(t, recovers ? &key : nullptr))
        {
            hasTarget = collectTargetCorrespondences();
            // If the record still has no values, the peers are asked instead, and their answer
            // replaces the first result.
            if (m_TargetPose->values.empty())
                hasTarget = collectPeerCorrespondences();
        }
    }
    // Set on each frame, false included, so the flag drops once the core stops waiting or the
    // coupler is gone. The graph is searched for couplers only while the core waits.
    if (SLAMFrontEnd* frontEnd = m_Core->frontEnd())
        frontEnd->setMapStartLeftToCoupler(m_Core->waitsForTarget() && couplerStartsMap());
    // m_LastFrameTime still holds the previous frame's time here, which is why it must not be
    // advanced earlier.
    const bool hasPrior = collectPriorPose(m_LastFrameTime, prior);
    const bool hasGravity = readGravity();
    m_Core->processFrame(*m_FrameData, m_LevelImages, hasDepth ? m_DepthImage.get() : nullptr,
                         hasColour ? m_ColourImage.get() : nullptr, hasPrior ? prior : nullptr,
                         hasTarget ? m_TargetPose.get() : nullptr, hasGravity ? m_Gravity : nullptr);
    // Released only now because processFrame() was given plain pointers to these images.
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
    // Comes last because the image query, the frame selection and the prior pose all need the
    // previous value. From here on, images at or before t are no longer candidates.
    m_LastFrameTime = t;
}

bool SLAMTracker::couplerStartsMap()
{
    NodeGraph* graph = getGraph();
    if (graph == nullptr)
        return false;
    KitVector<SmartPtr<INode>> couplers;
    graph->findNodesOfClass("SLAMCoupler", couplers);
    for (const SmartPtr<INode>& node : couplers)
    {
        // A coupler counts only if it has a core and uses the same configuration holder as this
        // node, compared by pointer, so couplers of other configurations have no effect.
        auto* coupler = TypeCast<SLAMCoupler>(node->node());
        if (coupler != nullptr && coupler->configurationHolder() == m_Holder.get() && coupler->core() != nullptr &&
            coupler->core()->startsMapsFromTargets())
            return true;
    }
    return false;
}

// ---- publication

uint32_t SLAMTracker::poseFlags(int32_t state, bool first)
{
    // One base flag tells the tracked pose from the smoothed one, and the state adds at most one
    // more. State 3 with first set gives tracked plus tracking states, state 5 adds approximated
    // to either pose, and a state below 2 or above 6 adds nothing.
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
    // A pose that cannot be converted is not published at all.
    if (!PoseForPublication(pose, m_Core->poseScale(), converted))
        return;
    const TaggedByteArray key(name, m_Core->mapTag());
    // The same converted pose goes out twice, first flagged as tracked and then as smoothed. In
    // state 6 only the tracked one is published.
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
    // Both poses are converted before either is published, so a failure in one holds back both.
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
        // Only the tracked pose carries the coverage: the share of mask cells that are not zero. A
        // 40 by 30 mask with 300 cells set gives 300 / 1200 = 0.25.
        if (which == 0)
            if (const uint8_t* mask = m_Core->coverageMask())
            {
                // Both factors are widened before multiplying, so the product is formed in 64
                // bits.
                const uint64_t area =
                    static_cast<uint64_t>(m_Core->coverageWidth()) * static_cast<uint64_t>(m_Core->coverageHeight());
                uint64_t set = 0;
                for (uint64_t i = 0; i < area; ++i)
                    set += mask[i] != 0 ? 1 : 0;
                // An empty mask area leaves the value unset and avoids a division by zero.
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
    // With no motion models in the graph, the conversion is skipped.
    if (models.empty())
        return;
    float converted[12];
    // Uses the same conversion and scale as the published poses, so the models are corrected in
    // the terms in which those poses are given.
    if (!PoseForPublication(pose, m_Core->poseScale(), converted))
        return;
    const KitString& name = m_Core->mapName();
    // The key is made from the map's name alone, without the tag that the published poses carry in
    // theirs.
    const KitByteArray key(name.c_str(), name.length());
    for (const SmartPtr<INode>& node : models)
        if (IMotionModel* model = node->node()->findInterface<IMotionModel>())
            model->transformTarget(key, converted);
}

void SLAMTracker::setExtendedTargets(const KitVector<TaggedByteArray>& keys)
{
    // m_Lock guards m_Keys against a reader in extendedTargets(). The new list replaces the old
    // one as a whole, so an empty list clears the targets.
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Keys.assign(keys);
}

KitVector<TaggedByteArray> SLAMTracker::extendedTargets() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // The caller gets a separate list filled under the lock, and can walk it without holding
    // m_Lock while the keys are being replaced.
    KitVector<TaggedByteArray> keys;
    keys.assign(m_Keys);
    return keys;
}
}
