/*
 * Computes two-dimensional gradient noise from a fixed permutation table built at compile time.
 * PerlinNoise folds the coordinates to non-negative values, splits each into a cell index and a
 * fraction, hashes the four corners of the cell through the table, and blends the corner gradients
 * with smoothed weights. The table is constant and shared with callers through
 * GetPerlinPermutation.
 */
#include "Runtime/Math/PerlinNoise.h"

#include <cmath>
#include <limits>

namespace
{
// Ken Perlin's reference permutation.
constexpr int kPerlinBase[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180,
};

// The permutation is stored twice so that lookups need no wrapping: an entry (at most 255) plus a
// cell index (at most 255) plus 1 reaches 511, the last element.
struct PerlinTable
{
    int p[512];
    constexpr PerlinTable() : p()
    {
        for (int i = 0; i < 256; ++i)
            p[i] = p[i + 256] = kPerlinBase[i];
    }
};

constexpr PerlinTable kPerlin = PerlinTable();

inline float PerlinFade(float t)
{
    // 6t^5 - 15t^4 + 10t^3: first and second derivatives are 0 at t = 0 and t = 1, so neighbouring
    // cells join smoothly. t = 0.5 gives 0.125 * 4 = 0.5.
    return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

inline float PerlinLerp(float t, float a, float b)
{
    return a + t * (b - a);
}

// The three-dimensional gradient with dz = 0.
inline float PerlinGrad(int hash, float x, float y)
{
    // The low four bits choose the gradient: h = 5 gives -x, h = 12 gives x + y.
    const int h = hash & 15;
    float g1 = h < 8 ? x : y;
    float g2 = h < 4 ? y : (h == 12 || h == 14 ? x : 0.0f);
    if (h & 1)
        g1 = -g1;
    if (h & 2)
        g2 = -g2;
    return g1 + g2;
}

// Integer part (toward zero) of a finite, non-negative coordinate and its cell
// index modulo 256, without converting a value beyond the int range.
inline void PerlinCell(float v, float& whole, int& cell)
{
    whole = std::trunc(v);
    // Converting a float of 2^31 or more to int is undefined, hence the fmod branch. Below that
    // the mask suffices: 300.7 has whole part 300 and cell 44.
    if (whole < 2147483648.0f)
        cell = static_cast<int>(whole) & 255;
    else
        cell = static_cast<int>(std::fmod(whole, 256.0f));
}
}

float PerlinNoise(float x, float y)
{
    // This must come before PerlinCell, whose integer conversion needs a finite value.
    if (!std::isfinite(x) || !std::isfinite(y))
        return std::numeric_limits<float>::quiet_NaN();

    x = std::fabs(x);
    y = std::fabs(y);
    float xi, yi;
    int X, Y;
    PerlinCell(x, xi, X);
    PerlinCell(y, yi, Y);
    float fx = x - xi;
    float fy = y - yi;
    if (fx > 1.0f)
        fx = 1.0f;
    if (fy > 1.0f)
        fy = 1.0f;

    const float u = PerlinFade(fx);
    const float v = PerlinFade(fy);
    const int* P = kPerlin.p;
    // X + 1 may be 256, which reads the second copy's first entry, so cell 255 continues into cell
    // 0 without a seam.
    const int A = P[X] + Y, B = P[X + 1] + Y;
    const int AA = P[A], AB = P[A + 1], BA = P[B], BB = P[B + 1];
    // Each corner's gradient takes the offset from that corner, hence the - 1.0f terms. u blends
    // along x on both edges, then v blends the two results along y.
    return PerlinLerp(v, PerlinLerp(u, PerlinGrad(P[AA], fx, fy), PerlinGrad(P[BA], fx - 1.0f, fy)),
                      PerlinLerp(u, PerlinGrad(P[AB], fx, fy - 1.0f), PerlinGrad(P[BB], fx - 1.0f, fy - 1.0f)));
}

const int* GetPerlinPermutation()
{
    return kPerlin.p;
}
