#pragma once

// Improved Perlin noise (the 2002 reference algorithm and permutation) in the
// plane z = 0, for terrain detail and tree placement. Mirrored at both axes
// (PerlinNoise(-x, y) == PerlinNoise(x, y)), periodic with period 256, 0 at
// every point with integer coordinates, roughly in [-1, 1] and not rescaled.
// A NaN or infinite coordinate gives NaN.
float PerlinNoise(float x, float y);

// The 512-entry table: the reference permutation of 0-255, twice.
const int* GetPerlinPermutation();
