// The detector's run-time targets in the same run as their baselines:
// - the kd-tree searcher over 20k features: 100 queries at least 10x faster
//   than the linear searcher over the same features, and within 1 ms (100k
//   queries/s);
// - the Lanczos resampler from 640 x 480 to 426 x 320 within 3 ms;
// - the detector node's prepareFrame with every enabled target tracked
//   within 20 us;
// - a 10-target data set loaded from its signed archive within 100 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/DetectorDatabase.h"
#include "Tracking/ImageTargets/DetectorNode.h"
#include "Tracking/ImageTargets/KdTreeSearcher.h"
#include "Tracking/ImageTargets/TargetFeatures.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "tests/support/DetectorFixtures.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/DetectorTextures.h"
#include "tests/support/SignedFiles.h"

namespace
{
// Comes up before main, and so before the function-local fixtures that create engine objects.
orvex::bench::EngineMemory g_EngineMemory;

// Queries per iteration; RunQueries also multiplies by it to report a rate, so the query list must
// hold exactly this many.
constexpr int kQueries = 100;

// One feature store under two searchers, so the kd-tree and the linear scan answer identical
// queries over identical data.
struct RunTimeSearches
{
    RunTimeSearches()
    {
        const uint32_t count = orvex::bench::IsSmokeRun() ? 500 : 20000;
        store.lists.resize(1);
        for (uint32_t i = 0; i < count; ++i)
        {
            // The argument differs per feature, 9000 upwards, which makes the set repeatable
            // between runs.
            const orvex::test::Descriptor36 d = orvex::test::RandomDescriptor(9000 + i);
            VRIX::DetectorFeature f{};
            std::memcpy(f.descriptor, d.v, 36);
            // query() is given the norm beside the descriptor, so the two must agree; it is
            // computed again below once a query's descriptor has been altered.
            f.inverseNorm = VRIX::DescriptorInverseNorm(f.descriptor);
            f.index = i;
            store.lists[0].pushBack(f);
        }
        // Queries near stored features: one component halved.
        for (int q = 0; q < kQueries; ++q)
        {
            // Steps through the store by 197. With 20000 features the last query takes 99 * 197 =
            // 19503, so nothing wraps; with 500 the fourth takes 591 % 500 = 91. The picks stay
            // distinct in both cases.
            VRIX::DetectorFeature f = store.lists[0][(static_cast<uint64_t>(q) * 197) % count];
            // Integer division rounds towards zero, so 7 becomes 3 and -1 becomes 0; a component
            // that is already 0 leaves the query equal to its stored feature.
            f.descriptor[q % 36] = static_cast<int8_t>(f.descriptor[q % 36] / 2);
            f.inverseNorm = VRIX::DescriptorInverseNorm(f.descriptor);
            queries.push_back(f);
        }
        tree = new VRIX::KdTreeSearcher();
        // Both searchers attach to list 0 after it has been filled, so neither sees a partial set.
        tree->attach(&store, nullptr, 0);
        linear.attach(&store, nullptr, 0);
    }
    VRIX::DetectorFeatureStore store;
    VRIX::SmartPtr<VRIX::KdTreeSearcher> tree;
    VRIX::LinearSearcher linear;
    std::vector<VRIX::DetectorFeature> queries;
};

// The first caller pays for building the fixture, before its timed loop starts.
RunTimeSearches& Data()
{
    static RunTimeSearches* data = new RunTimeSearches();
    return *data;
}

void Budget(benchmark::State& state)
{
    const auto length = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
BENCHMARK(Budget)->Arg(1000)->Arg(3000)->Apply(orvex::bench::Measure<300, 3>);

// Times the 100 queries as one iteration, for whichever searcher type it is given. An iteration of
// 1 ms therefore means 100k queries per second.
template<class Searcher>
void RunQueries(benchmark::State& state, Searcher& searcher)
{
    VRIX::NeighbourList list;
    uint64_t found = 0;
    for (auto _ : state)
    {
        for (const VRIX::DetectorFeature& q : Data().queries)
        {
            searcher.query(q.descriptor, q.inverseNorm, list, 0.5f);
            found += list.count;
        }
        // Makes the running total observable, so the compiler cannot drop the queries as unused
        // work.
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kQueries);
}

void BM_KdTreeQuery100(benchmark::State& state)
{
    // Evaluating the argument builds the fixture, so the Data() call inside the loop finds it
    // ready.
    RunQueries(state, *Data().tree);
}
BENCHMARK(BM_KdTreeQuery100)->Apply(orvex::bench::Measure<300, 3>);

void BM_LinearQuery100(benchmark::State& state)
{
    RunQueries(state, Data().linear);
}
BENCHMARK(BM_LinearQuery100)->Apply(orvex::bench::Measure<300, 3>);

void BM_LanczosResample(benchmark::State& state)
{
    const std::vector<uint8_t> pixels = orvex::test::DrawTexture(640, 480, 5);
    // Wraps the vector's memory, so pixels has to outlive source. The cast is there because the
    // buffer takes a non-const pointer; the benchmark uses it as input.
    VRIX::ImageBuffer source(const_cast<uint8_t*>(pixels.data()), VRIX::KitSize{640, 480}, 640);
    VRIX::ImageBuffer destination;
    // Sized once outside the loop, so its allocation is not timed. The reduction is about 1.5 in
    // both directions.
    destination.resize(VRIX::KitSize{426, 320});
    for (auto _ : state)
    {
        // Created and prepared anew in each iteration, so the measured time covers the setup for
        // this pair of sizes as well as the filtering.
        VRIX::FilteredResampler resampler;
        resampler.prepare(source.size(), destination.size(), VRIX::FilteredResampler::kLanczos3);
        benchmark::DoNotOptimize(resampler.apply(source, destination));
    }
}
BENCHMARK(BM_LanczosResample)->Apply(orvex::bench::Measure<300, 3>);

// ---- data sets and the detector node

struct WrittenDataSet
{
    // Writes a signed archive to a temporary folder and readies the state that data sets are
    // created with. The key is installed and the extractor's tables are built before the writer
    // needs them.
    WrittenDataSet()
    {
        orvex::test::InstallDataSetKey();
        extractor.buildTables();
        orvex::test::DatasetWriter writer(extractor);
        const int targets = orvex::bench::IsSmokeRun() ? 2 : 10;
        for (int t = 0; t < targets; ++t)
        {
            orvex::test::DatasetTarget target;
            target.name = "target" + std::to_string(t);
            target.seed = 700 + static_cast<uint32_t>(t);
            writer.add(target);
        }
        // The process id keeps two runs at the same time out of each other's folder.
        folder = std::filesystem::temp_directory_path() / ("vrix-dataset-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        path = writer.write(folder.string(), "targets");
        state.buildEngine();
    }
    ~WrittenDataSet()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    VRIX::DetectionKeypointExtractor extractor;
    std::filesystem::path folder;
    std::string path;
    VRIX::DetectorState state;
};

// Shared by the load and the prepareFrame benchmarks, so the archive is written once, outside the
// timed loops.
WrittenDataSet& Written()
{
    static WrittenDataSet* written = new WrittenDataSet();
    return *written;
}

void BM_LoadTenTargetDataSet(benchmark::State& state)
{
    WrittenDataSet& written = Written();
    const VRIX::StoragePath path(written.path.c_str(), VRIX::kStorageFull);
    for (auto _ : state)
    {
        // A new data set per iteration makes every load start from nothing; the smart pointer lets
        // go of it at the end of the body, within the timed part.
        VRIX::SmartPtr<VRIX::DetectorNFT5_DataSet> set(new VRIX::DetectorNFT5_DataSet(&written.state));
        set->setSlotIndex(0);
        // The slot is chosen and the database created before load.
        set->ensureDatabase();
        if (!set->findInterface<VRIX::IDataSet>()->load(path))
        {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("the data set did not load");
            break;
        }
    }
}
BENCHMARK(BM_LoadTenTargetDataSet)->Apply(orvex::bench::Measure<500, 3>);

void Budget100(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(100));
}
BENCHMARK(Budget100)->Apply(orvex::bench::Measure<500, 3>);

// Measures the path on which the detector has nothing to look for: every target already has a
// fresh pose, so prepareFrame should decide against preparing a frame.
void BM_PrepareFrameAllTracked(benchmark::State& state)
{
    WrittenDataSet& written = Written();
    VRIX::SmartPtr<VRIX::NodeGraph> graph(VRIX::NodeGraph::create());
    // The factory has to be registered before createNode can make a node by its type name.
    graph->registerFactory(VRIX::MakeNaturalFeatureNodeFactory(0));
    VRIX::SmartPtr<VRIX::INode> node(graph->createNode("DetectorNFT5", nullptr));
    auto* detector = static_cast<VRIX::DetectorNFT5*>(node->node());
    detector->configure(nullptr);
    const float size[2] = {640, 480}, principal[2] = {320, 240}, focal[2] = {500, 500}, distortion[4] = {};
    VRIX::publishCameraCalibration(graph.get(), size, principal, focal, distortion, "camera-back");
    // The conditions run in order and stop at the first failure: a null set is never loaded, and a
    // set that failed to load is never activated.
    VRIX::IDataSet* set = detector->createDataSet(0);
    if (set == nullptr || !set->load(VRIX::StoragePath(written.path.c_str(), VRIX::kStorageFull)) ||
        !detector->activateDataSet(set))
    {
        state.SkipWithError("no active data set");
        return;
    }
    // A tracker's pose of every target, newer than the previous frame.
    auto* detectorSet = static_cast<VRIX::DetectorNFT5_DataSet*>(set->getDataSet());
    for (VRIX::DetectorTarget* target : detectorSet->database()->planarTargets())
    {
        VRIX::SmartPtr<VRIX::AttributePose> pose(graph->attributePool().acquire<VRIX::AttributePose>());
        // Ties the pose to its target through both the name and the key in the payload. One pose
        // is published per planar target, ten in a full run.
        pose->setName(target->name.c_str());
        pose->setFlags(1);
        pose->setPayload(target->key);
        pose->setDataTime(VRIX::KitTimestamp::fromNanoseconds(1000));
        graph->store().publish(pose.get());
    }
    for (auto _ : state)
    {
        detector->prepareFrame();
        benchmark::DoNotOptimize(detector->framePrepared());
    }
    // Guards the measurement: a prepared frame would mean the tracked path was not the one timed,
    // so the result is reported as an error.
    if (detector->framePrepared())
        state.SkipWithError("a frame was prepared");
    // Undone in reverse: the set is deactivated and released, then the node reference is dropped,
    // and the graph is torn down last.
    detector->deactivateDataSet(set);
    set->release();
    node = nullptr;
    graph->tearDown();
}
BENCHMARK(BM_PrepareFrameAllTracked)->Apply(orvex::bench::Measure<300, 3>);

// A separate function because its 20 us is fixed in the body rather than taken from an argument.
void Budget20us(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(20));
}
BENCHMARK(Budget20us)->Apply(orvex::bench::Measure<300, 3>);

ORVEX_BENCH_TARGET_WITHIN("BM_LoadTenTargetDataSet", "Budget100", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_PrepareFrameAllTracked", "Budget20us", 1.0);
// The factor works the other way round here: the kd-tree must be at least 10 times faster than the
// linear scan, and the next line also holds it to an absolute 1 ms.
ORVEX_BENCH_TARGET_FASTER("BM_KdTreeQuery100", "BM_LinearQuery100", 10.0);
ORVEX_BENCH_TARGET_WITHIN("BM_KdTreeQuery100", "Budget/1000", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_LanczosResample", "Budget/3000", 1.0);
}
