#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Platform/Motion/GyroMotionState.h"

// The gyroscope motion-model nodes over the process-wide gyroscope motion
// state: the update node feeds the trackers' poses into it, the integration
// node adds the new gyroscope samples and publishes each target's rotation
// between the last two frames, the prediction node publishes each target's
// predicted pose. They run one after another on the graph's thread.
namespace VRIX
{
class AttributePose;
class AttributeStore;
class ISensorFusion;

// Pose flags these nodes read and set.
constexpr uint32_t kPoseTracked = 1;
constexpr uint32_t kPosePredicted = 2;
constexpr uint32_t kPoseRefined = 4;
constexpr uint32_t kPoseIgnored = 8;
constexpr uint32_t kPoseIntegrated = 16;
constexpr uint32_t kPoseGood = 32;
constexpr uint32_t kPoseUpdated = 64;
constexpr uint32_t kPoseReset = 128;
constexpr uint32_t kPosePoor = 256;

// The poses of the store whose flags share a bit with the mask, one per key
// (the newest), in store order; a new key is not taken from an ignored pose.
void CollectPoses(AttributeStore& store, uint32_t mask, KitVector<SmartPtr<AttributePose>>& out);
// The greatest data time of the store's images, 0 without any.
int64_t NewestImageTime(AttributeStore& store);
// A pose from the graph's pool with the name, flags, source name, data time,
// pose and key, created now and published (nothing when the pool has none).
void PublishPose(NodeGraph& graph, const char* name, uint32_t flags, const char* source, KitTimestamp dataTime,
                 const float pose[12], const KitByteArray& key);

class MotionModelGyroscopeIntegration final : public BaseNode
{
    VRIX_TYPE(MotionModelGyroscopeIntegration, BaseNode)

public:
    MotionModelGyroscopeIntegration();
    ~MotionModelGyroscopeIntegration() override;
    // Acquires the state.
    bool configure(const XmlElement* element) override;
    void process() override;
    bool publicSetThreaded(bool) override { return false; }

    int64_t clockOffset() const { return m_Offset; }
    bool isOffsetKnown() const { return m_OffsetKnown; }
    // The newest sample time taken, in the samples' own clock.
    int64_t lastSampleTime() const { return m_LastTaken; }

private:
    struct Sample
    {
        int64_t time;  // shifted into the frames' clock
        float value[3];
    };
    bool ensureState();
    // The samples newer than the last taken, shifted and ordered by time.
    void takeSamples(AttributeStore& store, int64_t frameTime);

    ISensorFusion* m_Fusion;
    GyroMotionStateHandle m_Handle;
    int64_t m_LastTaken = 0;
    bool m_Acquired = false;
    bool m_OffsetKnown = false;
    int64_t m_Offset = 0;
    KitVector<Sample> m_Samples;
    KitVector<SmartPtr<AttributePose>> m_Tracked;
    KitVector<SmartPtr<AttributePose>> m_Updated;
};

class MotionModelGyroscopePrediction final : public BaseNode
{
    VRIX_TYPE(MotionModelGyroscopePrediction, BaseNode)

public:
    MotionModelGyroscopePrediction();
    ~MotionModelGyroscopePrediction() override;
    bool configure(const XmlElement* element) override;
    // Under the node's lock, which transformTarget also takes.
    void process() override;
    bool publicSetThreaded(bool) override { return false; }
    bool transformTarget(const KitByteArray& key, const float transform[12]);

private:
    class PredictionFace* m_Model;
    GyroMotionStateHandle m_Handle;
    bool m_Acquired = false;
    KitMutex m_Lock;
};

class MotionModelGyroscopeUpdate final : public BaseNode
{
    VRIX_TYPE(MotionModelGyroscopeUpdate, BaseNode)

public:
    MotionModelGyroscopeUpdate();
    ~MotionModelGyroscopeUpdate() override;
    bool configure(const XmlElement* element) override;
    void process() override;
    bool publicSetThreaded(bool) override { return false; }

private:
    GyroMotionStateHandle m_Handle;
    bool m_Acquired = false;
    KitVector<SmartPtr<AttributePose>> m_Tracked;
    KitVector<SmartPtr<AttributePose>> m_Refined;
};
}
