// Speed of the managed runtime: allocation against the C library's heap, a
// full collection of a live heap against a plain walk of the same graph, the
// pauses of a long allocation loop, an invocation against a direct call and
// the resolution of the engine's internal-call signatures. Absolute limits
// are rates: "bytes" per second counts collections or whole resolution rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "bench/support/BenchTargets.h"

namespace
{
// A 32-byte object: the header and two fields.
struct Small : mrt::Object
{
    mrt::Object* link;
    int64_t value;
    static const mrt::ClassDef kClassDef;
};
static_assert(sizeof(Small) == 32, "a 32-byte object");

const mrt::FieldDef kSmallFields[] = {MRT_FIELD(Small, link), MRT_FIELD(Small, value)};

__attribute__((noinline)) void Empty(mrt::Object*)
{
    asm volatile("");
}
const mrt::MethodDef kSmallMethods[] = {mrt::InstanceMethod<&Empty>("Empty")};
}

const mrt::ClassDef Small::kClassDef = {.nameSpace = "Bench",
                                        .name = "Small",
                                        .parent = &mrt::kObjectClass,
                                        .elementType = mrt::kTypeClass,
                                        .instanceSize = sizeof(Small),
                                        .fields = kSmallFields,
                                        .fieldCount = MRT_COUNT(kSmallFields),
                                        .methods = kSmallMethods,
                                        .methodCount = MRT_COUNT(kSmallMethods)};

namespace
{
struct Runtime
{
    Runtime() { mrt::Initialize("Bench Root Domain"); }
} g_Runtime;

inline void Escape(void* p)
{
    asm volatile("" : : "r"(p) : "memory");
}

constexpr int kAllocations = 1000000;

void BM_MallocFree32(benchmark::State& state)
{
    for (auto _ : state)
        for (int i = 0; i < kAllocations; ++i)
        {
            void* block = std::malloc(32);
            Escape(block);
            std::free(block);
        }
}
BENCHMARK(BM_MallocFree32)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

// Garbage at once, as the malloc baseline frees at once; the collector
// reclaims it as allocation goes on.
void BM_ManagedAllocate32(benchmark::State& state)
{
    for (auto _ : state)
        for (int i = 0; i < kAllocations; ++i)
            Escape(mrt::ObjectNew(&Small::kClassDef));
}
BENCHMARK(BM_ManagedAllocate32)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_ManagedAllocate32", "BM_MallocFree32", 2.0);

int LiveCount()
{
    return orvex::bench::IsSmokeRun() ? 2000 : 200000;
}

// The live graph of a scene's scripts: an array of 200k objects, each
// holding a string and linked to the next, held by a strong handle.
struct LiveGraph
{
    uint32_t handle;
    LiveGraph()
    {
        const int live = LiveCount();
        mrt::Array* items = mrt::ArrayNew(&Small::kClassDef, live);
        Small** slots = reinterpret_cast<Small**>(mrt::ArrayData(items));
        handle = mrt::HandleNew(items);
        for (int i = 0; i < live; ++i)
        {
            Small* node = static_cast<Small*>(mrt::ObjectNew(&Small::kClassDef));
            node->value = i;
            slots[i] = node;
            if (i > 0)
                slots[i - 1]->link = node;
        }
    }
    ~LiveGraph() { mrt::HandleFree(handle); }
    mrt::Array* Items() const { return static_cast<mrt::Array*>(mrt::HandleGetTarget(handle)); }
};

// The baseline: a plain walk of the same graph, every object and reference
// visited once (what marking must do at least).
void BM_WalkLiveGraph200k(benchmark::State& state)
{
    LiveGraph graph;
    for (auto _ : state)
    {
        mrt::Array* items = graph.Items();
        Small** slots = reinterpret_cast<Small**>(mrt::ArrayData(items));
        int64_t sum = 0;
        for (uint32_t i = 0; i < items->length; ++i)
        {
            Small* node = slots[i];
            sum += node->value;
            if (node->link != nullptr)
                sum += static_cast<Small*>(node->link)->value;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_WalkLiveGraph200k)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<500, 3>);

// A full collection with that graph live.
void BM_FullCollection200k(benchmark::State& state)
{
    LiveGraph graph;
    mrt::Collect();
    for (auto _ : state)
        mrt::Collect();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FullCollection200k)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<500, 3>);
// Under 30 ms a collection: more than 33.3 a second.
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_FullCollection200k/real_time", 1000.0 / 30.0);
// Marked in parallel: at most half the 16 walks a collection took on one marker.
ORVEX_BENCH_TARGET_WITHIN("BM_FullCollection200k/real_time", "BM_WalkLiveGraph200k/real_time", 8.0);

// The pauses of a loop making 1 GB of short-lived 32-byte objects while the
// graph stays live: an allocation that took more than 20 us waited for a
// collection. Reported: their count, median, 99th percentile and longest.
void BM_PausesAllocating1GB(benchmark::State& state)
{
    LiveGraph graph;
    const int64_t objects = (orvex::bench::IsSmokeRun() ? (int64_t{16} << 20) : (int64_t{1} << 30)) / 32;
    std::vector<double> pauses;
    for (auto _ : state)
    {
        pauses.clear();
        for (int64_t i = 0; i < objects; ++i)
        {
            const auto start = std::chrono::steady_clock::now();
            Escape(mrt::ObjectNew(&Small::kClassDef));
            const double taken = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            if (taken > 20.0)
                pauses.push_back(taken);
        }
    }
    std::sort(pauses.begin(), pauses.end());
    const auto at = [&](double fraction) {
        return pauses.empty() ? 0.0 : pauses[std::min(pauses.size() - 1, static_cast<size_t>(fraction * pauses.size()))];
    };
    state.counters["pauses"] = static_cast<double>(pauses.size());
    state.counters["p50_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = pauses.empty() ? 0.0 : pauses.back();
}
BENCHMARK(BM_PausesAllocating1GB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(1);

void (*volatile g_Direct)(mrt::Object*) = &Empty;

void BM_DirectCall(benchmark::State& state)
{
    Small* target = static_cast<Small*>(mrt::ObjectNew(&Small::kClassDef));
    for (auto _ : state)
        g_Direct(target);
}
BENCHMARK(BM_DirectCall)->Apply(orvex::bench::Measure<300, 3>);

void BM_InvokeEmpty(benchmark::State& state)
{
    Small* target = static_cast<Small*>(mrt::ObjectNew(&Small::kClassDef));
    const mrt::MethodDef* method = mrt::ClassFindMethod(&Small::kClassDef, "Empty", 0, 0);
    mrt::Object* exception = nullptr;
    for (auto _ : state)
        Escape(mrt::Invoke(method, target, nullptr, &exception));
}
BENCHMARK(BM_InvokeEmpty)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_InvokeEmpty", "BM_DirectCall", 10.0);

// As many keys as the engine registers, asked for with full signatures: the
// engine's by their head (the second look-up), a few of the runtime's exactly.
struct Signatures
{
    std::vector<std::string> asked;
    Signatures()
    {
        static int function;
        for (int c = 0; c < 67; ++c)
            for (int m = 0; m < 5; ++m)
            {
                const std::string key = "OrvexEngine.Class" + std::to_string(c) + "::INTERNAL_CALL_Method" +
                                        std::to_string(m);
                mrt::AddInternalCall(key.c_str(), &function);
                asked.push_back(key + "(OrvexEngine.Vector3&,System.Int32,OrvexEngine.Object)");
            }
        asked.push_back("System.Object::GetType()");
        asked.push_back("System.AppDomain::GetAssemblies(System.Boolean)");
    }
};

void BM_ResolveAllSignatures(benchmark::State& state)
{
    static Signatures signatures;
    for (auto _ : state)
        for (const std::string& signature : signatures.asked)
            Escape(const_cast<void*>(mrt::ResolveInternalCall(signature.c_str())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ResolveAllSignatures)->UseRealTime()->Apply(orvex::bench::Measure<300, 3>);
// Every signature within 1 ms: more than 1000 rounds a second.
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_ResolveAllSignatures/real_time", 1000.0);
}
