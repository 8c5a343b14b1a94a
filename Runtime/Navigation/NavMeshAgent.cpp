/*
 * Keeps a component and its agent in the crowd in step, in both directions. Settings are clamped,
 * scaled with the object and copied to the crowd, while the simulated position and heading return
 * through WriteBackTransform. m_CrowdHandle joins the two sides: at -1 there is no crowd agent,
 * and settings are merely stored. m_UpdateFlags governs both directions, since an outside move or
 * turn matters only where the simulation also writes that part. Write-back sets the Transform
 * without notification, so it does not come back through TransformChanged as an outside move.
 */
#include "Runtime/Navigation/NavMeshAgent.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Navigation/NavMeshAreas.h"
#include "Runtime/Navigation/NavigationManager.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

namespace
{
// Infinity equals itself, unlike NaN, so a plain == finds the mark.
constexpr float kUnknownHeading = std::numeric_limits<float>::infinity();
constexpr float kTwoPi = 6.28318530717958647692f;

void AgentTransformChanged(void* receiver, int, MessageData& data)
{
    // The receiver goes through Object* first, because a void pointer must be cast back to the
    // type it was made from before the downcast.
    static_cast<NavMeshAgent*>(static_cast<Object*>(receiver))->TransformChanged(data.GetData<int>());
}

void NavMeshAgentPostInitialize()
{
    RegisterMessageHandler(NavMeshAgent::kClassID, kMessageOnTransformChanged, &AgentTransformChanged,
                           MessageIdentifier::kParameterInt);
}

// Anything not greater than 0, NaN included, becomes 0.
float NotNegative(float value)
{
    return value > 0.0f ? value : 0.0f;
}

// Null without a navigation manager, so callers test the result each time.
CrowdManager* Crowd()
{
    NavigationManager* manager = GetNavigationManager();
    return manager != nullptr ? manager->GetCrowd() : nullptr;
}
}

IMPLEMENT_REGISTER_CLASS(NavMeshAgent, &NavMeshAgentPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(NavMeshAgent)

NavMeshAgent::NavMeshAgent(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_Heading(kUnknownHeading)
{
    Reset();
}

template<class TransferFunction>
void NavMeshAgent::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The strings name the saved fields: renaming a member must leave its string alone, or data
    // saved earlier no longer finds it. m_UpdateFlags is not saved.
    transfer.Transfer(m_Radius, "m_Radius");
    transfer.Transfer(m_Speed, "m_Speed");
    transfer.Transfer(m_Acceleration, "m_Acceleration");
    transfer.Transfer(avoidancePriority, "avoidancePriority");
    transfer.Transfer(m_AngularSpeed, "m_AngularSpeed");
    transfer.Transfer(m_StoppingDistance, "m_StoppingDistance");
    transfer.Transfer(m_AutoTraverseOffMeshLink, "m_AutoTraverseOffMeshLink");
    transfer.Transfer(m_AutoBraking, "m_AutoBraking");
    transfer.Transfer(m_AutoRepath, "m_AutoRepath");
    // Pads the stream after the three bools, ahead of the float that follows.
    transfer.Align();
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_BaseOffset, "m_BaseOffset");
    transfer.Transfer(m_WalkableMask, "m_WalkableMask");
    transfer.Transfer(m_ObstacleAvoidanceType, "m_ObstacleAvoidanceType");
}

// Restores the stored settings only; a live crowd agent learns of them at the next
// UpdateCrowdSettings.
void NavMeshAgent::Reset()
{
    Super::Reset();
    m_Radius = 0.5f;
    m_Speed = 3.5f;
    m_Acceleration = 8.0f;
    avoidancePriority = 50;
    m_AngularSpeed = 120.0f;
    m_StoppingDistance = 0.0f;
    m_AutoTraverseOffMeshLink = true;
    m_AutoBraking = true;
    m_AutoRepath = true;
    m_Height = 2.0f;
    m_BaseOffset = 0.0f;
    m_WalkableMask = 0xFFFFFFFFu;
    m_ObstacleAvoidanceType = 4;
    m_UpdateFlags = kWritePosition | kWriteRotation;
}

void NavMeshAgent::CheckConsistency()
{
    Super::CheckConsistency();
    avoidancePriority = std::clamp(avoidancePriority, 0, 99);
    // Written so that NaN fails the comparison and becomes 0. The upper bound also catches
    // infinity, and its square, 1e30, still fits in a float.
    m_Speed = m_Speed > 0.0f ? std::min(m_Speed, 1e15f) : 0.0f;
    m_StoppingDistance = NotNegative(m_StoppingDistance);
    m_Acceleration = NotNegative(m_Acceleration);
    m_AngularSpeed = NotNegative(m_AngularSpeed);
    // Height and radius stay above zero; NaN ends up at the minimum too.
    m_Height = m_Height > 0.00001f ? m_Height : 0.00001f;
    m_Radius = m_Radius > 0.00001f ? m_Radius : 0.00001f;
    // The crowd has five avoidance levels.
    m_ObstacleAvoidanceType = std::clamp(m_ObstacleAvoidanceType, 0, 4);
}

void NavMeshAgent::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    UpdateCrowdSettings();
}

void NavMeshAgent::ResetFromContext()
{
    AABB bounds;
    GameObject* gameObject = GetGameObjectPtr();
    float radius = 0.5f, height = 2.0f, offset = 0.0f;
    if (gameObject != nullptr && CalculateRendererLocalAABB(*gameObject, bounds))
    {
        const Vector3f& c = bounds.GetCenter();
        const Vector3f& e = bounds.GetExtent();
        // Sizes are taken from the object's origin in local space, as the scale comes in later in
        // BuildCrowdSettings. A box centred on the origin with extents (0.5, 1, 0.3) gives radius
        // 0.5, height 2 and offset 1, which puts the foot point on its underside.
        radius = std::max(c.x + e.x, c.z + e.z);
        height = 2.0f * (c.y + e.y);
        offset = c.y + e.y;
    }
    m_Radius = radius;
    UpdateCrowdSettings();
    m_Height = height;
    UpdateCrowdSettings();
    SetBaseOffset(offset);
}

// The manager keeps the component registered even when no crowd agent could be made.
void NavMeshAgent::AddToManager()
{
    if (NavigationManager* manager = GetNavigationManager())
        manager->RegisterAgent(*this, m_ManagerIndex);
    AddToCrowd();
}

void NavMeshAgent::RemoveFromManager()
{
    RemoveFromCrowd();
    if (NavigationManager* manager = GetNavigationManager(); manager != nullptr && m_ManagerIndex != -1)
        manager->UnregisterAgent(m_ManagerIndex);
}

CrowdAgentSettings NavMeshAgent::BuildCrowdSettings() const
{
    const Transform* transform = GetTransformPtr();
    const Vector3f s = transform != nullptr ? transform->GetLossyScale() : Vector3f(1, 1, 1);
    CrowdAgentSettings settings;
    // The larger horizontal scale counts, without its sign so that mirroring does no harm: radius
    // 0.5 under scale (2, 1, -3) becomes 1.5. The minimum is applied again because a scale of 0
    // would undo the one in CheckConsistency.
    settings.radius = std::max(m_Radius * std::max(std::fabs(s.x), std::fabs(s.z)), 0.00001f);
    settings.height = std::max(m_Height * std::fabs(s.y), 0.00001f);
    settings.maxAcceleration = m_Acceleration;
    settings.maxSpeed = m_Speed;
    settings.stoppingDistance = m_StoppingDistance;
    settings.walkableMask = m_WalkableMask;
    // The order is reversed for the crowd: 0 becomes 99 and 50 becomes 49. The 0 to 99 range kept
    // by CheckConsistency makes the result fit the byte.
    settings.priority = static_cast<uint8_t>(99 - avoidancePriority);
    // Avoidance type 0 also clears the avoidance flag, besides being passed on as the level.
    settings.updateFlags = static_cast<uint8_t>((m_ObstacleAvoidanceType != 0 ? kAgentUpdateAvoidance : 0) |
                                                (m_AutoTraverseOffMeshLink ? kAgentUpdateLinkTraversal : 0) |
                                                (m_AutoBraking ? kAgentUpdateBraking : 0) |
                                                (m_AutoRepath ? kAgentUpdateRepath : 0));
    settings.avoidanceLevel = static_cast<uint8_t>(m_ObstacleAvoidanceType);
    return settings;
}

void NavMeshAgent::UpdateCrowdSettings()
{
    // Comes before the handle test, so values are clamped even while there is no crowd agent, as
    // after loading.
    CheckConsistency();
    if (m_CrowdHandle == -1)
        return;
    if (CrowdManager* crowd = Crowd())
        crowd->SetAgentSettings(m_CrowdHandle, BuildCrowdSettings());
}

// The world point that stands on the mesh, m_BaseOffset below the origin along the object's own y
// axis. Being a local point, it follows the object's rotation and scale.
Vector3f NavMeshAgent::FootPoint() const
{
    const Transform* transform = GetTransformPtr();
    const Vector3f local(0.0f, -m_BaseOffset, 0.0f);
    return transform != nullptr ? transform->TransformPointFrom(local) : local;
}

void NavMeshAgent::AddToCrowd()
{
    // Calling this again with an agent in place does nothing, so no second one is made.
    if (m_CrowdHandle != -1 || !IsWorldPlaying() || !GetEnabled())
        return;
    NavigationManager* manager = GetNavigationManager();
    CrowdManager* crowd = Crowd();
    if (manager == nullptr || manager->GetMesh() == nullptr || crowd == nullptr)
    {
        ORVEX_LOG_WARNING("Failed to create agent because there is no valid NavMesh");
        return;
    }
    const Vector3f foot = FootPoint();
    m_CrowdHandle = crowd->AddAgent(foot.GetPtr(), BuildCrowdSettings());
    if (m_CrowdHandle == -1)
    {
        LogMessage("Failed to create agent because it is not close enough to the NavMesh", 0, "", __LINE__,
                   kLogModeWarning, GetInstanceID());
        return;
    }
    // The first write-back then starts turning from the Transform's own rotation, not from a
    // heading left by an earlier agent.
    m_Heading = kUnknownHeading;
    if (const NavMeshAreas* areas = GetNavMeshAreas())
    {
        // The crowd agent is given the area costs as they are now; they need its handle, hence the
        // order after AddAgent.
        float costs[NavMeshAreas::kAreaCount];
        for (int i = 0; i < NavMeshAreas::kAreaCount; ++i)
            costs[i] = areas->GetAreaCost(static_cast<uint32_t>(i));
        crowd->SetAgentAreaCosts(m_CrowdHandle, costs, NavMeshAreas::kAreaCount);
    }
}

void NavMeshAgent::RemoveFromCrowd()
{
    if (m_CrowdHandle == -1)
        return;
    if (CrowdManager* crowd = Crowd())
        crowd->RemoveAgent(m_CrowdHandle);
    // Cleared even when the crowd is already gone, so no stale handle remains.
    m_CrowdHandle = -1;
}

void NavMeshAgent::SetBaseOffset(float value)
{
    m_BaseOffset = value;
    if (m_CrowdHandle == -1 || (m_UpdateFlags & kWritePosition) == 0)
        return;
    const CrowdManager* crowd = Crowd();
    const CrowdAgentRecord* agent = crowd != nullptr ? crowd->GetAgent(m_CrowdHandle) : nullptr;
    Transform* transform = GetTransformPtr();
    if (agent == nullptr || transform == nullptr)
        return;
    // The agent stays where it is on the mesh; the object moves instead, until its new foot point
    // meets the agent's position.
    transform->MoveLocalPointTo(Vector3f(agent->position[0], agent->position[1], agent->position[2]),
                                Vector3f(0.0f, -value, 0.0f));
}

uint32_t NavMeshAgent::WriteBackTransform(float dt, Transform*& outTransform)
{
    // Set before the early returns, so the caller may get a Transform together with a mask of 0.
    outTransform = GetTransformPtr();
    if (m_CrowdHandle == -1 || outTransform == nullptr)
        return 0;
    const CrowdManager* crowd = Crowd();
    const CrowdAgentRecord* agent = crowd != nullptr ? crowd->GetAgent(m_CrowdHandle) : nullptr;
    if (agent == nullptr)
        return 0;
    Transform& transform = *outTransform;
    uint32_t mask = 0;
    if (m_UpdateFlags & kWritePosition)
    {
        const Vector3f p(agent->position[0], agent->position[1], agent->position[2]);
        // The agent's position is the foot's, so the offset from origin to foot is taken off. With
        // the origin at y 5 and the foot at y 4, an agent at y 7 puts the origin at y 8.
        transform.SetPositionWithoutNotification(p - (FootPoint() - transform.GetPosition()));
        mask |= 1;
    }
    if (m_UpdateFlags & kWriteRotation)
    {
        if (m_Heading == kUnknownHeading)
            m_Heading = QuaternionToEuler(transform.GetRotation()).y;
        const float vx = agent->velocity[0], vz = agent->velocity[2];
        const float speedSquared = vx * vx + vz * vz;
        // Below about 0.03 units per second the direction of the velocity means little, so the
        // heading holds.
        if (speedSquared > 0.001f)
        {
            // With x as the first argument, heading 0 faces +z and a quarter turn faces +x.
            const float target = std::atan2(vx, vz);
            float d = target - m_Heading;
            // Brings the difference into one turn and then to the shorter way round. From heading
            // 3.0 to target -3.0 the raw -6.0 becomes about 0.28, a small turn onward instead of
            // nearly a full one back. It also copes with m_Heading, which is never wrapped itself.
            d = d - std::floor(d / kTwoPi) * kTwoPi;
            if (d > kTwoPi * 0.5f)
                d -= kTwoPi;
            // The turn slows as the remaining angle shrinks and quickens with speed, up to
            // m_AngularSpeed converted from degrees to radians. With 1 radian left at speed 3.5,
            // 4.5 is cut to 2.09 for the default 120 degrees.
            const float rate = std::min(std::fabs(d) * (std::sqrt(speedSquared) + 1.0f), m_AngularSpeed / 360.0f * kTwoPi);
            // Limited to the remaining angle, so a long frame cannot swing past the target.
            const float step = std::min(rate * dt, std::fabs(d));
            m_Heading += d < 0.0f ? -step : step;
        }
        const float half = m_Heading * 0.5f;
        // A rotation about y alone: any tilt the object had is replaced.
        transform.SetRotationWithoutNotification(Quaternionf(0.0f, std::sin(half), 0.0f, std::cos(half)));
        mask |= 2;
    }
    return mask;
}

PolygonRef NavMeshAgent::GetTraversedLink() const
{
    const CrowdManager* crowd = Crowd();
    return m_CrowdHandle != -1 && crowd != nullptr ? crowd->GetTraversedLink(m_CrowdHandle) : 0;
}

void NavMeshAgent::SetTraversedLink(PolygonRef link)
{
    if (CrowdManager* crowd = Crowd(); crowd != nullptr && m_CrowdHandle != -1)
        crowd->SetTraversedLink(m_CrowdHandle, link);
}

void NavMeshAgent::TransformChanged(int mask)
{
    if (m_CrowdHandle == -1)
        return;
    if ((mask & Transform::kPositionChanged) && (m_UpdateFlags & kWritePosition))
        if (CrowdManager* crowd = Crowd())
        {
            // The crowd is given the foot point, not the origin, as in AddToCrowd.
            const Vector3f foot = FootPoint();
            crowd->MoveAgent(m_CrowdHandle, foot.GetPtr());
        }
    if ((mask & Transform::kRotationChanged) && (m_UpdateFlags & kWriteRotation))
        m_Heading = kUnknownHeading;
    // Radius and height in the crowd are derived from the scale and must be sent again.
    if (mask & Transform::kScaleChanged)
        UpdateCrowdSettings();
}
