#pragma once
// A keyframe's image pyramid: up to eight grey levels, either copies the
// pyramid owns or views of level images it retains (a tracker's frame
// buffers, until the keyframe is prepared on the back end), with the data
// time of the camera frame they come from. Not changed once made: holders
// share it by reference count.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SensorFusion/ImagePyramid.h"

namespace VRIX
{
class CameraFrameData;

class KeyframePyramid : public KitRefCounted
{
public:
    static constexpr int32_t kMaxLevels = 8;

    // A copy of a built pyramid's levels (16-byte aligned); null when one
    // cannot be had.
    static SmartPtr<KeyframePyramid> copyOf(const ImagePyramid& source, KitTimestamp dataTime = KitTimestamp());
    // A copy of a node's camera frame: its levels (16-byte aligned) and the
    // frame's data time, so that it stays valid when the frame is refilled;
    // null for a frame without levels or when a copy cannot be had.
    static SmartPtr<KeyframePyramid> copyOf(const CameraFrameData& frame);
    // Views of the level images' pixels (grey, at most eight; rows at the
    // images' own strides, aligned as their addresses are), the images
    // retained until the pyramid goes; null for none, another format or an
    // empty level.
    static SmartPtr<KeyframePyramid> wrap(const KitVector<SmartPtr<SharedImage>>& levels,
                                          KitTimestamp dataTime = KitTimestamp());
    // The same scale, data time and level count, every level a pixel copy.
    SmartPtr<KeyframePyramid> copy() const;

    KitTimestamp dataTime() const { return m_DataTime; }
    int32_t levelCount() const { return m_LevelCount; }
    const ImageBuffer& level(int32_t index) const { return m_Levels[index]; }
    // True while a level is a view of pixels the pyramid does not own.
    bool sharesPixels() const { return !m_Retained.empty(); }

    float scale = 1.0f;

private:
    static SmartPtr<KeyframePyramid> copyLevels(const ImageBuffer* const* levels, int32_t count, KitTimestamp dataTime);

    KitTimestamp m_DataTime;
    ImageBuffer m_Levels[kMaxLevels];
    int32_t m_LevelCount = 0;
    KitVector<SmartPtr<SharedImage>> m_Retained;
};
}
