/*
 * Keeps the active wind zones in a circular linked list and sums their effect on a bounding box.
 * AddToManager and RemoveFromManager link and unlink a zone through the node it contains, so
 * listing one allocates nothing. The query functions walk the list from its head and add up what
 * each zone contributes, either as a plain direction or as a pulsing force with turbulence. The
 * list head and the count of spherical zones are shared state, and linking, unlinking and mode
 * changes must keep the count equal to the listed zones of that mode.
 */
#include "Runtime/Wind/WindZone.h"

#include <cmath>
#include <cstring>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/InitCleanup.h"

IMPLEMENT_REGISTER_CLASS(WindZone, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(WindZone)

namespace
{
WindZoneList* g_WindZoneList = nullptr;
// Listed zones of mode 1, so that a tree's local-wind query skips the walk
// when no spherical zone blows (the common case).
}
// Has external linkage, unlike the list pointer, so code outside this source can read it.
int g_ListedSphericalZones = 0;
namespace
{

void CreateWindZoneList(void*)
{
    if (g_WindZoneList != nullptr)
        return;
    g_WindZoneList = new WindZoneList();
    // An empty list points to itself, so a walk ends at once and insertion needs no null case.
    g_WindZoneList->prev = g_WindZoneList->next = g_WindZoneList;
}

void DestroyWindZoneList(void*)
{
    WindZoneList* head = g_WindZoneList;
    if (head == nullptr)
        return;
    // Zones that outlive the list must not reach back into it.
    WindZoneListNode* node = head->next;
    while (node != head)
    {
        // Saved first, because the next line clears the link the walk depends on.
        WindZoneListNode* next = node->next;
        node->prev = node->next = nullptr;
        node = next;
    }
    // With the pointer cleared, a later Link does nothing and the queries find no list.
    g_WindZoneList = nullptr;
    g_ListedSphericalZones = 0;
    delete head;
}

InitCleanupRegistration g_WindZoneListRegistration(&CreateWindZoneList, &DestroyWindZoneList, 0);

inline float FiniteOr(float v, float fallback)
{
    return std::isfinite(v) ? v : fallback;
}

// Centre raised by half the box's vertical extent.
inline Vector3f SamplePoint(const AABB& box)
{
    const Vector3f& c = box.m_Center;
    const Vector3f& e = box.m_Extent;
    // The bracket equals twice e.y: a centre at 2 with an extent of 4 gives 2 + 0.25 * 8 = 4.
    return Vector3f(c.x, c.y + 0.25f * ((c.y + e.y) - (c.y - e.y)), c.z);
}

// Normalised, or (0, 0, 0) when the zone stands on the sample point. Forced
// inline: a force query runs it for every zone and box.
__attribute__((always_inline)) inline Vector3f DirectionOrZero(const Vector3f& v)
{
    const float length = Magnitude(v);
    // A length that is NaN or has overflowed gives the zero vector too.
    return length > 0.0f && std::isfinite(length) ? v / length : Vector3f(0.0f, 0.0f, 0.0f);
}

inline Vector4f FiniteOrZero(const Vector4f& v)
{
    return Vector4f(FiniteOr(v.x, 0.0f), FiniteOr(v.y, 0.0f), FiniteOr(v.z, 0.0f), FiniteOr(v.w, 0.0f));
}

const Vector3f kLocalForward(0.0f, 0.0f, 1.0f);

inline Vector3f ForwardOfRotation(const Quaternionf& rotation)
{
    return DirectionOrZero(RotateVectorByQuat(rotation, kLocalForward));
}

// The game object's transform component. A consistent component list holds
// it at entry 0, which is read in place: a force query asks once per zone and
// box. Any other list takes the game object's own search.
__attribute__((always_inline)) inline const Transform* ZoneTransform(const Component& zone)
{
    const GameObject* gameObject = zone.GetGameObjectPtr();
    if (gameObject == nullptr)
        return nullptr;
    // The class ID is checked before the cast, since entry 0 is a Transform only in a consistent
    // list.
    if (gameObject->GetComponentCount() != 0 && gameObject->GetComponentClassIDAtIndex(0) == Transform::kClassID)
        return static_cast<const Transform*>(gameObject->GetComponentPtrAtIndex(0));
    return gameObject->GetTransformComponent();
}
}

// A null prev marks a node outside any list, so unlinking twice is harmless.
void WindZoneListNode::Unlink()
{
    if (prev == nullptr)
        return;
    prev->next = next;
    next->prev = prev;
    prev = next = nullptr;
}

// Given the list head, this appends at the tail. The node must not be linked already, or its old
// neighbours would go on pointing to it.
void WindZoneListNode::InsertBefore(WindZoneListNode& at)
{
    prev = at.prev;
    next = &at;
    // Must come before at.prev is overwritten, while it still leads to the old neighbour.
    at.prev->next = this;
    at.prev = this;
}

WindZoneList* GetWindZoneList()
{
    return g_WindZoneList;
}

// m_Forward has to match m_ForwardRotation from the start, because ForwardOf returns it unchecked
// whenever the rotations agree.
WindZone::WindZone(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_Mode(kDirectional), m_Radius(20.0f), m_WindMain(1.0f), m_WindTurbulence(1.0f),
      m_WindPulseMagnitude(0.5f), m_WindPulseFrequency(0.01f), m_ForwardRotation(Quaternionf::identity),
      m_Forward(ForwardOfRotation(Quaternionf::identity))
{
    m_Node.owner = this;
}

WindZone::~WindZone()
{
    Unlink();
}

// Unlinks first, so linking a listed zone again moves it to the tail and counts it once.
void WindZone::Link()
{
    Unlink();
    if (g_WindZoneList == nullptr)
        return;
    m_Node.InsertBefore(*g_WindZoneList);
    if (m_Mode == kSpherical)
        ++g_ListedSphericalZones;
}

void WindZone::Unlink()
{
    if (!m_Node.IsLinked())
        return;
    m_Node.Unlink();
    if (m_Mode == kSpherical && g_WindZoneList != nullptr)
        --g_ListedSphericalZones;
}

// Takes the zone out of the count under its old mode and back in under the new one, so setting the
// same mode again changes nothing. A zone that is not listed never touches the count.
void WindZone::SetMode(int mode)
{
    const bool linked = m_Node.IsLinked();
    if (linked && m_Mode == kSpherical)
        --g_ListedSphericalZones;
    m_Mode = mode;
    if (linked && m_Mode == kSpherical)
        ++g_ListedSphericalZones;
}

template<class TransferFunction>
void WindZone::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Read into a local and applied through SetMode; reading straight into m_Mode would leave the
    // count wrong for a listed zone.
    int32_t mode = m_Mode;
    transfer.Transfer(mode, "m_Mode");
    if constexpr (TransferFunction::IsReading())
        SetMode(mode);
    transfer.Transfer(m_Radius, "m_Radius");
    transfer.Transfer(m_WindMain, "m_WindMain");
    transfer.Transfer(m_WindTurbulence, "m_WindTurbulence");
    transfer.Transfer(m_WindPulseMagnitude, "m_WindPulseMagnitude");
    transfer.Transfer(m_WindPulseFrequency, "m_WindPulseFrequency");
    if constexpr (TransferFunction::IsReading())
        RepairValues();
}

// Replaces only NaN and infinities; negative values stay. A radius repaired to 0 makes a spherical
// zone reach nothing.
void WindZone::RepairValues()
{
    m_Radius = FiniteOr(m_Radius, 0.0f);
    m_WindMain = FiniteOr(m_WindMain, 0.0f);
    m_WindTurbulence = FiniteOr(m_WindTurbulence, 0.0f);
    m_WindPulseMagnitude = FiniteOr(m_WindPulseMagnitude, 0.0f);
    m_WindPulseFrequency = FiniteOr(m_WindPulseFrequency, 0.0f);
}

void WindZone::SetRadius(float radius)
{
    m_Radius = radius;
    RepairValues();
}
void WindZone::SetWindMain(float value)
{
    m_WindMain = value;
    RepairValues();
}
void WindZone::SetWindTurbulence(float value)
{
    m_WindTurbulence = value;
    RepairValues();
}
void WindZone::SetWindPulseMagnitude(float value)
{
    m_WindPulseMagnitude = value;
    RepairValues();
}
void WindZone::SetWindPulseFrequency(float value)
{
    m_WindPulseFrequency = value;
    RepairValues();
}

void WindZone::AddToManager()
{
    Link();
}

void WindZone::RemoveFromManager()
{
    Unlink();
}

__attribute__((always_inline)) inline Vector3f WindZone::PositionOf(const Transform* transform) const
{
    if (transform == nullptr)
        return Vector3f(0.0f, 0.0f, 0.0f);
    // Without a parent the local position is already the world position, which saves the walk up
    // the hierarchy.
    return transform->GetParent() == nullptr ? transform->GetLocalPosition() : transform->GetPosition();
}

__attribute__((always_inline)) inline Vector3f WindZone::ForwardOf(const Transform* transform) const
{
    if (transform == nullptr)
        return kLocalForward;
    // Compared by bits: an equal pattern makes the same forward, and two
    // words compare with no NaN or signed-zero cases.
    if (transform->GetParent() != nullptr ||
        std::memcmp(&transform->GetLocalRotation(), &m_ForwardRotation, sizeof(Quaternionf)) != 0)
        return ForwardOfChanged(*transform);
    return m_Forward;
}

// A parented zone is computed afresh each time, since its world direction can change while its
// local rotation does not. For a root zone the cached pair is refreshed, so even this const query
// can write to the zone.
Vector3f WindZone::ForwardOfChanged(const Transform& transform) const
{
    if (transform.GetParent() != nullptr)
        return DirectionOrZero(transform.TransformDirection(kLocalForward));
    m_ForwardRotation = transform.GetLocalRotation();
    m_Forward = ForwardOfRotation(m_ForwardRotation);
    return m_Forward;
}

Vector3f WindZone::GetZonePosition() const
{
    return PositionOf(ZoneTransform(*this));
}

Vector3f WindZone::GetForward() const
{
    return ForwardOf(ZoneTransform(*this));
}

// Falls from 1 at distance 0 to 0 at the radius and goes negative beyond it: radius 20 and
// distance 10 give 1 - 100 / 400 = 0.75.
inline float WindZone::Attenuation(const Vector3f& position, const AABB& box) const
{
    // A radius of 0 reaches nothing (and divides by nothing).
    const float sqrRadius = m_Radius * m_Radius;
    if (!(sqrRadius > 0.0f))
        return 0.0f;
    const float a = 1.0f - CalculateSqrDistance(position, box) / sqrRadius;
    return std::isfinite(a) ? a : 0.0f;
}

// Here attenuation only decides whether a spherical zone reaches the box; the strength in w is the
// full m_WindMain. On false, out is left untouched.
bool WindZone::GetTreeWind(const AABB& box, Vector4f& out) const
{
    if (m_Mode != kDirectional)
    {
        const Vector3f position = GetZonePosition();
        if (Attenuation(position, box) <= 0.0f)
            return false;
        out = Vector4f(DirectionOrZero(SamplePoint(box) - position), m_WindMain);
        return true;
    }
    out = Vector4f(GetForward(), m_WindMain);
    return true;
}

// Inline in the list's sum, which runs it for every zone and box.
__attribute__((always_inline)) inline Vector4f WindZone::ComputeUncheckedForce(const AABB& box, float time) const
{
    const Transform* transform = ZoneTransform(*this);
    // A spherical zone that does not reach the box needs no pulse.
    Vector3f position;
    float a = 1.0f;
    if (m_Mode != kDirectional)
    {
        position = PositionOf(transform);
        a = Attenuation(position, box);
        if (a <= 0.0f)
            return Vector4f();
    }
    const Vector3f& c = box.m_Center;
    // The box position shifts the phase, so boxes standing apart do not pulse in step.
    const float phase = c.z * 0.1f + (c.x * 0.1f + time * 3.1415927f * m_WindPulseFrequency);
    // Three cosines of different speed are averaged into roughly -1 to 1, so the default magnitude
    // of 0.5 varies the force between about 0.5 and 1.5 times its set value.
    const float pulse =
        m_WindPulseMagnitude * ((std::cos(phase) + std::cos(0.375f * phase) + std::cos(0.05f * phase)) * 0.333f) + 1.0f;
    if (m_Mode != kDirectional)
    {
        // Pulse and attenuation scale wind and turbulence alike: pulse 1, a = 0.75, main 2 and
        // turbulence 1 give a vector of length 1.5 and a w of 0.75.
        const float s = pulse * a;
        const Vector3f direction = DirectionOrZero(SamplePoint(box) - position);
        return Vector4f(direction * (s * m_WindMain), s * m_WindTurbulence);
    }
    return Vector4f(ForwardOf(transform) * (pulse * m_WindMain), pulse * m_WindTurbulence);
}

Vector4f WindZone::ComputeWindForce(const AABB& box, float time) const
{
    return FiniteOrZero(ComputeUncheckedForce(box, time));
}

// Adds each matching zone's direction times its main strength, without pulse. The sum is not
// normalised, so opposing zones can cancel out.
Vector3f ComputeWindZonesDirection(const AABB& box, int mode)
{
    Vector3f sum(0.0f, 0.0f, 0.0f);
    const WindZoneList* head = g_WindZoneList;
    if (head == nullptr || (mode == WindZone::kSpherical && !AnySphericalWindZoneListed()))
        return sum;
    // The walk stops on returning to the head, which is not a zone and whose owner is never
    // followed.
    for (const WindZoneListNode* node = head->next; node != head; node = node->next)
    {
        const WindZone& zone = *node->owner;
        if (zone.GetMode() != mode)
            continue;
        Vector4f wind;
        if (zone.GetTreeWind(box, wind))
            sum = sum + Vector3f(wind.x, wind.y, wind.z) * wind.w;
    }
    return Vector3f(FiniteOr(sum.x, 0.0f), FiniteOr(sum.y, 0.0f), FiniteOr(sum.z, 0.0f));
}

Vector4f ComputeWindZonesForceAt(const WindZoneList* head, const AABB& box, float time)
{
    Vector4f sum;
    if (head == nullptr)
        return sum;
    for (const WindZoneListNode* node = head->next; node != head; node = node->next)
    {
        // One check of the sum: a non-finite term leaves it non-finite.
        const Vector4f force = node->owner->ComputeUncheckedForce(box, time);
        sum = Vector4f(sum.x + force.x, sum.y + force.y, sum.z + force.z, sum.w + force.w);
    }
    // Each component is checked by itself: if one zone overflows x, the whole sum's x becomes 0
    // while y, z and w survive.
    return FiniteOrZero(sum);
}

Vector4f ComputeWindZonesForce(const WindZoneList* head, const AABB& box)
{
    const TimeManager* time = GetTimeManagerPtr();
    // Without a time manager the pulse is evaluated at time 0, so the zones still blow but do not
    // vary over time.
    const float t = time != nullptr ? static_cast<float>(time->GetTimeSinceLevelLoad()) : 0.0f;
    return ComputeWindZonesForceAt(head, box, std::isfinite(t) ? t : 0.0f);
}
