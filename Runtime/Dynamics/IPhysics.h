#pragma once
#include "Runtime/Player/ModuleInterfaceRegistry.h"

class Component;

// The physics module as the rest of the engine reaches it: entry 5 of the
// module registry (GetIPhysics, SetIPhysics). Null until a physics module
// installs itself (tests install fakes).
class IPhysics
{
public:
    virtual ~IPhysics() {}
    // Sets the height of a CapsuleCollider.
    virtual void SetCapsuleColliderHeight(Component& capsuleCollider, float height) = 0;
};
