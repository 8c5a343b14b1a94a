#pragma once
// The SLAM configuration's blocks of the mapper side: keyframe creation and
// selection, edge and depth tracking, bundle adjustment and ICP features.
// Plain values, compared whole (the presets' tests compare the blocks they
// must leave alone).
#include <cstdint>

namespace VRIX
{
// The keyframe creator's block, read at every call: the flag copied into
// every keyframe command, whether keyframes take the frame's depth and its
// colour image, whether a keyframe references the frame's images (clear:
// it takes copies), the nearest-keyframe query's mode (0 to 3; others
// answer no keyframe), the call dumps and whether the tracked 3-D points go
// with the command.
struct KeyframeCreationSettings
{
    uint8_t keyframeCommandFlag = 0;
    uint8_t useDepthKeyframes = 0;
    uint8_t keepColourImage = 0;
    uint8_t shareFrameImages = 1;
    uint32_t nearestKeyframeMode = 0;
    uint8_t dumpCalls = 0;
    uint8_t passTrackedPoints = 0;

    bool operator==(const KeyframeCreationSettings&) const = default;
};

// The creator's scale (1 the fixed scale, 2 from the pose, else 1.0) and
// the two switches of keyframes with depth.
struct KeyframeScaleSettings
{
    int32_t scaleMode = 0;
    float fixedScale = 1.0f;
    uint8_t depthKeyframeSwitch1 = 0;
    uint8_t depthKeyframeSwitch2 = 0;

    bool operator==(const KeyframeScaleSettings&) const = default;
};

// The keyframe selector's block. The fixed path's rules are the bits of
// rules (1 distance, 2 angle, 4 coverage); bit 8 with fineGrid takes the
// adaptive path, whose thresholds move from the low pair at scoreLow to the
// high pair at scoreHigh. A positive maxDepthSyncSeconds delays the
// decision until a depth image within that offset pairs with the frame.
struct KeyframeSelectionSettings
{
    uint8_t fineGrid = 1;
    float minDistanceRatio = 0.1f;
    float minAngleFraction = 0.1f;
    float angleThreshold = 0.4f;
    float coverageDistanceRatio = 0.15f;
    float maxDepthOverlap = 0.75f;
    uint64_t minFramesBetween = 10;
    uint8_t enabled = 1;
    int32_t rateLevel = 1;
    // 0: times from the monotonic clock; else the frame index over this.
    float framesPerSecond = 0.0f;
    uint8_t useTextureTest = 0;
    int32_t mapSizeLimit1 = 2147483647;
    int32_t mapSizeLimit2 = 2147483647;
    int32_t scoreLow = 200;
    int32_t scoreHigh = 1000;
    float distanceRatioLow = 0.1f;
    float angleFractionLow = 0.1f;
    float distanceRatioHigh = 0.4f;
    float angleFractionHigh = 0.3f;
    float maxDepthSyncSeconds = 0.0f;
    int32_t rules = 8;

    bool operator==(const KeyframeSelectionSettings&) const = default;
};

// The map tracker's edge tracking against map lines (off by default): the
// least profile derivative of an edge, the least squared cosine between
// gradient and normal, and per level (level 0 apart) the profile's half
// length in steps and the samples shared among the lines.
struct EdgeTrackingSettings
{
    uint8_t enabled = 0;
    int32_t gradientThreshold = 15;
    float minAlignment = 0.5f;
    int32_t halfLength = 7;
    int32_t halfLengthLevel0 = 7;
    int32_t sampleBudget = 128;
    int32_t sampleBudgetLevel0 = 128;

    bool operator==(const EdgeTrackingSettings&) const = default;
};

// The map tracker's depth-image alignment: its mode switch and the flag and
// mode handed to its cost. The leading byte is read by nothing.
struct DepthTrackingSettings
{
    uint8_t unused = 0;
    uint8_t depthTrackingEnabled = 0;
    uint8_t depthCostFlag = 0;
    int32_t depthCostMode = 4;

    bool operator==(const DepthTrackingSettings&) const = default;
};

// The bundle adjusters' block: the local and regional windows (0 or less
// switches that adjuster off), the global adjuster's switch, whether the
// map's auxiliary points join, the solver variant (0, 2 or 4 adjust; 5
// returns at once; others adjust nothing) and its iteration (0
// Levenberg-Marquardt, 1 dogleg), and whether covariances are computed and
// stored.
struct BundleAdjustmentSettings
{
    int32_t localWindowKeyframes = 5;
    int32_t regionalWindowKeyframes = 30;
    uint8_t globalAdjustmentEnabled = 1;
    uint8_t adjustAuxiliaryPoints = 0;
    int32_t solverType = 0;
    int32_t solverMethod = 0;
    uint8_t computeCovariances = 0;
    // The most reduced-system columns (free cameras times camera
    // parameters) a solve factors: the dense reduced matrix grows with
    // their square, 3,072 columns (512 cameras) being 37.7 MB. A larger
    // system is not stepped.
    int32_t maxReducedColumns = 3072;
    // The weight of the inverse-depth residual of solver type 4.
    float depthResidualWeight = 1.0f;

    // No adjuster runs with these values.
    bool anyEnabled() const { return localWindowKeyframes > 0 || regionalWindowKeyframes > 0 || globalAdjustmentEnabled != 0; }
    bool operator==(const BundleAdjustmentSettings&) const = default;
};

// The ICP feature creator's block: a leading value, its switch (off: no
// creator is made) and three values the feature maker reads.
struct ICPFeatureSettings
{
    int32_t leadingValue = 1;
    uint8_t enabled = 0;
    int32_t values[3] = {16, 1000, 3};

    bool operator==(const ICPFeatureSettings&) const = default;
};
}
