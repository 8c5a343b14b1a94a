// The natural-feature detector's search and reading in the same run as their
// baselines:
// - 100 targets x 500 features filed in the built-in vocabulary tree: 100
//   queries at least 20x faster than the linear searcher over the same
//   features, and within 500 us (200k queries/s);
// - the indexed search tree over the same 50k features (a search file whose
//   leaves are the vocabulary's words): 100 queries within 333 us (300k/s);
// - a version-2 feature file of 100k features read within 3x of reading its
//   bytes into memory;
// - 200k features read from a data set's archive (mounted from memory as a
//   data set's load mounts it) within 1.5x of reading the same file plain
//   with the entry stored, and within 1.5x of zlib's inflate of the entry
//   alone with it deflated. Inflating ten megabytes costs far more than
//   reading them: that road is bound by zlib, not by the archive's reads
//   (the archive inflates the entry itself, in 256 KB blocks straight into
//   the reader's buffer: about 1.1x of the inflate alone, which is some 28x
//   the plain file's read here, so no ratio to the plain file is held);
// - extractFrameKeypoints on a 640 x 480 three-level pyramid within 4 ms.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitZipStorage.h"
#include "Tracking/ImageTargets/BuiltInVocabulary.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/ImageTargets/DetectorDatabase.h"
#include "Tracking/ImageTargets/IndexedSearchTree.h"
#include "Tracking/ImageTargets/VocabularyTree.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "tests/support/DetectorFixtures.h"
#include "tests/support/DetectorImages.h"
#include "tests/support/DetectorMemoryFiles.h"
#include "tests/support/KitZipFixtures.h"

namespace
{
// Set up before main, ahead of the fixtures below, which are built on first use.
orvex::bench::EngineMemory g_EngineMemory;

constexpr int32_t kWidth = 640, kHeight = 480;
// Size of the query list and divisor of the per-query figures; the constructor below fills the
// list to exactly this number.
constexpr int kQueries = 100;

using Image = orvex::test::TextureImage;

// The targets' features, the searchers over them and the queries.
struct Searches
{
    // Extracts features from drawn textures and files the same ones twice: in the database behind
    // the vocabulary tree, and in one flat list for the linear and the indexed searcher. The order
    // matters: the vocabulary is loaded before the database gets the tree, and the searchers over
    // the flat list attach after it is full.
    Searches()
    {
        extractor.buildTables();
        tree = new VRIX::VocabularyTree();
        tree->loadBuiltIn(VRIX::BuiltInVocabulary(), VRIX::BuiltInVocabularySize());
        database = std::make_unique<VRIX::DetectorDatabase>(tree.get());
        // Slot 1 here has to match the slot given to the tree's attach below.
        database->setDataSetSlot(1);
        tree->attach(&database->store(), nullptr, 1);
        // A single list, number 0, holds the features of all targets; its searchers therefore
        // attach with 0.
        all.lists.resize(1);
        const int targets = orvex::bench::IsSmokeRun() ? 4 : 100;
        for (int t = 0; t < targets; ++t)
        {
            const std::vector<uint8_t> pixels = orvex::test::DrawTexture(kWidth, kHeight, 3000 + t);
            Image image(kWidth, kHeight, pixels);
            VRIX::KitVector<VRIX::TargetKeypoint> keypoints;
            // The 500 matches the stated size of a target; the features are then copied field by
            // field into the form that the database stores.
            extractor.extractTargetKeypoints(image.image, keypoints, 0, 500, nullptr, nullptr);
            std::vector<VRIX::DetectorFeature> features(keypoints.size());
            for (uint64_t i = 0; i < keypoints.size(); ++i)
            {
                std::memcpy(features[i].descriptor, keypoints[i].descriptor, 36);
                features[i].inverseNorm = keypoints[i].inverseNorm;
                features[i].x = keypoints[i].x;
                features[i].y = keypoints[i].y;
            }
            auto* target = new VRIX::PlanarDetectorTarget();
            database->addTarget(target, features.data(), 0, features.size(), 0);
            // Feeds the flat list from the same array, so the searchers compared below work on
            // equal data.
            for (const VRIX::DetectorFeature& f : features)
                all.lists[0].pushBack(f);
            // The first ten targets also supply queries: their texture is turned, by 0.3 for the
            // first and 3.0 for the tenth, and extracted as a camera frame would be. Queries thus
            // resemble stored features without being copies of them.
            if (t < 10)
            {
                Image turned(kWidth, kHeight, orvex::test::RotateTexture(pixels, kWidth, kHeight, 0.3 * (t + 1), 1.0, 3, t));
                VRIX::KitVector<VRIX::FrameKeypoint> frame;
                extractor.extractFrameKeypoints(&turned.image, nullptr, nullptr, nullptr, frame, nullptr);
                // Takes every seventh keypoint, spreading the picks over the frame, and stops at
                // 100 in total. A frame of 350 keypoints gives 50 queries, so two such frames fill
                // the list.
                for (uint64_t i = 0; i < frame.size() && queries.size() < static_cast<size_t>(kQueries); i += 7)
                    queries.push_back(frame[i]);
            }
        }
        // Tops up a short list with copies of the first query, or starts it with a blank keypoint
        // if extraction gave none, so an iteration always runs 100 queries. The conditional makes
        // a copy before push_back can move the storage.
        while (queries.size() < static_cast<size_t>(kQueries))
            queries.push_back(queries.empty() ? VRIX::FrameKeypoint{} : queries.front());
        // Runs once, after the last target has been added.
        database->indexAll();
        linear.attach(&all, nullptr, 0);
        // Needs the loaded vocabulary and the complete flat list, so it comes last.
        buildIndexed();
    }

    // A search file over all features: the vocabulary's nodes, and one leaf
    // per word listing the features nearest to it.
    void buildIndexed()
    {
        // These counts fix the record numbering in the file: inner nodes take 0 to nodes - 1, and
        // word w takes nodes + w.
        const uint64_t nodes = tree->nodeCount(), words = tree->wordCount();
        std::vector<std::vector<uint32_t>> byWord(words);
        for (uint64_t i = 0; i < all.lists[0].size(); ++i)
        {
            const uint32_t w = tree->assignWord(all.lists[0][i].descriptor);
            // A result outside the word range means that no word was assigned; such a feature ends
            // up in no leaf.
            if (w < words)
                byWord[w].push_back(static_cast<uint32_t>(i));
        }
        orvex::test::Search1Stream stream;
        // Nodes are written in the tree's own order, so a reference from one inner node to another
        // can be copied unchanged.
        for (uint64_t n = 0; n < nodes; ++n)
        {
            const VRIX::VocabularyTree::TreeNode& node = tree->node(n);
            orvex::test::Search1Node record;
            std::memcpy(record.descriptor.v, node.descriptor, 36);
            record.childCount = node.childCount;
            for (uint64_t c = 0; c < node.childCount; ++c)
            {
                const uint32_t reference = static_cast<uint32_t>(node.children[c]);
                // The word bit tells a word from an inner node. It is masked off and the node
                // count added: with 11 nodes, a reference to word 3 becomes record 14.
                record.entries.push_back((reference & VRIX::VocabularyTree::kWordBit) != 0
                                             ? static_cast<uint32_t>(nodes) + (reference & ~VRIX::VocabularyTree::kWordBit)
                                             : reference);
            }
            stream.nodes.push_back(record);
        }
        // Words without features get a leaf too; leaving one out would shift the records after it
        // and break the references written above.
        for (uint64_t w = 0; w < words; ++w)
        {
            orvex::test::Descriptor36 d;
            std::memcpy(d.v, tree->word(w).descriptor, 36);
            // The leaf's start is the length of indices before its own entries are appended. Words
            // with 3, 0 and 2 features get starts 0, 3 and 3.
            stream.nodes.push_back(orvex::test::Search1Leaf(d, static_cast<uint32_t>(stream.indices.size()),
                                                            static_cast<uint32_t>(byWord[w].size())));
            stream.indices.insert(stream.indices.end(), byWord[w].begin(), byWord[w].end());
        }
        orvex::test::KitBytesFile file(orvex::test::WriteSearch1(stream));
        // The leaves hold positions in list 0 of the flat store, so the tree must be attached to
        // that very store. The result is kept for the benchmark to check.
        indexedReady = indexed.attach(&all, file.get(), 0);
    }

    using VocabularyTreeHolder = VRIX::SmartPtr<VRIX::VocabularyTree>;
    VRIX::DetectionKeypointExtractor extractor;
    VocabularyTreeHolder tree;
    // Built on the raw pointer of tree and declared after it, so members are destroyed in the
    // order the database needs.
    std::unique_ptr<VRIX::DetectorDatabase> database;
    // Must keep its order once the indexed tree is built, because the leaves refer to features by
    // position.
    VRIX::DetectorFeatureStore all;
    VRIX::LinearSearcher linear;
    VRIX::IndexedSearchTree indexed;
    // Stays false unless the search file attached; the indexed benchmark reports an error in that
    // case.
    bool indexedReady = false;
    std::vector<VRIX::FrameKeypoint> queries;
};

// One fixture for the three query benchmarks, built on first use outside their timed loops.
Searches& Data()
{
    static Searches* data = new Searches();
    return *data;
}

void Budget(benchmark::State& state)
{
    const auto length = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
// Microseconds: 333 for the indexed tree, 500 for the vocabulary tree and 4000 for the extraction.
BENCHMARK(Budget)->Arg(333)->Arg(500)->Arg(4000)->Apply(orvex::bench::Measure<300, 3>);

// Runs the whole query list per iteration and reports it as 100 items, so 333 us an iteration
// reads as about 300k queries per second.
template<class Searcher>
void RunQueries(benchmark::State& state, Searcher& searcher)
{
    VRIX::NeighbourList list;
    uint64_t found = 0;
    for (auto _ : state)
    {
        for (const VRIX::FrameKeypoint& q : Data().queries)
        {
            searcher.query(q.descriptor, q.inverseNorm, list, 0.3f);
            found += list.count;
        }
        orvex::bench::KeepValue(found);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kQueries);
    // Mean neighbours per query. It shows how much each searcher finds, which the times alone do
    // not.
    state.counters["neighbours"] = static_cast<double>(found) / static_cast<double>(state.iterations() * kQueries);
}

void BM_VocabularyQuery100(benchmark::State& state)
{
    RunQueries(state, *Data().tree);
}
BENCHMARK(BM_VocabularyQuery100)->Apply(orvex::bench::Measure<300, 3>);

void BM_LinearQuery100(benchmark::State& state)
{
    RunQueries(state, Data().linear);
}
BENCHMARK(BM_LinearQuery100)->Apply(orvex::bench::Measure<300, 3>);

void BM_IndexedQuery100(benchmark::State& state)
{
    // With the error set, the library does not enter the timed loop in RunQueries, so an
    // unattached tree is never queried.
    if (!Data().indexedReady)
        state.SkipWithError("the search file did not attach");
    RunQueries(state, Data().indexed);
}
BENCHMARK(BM_IndexedQuery100)->Apply(orvex::bench::Measure<300, 3>);

// ---- reading a feature file

struct FeatureFileOnDisk
{
    // Writes the file once: 200 targets of 500 features make the 100k. The process id in the name
    // separates runs that overlap.
    FeatureFileOnDisk()
    {
        const uint32_t targets = orvex::bench::IsSmokeRun() ? 4 : 200;
        std::vector<std::string> names;
        for (uint32_t t = 0; t < targets; ++t)
            names.push_back("target" + std::to_string(t));
        path = "/tmp/orvex-detector-bench-" + std::to_string(getpid()) + ".feat";
        orvex::test::WriteBytes(path, orvex::test::WriteFeatureFile(orvex::test::PlanarFeatures(names, 500, 1)));
    }
    // The holder is a function-local static, so this runs at normal program exit and takes the
    // file away.
    ~FeatureFileOnDisk() { std::remove(path.c_str()); }
    std::string path;
};

const FeatureFileOnDisk& FeatureFilePath()
{
    static FeatureFileOnDisk file;
    return file;
}

// The baseline for parsing: open, allocate, read and close, without looking at the content. All of
// it is repeated per iteration, as the parsing benchmark also opens the file by path each time.
void BM_ReadFeatureBytes(benchmark::State& state)
{
    const VRIX::StoragePath path(FeatureFilePath().path.c_str(), VRIX::kStorageFull);
    for (auto _ : state)
    {
        VRIX::KitInputFile* file = VRIX::StorageManager::instance().openFile(path, 0);
        if (file == nullptr)
        {
            state.SkipWithError("no file");
            break;
        }
        VRIX::SmartPtr<VRIX::KitMemoryBuffer> buffer(new VRIX::KitMemoryBuffer(file->size(), 16));
        benchmark::DoNotOptimize(file->read(buffer->data(), file->size()));
        // Closed first and then destroyed, in each iteration, so no open file is carried into the
        // next one.
        file->close();
        VRIX::KitInputFile::destroy(file);
    }
}
BENCHMARK(BM_ReadFeatureBytes)->Apply(orvex::bench::Measure<300, 3>);

void BM_ReadFeatureFile(benchmark::State& state)
{
    const VRIX::StoragePath path(FeatureFilePath().path.c_str(), VRIX::kStorageFull);
    // Both vectors are declared outside the loop, so all iterations read into the same two
    // objects.
    VRIX::KitVector<VRIX::FeatureRange> targets;
    VRIX::KitVector<VRIX::DetectorFeature> features;
    for (auto _ : state)
    {
        if (!VRIX::readFeatureFile(path, targets, features))
        {
            // Reports the failure and leaves the loop, so a file that cannot be read does not pass
            // as a very fast read.
            state.SkipWithError("the feature file did not read");
            break;
        }
        benchmark::DoNotOptimize(features.data());
    }
    state.counters["features"] = static_cast<double>(features.size());
}
BENCHMARK(BM_ReadFeatureFile)->Apply(orvex::bench::Measure<300, 3>);

// The same 200k-feature file plain on disk and as "config.feat" in a data
// set's archive, mounted from memory as a data set's load mounts it: stored
// (what the archive road itself costs) and deflated, beside the raw inflate
// of that entry's stream (what zlib costs, the floor of that road).
struct FeatureFileInArchives
{
    // Prepares one content in four forms: a plain file, a stored entry, a deflated entry and a
    // bare deflate stream. As all come from the same bytes, the timings differ by the road alone.
    // 400 targets of 500 features give the 200k.
    FeatureFileInArchives()
    {
        const uint32_t targets = orvex::bench::IsSmokeRun() ? 4 : 400;
        std::vector<std::string> names;
        for (uint32_t t = 0; t < targets; ++t)
            names.push_back("target" + std::to_string(t));
        bytes = orvex::test::WriteFeatureFile(orvex::test::PlanarFeatures(names, 500, 2));
        path = "/tmp/orvex-detector-bench-plain-" + std::to_string(getpid()) + ".feat";
        orvex::test::WriteBytes(path, bytes);
        const std::string text(bytes.begin(), bytes.end());
        // The flag on config.feat is the one difference between the two archives: false stores it,
        // true deflates it. If the first mount fails, the second is not tried and mounted stays
        // false.
        mounted = Mount(stored, storedBuffer, {{"config.info", "<info/>", true}, {"config.feat", text, false}}) &&
                  Mount(deflated, deflatedBuffer, {{"config.info", "<info/>", true}, {"config.feat", text, true}});
        // The raw deflate stream of the entry, for the inflate alone.
        z_stream z{};
        // compressBound leaves room for the worst case, so a single deflate call can finish the
        // stream.
        std::vector<uint8_t> out(compressBound(static_cast<uLong>(bytes.size())));
        // Negative window bits ask zlib for a raw stream without header or checksum, the form used
        // inside ZIP entries. The inflate benchmark has to pass the same value.
        if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK)
        {
            z.next_in = bytes.data();
            z.avail_in = static_cast<uInt>(bytes.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            // The stream is kept only when deflate reached its end. Otherwise it stays empty, and
            // the inflate benchmark then reports an error instead of a time.
            if (deflate(&z, Z_FINISH) == Z_STREAM_END)
                stream.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(z.total_out));
            deflateEnd(&z);
        }
    }
    ~FeatureFileInArchives() { std::remove(path.c_str()); }
    // Builds an archive in memory and mounts it from there. The buffer is handed back through the
    // reference because the mounted file reads from it, so the caller has to keep it as long as
    // the storage.
    static bool Mount(VRIX::ZipStorage& zip, VRIX::SmartPtr<VRIX::KitMemoryBuffer>& buffer,
                      const std::vector<orvex::test::KitZipEntry>& entries)
    {
        const std::vector<uint8_t> archive = orvex::test::MakeKitZip(entries);
        buffer = new VRIX::KitMemoryBuffer(archive.size(), 16);
        std::memcpy(buffer->data(), archive.data(), archive.size());
        // An empty archive means that building it failed; the mount is then not attempted.
        return !archive.empty() &&
               zip.mountArchiveFile(new VRIX::KitMemoryFile(buffer.get()),
                                    VRIX::ZipStorage::kMountReadOnly | VRIX::ZipStorage::kMountKeepOpen |
                                        VRIX::ZipStorage::kMountVerified);
    }
    // The uncompressed file; its size is also what the inflate benchmark checks its output
    // against.
    orvex::test::Bytes bytes;
    std::vector<uint8_t> stream;
    std::string path;
    // Declared before the storages that read from them. Members are destroyed in reverse order, so
    // the storages go first.
    VRIX::SmartPtr<VRIX::KitMemoryBuffer> storedBuffer, deflatedBuffer;
    VRIX::ZipStorage stored, deflated;
    bool mounted = false;
};

// A function-local static as well, so its destructor removes the plain file at exit.
FeatureFileInArchives& ArchivedFeatures()
{
    static FeatureFileInArchives file;
    return file;
}

// Shared body of the three 200k benchmarks. A null source reads path from disk; otherwise path
// names an entry inside the given storage. That keeps the loops identical, so their ratio reflects
// the source alone.
void ReadFeatures(benchmark::State& state, const VRIX::StoragePath& path, VRIX::Storage* source)
{
    // Applies to the plain file too: without both archives there is nothing to compare it with.
    if (!ArchivedFeatures().mounted)
    {
        state.SkipWithError("the archives did not mount");
        return;
    }
    VRIX::KitVector<VRIX::FeatureRange> targets;
    VRIX::KitVector<VRIX::DetectorFeature> features;
    for (auto _ : state)
    {
        if (!VRIX::readFeatureFile(path, targets, features, true, source))
        {
            state.SkipWithError("the feature file did not read");
            break;
        }
        benchmark::DoNotOptimize(features.data());
    }
    state.counters["features"] = static_cast<double>(features.size());
}

void BM_ReadFeatureFilePlain200k(benchmark::State& state)
{
    ReadFeatures(state, VRIX::StoragePath(ArchivedFeatures().path.c_str(), VRIX::kStorageFull), nullptr);
}
BENCHMARK(BM_ReadFeatureFilePlain200k)->Apply(orvex::bench::Measure<300, 3>);

void BM_ReadFeatureFileFromArchive200k(benchmark::State& state)
{
    // The path is the entry's name in the archive, not a place on disk.
    ReadFeatures(state, VRIX::StoragePath("config.feat", VRIX::kStorageFull), &ArchivedFeatures().stored);
}
BENCHMARK(BM_ReadFeatureFileFromArchive200k)->Apply(orvex::bench::Measure<300, 3>);

void BM_ReadFeatureFileFromDeflatedArchive200k(benchmark::State& state)
{
    ReadFeatures(state, VRIX::StoragePath("config.feat", VRIX::kStorageFull), &ArchivedFeatures().deflated);
}
BENCHMARK(BM_ReadFeatureFileFromDeflatedArchive200k)->Apply(orvex::bench::Measure<300, 3>);

void BM_InflateFeatureEntry200k(benchmark::State& state)
{
    const FeatureFileInArchives& archived = ArchivedFeatures();
    // Sized to the exact uncompressed length, which lets a single inflate call with Z_FINISH
    // complete, and allocated outside the timed loop.
    std::vector<uint8_t> out(archived.bytes.size());
    for (auto _ : state)
    {
        // A fresh stream per iteration, so zlib's setup and cleanup count towards the baseline.
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            break;
        z.next_in = const_cast<uint8_t*>(archived.stream.data());
        z.avail_in = static_cast<uInt>(archived.stream.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int result = inflate(&z, Z_FINISH);
        // Ends the stream before the result is checked, so its memory is freed on the failure path
        // too.
        inflateEnd(&z);
        // Both conditions are needed: the stream has to reach its end, and it has to give back the
        // full length of the file.
        if (result != Z_STREAM_END || z.total_out != out.size())
        {
            state.SkipWithError("the entry did not inflate");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_InflateFeatureEntry200k)->Apply(orvex::bench::Measure<300, 3>);

// ---- extraction

void BM_ExtractFrameKeypoints(benchmark::State& state)
{
    Image level0(kWidth, kHeight, orvex::test::DrawTexture(kWidth, kHeight, 77));
    VRIX::ImageBuffer level1, level2;
    // Halves the image twice, to 320 x 240 and then 160 x 120. This happens before the loop, so
    // building the pyramid is not part of the measured time.
    level0.image.downsampleBy2(level1);
    level1.downsampleBy2(level2);
    auto extractor = std::make_unique<VRIX::DetectionKeypointExtractor>();
    extractor->buildTables();
    VRIX::KitVector<VRIX::FrameKeypoint> out;
    for (auto _ : state)
    {
        // Empties the result first, so the counter after the loop gives the keypoints of one frame
        // and not a running total.
        out.resize(0);
        extractor->extractFrameKeypoints(&level0.image, &level1, &level2, nullptr, out, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["keypoints"] = static_cast<double>(out.size());
}
BENCHMARK(BM_ExtractFrameKeypoints)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_FASTER("BM_VocabularyQuery100", "BM_LinearQuery100", 20.0);
ORVEX_BENCH_TARGET_WITHIN("BM_VocabularyQuery100", "Budget/500", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_IndexedQuery100", "Budget/333", 1.0);
// The baseline here is another benchmark rather than a spin, so the limit follows the speed of the
// machine's storage.
ORVEX_BENCH_TARGET_WITHIN("BM_ReadFeatureFile", "BM_ReadFeatureBytes", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_ReadFeatureFileFromArchive200k", "BM_ReadFeatureFilePlain200k", 1.5);
// Held against the inflate of the same content; the stored entry above is held against the plain
// file, as no inflating is involved there.
ORVEX_BENCH_TARGET_WITHIN("BM_ReadFeatureFileFromDeflatedArchive200k", "BM_InflateFeatureEntry200k", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_ExtractFrameKeypoints", "Budget/4000", 1.0);
