/*
 * Follows an obstacle's Transform and settles, in UpdateState, whether it is moving or at rest.
 * Transform messages merely set change flags; HasMoved later measures the real change against the
 * last snapshot, and taking a new snapshot clears the flags. When the footprint may need
 * rebuilding, m_CarveVersion goes up. Loading, registering and fitting can change things no
 * Transform message reports, so they set kForceUpdate, which the next UpdateState answers with a
 * new version and snapshot. Extents are half sizes in local space, scaled to the world on request.
 */
#include "Runtime/Navigation/NavMeshObstacle.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Navigation/NavigationManager.h"
#include "Runtime/Navigation/ObstacleShapes.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

namespace
{
void ObstacleTransformChanged(void* receiver, int, MessageData& data)
{
    // The receiver comes as void*, so it goes back through Object before the downcast; a direct
    // cast would skip any base offset.
    static_cast<NavMeshObstacle*>(static_cast<Object*>(receiver))->TransformChanged(data.GetData<int>());
}

void ObstacleVelocityChanged(void* receiver, int, MessageData& data)
{
    if (const Vector3f* velocity = data.GetData<const Vector3f*>())
        static_cast<NavMeshObstacle*>(static_cast<Object*>(receiver))->SetVelocity(*velocity);
}

void NavMeshObstaclePostInitialize()
{
    // The parameter kinds must match what the handlers take out: an int mask for the first, a
    // Vector3f pointer for the second.
    RegisterMessageHandler(NavMeshObstacle::kClassID, kMessageOnTransformChanged, &ObstacleTransformChanged,
                           MessageIdentifier::kParameterInt);
    RegisterMessageHandler(NavMeshObstacle::kClassID, kMessageOnDidVelocityChange, &ObstacleVelocityChanged,
                           MessageIdentifier::kParameterVelocityChange);
}

// Not greater than the floor (NaN included) becomes the floor.
float AtLeast(float value, float floor)
{
    return value > floor ? value : floor;
}

// To the nearest thousandth, in single precision.
float RoundToThousandth(float v)
{
    // floor keeps negatives right: -0.1236 gives -123.6 + 0.5 = -123.1, then -124, so -0.124.
    return std::floor(v / 0.001f + 0.5f) * 0.001f;
}
}

IMPLEMENT_REGISTER_CLASS(NavMeshObstacle, &NavMeshObstaclePostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(NavMeshObstacle)

NavMeshObstacle::NavMeshObstacle(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode)
{
    Reset();
}

template<class TransferFunction>
void NavMeshObstacle::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    transfer.Transfer(m_Shape, "m_Shape");
    transfer.Transfer(m_Extents, "m_Extents");
    transfer.Transfer(m_MoveThreshold, "m_MoveThreshold");
    transfer.Transfer(m_Carve, "m_Carve");
    transfer.Transfer(m_CarveOnlyStationary, "m_CarveOnlyStationary");
    transfer.Align();
    transfer.Transfer(m_Center, "m_Center");
    transfer.Transfer(m_TimeToStationary, "m_TimeToStationary");
    if constexpr (std::is_same_v<TransferFunction, ConvertingReadTransfer>)
    {
        if (transfer.IsVersionSmallerOrEqual(1))
        {
            // Version 1 held a radius and a full height. Radius 0.5 and height 2 give extents
            // (0.5, 1, 0.5) and a centre at y = 1, so the capsule stands on its pivot.
            float radius = 0.5f, height = 2.0f;
            transfer.Transfer(radius, "m_Radius");
            transfer.Transfer(height, "m_Height");
            m_Extents = Vector3f(radius, height * 0.5f, radius);
            m_Center.y = height * 0.5f;
            m_Shape = kCapsule;
            m_CarveOnlyStationary = false;
        }
        else if (transfer.IsVersionSmallerOrEqual(2))
        {
            // Version 2 held one size, read according to the shape: a box halves all three, so (1,
            // 2, 1) gives (0.5, 1, 0.5); a capsule halves just y, as x and z are taken as radii,
            // and is raised by half its height.
            Vector3f size(1, 2, 1);
            transfer.Transfer(size, "m_Size");
            if (m_Shape == kBox)
                m_Extents = size * 0.5f;
            else if (m_Shape == kCapsule)
            {
                m_Extents = Vector3f(size.x, size.y * 0.5f, size.z);
                m_Center.y = size.y * 0.5f;
            }
            // Turned off for data older than version 3, though Reset turns it on for a new
            // obstacle.
            m_CarveOnlyStationary = false;
        }
    }
}

void NavMeshObstacle::Reset()
{
    Super::Reset();
    m_Shape = kBox;
    m_Extents = Vector3f(0.5f, 1.0f, 0.5f);
    m_MoveThreshold = 0.1f;
    m_Carve = false;
    m_CarveOnlyStationary = true;
    m_Center = Vector3f(0, 0, 0);
    m_TimeToStationary = 0.5f;
}

void NavMeshObstacle::CheckConsistency()
{
    Super::CheckConsistency();
    if (m_Shape != kBox)
        m_Shape = kCapsule;
    // Zero, negative and NaN extents all end up as 1e-5, so no axis has zero size.
    for (int k = 0; k < 3; ++k)
        m_Extents[k] = AtLeast(m_Extents[k], 1e-5f);
    m_MoveThreshold = AtLeast(m_MoveThreshold, 0.0f);
    m_TimeToStationary = AtLeast(m_TimeToStationary, 0.0f);
}

void NavMeshObstacle::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    m_ChangeFlags |= kForceUpdate;
}

void NavMeshObstacle::AddToManager()
{
    if (NavigationManager* manager = GetNavigationManager())
        manager->RegisterObstacle(*this, m_ManagerHandle);
    m_ChangeFlags |= kForceUpdate;
}

void NavMeshObstacle::RemoveFromManager()
{
    // A handle of -1 means there is nothing to take out.
    if (NavigationManager* manager = GetNavigationManager(); manager != nullptr && m_ManagerHandle != -1)
        manager->UnregisterObstacle(m_ManagerHandle);
}

void NavMeshObstacle::TransformChanged(int mask)
{
    if (mask & Transform::kPositionChanged)
        m_ChangeFlags |= kPositionMoved;
    if (mask & Transform::kRotationChanged)
        m_ChangeFlags |= kRotationMoved;
    if (mask & Transform::kScaleChanged)
        m_ChangeFlags |= kScaleMoved;
}

Vector3f NavMeshObstacle::GetWorldExtents() const
{
    const Transform* transform = GetTransformPtr();
    // Abs keeps the sizes positive under a mirroring scale.
    const Vector3f s = transform != nullptr ? Abs(transform->GetLossyScale()) : Vector3f(1, 1, 1);
    if (m_Shape == kBox)
        return Scale(m_Extents, s);
    // A capsule stays round, so the larger of the two side scales counts: radius 0.5 under scale
    // (2, 1, 3) gives 1.5. m_Extents.z is not used.
    const float r = m_Extents.x * std::max(s.x, s.z);
    return Vector3f(r, m_Extents.y * s.y, r);
}

void NavMeshObstacle::GetWorldCenterAndAxes(Vector3f& centre, Vector3f& xAxis, Vector3f& yAxis,
                                            Vector3f& zAxis) const
{
    const Transform* transform = GetTransformPtr();
    if (transform == nullptr)
    {
        centre = m_Center;
        xAxis = Vector3f(1, 0, 0), yAxis = Vector3f(0, 1, 0), zAxis = Vector3f(0, 0, 1);
        return;
    }
    centre = transform->TransformPointFrom(m_Center);
    Matrix3x3f rotation;
    QuaternionToMatrix3x3(transform->GetRotation(), rotation);
    // The axes carry rotation alone, since GetWorldExtents already holds the scale.
    xAxis = rotation.GetColumn(0);
    yAxis = rotation.GetColumn(1);
    zAxis = rotation.GetColumn(2);
}

void NavMeshObstacle::GetCarveShape(NavMeshCarveShape& out) const
{
    out.shape = m_Shape;
    out.extents = GetWorldExtents();
    GetWorldCenterAndAxes(out.centre, out.xAxis, out.yAxis, out.zAxis);
    const Vector3f h = m_Shape == kBox ? BoxBoundsHalfSize(out.extents, out.xAxis, out.yAxis, out.zAxis)
                                       : CapsuleBoundsHalfSize(out.extents, out.yAxis);
    out.boundsMin = out.centre - h;
    out.boundsMax = out.centre + h;
}

void NavMeshObstacle::TakeTransformSnapshot()
{
    if (const Transform* transform = GetTransformPtr())
    {
        m_LastPosition = transform->GetPosition();
        m_LastRotation = transform->GetRotation();
        m_LastScale = transform->GetLossyScale();
    }
    m_LastSizeSquared = SqrMagnitude(GetWorldExtents());
    // With the flags cleared, HasMoved answers false until the next message or forced update.
    m_ChangeFlags = 0;
}

bool NavMeshObstacle::HasMoved(float threshold) const
{
    if (m_ChangeFlags == 0)
        return false;
    if (m_ChangeFlags & kForceUpdate)
        return true;
    const Transform* transform = GetTransformPtr();
    if (transform == nullptr)
        return false;
    const float t2 = threshold * threshold;
    // Measured from the last snapshot, not the last frame, so slow drift adds up: steps of 0.04
    // against a threshold of 0.1 count as a move at the third, 0.12.
    if ((m_ChangeFlags & kPositionMoved) && SqrMagnitude(m_LastPosition - transform->GetPosition()) > t2)
        return true;
    if (m_ChangeFlags & kRotationMoved)
    {
        // Turns the angle into a distance, so one threshold serves for both; a larger obstacle
        // counts as moved at a smaller angle.
        const float a = AngularDistance(m_LastRotation, transform->GetRotation());
        if (a * a * m_LastSizeSquared * SqrMagnitude(m_LastScale) > t2)
            return true;
    }
    if (m_ChangeFlags & kScaleMoved)
    {
        const Vector3f d = m_LastScale - transform->GetLossyScale();
        if (m_LastSizeSquared * SqrMagnitude(d) > t2)
            return true;
    }
    return false;
}

void NavMeshObstacle::UpdateState()
{
    if (m_ChangeFlags & kForceUpdate)
    {
        // The snapshot clears the flags, so the HasMoved calls below answer false in this update.
        ++m_CarveVersion;
        TakeTransformSnapshot();
    }
    const float t = std::max(m_MoveThreshold, 1e-5f);
    // Once moving, a tenth of the threshold is enough to go on: with 0.1, starting takes more than
    // 0.1 and continuing more than 0.01. This keeps it from flickering between the two states.
    const float tSmall = std::max(0.1f * m_MoveThreshold, 1e-5f);
    const TimeManager* time = GetTimeManagerPtr();
    const float dt = time != nullptr ? time->GetDeltaTime() : 0.0f;
    if (!m_CarveOnlyStationary)
    {
        if (HasMoved(t))
        {
            ++m_CarveVersion;
            TakeTransformSnapshot();
        }
        // Counts as at rest throughout in this mode, so IsCarving depends on m_Carve alone.
        m_Moving = 0;
        m_StationaryTimer = 0.0f;
        return;
    }
    if (m_Moving == 0)
    {
        if (HasMoved(t))
        {
            m_Moving = 1;
            m_StationaryTimer = 0.0f;
            ++m_CarveVersion;
            TakeTransformSnapshot();
        }
        return;
    }
    if (HasMoved(tSmall))
    {
        m_StationaryTimer = 0.0f;
        TakeTransformSnapshot();
        return;
    }
    // Only still updates add up, as movement above sets the timer to zero. With 0.5 to wait and
    // updates of 0.2, rest comes at the third, 0.6.
    m_StationaryTimer += dt;
    if (m_StationaryTimer > m_TimeToStationary)
    {
        m_Moving = 0;
        ++m_CarveVersion;
    }
}

void NavMeshObstacle::FitToRendererBounds()
{
    if (m_Shape != kBox && m_Shape != kCapsule)
    {
        LogMessage("Unknown NavMeshObstacle shape", 0, "", __LINE__, kLogModeError, GetInstanceID());
        return;
    }
    AABB bounds;
    GameObject* gameObject = GetGameObjectPtr();
    const bool found = gameObject != nullptr && CalculateRendererLocalAABB(*gameObject, bounds);
    if (!found)
    {
        m_Center = Vector3f(0, 0, 0);
        m_Extents = m_Shape == kBox ? Vector3f(0.5f, 0.5f, 0.5f) : Vector3f(0.5f, 1.0f, 0.5f);
    }
    else
    {
        const Vector3f& p = bounds.GetCenter();
        const Vector3f& e = bounds.GetExtent();
        m_Center = Vector3f(RoundToThousandth(p.x), RoundToThousandth(p.y), RoundToThousandth(p.z));
        if (m_Shape == kBox)
            m_Extents = Vector3f(RoundToThousandth(e.x), RoundToThousandth(e.y), RoundToThousandth(e.z));
        else
        {
            // One radius must cover both sides: extents of 0.3 and 0.5 give 0.5.
            const float r = RoundToThousandth(std::max(RoundToThousandth(e.x), RoundToThousandth(e.z)));
            m_Extents = Vector3f(r, RoundToThousandth(RoundToThousandth(e.y)), r);
        }
    }
    m_ChangeFlags |= kForceUpdate;
}
