/*
 * Trains the verifiers' four tables on drawn images and prints them as C++ source. TrainTextModels
 * first trains the line classifier's network; then TextCards and Clutter send rendered cards and
 * textured frames through Extract, RectifiedLines and LineSamples and gather class A and class B
 * samples in one Collected. Region and long-line features are stored as numbers at once. Short
 * lines are kept as images and regions, because their features need the gradient table, which is
 * itself fitted on those images. Hence the fixed order: collect, gradient table, short table.
 */
#include "tools/TextModelTrainer/TextModelTrainer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "Platform/UnrecordedLocalWork.h"
#include "Tracking/TextClassification/LineNormalizeWorker.h"
#include "Tracking/TextClassification/MserRegionExtractor.h"
#include "Tracking/TextClassification/TextVerifiers.h"
#include "Tracking/TextDetection/Engine/TextGrouping.h"
#include "Tracking/TextDetection/Engine/WindowClassifier.h"
#include "tools/TextDatabaseBuilder/GlyphRendering.h"
#include "tools/TextDatabaseBuilder/TextDatabaseBuilder.h"
#include "tools/TextModelTrainer/ModelFitting.h"
#include "tools/VocabularyBuilder/TrainingTextures.h"

namespace orvex::textmodel
{
namespace
{
using VRIX::ByteImage;
using VRIX::TextRegion;
using Samples = std::vector<std::vector<float>>;
using orvex::training::TextureRandom;

constexpr int kRecord = 13;  // 8 features, x, y, w, h, polarity

struct Box
{
    int32_t x0, y0, x1, y1;  // inclusive
};

// Copies through row(y) one row at a time, so nothing here assumes that the image's rows are
// packed as the input's are. False when the image cannot be created.
bool MakeImage(const std::vector<uint8_t>& pixels, int32_t w, int32_t h, ByteImage& out)
{
    if (!ByteImage::create(out, w, h))
        return false;
    for (int32_t y = 0; y < h; ++y)
        std::copy_n(pixels.data() + static_cast<size_t>(y) * w, w, out.row(y));
    return true;
}

// Owns the regions, which the line blocks and their callers point at, so it must outlive every
// LineSet made from it. It is handled through unique_ptr; a plain copy would delete the regions
// twice.
struct Extraction
{
    ByteImage image;
    std::vector<float> records;
    std::vector<TextRegion*> regions;
    ~Extraction()
    {
        for (TextRegion* r : regions)
            delete r;
    }
};

// The regions of a grey image (rows packed) and the records of every
// region scored; null when no image could be made.
std::unique_ptr<Extraction> Extract(const VRIX::VerifierModel& acceptAll, const std::vector<uint8_t>& pixels,
                                    int32_t w, int32_t h)
{
    auto out = std::make_unique<Extraction>();
    if (!MakeImage(pixels, w, h, out->image))
        return nullptr;
    const ByteImage& image = out->image;
    VRIX::MserRegionExtractor extractor(acceptAll);
    // TrainTextModels treats all that follows the network's training as work of its own thread, so
    // the count stays at 1 here.
    extractor.processorCount = 1;
    VRIX::KitVector<float> log;
    // The extractor logs kRecord floats for each region it scores into this vector, which has to
    // be set before detect runs. The log is a separate result from the two region lists: the
    // records feed the region table, the lists feed the line building.
    extractor.scoredRegions = &log;
    VRIX::KitVector<TextRegion*> dark, bright;
    // A size that configure refuses gives an Extraction without records or regions instead of
    // null, so callers treat it like an image in which nothing was found.
    if (extractor.configure(image.width, image.height))
        extractor.detect(image, dark, bright);
    out->records.assign(log.begin(), log.end());
    for (auto* list : {&dark, &bright})
        for (TextRegion* r : *list)
            out->regions.push_back(r);
    return out;
}

// Each edge may be off by one pixel, since a region's box and the thresholded ink need not cut a
// soft stroke edge at the same place. A box that is two pixels off on a single edge already fails.
bool Near(const Box& a, const Box& b)
{
    return std::abs(a.x0 - b.x0) <= 1 && std::abs(a.y0 - b.y0) <= 1 && std::abs(a.x1 - b.x1) <= 1 &&
           std::abs(a.y1 - b.y1) <= 1;
}

// Group features of a set of regions (in order) through the verifier's own
// computation.
bool GroupFeatures(VRIX::CharLevelVerifier& verifier, const std::vector<TextRegion*>& set, bool longForm,
                   std::vector<float>& out)
{
    VRIX::TextList<TextRegion> list;
    for (TextRegion* r : set)
        list.pushBack(r);
    // The lengths must equal the D of the long and short specs in TrainTextModels, 22 and 21,
    // because FitModelTable compares every sample with D.
    out.assign(longForm ? 22 : 21, 0.0f);
    const bool ok = longForm ? verifier.longFeatures(list, out.data()) : verifier.shortFeatures(list, out.data());
    list.clear();
    // Non-finite samples are dropped one by one here; a single one left in a set would make
    // FitModelTable refuse the whole table.
    return ok && std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); });
}

// The detector's lines of an extraction: grouped, fitted, extended,
// rectified and binarised as the detector does, each with the character
// components of its text mask, which are what the group tests score.
struct LineSet
{
    VRIX::TextBlockList blocks;
    LineSet() = default;
    LineSet(const LineSet&) = delete;
    LineSet& operator=(const LineSet&) = delete;
    ~LineSet() { VRIX::DestroyBlocks(blocks); }
};

// Rebuilds the lines from the regions alone, dark and bright ones apart, and returns them with
// their characters found. The blocks refer to the regions of e, so the result must be destroyed
// before e. The steps build on each other: rectifying needs fitted and extended lines, and
// findCharacters reads what rectifying leaves in the block.
std::unique_ptr<LineSet> RectifiedLines(const Extraction& e)
{
    auto out = std::make_unique<LineSet>();
    VRIX::KitVector<TextRegion*> dark, bright;
    for (TextRegion* r : e.regions)
        (r->polarity == 1 ? dark : bright).pushBack(r);
    const int32_t w = e.image.width, h = e.image.height;
    VRIX::RowBands::assign(w, h, dark);
    VRIX::RowBands::assign(w, h, bright);
    VRIX::TextBlockBuilder::group(dark, out->blocks);
    VRIX::TextBlockBuilder::group(bright, out->blocks);
    VRIX::TextBlockFitter::fitAll(w, out->blocks);
    VRIX::TextBlockFitter::extendAll(out->blocks, dark, bright);
    // Lines less than 7 high at their left end are only marked here; the sweep after the loop
    // takes them out, so the list is not changed while it is walked.
    for (auto* node = out->blocks.first(); node != out->blocks.end(); node = node->next)
        if (VRIX::TextBlock::leftHeight(*node->item) < 7)
            node->item->valid = 0;
    VRIX::SweepInvalidBlocks(out->blocks);
    VRIX::TextBlockFitter::removeContained(out->blocks);
    // The worker gets a changeable copy, raised so that no pixel is 0, and the extraction's own
    // image stays as it was.
    ByteImage copy(e.image);
    for (int32_t y = 0; y < copy.height; ++y)
        for (int32_t x = 0; x < copy.width; ++x)
            copy.row(y)[x] = std::max<uint8_t>(copy.row(y)[x], 1);
    for (auto* node = out->blocks.first(); node != out->blocks.end(); node = node->next)
        VRIX::TextLineNormalizeWorker(node->item, &copy).run();
    // A second sweep takes out blocks that have become invalid since the first, so characters are
    // looked for only in the lines that are left.
    VRIX::SweepInvalidBlocks(out->blocks);
    for (auto* node = out->blocks.first(); node != out->blocks.end(); node = node->next)
        VRIX::TextBlock::findCharacters(*node->item, true);
    return out;
}

// A line image and the regions inside it: a candidate short line.
struct ShortLine
{
    ByteImage image;
    std::vector<TextRegion*> regions;
};

// Everything gathered from the cards (A) and the clutter (B). Members are destroyed in reverse
// order, so keepLines goes before keep and the blocks are gone before the regions they refer to;
// keep that order when adding members.
struct Collected
{
    Samples regionA, regionB, longA, longB;
    std::vector<ShortLine> shortA, shortB;
    std::vector<std::vector<float>> gradientA, gradientB;
    std::vector<std::unique_ptr<Extraction>> keep;  // regions the sets point at
    std::vector<std::unique_ptr<LineSet>> keepLines;  // characters the short lines point at
};

// A rectified line's samples for the group tests, as the detector's
// verification takes them: four or more characters go to the long test
// with the line classifier's score (lines it refuses never reach it; for
// clutter they count with the score's lower bound), fewer to the short test
// with the line's text mask.
void LineSamples(VRIX::TextWindowClassifier& classifier, VRIX::CharLevelVerifier& verifier, VRIX::TextBlock& block,
                 bool text, Samples& longSamples, std::vector<ShortLine>& shortLines)
{
    const uint64_t n = block.characters.count();
    if (n == 0)
        return;
    float score = 0;
    const bool classified = classifier.classify(block.textMask, n < 4 ? 0.03f : 0.05f, score, 40);
    if (text && !classified)
        return;
    if (n >= 4)
    {
        // The score must be in the verifier before GroupFeatures runs, as the features are
        // computed from its state. The fallback 0.050211 is the same number as longMin[0] in
        // TrainTextModels, so a change to one needs the other.
        verifier.lineScore = classified ? score : 0.050211f;
        std::vector<float> f;
        std::vector<TextRegion*> set;
        for (auto* node = block.characters.first(); node != block.characters.end(); node = node->next)
            set.push_back(node->item);
        if (GroupFeatures(verifier, set, true, f))
            longSamples.push_back(f);
        return;
    }
    // Text must also score above 0.03 to count as a short line; a clutter line of one to three
    // components is kept whatever its score, even when the classifier refused it.
    if (text && !(score > 0.03f))
        return;
    ShortLine line;
    line.image = block.textMask;
    for (auto* node = block.characters.first(); node != block.characters.end(); node = node->next)
        line.regions.push_back(node->item);
    shortLines.push_back(std::move(line));
}

// I, f, i, j and l are left out, which leaves 57 characters. The array also holds a terminating
// zero, so picks use its size less one.
const char16_t kCharacters[] = u"ABCDEFGHJKLMNOPQRSTUVWXYZabcdeghkmnopqrstuvwxyz0123456789";

// Class A: 300 rendered cards whose ground truth is known. A region becomes a sample if its box
// fits a letter's ink, a line if it lies on the text in the right polarity. What matches neither
// is dropped and never counted as clutter. A card that cannot be rendered or extracted is skipped,
// so the number of samples is not fixed.
void TextCards(const VRIX::VerifierModel& acceptAll, VRIX::TextWindowClassifier& classifier,
               VRIX::CharLevelVerifier& verifier, Collected& c)
{
    TextureRandom random(173);
    const char* fonts[] = {"DejaVuSans.ttf", "DejaVuSerif.ttf", "DejaVuSans-Bold.ttf"};
    const int kCards = 300;
    for (int card = 0; card < kCards; ++card)
    {
        // Even cards get 2 or 3 characters, odd ones 4 to 9. This sets the printed length only:
        // card 6 is short but also quoted, so it shows 4 or 5 marks and its line may well go to
        // the long test.
        const bool shortLine = card % 2 == 0;
        const int length = shortLine ? 2 + random.below(2) : 4 + random.below(6);
        std::u16string text;
        for (int i = 0; i < length; ++i)
            text += kCharacters[random.below(static_cast<int32_t>(std::size(kCharacters) - 1))];
        // One card in five is printed in quotes, as words are: the marks are
        // regions of the line the group tests see (not character samples for
        // the region table).
        const size_t lettersFrom = card % 5 == 1 ? 1 : 0, lettersEnd = lettersFrom + text.size();
        if (card % 5 == 1)
            text = u"\"" + text + u"\"";
        orvex::textdb::RenderOptions options;
        options.fontPath = orvex::textdb::DejaVuFont(fonts[card % 3]);
        options.pixelSize = 18 + random.below(23);
        options.blurPasses = random.below(2);
        options.noise = static_cast<float>(random.below(5));
        options.seed = static_cast<uint32_t>(card + 1);
        orvex::textdb::RenderedText r;
        if (!orvex::textdb::RenderText(text, options, r) || r.width <= 0)
            continue;
        // Taken from the rendering before any inversion, so ink is 0 in it for light-on-dark cards
        // too and the glyph boxes come out the same for both polarities.
        const std::vector<uint8_t> ink = orvex::textdb::Binarised(r);
        const int32_t pad = 12, w = r.width + 2 * pad, h = r.height + 2 * pad;
        // Changes every two cards while the length changes every card, so both lengths occur in
        // both polarities: cards 0 and 1 are dark on light, 2 and 3 light on dark.
        const bool lightOnDark = card / 2 % 2 == 1;
        std::vector<uint8_t> pixels(static_cast<size_t>(w) * h, 255);
        for (int32_t y = 0; y < r.height; ++y)
            std::copy_n(r.pixels.data() + static_cast<size_t>(y) * r.width, r.width,
                        pixels.data() + static_cast<size_t>(y + pad) * w + pad);
        if (lightOnDark)
            for (uint8_t& p : pixels)
                p = static_cast<uint8_t>(255 - p);
        // Each glyph's ink box.
        std::vector<Box> glyphs;
        Box all{INT32_MAX, INT32_MAX, -1, -1};
        // The columns come from the renderer, the rows from a scan of the ink between them; a
        // glyph without ink gets no box.
        for (size_t i = 0; i < r.glyphColumns.size(); ++i)
        {
            const auto [left, right] = r.glyphColumns[i];
            int32_t top = -1, bottom = -1;
            for (int32_t y = 0; y < r.height; ++y)
                for (int32_t x = std::max(0, left); x < std::min(right, r.width); ++x)
                    if (ink[static_cast<size_t>(y) * r.width + x] == 0)
                    {
                        top = top < 0 ? y : top;
                        bottom = y;
                    }
            if (top < 0)
                continue;
            // Shifted by the padding into card coordinates and made inclusive: columns 5 up to but
            // not including 14 and rows 3 to 20 give x 17 to 25 and y 15 to 32.
            const Box g{left + pad, top + pad, right - 1 + pad, bottom + pad};
            // Quote marks widen this box, because lines are compared with the whole print, but
            // they stay out of glyphs, which only the region samples use.
            all = {std::min(all.x0, g.x0), std::min(all.y0, g.y0), std::max(all.x1, g.x1), std::max(all.y1, g.y1)};
            if (i >= lettersFrom && i < lettersEnd)
                glyphs.push_back(g);
        }
        std::unique_ptr<Extraction> extraction = Extract(acceptAll, pixels, w, h);
        if (!extraction)
            continue;
        const auto& rec = extraction->records;
        for (size_t k = 0; k + kRecord <= rec.size(); k += kRecord)
        {
            // The record's x, y, width and height become inclusive corners, to be comparable with
            // the glyph boxes: x 17 and width 9 end at 25.
            const Box b{int32_t(rec[k + 8]), int32_t(rec[k + 9]), int32_t(rec[k + 8] + rec[k + 10]) - 1,
                        int32_t(rec[k + 9] + rec[k + 11]) - 1};
            // Only the first 8 values of the record are features; the place and polarity behind
            // them must not reach the table.
            if (std::any_of(glyphs.begin(), glyphs.end(), [&](const Box& g) { return Near(g, b); }))
                c.regionA.emplace_back(rec.begin() + static_cast<long>(k), rec.begin() + static_cast<long>(k) + 8);
        }
        // The detector's lines of the card that lie on the text, in its
        // polarity.
        std::unique_ptr<LineSet> lines = RectifiedLines(*extraction);
        for (auto* node = lines->blocks.first(); node != lines->blocks.end(); node = node->next)
        {
            VRIX::TextBlock& block = *node->item;
            const VRIX::TextLineGeometry& g = block.geometry;
            // Overlap of the print and the line's rectangle, with exclusive right and lower ends.
            // At least half of the rectangle must lie on the print: a 100 x 30 line with a 70 x 20
            // overlap gives 2800 against 3000 and is skipped.
            const int64_t iw = std::min(all.x1 + 1, g.rectX + g.rectWidth) - std::max(all.x0, g.rectX);
            const int64_t ih = std::min(all.y1 + 1, g.rectY + g.rectHeight) - std::max(all.y0, g.rectY);
            if ((block.polarity == 1) != !lightOnDark || iw <= 0 || ih <= 0 ||
                2 * iw * ih < static_cast<int64_t>(g.rectWidth) * g.rectHeight)
                continue;
            LineSamples(classifier, verifier, block, true, c.longA, c.shortA);
        }
        // Both are handed over even if the card gave no sample; moving only the pointers leaves
        // the regions and blocks where the short lines point.
        c.keepLines.push_back(std::move(lines));
        c.keep.push_back(std::move(extraction));
    }
}

// Class B: 24 frames without text, textures and low-texture cards in turn. No ground truth is
// needed, so every scored region and every line with characters counts as rejected. The samples
// take the same path as the cards', so the classes differ by content and not by how they were
// measured.
void Clutter(const VRIX::VerifierModel& acceptAll, VRIX::TextWindowClassifier& classifier,
             VRIX::CharLevelVerifier& verifier, Collected& c)
{
    // Frames of the cameras' size with their few grey levels of noise.
    const int32_t w = 640, h = 480;
    for (int frame = 0; frame < 24; ++frame)
    {
        std::vector<uint8_t> pixels = frame % 2 ? orvex::training::DrawTexture(w, h, 500u + frame)
                                                : orvex::training::DrawLowTextureCard(w, h, 500u + frame);
        TextureRandom noise(900u + frame);
        // Adds -3 to 3 grey levels to each pixel; the clamp keeps 0 and 255 from wrapping round in
        // the byte.
        for (uint8_t& p : pixels)
            p = static_cast<uint8_t>(std::clamp(p + noise.below(7) - 3, 0, 255));
        std::unique_ptr<Extraction> extraction = Extract(acceptAll, pixels, w, h);
        if (!extraction)
            continue;
        const auto& rec = extraction->records;
        for (size_t k = 0; k + kRecord <= rec.size(); k += kRecord)
            c.regionB.emplace_back(rec.begin() + static_cast<long>(k), rec.begin() + static_cast<long>(k) + 8);
        std::unique_ptr<LineSet> lines = RectifiedLines(*extraction);
        for (auto* node = lines->blocks.first(); node != lines->blocks.end(); node = node->next)
            LineSamples(classifier, verifier, *node->item, false, c.longB, c.shortB);
        c.keepLines.push_back(std::move(lines));
        c.keep.push_back(std::move(extraction));
    }
}

ModelSpec Spec(int D, int M, float sigma2, std::vector<float> max, std::vector<float> min)
{
    ModelSpec s;
    s.D = D;
    s.M = M;
    s.sigma2 = sigma2;
    s.max = std::move(max);
    s.min = std::move(min);
    return s;
}

std::vector<float> Histogram(const ByteImage& image)
{
    std::vector<float> h(96, 0.0f);
    VRIX::GradientHistogram::compute(image, h.data());
    return h;
}
}

// False when a model does not load or a table cannot be fitted, for instance with fewer than two
// samples in a class. The parts of out are filled one after another, so after a failure it may
// already hold the network and the earlier tables.
bool TrainTextModels(TrainedModels& out)
{
    const std::vector<float> acceptTable = textdb::AcceptAllRegionTable();
    VRIX::VerifierModel acceptAll;
    if (!VRIX::VerifierModel::view(acceptTable.data(), acceptTable.size(), acceptAll))
        return false;
    // A verifier for its feature computation only (no model is consulted).
    std::unique_ptr<VRIX::CharLevelVerifier, void (*)(VRIX::CharLevelVerifier*)> features(
        VRIX::CharLevelVerifier::create({}, {}, {}), VRIX::CharLevelVerifier::destroy);
    // The line classifier the detector scores lines with: the database
    // builder's network.
    orvex::textdb::TrainedModel network;
    std::string error;
    VRIX::TextWindowClassifier classifier;
    // The seed is the one the database builder's main passes, so both start the training alike;
    // change them together.
    if (!orvex::textdb::TrainDetectorNetwork(20270102, network, error) ||
        !classifier.load(network.bytes.data(), network.bytes.size()))
        return false;
    out.detectorNetwork = network.bytes;
    // The network's training threads are joined: the rest is this thread's
    // work on its own data, which ThreadSanitizer need not record (it made
    // the sanitized build's run several times slower).
    const UnrecordedLocalWork unrecorded;
    Collected c;
    TextCards(acceptAll, classifier, *features, c);
    Clutter(acceptAll, classifier, *features, c);

    // The bounds are fixed numbers, not taken from the samples, and both lists need D entries. A
    // raw value beyond its upper bound is not cut and normalises to more than 1.
    const ModelSpec region = Spec(8, 1, 5.53004e-06f, {489, 1, 1, 86.2102f, 3943, 104, 116, 106},
                                  {0.002571f, 0.005848f, 0.005332f, 0, -5, 0, 0, 0});
    if (!FitModelTable(region, c.regionA, c.regionB, out.region))
        return false;

    // The gradient model's upper bounds: the largest count seen, kept within
    // the range the built-in bounds span.
    Samples gradA, gradB;
    for (const ShortLine& l : c.shortA)
        gradA.push_back(Histogram(l.image));
    for (const ShortLine& l : c.shortB)
        gradB.push_back(Histogram(l.image));
    // Starts at 84 and stops at 443 for each bin, over both classes: a largest count of 60 gives
    // 84, 200 gives 200 and 900 gives 443. Starting above 0 also keeps a bin that was never filled
    // from having equal bounds, which FitModelTable refuses.
    std::vector<float> gradMax(96, 84.0f);
    for (const auto* set : {&gradA, &gradB})
        for (const auto& h : *set)
            for (size_t i = 0; i < 96; ++i)
                gradMax[i] = std::min(443.0f, std::max(gradMax[i], h[i]));
    if (!FitModelTable(Spec(96, 36, 0.0026869f, gradMax, std::vector<float>(96, 0.0f)), gradA, gradB, out.gradient))
        return false;

    // The short test's features carry the trained gradient test's distances.
    VRIX::VerifierModel gradient;
    VRIX::VerifierModel::view(out.gradient.data(), out.gradient.size(), gradient);
    std::unique_ptr<VRIX::CharLevelVerifier, void (*)(VRIX::CharLevelVerifier*)> withGradient(
        VRIX::CharLevelVerifier::create({}, {}, gradient), VRIX::CharLevelVerifier::destroy);
    Samples shortA, shortB;
    // Runs only now because each line's two distances come from the table just fitted. The regions
    // read here are still alive through c.keepLines.
    for (auto [lines, samples] : {std::pair{&c.shortA, &shortA}, std::pair{&c.shortB, &shortB}})
        for (const ShortLine& l : *lines)
        {
            float a, b;
            withGradient->gradientDistances(l.image, a, b);
            // In the short test this field carries the first gradient distance, not the
            // classifier's score that LineSamples puts there for long lines. Both fields must be
            // set anew for each line before GroupFeatures, or the previous line's values would
            // enter its features.
            withGradient->lineScore = a - 1000;
            withGradient->gradientScoreB = b - 1000;
            std::vector<float> f;
            if (GroupFeatures(*withGradient, l.regions, false, f))
                samples->push_back(f);
        }
    std::vector<float> shortMin{-430.959f, -449.18f, 1, 0.037473f, 0.044118f, 0, 0.023114f, 0.001979f, 0, 0, 0, 0, -1};
    // The 13 values above are the lower bounds of the first features; the other 8 are 0.
    shortMin.resize(21, 0.0f);
    if (!FitModelTable(Spec(21, 4, 0.000178186f,
                            {681.749f, 452.026f, 3, 1, 1, 1, 15.5882f, 1, 1.23505f, 1.27541f, 1.39873f, 1.36671f,
                             1.41421f, 1.0715f, 1.35302f, 1.30118f, 1.06898f, 1.24784f, 1.3423f, 1.224f, 1.3423f},
                            shortMin),
                       shortA, shortB, out.groupShort))
        return false;

    // All lower bounds are -1 but for the three set below, so a feature of -1 normalises to 0.
    std::vector<float> longMin(22, -1.0f);
    longMin[0] = 0.050211f;
    longMin[1] = 0;
    longMin[19] = -0.970113f;
    if (!FitModelTable(Spec(22, 5, 2.3e-05f,
                            {198.626f, 118, 0.989713f, 0.990881f, 0.99934f, 24.1638f, 0.980981f, 1.92826f, 1.52344f,
                             2.50904f, 1.19455f, 1.06946f, 1.07109f, 1.94405f, 1.32816f, 0.83853f, 1.49752f, 1.93533f,
                             1.61746f, 1, 1.6982f, 1.93533f},
                            longMin),
                       c.longA, c.longB, out.groupLong))
        return false;
    // Counted after the unusable samples were dropped, so the short row can be smaller than the
    // gradient row although both come from the same lines. Rows are region, gradient, short and
    // long; columns are A and B.
    const size_t counts[4][2] = {{c.regionA.size(), c.regionB.size()},
                                 {gradA.size(), gradB.size()},
                                 {shortA.size(), shortB.size()},
                                 {c.longA.size(), c.longB.size()}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 2; ++j)
            out.counts[i][j] = static_cast<int>(counts[i][j]);
    return true;
}

// Writes the tables as definitions to be compiled in. The extern gives the const arrays external
// linkage, which a const at namespace scope lacks by default.
std::string ModelSource(const TrainedModels& models)
{
    std::string s = "// Generated by tools/TextModelTrainer: the text verifiers' trained tables.\n"
                    "#include \"Tracking/TextModels/BuiltInTextModels.h\"\n\nnamespace VRIX::BuiltInTextModels\n{\n";
    const std::pair<const char*, const std::vector<float>*> tables[] = {{"kGroupModelLong", &models.groupLong},
                                                                         {"kGroupModelShort", &models.groupShort},
                                                                         {"kGradientModel", &models.gradient},
                                                                         {"kRegionModel", &models.region}};
    // Holds one array heading or one value at a time; snprintf would cut a heading longer than 63
    // characters, so watch the length of new table names.
    char buffer[64];
    for (const auto& [name, table] : tables)
    {
        std::snprintf(buffer, sizeof buffer, "extern const float %s[%zu] = {\n", name, table->size());
        s += buffer;
        for (size_t i = 0; i < table->size(); ++i)
        {
            // Hexadecimal floats are exact, so the compiled tables hold the trained values bit for
            // bit, which a short decimal form would not ensure. A line break follows every sixth
            // value.
            std::snprintf(buffer, sizeof buffer, "%a,%s", static_cast<double>((*table)[i]), i % 6 == 5 ? "\n" : " ");
            s += buffer;
        }
        s += "};\n";
    }
    return s + "}\n";
}
}
