/*
 * Owns the one Physics2DWorld and the global Box2D tuning, and connects the world to the player
 * loop and to scene unloading. CreatePhysics2DWorld builds the world and installs the callbacks;
 * the loop slots then forward to the module interface for as long as the world object exists.
 * Before a b2World is deleted, the components that point into it are told to let go. A scene
 * unload may replace the b2World, so a b2World or ground body pointer must not be kept across one.
 */
#include "Runtime/Physics2D/Physics2DWorld.h"

#include <box2d/box2d.h>

#include <cmath>

#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/Physics2D/Box2DBuild.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Joints2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"

namespace
{
Physics2DWorld* g_World = nullptr;
// Separate from the world object, so the settings can fill it in with no world present and it
// survives a world being replaced.
Box2DTuning g_Tuning;

void RunPhysics2DStep()
{
    if (IPhysics2D* physics = GetPhysics2DManager())
        physics->Physics2DStep();
}

void RunPhysics2DInterpolate()
{
    if (IPhysics2D* physics = GetPhysics2DManager())
        physics->Physics2DInterpolate();
}
}  // namespace

Box2DTuning& GetBox2DTuning()
{
    return g_Tuning;
}

Physics2DWorld::~Physics2DWorld()
{
    DestroyWorld();
}

void Physics2DWorld::CreateWorld(float gravityX, float gravityY)
{
    DestroyWorld();
    m_World = new b2World(b2Vec2(gravityX, gravityY));
    // Box2D keeps these two addresses without owning the objects. Both are members of this object,
    // which deletes the b2World before they are destroyed.
    m_World->SetContactListener(&m_Listener);
    m_World->SetContactFilter(&m_Filter);
    // A default definition gives a static body at the origin with no user data, which is why
    // DestroyWorld finds no owner to notify for it.
    b2BodyDef ground;
    m_Ground = m_World->CreateBody(&ground);
}

void Physics2DWorld::DestroyWorld()
{
    // Deleting the world frees every body, the ground's included: the
    // components that still hold bodies or fixtures let go of them first.
    if (m_World != nullptr)
        for (b2Joint* joint = m_World->GetJointList(); joint != nullptr; joint = joint->GetNext())
            if (auto* component = reinterpret_cast<Joint2D*>(joint->GetUserData().pointer))
                component->ForgetJoint();
    // A collider with three fixtures is told three times, so ForgetFixtures must bear repeated
    // calls. It must also leave the fixtures alive, since the loop still steps on from the current
    // one.
    if (m_World != nullptr)
        for (b2Body* body = m_World->GetBodyList(); body != nullptr; body = body->GetNext())
        {
            for (b2Fixture* fixture = body->GetFixtureList(); fixture != nullptr; fixture = fixture->GetNext())
                if (auto* collider = reinterpret_cast<Collider2D*>(fixture->GetUserData().pointer))
                    collider->ForgetFixtures();
            if (auto* owner = reinterpret_cast<Rigidbody2D*>(body->GetUserData().pointer))
                owner->ForgetBody();
        }
    if (m_World != nullptr)
        m_Listener.ForgetWorldContacts();
    m_Ground = nullptr;
    delete m_World;
    m_World = nullptr;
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

IPhysics2D* GetPhysics2DManager()
{
    // Tying the interface to the world turns the loop callbacks into no-ops once the world is
    // gone, although DestroyPhysics2DWorld leaves their slots filled.
    return g_World != nullptr ? GetIPhysics2D() : nullptr;
}

void CreatePhysics2DWorld()
{
    // A second call changes nothing, so the callbacks are not registered twice.
    if (g_World != nullptr)
        return;
    g_World = new Physics2DWorld();
    g_World->CreateWorld(0.0f, -9.81f);
    GetGlobalCallbacks().didUnloadPreviousScene.Register(&RecreateWorldIfEmpty);
    PlayerLoopCallbacks& loop = GetPlayerLoopCallbacks();
    loop.slots[kPhysics2DFixedUpdate] = &RunPhysics2DStep;
    loop.slots[kPhysics2DPostStep] = &RunPhysics2DInterpolate;
}

void DestroyPhysics2DWorld()
{
    GetGlobalCallbacks().didUnloadPreviousScene.Unregister(&RecreateWorldIfEmpty);
    delete g_World;
    g_World = nullptr;
}

void RecreateWorldIfEmpty()
{
    b2World* world = GetWorld();
    // The ground counts as a body: an empty world reports 1, and a single further body makes it 2
    // and keeps the world. A locked world is in the middle of a step and cannot be deleted.
    if (world == nullptr || world->IsLocked() || world->GetBodyCount() > 1 || world->GetJointCount() != 0)
        return;
    // Fixtures attached to the ground do not raise the body count, so they need a test of their
    // own.
    const b2Body* ground = g_World->GetGroundBody();
    if (ground != nullptr && (ground->GetFixtureList() != nullptr || ground->GetJointList() != nullptr))
        return;
    // A non-finite stored gravity keeps the gravity the old world had, as
    // loading the settings does.
    b2Vec2 gravity = world->GetGravity();
    if (const Physics2DSettings* settings = GetPhysics2DSettingsPtr())
        if (std::isfinite(settings->m_Gravity.x) && std::isfinite(settings->m_Gravity.y))
            gravity = b2Vec2(settings->m_Gravity.x, settings->m_Gravity.y);
    g_World->CreateWorld(gravity.x, gravity.y);
}
