#pragma once
// Depth for SLAM keyframes from a recorded sequence: per frame a depth-float
// file (values -1/z; zero or above: no depth) and an RGB888 normal map
// (128 is zero on each axis), named by two frame patterns, and the frame's
// camera-to-world pose. Used by one thread at a time; no lock.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/ImageSequence.h"
#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX
{
struct CameraCalibration;
class StoragePath;

class RecordedFrameSource : public KitRefCounted
{
public:
    // Null unless both patterns have exactly one integer conversion; the
    // poses (frameCount x 12 floats, rotation rows then translation) are
    // copied. No frame is current until one is loaded.
    static SmartPtr<RecordedFrameSource> create(const char* depthPattern, const char* normalPattern,
                                                const float* poses, int32_t frameCount);

    // Makes frame index current (-1: the current frame again), reading its
    // files when it is another frame, when forced or when an image is
    // missing. False for a frame with no pose, before any frame for -1, or
    // when a file does not read (a failed load leaves neither image).
    bool loadFrame(int32_t index, bool force);
    // Decodes an RGB888 image through the kit's one image road into the
    // normal map; on any failure the normal map is left empty.
    bool readNormalMap(const StoragePath& path);
    // DepthNormalAt with this source's current pose and depth.
    bool normalAt(const float position[2], const CameraCalibration& camera, float out[3]) const;

    const ImageBuffer32& depthImage() const { return m_Depth; }
    const ImageBuffer24& normalMap() const { return m_Normals; }
    const float* currentPose() const { return m_CurrentPose; }
    int32_t currentFrame() const { return m_CurrentFrame; }
    int32_t frameCount() const { return m_FrameCount; }

private:
    RecordedFrameSource() = default;

    FramePattern m_DepthPattern;
    FramePattern m_NormalPattern;
    int32_t m_FrameCount = 0;
    KitVector<float> m_Poses;
    ImageBuffer32 m_Depth;
    ImageBuffer24 m_Normals;
    float m_CurrentPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    int32_t m_CurrentFrame = -1;
};

// The world point behind an image position from the bilinear depth of its
// 2 x 2 neighbourhood, through the camera's principal point and inverse
// focal lengths and the camera-to-world pose. False where there is no depth,
// where the neighbourhood leaves the image, or for a non-finite result.
bool DepthPointAt(const float position[2], const CameraCalibration& camera, const float pose[12],
                  const ImageBuffer32& depth, float out[3]);
// The unit surface normal there: from the source's normal map at the rounded
// position when it has one, else from the depth points one pixel right and
// one up. False outside the image, without depth, or for a zero or
// non-finite normal. A null source has no normal map.
bool DepthNormalAt(const RecordedFrameSource* source, const float position[2], const CameraCalibration& camera,
                   const float pose[12], const ImageBuffer32& depth, float out[3]);
}
