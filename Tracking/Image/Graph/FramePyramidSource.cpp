/*
 * Keeps a pyramid of the newest camera frame and finds corners on its levels. configureLevels
 * derives the level count from the frame width, update fetches a frame and rebuilds the shared
 * level list, and detectCorners works on one level of that list or on corners already cached for
 * it. Both routes then pass through the same suppression and the same mapping to level 0.
 */
#include "Tracking/Image/Graph/FramePyramidSource.h"

#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX
{
namespace
{
constexpr int32_t kThreshold = 40;
constexpr int32_t kBorder = 9;
constexpr uint64_t kTemporaryCorners = 10000;
}

FramePyramidSource::FramePyramidSource()
    : m_CornerCacheA(new KitVector<PyramidCornerCache>()), m_CornerCacheB(new KitVector<PyramidCornerCache>())
{
}

FramePyramidSource::~FramePyramidSource()
{
    delete m_CornerCacheA;
    delete m_CornerCacheB;
}

void FramePyramidSource::reconfigure()
{
    // configureLevels assigns m_PortName from its argument, so it is given a copy rather than a
    // reference to the member itself.
    const KitString name(m_PortName);
    configureLevels(name, KitSize{m_Width, m_Height});
}

void FramePyramidSource::configureLevels(const KitString& portName, KitSize size)
{
    // Width 1920 with limit 420 visits 1920, 960, 480, 240 and 120: i = 5, j = 2, so five levels
    // and first small level 3 (240 wide). Width 640 gives i = 3, j = 2 and first small level 1. A
    // width of 0 or less skips the loop and still configures three levels.
    int32_t a = size.width, i = 0, j = 0;
    if (a > 0)
        while (j < 2)
        {
            ++i;
            if (a < m_SizeLimit)
                ++j;
            if (a < 2)
                break;
            a >>= 1;
        }
    m_FirstSmallLevel = i - j;
    const int32_t n = i > 3 ? i : 3;
    m_PortName = portName;
    m_Width = size.width;
    m_Height = size.height;
    m_FrameData.configure(m_PortName.c_str(), size, n, n);
}

void FramePyramidSource::update()
{
    // The fetch runs before the lock is taken, so levelsCopy and detectCorners wait only while the
    // list is refilled.
    if (m_Source != nullptr)
        m_FrameData.fetch(*m_Source, KitTimestamp());
    KitLockGuard<KitMutex> guard(m_LevelsLock);
    m_Levels.resize(0);
    if (m_Source == nullptr)
        return;
    for (const SmartPtr<AttributeImage>& level : m_FrameData.levelAttributes())
        m_Levels.pushBack(level);
}

PyramidLevelList FramePyramidSource::levelsCopy()
{
    KitLockGuard<KitMutex> guard(m_LevelsLock);
    return m_Levels;
}

bool FramePyramidSource::detectCorners(CornerList& corners, ScoreList& scores, int32_t level, const BitMask* mask)
{
    corners.resize(0);
    scores.resize(0);
    CornerList found, kept;
    ScoreList foundScores;
    bool cached = false;
    {
        KitLockGuard<KitMutex> guard(m_CacheLock);
        if (level >= 0 && static_cast<uint64_t>(level) < m_CornerCacheA->size() &&
            (*m_CornerCacheA)[static_cast<uint64_t>(level)].valid)
        {
            const PyramidCornerCache& cache = (*m_CornerCacheA)[static_cast<uint64_t>(level)];
            // Copied out so that suppression runs without the lock. A cache entry has to hold
            // unsuppressed corners in its own level's pixels, in raster order with matching
            // scores, because the steps below still suppress and map them.
            found = cache.corners;
            foundScores = cache.scores;
            cached = true;
        }
    }
    if (!cached)
    {
        SmartPtr<AttributeImage> attribute;
        {
            KitLockGuard<KitMutex> guard(m_LevelsLock);
            if (level < 0 || static_cast<uint64_t>(level) >= m_Levels.size())
                return false;
            attribute = m_Levels[static_cast<uint64_t>(level)];
        }
        const SharedImage* image = attribute ? attribute->getImage() : nullptr;
        if (image == nullptr || image->pixels() == nullptr)
            return false;
        found.reserve(kTemporaryCorners);
        foundScores.reserve(kTemporaryCorners);
        if (mask != nullptr)
            fast9DetectScoredInMask(*mask, image->pixels(), image->width(), image->height(), kThreshold, kBorder, found,
                                    foundScores, kFastCapacityFraction, image->stride());
        else
            fast9DetectScored(image->pixels(), image->width(), image->height(), kThreshold, kBorder, found, foundScores,
                              image->stride(), kFastCapacityFraction);
    }
    fast9NonMaxSuppression(found, foundScores, kept, scores);
    if (level == 0)
    {
        corners = kept;
        return true;
    }
    corners.reserve(kept.size());
    // Adding and removing 0.5 maps pixel centres: x = 10 on level 1 gives 2 x 10.5 - 0.5 = 20.5,
    // stored as 20. Corners are mapped one for one in order, so scores still match by index.
    const float scale = static_cast<float>(int64_t{1} << (level < 30 ? level : 30));
    for (const Point2I& c : kept)
        corners.pushBack(Point2I{static_cast<int32_t>(scale * (static_cast<float>(c.x) + 0.5f) - 0.5f),
                                 static_cast<int32_t>(scale * (static_cast<float>(c.y) + 0.5f) - 0.5f)});
    return true;
}
}
