/*
 * Makes keyframe pyramids in two ways: by copying the pixels of each level, or by viewing the
 * pixels of shared images that the pyramid then retains. Both copyOf forms gather level pointers
 * and leave the work to copyLevels. Each path sets the level count only after every level
 * succeeded, and returns null on a failure, so a caller never receives a partly filled pyramid.
 */
#include "Tracking/SLAMMap/KeyframePyramid.h"

#include "Tracking/Graph/CameraFrameData.h"

namespace VRIX
{
namespace
{
// A source without pixels, or a copy that ends up without them, counts as a failure.
bool CopyLevel(const ImageBuffer& from, ImageBuffer& to)
{
    return from.pixels() != nullptr && to.assign(from.pixels(), from.size(), from.bufferSize(), 16) &&
           to.pixels() != nullptr;
}
}

SmartPtr<KeyframePyramid> KeyframePyramid::copyLevels(const ImageBuffer* const* levels, int32_t count,
                                                      KitTimestamp dataTime)
{
    SmartPtr<KeyframePyramid> pyramid(new KeyframePyramid());
    if (count > kMaxLevels)
        count = kMaxLevels;
    for (int32_t i = 0; i < count; ++i)
        if (!CopyLevel(*levels[i], pyramid->m_Levels[i]))
            return {};
    pyramid->m_LevelCount = count;
    pyramid->m_DataTime = dataTime;
    return pyramid;
}

SmartPtr<KeyframePyramid> KeyframePyramid::copyOf(const ImagePyramid& source, KitTimestamp dataTime)
{
    const ImageBuffer* levels[kMaxLevels];
    // The clamp keeps the pointer array above within its eight entries; levels past the eighth are
    // left out.
    const int32_t count = source.levelCount() < kMaxLevels ? source.levelCount() : kMaxLevels;
    for (int32_t i = 0; i < count; ++i)
        levels[i] = &source.level(i);
    return copyLevels(levels, count, dataTime);
}

SmartPtr<KeyframePyramid> KeyframePyramid::copyOf(const CameraFrameData& frame)
{
    const ImageBuffer* levels[kMaxLevels];
    const int32_t count = frame.levelCount() < kMaxLevels ? frame.levelCount() : kMaxLevels;
    // Past this test level 0 exists, so its timestamp can be asked for below.
    if (count <= 0)
        return {};
    for (int32_t i = 0; i < count; ++i)
        levels[i] = &frame.level(i);
    return copyLevels(levels, count, frame.levelTimestamp(0));
}

SmartPtr<KeyframePyramid> KeyframePyramid::wrap(const KitVector<SmartPtr<SharedImage>>& levels, KitTimestamp dataTime)
{
    // Unlike the copies, too many levels are refused, not cut: ten levels give null here but an
    // eight-level copy.
    if (levels.empty() || levels.size() > static_cast<uint64_t>(kMaxLevels))
        return {};
    SmartPtr<KeyframePyramid> pyramid(new KeyframePyramid());
    for (uint64_t i = 0; i < levels.size(); ++i)
    {
        SharedImage* image = levels[i].get();
        // The null test must come first, as the others read the image. Retaining comes last, and
        // before the view is made, because the view owns no pixels and lives off that reference.
        if (image == nullptr || image->format() != kPixelFormatGrayscale || image->pixels() == nullptr ||
            image->width() <= 0 || image->height() <= 0 || !pyramid->m_Retained.pushBack(levels[i]))
            return {};
        pyramid->m_Levels[i].wrap(image->pixels(), image->size(), image->stride());
    }
    pyramid->m_LevelCount = static_cast<int32_t>(levels.size());
    pyramid->m_DataTime = dataTime;
    return pyramid;
}

// The new pyramid retains no images, so sharesPixels is false for it even when this one is a set
// of views. Scale is carried over by hand, since a new pyramid starts at 1.
SmartPtr<KeyframePyramid> KeyframePyramid::copy() const
{
    SmartPtr<KeyframePyramid> pyramid(new KeyframePyramid());
    for (int32_t i = 0; i < m_LevelCount; ++i)
        if (!CopyLevel(m_Levels[i], pyramid->m_Levels[i]))
            return {};
    pyramid->m_LevelCount = m_LevelCount;
    pyramid->m_DataTime = m_DataTime;
    pyramid->scale = scale;
    return pyramid;
}
}
