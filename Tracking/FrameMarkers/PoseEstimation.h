#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/FrameMarkers/Feature.h"
#include "Tracking/Geometry/FloatMatrix.h"

// Pose estimation: each identified marker's (or multi-marker target's)
// camera-from-target pose from its homography, its in-plane quarter turn
// chosen, then at most three Gauss-Newton steps on the reprojection error.
namespace VRIX::FrameMarkers
{
struct MultiMarkerMember;

// Sum of squared distances between the projections of R X + t (K) and the
// image points.
float reprojectionError(const float pose[12], const float* model, const float* image, int32_t n, const float k[9]);
// At most three steps (stopping once the error is at most n x tolerance^2);
// a failed factorisation or an error or pose that is not finite resets the
// pose to R = identity, t = (10, 10, 10) and answers 1e10.
float refinePoseGaussNewton(float pose[12], const float* model, const float* image, int32_t n, const float k[9],
                            float tolerance);
// The quarter turn about the model's z axis with the least error over the
// first eight pairs (the earlier on ties).
void chooseInPlaneRotation(float pose[12], const float* model, const float* image, int32_t n, const float k[9]);

class PoseEstimatorGN final : public PoseEstimator
{
public:
    const char* typeName() const override { return "PoseEstimatorGN"; }
    bool isOfType(const char* name) const override;
    bool init() override { return initWithOwner(); }
    void estimate(TargetManager* targets, Camera* camera) override;
};

class PoseEstimatorGNMulti final : public PoseEstimator
{
public:
    static constexpr int32_t kBufferPoints = 2004;
    static constexpr int32_t kPointLimit = 2000;

    PoseEstimatorGNMulti();
    ~PoseEstimatorGNMulti() override;
    const char* typeName() const override { return "PoseEstimatorGNMulti"; }
    bool isOfType(const char* name) const override;
    bool init() override { return initWithOwner(); }
    void estimate(TargetManager* targets, Camera* camera) override;
    int32_t pointCount() const override { return m_Used; }
    const float* imagePoints() const override { return m_Image; }
    const float* modelPoints() const override { return m_Model; }
    // The taken members' pose in target coordinates; its error.
    float estimateMultiTargetPose(const KitVector<const MultiMarkerMember*>& taken, Camera& camera, float pose[12]);

private:
    float* m_Image;
    float* m_Model;
    int32_t m_Used = 0;
};
}
