#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Image/Fast9.h"

// A recogniser's view of the newest camera frame: its image pyramid (as the
// graph's camera-image attributes) and FAST-9 corners on any level, in
// level-0 pixels.
//
// Threads: update runs on the recogniser's frame thread; levelsCopy and
// detectCorners may run on others. levelsLock guards the level list,
// cacheLock the corner caches; neither is taken while the other is held
// (a level's image reference keeps it alive after levelsLock is released).
namespace VRIX
{
class BitMask;
class NodeGraph;

// One level's corners kept for later calls (valid decides whether they are used).
struct PyramidCornerCache
{
    CornerList corners;
    ScoreList scores;
    bool valid = false;
};

using PyramidLevelList = KitVector<SmartPtr<AttributeImage>>;

class FramePyramidSource
{
public:
    FramePyramidSource();
    ~FramePyramidSource();
    FramePyramidSource(const FramePyramidSource&) = delete;
    FramePyramidSource& operator=(const FramePyramidSource&) = delete;

    // The graph whose store the frames come from.
    void setSource(NodeGraph* source) { m_Source = source; }
    // configureLevels again with the stored port name and size (before every update).
    void reconfigure();
    // Levels n = max(3, i) and firstSmallLevel = i - j: i counts the halvings
    // of the width until two of them were narrower than 420 (or the width
    // fell below 2), j how many of them were.
    void configureLevels(const KitString& portName, KitSize size);
    // Takes the newest frame of the port into the pyramid and refreshes the
    // level list (empty when there is no frame).
    void update();
    PyramidLevelList levelsCopy();
    // Corners at threshold 40 outside a border of 9, 3x3-suppressed, mapped
    // to level 0 (trunc(2^l (x + 0.5) - 0.5)); false with both outputs empty
    // for a level outside the pyramid. A set mask bit excludes its pixel.
    bool detectCorners(CornerList& corners, ScoreList& scores, int32_t level, const BitMask* mask);

    int32_t levelCount() const { return m_FrameData.levelCount(); }
    int32_t firstSmallLevel() const { return m_FirstSmallLevel; }
    int32_t sizeLimit() const { return m_SizeLimit; }
    const KitString& portName() const { return m_PortName; }
    KitSize size() const { return KitSize{m_Width, m_Height}; }
    const CameraFrameData& frameData() const { return m_FrameData; }
    // The caches read by detectCorners (the owner fills them), under cacheLock.
    KitVector<PyramidCornerCache>& cornerCache() { return *m_CornerCacheA; }
    KitMutex& cacheLock() { return m_CacheLock; }

private:
    KitVector<PyramidCornerCache>* m_CornerCacheA;
    KitVector<PyramidCornerCache>* m_CornerCacheB;
    KitMutex m_CacheLock;
    CameraFrameData m_FrameData;
    PyramidLevelList m_Levels;
    KitMutex m_LevelsLock;
    KitString m_PortName;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_SizeLimit = 420;
    int32_t m_FirstSmallLevel = 0;
    NodeGraph* m_Source = nullptr;
};
}
