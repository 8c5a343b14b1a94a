// The contours of a cylinder side: silhouette lines searched down the
// pyramid of a rendered cylinder, the rim ellipse and its matched points,
// and their parts (line contrast, clipping, conics as ellipses), with the
// answers for a camera inside the surface, missing rims and bad conics.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Tracking/NaturalFeatureTracker/ConeContourTracker.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "tests/support/CylinderScenes.h"
#include "tests/support/WarpedFrames.h"

namespace VRIX::NaturalFeatures
{
namespace
{
using orvex::test::CylinderViewPose;

Pose34 AsPose(const orvex::test::WarpPose& pose)
{
    Pose34 out;
    std::copy(pose.m, pose.m + 12, out.m);
    return out;
}

// The 640 x 480 camera's level cameras, a rendered cylinder (radius 1,
// height 2) and its three-level pyramid.
struct ContourScene
{
    orvex::test::CylinderScene cylinder;
    orvex::test::WarpCamera warp;
    CameraCalibration calibration;
    std::unique_ptr<EdgelTracker> levels = std::make_unique<EdgelTracker>();
    orvex::test::WarpPyramid pyramid;
    FramePyramid frame;
    ConeContourTracker tracker;

    ContourScene()
    {
        warp.fill(calibration);
        levels->setCalibration(calibration);
        cylinder.drawTexture(5);
        tracker.camera = calibration;
        tracker.r0 = cylinder.r0;
        tracker.k = (cylinder.r1 - cylinder.r0) / cylinder.h;
        tracker.z1 = cylinder.h;
    }
    void render(const orvex::test::WarpPose& pose)
    {
        orvex::test::MakePyramid(cylinder.render(pose, warp), 3, pyramid);
        frame.levelCount = pyramid.count;
        for (int32_t l = 0; l < pyramid.count; ++l)
            frame.levels[l] = pyramid.pointers[l];
    }
    // Distance of a level-0 pixel from the true silhouette line i.
    float distanceToSilhouette(const orvex::test::WarpPose& truth, int32_t line, float x, float y)
    {
        ConeContourTracker exact = tracker;
        float c[3];
        for (int j = 0; j < 3; ++j)
            c[j] = -(truth.m[j] * truth.m[9] + truth.m[3 + j] * truth.m[10] + truth.m[6 + j] * truth.m[11]);
        EXPECT_TRUE(exact.tangentLines(c));
        float p[2][2];
        for (int end = 0; end < 2; ++end)
        {
            const float* P = exact.tangentPoints[2 * end + line];
            float X[3];
            for (int r = 0; r < 3; ++r)
                X[r] = truth.m[3 * r] * P[0] + truth.m[3 * r + 1] * P[1] + truth.m[3 * r + 2] * P[2] + truth.m[9 + r];
            p[end][0] = warp.fx * X[0] / X[2] + warp.cx;
            p[end][1] = warp.fy * X[1] / X[2] + warp.cy;
        }
        const float dx = p[1][0] - p[0][0], dy = p[1][1] - p[0][1];
        return std::fabs((x - p[0][0]) * dy - (y - p[0][1]) * dx) / std::sqrt(dx * dx + dy * dy);
    }
};

TEST(ConeContours, SilhouettesOfARenderedCylinderAreFoundFromAnOffPrediction)
{
    ContourScene scene;
    const orvex::test::WarpPose truth = CylinderViewPose(30.0f, 12.0f, 6.0f, 2.0f);
    scene.render(truth);
    // Predicted a little to the side and closer: the lines some pixels off.
    orvex::test::WarpPose predicted = truth;
    predicted.m[9] += 0.06f;
    predicted.m[11] -= 0.2f;
    ASSERT_TRUE(scene.tracker.trackSilhouettes(scene.levels->levelCameras, AsPose(predicted), scene.frame));
    EXPECT_EQ(scene.tracker.bothFound, 1);
    EXPECT_EQ(scene.tracker.bothFoundCopy, 1);
    for (int32_t i = 0; i < 2; ++i)
    {
        const ConeContourTracker::Line& line = scene.tracker.lines[i];
        for (int32_t level = 0; level < 3; ++level)
            EXPECT_EQ(line.foundAt[level], 1) << i << " " << level;
        // Two level-2 samples from the top end to the bottom end.
        ASSERT_EQ(line.samples.size(), 2u);
        EXPECT_LT(line.samples[0].image[1], line.samples[1].image[1]);
        // The predicted line was off by more than the found one.
        float before = 0.0f;
        for (const SilhouetteSample& s : line.samples)
            before = std::fmax(before, scene.distanceToSilhouette(truth, i, 4.0f * s.image[0] + 1.5f, 4.0f * s.image[1] + 1.5f));
        EXPECT_GT(before, 3.0f) << i;
        for (int end = 0; end < 2; ++end)
            EXPECT_LT(scene.distanceToSilhouette(truth, i, static_cast<float>(line.found[end][0]),
                                                 static_cast<float>(line.found[end][1])),
                      2.5f)
                << i << " " << end;
        // The equation holds for both found ends.
        for (int end = 0; end < 2; ++end)
            EXPECT_EQ(line.equation[0] * line.found[end][0] + line.equation[1] * line.found[end][1] + line.equation[2],
                      0.0f);
        EXPECT_EQ(line.pairsTried, 36);
        EXPECT_GT(line.histogram[0][line.peakBin[0]], 0);
    }
    // A second frame compares contrast histograms with the first one's and
    // still finds both lines.
    ASSERT_TRUE(scene.tracker.trackSilhouettes(scene.levels->levelCameras, AsPose(predicted), scene.frame));
    EXPECT_EQ(scene.tracker.bothFound, 1);
}

TEST(ConeContours, LevelSearchesTryTheirPairs)
{
    ContourScene scene;
    scene.render(CylinderViewPose(0.0f, 10.0f, 6.0f, 2.0f));
    ConeContourTracker::Line& line = scene.tracker.lines[0];
    const int32_t P0[2] = {60, 20}, P1[2] = {62, 90};
    struct Case
    {
        int32_t level, range, pairs;
    };
    for (const Case c : {Case{2, 2, 25}, Case{1, 5, 36}, Case{0, 5, 36}})
    {
        scene.tracker.searchSilhouetteLine(line, scene.frame.level(c.level), P0, P1, c.range, c.level);
        EXPECT_EQ(line.pairsTried, c.pairs) << c.level;
    }
}

// Refusals leave what earlier runs found: a camera inside the surface or on
// its axis, too few pyramid levels.
TEST(ConeContours, RefusedSilhouetteRunsKeepEarlierFlags)
{
    ContourScene scene;
    const orvex::test::WarpPose truth = CylinderViewPose(0.0f, 10.0f, 6.0f, 2.0f);
    scene.render(truth);
    ASSERT_TRUE(scene.tracker.trackSilhouettes(scene.levels->levelCameras, AsPose(truth), scene.frame));
    ASSERT_EQ(scene.tracker.bothFound, 1);
    const int32_t found = scene.tracker.lines[1].found[0][0];
    const orvex::test::WarpPose refused[] = {
        orvex::test::LookAtPose({0.3f, 0.2f, 1.0f}, {3, 0.2f, 1.0f}, {0, 0, 1}),
        orvex::test::LookAtPose({0, 0, 8}, {0, 0, 0}, {0, 1, 0}),
    };
    for (const orvex::test::WarpPose& pose : refused)
    {
        EXPECT_FALSE(scene.tracker.trackSilhouettes(scene.levels->levelCameras, AsPose(pose), scene.frame));
        EXPECT_EQ(scene.tracker.bothFound, 1);
        EXPECT_EQ(scene.tracker.lines[1].foundAt[0], 1);
        EXPECT_EQ(scene.tracker.lines[1].found[0][0], found);
    }
    FramePyramid two = scene.frame;
    two.levelCount = 2;
    EXPECT_FALSE(scene.tracker.trackSilhouettes(scene.levels->levelCameras, AsPose(truth), two));
}

TEST(ConeContours, SamplesCoverOnlyTheVisiblePartOfALine)
{
    ContourScene scene;
    const CameraCalibration& level2 = *scene.levels->levelCameras[2];
    Pose34 identity = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}};
    // A line leaving the level-2 image (160 x 120) at its bottom end.
    const float top[3] = {0.0f, 0.0f, 5.0f}, bottom[3] = {0.0f, 3.0f, 5.0f};
    for (int i = 0; i < 2; ++i)
    {
        std::copy(bottom, bottom + 3, scene.tracker.tangentPoints[i]);
        std::copy(top, top + 3, scene.tracker.tangentPoints[2 + i]);
    }
    scene.tracker.sampleSilhouettes(level2, identity, 160, 120, 2);
    ASSERT_EQ(scene.tracker.lines[0].samples.size(), 2u);
    const SilhouetteSample& last = scene.tracker.lines[0].samples[1];
    EXPECT_NEAR(last.image[1], 120.0f, 1e-3f);
    // Its target point is the line's point seen there.
    const float depth = last.target[2];
    EXPECT_NEAR(level2.focalY * last.target[1] / depth + level2.principalY, 120.0f, 0.05f);
    EXPECT_NEAR(last.target[0], 0.0f, 1e-5f);
    // Both ends on one viewing ray: a collapsed silhouette has no samples.
    const float far[3] = {0.0f, 0.0f, 10.0f};
    std::copy(far, far + 3, scene.tracker.tangentPoints[0]);
    scene.tracker.sampleSilhouettes(level2, identity, 160, 120, 2);
    EXPECT_TRUE(scene.tracker.lines[0].samples.empty());
    EXPECT_EQ(scene.tracker.lines[1].samples.size(), 2u);
}

TEST(ConeContours, ClippingAgainstTheImage)
{
    struct Case
    {
        const char* name;
        FloatPoint p, q;
        bool kept;
        FloatPoint p2, q2;
    };
    const Case cases[] = {
        {"inside", {10, 10}, {50, 60}, true, {10, 10}, {50, 60}},
        {"leaves at the bottom", {20, 100}, {20, 140}, true, {20, 100}, {20, 120}},
        {"enters from the left", {-40, 30}, {40, 30}, true, {0, 30}, {40, 30}},
        {"outside", {-40, -5}, {-10, -30}, false, {}, {}},
        {"a point inside", {30, 30}, {30, 30}, false, {}, {}},
    };
    for (const Case& c : cases)
    {
        FloatPoint p = c.p, q = c.q;
        float s0 = -1, s1 = -1;
        ASSERT_EQ(clipSegmentToRect(0, 160, 0, 120, p, q, s0, s1), c.kept) << c.name;
        if (!c.kept)
            continue;
        EXPECT_NEAR(p.x, c.p2.x, 1e-4f) << c.name;
        EXPECT_NEAR(p.y, c.p2.y, 1e-4f) << c.name;
        EXPECT_NEAR(q.x, c.q2.x, 1e-4f) << c.name;
        EXPECT_NEAR(q.y, c.q2.y, 1e-4f) << c.name;
        EXPECT_LE(0.0f, s0);
        EXPECT_LE(s1, 1.0f);
    }
}

// Steps across a vertical edge at x = 20 (dark left): steep lines take
// I(x - 1) - I(x + 1) row by row; long lines at level 0 and 1 stride.
TEST(ConeContours, LineContrastStepsAndStride)
{
    const int32_t w = 64, h = 200;
    std::vector<uint8_t> image(static_cast<size_t>(w * h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            image[static_cast<size_t>(y * w + x)] = x < 20 ? 50 : (y < 100 ? 60 : 200);
    KitVector<int32_t> values;
    float share = 0;
    const int32_t a[2] = {20, 10}, b[2] = {20, 190};
    // Level 2: every row; the lower half steps by -150, the upper by -10.
    ASSERT_TRUE(sampleLineContrast(image.data(), w, h, w, b, a, 2, values, share));
    ASSERT_EQ(values.size(), 180u);
    EXPECT_EQ(values[0], -10);
    EXPECT_EQ(values[179], -150);
    EXPECT_NEAR(share, 90.0f / 180.0f, 1e-6f);
    // Level 0: every sixth row (180 / 30).
    ASSERT_TRUE(sampleLineContrast(image.data(), w, h, w, a, b, 0, values, share));
    EXPECT_EQ(values.size(), 30u);
    // A line along the image's top row has nothing to difference.
    const int32_t c[2] = {5, 0}, d[2] = {50, 0};
    EXPECT_FALSE(sampleLineContrast(image.data(), w, h, w, c, d, 2, values, share));
    EXPECT_TRUE(values.empty());
}

TEST(ConeContours, ConicsAsEllipses)
{
    // An ellipse of semi-axes 3 and 1 at (5, -2), turned by 0.5 rad.
    const float a = 3, b = 1, x0 = 5, y0 = -2, t = 0.5f;
    const float c = std::cos(t), s = std::sin(t);
    const float A = c * c / (a * a) + s * s / (b * b), C = s * s / (a * a) + c * c / (b * b);
    const float B = c * s * (1 / (a * a) - 1 / (b * b));
    const float D = -(A * x0 + B * y0), E = -(B * x0 + C * y0);
    const float F = A * x0 * x0 + 2 * B * x0 * y0 + C * y0 * y0 - 1;
    const float turned[9] = {A, B, D, B, C, E, D, E, F};
    // Points of the ellipse lie on the conic.
    auto onConic = [&](const RimEllipse& e) {
        for (int d = 0; d < 360; d += 30)
        {
            const float th = static_cast<float>(d) * 0.017453293f;
            const float u = e.first * std::cos(th), v = e.second * std::sin(th);
            const float x = e.x + u * std::cos(e.angle) - v * std::sin(e.angle);
            const float y = e.y + u * std::sin(e.angle) + v * std::cos(e.angle);
            EXPECT_NEAR(A * x * x + 2 * B * x * y + C * y * y + 2 * D * x + 2 * E * y + F, 0.0f, 2e-3f) << d;
        }
    };
    RimEllipse e;
    ASSERT_TRUE(conicToEllipse(turned, e));
    EXPECT_NEAR(e.first, 1.0f, 1e-4f);  // along the angle: the larger eigenvalue's axis
    EXPECT_NEAR(e.second, 3.0f, 1e-4f);
    EXPECT_NEAR(e.x, 5.0f, 1e-4f);
    EXPECT_NEAR(e.y, -2.0f, 1e-4f);
    onConic(e);
    // The same conic scaled by -2 is the same ellipse.
    float negated[9];
    for (int i = 0; i < 9; ++i)
        negated[i] = -2.0f * turned[i];
    RimEllipse f;
    ASSERT_TRUE(conicToEllipse(negated, f));
    onConic(f);

    // Refused, the ellipse unchanged: a degenerate conic (A C - B^2 <= 0)
    // and an imaginary one (x^2 + y^2 = -4: q of the wrong sign).
    const float degenerate[9] = {1, 2, 0, 2, 1, 0, 0, 0, -1};
    const float imaginary[9] = {1, 0, 0, 0, 1, 0, 0, 0, 4};
    for (const float* conic : {degenerate, imaginary})
    {
        RimEllipse kept = e;
        EXPECT_FALSE(conicToEllipse(conic, kept));
        EXPECT_EQ(kept.first, e.first);
        EXPECT_EQ(kept.x, e.x);
    }
}

TEST(ConeContours, TheBottomRimIsMatchedOnARenderedCylinder)
{
    ContourScene scene;
    // From above, turned about the optical axis so the rim ellipses lean.
    orvex::test::WarpPose truth = orvex::test::LookAtPose({4.5f, 2.0f, 4.0f}, {0, 0, 0.8f}, {0.3f, 0, 1});
    scene.render(truth);
    orvex::test::WarpPose predicted = orvex::test::LookAtPose({4.6f, 2.1f, 3.9f}, {0.05f, 0, 0.8f}, {0.3f, 0, 1});
    ASSERT_TRUE(scene.tracker.trackRims(scene.levels->levelCameras, AsPose(predicted), scene.frame));
    EXPECT_EQ(scene.tracker.rims[0].size(), 72u);
    EXPECT_EQ(scene.tracker.rims[1].size(), 72u);
    int32_t matched = 0, visible = 0;
    for (const RimPoint& point : scene.tracker.rims[0])
    {
        visible += point.visible;
        if (point.found.empty())
            continue;
        ++matched;
        float X[3];
        for (int r = 0; r < 3; ++r)
            X[r] = truth.m[3 * r] * point.position[0] + truth.m[3 * r + 1] * point.position[1] +
                   truth.m[3 * r + 2] * point.position[2] + truth.m[9 + r];
        EXPECT_NEAR(point.found[0].x, scene.warp.fx * X[0] / X[2] + scene.warp.cx, 2.5f);
        EXPECT_NEAR(point.found[0].y, scene.warp.fy * X[1] / X[2] + scene.warp.cy, 2.5f);
    }
    EXPECT_GT(visible, 25);
    EXPECT_GT(matched, visible / 2);
    KitVector<FeatureMatch> matches;
    scene.tracker.collectRimMatches(matches);
    EXPECT_EQ(matches.size(), static_cast<uint64_t>(matched));
}

TEST(ConeContours, MissingRimsAndAKeptPrediction)
{
    ContourScene scene;
    const orvex::test::WarpPose pose = CylinderViewPose(0.0f, 30.0f, 6.0f, 2.0f);
    scene.render(pose);
    // A cone standing on its apex: no bottom rim points.
    scene.tracker.r0 = 0.0f;
    scene.tracker.k = 0.5f;
    ASSERT_TRUE(scene.tracker.trackRims(scene.levels->levelCameras, AsPose(pose), scene.frame));
    EXPECT_TRUE(scene.tracker.rims[0].empty());
    EXPECT_EQ(scene.tracker.rims[1].size(), 72u);
    // Neither rim: refused.
    scene.tracker.k = 0.0f;
    EXPECT_FALSE(scene.tracker.trackRims(scene.levels->levelCameras, AsPose(pose), scene.frame));
    // A rim plane through the camera projects to a degenerate conic: the
    // rim's previous prediction stays.
    scene.tracker.r0 = 1.0f;
    ASSERT_TRUE(scene.tracker.trackRims(scene.levels->levelCameras, AsPose(pose), scene.frame));
    const RimEllipse before = scene.tracker.predicted[1];
    EXPECT_GT(before.first, 0.0f);
    const orvex::test::WarpPose level = orvex::test::LookAtPose({6, 0, 2}, {0, 0, 1}, {0, 0, 1});
    scene.tracker.trackRims(scene.levels->levelCameras, AsPose(level), scene.frame);
    EXPECT_EQ(scene.tracker.predicted[1].first, before.first);
    EXPECT_EQ(scene.tracker.predicted[1].x, before.x);
}
// ---- what the pose refinement takes

// The silhouette point's camera coordinates move with the translation by
// M = I + R D (-R^T): checked against finite differences, where D is the
// derivative of the tangent point with respect to the camera centre.
TEST(ConeContours, SilhouetteJacobiansMatchFiniteDifferences)
{
    ConeContourTracker tracker;
    tracker.r0 = 1.0f;
    tracker.k = 0.0f;
    tracker.z1 = 2.0f;
    const orvex::test::WarpPose view = orvex::test::LookAtPose({4.0f, 1.5f, 2.5f}, {0, 0, 1}, {0, 0, 1});
    const Pose34 pose = AsPose(view);
    tracker.updateForPose(pose);
    // Camera coordinates of tangent point p (line i's bottom: p = i) when t
    // is moved by h along axis a.
    auto moved = [&](int32_t p, int32_t axis, float h, float out[3]) {
        Pose34 shifted = pose;
        shifted.m[9 + axis] += h;
        ConeContourTracker copy = tracker;
        float c[3];
        for (int j = 0; j < 3; ++j)
            c[j] = -(shifted.m[j] * shifted.m[9] + shifted.m[3 + j] * shifted.m[10] + shifted.m[6 + j] * shifted.m[11]);
        ASSERT_TRUE(copy.tangentLines(c));
        const float* P = copy.tangentPoints[p];
        for (int r = 0; r < 3; ++r)
            out[r] = shifted.m[3 * r] * P[0] + shifted.m[3 * r + 1] * P[1] + shifted.m[3 * r + 2] * P[2] + shifted.m[9 + r];
    };
    for (int32_t line = 0; line < 2; ++line)
        for (int32_t axis = 0; axis < 3; ++axis)
        {
            float plus[3], minus[3];
            moved(line, axis, 1e-3f, plus);
            moved(line, axis, -1e-3f, minus);
            for (int r = 0; r < 3; ++r)
                EXPECT_NEAR((plus[r] - minus[r]) / 2e-3f, tracker.jacobians[line][3 * r + axis], 2e-2f)
                    << line << " " << axis << " " << r;
        }
}

TEST(ConeContours, SilhouetteConstraintsLieOnTheFoundLine)
{
    ContourScene scene;
    ConeContourTracker& tracker = scene.tracker;
    const orvex::test::WarpPose view = CylinderViewPose(10.0f, 10.0f, 6.0f, 2.0f);
    const Pose34 pose = AsPose(view);
    tracker.updateForPose(pose);
    // The found line of line 1 lies 3 pixels beside the predicted one.
    float p[2][2];
    for (int end = 0; end < 2; ++end)
    {
        const float* P = tracker.tangentPoints[2 * end];
        float X[3];
        for (int r = 0; r < 3; ++r)
            X[r] = pose.m[3 * r] * P[0] + pose.m[3 * r + 1] * P[1] + pose.m[3 * r + 2] * P[2] + pose.m[9 + r];
        p[end][0] = scene.warp.fx * X[0] / X[2] + scene.warp.cx;
        p[end][1] = scene.warp.fy * X[1] / X[2] + scene.warp.cy;
    }
    const float d[2] = {p[0][0] - p[1][0], p[0][1] - p[1][1]};
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1]);
    const float n[2] = {d[1] / length, -d[0] / length};
    ConeContourTracker::Line& line = tracker.lines[0];
    for (int end = 0; end < 2; ++end)
    {
        line.found[end][0] = static_cast<int32_t>(std::lround(p[end][0] + 3.0f * n[0]));
        line.found[end][1] = static_cast<int32_t>(std::lround(p[end][1] + 3.0f * n[1]));
    }
    KitVector<Point3> targets;
    KitVector<FloatPoint> images;
    float normal[2];
    tracker.silhouetteConstraints(0, 5, pose, targets, images, normal);
    ASSERT_EQ(targets.size(), 5u);
    ASSERT_EQ(images.size(), 5u);
    EXPECT_NEAR(normal[0], n[0], 1e-5f);
    EXPECT_NEAR(normal[1], n[1], 1e-5f);
    for (uint64_t j = 0; j < 5; ++j)
    {
        // Evenly from the bottom point towards the top one (the top excluded).
        EXPECT_NEAR(targets[j].z, 0.4f * static_cast<float>(j), 1e-5f);
        const float x = images[j].x * scene.warp.fx + scene.warp.cx, y = images[j].y * scene.warp.fy + scene.warp.cy;
        // On the found line: about 3 pixels (rounding of the found ends) off
        // the predicted one, and on the line through the reference end.
        const float off = (x - p[0][0]) * n[0] + (y - p[0][1]) * n[1];
        EXPECT_NEAR(off, 3.0f, 0.75f) << j;
        const float fromRef = (x - line.found[0][0]) * n[0] + (y - line.found[0][1]) * n[1];
        EXPECT_NEAR(fromRef, 0.0f, 1e-3f) << j;
    }
    // Line 2's normal turns the other way round its own direction.
    targets.clear();
    images.clear();
    tracker.silhouetteConstraints(1, 0, pose, targets, images, normal);
    EXPECT_TRUE(targets.empty());
    EXPECT_NEAR(normal[0] * normal[0] + normal[1] * normal[1], 1.0f, 1e-5f);
}

// Refinement with the silhouettes of a rendered cylinder: a few side points
// seen 2 pixels off put the points-only pose beside the outline; the ten
// silhouette edges pull the outline back onto the found lines.
struct SilhouetteRefinement
{
    ContourScene scene;
    orvex::test::WarpPose truth = CylinderViewPose(30.0f, 12.0f, 6.0f, 2.0f);
    std::vector<PoseCorrespondence> points;

    SilhouetteRefinement()
    {
        scene.render(truth);
        EXPECT_TRUE(scene.tracker.trackSilhouettes(scene.levels->levelCameras, AsPose(truth), scene.frame));
        EXPECT_TRUE(scene.tracker.silhouettesActive());
        // Side points facing the camera (azimuth 30 degrees), biased.
        for (int32_t a = 0; a < 4; ++a)
            for (int32_t z = 0; z < 2; ++z)
            {
                const float azimuth = (10.0f + 13.0f * static_cast<float>(a)) * 0.017453293f;
                PoseCorrespondence c{};
                c.point[0] = std::cos(azimuth), c.point[1] = std::sin(azimuth), c.point[2] = 0.5f + static_cast<float>(z);
                float X[3];
                for (int r = 0; r < 3; ++r)
                    X[r] = truth.m[3 * r] * c.point[0] + truth.m[3 * r + 1] * c.point[1] +
                           truth.m[3 * r + 2] * c.point[2] + truth.m[9 + r];
                c.observed[0] = X[0] / X[2] + 2.0f / scene.warp.fx;
                c.observed[1] = X[1] / X[2];
                points.push_back(c);
            }
    }
    // Largest distance of the pose's silhouette ends (pixels) from the
    // true silhouettes.
    float outlineError(const float pose[12])
    {
        ConeContourTracker copy = scene.tracker;
        Pose34 p;
        std::copy(pose, pose + 12, p.m);
        copy.updateForPose(p);
        float worst = 0.0f;
        for (int32_t line = 0; line < 2; ++line)
            for (int32_t end = 0; end < 2; ++end)
            {
                const float* P = copy.tangentPoints[2 * end + line];
                float X[3];
                for (int r = 0; r < 3; ++r)
                    X[r] = pose[3 * r] * P[0] + pose[3 * r + 1] * P[1] + pose[3 * r + 2] * P[2] + pose[9 + r];
                worst = std::fmax(worst, scene.distanceToSilhouette(truth, line, scene.warp.fx * X[0] / X[2] + scene.warp.cx,
                                                                    scene.warp.fy * X[1] / X[2] + scene.warp.cy));
            }
        return worst;
    }
};

TEST(ConeContours, SilhouettesPullAPerturbedPoseOntoTheOutline)
{
    struct Case
    {
        const char* name;
        float dx, dy, dz;
        float yawDegrees;  // about the camera's y axis
    };
    const Case cases[] = {{"beside", 0.08f, 0.0f, 0.0f, 0.0f},
                          {"closer", 0.0f, 0.0f, -0.3f, 0.0f},
                          {"turned", 0.0f, -0.04f, 0.0f, 0.6f},
                          {"mixed", -0.05f, 0.04f, 0.2f, -0.4f}};
    SilhouetteRefinement fixture;
    for (const Case& c : cases)
    {
        float start[12];
        std::copy(fixture.truth.m, fixture.truth.m + 12, start);
        start[9] += c.dx, start[10] += c.dy, start[11] += c.dz;
        const float a = c.yawDegrees * 0.017453293f, ca = std::cos(a), sa = std::sin(a);
        // The camera turned: rotation and translation alike.
        for (int col = 0; col < 4; ++col)
        {
            float* x = col < 3 ? &start[col] : &start[9];
            float* z = col < 3 ? &start[6 + col] : &start[11];
            const float x0 = *x, z0 = *z;
            *x = ca * x0 + sa * z0;
            *z = -sa * x0 + ca * z0;
        }
        // Points only: the biased points leave the outline off.
        PoseRefiner pointsOnly;
        ASSERT_TRUE(pointsOnly.refineHybrid(start, fixture.points.data(), fixture.points.size(), nullptr, 0, 1.0f, 1.0f))
            << c.name;
        ConeContourTracker tracker = fixture.scene.tracker;
        ConeSilhouettes source(tracker);
        KitVector<EdgeCorrespondence> edges;
        PoseRefiner refiner;
        ASSERT_TRUE(refiner.refineWithSilhouettes(start, fixture.points.data(), fixture.points.size(), edges, &source,
                                                  1.0f, 1.0f))
            << c.name;
        ASSERT_EQ(edges.size(), 10u) << c.name;
        const float before = fixture.outlineError(start), pointsError = fixture.outlineError(pointsOnly.pose()),
                    after = fixture.outlineError(refiner.pose());
        EXPECT_GT(pointsError, 1.0f) << c.name;
        EXPECT_LT(after, 0.6f * pointsError) << c.name;
        EXPECT_LT(after, before) << c.name;
        EXPECT_LT(refiner.currentResidual(), refiner.initialResidual()) << c.name;
        // Five records a line, each with its line's transform and one
        // candidate whose search weight 0.5 scales its biweight.
        for (uint64_t i = 0; i < 10; ++i)
        {
            EXPECT_EQ(edges[i].transform, tracker.jacobians[i / 5]) << c.name << " " << i;
            ASSERT_EQ(edges[i].candidateCount, 1u);
            EXPECT_EQ(edges[i].candidates[0].weight, 0.5f);
            const float w = refiner.projectedEdges()[i].weights[0];
            EXPECT_GE(w, 0.0f);
            EXPECT_LE(w, 0.5f);
        }
        // The records follow the pose: the tracker's lines are those of the
        // last pass's pose.
        EXPECT_NEAR(edges[0].point[2], tracker.tangentPoints[0][2], 1e-6f);
    }
}

// Without active silhouettes, or with edge weight 0 (the silhouettes then
// only enter the combined residual), the run is the plain hybrid one.
TEST(ConeContours, SilhouetteRefinementWithoutSilhouettesIsTheHybridRun)
{
    SilhouetteRefinement fixture;
    float start[12];
    std::copy(fixture.truth.m, fixture.truth.m + 12, start);
    start[9] += 0.05f, start[11] -= 0.2f;
    PoseRefiner hybrid;
    ASSERT_TRUE(hybrid.refineHybrid(start, fixture.points.data(), fixture.points.size(), nullptr, 0, 0.0f, 1.0f));
    for (int32_t inactive = 0; inactive < 2; ++inactive)
    {
        ConeContourTracker tracker = fixture.scene.tracker;
        if (inactive != 0)
            tracker.bothFoundCopy = 0;
        ConeSilhouettes source(tracker);
        KitVector<EdgeCorrespondence> edges;
        PoseRefiner refiner;
        ASSERT_TRUE(refiner.refineWithSilhouettes(start, fixture.points.data(), fixture.points.size(), edges,
                                                  &source, 0.0f, 1.0f));
        EXPECT_EQ(edges.size(), inactive != 0 ? 0u : 10u);
        for (int k = 0; k < 12; ++k)
            EXPECT_NEAR(refiner.pose()[k], hybrid.pose()[k], 1e-5f) << inactive << " " << k;
        EXPECT_EQ(refiner.steps(), hybrid.steps()) << inactive;
    }
    // No source at all.
    KitVector<EdgeCorrespondence> edges;
    PoseRefiner refiner;
    ASSERT_TRUE(refiner.refineWithSilhouettes(start, fixture.points.data(), fixture.points.size(), edges, nullptr,
                                              1.0f, 1.0f));
    EXPECT_TRUE(edges.empty());
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(refiner.pose()[k], hybrid.pose()[k]) << k;
}
}
}
