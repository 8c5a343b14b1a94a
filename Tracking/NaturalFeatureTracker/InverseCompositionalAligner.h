#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Geometry/TrackingGeometry.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/NaturalFeatureTracker/TargetRecords.h"

// Direct alignment of a keyframe image (the template) onto the current image
// at the same small pyramid level, under the homography the target plane
// induces between the two views. Everything per template pixel (gradients,
// selection, Jacobian rows, Hessian terms) is computed once per call, so an
// iteration only warps the input in 16.16 fixed point, forms residuals and
// solves a 3, 4 or 6 parameter system; the step is composed through the
// SE(3) exponential.
namespace VRIX::NaturalFeatures
{
class InverseCompositionalAligner
{
public:
    InverseCompositionalAligner() = default;
    InverseCompositionalAligner(const InverseCompositionalAligner&) = delete;
    InverseCompositionalAligner& operator=(const InverseCompositionalAligner&) = delete;

    // Mode 0: (tx, ty, wz); 1: (tx, ty, tz, wz); other: all six. The bound is
    // in grey levels. Once set up, a camera of the same size changes
    // nothing; one of another size sets the aligner up again.
    bool setup(const CameraCalibration& camera, int32_t modeValue, bool undistort, float residualBound);
    // Pose out = the aligned pose of the input view; untouched on failure.
    // plane: (n, d) in target units; outline: warp-level pixels, or null for
    // the whole image.
    bool align(const ImageBuffer& image, const Pose34& templatePose, const ImageBuffer& input, const Pose34& prior,
               Pose34& pose, const float plane[4], bool precompute, const KitVector<IntPoint>* outline);
    // RMS grey-level difference (0-255) of the input under pose against the
    // template over the outline; 1e20 when no pixel overlaps.
    bool rmsError(const ImageBuffer& image, const Pose34& templatePose, const ImageBuffer& input, const Pose34& pose,
                  const float plane[4], float& rms, const KitVector<IntPoint>* outline);

    bool precomputeTemplate(const ImageBuffer& image, const float plane[4], const KitVector<IntPoint>& spans,
                            int32_t firstRow);
    // homography: template camera rays to input camera rays (3 x 3, rows).
    void warpInput(const ImageBuffer& input, const float homography[9], const KitVector<IntPoint>& spans,
                   int32_t firstRow, uint16_t maskThreshold);
    int32_t accumulateResiduals(const ImageBuffer& image, float* hessianCopy, float* rightHandSide, float& absoluteError,
                                const KitVector<IntPoint>& spans, int32_t firstRow);

    int32_t width() const { return m_Width; }
    int32_t height() const { return m_Height; }

    int32_t maxIterations = 20;
    float minStepSquared = 0.001f;
    float minErrorRatio = 0.01f;
    float pixelFraction = 0.2f;
    uint16_t minGradient = 5;
    int32_t minPixels = 100;
    uint8_t setUp = 0;
    KitVector<float> normCoords;
    KitVector<float> scaleX, scaleY;
    KitVector<float> steepestDescent;
    KitVector<float> hessianTerms;
    KitVector<float> hessian;
    CameraCalibration camera;
    int32_t parameterMode = 1;
    float robustThreshold = 0.0f;
    Pose34 relativePose = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}};
    ImageBuffer warped;
    uint32_t P = 4;
    uint32_t T = 10;
    KitVector<IntPoint> warpedRuns;
    float K[9] = {};
    float Kinv[9] = {};
    int32_t iterationsUsed = 0;
    int32_t inliers = 0;
    float meanError = 1e20f;
    KitVector<int32_t> histogram;
    int32_t pixelCount = 0;
    KitVector<uint16_t> gradientMagnitude;
    uint16_t selectionThreshold = 0;
    // Debug: PGM images of the template, the input and each warp. Nothing
    // in the tracker sets it.
    uint8_t dumpImages = 0;

private:
    bool sizesMatch(const ImageBuffer& image, const ImageBuffer& input) const;
    // Span rows clamped so every visited pixel has its four neighbours.
    void clampSpans(KitVector<IntPoint>& spans, int32_t& firstRow) const;

    int32_t m_Width = 0, m_Height = 0;
    KitVector<IntPoint> m_Outline;
    KitVector<IntPoint> m_Spans;
};

// A binary PGM of the image's visible pixels through the storage manager's
// full-path storage; false when the file cannot be created or written.
bool WritePgmImage(const char* name, const ImageBuffer& image);
}
