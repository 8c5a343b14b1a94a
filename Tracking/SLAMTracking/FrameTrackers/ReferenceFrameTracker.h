#pragma once
// Keeps a camera pose going for a while after map tracking is lost: one or
// two reference frames taken while tracking was good, one small-image
// tracker each, the poses of the references relative to the first, and the
// first reference's pose in the map (the alignment pose). Poses are 12
// floats (rotation row by row, translation; X -> R X + t). Used from the
// SLAM front end's thread only; no lock.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Pose12.h"
#include "Tracking/SLAMTracking/FrameTrackers/SmallImageTracker.h"

namespace VRIX
{
class ReferenceFrameTracker : public KitRefCounted
{
public:
    explicit ReferenceFrameTracker(const SLAMConfiguration& configuration);
    ~ReferenceFrameTracker() override;

    void setCalibration(const CameraCalibration& calibration);
    void reset();
    // The frame as the first reference (after a reset) when enough points
    // were tracked in it and it has contrast.
    bool takeReference(const ImagePyramid& frame, const SLAMTrackingResult& result);
    // The map pose of the first reference's camera.
    void setAlignmentPose(const float pose[12]);
    // A pose for the frame from the references: true when one matched (the
    // output pose); the three timings go into the result.
    bool track(const ImagePyramid& frame, SLAMTrackingResult& result);
    // The slot the frame went to: a new one while fewer than two exist, else
    // slot 1.
    int32_t addReference(const ImagePyramid& frame, const float pose[12]);
    bool addReferenceAtCurrentPose(const ImagePyramid& frame);
    void keepFirstReference();
    void composeOutputPose();

    // The intensity variance of the frame's coarsest level (0 for none).
    static float contrast(const ImagePyramid& frame);

    const float* outputPose() const { return m_OutputPose.m; }
    const float* relativePose() const { return m_RelativePose.m; }
    const float* alignmentPose() const { return m_AlignmentPose.m; }
    int32_t currentIndex() const { return m_CurrentIndex; }
    int32_t referenceCount() const { return static_cast<int32_t>(m_References.size()); }
    int32_t bestIndex() const { return m_BestIndex; }
    float bestScore() const { return m_BestScore; }
    bool hasReference() const { return m_HasReference != 0; }
    const SmallImageSettings& trackerSettings() const { return m_TrackerSettings; }
    const SLAMConfiguration& configuration() const { return *m_SlamConfig; }
    // The map the front end works on; not read here.
    MapHandle& mapHandle() { return m_MapHandle; }
    const SLAMTrackingResult& alignmentResult(int32_t index) const { return m_AlignmentResults[static_cast<uint64_t>(index)]; }

private:
    bool trackFrame(const ImagePyramid& frame, SLAMTrackingResult& result);
    void deleteFrom(uint64_t index);

    const ReferenceFrameSettings* m_Config;
    const SLAMConfiguration* m_SlamConfig;
    SmallImageSettings m_TrackerSettings;
    CameraCalibration m_Calibration;
    Pose12 m_AlignmentPose;
    Pose12 m_ReferencePose;
    Pose12 m_RelativePose;
    int32_t m_BestIndex = -1;
    int32_t m_StartIndex = -1;
    float m_BestScore = 0;
    KitVector<Pose12> m_EstimatedPoses;
    KitVector<float> m_Scores;
    KitVector<SLAMTrackingResult> m_AlignmentResults;
    int32_t m_CurrentIndex = -1;
    KitVector<ImagePyramid*> m_References;
    KitVector<SmallImageTracker*> m_Trackers;
    KitVector<Pose12> m_ReferencePoses;
    ImagePyramid m_LastFrame;
    Pose12 m_PreviousRelativePose;
    Pose12 m_OutputPose;
    uint8_t m_OutputFlag = 0;
    ImagePyramid m_CandidateFrame;
    uint8_t m_HasReference = 0;
    uint8_t m_AlignmentPending = 1;
    KitStopwatch m_TotalTimer;
    KitStopwatch m_PartialTimer;
    const Pose12 m_InitialReferencePose;
    float m_DefaultPosition[3] = {0, 0, 1};
    float m_DefaultDirection[3] = {0, 0, -1};
    MapHandle m_MapHandle = 0;
};
}
