#pragma once
// Finds the corners of a new keyframe that may become new map points: the
// grid corners of its pyramid, leaving out the places (8 x 8 pixel cells)
// that a tracked point, a new-point candidate or (coupled to a target) a
// projected map point already takes. The kept corners are the detector's
// frame data, which the keyframe observers and the depth-point selection
// read after a detection.
//
// Built and called on the keyframe inserter's thread, read by the back end
// while a keyframe command runs: every operation takes the detector's lock
// (a leaf).
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMTracking/Keypoints/KeyframeCornerDetector.h"

namespace VRIX
{
class MapPointTable;
class SharedImage;

// What the last detection found: the kept corners (level-0 pixels) and the
// size of the image they were found in.
struct NewPointFrameData
{
    KitVector<Vec2> corners;
    int32_t width = 0, height = 0;
};

// A pixel position as the tracking side hands candidates over.
struct CandidatePixel
{
    int32_t x = 0, y = 0;
};

class NewPointDetector : public KitRefCounted
{
public:
    static constexpr int32_t kPlaceSize = KeyframeCornerDetector::kPlaceSize;

    // The levels are a keyframe's pyramid, finest first (at most four are
    // read). statistics receives the corner extraction's times. False (no
    // frame data) without a level.
    bool detect(const ImageBuffer* const* levels, int32_t count, const SLAMTrackingResult& result,
                const CameraCalibration& camera, const KitVector<CandidatePixel>& candidates,
                ExtractionTimings& statistics);
    // As detect, also leaving out the places of the table's valid points
    // projected with the target's pose (world to camera) while the target
    // is tracked (state not negative).
    bool detectCoupled(const ImageBuffer* const* levels, int32_t count, const MapPointTable& points,
                       const SLAMTrackingResult& result, const CameraCalibration& camera, const float targetPose[12],
                       int32_t targetState, const KitVector<CandidatePixel>& candidates, ExtractionTimings& statistics);
    // As detect without candidates, keeping only the corners where the depth
    // image (16-bit millimetres or float metres, sampled by the image's size)
    // holds a depth above 0; out receives them.
    bool detectWithDepth(const ImageBuffer* const* levels, int32_t count, const SLAMTrackingResult& result,
                         const SharedImage* depth, KitVector<Vec2>& out, ExtractionTimings& statistics);

    // A copy of the last detection's frame data.
    NewPointFrameData frameData() const;

private:
    // The candidates' places taken, and the points' (when given) as
    // detectCoupled takes them.
    bool detectAround(const ImageBuffer* const* levels, int32_t count, const MapPointTable* points,
                      const SLAMTrackingResult& result, const CameraCalibration& camera, const float targetPose[12],
                      int32_t targetState, const KitVector<CandidatePixel>& candidates, ExtractionTimings& statistics);
    // The extraction, then the corners outside the taken places (marked by
    // mark) into the frame data. Under m_Lock.
    template<class Mark>
    bool run(const ImageBuffer* const* levels, int32_t count, const SLAMTrackingResult& result, Mark mark,
             ExtractionTimings& statistics);

    mutable KitMutex m_Lock;  // guards everything below; a leaf
    KeyframeCornerDetector m_Corners;
    KitVector<uint8_t> m_Taken;  // one byte a place, row by row
    NewPointFrameData m_Frame;
};

// The inverse depth (1 / metres) at a level-0 pixel of an image of the
// given size: the depth image sampled at (x * its width / width, y * its
// height / height), truncated; 1000 / value for 16-bit millimetres, 1 /
// value for float metres. 0 without an image, for another format, outside
// the image and for a depth that is not finite and above 0.
float InverseDepthAtPixel(const SharedImage* depth, float x, float y, float width, float height);
}
