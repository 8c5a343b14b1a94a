// The motion samples' way into the filter: the ring they wait in, the
// gyroscope attitude they turn, and the IMU stage that replays them once per
// camera frame, one propagation step per sample and one more to the frame's
// time.
#include <cmath>
#include <cstring>
#include <limits>

#include "Tracking/SensorFusion/PoseBlocks.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"

namespace VRIX::SensorFusion
{
namespace
{
// The 129th sample overwrites the oldest one, whether or not that one was replayed.
constexpr uint32_t kRingSize = 128;

// The camera time shifted by the offset (seconds) into IMU time, truncated
// to whole nanoseconds; the camera time is read as unsigned, as the stage
// always has. Extended precision keeps the nanoseconds of the camera time
// exact; a value past the 64-bit range saturates (a not-a-number offset:
// the lowest time, so that nothing is replayed).
int64_t ShiftedTime(int64_t frameTime, double offset)
{
    // For example, a camera time of 1,000,000,000 ns and an offset of -0.0078125 s give
    // 992,187,500 ns.
    const long double total =
        static_cast<long double>(static_cast<uint64_t>(frameTime)) + static_cast<long double>(offset) * 1e9L;
    if (std::isnan(total))
        return std::numeric_limits<int64_t>::min();
    const long double truncated = std::trunc(total);
    // Both bounds are tested before the cast, because converting a floating value outside the
    // int64_t range is undefined.
    if (truncated >= 9223372036854775807.0L)
        return std::numeric_limits<int64_t>::max();
    if (truncated <= -9223372036854775808.0L)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(truncated);
}

double NormOf(const double v[3])
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

bool Finite(const float* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}
}

// ---- intake

void SensorFusionCore::addSensorSample(const float* values, int32_t kind, int64_t timestamp)
{
    // Time 0 is refused because the replay reads a last processed time of 0 as "no sample yet".
    const bool stored = values != nullptr && timestamp != 0;
    if (stored && (kind == kGyroscopeSample || kind == kAccelerometerSample) && Finite(values, 3))
    {
        SensorSample& slot = sampleRing[ringWriteCounter % kRingSize];
        slot.kind = kind;
        slot.timestamp = timestamp;
        for (int i = 0; i < 3; ++i)
            slot.value[i] = static_cast<double>(values[i]);
        // An older sample than the last one turned through has no interval.
        if (kind == kGyroscopeSample && gyroscopeAttitudeEnabled && timestamp >= lastAttitudeSampleTime)
        {
            // The guard above makes the difference non-negative, and taking it unsigned keeps it
            // exact even where a signed subtraction would overflow.
            const double dt =
                static_cast<double>(static_cast<uint64_t>(timestamp) - static_cast<uint64_t>(lastAttitudeSampleTime)) *
                1e-9;
            // The reference rate comes off the reading first; the gyroscope map (row-major) then
            // turns the rest, and times the interval it is the rotation vector of this sample.
            const double d[3] = {slot.value[0] - referenceRate[0], slot.value[1] - referenceRate[1],
                                 slot.value[2] - referenceRate[2]};
            const double* C = state.rotations.gyroscopeMap.m;
            double theta[3];
            for (int r = 0; r < 3; ++r)
                theta[r] = dt * (C[3 * r] * d[0] + C[3 * r + 1] * d[1] + C[3 * r + 2] * d[2]);
            const Matrix33d turn = RotationFromVector(theta, nullptr, nullptr);
            float* A = gyroscopeAttitude;
            for (int r = 0; r < 3; ++r)
            {
                // The attitude is multiplied in place by the turn on its right, so each row is
                // copied before its entries are overwritten.
                const double row[3] = {A[3 * r], A[3 * r + 1], A[3 * r + 2]};
                for (int c = 0; c < 3; ++c)
                    A[3 * r + c] =
                        static_cast<float>(row[0] * turn.m[c] + row[1] * turn.m[3 + c] + row[2] * turn.m[6 + c]);
            }
            lastAttitudeSampleTime = timestamp;
        }
        ++ringWriteCounter;
    }
    else if (stored && kind == kStepSample)
    {
        // Steps never enter the ring: the count and the latest time are all that is kept, and the
        // values are not read.
        ++stepCount;
        lastStepTime = timestamp;
    }
    else if (stored && kind == kPressureSample && std::isfinite(values[0]))
    {
        // Only the first value is written; the other two keep what the slot held before, so they
        // mean nothing for this kind.
        SensorSample& slot = sampleRing[ringWriteCounter % kRingSize];
        slot.kind = kind;
        slot.timestamp = timestamp;
        slot.value[0] = static_cast<double>(values[0]);
        ++ringWriteCounter;
    }
    // One swap only: a sample late by more than one place stays where it is.
    if (ringWriteCounter >= 2)
    {
        // Times 10, 20, 30 followed by 15 end as 10, 20, 15, 30, and the replay then skips 15
        // because 20 has been processed. The check also runs after a call that stored nothing,
        // which is harmless: the pair is already in order.
        SensorSample& newest = sampleRing[(ringWriteCounter - 1) % kRingSize];
        SensorSample& before = sampleRing[(ringWriteCounter - 2) % kRingSize];
        if (newest.timestamp < before.timestamp)
        {
            const SensorSample kept = newest;
            newest = before;
            before = kept;
        }
    }
}

// ---- the stage

int32_t SensorFusionCore::runImuStage(int64_t frameTime)
{
    if (!setUp)
        return 0;
    FrameClock& clock = FrameClock::instance();
    // The count is -1 only until the first tick after a reset, so the start time is taken once;
    // the tick has to follow, since it raises the count to 0.
    if (clock.frameCount == -1)
        clock.start(frameTime, cameraFrameCounter);
    clock.tick(frameTime);
    frameStats.reset();
    imuStageWatch.start(true);
    // The window opens where the previous stage ended, read from a ring of the last four end
    // times; 0 stands for "no stage before".
    const int64_t windowStart = stageEndCounter == 0 ? 0 : stageEndTimes[(stageEndCounter - 1) % 4];
    visionPresent = replayImuSamples(frameTime, windowStart) != 0;
    // Stored after the replay, which moves this time on to the window's end when it reaches the
    // frame; the next stage starts from it.
    stageEndTimes[stageEndCounter % 4] = lastProcessedSampleTime;
    ++stageEndCounter;
    // The output pose is computed whatever the replay returned, and within the stage's timing. The
    // stage also returns 1 either way; visionPresent carries the replay's result.
    ComputeOutputPose(*this);
    frameStats.imuStage = imuStageWatch.elapsedMilliseconds(true);
    return 1;
}

// Steps through the samples inside the window, oldest slot first, then closes the gap to the
// shifted frame time. Returns 0 without that last step when no sample has been processed yet or
// the window ends before the last processed time.
int32_t SensorFusionCore::replayImuSamples(int64_t frameTime, int64_t windowStart)
{
    frameStats.frameTimeSteps = 0.0f;
    frameStats.gyroscopeSteps = 0.0f;
    frameStats.accelerometerSteps = 0.0f;
    const SensorFusionParameters& p = *parameters;
    const double* x = state.X.items;
    // The time offset is state entry 18 once the state is initialised and the parameter before
    // that; reading it through a lambda picks up the current value at each call.
    auto offset = [&] { return stateInitialised ? x[18] : p.delta; };
    int64_t windowEnd = ShiftedTime(frameTime, offset());
    const int32_t level = p.dumpSFInputData;
    for (uint32_t k = 0; k < kRingSize; ++k)
    {
        // The slot due to be written next holds the oldest sample: with the counter at 130, k = 0
        // reads slot 2 and k = 127 reads slot 1, the newest.
        const SensorSample& sample = sampleRing[(ringWriteCounter + k) % kRingSize];
        if (!(windowStart < sample.timestamp && sample.timestamp < windowEnd))
            continue;
        // Out of order by more than the intake's one swap: the interval
        // would be the unsigned difference's centuries.
        if (sample.timestamp < lastProcessedSampleTime)
            continue;
        // The skip above rules out a negative difference, which the unsigned subtraction would
        // turn into a huge one. In the first stage there is no earlier end to measure from, so its
        // samples get interval 0.
        const double dt = windowStart != 0 ? static_cast<double>(static_cast<uint64_t>(sample.timestamp) -
                                                                 static_cast<uint64_t>(lastProcessedSampleTime)) *
                                                 1e-9
                                           : 0.0;
        lastProcessedSampleTime = sample.timestamp;
        if (sample.kind == kGyroscopeSample || sample.kind == kAccelerometerSample)
        {
            const bool gyroscope = sample.kind == kGyroscopeSample;
            // Each kind has its own count. With processInitialIMU set and numInitIMUIgnore at 100,
            // samples 1 to 100 of a kind are ignored and the 101st is the first used.
            int32_t& count = gyroscope ? gyroscopeSampleCount : accelerometerSampleCount;
            const int32_t before = count++;
            const bool used = !p.processInitialIMU || before >= p.numInitIMUIgnore;
            if (level > 0)
            {
                // This line must end with its block: the steps below compose their own lines in
                // the same buffer.
                TraceLine line(trace, 1, level);
                line.piece(gyroscope ? "GYR: %lld %.6e %.6e %.6e " : "ACC: %lld %.6e %.6e %.6e ",
                           static_cast<long long>(sample.timestamp), sample.value[0], sample.value[1], sample.value[2]);
                if (!used)
                    line.piece(" (Ignored, DataNumber=%d)", count);
            }
            // Done for ignored samples too, so both flags follow the latest gyroscope sample
            // replayed.
            if (gyroscope)
            {
                // A rate that is not a number counts as fast.
                const double norm = NormOf(sample.value);
                fastRotation = !(norm < p.rotationThreshold);
                veryFastRotation = norm >= p.highSpeedRotationThreshold;
            }
            if (used)
            {
                if (gyroscope)
                    gyroscopeStep(sample.value, dt);
                else
                    accelerometerStep(sample.value, dt);
            }
        }
        // A step may change the state that the offset is read from, so the window's end is worked
        // out again before the next sample is tested.
        windowEnd = ShiftedTime(frameTime, offset());
    }
    if (lastProcessedSampleTime == 0)
        return 0;
    // Signed and exact: either time may be anywhere in the 64 bits.
    const long double gapNanoseconds =
        static_cast<long double>(windowEnd) - static_cast<long double>(lastProcessedSampleTime);
    if (gapNanoseconds < 0)
        return 0;
    // The next stage measures its first interval from here. With the last sample at 998 ms and the
    // window's end at 1000 ms, this frame steps 2 ms more, and a sample at 1003 ms then steps 3
    // ms.
    lastProcessedSampleTime = windowEnd;
    propagationWatch.start(true);
    propagateToFrameTime(static_cast<double>(gapNanoseconds * 1e-9L));
    frameStats.frameTimeSteps += propagationWatch.elapsedMilliseconds(true);
    filterTime = windowEnd;
    return 1;
}

// ---- the steps

void SensorFusionCore::runImuStep(int32_t kind, double dt)
{
    StepRecord record;
    record.kind = kind;
    record.interval = dt;
    record.poseCount = anchorPoseCount;
    // The size copied is that of the core's array, so the record's array must be at least as
    // large.
    std::memcpy(record.processNoise, processNoise, sizeof processNoise);
    propagate(record);
}

void SensorFusionCore::runSampleStep(int32_t kind, const double value[3], double dt, float& milliseconds)
{
    const bool gyroscope = kind == kGyroscopeStep;
    // The step record carries no reading, so it has to be in place here before the step runs.
    Copy3(measurementValues.items, value);
    propagationWatch.start(true);
    runImuStep(kind, dt);
    milliseconds += propagationWatch.elapsedMilliseconds(true);
    measurementUpdate = false;
    const int32_t level = traceLevel();
    // Leaving here spares the variance loop when neither level 2 line would be composed.
    if (level <= 1)
        return;
    const int32_t b = baseSize();
    {
        // The block ends the state line before the variance line starts, as both use the core's
        // one buffer.
        TraceLine line(trace, 2, level);
        line.piece(gyroscope ? "Xg-: %lld " : "Xa-: %lld ", static_cast<long long>(filterTime));
        line.values(" %.10e", state.X.items, b);
    }
    // baseSize() must not exceed this array's length.
    double variances[kEstimatedCalibrationBase];
    for (int32_t i = 0; i < b; ++i)
        variances[i] = state.covariance(i, i);
    TraceLine line(trace, 2, level);
    line.piece(gyroscope ? "Pg-: %lld " : "Pa-: %lld ", static_cast<long long>(filterTime));
    line.values(" %.6e", variances, b);
}

void SensorFusionCore::gyroscopeStep(const double rate[3], double dt)
{
    if (stateInitialised)
    {
        runSampleStep(kGyroscopeStep, rate, dt, frameStats.gyroscopeSteps);
        return;
    }
    // Before initialisation nothing is propagated: only the latest rate is kept and the interval
    // goes unused.
    Copy3(latestGyroscope, rate);
    gyroscopeSeen = true;
}

void SensorFusionCore::accelerometerStep(const double force[3], double dt)
{
    if (stateInitialised)
    {
        runSampleStep(kAccelerometerStep, force, dt, frameStats.accelerometerSteps);
        return;
    }
    double* x = state.X.items;
    // Until the state is initialised, gravity (entries 15 to 17) is set afresh from each reading,
    // without averaging: it points along bias minus reading, scaled to gravityNorm. With zero
    // bias, a reading of (0, 0, 4.9) and a norm of 9.8, it becomes (0, 0, -9.8).
    const double d[3] = {x[6] - force[0], x[7] - force[1], x[8] - force[2]};
    const double length = NormOf(d);
    // A reading equal to the bias has no direction: gravity stays.
    if (length >= 1e-9 && std::isfinite(length))
        for (int i = 0; i < 3; ++i)
            x[15 + i] = parameters->gravityNorm * d[i] / length;
    Copy3(latestAccelerometer, force);
    accelerometerSeen = true;
}

void SensorFusionCore::propagateToFrameTime(double dt)
{
    if (!stateInitialised)
        return;
    runImuStep(kCameraTimeStep, dt);
    // Sample steps clear this flag, so it is set only after the step that brings the state to the
    // frame's time.
    measurementUpdate = true;
}
}
