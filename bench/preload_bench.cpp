/*
 * Measures three costs of background loading: passing IDs from a writer thread to a reader,
 * integrating loaded objects within a time budget, and deleting unreachable assets. Beside them
 * run yardsticks, either plain work of the same size or a spin of fixed length, and the targets at
 * the end set one against the other by benchmark name. Engine() starts the object model on first
 * use and writes a file of small objects, which the integration benchmark loads and unloads again;
 * the collection's scene lives in that same engine. The integration and collection benchmarks
 * pause the timer around their set-up and checks.
 */
#include <benchmark/benchmark.h>

#include <sparsehash/dense_hash_map>

#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Logging/LogHooks.h"
#include "Runtime/Misc/DeleteBatch.h"
#include "Runtime/Preload/IntegrationQueue.h"
#include "Runtime/Preload/LoadOperation.h"
#include "Runtime/Preload/UnloadUnusedAssets.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/SerializedFileWriter.h"

namespace
{
// An asset with three references; it stands in for a class that is not built
// (NavMeshObsolete).
class BenchAsset : public NamedObject
{
    REGISTER_DERIVED_CLASS(BenchAsset, NamedObject, 194)
    DECLARE_OBJECT_SERIALIZE()
public:
    BenchAsset(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    // In the reachable half slot 0 links a chain and the other two point at random assets of that
    // half; in the unreachable half slots 0 and 1 point at random lost assets and slot 2 into the
    // reachable half.
    PPtr<Object> references[3];
};
}

IMPLEMENT_REGISTER_CLASS(BenchAsset, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(BenchAsset)

template<class TransferFunction>
void BenchAsset::Transfer(TransferFunction& transfer)
{
    // The base class's data goes first, so the references follow it in the stream.
    Super::Transfer(transfer);
    transfer.Transfer(references[0], "first");
    transfer.Transfer(references[1], "second");
    transfer.Transfer(references[2], "third");
}

namespace
{
// The comma expression runs the replacement during static initialisation, before a benchmark can
// ask for the class by its ID; the constant itself only gives the call a place to stand.
const bool g_Replaced = (ReplacePlaceholderClass(BenchAsset::kClassID, &RegisterClass_BenchAsset), true);

const int kQueuedIDs = 10000000;
const int kSmokeQueuedIDs = 100000;
const int kIntegratedObjects = 10000;
const int kCollectedObjects = 100000;
// Half of the 100,000 assets over 500 chains gives 100 assets a chain. The division must leave no
// remainder: the last asset has to end a chain, or its link would index one past the reachable
// array.
const int kCollectionRootChains = 500;

// The collection's console lines would drown the report.
int SwallowConsole(int, const char*, va_list)
{
    return 0;
}

struct PreloadBenchEngine
{
    std::string folder;
    std::string smallObjects;
    // Entry i belongs to the object written under file ID i + 1.
    std::vector<InstanceID> smallObjectIDs;

    // The engine has to run before objects can be produced, and the file has to be written before
    // its paths are turned into instance IDs.
    PreloadBenchEngine()
    {
        orvex::bench::StartObjectModelEngine(true);
        StartBatchDelete();

        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal. If it fails, the file goes straight into /tmp.
        char pattern[] = "/tmp/orvex-preload-bench-XXXXXX";
        folder = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        // Small assets (Flare stands in: a name and nothing else).
        orvex::test::SerializedFileWriter writer(15, false);
        writer.typeTrees = false;
        std::vector<Object*> made;
        for (int i = 0; i < kIntegratedObjects; ++i)
        {
            Object* object = Object::Produce(ClassNameToID("Flare"), 0, kMemBaseObject, kCreateDefault);
            object->SetName("small");
            writer.AddObject(*object, i + 1);
            made.push_back(object);
        }
        smallObjects = folder + "/small.assets";
        writer.WriteTo(smallObjects);
        // The originals have served once the file is written; left loaded, they would weigh on the
        // benchmarks that follow.
        for (Object* object : made)
            DestroySingleObject(object);
        for (int i = 0; i < kIntegratedObjects; ++i)
            smallObjectIDs.push_back(GetPersistentManager().GetInstanceIDForPath(smallObjects, i + 1));
    }

    // Runs at program exit, since the engine is a static. Batch deletion stops first and the
    // engine last, with the leftover objects destroyed in between. They are gathered into a vector
    // beforehand so that destroying one does not disturb the search. The file goes before its
    // folder, as rmdir removes only an empty one.
    ~PreloadBenchEngine()
    {
        StopBatchDelete();
        std::vector<Object*> objects;
        FindObjectsOfType(0, &objects);
        for (Object* object : objects)
            DestroySingleObject(object);
        unlink(smallObjects.c_str());
        rmdir(folder.c_str());
        orvex::bench::StopObjectModelEngine(true);
    }
};

// Built by the first benchmark that asks and shared by the later ones, so a filtered run that
// needs no engine does not pay for it.
PreloadBenchEngine& Engine()
{
    static PreloadBenchEngine engine;
    return engine;
}

// Spins instead of sleeping, because a sleep may overshoot by a scheduler's delay, which would
// loosen the targets measured against it. The deadline is fixed once on a monotonic clock, so the
// wait is never shorter than asked.
void SpinFor(std::chrono::microseconds duration)
{
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until)
    {
    }
}

// ---- the integration queue

struct QueueWriter
{
    // Not owned: the queue and this struct sit on the benchmark's stack and have to outlive the
    // thread.
    IntegrationQueue* queue;
    int count;
};

void* WriteIDs(void* userData)
{
    QueueWriter& data = *static_cast<QueueWriter*>(userData);
    // Scoped to this function, so the writer is gone before the thread ends and hence before the
    // benchmark destroys the queue.
    IntegrationQueue::Writer writer(*data.queue);
    for (int i = 1; i <= data.count; ++i)
        writer.Push(i);
    return nullptr;
}

int QueuedIDCount()
{
    return orvex::bench::IsSmokeRun() ? kSmokeQueuedIDs : kQueuedIDs;
}

void BM_IntegrationQueueTenMillionIDs(benchmark::State& state)
{
    Engine();
    const int count = QueuedIDCount();
    for (auto _ : state)
    {
        // Queue and thread are new in each iteration, so starting and joining the thread counts
        // towards the time.
        IntegrationQueue queue;
        QueueWriter data{&queue, count};
        Thread writer;
        writer.Run(&WriteIDs, &data);
        // Needs 64 bits: 1 to 10,000,000 adds up to 50,000,005,000,000.
        int64_t sum = 0;
        int received = 0;
        int misses = 0;
        InstanceID id = 0;
        // Ends on the number received and not on a failed Pop, since an empty queue may only mean
        // that the writer is behind.
        while (received < count)
        {
            if (queue.Pop(id))
            {
                sum += id;
                ++received;
                // Only misses in a row count towards yielding; one received ID starts the count
                // again.
                misses = 0;
            }
            else if (++misses == 64)
            {
                // Caught up: the reader gives way instead of polling the
                // writer's counter back to back.
                misses = 0;
                std::this_thread::yield();
            }
        }
        // Must come before the end of the iteration, because the thread holds pointers to the
        // queue and the data declared above.
        writer.WaitForExit(false);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_IntegrationQueueTenMillionIDs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(orvex::bench::Measure<1000, 5>);

// The same IDs pushed into a growing array and read back on one thread.
void BM_DynamicArrayTenMillionIDs(benchmark::State& state)
{
    Engine();
    const int count = QueuedIDCount();
    for (auto _ : state)
    {
        // Nothing is reserved, so the regrowth on the way to the full count is part of the cost
        // compared.
        dynamic_array<InstanceID> array;
        for (int i = 1; i <= count; ++i)
            array.push_back(i);
        int64_t sum = 0;
        for (InstanceID id : array)
            sum += id;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DynamicArrayTenMillionIDs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(orvex::bench::Measure<1000, 5>);

// 10 M IDs at 50 M IDs/s take 200 ms.
void BM_TwoHundredMilliseconds(benchmark::State& state)
{
    for (auto _ : state)
        SpinFor(std::chrono::milliseconds(200));
}
BENCHMARK(BM_TwoHundredMilliseconds)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<1000, 5>);

// ---- one integration step

void BM_IntegrateStepTenThousandObjects(benchmark::State& state)
{
    PreloadBenchEngine& engine = Engine();
    PersistentManager& manager = GetPersistentManager();
    size_t integrated = 0;
    for (auto _ : state)
    {
        // Loading from the file and filling the operation's queue stay untimed; only IntegrateStep
        // is measured.
        state.PauseTiming();
        LoadOperation operation;
        manager.Lock();
        manager.LoadObjectsByID(engine.smallObjectIDs.data(), kIntegratedObjects, nullptr);
        manager.QueueLoadingObjects(operation.GetIntegrationQueue());
        manager.Unlock();
        // Taken after the load and just before the step, so that the difference afterwards is what
        // the step itself added.
        const size_t before = GetLoadedObjectCount();
        state.ResumeTiming();

        // The step works to a budget and may return with objects still queued, which is why the
        // number integrated is reported as well as the time.
        operation.IntegrateStep(PreloadManager::GetIntegrationBudget(kBelowNormalPriority));

        state.PauseTiming();
        integrated += GetLoadedObjectCount() - before;
        // Unloaded, not destroyed: the file gives them again.
        manager.IntegrateLoadedObjects();
        // Goes over the whole list and not just what the step reached, so that the next iteration
        // loads the same 10,000 objects again.
        for (InstanceID id : engine.smallObjectIDs)
            DeleteObject(FindLoadedObject(id));
        GetMemoryManager().FrameMaintenance();
        state.ResumeTiming();
    }
    // An average over the iterations: a figure below 10,000 means that the budget ran out before
    // the queue did.
    state.counters["integrated"] =
        benchmark::Counter(static_cast<double>(integrated) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_IntegrateStepTenThousandObjects)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(orvex::bench::Measure<500, 3>);

// The step's 4 ms budget and half a millisecond for the object it ends on.
void BM_FourAndAHalfMilliseconds(benchmark::State& state)
{
    for (auto _ : state)
        SpinFor(std::chrono::microseconds(4500));
}
BENCHMARK(BM_FourAndAHalfMilliseconds)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<500, 3>);

// ---- unloading unused assets

// 100k assets with three references each: half of them reached from 500
// flagged roots (each heading a chain), half unreachable, referring anywhere.
struct CollectionScene
{
    // Not owned: the engine's destructor destroys whatever objects are still loaded at exit.
    std::vector<BenchAsset*> reachable;
    // The fixed seed gives the same graph in every run. The generator is carried on from the
    // constructor into MakeUnreachableHalf, so successive lost halves are wired differently.
    std::mt19937 random{1234};

    // The cast holds because g_Replaced has put BenchAsset's registration in place under this
    // class ID.
    BenchAsset* Make()
    {
        return static_cast<BenchAsset*>(Object::Produce(BenchAsset::kClassID, 0, kMemBaseObject, kCreateDefault));
    }

    CollectionScene()
    {
        const int half = kCollectedObjects / 2;
        // Assets are all made before any is linked, since links point ahead and at random places.
        for (int i = 0; i < half; ++i)
            reachable.push_back(Make());
        const int chainLength = half / kCollectionRootChains;
        std::uniform_int_distribution<int> pick(0, half - 1);
        for (int i = 0; i < half; ++i)
        {
            BenchAsset& asset = *reachable[static_cast<size_t>(i)];
            // With chains of 100 the flag falls on assets 0, 100, 200 and so on, 500 in all.
            if (i % chainLength == 0)
                asset.SetHideFlags(32);
            // Asset 99 gets no link, so the chain begun at 0 stops there and 100 heads the next.
            // The same test keeps i + 1 within the array at the very last asset.
            if ((i + 1) % chainLength != 0)
                asset.references[0] = PPtr<Object>(reachable[static_cast<size_t>(i + 1)]);
            // The random links stay inside the reachable half; one into the lost half would keep
            // that asset alive and upset the count of deletions.
            asset.references[1] = PPtr<Object>(reachable[static_cast<size_t>(pick(random))]);
            asset.references[2] = PPtr<Object>(reachable[static_cast<size_t>(pick(random))]);
        }
    }

    // Called anew for each iteration, since the collection deletes what it made. The lost assets
    // refer to each other and into the reachable half, but nothing there refers back, so their
    // links keep none of them alive. The pointers are dropped on return, leaving none in the scene
    // to dangle after the collection.
    void MakeUnreachableHalf()
    {
        const int half = kCollectedObjects / 2;
        std::vector<BenchAsset*> lost;
        for (int i = 0; i < half; ++i)
            lost.push_back(Make());
        std::uniform_int_distribution<int> pick(0, half - 1);
        for (BenchAsset* asset : lost)
        {
            asset->references[0] = PPtr<Object>(lost[static_cast<size_t>(pick(random))]);
            asset->references[1] = PPtr<Object>(lost[static_cast<size_t>(pick(random))]);
            asset->references[2] = PPtr<Object>(reachable[static_cast<size_t>(pick(random))]);
        }
    }
};

void BM_UnloadUnusedAssetsHundredThousand(benchmark::State& state)
{
    Engine();
    // Built once, after the engine is up, and kept across the library's repeated calls of this
    // function: the reachable half survives the collections.
    static CollectionScene scene;
    const ConsolePrintHook previous = GetConsolePrintHook();
    SetConsolePrintHook(&SwallowConsole);
    for (auto _ : state)
    {
        state.PauseTiming();
        scene.MakeUnreachableHalf();
        const size_t before = GetLoadedObjectCount();
        state.ResumeTiming();

        UnloadUnusedAssets(false);

        state.PauseTiming();
        // The difference must be exactly 50,000, so a reachable asset deleted by mistake shows up
        // just as a lost one left behind does.
        if (before - GetLoadedObjectCount() != static_cast<size_t>(kCollectedObjects / 2))
            state.SkipWithError("the collection did not delete the unreachable half");
        state.ResumeTiming();
    }
    SetConsolePrintHook(previous);
}
BENCHMARK(BM_UnloadUnusedAssetsHundredThousand)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(orvex::bench::Measure<1000, 3>);

struct BaselineIndexMap
{
    typedef google::dense_hash_map<InstanceID, uint32_t, InstanceIDHash, std::equal_to<InstanceID>,
                                   ObjectModelAllocator<std::pair<const InstanceID, uint32_t>>>
        Map;
    Map map;
    // dense_hash_map needs its empty key before the first insertion, and that key may never be
    // stored. The benchmark's keys run from -10 downwards, which leaves -1 free.
    BaselineIndexMap() { map.set_empty_key(-1); }
};

// The collection's index map and its marks: a map of 100k entries, then 300k lookups.
void BM_DenseHashMapHundredThousand(benchmark::State& state)
{
    std::vector<InstanceID> keys;
    // Even negative keys: -10, -12 and so on down to -200,008.
    for (int i = 0; i < kCollectedObjects; ++i)
        keys.push_back(-10 - 2 * i);
    std::mt19937 random(99);
    std::uniform_int_distribution<int> pick(0, kCollectedObjects - 1);
    std::vector<InstanceID> lookups;
    // Three look-ups an entry, as many as an asset has references, drawn from the stored keys so
    // that they hit, and in random order.
    for (int i = 0; i < 3 * kCollectedObjects; ++i)
        lookups.push_back(keys[static_cast<size_t>(pick(random))]);
    std::unique_ptr<BaselineIndexMap> baseline(new BaselineIndexMap());
    BaselineIndexMap::Map& map = baseline->map;
    for (auto _ : state)
    {
        // Back to 32 buckets: built from empty every time.
        map.clear();
        for (size_t i = 0; i < keys.size(); ++i)
            map.insert(std::make_pair(keys[i], static_cast<uint32_t>(i)));
        uint64_t sum = 0;
        for (InstanceID key : lookups)
        {
            const auto found = map.find(key);
            if (found != map.end())
                sum += found->second;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_DenseHashMapHundredThousand)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(orvex::bench::Measure<1000, 3>);

void BM_HundredFiftyMilliseconds(benchmark::State& state)
{
    for (auto _ : state)
        SpinFor(std::chrono::milliseconds(150));
}
BENCHMARK(BM_HundredFiftyMilliseconds)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<1000, 3>);
}

// 10 M IDs from a writer thread to the reader at 50 M IDs/s or more, and
// within 3x of one thread pushing them into an array and reading them back.
ORVEX_BENCH_TARGET_WITHIN("BM_IntegrationQueueTenMillionIDs/real_time", "BM_TwoHundredMilliseconds/real_time", 1.0);
// The names must match the reported ones: UseRealTime adds the /real_time suffix, so dropping that
// call from a benchmark means changing its targets too.
ORVEX_BENCH_TARGET_WITHIN("BM_IntegrationQueueTenMillionIDs/real_time", "BM_DynamicArrayTenMillionIDs/real_time", 3.0);
// One step with 10k small queued objects keeps to its 4 ms budget plus 0.5 ms.
ORVEX_BENCH_TARGET_WITHIN("BM_IntegrateStepTenThousandObjects/real_time", "BM_FourAndAHalfMilliseconds/real_time", 1.0);
// A collection over 100k objects in under 150 ms, and within 4x of its index
// map's own work.
ORVEX_BENCH_TARGET_WITHIN("BM_UnloadUnusedAssetsHundredThousand/real_time", "BM_HundredFiftyMilliseconds/real_time", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_UnloadUnusedAssetsHundredThousand/real_time", "BM_DenseHashMapHundredThousand/real_time",
                          4.0);
