#pragma once
// A keyframe as tracking hands it to the mapper and to the candidate
// tracker: its grey pyramid (none possible), its pose camera to world (the
// rotation row by row, then the translation) and its handle. The receiver
// owns the record.
#include <memory>

#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SensorFusion/ImagePyramid.h"

namespace VRIX
{
struct KeyframeInput
{
    std::unique_ptr<ImagePyramid> pyramid;
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    KeyframeHandle handle;
};
}
