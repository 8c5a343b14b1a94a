#pragma once
// The tracked frames a map's new lines are checked in, besides the two
// keyframes that made them: between two keyframes the selector keeps up to
// ten frames the tracker saw from clearly different places and directions,
// so that the set stays spread out. The line mapper task offers it every
// tracked frame; the map's builder copies the set and empties it after each
// keyframe it maps.
//
// Threads: frames are offered on the tracking thread while the back end's
// thread sets the last keyframe, the depth and the threshold, copies the
// frames and resets the set. The frame lock (a leaf) guards the frames, the
// reference index, the score matrix and the last keyframe with its pose;
// the depth and the threshold are atomic.
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX
{
class Keyframe;
class SharedImage;

// A view a candidate line is looked for in: a status code, a full-resolution
// grey image (its pixels kept alive by the owner reference, not copied) and
// the camera pose (world to camera).
struct VerificationView
{
    int32_t status = 0;
    SmartPtr<KitRefCounted> owner;
    const uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0, stride = 0;
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

    // A tracked frame's grey image (8-bit grey, "GRAYSCALE"); false, the
    // view unchanged, for none, another format or no pixels.
    bool setImage(SharedImage* image);
    // A keyframe's level 0 and pose; false when it has no pyramid.
    bool setKeyframe(Keyframe& keyframe);
    bool hasImage() const { return pixels != nullptr && width > 0 && height > 0; }
    // A view of the pixels (not owned; valid while this view holds them).
    ImageBuffer image() const;
};

class LineFrameSelector
{
public:
    static constexpr int32_t kCapacity = 10;
    static constexpr float kNoScore = 3.4028235e38f;

    LineFrameSelector();
    LineFrameSelector(const LineFrameSelector&) = delete;
    LineFrameSelector& operator=(const LineFrameSelector&) = delete;

    // Tracking thread: nothing without a last keyframe or an image; else the
    // frame is inserted when its motion score from the reference (the frame
    // inserted or replaced last, or the last keyframe while none is) passes
    // the threshold.
    void offerFrame(SharedImage* grey, const float pose[12], int32_t status);

    // The newest keyframe whose segments were detected or mapped (retained;
    // its pose is copied now, so that the tracking thread never reads a
    // keyframe the back end moves). Null: none.
    void setLastKeyframe(Keyframe* keyframe);
    bool hasLastKeyframe() const;
    // A depth that is not finite and above 0 is ignored.
    void setSceneDepth(float depth);
    float sceneDepth() const { return m_Depth.load(std::memory_order_relaxed); }
    void setThreshold(float threshold) { m_Threshold.store(threshold, std::memory_order_relaxed); }
    float threshold() const { return m_Threshold.load(std::memory_order_relaxed); }

    // A copy of the stored frames, in stored order.
    KitVector<VerificationView> frames() const;
    // After a mapped keyframe: no frames, reference index -1, every score
    // unset. Depth, threshold and last keyframe stay.
    void reset();

    // What the set holds now (under the lock).
    uint64_t frameCount() const;
    int32_t referenceIndex() const;
    // Entry (i, j) of the score matrix; column kCapacity is the last
    // keyframe's.
    float score(int32_t i, int32_t j) const;

private:
    // With the lock held.
    void insertFrame(const VerificationView& view);
    void replaceFrame(int32_t index, const VerificationView& view, const float* scores);

    mutable KitMutex m_Lock;  // the frame lock; a leaf
    KitVector<VerificationView> m_Frames;
    int32_t m_Reference = -1;
    float m_Scores[kCapacity][kCapacity + 1];
    SmartPtr<Keyframe> m_LastKeyframe;
    float m_LastKeyframePose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::atomic<float> m_Depth{1.0f};
    std::atomic<float> m_Threshold{1e-5f};
};
}
