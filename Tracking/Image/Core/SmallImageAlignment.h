#pragma once
// Whole-image alignment of two small blurred grey images of one size (the
// relocaliser's keyframe and frame thumbnails): a rotation and shift, or a
// similarity, by Gauss-Newton steps on the sum of the two images' gradients.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX
{
struct RigidTransform2D
{
    float r00 = 1.0f, r01 = 0.0f, r10 = 0.0f, r11 = 1.0f;
    float tx = 0.0f, ty = 0.0f;
};

struct SimilarityTransform2D
{
    float r00 = 1.0f, r01 = 0.0f, r10 = 0.0f, r11 = 1.0f;
    float tx = 0.0f, ty = 0.0f;
    float s = 1.0f;
};

struct AlignmentResult
{
    float meanResidual = 1e9f;  // mean |warped - template| / 255; 1e9 without a usable pixel
    int32_t pixelCount = 0;
};

// Reused between calls.
struct AlignmentWorkspace
{
    ImageBuffer warped;
    ImageBufferI16 gradX, gradY;
    KitVector<int32_t> ranges;     // per template row: [start, end) of the warp's inside pixels
    KitVector<uint16_t> ranges16;  // the same, 16 bits
};

// Central differences (not halved) with a zero border, in images shaped
// like the image's buffer; nothing for an image without pixels or area.
void computeImageGradients(const ImageBuffer& image, ImageBufferI16& gradX, ImageBufferI16& gradY);

// Aligns source onto templ from initial. False only for images of
// different sizes (result (1e9, 0), nothing else touched).
bool alignRotationTranslation(const ImageBuffer& source, const ImageBuffer& templ, RigidTransform2D& transform,
                              AlignmentWorkspace& workspace, AlignmentResult& result, const RigidTransform2D& initial,
                              int32_t maxIterations);
bool alignSimilarity(const ImageBuffer& source, const ImageBuffer& templ, SimilarityTransform2D& transform,
                     AlignmentWorkspace& workspace, AlignmentResult& result, const SimilarityTransform2D& initial,
                     int32_t maxIterations);

// The 2 x 3 warp (template pixel to source position) of a transform about
// the template centre (width / 2, height / 2).
void rigidWarpMatrix(const RigidTransform2D& transform, float cx, float cy, float m[6]);
void similarityWarpMatrix(const SimilarityTransform2D& transform, float cx, float cy, float m[6]);
}
