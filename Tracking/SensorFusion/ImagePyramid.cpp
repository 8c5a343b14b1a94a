#include "Tracking/SensorFusion/ImagePyramid.h"

#include <cstring>

namespace VRIX
{
namespace
{
int32_t ClampLevels(int32_t levels)
{
    return levels < 0 ? 0 : (levels > ImagePyramid::kMaxLevels ? ImagePyramid::kMaxLevels : levels);
}

// Half a buffer side, rounded up to even.
int32_t HalfToEven(int32_t side)
{
    return (side & 2) != 0 ? (side >> 1) + 1 : side >> 1;
}

// The halving of a level whose buffer has an odd side (a camera image's own
// buffer may), which the image's halving refuses: the same truncated means,
// read from the image's own rows and columns only, and the same border.
void HalveOddBuffer(const ImageBuffer& source, ImageBuffer& destination)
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
    if (destination.bufferHeight() > h)
        std::memcpy(destination.row(h), destination.row(h - 1), static_cast<size_t>(destination.bufferWidth()));
    if (destination.bufferWidth() > w)
        for (int32_t y = 0; y < destination.bufferHeight(); ++y)
            destination.row(y)[w] = destination.row(y)[w - 1];
}

// A deep copy of a level: 16-aligned blocks of its buffer shape. assign
// reports only a source too small for the size: a block that could not be
// had leaves the copy without pixels.
bool CopyLevel(const ImageBuffer& level, ImageBuffer& copy)
{
    const bool empty = level.width() <= 0 || level.height() <= 0;
    return (empty || level.pixels() != nullptr) && copy.assign(level.pixels(), level.size(), level.bufferSize(), 16) &&
           (empty || copy.pixels() != nullptr);
}
}

ImagePyramid::ImagePyramid(int32_t levels) : m_Wanted(ClampLevels(levels)) {}

void ImagePyramid::setWantedLevels(int32_t levels)
{
    m_Wanted = ClampLevels(levels);
}

bool ImagePyramid::build(const ImageBuffer& source, bool copyLevel0, uint32_t alignment, KitTimestamp stamp)
{
    m_Stamp = stamp;
    m_LevelCount = 0;
    if (m_Wanted == 0 || source.pixels() == nullptr || source.width() <= 0 || source.height() <= 0)
        return false;
    ImageBuffer& base = m_Levels[0];
    // Level 0 as the source is already what either form would make of it
    // (releasing it for a view would free the source).
    if (&source != &base)
    {
        // A view of last frame's pixels first lets them go: a copy into it
        // would write into its owner's image.
        if (!base.ownsPixels())
            base.release();
        if (copyLevel0)
        {
            if (!base.assign(source, alignment) || base.pixels() == nullptr)
                return false;
        }
        else
        {
            // The source's whole buffer, then its image within it.
            base.wrap(source.pixels(), source.bufferSize(), source.stride());
            base.resize(source.size(), base.alignment());
        }
    }
    m_LevelCount = 1;
    for (int32_t k = 1; k < m_Wanted; ++k)
    {
        const ImageBuffer& above = m_Levels[k - 1];
        const KitSize half{above.width() / 2, above.height() / 2};
        if (half.width <= 0 || half.height <= 0)
            break;
        ImageBuffer& level = m_Levels[k];
        const KitSize buffer{HalfToEven(above.bufferWidth()), HalfToEven(above.bufferHeight())};
        if (!level.resize(buffer, alignment) || !level.resize(half, alignment) || level.pixels() == nullptr)
            return false;
        if ((above.bufferWidth() & 1) == 0 && (above.bufferHeight() & 1) == 0)
        {
            if (!above.downsampleBy2(level))
                return false;
        }
        else
            HalveOddBuffer(above, level);
        m_LevelCount = k + 1;
    }
    return true;
}

ImagePyramidSnapshot::ImagePyramidSnapshot(const ImagePyramid& source)
    : m_Stamp(source.stamp()), m_LevelCount(source.levelCount())
{
    bool whole = true;
    for (int32_t i = 0; i < m_LevelCount && whole; ++i)
        whole = CopyLevel(source.level(i), m_Levels[i]);
    finish(whole);
}

ImagePyramidSnapshot::ImagePyramidSnapshot(const ImageBuffer* levels, int32_t count, KitTimestamp stamp)
    : m_Stamp(stamp), m_LevelCount(ClampLevels(count))
{
    copyFrom(levels);
}

void ImagePyramidSnapshot::copyFrom(const ImageBuffer* levels)
{
    bool whole = true;
    for (int32_t i = 0; i < m_LevelCount && whole; ++i)
        whole = CopyLevel(levels[i], m_Levels[i]);
    finish(whole);
}

void ImagePyramidSnapshot::finish(bool whole)
{
    if (!whole)
    {
        for (ImageBuffer& level : m_Levels)
            level.release();
        m_LevelCount = 0;
    }
    m_Valid = whole ? 1 : 0;
}

bool ImagePyramidSnapshot::refill(const ImageBuffer* levels, int32_t count)
{
    if (m_Valid == 0)
    {
        if (count < 0 || count > ImagePyramid::kMaxLevels)
            return false;
        m_LevelCount = count;
        copyFrom(levels);
        return m_Valid != 0;
    }
    if (count != m_LevelCount)
        return false;
    for (int32_t i = 0; i < count; ++i)
        if (levels[i].width() != m_Levels[i].width() || levels[i].height() != m_Levels[i].height())
            return false;
    copyFrom(levels);
    return m_Valid != 0;
}

ImagePyramidSnapshot::~ImagePyramidSnapshot()
{
    m_LevelCount = 0;
}
}
