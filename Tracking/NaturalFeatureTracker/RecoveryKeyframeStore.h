#pragma once
// Small blurred images of camera frames kept with the poses of the targets
// tracked well in them, so that a lost target can be looked for again by
// comparing the current frame's small image with theirs.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/NaturalFeatureTracker/FramePyramid.h"
#include "Tracking/NaturalFeatureTracker/TargetRecords.h"

namespace VRIX::NaturalFeatures
{
struct TargetTrackingState;

// A target's pose in a stored frame.
struct TargetPose
{
    TargetTrackingState* state = nullptr;
    Pose34 pose = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}};
};

// A small image with its pixel sum and 1 / deviation (0 for a uniform
// image, which correlates with nothing).
struct RecoverySmallImage
{
    ImageBuffer image;
    int64_t sum = 0;
    float inverseDeviation = 0;
};

struct RecoveryKeyframe
{
    static constexpr uint64_t kMaxEntries = 8;
    uint64_t entryCount = 0;
    TargetPose entries[kMaxEntries];
    RecoverySmallImage small;
    RecoverySmallImage half;
};

// A lost target looked for in the store: the best keyframe's score (-129:
// none) and index, and the pose the keyframe saw it at.
struct RecoveryCandidate
{
    TargetTrackingState* state = nullptr;
    Pose34 pose = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}};
    int32_t bestScore = -129;
    uint64_t keyframe = 0;
};

// Normalised correlation x 127 of two small images; -129 for images of
// different sizes or without deviation.
int32_t CorrelateSmallImages(const RecoverySmallImage& a, const RecoverySmallImage& b);

class RecoveryKeyframeStore
{
public:
    struct Settings
    {
        uint64_t capacity;
        int32_t area;
        uint32_t interval;
        bool halfImages;
    };

    RecoveryKeyframeStore();
    // Removes every slot and reserves the capacity; the ring position stays.
    void configure(uint64_t capacity, int32_t area, uint32_t interval, bool halfImages);
    Settings settings() const { return {capacity, imageArea, interval, halfImages != 0}; }
    void clearSlots() { slots.clear(); }
    // Wall-clock milliseconds (32 bits, compared by wrapping difference).
    bool isDue(uint32_t now) const { return now - lastStoreTime >= interval; }
    // The next ring slot gets the frame's small images and at most 8 poses;
    // false when not forced and not due.
    bool store(const FramePyramid& pyramid, const TargetPose* poses, uint64_t count, bool forced, uint32_t now);
    // The pyramid level nearest the image area by ratio (down-sampled when
    // still well above it), blurred; with the half images on and a half
    // given, its 2 x 2 means. Nothing for an empty pyramid.
    void makeSmallImage(const FramePyramid& pyramid, RecoverySmallImage& out, RecoverySmallImage* half);
    // Best keyframe at or above the threshold for each candidate, and its
    // pose of the candidate's state.
    void findKeyframes(const RecoverySmallImage& small, const RecoverySmallImage* half, int32_t threshold,
                       KitVector<RecoveryCandidate>& candidates);
    // Reduced by 4 above 12 areas, else by 2 (the centred part of the exact
    // multiple).
    void downsample(const ImageBuffer& image, ImageBuffer& out) const;
    // The 13-tap smoothing over a mirrored border (a copy without kernel).
    void blurImage(const ImageBuffer& in, ImageBuffer& out);

    KitVector<RecoveryKeyframe> slots;
    uint64_t capacity = 75;
    int32_t imageArea = 1500;
    uint32_t interval = 400;
    uint8_t halfImages = 1;
    uint64_t ringPosition = 0;
    uint32_t lastStoreTime = 0;
    const int16_t* smoothing = kernel;
    alignas(16) int16_t kernel[13] = {294, 708, 1454, 2545, 3797, 4827, 5229, 4827, 3797, 2545, 1454, 708, 294};
    ImageBuffer scratch;
    ImageBufferI16 padded;
    KitVector<int16_t> filterScratch;
    ImageBufferI16 filtered;
    KitVector<uint8_t> markers;
};
}
