#pragma once
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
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

// The engine's modules as start-up makes them (the physics module behind
// IPhysics and IRaycast), once per process whichever harness asks first.
inline void StartFuzzModules()
{
    static const bool started = [] {
        RuntimeModuleCallbacks& modules = GetRuntimeModuleCallbacks();
        RunModuleStaticInitialize(modules);
        CallRuntimeModuleInitializeCallbacks(modules);
        return true;
    }();
    (void)started;
}
