#pragma once
#include <cstdint>

#include "Runtime/Lighting/LightProbes.h"

namespace orvex::test
{
// Eight probes on the corners of the unit cube (probe i at (i & 1, i >> 1 & 1,
// i >> 2 & 1)), cut by hand into five tetrahedra (the middle one 0, 3, 5, 6
// first, then the corners of 1, 2, 4 and 7) and wrapped in twelve hull cells,
// two a cube face. Hull rays: straight up from the top corners, out and down
// along the corner's diagonal from the bottom ones; so the top face's cells
// are quadratic with a vanishing leading term, the side cells with two top
// corners quadratic, the others cubic. Probe i's coefficient 0 of every
// channel is i + 1; the others are 0.
struct LightProbeFixture
{
    LightProbeData data;
    dynamic_array<SphericalHarmonicsL2> baked;
    int innerCount = 0;  // cells [0, innerCount) are tetrahedra, the rest hull cells
};
LightProbeFixture MakeCubeProbes();

// The same with one fault each (every other cell as made).
enum class ProbeFault
{
    CornerPastPositions,    // the middle tetrahedron names probe 8
    NeighbourPastCells,     // every neighbour of the middle tetrahedron is 99
    RayPastRays,            // the hull rays stop after probe 3
    FlatHullCell,           // every hull cell's first two corners are one probe
};
LightProbeFixture MakeCorruptCubeProbes(ProbeFault fault);

// Probes on the points of an nx x ny x nz grid of unit cubes, six tetrahedra
// a cube (no hull cells: outer faces keep their own cell); assorted
// coefficients.
LightProbeFixture MakeProbeGrid(int nx, int ny, int nz);

// The stored matrix's weights and hull polynomial of a cell made from its
// corners, as the baking tools make them.
void ComputeCellMatrix(const LightProbeData& data, Tetrahedron& cell);
}
