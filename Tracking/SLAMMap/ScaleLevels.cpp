/*
 * Picks the pyramid level nearest a wanted scale and gathers a snapshot's camera poses into one
 * list. The NearestScaleLevel overloads all end in the first one, which halves the scale at each
 * level and compares plain differences. The processor functions return a constant or their own
 * argument.
 */
#include "Tracking/SLAMMap/ScaleLevels.h"

#include <cmath>
#include <cstring>

#include "Tracking/SLAMMap/MapSnapshot.h"

namespace VRIX
{
void NearestScaleLevel(int32_t levelCount, float factor, int32_t& level, float& levelScale)
{
    level = 0;
    levelScale = 1.0f;
    float best = std::fabs(1.0f - factor);
    const int32_t levels = levelCount < 8 ? levelCount : 8;
    float scale = 1.0f;
    for (int32_t l = 1; l < levels; ++l)
    {
        scale *= 0.5f;
        const float distance = std::fabs(scale - factor);
        // For factor 0.3 the distances run 0.7, 0.2, 0.05, 0.175, so level 2 with scale 0.25 is
        // kept.
        if (distance < best)
        {
            best = distance;
            level = l;
            levelScale = scale;
        }
    }
}

bool NearestScaleLevel(const KeyframePyramid* pyramid, float factor, int32_t& level, float& levelScale)
{
    NearestScaleLevel(pyramid != nullptr ? pyramid->levelCount() : 0, factor, level, levelScale);
    return true;
}

bool NearestScaleLevel(const SnapshotKeyframe& keyframe, float factor, int32_t& level, float& levelScale)
{
    return NearestScaleLevel(keyframe.pyramid.get(), factor, level, levelScale);
}

bool NearestScaleLevel(const Keyframe& keyframe, float factor, int32_t& level, float& levelScale)
{
    return NearestScaleLevel(keyframe.pyramid.get(), factor, level, levelScale);
}

bool CollectPoseCandidates(const SLAMMapSnapshot& snapshot, KitVector<PoseCandidate>& out)
{
    out.clear();
    out.reserve(snapshot.removedCameraPoses.size() + snapshot.keyframes.liveCount());
    for (const RemovedCameraPose& removed : snapshot.removedCameraPoses)
    {
        PoseCandidate candidate{};
        // Copied whole, so a removed pose must already have the layout that is put together for
        // keyframes below.
        std::memcpy(candidate.pose, removed.pose, sizeof(candidate.pose));
        candidate.present = 0;
        out.pushBack(candidate);
    }
    snapshot.keyframes.forEach([&](const SmartPtr<SnapshotKeyframe>& keyframe) {
        PoseCandidate candidate{};
        // The transposed rotation fills pose[0] to pose[8] and the centre pose[9] to pose[11].
        std::memcpy(candidate.pose, keyframe->pose.rotationTransposed, 9 * sizeof(float));
        std::memcpy(candidate.pose + 9, keyframe->pose.centre, 3 * sizeof(float));
        candidate.present = 1;
        out.pushBack(candidate);
    });
    return true;
}

int32_t CurrentProcessor()
{
    return 0;
}

int32_t PinToProcessor(int32_t processor)
{
    return processor;
}

int32_t ProcessorBusyCode()
{
    return 0;
}
}
