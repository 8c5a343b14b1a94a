#include "Tracking/SLAMMap/KeyframePyramid.h"

namespace VRIX
{
namespace
{
bool CopyLevel(const ImageBuffer& from, ImageBuffer& to)
{
    return from.pixels() != nullptr && to.assign(from.pixels(), from.size(), from.bufferSize(), 16) &&
           to.pixels() != nullptr;
}
}

SmartPtr<KeyframePyramid> KeyframePyramid::copyOf(const ImagePyramid& source)
{
    SmartPtr<KeyframePyramid> pyramid(new KeyframePyramid());
    const int32_t count = source.levelCount() < kMaxLevels ? source.levelCount() : kMaxLevels;
    for (int32_t i = 0; i < count; ++i)
        if (!CopyLevel(source.level(i), pyramid->m_Levels[i]))
            return {};
    pyramid->m_LevelCount = count;
    return pyramid;
}

SmartPtr<KeyframePyramid> KeyframePyramid::wrap(const KitVector<SmartPtr<SharedImage>>& levels)
{
    if (levels.empty() || levels.size() > static_cast<uint64_t>(kMaxLevels))
        return {};
    SmartPtr<KeyframePyramid> pyramid(new KeyframePyramid());
    for (uint64_t i = 0; i < levels.size(); ++i)
    {
        SharedImage* image = levels[i].get();
        if (image == nullptr || image->format() != kPixelFormatGrayscale || image->pixels() == nullptr ||
            image->width() <= 0 || image->height() <= 0 || !pyramid->m_Retained.pushBack(levels[i]))
            return {};
        pyramid->m_Levels[i].wrap(image->pixels(), image->size(), image->stride());
    }
    pyramid->m_LevelCount = static_cast<int32_t>(levels.size());
    return pyramid;
}

SmartPtr<KeyframePyramid> KeyframePyramid::copy() const
{
    SmartPtr<KeyframePyramid> pyramid(new KeyframePyramid());
    for (int32_t i = 0; i < m_LevelCount; ++i)
        if (!CopyLevel(m_Levels[i], pyramid->m_Levels[i]))
            return {};
    pyramid->m_LevelCount = m_LevelCount;
    pyramid->scale = scale;
    return pyramid;
}
}
