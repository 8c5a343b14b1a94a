#pragma once
#include <cstdint>

#include "Tracking/TextDetection/Engine/ByteImage.h"

namespace VRIX
{
// Moment statistics of a binary glyph's ink (non-zero pixels; x the
// column, y the row): sums, means, normalised second moments and the
// equivalent ellipse.
struct ShapeMoments
{
    float count = 0;
    float sumX = 0, sumY = 0, sumXX = 0, sumYY = 0, sumXY = 0;
    float meanX = 0, meanY = 0;
    float mxx = 0, myy = 0, mxy = 0;
    float major = 0, minor = 0;
    float angle = 0;  // degrees
    float eccentricity = 0;
    float axisRatio = 0;  // minor / major
};

// The 8-connected components of non-zero pixels.
int32_t CountComponents(const ByteImage& image);
// An image without ink gives every value 0 (the means would be NaN).
ShapeMoments ComputeShapeMoments(const ByteImage& image);
}
