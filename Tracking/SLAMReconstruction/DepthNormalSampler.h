#pragma once
// Oriented point samples of a keyframe's depth: the depth in metres,
// smoothed by an edge-preserving bilateral filter, local planes fitted on
// five-pixel crosses, and samples taken on a pixel lattice or spread over
// normal directions so every orientation of the scene is represented even
// when one plane fills most of the image.
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMReconstruction/DepthImages.h"

namespace VRIX
{
class Keyframe;
struct DepthSamplingSettings;

// Samples in the keyframe's camera frame and the 16 x 12 cell means of
// their positions (normal-space sampling only).
class OrientedPointSamples : public KitRefCounted
{
public:
    KitVector<OrientedPoint> samples;
    KitVector<Vec3F> cellMeans;
};

class DepthNormalSampler : public KitRefCounted
{
public:
    // The settings are the configuration's block, read at every call.
    explicit DepthNormalSampler(const DepthSamplingSettings* settings);

    // Samples the keyframe's depth once and stores the samples in it: their
    // count, or -1 when nothing was done (no keyframe, no depth, a depth of
    // no area or of a format other than the two depth formats, samples
    // already there). The camera of the first keyframe is kept, rescaled to
    // the size of the depth images that follow.
    int32_t sampleKeyframe(Keyframe* keyframe, const CameraCalibration& camera);

    const CameraCalibration& camera() const { return m_Camera; }

private:
    const DepthSamplingSettings* m_Settings;
    CameraCalibration m_Camera;
    ImageBuffer32 m_Filtered;
    ImageBuffer32 m_Converted;
    // Normal-space sampling's working point and normal images.
    KitVector<float> m_Points;
    KitVector<float> m_Normals;
};

// The bilateral filters of depth in metres (0, negative or not finite: no
// depth): per output pixel with a depth, the kernel's depths within range
// weighted by the spatial kernel and a range factor from a table; a centre
// without depth gives 0. Source and destination are float images of one
// size. False (the destination untouched) for a range that is not positive,
// missing pixels or sizes that differ.
// The 5 x 5 binomial kernel over rows and columns 2 .. size - 3; the other
// pixels keep the source's depth.
bool BilateralFilterDepth5x5(const ImageBuffer32& source, ImageBuffer32& destination, float range);
// Steps up to 2 as above; else only the five-pixel crosses around the
// lattice centres (step + 1 + i step) are filtered, the rest keeping the
// source's depth.
bool BilateralFilterDepth5x5Stepped(const ImageBuffer32& source, ImageBuffer32& destination, int32_t step,
                                    float range);
// The 7 x 7 Gaussian kernel over rows and columns 4 .. size - 5 (every
// second row and column when asked); the destination is cleared first.
bool BilateralFilterDepth7x7(const ImageBuffer32& source, ImageBuffer32& destination, bool everySecondPixel,
                             float range);
// The filters' tables: the range factor exp(-k^2 / 5000) for k = 0 .. 255 and
// the 7 x 7 kernel (row by row), both rounded to six decimals; the range
// table has a 257th entry, 0, for steps beyond it.
const float* BilateralRangeTable();
const float* BilateralKernel7x7();

// Samples {pose . point, pose rotation . normal} of planes fitted to the
// crosses at the lattice (1 + i step, 1 + j step) whose five depths are
// positive. pose: rotation row by row, then translation.
KitVector<OrientedPoint> SampleNormalsOnGrid(const ImageBuffer32& depth, const float pose[12],
                                             const CameraCalibration& camera, int32_t step);
// Up to count samples drawn evenly over the normal directions of the planar
// crosses (RandomBelow picks a direction, then a pixel of it).
KitVector<OrientedPoint> SampleNormalsUniform(const ImageBuffer32& depth, const float pose[12],
                                              const CameraCalibration& camera, int32_t count, int32_t step);
// The same with the working point and normal images (3 floats a pixel) a
// caller keeps from call to call.
KitVector<OrientedPoint> SampleNormalsUniform(const ImageBuffer32& depth, const float pose[12],
                                              const CameraCalibration& camera, int32_t count, int32_t step,
                                              KitVector<float>& points, KitVector<float>& normals);

struct NormalDirectionBin
{
    float direction[3];
    KitVector<Vec2I> pixels;
};
// One empty bin per icosahedron direction.
KitVector<NormalDirectionBin> NormalDirectionBins();
// The 12 unit vertices of the regular icosahedron, in a fixed order.
KitVector<Vec3F> IcosphereDirections();
}
