#pragma once
#include <cstdint>

// The triangle strips of a terrain patch's 17 x 17 vertex grid (vertex
// (i, j) is 17 i + j), one for each of the sixteen edge masks: bit k set
// means edge k is plain, clear means stitched to a coarser neighbour (its
// outer row uses the even vertices only). Edge 0 is i = 0, 1 is i = 16, 2 is
// j = 16, 3 is j = 0. Main thread only: the cache has no lock.

// The cached strip of mask & 15, built on first use; its index count in
// count (0 when no single strip could be made).
const uint16_t* GetPatchStrip(uint32_t mask, uint32_t& count);

// The triangle list of a mask before stripping (appended to out, 32-bit).
void BuildPatchTriangles(uint32_t mask, uint32_t* out, uint32_t& count);
constexpr uint32_t kPatchTriangleListCapacity = 1734;
