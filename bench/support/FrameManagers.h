#pragma once
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Settings/BuildSettings.h"

namespace orvex::bench
{
// The managers a player-loop frame reads that are not there yet, made from
// code as a start-up without main data makes them, with the clock reset.
inline void ProduceFrameManagers()
{
    const auto produce = [](int classID, int contextIndex) {
        if (GetManagerFromContext(contextIndex) == nullptr)
            SetManagerInContext(contextIndex, Object::Produce(classID, 0, kMemBaseObject, kCreateDefault));
    };
    produce(TimeManager::kClassID, kTimeManager);
    produce(DelayedCallManager::kClassID, kDelayedCallManager);
    produce(InputManager::kClassID, kInputManager);
    produce(BuildSettings::kClassID, kBuildSettings);
    produce(QualitySettings::kClassID, kQualitySettings);
    GetTimeManager().ResetTime(true);
}
}
