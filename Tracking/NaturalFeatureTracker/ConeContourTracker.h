#pragma once
// The contours of a cylinder or cone side that texture tracking handles
// poorly: its two silhouette lines (the tangent generators, searched from
// pyramid level 2 to 0 for the placement with the strongest consistent
// intensity step) and the ellipse of its bottom rim (small shifts and turns
// of the predicted ellipse, judged by radial gradients); then what the pose
// refinement takes from them (line constraints with their Jacobians, and
// matched rim points).
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Geometry/PoseRefiner.h"
#include "Tracking/Geometry/TrackingGeometry.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/NaturalFeatureTracker/TargetRecords.h"

namespace VRIX::NaturalFeatures
{
struct FramePyramid;

struct SilhouetteSample
{
    float target[3];
    float image[2];  // level 2
    float further[4];
};

// Five floats: semi-axes along the angle and across it, centre, angle
// (radians).
struct RimEllipse
{
    float first = 0, second = 0, x = 0, y = 0, angle = 0;
};

struct RimPoint
{
    float position[3];
    float normal[3];
    KitVector<FloatPoint> found;  // pixels
    float angle = 0;              // degrees on the predicted ellipse, [0, 360)
    uint8_t visible = 0;
};

// Liang-Barsky clipping of the segment p to q against [x0, x1] x [y0, y1]:
// false when nothing is left (or a point-like segment lies inside); else
// the range [s0, s1] and the clipped ends.
bool clipSegmentToRect(float x0, float x1, float y0, float y1, FloatPoint& p, FloatPoint& q, float& s0, float& s1);
// The share of steps above 10 grey levels across the line (and their
// values): false when no position counted.
bool sampleLineContrast(const uint8_t* image, int32_t width, int32_t height, int32_t stride, const int32_t P0[2],
                        const int32_t P1[2], int32_t mode, KitVector<int32_t>& values, float& share);
// A conic [[A, B, D], [B, C, E], [D, E, F]] (row-major) as an ellipse:
// false for a conic that is no real ellipse (the ellipse unchanged).
bool conicToEllipse(const float conic[9], RimEllipse& ellipse);

struct ConeContourTracker
{
    static constexpr int32_t kLevels = 3;
    struct Line
    {
        float equation[3] = {0, 0, 0};
        float normal[2] = {0, 0};
        KitVector<SilhouetteSample> samples;
        int32_t found[2][2] = {};
        int32_t peakBin[kLevels] = {};
        KitVector<int32_t> contrast[kLevels];
        int32_t histogram[kLevels][32] = {};
        uint8_t foundAt[kLevels] = {};
        int32_t pairsTried = 0;  // end-point pairs of the last search
    };

    // Silhouettes searched from level 2 to 0 under the pose: false (every
    // found flag kept) when the camera is inside the surface or on its axis,
    // or fewer than three levels are given.
    bool trackSilhouettes(const KitVector<CameraCalibration*>& cameras, const Pose34& pose, const FramePyramid& frame);
    // The bottom rim's ellipse searched from level 2 to 0: false when
    // neither rim has points.
    bool trackRims(const KitVector<CameraCalibration*>& cameras, const Pose34& pose, const FramePyramid& frame);

    bool tangentLines(const float camera[3]);
    void sampleSilhouettes(const CameraCalibration& camera, const Pose34& pose, int32_t width, int32_t height,
                           int32_t count);
    void trackSilhouettesAtLevel(const ImageBuffer& image, int32_t level, int32_t range);
    float searchSilhouetteLine(Line& line, const ImageBuffer& image, const int32_t P0[2], const int32_t P1[2],
                               int32_t range, int32_t level);
    bool buildRimPoints();
    void projectRimConic(const CameraCalibration& camera, const Pose34& pose, const float plane[4], float conic[9]) const;
    void rimHomography(const CameraCalibration& camera, const Pose34& pose, const float plane[4], float H[9]) const;
    void rimVisibility(const CameraCalibration& camera, const Pose34& pose);
    bool searchEllipse(int32_t rim, const ImageBuffer& image, int32_t level, RimEllipse& ellipse, int32_t range);

    // For the pose refinement: count target points along line i (0 or 1)
    // with their images moved onto the found line (normalised), and the
    // line's unit image normal.
    void silhouetteConstraints(int32_t line, int32_t count, const Pose34& pose, KitVector<Point3>& targets,
                               KitVector<FloatPoint>& images, float normal[2]);
    void updateForPose(const Pose34& pose);
    void updateSilhouetteJacobians(const Pose34& pose);
    // Visible rim points with a found position: target point and pixels,
    // appended (bottom rim, then top).
    void collectRimMatches(KitVector<FeatureMatch>& out) const;

    // Tangent points: line 1 bottom, line 2 bottom, line 1 top, line 2 top.
    float tangentPoints[4][3] = {};
    Line lines[2];
    float tangentDirections[4] = {};
    float derivatives[2][9] = {};
    float jacobians[2][9] = {};
    int32_t rimPointCount = 72;
    KitVector<RimPoint> rims[2];  // bottom, top
    float rimPlanes[2][4] = {{0, 0, 1, 0}, {0, 0, 1, 0}};
    float rimConics[2][9] = {};
    RimEllipse predicted[2];
    RimEllipse trackedBottom;
    // The side for the frame (copied from the part's geometry).
    float r0 = 0, k = 0, z0 = 0, z1 = 0;
    uint8_t bothFound = 0;
    uint8_t bothFoundCopy = 0;
    float levelTimes[kLevels] = {};
    CameraCalibration camera;
    // The matched rim points handed to the pose estimation.
    KitVector<FeatureMatch> rimMatches;

    // Silhouette constraints take part in the refinement while both lines
    // were found.
    bool silhouettesActive() const { return bothFoundCopy != 0; }
};

// The tracker's silhouettes as the pose refiner asks for them.
class ConeSilhouettes final : public SilhouetteConstraintSource
{
public:
    explicit ConeSilhouettes(ConeContourTracker& tracker) : m_Tracker(tracker) {}
    bool active() const override { return m_Tracker.silhouettesActive(); }
    void constraints(int32_t line, int32_t count, const float pose[12], float (*targets)[3], float (*images)[2],
                     float normal[2]) override;
    const float* transform(int32_t line) const override { return m_Tracker.jacobians[line != 0 ? 1 : 0]; }
    void updateForPose(const float pose[12]) override;

private:
    ConeContourTracker& m_Tracker;
    KitVector<Point3> m_Targets;
    KitVector<FloatPoint> m_Images;
};
}
