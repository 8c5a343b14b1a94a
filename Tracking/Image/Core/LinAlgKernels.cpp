// The small kernels in a plain loop form and a vector form (4 float lanes,
// 8 16-bit lanes, written with the compiler's vector types so they build for
// the phone's and this machine's vector units alike). Element-wise sums keep
// the plain form's order term by term, so those forms agree bit for bit;
// dot and the energy scaling round their own way, as their callers expect.
#include "Tracking/Image/Core/LinAlgKernels.h"

#include <cstring>

#include "Platform/Prefetch.h"
#include "Tracking/Platform/Core/PlatformProcessor.h"

namespace VRIX
{
namespace
{
typedef float Float4 __attribute__((vector_size(16)));
typedef int16_t Short8 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

Float4 Load4(const float* p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

Float4 Splat(float value)
{
    return Float4{value, value, value, value};
}

template<int L>
Float4 Lane(Float4 v)
{
    return __builtin_shufflevector(v, v, L, L, L, L);
}

// Lanes 1, 2, 3, 0.
inline Float4 Rotate1(Float4 v)
{
    return __builtin_shufflevector(v, v, 1, 2, 3, 0);
}

// ---- plain forms -------------------------------------------------------

float DotPlain(const float* a, const float* b, int32_t n)
{
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

void MatVecPlain(const float* m, const float* x, int32_t rows, int32_t n, float* y)
{
    for (int32_t i = 0; i < rows; ++i)
        y[i] = 0.0f;
    for (int32_t i = 0; i < rows; ++i)
    {
        const float* row = m + static_cast<int64_t>(i) * n;
        float sum = 0.0f;
        for (int32_t j = 0; j < n; ++j)
            sum += row[j] * x[j];
        y[i] = sum;
    }
}

// Classifies one pixel; true when a counted pixel changed its mask value.
inline bool ThresholdPixel(uint8_t v, bool invert, int32_t threshold, uint8_t& mask, uint32_t* fgSum,
                           uint32_t* fgCount, uint32_t* bgSum, uint32_t* bgCount)
{
    if (v == 0)
    {
        mask = 0;
        return false;
    }
    const bool foreground = invert ? v <= threshold : v > threshold;
    const uint8_t was = mask;
    if (foreground)
    {
        *fgSum += v;
        *fgCount += 1;
        mask = 255;
        return was == 0;
    }
    *bgSum += v;
    *bgCount += 1;
    mask = 0;
    return was != 0;
}

int32_t ThresholdMaskPlain(const uint8_t* image, int32_t width, int32_t rows, int32_t stride, int32_t invert,
                           int32_t threshold, uint8_t* mask, uint32_t* fgSum, uint32_t* fgCount, uint32_t* bgSum,
                           uint32_t* bgCount)
{
    *fgSum = *fgCount = *bgSum = *bgCount = 0;
    bool changed = false;
    for (int32_t y = 0; y < rows; ++y)
    {
        const uint8_t* in = image + static_cast<int64_t>(y) * stride;
        uint8_t* out = mask + static_cast<int64_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x)
            changed |= ThresholdPixel(in[x], invert != 0, threshold, out[x], fgSum, fgCount, bgSum, bgCount);
    }
    return changed ? 1 : 0;
}

inline uint32_t Energy(int16_t gx, int16_t gy)
{
    const uint32_t x = static_cast<uint32_t>(static_cast<int32_t>(gx) * gx);
    const uint32_t y = static_cast<uint32_t>(static_cast<int32_t>(gy) * gy);
    return (x + y) / 2;
}

uint32_t EnergiesAndMaximum(const int16_t* gx, const int16_t* gy, int64_t count, uint32_t* energy)
{
    uint32_t maximum = 0;
    for (int64_t i = 0; i < count; ++i)
    {
        energy[i] = Energy(gx[i], gy[i]);
        maximum = energy[i] > maximum ? energy[i] : maximum;
    }
    return maximum;
}

void GradientEnergyBytesPlain(const int16_t* gx, const int16_t* gy, int32_t width, int32_t rows, uint32_t* energy,
                              uint8_t* out)
{
    const int64_t count = static_cast<int64_t>(width) * rows;
    const uint32_t maximum = EnergiesAndMaximum(gx, gy, count, energy);
    for (int64_t i = 0; i < count; ++i)
        out[i] = maximum == 0 ? 0 : static_cast<uint8_t>(static_cast<uint64_t>(energy[i]) * 255 / maximum);
}

// The sums build in locals, every term written out (constant indices keep
// them in registers even at -O1) and stored once: a sum kept in out was
// stored and loaded again at every term (out may alias the inputs), each
// access checked in the sanitized builds. The same terms in the same order.
#define ORVEX_OUTER_TERM(j, m)                                                                        \
    sums[(j) * Rows + (m)] = ((sums[(j) * Rows + (m)] + A[(j) * 3] * B[(m) * 3]) +                    \
                              A[(j) * 3 + 1] * B[(m) * 3 + 1]) +                                      \
                             A[(j) * 3 + 2] * B[(m) * 3 + 2]
// OP(j, m) for each column m of row j.
#define ORVEX_OUTER_EACH(OP, j)                                                                       \
    OP(j, 0);                                                                                         \
    OP(j, 1);                                                                                         \
    OP(j, 2);                                                                                         \
    OP(j, 3);                                                                                         \
    OP(j, 4);                                                                                         \
    OP(j, 5);                                                                                         \
    if constexpr (Rows == 7)                                                                          \
        OP(j, 6)
#define ORVEX_OUTER_ROW(j) ORVEX_OUTER_EACH(ORVEX_OUTER_TERM, j)
#define ORVEX_OUTER_STORE(j, m) out[(j) * Rows + (m)] = sums[(j) * Rows + (m)]
#define ORVEX_OUTER_STORE_ROW(j) ORVEX_OUTER_EACH(ORVEX_OUTER_STORE, j)

template<int Rows>
void OuterPlain(const float* const* a, const float* const* b, int32_t count, float* out)
{
    static_assert(Rows == 6 || Rows == 7, "the cameras' 6 or 7 parameters");
    float sums[Rows * Rows] = {};
    for (int32_t i = 0; i < count; ++i)
    {
        if (i + 2 < count)
        {
            orvex::platform::PrefetchRead(a[i + 2]);
            orvex::platform::PrefetchRead(b[i + 2]);
        }
        const float* A = a[i];
        const float* B = b[i];
        ORVEX_OUTER_ROW(0);
        ORVEX_OUTER_ROW(1);
        ORVEX_OUTER_ROW(2);
        ORVEX_OUTER_ROW(3);
        ORVEX_OUTER_ROW(4);
        ORVEX_OUTER_ROW(5);
        if constexpr (Rows == 7)
        {
            ORVEX_OUTER_ROW(6);
        }
    }
    // Stored term by term: with no address of the sums taken they stay in
    // registers, not in a frame whose every load and store
    // AddressSanitizer checks (most of this loop's time in the test build).
    ORVEX_OUTER_STORE_ROW(0);
    ORVEX_OUTER_STORE_ROW(1);
    ORVEX_OUTER_STORE_ROW(2);
    ORVEX_OUTER_STORE_ROW(3);
    ORVEX_OUTER_STORE_ROW(4);
    ORVEX_OUTER_STORE_ROW(5);
    if constexpr (Rows == 7)
    {
        ORVEX_OUTER_STORE_ROW(6);
    }
}
#undef ORVEX_OUTER_STORE_ROW
#undef ORVEX_OUTER_STORE
#undef ORVEX_OUTER_ROW
#undef ORVEX_OUTER_EACH
#undef ORVEX_OUTER_TERM

template<int Rows>
void TimesPlain(const float* const* a, const float* const* m, int32_t count, float* const* c)
{
    for (int32_t i = 0; i < count; ++i)
    {
        if (i + 2 < count)
        {
            orvex::platform::PrefetchRead(a[i + 2]);
            orvex::platform::PrefetchRead(m[i + 2]);
        }
        const float* A = a[i];
        const float* M = m[i];
        float* C = c[i];
        for (int32_t j = 0; j < Rows; ++j)
            for (int32_t k = 0; k < 3; ++k)
                C[j * 3 + k] = ((0.0f + A[j * 3] * M[k]) + A[j * 3 + 1] * M[3 + k]) + A[j * 3 + 2] * M[6 + k];
    }
}

int32_t Invert3x3DampedPlain(const float* in, int32_t inStep, int32_t blocks, int32_t outStep, float* out,
                             float damping)
{
    for (int32_t b = 0; b < blocks; ++b)
    {
        const float* A = in + static_cast<int64_t>(b) * inStep;
        float* B = out + static_cast<int64_t>(b) * outStep;
        const float a = A[0] + damping;
        const float e = A[4] + damping;
        const float i = A[8] + damping;
        const float c00 = e * i - A[7] * A[5];
        const float c01 = i * A[1] - A[7] * A[2];
        const float c02 = A[5] * A[1] - e * A[2];
        const float det = (a * c00 - A[3] * c01) + A[6] * c02;
        if (det < 0 ? -det < 1e-8f : det < 1e-8f)
            return 0;
        const float r = 1.0f / det;
        B[0] = c00 * r;
        B[1] = -(c01 * r);
        B[2] = c02 * r;
        B[3] = -r * (i * A[3] - A[6] * A[5]);
        B[4] = r * (a * i - A[6] * A[2]);
        B[5] = -r * (a * A[5] - A[3] * A[2]);
        B[6] = r * (A[7] * A[3] - e * A[6]);
        B[7] = -r * (a * A[7] - A[6] * A[1]);
        B[8] = r * (a * e - A[3] * A[1]);
    }
    return 1;
}

// ---- vector forms ------------------------------------------------------

float DotVector(const float* a, const float* b, int32_t n)
{
    Float4 acc = Splat(0.0f);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        acc += Load4(a + i) * Load4(b + i);
    float sum = ((acc[0] + acc[1]) + acc[2]) + acc[3];
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

void MatVecVector(const float* m, const float* x, int32_t rows, int32_t n, float* y)
{
    if (n % 16 != 0)
    {
        MatVecPlain(m, x, rows, n, y);
        return;
    }
    for (int32_t i = 0; i < rows; ++i)
    {
        const float* row = m + static_cast<int64_t>(i) * n;
        // Four named accumulators: an array of them was kept on the stack,
        // each sum a store and a reload.
        Float4 acc0 = Splat(0.0f), acc1 = Splat(0.0f), acc2 = Splat(0.0f), acc3 = Splat(0.0f);
        for (int32_t j = 0; j < n; j += 16)
        {
            acc0 += Load4(row + j) * Load4(x + j);
            acc1 += Load4(row + j + 4) * Load4(x + j + 4);
            acc2 += Load4(row + j + 8) * Load4(x + j + 8);
            acc3 += Load4(row + j + 12) * Load4(x + j + 12);
        }
        const Float4 s = (acc0 + acc1) + (acc2 + acc3);
        y[i] = (s[0] + s[1]) + (s[2] + s[3]);
    }
}

int32_t ThresholdMaskVector(const uint8_t* image, int32_t width, int32_t rows, int32_t stride, int32_t invert,
                            int32_t threshold, uint8_t* mask, uint32_t* fgSum, uint32_t* fgCount, uint32_t* bgSum,
                            uint32_t* bgCount)
{
    *fgSum = *fgCount = *bgSum = *bgCount = 0;
    bool changed = false;
    const int16_t t = static_cast<int16_t>(threshold < -1 ? -1 : threshold > 255 ? 255 : threshold);
    const Short8 limit = {t, t, t, t, t, t, t, t};
    const Short8 zero = {};
    for (int32_t y = 0; y < rows; ++y)
    {
        const uint8_t* in = image + static_cast<int64_t>(y) * stride;
        uint8_t* out = mask + static_cast<int64_t>(y) * stride;
        int32_t x = 0;
        for (; x + 8 <= width; x += 8)
        {
            Short8 v = {};
            Short8 was = {};
            for (int k = 0; k < 8; ++k)
            {
                v[k] = in[x + k];
                was[k] = out[x + k];
            }
            const Short8 counted = v != zero;
            const Short8 foreground = (invert != 0 ? v <= limit : v > limit) & counted;
            const Short8 background = counted & ~foreground;
            const Short8 written = foreground & 255;
            const Short8 flips = (foreground & (was == zero)) | (background & (was != zero));
            const Short8 fg = v & foreground;
            const Short8 bg = v & background;
            for (int k = 0; k < 8; ++k)
            {
                out[x + k] = static_cast<uint8_t>(written[k]);
                *fgSum += static_cast<uint16_t>(fg[k]);
                *bgSum += static_cast<uint16_t>(bg[k]);
                *fgCount += foreground[k] & 1;
                *bgCount += background[k] & 1;
                changed |= flips[k] != 0;
            }
        }
        for (; x < width; ++x)
            changed |= ThresholdPixel(in[x], invert != 0, threshold, out[x], fgSum, fgCount, bgSum, bgCount);
    }
    return changed ? 1 : 0;
}

void GradientEnergyBytesVector(const int16_t* gx, const int16_t* gy, int32_t width, int32_t rows, uint32_t* energy,
                               uint8_t* out)
{
    const int64_t count = static_cast<int64_t>(width) * rows;
    const uint32_t maximum = EnergiesAndMaximum(gx, gy, count, energy);
    if (maximum == 0)
    {
        std::memset(out, 0, static_cast<size_t>(count));
        return;
    }
    const float scale = static_cast<float>(255.0 / maximum);
    const Float4 s = Splat(scale);
    int64_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const Float4 e = {static_cast<float>(energy[i]), static_cast<float>(energy[i + 1]),
                          static_cast<float>(energy[i + 2]), static_cast<float>(energy[i + 3])};
        const Float4 v = e * s;
        for (int k = 0; k < 4; ++k)
            out[i + k] = static_cast<uint8_t>(v[k]);
    }
    for (; i < count; ++i)
        out[i] = static_cast<uint8_t>(static_cast<float>(energy[i]) * scale);
}

// 36 sums in nine registers across the whole list: lanes of low[j] are
// columns 0-3 of row j; high[p] holds columns 4 and 5 of rows 2p and 2p + 1.
void Outer6Vector(const float* const* a, const float* const* b, int32_t count, float* out)
{
    Float4 low[6];
    Float4 high[3];
    for (int j = 0; j < 6; ++j)
        low[j] = Splat(0.0f);
    for (int p = 0; p < 3; ++p)
        high[p] = Splat(0.0f);
    for (int32_t i = 0; i < count; ++i)
    {
        const float* A = a[i];
        const float* B = b[i];
        for (int c = 0; c < 3; ++c)
        {
            const Float4 bl = {B[c], B[3 + c], B[6 + c], B[9 + c]};
            const Float4 bh = {B[12 + c], B[15 + c], B[12 + c], B[15 + c]};
            for (int j = 0; j < 6; ++j)
                low[j] = low[j] + Splat(A[j * 3 + c]) * bl;
            for (int p = 0; p < 3; ++p)
            {
                const float a0 = A[(2 * p) * 3 + c];
                const float a1 = A[(2 * p + 1) * 3 + c];
                high[p] = high[p] + Float4{a0, a0, a1, a1} * bh;
            }
        }
    }
    for (int j = 0; j < 6; ++j)
        for (int m = 0; m < 4; ++m)
            out[j * 6 + m] = low[j][m];
    for (int p = 0; p < 3; ++p)
    {
        out[(2 * p) * 6 + 4] = high[p][0];
        out[(2 * p) * 6 + 5] = high[p][1];
        out[(2 * p + 1) * 6 + 4] = high[p][2];
        out[(2 * p + 1) * 6 + 5] = high[p][3];
    }
}

// Lanes 0-2 of one row of A (times M's rows m0-m2) in the plain form's order.
inline Float4 RowTimes3x3(Float4 row, Float4 m0, Float4 m1, Float4 m2)
{
    return ((Splat(0.0f) + Lane<0>(row) * m0) + Lane<1>(row) * m1) + Lane<2>(row) * m2;
}

// Every load stays inside A's 18 and M's 9 floats and happens before the
// first store (the lists may overlap as far as the compiler knows). A row of
// C carries a spare fourth lane (M's rows are masked to three): rows 0-4 are
// stored as four lanes in order, each spare lane overwritten by the next row's
// first value, and row 5 stores three.
void Times6x3Vector(const float* const* a, const float* const* m, int32_t count, float* const* c)
{
    const Int4 keep = {-1, -1, -1, 0};
    for (int32_t i = 0; i < count; ++i)
    {
        const float* A = a[i];
        const float* M = m[i];
        float* C = c[i];
        const Float4 m0 = reinterpret_cast<Float4>(reinterpret_cast<Int4>(Load4(M)) & keep);
        const Float4 m1 = reinterpret_cast<Float4>(reinterpret_cast<Int4>(Load4(M + 3)) & keep);
        const Float4 m2 =
            reinterpret_cast<Float4>(reinterpret_cast<Int4>(Rotate1(Load4(M + 5))) & keep);
        // Written out row by row: at -O2 loops over arrays here stay loops
        // over the stack.
        const Float4 r0 = Load4(A), r1 = Load4(A + 3), r2 = Load4(A + 6), r3 = Load4(A + 9), r4 = Load4(A + 12);
        const Float4 r5 = Rotate1(Load4(A + 14));
        const Float4 v0 = RowTimes3x3(r0, m0, m1, m2), v1 = RowTimes3x3(r1, m0, m1, m2);
        const Float4 v2 = RowTimes3x3(r2, m0, m1, m2), v3 = RowTimes3x3(r3, m0, m1, m2);
        const Float4 v4 = RowTimes3x3(r4, m0, m1, m2), v5 = RowTimes3x3(r5, m0, m1, m2);
        std::memcpy(C, &v0, sizeof(Float4));
        std::memcpy(C + 3, &v1, sizeof(Float4));
        std::memcpy(C + 6, &v2, sizeof(Float4));
        std::memcpy(C + 9, &v3, sizeof(Float4));
        std::memcpy(C + 12, &v4, sizeof(Float4));
        std::memcpy(C + 15, &v5, 2 * sizeof(float));
        C[17] = v5[2];
    }
}

constexpr LinAlgKernelTable kPlain = {DotPlain,           MatVecPlain,           ThresholdMaskPlain,
                                      GradientEnergyBytesPlain, OuterPlain<6>,   OuterPlain<7>,
                                      TimesPlain<6>,      TimesPlain<7>,         Invert3x3DampedPlain};
constexpr LinAlgKernelTable kVector = {DotVector,           MatVecVector,          ThresholdMaskVector,
                                       GradientEnergyBytesVector, Outer6Vector,  OuterPlain<7>,
                                       Times6x3Vector,      TimesPlain<7>,         Invert3x3DampedPlain};

LinAlgKernelTable g_Kernels = kPlain;
}

const LinAlgKernelTable& linAlgKernels()
{
    return g_Kernels;
}

const LinAlgKernelTable& plainLinAlgKernels()
{
    return kPlain;
}

const LinAlgKernelTable& vectorLinAlgKernels()
{
    return kVector;
}

int32_t selectLinAlgKernels(int32_t mode)
{
    g_Kernels = kPlain;
    if (mode >= 0)
        return 0;
    const int32_t m = mode & 0x7FFFFFFF;
    if (m == 1 || m == 4)
    {
        if ((PLGetProcessorFeatures() & kPLProcessorVectorUnits) != 0)
            g_Kernels = kVector;
        return 0;
    }
    return m == 2 ? 0 : -1;
}
}
