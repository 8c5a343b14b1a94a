#pragma once
// The kit's pose of a frame-state record, for tests that read trackables
// through updateVRIX. Header only.
#include <algorithm>

#include "Tracking/Api/Entry/CRecords.h"

namespace orvex::test
{
// The tracker's pose (the rotation row by row, then the translation) of a
// record: the record's handedness undone (y mirrored) and its quaternion
// expanded.
inline void PoseOfRecord(const VRIX::capi::PoseData& record, float pose[12])
{
    const float x = -record.orientation[0], y = record.orientation[1], z = -record.orientation[2],
                w = record.orientation[3];
    const float r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                        2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                        2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
    const float t[3] = {record.position[0], -record.position[1], record.position[2]};
    std::copy(r, r + 9, pose);
    std::copy(t, t + 3, pose + 9);
}
}
