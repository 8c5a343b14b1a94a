#pragma once
// How far from its predicted pixel a map point may lie in a keyframe: the
// point's position covariance and the keyframe's pose covariance carried
// through the pinhole projection into a 2 x 2 pixel covariance, split into
// two standard deviations along their principal axes by a one-sided Jacobi
// decomposition. A keyframe search doubles the spreads and searches an
// elliptical window when either passes its radius.
#include <cstdint>

namespace VRIX
{
struct CameraCalibration;
struct KeyframePose;
class Keyframe;
class MapPoint;

// A 3 x 3 position covariance (row by row) or a 6 x 6 pose covariance
// (translation first, then rotation), with whether it is known.
struct PointUncertainty
{
    bool known = false;
    float covariance[9] = {};
};
struct PoseUncertainty
{
    bool known = false;
    float covariance[36] = {};
};

// The singular value decomposition of the 2 x 2 matrix whose columns are a0
// and a1 (overwritten by the left vectors, scaled unless normalised): the
// singular values (the larger first when any flag is given) and, wanted,
// the right vectors as the columns of right (row by row).
constexpr uint32_t kSvdRightVectors = 1;
constexpr uint32_t kSvdNormalise = 2;
void SVD2x2(float a0[2], float a1[2], float singular[2], float right[4], uint32_t flags);

// The point's pixel spread in the keyframe (pose world to camera, the
// camera's focal lengths): sigmas (the larger first) and axes (row by row,
// columns the unit directions of the sigmas). 0 (nothing written) when
// either uncertainty is unknown, or the point is not in front of the
// camera or the spread is not finite.
int32_t predictProjectionSpread(const float position[3], const PointUncertainty& point, const KeyframePose& pose,
                                const PoseUncertainty& poseUncertainty, const CameraCalibration& camera,
                                float sigmas[2], float axes[4]);

// The spread of a map point in a keyframe from what they carry: the point's
// position covariance while its uncertainty state is 2 or 3, the keyframe's
// pose taken as exact (keyframes carry no pose covariance). 0 as above, and
// for a point without a covariance.
int32_t predictProjectionSpread(const MapPoint& point, const Keyframe& keyframe, const CameraCalibration& camera,
                                float sigmas[2], float axes[4]);
}
