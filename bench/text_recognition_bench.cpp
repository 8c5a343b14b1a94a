// The text engine's character classifier, database load, region flood and
// line binarisation, the word search and the whole recognition. Classifying a 48-pixel cell against two decoder trees
// of about 2,000 leaves within 3x of computing its two feature vectors
// alone; loading a database of about 4 MB (version check, model reads, tree
// parses) within 1.5x of reading its entries' bytes from the same archive;
// the region flood of a 640 x 480 frame, both polarities on one thread,
// within 8x of a plain 4-connected union-find labelling of it at one
// threshold, and with two processors within 0.7x of one; binarising a
// 48 x 400 line within 3x of its edge image alone; the engine's recognition
// of a frame of six words within 3x of detecting them alone; the word
// search with punctuation skipped over ten cells against 10,000 words
// within 2x of the plain search; the ten best paths of 20 cuts with two
// cells each within 5x of one cell each; the filter list's 10,000 words
// inserted into a word set and found within 2x of std::unordered_set, and
// words colliding under the unseeded hash within 1.5x of random ones;
// 100,000 confusion-table lookups within 1.5x of a binary search over the
// same pairs in a plain sorted array; the shared area of two quadrilaterals
// within 3x of clipping one by the other.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitZipStorage.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/TextClassification/CharDecoderImpl.h"
#include "Tracking/TextClassification/Hooks/PolygonOverlap.h"
#include "Tracking/TextClassification/LexiconAutomaton.h"
#include "Tracking/TextClassification/LexiconDecoder.h"
#include "Tracking/TextClassification/WordSet.h"
#include "Tracking/TextClassification/LineRecognizer.h"
#include "Tracking/TextClassification/MserEngine.h"
#include "Tracking/TextClassification/MserRegionExtractor.h"
#include "Tracking/TextClassification/WordRecognizer.h"
#include "Tracking/TextDetection/Detector/TextDetector.h"
#include "Tracking/TextDetection/Detector/TextEngine.h"
#include "Tracking/TextDetection/Engine/WindowClassifier.h"
#include "bench/support/KeepValue.h"
#include "Tracking/TextModels/BuiltInTextModels.h"
#include "Tracking/TextDetection/Engine/LineBinarisation.h"
#include "Tracking/TextDetection/Engine/TextBlock.h"
#include "tools/TextDatabaseBuilder/GlyphRendering.h"
#include "Tracking/TextDetection/Engine/TextDatabase.h"
#include "bench/support/BenchTargets.h"
#include "tests/support/ProcessorCount.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/TextDatabaseBuilder/TextDatabaseBuilder.h"
#include "tools/TextDatabaseBuilder/WordDecoderModel.h"

namespace
{
using namespace VRIX;

// The options behind three fixtures: the lone cell's classifier, the recognised line and the
// loaded engine. A change here moves several ratios at once, since more sizes, turns or leaves
// make both the training before the loops and the tree walks inside them longer.
orvex::textdb::TrainingOptions ClassifierTraining()
{
    orvex::textdb::TrainingOptions options;
    options.sizes = {14, 22, 30, 40, 50, 60};
    options.turns = {-2.0f, 2.0f};
    options.spill = 1.0f;
    return options;
}

// A lighter training than ClassifierTraining, with three sizes, a single turn of zero and two
// fonts. It feeds the database file that the load and raw read benchmarks share, so both sides of
// that ratio see the same bytes.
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

// Returns the trained models by value. A failure ends the process, so no time is reported for a
// fixture that was only partly built; the other helpers here follow the same rule.
std::vector<orvex::textdb::TrainedModel> Train(const orvex::textdb::TrainingOptions& options)
{
    std::vector<orvex::textdb::TrainedModel> models;
    std::string error;
    if (!orvex::textdb::TrainDecoderTrees(options, models, error))
        std::abort();
    return models;
}

// Renders one letter at 48 pixels and converts it to the image type the decoder takes. The feature
// and classification benchmarks both use this picture, so the difference between them is what
// classify does beyond the features.
ByteImage Cell()
{
    orvex::textdb::CellImage cell;
    if (!orvex::textdb::RenderCell(u'g', "DejaVuSans.ttf", 48, 1.0f, 0, 0, 1, cell))
        std::abort();
    ByteImage image;
    orvex::textdb::ToByteImage(cell, image);
    return image;
}

// Holds what the two cell benchmarks share. The cell is rendered by its member initialiser before
// the constructor body trains and loads the trees, and both happen outside the timed loops.
struct Classifier
{
    CharDecoderImpl decoder;
    ByteImage cell = Cell();
    int64_t leaves = 0;
    Classifier()
    {
        // The vector Train returns lives until this loop ends. The decoder is used long after
        // that, when the model bytes handed to load have already been freed.
        for (const orvex::textdb::TrainedModel& model : Train(ClassifierTraining()))
        {
            if (!decoder.load(KitString(model.name.c_str()), model.bytes.data(), model.bytes.size()))
                std::abort();
            // Summed over the loaded models and reported as a counter beside the time, so that a
            // ratio can be read together with the size of the trees behind it.
            leaves += model.leaves;
        }
    }
};

Classifier& TheClassifier()
{
    // A function-local static is built on the first call and kept. The benchmark library may call
    // a benchmark function several times while it settles on an iteration count, and training
    // again on each call would make the run very long.
    static Classifier classifier;
    return classifier;
}

void BM_CellFeatures(benchmark::State& state)
{
    Classifier& c = TheClassifier();
    // Two feature vectors of kFeatureSlotLength floats, with one flag for each. They are declared
    // outside the loop, so the passes overwrite the same storage and no set-up of the arrays is
    // timed.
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
        // The candidates and the shape record are made anew in each pass, so classify does not add
        // to the results of the pass before. Their construction and release are therefore part of
        // the measured time.
        CharCandidates candidates;
        candidates.height = c.cell.height;
        ShapeRecord shape;
        benchmark::DoNotOptimize(c.decoder.classify(c.cell, line, shape, candidates));
    }
    state.counters["leaves"] = static_cast<double>(c.leaves);
}
BENCHMARK(BM_ClassifyCell)->Apply(orvex::bench::Measure<500, 3>);

// A database of the models (each in its section) written below TMPDIR
// (the benchmark's private folder), removed at exit.
std::string WrittenDatabase(const std::vector<orvex::textdb::TrainedModel>& models, const std::string& stem)
{
    // The paths to delete at exit. It is static because the cleanup handler outlives this call and
    // because the function is used for more than one database.
    static std::vector<std::string> written;
    // The process number keeps two benchmark processes that run at once from writing the same
    // file, and the stem keeps the databases of one process apart.
    const std::string path =
        (std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(getpid()) + ".zip")).string();
    // The index takes the character trees as plain names and the remaining models as pairs of
    // section and name. An engine database mixes both kinds, while the database for the load
    // benchmark holds what Train returned.
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> others;
    std::vector<orvex::tools::ArchiveMember> members;
    for (const orvex::textdb::TrainedModel& model : models)
        if (model.section == "CharDecoder")
            names.push_back(model.name);
        else
            others.emplace_back(model.section, model.name);
    const std::string index = orvex::textdb::WordListIndex(names, others);
    members.push_back({"wordlist.xml", std::vector<uint8_t>(index.begin(), index.end())});
    // A member is stored under the same name that the index lists. BM_LoadDatabase first asks for
    // the names and then reads a file by that name, so a difference between the two would make its
    // read fail.
    for (const orvex::textdb::TrainedModel& model : models)
        members.push_back({model.name, model.bytes});
    const std::vector<uint8_t> bytes = orvex::tools::ArchiveBytes(members);
    FILE* f = std::fopen(path.c_str(), "wb");
    // A short write, for instance on a full disk, ends the run here instead of leaving a truncated
    // archive to be loaded later.
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        std::abort();
    // Closing flushes the buffered bytes. It has to come before the path is returned, because the
    // callers open the file by name straight away.
    std::fclose(f);
    // The handler is registered once, on the first database, and walks the whole list at exit, so
    // later paths need no handler of their own. It is registered after the static vector was
    // constructed, and exit work runs in reverse order, so the handler still finds the vector
    // alive.
    if (written.empty())
        std::atexit([] {
            for (const std::string& p : written)
                std::remove(p.c_str());
        });
    written.push_back(path);
    return path;
}

// The classifier's database file.
const std::string& DatabasePath()
{
    // Training and writing happen on the first call. The two benchmarks that use the path call
    // this function before their timed loops, so neither of them times the training.
    static const std::string path = WrittenDatabase(Train(DatabaseTraining()), "text-bench");
    return path;
}

// Times a whole load from a closed file: open, version check, list of names, then read and parse
// model by model, then close. The database and the decoder are new in each pass, so trees from
// earlier passes do not pile up.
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
        // Reset in each pass, so the counter gives the size of one load and not a sum that grows
        // with the number of iterations.
        bytes = 0;
        for (const KitString& name : names)
        {
            // The buffer is held by a smart pointer local to this loop body, so one model's bytes
            // are let go before the next is read. A null pointer means the entry could not be
            // read, and it is tested before the data is touched.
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
        // Mounting happens inside the loop because the load benchmark also opens its database in
        // each pass. Mounting once outside would leave the archive's directory work on one side of
        // the ratio only.
        ZipStorage zip;
        if (!zip.mountArchive(path, ZipStorage::kMountReadOnly))
            std::abort();
        for (const KitString& name : zip.entryNames(path))
        {
            KitInputFile* file = zip.openFile(StoragePath(name, 0), 0);
            if (file == nullptr)
                std::abort();
            // The buffer is kept between entries and passes. Shrinking a vector keeps its
            // capacity, so memory is allocated only until the largest entry has been met; growing
            // the size again zero-fills the added bytes, which is a small part of the measured
            // time.
            buffer.resize(static_cast<size_t>(file->size()));
            if (file->read(buffer.data(), buffer.size()) != buffer.size())
                std::abort();
            // The opened file is a raw pointer that the caller gives back, here before the next
            // entry is opened.
            KitInputFile::destroy(file);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(BM_ReadDatabaseEntries)->Apply(orvex::bench::Measure<500, 3>);

// ---- the region flood -------------------------------------------------------

// A 640 x 480 frame: three rendered lines on a noisy ground.
const std::vector<uint8_t>& Frame()
{
    static const std::vector<uint8_t> frame = [] {
        std::vector<uint8_t> out(640 * 480);
        uint32_t state = 12345;
        for (uint8_t& p : out)
        {
            // A linear congruential step modulo 2^32, relying on unsigned wrap-around. The low
            // bits of such a generator repeat after short periods, so the noise is taken from the
            // top four bits: 0 to 15, which gives a ground of 170 to 185. The fixed start value
            // makes the frame the same in each run.
            state = state * 1664525u + 1013904223u;
            p = static_cast<uint8_t>(170 + (state >> 28));
        }
        const char16_t* lines[] = {u"Recognised words on a card", u"Second line 0123456789", u"third: (text) & more!"};
        for (int i = 0; i < 3; ++i)
        {
            orvex::textdb::RenderOptions options;
            options.fontPath = orvex::textdb::DejaVuFont(i == 1 ? "DejaVuSerif.ttf" : "DejaVuSans.ttf");
            // The three lines are 28, 34 and 40 pixels in size and start at rows 40, 180 and 320,
            // the middle one in the serif font.
            options.pixelSize = 28 + 6 * i;
            options.blurPasses = 1;
            orvex::textdb::RenderedText text;
            if (!orvex::textdb::RenderText(lines[i], options, text))
                std::abort();
            // The tests against 480 and 640 cut off text that would run past the frame. Without
            // the one on x, a long line would continue at the left edge of the next row, since the
            // frame is one flat array.
            for (int32_t y = 0; y < text.height && 40 + 140 * i + y < 480; ++y)
                for (int32_t x = 0; x < text.width && 20 + x < 640; ++x)
                {
                    uint8_t& p = out[static_cast<size_t>(40 + 140 * i + y) * 640 + 20 + x];
                    // Maps the rendered grey from 0..255 to 30..170 and keeps the darker of text
                    // and ground. Full ink becomes 30, a blurred edge of 128 becomes 30 + 70 =
                    // 100, and blank paper becomes 170, which is the darkest ground value, so the
                    // rectangle around the text turns flat while its surroundings stay noisy.
                    p = std::min<uint8_t>(p, static_cast<uint8_t>(30 + text.pixels[static_cast<size_t>(y) * text.width + x] * 140 / 255));
                }
        }
        return out;
    }();
    return frame;
}

// An engine with the output arrays that extract fills. They are sized once and reused, so a timed
// run contains no allocation by the caller.
struct Flood
{
    MserEngine* engine = nullptr;
    // The capacity is 30 * 307,200 = 9,216,000, and the coordinate array has four times as many
    // 32-bit values, about 147 MB for one Flood. The one-thread and the two-thread benchmark each
    // keep their own until exit.
    int32_t maxRegions = 11000, capacity = 30 * 640 * 480;
    std::vector<int32_t> sizes, coordinates, variation, polarity, ids, counters;
    explicit Flood(int processors)
    {
        {
            // The processor count is overridden only while the engine is created. The engine keeps
            // the number in processorCount, and run is called after the override has ended.
            const orvex::test::ProcessorCountScope count(processors);
            // The fifth argument is 30 % of the frame's pixels, rounded: 640 * 480 * 0.3 = 92,160.
            // The count is compared afterwards because an engine that settled on another number
            // would make the one-thread and two-thread times compare the wrong things.
            if (!MserEngine::create(640, 480, 3, 8, static_cast<int32_t>(640 * 480 * 0.3f + 0.5), &engine, 0.35f,
                                    0.03f) ||
                engine->processorCount != processors)
                std::abort();
        }
        // These arrays have room for maxRegions twice, matching the two counts that extract
        // returns, while extract itself is given the single maxRegions.
        sizes.resize(2 * maxRegions);
        variation.resize(2 * maxRegions);
        polarity.resize(2 * maxRegions);
        ids.resize(2 * maxRegions);
        counters.resize(2 * maxRegions);
        coordinates.resize(4 * static_cast<size_t>(capacity));
    }
    // The engine came from create through a raw pointer, so it is given back through destroy. For
    // the static instances this happens at exit.
    ~Flood() { MserEngine::destroy(engine); }
    // Runs one extraction over the shared frame. The third 640 after the height is the row stride,
    // equal to the width because the frame has no padding. The sum of the two counts is returned
    // so that a caller has a result to keep.
    int32_t run()
    {
        int32_t counts[2];
        MserEngine::extract(engine, Frame().data(), 640, 480, 640, maxRegions, counts, sizes.data(),
                            coordinates.data(), capacity, variation.data(), polarity.data(), ids.data(),
                            counters.data());
        return counts[0] + counts[1];
    }
};

void BM_MserOneThread(benchmark::State& state)
{
    // Static, so the engine and its large arrays survive when the library calls this function
    // again with another iteration count.
    static Flood flood(1);
    int32_t regions = 0;
    for (auto _ : state)
        regions = flood.run();
    state.counters["regions"] = regions;
}
BENCHMARK(BM_MserOneThread)->Apply(orvex::bench::Measure<500, 3>);

void BM_MserTwoThreads(benchmark::State& state)
{
    // The same frame and limits as the one-thread benchmark, so the time ratio shows what the
    // second processor brings. A machine with a single free processor cannot show a gain here.
    static Flood flood(2);
    for (auto _ : state)
        benchmark::DoNotOptimize(flood.run());
}
BENCHMARK(BM_MserTwoThreads)->Apply(orvex::bench::Measure<500, 3>);

// A plain 4-connected union-find labelling of the frame at one threshold.
void BM_UnionFindLabelling(benchmark::State& state)
{
    const std::vector<uint8_t>& frame = Frame();
    std::vector<int32_t> parent(frame.size());
    for (auto _ : state)
    {
        // Finds the root with path halving: a visited node is linked to its grandparent and the
        // walk goes on from there. With the chain 1, 2, 3, 4 and root 4, a search from 1 links 1
        // to 3 and stops at 4 after two steps, so later searches are shorter.
        auto find = [&](int32_t i) {
            while (parent[i] != i)
                i = parent[i] = parent[parent[i]];
            return i;
        };
        // The array is allocated once but reset in each pass. Without the reset, later passes
        // would find the components already joined and measure next to nothing.
        for (size_t i = 0; i < parent.size(); ++i)
            parent[i] = static_cast<int32_t>(i);
        for (int32_t y = 0; y < 480; ++y)
            for (int32_t x = 0; x < 640; ++x)
            {
                const int32_t i = y * 640 + x;
                const bool in = frame[i] < 128;
                // Only the right and the lower neighbour are compared, which visits each
                // 4-connected pair once. Pixels join when they lie on the same side of 128, so
                // dark and bright components are labelled in one pass. If both already share a
                // root, the assignment links that root to itself and changes nothing.
                if (x + 1 < 640 && (frame[i + 1] < 128) == in)
                    parent[find(i)] = find(i + 1);
                if (y + 1 < 480 && (frame[i + 640] < 128) == in)
                    parent[find(i)] = find(i + 640);
            }
        // Looking up one arbitrary pixel uses the finished array, which keeps the labelling from
        // being removed as unused work.
        benchmark::DoNotOptimize(find(12345));
    }
}
BENCHMARK(BM_UnionFindLabelling)->Apply(orvex::bench::Measure<500, 3>);

// ---- line binarisation ------------------------------------------------------

struct Line
{
    ByteImage grey;
    TextBlock block;
    Line()
    {
        orvex::textdb::RenderOptions options;
        options.fontPath = orvex::textdb::DejaVuFont("DejaVuSans.ttf");
        options.pixelSize = 34;
        orvex::textdb::RenderedText text;
        if (!orvex::textdb::RenderText(u"binarised text line", options, text))
            std::abort();
        ByteImage::create(grey, 400, 54);
        // init comes before the fields are set, so it cannot put its own values over them.
        TextBlock::init(block);
        block.polarity = 1;
        block.meanStrokeRatio = 0.1f;
        ByteImage::create(block.regionMask, 400, 54);
        // Leaves up to six blank rows above the ink. With the ink starting at row 10 the copy
        // starts at row 4; with the ink at row 3 the start is held at 0, as a negative row would
        // read before the pixels.
        const int32_t top = std::max(0, text.inkTop - 6);
        for (int32_t y = 0; y < 54; ++y)
            for (int32_t x = 0; x < 400; ++x)
            {
                const int32_t sy = top + y;
                // Positions beyond the rendered text read as white paper, so a text smaller than
                // 400 x 54 still fills the whole image. The order matters: the bounds are tested
                // before the pixel is read.
                const uint8_t v = (sy < text.height && x < text.width) ? text.pixels[static_cast<size_t>(sy) * text.width + x] : 255;
                // Squeezes the range to 40..200, so ink is dark grey and paper light grey instead
                // of pure black and white. An ink pixel of 0 gives 40 and paper of 255 gives 200.
                grey.row(y)[x] = static_cast<uint8_t>(40 + v * 160 / 255);
                block.regionMask.row(y)[x] = v < 128 ? 255 : 0;
            }
    }
};

Line& TheLine()
{
    static Line line;
    return line;
}

// The yardstick for the binarisation: the edge image of the same grey line and nothing else. The
// output image is declared outside the loop and passed in again in each pass.
void BM_EdgeImage(benchmark::State& state)
{
    ByteImage edge;
    for (auto _ : state)
        benchmark::DoNotOptimize(EdgeImage(TheLine().grey, edge));
}
BENCHMARK(BM_EdgeImage)->Apply(orvex::bench::Measure<500, 3>);

void BM_BinarizeTextLine(benchmark::State& state)
{
    Line& line = TheLine();
    // Keeps the region mask as it was rendered, taken before the first pass changes the block.
    const ByteImage regions = line.block.regionMask;
    for (auto _ : state)
    {
        // Puts the rendered mask back before each pass. Without it, the second pass would start
        // from what the first one left in the block and measure different work. This assignment is
        // inside the timed part.
        line.block.regionMask = regions;
        benchmark::DoNotOptimize(BinarizeTextLine(line.grey, line.block, 30, 3, 0));
    }
}
BENCHMARK(BM_BinarizeTextLine)->Apply(orvex::bench::Measure<500, 3>);

// ---- the detector stage -----------------------------------------------------

// A 640 x 480 frame of rendered lines (Sans and Serif in turn, blurred or
// not) on a noisy ground, each line at its size and row.
struct FrameLine
{
    const char16_t* text;
    int32_t size, x, y;
};

// Draws the lines onto a noise ground that depends on the seed alone, so a frame is the same in
// each run. Even lines use the sans font and odd ones the serif.
ByteImage LinesOnGround(const std::vector<FrameLine>& lines, uint32_t seed, int32_t blur)
{
    ByteImage out;
    ByteImage::create(out, 640, 480);
    uint32_t state = seed;
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x)
        {
            state = state * 1664525u + 1013904223u;
            // The top four bits of the generator give a ground of 180 to 195.
            out.row(y)[x] = static_cast<uint8_t>(180 + (state >> 28));
        }
    for (size_t i = 0; i < lines.size(); ++i)
    {
        orvex::textdb::RenderOptions options;
        options.fontPath = orvex::textdb::DejaVuFont(i % 2 ? "DejaVuSerif.ttf" : "DejaVuSans.ttf");
        options.pixelSize = lines[i].size;
        options.blurPasses = blur;
        orvex::textdb::RenderedText text;
        if (!orvex::textdb::RenderText(lines[i].text, options, text))
            std::abort();
        for (int32_t y = 0; y < text.height && lines[i].y + y < 480; ++y)
            for (int32_t x = 0; x < text.width && lines[i].x + x < 640; ++x)
            {
                uint8_t& p = out.row(lines[i].y + y)[lines[i].x + x];
                // Text grey 0..255 is mapped to 30..180 and the darker value wins. Blank paper
                // therefore becomes 180 at most, the lowest ground value, and where two lines
                // overlapped both would stay visible.
                p = std::min<uint8_t>(p, static_cast<uint8_t>(30 + text.pixels[static_cast<size_t>(y) * text.width + x] * 150 / 255));
            }
    }
    return out;
}

// Four lines of words and digits.
const ByteImage& FourLineFrame()
{
    // The starts are 110 rows apart and the largest size is 42, so the lines stay clear of each
    // other.
    static const ByteImage frame = LinesOnGround({{u"Four printed lines", 30, 30, 30},
                                                  {u"of words on a frame", 34, 30, 140},
                                                  {u"seen by the detector", 38, 30, 250},
                                                  {u"0123 4567 89", 42, 30, 360}},
                                                 777u, 1);
    return frame;
}

// Trains the detector's network once per process with fixed input. The line classifier, the full
// detector and the engine's database all take their bytes from here, so they measure the same
// network.
const orvex::textdb::TrainedModel& DetectorModel()
{
    static const orvex::textdb::TrainedModel model = [] {
        orvex::textdb::TrainedModel out;
        std::string error;
        if (!orvex::textdb::TrainDetectorNetwork(20270102, out, error))
            std::abort();
        return out;
    }();
    return model;
}

void BM_ExtractorDetect(benchmark::State& state)
{
    // The override lasts for the whole function, so both the construction and the detection run
    // with one processor. The detector benchmark below limits only its creation.
    const orvex::test::ProcessorCountScope count(1);
    MserRegionExtractor extractor(BuiltInTextModels::region());
    extractor.configure(640, 480);
    for (auto _ : state)
    {
        KitVector<TextRegion*> dark, bright;
        extractor.detect(FourLineFrame(), dark, bright);
        // The caller owns the regions in both lists, so they are deleted in each pass; otherwise
        // memory would grow with the iteration count. The deletion is timed, as DestroyGroups is
        // in the detector benchmark.
        for (auto* list : {&dark, &bright})
            for (TextRegion* r : *list)
                delete r;
    }
}
BENCHMARK(BM_ExtractorDetect)->Apply(orvex::bench::Measure<500, 3>);

void BM_TextDetectorDetect(benchmark::State& state)
{
    std::unique_ptr<TextDetector> detector;
    {
        // The detector is created while a single processor is reported, to match the extractor
        // benchmark it is compared with. The inner block ends the override before the model is
        // loaded.
        const orvex::test::ProcessorCountScope count(1);
        detector.reset(TextDetector::create());
    }
    if (!detector->load(DetectorModel().bytes.data(), DetectorModel().bytes.size(), "td"))
        std::abort();
    int32_t lines = 0;
    for (auto _ : state)
    {
        KitVector<TextLineGroup*> groups;
        detector->detect(FourLineFrame(), groups);
        // Cleared in each pass, so the counter shows the lines of one frame and not a running
        // total.
        lines = 0;
        for (const TextLineGroup* group : groups)
            lines += static_cast<int32_t>(group->lines.size());
        // Frees the groups that detect put into the list. The line count above has to be taken
        // first, because it reads through those pointers.
        DestroyGroups(groups);
    }
    state.counters["records"] = lines;
}
BENCHMARK(BM_TextDetectorDetect)->Apply(orvex::bench::Measure<500, 3>);

// A 48 x 400 binary line: the classifier's preparation alone, then the
// whole classification (preparation and the window scan).
struct ClassifiedLine
{
    TextWindowClassifier classifier;
    ByteImage mask;
    ClassifiedLine()
    {
        if (!classifier.load(DetectorModel().bytes.data(), DetectorModel().bytes.size()))
            std::abort();
        // The rendered line's ink (its grey image is never rewritten; the
        // binarisation benchmark replaces the block's masks).
        const Line& line = TheLine();
        // Takes rows 3 to 50 of the 54-row grey line, so y + 3 stays inside the image. The ink
        // starts at grey row 6 at the latest, so at most three blank rows remain above it.
        ByteImage::create(mask, 400, 48);
        for (int32_t y = 0; y < 48; ++y)
            for (int32_t x = 0; x < 400; ++x)
                mask.row(y)[x] = line.grey.row(y + 3)[x] < 120 ? 255 : 0;
    }
};

ClassifiedLine& TheClassifiedLine()
{
    static ClassifiedLine line;
    return line;
}

void BM_PrepareLine(benchmark::State& state)
{
    ClassifiedLine& line = TheClassifiedLine();
    // Uses the same mask and the same 40 as BM_ClassifyLine, so the preparation measured here is
    // the one contained in the full classification.
    for (auto _ : state)
        benchmark::DoNotOptimize(line.classifier.prepare(line.mask, 40));
}
BENCHMARK(BM_PrepareLine)->Apply(orvex::bench::Measure<500, 3>);

void BM_ClassifyLine(benchmark::State& state)
{
    ClassifiedLine& line = TheClassifiedLine();
    float score = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(line.classifier.classify(line.mask, 0.05f, score, 40));
}
BENCHMARK(BM_ClassifyLine)->Apply(orvex::bench::Measure<500, 3>);


// A dictionary of 10,000 words of 3-10 letters and 1,000 of them to look up.
struct Dictionary
{
    std::vector<std::u16string> words;
    std::set<std::u16string> set;
    VRIX::CustomWordLexicon automaton;
    std::vector<VRIX::KitWideString> probes;
    VRIX::KitVector<VRIX::KitWideString> added;  // 100 words not in it
    Dictionary()
    {
        std::mt19937 rng(176);
        auto word = [&] {
            // The length is drawn once in the loop header, 3 + 0..7, and not again at each test of
            // the condition.
            std::u16string w;
            for (uint32_t k = 0, n = 3 + rng() % 8; k < n; ++k)
                w += static_cast<char16_t>(u'a' + rng() % 26);
            return w;
        };
        // Loops on the set's size and not on a count, because a repeated random word is dropped by
        // the set. Short words do repeat: there are only 17,576 of three letters.
        while (set.size() < 10000)
            set.insert(word());
        // Copying out of the set gives the words in ascending order and without duplicates.
        // SearchedLattice later builds its own model from this list and picks its target from it
        // by index.
        words.assign(set.begin(), set.end());
        const std::vector<uint8_t> bytes = orvex::textdb::WordDecoderBytes(words);
        if (!automaton.load(bytes.data(), bytes.size()))
            std::abort();
        for (size_t i = 0; i < 1000; ++i)
        {
            VRIX::KitWideString w;
            // Each tenth word, at indices 0 to 9990, so the 1,000 probes are spread over the whole
            // alphabet instead of sharing their first letters.
            const std::u16string& text = words[i * 10];
            w.assignUnits(text.data(), text.size());
            probes.push_back(w);
        }
        // Words already in the dictionary are skipped, so adding these has to extend the automaton
        // and does not merely find existing entries.
        while (added.size() < 100)
        {
            const std::u16string w = word();
            if (set.count(w))
                continue;
            VRIX::KitWideString wide;
            wide.assignUnits(w.data(), w.size());
            added.pushBack(wide);
        }
    }
};

Dictionary& TheDictionary()
{
    static Dictionary dictionary;
    return dictionary;
}

// One iteration looks up all 1,000 probes, so the reported time is for the thousand. The probes
// come from the dictionary itself, which means that only successful lookups are measured.
void BM_LexiconLookup(benchmark::State& state)
{
    Dictionary& d = TheDictionary();
    for (auto _ : state)
        for (const VRIX::KitWideString& w : d.probes)
            benchmark::DoNotOptimize(d.automaton.contains(w));
}
BENCHMARK(BM_LexiconLookup)->Apply(orvex::bench::Measure<500, 3>);

void BM_SetLookup(benchmark::State& state)
{
    Dictionary& d = TheDictionary();
    // The same words at the same indices as the automaton's probes, in the string type of the set,
    // so the two benchmarks answer the same questions.
    std::vector<std::u16string> probes;
    for (size_t i = 0; i < 1000; ++i)
        probes.push_back(d.words[i * 10]);
    for (auto _ : state)
        for (const std::u16string& w : probes)
            benchmark::DoNotOptimize(d.set.count(w));
}
BENCHMARK(BM_SetLookup)->Apply(orvex::bench::Measure<500, 3>);

void BM_LexiconAddWords(benchmark::State& state)
{
    Dictionary& d = TheDictionary();
    for (auto _ : state)
    {
        d.automaton.addWordsUncategorised(d.added);
        // The automaton is put back to its loaded state outside the timed part. Without that, the
        // next pass would add words it already holds, and the other benchmarks that share this
        // dictionary would meet the added words.
        state.PauseTiming();
        d.automaton.resetToLoaded();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LexiconAddWords)->Apply(orvex::bench::Measure<500, 3>);

void BM_CopyLexiconArrays(benchmark::State& state)
{
    Dictionary& d = TheDictionary();
    for (auto _ : state)
    {
        // Copies the automaton's two arrays and nothing more. It is the yardstick for adding
        // words, so the target says how much the insertion may cost beyond duplicating the
        // structure once.
        VRIX::KitVector<VRIX::LexiconArc> arcs(d.automaton.arcs);
        VRIX::KitVector<VRIX::LexiconState> states(d.automaton.states);
        benchmark::DoNotOptimize(arcs.data());
        benchmark::DoNotOptimize(states.data());
    }
}
BENCHMARK(BM_CopyLexiconArrays)->Apply(orvex::bench::Measure<500, 3>);


// A rendered line of 12 characters as the detector hands it on: 48 rows,
// each character's box with its glyph (ink 255), read by a recogniser with
// the classifier's trees.
struct RecognisedLine
{
    VRIX::LineRecognizer recogniser;
    VRIX::TextLine line;
    VRIX::LineMetrics metrics;
    RecognisedLine()
    {
        for (const orvex::textdb::TrainedModel& model : Train(ClassifierTraining()))
            if (!recogniser.load(model.bytes.data(), model.bytes.size(), model.name.c_str()))
                std::abort();
        orvex::textdb::RenderOptions options;
        options.fontPath = orvex::textdb::DejaVuFont("DejaVuSans.ttf");
        options.pixelSize = 30;
        orvex::textdb::RenderedText r;
        // A picture higher than 48 rows would make the top offset negative and write outside the
        // mask, so it is refused here.
        if (!orvex::textdb::RenderText(u"Segmentation", options, r) || r.height > 48)
            std::abort();
        const std::vector<uint8_t> ink = orvex::textdb::Binarised(r);
        // Centres the text vertically. A picture 36 rows high starts at row 6, and the same offset
        // is added to the base line below.
        const int32_t top = (48 - r.height) / 2;
        ByteImage::create(line.textMask, r.width, 48);
        ByteImage::create(line.edgeImage, r.width, 48);
        for (int32_t y = 0; y < r.height; ++y)
            for (int32_t x = 0; x < r.width; ++x)
                line.textMask.row(top + y)[x] = ink[static_cast<size_t>(y) * r.width + x] == 0 ? 255 : 0;
        line.baseLine = top + r.baseline;
        // A glyph's columns run from left up to but not including right, hence the - 1 for xMax,
        // which is inclusive.
        for (const auto& [left, right] : r.glyphColumns)
        {
            VRIX::CharBox box;
            box.xMin = left;
            box.xMax = right - 1;
            // Starts as an empty range, with the minimum past the last row and the maximum before
            // the first, so the first ink pixel sets both. A glyph without ink keeps yMax at -1
            // and is skipped below.
            box.yMin = 48;
            box.yMax = -1;
            for (int32_t y = 0; y < 48; ++y)
                for (int32_t x = left; x < right; ++x)
                    if (line.textMask.row(y)[x] != 0)
                        box.yMin = std::min(box.yMin, y), box.yMax = std::max(box.yMax, y);
            if (box.yMax < 0)
                continue;
            // Both ends are inclusive, so the height needs the + 1: ink on rows 10 to 31 makes a
            // glyph of 22 rows.
            ByteImage::create(box.glyph, right - left, box.yMax - box.yMin + 1);
            for (int32_t y = box.yMin; y <= box.yMax; ++y)
                for (int32_t x = left; x < right; ++x)
                    box.glyph.row(y - box.yMin)[x - left] = line.textMask.row(y)[x];
            line.charBoxes.pushBack(box);
        }
        // The x-line: the tops of most letters (the font need not give its
        // x-height).
        std::vector<int32_t> tops;
        for (const VRIX::CharBox& box : line.charBoxes)
            tops.push_back(box.yMin);
        // Puts the middle value in place without sorting the rest. "Segmentation" has four tall
        // characters (S, i and twice t) and eight of x-height; with twelve boxes, index 6 of the
        // ascending tops falls among the eight, so the result is the top of a low letter. At least
        // one box is needed.
        std::nth_element(tops.begin(), tops.begin() + static_cast<long>(tops.size() / 2), tops.end());
        line.xLine = tops[tops.size() / 2];
        line.medianCharSize = line.baseLine - line.xLine;
        metrics = {48, line.xLine, line.baseLine, 3, line.medianCharSize};
    }
};

RecognisedLine& TheRecognisedLine()
{
    static RecognisedLine line;
    return line;
}

void BM_ReadLine(benchmark::State& state)
{
    RecognisedLine& l = TheRecognisedLine();
    for (auto _ : state)
        benchmark::DoNotOptimize(l.recogniser.readLine(l.line));
    // Read once after the loop: the number of cells still registered when the last pass is over.
    state.counters["cells"] = static_cast<double>(VRIX::SegmentCell::registeredCount());
}
BENCHMARK(BM_ReadLine)->Apply(orvex::bench::Measure<500, 3>);

void BM_ClassifyLineBoxes(benchmark::State& state)
{
    RecognisedLine& l = TheRecognisedLine();
    for (auto _ : state)
    {
        // The loop keeps no pointers to the cells it creates, so clearing them is left to this
        // call at the start of the next pass and to the one after the loop. Without them the cells
        // would pile up over the iterations.
        l.recogniser.resetLattice();
        for (const VRIX::CharBox& box : l.line.charBoxes)
        {
            VRIX::SegmentCell* cell = VRIX::SegmentCell::create(48);
            // Classifies the boxes just as given, with no splitting, joining or word search on
            // top. That makes it the base cost against which reading the whole line is judged.
            l.recogniser.classifyCell(l.metrics, box.glyph, box.xMin, box.yMin, box.xMax, box.yMax, *cell, box.gapScore);
        }
    }
    l.recogniser.resetLattice();
}
BENCHMARK(BM_ClassifyLineBoxes)->Apply(orvex::bench::Measure<500, 3>);

// A 640 x 480 frame of six printed words (two lines of three) on clutter,
// and the engine loaded from a database of the classifier's trees, the
// detector's network and a word list holding the six words.
const ByteImage& SixWordFrame()
{
    static const ByteImage frame =
        LinesOnGround({{u"coffee shop open", 34, 60, 120}, {u"fresh bread daily", 34, 60, 260}}, 177u, 0);
    return frame;
}

// Builds one database from three sources and loads the engine from it. The engine is reached
// through static functions, so this object serves to make sure that the set-up has happened once;
// its field carries the last word count.
struct LoadedEngine
{
    int64_t words = 0;
    LoadedEngine()
    {
        // Copied into a local list because the detector's model and the word list are appended.
        // WrittenDatabase then sorts them into sections by their section field.
        std::vector<orvex::textdb::TrainedModel> models = Train(ClassifierTraining());
        models.push_back(DetectorModel());
        for (const orvex::textdb::TrainedModel& m :
             orvex::textdb::WordListModels({u"coffee", u"shop", u"open", u"fresh", u"bread", u"daily"}))
            models.push_back(m);
        const std::string path = WrittenDatabase(models, "text-engine-bench");
        const orvex::test::ProcessorCountScope count(1);
        // The order matters: the engine has to exist before a package is loaded into it, and the
        // short-circuit stops the load if creation fails. Both run while one processor is
        // reported.
        if (!VRIX::TextEngine::create() || !VRIX::loadPackage(StoragePath(path.c_str(), kStorageFull)))
            std::abort();
    }
};

LoadedEngine& TheEngine()
{
    static LoadedEngine engine;
    return engine;
}

void BM_EngineRecognize(benchmark::State& state)
{
    LoadedEngine& e = TheEngine();
    const ByteImage& frame = SixWordFrame();
    for (auto _ : state)
    {
        KitVector<VRIX::RecognizedWord>* words = VRIX::TextEngine::recognize(frame.pixels(), frame.width, frame.height,
                                                                              frame.stride);
        // The word list belongs to the caller until it is passed to releaseWords, so its size is
        // read before that call.
        e.words = static_cast<int64_t>(words->size());
        VRIX::TextEngine::releaseWords(words);
    }
    state.counters["words"] = static_cast<double>(e.words);
}
BENCHMARK(BM_EngineRecognize)->Apply(orvex::bench::Measure<500, 3>);

void BM_EngineDetectOnly(benchmark::State& state)
{
    // The result is dropped; the call is needed for its effect. Without it, running this benchmark
    // on its own would ask for a detector before the engine was created.
    TheEngine();
    const ByteImage& frame = SixWordFrame();
    for (auto _ : state)
    {
        KitVector<TextLineGroup*> groups;
        VRIX::TextEngine::detector()->detect(frame, groups);
        DestroyGroups(groups);
    }
}
BENCHMARK(BM_EngineDetectOnly)->Apply(orvex::bench::Measure<500, 3>);

// A lattice of ten cells in a chain, each with three candidates, searched
// against the 10,000-word dictionary; the lattice is built again (not
// timed) before each search.
struct SearchedLattice
{
    std::unique_ptr<VRIX::WordRecognizer> words{VRIX::WordRecognizer::create()};
    SearchedLattice()
    {
        const std::vector<uint8_t> bytes = orvex::textdb::WordDecoderBytes(TheDictionary().words);
        if (!words->load(bytes.data(), bytes.size(), "words"))
            std::abort();
    }
    VRIX::CutNode* build()
    {
        // Cells and nodes are cleared for the whole process, not for one lattice. A start node
        // from an earlier build, also one of PathLattice, must not be used after this point.
        VRIX::SegmentCell::destroyAll();
        VRIX::CutNode::destroyAll();
        const std::u16string& target = TheDictionary().words[4321];
        VRIX::CutNode* start = VRIX::CutNode::create();
        VRIX::CutNode* node = start;
        for (int i = 0; i < 10; ++i)
        {
            VRIX::SegmentCell* cell = VRIX::SegmentCell::create(8);
            // Words are 3 to 10 letters long, so a target shorter than the ten cells is filled up
            // with e. The index is compared before the string is read.
            const char16_t c = i < static_cast<int>(target.size()) ? target[static_cast<size_t>(i)] : u'e';
            cell->candidates.add(c, 1, 0.5f);
            // The two rival letters lie 1 and 7 places further on and wrap within a to z: for t,
            // number 19, they are u and, as (19 + 7) % 26 = 0, a. The steps differ, so a cell's
            // three candidates are three different letters, with the target's letter at the score
            // of 0.5.
            cell->candidates.add(static_cast<char16_t>(u'a' + (c - u'a' + 1) % 26), 1, 1.5f);
            cell->candidates.add(static_cast<char16_t>(u'a' + (c - u'a' + 7) % 26), 1, 2.5f);
            VRIX::CutNode* to = VRIX::CutNode::create();
            // The node reached here is the start of the next cell, which makes a chain of eleven
            // nodes with a single way through it.
            VRIX::SegmentCell::link(*cell, node, to);
            node = to;
        }
        return start;
    }
};

SearchedLattice& TheSearchedLattice()
{
    static SearchedLattice lattice;
    return lattice;
}

void SearchLattice(benchmark::State& state, bool skips)
{
    SearchedLattice& l = TheSearchedLattice();
    for (auto _ : state)
    {
        // Building the lattice is left out of the time. Pausing has a cost of its own, but both
        // searches go through this function and carry it alike.
        state.PauseTiming();
        VRIX::CutNode* start = l.build();
        // Reset with the new lattice, so that the best score of the previous pass does not
        // influence this search.
        l.words->bestScore = 1.0e10f;
        state.ResumeTiming();
        if (skips)
            l.words->searchWithSkips(start);
        else
            l.words->search(start);
    }
}

void BM_SearchWithSkips(benchmark::State& state)
{
    SearchLattice(state, true);
}
BENCHMARK(BM_SearchWithSkips)->Apply(orvex::bench::Measure<500, 3>);

void BM_PlainSearch(benchmark::State& state)
{
    SearchLattice(state, false);
}
BENCHMARK(BM_PlainSearch)->Apply(orvex::bench::Measure<500, 3>);

// The ten best paths of a lattice of 20 cuts: two cells between
// neighbouring cuts (2^20 paths), or one.
struct PathLattice
{
    std::unique_ptr<VRIX::WordRecognizer> words{VRIX::WordRecognizer::create()};
    // Fixed seeding inside build makes the scores the same whenever a lattice is built with the
    // same number of cells per cut.
    VRIX::CutNode* build(int cellsPerCut)
    {
        VRIX::SegmentCell::destroyAll();
        VRIX::CutNode::destroyAll();
        VRIX::CutNode* start = VRIX::CutNode::create();
        VRIX::CutNode* node = start;
        uint32_t seed = 20;
        for (int i = 0; i < 20; ++i)
        {
            VRIX::CutNode* to = VRIX::CutNode::create();
            for (int c = 0; c < cellsPerCut; ++c)
            {
                VRIX::SegmentCell* cell = VRIX::SegmentCell::create(8);
                seed = seed * 1664525u + 1013904223u;
                // The top eight bits divided by 64 give scores from 0 to about 3.98 in steps of
                // 1/64, so paths differ in their sums and the ten best have to be selected.
                cell->candidates.score = static_cast<float>(seed >> 24) / 64.0f;
                cell->candidates.add(u'a', 1, 1.0f);
                // With two cells per cut, both are linked between the same pair of nodes. That
                // doubles the paths at each of the 20 steps, up to 1,048,576, while the number of
                // cells only goes from 20 to 40.
                VRIX::SegmentCell::link(*cell, node, to);
            }
            node = to;
        }
        return start;
    }
};

void EnumeratePaths(benchmark::State& state, int cellsPerCut)
{
    PathLattice l;
    // Built once, before the loop, and enumerated again in each pass. Only the path and the list
    // of best words are new each time, as they collect the results.
    VRIX::CutNode* start = l.build(cellsPerCut);
    uint64_t kept = 0;
    for (auto _ : state)
    {
        VRIX::KitVector<VRIX::SegmentCell*> path;
        VRIX::KitVector<VRIX::WordCandidate> best;
        l.words->enumeratePaths(0, start, path, best);
        kept = best.size();
    }
    state.counters["paths"] = static_cast<double>(kept);
    // Clears the registries for the benchmarks that follow. The start node is gone after this and
    // is not used again.
    VRIX::SegmentCell::destroyAll();
    VRIX::CutNode::destroyAll();
}

void BM_EnumerateTwoCellsPerCut(benchmark::State& state)
{
    EnumeratePaths(state, 2);
}
BENCHMARK(BM_EnumerateTwoCellsPerCut)->Apply(orvex::bench::Measure<500, 3>);

void BM_EnumerateOneCellPerCut(benchmark::State& state)
{
    EnumeratePaths(state, 1);
}
BENCHMARK(BM_EnumerateOneCellPerCut)->Apply(orvex::bench::Measure<500, 3>);

// ---- the filter list's word set, the confusion table, polygon overlap

// 10,000 distinct lower-case words; with colliding set, every one in
// bucket 0 of 1009 under the unseeded hash.
std::vector<std::u16string> FilterWords(bool colliding)
{
    // The two kinds of list have their own fixed seeds, so a list is the same on each call.
    // BM_UnorderedSetWords relies on this to work on the same words as BM_WordSetRandomWords.
    std::mt19937 random(colliding ? 11 : 5);
    std::set<std::u16string> seen;
    std::vector<std::u16string> words;
    while (words.size() < 10000)
    {
        std::u16string word(4 + random() % 7, u'a');
        for (char16_t& unit : word)
            unit = static_cast<char16_t>(u'a' + random() % 26);
        VRIX::KitWideString wide;
        wide.assignUnits(word.data(), word.size());
        // About one random word in 1009 passes this test, so collecting 10,000 takes roughly ten
        // million draws. The callers keep the result in a static for that reason.
        if (colliding && static_cast<uint32_t>(wide.hash()) % 1009 != 0)
            continue;
        // The set only filters duplicates. The words are kept in the order they were drawn, so
        // they are not inserted in sorted order later.
        if (seen.insert(word).second)
            words.push_back(word);
    }
    return words;
}

std::vector<VRIX::KitWideString> Wide(const std::vector<std::u16string>& words)
{
    std::vector<VRIX::KitWideString> wide(words.size());
    for (size_t i = 0; i < words.size(); ++i)
        wide[i].assignUnits(words[i].data(), words[i].size());
    return wide;
}

void InsertAndFindInWordSet(benchmark::State& state, const std::vector<VRIX::KitWideString>& words)
{
    for (auto _ : state)
    {
        // A new set in each pass, so the insertions start from empty and its growth and release
        // are timed too, as in the std::unordered_set benchmark. The constant as third argument
        // keeps the passes alike.
        VRIX::WordSet set(0, true, 0x5EED1234u);
        for (const VRIX::KitWideString& word : words)
            set.insert(word);
        // All the words were inserted just before, so only successful searches are measured and
        // the expected count is 10,000.
        uint64_t found = 0;
        for (const VRIX::KitWideString& word : words)
            found += set.find(word) != nullptr ? 1 : 0;
        orvex::bench::KeepValue(found);
    }
}

void BM_WordSetRandomWords(benchmark::State& state)
{
    static const std::vector<VRIX::KitWideString> words = Wide(FilterWords(false));
    InsertAndFindInWordSet(state, words);
}
BENCHMARK(BM_WordSetRandomWords)->Apply(orvex::bench::Measure<300, 3>);

void BM_WordSetCollidingWords(benchmark::State& state)
{
    static const std::vector<VRIX::KitWideString> words = Wide(FilterWords(true));
    InsertAndFindInWordSet(state, words);
}
BENCHMARK(BM_WordSetCollidingWords)->Apply(orvex::bench::Measure<300, 3>);

void BM_UnorderedSetWords(benchmark::State& state)
{
    static const std::vector<std::u16string> words = FilterWords(false);
    for (auto _ : state)
    {
        std::unordered_set<std::u16string> set;
        for (const std::u16string& word : words)
            set.insert(word);
        uint64_t found = 0;
        for (const std::u16string& word : words)
            found += set.count(word);
        orvex::bench::KeepValue(found);
    }
}
BENCHMARK(BM_UnorderedSetWords)->Apply(orvex::bench::Measure<300, 3>);

// 100,000 lookups of (character, alternative) pairs, half of them present.
std::vector<std::pair<uint16_t, uint16_t>> ConfusionQueries()
{
    VRIX::CharConfusionTable& table = VRIX::CharConfusionTable::instance();
    // The table's own pairs, flattened. The list must not be empty, because its size is used as a
    // divisor below.
    std::vector<std::pair<uint16_t, uint16_t>> present;
    for (const VRIX::CharConfusionTable::Entry& entry : table.entries())
        for (const VRIX::CharConfusionTable::Alternative& a : entry.alternatives)
            present.emplace_back(entry.code, a.code);
    std::mt19937 random(3);
    std::vector<std::pair<uint16_t, uint16_t>> queries;
    // Even positions take a pair from the table and odd ones two random letters from a to z. A
    // random pair may happen to be in the table as well, so at least half of the lookups succeed.
    for (int i = 0; i < 100000; ++i)
        queries.push_back(i % 2 == 0 ? present[random() % present.size()]
                                     : std::pair<uint16_t, uint16_t>(u'a' + random() % 26, u'a' + random() % 26));
    return queries;
}

void BM_ConfusionTableLookups(benchmark::State& state)
{
    static const std::vector<std::pair<uint16_t, uint16_t>> queries = ConfusionQueries();
    const VRIX::CharConfusionTable& table = VRIX::CharConfusionTable::instance();
    for (auto _ : state)
    {
        float sum = 0;
        for (const auto& [key, alternative] : queries)
        {
            // The cost is added only when costOf reports a hit, so a missing pair leaves the sum
            // unchanged, as it does in the sorted array version.
            float cost = 0;
            if (table.costOf(key, alternative, cost))
                sum += cost;
        }
        orvex::bench::KeepValue(sum);
    }
}
BENCHMARK(BM_ConfusionTableLookups)->Apply(orvex::bench::Measure<300, 3>);

void BM_SortedPairLookups(benchmark::State& state)
{
    static const std::vector<std::pair<uint16_t, uint16_t>> queries = ConfusionQueries();
    static const std::vector<std::pair<uint32_t, float>> pairs = [] {
        std::vector<std::pair<uint32_t, float>> made;
        for (const VRIX::CharConfusionTable::Entry& entry : VRIX::CharConfusionTable::instance().entries())
            for (const VRIX::CharConfusionTable::Alternative& a : entry.alternatives)
                made.emplace_back((uint32_t(entry.code) << 16) | a.code, a.extra);
        return made;
    }();
    for (auto _ : state)
    {
        float sum = 0;
        for (const auto& [key, alternative] : queries)
        {
            const uint32_t wanted = (uint32_t(key) << 16) | alternative;
            const auto at = std::lower_bound(pairs.begin(), pairs.end(), wanted,
                                             [](const std::pair<uint32_t, float>& p, uint32_t v) { return p.first < v; });
            // lower_bound returns the first key that is not smaller than the wanted one, which may
            // be the end or a different key. The end has to be tested before the key is read.
            if (at != pairs.end() && at->first == wanted)
                sum += at->second;
        }
        orvex::bench::KeepValue(sum);
    }
}
BENCHMARK(BM_SortedPairLookups)->Apply(orvex::bench::Measure<300, 3>);

// Two word boxes, a little rotated against each other, half overlapping.
struct QuadPair
{
    VRIX::ConvexPolygon a, b;
    QuadPair()
    {
        // Naming std::pair in the first element gives the list its element type, and the other
        // braces convert to it. The corner order gives a positive shoelace sum, 6004 for this box
        // and so an area of 3002, which fits the flag set below.
        for (const auto& [x, y] : {std::pair{100.0f, 50.0f}, {200.0f, 52.0f}, {199.0f, 82.0f}, {99.0f, 80.0f}})
            a.points.pushBack(VRIX::Vec2F{{x, y}});
        for (const auto& [x, y] : {std::pair{150.0f, 60.0f}, {260.0f, 61.0f}, {259.0f, 95.0f}, {149.0f, 94.0f}})
            b.points.pushBack(VRIX::Vec2F{{x, y}});
        a.counterClockwise = b.counterClockwise = true;
    }
};

void BM_ConvexOverlapOfQuads(benchmark::State& state)
{
    const QuadPair quads;
    for (auto _ : state)
        orvex::bench::KeepValue(VRIX::ConvexPolygonOverlapArea(quads.a, quads.b));
}
BENCHMARK(BM_ConvexOverlapOfQuads)->Apply(orvex::bench::Measure<300, 3>);

// The peer: a clipped by each edge of b (Sutherland-Hodgman), in doubles.
void BM_ClipOverlapOfQuads(benchmark::State& state)
{
    const QuadPair quads;
    for (auto _ : state)
    {
        // Cutting a convex polygon by one line adds at most one corner, so four cuts of a
        // quadrilateral give at most 8. The limit of 16 leaves room, and the tests on m guard the
        // arrays.
        double subject[16][2], output[16][2];
        int32_t n = 4;
        for (int32_t i = 0; i < 4; ++i)
            subject[i][0] = quads.a.points[i].data[0], subject[i][1] = quads.a.points[i].data[1];
        for (int32_t e = 0; e < 4 && n > 0; ++e)
        {
            const VRIX::Vec2F p = quads.b.points[e], q = quads.b.points[(e + 1) % 4];
            // The cross product of the edge p-q with the vector p-s; zero or more counts as
            // inside, which holds for corners in the order QuadPair uses. For b's first edge,
            // (150, 60) to (260, 61), the corner (200, 52) gives 110 * -8 - 1 * 50 = -930,
            // outside, and (199, 82) gives 2371, inside.
            auto side = [&](const double* s) {
                return (double(q.data[0]) - p.data[0]) * (s[1] - p.data[1]) - (double(q.data[1]) - p.data[1]) * (s[0] - p.data[0]);
            };
            int32_t m = 0;
            for (int32_t i = 0; i < n; ++i)
            {
                const double* s = subject[i];
                const double* t = subject[(i + 1) % n];
                const double ds = side(s), dt = side(t);
                if (ds >= 0 && m < 16)
                    output[m][0] = s[0], output[m][1] = s[1], ++m;
                if ((ds >= 0) != (dt >= 0) && m < 16)
                {
                    // The signs differ in this branch, so the divisor cannot be zero. With -930
                    // and 2371, k is 930 / 3301, about 0.28, and the crossing lies near (199.72,
                    // 60.45). A corner exactly on the edge followed by an outside one gives k = 0
                    // and is written twice, which adds no area.
                    const double k = ds / (ds - dt);
                    output[m][0] = s[0] + k * (t[0] - s[0]), output[m][1] = s[1] + k * (t[1] - s[1]), ++m;
                }
            }
            n = m;
            // The clipped polygon becomes the input for the next edge. With no corners left
            // nothing is copied, the outer loop ends and the sum below stays 0.
            std::memcpy(subject, output, sizeof(double) * 2 * static_cast<size_t>(m));
        }
        double twice = 0;
        // The shoelace sum, which is twice the area. The value is kept as it is, without halving.
        for (int32_t i = 0; i < n; ++i)
            twice += subject[i][0] * subject[(i + 1) % n][1] - subject[(i + 1) % n][0] * subject[i][1];
        orvex::bench::KeepValue(twice);
    }
}
BENCHMARK(BM_ClipOverlapOfQuads)->Apply(orvex::bench::Measure<300, 3>);

// A target names the measured benchmark, its yardstick and the largest allowed time ratio. The
// names are strings, so renaming a benchmark function means changing them here too.
ORVEX_BENCH_TARGET_WITHIN("BM_WordSetRandomWords", "BM_UnorderedSetWords", 2.0);
// The yardstick here is itself measured in the target above, so the two limits multiply: colliding
// words may take up to 1.5 * 2 = 3 times as long as std::unordered_set takes for random ones.
ORVEX_BENCH_TARGET_WITHIN("BM_WordSetCollidingWords", "BM_WordSetRandomWords", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_ConfusionTableLookups", "BM_SortedPairLookups", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_ConvexOverlapOfQuads", "BM_ClipOverlapOfQuads", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_EngineRecognize", "BM_EngineDetectOnly", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_SearchWithSkips", "BM_PlainSearch", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_EnumerateTwoCellsPerCut", "BM_EnumerateOneCellPerCut", 5.0);
// Reading a line may cost half as much again as classifying its given boxes, so splitting, joining
// and searching have to fit into that half.
ORVEX_BENCH_TARGET_WITHIN("BM_ReadLine", "BM_ClassifyLineBoxes", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_LexiconLookup", "BM_SetLookup", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_LexiconAddWords", "BM_CopyLexiconArrays", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_TextDetectorDetect", "BM_ExtractorDetect", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_ClassifyLine", "BM_PrepareLine", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_ClassifyCell", "BM_CellFeatures", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_MserOneThread", "BM_UnionFindLabelling", 8.0);
// A limit below 1 demands a gain: two threads may take 70 % of the one-thread time at most.
// Together with the target above, that is 5.6 times the union-find labelling.
ORVEX_BENCH_TARGET_WITHIN("BM_MserTwoThreads", "BM_MserOneThread", 0.7);
ORVEX_BENCH_TARGET_WITHIN("BM_BinarizeTextLine", "BM_EdgeImage", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_LoadDatabase", "BM_ReadDatabaseEntries", 1.5);
}
