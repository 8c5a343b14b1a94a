#pragma once
// The object model with what a camera's culling reads (the time and
// delayed-call managers, the camera registry) and the job system on the two
// workers the culling targets are set for. Header-only: the programs that
// use it link the object model themselves.
#include "Platform/SystemInfo.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Player/TimeManager.h"
#include "bench/support/ObjectModelEngine.h"

namespace orvex::bench
{
inline void StartCullingEngine()
{
    StartObjectModelEngine();
    SetManagerInContext(kTimeManager, Object::Produce(TimeManager::kClassID, 0, kMemBaseObject, kCreateDefault));
    SetManagerInContext(kDelayedCallManager,
                        Object::Produce(DelayedCallManager::kClassID, 0, kMemBaseObject, kCreateDefault));
    CreateCameraRegistry();
    SetProcessorCountOverride(3);
    CreateJobQueue();
}
}
