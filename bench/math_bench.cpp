/*
 * Times batch math kernels against plain baselines on the same inputs: matrix products, vertex
 * transforms, four-bone skinning, box culling and curve sampling. Inputs come from a small
 * generator with fixed seeds, so a baseline and its rival build equal data before the timed loop
 * starts. Each pass handles a whole batch, and results go to a buffer or a count that is handed to
 * the benchmark library so the work stays observable. The targets at the end pair the benchmarks
 * by name and set the speed-up each kernel has to reach.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Math/VectorKernels.h"
#include "bench/support/BenchTargets.h"

namespace
{
// A linear congruential generator whose whole state is one 32-bit word that wraps on overflow.
// Equal seeds and an equal order of calls give equal data, which the comparisons rest on.
struct BenchRandom
{
    uint32_t state = 0x2468ACE1u;
    float Next(float lo, float hi)
    {
        state = state * 1664525u + 1013904223u;
        // The shift keeps the upper 24 bits, which a float holds exactly, and 16777216 is 2 to the
        // 24th, so the fraction lies in [0, 1). A state of 0x80000000 gives 8388608 / 16777216 =
        // 0.5, the middle of lo and hi.
        return lo + (hi - lo) * static_cast<float>(state >> 8) / 16777216.0f;
    }
};

std::vector<Matrix4x4f> RandomMatrices(size_t count, uint32_t seed)
{
    BenchRandom rng;
    rng.state = seed;
    std::vector<Matrix4x4f> out(count);
    for (Matrix4x4f& m : out)
        for (float& f : m.m_Data)
            f = rng.Next(-2.0f, 2.0f);
    return out;
}

// 256 matrices of 64 bytes make 16 KiB per array, 48 KiB for both inputs and the output. The three
// matrix benchmarks share this count, so their times per pass compare directly.
const size_t kMatrixCount = 256;

// Baselines that stand for scalar code are kept scalar: GCC would otherwise
// pack their independent multiplies into vector operations on its own.
#if defined(__GNUC__) && !defined(__clang__)
#define ORVEX_BENCH_SCALAR __attribute__((optimize("no-tree-vectorize", "no-tree-slp-vectorize")))
#else
#define ORVEX_BENCH_SCALAR
#endif

// Baseline: the textbook triple loop.
ORVEX_BENCH_SCALAR void NaiveMultiply(const float* a, const float* b, float* out)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
        {
            float sum = 0.0f;
            // Storage is column-major: row r of column c sits at c * 4 + r. For c = 1, r = 2 this
            // sums a[2]*b[4] + a[6]*b[5] + a[10]*b[6] + a[14]*b[7] into out[6].
            for (int k = 0; k < 4; ++k)
                sum += a[k * 4 + r] * b[c * 4 + k];
            out[c * 4 + r] = sum;
        }
}

void BM_MultiplyMatricesNaive(benchmark::State& state)
{
    // Seeds 1 and 2 recur in the other two matrix benchmarks; changing them in one place would
    // make the inputs differ.
    const std::vector<Matrix4x4f> a = RandomMatrices(kMatrixCount, 1), b = RandomMatrices(kMatrixCount, 2);
    std::vector<Matrix4x4f> out(kMatrixCount);
    for (auto _ : state)
    {
        for (size_t i = 0; i < kMatrixCount; ++i)
            NaiveMultiply(a[i].m_Data, b[i].m_Data, out[i].m_Data);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(out.data());
}
BENCHMARK(BM_MultiplyMatricesNaive);

void BM_MultiplyMatrices4x4(benchmark::State& state)
{
    const std::vector<Matrix4x4f> a = RandomMatrices(kMatrixCount, 1), b = RandomMatrices(kMatrixCount, 2);
    std::vector<Matrix4x4f> out(kMatrixCount);
    for (auto _ : state)
    {
        for (size_t i = 0; i < kMatrixCount; ++i)
            MultiplyMatrices4x4(&a[i], &b[i], &out[i]);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(out.data());
}
BENCHMARK(BM_MultiplyMatrices4x4);

void BM_MultiplyMatrixArray4x4(benchmark::State& state)
{
    const std::vector<Matrix4x4f> a = RandomMatrices(kMatrixCount, 1), b = RandomMatrices(kMatrixCount, 2);
    std::vector<Matrix4x4f> out(kMatrixCount);
    for (auto _ : state)
    {
        // One call takes all 256 pairs, so the call overhead is paid once per pass and not once
        // per product.
        MultiplyMatrixArray4x4(a.data(), b.data(), out.data(), kMatrixCount);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(out.data());
}
BENCHMARK(BM_MultiplyMatrixArray4x4);

// ---- vertex transforms: positions and normals, 10k vertices

const size_t kVertexCount = 10000;

std::vector<float> RandomFloats(size_t count, uint32_t seed)
{
    BenchRandom rng;
    rng.state = seed;
    std::vector<float> out(count);
    for (float& f : out)
        f = rng.Next(-10.0f, 10.0f);
    return out;
}

Matrix4x4f BenchTransform()
{
    Matrix4x4f m;
    // The quaternion's squared length is 0.01 + 0.04 + 0.09 + 0.81 = 0.95, hence the Normalize.
    // The scale differs per axis.
    m.SetTRS(Vector3f(1, 2, 3), Normalize(Quaternionf(0.1f, 0.2f, 0.3f, 0.9f)), Vector3f(1.5f, 2, 0.5f));
    return m;
}

// Baseline: the scalar loop a mesh would run without the kernels.
ORVEX_BENCH_SCALAR void BM_TransformVerticesScalar(benchmark::State& state)
{
    // Six floats per vertex, interleaved: position in the first three, normal in the next three.
    // The kernel benchmark uses the same seed and layout.
    const std::vector<float> in = RandomFloats(kVertexCount * 6, 3);
    std::vector<float> out(kVertexCount * 6);
    const Matrix4x4f m = BenchTransform();
    for (auto _ : state)
    {
        const float* src = in.data();
        float* dst = out.data();
        for (size_t i = 0; i < kVertexCount; ++i, src += 6, dst += 6)
        {
            const Vector3f p = m.MultiplyPoint3(Vector3f(src));
            const Vector3f n = m.MultiplyVector3(Vector3f(src + 3));
            // 12 bytes are three floats; dst + 3 counts floats, so the normal lands 12 bytes after
            // the position. It is stored as transformed, without being normalised again.
            std::memcpy(dst, &p, 12);
            std::memcpy(dst + 3, &n, 12);
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(out.data());
}
BENCHMARK(BM_TransformVerticesScalar);

void BM_TransformVerticesKernel(benchmark::State& state)
{
    const std::vector<float> in = RandomFloats(kVertexCount * 6, 3);
    std::vector<float> out(kVertexCount * 6);
    const Matrix4x4f m = BenchTransform();
    for (auto _ : state)
    {
        // The input is passed as a begin and an end pointer, so no vertex count is given. 24 is
        // the size in bytes of one output vertex: six floats of four bytes.
        TransformVerticesKernels[kTransformChannelsPositionNormal][0](in.data(), in.data() + in.size(), nullptr, m,
                                                                      out.data(), 24, nullptr);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(out.data());
}
BENCHMARK(BM_TransformVerticesKernel);

// ---- four-bone skinning, positions and normals

struct SkinFixture
{
    std::vector<Matrix4x4f> palette = RandomMatrices(32, 4);
    std::vector<float> in = RandomFloats(kVertexCount * 6, 5);
    std::vector<float> out = std::vector<float>(kVertexCount * 6);
    std::vector<BoneInfluence> influences = std::vector<BoneInfluence>(kVertexCount);

    SkinFixture()
    {
        BenchRandom rng;
        for (size_t i = 0; i < kVertexCount; ++i)
            for (int k = 0; k < 4; ++k)
            {
                // The four weights are drawn independently and need not add up to 1. Both skinning
                // benchmarks get the same ones.
                influences[i].weight[k] = rng.Next(0.0f, 0.5f);
                // The remainder keeps every index inside the palette of 32, so the two numbers
                // must change together. The offsets 0, 5, 10 and 15 give each vertex four
                // different bones: vertex 3 gets 21, 26, 31 and 4.
                influences[i].boneIndex[k] = static_cast<int32_t>((i * 7 + k * 5) % 32);
            }
    }
};

// Baseline: blend the four matrices element by element, then transform.
ORVEX_BENCH_SCALAR void BM_SkinFourBonesScalar(benchmark::State& state)
{
    SkinFixture f;
    for (auto _ : state)
    {
        const float* src = f.in.data();
        float* dst = f.out.data();
        for (size_t i = 0; i < kVertexCount; ++i, src += 6, dst += 6)
        {
            const BoneInfluence& b = f.influences[i];
            Matrix4x4f s;
            // The blend costs 64 multiplies per vertex, and the one resulting matrix serves both
            // the position and the normal.
            for (int e = 0; e < 16; ++e)
                s[e] = f.palette[b.boneIndex[0]][e] * b.weight[0] + f.palette[b.boneIndex[1]][e] * b.weight[1] +
                       f.palette[b.boneIndex[2]][e] * b.weight[2] + f.palette[b.boneIndex[3]][e] * b.weight[3];
            const Vector3f p = s.MultiplyPoint3(Vector3f(src));
            const Vector3f n = s.MultiplyVector3(Vector3f(src + 3));
            std::memcpy(dst, &p, 12);
            std::memcpy(dst + 3, &n, 12);
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(f.out.data());
}
BENCHMARK(BM_SkinFourBonesScalar);

void BM_SkinFourBonesKernel(benchmark::State& state)
{
    SkinFixture f;
    for (auto _ : state)
    {
        SkinVertices[kSkinFourBones][kSkinPositionNormal](f.palette.data(), f.in.data(), f.in.data() + f.in.size(),
                                                          f.influences.data(), f.out.data());
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(f.out.data());
}
BENCHMARK(BM_SkinFourBonesKernel);

// ---- culling: 10k boxes against six frustum planes

struct CullFixture
{
    std::vector<AABB> boxes;
    Plane planes[6];
    // Prepared once per camera; aligned as vector code keeps such data.
    alignas(16) Vector4f blocks[8];
    // Returned by PrepareOptimizedPlanes along with the filled blocks; the optimised test needs
    // the two from the same call.
    int rounded;

    CullFixture()
    {
        Matrix4x4f proj;
        proj.SetPerspective(60, 1.5f, 0.3f, 100);
        // Planes of the projection's frustum (rows combined), pointing inwards.
        const Vector4f r0 = proj.GetRow(0), r1 = proj.GetRow(1), r2 = proj.GetRow(2), r3 = proj.GetRow(3);
        // A point is inside when -w <= x <= w, that is when w + x and w - x are both at least 0,
        // and likewise for y and z. Each sum or difference of rows is therefore a plane that is
        // positive inside.
        const Vector4f rows[6] = {r3 + r0, r3 - r0, r3 + r1, r3 - r1, r3 + r2, r3 - r2};
        for (int i = 0; i < 6; ++i)
        {
            planes[i] = Plane(rows[i].x, rows[i].y, rows[i].z, rows[i].w);
            planes[i].NormalizeRobust();
        }
        rounded = PrepareOptimizedPlanes(planes, 6, blocks);
        // Objects spread over the view and a fifth beyond its sides and far
        // plane, as in a scene the camera looks into: most boxes meet all six
        // planes, a quarter or so is culled.
        BenchRandom rng;
        const float tanHalf = 0.57735027f;  // tan(30 degrees)
        for (int i = 0; i < 10000; ++i)
        {
            // The camera looks down negative z. Depths run from the near plane at 0.3 to 120, a
            // fifth past the far plane at 100.
            const float z = rng.Next(-120.0f, -0.3f);
            // At z = -100 the view's half height is 57.7, and the factor 1.2 widens it to 69.3.
            // The 1.5 on the next line is the aspect ratio given to SetPerspective, and tanHalf
            // belongs to its 60 degrees, so these change together.
            const float halfHeight = -z * tanHalf * 1.2f;
            const float halfWidth = halfHeight * 1.5f;
            boxes.push_back(AABB(Vector3f(rng.Next(-halfWidth, halfWidth), rng.Next(-halfHeight, halfHeight), z),
                                 Vector3f(rng.Next(0.1f, 2), rng.Next(0.1f, 2), rng.Next(0.1f, 2))));
        }
    }
};

void BM_CullPlaneBounds(benchmark::State& state)
{
    CullFixture f;
    for (auto _ : state)
    {
        int visible = 0;
        for (const AABB& b : f.boxes)
            visible += IntersectAABBPlaneBounds(b, f.planes, 6);
        benchmark::DoNotOptimize(visible);
    }
}
BENCHMARK(BM_CullPlaneBounds);

void BM_CullPlaneBoundsOptimized(benchmark::State& state)
{
    // The planes are prepared in the fixture, outside the timed loop, so only the box tests are
    // measured.
    CullFixture f;
    for (auto _ : state)
    {
        int visible = 0;
        for (const AABB& b : f.boxes)
            visible += IntersectAABBPlaneBoundsOptimized(b, f.blocks, f.rounded);
        benchmark::DoNotOptimize(visible);
    }
}
BENCHMARK(BM_CullPlaneBoundsOptimized);

// ---- curves: rising times within one segment, sampled into a buffer as a
// particle module or an audio curve does

AnimationCurve BenchCurve()
{
    AnimationCurve curve;
    Keyframe a(0.0f, 0.0f), b(1000.0f, 5.0f), c(2000.0f, -1.0f);
    // These two slopes shape the segment from 0 to 1000, the only one the benchmarks sample.
    a.outSlope = 0.01f;
    b.inSlope = -0.02f;
    curve.AddKey(a);
    curve.AddKey(b);
    curve.AddKey(c);
    return curve;
}

// With a step of 0.9 the last sample is at 999 * 0.9 = 899.1, short of the key at 1000. More
// samples or a larger step would cross into the second segment.
const int kCurveSamples = 1000;

void BM_CurveEvaluateWithoutCache(benchmark::State& state)
{
    const AnimationCurve curve = BenchCurve();
    std::vector<float> out(kCurveSamples);
    for (auto _ : state)
    {
        for (int i = 0; i < kCurveSamples; ++i)
            out[i] = curve.EvaluateWithoutCache(i * 0.9f);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(out.data());
}
BENCHMARK(BM_CurveEvaluateWithoutCache);

void BM_CurveEvaluate(benchmark::State& state)
{
    const AnimationCurve curve = BenchCurve();
    std::vector<float> out(kCurveSamples);
    for (auto _ : state)
    {
        // Every pass restarts at time 0, which still lies in the segment the previous pass ended
        // in.
        for (int i = 0; i < kCurveSamples; ++i)
            out[i] = curve.Evaluate(i * 0.9f);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(out.data());
}
BENCHMARK(BM_CurveEvaluate);
}

// Bone and skinning matrices, CPU vertex transforms, culling and curve
// evaluation run every frame for every visible object.
ORVEX_BENCH_TARGET_FASTER("BM_MultiplyMatrices4x4", "BM_MultiplyMatricesNaive", 2.0);
// Shares its baseline with the target above, since all three multiply the same 256 pairs. The
// names are strings and have to match the registered functions.
ORVEX_BENCH_TARGET_FASTER("BM_MultiplyMatrixArray4x4", "BM_MultiplyMatricesNaive", 2.0);
ORVEX_BENCH_TARGET_FASTER("BM_TransformVerticesKernel", "BM_TransformVerticesScalar", 2.0);
ORVEX_BENCH_TARGET_FASTER("BM_SkinFourBonesKernel", "BM_SkinFourBonesScalar", 1.5);
ORVEX_BENCH_TARGET_FASTER("BM_CullPlaneBoundsOptimized", "BM_CullPlaneBounds", 2.0);
ORVEX_BENCH_TARGET_FASTER("BM_CurveEvaluate", "BM_CurveEvaluateWithoutCache", 3.0);
