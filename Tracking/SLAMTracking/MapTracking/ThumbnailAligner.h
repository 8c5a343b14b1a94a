#pragma once
// The small-blurred-image relocaliser's pose estimator: a stored keyframe's
// thumbnail aligned onto the current frame's in 2D (a rotation and shift,
// or a similarity), started from the shift the thumbnail search found, and
// the alignment turned into a camera rotation (the thumbnail's inner
// corners moved by it and a robust rotation fit) or into a full pose (the
// keyframe's points moved by it and a pose refinement). The error is the
// alignment's mean absolute residual over 255. One estimator belongs to one
// relocaliser; no lock.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMTracking/FrameTrackers/SmallImageTracker.h"

namespace VRIX
{
class ThumbnailAligner
{
public:
    static constexpr int32_t kIterations = 10;

    // The camera model already scaled to the thumbnails' size.
    void setCamera(const CameraCalibration& thumbnailModel);
    const CameraCalibration& camera() const { return m_Camera; }

    // R (in: identity) receives the rotation from the query's camera to the
    // keyframe's, error (in: 1e10) the alignment's error. False at once for
    // a keyframe thumbnail of another size than the camera model's.
    bool alignRotation(const ImageBuffer& keyframe, const ImageBuffer& query, float R[9], float& error, float dx,
                       float dy, float angle);
    // pose (world to camera) receives the query's pose refined from the
    // keyframe's pose over the keyframe's points (world positions).
    bool alignPose(const ImageBuffer& keyframe, const ImageBuffer& query, const KitVector<ReferencePoint3>& points,
                   const float keyframePose[12], float pose[12], float& error, float dx, float dy, float angle);

private:
    bool sizeMatches(const ImageBuffer& keyframe, const ImageBuffer& query) const;

    CameraCalibration m_Camera;
    CornerRotationSolver m_Rotation;
    PointPoseSolver m_Pose;
};
}
