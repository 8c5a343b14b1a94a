#pragma once
// The 2D module's one world: the Box2D world and its static ground body. The
// settings' class initialisation creates it with gravity (0, -9.81); it is
// destroyed at class cleanup. Main thread only.

class b2Body;
class b2World;

class Physics2DWorld
{
public:
    Physics2DWorld();
    ~Physics2DWorld();
    Physics2DWorld(const Physics2DWorld&) = delete;
    Physics2DWorld& operator=(const Physics2DWorld&) = delete;

    b2World* GetWorld() const { return m_World; }
    b2Body* GetGroundBody() const { return m_Ground; }

private:
    b2World* m_World = nullptr;
    b2Body* m_Ground = nullptr;
};

// Null before CreateWorld and after DestroyWorld.
Physics2DWorld* GetPhysics2DWorld();
b2World* GetWorld();
b2Body* GetGroundBody();
void CreateWorld();
void DestroyWorld();
