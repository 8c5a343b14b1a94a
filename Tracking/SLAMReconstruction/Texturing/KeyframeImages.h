#pragma once
// Pixel reads of keyframe images for the texturing steps. Positions come
// from a calibration, which may not match the image a keyframe carries, so
// every read is checked against the image's own size and rows (its stride);
// a read outside answers false.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMReconstruction/DepthImages.h"
#include "Tracking/SLAMReconstruction/Texturing/KeyframeTexture.h"

namespace VRIX::texturing
{
constexpr float kRed565 = 0.032258064f;    // 1 / 31
constexpr float kGreen565 = 0.015873017f;  // 1 / 63
constexpr float kGrey = 0.003921569f;      // 1 / 255
constexpr float kDegrees = 0.017453292f;

inline void Decode565(uint16_t value, float rgb[3])
{
    rgb[0] = static_cast<float>(value >> 11) * kRed565;
    rgb[1] = static_cast<float>((value >> 5) & 63) * kGreen565;
    rgb[2] = static_cast<float>(value & 31) * kRed565;
}

// A float converted to a pixel index, or -1 when it is not a finite value
// inside 0 .. limit - 1 after truncation.
inline int32_t PixelIndex(float value, int32_t limit)
{
    if (!(value >= 0.0f) || !(value < static_cast<float>(limit)))
        return -1;
    return static_cast<int32_t>(value);
}

inline bool IsRGB565(const SharedImage* image)
{
    return image != nullptr && image->format() == kPixelFormatRGB565 && image->pixels() != nullptr &&
           image->width() > 0 && image->height() > 0;
}

inline bool IsDepthFloat(const SharedImage* image)
{
    return image != nullptr && image->format() == kPixelFormatDepthFloat && image->pixels() != nullptr &&
           image->width() > 0 && image->height() > 0;
}

inline uint16_t Pixel565(const SharedImage& image, int32_t x, int32_t y)
{
    uint16_t value;
    std::memcpy(&value, image.pixels() + static_cast<int64_t>(y) * image.stride() + 2 * static_cast<int64_t>(x), 2);
    return value;
}

// The RGB565 pixel at the truncated position.
inline bool Read565(const SharedImage& image, float x, float y, uint16_t& value)
{
    const int32_t px = PixelIndex(x, image.width()), py = PixelIndex(y, image.height());
    if (px < 0 || py < 0)
        return false;
    value = Pixel565(image, px, py);
    return true;
}

// The depth at the truncated position; a value that is not finite reads 0
// (no depth).
inline bool ReadDepth(const SharedImage& image, float x, float y, float& depth)
{
    const int32_t px = PixelIndex(x, image.width()), py = PixelIndex(y, image.height());
    if (px < 0 || py < 0)
        return false;
    std::memcpy(&depth, image.pixels() + static_cast<int64_t>(py) * image.stride() + 4 * static_cast<int64_t>(px), 4);
    if (!std::isfinite(depth))
        depth = 0.0f;
    return true;
}

inline bool ReadGrey(const ImageBuffer& image, float x, float y, uint8_t& value)
{
    const int32_t px = PixelIndex(x, image.width()), py = PixelIndex(y, image.height());
    if (px < 0 || py < 0)
        return false;
    value = image.row(py)[px];
    return true;
}

// The keyframe projection: camera depth, then the depth-image position
// (undistorted) and the colour-image position (distorted); false behind the
// camera or outside either calibration's image.
inline bool ProjectToKeyframe(const float point[3], const KeyframeTexture& keyframe, const CameraCalibration& colour,
                              const CameraCalibration& depth, float colourPixel[2], float depthPixel[2], float& z)
{
    return projectToTwoImages(point, keyframe.pose, colour, true, depth, false, colourPixel, depthPixel, z);
}

// The view cosine of a vertex: its normal against the unit direction to the
// camera centre.
inline float ViewCosine(const float point[3], const float normal[3], const float centre[3]);

// A vertex tested against a keyframe: projected into both images, then,
// with a depth image, occluded when the measured depth is off the vertex
// depth by more than the tolerance (maxTol takes the largest such
// tolerance), then seen well enough when its view cosine exceeds the limit.
// True when it passes, the view's depth, depth difference, cosine and
// colour-image position set (the cosine whenever the depth test passed).
inline bool ViewVertex(const float point[3], const float normal[3], const KeyframeTexture& keyframe,
                       const SharedImage* depthImage, const CameraCalibration& colour, const CameraCalibration& depth,
                       float depthTolerance, float cosLimit, VertexView& view, float& maxTol)
{
    float colourPixel[2], depthPixel[2], z;
    if (!ProjectToKeyframe(point, keyframe, colour, depth, colourPixel, depthPixel, z))
        return false;
    float D = 0.0f;
    if (depthImage != nullptr)
    {
        if (!ReadDepth(*depthImage, depthPixel[0], depthPixel[1], D))
            return false;
        const float tol = z * depthTolerance;
        if (D < z - tol || D > z + tol)
        {
            maxTol = std::max(maxTol, tol);
            return false;
        }
    }
    view.viewCosine = ViewCosine(point, normal, keyframe.centre());
    if (!(view.viewCosine > cosLimit))
        return false;
    view.projectedDepth = z;
    view.depthDifference = depthImage != nullptr ? D - z : 0.0f;
    view.imagePosition[0] = colourPixel[0];
    view.imagePosition[1] = colourPixel[1];
    return true;
}

// A triangle all of whose corners are visible (VertexView or a record with
// the same fields): its score (weight x m^2 x
// (1 - c), m and c the corners' mean depth and cosine) and the absolute
// mean of its depth differences.
template<class View>
inline float TriangleScore(const View& a, const View& b, const View& c, float weight, float& depthError)
{
    const float m = (a.projectedDepth + b.projectedDepth + c.projectedDepth) * 0.33333334f;
    const float cosine = (a.viewCosine + b.viewCosine + c.viewCosine) * 0.33333334f;
    depthError = std::fabs((a.depthDifference + b.depthDifference + c.depthDifference) * 0.33333334f);
    return weight * m * m * (1.0f - cosine);
}

inline float ViewCosine(const float point[3], const float normal[3], const float centre[3])
{
    const float d[3] = {centre[0] - point[0], centre[1] - point[1], centre[2] - point[2]};
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(length > 0.0f))
        return 0.0f;
    return (d[0] * normal[0] + d[1] * normal[1] + d[2] * normal[2]) / length;
}
}
