/*
 * Collects the pixels of one straight edge, keeps its geometry and can paint the result into an
 * image. addPixel takes the pixels one by one and keeps the gradient direction current. The end
 * points are set from outside; projectEndpoints moves them onto a line, and updateDirection
 * derives direction and length from them, so it has to run again after the end points change.
 * drawDebug only reads the segment and paints nothing while valid is 0.
 */
#include "Tracking/Image/Core/LineSegment2D.h"

#include <cmath>
#include <cstdlib>

#include "Tracking/Image/Core/FixedPoint.h"

namespace VRIX
{
LineSegment2D::LineSegment2D()
{
    reset();
}

LineSegment2D::~LineSegment2D()
{
    reset();
}

void LineSegment2D::reset()
{
    valid = 0;
    valueSum = 0;
    pixels.clear();
    values.clear();
    x0 = y0 = x1 = y1 = 0;
    gradientSumX = gradientSumY = 0;
    meanGradientX = meanGradientY = 0;
    if (pixels.capacity() < 10)
        pixels.reserve(10);
}

void LineSegment2D::addPixel(int32_t x, int32_t y, uint64_t value, float gx, float gy)
{
    pixels.pushBack(LinePoint{x, y});
    values.pushBack(value);
    valueSum += value;
    gradientSumX += gx;
    gradientSumY += gy;
    // The mean is the unit direction of the summed gradients, not their average size: (3, 0) then
    // (0, 4) sum to (3, 4), norm 5, mean (0.6, 0.8). Strong gradients therefore weigh more.
    const float norm = std::sqrt(gradientSumX * gradientSumX + gradientSumY * gradientSumY);
    // A zero sum has no direction: (0, 0) rather than NaN, which would draw a
    // wild normal.
    meanGradientX = norm > 0 ? gradientSumX / norm : 0.0f;
    meanGradientY = norm > 0 ? gradientSumY / norm : 0.0f;
}

bool LineSegment2D::updateDirection()
{
    directionX = x1 - x0;
    directionY = y1 - y0;
    lengthSquared = directionX * directionX + directionY * directionY;
    // On this exit length keeps its former value, while direction and lengthSquared already hold
    // the new differences.
    if (lengthSquared < 1e-6f)
        return false;
    length = std::sqrt(lengthSquared);
    directionX /= length;
    directionY /= length;
    return true;
}

void LineSegment2D::projectEndpoints(float a, float b, float c)
{
    const float norm = a * a + b * b;
    if (norm == 0)
        return;
    // Dividing by a^2 + b^2 lets (a, b) have any length. For 3x + 4y - 25 = 0 the point (6, 8)
    // gives 25 / 25 = 1 and moves by (3, 4) to (3, 4), which is on the line.
    const float d0 = (a * x0 + b * y0 + c) / norm;
    x0 -= d0 * a;
    y0 -= d0 * b;
    const float d1 = (a * x1 + b * y1 + c) / norm;
    x1 -= d1 * a;
    y1 -= d1 * b;
}

void LineSegment2D::sampleProfile(float dx, float dy, int32_t n, KitVector<LinePointF>& out)
{
    // Dividing by the larger component steps one whole pixel along the main axis: (2, 1) with n =
    // 1 gives (-1, -0.5), (0, 0), (1, 0.5).
    const float m = std::fmax(std::fabs(dx), std::fabs(dy));
    // A zero direction samples the centre 2n + 1 times rather than NaNs.
    const float sx = m > 0 ? dx / m : 0.0f;
    const float sy = m > 0 ? dy / m : 0.0f;
    for (int32_t k = -n; k <= n; ++k)
        out.pushBack(LinePointF{static_cast<float>(k) * sx, static_cast<float>(k) * sy});
}

namespace
{
void Plot(ImageBuffer16& image, int32_t x, int32_t y, uint16_t colour)
{
    if (x >= 0 && x < image.width() && y >= 0 && y < image.height())
        image.row(y)[x] = colour;
}

int32_t Round(float v)
{
    return static_cast<int32_t>(v + 0.5f);
}
}

void LineSegment2D::drawDebug(const LineSegment2D& segment, ImageBuffer16& image, bool drawNormal, bool markEnds)
{
    if (segment.valid == 0 || image.pixels() == nullptr || image.width() <= 0 || image.height() <= 0)
        return;
    const int32_t rect[4] = {0, image.width() - 1, 0, image.height() - 1};
    LinePoint p0{Round(segment.x0), Round(segment.y0)};
    LinePoint p1{Round(segment.x1), Round(segment.y1)};
    // Kept before clipping moves p0 and p1, so the rings mark the segment's own ends and not the
    // points where it leaves the image.
    const LinePoint end0 = p0;
    const LinePoint end1 = p1;
    if (clipSegmentToRect(rect, p0, p1))
    {
        const int32_t dx = p1.x - p0.x;
        const int32_t dy = p1.y - p0.y;
        if (std::abs(dx) < std::abs(dy))
        {
            const int32_t step = dy > 0 ? 1 : -1;
            // The minor coordinate runs in 16-bit fixed point; the added half makes the shift by
            // 16 round to the nearest pixel. Here |dy| > |dx| >= 0, so the division never meets
            // zero.
            int32_t x = FloatToFixed(16, static_cast<float>(p0.x) + 0.5f);
            const int32_t dxStep = FloatToFixed(16, static_cast<float>(dx) / static_cast<float>(std::abs(dy)));
            for (int32_t y = p0.y;; y += step, x += dxStep)
            {
                Plot(image, x >> 16, y, 0x07E0);
                if (y == p1.y)
                    break;
            }
        }
        else
        {
            const int32_t step = dx >= 0 ? 1 : -1;
            int32_t y = FloatToFixed(16, static_cast<float>(p0.y) + 0.5f);
            const int32_t dyStep =
                dx == 0 ? 0 : FloatToFixed(16, static_cast<float>(dy) / static_cast<float>(std::abs(dx)));
            for (int32_t x = p0.x;; x += step, y += dyStep)
            {
                Plot(image, x, y >> 16, 0x07E0);
                if (x == p1.x)
                    break;
            }
        }
    }
    if (drawNormal)
    {
        LinePoint m0{static_cast<int32_t>((segment.x0 + segment.x1) / 2), static_cast<int32_t>((segment.y0 + segment.y1) / 2)};
        // The mean gradient has length 1 or 0, so the normal is five pixels long or a single dot.
        LinePoint m1{static_cast<int32_t>(static_cast<float>(m0.x) + 5 * segment.meanGradientX),
                     static_cast<int32_t>(static_cast<float>(m0.y) + 5 * segment.meanGradientY)};
        if (clipSegmentToRect(rect, m0, m1))
        {
            KitVector<LinePoint> normal;
            RasterizeLine(m0.x, m0.y, m1.x, m1.y, normal);
            for (uint64_t i = 0; i < normal.size(); ++i)
                Plot(image, normal[i].x, normal[i].y, 0xF800);
        }
    }
    if (markEnds)
    {
        const LinePoint ends[2] = {end0, end1};
        for (int e = 0; e < 2; ++e)
        {
            const LinePoint p = ends[e];
            // The ring is written directly, without Plot's bounds test, so its centre must keep
            // clear of the border.
            if (!(p.x > 1 && p.x < image.width() - 2 && p.y > 1 && p.y < image.height() - 2))
                continue;
            for (int32_t oy = -1; oy <= 1; ++oy)
                for (int32_t ox = -1; ox <= 1; ++ox)
                    if (ox != 0 || oy != 0)
                        image.row(p.y + oy)[p.x + ox] = e == 0 ? 0xFFFF : 0x0000;
        }
    }
}
}
