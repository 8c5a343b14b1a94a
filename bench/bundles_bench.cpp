/*
 * Times asset-bundle lookup, dependency collection and built-in resource lookup, and sets each
 * against a limit that the same program run produces. One shared engine object builds the data on
 * first use: a container of 10,000 entries, three registered bundles over files in a temporary
 * folder, and one loaded built-in resource. The benchmarks borrow that object, so none of them may
 * leave it changed for the next. The limits are benchmarks too: busy waits stand for fixed times,
 * and plain standard-container work stands for the least the engine could do. The target lines at
 * the end pair each measured name with its limit and a factor.
 */
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleManager.h"
#include "Runtime/AssetBundles/AssetBundleScripting.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Misc/DeleteBatch.h"
#include "Runtime/Resources/BuiltinResourceManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/BuiltinResourceFiles.h"
#include "tests/support/SerializedFileWriter.h"

namespace
{
// The comma expression runs the registration during static initialisation, before main and so
// before the first Object::Produce here; the bool only gives it something to initialise.
const bool g_Registered = (RegisterAssetBundleClasses(), true);

const int kContainerEntries = 10000;
const int kCollectedIDs = 10000;
const int kBundles = 3;

// Folder and number both follow from i: 5000 % 97 is 53, which gives
// "assets/folder53/asset05000.asset". The names are lower case throughout, and the five-digit
// padding keeps those below 100,000 equal in length.
std::string EntryName(int i)
{
    char name[64];
    std::snprintf(name, sizeof(name), "assets/folder%02d/asset%05d.asset", i % 97, i);
    return name;
}

// The class must be registered before this runs. The caller owns the object and ends it with
// DestroySingleObject.
AssetBundle& MakeBundle()
{
    return *static_cast<AssetBundle*>(Object::Produce(AssetBundle::kClassID, 0, kMemBaseObject, kCreateDefault));
}

struct BundlesBenchEngine
{
    std::string folder;
    std::vector<std::string> files;
    AssetBundle* container = nullptr;  // 10k entries, unregistered
    std::vector<AssetBundle*> bundles; // three, registered, over one file each
    std::vector<InstanceID> collected;

    BundlesBenchEngine()
    {
        orvex::bench::StartObjectModelEngine(true);
        StartBatchDelete();
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal. If it fails, the files go straight into /tmp.
        char pattern[] = "/tmp/orvex-bundles-bench-XXXXXX";
        folder = mkdtemp(pattern) != nullptr ? pattern : "/tmp";

        container = &MakeBundle();
        for (int i = 0; i < kContainerEntries; ++i)
            container->m_Container.emplace(EntryName(i), AssetInfo());

        // Three files of small objects, open as bundle streams; each bundle
        // lists its objects, one entry per object with itself as its range.
        PersistentManager& manager = GetPersistentManager();
        // 10000 / 3 + 1 is 3334, rounded up so that three files hold at least the 10,000 IDs
        // wanted: 10,002 objects in all.
        const int perFile = kCollectedIDs / kBundles + 1;
        for (int b = 0; b < kBundles; ++b)
        {
            orvex::test::SerializedFileWriter writer(15, false);
            writer.typeTrees = false;
            std::vector<Object*> made;
            for (int i = 0; i < perFile; ++i)
            {
                Object* object = Object::Produce(ClassNameToID("Flare"), 0, kMemBaseObject, kCreateDefault);
                // Identifiers within the file start at 1. The GetInstanceIDForPath call below asks
                // for i + 1 as well, and the two must stay in step.
                writer.AddObject(*object, i + 1);
                made.push_back(object);
            }
            const std::string path = folder + "/bundle" + std::to_string(b);
            writer.WriteTo(path);
            // The objects are needed only until the file is written; from here on the bundle
            // refers to them by instance ID.
            for (Object* object : made)
                DestroySingleObject(object);
            // The IDs below are requested under this stream name and not under the path on disk,
            // so both calls have to use the same string.
            const std::string streamName = "archive:/CAB-bench" + std::to_string(b) + "/CAB-bench" + std::to_string(b);
            manager.OpenStream(streamName, path, 0x100, 0, -1);
            files.push_back(path);

            AssetBundle& bundle = MakeBundle();
            bundle.m_AssetBundleName = InternedString(("bench" + std::to_string(b)).c_str(), kMemString);
            for (int i = 0; i < perFile; ++i)
            {
                const InstanceID id = manager.GetInstanceIDForPath(streamName, i + 1);
                AssetInfo info;
                // Read before the push_back below, so entry i gets index i and its range of one
                // covers its own object. Taken afterwards, it would point one past it.
                info.preloadIndex = static_cast<int32_t>(bundle.m_PreloadTable.size());
                info.preloadSize = 1;
                info.asset = PPtr<Object>(id);
                bundle.m_PreloadTable.push_back(PPtr<Object>(id));
                bundle.m_Container.emplace(EntryName(i), info);
                // Stops at exactly 10,000: the first two bundles give 3334 IDs each and the third
                // 3332, leaving out its last two.
                if (static_cast<int>(collected.size()) < kCollectedIDs)
                    collected.push_back(id);
            }
            GetAssetBundleManager().Add(bundle);
            bundles.push_back(&bundle);
        }
        // The names must match the m_AssetBundleName values set above. Bundle 0 also lists itself,
        // so the list covers the bundles of all the collected IDs.
        bundles[0]->m_Dependencies = {InternedString("bench1", kMemString), InternedString("bench2", kMemString),
                                      InternedString("bench0", kMemString)};
        // Mixes the IDs of the three bundles so that they do not arrive in file order. The fixed
        // seed repeats the same order in every run with the same standard library.
        std::shuffle(collected.begin(), collected.end(), std::mt19937(7));

        const std::string builtin = folder + "/orvex default resources";
        orvex::test::WriteBuiltinResourcesFile(builtin, {{10001, ClassNameToID("Texture2D"), "Soft.psd"}});
        files.push_back(builtin);
        orvex::test::UseBuiltinResourcesFile(builtin);
        // Asks for the resource once here, so that the first load falls outside the timed lookup.
        GetBuiltinResourceManager().GetResource(ClassNameToID("Texture2D"), "Soft.psd");
    }

    ~BundlesBenchEngine()
    {
        // Each bundle leaves the manager before it is destroyed, so the manager is not left
        // holding a dead one.
        for (AssetBundle* bundle : bundles)
        {
            GetAssetBundleManager().Remove(*bundle);
            DestroySingleObject(bundle);
        }
        DestroySingleObject(container);
        GetBuiltinResourceManager().DestroyLoadedResources();
        StopBatchDelete();
        // rmdir removes only an empty directory, so the files have to go first.
        for (const std::string& file : files)
            unlink(file.c_str());
        rmdir(folder.c_str());
        orvex::bench::StopObjectModelEngine(true);
    }
};

// Built on the first call, which each benchmark makes ahead of its timed loop, and destroyed at
// program exit.
BundlesBenchEngine& Engine()
{
    static BundlesBenchEngine engine;
    return engine;
}

// Spins instead of sleeping, because a sleep may overrun by far more than the microseconds wanted
// here. The steady clock cannot be set back, and a duration of zero ends at the first check.
void SpinFor(std::chrono::nanoseconds duration)
{
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until)
    {
    }
}

// ---- FindRange in a 10k-entry container

void BM_FindRangeFullPath(benchmark::State& state)
{
    const AssetBundle& bundle = *Engine().container;
    const std::string name = "Assets/Folder41/Asset05000.asset";
    for (auto _ : state)
        benchmark::DoNotOptimize(bundle.FindRange(name));
}
BENCHMARK(BM_FindRangeFullPath);

// The plain map lookup of the lower-case key.
void BM_MultimapEqualRange(benchmark::State& state)
{
    const AssetBundle& bundle = *Engine().container;
    const std::string name = "assets/folder53/asset05000.asset";
    for (auto _ : state)
    {
        // The copy is made inside the loop on purpose: the baseline then pays for building a key
        // string as well as for the search.
        std::string key = name;
        benchmark::DoNotOptimize(bundle.m_Container.equal_range(key));
    }
}
BENCHMARK(BM_MultimapEqualRange);

void BM_TwoMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
        SpinFor(std::chrono::microseconds(2));
}
BENCHMARK(BM_TwoMicroseconds);

// A bare name walks the container to its last entry.
void BM_FindRangeBareName(benchmark::State& state)
{
    const AssetBundle& bundle = *Engine().container;
    const std::string name = EntryName(kContainerEntries - 1);
    // Cuts out what lies between the last slash and the last dot: for
    // "assets/folder08/asset09999.asset" these are at 15 and 26, so 10 characters from 16 give
    // "asset09999".
    const std::string bare = name.substr(name.rfind('/') + 1, name.rfind('.') - name.rfind('/') - 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(bundle.FindRange(bare));
}
BENCHMARK(BM_FindRangeBareName)->Unit(benchmark::kMicrosecond);

void BM_TwoMilliseconds(benchmark::State& state)
{
    for (auto _ : state)
        SpinFor(std::chrono::milliseconds(2));
}
BENCHMARK(BM_TwoMilliseconds)->Unit(benchmark::kMicrosecond);

// ---- dependency collection: 10k IDs over three bundles

void BM_CollectDependenciesTenThousand(benchmark::State& state)
{
    BundlesBenchEngine& engine = Engine();
    dynamic_array<InstanceID> ids(kMemTempAlloc);
    for (auto _ : state)
    {
        // The call below receives the array itself and may change it, so each pass starts again
        // from the same 10,000 IDs. The refill is kept out of the measured time.
        state.PauseTiming();
        ids.assign(engine.collected.begin(), engine.collected.end());
        state.ResumeTiming();
        GetAssetBundleManager().CollectDependencies(engine.bundles[0]->m_Dependencies, ids, false);
        benchmark::DoNotOptimize(ids.data());
    }
}
BENCHMARK(BM_CollectDependenciesTenThousand)->Unit(benchmark::kMillisecond);

// The plain work: 10k IDs into an ordered set and back out.
void BM_OrderedSetTenThousand(benchmark::State& state)
{
    BundlesBenchEngine& engine = Engine();
    for (auto _ : state)
    {
        // Made and destroyed within the pass, so allocating and freeing the nodes counts towards
        // the baseline.
        std::map<InstanceID, int> ordered;
        for (InstanceID id : engine.collected)
            ordered.emplace(id, 0);
        benchmark::DoNotOptimize(ordered.size());
    }
}
BENCHMARK(BM_OrderedSetTenThousand)->Unit(benchmark::kMillisecond);

void BM_TenMilliseconds(benchmark::State& state)
{
    for (auto _ : state)
        SpinFor(std::chrono::milliseconds(10));
}
BENCHMARK(BM_TenMilliseconds)->Unit(benchmark::kMillisecond);

// ---- built-in resources

void BM_BuiltinResourceLookup(benchmark::State& state)
{
    // Called only for its effect: it makes sure that the built-in file is in use and the resource
    // has been requested.
    Engine();
    BuiltinResourceManager& resources = GetBuiltinResourceManager();
    const int texture = ClassNameToID("Texture2D");
    const std::string name = "Soft.psd";
    for (auto _ : state)
        benchmark::DoNotOptimize(resources.GetResource(texture, name));
}
BENCHMARK(BM_BuiltinResourceLookup);

void BM_TwoHundredNanoseconds(benchmark::State& state)
{
    for (auto _ : state)
        SpinFor(std::chrono::nanoseconds(200));
}
BENCHMARK(BM_TwoHundredNanoseconds);
}

// By full path: under 2 us, and within 4x of the map lookup alone.
ORVEX_BENCH_TARGET_WITHIN("BM_FindRangeFullPath", "BM_TwoMicroseconds", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_FindRangeFullPath", "BM_MultimapEqualRange", 4.0);
// By bare name, the walk of 10k entries: under 2 ms.
ORVEX_BENCH_TARGET_WITHIN("BM_FindRangeBareName", "BM_TwoMilliseconds", 1.0);
// 10k IDs over three bundles: under 10 ms, and within 10x of putting them
// into an ordered set.
ORVEX_BENCH_TARGET_WITHIN("BM_CollectDependenciesTenThousand", "BM_TenMilliseconds", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_CollectDependenciesTenThousand", "BM_OrderedSetTenThousand", 10.0);
// A lookup of a loaded built-in resource: under 200 ns.
ORVEX_BENCH_TARGET_WITHIN("BM_BuiltinResourceLookup", "BM_TwoHundredNanoseconds", 1.0);
