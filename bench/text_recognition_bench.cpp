// The text engine's character classifier and database load. Classifying a
// 48-pixel cell against two decoder trees of about 2,000 leaves within 3x
// of computing its two feature vectors alone; loading a database of about
// 4 MB (version check, model reads, tree parses) within 1.5x of reading its
// entries' bytes from the same archive.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitZipStorage.h"
#include "Tracking/TextClassification/CharDecoderImpl.h"
#include "Tracking/TextDetection/Engine/TextDatabase.h"
#include "bench/support/BenchTargets.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/TextDatabaseBuilder/TextDatabaseBuilder.h"

namespace
{
using namespace VRIX;

orvex::textdb::TrainingOptions ClassifierTraining()
{
    orvex::textdb::TrainingOptions options;
    options.sizes = {14, 22, 30, 40, 50, 60};
    options.turns = {-2.0f, 2.0f};
    options.spill = 1.0f;
    return options;
}

orvex::textdb::TrainingOptions DatabaseTraining()
{
    orvex::textdb::TrainingOptions options;
    options.sizes = {16, 24, 32};
    options.turns = {0.0f};
    options.fonts = {"DejaVuSans.ttf", "DejaVuSerif.ttf"};
    options.spill = 1.0f;
    options.pureLeafSize = 1000;
    return options;
}

std::vector<orvex::textdb::TrainedModel> Train(const orvex::textdb::TrainingOptions& options)
{
    std::vector<orvex::textdb::TrainedModel> models;
    std::string error;
    if (!orvex::textdb::TrainDecoderTrees(options, models, error))
        std::abort();
    return models;
}

ByteImage Cell()
{
    orvex::textdb::CellImage cell;
    if (!orvex::textdb::RenderCell(u'g', "DejaVuSans.ttf", 48, 1.0f, 0, 0, 1, cell))
        std::abort();
    ByteImage image;
    ByteImage::create(image, cell.width, cell.height);
    for (int32_t y = 0; y < cell.height; ++y)
        std::copy_n(cell.pixels.data() + static_cast<size_t>(y) * cell.width, cell.width, image.row(y));
    return image;
}

struct Classifier
{
    CharDecoderImpl decoder;
    ByteImage cell = Cell();
    int64_t leaves = 0;
    Classifier()
    {
        for (const orvex::textdb::TrainedModel& model : Train(ClassifierTraining()))
        {
            if (!decoder.load(KitString(model.name.c_str()), model.bytes.data(), model.bytes.size()))
                std::abort();
            leaves += model.leaves;
        }
    }
};

Classifier& TheClassifier()
{
    static Classifier classifier;
    return classifier;
}

void BM_CellFeatures(benchmark::State& state)
{
    Classifier& c = TheClassifier();
    float features[2][kFeatureSlotLength];
    bool computed[2];
    for (auto _ : state)
    {
        c.decoder.cellFeatures(c.cell, features, computed);
        benchmark::DoNotOptimize(features[1][5]);
    }
}
BENCHMARK(BM_CellFeatures)->Apply(orvex::bench::Measure<500, 3>);

void BM_ClassifyCell(benchmark::State& state)
{
    Classifier& c = TheClassifier();
    const LineMetrics line{48, 14, 38, 0, 24};
    for (auto _ : state)
    {
        CharCandidates candidates;
        candidates.height = c.cell.height;
        ShapeRecord shape;
        benchmark::DoNotOptimize(c.decoder.classify(c.cell, line, shape, candidates));
    }
    state.counters["leaves"] = static_cast<double>(c.leaves);
}
BENCHMARK(BM_ClassifyCell)->Apply(orvex::bench::Measure<500, 3>);

// The database file, below TMPDIR (the benchmark's private folder).
const std::string& DatabasePath()
{
    static const std::string path = [] {
        static std::string made =
            (std::filesystem::temp_directory_path() / ("text-bench-" + std::to_string(getpid()) + ".zip")).string();
        std::vector<std::string> names;
        std::vector<orvex::tools::ArchiveMember> members;
        const std::vector<orvex::textdb::TrainedModel> models = Train(DatabaseTraining());
        for (const orvex::textdb::TrainedModel& model : models)
            names.push_back(model.name);
        const std::string index = orvex::textdb::WordListIndex(names);
        members.push_back({"wordlist.xml", std::vector<uint8_t>(index.begin(), index.end())});
        for (const orvex::textdb::TrainedModel& model : models)
            members.push_back({model.name, model.bytes});
        const std::vector<uint8_t> bytes = orvex::tools::ArchiveBytes(members);
        FILE* f = std::fopen(made.c_str(), "wb");
        if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
            std::abort();
        std::fclose(f);
        std::atexit([] { std::remove(made.c_str()); });
        return made;
    }();
    return path;
}

void BM_LoadDatabase(benchmark::State& state)
{
    const StoragePath path(DatabasePath().c_str(), kStorageFull);
    uint64_t bytes = 0;
    for (auto _ : state)
    {
        TextDatabase database;
        TextDatabase::open(database, path);
        CharDecoderImpl decoder;
        if (!TextDatabase::checkVersion(database))
            std::abort();
        const KitVector<KitString> names = TextDatabase::modelNames(database, kSectionCharDecoder);
        bytes = 0;
        for (const KitString& name : names)
        {
            const SmartPtr<KitMemoryBuffer> model = TextDatabase::readFile(database, name);
            if (!model || !decoder.load(name, model->data(), model->size()))
                std::abort();
            bytes += model->size();
        }
        TextDatabase::close(database);
        benchmark::DoNotOptimize(decoder.treeCount());
    }
    state.counters["model_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LoadDatabase)->Apply(orvex::bench::Measure<500, 3>);

// The same archive's entries read whole through the storage alone.
void BM_ReadDatabaseEntries(benchmark::State& state)
{
    const StoragePath path(DatabasePath().c_str(), kStorageFull);
    std::vector<uint8_t> buffer;
    for (auto _ : state)
    {
        ZipStorage zip;
        if (!zip.mountArchive(path, ZipStorage::kMountReadOnly))
            std::abort();
        for (const KitString& name : zip.entryNames(path))
        {
            KitInputFile* file = zip.openFile(StoragePath(name, 0), 0);
            if (file == nullptr)
                std::abort();
            buffer.resize(static_cast<size_t>(file->size()));
            if (file->read(buffer.data(), buffer.size()) != buffer.size())
                std::abort();
            KitInputFile::destroy(file);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(BM_ReadDatabaseEntries)->Apply(orvex::bench::Measure<500, 3>);

ORVEX_BENCH_TARGET_WITHIN("BM_ClassifyCell", "BM_CellFeatures", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_LoadDatabase", "BM_ReadDatabaseEntries", 1.5);
}
