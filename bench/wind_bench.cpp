/*
 * Measures the wind code on one shared scene and pairs three of its paths with plain loops that do
 * comparable work. The first call of Bench() starts the object model and builds the wind assets,
 * the zones and several sets of trees; the scene then lives until program exit. Benchmarks read it
 * in place, so one that changes it, such as by switching zones off, has to put it back. The local
 * records need a GetWindForTree call per tree before an Update, which the scene does once while it
 * is built and BM_LocalWindUpdate repeats per iteration.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Wind/SpeedTreeLocalWind.h"
#include "Runtime/Wind/SpeedTreeWindAsset.h"
#include "Runtime/Wind/WindZone.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/MallocCounting.h"
#include "bench/support/ObjectModelEngine.h"

namespace
{
// Its constructor runs during static initialization, so the wind classes are registered before
// Bench() starts the object model and produces objects of them.
struct Replacement
{
    Replacement() { RegisterWindClasses(); }
} g_Replacement;

// Busy wind parameters: every oscillation and curve non-zero.
void FillParameters(SpeedTreeWind& wind, float seed)
{
    // Treats the parameter block as a plain float array, which holds only while
    // m_fStrengthResponse is its first member and all members are floats; otherwise the loop would
    // write past the end.
    float* values = &wind.m_sParams.m_fStrengthResponse;
    // The first four floats keep their values. For seeds of 0 and up the others land in [0.25,
    // 2.25): seed 0 gives 0.25 + 1.48 = 1.73 at i = 4, and 0.25 + 0.22 = 0.47 at i = 6, where 2.22
    // wraps.
    for (size_t i = 4; i < sizeof(SParams) / sizeof(float); ++i)
        values[i] = 0.25f + std::fmod(seed + 0.37f * static_cast<float>(i), 2.0f);
}

// The zone belongs to its game object, which is added to made; the returned reference holds until
// the WindBench destructor destroys that object. The nullptr ends the list of component names.
WindZone& MakeZone(std::vector<GameObject*>& made, int mode, const Vector3f& position, float yaw, float radius)
{
    GameObject* go = CreateGameObjectWithComponents("zone", "Transform", "WindZone", nullptr);
    made.push_back(go);
    go->GetComponentTransform().SetPosition(position);
    go->GetComponentTransform().SetRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), yaw));
    WindZone& zone = *static_cast<WindZone*>(go->QueryComponentByClassID(WindZone::kClassID));
    zone.SetMode(mode);
    zone.SetRadius(radius);
    return zone;
}

// A zone as a flat record, for the plain loop.
struct FlatZone
{
    // These are copies taken while the scene is built, so later changes to a zone, such as
    // SetEnabled, do not reach them.
    Vector3f position;
    Vector3f forward;
    int mode;
    float radius, main, turbulence, magnitude, frequency;
};

// Returns the wind of one zone at a box: the directed force in x, y and z, the turbulence in w.
Vector4f FlatForce(const FlatZone& z, const AABB& box, float time)
{
    const Vector3f& c = box.m_Center;
    // The phase shifts with the position, so boxes at different places are at different points of
    // the pulse: a centre at x = 10, z = 20 gives 2 + 1 = 3 at time 0.
    const float phase = c.z * 0.1f + (c.x * 0.1f + time * 3.1415927f * z.frequency);
    // The mean of three cosines, scaled by the magnitude, swings around 1. At phase 0 and
    // magnitude 0.5 it is 0.5 * 0.999 + 1 = 1.4995.
    const float pulse = z.magnitude * ((std::cos(phase) + std::cos(0.375f * phase) + std::cos(0.05f * phase)) * 0.333f) + 1.0f;
    if (z.mode != 0)
    {
        // Falls off with the squared distance to the box, not to its centre: 150 away from a zone
        // of radius 300 leaves 1 - 22500 / 90000 = 0.75. From the radius outwards the result is 0
        // or less and the zone adds nothing.
        const float a = 1.0f - CalculateSqrDistance(z.position, box) / (z.radius * z.radius);
        if (a <= 0.0f)
            return Vector4f();
        const float s = pulse * a;
        // The wind blows away from the zone towards a point above the centre by half the y extent,
        // which is 1 for the boxes used here.
        const Vector3f sample(c.x, c.y + 0.5f * box.m_Extent.y, c.z);
        const Vector3f d = sample - z.position;
        const float length = Magnitude(d);
        // A sample exactly on the zone's position has no direction; the test avoids a division by
        // zero.
        const Vector3f dir = length > 0.0f ? d / length : Vector3f(0, 0, 0);
        return Vector4f(dir * (s * z.main), s * z.turbulence);
    }
    // A directional zone has no falloff and blows along its forward axis wherever the box is.
    return Vector4f(z.forward * (pulse * z.main), pulse * z.turbulence);
}

struct WindBench
{
    std::vector<GameObject*> made;
    std::vector<SpeedTreeWindAsset*> assets;
    std::vector<FlatZone> flatZones;
    std::vector<AABB> boxes;
    // The Update scene: 1000 trees with local records.
    std::vector<AABB> localTrees;
    std::vector<LocalWindRecord*> localSlots;
    std::vector<TreeWindPhases> localPhases;
    // The shared-wind scene: 10,000 trees that no spherical zone reaches,
    // each with what the tree code keeps of it.
    struct FarTree
    {
        AABB bounds;
        TreeWindPhases phases;
        LocalWindRecord* slot;
        SpeedTreeWindAsset* asset;
    };
    std::vector<FarTree> farTrees;
    std::vector<WindZone*> sphericalZones;

    WindBench()
    {
        orvex::bench::StartObjectModelEngine();
        for (int i = 0; i < 10; ++i)
        {
            SpeedTreeWindAsset* asset = static_cast<SpeedTreeWindAsset*>(
                Object::Produce(SpeedTreeWindAsset::kClassID, 0, kMemBaseObject, kCreateDefault));
            // Each asset gets its own seed, and the parameters are in place before OnAfterLoad
            // runs.
            FillParameters(asset->m_Wind, static_cast<float>(i));
            asset->OnAfterLoad(0);
            assets.push_back(asset);
        }
        // 8 zones: 4 directional, 4 spherical.
        for (int i = 0; i < 8; ++i)
        {
            // Odd zones are the spherical ones; FlatForce takes any mode other than 0 as
            // spherical.
            const int mode = i % 2;
            const Vector3f position(static_cast<float>(i * 40), 0.0f, static_cast<float>(i * 25));
            WindZone& zone = MakeZone(made, mode, position, 0.3f * static_cast<float>(i), 300.0f);
            zone.SetWindMain(0.1f * static_cast<float>(i + 1));
            // Read back through the getters after SetWindMain, so the plain loop works with the
            // values the real zone holds, the untouched defaults included.
            flatZones.push_back(FlatZone{zone.GetZonePosition(), zone.GetForward(), mode, zone.GetRadius(),
                                         zone.GetWindMain(), zone.GetWindTurbulence(), zone.GetWindPulseMagnitude(),
                                         zone.GetWindPulseFrequency()});
            if (mode == 1)
                sphericalZones.push_back(&zone);
        }
        for (int i = 0; i < 10000; ++i)
            boxes.push_back(AABB(Vector3f(static_cast<float>(i % 100) * 5.0f, 0.0f, static_cast<float>(i / 100) * 5.0f),
                                 Vector3f(1, 2, 1)));

        // 1000 trees inside the spherical zones, each with its own record.
        SpeedTreeLocalWind& manager = *GetSpeedTreeLocalWind();
        // The manager's times rise from here: 1 before the trees ask for wind, 2 after it, and the
        // benchmark goes on from 3.
        manager.Update(1.0f);
        for (int i = 0; i < 1000; ++i)
            localTrees.push_back(AABB(Vector3f(static_cast<float>(i % 40) * 3.0f, 0.0f, static_cast<float>(i / 40) * 3.0f),
                                      Vector3f(1, 2, 1)));
        // Slots and phases must have their full size before FlagLocalTrees, which indexes both by
        // tree. A null slot means that the tree has no record yet.
        localSlots.assign(localTrees.size(), nullptr);
        localPhases.assign(localTrees.size(), TreeWindPhases());
        FlagLocalTrees();
        manager.Update(2.0f);

        // Far away from every spherical zone.
        for (int i = 0; i < 10000; ++i)
            farTrees.push_back(FarTree{AABB(Vector3f(1e5f + static_cast<float>(i % 100) * 4.0f, 0.0f,
                                                     1e5f + static_cast<float>(i / 100) * 4.0f),
                                            Vector3f(1, 2, 1)),
                                       TreeWindPhases(), nullptr, assets[static_cast<size_t>(i) % assets.size()]});
    }
    ~WindBench()
    {
        SpeedTreeLocalWind* manager = GetSpeedTreeLocalWind();
        // Teardown follows the dependencies: records go back to the manager first, then the assets
        // they were requested with, then the zones' objects, and the engine stops last.
        for (LocalWindRecord*& slot : localSlots)
        {
            manager->ReleaseLocalWind(slot);
            slot = nullptr;
        }
        for (SpeedTreeWindAsset* asset : assets)
        {
            asset->CleanupBeforeDelete();
            DestroySingleObject(asset);
        }
        for (GameObject* go : made)
            DestroyObjectChecked(go);
        orvex::bench::StopObjectModelEngine();
    }
    // Asks for the wind of every local tree, spreading the trees over the ten assets by index, so
    // tree 23 uses asset 3.
    void FlagLocalTrees()
    {
        SpeedTreeLocalWind& manager = *GetSpeedTreeLocalWind();
        for (size_t i = 0; i < localTrees.size(); ++i)
            manager.GetWindForTree(localPhases[i], localSlots[i], localTrees[i], assets[i % assets.size()]);
    }
};

WindBench& Bench()
{
    static WindBench bench;
    return bench;
}

void BM_LocalWindUpdate(benchmark::State& state)
{
    WindBench& bench = Bench();
    SpeedTreeLocalWind& manager = *GetSpeedTreeLocalWind();
    // The plain loop advances 1010 winds, so the comparison is fair only with exactly 1000 records
    // and 10 shared winds.
    if (manager.GetLocalWindCount() != 1000 || manager.GetRegisteredWindCount() != 10)
    {
        state.SkipWithError("the scene has not 1000 local records and 10 registered winds");
        return;
    }
    float t = 3.0f;
    for (auto _ : state)
    {
        // The requests per tree are needed before an Update but are left out of the time; only the
        // Update itself counts.
        state.PauseTiming();
        bench.FlagLocalTrees();
        state.ResumeTiming();
        manager.Update(t);
        t += 0.02f;
    }
}

void BM_PlainAdvanceAndZoneQueries(benchmark::State& state)
{
    WindBench& bench = Bench();
    // The first ten stand for the shared winds, the other 1000 for the local records, with the
    // same ten seeds as the assets.
    std::vector<SpeedTreeWind> winds(1010);
    for (size_t i = 0; i < winds.size(); ++i)
        FillParameters(winds[i], static_cast<float>(i % 10));
    double t = 3.0;
    for (auto _ : state)
    {
        // An empty pause, so this loop carries the same timer calls as BM_LocalWindUpdate.
        state.PauseTiming();
        state.ResumeTiming();
        const Vector3f global = ComputeWindZonesDirection(AABB::zero, 0);
        benchmark::DoNotOptimize(global);
        for (size_t i = 0; i < winds.size(); ++i)
        {
            // Shared winds make do with the one global query above; wind 10 belongs to tree 0 and
            // wind 1009 to tree 999.
            if (i >= 10)
                benchmark::DoNotOptimize(ComputeWindZonesDirection(bench.localTrees[i - 10], 1));
            winds[i].Advance(true, t);
        }
        t += 0.02;
    }
}

void BM_ComputeWindZonesForce(benchmark::State& state)
{
    WindBench& bench = Bench();
    const WindZoneList* list = GetWindZoneList();
    // One iteration covers 10,000 boxes against the 8 zones, the same 80,000 pairs as the flat
    // loop.
    for (auto _ : state)
        for (const AABB& box : bench.boxes)
            benchmark::DoNotOptimize(ComputeWindZonesForce(list, box));
}

void BM_FlatZoneForceLoop(benchmark::State& state)
{
    WindBench& bench = Bench();
    for (auto _ : state)
        for (const AABB& box : bench.boxes)
        {
            Vector4f sum;
            for (const FlatZone& zone : bench.flatZones)
            {
                // At time 0 the frequency term drops out, but the cosines are still worked out
                // from the box position.
                const Vector4f f = FlatForce(zone, box, 0.0f);
                sum = Vector4f(sum.x + f.x, sum.y + f.y, sum.z + f.z, sum.w + f.w);
            }
            benchmark::DoNotOptimize(sum);
        }
}

void BM_GetWindForTreeSharedOnly(benchmark::State& state)
{
    WindBench& bench = Bench();
    SpeedTreeLocalWind& manager = *GetSpeedTreeLocalWind();
    // With the spherical zones off, the far trees should need nothing beyond the shared winds.
    for (WindZone* zone : bench.sphericalZones)
        zone->SetEnabled(false);
    const uint64_t before = orvex::bench::MallocCount();
    for (auto _ : state)
        for (WindBench::FarTree& tree : bench.farTrees)
            benchmark::DoNotOptimize(manager.GetWindForTree(tree.phases, tree.slot, tree.bounds, tree.asset));
    const uint64_t mallocs = orvex::bench::MallocCount() - before;
    // The total over all iterations, not per iteration; a single allocation anywhere in the loop
    // makes the run an error.
    state.counters["heap_allocations"] = static_cast<double>(mallocs);
    if (mallocs != 0 || manager.GetLocalWindCount() != 1000)
        state.SkipWithError("a tree no spherical zone reaches allocated or made a record");
    // Other benchmarks use the same scene and need these zones on again.
    for (WindZone* zone : bench.sphericalZones)
        zone->SetEnabled(true);
}

// The shared wind found by hand: the same registered-wind look-up per tree.
void BM_SharedWindLookup(benchmark::State& state)
{
    WindBench& bench = Bench();
    struct Entry
    {
        SpeedTreeWind* wind;
        bool flag;
    };
    std::vector<Entry> entries;
    for (SpeedTreeWindAsset* asset : bench.assets)
        entries.push_back(Entry{&asset->m_Wind, false});
    for (auto _ : state)
        for (const WindBench::FarTree& tree : bench.farTrees)
        {
            SpeedTreeWind* wanted = &tree.asset->m_Wind;
            // A linear search that finds its entry for every tree, since the far trees take their
            // assets from the same list. Over ten assets it averages 5.5 comparisons.
            for (Entry& entry : entries)
                if (entry.wind == wanted)
                {
                    entry.flag = true;
                    benchmark::DoNotOptimize(entry.wind);
                    break;
                }
        }
}
}

BENCHMARK(BM_LocalWindUpdate)->Apply(orvex::bench::Measure<300, 5>);
BENCHMARK(BM_PlainAdvanceAndZoneQueries)->Apply(orvex::bench::Measure<300, 5>);
BENCHMARK(BM_ComputeWindZonesForce)->Apply(orvex::bench::Measure<300, 5>);
BENCHMARK(BM_FlatZoneForceLoop)->Apply(orvex::bench::Measure<300, 5>);
BENCHMARK(BM_GetWindForTreeSharedOnly)->Apply(orvex::bench::Measure<300, 5>);
BENCHMARK(BM_SharedWindLookup)->Apply(orvex::bench::Measure<300, 5>);

// Without UseRealTime the reported names have no suffix, so here the plain function names are
// used.
ORVEX_BENCH_TARGET_WITHIN("BM_LocalWindUpdate", "BM_PlainAdvanceAndZoneQueries", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_ComputeWindZonesForce", "BM_FlatZoneForceLoop", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_GetWindForTreeSharedOnly", "BM_SharedWindLookup", 2.0);
