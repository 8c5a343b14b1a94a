#include "Runtime/Physics2D/Box2DBuild.h"

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

float GetPolygonSkinRadius()
{
    const float radius = GetBox2DTuning().polygonRadius;
    return radius >= 0.0001f && radius <= 1.0f ? radius : 0.01f;
}

void ApplyRigidbody2DMassData(b2Body& body, float mass)
{
    if (body.GetType() != b2_dynamicBody)
    {
        // Box2D's own reset leaves these bodies without mass, centred on the origin.
        body.ResetMassData();
        return;
    }
    double summedMass = 0.0, inertia = 0.0, cx = 0.0, cy = 0.0;
    for (b2Fixture* fixture = body.GetFixtureList(); fixture != nullptr; fixture = fixture->GetNext())
    {
        // A collider's fixture counts at density 1; others at their own.
        const float density = fixture->GetUserData().pointer != 0 ? 1.0f : fixture->GetDensity();
        if (density == 0.0f || fixture->IsSensor())
            continue;
        b2MassData shape;
        fixture->GetShape()->ComputeMass(&shape, density);
        summedMass += shape.mass;
        inertia += shape.I;
        cx += shape.mass * shape.center.x;
        cy += shape.mass * shape.center.y;
    }
    if (summedMass > 0.0)
    {
        cx /= summedMass;
        cy /= summedMass;
    }
    else
    {
        summedMass = 1.0;
        cx = cy = 0.0;
    }
    const double centreSquared = cx * cx + cy * cy;
    double centred = 1.0;
    if (inertia > 0.0)
        centred = mass / summedMass * (inertia - summedMass * centreSquared);
    // Shapes too thin for single precision must not leave Box2D a
    // non-positive inertia (it asserts on one).
    if (!(centred > 0.0) || !std::isfinite(centred))
        centred = 1.0;
    b2MassData data;
    data.mass = mass;
    data.center.Set(static_cast<float>(cx), static_cast<float>(cy));
    // Box2D subtracts mass x |centre|^2 in single precision and asserts that
    // the difference is positive: the inertia handed over keeps it so. A
    // centre too far for single precision puts the mass at the origin.
    float offset = mass * b2Dot(data.center, data.center);
    if (!std::isfinite(offset) || !std::isfinite(static_cast<float>(centred)))
    {
        data.center.SetZero();
        offset = 0.0f;
        centred = 1.0;
    }
    float extra = static_cast<float>(centred);
    data.I = offset + extra;
    for (int i = 0; i < 160 && !(data.I - offset > 0.0f); ++i)
    {
        extra = std::max({extra * 2.0f, offset * 1.2e-7f, 1e-30f});
        data.I = offset + extra;
    }
    if (!(data.I - offset > 0.0f) || !std::isfinite(data.I))
    {
        data.center.SetZero();
        data.I = 1.0f;
    }
    body.SetMassData(&data);
}

namespace
{
// Keyed by contact address: the marks are cleared when their contacts end
// and all at once when the world goes, so no address is met again stale.
std::unordered_set<const b2Contact*>& PersistentlyDisabled()
{
    static std::unordered_set<const b2Contact*> contacts;
    return contacts;
}

// Box2D's contact update is protected; a derived class names it.
struct ContactUpdate : b2Contact
{
    static constexpr void (b2Contact::*kUpdate)(b2ContactListener*) = &ContactUpdate::Update;
};

int g_SensorFixtures = 0;

bool Asleep(const b2Body& body)
{
    return body.GetType() == b2_staticBody || !body.IsAwake();
}
}  // namespace

void MarkContactPersistentlyDisabled(b2Contact& contact)
{
    contact.SetEnabled(false);
    PersistentlyDisabled().insert(&contact);
}

bool IsContactPersistentlyDisabled(const b2Contact& contact)
{
    const auto& marks = PersistentlyDisabled();
    return !marks.empty() && marks.count(&contact) != 0;
}

void ClearContactPersistentlyDisabled(const b2Contact& contact)
{
    auto& marks = PersistentlyDisabled();
    if (!marks.empty())
        marks.erase(&contact);
}

void ForgetPersistentlyDisabledContacts()
{
    PersistentlyDisabled().clear();
}

void CountSensorFixtures(int change)
{
    g_SensorFixtures += change;
}

void UpdateSleepingSensorContacts(b2World& world, b2ContactListener* listener)
{
    if (g_SensorFixtures <= 0)
        return;
    for (b2Contact* contact = world.GetContactList(); contact != nullptr; contact = contact->GetNext())
    {
        // An update may end the contact's touch, never destroy the contact.
        const b2Fixture* a = contact->GetFixtureA();
        const b2Fixture* b = contact->GetFixtureB();
        if (contact->IsEnabled() && (a->IsSensor() || b->IsSensor()) && Asleep(*a->GetBody()) &&
            Asleep(*b->GetBody()))
            (contact->*ContactUpdate::kUpdate)(listener);
    }
}
