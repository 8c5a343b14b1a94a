#pragma once
#include <cstdint>

#include "Tracking/Base/KitThread.h"

namespace VRIX
{
// The processors the platform reports (extension "arignp"); 1 when it
// offers none. The text engine starts its helper threads from this.
int32_t TextProcessorCount();

struct MserPixelNode
{
    MserPixelNode* previous;
    MserPixelNode* next;
    int32_t x;
    int32_t y;
};

struct MserHistory
{
    MserHistory* shortcut;
    MserHistory* child;
    int32_t stable;
    int32_t level;
    int32_t size;
};

struct MserComponent
{
    int32_t level;
    int32_t size;
    MserPixelNode* first;
    MserPixelNode* last;
    MserHistory* history;
    float variation;
    bool rising;
    int32_t id;
    int32_t historyCount;
};

struct MserEngine;

// Pass B of an extraction on its own thread (prepares its own state buffer
// and heap, then floods ascending).
class RegionPolarityWorker final : public KitThread
{
public:
    RegionPolarityWorker(MserEngine* engine, const uint8_t* pixels, int32_t width, int32_t height,
                         int32_t sourceStride, int32_t maxRegions)
        : m_Engine(engine), m_Pixels(pixels), m_Width(width), m_Height(height), m_SourceStride(sourceStride),
          m_MaxRegions(maxRegions)
    {
    }
    void run() override;

private:
    MserEngine* m_Engine;
    const uint8_t* m_Pixels;
    int32_t m_Width, m_Height, m_SourceStride, m_MaxRegions;
};

// The maximally stable extremal regions of a grey image: a linear-time
// component-tree flood from bright to dark (pass A, regions brighter than
// their surroundings, polarity -1) and from dark to bright (pass B, darker
// regions, +1). Regions go into arrays the caller owns. One extraction at a
// time; with two or more processors pass B runs on a RegionPolarityWorker,
// the passes sharing only the read-only image and the parameters.
struct MserEngine
{
    // Each pass on its own cache lines: the two run on two threads and
    // write their counters and bucket heads all the time.
    struct alignas(64) Pass
    {
        uint32_t* state = nullptr;   // stride x (height + 2) words
        uint32_t** heap = nullptr;   // width x height + 256 slots
        uint32_t** heads[256] = {};  // bucket tops
        MserPixelNode* nodes = nullptr;
        MserHistory* histories = nullptr;
        MserComponent components[257] = {};
        int32_t componentCounter = 0;
        int32_t regionCount = 0;
        int32_t coordinatesWritten = 0;
        int64_t nodesUsed = 0;
        int64_t historiesUsed = 0;
        // Outputs bound by extract.
        int32_t* sizes = nullptr;
        int32_t* coordinates = nullptr;
        int32_t* variation = nullptr;
        int32_t* polarity = nullptr;
        int32_t* componentIds = nullptr;
        int32_t* creationCounters = nullptr;
        char padding[64] = {};
    };

    int32_t width = 0, height = 0, delta = 0, maxArea = 0, minArea = 0;
    float maxVariation = 0, minDiversity = 0;
    int32_t stride = 0, shift = 0, mask = 0;
    int32_t processorCount = 1;
    int32_t coordinatesCapacity = 0;
    Pass passes[2];  // 0 descending (A), 1 ascending (B)

    // False and no engine when any pool cannot be had (the Part wrote
    // through null pools) or the sizes are not positive.
    static bool create(int32_t width, int32_t height, int32_t delta, int32_t minArea, int32_t maxArea,
                       MserEngine** out, float maxVariation, float minDiversity);
    static void destroy(MserEngine* engine);
    // counts[0] = pass A's regions, counts[1] = pass B's; pass B's outputs
    // start at index maxRegions of the int arrays and at 2 x
    // coordinatesCapacity of the coordinates (which hold 4 x capacity).
    static bool extract(MserEngine* engine, const uint8_t* pixels, int32_t width, int32_t height,
                        int32_t sourceStride, int32_t maxRegions, int32_t* counts, int32_t* sizes,
                        int32_t* coordinates, int32_t coordinatesCapacity, int32_t* variation, int32_t* polarity,
                        int32_t* componentIds, int32_t* creationCounters);
    static void run(MserEngine* engine, const uint8_t* pixels, int32_t width, int32_t height, int32_t sourceStride,
                    int32_t maxRegions);
    // The first inner pixel's state word.
    static uint32_t* prepare(uint32_t* state, int32_t stride, uint32_t** heap, uint32_t*** heads,
                             const uint8_t* pixels, int32_t height, int32_t width, int32_t sourceStride);
    static void floodDescending(MserEngine* engine, int32_t maxRegions);
    static void floodAscending(MserEngine* engine, int32_t maxRegions);
};
}
