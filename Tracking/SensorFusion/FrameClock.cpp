#include "Tracking/SensorFusion/FrameClock.h"

namespace VRIX::SensorFusion
{
FrameClock& FrameClock::instance()
{
    // Never destroyed: a core may outlive static destruction.
    static FrameClock* clock = new FrameClock();
    return *clock;
}

void FrameClock::start(int64_t time, int32_t frameNumber)
{
    startFrameNumber = frameNumber;
    if (started)
        return;
    firstFrameTime = time;
    started = true;
}

void FrameClock::tick(int64_t time)
{
    ++frameCount;
    // Wrapping: times are any 64-bit values a caller hands in.
    lastFrameInterval = static_cast<int64_t>(static_cast<uint64_t>(time) - static_cast<uint64_t>(lastFrameTime));
    lastFrameTime = time;
}

void FrameClock::reset()
{
    *this = FrameClock();
}
}
