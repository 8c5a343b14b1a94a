// The line classifier's network: window features of rendered text lines
// against clutter and drawings, each line binarised and scaled to the 48
// rows the detector rectifies lines to, learnt by plain back-propagation.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Tracking/TextClassification/LineNormalizeWorker.h"
#include "Tracking/TextClassification/MserRegionExtractor.h"
#include "Tracking/TextDetection/Engine/TextGrouping.h"
#include "Tracking/TextDetection/Engine/WindowClassifier.h"
#include "tools/TextDatabaseBuilder/GlyphRendering.h"
#include "tools/TextDatabaseBuilder/TextDatabaseBuilder.h"
#include "tools/VocabularyBuilder/TrainingTextures.h"

namespace orvex::textdb
{
namespace
{
constexpr int32_t kRows = 48;
constexpr int32_t kHidden = 16;
// Width in columns of one classified window; Collect moves by a quarter of it, 10 columns, so
// neighbouring windows overlap.
constexpr int32_t kWindow = 40;

// Nearest-neighbour scaling of a binary image (ink 255 on 0) to 48 rows,
// the width in proportion.
VRIX::ByteImage ScaledLine(const std::vector<uint8_t>& ink, int32_t w, int32_t h)
{
    VRIX::ByteImage out;
    // A 200 x 24 line becomes 400 x 48. The lower limit of 1 keeps a very narrow, tall image from
    // rounding to no columns; h must be above zero.
    const int32_t width = std::max(1, static_cast<int32_t>(std::lround(static_cast<double>(w) * kRows / h)));
    if (!VRIX::ByteImage::create(out, std::min(width, 1600), kRows))
        return out;
    for (int32_t y = 0; y < kRows; ++y)
        for (int32_t x = 0; x < out.width; ++x)
        {
            // Columns are mapped with the uncapped width, so the 1600 limit cuts off the right end
            // instead of squeezing the line. A 1000 x 24 line has width 2000, and its last kept
            // column, 1599, reads source column 799.
            const int32_t sx = std::min(w - 1, x * w / width), sy = std::min(h - 1, y * h / kRows);
            out.row(y)[x] = ink[static_cast<size_t>(sy) * w + sx];
        }
    return out;
}

// A rendered line cropped to its ink rows.
bool TextLineImage(std::mt19937& random, VRIX::ByteImage& out)
{
    // The lower-case letters repeated at the end are drawn more often than the rest; "e" is there
    // three times. The draw below uses size - 1 to leave out the terminating zero.
    static const char16_t kChars[] = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdeeinorst";
    std::u16string text;
    const int words = 1 + static_cast<int>(random() % 4);
    for (int w = 0; w < words; ++w)
    {
        if (w)
            text += u' ';
        const int len = 1 + static_cast<int>(random() % 8);
        for (int k = 0; k < len; ++k)
            text += kChars[random() % (std::size(kChars) - 1)];
    }
    // Each option takes its value from the shared generator, so adding, removing or reordering a
    // draw changes every later line and the trained network with it.
    RenderOptions options;
    options.fontPath = DejaVuFont(random() % 2 ? "DejaVuSerif.ttf" : "DejaVuSans.ttf");
    options.pixelSize = 18 + static_cast<int32_t>(random() % 30);
    options.blurPasses = static_cast<int32_t>(random() % 2);
    options.noise = static_cast<float>(random() % 8);
    options.seed = random();
    RenderedText rendered;
    // Text that left no ink is refused here, before an empty box could reach the scaling, which
    // divides by the height.
    if (!RenderText(text, options, rendered) || rendered.inkBottom <= rendered.inkTop || rendered.inkRight <= rendered.inkLeft)
        return false;
    const int32_t x0 = std::max(0, rendered.inkLeft), x1 = std::min(rendered.width, rendered.inkRight);
    const int32_t y0 = std::max(0, rendered.inkTop), y1 = std::min(rendered.height, rendered.inkBottom);
    const int32_t w = x1 - x0, h = y1 - y0;
    if (w <= 0 || h <= 0)
        return false;
    std::vector<uint8_t> ink(static_cast<size_t>(w) * h);
    // The polarity flips here: the rendering is dark on white, while the classifier's lines have
    // ink as 255 on 0.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            ink[static_cast<size_t>(y) * w + x] = rendered.pixels[static_cast<size_t>(y0 + y) * rendered.width + x0 + x] < 128 ? 255 : 0;
    out = ScaledLine(ink, w, h);
    return !out.empty();
}

// A strip of a drawn texture (shapes, stripes, gradients) binarised at its
// mean, either polarity, or a drawing of lines and boxes.
bool ClutterImage(std::mt19937& random, VRIX::ByteImage& out)
{
    const int32_t h = 12 + static_cast<int32_t>(random() % 100), w = h + static_cast<int32_t>(random() % 500);
    std::vector<uint8_t> ink(static_cast<size_t>(w) * h, 0);
    // Two images in three come from a texture, the rest from strokes.
    if (random() % 3 != 0)
    {
        const uint32_t seed = random();
        const std::vector<uint8_t> grey = random() % 2 ? orvex::training::DrawTexture(w, h, seed)
                                                       : orvex::training::DrawLowTextureCard(w, h, seed);
        double mean = 0;
        for (uint8_t p : grey)
            mean += p;
        mean /= static_cast<double>(grey.size());
        // The comparisons are strict, so a pixel equal to the mean is never ink, and a completely
        // flat texture gives a blank image in either polarity.
        const bool dark = random() % 2 == 0;
        for (size_t i = 0; i < grey.size(); ++i)
            ink[i] = (dark ? grey[i] < mean : grey[i] > mean) ? 255 : 0;
    }
    else
    {
        const int shapes = 1 + static_cast<int>(random() % 8);
        for (int s = 0; s < shapes; ++s)
        {
            const int32_t x0 = static_cast<int32_t>(random() % w), y0 = static_cast<int32_t>(random() % h);
            const int32_t x1 = static_cast<int32_t>(random() % w), y1 = static_cast<int32_t>(random() % h);
            const int32_t thick = 1 + static_cast<int32_t>(random() % 4);
            const bool box = random() % 2 == 0;
            // The added 1 avoids a division by zero when both ends coincide. It also keeps each
            // move below one pixel, so the stroke has no gaps: from x 10 to 20 there are 11 steps,
            // and i = 11 lands exactly on 20.
            const int32_t steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) + 1;
            for (int32_t i = 0; i <= steps; ++i)
            {
                const int32_t cx = x0 + (x1 - x0) * i / steps, cy = y0 + (y1 - y0) * i / steps;
                for (int32_t dy = 0; dy < thick; ++dy)
                    for (int32_t dx = 0; dx < thick; ++dx)
                    {
                        // Only the upper limits need a test, since both ends lie inside the image
                        // and the pen extends right and down from the stroke.
                        const int32_t px = cx + dx, py = cy + dy;
                        if (px < w && py < h)
                            ink[static_cast<size_t>(py) * w + px] = 255;
                    }
            }
            // Adds the two upright sides of the rectangle spanned by the stroke's ends. The x step
            // is the full width, so ends at 10 and 50 visit only those two columns; the minimum
            // step of 1 lets the loop end when both are equal.
            if (box)
                for (int32_t y = std::min(y0, y1); y <= std::max(y0, y1); ++y)
                    for (int32_t x = std::min(x0, x1); x <= std::max(x0, x1); x += std::max(1, (std::max(x0, x1) - std::min(x0, x1))))
                        ink[static_cast<size_t>(y) * w + x] = 255;
        }
    }
    out = ScaledLine(ink, w, h);
    return !out.empty();
}

// Appends the features of every window as one flat run, kFeatures floats each, so the number of
// windows is the vector's size divided by kFeatures. A prepared width of 0 adds nothing.
void Collect(VRIX::TextWindowClassifier& classifier, const VRIX::ByteImage& image, std::vector<float>& into)
{
    const int32_t width = classifier.prepare(image, kWindow);
    if (width == 0)
        return;
    float features[VRIX::TextWindowClassifier::kFeatures];
    // A window is taken only if it ends before the last column: width 100 gives starts 1, 11, 21,
    // 31, 41 and 51, and a width of 41 or less gives none.
    for (int32_t col = 1; col < width - kWindow; col += kWindow / 4)
    {
        classifier.windowFeatures(col, kWindow, features);
        into.insert(into.end(), features, features + VRIX::TextWindowClassifier::kFeatures);
    }
}

// The rectified lines of a text-free drawn frame, through the detector's
// own grouping, fitting and line worker.
void PipelineClutter(VRIX::TextWindowClassifier& classifier, uint32_t seed, std::vector<float>& into)
{
    // Each job builds its own copy (a few hundred floats): a table shared
    // between the training threads was reported by ThreadSanitizer.
    const std::vector<float> table = AcceptAllRegionTable();
    // The table is declared before the model and the extractor, so it outlives both.
    VRIX::VerifierModel acceptAll;
    if (!VRIX::VerifierModel::view(table.data(), table.size(), acceptAll))
        return;
    const int32_t w = 640, h = 480;
    // The seeds of the training frames are consecutive, so of twelve frames nine are textures and
    // three are low-texture cards.
    const std::vector<uint8_t> pixels = seed % 4 ? orvex::training::DrawTexture(w, h, seed)
                                                 : orvex::training::DrawLowTextureCard(w, h, seed);
    // The camera's noise, a few grey levels.
    std::mt19937 noise(seed);
    VRIX::ByteImage image;
    if (!VRIX::ByteImage::create(image, w, h))
        return;
    // The noise runs from -3 to +3, and the clamp keeps 0 out of the image: a pixel of 2 with -3
    // becomes 1.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            image.row(y)[x] = static_cast<uint8_t>(
                std::clamp(static_cast<int32_t>(pixels[static_cast<size_t>(y) * w + x]) + static_cast<int32_t>(noise() % 7) - 3, 1, 255));
    VRIX::MserRegionExtractor extractor(acceptAll);
    extractor.processorCount = 1;
    VRIX::KitVector<VRIX::TextRegion*> dark, bright;
    // If configure fails, detect is skipped and both lists stay empty.
    if (extractor.configure(w, h))
        extractor.detect(image, dark, bright);
    // The steps build on one another: bands are assigned before grouping, the fitted blocks exist
    // before they are extended, and extending reads the region lists again, so no region may be
    // freed earlier.
    VRIX::RowBands::assign(w, h, dark);
    VRIX::RowBands::assign(w, h, bright);
    VRIX::TextBlockList blocks;
    VRIX::TextBlockBuilder::group(dark, blocks);
    VRIX::TextBlockBuilder::group(bright, blocks);
    VRIX::TextBlockFitter::fitAll(w, blocks);
    VRIX::TextBlockFitter::extendAll(blocks, dark, bright);
    for (auto* node = blocks.first(); node != blocks.end(); node = node->next)
    {
        VRIX::TextBlock& block = *node->item;
        // Blocks less than 7 high at their left side are left out before the costlier
        // rectification.
        if (VRIX::TextBlock::leftHeight(block) < 7)
            continue;
        // The worker is run directly on this thread, so its results, valid and textMask, can be
        // read on the next line.
        VRIX::TextLineNormalizeWorker(&block, &image).run();
        if (block.valid)
            Collect(classifier, block.textMask, into);
    }
    // The region pointers in dark and bright are owned by this function. The blocks were built
    // from those regions, so they go first; an early return added after detect would leak both.
    VRIX::DestroyBlocks(blocks);
    for (auto* list : {&dark, &bright})
        for (VRIX::TextRegion* r : *list)
            delete r;
}

void Append(std::vector<uint8_t>& bytes, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
}
}

// Lays out a verifier table as one flat run: D, 0 and 1e30, then D ones and D zeros, then two
// identical blocks of D zeros, D * D zeros and D values of 1e-30. With D = 8 that makes 3 + 16 + 2
// * 80 = 179 floats. VerifierModel::view gets nothing but the data and its length, so the order
// and the counts have to match what it reads.
std::vector<float> AcceptAllRegionTable()
{
    const int D = 8;
    std::vector<float> t{float(D), 0.0f, 1e30f};
    t.insert(t.end(), D, 1.0f);
    t.insert(t.end(), D, 0.0f);
    for (int model = 0; model < 2; ++model)
    {
        t.insert(t.end(), D, 0.0f);
        t.insert(t.end(), D * D, 0.0f);
        t.insert(t.end(), D, 1e-30f);
    }
    return t;
}

// Runs in fixed phases: draw the lines, collect windows in parallel, normalise, train on one
// thread, then serialise and load the result back. The line images, the initial weights and the
// shuffles all draw from one generator in that order, so a change in an early phase alters the
// later ones too.
bool TrainDetectorNetwork(uint32_t seed, TrainedModel& out, std::string& error)
{
    constexpr int32_t F = VRIX::TextWindowClassifier::kFeatures;
    std::mt19937 random(seed);
    // The lines are drawn in the random sequence's order; their windows and
    // the drawn frames' (each frame its own seed and extractor) are
    // independent jobs, most of the training's time, run on up to four
    // threads with a classifier's buffers each and joined in job order, so
    // the samples are the same whatever the thread count.
    std::vector<VRIX::ByteImage> textLines, clutterLines;
    VRIX::ByteImage image;
    for (int i = 0; i < 400; ++i)
    {
        // A failed image is dropped without a retry, so the two lists can be shorter than 400 and
        // of different lengths.
        if (TextLineImage(random, image))
            textLines.push_back(image);
        if (ClutterImage(random, image))
            clutterLines.push_back(image);
    }
    constexpr uint32_t kFrames = 12;
    // Job numbers run through text lines, clutter lines, then frames. With 400 of each kind, jobs
    // 0-399 are text, 400-799 clutter and 800-811 frames with seeds seed + 1000 to seed + 1011.
    const size_t lines = textLines.size() + clutterLines.size(), jobs = lines + kFrames;
    // Sized once before the threads start and never resized while they run. Each job fills only
    // its own element, so no lock is needed.
    std::vector<std::vector<float>> windows(jobs);
    std::atomic<size_t> nextJob{0};
    std::atomic<bool> buffersFailed{false};
    auto work = [&] {
        VRIX::TextWindowClassifier own;
        // A thread without buffers stops taking jobs while the others carry on; the flag then
        // fails the whole training after the join.
        if (!own.allocateBuffers())
        {
            buffersFailed = true;
            return;
        }
        // The atomic increment hands each job number to exactly one thread. Numbers past the end
        // simply finish the loop.
        for (size_t job; (job = nextJob++) < jobs;)
            if (job < textLines.size())
                Collect(own, textLines[job], windows[job]);
            else if (job < lines)
                Collect(own, clutterLines[job - textLines.size()], windows[job]);
            else
                PipelineClutter(own, seed + 1000 + static_cast<uint32_t>(job - lines), windows[job]);
    };
    // One thread fewer than wanted is started because the calling thread runs work() as well: 8
    // cores give 3 extra threads. hardware_concurrency may return 0, which the clamp turns into 1,
    // so no extra thread is started.
    std::vector<std::thread> threads(std::clamp(std::thread::hardware_concurrency(), 1u, 4u) - 1);
    for (std::thread& thread : threads)
        thread = std::thread(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
    if (buffersFailed)
    {
        error = "no buffers for the line classifier";
        return false;
    }
    std::vector<float> text, clutter;
    for (size_t job = 0; job < jobs; ++job)
    {
        std::vector<float>& into = job < textLines.size() ? text : clutter;
        into.insert(into.end(), windows[job].begin(), windows[job].end());
    }
    const size_t nText = text.size() / F, nClutter = clutter.size() / F;
    // Both classes need enough windows to learn from; the test also keeps the division by their
    // total below away from zero.
    if (nText < 100 || nClutter < 100)
    {
        error = "too few windows for the line classifier";
        return false;
    }
    // Normalisation: the mean and the reciprocal spread of every feature.
    std::vector<float> mean(F, 0.0f), scale(F, 1.0f);
    // Mean and variance are taken over both classes together. Values 1 and 3 give m = 2 and var =
    // 10 / 2 - 4 = 1. The floor of 1e-12 keeps a feature that never changes from dividing by zero.
    for (int32_t f = 0; f < F; ++f)
    {
        double sum = 0, squares = 0;
        for (const std::vector<float>* set : {&text, &clutter})
            for (size_t k = f; k < set->size(); k += F)
            {
                sum += (*set)[k];
                squares += static_cast<double>((*set)[k]) * (*set)[k];
            }
        const double n = static_cast<double>(nText + nClutter);
        const double m = sum / n, var = std::max(squares / n - m * m, 1e-12);
        mean[f] = static_cast<float>(m);
        scale[f] = static_cast<float>(1.0 / std::sqrt(var));
    }
    // 24 - 16 - 2, sigmoid units, squared error, targets (1, 0) for text.
    std::vector<double> w1(static_cast<size_t>(kHidden) * (F + 1)), w2(2 * (kHidden + 1));
    // Random starting weights make the hidden units differ; equal ones would get equal corrections
    // and stay copies of each other. Each unit's weights are one row with its bias last, so with
    // 24 inputs w1 holds 16 * 25 = 400 values and w2 holds 2 * 17 = 34.
    std::normal_distribution<double> init(0.0, 0.3);
    for (double& w : w1)
        w = init(random);
    for (double& w : w2)
        w = init(random);
    struct Sample
    {
        // Points into text or clutter, so neither vector may grow once the samples are listed.
        const float* x;
        int label;
    };
    std::vector<Sample> samples;
    for (size_t i = 0; i < nText; ++i)
        samples.push_back({text.data() + i * F, 1});
    for (size_t i = 0; i < nClutter; ++i)
        samples.push_back({clutter.data() + i * F, 0});
    auto sigmoid = [](double s) { return 1.0 / (1.0 + std::exp(-s)); };
    double x[F], hidden[kHidden], outputs[2], dHidden[kHidden];
    for (int epoch = 0; epoch < 30; ++epoch)
    {
        // The samples are listed text first, then clutter. Without mixing, every epoch would end
        // on a long run of one class and pull the weights towards it.
        std::shuffle(samples.begin(), samples.end(), random);
        // The rate falls from 0.05 in the first epoch to 0.025 in the eleventh and about 0.013 in
        // the last.
        const double rate = 0.05 / (1.0 + epoch * 0.1);
        for (const Sample& s : samples)
        {
            // The same mean and scale are written into the model, since the weights only fit
            // inputs normalised this way.
            for (int32_t f = 0; f < F; ++f)
                x[f] = (s.x[f] - mean[f]) * scale[f];
            for (int32_t j = 0; j < kHidden; ++j)
            {
                const double* w = &w1[static_cast<size_t>(j) * (F + 1)];
                double sum = w[F];
                for (int32_t k = 0; k < F; ++k)
                    sum += w[k] * x[k];
                hidden[j] = sigmoid(sum);
            }
            double dOut[2];
            for (int32_t o = 0; o < 2; ++o)
            {
                const double* w = &w2[static_cast<size_t>(o) * (kHidden + 1)];
                double sum = w[kHidden];
                for (int32_t k = 0; k < kHidden; ++k)
                    sum += w[k] * hidden[k];
                outputs[o] = sigmoid(sum);
                // Output 0 stands for text and output 1 for clutter: label 1 gives targets (1, 0),
                // label 0 gives (0, 1).
                const double target = (o == 0) == (s.label == 1) ? 1.0 : 0.0;
                // The error times the sigmoid's slope: an output of 0.8 with target 1 gives -0.2 *
                // 0.8 * 0.2 = -0.032, and subtracting that raises the weights.
                dOut[o] = (outputs[o] - target) * outputs[o] * (1 - outputs[o]);
            }
            // Must come before the update of w2, because the error is passed back through the
            // weights that produced these outputs. The second index skips output 0's row of
            // kHidden weights and its bias.
            for (int32_t k = 0; k < kHidden; ++k)
                dHidden[k] = (dOut[0] * w2[k] + dOut[1] * w2[kHidden + 1 + k]) * hidden[k] * (1 - hidden[k]);
            for (int32_t o = 0; o < 2; ++o)
            {
                double* w = &w2[static_cast<size_t>(o) * (kHidden + 1)];
                for (int32_t k = 0; k < kHidden; ++k)
                    w[k] -= rate * dOut[o] * hidden[k];
                // The bias acts as a weight on a constant input of 1, so its correction has no
                // input factor.
                w[kHidden] -= rate * dOut[o];
            }
            for (int32_t j = 0; j < kHidden; ++j)
            {
                double* w = &w1[static_cast<size_t>(j) * (F + 1)];
                for (int32_t k = 0; k < F; ++k)
                    w[k] -= rate * dHidden[j] * x[k];
                w[F] -= rate * dHidden[j];
            }
        }
    }
    std::vector<uint8_t> bytes;
    // Layout: four 32-bit integers, the means, the scales, then w1 and w2 row by row with each
    // bias last, in the machine's byte order. With 24 features that is 16 + 192 + 1736 = 1944
    // bytes. Training runs in double and is narrowed to float only here.
    const int32_t header[4] = {3, F, kHidden, 2};
    Append(bytes, header, sizeof header);
    Append(bytes, mean.data(), mean.size() * sizeof(float));
    Append(bytes, scale.data(), scale.size() * sizeof(float));
    for (const std::vector<double>* layer : {&w1, &w2})
        for (double w : *layer)
        {
            const float v = static_cast<float>(w);
            Append(bytes, &v, sizeof v);
        }
    return DetectorNetworkModel(std::move(bytes), out, error);
}

// Accepts network bytes only if the classifier itself can load them, which also checks what the
// training has just serialised. On failure, out is left as it was.
bool DetectorNetworkModel(std::vector<uint8_t> bytes, TrainedModel& out, std::string& error)
{
    VRIX::TextWindowClassifier classifier;
    if (!classifier.load(bytes.data(), bytes.size()))
    {
        error = "not a line classifier's network";
        return false;
    }
    out.name = "textdetector_mlp";
    out.section = "TextDetector";
    out.leaves = 0;
    // The move comes after the load, which needs the bytes in place; the local classifier is not
    // used again.
    out.bytes = std::move(bytes);
    return true;
}
}
