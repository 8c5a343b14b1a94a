#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "bench/support/BenchTargets.h"

namespace
{
const int kObjectCount = 100000;
const int kLookups = 4096;

// The object model brought up once: classes registered, 100k run-time objects.
struct ObjectsBenchEngine
{
    std::vector<Object*> objects;
    std::vector<InstanceID> lookups;
    std::vector<InstanceID> allLookups;
    std::vector<std::pair<int, int>> classPairs;

    ObjectsBenchEngine()
    {
        Thread::SetMainThreadID(Thread::GetCurrentThreadID());
        InitializeMainThreadAllocators();
        RunInitCallbacks();
        RegisterAllEngineClasses();
        InitializeAllClasses();
        objects.reserve(kObjectCount);
        for (int i = 0; i < kObjectCount; ++i)
            objects.push_back(Object::Produce(18, 0, kMemBaseObject, kCreateDefault));
        // A random sample of the objects, as the code of a frame looks up the
        // objects it works with again and again.
        std::mt19937 random(1234);
        for (int i = 0; i < kLookups; ++i)
            lookups.push_back(objects[random() % kObjectCount]->GetInstanceID());
        // Every object once, in random order.
        for (Object* object : objects)
            allLookups.push_back(object->GetInstanceID());
        std::shuffle(allLookups.begin(), allLookups.end(), random);
        // Pairs of registered classes, as component lookups and message
        // dispatch ask them: mostly no relation, some a base.
        std::vector<int> classes;
        for (int id = 0; id < kClassIDSpace; ++id)
            if (FindClassInfo(id) != nullptr)
                classes.push_back(id);
        for (int i = 0; i < kLookups; ++i)
        {
            const int derived = classes[random() % classes.size()];
            const int base = (i % 4 == 0) ? GetSuperClassID(derived) : classes[random() % classes.size()];
            classPairs.push_back({derived, base});
        }
    }
    ~ObjectsBenchEngine()
    {
        for (Object* object : objects)
            DestroySingleObject(object);
        CleanupAllClasses();
        RunCleanupCallbacks();
        CleanupThreadAllocators();
    }
};
ObjectsBenchEngine& Engine()
{
    static ObjectsBenchEngine engine;
    return engine;
}

std::unordered_map<int, Object*> StandardMapOfTheObjects()
{
    std::unordered_map<int, Object*> map;
    map.reserve(kObjectCount);
    for (Object* object : Engine().objects)
        map[object->GetInstanceID()] = object;
    return map;
}

// Baseline: the standard library's hash map over the same objects.
void BM_UnorderedMapFind(benchmark::State& state)
{
    ObjectsBenchEngine& engine = Engine();
    const std::unordered_map<int, Object*> map = StandardMapOfTheObjects();
    for (auto _ : state)
        for (InstanceID id : engine.lookups)
        {
            auto found = map.find(id);
            benchmark::DoNotOptimize(found != map.end() ? found->second : nullptr);
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLookups);
}
BENCHMARK(BM_UnorderedMapFind);

void BM_FindLoadedObject(benchmark::State& state)
{
    ObjectsBenchEngine& engine = Engine();
    for (auto _ : state)
        for (InstanceID id : engine.lookups)
            benchmark::DoNotOptimize(FindLoadedObject(id));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLookups);
}
BENCHMARK(BM_FindLoadedObject);

// Every one of the 100k objects once, in random order, so that the tables
// come from memory rather than the caches (for information: the hashed IDs
// are spread over the table, while consecutive IDs sit side by side in the
// standard map).
void BM_UnorderedMapFindAllObjects(benchmark::State& state)
{
    ObjectsBenchEngine& engine = Engine();
    const std::unordered_map<int, Object*> map = StandardMapOfTheObjects();
    for (auto _ : state)
        for (InstanceID id : engine.allLookups)
        {
            auto found = map.find(id);
            benchmark::DoNotOptimize(found != map.end() ? found->second : nullptr);
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kObjectCount);
}
BENCHMARK(BM_UnorderedMapFindAllObjects);

void BM_FindLoadedObjectAllObjects(benchmark::State& state)
{
    ObjectsBenchEngine& engine = Engine();
    for (auto _ : state)
        for (InstanceID id : engine.allLookups)
            benchmark::DoNotOptimize(FindLoadedObject(id));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kObjectCount);
}
BENCHMARK(BM_FindLoadedObjectAllObjects);

// Baseline: deciding derivation without the matrix, as the registry allows:
// the class's record, then its base records up the chain.
bool DerivesByWalkingTheChain(int classID, int baseClassID)
{
    const ClassInfo* base = FindClassInfo(baseClassID);
    for (const ClassInfo* info = FindClassInfo(classID); info != nullptr; info = info->base)
        if (info == base)
            return true;
    return false;
}

void BM_WalkBaseChain(benchmark::State& state)
{
    ObjectsBenchEngine& engine = Engine();
    for (auto _ : state)
    {
        int derivedCount = 0;
        for (const auto& pair : engine.classPairs)
            derivedCount += DerivesByWalkingTheChain(pair.first, pair.second) ? 1 : 0;
        benchmark::DoNotOptimize(derivedCount);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLookups);
}
BENCHMARK(BM_WalkBaseChain);

void BM_IsDerivedFrom(benchmark::State& state)
{
    ObjectsBenchEngine& engine = Engine();
    for (auto _ : state)
    {
        int derivedCount = 0;
        for (const auto& pair : engine.classPairs)
            derivedCount += IsDerivedFrom(pair.first, pair.second) ? 1 : 0;
        benchmark::DoNotOptimize(derivedCount);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLookups);
}
BENCHMARK(BM_IsDerivedFrom);

}

// Every object lookup by ID goes through the instance-ID map.
ORVEX_BENCH_TARGET_WITHIN("BM_FindLoadedObject", "BM_UnorderedMapFind", 1.0);
// Every "is this object of that class" of the engine is this test.
ORVEX_BENCH_TARGET_FASTER("BM_IsDerivedFrom", "BM_WalkBaseChain", 5.0);
