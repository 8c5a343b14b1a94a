#pragma once
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Image/Core/LineGeometry.h"

namespace VRIX
{
// The edge pixels of one straight image edge as the line mapper grows it:
// the pixels and their values, the running mean gradient direction, the
// fitted line (set by the owner), the end points, direction and length. As
// a map line's sighting it also carries the signed unit normal (pointing
// the way the edge brightens), a score and whether it was tracked.
class LineSegment2D : public KitRefCounted
{
public:
    LineSegment2D();
    ~LineSegment2D() override;

    void reset();
    // A zero gradient sum leaves the mean gradient at (0, 0).
    void addPixel(int32_t x, int32_t y, uint64_t value, float gx, float gy);
    // False (direction left unnormalised) for end points closer than 1e-3.
    bool updateDirection();
    // Each end point onto the line a x + b y + c = 0; nothing when a = b = 0.
    void projectEndpoints(float a, float b, float c);
    // The 2n + 1 points k (dx, dy) / max(|dx|, |dy|), k = -n .. n, appended.
    static void sampleProfile(float dx, float dy, int32_t n, KitVector<LinePointF>& out);
    // Draws an accepted segment into an RGB565 image: the segment green, the
    // mean-gradient normal red, end-point rings white (0) and black (1).
    static void drawDebug(const LineSegment2D& segment, ImageBuffer16& image, bool drawNormal, bool markEnds);

    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float meanGradientX = 0, meanGradientY = 0;
    float gradientSumX = 0, gradientSumY = 0;
    float directionX = 0, directionY = 0;
    KitVector<LinePoint> pixels;
    float lengthSquared = 0;
    float length = 0;
    KitVector<uint64_t> values;
    float lineA = 0, lineB = 0, lineC = 0;
    uint64_t valueSum = 0;
    uint8_t valid = 0;
    float normalX = 0, normalY = 0;
    int32_t score = 0;
    uint8_t tracked = 0;
};
}
