#pragma once
// A two-class Bayes classifier of pixel colours: one histogram of "surface"
// colours (the free table top, the floor), one of "other" colours, and a
// prior for each, learned from label images (255 surface, 0 other, anything
// else undecided) over Y, U and V planes of one size. A colour's bin is
// (Y >> 3) << 10 | (U >> 3) << 5 | (V >> 3): five bits a channel, Y most
// significant. The terrain map owns one model for its surface and every
// prop one more; a model is used within one construction pass only, which
// holds the construction's lock, so it takes no lock of its own.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX
{
class SurfaceColourModel : public KitRefCounted
{
public:
    static constexpr uint32_t kBins = 32768;
    static constexpr float kUniform = 1.0f / 32768.0f;
    static constexpr uint8_t kSurface = 255;
    static constexpr uint8_t kOther = 0;
    static constexpr uint8_t kUndecided = 128;

    // Untrained and uniform, rates 0.98 and 0.975.
    SurfaceColourModel();

    static uint32_t binOf(uint8_t y, uint8_t u, uint8_t v) { return uint32_t(y >> 3) << 10 | uint32_t(u >> 3) << 5 | (v >> 3); }

    // Untrained and uniform again, priors 0.5; the rates and the undecided
    // count stay.
    void reset();
    // One learning step: the labelled pixels' kernel weights into fresh
    // histograms, the priors from the weights, each fresh histogram blended
    // into the previous one at its rate and renormalised. A label image
    // without pixels (or planes smaller than it) learns nothing and leaves
    // the priors; a blend whose bins sum to 0 (or to no finite sum) keeps
    // the previous histogram. The first step of an untrained model then sets
    // the rates to 0.02 and 0.025.
    void learn(const ImageBuffer& labels, const ImageBuffer& y, const ImageBuffer& u, const ImageBuffer& v);
    // 255, 0 or 128 for one colour (ties, and no evidence either way, 128).
    uint8_t classify(uint8_t y, uint8_t u, uint8_t v) const;
    // The surface and other probabilities of the window with top-left
    // (x0, y0), in double precision (each bin times 1000 keeps a product of
    // 81 bins from underflow), the window cut to the planes. A window without
    // pixels answers the priors' shares.
    void windowProbability(int32_t x0, int32_t y0, int32_t width, int32_t height, const ImageBuffer& y,
                           const ImageBuffer& u, const ImageBuffer& v, float& surface, float& other) const;

    uint8_t trained = 0;
    float surfaceRate = 0.98f;
    float otherRate = 0.975f;
    float surfaceWeight = 0.0f;
    float otherWeight = 0.0f;
    float undecidedCount = 0.0f;
    KitVector<float> surfaceHistogram;
    KitVector<float> otherHistogram;
    // The previous histograms during a step; kept for their storage.
    KitVector<float> surfaceScratch;
    KitVector<float> otherScratch;
    float surfacePrior = 0.5f;
    float otherPrior = 0.5f;
};
}
