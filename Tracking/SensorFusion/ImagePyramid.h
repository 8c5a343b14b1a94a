#pragma once
#include <cstdint>

#include "Tracking/Image/Core/ImageBuffer.h"

// An image pyramid of up to eight 8-bit levels, each half the size of the
// one before (sides rounded down, every pixel the truncated mean of its
// 2 x 2 block).
namespace VRIX
{
class ImagePyramid
{
public:
    static constexpr int32_t kMaxLevels = 8;

    // The number of levels build fills (1 to 8).
    explicit ImagePyramid(int32_t levels = 4);

    // Level 0 is a copy of the source (copyLevel0) or a view of its pixels;
    // the others are halved from it in blocks of the alignment. Levels whose
    // side would reach 0 are left empty and the level count stops before
    // them. False (nothing usable) for an empty source or a block that
    // cannot be had.
    bool build(const ImageBuffer& source, bool copyLevel0, uint32_t alignment);

    int32_t levelCount() const { return m_LevelCount; }
    int32_t wantedLevels() const { return m_Wanted; }
    void setWantedLevels(int32_t levels);
    const ImageBuffer& level(int32_t index) const { return m_Levels[index]; }

private:
    int32_t m_Wanted;
    int32_t m_LevelCount = 0;
    ImageBuffer m_Levels[kMaxLevels];
};
}
