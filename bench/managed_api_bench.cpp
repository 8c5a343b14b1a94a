// The managed engine API against plain C++: an internal call once resolved
// against a call through a function pointer, and the managed math value
// types' products and normalisation against the same arithmetic written out
// on plain structs; the log's stack-trace cleaning against its budget.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Scripting/OrvexEngine/InternalCall.h"
#include "Scripting/OrvexEngine/MathTypes.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "Scripting/OrvexEngine/StackTraceUtility.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"

namespace
{
namespace oe = OrvexEngine;

int32_t Add(int32_t a, int32_t b)
{
    return a + b;
}

// Runs during static initialisation, so the name is registered before the benchmark resolves it.
// The cast drops the function's type, so the signature string and the template arguments of the
// call below must be kept in step with Add by hand.
const bool g_Registered = (mrt::AddInternalCall("OrvexBench.Adder::Add", reinterpret_cast<const void*>(&Add)), true);

void BM_InternalCall(benchmark::State& state)
{
    (void)g_Registered;
    int32_t total = 0;
    for (auto _ : state)
    {
        // The result feeds the next call, so each call depends on the one before it.
        total = oe::CallInternal<"OrvexBench.Adder::Add(System.Int32,System.Int32)", int32_t>(total, 1);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_InternalCall)->Apply(orvex::bench::Measure<200, 5>);

void BM_FunctionPointerCall(benchmark::State& state)
{
    // The pointer itself is volatile, so it is read again for every call and the compiler cannot
    // inline Add.
    int32_t (*volatile function)(int32_t, int32_t) = &Add;
    int32_t total = 0;
    for (auto _ : state)
    {
        total = function(total, 1);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_FunctionPointerCall)->Apply(orvex::bench::Measure<200, 5>);
ORVEX_BENCH_TARGET_WITHIN("BM_InternalCall", "BM_FunctionPointerCall", 1.5);

// Stored column by column: row r of column c is m[r + 4 * c].
struct PlainMatrix
{
    float m[16];
};
struct PlainQuaternion
{
    float x, y, z, w;
};
struct PlainVector
{
    float x, y, z;
};

constexpr size_t kCount = 256;

// Fills kCount elements with a repeatable sequence, so one seed gives a managed type and a plain
// type of equal size the same numbers. T must consist of floats alone, since its memory is written
// as a float array. The running value stays from 0 to below 3 and just the stored one is shifted:
// seed 0.3 gives 0.3 * 1.618 + 0.37 = 0.8554, stored as -0.6446, then 1.754, stored as 0.254.
template<class T>
std::vector<T> Values(float seed)
{
    std::vector<T> values(kCount);
    float next = seed;
    for (T& value : values)
    {
        float* f = reinterpret_cast<float*>(&value);
        for (size_t i = 0; i < sizeof(T) / sizeof(float); ++i)
        {
            next = std::fmod(next * 1.618f + 0.37f, 3.0f);
            f[i] = next - 1.5f;
        }
    }
    return values;
}

void BM_ManagedMatrixProduct(benchmark::State& state)
{
    const std::vector<oe::Matrix4x4> a = Values<oe::Matrix4x4>(0.3f), b = Values<oe::Matrix4x4>(0.7f);
    for (auto _ : state)
        for (size_t i = 0; i < kCount; ++i)
        {
            oe::Matrix4x4 product = a[i] * b[i];
            benchmark::DoNotOptimize(product);
        }
}
BENCHMARK(BM_ManagedMatrixProduct)->Apply(orvex::bench::Measure<200, 5>);

void BM_PlainMatrixProduct(benchmark::State& state)
{
    const std::vector<PlainMatrix> a = Values<PlainMatrix>(0.3f), b = Values<PlainMatrix>(0.7f);
    for (auto _ : state)
        for (size_t i = 0; i < kCount; ++i)
        {
            PlainMatrix product;
            // Each element is a row of a times a column of b. Row 1 of column 2 goes to m[9] =
            // a[1] * b[8] + a[5] * b[9] + a[9] * b[10] + a[13] * b[11].
            for (int column = 0; column < 4; ++column)
                for (int row = 0; row < 4; ++row)
                    product.m[row + 4 * column] = a[i].m[row] * b[i].m[4 * column] +
                                                  a[i].m[row + 4] * b[i].m[4 * column + 1] +
                                                  a[i].m[row + 8] * b[i].m[4 * column + 2] +
                                                  a[i].m[row + 12] * b[i].m[4 * column + 3];
            benchmark::DoNotOptimize(product);
        }
}
BENCHMARK(BM_PlainMatrixProduct)->Apply(orvex::bench::Measure<200, 5>);
ORVEX_BENCH_TARGET_WITHIN("BM_ManagedMatrixProduct", "BM_PlainMatrixProduct", 1.3);

void BM_ManagedRotateVector(benchmark::State& state)
{
    // The quaternions are not brought to unit length, so the results are not pure rotations; the
    // plain version uses the same seeds, and only the cost is compared.
    const std::vector<oe::Quaternion> q = Values<oe::Quaternion>(0.2f);
    const std::vector<oe::Vector3> v = Values<oe::Vector3>(0.9f);
    for (auto _ : state)
        for (size_t i = 0; i < kCount; ++i)
        {
            oe::Vector3 turned = q[i] * v[i];
            benchmark::DoNotOptimize(turned);
        }
}
BENCHMARK(BM_ManagedRotateVector)->Apply(orvex::bench::Measure<200, 5>);

void BM_PlainRotateVector(benchmark::State& state)
{
    const std::vector<PlainQuaternion> qs = Values<PlainQuaternion>(0.2f);
    const std::vector<PlainVector> vs = Values<PlainVector>(0.9f);
    for (auto _ : state)
        for (size_t i = 0; i < kCount; ++i)
        {
            const PlainQuaternion& q = qs[i];
            const PlainVector& p = vs[i];
            // Applies the quaternion as a 3 x 3 matrix, row by row. For a quarter turn about z, x
            // = y = 0 and z = w = 0.7071, so z * Z and w * Z are both 1, and (1, 0, 0) becomes (0,
            // 1, 0).
            const float X = q.x * 2, Y = q.y * 2, Z = q.z * 2;
            PlainVector r{(1 - (q.y * Y + q.z * Z)) * p.x + (q.x * Y - q.w * Z) * p.y + (q.x * Z + q.w * Y) * p.z,
                          (q.x * Y + q.w * Z) * p.x + (1 - (q.x * X + q.z * Z)) * p.y + (q.y * Z - q.w * X) * p.z,
                          (q.x * Z - q.w * Y) * p.x + (q.y * Z + q.w * X) * p.y + (1 - (q.x * X + q.y * Y)) * p.z};
            benchmark::DoNotOptimize(r);
        }
}
BENCHMARK(BM_PlainRotateVector)->Apply(orvex::bench::Measure<200, 5>);
ORVEX_BENCH_TARGET_WITHIN("BM_ManagedRotateVector", "BM_PlainRotateVector", 1.3);

void BM_ManagedNormalize(benchmark::State& state)
{
    const std::vector<oe::Vector3> v = Values<oe::Vector3>(0.4f);
    for (auto _ : state)
        for (size_t i = 0; i < kCount; ++i)
        {
            oe::Vector3 unit = oe::Vector3::Normalize(v[i]);
            benchmark::DoNotOptimize(unit);
        }
}
BENCHMARK(BM_ManagedNormalize)->Apply(orvex::bench::Measure<200, 5>);

void BM_PlainNormalize(benchmark::State& state)
{
    const std::vector<PlainVector> vs = Values<PlainVector>(0.4f);
    for (auto _ : state)
        for (size_t i = 0; i < kCount; ++i)
        {
            const PlainVector& p = vs[i];
            // Vectors no longer than 1e-5 become zero, which avoids dividing by zero or by a tiny
            // length. (0, 3, 4) has the length 5 and gives (0, 0.6, 0.8).
            const float m = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
            PlainVector unit = m > 1e-5f ? PlainVector{p.x / m, p.y / m, p.z / m} : PlainVector{0, 0, 0};
            benchmark::DoNotOptimize(unit);
        }
}
BENCHMARK(BM_PlainNormalize)->Apply(orvex::bench::Measure<200, 5>);
ORVEX_BENCH_TARGET_WITHIN("BM_ManagedNormalize", "BM_PlainNormalize", 1.3);

// A log entry's trace: 50 raw frames with offsets and project files, cleaned
// with the engine's own frames stripped, against an absolute budget.
void BM_PostprocessStacktrace(benchmark::State& state)
{
    // The collector and the image are set up before the first managed string is made. This and the
    // building of the trace stay outside the timing loop.
    mrt::InitializeCollector();
    mrt::RegisterImage(&oe::kImage);
    oe::StackTraceUtility::SetProjectFolder(mrt::StringNew("/proj/"));
    std::string raw;
    // Every fifth line is an engine frame, so 10 of the 50 belong to the engine and 40 to the
    // game. i also ends each line as its source line number.
    for (int i = 0; i < 50; ++i)
        raw += std::string(i % 5 == 0 ? "  at OrvexEngine.Debug.Log (Object) [0x0000c] in /proj/Engine/Debug.cs:"
                                      : "  at Game.Player.Jump (Int32,String) [0x00012] in /proj/Assets/Player.cs:") +
               std::to_string(i) + "\n";
    mrt::String* text = mrt::StringNew(raw.c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(oe::StackTraceUtility::PostprocessStacktrace(text, true));
}
BENCHMARK(BM_PostprocessStacktrace)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 5>);

void BM_Budget50us(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(50));
}
BENCHMARK(BM_Budget50us)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 5>);
// The baseline spins for 50 microseconds, so a factor of 1.0 makes that the limit for cleaning one
// trace.
ORVEX_BENCH_TARGET_WITHIN("BM_PostprocessStacktrace", "BM_Budget50us", 1.0);
}
