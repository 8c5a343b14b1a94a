/*
 * Recovers 3D points from viewing rays. Two rays are solved in closed form in floats; camera poses
 * are first turned into centres and directions and then passed to that same solver. Many rays go
 * through a weighted 3x3 least-squares system in doubles. For parallel rays the two-ray solver
 * still writes a point, while the many-ray solver returns false.
 */
#include "Tracking/SLAMMapper/Hooks/RayTriangulation.h"

#include <cmath>

namespace VRIX
{
void TriangulateRays(const float c1[3], const float d1[3], const float c2[3], const float d2[3], float out[3],
                     RayTriangulationDetails* details)
{
    auto dot = [](const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const float w0[3] = {c1[0] - c2[0], c1[1] - c2[1], c1[2] - c2[2]};
    const float a = dot(d1, d1), b = dot(d1, d2), c = dot(d2, d2), d = dot(d1, w0), e = dot(d2, w0);
    // Equals |d1|^2 |d2|^2 sin^2 of the angle between the lines, so it vanishes as they become
    // parallel. With c1 = (0,0,0), d1 = (1,0,0), c2 = (1,-1,2), d2 = (0,1,0) it is 1, s and t are
    // 1, the ends are (1,0,0) and (1,0,2), and the midpoint is (1,0,1).
    const float denominator = a * c - b * b;
    float s = 0.0f, t = 0.0f;
    // A NaN fails the comparison too; s and t then stay 0 and the ends are the two centres.
    if (denominator > 0.0f && std::isfinite(denominator))
    {
        s = (b * e - c * d) / denominator;
        t = (a * e - b * d) / denominator;
    }
    float p1[3], p2[3];
    for (int i = 0; i < 3; ++i)
    {
        p1[i] = c1[i] + s * d1[i];
        p2[i] = c2[i] + t * d2[i];
        out[i] = 0.5f * (p1[i] + p2[i]);
    }
    if (details == nullptr)
        return;
    const float lengths = std::sqrt(a) * std::sqrt(c);
    // 2 is no possible cosine, so a zero-length direction ends up with angle 0 below.
    const float cosine = lengths > 0.0f ? b / lengths : 2.0f;
    details->angle = (cosine >= -1.0f && cosine <= 1.0f) ? std::acos(cosine) : 0.0f;
    const float g[3] = {p1[0] - p2[0], p1[1] - p2[1], p1[2] - p2[2]};
    details->gap = std::sqrt(dot(g, g));
    for (int i = 0; i < 3; ++i)
    {
        details->ends[0][i] = p1[i];
        details->ends[1][i] = p2[i];
    }
}

namespace
{
// The camera centre -R^T t and the world direction R^T (x, y, 1) of a pose.
void CameraRay(const float pose[12], const float n[2], float centre[3], float direction[3])
{
    for (int i = 0; i < 3; ++i)
    {
        // Indices i, 3 + i and 6 + i walk column i of the rotation, which is row i of its
        // transpose. An identity rotation with translation (0,0,5) puts the centre at (0,0,-5).
        centre[i] = -(pose[i] * pose[9] + pose[3 + i] * pose[10] + pose[6 + i] * pose[11]);
        direction[i] = pose[i] * n[0] + pose[3 + i] * n[1] + pose[6 + i];
    }
}
}

void triangulateRays(const float poseA[12], const float normalisedA[2], const float poseB[12],
                     const float normalisedB[2], float out[3], float& quality)
{
    float ca[3], da[3], cb[3], db[3];
    CameraRay(poseA, normalisedA, ca, da);
    CameraRay(poseB, normalisedB, cb, db);
    RayTriangulationDetails details;
    TriangulateRays(ca, da, cb, db, out, &details);
    quality = std::isfinite(details.angle) ? details.angle : 0.0f;
}

bool intersectRays(const float (*centres)[3], const float (*directions)[3], const float* weights, int32_t count,
                   float out[3])
{
    if (centres == nullptr || directions == nullptr || weights == nullptr || count < 2)
        return false;
    // Sum of w (I - d d^T) X = sum of w (I - d d^T) c, d unit, in doubles.
    double A[9] = {}, b[3] = {};
    for (int32_t k = 0; k < count; ++k)
    {
        const double w = weights[k];
        const double length = std::sqrt(double(directions[k][0]) * directions[k][0] +
                                        double(directions[k][1]) * directions[k][1] +
                                        double(directions[k][2]) * directions[k][2]);
        // The negated comparisons also catch NaN. One bad ray rejects the whole set.
        if (!(w > 0.0) || !std::isfinite(w) || !(length > 0.0) || !std::isfinite(length))
            return false;
        const double d[3] = {directions[k][0] / length, directions[k][1] / length, directions[k][2] / length};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
            {
                // The bracket drops the part along the ray, so sliding a centre along its ray
                // changes nothing. For d = (0,0,1) and w = 2 it gives diag(2,2,0), which fixes x
                // and y but not z.
                const double m = w * ((i == j ? 1.0 : 0.0) - d[i] * d[j]);
                A[3 * i + j] += m;
                b[i] += m * centres[k][j];
            }
    }
    const double det = A[0] * (A[4] * A[8] - A[5] * A[7]) - A[1] * (A[3] * A[8] - A[5] * A[6]) +
                       A[2] * (A[3] * A[7] - A[4] * A[6]);
    // The matrix's scale is the summed weight: a determinant this small
    // against it means the rays are all but parallel.
    const double scale = A[0] + A[4] + A[8];
    // The cube matches the determinant's degree, so scaling all weights together leaves the
    // verdict alone. Rays along x and y with weight 1 give diag(1,1,2): determinant 2 against a
    // limit of 6.4e-8.
    if (!std::isfinite(det) || !(scale > 0.0) || std::fabs(det) <= 1e-9 * scale * scale * scale)
        return false;
    const double inverse[9] = {(A[4] * A[8] - A[5] * A[7]) / det, (A[2] * A[7] - A[1] * A[8]) / det,
                               (A[1] * A[5] - A[2] * A[4]) / det, (A[5] * A[6] - A[3] * A[8]) / det,
                               (A[0] * A[8] - A[2] * A[6]) / det, (A[2] * A[3] - A[0] * A[5]) / det,
                               (A[3] * A[7] - A[4] * A[6]) / det, (A[1] * A[6] - A[0] * A[7]) / det,
                               (A[0] * A[4] - A[1] * A[3]) / det};
    // Collected first, so a non-finite component can still return false with out unwritten.
    float result[3];
    for (int i = 0; i < 3; ++i)
    {
        result[i] = static_cast<float>(inverse[3 * i] * b[0] + inverse[3 * i + 1] * b[1] + inverse[3 * i + 2] * b[2]);
        if (!std::isfinite(result[i]))
            return false;
    }
    for (int i = 0; i < 3; ++i)
        out[i] = result[i];
    return true;
}
}
