/*
 * Measures how well a depth image fits a distance volume under a given pose, and builds the normal
 * equations for improving that pose. The error pass carries depth pixels into the volume through
 * the inverse of projection times pose, reads the distance there, sums the squares and stores the
 * usable points as samples. The accumulation pass then turns those stored samples into Jacobians
 * without looking at the depth image again. It therefore has to follow an error pass made with the
 * same pose and the same gradient mode.
 */
#include "Tracking/SLAMTracking/Pose/VolumeDepthCost.h"

#include <cmath>

#include "Tracking/SLAMReconstruction/Fusion/VoxelBlockGrid.h"
#include "Tracking/SLAMReconstruction/MapMeshes/VolumeSampling.h"

namespace VRIX
{
namespace
{
// The general inverse of a 4 x 4 matrix (row by row) by cofactors, in double;
// false when it is singular or not finite.
bool Invert4x4(const double m[16], double out[16])
{
    // The cofactors are stored already transposed, so inv needs only the division by the
    // determinant. Keeping them apart from out lets out be the same array as m.
    double inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Expanding along the first row of m reuses the first column of inv.
    const double determinant = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // Only an exact zero or a non-finite value is turned away here; a tiny determinant passes
    // unless a quotient below overflows. out may be partly filled when the answer is false.
    if (!(std::fabs(determinant) > 0.0) || !std::isfinite(determinant))
        return false;
    for (int32_t i = 0; i < 16; ++i)
    {
        out[i] = inv[i] / determinant;
        if (!std::isfinite(out[i]))
            return false;
    }
    return true;
}
}

ProjectionMatrix VolumeDepthFrame::intrinsics(const CameraCalibration& camera)
{
    // The third row copies the depth and the fourth keeps the 1, so a camera point becomes (x z, y
    // z, z, 1) with x and y in pixels. With focalX 400 and principalX 320, the point (1, 0, 2)
    // gives 1040 in the first row, which is pixel 520 times depth 2.
    return ProjectionMatrix{{camera.focalX, 0, camera.principalX, 0, 0, camera.focalY, camera.principalY, 0, 0, 0, 1, 0,
                             0, 0, 0, 1}};
}

// Unusable input and a frame without usable pixels both give 0 with an empty sample list, so a
// zero by itself does not show a perfect fit.
float VolumeDepthCost::error(const float pose[12], bool /*robust*/)
{
    m_Timer.start(true);
    // Samples hold for one pose, so those of the previous call are dropped first.
    samples.truncate(0);
    sampledPixels = 0;
    double sum = 0.0;
    const VolumeDepthFrame* frame = depthFrame;
    double PT[16], M[16];
    // A pixelStep of 0 would keep the loops from advancing, and a stride below the width would
    // make rows overlap.
    bool usable = volume != nullptr && frame != nullptr && frame->depth != nullptr && frame->width > 0 &&
                  frame->height > 0 && frame->stride >= frame->width && pixelStep > 0;
    if (usable)
    {
        // P T, T the pose with the last row (0, 0, 0, 1).
        const double T[16] = {pose[0], pose[1], pose[2], pose[9],  pose[3], pose[4], pose[5], pose[10],
                              pose[6], pose[7], pose[8], pose[11], 0,       0,       0,       1};
        const float* P = frame->projection.m;
        for (int32_t r = 0; r < 4; ++r)
            for (int32_t c = 0; c < 4; ++c)
                PT[4 * r + c] = P[4 * r] * T[c] + P[4 * r + 1] * T[4 + c] + P[4 * r + 2] * T[8 + c] + P[4 * r + 3] * T[12 + c];
        // M undoes projection and pose in one product, leading from (x z, y z, z, 1) back into the
        // volume's frame.
        usable = Invert4x4(PT, M);
    }
    if (usable)
    {
        // The inverse is made in double and rounded once for the work per pixel. Its fourth row is
        // left out because the points are used without a homogeneous division.
        float Mf[12];
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t c = 0; c < 4; ++c)
                Mf[4 * r + c] = static_cast<float>(M[4 * r + c]);
        const VoxelBlockGrid& grid = *volume;
        const int32_t step = pixelStep;
        for (int32_t y = 0; y < frame->height; y += step)
        {
            // Widening before the product keeps a large image from overflowing 32 bits.
            const float* row = frame->depth + static_cast<int64_t>(y) * frame->stride;
            const float fy = static_cast<float>(y);
            for (int32_t x = 0; x < frame->width; x += step)
            {
                // Counts visited pixels with or without a depth, so it can exceed the number of
                // samples.
                ++sampledPixels;
                const float z = row[x];
                // Only measured depths: 0 is none, and a depth that is
                // negative or not finite measured nothing either.
                if (!(z > 0.0f && z < INFINITY))
                    continue;
                // Pixel times depth, the form the projection gives; the fourth component, 1,
                // enters below as the bare Mf[4 * r + 3].
                const float h[3] = {static_cast<float>(x) * z, fy * z, z};
                Sample s;
                for (int32_t r = 0; r < 3; ++r)
                    s.point[r] = Mf[4 * r] * h[0] + Mf[4 * r + 1] * h[1] + Mf[4 * r + 2] * h[2] + Mf[4 * r + 3];
                float d;
                if (analyticGradients != 0)
                {
                    float local[3];
                    const VoxelBlock* block = VolumeSampling::blockOf(grid, s.point, local);
                    if (block == nullptr || !VolumeSampling::sdfAndGradientAt(*block, local, d, s.gradient))
                        continue;
                    // A distance of exactly 1 is left out like a missing one. The gradient rejects
                    // the pixel only when its three parts are all markers.
                    if (d == 1.0f || d == VolumeSampling::kNoSample ||
                        (s.gradient[0] == VolumeSampling::kNoSample && s.gradient[1] == VolumeSampling::kNoSample &&
                         s.gradient[2] == VolumeSampling::kNoSample))
                        continue;
                }
                else
                {
                    d = VolumeSampling::sdfAt(grid, s.point);
                    if (d == 1.0f || d == VolumeSampling::kNoSample)
                        continue;
                    // Only a placeholder: in this mode accumulate looks the gradient up at the
                    // stored point.
                    s.gradient[0] = s.gradient[1] = s.gradient[2] = 0.0f;
                }
                s.distance = d;
                if (!samples.pushBack(s))
                    break;
                // Added only after the sample is stored, so the sum covers just the samples kept.
                sum += static_cast<double>(d) * d;
            }
        }
    }
    m_Timer.stop();
    errorSeconds += m_Timer.elapsedSeconds();
    return static_cast<float>(sum);
}

// Adds to what the two arrays already hold, so the caller must clear them before a fresh sum.
void VolumeDepthCost::accumulate(const float pose[12], float normalMatrix[36], float gradient[6])
{
    m_Timer.start(true);
    accumulatedSamples = 0;
    const float* R = pose;
    const float* t = pose + 9;
    for (const Sample& s : samples)
    {
        float g[3] = {s.gradient[0], s.gradient[1], s.gradient[2]};
        if (analyticGradients == 0)
        {
            if (volume == nullptr)
                break;
            VolumeSampling::sdfGradientAt(*volume, s.point, g);
        }
        ++accumulatedSamples;
        float n[3], q[3];
        for (int32_t r = 0; r < 3; ++r)
        {
            // The gradient is a direction and is only rotated into the camera frame, while the
            // point also takes the translation.
            n[r] = R[3 * r] * g[0] + R[3 * r + 1] * g[1] + R[3 * r + 2] * g[2];
            q[r] = R[3 * r] * s.point[0] + R[3 * r + 1] * s.point[1] + R[3 * r + 2] * s.point[2] + t[r];
        }
        // J is (n, q x n), translation before rotation: moving q by v + w x q changes the distance
        // by n . v + w . (q x n). For n = (0, 0, 1) and q = (1, 0, 2) it is (0, 0, 1, 0, -1, 0).
        const float J[6] = {n[0], n[1], n[2], q[1] * n[2] - q[2] * n[1], q[2] * n[0] - q[0] * n[2],
                            q[0] * n[1] - q[1] * n[0]};
        for (int32_t i = 0; i < 6; ++i)
        {
            // Only the upper triangle is filled, so a solver must read that half or mirror it.
            for (int32_t j = i; j < 6; ++j)
                normalMatrix[6 * i + j] += J[i] * J[j];
            // This is the gradient of half the squared sum, so a step that lowers the error goes
            // against it.
            gradient[i] += s.distance * J[i];
        }
    }
    m_Timer.stop();
    accumulateSeconds += m_Timer.elapsedSeconds();
}
}
