#pragma once
// The SBI relocaliser's use of small-image alignment: a keyframe record's
// grid, and a camera-level result from the alignment of the keyframe's
// small image onto the current one (a homography between normalised
// coordinates, or a 6-DoF pose).
#include <cstdint>

#include "Tracking/Base/KitVector.h"

namespace VRIX
{
struct CameraCalibration;
struct RelocaliserKeyframe;
template<class Element>
class ImageBufferOf;

// Copies the small image's camera model, then builds the four grid points
// and their correspondences; false (the record unchanged) for a model
// without a positive finite size and focal length.
bool prepareKeyframeGrid(RelocaliserKeyframe& keyframe, const CameraCalibration& source);

// prior: (x, y, angle) of the rigid alignment's start. False when the
// record's size is not the keyframe image's, the alignment refuses the
// images, the homography cannot be fitted or its error exceeds one small
// image pixel (ifx).
bool relocaliseByHomography(RelocaliserKeyframe& keyframe, const ImageBufferOf<uint8_t>& keyframeImage,
                            const ImageBufferOf<uint8_t>& currentImage, float homography[9], float& error,
                            const float prior[3]);

// mapPoints: three floats per point in world coordinates; poses are 12
// floats (rotation row-major, then translation). Points that do not lie in
// front of the keyframe camera are left out.
bool relocaliseByPose(RelocaliserKeyframe& keyframe, const ImageBufferOf<uint8_t>& keyframeImage,
                      const ImageBufferOf<uint8_t>& currentImage, const KitVector<float>& mapPoints,
                      const float keyframePose[12], float pose[12], float& error, const float prior[3]);
}
