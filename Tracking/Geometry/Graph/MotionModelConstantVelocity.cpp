/*
 * Turns the measured poses in the graph's attribute store into one-step predictions per target.
 * Each process call gathers the tracked, not ignored poses, takes the newest for each payload,
 * feeds it to that target's velocity estimator and publishes the extrapolated pose. The payload is
 * the key throughout; a target's state is created by its first pose and lives until the node is
 * destroyed. One mutex guards the states between process, transformTarget and the two queries. The
 * interface object registered by the constructor forwards to transformTarget.
 */
#include "Tracking/Geometry/Graph/MotionModelConstantVelocity.h"

#include <algorithm>

#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/MotionModelNodes.h"
#include "Tracking/Graph/NodeGraph.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(MotionModelConstantVelocity, "MotionModelConstantVelocity")

namespace
{
// x' = A x + b applied to a pose: R := A R (rows orthonormalised), t := A t + b.
void TransformPose(const float transform[12], float pose[12])
{
    // Built aside, because the old pose is still read for later rows and for the translation.
    float out[12];
    for (int row = 0; row < 3; ++row)
    {
        for (int column = 0; column < 3; ++column)
        {
            float sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += transform[row * 3 + k] * pose[k * 3 + column];
            out[row * 3 + column] = sum;
        }
        float moved = transform[9 + row];
        for (int k = 0; k < 3; ++k)
            moved += transform[row * 3 + k] * pose[9 + k];
        out[9 + row] = moved;
    }
    OrthonormalizeRotation(out);
    std::copy(out, out + 12, pose);
}
}

// Hands interface calls on to the node, which owns this object and deletes it, so the reference
// stays valid.
class ConstantVelocityFace final : public IMotionModel
{
public:
    explicit ConstantVelocityFace(MotionModelConstantVelocity* node)
        : IMotionModel(node, node->interfaces()), m_Node(*node)
    {
    }
    bool transformTarget(const KitByteArray& key, const float transform[12]) override
    {
        return m_Node.transformTarget(key, transform);
    }

private:
    MotionModelConstantVelocity& m_Node;
};

TargetMotionState::TargetMotionState()
{
    // The single-precision 0.9, held as a double.
    estimator.damping = static_cast<double>(0.9f);
}

MotionModelConstantVelocity::MotionModelConstantVelocity()
    : BaseNode(1, 1, "MotionModelConstantVelocity"), m_Model(new ConstantVelocityFace(this))
{
    registerInterface(IMotionModel::interfaceName(), IMotionModel::typeId(), m_Model);
}

MotionModelConstantVelocity::~MotionModelConstantVelocity()
{
    for (TargetMotionState* state : m_States)
        delete state;
    m_States.clear();
    delete m_Model;
}

// The caller must hold m_Lock. The result stays valid when more targets are added, because the
// vector holds pointers and only the destructor deletes the states.
TargetMotionState* MotionModelConstantVelocity::find(const KitByteArray& key)
{
    for (TargetMotionState* state : m_States)
        if (state->key == key)
            return state;
    return nullptr;
}

void MotionModelConstantVelocity::process()
{
    NodeGraph* graph = getGraph();
    if (graph == nullptr)
        return;
    KitLockGuard<KitMutex> guard(m_Lock);
    AttributeStore& store = graph->store();
    const KitTimestamp imageTime = KitTimestamp::fromNanoseconds(NewestImageTime(store));
    for (TargetMotionState* state : m_States)
        state->updated = false;

    // Measured poses only: never ignored ones, nor predictions (this node's own).
    KitVector<SmartPtr<AttributePose>> poses;
    if (SmartPtr<AttributeList> list = store.queryByType(AttributePose::typeId()))
        for (uint64_t i = 0; i < list->size(); ++i)
        {
            AttributePose* pose = TypeCast<AttributePose>(list->at(i));
            if (pose != nullptr && pose->hasFlags(kPoseTracked) && !pose->hasFlags(kPoseIgnored))
                poses.pushBack(SmartPtr<AttributePose>(pose));
        }

    // The first pose of a key finds the newest one of that key; later ones find a time no greater
    // than lastUpdate and are skipped, so a key is updated at most once per step.
    for (uint64_t i = 0; i < poses.size(); ++i)
    {
        const AttributePose& first = *poses[i];
        const AttributePose* newest = &first;
        int64_t time = first.dataTime().toNanoseconds();
        for (uint64_t j = i + 1; j < poses.size(); ++j)
            if (poses[j]->dataTime().toNanoseconds() > time && poses[j]->payload() == first.payload())
            {
                newest = poses[j].get();
                time = newest->dataTime().toNanoseconds();
            }
        TargetMotionState* state = find(first.payload());
        if (state == nullptr)
        {
            // A new state starts with updated true, so a first pose refused below does not count
            // as a missed step.
            state = new TargetMotionState();
            state->key = first.payload();
            m_States.pushBack(state);
        }
        if (state->lastUpdate >= time)
            continue;
        // The history moves on before the size test, so a refused jump still becomes the pose that
        // the next one is compared with. A new target's first pose is compared with the identity.
        std::copy(state->current, state->current + 12, state->previous);
        state->previousUpdate = state->lastUpdate;
        std::copy(newest->pose(), newest->pose() + 12, state->current);
        state->lastUpdate = time;

        float translationChange = 0, rotationChange = 0;
        PoseDifference(state->previous, state->current, translationChange, rotationChange);
        if (translationChange > kMaxChange || rotationChange > kMaxChange)
            continue;
        double measured[12];
        std::copy(state->current, state->current + 12, measured);
        ConstantVelocityUpdate(state->estimator, measured);
        state->updated = true;
        state->missedSteps = 0;

        double predicted[12];
        ConstantVelocityPredict(state->estimator, predicted);
        float prediction[12];
        std::copy(predicted, predicted + 12, prediction);
        PublishPose(*graph, first.name().c_str(), kPosePredicted, "MotionModelConstantVelocity", imageTime,
                    prediction, first.payload());
    }

    // The first step without an accepted pose drops the velocity; later ones
    // only count.
    for (TargetMotionState* state : m_States)
    {
        if (state->updated)
            continue;
        // An accepted pose sets the count back to 0, which arms this reset again.
        if (state->missedSteps == 0)
            state->estimator.reset();
        ++state->missedSteps;
    }
}

bool MotionModelConstantVelocity::transformTarget(const KitByteArray& key, const float transform[12])
{
    if (transform == nullptr)
        return false;
    KitLockGuard<KitMutex> guard(m_Lock);
    TargetMotionState* state = find(key);
    if (state == nullptr)
        return false;
    // Both poses move, so that the next difference is taken within the new frame, and the
    // estimator's previous pose follows for the same reason. lastUpdate stays, so a measurement no
    // newer than it is still skipped.
    TransformPose(transform, state->current);
    TransformPose(transform, state->previous);
    std::copy(state->current, state->current + 12, state->estimator.previous);
    return true;
}

uint64_t MotionModelConstantVelocity::targetCount()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_States.size();
}

bool MotionModelConstantVelocity::targetState(const KitByteArray& key, TargetMotionState& out)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    const TargetMotionState* state = find(key);
    if (state == nullptr)
        return false;
    out = *state;
    return true;
}

void InstallGeometryGraphNodes()
{
    // Only the maker is handed over here; a factory is created each time the maker is called.
    SetNodeFactoryMaker("MotionModelConstantVelocity", []() -> NodeFactory* {
        return new TypedNodeFactory<MotionModelConstantVelocity>("MotionModelConstantVelocity");
    });
}
}
