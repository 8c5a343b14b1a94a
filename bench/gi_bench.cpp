// The scene mapping's renderer look-up against the plain form of the same
// search: 100,000 renderer records under distinct random instance IDs, the
// table built as a read builds it, and 4,096 look-ups (most of them hits)
// through FindRenderer; the baseline is std::lower_bound over a sorted
// vector of the same (ID, index) pairs, then the record. And the key sets'
// sorted difference of two 10,000-key sets differing in 100 keys, both
// marked changed (sorted and hashed again), against 1 ms. The GI files'
// stream: a 4 MiB system core read through it against one FileAccessor read
// of the same bytes, and 2- and 4-byte fields from its window (bytes per
// second). One parallel phase through the worker threads' group on 2 workers
// against 50 us. The GI runtime's frame step with nothing changed against
// 20 us, and one stand-in update of 16 systems of 64 x 64 texels on 2
// workers against 4 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <random>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Files/FileEntry.h"
#include "Runtime/GI/EnlightenRuntimeManager.h"
#include "Runtime/GI/GICommands.h"
#include "Runtime/GI/HLRTManager.h"
#include "Runtime/GI/GIDataFiles.h"
#include "Runtime/GI/GIKeySet.h"
#include "Runtime/GI/HLRTThreadGroup.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Textures/EnlightenSceneMapping.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/ObjectModelEngine.h"

namespace
{
constexpr int kRecords = 100000;
constexpr int kQueries = 4096;

struct GIBench
{
    EnlightenSceneMapping mapping{kMemDynamicArray};
    std::vector<std::pair<InstanceID, uint32_t>> sorted;
    std::vector<InstanceID> queries;

    GIBench()
    {
        // With files: the GI stream benchmarks read through the engine's.
        orvex::bench::StartObjectModelEngine(true);
        std::mt19937 random(11);
        std::unordered_set<InstanceID> used;
        mapping.m_Renderers.resize_initialized(kRecords);
        for (int i = 0; i < kRecords; ++i)
        {
            InstanceID id = 0;
            do
                id = static_cast<InstanceID>(random() & 0x7FFFFFFF) - 0x3FFFFFFF;
            while (!used.insert(id).second);
            mapping.m_Renderers[static_cast<size_t>(i)].renderer = id;
            mapping.m_Renderers[static_cast<size_t>(i)].systemId = i;
            sorted.emplace_back(id, static_cast<uint32_t>(i));
        }
        mapping.BuildRendererTable();
        std::sort(sorted.begin(), sorted.end());
        for (int q = 0; q < kQueries; ++q)
            queries.push_back((q % 8) == 7 ? static_cast<InstanceID>(random())
                                           : mapping.m_Renderers[random() % kRecords].renderer);
    }
};

GIBench& Bench()
{
    static GIBench bench;
    return bench;
}

void BM_FindRenderer(benchmark::State& state)
{
    GIBench& bench = Bench();
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (InstanceID id : bench.queries)
            if (const EnlightenRendererInformation* record = bench.mapping.FindRenderer(id))
                sum += record->systemId;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_FindRenderer)->Apply(orvex::bench::Measure<500, 3>);

void BM_LowerBound(benchmark::State& state)
{
    GIBench& bench = Bench();
    const auto& records = bench.mapping.m_Renderers;
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (InstanceID id : bench.queries)
        {
            const auto at = std::lower_bound(bench.sorted.begin(), bench.sorted.end(), std::make_pair(id, 0u),
                                             [](const auto& a, const auto& b) { return a.first < b.first; });
            if (at != bench.sorted.end() && at->first == id)
                sum += records[at->second].systemId;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_LowerBound)->Apply(orvex::bench::Measure<500, 3>);

void BM_KeySetSortedDifference(benchmark::State& state)
{
    GIKeySet<GIKeyGuidRecord> present;
    GIKeySet<GIKeyRecord> desired;
    std::mt19937_64 random(5);
    for (int i = 0; i < 10000; ++i)
    {
        const Hash128 key(random(), random());
        present.Append(GIKeyGuidRecord{key, key});
        // 50 present keys replaced by 50 new ones: 100 differences.
        desired.Append(GIKeyRecord{i % 200 == 0 ? Hash128(random(), random()) : key});
    }
    size_t differences = 0;
    for (auto _ : state)
    {
        present.MarkChanged();
        desired.MarkChanged();
        GIKeySet<GIKeyRecord> added;
        GIKeySet<GIKeyGuidRecord> removed;
        differences = SortedDifference(present, desired, added, removed);
        benchmark::DoNotOptimize(added.size() + removed.size());
    }
    if (differences != 100)
        state.SkipWithError("not 100 differences");
}
BENCHMARK(BM_KeySetSortedDifference)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);

// A system core of one 4 MiB block, written once.
const std::string& CoreFile()
{
    static const std::string path = [] {
        Bench();
        const std::string file = (std::filesystem::temp_directory_path() / "orvex-tmp-gi-bench-core").string();
        std::vector<uint8_t> bytes;
        auto put = [&](const void* data, size_t size) {
            bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        };
        const uint32_t signature = Enlighten::kContainerSignature, version = 32;
        put(&signature, 4);
        put(&version, 4);
        bytes.resize(bytes.size() + 48, 0);
        const uint16_t tags[2] = {1, 2};
        const int32_t length = 4 << 20;
        put(tags, 4);
        put(&length, 4);
        bytes.resize(bytes.size() + size_t(length), 0x3C);
        for (int i = 0; i < 2; ++i)
        {
            const int32_t empty = 0;
            put(tags, 4);
            put(&empty, 4);
        }
        FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        std::atexit([] { std::remove((std::filesystem::temp_directory_path() / "orvex-tmp-gi-bench-core").c_str()); });
        return file;
    }();
    return path;
}

void BM_GIStreamSystemCore4MiB(benchmark::State& state)
{
    const std::string& path = CoreFile();
    for (auto _ : state)
    {
        FileAccessor file;
        file.Open(path.c_str(), 0, 3);
        OrvexGeoStream stream(file);
        Enlighten::RadSystemCore* core = Enlighten::ReadRadSystemCore(stream, 0);
        if (core == nullptr)
            state.SkipWithError("the core did not read");
        Enlighten::FreeContainerObject(core);
        file.Close();
    }
}
BENCHMARK(BM_GIStreamSystemCore4MiB)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_FileAccessorRead4MiB(benchmark::State& state)
{
    const std::string& path = CoreFile();
    for (auto _ : state)
    {
        FileAccessor file;
        file.Open(path.c_str(), 0, 3);
        void* block = Geo::GeoAlignedMalloc(4 << 20, 16);
        uint64_t got = 0;
        file.ReadAt(72, 4 << 20, block, &got);
        benchmark::DoNotOptimize(got);
        Geo::GeoAlignedFree(block);
        file.Close();
    }
}
BENCHMARK(BM_FileAccessorRead4MiB)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_GIStreamSmallFields(benchmark::State& state)
{
    const std::string& path = CoreFile();
    FileAccessor file;
    file.Open(path.c_str(), 0, 3);
    OrvexGeoStream stream(file);
    uint64_t sum = 0;
    for (auto _ : state)
    {
        stream.SetPosition(0);
        for (int i = 0; i < 4096; ++i)
        {
            uint16_t half = 0;
            uint32_t word = 0;
            stream.Read(&half, 2, 1);
            stream.Read(&word, 4, 1);
            sum += half + word;
        }
    }
    benchmark::DoNotOptimize(sum);
    file.Close();
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096 * 6);
}
BENCHMARK(BM_GIStreamSmallFields)->Apply(orvex::bench::Measure<500, 3>);

void BM_ThreadGroupPhase2Workers(benchmark::State& state)
{
    HLRTThreadGroup* group = HLRTThreadGroup::Create(2);
    group->StartThreads();
    int64_t sum = 0;
    Enlighten::PhaseWorkList list;
    list.context = &sum;
    list.work = [](void* context, int32_t item, int32_t) {
        benchmark::DoNotOptimize(*static_cast<int64_t*>(context) + item);
    };
    const Enlighten::ThreadGroupTask tasks[2] = {{&list, nullptr, 0}, {&list, nullptr, 1}};
    for (auto _ : state)
    {
        list.itemCount = 2;
        list.nextItem = 0;
        group->ExecuteTasks(tasks, L"Enlighten Solvers");
    }
    group->Release();
}
BENCHMARK(BM_ThreadGroupPhase2Workers)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_FiftyMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(50));
}
BENCHMARK(BM_FiftyMicroseconds)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_OneMillisecond(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(1));
}
BENCHMARK(BM_OneMillisecond)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);

// The runtime's frame step with nothing changed (a lightmap settings manager
// with an empty scene mapping; the set hashes compare equal, one kit update
// posted, which its thread runs between the timed steps), against 20 us.
void BM_GIRuntimeFrameStepUnchanged(benchmark::State& state)
{
    Bench();
    EnlightenRuntimeManager* runtime = GetEnlightenRuntimeManagerPtr();
    if (runtime == nullptr)
    {
        state.SkipWithError("no GI runtime");
        return;
    }
    LightmapSettings* settings =
        static_cast<LightmapSettings*>(Object::Produce(LightmapSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
    Object* previous = GetManagerFromContext(kLightmapSettings);
    SetManagerInContext(kLightmapSettings, settings);
    // Past the first frames, which make the update manager and hand over the environment.
    for (int i = 0; i < 3; ++i)
        GetPlayerLoopCallbacks().Run(kGlobalIlluminationUpdate);
    HLRTManager* manager = runtime->GetExistingUpdateManager();
    for (auto _ : state)
    {
        GetPlayerLoopCallbacks().Run(kGlobalIlluminationUpdate);
        // The kit's update of the frame runs on its own thread meanwhile:
        // waited for outside the timing, as a frame's length would.
        state.PauseTiming();
        manager->FlushCommands();
        state.ResumeTiming();
    }
    runtime->Reset();
    SetManagerInContext(kLightmapSettings, previous);
    DestroySingleObject(settings);
}
BENCHMARK(BM_GIRuntimeFrameStepUnchanged)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);

// One stand-in update of 16 systems of 64 x 64 texels with albedo on 2
// workers, through the kit's update thread (posted, then flushed), against 4 ms.
void BM_StandInUpdate16Systems(benchmark::State& state)
{
    Bench();
    HLRTThreadGroup* group = HLRTThreadGroup::Create(2);
    HLRTManager* manager = HLRTManager::Create(MakeGIUpdateManagerProperties(nullptr, group));
    manager->StartUpdateThread();
    std::vector<uint8_t> albedo(64 * 64 * 4, 128);
    for (int i = 0; i < 16; ++i)
    {
        const Hash128 guid(uint64_t(i + 1), 0x5157);
        manager->AddSystem(ToGeoGuid(guid), 64, 64);
        PostSystemAlbedo(*manager, guid, albedo.data(), nullptr);
    }
    Enlighten::InputLight light;
    light.type = 1;
    light.color[0] = light.color[1] = light.color[2] = 1.0f;
    manager->SetLight(Geo::GeoGuid{7, 7}, light);
    manager->SetUpdateCounters(-1);
    for (auto _ : state)
    {
        manager->Update();
        manager->FlushCommands();
    }
    manager->Release();
}
BENCHMARK(BM_StandInUpdate16Systems)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<100, 3>);

void BM_TwentyMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(20));
}
BENCHMARK(BM_TwentyMicroseconds)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_FourMilliseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(4));
}
BENCHMARK(BM_FourMilliseconds)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<100, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_FindRenderer", "BM_LowerBound", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_KeySetSortedDifference", "BM_OneMillisecond", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_GIStreamSystemCore4MiB", "BM_FileAccessorRead4MiB", 1.5);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_GIStreamSmallFields", 200e6);
ORVEX_BENCH_TARGET_WITHIN("BM_ThreadGroupPhase2Workers", "BM_FiftyMicroseconds", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_GIRuntimeFrameStepUnchanged", "BM_TwentyMicroseconds", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_StandInUpdate16Systems", "BM_FourMilliseconds", 1.0);
