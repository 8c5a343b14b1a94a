// The SLAM coupler node: its adapters, the hand-over of what they set, and
// one coupling step per new camera frame.
#include <algorithm>
#include <cstring>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/SLAMMapper/Hooks/Coupler.h"
#include "Tracking/SLAMMapper/Hooks/SLAMTrackingCore.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/FrameInputPicks.h"
#include "Tracking/SLAMTracking/MapperChoice.h"
#include "Tracking/SLAMTracking/SLAMNodeFaces.h"
#include "Tracking/SLAMTracking/SLAMTrackerPoses.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"

namespace VRIX
{
// Hands each new camera frame, with the depth, colour, target pose and gravity that go with it, to
// a core attached to a mapper, and publishes the poses the core aligned. Values set from outside
// are only stored, in m_Inputs by the faces and in m_Setup by the camera setters, and step passes
// them on at its start. The core exists once initialize has found a settings holder. Before it
// couples, step needs a calibration and then a mapper, and without either it leaves the frame for
// a later run.
VRIX_DEFINE_TYPE(SLAMCoupler, "SLAMCoupler")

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
        // The value is stored before the revision is raised. handOverInputs reads them the other
        // way round, so a revision it sees brings its value with it.
        m_Inputs.switchOn.store(on, std::memory_order_release);
        changed();
        return 1;
    }
    bool switchState() override { return m_Inputs.switchOn.load(std::memory_order_acquire); }
    int32_t raiseRequest() override
    {
        // Requests have no part in the revision: handOverInputs looks for them separately, and
        // several raised between two steps count as one.
        m_Inputs.request.store(1, std::memory_order_release);
        return 1;
    }
    int32_t setByteArrayList(const KitVector<KitByteArray>& arrays) override
    {
        KitLockGuard<KitMutex> guard(m_Inputs.lock);
        // A copy that fails returns 0 but still raises the revision, so the core is given whatever
        // the list then holds.
        const bool copied = m_Inputs.arrays.assign(arrays);
        changed();
        return copied ? 1 : 0;
    }
    int32_t setStringList(const KitVector<KitString>& strings) override
    {
        KitLockGuard<KitMutex> guard(m_Inputs.lock);
        const bool copied = m_Inputs.strings.assign(strings);
        changed();
        return copied ? 1 : 0;
    }
    void setMapHandle(uint16_t id, uint16_t generation) override
    {
        // Both halves share one atomic word, so a reader cannot pair an old id with a new
        // generation. Id 5 of generation 2 is stored as 0x00020005.
        m_Inputs.mapHandle.store(uint32_t(id) | uint32_t(generation) << 16, std::memory_order_release);
        changed();
    }

protected:
    void changed() { m_Inputs.revision.fetch_add(1, std::memory_order_acq_rel); }
    // A reference into the node, so the face must not outlive it.
    SLAMTrackingInputs& m_Inputs;
};

class SLAMCoupler::Face final : public TrackingInputsFace
{
public:
    explicit Face(SLAMCoupler* node) : TrackingInputsFace(node, node->m_Inputs) {}
    // The coupler holds no trackables.
    void setExtendedTargets(const KitVector<TaggedByteArray>&) override {}
    // Nobody asks the coupler for its handle: both outputs are left as given.
    int32_t getMapHandle(uint16_t*, uint16_t*) override { return 1; }
    // Only the key is kept; the second argument is not used.
    void setIdentity(const TaggedByteArray& identity, const KitString&) override
    {
        KitLockGuard<KitMutex> guard(m_Inputs.lock);
        m_Inputs.identity = identity;
        changed();
    }
    void clearMapHandle() override
    {
        // Zero stands for no map, and handOverInputs turns it into clearMap.
        m_Inputs.mapHandle.store(0, std::memory_order_release);
        changed();
    }
    // A pose handed in is ignored: the coupler reads its poses from the graph's store.
    void setPose(const float*) override {}
    int32_t trackingState() override { return 2; }
};

class SLAMCoupler::TrackerFace final : public SLAMNodeTrackerFace<SLAMCoupler>
{
public:
    using SLAMNodeTrackerFace::SLAMNodeTrackerFace;
};

class SLAMCoupler::RendererFace final : public SLAMNodeRendererFace<SLAMCoupler>
{
public:
    using SLAMNodeRendererFace::SLAMNodeRendererFace;
};

SLAMCoupler::SLAMCoupler()
    : BaseNode(1, 1, "SLAMCoupler"),
      m_TrackerFace(new TrackerFace(this)),
      m_VisionFace(new VisionTrackerFace<SLAMCoupler>(this)),
      m_Face(new Face(this)),
      m_RendererFace(new RendererFace(this)),
      m_FrameData(new CameraFrameData()),
      m_TargetPose(new TargetPoseRecord())
{
    registerInterface(ITracker::interfaceName(), ITracker::typeId(), m_TrackerFace);
    registerInterface(IVisionTracker::interfaceName(), IVisionTracker::typeId(), m_VisionFace);
    registerInterface(ISLAMTracker::interfaceName(), ISLAMTracker::typeId(), m_Face);
    registerInterface(IRenderer::interfaceName(), IRenderer::typeId(), m_RendererFace);
}

SLAMCoupler::~SLAMCoupler()
{
    // The faces refer to this node and its inputs, so they go before the rest.
    delete m_RendererFace;
    delete m_Face;
    delete m_VisionFace;
    delete m_TrackerFace;
    // The core was built on the context in m_Holder; ending it here, in the body, comes before any
    // member is destroyed.
    m_Core.reset();
    m_LevelImages.clear();
    m_DepthImage = nullptr;
    m_ColourImage = nullptr;
}

bool SLAMCoupler::attachToGraph(NodeGraph* graph, const char* group)
{
    BaseNode::attachToGraph(graph, group);
    // The base is attached first, since initialize reads the graph and group back from it.
    return initialize();
}

bool SLAMCoupler::initialize()
{
    m_Holder.join(getGraph(), getGroup());
    if (m_Holder.get() == nullptr)
        return false;
    // A second call keeps the core there is, along with its attached mapper and the values it was
    // given.
    if (!m_Core)
        m_Core = std::make_unique<Coupler>(m_Holder.get());
    return m_Core->isReady();
}

// ---- the camera and the handed values

bool SLAMCoupler::updateCalibration(const CameraCalibration* calibration)
{
    // This and the setters below change m_Setup only; the core gets the result when step calls
    // adoptSetup.
    return m_Setup.updateCalibration(calibration, getGraph());
}

bool SLAMCoupler::setImageSize(int32_t width, int32_t height)
{
    return m_Setup.setImageSize(width, height);
}

void SLAMCoupler::setCameraName(const KitString& name)
{
    m_Setup.setCameraName(name);
}

KitString SLAMCoupler::cameraName() const
{
    return m_Setup.cameraName();
}

bool SLAMCoupler::getImageFormats(KitVector<ImageFormatRecord>& out) const
{
    return m_Setup.getImageFormats(out);
}

bool SLAMCoupler::adoptSetup()
{
    return m_Camera.adopt(m_Setup, *m_FrameData, [&](const CameraCalibration& c) { return giveCalibration(c); });
}

bool SLAMCoupler::applyCalibration()
{
    return m_Camera.apply(*m_FrameData, [&](const CameraCalibration& c) { return giveCalibration(c); });
}

bool SLAMCoupler::giveCalibration(const CameraCalibration& calibration)
{
    // Without a core the calibration counts as not given.
    return m_Core && m_Core->setCalibration(calibration);
}

void SLAMCoupler::handOverInputs()
{
    Coupler& core = *m_Core;
    // The plain load spares a write on the many steps without a request; the exchange then takes a
    // request exactly once.
    if (m_Inputs.request.load(std::memory_order_acquire) != 0 &&
        m_Inputs.request.exchange(0, std::memory_order_acq_rel) != 0)
        core.requestKeyframeFromTarget();
    // Read before the values: a change after it is taken at the next step.
    const uint64_t revision = m_Inputs.revision.load(std::memory_order_acquire);
    if (revision == m_InputsTaken)
        return;
    m_InputsTaken = revision;
    // One raised revision hands over every value again, not just the one that changed.
    core.setKeyframeFromTargetEnabled(m_Inputs.switchOn.load(std::memory_order_acquire));
    const uint32_t handle = m_Inputs.mapHandle.load(std::memory_order_acquire);
    // The halves are split as setMapHandle packed them: 0x00020005 gives id 5 and generation 2.
    if (handle != 0)
        core.setMap(uint16_t(handle & 0xFFFF), uint16_t(handle >> 16));
    else
        core.clearMap();
    // The lists and the identity are no atomics, so the lock is kept while the core reads them.
    KitLockGuard<KitMutex> guard(m_Inputs.lock);
    core.setAcceptedTargetIds(m_Inputs.arrays);
    core.setAcceptedMarkerNames(m_Inputs.strings);
    core.setMapKey(m_Inputs.identity);
}

bool SLAMCoupler::takeMapper(INode* candidate)
{
    // m_Core is used unchecked here; attachMapper tests it before it offers a candidate.
    auto* mapper = candidate != nullptr ? TypeCast<SLAMMapper>(candidate->node()) : nullptr;
    if (mapper == nullptr || !m_Core->attachMapper(mapper))
        return false;
    // Remembered only after the core has accepted the mapper.
    m_MapperNode = mapper;
    return true;
}

bool SLAMCoupler::attachMapper()
{
    return m_Core && AttachToFirstMapper(*this, [&](INode* candidate) { return takeMapper(candidate); });
}

// ---- one frame

void SLAMCoupler::process()
{
    step();
    // Seen once the step is done: a purge must not take what it still reads.
    markSeen();
}

void SLAMCoupler::step()
{
    NodeGraph* graph = getGraph();
    if (graph == nullptr || !m_Core)
        return;
    // Camera changes and handed values are taken up first, so they reach the core even when no
    // frame can be coupled yet.
    adoptSetup();
    handOverInputs();
    // With no calibration applied, the camera's own is read from the graph. That only fills
    // m_Setup, so it has to be adopted as well.
    if (!m_Camera.applied && !(updateCalibration(nullptr) && adoptSetup()))
        return;
    if (!m_Core->isAttached() && !attachMapper())
        return;

    SmartPtr<AttributeList> frames =
        graph->store().query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributeImage::typeId()),
                             QueryCriterion::ofTime(QueryCriterion::kDataTimeAfter, m_LastFrameTime));
    // False when the list holds no usable frame newer than the last one coupled.
    if (!m_FrameData->select(*graph, *frames, m_LastFrameTime))
        return;
    const KitVector<SmartPtr<AttributeImage>>& levels = m_FrameData->levelAttributes();
    // A frame of more than the most levels a frame holds is not coupled (and
    // the next newer one is taken instead).
    if (levels.size() > uint64_t(CameraFrameData::kMaxLevels))
        return;
    const KitTimestamp t = m_FrameData->lastProcessedTime();
    // These references keep the level images alive through the coupling, after the list of frames
    // is dropped.
    m_LevelImages.clear();
    m_LevelImages.reserve(levels.size());
    for (const SmartPtr<AttributeImage>& level : levels)
        m_LevelImages.pushBack(SmartPtr<SharedImage>(level->getImage()));

    // Depth and colour are optional: the core gets null for a missing one. Both are picked before
    // the list is released.
    const bool hasDepth = selectDepthImage(*frames, t);
    const bool hasColour = selectColourImage(*frames, t);
    frames = nullptr;
    // The holder needs no check, because m_Core is made only when there is one.
    const bool aligning = m_Holder.get()->configuration().coupling.alignTargetToMap != 0;
    // Comes before the coupling, so that the core aligns with the latest relocalisation. Having
    // none is no reason to stop.
    if (aligning)
        applyRelocatorPose();
    // The previous target's key is copied only when there was one (the
    // step may replace it while it compares).
    KitByteArray previous;
    if (m_TargetPose->targetId.size() != 0)
        previous = m_TargetPose->targetId;
    // Must run before couple, as it also sets m_GravityValid for this frame.
    const bool hasTarget = collectTargetPose(t, previous.size() != 0 ? &previous : nullptr);
    m_Core->couple(t, *m_FrameData, m_LevelImages, hasDepth ? m_DepthImage.get() : nullptr,
                   hasColour ? m_ColourImage.get() : nullptr, hasTarget ? m_TargetPose.get() : nullptr,
                   m_GravityValid ? m_Gravity : nullptr);
    if (aligning && m_Core->hasAlignedPoses())
        publishCoupledPoses(t);
    // Dropped at once, so that no image buffer is held until the next frame.
    m_DepthImage = nullptr;
    m_ColourImage = nullptr;
    m_LevelImages.clear();
    // Moved on only after a coupling; the early returns leave it, and newer frames are still
    // found.
    m_LastFrameTime = t;
}

bool SLAMCoupler::selectDepthImage(AttributeList& frames, KitTimestamp t)
{
    AttributeImage* chosen = PickDepthImage(frames, t, INT64_MIN);
    // An attribute without an image counts as none, so the result tells whether there is an image
    // and not just a match.
    m_DepthImage = chosen != nullptr ? chosen->getImage() : nullptr;
    return m_DepthImage.get() != nullptr;
}

bool SLAMCoupler::selectColourImage(AttributeList& frames, KitTimestamp t)
{
    AttributeImage* chosen = PickColourImage(frames, t);
    m_ColourImage = chosen != nullptr ? chosen->getImage() : nullptr;
    return m_ColourImage.get() != nullptr;
}

bool SLAMCoupler::applyRelocatorPose()
{
    NodeGraph* graph = getGraph();
    if (graph == nullptr || !m_Core)
        return false;
    // Asked for without a time, since a relocalisation finishes later than the frame it belongs
    // to. While no newer one appears, the same pose is handed over again at each step, with its
    // own data time.
    SmartPtr<AttributeList> poses = graph->store().queryByType(AttributePose::typeId());
    const AttributePose* newest = nullptr;
    for (uint64_t i = 0; i < poses->size(); ++i)
    {
        const auto* pose = TypeCast<AttributePose>(poses->at(i));
        if (pose != nullptr && pose->source().equals(Relocator::kSource) &&
            (newest == nullptr || newest->dataTime() < pose->dataTime()))
            newest = pose;
    }
    // A pose that cannot be made orthonormal is not handed to the core.
    float pose[12];
    // newest points into the list, which therefore has to live until the end of the method.
    if (newest == nullptr || !PoseForInput(newest->pose(), m_Core->poseScale(), pose))
        return false;
    std::memcpy(m_RelocatorPose, pose, sizeof(pose));
    return m_Core->applyRelocalisation(m_RelocatorPose, newest->dataTime());
}

bool SLAMCoupler::collectTargetPose(KitTimestamp t, const KitByteArray* previous)
{
    // Cleared before any return, so gravity from an earlier frame is not used with this one.
    m_GravityValid = false;
    NodeGraph* graph = getGraph();
    if (graph == nullptr || !m_Core)
        return false;
    const KitVector<KitByteArray>& ids = m_Core->acceptedTargetIds();
    const KitVector<KitString>& markers = m_Core->acceptedMarkerNames();
    SlamContext* process = GetProcessSLAMSettings();
    // The setting opens the choice only while both lists are empty; one listed id or marker closes
    // it again.
    const bool anyTarget =
        process != nullptr && process->configuration().coupleAnyTarget != 0 && ids.empty() && markers.empty();
    const uint32_t unusable = kPoseFlagSmoothed | kPoseFlagPredicted | kPoseFlagRelocalised | kPoseFlagExtended;
    // Exactly the frame's time: a pose from a neighbouring frame would be coupled with the wrong
    // image.
    SmartPtr<AttributeList> poses =
        graph->store().query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributePose::typeId()),
                             QueryCriterion::ofTime(QueryCriterion::kDataTimeEquals, t));
    bool found = false;
    for (uint64_t i = 0; i < poses->size(); ++i)
    {
        const auto* p = TypeCast<AttributePose>(poses->at(i));
        if (p == nullptr)
            continue;
        const bool fromTargets = p->source().equals("DuridazAZO5");
        bool accepted = false;
        if (fromTargets)
        {
            if (!p->hasFlags(kPoseFlagTracked) || p->hasFlags(unusable))
                continue;
            // Once a target has been used, its key stays in the record, and listed targets must
            // match it. With ids A and B listed and A used before, a pose of B is refused.
            accepted = !ids.empty() && Listed(ids, p->payload()) && (previous == nullptr || p->payload() == *previous);
        }
        else if (p->source().equals("MarkerTracker"))
            accepted = Listed(markers, p->name());
        else if (p->source().equals("SensorFusionUpdate"))
        {
            // The fusion's poses derived from the coupler itself.
            if (p->hasFlags(kPoseFlagCoupled))
                continue;
        }
        else
            continue;
        if (!accepted && !anyTarget)
            continue;
        // A rotation that cannot be made orthonormal (or a translation that
        // is not finite) would carry NaNs into the core.
        float pose[12];
        if (!PoseForInput(p->pose(), m_Core->poseScale(), pose))
            continue;
        // Each pose that passes overwrites the record, so the last one in the list is used.
        TargetPoseRecord& record = *m_TargetPose;
        // The first nine floats are the rotation and the last three the translation.
        std::memcpy(record.rotation, pose, sizeof(record.rotation));
        std::memcpy(record.translation, pose + 9, sizeof(record.translation));
        record.poseFlag = fromTargets ? (p->hasFlags(kPoseFlagTrackingStates) ? 1 : 0) : 1;
        // Copied only when it differs. The caller's previous key is a copy of its own, so
        // replacing this one does not disturb the comparison above.
        if (!(record.targetId == p->payload()))
            record.targetId = p->payload();
        found = true;
    }
    poses = nullptr;

    SmartPtr<AttributeList> vectors =
        graph->store().query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributeVec3F::typeId()),
                             QueryCriterion::ofTime(QueryCriterion::kDataTimeEquals, t));
    // The first vector named "gravity" is taken and the rest are ignored.
    for (uint64_t i = 0; i < vectors->size(); ++i)
        if (const auto* v = TypeCast<AttributeVec3F>(vectors->at(i)); v != nullptr && v->name().equals("gravity"))
        {
            std::memcpy(m_Gravity, v->get(), sizeof(m_Gravity));
            m_GravityValid = true;
            break;
        }
    return found;
}

void SLAMCoupler::publishCoupledPoses(KitTimestamp t)
{
    NodeGraph* graph = getGraph();
    if (graph == nullptr || !m_Core)
        return;
    const KitByteArray& key = m_Core->mapKey();
    // Built with its length, as the key is a byte array and need not end in a zero.
    const KitString name(reinterpret_cast<const char*>(key.data()), key.size());
    // Both poses carry the same key and time. The second adds the coupled flag, by which
    // collectTargetPose leaves out fused poses derived from it.
    for (int32_t which = 0; which < 2; ++which)
    {
        SmartPtr<AttributePose> attribute(graph->attributePool().acquire<AttributePose>());
        // With no attribute to be had, the remaining pose is not tried either.
        if (!attribute)
            return;
        attribute->setName(name.c_str());
        attribute->setPayload(key);
        attribute->setFlags(which == 0 ? kPoseFlagTracked : kPoseFlagTracked | kPoseFlagCoupled);
        attribute->setSource(kSource);
        attribute->setDataTime(t);
        attribute->setCreationTime(KitTimestamp::now());
        attribute->setPose(m_Core->alignedPose(which));
        graph->store().publish(attribute.get());
    }
}
}
