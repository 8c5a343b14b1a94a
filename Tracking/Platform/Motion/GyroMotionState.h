#pragma once
#include <cstdint>

#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"

// The gyroscope motion state shared by the gyroscope motion-model nodes: the
// recent gyroscope samples, the recent camera-frame times, stillness
// statistics, an estimate of the delay between a frame's exposure and its
// time stamp, and one record per tracked target, from which every target
// gets the phone's rotation between the last two frames and a pose filtered
// with the gyroscope's help. Times are nanoseconds of the kit's monotonic
// clock; poses are 12 floats (a 3 x 3 rotation row by row, then the
// translation).
//
// The state has no lock of its own: its nodes run one after another.
// Acquiring and releasing it goes through one process-wide lock.
namespace VRIX
{
struct GyroMotionTarget
{
    struct Measurement
    {
        uint8_t valid = 1;
        double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        uint64_t frameTime = 0;
        double innovation[3] = {0, 0, 0};
    };
    struct MotionSlot
    {
        double time = 0;  // seconds
        float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        uint8_t valid = 0;
        uint8_t moving = 0;
    };

    KitString name;
    KitByteArray id;
    uint8_t tracked = 0;
    double predictedRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double predictedTranslation[3] = {0, 0, 0};
    double interFrame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    int32_t measurementCount = 0;
    Measurement history[4];
    double velocity[3] = {0, 0, 0};
    double filteredTranslation[3] = {0, 0, 0};
    double filteredRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    MotionSlot slots[3];
    uint8_t moving = 0;
    int32_t motionCountdown = 0;
    uint8_t alive = 1;
    uint8_t unmeasured = 1;
};

struct GyroPose
{
    float values[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};

class GyroMotionState
{
public:
    static constexpr int32_t kRingSize = 128;
    static constexpr int32_t kBins = 165;
    static constexpr int32_t kClasses = 10;
    static constexpr int32_t kStillWindow = 25;

    GyroMotionState();

    // ---- samples, frames and the delay (the integration)
    void addGyroSample(const float rate[3], uint64_t time);
    // Applies the gyroscope's rotation over [d - b, c - a] to m (rows).
    void integrateRotation(double m[9], double a, double b, double c, double d) const;
    void beginFrame(bool newData, uint64_t frameTime);
    void regularizeFrameTime(uint64_t& frameTime);
    void integrateTarget(uint64_t frameTime, const KitByteArray& id);
    void resetFrameRotations(uint64_t index);
    // Row order; the identity for an unknown id.
    void interFrameRotation(const KitByteArray& id, float out[9]) const;

    // ---- the pose filter
    void checkTargetMotion(uint64_t frameTime, const KitByteArray& id, const float rotation[9], bool valid);
    bool predictTarget(const KitByteArray& id, float pose[12]);
    // The filtered pose; identity and zero for an id without a record.
    GyroPose updateTarget(const KitByteArray& id, const KitString& name, const float rotation[9],
                          const float translation[3], bool quality, bool reset);
    GyroMotionTarget* resetTarget(const KitByteArray& id, const KitString& name, const float rotation[9],
                                  const float translation[3], bool reset);
    void removeStaleTargets();
    bool hasTarget(const KitByteArray& id) const { return findTarget(id) != nullptr; }
    // X: a 3 x 3 rotation (rows) then a translation.
    bool transformTarget(const KitByteArray& id, const float transform[12]);

    GyroMotionTarget* findTarget(const KitByteArray& id);
    const GyroMotionTarget* findTarget(const KitByteArray& id) const;
    GyroMotionTarget* addTarget(const KitByteArray& id, const KitString& name, const float pose[12]);

    // ---- accessors
    uint64_t targetCount() const { return targets.size(); }
    GyroMotionTarget* targetAt(uint64_t index) { return index < targets.size() ? &targets[index] : nullptr; }
    bool hasNewData() const { return newData != 0; }
    uint64_t frameTime() const { return currentFrameTime; }
    bool isMeasured(uint64_t index) const { return index < targets.size() && targets[index].unmeasured == 0; }
    // The frame time the last integrateTarget stored.
    uint64_t latestFrameTime() const { return frameTimes[frameCounter & 3]; }

    bool enabled = true;
    uint64_t frameTimes[4] = {};
    uint64_t frameWindow[5] = {};
    double latencyNs = 50000000.0;
    double latencyMs = 50.0;
    int32_t frameCounter = 0;
    int32_t frameTimeCount = 0;
    int32_t intervalClass = -1;
    int64_t sampleCount = 0;
    struct Sample
    {
        uint64_t time = 0;
        double rate[3] = {0, 0, 0};
    };
    Sample ring[kRingSize];
    float coarseHistogram[kBins][kClasses] = {};
    float fineHistogram[kBins][kClasses] = {};
    float coarseResiduals[kClasses][6] = {};
    float lastCoarseBin[kClasses] = {};
    double stillness[kStillWindow][4] = {};
    int32_t stillIndex = 0;
    bool stillFull = false;
    double rateVariance = 0;
    KitVector<GyroMotionTarget> targets;
    KitVector<GyroPose> predictions;
    uint16_t newData = 0;
    uint64_t currentFrameTime = 0;

private:
    // The delay of the frame before this one, taken when the frame-time
    // history advances, so every target of a frame integrates from it.
    double m_FrameStartLatencyNs = 50000000.0;

    // The residuals of six offsets (ms) for the two measurements; false when
    // a rotation falls outside the magnitude window.
    bool residuals(const GyroMotionTarget& target, int32_t last, int32_t prev, const double offsets[6],
                   double out[6]) const;
};

// A node's hold on the process-wide state: acquired on first use, released
// by release or destruction; the first acquire creates the state, the last
// release destroys it.
class GyroMotionStateHandle
{
public:
    GyroMotionStateHandle() = default;
    ~GyroMotionStateHandle() { release(); }
    GyroMotionStateHandle(const GyroMotionStateHandle&) = delete;
    GyroMotionStateHandle& operator=(const GyroMotionStateHandle&) = delete;

    bool acquire();
    void release();
    bool isAcquired() const { return m_Acquired; }
    // Acquires first; null when that fails.
    GyroMotionState* state();

    void addGyroSample(const float rate[3], uint64_t time);
    void integrateRotation(double m[9], double a, double b, double c, double d);
    void beginFrame(bool newData, uint64_t frameTime);
    void regularizeFrameTime(uint64_t& frameTime);
    void integrateTarget(uint64_t frameTime, const KitByteArray& id);
    void resetFrameRotations(uint64_t index);
    void interFrameRotation(const KitByteArray& id, float out[9]);
    uint64_t targetCount();
    GyroMotionTarget* targetAt(uint64_t index);
    const KitByteArray* targetIdAt(uint64_t index);
    bool hasNewData();
    uint64_t frameTime();
    bool isMeasured(uint64_t index);

private:
    GyroMotionState* m_State = nullptr;
    bool m_Acquired = false;
};

// Tests: the number of handles holding the state.
int32_t GyroMotionStateHolders();
}
