#pragma once
#include <cstdint>

#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

// Merges vertices whose positions compare equal (x, y and z as floats, so -0
// and +0 merge and NaN never does). The kept vertices stay in the order of
// their first occurrence, remap receives old index -> new index and every
// index is rewritten through it (indices past the input's vertices are left
// as they are). True when a vertex was merged; otherwise positions and
// indices are unchanged and remap is the identity. Linear on average: one
// hash table of the next power of two, one allocation.
//
// With 16-bit vertex numbers a welded mesh holds at most 65,536 vertices:
// more positions than that are not welded at all (false, nothing changed,
// remap empty), since the remap could not name them.
bool WeldVertices(dynamic_array<Vector3f>& positions, dynamic_array<uint16_t>& indices,
                  dynamic_array<uint16_t>& remap);
// The same with 32-bit indices and remap, for meshes beyond 16-bit numbers.
bool WeldVertices(dynamic_array<Vector3f>& positions, dynamic_array<uint32_t>& indices, dynamic_array<int>& remap);
