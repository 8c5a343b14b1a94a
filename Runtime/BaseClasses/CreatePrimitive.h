#pragma once
#include <cstdint>

#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class GameObject;

// The ready-made primitives of the scripting API.
enum PrimitiveType
{
    kPrimitiveSphere = 0,
    kPrimitiveCapsule = 1,
    kPrimitiveCylinder = 2,
    kPrimitiveCube = 3,
    kPrimitivePlane = 4,
    kPrimitiveQuad = 5,
};

// A new active game object with a built-in mesh, a mesh renderer with the
// default material and a fitting collider; null for a type outside 0-5.
GameObject* CreatePrimitive(int type);

// Welds vertices by position alone (for the physics mesh preparation).
bool WeldVertexPositions(dynamic_array<Vector3f>& vertices, dynamic_array<uint32_t>& indices,
                         dynamic_array<int>& remap);
