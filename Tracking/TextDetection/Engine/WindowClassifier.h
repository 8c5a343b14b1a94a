#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/TextDetection/Engine/ByteImage.h"

namespace VRIX
{
// A multi-layer perceptron with sigmoid units and per-input normalisation,
// read from a "TextDetector" model file.
struct MlpNetwork
{
    static constexpr int32_t kMaxLayers = 8;
    static constexpr int32_t kInputs = 24;

    int32_t layerCount = 0;
    KitVector<int32_t> layerSizes;
    KitVector<float> weights;           // layer by layer, neuron by neuron, bias last
    KitVector<uint64_t> weightOffsets;  // first weight of each layer (index 0 unused)
    KitVector<float> activations;       // layer by layer
    KitVector<uint64_t> activationOffsets;
    int32_t inputSize = 0, outputSize = 0;
    KitVector<float> inputMean, inputScale;

    static void init(MlpNetwork& network);
    // False, and the network left empty, for a model that is short, has a
    // size that is not positive, fewer than 2 or more than 8 layers, an
    // input other than 24 wide, fewer than two outputs, or sizes asking for
    // more bytes than it holds (checked before anything is allocated).
    static bool load(MlpNetwork& network, const void* data, uint64_t size);
    static void release(MlpNetwork& network);
    static void destroy(MlpNetwork& network);
    // Normalises features (inputSize values) in place, runs forward; the
    // output activations (null for an empty network).
    static const float* run(MlpNetwork& network, float* features);
};

// The table sigmoid: 801 entries over [-4, 4] in steps of 0.01.
float TableSigmoid(double s);

// 32-bit integer image: a row table into one zeroed block.
struct IntImage
{
    int32_t width = 0, height = 0, stride = 0;
    int32_t** rows = nullptr;
    int32_t* block = nullptr;

    IntImage() = default;
    IntImage(const IntImage&) = delete;
    IntImage& operator=(const IntImage&) = delete;
    ~IntImage() { release(); }
    // stride 0 means width; false (and empty) when the block cannot be had.
    static bool create(IntImage& image, int32_t width, int32_t height, int32_t stride);
    void release();
};

// Whether a binary line image is text: a 40-pixel window slid along it in
// quarter steps, 24 features a window, scored by the network.
class TextWindowClassifier
{
public:
    static constexpr int32_t kMaxWidth = 2300;
    static constexpr int32_t kMaxHeight = 64;
    static constexpr int32_t kFeatures = 24;

    TextWindowClassifier();
    ~TextWindowClassifier();
    TextWindowClassifier(const TextWindowClassifier&) = delete;
    TextWindowClassifier& operator=(const TextWindowClassifier&) = delete;

    // The network, then the buffers for 2300 x 64 (false when either fails).
    bool load(const void* data, uint64_t size);
    bool unload();
    // Refuses (false, score untouched) images higher than 64 rows or lower
    // than 4, windows narrower than 4, and what prepare refuses.
    bool classify(const ByteImage& image, const float& threshold, float& score, int32_t windowWidth);
    // The width classified (0: refused).
    int32_t prepare(const ByteImage& image, int32_t windowWidth);
    void windowFeatures(int32_t col, int32_t windowWidth, float* out) const;
    bool scan(int32_t windowWidth, float threshold, float& score);
    // The buffers alone (the model trainer computes features without a
    // network).
    bool allocateBuffers();

    int32_t width = 0, height = 0;
    int32_t maxWidth = kMaxWidth, maxHeight = kMaxHeight;
    ByteImage work;
    IntImage columnSums, rowSums, scratch, rising, falling;
    IntImage hRisingIntegral, hFallingIntegral, vRisingIntegral, vFallingIntegral;
    MlpNetwork network;
};
}
