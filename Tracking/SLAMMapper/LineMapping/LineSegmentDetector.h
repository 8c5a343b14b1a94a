#pragma once
// Straight edge segments of a grey keyframe image, for the line mapper: image
// gradients on the working image (the keyframe's half-resolution level),
// regions of pixels whose gradient directions agree grown from seeds in
// raster order, a robust line through each region, the strongest regions
// first; at half resolution each surviving segment's endpoints are refined
// along its line against the full-resolution image, its edge points placed
// between pixels (profiles read bilinearly, the edge at the centroid of the
// brightening differences), not on whole pixels. The results are
// retained segment objects in full-resolution pixels (the given full
// image's), strongest first.
//
// One detector serves one thread (the back end's): its arrays are sized once
// for the working size and reset by each detection.
#include <cstdint>
#include <memory>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Image/Core/LineGeometry.h"
#include "Tracking/Image/Core/LineSegment2D.h"
#include "Tracking/SLAMMap/ImageResampler.h"
#include "Tracking/SLAMMap/LineSegment.h"
#include "Tracking/SLAMMapper/Hooks/LineMappingSettings.h"

namespace VRIX
{
// The error RobustLineFit answers for a set it cannot fit.
constexpr float kRobustFitFailed = 10000.0f;

// The line a x + b y + c = 0 (a^2 + b^2 = 1) through the points, Tukey
// reweighted over the given iterations with the scale of the median squared
// residual; of the two principal axes the normal is the one within 60
// degrees of the reference direction. Answers the weighted root mean square
// residual of the last iteration's line; kRobustFitFailed (line unchanged)
// for fewer than 5 points. A set every point of which lies on the line
// (median residual 0) answers the residual of that line, 0 or nearly.
float RobustLineFit(const LinePoint* points, uint64_t count, const float reference[2], int32_t iterations,
                    float line[3]);
// The same for points between pixels (the refined edge points).
float RobustLineFit(const LinePointF* points, uint64_t count, const float reference[2], int32_t iterations,
                    float line[3]);

class LineSegmentDetector
{
public:
    static constexpr int32_t kCandidateCapacity = 1000;
    // A region of more pixels than this is a candidate.
    static constexpr uint64_t kLargestDroppedRegion = 16;
    // The working image's largest side: larger sizes make no detector.
    static constexpr int32_t kLargestSide = 8192;
    static constexpr int32_t kUnusable = -2;

    // The working size is width x height, halved (integer shift) when at
    // half resolution; of the parameters (copied) the detector members are
    // read. A size of no pixels, or beyond kLargestSide, makes a
    // detector that detects nothing (valid() false).
    LineSegmentDetector(int32_t width, int32_t height, const LineMappingConfig& parameters, bool halfResolution);
    ~LineSegmentDetector();
    LineSegmentDetector(const LineSegmentDetector&) = delete;
    LineSegmentDetector& operator=(const LineSegmentDetector&) = delete;

    bool valid() const { return m_Width > 0; }
    int32_t workingWidth() const { return m_Width; }
    int32_t workingHeight() const { return m_Height; }
    bool halfResolution() const { return m_HalfResolution; }
    const LineMappingConfig& parameters() const { return m_Parameters; }

    // Fills the results from the full image (the keyframe's level 0) and,
    // at half resolution, the half image (its level 1; null or another size
    // than the working size: the working image is resampled by area
    // averaging from what is given). A full image that is not twice the
    // working size is resampled to it for the refinement, and the results
    // are scaled back to its own pixels. With debug set and a path given,
    // the working image with the accepted segments drawn is written there
    // (PNG, RGB565). False, with no results, when nothing can be detected
    // (an invalid detector or an empty image).
    bool detect(const ImageBuffer& full, const ImageBuffer* half, bool debug = false, const char* debugPath = nullptr);

    // The last detection's segments, strongest first; each one's segment id
    // is its place in the sorted candidate list.
    const KitVector<SmartPtr<LineSegmentFeature>>& results() const { return m_Results; }
    uint64_t candidateCount() const { return m_CandidateCount; }
    // The last detection's five stage timings, summed.
    float lastMilliseconds() const { return m_LastMilliseconds; }

    // The stages, for what drives them one by one (a detection runs them
    // all): the gradients of the working image, the candidates from them,
    // one region grown from a seed (true when it made a candidate), one
    // candidate's validation against the full image (null: none, no
    // refinement).
    void computeGradients();
    void findCandidates();
    bool growRegion(int32_t x, int32_t y);
    bool validateCandidate(LineSegment2D& candidate, const ImageBuffer* full) const;

    // The working image the gradients are taken from (set it, sized
    // workingWidth() x workingHeight(), to drive the stages by hand).
    ImageBuffer& workingImage() { return m_Working; }
    // Per working pixel: squared-root magnitude (0 when unusable) and class.
    uint64_t magnitudeAt(int32_t x, int32_t y) const { return m_Magnitude[Index(x, y)]; }
    int32_t classAt(int32_t x, int32_t y) const { return m_Class[Index(x, y)]; }

private:
    struct QueueEntry
    {
        int32_t index, x, y;
    };

    uint64_t Index(int32_t x, int32_t y) const
    {
        return static_cast<uint64_t>(y) * static_cast<uint64_t>(m_Width) + static_cast<uint64_t>(x);
    }
    void reset();
    bool prepareSource(const ImageBuffer& full, const ImageBuffer* half, const ImageBuffer*& refinement);
    void sortCandidates();
    void writeDebug(const char* path) const;

    LineMappingConfig m_Parameters;
    bool m_HalfResolution;
    int32_t m_Width = 0, m_Height = 0;
    ImageBuffer m_Working;
    ImageBuffer m_Source;      // a resampled source
    ImageBuffer m_Refinement;  // a resampled full image
    ImageResampler m_Resampler;
    std::unique_ptr<uint64_t[]> m_Magnitude;
    std::unique_ptr<int16_t[]> m_GradientX, m_GradientY;
    std::unique_ptr<int32_t[]> m_Class;
    std::unique_ptr<LinePointF[]> m_Unit;
    std::unique_ptr<QueueEntry[]> m_Queue;
    // The candidate pool: made once, each reset before it is grown.
    KitVector<SmartPtr<LineSegment2D>> m_Candidates;
    KitVector<LineSegment2D*> m_Sorted;
    uint64_t m_CandidateCount = 0;
    KitVector<SmartPtr<LineSegmentFeature>> m_Results;
    KitStopwatch m_Stopwatches[5];
    float m_LastMilliseconds = 0;
};
}
