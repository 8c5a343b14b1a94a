#pragma once
// The 2D module's one world object: the Box2D world, its static ground
// body, the contact listener and the contact filter. The settings' class initialisation creates it with gravity
// (0, -9.81); it is destroyed at class cleanup. Main thread only.

#include "Runtime/Physics2D/CollisionListener2D.h"

class IPhysics2D;

class Physics2DWorld
{
public:
    Physics2DWorld() = default;
    ~Physics2DWorld();
    Physics2DWorld(const Physics2DWorld&) = delete;
    Physics2DWorld& operator=(const Physics2DWorld&) = delete;

    b2World* GetWorld() const { return m_World; }
    b2Body* GetGroundBody() const { return m_Ground; }
    CollisionListener2D& GetCollisionListener() { return m_Listener; }
    ContactFilter2D& GetContactFilter() { return m_Filter; }

    // A fresh b2World with the (finite) gravity and its ground body; an
    // existing one is destroyed first.
    void CreateWorld(float gravityX, float gravityY);
    void DestroyWorld();

private:
    b2World* m_World = nullptr;
    b2Body* m_Ground = nullptr;
    CollisionListener2D m_Listener;
    ContactFilter2D m_Filter;
};

// Null before CreatePhysics2DWorld and after DestroyPhysics2DWorld.
Physics2DWorld* GetPhysics2DWorld();
b2World* GetWorld();
b2Body* GetGroundBody();
// The module interface the world serves, from the registry: engine start-up
// initialises the classes (and so makes the world) before the modules.
IPhysics2D* GetPhysics2DManager();
// The world object with gravity (0, -9.81), the after-unload check and the
// player-loop slots 11 and 12.
void CreatePhysics2DWorld();
void DestroyPhysics2DWorld();
// After a scene unload: a world left with at most one body (the ground) and
// no joint, the ground without fixtures or joints, is replaced by a fresh one
// with the settings' gravity.
void RecreateWorldIfEmpty();
