#pragma once
#include <cstdint>

#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Graph/BaseNode.h"

// Predicts where each tracked target will be in the next camera frame,
// assuming it keeps moving as between its last two accepted poses: one
// smoothed, damped twist per target (per step, not per second), published as
// a pose with flags 2 stamped with the newest image's time.
namespace VRIX
{
class ConstantVelocityFace;

// What the node keeps of one target.
struct TargetMotionState
{
    KitByteArray key;
    float current[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float previous[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    int64_t lastUpdate = 0;
    int64_t previousUpdate = 0;
    VelocityState estimator;
    bool updated = true;
    uint64_t missedSteps = 0;

    TargetMotionState();
};

class MotionModelConstantVelocity final : public BaseNode
{
    VRIX_TYPE(MotionModelConstantVelocity, BaseNode)

public:
    // Poses whose change from the target's last one exceeds either fraction
    // (of the translation length, of half a turn) give no prediction.
    static constexpr float kMaxChange = 0.1f;

    MotionModelConstantVelocity();
    ~MotionModelConstantVelocity() override;
    bool configure(const XmlElement*) override { return true; }
    // Under the state lock, which transformTarget also takes (before the
    // store's and the pool's own locks).
    void process() override;
    // Stays unthreaded.
    bool publicSetThreaded(bool) override { return false; }

    // Moves the target's poses into a new frame (x' = A x + b), keeping its
    // twist and times; false for an unknown key.
    bool transformTarget(const KitByteArray& key, const float transform[12]);

    uint64_t targetCount();
    // A copy of the state of a key; false when there is none.
    bool targetState(const KitByteArray& key, TargetMotionState& out);

private:
    TargetMotionState* find(const KitByteArray& key);

    ConstantVelocityFace* m_Model;
    KitVector<TargetMotionState*> m_States;  // under the lock
    KitMutex m_Lock;
};

// Installs the node's factory, which the graph's node classes register at
// its place; the kit's start-up calls it before any graph is made.
void InstallGeometryGraphNodes();
}
