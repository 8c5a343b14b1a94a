#pragma once
#include <cstdint>

#include "Tracking/Geometry/RansacSchedule.h"

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/PoseRefiner.h"

// Plane-to-image homographies: the exact map of four point pairs, the least-
// squares fit of many, and an adaptive RANSAC over them that scores each
// four-point hypothesis on a short window and refines the best one every
// tenth hypothesis that does not improve on it. Homographies are 9 floats,
// row-major, mapping (x, y, 1) of the target plane to (u, v, w) of the image.
namespace VRIX
{
// The map taking the four target points (x, y pairs) onto the four image
// points: false on a degenerate quadrilateral or a zero scale. Not
// normalised (h33 is whatever the composition gives).
bool HomographyFromFourPoints(const float target[8], const float image[8], float h[9]);

// h33 = 1 and the eight other entries by least squares over the listed
// correspondences (all when indices is null); a non-positive pivot of the
// normal equations gives h33 = 1 and every other entry 0 (answered false).
bool HomographyLeastSquares(const PlanarCorrespondence* correspondences, const uint32_t* indices, uint64_t count,
                            float h[9]);

class HomographyRansac : public RansacSchedule
{
public:
    struct Parameters
    {
        bool sideCheck = true;
        bool mirrored = false;
        bool facingCheck = false;
        float facingCosine = 1.0f;
        float inlierThreshold = 1.0f;
        float confidence = 0.995f;
        float initialOutlierRatio = 0.7f;
        uint64_t minIterations = 20;
        uint64_t maxIterations = 1000;
    };
    Parameters parameters;

    // The running schedule of the last run is the base's.
    HomographyRansac() { sampleExponent = 4; }

    // Samples from the first pool entries of a shuffled index list 0..n-1
    // (the C library's rand); false with fewer than 5 correspondences or
    // when no refined hypothesis became the result. Else the homography
    // (h33 = 1) and its inliers over all n.
    bool run(const PlanarCorrespondence* correspondences, uint64_t n, uint64_t pool, float h[9],
             KitVector<uint32_t>& inliers);

    // The adaptive hypothesis limit for an outlier ratio.

private:
    struct Hypothesis
    {
        float h[9];
        uint64_t inliers = 0;
        float error = 0.0f;
        KitVector<uint32_t> indices;
    };
    // Least squares on the hypothesis' inliers, re-collected over all n,
    // repeated while the count grows; the last fit, over the whole working
    // set, is the answer unless it collects fewer.
    void refine(const PlanarCorrespondence* correspondences, uint64_t n, const Hypothesis& start, Hypothesis& out);
    uint64_t collect(const PlanarCorrespondence* correspondences, uint64_t n, const float h[9],
                     KitVector<uint32_t>& out, float& error) const;

    Hypothesis m_Best;
    Hypothesis m_Result;
    Hypothesis m_Refined;
    Hypothesis m_Scratch;
    KitVector<uint32_t> m_Work;
};
}
