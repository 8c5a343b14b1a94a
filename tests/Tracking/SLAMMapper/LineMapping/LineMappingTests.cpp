/*
 * Checks the parts that line mapping rests on one by one, with small inputs whose answers can be
 * worked out by hand: the motion score between two poses, the configuration defaults and presets,
 * the segment record with its image line and view planes, the robust line fit, and the detector's
 * length limit. No map or task is involved. The record tests follow one path: a feature in pixels
 * is made into a record in normalised coordinates, and a camera pose then turns that into planes
 * in the world.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/LineSegment.h"
#include "Tracking/SLAMMapper/Hooks/LineMappingSettings.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMMapper/LineMapping/LineSegmentDetector.h"
#include "Tracking/SLAMMapper/LineMapping/MotionScore.h"
#include "tests/support/SlamScenes.h"

using namespace VRIX;

namespace
{
// [R | t] for a rotation about the axis by the angle and a camera centre.
void PoseOf(const float axis[3], float degrees, const float centre[3], float pose[12])
{
    // The axis-angle formula, stored by rows. The axis must have unit length, or the result is not
    // a rotation; (0.48, 0.6, 0.64), used below, has squares that sum to 1.
    const float a = degrees * static_cast<float>(M_PI) / 180.0f;
    const float c = std::cos(a), s = std::sin(a), k = 1 - c;
    const float x = axis[0], y = axis[1], z = axis[2];
    const float r[9] = {c + x * x * k,     x * y * k - z * s, x * z * k + y * s, y * x * k + z * s, c + y * y * k,
                        y * z * k - x * s, z * x * k - y * s, z * y * k + x * s, c + z * z * k};
    for (int i = 0; i < 9; ++i)
        pose[i] = r[i];
    // The translation is minus the rotation times the centre, because the pose maps world to
    // camera. Without a turn, a centre of (2, 0, 0) gives (-2, 0, 0).
    for (int i = 0; i < 3; ++i)
        pose[9 + i] = -(r[3 * i] * centre[0] + r[3 * i + 1] * centre[1] + r[3 * i + 2] * centre[2]);
}

// Signed: positive on the side the normal points to. It is a true distance as long as the normal
// has unit length.
float PlaneDistance(const LinePlane& plane, const double x[3])
{
    return static_cast<float>(plane.normal[0] * x[0] + plane.normal[1] * x[1] + plane.normal[2] * x[2] + plane.offset);
}
}

TEST(MotionScore, TheEdgeScoresOfTranslationAndRotation)
{
    const float up[3] = {0, 1, 0}, origin[3] = {0, 0, 0}, twoAlongX[3] = {2, 0, 0}, sixAlongZ[3] = {0, 0, 6};
    struct Case
    {
        const char* name;
        float degrees;
        const float* centre;
        float depth;
        // The turns score their share of a full circle at either depth: 90 / 360 = 0.25 and 180 /
        // 360 = 0.5. The moves score their length over twice the depth: 2 / (2 x 1) = 1 and 6 / (2
        // x 3) = 1.
        float expected;
    } cases[] = {
        {"identical poses", 0, origin, 1, 0},
        {"a quarter turn at depth 1", 90, origin, 1, 0.25f},
        {"a quarter turn at depth 3", 90, origin, 3, 0.25f},
        {"a half turn", 180, origin, 1, 0.5f},
        {"twice the depth without a turn", 0, twoAlongX, 1, 1.0f},
        {"twice the depth of 3", 0, sixAlongZ, 3, 1.0f},
    };
    float still[12];
    PoseOf(up, 0, origin, still);
    for (const Case& c : cases)
    {
        float moved[12];
        PoseOf(up, c.degrees, c.centre, moved);
        EXPECT_NEAR(MotionScore(still, moved, c.depth), c.expected, 1e-5f) << c.name;
        // The score must not depend on which of the two poses comes first.
        EXPECT_NEAR(MotionScore(moved, still, c.depth), c.expected, 1e-5f) << c.name << " (swapped)";
    }
    // A rotation that drifted from orthonormal (rows scaled by 1 %) is made
    // orthonormal before its angle is read.
    float drifted[12];
    PoseOf(up, 90, origin, drifted);
    for (int i = 0; i < 9; ++i)
        drifted[i] *= 1.01f;
    // The tolerance is tight enough to notice a missing correction: the scaled trace is 1.01,
    // which read directly gives a cosine of 0.005 instead of 0 and a score about 0.0008 too low,
    // eight times what is allowed.
    EXPECT_NEAR(MotionScore(still, drifted, 1), 0.25f, 1e-4f);
}

TEST(LineMappingConfig, TheDefaultsLeaveLineMappingOffAndTheEnvironmentSetUpSwitchesItOn)
{
    // A fresh configuration for each case, so that no preset builds on what another one wrote.
    SLAMConfiguration defaults;
    EXPECT_EQ(defaults.lines.lineMappingEnabled, 0);
    EXPECT_EQ(defaults.lines.frameSelectionEnabled, 0);
    EXPECT_FLOAT_EQ(defaults.lines.singleKeyframeThreshold, 1e-6f);
    EXPECT_FLOAT_EQ(defaults.lines.maxPlaneCosine, 0.99862963f);
    SLAMConfiguration environment;
    environment.applyReconstructionFromEnvironmentPreset();
    const LineMappingConfig& lines = environment.lines;
    EXPECT_EQ(lines.lineMappingEnabled, 1);
    EXPECT_EQ(lines.frameSelectionEnabled, 1);
    EXPECT_EQ(lines.matchAllKeyframes, 1);
    EXPECT_EQ(lines.refineWithViews, 1);
    EXPECT_FLOAT_EQ(lines.singleKeyframeThreshold, 0.003f);
    EXPECT_FLOAT_EQ(lines.maxPlaneCosine, 0.9998477f);
    // What the profile leaves: the builder's tolerances and the detector's.
    EXPECT_EQ(lines.mergeDuplicates, 0);
    EXPECT_FLOAT_EQ(lines.pixelTolerance, 2.5f);
    EXPECT_EQ(lines.gradientThreshold, 10);
    EXPECT_EQ(lines.simpleGradient, 1);
    EXPECT_EQ(lines.maxSegments, 100u);
    // The other set-ups leave the block alone.
    SLAMConfiguration other;
    other.applyNamedGroupPreset();
    EXPECT_EQ(other.lines.lineMappingEnabled, 0);
}

TEST(LineSegmentRecord, TheImageLineFollowsTheSegmentsDirectionAndStaysFiniteThroughThePrincipalPoint)
{
    const CameraCalibration camera = orvex::test::SlamCamera(false);
    struct Case
    {
        const char* name;
        float start[2], end[2], third[2];
        bool throughCentre;
        float normal[2];
        // The third vector in each row points to the brighter side. Turning it round flips this
        // sign and leaves the normal as it is, since the normal follows the order of the
        // endpoints.
        float coefficientSign;  // the sign of the non-zero coefficient
    } cases[] = {
        // x = 0.2: the normal (y0 - y1, x1 - x0) points to -x.
        {"vertical, brighter to +x", {420, 240}, {420, 340}, {1, 0}, false, {-1, 0}, 1},
        {"vertical, brighter to -x", {420, 240}, {420, 340}, {-1, 0}, false, {-1, 0}, -1},
        {"horizontal through the principal point", {220, 240}, {420, 240}, {0, 1}, true, {0, 1}, 1},
        {"the same, flipped", {220, 240}, {420, 240}, {0, -1}, true, {0, 1}, -1},
    };
    for (const Case& c : cases)
    {
        SmartPtr<LineSegmentFeature> segment(new LineSegmentFeature(c.start, c.end, c.third));
        // A new record for each case, so nothing carries over from the one before.
        LineSegment record;
        ASSERT_TRUE(record.make(segment.get(), camera)) << c.name;
        EXPECT_EQ(record.status, LineSegment::kStatusReleased) << c.name;
        EXPECT_FLOAT_EQ(record.lineNormal[0], c.normal[0]) << c.name;
        EXPECT_FLOAT_EQ(record.lineNormal[1], c.normal[1]) << c.name;
        EXPECT_TRUE(std::isfinite(record.lineOffset)) << c.name;
        // Both endpoints must satisfy the line equation in normalised coordinates. For the
        // vertical case x is (420 - 320) / 500 = 0.2.
        EXPECT_NEAR(record.lineNormal[0] * record.x0 + record.lineNormal[1] * record.y0 + record.lineOffset, 0, 1e-6f);
        EXPECT_NEAR(record.lineNormal[0] * record.x1 + record.lineNormal[1] * record.y1 + record.lineOffset, 0, 1e-6f);
        // Picks the axis on which the normal is not zero; the coefficient on the other axis must
        // be exactly zero.
        const int along = c.normal[0] != 0 ? 0 : 1;
        EXPECT_EQ(record.lineCoeffs[1 - along], 0.0f) << c.name;
        // Reads the sign bit so that an infinite coefficient is judged like a finite one.
        EXPECT_EQ(std::signbit(record.lineCoeffs[along]), c.coefficientSign < 0) << c.name;
        // The coefficients are scaled to make |a x + b y| equal 1 on the line. At x = 0.2 that
        // takes a magnitude of 5; a line through the principal point has x and y on it that sum to
        // 0, and no finite scale will do.
        if (c.throughCentre)
            EXPECT_TRUE(std::isinf(record.lineCoeffs[along])) << c.name;
        else  // |a x + b y| = 1 on the line
            EXPECT_NEAR(std::fabs(record.lineCoeffs[0] * record.x0 + record.lineCoeffs[1] * record.y0), 1, 1e-5f);
        // Its planes stay finite even when the coefficients are not.
        KeyframePose pose;
        ASSERT_TRUE(record.setCameraPose(pose, KeyframeHandle())) << c.name;
        EXPECT_TRUE(std::isfinite(record.plane.offset) && std::isfinite(record.startPlane.normal[0]));
    }
}

TEST(LineSegmentRecord, TheViewPlanesHoldTheCentreAndTheRaysAndFaceTheSegment)
{
    // A camera with distortion, unlike the test above, so the record has to undistort its
    // endpoints before it builds planes.
    const CameraCalibration camera = orvex::test::SlamCamera(true);
    const float axis[3] = {0.48f, 0.6f, 0.64f}, centre[3] = {0.5f, -1.0f, 2.0f};
    float matrix[12];
    PoseOf(axis, 35, centre, matrix);
    KeyframePose pose;
    pose.setFromMatrix(matrix);
    const float start[2] = {100, 80}, end[2] = {500, 300}, third[2] = {0.5f, -0.8f};
    SmartPtr<LineSegmentFeature> segment(new LineSegmentFeature(start, end, third));
    LineSegment record;
    ASSERT_TRUE(record.make(segment.get(), camera));
    // Undistorted: the endpoints are not the plain pinhole ones.
    EXPECT_GT(std::fabs(record.x0 - (start[0] - 320) / 500), 1e-3f);
    ASSERT_TRUE(record.setCameraPose(pose, KeyframeHandle{3, 7}));
    EXPECT_EQ(record.keyframe.slot, 3);
    // Points along each endpoint ray, in the world.
    double onStart[3], onEnd[3];
    const float* rt = pose.rotationTransposed;
    for (int i = 0; i < 3; ++i)
    {
        // The ray (x, y, 1) is turned into the world by the transposed rotation and followed from
        // the centre. The depths 2 and 3 differ on purpose of nothing but position: a plane
        // through the centre and the ray holds every point of it.
        onStart[i] = centre[i] + 2.0 * (rt[3 * i] * record.x0 + rt[3 * i + 1] * record.y0 + rt[3 * i + 2]);
        onEnd[i] = centre[i] + 3.0 * (rt[3 * i] * record.x1 + rt[3 * i + 1] * record.y1 + rt[3 * i + 2]);
    }
    const double c[3] = {centre[0], centre[1], centre[2]};
    for (const LinePlane* plane : {&record.plane, &record.startPlane, &record.endPlane})
    {
        // All three planes pass through the camera centre, and their normals have unit length,
        // which makes the distances measured below real ones.
        EXPECT_NEAR(PlaneDistance(*plane, c), 0, 1e-5f);
        EXPECT_NEAR(std::hypot(plane->normal[0], plane->normal[1], plane->normal[2]), 1, 1e-5f);
    }
    EXPECT_NEAR(PlaneDistance(record.plane, onStart), 0, 1e-5f);
    EXPECT_NEAR(PlaneDistance(record.plane, onEnd), 0, 1e-5f);
    EXPECT_NEAR(PlaneDistance(record.startPlane, onStart), 0, 1e-5f);
    EXPECT_NEAR(PlaneDistance(record.endPlane, onEnd), 0, 1e-5f);
    // Each endpoint plane has the other endpoint on its inner side, and
    // stands perpendicular to the segment's plane.
    EXPECT_GT(PlaneDistance(record.startPlane, onEnd), 0.1f);
    EXPECT_GT(PlaneDistance(record.endPlane, onStart), 0.1f);
    // Both endpoint planes have normals at right angles to the segment plane's normal, so the dot
    // products vanish.
    const float* n = record.plane.normal;
    for (const LinePlane* plane : {&record.startPlane, &record.endPlane})
        EXPECT_NEAR(n[0] * plane->normal[0] + n[1] * plane->normal[1] + n[2] * plane->normal[2], 0, 1e-5f);
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(record.centre[i], centre[i]);
}

TEST(LineSegmentRecord, DegenerateSegmentsHaveNoLengthAndNoLine)
{
    // The second point is 0.0005 pixels from the first, near enough to count as no length; the
    // third is 4.5 pixels away, to show how the pixel count is rounded.
    const float a[2] = {100, 100}, near[2] = {100.0005f, 100}, far[2] = {104.5f, 100}, third[2] = {0, 1};
    SmartPtr<LineSegmentFeature> tiny(new LineSegmentFeature(a, near, third));
    EXPECT_EQ(tiny->length, 0.0f);
    EXPECT_TRUE(tiny->pixels.empty());
    EXPECT_GT(tiny->direction[0], 0.0f);  // the raw difference
    SmartPtr<LineSegmentFeature> point(new LineSegmentFeature(a, a, third));
    LineSegment record;
    // Without a direction there is no image line to make. The record refuses and keeps no feature,
    // so a failed call does not leave it half filled.
    EXPECT_FALSE(record.make(point.get(), orvex::test::SlamCamera(false)));
    EXPECT_FALSE(record.feature);
    // The detector's segments have one entry per whole pixel of length; a
    // stored map's none, however long.
    const float origin[3] = {0, 0, 0};
    // The longer constructor is the one that makes room for pixels: a length of 4.5 gives 4
    // entries.
    SmartPtr<LineSegmentFeature> short4(new LineSegmentFeature(a, far, third, origin, 0, 0, 1, 1));
    EXPECT_FLOAT_EQ(short4->length, 4.5f);
    EXPECT_EQ(short4->pixels.size(), 4u);
    const float distant[2] = {60000, 100};
    SmartPtr<LineSegmentFeature> stored(new LineSegmentFeature(a, distant, third));
    EXPECT_GT(stored->length, 59000.0f);
    EXPECT_TRUE(stored->pixels.empty());
    // A coordinate that is not a number must end as length 0; a plain comparison against a minimum
    // would be false for it.
    const float bad[2] = {NAN, 3};
    SmartPtr<LineSegmentFeature> broken(new LineSegmentFeature(a, bad, third));
    EXPECT_EQ(broken->length, 0.0f);
    EXPECT_FALSE(record.make(broken.get(), orvex::test::SlamCamera(false)));
}

TEST(RobustLineFit, AnExactLineIsAcceptedAndOutliersLoseTheirWeight)
{
    const float reference[2] = {0, 1};
    float line[3] = {0, 0, 0};
    // A perfectly straight row of pixels: error 0, not a failed fit.
    LinePoint row[20];
    for (int k = 0; k < 20; ++k)
        row[k] = LinePoint{k, 7};
    // Zero is a valid error here, so a failed fit has to be told apart by its own constant and not
    // by testing for zero.
    EXPECT_EQ(RobustLineFit(row, 20, reference, 2, line), 0.0f);
    EXPECT_NEAR(std::fabs(line[1]), 1, 1e-6f);
    // The quotient is compared because the fit may return the line with either sign: y - 7 = 0 and
    // -y + 7 = 0 are the same line.
    EXPECT_NEAR(line[2] / line[1], -7, 1e-5f);
    // Fewer than five points: failed, the line as it was.
    float untouched[3] = {9, 9, 9};
    EXPECT_EQ(RobustLineFit(row, 4, reference, 2, untouched), kRobustFitFailed);
    EXPECT_EQ(untouched[0], 9.0f);
    // A staircase one pixel thick with one wild point: the wild point gets
    // no weight, so the error is the staircase's, well under a pixel.
    LinePoint stairs[31];
    for (int k = 0; k < 30; ++k)
        stairs[k] = LinePoint{k, k / 3};
    // The staircase is at 5 where x is 15, so this point lies 35 pixels above it.
    stairs[30] = LinePoint{15, 40};
    const float slanted[2] = {-0.3f, 0.95f};
    const float error = RobustLineFit(stairs, 31, slanted, 2, line);
    EXPECT_LT(error, 0.5f);
    // For a x + b y + c = 0 the slope's size is |a / b|, which again does not depend on the sign
    // of the returned line.
    EXPECT_NEAR(std::fabs(line[0] / line[1]), 1.0f / 3, 0.02f);
}

TEST(LineSegmentDetector, TheShortestSegmentIsTheLeastLength)
{
    // The detector runs with the default configuration; the cases below lie just on either side of
    // the 10 pixel limit.
    LineSegmentDetector detector(64, 64, LineMappingConfig(), false);
    // Endpoints from the seed's and the last pixel's centres: 11 pixels in
    // a row span 10, 8 on the diagonal 7 x sqrt 2 = 9.9.
    struct Case
    {
        int32_t pixels, dx, dy;
        bool kept;
    } cases[] = {{11, 1, 0, true}, {10, 1, 0, false}, {8, 1, 1, false}, {9, 1, 1, true}};
    for (const Case& c : cases)
    {
        LineSegment2D candidate;
        // The gradient is a unit vector at right angles to the run of pixels: (0, 1) for a row,
        // (-0.707, 0.707) for the diagonal step (1, 1).
        const float g = c.dy == 0 ? 0.0f : -0.70710678f, h = c.dy == 0 ? 1.0f : 0.70710678f;
        for (int32_t k = 0; k < c.pixels; ++k)
            candidate.addPixel(10 + k * c.dx, 20 + k * c.dy, 50, g, h);
        // Nine diagonal pixels span 8 x sqrt 2 = 11.3 and are kept, while ten in a row span 9 and
        // are not: the length decides, not the number of pixels.
        EXPECT_EQ(detector.validateCandidate(candidate, nullptr), c.kept) << c.pixels << " pixels";
        if (c.kept)
        {
            EXPECT_GE(candidate.length, 10.0f);
        }
        else
        {
            EXPECT_LT(candidate.length, 10.0f);
        }
    }
}
