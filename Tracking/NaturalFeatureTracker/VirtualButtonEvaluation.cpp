// Virtual buttons: after a tracked frame each enabled button of a tracked
// image target is projected and, when it can be measured reliably, its
// sample features are searched where the pose puts them. A history of
// occluded observations decides the pressed state; anything that makes a
// measurement doubtful (first sight, fast motion, a change of apparent
// size, an oblique view, the border, a failed projection) clears it, which
// releases the button rather than letting a stale press survive.
#include <cmath>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/NaturalFeatureTracker/FeatureSearch.h"
#include "Tracking/NaturalFeatureTracker/FrameTracker.h"
#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"

namespace VRIX
{
void FrameTracker::evaluateVirtualButtons()
{
    m_StepWatch.start(true);
    for (TrackingTargetSet* set : m_Slots)
    {
        if (set == nullptr)
            continue;
        for (TrackerImageTarget* target : set->currentImages())
        {
            if (target == nullptr)
                continue;
            for (NaturalFeatures::TrackerVirtualButton* button : target->virtualButtons())
            {
                if (button == nullptr || !button->enabled)
                    continue;
                // A target lost and found again shows its buttons for the
                // first time: what they saw before the loss says nothing now.
                if (button->projectedFrame + 1 != m_Counters[0])
                    button->centre[0] = button->centre[1] = -1.0f;
                button->projectedFrame = m_Counters[0];
                m_Core->evaluateVirtualButton(*button);
            }
        }
    }
    m_Timings[kVirtualButtonTime] = m_StepWatch.elapsedSeconds(true);
}
}

namespace VRIX::NaturalFeatures
{
namespace
{
// A button facing the camera within 65 degrees: cos 115 degrees between
// the target normal and the viewing ray.
constexpr float kButtonFacingBound = -0.422618f;
// Smaller projections hold too few pixels a sample to tell a finger from
// blur.
constexpr float kButtonMinimumArea = 150.0f;
constexpr float kButtonAreaRatioLow = 0.93f;
constexpr float kButtonAreaRatioHigh = 1.07f;
// Scores below this are a projection or patch failure, not an occluder.
constexpr int32_t kButtonFailureBelow = -129;
}

void TrackingCore::evaluateVirtualButton(TrackerVirtualButton& button)
{
    const float min[2] = {bounds.pixel[0], bounds.pixel[1]};
    const float max[2] = {bounds.pixel[2], bounds.pixel[3]};
    if (!button.project(camera, min, max) || button.target == nullptr)
        return;
    TrackingTarget& target = *button.target;
    const Pose34 pose = target.trackingState().pose;
    const int32_t wanted = static_cast<int32_t>(0.7f * static_cast<float>(minimumScore));
    uint64_t matched = 0;
    for (const TargetFeature& sample : button.samples)
    {
        float position[2];
        const int32_t score = FeatureSearch::matchFeature(searchContext, target, sample, position, pose, 1, 5);
        if (score < kButtonFailureBelow)
        {
            button.release();
            return;
        }
        if (score >= wanted)
            ++matched;
    }
    const float share = static_cast<float>(matched) / static_cast<float>(button.samples.size());
    button.pushObservation(share < button.occlusionThreshold);
    button.evaluated = true;
}

void TrackerVirtualButton::release()
{
    for (uint8_t& entry : history)
        entry = 0;
    pressed = false;
}

void TrackerVirtualButton::pushObservation(bool occluded)
{
    if (history.empty())
        return;
    for (uint64_t i = history.size() - 1; i > 0; --i)
        history[i] = history[i - 1];
    history[0] = occluded ? 1 : 0;
    int32_t count = 0;
    for (uint8_t entry : history)
        count += entry == 1 ? 1 : 0;
    pressed = count >= pressedCount;
}

bool TrackerVirtualButton::project(const CameraCalibration& camera, const float min[2], const float max[2])
{
    float previous[4][2];
    for (int32_t i = 0; i < 4; ++i)
    {
        previous[i][0] = projectedCorners[i][0];
        previous[i][1] = projectedCorners[i][1];
    }
    const float previousArea = area;
    const bool seenBefore = centre[0] >= 0.0f && centre[1] >= 0.0f;
    centre[0] = centre[1] = -1.0f;
    area = 0.0f;
    evaluated = false;
    // Four corners are read below: a button with fewer cannot be measured.
    if (target == nullptr || corners.size() < 4 || samples.empty())
        return false;

    const float* m = target->trackingState().pose.m;
    bool inside = true;
    for (int32_t i = 0; i < 4; ++i)
    {
        const float* P = corners[static_cast<uint64_t>(i)].P;
        const float x = m[0] * P[0] + m[1] * P[1] + m[2] * P[2] + m[9];
        const float y = m[3] * P[0] + m[4] * P[1] + m[5] * P[2] + m[10];
        const float z = m[6] * P[0] + m[7] * P[1] + m[8] * P[2] + m[11];
        // A corner at or behind the camera would be mirrored into the frame.
        if (!(z > 0.0f))
        {
            inside = false;
            projectedCorners[i][0] = projectedCorners[i][1] = -1.0f;
            continue;
        }
        const float u = camera.focalX * x / z + camera.principalX;
        const float v = camera.focalY * y / z + camera.principalY;
        projectedCorners[i][0] = u;
        projectedCorners[i][1] = v;
        inside = inside && u >= min[0] && u <= max[0] && v >= min[1] && v <= max[1];
    }
    if (!inside)
    {
        release();
        return false;
    }
    centre[0] = 0.25f * (projectedCorners[0][0] + projectedCorners[1][0] + projectedCorners[2][0] +
                         projectedCorners[3][0]);
    centre[1] = 0.25f * (projectedCorners[0][1] + projectedCorners[1][1] + projectedCorners[2][1] +
                         projectedCorners[3][1]);
    if (!seenBefore)
    {
        release();
        return false;
    }

    const int32_t larger = static_cast<int32_t>(camera.width > camera.height ? camera.width : camera.height);
    const auto quantum = static_cast<float>(larger / 80);
    float moveX = 0.0f, moveY = 0.0f;
    for (int32_t i = 0; i < 4; ++i)
    {
        moveX += std::fabs(projectedCorners[i][0] - previous[i][0]);
        moveY += std::fabs(projectedCorners[i][1] - previous[i][1]);
    }
    if (moveX * 0.25f > quantum || moveY * 0.25f > quantum)
    {
        release();
        return false;
    }

    float twice = 0.0f;
    for (int32_t i = 0; i < 4; ++i)
    {
        const float* a = projectedCorners[i];
        const float* b = projectedCorners[(i + 1) & 3];
        twice += a[0] * b[1] - b[0] * a[1];
    }
    area = std::fabs(twice) * 0.5f;
    const float ratio = previousArea > 0.0f ? area / previousArea : 1.0f;
    if (area < kButtonMinimumArea || ratio < kButtonAreaRatioLow || ratio > kButtonAreaRatioHigh)
    {
        release();
        return false;
    }

    const float* P = samples[0].P;
    const float d[3] = {m[0] * P[0] + m[1] * P[1] + m[2] * P[2] + m[9], m[3] * P[0] + m[4] * P[1] + m[5] * P[2] + m[10],
                        m[6] * P[0] + m[7] * P[1] + m[8] * P[2] + m[11]};
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const float facing = length > 0.0f ? (m[2] * d[0] + m[5] * d[1] + m[8] * d[2]) / length : 0.0f;
    if (facing <= kButtonFacingBound)
        return true;
    release();
    return false;
}
}
