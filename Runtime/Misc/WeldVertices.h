#pragma once
#include <cstdint>

#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

// Merges vertices whose positions are bit-equal: the kept vertices stay in
// the order of their first occurrence, remap receives old index -> new index
// and every index is rewritten through it. True when a vertex was merged;
// otherwise vertices and indices are unchanged and remap is the identity.
// Only positions decide for now; the form that also compares per-vertex
// attributes comes with the mesh code.
bool WeldVertices(dynamic_array<Vector3f>& vertices, dynamic_array<uint32_t>& indices, dynamic_array<int>& remap);
