#pragma once

class Component;

// The physics module as the rest of the engine reaches it. Null until a
// physics module installs itself (tests install fakes).
class IPhysics
{
public:
    virtual ~IPhysics() {}
    // Sets the height of a CapsuleCollider.
    virtual void SetCapsuleColliderHeight(Component& capsuleCollider, float height) = 0;
};

IPhysics* GetIPhysics();
void SetIPhysics(IPhysics* physics);
