#pragma once
#include <cstdint>

#include "Runtime/Math/Vector3.h"

class Object;

// One contact of a collision, as the physics module reports it: the two
// colliders (either may be missing), the point and the normal, from collider
// X towards collider Y.
struct CollisionContact
{
    CollisionContact* next = nullptr;
    Object* colliderX = nullptr;
    Object* colliderY = nullptr;
    Vector3f point;
    Vector3f normal;
};

// A collision between two bodies, owned by the physics module. Side A and side
// B each name a first object (the rigid body, else the collider) and a second
// one (the collider); the side flag says from which side the report is read.
// The relative velocity is that of side A against side B.
struct CollisionRecord
{
    bool sideFlag = false;
    Object* firstA = nullptr;
    Object* firstB = nullptr;
    Object* secondA = nullptr;
    Object* secondB = nullptr;
    Vector3f relativeVelocity;
    CollisionContact* contacts = nullptr;
    int32_t contactCount = 0;
};
