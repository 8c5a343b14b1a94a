#include "Tracking/SLAMTracking/MapTracking/PatchSearcher.h"

#include <algorithm>
#include <cmath>

#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/PatchSearch.h"
#include "Tracking/SLAMMap/PatchWarp.h"

namespace VRIX
{
PatchSearcher::PatchSearcher(const SLAMConfiguration& configuration) : m_Configuration(&configuration)
{
    m_Buffer.clearBorders();
    m_Template.reset();
}

void PatchSearcher::setCalibration(const CameraCalibration& calibration) { m_Calibration.assign(calibration); }

void PatchSearcher::resetStatistics()
{
    m_Searches = m_Found = m_Scales = 0;
    m_ScaleSum = 0;
    m_ScaleMin = m_ScaleMax = 0;
}

void PatchSearcher::statistics(float out[4]) const
{
    out[0] = m_Scales > 0 ? static_cast<float>(m_ScaleSum / static_cast<double>(m_Scales)) : 0.0f;
    out[1] = m_ScaleMin;
    out[2] = m_ScaleMax;
    out[3] = m_Searches > 0 ? static_cast<float>(m_Found) / static_cast<float>(m_Searches) : 0.0f;
}

int32_t PatchSearcher::search(const float pose[12], const ImageBuffer& image, int32_t level,
                              const MapPointSnapshot& point, KeyframeHandle observation, int32_t radius,
                              Vec2& position, float offset[3], int32_t& score, int32_t mode)
{
    score = -1;
    offset[0] = offset[1] = offset[2] = 0.0f;
    if (point.observations.empty())
        return kNoObservation;
    float c[3];
    TransformPoint(pose, point.position, c);
    const CameraCalibration& cam = m_Calibration;
    const float w = cam.width, h = cam.height;
    const Vec2 n{c[0] / c[2], c[1] / c[2]};
    const Vec2 undistorted{n.x * cam.focalX + cam.principalX, n.y * cam.focalY + cam.principalY};
    const Vec2 nd = cam.distort(n);
    const Vec2 distorted{nd.x * cam.focalX + cam.principalX, nd.y * cam.focalY + cam.principalY};
    // Outside the image the lens model must still map the pixel back.
    if (!(undistorted.x >= 0.0f && undistorted.x <= w && undistorted.y >= 0.0f && undistorted.y <= h))
    {
        const Vec2 back = cam.undistort(nd);
        const float bx = back.x * cam.focalX + cam.principalX, by = back.y * cam.focalY + cam.principalY;
        if (!(std::fabs(bx - undistorted.x) <= 0.01f * w && std::fabs(by - undistorted.y) <= 0.01f * h))
            return kOutsideImage;
    }
    if (level < 0 || level > 7 || radius < 1 || radius > 5)
        return kOutsideImage;
    const float scale = static_cast<float>(1 << level);
    const float border = static_cast<float>(radius + 4) * scale;
    if (!(distorted.x >= border && distorted.x < w - border && distorted.y >= border && distorted.y < h - border))
        return kOutsideImage;
    position = distorted;
    if (!(c[2] > 0.0f))
        return kBehindCamera;
    const SnapshotObservation* source = point.findObservation(observation);
    if (source == nullptr || source->keyframe == nullptr || !source->keyframe->pyramid ||
        source->keyframe->pyramid->levelCount() < 1)
        return kNoSourceView;
    const SnapshotKeyframe& keyframe = *source->keyframe;
    float keyframeToWorld[12], keyframePose[12], k[3];
    keyframe.pose.inverseMatrix(keyframeToWorld);
    keyframe.pose.matrix(keyframePose);
    TransformPoint(keyframePose, point.position, k);
    if (!(k[2] > 0.0f))
        return kNoSourceView;
    float A[4], forwardScale = 0.0f;
    const bool warped =
        mode == 3 ? PatchWarp::fromDepth(point.position, {source->image[0], source->image[1]}, pose, cam,
                                         keyframeToWorld, keyframe.calibration, {w, h}, A, forwardScale)
                  : PatchWarp::fromAxes(point.position, undistorted, pose, cam, keyframe.pose.rotationTransposed,
                                        keyframe.calibration, k[2], A, forwardScale);
    if (!warped || level >= 4)
        return kNoWarp;
    // The keyframe area one search-level pixel covers picks the source level.
    const float area = static_cast<float>(1 << (2 * level)) * std::fabs(A[0] * A[3] - A[1] * A[2]);
    if (!(area >= 0.001f && area <= 1000.0f))
        return kNoWarp;
    const int32_t top = std::min(keyframe.pyramid->levelCount() - 1, 7);
    int32_t sourceLevel = top;
    for (int32_t i = 0; i < top; ++i)
        if (area < 2.0f * static_cast<float>(1 << (2 * i)))
        {
            sourceLevel = i;
            break;
        }
    if (sourceLevel > 4)
        return kNoWarp;
    const float toSource = scale / static_cast<float>(1 << sourceLevel);
    const float step[4] = {A[0] * toSource, A[1] * toSource, A[2] * toSource, A[3] * toSource};
    const float down = 1.0f / static_cast<float>(1 << sourceLevel);
    const float sample = std::sqrt(area) * down;
    m_ScaleSum += sample;
    m_ScaleMin = m_Scales == 0 ? sample : std::min(m_ScaleMin, sample);
    m_ScaleMax = m_Scales == 0 ? sample : std::max(m_ScaleMax, sample);
    ++m_Scales;
    if (!SampleWarpedPatch(m_Template, keyframe.pyramid->level(sourceLevel),
                           {source->image[0] * down, source->image[1] * down}, step))
        return kTemplateOutside;
    ++m_Searches;
    const Point2I predicted{static_cast<int32_t>(distorted.x / scale), static_cast<int32_t>(distorted.y / scale)};
    float found[2] = {0, 0};
    score = MatchPatchNcc(m_Buffer, m_Template, image, predicted, radius, found, true, kNccTextureCheck,
                          m_Configuration->patchMinTemplateVariance);
    if (score < m_Configuration->patchAcceptScore)
        return kNotFound;
    const float half = level > 0 ? scale * 0.5f - 0.5f : 0.0f;
    position = {half + scale * found[0], half + scale * found[1]};
    offset[0] = position.x - distorted.x;
    offset[1] = position.y - distorted.y;
    offset[2] = std::sqrt(offset[0] * offset[0] + offset[1] * offset[1]);
    ++m_Found;
    return kFound;
}
}
