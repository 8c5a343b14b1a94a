#pragma once
// A keyframe's image pyramid: up to eight grey levels, either copies the
// pyramid owns or views of level images it retains (a tracker's frame
// buffers, until the keyframe is prepared on the back end).
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SensorFusion/ImagePyramid.h"

namespace VRIX
{
class KeyframePyramid : public KitRefCounted
{
public:
    static constexpr int32_t kMaxLevels = 8;

    // A copy of a built pyramid's levels; null when one cannot be had.
    static SmartPtr<KeyframePyramid> copyOf(const ImagePyramid& source);
    // Views of the level images' pixels (grey, at most eight), the images
    // retained; null for none, another format or an empty level.
    static SmartPtr<KeyframePyramid> wrap(const KitVector<SmartPtr<SharedImage>>& levels);
    // The same scale and level count, every level a pixel copy.
    SmartPtr<KeyframePyramid> copy() const;

    int32_t levelCount() const { return m_LevelCount; }
    const ImageBuffer& level(int32_t index) const { return m_Levels[index]; }
    // True while a level is a view of pixels the pyramid does not own.
    bool sharesPixels() const { return !m_Retained.empty(); }

    float scale = 1.0f;

private:
    ImageBuffer m_Levels[kMaxLevels];
    int32_t m_LevelCount = 0;
    KitVector<SmartPtr<SharedImage>> m_Retained;
};
}
