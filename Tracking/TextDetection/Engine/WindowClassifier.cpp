// The sliding-window line classifier and its network.
#include "Tracking/TextDetection/Engine/WindowClassifier.h"

#include <cmath>
#include <cstring>

#include "Tracking/TextDetection/Engine/TextDatabase.h"

namespace VRIX
{
namespace
{
// Scores a text line image by sliding a window along it and running a small fully connected
// network on each window's features. load reads the network and allocates the work images;
// classify then calls prepare, which turns the image into running sums and transition counts, and
// scan, which has windowFeatures read them at each step and MlpNetwork::run evaluate the result.
// The work images, width, height and the network's activations are members that a call overwrites,
// so one classifier handles one image at a time. Activations pass through a sigmoid looked up in a
// table.
struct SigmoidTable
{
    float values[801];
    SigmoidTable()
    {
        // Entry i holds the sigmoid of i * 0.01 - 4, so the table spans -4 to 4 and entry 400 is
        // 0.5.
        for (int i = 0; i <= 800; ++i)
            values[i] = static_cast<float>(1.0 / (1.0 + std::exp(-(i * 0.01 - 4.0))));
    }
};
}

float TableSigmoid(double s)
{
    static const SigmoidTable table;
    // Adding 0.5 before the cast picks the nearest entry: s = 1 gives about 500.5 and thus entry
    // 500.
    const double index = (s + 4.0) / 0.01 + 0.5;
    // A non-finite sum (weights of a model file) counts as below the table.
    if (!(index >= 0))
        return 0.0f;
    // From about s = 4.005 on the result is exactly 1, and below about -4.005 exactly 0. scan
    // relies on exact zeros when it counts windows.
    if (index >= 801)
        return 1.0f;
    return table.values[static_cast<int32_t>(index)];
}

// A layerCount of 0 marks the network as unloaded; run, scan and classify all refuse to work with
// it.
void MlpNetwork::release(MlpNetwork& network)
{
    network.layerSizes.clear();
    network.weights.clear();
    network.weightOffsets.clear();
    network.activations.clear();
    network.activationOffsets.clear();
    network.inputMean.clear();
    network.inputScale.clear();
    network.layerCount = network.inputSize = network.outputSize = 0;
}

// The old network is dropped at once, and the new one is built in a local that is swapped in only
// when all reads succeed. A failed load therefore leaves an empty network, not a partial one.
bool MlpNetwork::load(MlpNetwork& network, const void* data, uint64_t size)
{
    release(network);
    MemoryIO io;
    io.init(data, size);
    int32_t layers = 0;
    if (data == nullptr || !io.read(&layers, sizeof layers, 1) || layers < 2 || layers > kMaxLayers)
        return false;
    int32_t sizes[kMaxLayers] = {};
    if (!io.read(sizes, sizeof(int32_t), static_cast<uint64_t>(layers)))
        return false;
    // Every count is checked against the floats left before the next is
    // added, so no sum can overflow.
    const uint64_t floatsLeft = io.remaining() / sizeof(float);
    uint64_t weightCount = 0, activationCount = 0;
    for (int32_t l = 0; l < layers; ++l)
    {
        if (sizes[l] <= 0)
            return false;
        activationCount += static_cast<uint64_t>(sizes[l]);
        if (l > 0)
        {
            // Each neuron has one weight per input plus a bias, so a layer of 2 after one of 3
            // takes 2 * (3 + 1) = 8 floats. The product of two positive 32-bit sizes fits in 64
            // bits.
            weightCount += static_cast<uint64_t>(sizes[l]) * (static_cast<uint64_t>(sizes[l - 1]) + 1);
            if (weightCount > floatsLeft)
                return false;
        }
    }
    // run normalises the first layer with kInputs means and scales, hence the fixed size and the
    // extra 2 * kInputs floats. Two outputs are the minimum because scan reads out[0] and out[1].
    if (sizes[0] != kInputs || sizes[layers - 1] < 2 || 2ull * kInputs + weightCount > floatsLeft)
        return false;
    MlpNetwork loaded;
    if (!loaded.layerSizes.resize(static_cast<uint64_t>(layers)) || !loaded.inputMean.resize(kInputs) ||
        !loaded.inputScale.resize(kInputs) || !loaded.weights.resize(weightCount) ||
        !loaded.activations.resize(activationCount) || !loaded.weightOffsets.resize(static_cast<uint64_t>(layers)) ||
        !loaded.activationOffsets.resize(static_cast<uint64_t>(layers)))
        return false;
    std::memcpy(loaded.layerSizes.data(), sizes, sizeof(int32_t) * static_cast<size_t>(layers));
    if (!io.read(loaded.inputMean.data(), sizeof(float), kInputs) ||
        !io.read(loaded.inputScale.data(), sizeof(float), kInputs) ||
        !io.read(loaded.weights.data(), sizeof(float), weightCount))
        return false;
    // Layers lie one after the other in two flat arrays. Sizes 3, 2, 2, for illustration, would
    // give activation offsets 0, 3, 5 and weight offsets 0, 0, 8; layer 0 has no weights.
    uint64_t w = 0, a = 0;
    for (int32_t l = 0; l < layers; ++l)
    {
        loaded.activationOffsets[l] = a;
        a += static_cast<uint64_t>(sizes[l]);
        loaded.weightOffsets[l] = w;
        if (l > 0)
            w += static_cast<uint64_t>(sizes[l]) * (static_cast<uint64_t>(sizes[l - 1]) + 1);
    }
    std::fill(loaded.activations.begin(), loaded.activations.end(), 0.0f);
    loaded.layerCount = layers;
    loaded.inputSize = sizes[0];
    loaded.outputSize = sizes[layers - 1];
    network.layerCount = loaded.layerCount;
    network.inputSize = loaded.inputSize;
    network.outputSize = loaded.outputSize;
    network.layerSizes.swap(loaded.layerSizes);
    network.weights.swap(loaded.weights);
    network.weightOffsets.swap(loaded.weightOffsets);
    network.activations.swap(loaded.activations);
    network.activationOffsets.swap(loaded.activationOffsets);
    network.inputMean.swap(loaded.inputMean);
    network.inputScale.swap(loaded.inputScale);
    return true;
}

// Normalises features in place, so the caller's array is changed and must be refilled before
// another run. The result points into network.activations and holds only until the next run, load
// or release.
const float* MlpNetwork::run(MlpNetwork& network, float* features)
{
    if (network.layerCount < 2)
        return nullptr;
    for (int32_t i = 0; i < network.inputSize; ++i)
        features[i] = (features[i] - network.inputMean[i]) * network.inputScale[i];
    float* act = network.activations.data();
    std::memcpy(act, features, sizeof(float) * static_cast<size_t>(network.inputSize));
    for (int32_t l = 1; l < network.layerCount; ++l)
    {
        const int32_t inputs = network.layerSizes[l - 1], outputs = network.layerSizes[l];
        const float* in = act + network.activationOffsets[l - 1];
        float* out = act + network.activationOffsets[l];
        const float* w = network.weights.data() + network.weightOffsets[l];
        // w moves on by one neuron's weights per step: inputs factors, then the bias at w[inputs].
        for (int32_t j = 0; j < outputs; ++j, w += inputs + 1)
        {
            float s = 0;
            for (int32_t k = 0; k < inputs; ++k)
                s += w[k] * in[k];
            s += w[inputs];
            out[j] = TableSigmoid(s);
        }
    }
    return act + network.activationOffsets[network.layerCount - 1];
}

bool TextWindowClassifier::allocateBuffers()
{
    // Buffers of the right size are kept, so loading another network does not allocate them again.
    if (work.width == maxWidth && work.height == maxHeight && columnSums.block != nullptr)
        return true;
    if (!ByteImage::create(work, maxWidth, maxHeight))
        return false;
    for (IntImage* image : {&columnSums, &rowSums, &scratch, &rising, &falling, &hRisingIntegral, &hFallingIntegral,
                            &vRisingIntegral, &vFallingIntegral})
        if (!IntImage::create(*image, maxWidth, maxHeight, 0))
            return false;
    return true;
}

bool TextWindowClassifier::load(const void* data, uint64_t size)
{
    return MlpNetwork::load(network, data, size) && allocateBuffers();
}

// Only the network goes; the work images stay for a later load.
bool TextWindowClassifier::unload()
{
    MlpNetwork::release(network);
    return true;
}

// Returns the width to scan, which is twice the image's when the image is repeated, or 0 when the
// image cannot be used. width and height are overwritten even then.
int32_t TextWindowClassifier::prepare(const ByteImage& image, int32_t windowWidth)
{
    width = image.width;
    height = image.height;
    // windowFeatures cuts the height into four strips of height / 4 rows, so fewer than 4 rows
    // would make it divide by zero.
    if (image.empty() || height > maxHeight || height < 4 || work.empty())
        return 0;
    // An image no wider than the window is laid out twice side by side. Width 30 with window 40
    // becomes 60 and is scanned; width 20 becomes 40, still not wider than the window, and is
    // refused.
    const bool doubled = windowWidth >= width;
    if (doubled)
        width *= 2;
    if (windowWidth >= width)
        return 0;
    if (static_cast<float>(width) * 1.4f > static_cast<float>(maxWidth))
        return 0;
    work.fill(0);
    for (int32_t y = 0; y < height; ++y)
    {
        std::memcpy(work.row(y), image.row(y), static_cast<size_t>(image.width));
        if (doubled)
            std::memcpy(work.row(y) + image.width, image.row(y), static_cast<size_t>(image.width));
    }
    const int32_t W = width, H = height;
    for (int32_t y = 0; y < H; ++y)
    {
        const uint8_t* p = work.row(y);
        int32_t* rs = rowSums.rows[y];
        int32_t sum = 0;
        // rs[x] includes pixel x, so a difference of two entries sums the pixels after the first
        // up to and including the second.
        for (int32_t x = 0; x < W; ++x)
            rs[x] = sum += p[x];
        int32_t* cs = columnSums.rows[y];
        // Row 0 has no row above it; scratch.rows[0] takes that place and so has to hold zeros.
        const int32_t* above = y > 0 ? columnSums.rows[y - 1] : scratch.rows[0];
        for (int32_t x = 0; x < W; ++x)
            cs[x] = above[x] + p[x];
    }
    // Transitions along rows and their column integrals.
    for (int32_t y = 0; y < H; ++y)
    {
        const uint8_t* p = work.row(y);
        // r[x] counts the ink runs begun up to x, f[x] those ended. For pixels 0 1 1 0 0 1, r is 0
        // 1 1 1 1 1 and f is 0 0 1 1 1 2: ink in the last column counts as an end but not as a
        // start.
        int32_t* r = rising.rows[y];
        int32_t* f = falling.rows[y];
        r[0] = 0;
        if (W > 1)
            r[1] = p[0] == 0 && p[1] != 0 ? 1 : 0;
        for (int32_t x = 2; x <= W - 2; ++x)
            r[x] = r[x - 1] + (p[x - 1] == 0 && p[x] != 0 ? 1 : 0);
        if (W > 2)
            r[W - 1] = r[W - 2];
        f[0] = 0;
        for (int32_t x = 1; x <= W - 2; ++x)
            f[x] = f[x - 1] + (p[x] != 0 && p[x + 1] == 0 ? 1 : 0);
        if (W > 1)
            f[W - 1] = f[W - 2] + (p[W - 1] != 0 ? 1 : 0);
    }
    // These sums have to be finished before the column pass below refills rising and falling. Row
    // 0 stays 0 and adds nothing to the rows under it.
    for (int32_t x = 0; x < W; ++x)
    {
        hRisingIntegral.rows[0][x] = hFallingIntegral.rows[0][x] = 0;
        int32_t sr = 0, sf = 0;
        for (int32_t y = 1; y < H; ++y)
        {
            hRisingIntegral.rows[y][x] = sr += rising.rows[y][x];
            hFallingIntegral.rows[y][x] = sf += falling.rows[y][x];
        }
    }
    // Transitions down the columns (replacing the row counts) and their row
    // integrals.
    for (int32_t x = 0; x < W; ++x)
    {
        auto ink = [&](int32_t y) { return work.row(y)[x] != 0; };
        // Down a column, ink in the top row counts as a start, unlike ink in the first column of a
        // row.
        rising.rows[0][x] = ink(0) ? 1 : 0;
        // Row 1 and the H - 2 accesses exist because prepare has already refused heights under 4.
        rising.rows[1][x] = rising.rows[0][x] + (!ink(0) && ink(1) ? 1 : 0);
        for (int32_t y = 2; y <= H - 2; ++y)
            rising.rows[y][x] = rising.rows[y - 1][x] + (!ink(y - 1) && ink(y) ? 1 : 0);
        rising.rows[H - 1][x] = rising.rows[H - 2][x];
        falling.rows[0][x] = 0;
        for (int32_t y = 1; y <= H - 2; ++y)
            falling.rows[y][x] = falling.rows[y - 1][x] + (ink(y) && !ink(y + 1) ? 1 : 0);
        falling.rows[H - 1][x] = falling.rows[H - 2][x] + (ink(H - 1) ? 1 : 0);
    }
    for (int32_t y = 0; y < H; ++y)
    {
        // Column 0 stays 0; scan starts at column 1, so the column left of a window always exists.
        vRisingIntegral.rows[y][0] = vFallingIntegral.rows[y][0] = 0;
        int32_t sr = 0, sf = 0;
        for (int32_t x = 1; x < W; ++x)
        {
            vRisingIntegral.rows[y][x] = sr += rising.rows[y][x];
            vFallingIntegral.rows[y][x] = sf += falling.rows[y][x];
        }
    }
    return width;
}

// Fills f[0] to f[23] for the window at col, reading columns col - 1 to col + a; the caller must
// keep col >= 1 and col + a < width. The order of the features has to match the order the loaded
// weights expect.
void TextWindowClassifier::windowFeatures(int32_t col, int32_t a, float* f) const
{
    // Integer quarters leave remainders out: with H = 30, n is 7 and rows 28 and 29 belong to no
    // strip, though the column totals still include them.
    const int32_t H = height, n = H / 4, q = a / 4;
    const double A = static_cast<double>(a) * n, B = static_cast<double>(q) * H;
    double rowSum = 0, rowSquares = 0;
    for (int32_t s = 0; s < 4; ++s)
    {
        double strip = 0;
        for (int32_t y = s * n; y < s * n + n; ++y)
        {
            const double v = rowSums.rows[y][col + a] - rowSums.rows[y][col - 1];
            strip += v;
            rowSum += v;
            rowSquares += v * v;
        }
        f[s] = static_cast<float>(strip / A);
    }
    const double rowMean = rowSum / (4.0 * n);
    f[4] = static_cast<float>(rowMean / A);
    // Variance of the row sums as the mean of squares minus the squared mean, divided by A squared
    // to match the scaling of f[4].
    f[5] = static_cast<float>((rowSquares / (4.0 * n) - rowMean * rowMean) / (A * A));
    double colSum = 0, colSquares = 0;
    // The bottom row of columnSums holds the total of each whole column.
    const int32_t* totals = columnSums.rows[H - 1];
    for (int32_t i = 0; i < 4; ++i)
    {
        double part = 0;
        for (int32_t x = col + i * q; x < col + (i + 1) * q; ++x)
        {
            part += totals[x];
            colSum += totals[x];
            colSquares += static_cast<double>(totals[x]) * totals[x];
        }
        f[6 + i] = static_cast<float>(part / B);
    }
    const double colMean = colSum / (4.0 * q);
    f[10] = static_cast<float>(colMean / B);
    f[11] = static_cast<float>((colSquares / (4.0 * q) - colMean * colMean) / (B * B));
    // The counts already accumulate in one direction and the integral adds the other, so four
    // corners give the transitions in columns col to col + a. Row r0 is subtracted, which leaves
    // rows r0 + 1 to r1.
    auto box = [&](const IntImage& image, int32_t s) {
        const int32_t r0 = s * n, r1 = s * n + n - 1, c0 = col - 1, c1 = col + a;
        return static_cast<double>(image.rows[r1][c1]) - image.rows[r1][c0] - image.rows[r0][c1] + image.rows[r0][c0];
    };
    const double strip0Rising = box(hRisingIntegral, 0);
    for (int32_t s = 0; s < 4; ++s)
    {
        // The factor 255 puts transition counts on the scale of byte pixel values, as in the strip
        // means above.
        f[12 + s] = static_cast<float>(box(vRisingIntegral, s) * 255.0 / A);
        f[16 + s] = static_cast<float>(box(vFallingIntegral, s) * 255.0 / A);
        f[20 + s] = static_cast<float>((box(hFallingIntegral, s) + strip0Rising) * 255.0 / A);
    }
}

// Windows overlap by about three quarters. score receives the sum of the first output, not its
// mean, when the threshold is met, and 0 when it is missed; the other false returns leave it
// untouched.
bool TextWindowClassifier::scan(int32_t a, float threshold, float& score)
{
    double sum0 = 0, sum1 = 0;
    int32_t windows = 0;
    float features[kFeatures];
    // Below 4 the step a / 4 would be 0 and the loop would not advance.
    if (a < 4 || network.layerCount < 2)
        return false;
    // Width 60 with a = 40 gives windows at columns 1 and 11; 21 is past the limit of 20, which
    // keeps col + a inside the image.
    for (int32_t col = 1; col < width - a; col += a / 4)
    {
        windowFeatures(col, a, features);
        const float* out = MlpNetwork::run(network, features);
        if (out == nullptr)
            return false;
        sum0 += out[0];
        sum1 += out[1];
        // A window whose first two outputs are both exactly 0 does not count towards the average.
        windows += (out[0] != 0 || out[1] != 0) ? 1 : 0;
    }
    if (sum0 == 0 && sum1 == 0)
        return false;
    // Compares the mean without dividing: first outputs 0.9 and 0.5 sum to 1.4, which meets a
    // threshold of 0.6 over two windows (1.2).
    if (sum0 >= static_cast<double>(windows) * threshold)
    {
        score = static_cast<float>(sum0);
        return true;
    }
    score = 0;
    return false;
}

// False means either that the image could not be scanned or that the score fell short. prepare
// must succeed first, because scan reads the width and the sums it leaves behind.
bool TextWindowClassifier::classify(const ByteImage& image, const float& threshold, float& score, int32_t windowWidth)
{
    if (windowWidth < 4 || network.layerCount < 2 || prepare(image, windowWidth) == 0)
        return false;
    return scan(windowWidth, threshold, score);
}
}
