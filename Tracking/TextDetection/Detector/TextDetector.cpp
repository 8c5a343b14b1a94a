// The detection pipeline: regions, blocks, lines, rectification,
// verification and words.
#include "Tracking/TextDetection/Detector/TextDetector.h"

#include <algorithm>
#include <new>

#include "Tracking/TextClassification/LineNormalizeWorker.h"
#include "Tracking/TextClassification/MserEngine.h"
#include "Tracking/TextClassification/MserRegionExtractor.h"
#include "Tracking/TextDetection/Engine/TextGrouping.h"
#include "Tracking/TextDetection/Engine/WindowClassifier.h"
#include "Tracking/TextDetection/Engine/WordSplitting.h"
#include "Tracking/TextModels/BuiltInTextModels.h"

namespace VRIX
{
namespace
{
// The list owns its regions: TextRegion::clear runs on each before its delete, and the emptied
// list keeps no stale pointers.
void DestroyRegionList(KitVector<TextRegion*>& regions)
{
    for (TextRegion* r : regions)
    {
        TextRegion::clear(*r);
        delete r;
    }
    regions.clear();
}

void AppendLine(TextLineGroup& group, const TextBlock& block)
{
    auto* line = new TextLine();
    TextLine::fromBlock(*line, block);
    group.lines.pushBack(line);
}
}

TextLineGroup::~TextLineGroup()
{
    for (TextLine* line : lines)
    {
        TextLine::destroy(*line);
        delete line;
    }
}

void DestroyGroups(KitVector<TextLineGroup*>& groups)
{
    for (TextLineGroup* group : groups)
        delete group;
    groups.clear();
}

// The private constructor makes this the one way to get a detector, so load and detect use the
// helpers without null tests. The classifier gets its network later, through load.
TextDetector* TextDetector::create()
{
    auto* detector = new (std::nothrow) TextDetector();
    if (detector == nullptr)
        return nullptr;
    detector->extractor = new MserRegionExtractor(BuiltInTextModels::region());
    detector->windowClassifier = new TextWindowClassifier();
    detector->charVerifier = CharLevelVerifier::create(BuiltInTextModels::groupLong(), BuiltInTextModels::groupShort(),
                                                       BuiltInTextModels::gradient());
    detector->processorCount = TextProcessorCount();
    return detector;
}

TextDetector::~TextDetector()
{
    delete windowClassifier;
    windowClassifier = nullptr;
    if (charVerifier != nullptr)
        CharLevelVerifier::destroy(charVerifier);
    charVerifier = nullptr;
    delete extractor;
    extractor = nullptr;
}

bool TextDetector::load(const void* data, uint64_t size, const char* name)
{
    (void)name;
    return windowClassifier->load(data, size);
}

bool TextDetector::unload()
{
    return windowClassifier->unload();
}

int32_t TextDetector::detect(const ByteImage& image, KitVector<TextLineGroup*>& groups)
{
    // The size is set and groups cleared before the empty test, so an empty image returns 0 with
    // no results of the previous frame left.
    imageWidth = image.width;
    imageHeight = image.height;
    DestroyGroups(groups);
    if (image.empty())
        return 0;
    KitVector<TextRegion*> dark, bright;
    extractor->configure(imageWidth, imageHeight);
    extractor->detect(image, dark, bright);
    RowBands::assign(imageWidth, imageHeight, dark);
    RowBands::assign(imageWidth, imageHeight, bright);
    TextBlockList blocks;
    TextBlockBuilder::group(dark, blocks);
    TextBlockBuilder::group(bright, blocks);
    TextBlockFitter::fitAll(imageWidth, blocks);
    TextBlockFitter::extendAll(blocks, dark, bright);
    // Heights are judged after fitting and extension: 6 is dropped, 7 stays. Blocks are only
    // marked here and left to the sweep, so the walk never stands on a removed node.
    for (auto* node = blocks.first(); node != blocks.end(); node = node->next)
        if (TextBlock::leftHeight(*node->item) < 7)
            node->item->valid = 0;
    SweepInvalidBlocks(blocks);
    TextBlockFitter::removeContained(blocks);
    runBlockJobs(image, blocks);
    verifyBlocks(blocks);
    buildOutput(blocks, groups);
    DestroyBlocks(blocks);
    DestroyRegionList(dark);
    DestroyRegionList(bright);
    return static_cast<int32_t>(groups.size());
}

// Runs one TextLineNormalizeWorker for each block, on threads when processorCount is at least 2,
// otherwise one after another on the calling thread. The workers share the local copy by pointer,
// so each started one must be joined before this returns.
void TextDetector::runBlockJobs(const ByteImage& image, TextBlockList& blocks)
{
    ByteImage copy(image);
    if (copy.empty())
        return;
    // 0 marks pixels outside the source in the rectified images.
    for (int32_t y = 0; y < copy.height; ++y)
        for (uint8_t* p = copy.row(y); p != copy.row(y) + copy.width; ++p)
            *p = *p == 0 ? 1 : *p;
    KitVector<TextLineNormalizeWorker*> jobs;
    // 1 started, 2 started and joined.
    KitVector<uint8_t> started;
    // At most processorCount lines at a time (a frame's line count comes
    // from the image): the oldest running worker is joined first, so the
    // joins still come in creation order.
    uint64_t oldest = 0;
    int64_t running = 0;
    for (auto* node = blocks.first(); node != blocks.end(); node = node->next)
    {
        // With processorCount 4 and four threads running, the fifth block waits here until the
        // oldest is joined. Entries of 0 ran on this thread and are stepped over. Since running
        // counts the entries still at 1, oldest meets one before it passes the end of started.
        for (; processorCount >= 2 && running >= processorCount; ++oldest)
            if (started[oldest] == 1)
            {
                jobs[oldest]->join();
                started[oldest] = 2;
                --running;
            }
        auto* job = new TextLineNormalizeWorker(node->item, &copy);
        jobs.pushBack(job);
        // A thread that cannot be had runs its job here.
        const bool threaded = processorCount >= 2 && job->start();
        if (!threaded)
            job->run();
        started.pushBack(threaded ? 1 : 0);
        running += threaded ? 1 : 0;
    }
    for (uint64_t i = 0; i < jobs.size(); ++i)
    {
        // Entries of 2 were joined above and must not be joined again; a worker is deleted only
        // after its thread has been joined.
        if (started[i] == 1)
            jobs[i]->join();
        delete jobs[i];
    }
}

void TextDetector::verifyBlocks(TextBlockList& blocks)
{
    for (auto* node = blocks.first(); node != blocks.end(); node = node->next)
    {
        TextBlock& B = *node->item;
        const int32_t found = TextBlock::findCharacters(B, true);
        // A block without characters skips both checks and keeps its valid flag.
        if (found == 0)
            continue;
        const uint64_t n = B.characters.count();
        float score = 0;
        const float threshold = n < 4 ? 0.03f : 0.05f;
        // This refusal is provisional: whenever the verifier runs below, its answer overwrites
        // valid. With fewer than four characters and a score of 0.03 or less the verifier is not
        // asked, and the classifier's answer stands.
        if (!windowClassifier->classify(B.textMask, threshold, score, 40))
            B.valid = 0;
        float verifierScore = 0;
        if (n < 4)
        {
            if (score > 0.03f)
            {
                const bool accepted = charVerifier->checkFewCharacters(B.characters, B.textMask, verifierScore);
                B.valid = accepted ? 1 : 0;
                if (accepted)
                    B.verifierScore = verifierScore;
            }
        }
        else
        {
            // The score is handed over through this field, as checkCharacters has no parameter for
            // it, so it is set before the call.
            charVerifier->lineScore = score;
            const bool accepted = charVerifier->checkCharacters(B.characters, verifierScore);
            B.valid = accepted ? 1 : 0;
            if (accepted)
                B.verifierScore = verifierScore;
        }
    }
    SweepInvalidBlocks(blocks);
    removeOverlapping(blocks);
}

void TextDetector::removeOverlapping(TextBlockList& blocks)
{
    for (auto* a = blocks.first(); a != blocks.end(); a = a->next)
        for (auto* b = a->next; b != blocks.end(); b = b->next)
        {
            TextBlock &A = *a->item, &B = *b->item;
            const TextLineGeometry &ga = A.geometry, &gb = B.geometry;
            const int64_t iw = std::min<int64_t>(static_cast<int64_t>(ga.rectX) + ga.rectWidth,
                                                 static_cast<int64_t>(gb.rectX) + gb.rectWidth) -
                               std::max(ga.rectX, gb.rectX);
            const int64_t ih = std::min<int64_t>(static_cast<int64_t>(ga.rectY) + ga.rectHeight,
                                                 static_cast<int64_t>(gb.rectY) + gb.rectHeight) -
                               std::max(ga.rectY, gb.rectY);
            if (iw < 0 || ih < 0)
                continue;
            // Both sides of the overlap gain 1, so rectangles that just touch still have an area.
            // Two 10 by 10 rectangles 4 apart in x overlap by 6 and 10, giving 7 * 11 = 77 against
            // 100, above the limit of 0.6.
            const double area = static_cast<double>(iw + 1) * static_cast<double>(ih + 1);
            const double areaA = static_cast<double>(ga.rectWidth) * ga.rectHeight;
            const double areaB = static_cast<double>(gb.rectWidth) * gb.rectHeight;
            // Covering enough of either rectangle suffices, so a small block inside a large one is
            // caught. The lower verifierScore loses, and on a tie the earlier block does. Marked
            // blocks stay in the list, and in the comparisons, until the sweep.
            if (area / areaA > 0.6 || area / areaB > 0.6)
                (A.verifierScore <= B.verifierScore ? A : B).valid = 0;
        }
    SweepInvalidBlocks(blocks);
}

void TextDetector::buildOutput(TextBlockList& blocks, KitVector<TextLineGroup*>& groups)
{
    // Words are inserted before their line: the walk reaches only blocks
    // that were there when it began.
    for (auto* node = blocks.first(); node != blocks.end(); node = node->next)
    {
        TextBlock& B = *node->item;
        TextLineRows::estimate(B.textMask, B.baseLine, B.xLine);
        TextBlockList words;
        WordSplitter::split(B, words);
        auto* group = new TextLineGroup();
        if (!words.empty())
        {
            // The words take the line's place in blocks, and the line is marked for the final
            // sweep. Words of height 6 or less also enter blocks but get no line record.
            B.valid = 0;
            for (auto* w = words.first(); w != words.end(); w = w->next)
            {
                blocks.insertBefore(node, w->item);
                if (w->item->geometry.rectHeight > 6)
                    AppendLine(*group, *w->item);
            }
            // The items now hang in blocks, which detect later passes to DestroyBlocks, so the
            // temporary list lets go of them here.
            words.clear();
        }
        else if (B.valid == 1 && B.geometry.rectHeight > 6)
            AppendLine(*group, B);
        // Pushed even without lines, so detect's count is one group for each block walked.
        groups.pushBack(group);
    }
    SweepInvalidBlocks(blocks);
}
}
