#pragma once
#include <cstdint>

namespace VRIX
{
// The line mapper's block of the SLAM configuration: the task's switches,
// the map builder's tolerances and the segment detector's parameters. The
// defaults leave line mapping off; the reconstruction from the environment
// switches it on. Readers keep a pointer to the block and never write it;
// byte switches count as set when not 0.
struct LineMappingConfig
{
    // The line mapper task is made only when set (and runs only while set).
    uint8_t lineMappingEnabled = 0;
    float unreadScale = 2.5f;  // not read by the line mapper
    // Pixels; the builder's tolerance is this times the inverse x focal
    // length (normalised units).
    float pixelTolerance = 2.5f;
    // A keyframe segment belongs to a projected map line when the mean
    // distance of its endpoints from it is below this times the tolerance.
    float associationFactor = 2.0f;
    // A direction cosine times a gradient cosine must reach this for two
    // segments to be associated or matched.
    float minAgreement = 0.4f;
    // Not read by the line mapper (the environment profile sets the second
    // float to -1).
    float unreadFloats[2] = {300.0f, 0.7f};
    int64_t unreadCount = 3;
    // The largest absolute cosine between the two viewing planes a new line
    // is triangulated from (about 3 degrees).
    float maxPlaneCosine = 0.99862963f;
    uint8_t unreadSwitch = 0;
    // Duplicate map lines are merged after each keyframe.
    uint8_t mergeDuplicates = 0;
    uint8_t unreadSwitch2 = 0;
    // Tracked frames reach the frame selector only when this and
    // lineMappingEnabled are set.
    uint8_t frameSelectionEnabled = 0;
    // The frame selector's motion threshold while the map has one keyframe.
    float singleKeyframeThreshold = 1e-6f;
    // A new keyframe is matched against every keyframe within the motion
    // bound, not only its partner.
    uint8_t matchAllKeyframes = 0;
    // Verified lines are refitted with the segments found in the
    // verification views before they are accepted.
    uint8_t refineWithViews = 0;
    // The segment detector's: the least cosine between a pixel's unit
    // gradient and its region's mean direction, the largest robust fit
    // error (pixels), the shortest segment (pixels of the detection image),
    // the least squared gradient magnitude, the 3 x 3 Gaussian before the
    // gradients, the 2 x 2 gradient instead of Sobel's, and the accepted
    // segments' limit (one more is kept).
    float minAlignment = 0.93387955f;
    float maxFitError = 1.0f;
    uint64_t minSegmentLength = 10;
    int64_t gradientThreshold = 10;
    uint8_t smoothImage = 0;
    uint8_t simpleGradient = 1;
    uint64_t maxSegments = 100;
};
}
