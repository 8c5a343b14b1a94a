#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/TextDetection/Engine/ByteImage.h"
#include "Tracking/TextDetection/Engine/TextBlock.h"

namespace VRIX
{
// A verifier model table: D features, M minor components replaced by the
// noise variance sigma2, normalisation bounds, and two principal-subspace
// Gaussians (A accepted, B rejected): means, D x D eigenvectors (column k
// is eigenvector k), eigenvalues ascending. The arrays are read-only views.
struct VerifierModel
{
    int32_t D = 0;
    int32_t M = 0;
    float sigma2 = 0;
    const float* max = nullptr;
    const float* min = nullptr;
    const float* meanA = nullptr;
    const float* vectorsA = nullptr;
    const float* variancesA = nullptr;
    const float* meanB = nullptr;
    const float* vectorsB = nullptr;
    const float* variancesB = nullptr;

    // The model read from a packed table of floats (D, M, sigma2, max, min,
    // meanA, vectorsA, variancesA, meanB, vectorsB, variancesB); false when
    // count does not hold exactly that layout.
    static bool view(const float* table, uint64_t count, VerifierModel& out);
};

namespace SubspaceModel
{
float distance(const float* x, int32_t D, int32_t M, float sigma2, const float* mean, const float* vectors,
               const float* variances);
}

// (v - min) / (max - min) when v > min, else 0; then its square root (no
// upper clamp).
void NormaliseFeatures(float* features, int32_t D, const float* min, const float* max);

namespace GradientHistogram
{
// 96 values: 4 bands of 12 rows x 3 columns of floor(W / 3) pixels, 8
// direction bins of the Sobel gradients' signs. False (all 0) for an image
// of fewer than 48 rows.
bool compute(const ByteImage& image, float* out);
}

namespace RegionVerifier
{
// The region's two scores (higher is more text-like) from its shape values.
void score(const VerifierModel& model, const int32_t* counts, float& first, float& second, float* scratch,
           float aspect, float compactness, float fill, float holeRatio);
}

// The 16 values of one character region (centroid offsets, axes,
// eccentricity, fills, box).
struct RegionStats
{
    float values[16] = {};
    static void compute(const TextRegion& region, RegionStats& out);
};

// The character-level test of a candidate line: statistics over its
// regions' shapes and positions (and, for few characters, a histogram of
// gradient directions first), scored against two models. One call at a
// time: the working state lives in the object.
class CharLevelVerifier
{
public:
    // The models: groupLong (22 features), groupShort (21) and gradient
    // (96); a verifier whose models do not have those sizes accepts nothing.
    static CharLevelVerifier* create(const VerifierModel& groupLong, const VerifierModel& groupShort,
                                     const VerifierModel& gradient);
    static void destroy(CharLevelVerifier* verifier);

    // Lines of two or more regions with lineScore > 0 (set by the caller).
    bool checkCharacters(TextList<TextRegion>& regions, float& score);
    // Lines of fewer characters: the gradient test, then the statistics.
    bool checkFewCharacters(TextList<TextRegion>& regions, const ByteImage& lineImage, float& score);

    float lineScore = 0;
    float gradientScoreB = 0;
    float regionCount = 0;

private:
    // The 20 group values shared by both feature lists (from "mean ratio").
    bool groupValues(TextList<TextRegion>& regions, float* out, bool withSpacing);
    float decide(const VerifierModel& model, float* features, float& dA, float& dB) const;

    VerifierModel m_Long, m_Short, m_Gradient;
    KitVector<RegionStats> m_Stats;
};
}
