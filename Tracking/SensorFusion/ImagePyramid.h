#pragma once
#include <cstdint>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Image/Core/ImageBuffer.h"

// An image pyramid of up to eight 8-bit levels, each half the size of the
// one before (sides rounded down, every pixel the truncated mean of its
// 2 x 2 block). Buffers below level 0 are half the one above, each side
// rounded up to even, so that every level but the first halves whole
// blocks; a buffer larger than its image repeats the image's last row and
// column.
namespace VRIX
{
class ImagePyramid
{
public:
    static constexpr int32_t kMaxLevels = 8;

    // The number of levels build fills (0 to 8).
    explicit ImagePyramid(int32_t levels = 4);

    // Takes the stamp of the source image, then fills the levels: level 0
    // a copy of the source in blocks of the alignment (copyLevel0) or a
    // view of its pixels and buffer (aligned as its pixels are), the others
    // halved from the level before. A source that is level 0 itself stays
    // as it is. Levels whose side would reach 0 are left empty and the level
    // count stops before them. False for a pyramid of no levels, an empty
    // source or a level whose block cannot be had (the levels before it
    // stay built).
    bool build(const ImageBuffer& source, bool copyLevel0, uint32_t alignment, KitTimestamp stamp = {});

    int32_t levelCount() const { return m_LevelCount; }
    int32_t wantedLevels() const { return m_Wanted; }
    void setWantedLevels(int32_t levels);
    const ImageBuffer& level(int32_t index) const { return m_Levels[index]; }
    // The stamp of the image the levels were last built from.
    KitTimestamp stamp() const { return m_Stamp; }

private:
    int32_t m_Wanted;
    int32_t m_LevelCount = 0;
    KitTimestamp m_Stamp;
    ImageBuffer m_Levels[kMaxLevels];
};

// A counted copy of a frame's pyramid that outlives the frame (the
// sensor-fusion prediction node keeps one): the stamp, the level count and a
// deep copy of each level (16-aligned blocks of the levels' buffer shapes).
// When a level cannot be copied every level is released and the count is 0;
// valid says whether the copy is whole.
class ImagePyramidSnapshot : public KitRefCounted
{
public:
    explicit ImagePyramidSnapshot(const ImagePyramid& source);
    // The same of count levels (at most 8) and their stamp.
    ImagePyramidSnapshot(const ImageBuffer* levels, int32_t count, KitTimestamp stamp);
    ~ImagePyramidSnapshot() override;
    ImagePyramidSnapshot(const ImagePyramidSnapshot&) = delete;
    ImagePyramidSnapshot& operator=(const ImagePyramidSnapshot&) = delete;

    KitTimestamp stamp() const { return m_Stamp; }
    int32_t levelCount() const { return m_LevelCount; }
    const ImageBuffer& level(int32_t index) const { return m_Levels[index]; }
    bool valid() const { return m_Valid != 0; }
    void setStamp(KitTimestamp stamp) { m_Stamp = stamp; }
    // The levels copied into the held blocks (none is allocated while the
    // sizes stay): false, nothing copied, when the count or a level's size
    // differs from the copy. A copy that holds no images takes the count
    // and copies anew.
    bool refill(const ImageBuffer* levels, int32_t count);

private:
    void copyFrom(const ImageBuffer* levels);
    void finish(bool whole);

    KitTimestamp m_Stamp;
    int32_t m_LevelCount = 0;
    ImageBuffer m_Levels[ImagePyramid::kMaxLevels];
    uint8_t m_Valid = 0;
};
}
