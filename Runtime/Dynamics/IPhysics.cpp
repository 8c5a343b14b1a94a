#include "Runtime/Dynamics/IPhysics.h"

namespace
{
IPhysics* g_Physics = nullptr;
}

IPhysics* GetIPhysics()
{
    return g_Physics;
}

void SetIPhysics(IPhysics* physics)
{
    g_Physics = physics;
}
