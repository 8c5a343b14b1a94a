#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "Runtime/Lighting/BarycentricCoordinates.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"

// Barycentric weights of 1 M points against one triangle per point (a
// probe hull's faces), against the same arithmetic written out in the loop.
namespace
{
constexpr size_t kPoints = 1000000;

struct Data
{
    std::vector<Vector3f> triangles;  // three per point
    std::vector<Vector3f> points;
    Data()
    {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
        const size_t count = orvex::bench::IsSmokeRun() ? 1000 : kPoints;
        triangles.resize(count * 3);
        points.resize(count);
        for (Vector3f& v : triangles)
            v = Vector3f(coordinate(random), coordinate(random), coordinate(random));
        for (Vector3f& p : points)
            p = Vector3f(coordinate(random), coordinate(random), coordinate(random));
    }
};

const Data& GetData()
{
    static const Data data;
    return data;
}

void BM_ComputeBarycentricCoordinates1M(benchmark::State& state)
{
    const Data& data = GetData();
    for (auto _ : state)
    {
        float sum = 0;
        for (size_t i = 0; i < data.points.size(); ++i)
        {
            const Vector4f w = ComputeBarycentricCoordinates(&data.triangles[i * 3], data.points[i]);
            sum += w.x + w.y;
        }
        orvex::bench::KeepValue(sum);
    }
}
BENCHMARK(BM_ComputeBarycentricCoordinates1M)->Apply(orvex::bench::Measure<500, 3>);

void BM_InlinedBarycentricArithmetic1M(benchmark::State& state)
{
    const Data& data = GetData();
    for (auto _ : state)
    {
        float sum = 0;
        for (size_t i = 0; i < data.points.size(); ++i)
        {
            const Vector3f* t = &data.triangles[i * 3];
            const Vector3f& p = data.points[i];
            const float e1x = t[1].x - t[0].x, e1y = t[1].y - t[0].y, e1z = t[1].z - t[0].z;
            const float e2x = t[2].x - t[0].x, e2y = t[2].y - t[0].y, e2z = t[2].z - t[0].z;
            const float nx = e1y * e2z - e1z * e2y, ny = e1z * e2x - e1x * e2z, nz = e1x * e2y - e1y * e2x;
            const float ax = std::abs(nx), ay = std::abs(ny), az = std::abs(nz);
            int a = 0, b = 1;
            float d = nz;
            if (ax >= ay && ax >= az)
                a = 1, b = 2, d = nx;
            else if (ay >= ax && ay >= az)
                a = 0, b = 2, d = -ny;
            const float u = (p[a] - t[1][a]) * (t[1][b] - t[2][b]) - (p[b] - t[1][b]) * (t[1][a] - t[2][a]);
            const float v = (p[a] - t[2][a]) * (t[2][b] - t[0][b]) - (p[b] - t[2][b]) * (t[2][a] - t[0][a]);
            const float k = 1.0f / d;
            sum += u * k + v * k;
        }
        orvex::bench::KeepValue(sum);
    }
}
BENCHMARK(BM_InlinedBarycentricArithmetic1M)->Apply(orvex::bench::Measure<500, 3>);

ORVEX_BENCH_TARGET_WITHIN("BM_ComputeBarycentricCoordinates1M", "BM_InlinedBarycentricArithmetic1M", 1.2);
}
