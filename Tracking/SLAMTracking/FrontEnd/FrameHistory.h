#pragma once
// The tracker's per-frame history beside the map: each frame's pose with a
// byte and a 32-bit value kept for it, and its record, in parallel arrays
// that always hold the same count.
#include <cstdint>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
struct FramePose
{
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};  // [R | t], rotation rows then translation
};

struct FrameRecord
{
    KitTimestamp timestamp;
    int32_t trackingState = -1;  // none yet
    uint32_t keyframeId = 0xFFFFFFFFu;
};

class FrameHistory
{
public:
    // All four arrays to n frames together: new poses are the identity, new
    // bytes and values 0, new records their defaults. False, nothing
    // changed, when any array cannot grow.
    bool resize(uint64_t n);
    uint64_t size() const { return poses.size(); }

    KitVector<FramePose> poses;
    KitVector<uint8_t> flags;
    KitVector<uint32_t> values;
    KitVector<FrameRecord> records;
};
}
