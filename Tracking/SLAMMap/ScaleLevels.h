#pragma once
// Small services of the SLAM map model: the pyramid level whose scale (2^-l,
// at most 8 levels) is nearest a wanted factor, every camera pose a snapshot
// knows of as relocalisation candidates, and the processor queries of the
// mapper's back-end loop (no pinning on this platform).
#include <cstdint>

#include "Tracking/Base/KitVector.h"

namespace VRIX
{
class Keyframe;
class KeyframePyramid;
class SLAMMapSnapshot;
class SnapshotKeyframe;

// The level among the first min(levels, 8) nearest the factor (the lower on
// ties; fewer than 2 levels: level 0, scale 1).
void NearestScaleLevel(int32_t levelCount, float factor, int32_t& level, float& levelScale);
// The same over a pyramid's levels (none: level 0), a snapshot keyframe's
// pyramid and a keyframe's; true.
bool NearestScaleLevel(const KeyframePyramid* pyramid, float factor, int32_t& level, float& levelScale);
bool NearestScaleLevel(const SnapshotKeyframe& keyframe, float factor, int32_t& level, float& levelScale);
bool NearestScaleLevel(const Keyframe& keyframe, float factor, int32_t& level, float& levelScale);

struct PoseCandidate
{
    float pose[12];
    // 0: a removed keyframe's camera; 1: a keyframe of the snapshot.
    uint8_t present;
};

// The removed keyframes' camera poses in removal order, then the
// camera-to-world pose of every keyframe of the snapshot in slot order.
bool CollectPoseCandidates(const SLAMMapSnapshot& snapshot, KitVector<PoseCandidate>& out);

int32_t CurrentProcessor();
int32_t PinToProcessor(int32_t processor);
// The activity timeline's busy code.
int32_t ProcessorBusyCode();
}
