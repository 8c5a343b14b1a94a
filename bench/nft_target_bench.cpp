// The natural-feature tracker's target data against its load budgets:
// - extracting the edgels of a 640 x 480 drawn texture (detection, thinning,
//   refinement, placement on the target plane) within 10 ms;
// - loading a data set of 10 image targets with 512 x 512 textures (JPEG,
//   keypoint files, edgels extracted) within 300 ms;
// - reading a 100,000-feature quantised part feature file within 3x of
//   reading the same bytes into memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/NaturalFeatureTracker/TargetEdgels.h"
#include "Tracking/NaturalFeatureTracker/TargetFeatures.h"
#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/TargetFileBytes.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "tests/support/DetectorTextures.h"

namespace
{
orvex::bench::EngineMemory g_EngineMemory;

void BM_ExtractTargetEdgels640x480(benchmark::State& state)
{
    static const std::vector<uint8_t> pixels = orvex::test::DrawTexture(640, 480, 11);
    const VRIX::ImageBuffer texture(const_cast<uint8_t*>(pixels.data()), VRIX::KitSize{640, 480}, 640);
    const VRIX::NaturalFeatures::LineProfileTable profiles;
    const float targetSize[2] = {0.32f, 0.24f};
    const int32_t imageSize[2] = {640, 480};
    uint64_t edgels = 0;
    for (auto _ : state)
    {
        VRIX::NaturalFeatures::ContourModel model;
        VRIX::NaturalFeatures::extractTargetEdgels(profiles, texture, targetSize, imageSize, model, 0, 9);
        orvex::bench::KeepValue(model.modelEdgels.data());
        edgels = model.modelEdgels.size();
    }
    if (edgels == 0)
        state.SkipWithError("the texture gave no edgels");
    state.counters["edgels"] = static_cast<double>(edgels);
}
BENCHMARK(BM_ExtractTargetEdgels640x480)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

void Budget10ms(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(10));
}
BENCHMARK(Budget10ms)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

ORVEX_BENCH_TARGET_WITHIN("BM_ExtractTargetEdgels640x480", "Budget10ms", 1.0);

// A signed data set of ten 512 x 512 image targets, written once.
struct TenTargetDataSet
{
    TenTargetDataSet()
    {
        ok = orvex::test::InstallDataSetKey();
        extractor.buildTables();
        orvex::test::DatasetWriter writer(extractor);
        for (int t = 0; t < 10; ++t)
        {
            orvex::test::DatasetTarget target;
            target.name = "t" + std::to_string(t);
            target.seed = static_cast<uint32_t>(20 + t);
            target.width = 512;
            target.height = 512;
            target.size = "0.5 0.5";
            target.keypointBudget = 120;
            writer.add(target);
        }
        description = writer.write(folder.path(""), "ten");
    }
    VRIX::DetectionKeypointExtractor extractor;
    orvex::test::SignedDataSetFolder folder;
    std::string description;
    bool ok = false;
};

void BM_LoadTenTargetDataSet512(benchmark::State& state)
{
    static TenTargetDataSet scene;
    uint64_t edgels = 0;
    bool loaded = scene.ok;
    for (auto _ : state)
    {
        VRIX::SmartPtr<VRIX::DuridazAZO5_DataSet> set(new VRIX::DuridazAZO5_DataSet());
        loaded = set->load(VRIX::StoragePath(scene.description.c_str(), VRIX::kStorageFull)) && loaded;
        edgels = 0;
        for (const VRIX::TrackerImageTarget* target : set->imageTargets())
            edgels += target->edgelSet().working.size();
        orvex::bench::KeepValue(edgels);
    }
    if (!loaded || edgels == 0)
        state.SkipWithError("the data set did not load with edgels");
    state.counters["edgels"] = static_cast<double>(edgels);
}
BENCHMARK(BM_LoadTenTargetDataSet512)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<1000, 3>);

void Budget300ms(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(300));
}
BENCHMARK(Budget300ms)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<1000, 3>);

ORVEX_BENCH_TARGET_WITHIN("BM_LoadTenTargetDataSet512", "Budget300ms", 1.0);

// 100,000 features of a version-2 part feature file, in a memory block.
struct QuantisedFeatureFile
{
    QuantisedFeatureFile()
    {
        std::vector<float> records;
        records.reserve(100000 * 14);
        for (int i = 0; i < 100000; ++i)
            for (int k = 0; k < 14; ++k)
                records.push_back(static_cast<float>((i * 31 + k * 7) % 1000) * 0.001f);
        orvex::test::PartFileOptions options;
        options.version = 2;
        const std::vector<uint8_t> bytes = orvex::test::PartFileBytes(14, records, {}, options);
        buffer = VRIX::SmartPtr<VRIX::KitMemoryBuffer>(new VRIX::KitMemoryBuffer(bytes.size(), 16));
        std::memcpy(buffer->data(), bytes.data(), bytes.size());
        size = bytes.size();
    }
    VRIX::SmartPtr<VRIX::KitMemoryBuffer> buffer;
    uint64_t size = 0;
};

QuantisedFeatureFile& FeatureFileBytes()
{
    static QuantisedFeatureFile file;
    return file;
}

void BM_ReadQuantisedFeatureFile100k(benchmark::State& state)
{
    QuantisedFeatureFile& bytes = FeatureFileBytes();
    VRIX::KitVector<VRIX::NaturalFeatures::TargetFeature> features;
    bool read = true;
    for (auto _ : state)
    {
        VRIX::KitMemoryFile file(bytes.buffer.get(), bytes.size);
        read = VRIX::NaturalFeatures::readTargetFeatureFile(&file, features) && read;
        benchmark::DoNotOptimize(features.data());
    }
    if (!read || features.size() != 100000)
        state.SkipWithError("the file did not read");
}
BENCHMARK(BM_ReadQuantisedFeatureFile100k)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

// The baseline: the same bytes read into a list of their own size.
void BM_ReadSameBytesIntoMemory(benchmark::State& state)
{
    QuantisedFeatureFile& bytes = FeatureFileBytes();
    VRIX::KitVector<uint8_t> copy;
    for (auto _ : state)
    {
        VRIX::KitMemoryFile file(bytes.buffer.get(), bytes.size);
        copy.resize(0);
        copy.resize(file.size());
        file.read(copy.data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_ReadSameBytesIntoMemory)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

ORVEX_BENCH_TARGET_WITHIN("BM_ReadQuantisedFeatureFile100k", "BM_ReadSameBytesIntoMemory", 3.0);
}
