#pragma once
#include <cstdint>

// The public API's small value types.
namespace VRIX
{
struct Vec2F
{
    float data[2];
};

struct Vec2I
{
    int32_t data[2];
};

struct Vec3F
{
    float data[3];
};

struct Vec4F
{
    float data[4];
};

// A pose: three rows of four floats, row-major; the left 3 x 3 block is the
// rotation, the fourth column the translation (x' = R x + t).
struct Matrix34F
{
    float data[12];
};

// An OpenGL matrix: sixteen floats, column-major.
struct Matrix44F
{
    float data[16];
};

// The public trackables' poses go by this name.
using Matrix34 = Matrix34F;
}
