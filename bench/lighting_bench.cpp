#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDLookup.h"
#include "Runtime/Lighting/BarycentricCoordinates.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Renderers/Renderer.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"
#include "bench/support/ObjectModelEngine.h"

// Barycentric weights of 1 M points against one triangle per point (a
// probe hull's faces), against the same arithmetic written out in the loop;
// and the lightmap-index offset of an additive scene load over 10,000 loaded
// objects (2,000 renderers) against a plain loop resolving the same IDs.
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

// Every fifth loaded object a renderer (a placeholder of the legacy particle
// renderer's class), the others game objects; all kept for the run.
struct LoadedScene
{
    dynamic_array<InstanceID> ids;
    LoadedScene()
    {
        orvex::bench::StartObjectModelEngine();
        const size_t count = orvex::bench::IsSmokeRun() ? 100 : 10000;
        for (size_t i = 0; i < count; ++i)
        {
            const int classID = i % 5 == 0 ? 26 : GameObject::kClassID;
            Object* object = Object::Produce(classID, 0, kMemBaseObject, kCreateDefault);
            if (classID == 26)
                static_cast<Renderer*>(object)->SetLightmapIndex(static_cast<int>(i % 200), kLightmapBaked);
            ids.push_back(object->GetInstanceID());
        }
    }
};

const LoadedScene& GetLoadedScene()
{
    static const LoadedScene scene;
    return scene;
}

// Back and forth by one lightmap, so the indices stay where they were.
void BM_OffsetLoadedLightmapIndices10k(benchmark::State& state)
{
    const LoadedScene& scene = GetLoadedScene();
    int offset = 1;
    for (auto _ : state)
    {
        OffsetLoadedLightmapIndices(scene.ids, offset);
        offset = -offset;
    }
}
BENCHMARK(BM_OffsetLoadedLightmapIndices10k)->Apply(orvex::bench::Measure<500, 3>);

void BM_ResolveLoadedIDs10k(benchmark::State& state)
{
    const LoadedScene& scene = GetLoadedScene();
    for (auto _ : state)
    {
        size_t renderers = 0;
        for (InstanceID id : scene.ids)
        {
            const InstanceIDMapEntry* entry = FindInstanceIDEntry(id);
            renderers += entry != nullptr && entry->object != nullptr && IsDerivedFrom(entry->classID, 25);
        }
        orvex::bench::KeepValue(renderers);
    }
}
BENCHMARK(BM_ResolveLoadedIDs10k)->Apply(orvex::bench::Measure<500, 3>);

ORVEX_BENCH_TARGET_WITHIN("BM_ComputeBarycentricCoordinates1M", "BM_InlinedBarycentricArithmetic1M", 1.2);
ORVEX_BENCH_TARGET_WITHIN("BM_OffsetLoadedLightmapIndices10k", "BM_ResolveLoadedIDs10k", 2.0);
}
