// The line classifier's network, its model file and its windows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Tracking/TextDetection/Engine/WindowClassifier.h"

using namespace VRIX;

namespace
{
// A model file of the given layer sizes; weights w(i) = ((i % 11) - 5) / 20.
std::vector<uint8_t> Model(const std::vector<int32_t>& sizes, int64_t dropBytes = 0)
{
    std::vector<float> values;
    for (int32_t i = 0; i < sizes[0]; ++i)
        values.push_back(0.01f * static_cast<float>(i));
    for (int32_t i = 0; i < sizes[0]; ++i)
        values.push_back(1.0f + 0.01f * static_cast<float>(i));
    for (size_t l = 1; l < sizes.size(); ++l)
        for (int32_t i = 0; i < sizes[l] * (sizes[l - 1] + 1); ++i)
            values.push_back(static_cast<float>(i % 11 - 5) / 20.0f);
    std::vector<uint8_t> bytes(4 + 4 * sizes.size() + 4 * values.size());
    const int32_t count = static_cast<int32_t>(sizes.size());
    std::memcpy(bytes.data(), &count, 4);
    std::memcpy(bytes.data() + 4, sizes.data(), 4 * sizes.size());
    std::memcpy(bytes.data() + 4 + 4 * sizes.size(), values.data(), 4 * values.size());
    bytes.resize(static_cast<size_t>(static_cast<int64_t>(bytes.size()) - dropBytes));
    return bytes;
}

std::vector<uint8_t> Header(std::vector<int32_t> ints)
{
    std::vector<uint8_t> bytes(4 * ints.size() + 4096, 0);
    std::memcpy(bytes.data(), ints.data(), 4 * ints.size());
    return bytes;
}

// A binary line of height rows: vertical bars of ink.
ByteImage Bars(int32_t width, int32_t height)
{
    ByteImage image;
    ByteImage::create(image, width, height);
    for (int32_t y = 4; y < height - 4; ++y)
        for (int32_t x = 0; x < width; ++x)
            image.row(y)[x] = x % 7 < 3 ? 255 : 0;
    return image;
}
}

TEST(TextMlpNetwork, RefusesModelsItCannotHold)
{
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"short", Model({24, 16, 2}, 4)},
        {"one layer", Header({1, 24})},
        {"nine layers", Header({9, 24, 2, 2, 2, 2, 2, 2, 2, 2})},
        {"input 23 wide", Model({23, 16, 2})},
        {"one output", Model({24, 16, 1})},
        {"a zero size", Header({3, 24, 0, 2})},
        {"a negative size", Header({3, 24, -16, 2})},
        {"sizes beyond the file", Header({3, 24, 2000000000, 2000000000})},
    };
    for (const auto& c : cases)
    {
        MlpNetwork network;
        MlpNetwork::init(network);
        ASSERT_TRUE(MlpNetwork::load(network, Model({24, 4, 2}).data(), Model({24, 4, 2}).size()));
        EXPECT_FALSE(MlpNetwork::load(network, c.bytes.data(), c.bytes.size())) << c.name;
        EXPECT_EQ(network.layerCount, 0) << c.name;
        EXPECT_TRUE(network.weights.empty()) << c.name;
    }
}

TEST(TextMlpNetwork, ForwardPassMatchesADoublePrecisionOne)
{
    const std::vector<uint8_t> bytes = Model({24, 16, 3});
    MlpNetwork network;
    ASSERT_TRUE(MlpNetwork::load(network, bytes.data(), bytes.size()));
    float features[24];
    for (int i = 0; i < 24; ++i)
        features[i] = 0.3f * static_cast<float>(i % 5) - 0.2f;
    // The same pass in double precision with the exact sigmoid.
    std::vector<double> x(24);
    for (int i = 0; i < 24; ++i)
        x[i] = (features[i] - 0.01 * i) * (1.0 + 0.01 * i);
    auto layer = [](const std::vector<double>& in, int32_t outputs) {
        std::vector<double> out(outputs);
        const int32_t inputs = static_cast<int32_t>(in.size());
        for (int32_t j = 0; j < outputs; ++j)
        {
            double s = 0;
            for (int32_t k = 0; k <= inputs; ++k)
            {
                const double w = ((j * (inputs + 1) + k) % 11 - 5) / 20.0;
                s += k < inputs ? w * in[k] : w;
            }
            out[j] = 1.0 / (1.0 + std::exp(-s));
        }
        return out;
    };
    const std::vector<double> expected = layer(layer(x, 16), 3);
    const float* out = MlpNetwork::run(network, features);
    ASSERT_NE(out, nullptr);
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(out[j], expected[j], 0.01) << j;

    EXPECT_NEAR(TableSigmoid(-4.0), 0.01799, 1e-5);
    EXPECT_NEAR(TableSigmoid(0.0), 0.5, 1e-6);
    EXPECT_NEAR(TableSigmoid(4.0), 0.98201, 1e-5);
    EXPECT_EQ(TableSigmoid(4.006), 1.0f);
    EXPECT_EQ(TableSigmoid(-4.006), 0.0f);
    EXPECT_EQ(TableSigmoid(std::nan("")), 0.0f);
}

TEST(TextWindowClassifier, WindowsOfALine)
{
    TextWindowClassifier classifier;
    const std::vector<uint8_t> bytes = Model({24, 16, 2});
    ASSERT_TRUE(classifier.load(bytes.data(), bytes.size()));
    // 30 wide with a 40 window: the doubled copy, windows at 1 and 11.
    EXPECT_EQ(classifier.prepare(Bars(30, 48), 40), 60);
    EXPECT_EQ(classifier.work.row(10)[30], classifier.work.row(10)[0]);
    // 15 wide (doubled 30 < 40), 1700 wide (x 1.4 > 2300) and 65 rows high
    // are refused.
    EXPECT_EQ(classifier.prepare(Bars(15, 48), 40), 0);
    EXPECT_EQ(classifier.prepare(Bars(1700, 48), 40), 0);
    EXPECT_EQ(classifier.prepare(Bars(300, 65), 40), 0);
    float score = -1;
    EXPECT_FALSE(classifier.classify(Bars(15, 48), 0.05f, score, 40));
    EXPECT_EQ(score, -1);

    // Features of one window against sums taken directly: the bars fill 3
    // of every 7 columns of rows 4 to 43.
    ASSERT_EQ(classifier.prepare(Bars(200, 48), 40), 200);
    float f[24];
    classifier.windowFeatures(1, 40, f);
    double strip0 = 0;
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 1; x <= 41; ++x)
            strip0 += classifier.work.row(y)[x];
    EXPECT_NEAR(f[0], strip0 / (40.0 * 12), 1e-3);
    // No ink starts down the columns inside strip 1 (rows 12-23).
    EXPECT_NEAR(f[13], 0, 1e-6);
    EXPECT_TRUE(classifier.classify(Bars(200, 48), 0.0f, score, 40));
    EXPECT_GT(score, 0);

    // A network whose outputs are 0 for every window: false, score untouched.
    std::vector<uint8_t> zero = Model({24, 1, 2});
    std::vector<float> weights(24 + 1 + 2 * 2, -1000.0f);
    std::memcpy(zero.data() + 4 + 12 + 4 * 48, weights.data(), 4 * weights.size());
    TextWindowClassifier silent;
    ASSERT_TRUE(silent.load(zero.data(), zero.size()));
    score = -1;
    EXPECT_FALSE(silent.classify(Bars(200, 48), 0.0f, score, 40));
    EXPECT_EQ(score, -1);
}
