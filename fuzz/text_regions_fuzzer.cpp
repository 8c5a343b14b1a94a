/*
 * Runs the region and line detection stages twice on one small image, once per processor count,
 * and traps when the results differ. Extract, Detect and DetectLines each build their own engine
 * under a ProcessorCountScope, check what it returns, free it and hand back a plain summary that
 * the entry point compares. The verifier models and the network bytes are built on first use and
 * shared by later inputs. Line binarisation comes last and is checked by itself, for its margin
 * and its mask values.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/TextClassification/MserEngine.h"
#include "Tracking/TextClassification/MserRegionExtractor.h"
#include "Tracking/TextClassification/TextVerifiers.h"
#include "Tracking/TextDetection/Engine/LineBinarisation.h"
#include "Tracking/TextDetection/Detector/TextDetector.h"
#include "Tracking/TextDetection/Engine/TextBlock.h"
#include "Tracking/TextDetection/Engine/WindowClassifier.h"
#include "tests/support/ProcessorCount.h"
#include "tests/support/VerifierTables.h"

// A grey image whose size (first two bytes, 1-160 each) and pixels (the rest,
// repeated) come from the input: the flood's regions of both polarities on
// one thread and on two (which must agree), the region extractor's
// selection and evaluation with a region verifier model of the harness's
// own (one processor and two), both character-level tests over the dark
// regions found, then a 54-row line of the same pixels binarised with a
// region mask of its darker half. Last the whole detector stage (grouping,
// fitting, line workers, classifier with a fixed network of the harness's
// own, the built-in verifiers, words) on one processor and two, which must
// give the same records.
namespace
{
// Keeps the float tables beside the models viewed from them, so both live equally long. The tables
// are filled in the initialiser list, before the constructor body passes their data to view.
struct VerifierModelSet
{
    std::vector<float> regionTable, longTable, shortTable, gradientTable;
    VRIX::VerifierModel region, groupLong, groupShort, gradient;
    VerifierModelSet();
};

// Both lists are split by polarity: sizes has one half for each, and coordinates holds x, y pairs
// in two equal blocks. The counts stay zero when no engine could be made.
struct Regions
{
    int32_t counts[2] = {0, 0};
    std::vector<int32_t> sizes, coordinates;
};

// A model table of D features (means 0.2 for A, 0.6 for B).
std::vector<float> Table(int D, int M)
{
    return orvex::test::VerifierTable(D, M, 0.01f, 0.2f, 0.6f);
}

const VerifierModelSet& Models()
{
    static const VerifierModelSet models;
    return models;
}

size_t Detect(const VRIX::ByteImage& image, int processors)
{
    // Declared outside the scope so that the extractor outlives the temporary processor count,
    // which it takes on construction; the check below confirms that.
    std::unique_ptr<VRIX::MserRegionExtractor> made;
    {
        const orvex::test::ProcessorCountScope count(processors);
        made = std::make_unique<VRIX::MserRegionExtractor>(Models().region);
    }
    VRIX::MserRegionExtractor& extractor = *made;
    if (extractor.processorCount != processors)
        __builtin_trap();
    extractor.configure(image.width, image.height);
    VRIX::KitVector<VRIX::TextRegion*> dark, bright;
    extractor.detect(image, dark, bright);
    VRIX::TextList<VRIX::TextRegion> line;
    for (VRIX::TextRegion* r : dark)
    {
        // A region's area must equal its number of stored pixels, and the dark list may hold
        // polarity 1 only, the bright list polarity 0 only.
        if (r->pixels.size() != static_cast<uint64_t>(r->area) || r->polarity != 1)
            __builtin_trap();
        line.pushBack(r);
    }
    for (VRIX::TextRegion* r : bright)
        if (r->polarity != 0)
            __builtin_trap();
    VRIX::CharLevelVerifier* verifier =
        VRIX::CharLevelVerifier::create(Models().groupLong, Models().groupShort, Models().gradient);
    float score = 0;
    verifier->lineScore = 0.5f;
    verifier->checkCharacters(line, score);
    VRIX::ByteImage lineImage;
    VRIX::ByteImage::create(lineImage, image.width, 48);
    verifier->checkFewCharacters(line, lineImage, score);
    VRIX::CharLevelVerifier::destroy(verifier);
    const size_t found = dark.size() + bright.size();
    // The list holds the same pointers as dark, so it is emptied before those regions are deleted.
    // Both region lists belong to this function after detect.
    line.clear();
    for (VRIX::TextRegion* r : dark)
        delete r;
    for (VRIX::TextRegion* r : bright)
        delete r;
    return found;
}

Regions Extract(const std::vector<uint8_t>& image, int32_t w, int32_t h, int processors)
{
    VRIX::MserEngine* engine = nullptr;
    Regions out;
    bool made = false;
    {
        const orvex::test::ProcessorCountScope count(processors);
        // The largest size passed is three tenths of the image, rounded to nearest: 100 x 100
        // gives 3000.
        made = VRIX::MserEngine::create(w, h, 3, 8, static_cast<int32_t>(w * h * 0.3f + 0.5), &engine, 0.35f, 0.03f);
    }
    if (!made)
        return out;
    // Capacity counts points per polarity. Two polarities with two integers a point make the
    // coordinate buffer 4 * capacity long, which is 3,072,000 integers for a 160 x 160 image.
    const int32_t maxRegions = 2000, capacity = 30 * w * h;
    std::vector<int32_t> variation(2 * maxRegions), polarity(2 * maxRegions), ids(2 * maxRegions),
        counters(2 * maxRegions);
    out.sizes.resize(2 * maxRegions);
    out.coordinates.resize(4 * static_cast<size_t>(capacity));
    VRIX::MserEngine::extract(engine, image.data(), w, h, w, maxRegions, out.counts, out.sizes.data(),
                              out.coordinates.data(), capacity, variation.data(), polarity.data(), ids.data(),
                              counters.data());
    VRIX::MserEngine::destroy(engine);
    for (int p = 0; p < 2; ++p)
    {
        int64_t total = 0;
        for (int32_t r = 0; r < out.counts[p]; ++r)
        {
            // Sizes of the second polarity start at maxRegions, so its first region is entry 2000
            // however few the first polarity has.
            const int32_t size = out.sizes[p * maxRegions + r];
            if (size <= 8 || size >= w * h)
                __builtin_trap();
            // Regions lie back to back within their polarity's block, and total counts the points
            // already passed. After a first region of 9 points the second starts 18 integers into
            // the block.
            const int32_t* xy = out.coordinates.data() + p * 2ll * capacity + 2 * total;
            for (int32_t i = 0; i < size; ++i)
                if (xy[2 * i] < 0 || xy[2 * i] >= w || xy[2 * i + 1] < 0 || xy[2 * i + 1] >= h)
                    __builtin_trap();
            total += size;
        }
    }
    return out;
}
}

// A 24-16-2 network with fixed small weights: outputs inside (0, 1), so
// lines reach the verifiers.
std::vector<uint8_t> NetworkModel()
{
    // The order of the values is the layout the loader reads: two runs of 24, then 16 rows of 24 +
    // 1 and 2 rows of 16 + 1. That is 482 floats, or 1944 bytes with the 16-byte header.
    std::vector<float> values;
    for (int i = 0; i < 24; ++i)
        values.push_back(0.1f * static_cast<float>(i % 5));
    for (int i = 0; i < 24; ++i)
        values.push_back(1.0f);
    for (int i = 0; i < 16 * 25 + 2 * 17; ++i)
        values.push_back(0.05f * static_cast<float>(i % 7) - 0.1f);
    const int32_t header[4] = {3, 24, 16, 2};
    std::vector<uint8_t> bytes(sizeof header + values.size() * sizeof(float));
    std::memcpy(bytes.data(), header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, values.data(), values.size() * sizeof(float));
    return bytes;
}

// Flattens the groups into integers that compare with !=. A record is the line count, then eight
// quad values and a box count for each line, so a group of two lines gives 19 integers.
std::vector<std::vector<int32_t>> DetectLines(const VRIX::ByteImage& image, int processors)
{
    static const std::vector<uint8_t> model = NetworkModel();
    std::unique_ptr<VRIX::TextDetector> detector;
    {
        // Creation and configure both have to happen inside this scope, since each fixes a
        // processor count.
        const orvex::test::ProcessorCountScope count(processors);
        detector.reset(VRIX::TextDetector::create());
        // The flood engine takes the count when the frame size makes it.
        detector->extractor->configure(image.width, image.height);
    }
    if (detector->processorCount != processors || !detector->load(model.data(), model.size(), "td"))
        __builtin_trap();
    VRIX::KitVector<VRIX::TextLineGroup*> groups;
    const int32_t n = detector->detect(image, groups);
    std::vector<std::vector<int32_t>> out;
    for (const VRIX::TextLineGroup* group : groups)
    {
        // The braces make a list of one element; parentheses would make that many zeros instead.
        std::vector<int32_t> record{static_cast<int32_t>(group->lines.size())};
        for (const VRIX::TextLine* line : group->lines)
        {
            if (line->textMask.height != 48 || line->charBoxes.empty())
                __builtin_trap();
            record.insert(record.end(), line->quad, line->quad + 8);
            record.push_back(static_cast<int32_t>(line->charBoxes.size()));
        }
        out.push_back(record);
    }
    if (static_cast<uint64_t>(n) != groups.size())
        __builtin_trap();
    // The records hold copies of the numbers, so they stay valid after the groups are gone.
    VRIX::DestroyGroups(groups);
    return out;
}

VerifierModelSet::VerifierModelSet()
    : regionTable(Table(8, 1)), longTable(Table(22, 5)), shortTable(Table(21, 4)), gradientTable(Table(96, 36))
{
    if (!VRIX::VerifierModel::view(regionTable.data(), regionTable.size(), region) ||
        !VRIX::VerifierModel::view(longTable.data(), longTable.size(), groupLong) ||
        !VRIX::VerifierModel::view(shortTable.data(), shortTable.size(), groupShort) ||
        !VRIX::VerifierModel::view(gradientTable.data(), gradientTable.size(), gradient))
        __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    // Two size bytes and at least one pixel byte are needed; otherwise size - 2 below would be a
    // zero or wrapped divisor.
    if (size < 3)
        return 0;
    // The remainder keeps both sides in 1..160: a byte of 159 gives 160, and 160 gives 1 again.
    const int32_t w = 1 + data[0] % 160, h = 1 + data[1] % 160;
    std::vector<uint8_t> image(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = data[2 + i % (size - 2)];
    const Regions one = Extract(image, w, h, 1), two = Extract(image, w, h, 2);
    // Only the counts are compared; sizes and coordinates were checked inside Extract for each
    // run.
    if (one.counts[0] != two.counts[0] || one.counts[1] != two.counts[1])
        __builtin_trap();
    ByteImage frame;
    if (ByteImage::create(frame, w, h))
    {
        // Copied row by row because the frame's rows may be further apart than w bytes.
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(frame.row(y), image.data() + static_cast<size_t>(y) * w, static_cast<size_t>(w));
        if (Detect(frame, 1) != Detect(frame, 2))
            __builtin_trap();
        if (DetectLines(frame, 1) != DetectLines(frame, 2))
            __builtin_trap();
    }

    ByteImage grey;
    TextBlock block;
    // Must come before the buffers are made, because destroy at the end runs even if a create
    // fails.
    TextBlock::init(block);
    block.polarity = data[0] & 1;
    block.meanStrokeRatio = 0.1f;
    if (ByteImage::create(grey, w, 54) && ByteImage::create(block.regionMask, w, 54))
    {
        for (int32_t y = 0; y < 54; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                // Rows wrap around the image at the same width, so columns stay aligned: with h =
                // 20, row 20 repeats row 0.
                grey.row(y)[x] = image[(static_cast<size_t>(y) * w + x) % image.size()];
                block.regionMask.row(y)[x] = grey.row(y)[x] < 128 ? 255 : 0;
            }
        const int32_t margin = BinarizeTextLine(grey, block, 10 + data[1] % 40, 3, 0);
        if (margin < -3 || margin > 54)
            __builtin_trap();
        // The resulting mask must be strictly two-valued, 0 or 255, with no grey in between.
        for (int32_t y = 0; y < block.textMask.height; ++y)
            for (int32_t x = 0; x < block.textMask.width; ++x)
                if (block.textMask.row(y)[x] != 0 && block.textMask.row(y)[x] != 255)
                    __builtin_trap();
    }
    TextBlock::destroy(block);
    return 0;
}
