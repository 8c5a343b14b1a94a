/*
 * Combines tracker poses with gyroscope samples, target by target, and puts the results back into
 * the graph's attribute store as flagged poses. The update and integration nodes pick their input
 * out of the store by flag, while the prediction node works from the shared motion state alone.
 * Poses published by the update node are read again by the integration node, where they take
 * precedence over the tracked ones. The pose payload is the key that ties a pose to its target
 * throughout. A node's step ends without publishing when it has no graph or cannot get the state.
 */
#include "Tracking/Graph/MotionModelNodes.h"

#include <algorithm>
#include <cmath>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SensorNodes.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(MotionModelGyroscopeIntegration, "MotionModelGyroscopeIntegration")
VRIX_DEFINE_TYPE(MotionModelGyroscopePrediction, "MotionModelGyroscopePrediction")
VRIX_DEFINE_TYPE(MotionModelGyroscopeUpdate, "MotionModelGyroscopeUpdate")

namespace
{
// The quality argument of a tracker's pose: flag 32 set and flag 256 clear.
bool IsGood(const AttributePose& pose)
{
    return pose.hasFlags(kPoseGood) && !pose.hasFlags(kPosePoor);
}

// A linear search; the result is borrowed from the list, so it is valid only while the list still
// holds that pose. Null means that the key has no pose in the list.
const AttributePose* FindKey(const KitVector<SmartPtr<AttributePose>>& poses, const KitByteArray& key)
{
    for (const SmartPtr<AttributePose>& pose : poses)
        if (pose->payload() == key)
            return pose.get();
    return nullptr;
}
}

class PredictionFace final : public IMotionModel
{
public:
    // The node makes this face in its constructor and deletes it in its destructor, so the
    // reference to the node stays valid for the face's whole life.
    explicit PredictionFace(MotionModelGyroscopePrediction* node) : IMotionModel(node, node->interfaces()), m_Node(*node)
    {
    }
    bool transformTarget(const KitByteArray& key, const float transform[12]) override
    {
        return m_Node.transformTarget(key, transform);
    }

private:
    MotionModelGyroscopePrediction& m_Node;
};

int64_t NewestImageTime(AttributeStore& store)
{
    // Starting from 0 makes 0 the floor as well: negative image times do not lower the result.
    int64_t newest = 0;
    if (SmartPtr<AttributeList> images = store.queryByType(AttributeImage::typeId()))
        for (uint64_t i = 0; i < images->size(); ++i)
            newest = std::max(newest, images->at(i)->dataTime().toNanoseconds());
    return newest;
}

void CollectPoses(AttributeStore& store, uint32_t mask, KitVector<SmartPtr<AttributePose>>& out)
{
    out.reserve(0);
    SmartPtr<AttributeList> list = store.queryByType(AttributePose::typeId());
    if (!list)
        return;
    for (uint64_t i = 0; i < list->size(); ++i)
    {
        // Entries of another type, which the cast turns into null, are passed over like poses
        // without a wanted flag.
        AttributePose* pose = TypeCast<AttributePose>(list->at(i));
        if (pose == nullptr || !pose->hasFlags(mask))
            continue;
        bool known = false;
        for (SmartPtr<AttributePose>& taken : out)
        {
            if (taken->payload() != pose->payload())
                continue;
            known = true;
            // Only a strictly newer pose replaces the one taken, so of two with equal times the
            // first in the store stays. The ignored flag is not tested here: a newer ignored pose
            // does replace an older one of the same key, and callers that care must test the flag
            // themselves, as the update node does.
            if (pose->dataTime().toNanoseconds() > taken->dataTime().toNanoseconds())
                taken = pose;
            break;
        }
        // An ignored pose cannot open an entry, so a key seen only in ignored poses is left out.
        if (!known && !pose->hasFlags(kPoseIgnored))
            out.pushBack(SmartPtr<AttributePose>(pose));
    }
}

void PublishPose(NodeGraph& graph, const char* name, uint32_t flags, const char* source, KitTimestamp dataTime,
                 const float pose[12], const KitByteArray& key)
{
    // The smart pointer holds the attribute until the function returns. All fields are filled in
    // before publish, so no reader of the store meets a half-written pose.
    SmartPtr<AttributePose> attribute(TypeCast<AttributePose>(graph.attributePool().acquire(AttributePose::typeId())));
    if (!attribute)
        return;
    attribute->setName(name);
    attribute->setFlags(flags);
    attribute->setSource(source);
    // Two times are kept apart: the creation time is the moment of publishing, while the data time
    // is the frame that the pose describes.
    attribute->setCreationTime(KitTimestamp::now());
    attribute->setDataTime(dataTime);
    attribute->setPose(pose);
    attribute->setPayload(key);
    graph.store().publish(attribute.get());
}

// ---- integration

MotionModelGyroscopeIntegration::MotionModelGyroscopeIntegration()
    : BaseNode(1, 1, "MotionModelGyroscopeIntegration"), m_Fusion(new ISensorFusion(this))
{
    registerInterface(ISensorFusion::interfaceName(), ISensorFusion::typeId(), m_Fusion);
}

// The node owns the fusion face: registering it does not hand it over, so it is deleted here,
// after the state has been let go.
MotionModelGyroscopeIntegration::~MotionModelGyroscopeIntegration()
{
    m_Handle.release();
    delete m_Fusion;
}

// Called from both configure and process, so an acquire that failed at configure is tried again at
// each step until it succeeds. Once it has, the call is just a flag test.
bool MotionModelGyroscopeIntegration::ensureState()
{
    if (m_Acquired)
        return true;
    if (!m_Handle.acquire())
        return false;
    m_Acquired = true;
    // The clock offset belongs to one acquisition of the state; the next samples to arrive set it
    // afresh.
    m_OffsetKnown = false;
    return true;
}

bool MotionModelGyroscopeIntegration::configure(const XmlElement*)
{
    return ensureState();
}

// Works in two passes: the first finds the newest gyroscope time, needed for the clock offset, and
// the second copies the samples not yet taken. Without any gyroscope sample it leaves the offset
// and the last taken time as they were.
void MotionModelGyroscopeIntegration::takeSamples(AttributeStore& store, int64_t frameTime)
{
    m_Samples.reserve(0);
    SmartPtr<AttributeList> list = store.queryByType(AttributeVec3F::typeId());
    if (!list)
        return;
    int64_t newest = 0;
    bool any = false;
    for (uint64_t i = 0; i < list->size(); ++i)
    {
        const BaseAttribute* sample = list->at(i);
        if (!sample->name().equals("gyroscope-data"))
            continue;
        const int64_t time = sample->dataTime().toNanoseconds();
        // The first sample is taken whatever its time, so the starting 0 never competes with real
        // times.
        newest = !any || time > newest ? time : newest;
        any = true;
    }
    if (!any)
        return;
    // The offset is measured once, by taking the newest sample as simultaneous with the frame, and
    // then kept. With a newest sample at 5000 and a frame at 3000 it is 2000, so a sample at 4900
    // becomes 2900 in the frames' clock. Measuring it at each step would make the shifted times
    // jitter against one another.
    if (!m_OffsetKnown)
    {
        m_Offset = newest - frameTime;
        m_OffsetKnown = true;
    }
    // Copies of the samples newer than the last taken one, compared in the
    // samples' own clock, then ordered by time: none is integrated twice.
    int64_t lastTaken = m_LastTaken;
    for (uint64_t i = 0; i < list->size(); ++i)
    {
        const AttributeVec3F* sample = TypeCast<AttributeVec3F>(list->at(i));
        if (sample == nullptr || !sample->name().equals("gyroscope-data"))
            continue;
        const int64_t time = sample->dataTime().toNanoseconds();
        // The test uses the member, which stays fixed during the loop, and not the running
        // maximum. The store's order therefore does not matter, and two new samples with the same
        // time are both kept.
        if (time <= m_LastTaken)
            continue;
        Sample copy;
        copy.time = time - m_Offset;
        for (int k = 0; k < 3; ++k)
            copy.value[k] = sample->get()[k];
        m_Samples.pushBack(copy);
        lastTaken = time > lastTaken ? time : lastTaken;
    }
    // The sort is stable, so samples with equal times keep their store order.
    std::stable_sort(m_Samples.begin(), m_Samples.end(),
                     [](const Sample& a, const Sample& b) { return a.time < b.time; });
    m_LastTaken = lastTaken;
}

// One step: gather poses and new samples, open a frame in the state, feed the samples in time
// order, then check, integrate and publish each target. The order matters, since the per-target
// work relies on the samples added before it.
void MotionModelGyroscopeIntegration::process()
{
    NodeGraph* graph = getGraph();
    if (graph == nullptr || !ensureState())
        return;
    AttributeStore& store = graph->store();
    CollectPoses(store, kPoseTracked, m_Tracked);
    CollectPoses(store, kPoseUpdated, m_Updated);
    const int64_t frameTime = NewestImageTime(store);
    takeSamples(store, frameTime);
    if (m_Samples.empty())
    {
        // The state is told of the frame even without new samples; no target is integrated or
        // published in that case.
        m_Handle.beginFrame(false, static_cast<uint64_t>(frameTime));
        return;
    }
    m_Handle.beginFrame(true, static_cast<uint64_t>(frameTime));
    for (const Sample& sample : m_Samples)
        m_Handle.addGyroSample(sample.value, static_cast<uint64_t>(sample.time));
    uint64_t regular = static_cast<uint64_t>(frameTime);
    // The value left in regular after this call serves as the time for the motion check, the
    // integration and the published poses, so that all three agree.
    m_Handle.regularizeFrameTime(regular);
    const KitTimestamp dataTime = KitTimestamp::fromNanoseconds(static_cast<int64_t>(regular));

    // The frame pose carries over from one record to the next.
    float framePose[12];
    std::copy(kIdentityPose, kIdentityPose + 12, framePose);
    for (uint64_t index = 0; index < m_Handle.targetCount(); ++index)
    {
        GyroMotionTarget* target = m_Handle.targetAt(index);
        const KitByteArray key = target->id;
        const KitString name = target->name;
        m_Handle.resetFrameRotations(index);
        // Quality comes from the tracked pose alone. A target without one counts as good, even
        // when an updated pose supplies its frame pose.
        bool quality = true;
        if (const AttributePose* tracked = FindKey(m_Tracked, key))
        {
            std::copy(tracked->pose(), tracked->pose() + 12, framePose);
            quality = IsGood(*tracked);
        }
        // Done after the tracked pose on purpose: when both exist for the key, the updated one
        // overwrites it.
        if (const AttributePose* updated = FindKey(m_Updated, key))
            std::copy(updated->pose(), updated->pose() + 12, framePose);
        GyroMotionState* state = m_Handle.state();
        state->checkTargetMotion(regular, key, framePose, quality);
        m_Handle.integrateTarget(regular, key);
        float rotation[12] = {};
        m_Handle.interFrameRotation(key, rotation);
        bool finite = true;
        // A single NaN among the first nine elements keeps this target from being published in
        // this step; the loop goes on with the others.
        for (int i = 0; i < 9; ++i)
            finite = finite && !std::isnan(rotation[i]);
        if (finite)
            PublishPose(*graph, name.c_str(), kPoseIntegrated, "MotionModelGyroscopeIntegration", dataTime, rotation,
                        key);
    }
}

// ---- prediction

MotionModelGyroscopePrediction::MotionModelGyroscopePrediction()
    : BaseNode(1, 1, "MotionModelGyroscopePrediction"), m_Model(new PredictionFace(this))
{
    registerInterface(IMotionModel::interfaceName(), IMotionModel::typeId(), m_Model);
}

MotionModelGyroscopePrediction::~MotionModelGyroscopePrediction()
{
    m_Handle.release();
    delete m_Model;
}

bool MotionModelGyroscopePrediction::configure(const XmlElement*)
{
    m_Acquired = m_Handle.acquire();
    return m_Acquired;
}

// The lock is held for the whole step, so a transformTarget call from elsewhere takes effect
// either before all targets are predicted or after, not between two of them.
void MotionModelGyroscopePrediction::process()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    NodeGraph* graph = getGraph();
    GyroMotionState* state = graph != nullptr ? m_Handle.state() : nullptr;
    if (state == nullptr)
        return;
    m_Acquired = true;
    const KitTimestamp dataTime = KitTimestamp::fromNanoseconds(static_cast<int64_t>(state->frameTime()));
    // Without new data in the state nothing is published, so a repeated step does not repeat the
    // last predictions.
    if (!state->hasNewData())
        return;
    for (uint64_t index = 0; index < state->targetCount(); ++index)
    {
        if (!state->isMeasured(index))
            continue;
        const GyroMotionTarget& target = *state->targetAt(index);
        const KitByteArray key = target.id;
        const KitString name = target.name;
        float pose[12];
        // Each target starts from the identity, so nothing of the previous target's pose carries
        // over into its prediction.
        std::copy(kIdentityPose, kIdentityPose + 12, pose);
        if (state->predictTarget(key, pose))
            PublishPose(*graph, name.c_str(), kPosePredicted, "MotionModelGyroscopePrediction", dataTime, pose, key);
    }
}

// Reached through the model face. Gives false when there is no state, and otherwise the state's
// own answer.
bool MotionModelGyroscopePrediction::transformTarget(const KitByteArray& key, const float transform[12])
{
    KitLockGuard<KitMutex> guard(m_Lock);
    GyroMotionState* state = m_Handle.state();
    return state != nullptr && state->transformTarget(key, transform);
}

// ---- update

MotionModelGyroscopeUpdate::MotionModelGyroscopeUpdate() : BaseNode(1, 1, "MotionModelGyroscopeUpdate") {}

MotionModelGyroscopeUpdate::~MotionModelGyroscopeUpdate()
{
    m_Handle.release();
}

bool MotionModelGyroscopeUpdate::configure(const XmlElement*)
{
    m_Acquired = m_Handle.acquire();
    return m_Acquired;
}

// Brings each current tracked pose into the state and publishes the updated pose for targets the
// state already knows. A key new to the state is only entered by this step; its first updated pose
// can come from a later one.
void MotionModelGyroscopeUpdate::process()
{
    NodeGraph* graph = getGraph();
    GyroMotionState* state = graph != nullptr ? m_Handle.state() : nullptr;
    if (state == nullptr)
        return;
    m_Acquired = true;
    CollectPoses(graph->store(), kPoseTracked, m_Tracked);
    CollectPoses(graph->store(), kPoseRefined, m_Refined);
    const uint64_t frameTime = state->frameTime();
    const KitTimestamp dataTime = KitTimestamp::fromNanoseconds(static_cast<int64_t>(frameTime));
    for (const SmartPtr<AttributePose>& tracked : m_Tracked)
    {
        // Poses older than the state's frame are skipped: with a frame time of 100, a pose at 90
        // is passed over and one at 100 is used.
        if (tracked->dataTime().toNanoseconds() < static_cast<int64_t>(frameTime))
            continue;
        const KitString name = tracked->name();
        if (state->hasTarget(tracked->payload()))
        {
            // Needed because CollectPoses lets a newer ignored pose replace an older one. Such a
            // target is neither updated nor published in this step.
            if (tracked->hasFlags(kPoseIgnored))
                continue;
            // The state is fed from the tracked pose even when a refined one exists; the refined
            // pose only replaces it in what is published below.
            state->updateTarget(tracked->payload(), name, tracked->pose(), tracked->pose() + 9, IsGood(*tracked),
                                tracked->hasFlags(kPoseReset));
            const AttributePose* refined = FindKey(m_Refined, tracked->payload());
            const AttributePose& chosen = refined != nullptr ? *refined : *tracked;
            PublishPose(*graph, chosen.name().c_str(), kPoseUpdated, "MotionModelGyroscopeUpdate", dataTime,
                        chosen.pose(), chosen.payload());
        }
        else
            state->resetTarget(tracked->payload(), name, tracked->pose(), tracked->pose() + 9, false);
    }
    // Comes after the loop, so every pose of this step has reached the state before targets are
    // dropped.
    state->removeStaleTargets();
    m_Tracked.reserve(0);
    m_Refined.reserve(0);
}
}
