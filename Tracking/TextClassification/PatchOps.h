#pragma once
#include <cstdint>

#include "Tracking/TextDetection/Engine/ByteImage.h"
#include "Tracking/TextDetection/Engine/TextGeometry.h"

namespace VRIX
{
// Small image operations of the recogniser's stages on the text engine's
// images. A transform {a, b, tx, c, d, ty} maps a target pixel (column j,
// row i) to the source point (a j + b i + tx, c j + d i + ty).
namespace PatchOps
{
// 255 where the source is ink (darkInk: non-zero and at most T = trunc(t x
// factor); otherwise above T = trunc((2 - factor) x t)), t the Otsu level of
// the non-zero pixels; returns T.
int32_t binarise(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride, uint8_t* dst,
                 int32_t dstStride, bool darkInk, float factor);
// Mode 0: the bilinear warp (the target is rewritten); mode 1: nearest, and
// target pixels mapped outside the source keep their values.
void warpAffine(const ByteImage& src, ByteImage& dst, const float* transform, int32_t mode);
void resizeNearest(const ByteImage& src, ByteImage& dst);
// The rectangle is clipped to both images (the Part leaves that to the
// callers' sizes).
void copyInto(const ByteImage& src, ByteImage& dst, TextPoint position);
void copyOut(const ByteImage& src, TextPoint position, ByteImage& dst);
bool affineFromTriangles(const TextPointF* source, const TextPointF* target, float* out);
}
}
