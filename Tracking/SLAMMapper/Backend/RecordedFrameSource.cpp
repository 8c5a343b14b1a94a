/*
 * Plays back recorded frames: a frame index picks a depth image and a normal image, whose paths
 * come from two patterns, and a pose of 12 floats from one array. A successful loadFrame sets the
 * images, pose and index that normalAt then reads, so loading comes first. Normal queries go to
 * DepthNormalAt, which prefers the stored normal image and otherwise derives the normal from three
 * DepthPointAt results.
 */
#include "Tracking/SLAMMapper/Backend/RecordedFrameSource.h"

#include <cmath>
#include <cstring>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Geometry/CameraCalibration.h"

namespace VRIX
{
SmartPtr<RecordedFrameSource> RecordedFrameSource::create(const char* depthPattern, const char* normalPattern,
                                                          const float* poses, int32_t frameCount)
{
    SmartPtr<RecordedFrameSource> source(new RecordedFrameSource());
    if (!source->m_DepthPattern.parse(depthPattern) || !source->m_NormalPattern.parse(normalPattern))
        return {};
    if (frameCount > 0 && poses != nullptr)
    {
        // Widened before multiplying, since a 32-bit product would overflow above 178,956,970
        // frames. Frame 3's pose starts at float 36.
        if (!source->m_Poses.resize(static_cast<uint64_t>(frameCount) * 12))
            return {};
        // The poses are copied, so the caller's array need not outlive this call.
        std::memcpy(source->m_Poses.data(), poses, static_cast<size_t>(frameCount) * 12 * sizeof(float));
        source->m_FrameCount = frameCount;
    }
    return source;
}

bool RecordedFrameSource::loadFrame(int32_t index, bool force)
{
    // -1 names the current frame, whose pose is the current one; a frame the
    // pose array does not hold is refused (the list is never read outside).
    if (index == -1)
        index = m_CurrentFrame;
    if (index < 0 || index >= m_FrameCount)
        return false;
    const bool reload = index != m_CurrentFrame || force;
    // A load that fails part-way leaves no images: neither a depth image of
    // unset values nor one frame's depth beside another frame's normals and
    // pose, which the next load of the current frame would keep.
    const auto fail = [this] {
        m_Depth.release();
        m_Normals.release();
        return false;
    };
    // Without a reload only an image that is empty is read again, so repeated calls for the
    // current frame cost no file access.
    if (reload || m_Depth.width() * static_cast<int64_t>(m_Depth.height()) == 0)
        if (!readDepthFloat(StoragePath(m_DepthPattern.format(index), kStorageFull), m_Depth))
            return fail();
    if (reload || m_Normals.width() * static_cast<int64_t>(m_Normals.height()) == 0)
        if (!readNormalMap(StoragePath(m_NormalPattern.format(index), kStorageFull)))
            return fail();
    // Pose and index change only after both images are in; a failed load leaves the previous ones
    // standing.
    std::memcpy(m_CurrentPose, m_Poses.data() + static_cast<uint64_t>(index) * 12, sizeof(m_CurrentPose));
    m_CurrentFrame = index;
    return true;
}

bool RecordedFrameSource::readNormalMap(const StoragePath& path)
{
    return readImageRgb(path, m_Normals);
}

bool RecordedFrameSource::normalAt(const float position[2], const CameraCalibration& camera, float out[3]) const
{
    return DepthNormalAt(this, position, camera, m_CurrentPose, m_Depth, out);
}

namespace
{
// out = v / |v|; false for a zero or non-finite length.
bool Normalise(const double v[3], float out[3])
{
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // The negated comparison also rejects a NaN length.
    if (!(length > 0) || !std::isfinite(length))
        return false;
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<float>(v[i] / length);
    return true;
}
}

bool DepthPointAt(const float position[2], const CameraCalibration& camera, const float pose[12],
                  const ImageBuffer32& depth, float out[3])
{
    const float x = position[0], y = position[1];
    // The 2 x 2 neighbourhood must lie inside the image (NaN fails too).
    if (!(x >= 0 && y >= 0 && x < static_cast<float>(depth.width() - 1) && y < static_cast<float>(depth.height() - 1)) ||
        depth.pixels() == nullptr)
        return false;
    const int32_t ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
    const float fx = x - static_cast<float>(ix), fy = y - static_cast<float>(iy);
    const float* row0 = depth.row(iy) + ix;
    const float* row1 = depth.row(iy + 1) + ix;
    // Bilinear blend, first along x in both rows, then along y: rows (-0.4, -0.6) and (-0.2, -0.4)
    // with fx = fy = 0.5 give -0.5 and -0.3, then -0.4.
    float d = row0[0] + fx * (row0[1] - row0[0]);
    d = d + fy * (row1[0] + fx * (row1[1] - row1[0]) - d);
    if (!(d < 0))
        return false;
    // Pixels hold negative inverse depth, so -0.4 becomes z = 2.5. Zero, positive and NaN values
    // were turned away above, which also keeps this division defined.
    const float z = -1.0f / d;
    const float X = (x - camera.principalX) * camera.invFocalX * z;
    const float Y = (y - camera.principalY) * camera.invFocalY * z;
    // The pose maps camera to world here: a row-major 3 x 3 rotation in floats 0-8, then the
    // translation in 9-11.
    for (int i = 0; i < 3; ++i)
        out[i] = pose[3 * i] * X + pose[3 * i + 1] * Y + pose[3 * i + 2] * z + pose[9 + i];
    return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]);
}

bool DepthNormalAt(const RecordedFrameSource* source, const float position[2], const CameraCalibration& camera,
                   const float pose[12], const ImageBuffer32& depth, float out[3])
{
    const ImageBuffer24* normals = source != nullptr ? &source->normalMap() : nullptr;
    if (normals == nullptr || normals->width() * static_cast<int64_t>(normals->height()) <= 0 ||
        normals->pixels() == nullptr)
    {
        float p0[3], p1[3], p2[3];
        // Image y grows downwards, so "up" is y - 1. Positions in the top row, or too near the
        // right edge for the shifted sample, therefore yield no normal on this path.
        const float right[2] = {position[0] + 1, position[1]}, up[2] = {position[0], position[1] - 1};
        if (!DepthPointAt(position, camera, pose, depth, p0) || !DepthPointAt(right, camera, pose, depth, p1) ||
            !DepthPointAt(up, camera, pose, depth, p2))
            return false;
        const double a[3] = {double(p1[0]) - p0[0], double(p1[1]) - p0[1], double(p1[2]) - p0[2]};
        const double b[3] = {double(p2[0]) - p0[0], double(p2[1]) - p0[1], double(p2[2]) - p0[2]};
        // Right cross up points back towards the camera for positive focal lengths: (1, 0, 0) x
        // (0, -1, 0) = (0, 0, -1).
        const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        return Normalise(n, out);
    }
    // The nearest pixel, which must be inside the map.
    const float rx = std::floor(position[0] + 0.5f), ry = std::floor(position[1] + 0.5f);
    if (!(rx >= 0 && ry >= 0 && rx < static_cast<float>(normals->width()) && ry < static_cast<float>(normals->height())))
        return false;
    const uint8_t* rgb = normals->row(static_cast<int32_t>(ry))[static_cast<int32_t>(rx)].bytes;
    // Byte 128 stands for zero: (128, 128, 255) decodes to (0, 0, 1), while (128, 128, 128) has no
    // length and returns false. The pose is not applied to the result.
    const double n[3] = {rgb[0] - 128.0, rgb[1] - 128.0, rgb[2] - 128.0};
    return Normalise(n, out);
}
}
