// OrvexEngine.Time: the active clock of the time manager (the frame's, or the
// fixed step's while fixed updates run).
#include "Runtime/Player/TimeManager.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
float Time_get_time()
{
    return static_cast<float>(GetTimeManager().GetCurTime());
}

float Time_get_deltaTime()
{
    return GetTimeManager().GetDeltaTime();
}

int32_t Time_get_frameCount()
{
    return GetTimeManager().GetFrameCount();
}
}

void CollectTimeBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Time::get_time", &Time_get_time),
        InternalCall("OrvexEngine.Time::get_deltaTime", &Time_get_deltaTime),
        InternalCall("OrvexEngine.Time::get_frameCount", &Time_get_frameCount),
    });
}
