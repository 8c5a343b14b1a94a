#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Graph/VisionInput.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/ImageTargets/Hooks/PlaneFinderRecords.h"

// The plane finder: how much texture the camera sees, for the user-defined
// target builder. Every frame it counts corners on the pyramid level nearest
// 320 pixels wide, scales the count to a 320-pixel image, averages the last
// five scores and publishes a quality of 0, 1 or 2 as "FrameQuality" from
// "PlaneFinder".
//
// Locks: the node lock (the estimator, the frame copy, the calibrations, the
// requested size and the camera name, between the thread that processes and
// the owner's calls), then the graph's store lock. The quality itself is an
// atomic the published attributes share, so readers never take the node lock.
namespace VRIX
{
class NodeFactory;

// Rates one frame's levels. Not locked: its node guards it.
class FrameQualityEstimator
{
public:
    static constexpr int32_t kWindow = 5;
    static constexpr int32_t kReferenceWidth = 320;
    static constexpr int32_t kCornerThreshold = 50;

    FrameQualityEstimator();
    virtual ~FrameQualityEstimator();
    FrameQualityEstimator(const FrameQualityEstimator&) = delete;
    FrameQualityEstimator& operator=(const FrameQualityEstimator&) = delete;

    virtual bool init();
    virtual void deinit();
    bool isInitialised() const { return m_Initialised; }
    // Refused while not initialised; otherwise the calibration is kept.
    bool setCalibration(const CameraCalibration& calibration);
    const CameraCalibration& calibration() const { return m_Calibration; }
    bool calibrationSet() const { return m_CalibrationSet; }

    // Quality 0, then the level nearest 320 pixels rated into the window;
    // false without a level.
    bool rate(const ImageBuffer* const* levels, int32_t count);
    int64_t quality() const { return m_Quality->value.load(std::memory_order_acquire); }
    // The cell the published attributes show.
    FrameQualityCell* qualityCell() const { return m_Quality.get(); }
    int32_t averagedScore() const { return m_Average; }
    void setAveragedScore(int32_t score) { m_Average = score; }
    int32_t lastCornerCount() const { return static_cast<int32_t>(m_Corners.size()); }

    // The steps, public for their tests. The index of the width closest to
    // 320 in ratio (the first on a tie); -1 without one.
    static int32_t ChooseLevel(const int32_t* widths, int32_t count);
    // The corner count scaled to a 320-pixel-wide image: by s² for a
    // narrower level (s = 320 / width), by s otherwise; truncated.
    static int32_t Score(int64_t corners, int32_t width);
    static int64_t QualityOf(int32_t average);
    // Appends to the window (dropping the oldest beyond five); the mean.
    int32_t addScore(int32_t score);

private:
    CameraCalibration m_Calibration;
    bool m_Initialised = false;
    bool m_CalibrationSet = false;
    SmartPtr<FrameQualityCell> m_Quality;
    DetectionKeypointExtractor m_Extractor;
    CornerList m_Corners;
    ScoreList m_Scores;
    KitVector<int32_t> m_Window;
    int32_t m_Average = 0;
};

class PlaneFinder : public BaseNode
{
    VRIX_TYPE(PlaneFinder, BaseNode)

public:
    PlaneFinder();
    ~PlaneFinder() override;

    // The estimator's init; the element is not read.
    bool configure(const XmlElement* element) override;
    void process() override;

    // The given calibration, or the one published for the camera (none
    // given); the received and working calibrations, the size and the valid
    // flag come back on failure.
    bool updateCalibration(const CameraCalibration* calibration);

    // The interfaces' operations.
    bool initEstimator();
    bool deinitEstimator();
    void resetAverage();
    void setCameraName(const KitString& name);
    KitString cameraName();
    bool setImageSize(int32_t width, int32_t height);
    bool getImageFormats(KitVector<ImageFormatRecord>& out);

    int64_t quality() const { return m_Estimator->quality(); }
    int32_t averagedScore();
    int32_t lastCornerCount();
    bool calibrationValid();
    KitTimestamp lastFrameTime();

private:
    class TrackerFace;
    using VisionFace = VisionTrackerFace<PlaneFinder>;
    class PlaneFinderFace;

    bool updateCalibrationHeld(const CameraCalibration* calibration);
    bool applyCalibrationHeld();

    TrackerFace* m_TrackerFace;
    VisionFace* m_VisionFace;
    PlaneFinderFace* m_PlaneFinderFace;
    FrameQualityEstimator* m_Estimator;
    KitTimestamp m_LastFrameTime;
    KitString m_CameraName;
    CalibrationInput m_Calibration;  // under m_Lock
    CameraFrameData* m_Frame;
    int32_t m_FrameLevels = 0;
    KitMutex m_Lock;
};

// The plane-finder module's node kinds: 0 "PlaneFinder"; any other index
// none. The factory is the caller's.
int32_t PlaneFinderNodeKindCount();
NodeFactory* MakePlaneFinderNodeFactory(int32_t kind);
}
