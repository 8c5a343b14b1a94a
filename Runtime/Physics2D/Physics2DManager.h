#pragma once
// The 2D module interface: the fixed step of the one world and the frame's
// smoothing pass. Created by the module's initialisation, kept in the module
// registry, destroyed by its cleanup. Main thread only.
#include "Runtime/Player/ModuleInterfaceRegistry.h"

struct RuntimeModuleCallbacks;

class Physics2DManager : public IPhysics2D
{
public:
    void Physics2DStep() override;
    void Physics2DInterpolate() override;
};

// The module's start-up and shutdown callbacks into the module lists.
void RegisterPhysics2DModule(RuntimeModuleCallbacks& callbacks);
