#include "Runtime/Physics2D/Box2DBuild.h"

#include <box2d/box2d.h>

#include <cmath>

void ApplyRigidbody2DMassData(b2Body& body, float mass)
{
    if (body.GetType() != b2_dynamicBody)
    {
        // Box2D's own reset leaves these bodies without mass, centred on the origin.
        body.ResetMassData();
        return;
    }
    double summedMass = 0.0, inertia = 0.0, cx = 0.0, cy = 0.0;
    for (const b2Fixture* fixture = body.GetFixtureList(); fixture != nullptr; fixture = fixture->GetNext())
    {
        if (fixture->GetDensity() == 0.0f || fixture->IsSensor())
            continue;
        b2MassData shape;
        fixture->GetMassData(&shape);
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
    const float offset = mass * (data.center.x * data.center.x + data.center.y * data.center.y);
    data.I = static_cast<float>(centred + static_cast<double>(offset));
    // Box2D subtracts the offset in single precision: the difference must stay positive.
    for (int i = 0; i < 64 && !(data.I - offset > 0.0f); ++i)
        data.I = data.I > 0.0f ? data.I * 1.0000005f + 1e-30f : 1.0f;
    body.SetMassData(&data);
}
