/*
 * Works out, for one camera pose, where a cone or cylinder side shows its outline, and fills image
 * masks with its side and end discs. update() holds the geometry: it turns the pose into tangent
 * azimuths, a front plane, its centre and four outline points, and keeps them until the pose
 * changes. The four getters call update() first and copy out its results, so they need no set
 * order. The mask functions read just the radii and height, never those kept results. Every pose
 * is a row-major rotation in elements 0 to 8, then the translation in 9 to 11.
 */
#include "Tracking/NaturalFeatureTracker/CylinderShapes.h"

#include <cmath>
#include <cstring>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Geometry/TrackingGeometry.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"

namespace VRIX::NaturalFeatures
{
namespace
{
float Dot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// x = Mi X + Ti: cone coordinates back to target coordinates.
void ToTarget(const CylinderGeometry& g, const float in[3], float out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = g.Mi[3 * r] * in[0] + g.Mi[3 * r + 1] * in[1] + g.Mi[3 * r + 2] * in[2] + g.Ti[r];
}
}

// Returns false, with all earlier results kept, when the geometry is not valid or the camera is
// not outside the surface at its own height; each of these exits comes before the first write to a
// member.
bool CylinderGeometry::update(const float pose[12])
{
    if (valid == 0)
        return false;
    // The comparison is exact and covers the pose alone, so the kept results stand for the radii,
    // height and transform they were computed with. A NaN never compares equal and so never hits
    // the cache.
    bool same = true;
    for (int i = 0; i < 12 && same; ++i)
        same = pose[i] == cachedPose[i];
    if (same)
        return true;
    // Camera centre -R^T t, then in cone coordinates.
    float centreTarget[3];
    for (int j = 0; j < 3; ++j)
        centreTarget[j] = -(pose[j] * pose[9] + pose[3 + j] * pose[10] + pose[6 + j] * pose[11]);
    float c[3];
    for (int r = 0; r < 3; ++r)
        c[r] = M[3 * r] * centreTarget[0] + M[3 * r + 1] * centreTarget[1] + M[3 * r + 2] * centreTarget[2] + T[r];
    // D is the surface radius at the camera's height and E the camera's distance from the axis.
    // The negated form of the test also turns away NaN, and it keeps D / E within the domain of
    // acos.
    const float D = r0 + k * c[2];
    const float E = std::sqrt(c[0] * c[0] + c[1] * c[1]);
    if (!(-E < D && D < E))
        return false;
    const float a = std::atan2(c[1], c[0]);
    // The tangent plane at azimuth p contains the camera when E cos(p - a) = D, hence two
    // solutions around a. With D = 1, E = 2 and a = 0 they are -60 and +60 degrees. F and G are
    // not wrapped back into one turn.
    const float alpha = std::acos(std::fabs(D / E));
    const float F = a - alpha, G = a + alpha;
    azimuths[0] = a;
    azimuths[1] = F;
    azimuths[2] = G;
    // The order is bottom then top at F, then bottom then top at G; the outline and silhouetteEnds
    // keep it.
    const float S[4][3] = {{r0 * std::cos(F), r0 * std::sin(F), 0.0f},
                           {r1 * std::cos(F), r1 * std::sin(F), h},
                           {r0 * std::cos(G), r0 * std::sin(G), 0.0f},
                           {r1 * std::cos(G), r1 * std::sin(G), h}};
    if (silhouetteEnds.size() < 4)
        silhouetteEnds.resize(4);
    // The outward normal of the generator facing the camera.
    const float norm = std::sqrt(1.0f + k * k);
    // The generator runs along (k cos a, k sin a, 1), and its product with this normal is k - k =
    // 0.
    const float n[3] = {std::cos(a) / norm, std::sin(a) / norm, -k / norm};
    const float rm = r0 + k * h / 2.0f;
    const float Q[3] = {rm * std::cos(a), rm * std::sin(a), h / 2.0f};
    const float toS0[3] = {S[0][0] - Q[0], S[0][1] - Q[1], S[0][2] - Q[2]};
    // Half the signed depth from Q to the first silhouette end, negative when that end lies behind
    // Q. For a cylinder of radius 1 with alpha at 60 degrees, Q is at depth 1 and the end at 0.5,
    // so d = -0.25 and the plane passes at 0.75.
    const float d = Dot(n, toS0) / 2.0f;
    const float C[3] = {Q[0] + d * n[0], Q[1] + d * n[1], Q[2] + d * n[2]};
    // Putting X = M x + T into n . X = n . C gives the normal M^T n and the offset n . T - n . C
    // in target coordinates.
    for (int j = 0; j < 3; ++j)
        frontNormal[j] = M[j] * n[0] + M[3 + j] * n[1] + M[6 + j] * n[2];
    frontOffset = Dot(n, T) - Dot(n, C);
    // The outline: each silhouette end seen from the eye point at half
    // height, carried onto the front plane (n . X = n . C in cone
    // coordinates).
    const float Ey[3] = {c[0], c[1], h / 2.0f};
    const float w = Dot(n, C);
    for (int j = 0; j < 4; ++j)
    {
        float u[3] = {S[j][0] - Ey[0], S[j][1] - Ey[1], S[j][2] - Ey[2]};
        const float length = std::sqrt(Dot(u, u));
        float O[3] = {S[j][0], S[j][1], S[j][2]};
        const float along = length > 0.0f ? Dot(n, u) / length : 0.0f;
        // A ray almost parallel to the plane has no usable meeting point, so the silhouette end
        // itself then serves as the outline point.
        if (std::fabs(along) > 1e-12f)
        {
            const float s = (w - Dot(n, Ey)) / along;
            for (int i = 0; i < 3; ++i)
                O[i] = Ey[i] + s * u[i] / length;
        }
        ToTarget(*this, O, outline[j]);
        float end[3];
        ToTarget(*this, S[j], end);
        silhouetteEnds[static_cast<uint64_t>(j)] = Point3{end[0], end[1], end[2]};
    }
    ToTarget(*this, C, centre);
    // Stored last, so that the cached pose always belongs to a completed set of results.
    std::memcpy(cachedPose, pose, sizeof(cachedPose));
    return true;
}

// Angles in radians: towards the camera, then the two tangents. The outputs are untouched on
// failure, as in the other getters.
bool CylinderGeometry::angles(const float pose[12], float& a, float& F, float& G)
{
    if (!update(pose))
        return false;
    a = azimuths[0];
    F = azimuths[1];
    G = azimuths[2];
    return true;
}

// The plane is in target coordinates, with plane[0..2] . x + plane[3] = 0 for points on it.
bool CylinderGeometry::frontPlane(const float pose[12], float plane[4])
{
    if (!update(pose))
        return false;
    std::memcpy(plane, frontNormal, 3 * sizeof(float));
    plane[3] = frontOffset;
    return true;
}

bool CylinderGeometry::centrePoint(const float pose[12], float out[3])
{
    if (!update(pose))
        return false;
    std::memcpy(out, centre, 3 * sizeof(float));
    return true;
}

// Writes four points of three floats each, in the order of the silhouette ends.
bool CylinderGeometry::outlinePoints(const float pose[12], float out[12])
{
    if (!update(pose))
        return false;
    std::memcpy(out, outline, 12 * sizeof(float));
    return true;
}

// ---- shape masks

bool buildShapeMask(const CylinderGeometry& shape, const CameraCalibration& camera, const float pose[12],
                    BitMask& mask, int32_t kind)
{
    // The discs lie at z = h with radius r1 and at z = 0 with radius r0. The masks apply the pose
    // straight to these cone coordinates, without M and T.
    switch (kind)
    {
    case kSurfaceCurvedSide:
        return maskConeSide(shape, camera, pose, mask, 5);
    case kSurfaceTopCap:
        return maskDisc(camera, pose, mask, shape.r1, shape.h);
    case kSurfaceBottomCap:
        return maskDisc(camera, pose, mask, shape.r0, 0.0f);
    default:
        return false;
    }
}

bool maskDisc(const CameraCalibration& camera, const float pose[12], BitMask& mask, float radius, float height)
{
    if (camera.width == 0.0f || camera.height == 0.0f || mask.width() == 0 || mask.height() == 0)
        return false;
    // Mask pixels per camera pixel: a mask 320 wide for a camera 640 wide gives 0.5.
    const float sx = static_cast<float>(mask.width()) / camera.width;
    const float sy = static_cast<float>(mask.height()) / camera.height;
    KitVector<FloatPoint> polygon;
    polygon.reserve(20);
    // Twenty corners 18 degrees apart, so i = 5 stands at 90 degrees. The polygon is inscribed:
    // its edges run inside the true circle by at most about 1.2 percent of the radius.
    for (int i = 0; i < 20; ++i)
    {
        const float angle = static_cast<float>(i) * 0.31415927f;
        const float P[3] = {radius * std::cos(angle), radius * std::sin(angle), height};
        const float X = pose[0] * P[0] + pose[1] * P[1] + pose[2] * P[2] + pose[9];
        const float Y = pose[3] * P[0] + pose[4] * P[1] + pose[5] * P[2] + pose[10];
        const float Z = pose[6] * P[0] + pose[7] * P[1] + pose[8] * P[2] + pose[11];
        // A rim point at or behind the camera would be mirrored into the image.
        if (!(Z > 0.0f))
            return false;
        polygon.pushBack(FloatPoint{sx * (X / Z * camera.focalX + camera.principalX),
                                    sy * (Y / Z * camera.focalY + camera.principalY)});
    }
    KitVector<RowSpan> spans;
    int32_t first = 0;
    if (!ScanConvertPolygon(polygon, spans, first))
        return false;
    for (uint64_t i = 0; i < spans.size(); ++i)
    {
        const int32_t row = first + static_cast<int32_t>(i);
        if (row >= mask.height())
            break;
        // Spans are half-open, from first up to but not including last, which is why the right
        // limit is the width itself.
        const int32_t start = spans[i].first > 0 ? spans[i].first : 0;
        const int32_t end = spans[i].last < mask.width() ? spans[i].last : mask.width();
        mask.setRowSpan(start, row, end - start);
    }
    return true;
}

namespace
{
// The side as the quadric x^2 + y^2 + q z^2 = r0^2 between z = 0 and h, met
// by rays from the camera centre.
struct SideQuadric
{
    float c[3];
    float q, r0, h;
    float cqc;

    float form(const float a[3], const float b[3]) const { return a[0] * b[0] + a[1] * b[1] + q * a[2] * b[2]; }

    // The ray c + t u counts when its first meeting lies within the rims
    // (both included) or its second strictly between them.
    bool hits(const float u[3]) const
    {
        // Solves A t^2 + 2 B t + C = 0; B is half the linear coefficient, so no factors of 4 or 2
        // appear. cqc must be set beforehand. A can be negative when the side widens upwards (q <
        // 0), which reverses the roots and makes the swap necessary.
        const float A = form(u, u), B = form(c, u), C = cqc - r0 * r0;
        const float disc = B * B - A * C;
        if (disc < 0.0f || A == 0.0f)
            return false;
        const float root = std::sqrt(disc);
        float t1 = (-B - root) / A, t2 = (-B + root) / A;
        if (t1 > t2)
        {
            const float swap = t1;
            t1 = t2;
            t2 = swap;
        }
        const float z1 = c[2] + t1 * u[2], z2 = c[2] + t2 * u[2];
        return (z1 >= 0.0f && z1 <= h) || (z2 > 0.0f && z2 < h);
    }
};
}

// Works in strips of band rows, each getting one span found from the ray through the strip's
// middle. An empty mask or a band or focal length that is not positive returns true with the mask
// unchanged.
bool maskConeSide(const CylinderGeometry& shape, const CameraCalibration& camera, const float pose[12],
                  BitMask& mask, int32_t band)
{
    if (mask.height() == 0 || mask.width() == 0 || band <= 0 || !(camera.focalX > 0.0f) || !(camera.focalY > 0.0f))
        return true;
    const float fx = camera.focalX, fy = camera.focalY, cx = camera.principalX, cy = camera.principalY;
    // Camera pixels per mask pixel, the inverse of the scale in maskDisc.
    const float sx = camera.width / static_cast<float>(mask.width());
    const float sy = camera.height / static_cast<float>(mask.height());
    const float left = -cx / fx, right = (camera.width - cx) / fx;
    const float step = sx * static_cast<float>(band) / fx;
    SideQuadric side;
    side.r0 = shape.r0;
    side.h = shape.h;
    // Chosen so that z = h gives r0^2 - q h^2 = r1^2: radii 2 and 1 with h = 1 make q = 3. A
    // cylinder has q = 0; otherwise the profile between the rims is curved.
    side.q = shape.h > 0.0f ? (shape.r0 * shape.r0 - shape.r1 * shape.r1) / (shape.h * shape.h) : 0.0f;
    for (int j = 0; j < 3; ++j)
        side.c[j] = -(pose[j] * pose[9] + pose[3 + j] * pose[10] + pose[6 + j] * pose[11]);
    side.cqc = side.form(side.c, side.c);
    // The camera's x axis in cone coordinates. Moving s along it from d0 sweeps one image row,
    // since d0 + s e is the ray through the normalised image point (s, yn).
    const float e[3] = {pose[0], pose[1], pose[2]};
    const float K = side.cqc - side.r0 * side.r0;
    const float eQe = side.form(e, e), cQe = side.form(side.c, e);
    for (int32_t row = 0; row < mask.height(); row += band)
    {
        const float yn = (sy * (static_cast<float>(row) + static_cast<float>(band) / 2.0f) - cy) / fy;
        const float d0[3] = {yn * pose[3] + pose[6], yn * pose[4] + pose[7], yn * pose[5] + pose[8]};
        // The meeting test (c.Qu)^2 - (uQu)(cQc - r0^2) >= 0 with u = d0 + s e,
        // as a2 s^2 + 2 a1 s + a0.
        const float A0 = side.form(side.c, d0), A1 = cQe;
        const float B0 = side.form(d0, d0), B1 = side.form(d0, e), B2 = eQe;
        const float a2 = A1 * A1 - K * B2, a1 = A0 * A1 - K * B1, a0 = A0 * A0 - K * B0;
        float sLo = left, sHi = right;
        const float scale = std::fmax(std::fabs(a0), std::fabs(a1));
        // The tolerance is relative to the other coefficients, because dividing by a nearly
        // vanishing a2 would throw the roots far off.
        if (std::fabs(a2) <= 1e-6f * scale)
        {
            // The axis parallel to the image rows (a cylinder seen across):
            // the test is linear in s, or the same for every ray of the band.
            if (std::fabs(a1) <= 1e-6f * std::fabs(a0))
            {
                if (a0 < 0.0f)
                    continue;
            }
            else if (a1 > 0.0f)
                sLo = -a0 / (2.0f * a1);
            else
                sHi = -a0 / (2.0f * a1);
        }
        else
        {
            const float disc = a1 * a1 - a2 * a0;
            if (disc < 0.0f)
                continue;
            const float root = std::sqrt(disc);
            sLo = (-a1 - root) / a2;
            sHi = (-a1 + root) / a2;
            // Dividing by a negative a2 puts the larger root first.
            if (sLo > sHi)
            {
                const float swap = sLo;
                sLo = sHi;
                sHi = swap;
            }
        }
        // A range wholly beside the image collapses to a single value here, and the search below
        // then finds nothing.
        sLo = std::fmin(std::fmax(sLo, left), right);
        sHi = std::fmin(std::fmax(sHi, left), right);
        auto counts = [&](float s) {
            const float u[3] = {d0[0] + s * e[0], d0[1] + s * e[1], d0[2] + s * e[2]};
            return side.hits(u);
        };
        int32_t start = 0, end = 0;
        float sStart = sLo;
        bool found = false;
        // The roots bound the meetings with the endless quadric, whereas the side ends at its
        // rims. The search therefore walks inwards in steps one band wide, testing the middle of
        // each, until a ray really meets the side.
        for (; sStart < sHi; sStart += step)
            if (counts(sStart + step / 2.0f))
            {
                found = true;
                break;
            }
        if (found)
        {
            // Starts from the first grid position beyond sHi, so both searches test the same
            // cells: a range 0 to 1 with step 0.3 starts at 1.2. Everything between the two outer
            // hits is filled without further tests.
            float sEnd = sLo + step * (std::floor((sHi - sLo) / step) + 1.0f);
            for (; sEnd > sStart; sEnd -= step)
                if (counts(sEnd - step / 2.0f))
                    break;
            // The start is cut down and the end rounded, so 185.6 becomes 185 as a start and 186
            // as an end.
            start = static_cast<int32_t>((sStart * fx + cx) / sx);
            end = static_cast<int32_t>((sEnd * fx + cx) / sx + 0.5f);
        }
        // The last strip may be shorter: 12 rows with band 5 leave rows 10 and 11. A strip without
        // a hit passes a length of zero.
        for (int32_t r = row; r < row + band && r < mask.height(); ++r)
            mask.setRowSpan(start, r, end - start);
    }
    return true;
}
}
