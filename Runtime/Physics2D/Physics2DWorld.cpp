#include "Runtime/Physics2D/Physics2DWorld.h"

#include <box2d/box2d.h>

#include "Runtime/Physics2D/Box2DBuild.h"

namespace
{
Physics2DWorld* g_World = nullptr;
Box2DTuning g_Tuning;
}  // namespace

Box2DTuning& GetBox2DTuning()
{
    return g_Tuning;
}

Physics2DWorld::Physics2DWorld()
{
    m_World = new b2World(b2Vec2(0.0f, -9.81f));
    b2BodyDef ground;
    m_Ground = m_World->CreateBody(&ground);
}

Physics2DWorld::~Physics2DWorld()
{
    delete m_World;
}

Physics2DWorld* GetPhysics2DWorld()
{
    return g_World;
}

b2World* GetWorld()
{
    return g_World != nullptr ? g_World->GetWorld() : nullptr;
}

b2Body* GetGroundBody()
{
    return g_World != nullptr ? g_World->GetGroundBody() : nullptr;
}

void CreateWorld()
{
    if (g_World == nullptr)
        g_World = new Physics2DWorld();
}

void DestroyWorld()
{
    delete g_World;
    g_World = nullptr;
}
