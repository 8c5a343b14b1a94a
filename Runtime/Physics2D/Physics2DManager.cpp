/*
 * Runs the 2D world's fixed step and the per-frame smoothing between steps. In a step, effectors
 * act and previous poses are saved, Box2D advances, the body poses are written to the Transforms
 * parents first, and contacts are reported last, so callbacks see the new poses. Filing or
 * removing a body sets m_ListsChanged, which makes the next write-back rebuild the smoothing list
 * from the depth buckets. Both passes switch off transform-change messages while they write poses,
 * then switch them on again. The smoothing pass changes Transforms only and leaves the Box2D
 * bodies where the step put them.
 */
#include "Runtime/Physics2D/Physics2DManager.h"

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Physics2D/Box2DBuild.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/CollisionListener2D.h"
#include "Runtime/Physics2D/Effector2D.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Physics2D/Physics2DQueries.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Physics2DWorld.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"

namespace
{
Physics2DManager* g_Manager = nullptr;

// Box2D runs every velocity iteration and up to every position iteration of
// a step: a stored count in the billions would stall the player, so the step
// passes at most this many (the settings keep what was stored).
const int32_t kMaxStepIterations = 1000;

void CreatePhysics2DManager()
{
    if (g_Manager != nullptr)
        return;
    g_Manager = new Physics2DManager();
    SetIPhysics2D(g_Manager);
}

// The registry is emptied before the delete so that it never holds a dangling pointer, and only if
// it still holds this manager; another registered implementation stays in place.
void DestroyPhysics2DManager()
{
    if (GetIPhysics2D() == g_Manager)
        SetIPhysics2D(nullptr);
    delete g_Manager;
    g_Manager = nullptr;
}

void* PassNothing(void* value)
{
    return value;
}

bool IsFiniteFloat(float v)
{
    return std::isfinite(v);
}

void SetRigidbodyTransformMessages(bool enable)
{
    if (HasEngineMessageTable())
        GetMessageHandler().SetMessageSupport(Rigidbody2D::kClassID, kMessageOnTransformChanged.m_Index, enable);
}
}  // namespace

void RegisterPhysics2DModule(RuntimeModuleCallbacks& callbacks)
{
    callbacks.Register(&CreatePhysics2DManager, &PassNothing, &DestroyPhysics2DManager);
}

// Null also when the registry holds another implementation of the interface, so callers have to
// check the result.
Physics2DManager* GetPhysics2DManagerPtr()
{
    return dynamic_cast<Physics2DManager*>(GetPhysics2DManager());
}

Physics2DManager::Physics2DManager()
{
    m_IgnoredPairs.reserve(32);
    // Collects every class derived from Collider2D; the first SetColliderTransformMessages call
    // that finds a message table narrows this to the classes that listen.
    FindAllDerivedClasses(Collider2D::kClassID, m_ColliderClasses, true);
}

Physics2DManager::~Physics2DManager()
{
    // Bodies and effectors that outlive the manager keep unlinked nodes.
    for (List<Rigidbody2DDepthNode>& bucket : m_DepthBuckets)
        bucket.clear();
    m_Smoothing.clear();
    m_Effectors.clear();
}

// ---- the tables
int Physics2DManager::FindBucketOf(const Rigidbody2D& body) const
{
    for (int depth = 0; depth < kDepthBucketCount; ++depth)
        for (Rigidbody2DDepthNode& node : const_cast<List<Rigidbody2DDepthNode>&>(m_DepthBuckets[depth]))
            if (node.GetData() == &body)
                return depth;
    return -1;
}

// Has to run again whenever the body's depth in the hierarchy changes, or a child's pose could be
// written before its parent's and then be moved along with it.
void Physics2DManager::RefileRigidbody(Rigidbody2D& body)
{
    Rigidbody2DDepthNode& node = body.GetDepthNode();
    // Unlinked first, so a body sits in one bucket at a time.
    node.RemoveFromList();
    const Transform* transform = body.GetTransformPtr();
    // Depth 70 lands in bucket 63, and a body without a Transform goes to bucket 0. Bodies that
    // share the last bucket are written in filing order, not by depth.
    const int depth = transform != nullptr ? std::clamp(transform->GetDepth(), 0, kDepthBucketCount - 1) : 0;
    m_DepthBuckets[depth].push_back(node);
    m_ListsChanged = true;
}

void Physics2DManager::RemoveRigidbody(Rigidbody2D& body)
{
    body.GetDepthNode().RemoveFromList();
    body.GetInterpolationInfo().RemoveFromList();
    m_ListsChanged = true;
}

void Physics2DManager::AddEffector(Effector2D& effector)
{
    m_Effectors.push_back(effector.GetManagerNode());
}

void Physics2DManager::RemoveEffector(Effector2D& effector)
{
    effector.GetManagerNode().RemoveFromList();
}

// Gives one key for both argument orders: IDs 12 and 7 yield the pair (7, 12) whichever comes
// first, so lookup and insertion agree.
Physics2DManager::ColliderPair Physics2DManager::OrderedPair(const Collider2D& a, const Collider2D& b)
{
    if (b.GetInstanceID() < a.GetInstanceID())
        return ColliderPair(&b, &a);
    return ColliderPair(&a, &b);
}

bool Physics2DManager::IsCollisionIgnored(const Collider2D* a, const Collider2D* b) const
{
    if (a == nullptr || b == nullptr || a == b)
        return false;
    return m_IgnoredPairs.find(OrderedPair(*a, *b)) != m_IgnoredPairs.end();
}

// The keys are raw pointers, so a collider's pairs must go before the collider does; otherwise a
// new collider at the same address would inherit them. Walks the whole table, since the collider
// can be in either place of a key.
void Physics2DManager::RemoveIgnoredPairs(const Collider2D& collider)
{
    for (auto it = m_IgnoredPairs.begin(); it != m_IgnoredPairs.end();)
        if (it->first.first == &collider || it->first.second == &collider)
            it = m_IgnoredPairs.erase(it);
        else
            ++it;
}

void Physics2DManager::AddIgnoredPair(const Collider2D& a, const Collider2D& b)
{
    if (&a != &b)
        m_IgnoredPairs.emplace(OrderedPair(a, b), 0);
}

void Physics2DManager::SetColliderTransformMessages(bool enable)
{
    // Without a message table only the flag at the end changes, and the class list stays
    // unnarrowed for a later call.
    if (HasEngineMessageTable())
    {
        EngineMessageTable& table = GetMessageHandler();
        // The collider classes that listen, found once while their bits are
        // as built: a class still held by a placeholder has no handler.
        if (!m_ColliderClassesKnown)
        {
            dynamic_array<int> listening;
            for (int classID : m_ColliderClasses)
                if (table.HasMessageCallback(classID, kMessageOnTransformChanged.m_Index))
                    listening.push_back(classID);
            // The scan must not be repeated: once the messages are off, no class would appear to
            // listen and the list would end up empty.
            m_ColliderClasses = listening;
            m_ColliderClassesKnown = true;
        }
        for (int classID : m_ColliderClasses)
            table.SetMessageSupport(classID, kMessageOnTransformChanged.m_Index, enable);
    }
    m_ColliderTransformMessages = enable;
}

// ---- the camera's ray
ScriptingObjectPtr Physics2DManager::CreateCollision2D(const Collision2DReport& report)
{
    return CreateScriptingCollision2D(report);
}

bool Physics2DManager::IntersectRay(const Ray& ray, uint32_t layerMask, RaycastHit2D& hit, float distance)
{
    dynamic_array<RaycastHit2D> hits;
    // The hits come sorted along the ray, so the first is the nearest. On a miss the caller's hit
    // is left untouched.
    if (IntersectRayAll(ray.GetOrigin(), ray.GetDirection(), static_cast<int>(layerMask), hits, distance) == 0)
        return false;
    hit = hits[0];
    return true;
}

GameObject* Physics2DManager::GetHitGameObject(const RaycastHit2D& hit)
{
    if (hit.collider == nullptr)
        return nullptr;
    // A collider attached to a body reports the body's object, which may be a parent of the
    // collider's own.
    if (Rigidbody2D* body = hit.collider->GetAttachedRigidbody())
        return body->GetGameObjectPtr();
    return hit.collider->GetGameObjectPtr();
}

// ---- the fixed step
void Physics2DManager::Physics2DStep()
{
    b2World* world = GetWorld();
    // Box2D asserts on a step inside a step (a callback of the world).
    if (world == nullptr || world->IsLocked())
        return;
    const TimeManager* time = GetTimeManagerPtr();
    const float h = time != nullptr ? time->GetFixedDeltaTime() : 0.0f;
    // A missing time manager gives 0 and ends here too, as do negative, infinite and NaN steps.
    if (!std::isfinite(h) || !(h > 0.0f))
        return;
    int32_t velocityIterations = 8;
    int32_t positionIterations = 3;
    if (const Physics2DSettings* settings = GetPhysics2DSettingsPtr())
    {
        // A stored 0 or negative count becomes 1, and 5000 becomes 1000. Without settings the
        // defaults of 8 and 3 stand.
        velocityIterations = std::clamp(settings->m_VelocityIterations, 1, kMaxStepIterations);
        positionIterations = std::clamp(settings->m_PositionIterations, 1, kMaxStepIterations);
    }

    // An effector may leave the list during its step: the next is taken first.
    for (auto it = m_Effectors.begin(); it != m_Effectors.end();)
    {
        Effector2D* effector = it->GetData();
        ++it;
        if (effector != nullptr && effector->HasTrackedContacts())
            effector->FixedStep(h);
    }
    // The poses must be saved before the world steps, as they are the start of the next blend. A
    // body with smoothing off has its saved pose marked invalid, so switching smoothing on later
    // can't blend from a stale one.
    for (Rigidbody2DInterpolationInfo& info : m_Smoothing)
    {
        Rigidbody2D& body = *info.body;
        if (!body.IsBodyActive())
            continue;
        if (body.GetInterpolation() != 0)
            body.SavePreviousPose();
        else
            info.previousPoseValid = false;
    }

    world->Step(h, velocityIterations, positionIterations);
    if (Physics2DWorld* owner = GetPhysics2DWorld())
        UpdateSleepingSensorContacts(*world, &owner->GetCollisionListener());

    SetColliderTransformMessages(false);
    // Cleared only when WriteBackPoses is about to refill it; with unchanged lists the existing
    // links stay. The flag is reset after the write-back because that method reads it.
    if (m_ListsChanged)
        m_Smoothing.clear();
    WriteBackPoses();
    m_ListsChanged = false;
    SetColliderTransformMessages(true);

    if (Physics2DWorld* owner = GetPhysics2DWorld())
    {
        // Immediate destruction is barred while contact callbacks run, as they could otherwise
        // delete objects still being reported. The earlier setting is restored rather than assumed
        // to be off.
        const bool disallowed = IsImmediateDestroyDisallowed();
        SetDisallowImmediateDestroy(true);
        owner->GetCollisionListener().ReportContacts();
        SetDisallowImmediateDestroy(disallowed);
    }
}

void Physics2DManager::WriteBackPoses()
{
    for (List<Rigidbody2DDepthNode>& bucket : m_DepthBuckets)
        for (Rigidbody2DDepthNode& node : bucket)
        {
            Rigidbody2D& body = *node.GetData();
            if (!body.IsBodyActive())
                continue;
            body.EndAngularOverride();
            Rigidbody2DInterpolationInfo& info = body.GetInterpolationInfo();
            // Comes before the sleep check: a sleeping body has to be listed too, because waking
            // up alone doesn't rebuild the list.
            if (m_ListsChanged && body.GetInterpolation() != 0)
                m_Smoothing.push_back(info);
            if (body.IsSleeping())
                continue;
            b2Body* b = body.GetBody();
            // One NaN or infinity would spread to the Transform and its children. The pose is read
            // from the body again below, after the reset.
            if (!IsFiniteFloat(b->GetPosition().x) || !IsFiniteFloat(b->GetPosition().y) ||
                !IsFiniteFloat(b->GetAngle()))
                body.ResetNonFinitePose();
            Transform* transform = body.GetTransformPtr();
            if (transform == nullptr)
                continue;
            Vector3f position;
            Quaternionf rotation;
            transform->GetPositionAndRotation(position, rotation);
            // Takes only the Transform's turn about z and applies the difference to the body's
            // angle, so any tilt about x or y survives. With the Transform at 30 degrees and the
            // body at 90, the turn is 60 and half is 30 degrees, giving sin 0.5 and cos 0.866.
            const float theta = 2.0f * std::atan2(rotation.z, rotation.w);
            const float half = 0.5f * (b->GetAngle() - theta);
            const Quaternionf turn(0.0f, 0.0f, std::sin(half), std::cos(half));
            // The simulation has no depth, so z stays as the Transform had it.
            position = Vector3f(b->GetPosition().x, b->GetPosition().y, position.z);
            rotation = turn * rotation;
            info.poseWriteInProgress = true;
            transform->SetPositionAndRotation(position, rotation);
            // The step pose is the anchor that Physics2DInterpolate blends towards or extrapolates
            // from until the next step.
            info.stepPosition = info.currentPosition = position;
            info.stepRotation = info.currentRotation = rotation;
            info.poseWriteInProgress = false;
        }
}

// ---- the smoothing pass
void Physics2DManager::Physics2DInterpolate()
{
    const TimeManager* clocks = GetTimeManagerPtr();
    if (m_Smoothing.empty() || clocks == nullptr)
        return;
    SetColliderTransformMessages(false);
    SetRigidbodyTransformMessages(false);
    const TimeManager& time = *clocks;
    // Each time in single precision before the subtraction, as the bodies'
    // step poses were computed.
    const float diff = static_cast<float>(time.GetCurTime()) - static_cast<float>(time.GetFixedTime());
    const float h = time.GetFixedDeltaTime();
    // The share of a step that has passed: 0.005 s after a step of 0.02 s gives 0.25, a quarter of
    // the way from the previous pose to the latest.
    float t = diff / h;
    if (!(t <= 1.0f))
        t = 1.0f;  // above 1, and NaN from a zero step
    const float interpolation = t < 0.0f ? 0.0f : t;
    for (Rigidbody2DInterpolationInfo& info : m_Smoothing)
    {
        Rigidbody2D& body = *info.body;
        if (!body.IsBodyActive() || body.GetInterpolation() == 0 || !info.previousPoseValid || body.IsSleeping())
            continue;
        Transform* transform = body.GetTransformPtr();
        if (transform == nullptr)
            continue;
        Vector3f position;
        Quaternionf rotation;
        if (body.GetInterpolation() == 1)
        {
            // Mode 1 blends between the last two step poses, so what is shown trails the
            // simulation by up to one step.
            position = info.stepPosition * interpolation + info.previousStepPosition * (1.0f - interpolation);
            rotation = Slerp(info.previousStepRotation, info.stepRotation, interpolation);
        }
        else if (body.GetInterpolation() == 2)
        {
            const Vector2f velocity = body.GetVelocity();
            // Mode 2 runs ahead of the last step using the unclamped time: at velocity (3, 0) and
            // 0.01 s the body is shown 0.03 further along x.
            position = info.stepPosition + Vector3f(velocity.x, velocity.y, 0.0f) * diff;
            // The rotation goes on about z at the angular velocity as well.
            const float half = 0.5f * body.GetAngularVelocity() * 0.017453292f * diff;
            rotation = std::isfinite(half) ? Quaternionf(0.0f, 0.0f, std::sin(half), std::cos(half)) * info.stepRotation
                                           : info.stepRotation;
        }
        else
            continue;
        info.poseWriteInProgress = true;
        transform->SetPositionAndRotation(position, rotation);
        info.currentPosition = position;
        info.currentRotation = rotation;
        info.poseWriteInProgress = false;
    }
    SetRigidbodyTransformMessages(true);
    SetColliderTransformMessages(true);
}
