#pragma once
#include <cstdint>

// The camera frames' clock of the filter: how many frames have run since it
// was started, when the first and the last came and the interval before the
// last. One record for the process, made on first use. The filter core that
// is set up restarts it, and so does the filter's tracking reset; the
// prediction node's thread ticks it once per camera frame (the core's runs
// must not overlap, and neither may two cores' runs).
namespace VRIX::SensorFusion
{
struct FrameClock
{
    int32_t frameCount = -1;  // -1 before the first frame
    int32_t startFrameNumber = 0;
    int64_t lastFrameTime = 0;      // ns
    int64_t lastFrameInterval = 0;  // ns
    int64_t firstFrameTime = 0;     // ns
    bool started = false;

    static FrameClock& instance();

    // The frame number; the first frame time too unless started before.
    void start(int64_t time, int32_t frameNumber);
    // One more frame at the time: the interval since the last one.
    void tick(int64_t time);
    // Count -1, everything else 0.
    void reset();
};
}
