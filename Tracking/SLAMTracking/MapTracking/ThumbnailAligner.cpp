/*
 * Aligns a stored keyframe's thumbnail with the query's in 2D and lifts the result to a camera
 * rotation or a full pose. setCamera has to run first, because both align methods refuse
 * thumbnails that differ from the camera's size. Each of them writes error before its solver runs,
 * so a false return can still have changed error.
 */
#include "Tracking/SLAMTracking/MapTracking/ThumbnailAligner.h"

#include <cmath>
#include <cstring>

namespace VRIX
{
namespace
{
// The query's pixel p shows what the keyframe's p + (dx, dy) shows, turned
// by angle about the thumbnail's centre.
template<class Transform>
Transform StartAt(float dx, float dy, float angle)
{
    Transform start;
    // An angle of 0 leaves a pure shift. The cosine and sine pair has unit length, so a similarity
    // also starts at scale 1.
    start.r00 = start.r11 = std::cos(angle);
    start.r10 = std::sin(angle);
    start.r01 = -start.r10;
    start.tx = dx;
    start.ty = dy;
    return start;
}
}

void ThumbnailAligner::setCamera(const CameraCalibration& thumbnailModel)
{
    m_Camera.assign(thumbnailModel);
    const int32_t w = static_cast<int32_t>(m_Camera.width), h = static_cast<int32_t>(m_Camera.height);
    m_Rotation.setModel(m_Camera, w, h);
    m_Pose.model.assign(m_Camera);
}

bool ThumbnailAligner::sizeMatches(const ImageBuffer& keyframe, const ImageBuffer& query) const
{
    // The model's size is a float compared exactly, so a model scaled to 40 x 22.5 would match no
    // thumbnail.
    return keyframe.width() > 0 && static_cast<float>(keyframe.width()) == m_Camera.width &&
           static_cast<float>(keyframe.height()) == m_Camera.height && query.width() == keyframe.width() &&
           query.height() == keyframe.height();
}

bool ThumbnailAligner::alignRotation(const ImageBuffer& keyframe, const ImageBuffer& query, float R[9], float& error,
                                     float dx, float dy, float angle)
{
    if (!sizeMatches(keyframe, query))
        return false;
    RigidTransform2D found;
    AlignmentResult result;
    if (!alignRotationTranslation(keyframe, query, found, m_Rotation.work, result,
                                  StartAt<RigidTransform2D>(dx, dy, angle), kIterations))
        return false;
    error = result.meanResidual;
    // A matrix of its own keeps R as the caller set it when solve fails.
    float M[9];
    if (!m_Rotation.solve(query.width(), query.height(), found, M))
        return false;
    // M turns the keyframe's camera into the query's: R is its inverse.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R[3 * i + j] = M[3 * j + i];
    return true;
}

bool ThumbnailAligner::alignPose(const ImageBuffer& keyframe, const ImageBuffer& query,
                                 const KitVector<ReferencePoint3>& points, const float keyframePose[12],
                                 float pose[12], float& error, float dx, float dy, float angle)
{
    if (!sizeMatches(keyframe, query))
        return false;
    SimilarityTransform2D found;
    AlignmentResult result;
    if (!alignSimilarity(keyframe, query, found, m_Pose.work, result, StartAt<SimilarityTransform2D>(dx, dy, angle),
                         kIterations))
        return false;
    error = result.meanResidual;
    // The solver holds its points between calls, so they are replaced before each solve; otherwise
    // the pose would be refined on the previous keyframe's points.
    m_Pose.referencePoints.assign(points);
    return m_Pose.solve(query.width(), query.height(), keyframePose, found, pose);
}
}
