#pragma once
// A SLAM map's information record: which map (id, generation), how often
// and when it changed, its size counters and bookkeeping, its scale and
// whether it is initialised; the map keeps it, and the map-information
// attribute carries a copy of it between nodes.
#include <cstdint>

#include "Tracking/Base/KitTime.h"

namespace VRIX
{
struct MapInfo
{
    uint16_t id = 0;
    uint16_t generation = 0;
    int32_t revision = 0;
    int32_t bundleAdjustmentRevision = 0;
    KitTimestamp modificationTime;
    uint64_t keyframeCount = 0;
    uint64_t pointCount = 0;
    uint64_t lineCount = 0;
    int32_t loadValue = 0;
    uint64_t bookkeepingValue = 0;
    int32_t bookkeepingA = 0;
    int32_t bookkeepingB = 0;
    float scale = 1.0f;
    uint8_t initialised = 0;
    // Further map data from the keyframe table, carried unchanged.
    uint64_t tailValue = 0;
    uint64_t tailBlock[2] = {0, 0};
    uint32_t tailWord = 0;
    // The maintenance tasks' changes since the map was last published.
    uint64_t structuralChanges = 0;
};
}
