#pragma once
#include <cstdint>

#include "Tracking/Base/KitThread.h"
#include "Tracking/TextDetection/Engine/TextBlock.h"

namespace VRIX
{
// One region of a polarity's flood output, boxed.
struct RegionInfo
{
    int32_t index = 0;       // position in its polarity's arrays
    int32_t firstPixel = 0;  // sum of the earlier regions' sizes
    uint32_t variation = 0;  // variation x 10000
    int32_t x = 0, y = 0, w = 0, h = 0;
};

// A region in its polarity's tree of nested regions (made and freed by the
// tree job; the selection reads and marks them).
struct RegionTreeNode
{
    RegionInfo* region = nullptr;
    RegionTreeNode* parent = nullptr;
    TextList<RegionTreeNode> children;  // appended at the end; nodes own nothing
    int32_t childCount = 0;
    uint8_t consumed = 0;
    uint8_t chainStart = 0;

    void appendChild(RegionTreeNode* child);
    // Marks consumed (variation 0) every ancestor from the parent up to the
    // first consumed one; the node itself is not marked.
    static void consumeAncestors(RegionTreeNode* node);
    // Marks consumed (variation 0) every descendant in child order. Both walk
    // without recursion: nesting follows the image (up to 11,000 regions).
    static void consumeDescendants(RegionTreeNode* node);
    // qsort comparator of node pointers: ascending variation.
    static int byVariation(const void* a, const void* b);
    // Frees the tree below and including root, without recursion.
    static void freeTree(RegionTreeNode* root);
};

// The boxes of one polarity's regions: for region i, {i, the running pixel
// offset, variation[i], the smallest box of its coordinate pairs}. Run on
// its own thread with two or more processors, else inline.
class RegionBoxWorker final : public KitThread
{
public:
    RegionBoxWorker(RegionInfo* out, const int32_t* variation, const int32_t* sizes, const int32_t* coordinates,
                    int32_t count)
        : m_Out(out), m_Variation(variation), m_Sizes(sizes), m_Coordinates(coordinates), m_Count(count)
    {
    }
    void run() override;

private:
    RegionInfo* m_Out;
    const int32_t* m_Variation;
    const int32_t* m_Sizes;
    const int32_t* m_Coordinates;
    int32_t m_Count;
};
}
