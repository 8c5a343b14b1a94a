/*
 * Turns marker corners into a camera pose by way of a homography, in float and in fixed point. The
 * float path maps the unit square to each of two quadrilaterals in double precision, inverts the
 * first map, multiplies, and hands the result to poseFromHomography, which removes the camera
 * matrix and builds the rotation and translation. The fixed-point path solves the same equations
 * in 32.32 and narrows the result to 16.16. Corner order ties it together: both paths put the
 * first corner at (-0.5, 0.5) of the centred square, and the pose code relies on that.
 */
#include "Tracking/FrameMarkers/MarkerGeometry.h"

#include <cmath>

#include "Tracking/Image/Core/FixedPoint.h"

namespace VRIX::FrameMarkers
{
namespace
{
// The unit square (0,0), (1,0), (1,1), (0,1) to the quadrilateral, in double
// precision; false when degenerate.
bool SquareToQuad(const float q[8], double m[9])
{
    const double x0 = q[0], y0 = q[1], x1 = q[2], y1 = q[3], x2 = q[4], y2 = q[5], x3 = q[6], y3 = q[7];
    const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
    double a, b, d, e, g, h;
    // When x0 - x1 + x2 - x3 and its y twin vanish, the quadrilateral is a parallelogram and the
    // map is affine: g and h are 0, and the edge from corner 1 to corner 2 equals the one from
    // corner 0 to corner 3.
    if (std::fabs(sx) < 1e-13 && std::fabs(sy) < 1e-13)
    {
        g = h = 0;
        a = x1 - x0;
        b = x2 - x1;
        d = y1 - y0;
        e = y2 - y1;
    }
    else
    {
        const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
        // The denominator is the cross product of the two edges that meet at corner 2; it is 0
        // when they are parallel, and g and h then have no solution.
        const double den = dx1 * dy2 - dx2 * dy1;
        if (den == 0)
            return false;
        g = (sx * dy2 - dx2 * sy) / den;
        h = (dx1 * sy - sx * dy1) / den;
        a = x1 - x0 + g * x1;
        b = x3 - x0 + h * x3;
        d = y1 - y0 + g * y1;
        e = y3 - y0 + h * y3;
    }
    const double values[9] = {a, b, x0, d, e, y0, g, h, 1.0};
    for (int i = 0; i < 9; ++i)
        m[i] = values[i];
    return true;
}

void Cross(const float a[3], const float b[3], float out[3])
{
    // The results go through locals, so out may be the same array as a or b.
    const float x = a[1] * b[2] - a[2] * b[1];
    const float y = a[2] * b[0] - a[0] * b[2];
    const float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

float Length(const float v[3])
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}
}

// With a positive trace, w is more than one half and can be divided by. Otherwise the largest
// diagonal element chooses which of x, y and z to compute first, which keeps the divisor away from
// zero. The identity has trace 3, so s = 2 and w = 1. A half turn about x has diagonal (1, -1, -1)
// and trace -1, so i = 0, s = 2 and x = 1.
bool rotationToQuaternion(const float r[9], float q[4])
{
    const float trace = r[0] + r[4] + r[8];
    if (trace > 0)
    {
        const float s = std::sqrt(trace + 1.0f);
        q[3] = s / 2;
        const float f = 0.5f / s;
        q[0] = f * (r[7] - r[5]);
        q[1] = f * (r[2] - r[6]);
        q[2] = f * (r[3] - r[1]);
        return true;
    }
    int i;
    if (r[0] < r[4])
        i = r[8] > r[4] ? 2 : 1;
    else
        i = r[8] > r[0] ? 2 : 0;
    // j and k follow i cyclically, so one set of formulas with the same signs serves all three
    // axes.
    static const int kNext[3] = {1, 2, 0};
    const int j = kNext[i], k = kNext[j];
    const auto at = [&](int row, int column) { return r[row * 3 + column]; };
    const float s = std::sqrt(at(i, i) - (at(j, j) + at(k, k)) + 1.0f);
    q[i] = s / 2;
    const float f = s != 0 ? 0.5f / s : 0.0f;
    q[3] = f * (at(k, j) - at(j, k));
    q[j] = f * (at(i, j) + at(j, i));
    q[k] = f * (at(i, k) + at(k, i));
    return true;
}

void quaternionToRotation(const float quaternion[4], float r[9], bool normalise)
{
    float x = quaternion[0], y = quaternion[1], z = quaternion[2], w = quaternion[3];
    if (normalise)
    {
        const float length = std::sqrt(x * x + y * y + z * z + w * w);
        if (length > 0)
        {
            x /= length;
            y /= length;
            z /= length;
            w /= length;
        }
    }
    // Dividing by the squared length makes up for a quaternion that is not of unit length. For (0,
    // 0, 2, 2), s = 2/8 = 0.25, giving r[0] = 0, r[1] = -1 and r[3] = 1: a quarter turn about z.
    const float s = 2.0f / (x * x + y * y + z * z + w * w);
    r[0] = 1 - s * (y * y + z * z);
    r[1] = s * (x * y - z * w);
    r[2] = s * (x * z + y * w);
    r[3] = s * (x * y + z * w);
    r[4] = 1 - s * (x * x + z * z);
    r[5] = s * (y * z - x * w);
    r[6] = s * (x * z - y * w);
    r[7] = s * (y * z + x * w);
    r[8] = 1 - s * (x * x + y * y);
}

void makeMarkerCorners(float width, float height, float out[12], float z)
{
    const float w = width / 2, h = height / 2;
    const float corners[12] = {-w, h, z, w, h, z, w, -h, z, -w, -h, z};
    for (int i = 0; i < 12; ++i)
        out[i] = corners[i];
}

void makeMarkerCornersFixed(int32_t size[2], int32_t out[12])
{
    // The caller's size stays halved after the call, so passing the same array again would halve
    // it twice. The shift drops the lowest bit of an odd value.
    size[0] >>= 1;
    size[1] >>= 1;
    const int32_t w = size[0], h = size[1];
    const int32_t corners[12] = {-w, h, 0, w, h, 0, w, -h, 0, -w, -h, 0};
    for (int i = 0; i < 12; ++i)
        out[i] = corners[i];
}

bool pointsInRange(const float* points, uint64_t count, const float minimum[2], const float maximum[2])
{
    for (uint64_t i = 0; i < count; ++i)
        for (int axis = 0; axis < 2; ++axis)
        {
            const float value = points[2 * i + axis];
            if (value < minimum[axis] || value > maximum[axis])
                return false;
        }
    return true;
}

bool homographyFromSquare(const float corners[8], float out[9])
{
    // These points pair with the image corners index by index; changing their order turns the
    // resulting pose.
    static const float kSquare[8] = {-0.5f, 0.5f, -0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f};
    return quadToQuadHomography(kSquare, corners, out);
}

bool quadToQuadHomography(const float source[8], const float destination[8], float out[9])
{
    double s[9], d[9];
    if (!SquareToQuad(source, s) || !SquareToQuad(destination, d))
        return false;
    // The source map's inverse through its adjugate, scaled to a last element of 1.
    const double adjugate[9] = {
        s[4] * s[8] - s[5] * s[7], s[2] * s[7] - s[1] * s[8], s[1] * s[5] - s[2] * s[4],
        s[5] * s[6] - s[3] * s[8], s[0] * s[8] - s[2] * s[6], s[2] * s[3] - s[0] * s[5],
        s[3] * s[7] - s[4] * s[6], s[1] * s[6] - s[0] * s[7], s[0] * s[4] - s[1] * s[3]};
    // The determinant serves only to reject a singular source map. A homography is fixed up to
    // scale, so dividing by the adjugate's last element is enough for an inverse.
    const double determinant = s[0] * adjugate[0] + s[1] * adjugate[3] + s[2] * adjugate[6];
    if (determinant == 0 || adjugate[8] == 0)
        return false;
    double inverse[9];
    for (int i = 0; i < 9; ++i)
        inverse[i] = adjugate[i] / adjugate[8];
    double product[9];
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
        {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += d[row * 3 + k] * inverse[k * 3 + column];
            product[row * 3 + column] = sum;
        }
    if (product[8] == 0)
        return false;
    // The map is not rescaled to a last element of 1; poseFromHomography cancels the scale through
    // the column lengths.
    for (int i = 0; i < 9; ++i)
        out[i] = static_cast<float>(product[i]);
    return true;
}

// The first two columns of inverse intrinsics times homography are the directions of the square's
// axes, the third is its centre. The marker's axes are turned against the square's: its x runs
// along the square's -y and its y along the square's -x. Thus the model corner (-w/2, h/2) is the
// square's (-0.5, 0.5) and (w/2, h/2) is (-0.5, -0.5), so makeMarkerCorners and
// homographyFromSquare agree corner by corner.
bool poseFromHomography(float pose[12], const float h[9], const float kinv[9], float width, float height)
{
    float c[3][3];
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            c[column][row] = kinv[row * 3 + 0] * h[0 * 3 + column] + kinv[row * 3 + 1] * h[1 * 3 + column] +
                             kinv[row * 3 + 2] * h[2 * 3 + column];
    for (int row = 0; row < 3; ++row)
    {
        c[0][row] /= width;
        c[1][row] /= height;
    }
    const float l1 = Length(c[0]), l2 = Length(c[1]);
    // Both columns would have the same length for an exact view; their mean sets the scale of the
    // translation.
    const float lambda = 2.0f / (l1 + l2);
    // A homography's sign is arbitrary; this one puts the marker's centre at a depth that is not
    // negative, in front of the camera.
    const float sigma = c[2][2] < 0 ? -1.0f : 1.0f;
    float r1[3], r2[3], r3[3], r3r1[3];
    for (int i = 0; i < 3; ++i)
    {
        r1[i] = sigma * c[0][i] / l1;
        r2[i] = sigma * c[1][i] / l2;
    }
    Cross(r1, r2, r3);
    // r1 and r2 are measured separately and need not be perpendicular; r3 x r1 takes the place of
    // r2 and is perpendicular to r1.
    Cross(r3, r1, r3r1);
    for (int row = 0; row < 3; ++row)
    {
        pose[row * 4 + 0] = -r3r1[row];
        pose[row * 4 + 1] = -r1[row];
        pose[row * 4 + 2] = -r3[row];
        pose[row * 4 + 3] = lambda * sigma * c[2][row];
    }
    return true;
}

void squareToQuadFixed(const int64_t q[8], int64_t out[9])
{
    const int64_t x0 = q[0], y0 = q[1], x1 = q[2], y1 = q[3], x2 = q[4], y2 = q[5], x3 = q[6], y3 = q[7];
    const int64_t sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
    const int64_t dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    // A parallelogram needs no branch of its own here: sx and sy are 0, so g and h come out 0. The
    // test compares the products after truncation to 32.32.
    const int64_t p = fixedMul64(dx1, dy2), r = fixedMul64(dx2, dy1);
    if (p == r)
        return;
    const int64_t reciprocal = FixedReciprocal64(p - r);
    const int64_t g = fixedMul64(fixedMul64(sx, dy2) - fixedMul64(dx2, sy), reciprocal);
    const int64_t h = fixedMul64(fixedMul64(dx1, sy) - fixedMul64(sx, dy1), reciprocal);
    out[0] = x1 - x0 + fixedMul64(g, x1);
    out[1] = x3 - x0 + fixedMul64(h, x3);
    out[2] = x0;
    out[3] = y1 - y0 + fixedMul64(g, y1);
    out[4] = y3 - y0 + fixedMul64(h, y3);
    out[5] = y0;
    out[6] = g;
    out[7] = h;
    out[8] = int64_t{1} << 32;
}

bool homographyFromCornersFixed(const int32_t corners[8], int32_t out[9])
{
    // The unit square starts at its (0,0) corner, which is the second corner of the centred
    // square's order, hence the shift by one.
    static const int kOrder[4] = {1, 2, 3, 0};
    int64_t quad[8];
    for (int i = 0; i < 4; ++i)
    {
        quad[2 * i] = static_cast<int64_t>(corners[2 * kOrder[i]]) * 65536;
        quad[2 * i + 1] = static_cast<int64_t>(corners[2 * kOrder[i] + 1]) * 65536;
    }
    // The zeros remain when squareToQuadFixed writes nothing, and every product below is then 0. A
    // degenerate quadrilateral shows in the zero map, not in the return value.
    int64_t m[9] = {};
    squareToQuadFixed(quad, m);
    // Moves the origin to the square's centre: with u = x + 0.5 and v = y + 0.5, the constant
    // column gains half of each of the other two.
    m[2] += (m[0] >> 1) + (m[1] >> 1);
    m[5] += (m[3] >> 1) + (m[4] >> 1);
    m[8] += (m[6] >> 1) + (m[7] >> 1);
    const int64_t scale = FixedReciprocal64(m[8]);
    for (int i = 0; i < 9; ++i)
        out[i] = static_cast<int32_t>(fixedMul64(m[i], scale) >> 16);
    return true;
}

void fixedToFloatMatrix3(float out[9], const int32_t in[9])
{
    for (int i = 0; i < 9; ++i)
        out[i] = FixedToFloat(16, in[i]);
}

void floatToFixedMatrix3(int32_t out[9], const float in[9])
{
    for (int i = 0; i < 9; ++i)
        out[i] = FloatToFixed(16, in[i]);
}

int64_t fixedMul64(int64_t a, int64_t b)
{
    // Sign and magnitude are handled apart so that the shift truncates toward zero: raw -1 times
    // 0.5 gives 0, where shifting a negative product would give -1. Negating as unsigned also
    // covers the most negative value.
    const bool negative = (a < 0) != (b < 0);
    const unsigned __int128 magnitude = static_cast<unsigned __int128>(a < 0 ? -static_cast<uint64_t>(a) : a) *
                                        static_cast<unsigned __int128>(b < 0 ? -static_cast<uint64_t>(b) : b);
    const uint64_t shifted = static_cast<uint64_t>(magnitude >> 32);
    return static_cast<int64_t>(negative ? -shifted : shifted);
}

int64_t fixedDiv64(int64_t a, int64_t b)
{
    // Within this range a still fits in 64 signed bits after the shift by 32. Raw 3 over raw 2
    // becomes (3 << 32) / 2, which is 1.5 in 32.32.
    if (a <= 0x7FFFFFFE && a >= -0x7FFFFFFE)
    {
        if (b == 0)
            return 0;
        const int64_t shifted = static_cast<int64_t>(static_cast<uint64_t>(a) << 32);
        if (b == -1)
            return static_cast<int64_t>(0 - static_cast<uint64_t>(shifted));
        return shifted / b;
    }
    return fixedMul64(a, FixedReciprocal64(b));
}
}
