#pragma once
#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

class AABB;
class WindZone;

// A link of the list of enabled wind zones: circular, doubly linked, with a
// sentinel head (owner null) whose links point at itself when empty.
struct WindZoneListNode
{
    WindZoneListNode* prev = nullptr;
    WindZoneListNode* next = nullptr;
    WindZone* owner = nullptr;

    bool IsLinked() const { return prev != nullptr; }
    void Unlink();
    // Links this node in just before at.
    void InsertBefore(WindZoneListNode& at);
};
typedef WindZoneListNode WindZoneList;

// A component that blows wind over the scene: directional (everywhere along
// its forward axis) or spherical (outward from its position, as far as its
// radius). It is on the global list exactly while enabled and active.
//
// The stored values come from bundles: a non-finite float reads as 0, a
// radius of 0 reaches nothing, and neither query answers a non-finite value.
class WindZone : public Behaviour
{
    REGISTER_DERIVED_CLASS(WindZone, Behaviour, 182)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum Mode
    {
        kDirectional = 0,
        kSpherical = 1
    };

    WindZone(MemLabelId label, ObjectCreationMode mode);
    ~WindZone() override;

    // Moves the zone to the end of the list; off it.
    void AddToManager() override;
    void RemoveFromManager() override;

    // Direction (unit length, xyz) and full main strength (w) of the zone at
    // box; false when a spherical zone does not reach it.
    bool GetTreeWind(const AABB& box, Vector4f& out) const;
    // The pulsing force of the zone at box at time (seconds).
    Vector4f ComputeWindForce(const AABB& box, float time) const;

    int GetMode() const { return m_Mode; }
    void SetMode(int mode);
    float GetRadius() const { return m_Radius; }
    void SetRadius(float radius);
    float GetWindMain() const { return m_WindMain; }
    void SetWindMain(float value);
    float GetWindTurbulence() const { return m_WindTurbulence; }
    void SetWindTurbulence(float value);
    float GetWindPulseMagnitude() const { return m_WindPulseMagnitude; }
    void SetWindPulseMagnitude(float value);
    float GetWindPulseFrequency() const { return m_WindPulseFrequency; }
    void SetWindPulseFrequency(float value);

    const WindZoneListNode& GetListNode() const { return m_Node; }
    // World position and normalised world forward axis.
    Vector3f GetZonePosition() const;
    Vector3f GetForward() const;

private:
    // The force before its values are made finite.
    Vector4f ComputeUncheckedForce(const AABB& box, float time) const;
    // GetZonePosition and GetForward of the zone's transform (null when none).
    Vector3f PositionOf(const Transform* transform) const;
    Vector3f ForwardOf(const Transform* transform) const;
    // Past the cached root forward: a parented transform, or a new rotation.
    Vector3f ForwardOfChanged(const Transform& transform) const;
    friend Vector4f ComputeWindZonesForceAt(const WindZoneList* list, const AABB& box, float time);
    // Attenuation 1 - d^2 / r^2 of a spherical zone at box; at most 0 when it
    // does not reach (always for radius 0).
    float Attenuation(const Vector3f& position, const AABB& box) const;
    void RepairValues();
    void Link();
    void Unlink();

    int32_t m_Mode;
    float m_Radius;
    float m_WindMain;
    float m_WindTurbulence;
    float m_WindPulseMagnitude;
    float m_WindPulseFrequency;
    WindZoneListNode m_Node;
    // The forward axis of a root transform, kept while its rotation has the
    // bits it was made from (a force query asks once per zone and box); made
    // from the identity at first.
    mutable Quaternionf m_ForwardRotation;
    mutable Vector3f m_Forward;
};

// Listed zones of mode 1 exactly; a tree's local-wind query needs none when
// there are none.
extern int g_ListedSphericalZones;
inline bool AnySphericalWindZoneListed()
{
    return g_ListedSphericalZones != 0;
}

// The head of the enabled zones, from engine start-up to shutdown (null
// outside it).
WindZoneList* GetWindZoneList();
// Sum over the zones whose mode equals mode and that reach box of direction x
// main strength; (0, 0, 0) when none.
Vector3f ComputeWindZonesDirection(const AABB& box, int mode);
// Component-wise sum of every zone's force at box, at the time since the
// level was loaded; (0, 0, 0, 0) for an empty or missing list.
Vector4f ComputeWindZonesForce(const WindZoneList* list, const AABB& box);
// The same at a given time, for callers that keep their own clock.
Vector4f ComputeWindZonesForceAt(const WindZoneList* list, const AABB& box, float time);
