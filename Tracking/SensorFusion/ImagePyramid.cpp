#include "Tracking/SensorFusion/ImagePyramid.h"

namespace VRIX
{
namespace
{
int32_t ClampLevels(int32_t levels)
{
    return levels < 1 ? 1 : (levels > ImagePyramid::kMaxLevels ? ImagePyramid::kMaxLevels : levels);
}

void Halve(const ImageBuffer& source, ImageBuffer& destination)
{
    const int32_t w = destination.width(), h = destination.height();
    for (int32_t y = 0; y < h; ++y)
    {
        const uint8_t* a = source.row(2 * y);
        const uint8_t* b = source.row(2 * y + 1);
        uint8_t* out = destination.row(y);
        for (int32_t x = 0; x < w; ++x)
            out[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
    }
}
}

ImagePyramid::ImagePyramid(int32_t levels) : m_Wanted(ClampLevels(levels)) {}

void ImagePyramid::setWantedLevels(int32_t levels)
{
    m_Wanted = ClampLevels(levels);
}

bool ImagePyramid::build(const ImageBuffer& source, bool copyLevel0, uint32_t alignment)
{
    m_LevelCount = 0;
    if (source.pixels() == nullptr || source.width() <= 0 || source.height() <= 0)
        return false;
    if (copyLevel0)
    {
        if (!m_Levels[0].assign(source.pixels(), source.size(), source.bufferSize(), alignment))
            return false;
    }
    else
    {
        m_Levels[0].wrap(source.pixels(), source.size(), source.stride());
    }
    m_LevelCount = 1;
    for (int32_t i = 1; i < m_Wanted; ++i)
    {
        const ImageBuffer& previous = m_Levels[i - 1];
        const KitSize half{previous.width() / 2, previous.height() / 2};
        if (half.width <= 0 || half.height <= 0)
            break;
        if (!m_Levels[i].resize(half, alignment))
            break;
        Halve(previous, m_Levels[i]);
        m_LevelCount = i + 1;
    }
    return true;
}
}
