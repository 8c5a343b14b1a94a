/*
 * Tracks the outline of a cone frustum, whose radius at height z is r0 + k * z between z0 and z1,
 * through three image levels and turns it into constraints for pose refinement. trackSilhouettes
 * computes the two side lines seen from the camera centre and searches them from the coarsest
 * level to the finest. trackRims predicts both rim circles as ellipses and searches the image for
 * the bottom one. The refinement then calls updateForPose for a new pose before
 * silhouetteConstraints, which combines the refreshed tangent points with the lines found earlier;
 * collectRimMatches hands out the rim points found.
 */
#include "Tracking/NaturalFeatureTracker/ConeContourTracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Image/Core/FixedPoint.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/NaturalFeatureTracker/FramePyramid.h"

namespace VRIX::NaturalFeatures
{
namespace
{
// Sines and cosines of whole degrees to four decimals, as the kit's tables.
struct DegreeTables
{
    float sine[360], cosine[360];
    DegreeTables()
    {
        for (int d = 0; d < 360; ++d)
        {
            const double a = d * 3.14159265358979323846 / 180.0;
            sine[d] = static_cast<float>(std::round(std::sin(a) * 10000.0) / 10000.0);
            cosine[d] = static_cast<float>(std::round(std::cos(a) * 10000.0) / 10000.0);
        }
    }
};
// The tables are built on the first call and shared from then on; initialising a local static is
// thread-safe in C++.
const DegreeTables& Degrees()
{
    static const DegreeTables tables;
    return tables;
}

// Solves R c + t = 0 as c = -R^T t, which holds only while the rotation part of the pose is
// orthonormal. The pose keeps the rotation by rows in m[0] to m[8] and the translation in m[9] to
// m[11].
void CameraCentre(const float* m, float c[3])
{
    for (int j = 0; j < 3; ++j)
        c[j] = -(m[j] * m[9] + m[3 + j] * m[10] + m[6 + j] * m[11]);
}

void ToCamera(const float* m, const float p[3], float out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = m[3 * r] * p[0] + m[3 * r + 1] * p[1] + m[3 * r + 2] * p[2] + m[9 + r];
}

void MatMul3(const float a[9], const float b[9], float out[9])
{
    // The product is built in a local array, so out may be one of the inputs.
    // updateSilhouetteJacobians relies on this.
    float r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    std::memcpy(out, r, sizeof(r));
}

// Inverse through the adjugate: false for a singular matrix.
bool Invert3(const float a[9], float out[9])
{
    const float c00 = a[4] * a[8] - a[5] * a[7], c01 = a[5] * a[6] - a[3] * a[8], c02 = a[3] * a[7] - a[4] * a[6];
    const float det = a[0] * c00 + a[1] * c01 + a[2] * c02;
    // Only an exactly zero or non-finite determinant is refused, so a nearly singular matrix still
    // gives large values. On false, out is left untouched.
    if (det == 0.0f || !std::isfinite(det))
        return false;
    const float inv = 1.0f / det;
    out[0] = c00 * inv;
    out[1] = (a[2] * a[7] - a[1] * a[8]) * inv;
    out[2] = (a[1] * a[5] - a[2] * a[4]) * inv;
    out[3] = c01 * inv;
    out[4] = (a[0] * a[8] - a[2] * a[6]) * inv;
    out[5] = (a[2] * a[3] - a[0] * a[5]) * inv;
    out[6] = c02 * inv;
    out[7] = (a[1] * a[6] - a[0] * a[7]) * inv;
    out[8] = (a[0] * a[4] - a[1] * a[3]) * inv;
    return true;
}

}

// ---- free helpers

bool clipSegmentToRect(float x0, float x1, float y0, float y1, FloatPoint& p, FloatPoint& q, float& s0, float& s1)
{
    // Clips by narrowing the range s0 to s1 of the segment's parameter against the four borders in
    // turn. The end points change only on success, while s0 and s1 may already be narrowed when it
    // fails. A point-like segment strictly inside the rectangle is refused, as it has no
    // direction.
    const float dx = q.x - p.x, dy = q.y - p.y;
    if (std::fabs(dx) < 1e-7f && std::fabs(dy) < 1e-7f && p.x > x0 && p.x < x1 && p.y > y0 && p.y < y1)
        return false;
    s0 = 0.0f;
    s1 = 1.0f;
    // Each border as -d s <= p - low and d s <= high - p.
    auto narrow = [&](float d, float room) {
        // A segment parallel to a border gets a tiny d, so the quotient is huge. With room 5 it is
        // 5e7 and limits nothing; with room -5 it is -5e7, which empties the range and rejects the
        // segment.
        if (std::fabs(d) < 1e-7f)
            d = d < 0.0f ? -1e-7f : 1e-7f;
        const float r = room / d;
        // A negative d means the segment enters across this border, so it raises the start. From x
        // = -10 to 10 against a low border of 0, d is -20 and room -10, giving s0 = 0.5.
        if (d < 0.0f)
            s0 = r > s0 ? r : s0;
        else
            s1 = r < s1 ? r : s1;
        return s0 <= s1 && s1 >= 0.0f && s0 <= 1.0f;
    };
    if (!narrow(-dx, p.x - x0) || !narrow(dx, x1 - p.x) || !narrow(-dy, p.y - y0) || !narrow(dy, y1 - p.y))
        return false;
    // Both new ends are computed from the original ones; without the copies, p would be
    // interpolated towards the q already moved.
    const FloatPoint start = p, end = q;
    if (s1 < 1.0f)
        q = FloatPoint{start.x + s1 * (end.x - start.x), start.y + s1 * (end.y - start.y)};
    if (s0 > 0.0f)
        p = FloatPoint{start.x + s0 * (end.x - start.x), start.y + s0 * (end.y - start.y)};
    return true;
}

// Walks the line along its longer axis and records the brightness difference between the pixels on
// either side of it. The share is the fraction of samples whose difference exceeds 10 in
// magnitude. False means a point-like line or no sample inside the image.
bool sampleLineContrast(const uint8_t* image, int32_t width, int32_t height, int32_t stride, const int32_t P0[2],
                        const int32_t P1[2], int32_t mode, KitVector<int32_t>& values, float& share)
{
    values.clear();
    values.reserve(200);
    share = 0.0f;
    int32_t a[2] = {P0[0], P0[1]}, b[2] = {P1[0], P1[1]};
    int32_t dx = b[0] - a[0], dy = b[1] - a[1];
    const int32_t M = std::abs(dx) > std::abs(dy) ? std::abs(dx) : std::abs(dy);
    // A point-like line crosses nothing.
    if (M == 0)
        return false;
    // Long lines are thinned to roughly 30 samples or somewhat more: 300 pixels give a step of 10
    // and 30 samples, 89 pixels a step of 2 and 45. Mode 2 and lines under 60 pixels use every
    // pixel.
    const int32_t D = mode == 2 || M < 60 ? 1 : M / 30;
    const bool steep = std::abs(dx) < std::abs(dy);
    // The walk runs towards increasing coordinates, so the ends are swapped if needed. This also
    // makes the sign of the differences independent of the order in which the ends were passed.
    if ((steep && a[1] > b[1]) || (!steep && a[0] > b[0]))
    {
        std::swap(a, b);
        dx = -dx;
        dy = -dy;
    }
    // The slope in 16.16 fixed point, at most 1 in magnitude because the divisor is the longer
    // axis.
    const int32_t w = FloatToFixed(16, static_cast<float>(steep ? dx : dy) / static_cast<float>(M));
    int32_t strong = 0, counted = 0;
    auto at = [&](int32_t x, int32_t y) { return static_cast<int32_t>(image[static_cast<int64_t>(y) * stride + x]); };
    for (int32_t kStep = 0;; ++kStep)
    {
        const int32_t along = (steep ? a[1] : a[0]) + kStep * D;
        if (along >= (steep ? b[1] : b[0]))
            break;
        // The slope is applied for one pixel more than the distance walked: slope 0.5, step 1 and
        // kStep 3 give (32768 * 4) >> 16 = 2. The product is formed in 64 bits so that it cannot
        // overflow.
        const int32_t across = (steep ? a[0] : a[1]) +
                               static_cast<int32_t>((static_cast<int64_t>(w) + static_cast<int64_t>(kStep) * D * w) >> 16);
        const int32_t x = steep ? across : along, y = steep ? along : across;
        // Samples without both neighbours in the image are skipped and not counted, so a line
        // partly outside is judged by its inner part.
        if (x < 1 || y < 1)
            continue;
        int32_t value;
        if (steep)
        {
            if (x + 1 >= width || y >= height)
                continue;
            value = at(x - 1, y) - at(x + 1, y);
        }
        else
        {
            if (x >= width || y + 1 >= height)
                continue;
            value = at(x, y - 1) - at(x, y + 1);
        }
        values.pushBack(value);
        ++counted;
        strong += std::abs(value) > 10 ? 1 : 0;
    }
    if (counted == 0)
        return false;
    share = static_cast<float>(strong) / static_cast<float>(counted);
    return true;
}

// Reads centre, semi-axes and angle off a conic, averaging the off-diagonal pairs so that slight
// asymmetry does not matter. diag(1, 1, -25) gives k = 1, q = 25 and both eigenvalues 1, hence
// semi-axes of 5. On false the ellipse is not touched, which trackRims uses to keep its previous
// prediction.
bool conicToEllipse(const float conic[9], RimEllipse& ellipse)
{
    const float A = conic[0], B = (conic[1] + conic[3]) / 2.0f, C = conic[4];
    const float D = (conic[2] + conic[6]) / 2.0f, E = (conic[5] + conic[7]) / 2.0f, F = conic[8];
    // The determinant of the quadratic part is positive for an ellipse alone; zero is a parabola,
    // negative a hyperbola. The negated test also refuses NaN.
    const float k = A * C - B * B;
    if (!(k > 0.0f))
        return false;
    const float det = A * (C * F - E * E) - B * (B * F - E * D) + D * (B * E - C * D);
    const float q = -det;
    const float m = std::sqrt(4.0f * B * B + (A - C) * (A - C));
    // Scaling the conic by -1 flips q and both eigenvalues together, so the semi-axes below come
    // out the same for either sign.
    const float l1 = (A + C + m) / 2.0f, l2 = (A + C - m) / 2.0f;
    // The axis of the larger eigenvalue lies at half the angle of (A - C, 2B).
    const float first = std::sqrt(q / (k * l1)), second = std::sqrt(q / (k * l2));
    const float x = (B * E - C * D) / k, y = (B * D - A * E) / k;
    // An imaginary or degenerate conic (q of the wrong sign) has no ellipse.
    if (!(std::isfinite(first) && first > 0.0f && std::isfinite(second) && second > 0.0f && std::isfinite(x) &&
          std::isfinite(y)))
        return false;
    ellipse.first = first;
    ellipse.second = second;
    ellipse.x = x;
    ellipse.y = y;
    ellipse.angle = std::atan2(2.0f * B, A - C) / 2.0f;
    return true;
}

// ---- silhouettes

bool ConeContourTracker::tangentLines(const float c[3])
{
    // A tangent plane along unit direction d satisfies x * d[0] + y * d[1] = r0 + k * z, and it
    // must contain the camera centre. The two solutions are d1 and d2: for c = (5, 0, 0), r0 = 3
    // and k = 0, e is 25, f is 3 and g is 4, giving (0.6, 0.8) and (0.6, -0.8).
    const float e = c[0] * c[0] + c[1] * c[1];
    const float f = r0 + k * c[2];
    // From inside the surface or on its axis there is no tangent line. On false the tangent points
    // of the last success remain.
    if (e < f * f || e == 0.0f)
        return false;
    const float g = std::sqrt(e - f * f);
    // The derivatives below divide by g, so a camera exactly on the surface is refused as well.
    if (g == 0.0f)
        return false;
    const float d1[2] = {(c[0] * f - c[1] * g) / e, (c[1] * f + c[0] * g) / e};
    const float d2[2] = {(c[0] * f + c[1] * g) / e, (c[1] * f - c[0] * g) / e};
    // Entries 0 and 1 are the bottom points of the two lines, 2 and 3 their top points, so line i
    // runs from tangentPoints[i] to tangentPoints[2 + i].
    const float rb = r0 + k * z0, rt = r0 + k * z1;
    const float points[4][3] = {{rb * d1[0], rb * d1[1], z0},
                                {rb * d2[0], rb * d2[1], z0},
                                {rt * d1[0], rt * d1[1], z1},
                                {rt * d2[0], rt * d2[1], z1}};
    std::memcpy(tangentPoints, points, sizeof(points));
    tangentDirections[0] = d1[0];
    tangentDirections[1] = d1[1];
    tangentDirections[2] = d2[0];
    tangentDirections[3] = d2[1];
    const float cx = c[0], cy = c[1], l = d1[0], mm = d1[1], o = d2[0], p = d2[1];
    // Derivative of d1 by the camera centre, row by row for x, y and z. The last row is zero
    // because the tangent points keep their height while the camera moves.
    const float first[9] = {(f - cx * cy / g - 2 * cx * l) / e,
                            (-(g + cy * cy / g) - 2 * cy * l) / e,
                            (cx * k + k * f * cy / g) / e,
                            ((g + cx * cx / g) - 2 * cx * mm) / e,
                            ((f + cy * cx / g) - 2 * cy * mm) / e,
                            (cy * k - k * f * cx / g) / e,
                            0, 0, 0};
    const float second[9] = {((f + cx * cy / g) - 2 * cx * o) / e,
                             ((g + cy * cy / g) - 2 * cy * o) / e,
                             (cx * k - k * f * cy / g) / e,
                             (-(g + cx * cx / g) - 2 * cx * p) / e,
                             ((f - cy * cx / g) - 2 * cy * p) / e,
                             (cy * k + k * f * cx / g) / e,
                             0, 0, 0};
    for (int i = 0; i < 9; ++i)
    {
        derivatives[0][i] = rb * first[i];
        derivatives[1][i] = rt * second[i];
    }
    return true;
}

// Projects both side lines into the given level, clips them to the image and places count samples
// evenly along the visible part, each with its image position and its point on the cone. A line
// that cannot be seen ends with no samples, which trackSilhouettesAtLevel takes as not found.
void ConeContourTracker::sampleSilhouettes(const CameraCalibration& level, const Pose34& pose, int32_t width,
                                           int32_t height, int32_t count)
{
    const float* m = pose.m;
    const float* K = level.intrinsic;
    for (int i = 0; i < 2; ++i)
    {
        Line& line = lines[i];
        line.samples.clear();
        SilhouetteSample zero{};
        for (int32_t j = 0; j < count; ++j)
            line.samples.pushBack(zero);
        const float* B = tangentPoints[i];
        const float* T = tangentPoints[2 + i];
        float b[3], t[3];
        ToCamera(m, B, b);
        ToCamera(m, T, t);
        FloatPoint pb{b[0] / b[2] * level.focalX + level.principalX, b[1] / b[2] * level.focalY + level.principalY};
        FloatPoint pt{t[0] / t[2] * level.focalX + level.principalX, t[1] / t[2] * level.focalY + level.principalY};
        float nx = -(pb.y - pt.y), ny = pb.x - pt.x;
        // The normal is scaled so that its larger component is 1 in magnitude, not to unit length.
        const float larger = std::fmax(std::fabs(nx), std::fabs(ny));
        if (larger < 1e-15f)
            nx = ny = 0.0f;
        else
        {
            nx /= larger;
            ny /= larger;
        }
        line.normal[0] = nx;
        line.normal[1] = ny;
        float s0 = 0, s1 = 1;
        FloatPoint p = pb, q = pt;
        // An end at or behind the camera plane has no usable projection, so the depths are tested
        // before the clipped segment is used.
        if (!(b[2] > 0.0f && t[2] > 0.0f) ||
            !clipSegmentToRect(0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height), p, q, s0, s1))
        {
            line.samples.clear();
            continue;
        }
        // U = K (R T + t), V = K (R B + t) - U.
        float U[3], V[3];
        for (int r = 0; r < 3; ++r)
        {
            U[r] = K[3 * r] * t[0] + K[3 * r + 1] * t[1] + K[3 * r + 2] * t[2];
            V[r] = K[3 * r] * b[0] + K[3 * r + 1] * b[1] + K[3 * r + 2] * b[2] - U[r];
        }
        for (int32_t j = 0; j < count; ++j)
        {
            // From the top end (q) to the bottom end (p) of the clipped segment.
            const float f = count > 1 ? static_cast<float>(j) / static_cast<float>(count - 1) : 0.0f;
            const float x = q.x + f * (p.x - q.x), y = q.y + f * (p.y - q.y);
            // Solves x = (U[0] + lambda * V[0]) / (U[2] + lambda * V[2]) for lambda, since equal
            // steps in the image are not equal steps on the cone. With T = (0, 0, 1), B = (3, 0,
            // 3) and an identity K, the image middle x = 0.5 gives 0.5 / 2 = 0.25, not 0.5.
            const float lx = (U[2] * x - U[0]) / (V[0] - V[2] * x);
            const float ly = (U[2] * y - U[1]) / (V[1] - V[2] * y);
            // A line along one image axis leaves that axis's equation empty.
            float lambda = (lx + ly) / 2.0f;
            if (!std::isfinite(lx))
                lambda = ly;
            else if (!std::isfinite(ly))
                lambda = lx;
            SilhouetteSample& s = line.samples[static_cast<uint64_t>(j)];
            for (int c = 0; c < 3; ++c)
                s.target[c] = T[c] + lambda * (B[c] - T[c]);
            s.image[0] = x;
            s.image[1] = y;
        }
    }
}

// Shifts the two ends independently along the line's normal and keeps the pair with the highest
// contrast share. Range 2 with step 1 tries 25 pairs at level 2; range 5 with step 2 uses the
// offsets -5, -3, -1, 1, 3 and 5, so 36 pairs on the finer levels.
float ConeContourTracker::searchSilhouetteLine(Line& line, const ImageBuffer& image, const int32_t P0[2],
                                               const int32_t P1[2], int32_t range, int32_t level)
{
    int32_t nx = P1[1] - P0[1], ny = P0[0] - P1[0];
    const int32_t larger = std::abs(nx) > std::abs(ny) ? std::abs(nx) : std::abs(ny);
    int64_t fx = 0, fy = 0;
    if (larger > 0)
    {
        // The normal is scaled in 16.16 fixed point so that an offset of 1 moves an end by one
        // pixel along the dominant axis. The shift requires a line extent below 32768.
        const int64_t r = FixedReciprocal(larger << 16);
        fx = nx * r;
        fy = ny * r;
    }
    const int32_t step = level == 2 ? 1 : 2;
    const bool previous = bothFound != 0;
    float best = 0.0f;
    KitVector<int32_t> values;
    line.pairsTried = 0;
    for (int32_t oa = -range; oa <= range; oa += step)
        for (int32_t ob = -range; ob <= range; ob += step)
        {
            ++line.pairsTried;
            // Integer parts of the shifted end points.
            const int32_t a[2] = {P0[0] + static_cast<int32_t>(oa * fx / 65536),
                                  P0[1] + static_cast<int32_t>(oa * fy / 65536)};
            const int32_t b[2] = {P1[0] + static_cast<int32_t>(ob * fx / 65536),
                                  P1[1] + static_cast<int32_t>(ob * fy / 65536)};
            float share = 0.0f;
            if (!sampleLineContrast(image.pixels(), image.width(), image.height(), image.bufferWidth(), a, b, level, values,
                                    share))
                continue;
            // When both lines were found in the last completed run, a candidate that resembles the
            // stored contrast histogram is favoured. bothFound is not updated until all levels are
            // done, so the three searches see the same state.
            if (previous)
            {
                int32_t histogram[32] = {};
                for (int32_t v : values)
                    ++histogram[(v + 255) >> 5];
                int32_t equal = 0;
                for (int bin = 0; bin < 32; ++bin)
                    equal += histogram[bin] == line.histogram[level][bin] ? 1 : 0;
                // The weight grows with the number of bins whose counts agree exactly, from 0.5
                // for none to 1.5 for all 32, so the score can exceed 1.
                share *= 0.5f + static_cast<float>(equal) / 32.0f;
            }
            // The comparison is strict, so the first of several equal candidates stays, and a
            // share of zero stores nothing. The swap may hand values an old list, which the next
            // sampleLineContrast clears.
            if (share > best)
            {
                best = share;
                line.contrast[level].swap(values);
                line.found[0][0] = a[0];
                line.found[0][1] = a[1];
                line.found[1][0] = b[0];
                line.found[1][1] = b[1];
            }
        }
    return best;
}

void ConeContourTracker::trackSilhouettesAtLevel(const ImageBuffer& image, int32_t level, int32_t range)
{
    KitStopwatch watch;
    watch.start();
    for (Line& line : lines)
    {
        int32_t P0[2], P1[2];
        // line.found is shared by the levels and still holds the coarser level's pixels here, so
        // doubling it gives this level's start. The levels must therefore run 2, 1, 0.
        if (level < 2 && line.foundAt[level + 1] != 0)
        {
            P0[0] = 2 * line.found[0][0];
            P0[1] = 2 * line.found[0][1];
            P1[0] = 2 * line.found[1][0];
            P1[1] = 2 * line.found[1][1];
        }
        else if (!line.samples.empty())
        {
            // The samples are in level 2 pixels: the scale is 1 at level 2, 2 at level 1 and 4 at
            // level 0. This path also serves a finer level after the coarser one failed.
            const int32_t scale = 1 << (2 - level);
            const SilhouetteSample& first = line.samples[0];
            const SilhouetteSample& last = line.samples.back();
            P0[0] = static_cast<int32_t>(first.image[0] + 0.5f) * scale;
            P0[1] = static_cast<int32_t>(first.image[1] + 0.5f) * scale;
            P1[0] = static_cast<int32_t>(last.image[0] + 0.5f) * scale;
            P1[1] = static_cast<int32_t>(last.image[1] + 0.5f) * scale;
        }
        else
        {
            // Nothing of the line in the image: not found at this level.
            std::memset(line.found, 0, sizeof(line.found));
            line.foundAt[level] = 0;
            line.pairsTried = 0;
            continue;
        }
        const float score = searchSilhouetteLine(line, image, P0, P1, range, level);
        if (score > 0.3f)
        {
            // The stored histogram is replaced only after the search has compared against it, and
            // only for a line that was found, so a miss keeps the last good one as reference.
            int32_t* histogram = line.histogram[level];
            std::memset(histogram, 0, 32 * sizeof(int32_t));
            for (int32_t v : line.contrast[level])
                ++histogram[(v + 255) >> 5];
            int32_t peak = 0;
            // On a tie the lower bin stays the peak.
            for (int bin = 1; bin < 32; ++bin)
                peak = histogram[bin] > histogram[peak] ? bin : peak;
            line.peakBin[level] = peak;
            const float x0 = static_cast<float>(line.found[0][0]), y0 = static_cast<float>(line.found[0][1]);
            const float x1 = static_cast<float>(line.found[1][0]), y1 = static_cast<float>(line.found[1][1]);
            // Coefficients of a x + b y + c = 0 through both ends, in this level's pixels. For (2,
            // 3) and (6, 3) they are 0, -4 and 12, and y = 3 satisfies the equation.
            line.equation[0] = y1 - y0;
            line.equation[1] = x0 - x1;
            line.equation[2] = -(y0 * (x0 - x1)) - (y1 - y0) * x0;
            line.foundAt[level] = 1;
        }
        else
        {
            // Clearing the result makes the next finer level start again from the predicted
            // samples instead of doubling a bad position.
            std::memset(line.found, 0, sizeof(line.found));
            line.foundAt[level] = 0;
        }
    }
    watch.stop();
    levelTimes[level] = static_cast<float>(watch.elapsedSeconds() * 1000.0);
}

// True means that the search ran, not that a line was found; bothFound tells whether both were
// located at level 0. A call refused early leaves bothFound as it was.
bool ConeContourTracker::trackSilhouettes(const KitVector<CameraCalibration*>& cameras, const Pose34& pose,
                                          const FramePyramid& frame)
{
    if (cameras.size() < 3 || frame.levelCount < 3)
        return false;
    for (int32_t l = 0; l < 3; ++l)
        if (cameras[static_cast<uint64_t>(l)] == nullptr || frame.levels[l] == nullptr)
            return false;
    float c[3];
    CameraCentre(pose.m, c);
    if (!tangentLines(c))
        return false;
    const ImageBuffer& top = frame.level(2);
    // Two samples suffice, because the level search takes just the first and last as the ends of
    // the line.
    sampleSilhouettes(*cameras[2], pose, top.width(), top.height(), 2);
    trackSilhouettesAtLevel(top, 2, 2);
    trackSilhouettesAtLevel(frame.level(1), 1, 5);
    trackSilhouettesAtLevel(frame.level(0), 0, 5);
    bothFound = lines[0].foundAt[0] != 0 && lines[1].foundAt[0] != 0 ? 1 : 0;
    bothFoundCopy = bothFound;
    return true;
}

// ---- rims

bool ConeContourTracker::buildRimPoints()
{
    const float rb = r0 + k * z0, rt = r0 + k * z1;
    // One point for every 5 degrees, 360 / 5 = 72. The lists are rebuilt on each call, so
    // positions found in an earlier frame do not carry over.
    rimPointCount = 72;
    const DegreeTables& table = Degrees();
    for (int rim = 0; rim < 2; ++rim)
    {
        rims[rim].clear();
        rims[rim].reserve(73);
        const float radius = rim == 0 ? rb : rt;
        // Where the cone has narrowed to its apex or beyond there is no circle, so that rim stays
        // empty. The call still succeeds if the other rim has points.
        if (!(radius > 0.0f))
            continue;
        for (int a = 0; a < 360; a += 5)
        {
            RimPoint point;
            const float c = table.cosine[a], s = table.sine[a];
            point.position[0] = radius * c;
            point.position[1] = radius * s;
            point.position[2] = rim == 0 ? z0 : z1;
            // The outward direction lies in the rim's plane and has unit length; rimVisibility
            // tests it against the direction to the camera.
            point.normal[0] = c;
            point.normal[1] = s;
            point.normal[2] = 0.0f;
            rims[rim].pushBack(std::move(point));
        }
    }
    return !rims[0].empty() || !rims[1].empty();
}

// Solving the plane equation for z and inserting it into R X + t leaves a map from (x, y, 1) on
// the plane to the image. For the plane z = z0 the third column becomes t + z0 times the last
// rotation column. plane[2] must not be zero.
void ConeContourTracker::rimHomography(const CameraCalibration& level, const Pose34& pose, const float plane[4],
                                       float H[9]) const
{
    const float* m = pose.m;
    float G[9];
    for (int r = 0; r < 3; ++r)
    {
        const float col3 = m[3 * r + 2];
        G[3 * r] = m[3 * r] - plane[0] / plane[2] * col3;
        G[3 * r + 1] = m[3 * r + 1] - plane[1] / plane[2] * col3;
        G[3 * r + 2] = m[9 + r] - plane[3] / plane[2] * col3;
    }
    MatMul3(level.intrinsic, G, H);
}

void ConeContourTracker::projectRimConic(const CameraCalibration& level, const Pose34& pose, const float plane[4],
                                         float conic[9]) const
{
    // The height at which the plane cuts the axis, which selects the circle's radius on the cone.
    // For a rim plane (0, 0, 1, -z0) it is z0.
    const float z = -plane[3] / plane[2];
    const float r = r0 + k * z;
    float H[9], Hi[9];
    rimHomography(level, pose, plane, H);
    // When the camera lies in the rim's plane the circle projects to a line and the map has no
    // inverse. The zero conic returned instead is refused by conicToEllipse, since its k is 0.
    if (!Invert3(H, Hi))
    {
        std::memset(conic, 0, 9 * sizeof(float));
        return;
    }
    // C' = H^-T diag(1, 1, -r^2) H^-1.
    const float d[3] = {1.0f, 1.0f, -r * r};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            float sum = 0.0f;
            for (int l = 0; l < 3; ++l)
                sum += Hi[3 * l + i] * d[l] * Hi[3 * l + j];
            conic[3 * i + j] = sum;
        }
}

// Marks the rim points that face the camera and gives each its angle on the predicted ellipse. The
// predictions must be up to date first, because the angles are measured in their axes.
void ConeContourTracker::rimVisibility(const CameraCalibration& level, const Pose34& pose)
{
    float c[3];
    CameraCentre(pose.m, c);
    for (int rim = 0; rim < 2; ++rim)
    {
        const RimEllipse& e = predicted[rim];
        const float cp = std::cos(e.angle), sp = std::sin(e.angle);
        for (RimPoint& point : rims[rim])
        {
            const float* P = point.position;
            const float towards[3] = {c[0] - P[0], c[1] - P[1], c[2] - P[2]};
            point.visible = towards[0] * point.normal[0] + towards[1] * point.normal[1] + towards[2] * point.normal[2] > 0.0f;
            if (point.visible == 0)
                continue;
            float X[3];
            ToCamera(pose.m, P, X);
            const float x = X[0] / X[2] * level.focalX + level.principalX;
            const float y = X[1] / X[2] * level.focalY + level.principalY;
            // The offset from the centre is turned into the ellipse's axes and divided by the
            // semi-axes, so the angle is the ellipse's parameter and not the direction seen in the
            // image. With semi-axes 10 and 5 and no rotation, the offset (0, 5) gives 90 degrees.
            // It does not depend on scale, so one angle serves all levels.
            const float u = ((x - e.x) * cp + (y - e.y) * sp) / e.first;
            const float w = ((y - e.y) * cp - (x - e.x) * sp) / e.second;
            float angle = std::atan2(w, u) * 57.29579f;
            if (angle < 0.0f)
                angle += 360.0f;
            // No prediction yet (zero semi-axes) gives no angle to truncate.
            point.angle = std::isfinite(angle) ? angle : 0.0f;
        }
    }
}

// Tries small shifts and turns of the ellipse with its semi-axes fixed, counting the visible rim
// points that lie on a matching image edge. Range 2 gives 5 * 5 * 3 = 75 hypotheses. Without any
// support it returns false and leaves the ellipse unchanged.
bool ConeContourTracker::searchEllipse(int32_t rim, const ImageBuffer& image, int32_t level, RimEllipse& ellipse,
                                       int32_t range)
{
    KitVector<RimPoint>& points = rims[rim];
    if (points.empty())
        return false;
    const DegreeTables& table = Degrees();
    const int32_t width = image.width(), height = image.height();
    // The image position of a visible point under a hypothesis.
    auto place = [&](const RimEllipse& e, float cp, float sp, const RimPoint& point, int32_t& x, int32_t& y) {
        int32_t degree = static_cast<int32_t>(point.angle) % 360;
        if (degree < 0)
            degree += 360;
        const float ct = table.cosine[degree], st = table.sine[degree];
        x = static_cast<int32_t>(e.x + e.first * cp * ct - e.second * sp * st + 0.5f);
        y = static_cast<int32_t>(e.y + e.first * sp * ct + e.second * cp * st + 0.5f);
    };
    // Sobel gradient pointing away from the centre.
    auto supports = [&](const RimEllipse& e, int32_t x, int32_t y) {
        // Inside by one pixel, so the 3 x 3 neighbourhood is too.
        if (!(x > 1 && x < width - 1 && y > 1 && y < height - 1))
            return false;
        const uint8_t* above = image.row(y - 1);
        const uint8_t* here = image.row(y);
        const uint8_t* below = image.row(y + 1);
        const float gx = static_cast<float>((above[x + 1] + 2 * here[x + 1] + below[x + 1]) -
                                            (above[x - 1] + 2 * here[x - 1] + below[x - 1]));
        const float gy = static_cast<float>((below[x - 1] + 2 * below[x] + below[x + 1]) -
                                            (above[x - 1] + 2 * above[x] + above[x + 1]));
        const float dx = static_cast<float>(x - static_cast<int32_t>(e.x + 0.5f));
        const float dy = static_cast<float>(y - static_cast<int32_t>(e.y + 0.5f));
        // The gradient must exceed about 31.6 in magnitude, the root of 1000. The direction is
        // compared by squared cosine, so it may deviate up to 45 degrees from the line through the
        // centre, and an edge bright inside or bright outside counts alike.
        const float g2 = gx * gx + gy * gy, d2 = dx * dx + dy * dy;
        if (!(g2 > 1000.0f) || d2 == 0.0f)
            return false;
        const float dot = gx * dx + gy * dy;
        return dot * dot / (g2 * d2) > 0.5f;
    };
    int32_t bestCount = 0;
    RimEllipse best = ellipse;
    for (int32_t i = -range; i <= range; ++i)
        for (int32_t j = -range; j <= range; ++j)
            for (int32_t m = -1; m <= 1; ++m)
            {
                RimEllipse e = ellipse;
                e.x += static_cast<float>(i);
                e.y += static_cast<float>(j);
                // Turns the ellipse by 0.2 degrees either way, expressed in radians.
                e.angle += static_cast<float>(m) * 0.0034906578f;
                const float cp = std::cos(e.angle), sp = std::sin(e.angle);
                int32_t count = 0;
                for (const RimPoint& point : points)
                {
                    if (point.visible == 0)
                        continue;
                    int32_t x, y;
                    place(e, cp, sp, point, x, y);
                    count += supports(e, x, y) ? 1 : 0;
                }
                // Among equal counts the hypothesis tried first stays.
                if (count > bestCount)
                {
                    bestCount = count;
                    best = e;
                }
            }
    if (bestCount == 0)
        return false;
    ellipse = best;
    // Positions are stored for the bottom rim at full resolution alone, at most one per point.
    // They are the hypothesis's rounded pixels, not refined edge positions.
    if (rim == 0 && level == 0)
    {
        const float cp = std::cos(best.angle), sp = std::sin(best.angle);
        for (RimPoint& point : points)
        {
            point.found.clear();
            if (point.visible == 0)
                continue;
            int32_t x, y;
            place(best, cp, sp, point, x, y);
            if (supports(best, x, y))
                point.found.pushBack(FloatPoint{static_cast<float>(x), static_cast<float>(y)});
        }
        trackedBottom = best;
    }
    return true;
}

// Predicts both rims at level 0, then follows the bottom rim's ellipse from level 2 to level 0.
// True means the rims could be set up, even when no ellipse was matched; the found lists of the
// points tell that.
bool ConeContourTracker::trackRims(const KitVector<CameraCalibration*>& cameras, const Pose34& pose,
                                   const FramePyramid& frame)
{
    if (!buildRimPoints())
        return false;
    if (cameras.empty() || cameras[0] == nullptr || frame.levelCount < 3)
        return false;
    const CameraCalibration& level0 = *cameras[0];
    const float planes[2][4] = {{0, 0, 1, -z0}, {0, 0, 1, -z1}};
    std::memcpy(rimPlanes, planes, sizeof(planes));
    for (int rim = 0; rim < 2; ++rim)
    {
        projectRimConic(level0, pose, rimPlanes[rim], rimConics[rim]);
        // A conic that is no ellipse leaves the previous prediction.
        conicToEllipse(rimConics[rim], predicted[rim]);
    }
    rimVisibility(level0, pose);
    // The search works on a copy scaled to level 2, a quarter of level 0, so the prediction itself
    // is kept. A centre at 320 starts at 80; if found at 81, it enters level 1 at 162. The angle
    // needs no scaling.
    RimEllipse e = predicted[0];
    e.first *= 0.25f;
    e.second *= 0.25f;
    e.x *= 0.25f;
    e.y *= 0.25f;
    bool matched = false;
    for (int32_t level = 2; level >= 0; --level)
    {
        if (level < 2)
        {
            e.first *= 2.0f;
            e.second *= 2.0f;
            e.x *= 2.0f;
            e.y *= 2.0f;
        }
        const bool found = searchEllipse(0, frame.level(level), level, e, 2);
        // A miss on a coarse level passes the unshifted ellipse on to the next, so the outcome at
        // level 0 decides.
        matched = level == 0 && found;
    }
    // Without a level-0 ellipse no bottom rim point has a position this frame.
    if (!matched)
        for (RimPoint& point : rims[0])
            point.found.clear();
    return true;
}

// ---- what the pose refinement takes

void ConeContourTracker::silhouetteConstraints(int32_t index, int32_t count, const Pose34& pose,
                                               KitVector<Point3>& targets, KitVector<FloatPoint>& images,
                                               float normal[2])
{
    // Pairs points along one side line of the cone with image positions on the line that was
    // found. The found line contributes only its position, through one reference point; its
    // direction is taken from the pose's projection.
    const float* B = tangentPoints[index];
    const float* T = tangentPoints[2 + index];
    const float fx = camera.focalX, fy = camera.focalY, cx = camera.principalX, cy = camera.principalY;
    auto project = [&](const float P[3], float out[2]) {
        float X[3];
        ToCamera(pose.m, P, X);
        out[0] = fx * X[0] / X[2] + cx;
        out[1] = fy * X[1] / X[2] + cy;
    };
    float p0[2], p1[2];
    project(B, p0);
    project(T, p1);
    const float d[2] = {p0[0] - p1[0], p0[1] - p1[1]};
    // The normal is perpendicular to the projected line, with opposite signs for the two lines.
    float n[2] = {index == 0 ? d[1] : -d[1], index == 0 ? -d[0] : d[0]};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1]);
    if (length > 0.0f)
    {
        n[0] /= length;
        n[1] /= length;
    }
    normal[0] = n[0];
    normal[1] = n[1];
    const Line& line = lines[index];
    const float E[2] = {static_cast<float>(line.found[0][0]), static_cast<float>(line.found[0][1])};
    const float F[2] = {static_cast<float>(line.found[1][0]), static_cast<float>(line.found[1][1])};
    // The found ends may lie in either order, so E is taken when it is nearer to the projected
    // bottom point than to the top one, and F otherwise. The reference is thus the found end that
    // belongs to the bottom.
    const float e0 = (p0[0] - E[0]) * (p0[0] - E[0]) + (p0[1] - E[1]) * (p0[1] - E[1]);
    const float e1 = (p1[0] - E[0]) * (p1[0] - E[0]) + (p1[1] - E[1]) * (p1[1] - E[1]);
    const float* ref = e0 <= e1 ? E : F;
    const float ifx = camera.invFocalX, ify = camera.invFocalY;
    for (int32_t j = 0; j < count; ++j)
    {
        // Dividing by count leaves out the top point: four samples lie at 0, 0.25, 0.5 and 0.75
        // from the bottom.
        const float f = static_cast<float>(j) / static_cast<float>(count);
        const float S[3] = {B[0] + f * (T[0] - B[0]), B[1] + f * (T[1] - B[1]), B[2] + f * (T[2] - B[2])};
        targets.pushBack(Point3{S[0], S[1], S[2]});
        float q[2];
        project(S, q);
        // Along the normal onto the line through the reference point
        // parallel to d.
        const float along = (ref[0] - q[0]) * n[0] + (ref[1] - q[1]) * n[1];
        const float x = q[0] + along * n[0], y = q[1] + along * n[1];
        // Returned in normalised camera coordinates instead of pixels. Both lists are appended to,
        // so clearing them is up to the caller.
        images.pushBack(FloatPoint{(x - cx) * ifx, (y - cy) * ify});
    }
}

// Refreshes the tangent points and their derivatives for a new pose, then converts these into
// Jacobians. The order matters, because updateSilhouetteJacobians overwrites the derivatives that
// tangentLines wrote.
void ConeContourTracker::updateForPose(const Pose34& pose)
{
    float c[3];
    CameraCentre(pose.m, c);
    tangentLines(c);
    updateSilhouetteJacobians(pose);
}

void ConeContourTracker::updateSilhouetteJacobians(const Pose34& pose)
{
    const float* m = pose.m;
    // The camera centre is -R^T t, so its derivative by the translation is -R^T. Multiplying by it
    // turns a derivative by the centre into one by the translation.
    const float minusRt[9] = {-m[0], -m[3], -m[6], -m[1], -m[4], -m[7], -m[2], -m[5], -m[8]};
    const float R[9] = {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]};
    for (int i = 0; i < 2; ++i)
    {
        // This replaces the derivatives in place, so a fresh tangentLines must come before each
        // call; otherwise the factor would be applied twice.
        MatMul3(derivatives[i], minusRt, derivatives[i]);
        float RD[9];
        MatMul3(R, derivatives[i], RD);
        // The tangent point in camera coordinates is R P + t, and P itself moves with t. The
        // derivative is therefore R dP/dt plus the identity, whose ones sit at entries 0, 4 and 8.
        for (int j = 0; j < 9; ++j)
            jacobians[i][j] = RD[j] + (j % 4 == 0 ? 1.0f : 0.0f);
    }
}

// Appends one match per visible rim point that has a found position, pairing its place on the cone
// with a level 0 pixel. The index of -1 marks a match that stems from no feature.
void ConeContourTracker::collectRimMatches(KitVector<FeatureMatch>& out) const
{
    for (const KitVector<RimPoint>& rim : rims)
        for (const RimPoint& point : rim)
        {
            if (point.visible == 0 || point.found.empty())
                continue;
            FeatureMatch match{};
            match.featureIndex = -1;
            match.X = point.position[0];
            match.Y = point.position[1];
            match.Z = point.position[2];
            match.u = point.found[0].x;
            match.v = point.found[0].y;
            out.pushBack(match);
        }
}

namespace
{
Pose34 AsPose34(const float pose[12])
{
    Pose34 p;
    std::copy(pose, pose + 12, p.m);
    return p;
}
}

void ConeSilhouettes::constraints(int32_t line, int32_t count, const float pose[12], float (*targets)[3],
                                  float (*images)[2], float normal[2])
{
    // silhouetteConstraints appends, so the reused lists are emptied first. The caller's arrays
    // need room for count rows, and the copy below never writes more than that.
    m_Targets.clear();
    m_Images.clear();
    m_Tracker.silhouetteConstraints(line, count, AsPose34(pose), m_Targets, m_Images, normal);
    for (uint64_t j = 0; j < m_Targets.size() && j < m_Images.size() && j < static_cast<uint64_t>(count); ++j)
    {
        targets[j][0] = m_Targets[j].x, targets[j][1] = m_Targets[j].y, targets[j][2] = m_Targets[j].z;
        images[j][0] = m_Images[j].x, images[j][1] = m_Images[j].y;
    }
}

// constraints reads the tangent points refreshed here, so for a new pose this call comes first.
void ConeSilhouettes::updateForPose(const float pose[12])
{
    m_Tracker.updateForPose(AsPose34(pose));
}
}
