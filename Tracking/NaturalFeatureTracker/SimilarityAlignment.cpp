// Similarity alignment of a keyframe: pose to similarity through the
// homography of the fronto-parallel plane at the target's depth, the small-
// image similarity alignment, and back.
#include "Tracking/NaturalFeatureTracker/SimilarityAlignment.h"

#include <cmath>

#include "Tracking/Geometry/PoseMath.h"

namespace VRIX::NaturalFeatures
{
namespace
{
// Row-major product a * b. The result is written while the inputs are still being read, so out
// must not be the same array as a or b.
void Multiply3(const float a[9], const float b[9], float out[9])
{
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j)
            out[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}

// Gram-Schmidt of a 2 x 2 rotation's rows.
void OrthonormaliseRows2(float r[4])
{
    float rotation[9] = {r[0], r[1], 0, r[2], r[3], 0, 0, 0, 1};
    OrthonormalizeRotation(rotation);
    r[0] = rotation[0];
    r[1] = rotation[1];
    r[2] = rotation[3];
    r[3] = rotation[4];
}

// Gram-Schmidt of a 2 x 2 rotation's columns.
void OrthonormaliseColumns2(float r[4])
{
    // Swapping the off-diagonal elements before and after lets the row version work on columns.
    float transposed[4] = {r[0], r[2], r[1], r[3]};
    OrthonormaliseRows2(transposed);
    r[0] = transposed[0];
    r[1] = transposed[2];
    r[2] = transposed[1];
    r[3] = transposed[3];
}
}

SimilarityWarp SimilarityFromPose(const Pose34& relative, const CameraCalibration& camera, float& distortion,
                                  int32_t level, float depth)
{
    const float* p = relative.m;
    // For a point X on the plane z = depth, R X + t equals (R + t e3^T / depth) X, so the
    // translation only enters the third column. The depth must not be zero.
    float H[9] = {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]};
    H[2] += p[9] / depth;
    H[5] += p[10] / depth;
    H[8] += p[11] / depth;
    float KH[9], G[9];
    Multiply3(camera.intrinsic, H, KH);
    // G = K H K^-1 takes keyframe pixels to current pixels; dividing by its last element makes it
    // comparable with a similarity, whose last element is 1.
    Multiply3(KH, camera.inverseIntrinsic, G);
    const float g22 = G[8];
    for (float& value : G)
        value /= g22;

    // For a true similarity these are 2 s sin a and 2 s cos a, which gives the angle exactly;
    // otherwise it is a best compromise. The scale is the root of the determinant, so a negative
    // one yields NaN, caught below.
    const float a = std::atan2(G[3] - G[1], G[0] + G[4]);
    const float s = std::sqrt(G[0] * G[4] - G[3] * G[1]);
    const float ca = std::cos(a), sa = std::sin(a);
    // S^-1 of S = [[s c, -s s, G02], [s s, s c, G12], [0, 0, 1]].
    const float is = 1.0f / s;
    const float Sinv[9] = {ca * is, sa * is, -(ca * G[2] + sa * G[5]) * is,
                           -sa * is, ca * is, (sa * G[2] - ca * G[5]) * is,
                           0, 0, 1};
    float Q[9];
    // Q is the identity when G is a similarity. Both it and the identity are scaled to unit norm
    // before the comparison, hence 1 / sqrt(3) = 0.577 on the diagonal (indices 0, 4 and 8).
    Multiply3(G, Sinv, Q);
    float norm = 0;
    for (float value : Q)
        norm += value * value;
    norm = std::sqrt(norm);
    float measure = 0;
    for (int32_t i = 0; i < 9; ++i)
    {
        const float d = Q[i] / norm - (i % 4 == 0 ? 0.57735026f : 0.0f);
        measure += d * d;
    }
    distortion = std::sqrt(measure);
    // A homography that is no similarity at all (negative determinant,
    // plane through the camera) must not pass the bound.
    if (!std::isfinite(distortion))
        distortion = 1e9f;

    SimilarityWarp out;
    float r[4] = {ca, -sa, sa, ca};
    OrthonormaliseRows2(r);
    out.r00 = r[0], out.r01 = r[1], out.r10 = r[2], out.r11 = r[3];
    // Only the translation depends on the pyramid level: 40 full-size pixels are 10 at level 2.
    // Rotation and scale are the same at each level.
    const float levelScale = std::ldexp(1.0f, level);
    out.tx = G[2] / levelScale;
    out.ty = G[5] / levelScale;
    out.s = s;
    return out;
}

Pose34 PoseFromSimilarity(const SimilarityWarp& similarity, const CameraCalibration& camera, int32_t level,
                          float depth)
{
    Pose34 pose = {{similarity.r00, similarity.r01, 0, similarity.r10, similarity.r11, 0, 0, 0, 1, 0, 0, 0}};
    OrthonormalizeRotation(pose.m);
    const float levelScale = std::ldexp(1.0f, level);
    const float s = similarity.s;
    const float cx = camera.principalX, cy = camera.principalY;
    // The image of the principal point under the similarity, in full-size pixels, which is why the
    // level translation is multiplied back up.
    const float c3[3] = {s * similarity.r00 * cx + s * similarity.r01 * cy + levelScale * similarity.tx,
                         s * similarity.r10 * cx + s * similarity.r11 * cy + levelScale * similarity.ty, 1.0f};
    const float* Ki = camera.inverseIntrinsic;
    for (int32_t i = 0; i < 3; ++i)
    {
        const float n = Ki[3 * i] * c3[0] + Ki[3 * i + 1] * c3[1] + Ki[3 * i + 2] * c3[2];
        // The point at depth on the optical axis moves to depth / s along the ray n, and
        // subtracting its old place leaves the translation. With depth 100 and s = 0.5, z becomes
        // 100 * (2 - 1) = 100: half the size means twice as far. The scale must not be zero.
        pose.m[9 + i] = depth * (n / s - (i == 2 ? 1.0f : 0.0f));
    }
    return pose;
}

float RefineSimilarity(const ImageBuffer& keyframe, const ImageBuffer& level, SimilarityWarp& out,
                       SimilarityWorkspace& workspace, const SimilarityWarp& initial, int32_t maxIterations)
{
    workspace.pixelCount = 0;
    // Set first so that a failed alignment hands back the starting values and a pixel count of 0.
    out = initial;
    SimilarityTransform2D start{initial.r00, initial.r01, initial.r10, initial.r11, initial.tx, initial.ty, initial.s};
    SimilarityTransform2D result;
    AlignmentResult summary;
    if (!alignSimilarity(keyframe, level, result, workspace, summary, start, maxIterations))
        return 1e9f;
    workspace.pixelCount = summary.pixelCount;
    out = {result.r00, result.r01, result.r10, result.r11, result.tx, result.ty, result.s};
    return summary.meanResidual;
}

bool AlignKeyframeSimilarity(const CameraCalibration& camera, int32_t level, float depth,
                             const ImageBuffer& keyframeImage, const Pose34& keyframePose,
                             const ImageBuffer& levelImage, const Pose34& prior, Pose34& pose, float maxError,
                             float maxDistortion, SimilarityWorkspace& workspace)
{
    // Every failure below returns with this value in place. As it is written before the prior is
    // read, pose must not be the same object as prior.
    pose = keyframePose;
    const float* Rp = prior.m;
    const float* Rk = keyframePose.m;
    // Relative pose prior * keyframe^-1.
    Pose34 relative;
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j)
            relative.m[3 * i + j] = Rp[3 * i] * Rk[3 * j] + Rp[3 * i + 1] * Rk[3 * j + 1] + Rp[3 * i + 2] * Rk[3 * j + 2];
    OrthonormalizeRotation(relative.m);
    for (int32_t i = 0; i < 3; ++i)
        relative.m[9 + i] = Rp[9 + i] - (relative.m[3 * i] * Rk[9] + relative.m[3 * i + 1] * Rk[10] +
                                         relative.m[3 * i + 2] * Rk[11]);

    float distortion = 0;
    const SimilarityWarp S = SimilarityFromPose(relative, camera, distortion, level, depth);
    // Written as a negated comparison so that NaN is rejected too; the error test further down
    // does the same.
    if (!(distortion <= maxDistortion))
        return false;

    // The warp parameters whose sampling is S^-1: x_k = q R^T x - q R^T t.
    const float cx = static_cast<float>(levelImage.width()) / 2.0f;
    const float cy = static_cast<float>(levelImage.height()) / 2.0f;
    const float q = 1.0f / S.s;
    float Rc[4] = {S.r00, S.r01, S.r10, S.r11};
    OrthonormaliseColumns2(Rc);
    const float vx = q * (S.r00 * S.tx + S.r10 * S.ty), vy = q * (S.r01 * S.tx + S.r11 * S.ty);
    float Rq[4] = {Rc[0], Rc[2], Rc[1], Rc[3]};
    OrthonormaliseRows2(Rq);
    SimilarityWarp initial;
    initial.r00 = Rq[0], initial.r01 = Rq[1], initial.r10 = Rq[2], initial.r11 = Rq[3];
    // o = c + q t_w - Rq c must equal -v.
    initial.tx = (-vx - cx + (Rq[0] * cx + Rq[1] * cy)) / q;
    initial.ty = (-vy - cy + (Rq[2] * cx + Rq[3] * cy)) / q;
    initial.s = q;
    // Reads the struct as seven floats in a row, so SimilarityWarp must keep its fields contiguous
    // and the count must follow any change to them.
    if (!AllFinite(&initial.r00, 7))
        return false;

    SimilarityWarp result;
    const float error = RefineSimilarity(keyframeImage, levelImage, result, workspace, initial, 20);
    if (!(error <= maxError))
        return false;

    float Rr[4] = {result.r00, result.r01, result.r10, result.r11};
    OrthonormaliseRows2(Rr);
    // Undoes the centre form: the refined warp samples at s R x + o, and its inverse has scale 1 /
    // s, rotation R^T and shift -R^T o / s. In the example above, o = -5 and the scale 2 lead back
    // to a shift of 10.
    const float ox = cx + result.s * result.tx - (Rr[0] * cx + Rr[1] * cy);
    const float oy = cy + result.s * result.ty - (Rr[2] * cx + Rr[3] * cy);
    const float inverseScale = 1.0f / result.s;
    SimilarityWarp inverse;
    inverse.r00 = Rr[0], inverse.r01 = Rr[2], inverse.r10 = Rr[1], inverse.r11 = Rr[3];
    inverse.s = inverseScale;
    inverse.tx = -inverseScale * (Rr[0] * ox + Rr[2] * oy);
    inverse.ty = -inverseScale * (Rr[1] * ox + Rr[3] * oy);

    // The step turns only about the optical axis, so any tilt in the result comes from the
    // keyframe pose, not from the prior.
    const Pose34 step = PoseFromSimilarity(inverse, camera, level, depth);
    Pose34 out;
    Multiply3(step.m, Rk, out.m);
    OrthonormalizeRotation(out.m);
    // Chains the step after the keyframe pose: t = Rs * tk + ts. It is built in a separate pose so
    // that the output changes only once all twelve values are known to be finite.
    for (int32_t i = 0; i < 3; ++i)
        out.m[9 + i] =
            step.m[3 * i] * Rk[9] + step.m[3 * i + 1] * Rk[10] + step.m[3 * i + 2] * Rk[11] + step.m[9 + i];
    if (!AllFinite(out.m, 12))
        return false;
    pose = out;
    return true;
}
}
