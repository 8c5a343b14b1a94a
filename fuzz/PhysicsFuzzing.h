#pragma once
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Physics/PhysicsManager.h"

// The physics settings for a harness's whole run: one manager in context
// entry 9 for every input (the one present, else a fresh one).
inline PhysicsManager& FuzzPhysicsSettings()
{
    static PhysicsManager* manager = [] {
        if (auto* present = static_cast<PhysicsManager*>(GetManagerFromContext(kPhysicsManager)))
            return present;
        auto* made =
            static_cast<PhysicsManager*>(Object::Produce(PhysicsManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kPhysicsManager, made);
        made->OnAfterLoad(0);
        return made;
    }();
    return *manager;
}
