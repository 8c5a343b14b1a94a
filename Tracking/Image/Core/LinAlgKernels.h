#pragma once
#include <cstdint>

namespace VRIX
{
// The small kernels of bundle adjustment and text classification, through a
// process-wide table chosen once at kit start-up (before any caller runs;
// read-only afterwards). Every entry starts with its plain form. Matrices are
// float and row-major; lists of matrices are arrays of pointers plus a count.
struct LinAlgKernelTable
{
    float (*dot)(const float* a, const float* b, int32_t n);
    // y[i] = sum_j M[i * n + j] x[j] for i < rows.
    void (*matVec)(const float* m, const float* x, int32_t rows, int32_t n, float* y);
    // Mask 255 for foreground pixels (v > threshold, or v <= threshold when
    // inverted), 0 for background; zero pixels are 0 and never counted.
    // Nonzero when a counted pixel changed its mask value.
    int32_t (*thresholdMask)(const uint8_t* image, int32_t width, int32_t rows, int32_t stride, int32_t invert,
                             int32_t threshold, uint8_t* mask, uint32_t* fgSum, uint32_t* fgCount, uint32_t* bgSum,
                             uint32_t* bgCount);
    // energy = (gx^2 + gy^2) / 2, out = energy x 255 / max energy (0 when all zero).
    void (*gradientEnergyBytes)(const int16_t* gx, const int16_t* gy, int32_t width, int32_t rows, uint32_t* energy,
                                uint8_t* out);
    // O = sum_i A_i B_i^T (6 x 3 or 7 x 3 terms), O zeroed first.
    void (*outer6)(const float* const* a, const float* const* b, int32_t count, float* out);
    void (*outer7)(const float* const* a, const float* const* b, int32_t count, float* out);
    // C_i = A_i M_i (A_i 6 x 3 or 7 x 3, M_i 3 x 3).
    void (*times6x3)(const float* const* a, const float* const* m, int32_t count, float* const* c);
    void (*times7x3)(const float* const* a, const float* const* m, int32_t count, float* const* c);
    // Inverses of (A + damping I) for a run of 3 x 3 blocks; 0 at the first
    // block whose determinant is below 1e-8 in size (earlier ones written).
    int32_t (*invert3x3Damped)(const float* in, int32_t inStep, int32_t blocks, int32_t outStep, float* out,
                               float damping);
};

const LinAlgKernelTable& linAlgKernels();
// The two forms, for tests and benchmarks.
const LinAlgKernelTable& plainLinAlgKernels();
const LinAlgKernelTable& vectorLinAlgKernels();

// Installs the plain forms, then for mode < 0 with (mode & 0x7FFFFFFF) 1 or 4
// the vector forms when the processor has vector units. 0, or -1 for a mode
// it does not know (the plain forms stay).
int32_t selectLinAlgKernels(int32_t mode);
}
