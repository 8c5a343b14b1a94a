#pragma once
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX
{
class AttributeList;
class NodeGraph;

// Averages each 3 x 3 block ((sum x 116508) >> 20); false, the destination
// untouched, unless both sides are multiples of 3.
bool ReduceByThree(const ImageBuffer& source, ImageBuffer& destination);

// How a tracking node takes the newest grey camera image of a named source
// out of its graph: a pyramid of up to 8 levels (levels already in the store
// are reused, computed ones are published back as "camera-image" for the
// other nodes of the step), with an optional extra level near a pixel count.
class CameraFrameData
{
public:
    static constexpr int32_t kMaxLevels = 8;
    CameraFrameData();

    void configure(const char* sourceName, KitSize imageSize, int32_t workingLevels, int64_t requestedLevels);
    void setExtraLevel(int32_t pixelCount, bool evenSizesOnly);
    void reset();
    // True when a frame newer than since was taken; the levels describe it.
    bool fetch(NodeGraph& graph, KitTimestamp since);
    bool select(NodeGraph& graph, AttributeList& attributes, KitTimestamp since);

    int32_t levelCount() const { return m_LevelCount; }
    const ImageBuffer& level(int32_t index) const { return m_Levels[index]; }
    // The data time of the frame a level was made from.
    KitTimestamp levelTimestamp(int32_t index) const { return m_LevelTimes[index]; }
    int32_t secondLevelCount() const { return m_SecondLevelCount; }
    float levelScale() const { return m_LevelScale; }
    KitTimestamp lastProcessedTime() const { return m_LastProcessed; }
    const KitVector<SmartPtr<AttributeImage>>& levelAttributes() const { return m_LevelAttributes; }
    int32_t workingLevelCount() const { return m_WorkingLevels; }

private:
    void buildPyramid(NodeGraph& graph);
    void addExtraLevel(NodeGraph& graph);
    AttributeImage* publishLevel(NodeGraph& graph, SharedImage* image);

    int32_t m_LevelCount = 4;
    ImageBuffer m_Levels[kMaxLevels];
    KitTimestamp m_LevelTimes[kMaxLevels];
    int32_t m_SecondLevelCount = 0;
    ImageBuffer m_SecondLevels[kMaxLevels];
    float m_LevelScale = 0.5f;
    KitTimestamp m_LastProcessed;
    KitTimestamp m_Current;
    // Used within select only, where the caller's list holds every image:
    // no references of their own (a frame's levels would otherwise be
    // retained and released twice more).
    KitVector<AttributeImage*> m_Candidates;
    KitVector<AttributeImage*> m_Selected;
    KitVector<SmartPtr<AttributeImage>> m_LevelAttributes;
    int32_t m_WorkingLevels = 0;
    int64_t m_RequestedLevels = 0;
    int32_t m_ExtraPixels = 0;
    bool m_EvenOnly = true;
    KitString m_SourceName;
    KitSize m_ImageSize{0, 0};
};
}
