/*
 * Tests edge tracking from the bottom up: the robust cost on hand-made matches, then the tracker's
 * separate steps on fixed inputs, then whole frames of a rendered box scene. In a whole frame,
 * prepareFrame takes the map and a start pose, searchLevel fills the tracker's cost with matches,
 * SE3GaussNewton refines the pose on that cost, and verify judges the lines at the refined pose.
 * Each level starts from the pose the previous one reached, and endFrame closes the frame before
 * lines are exported. The verdicts also raise counters on the map's lines, which the tests read
 * back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMapper/Hooks/MapperSettings.h"
#include "Tracking/SLAMTracking/MapTracking/EdgeCost.h"
#include "Tracking/SLAMTracking/MapTracking/EdgeTracker.h"
#include "tests/support/SlamEdgeMap.h"
#include "tests/support/SlamLineScenes.h"
#include "tests/support/SlamScenes.h"

namespace
{
using namespace VRIX;
using namespace orvex::test;

// Poses here are 12 floats: a row-major 3 x 3 rotation, then the translation at indices 9 to 11.
// They map world points to camera points as R X + t.
const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

Pose12 PoseOf(const float* m)
{
    Pose12 p;
    // Copies all 12 floats, so m must point at a full pose and not at a bare 9-element rotation.
    std::memcpy(p.m, m, sizeof(p.m));
    return p;
}

// A match at (0, 0, 1) seen with the identity pose: its residuals are the
// candidates' x offsets along the normal (1, 0).
EdgeMatch MatchWithOffsets(std::initializer_list<float> offsets)
{
    // Only the depth and the normal's x are set below. The residuals equal the offsets only
    // because the other components of the point and the normal stay at zero.
    EdgeMatch m;
    m.point[2] = 1.0f;
    m.normal[0] = 1.0f;
    for (float o : offsets)
        m.candidates.pushBack(EdgeCandidate{o, 0.0f, 1.0f});
    return m;
}

TEST(EdgeCost, MedianCutoffOfSixMatches)
{
    // The squares grow from 1e-6 to 36e-6 but are listed out of order and with mixed signs, so the
    // median must come from sorted squares and not from the input order.
    std::vector<EdgeMatch> matches;
    for (float r : {0.001f, -0.004f, 0.002f, 0.003f, -0.006f, 0.005f})
        matches.push_back(MatchWithOffsets({r}));
    EdgeCost cost;
    // Six matches are the least the cost accepts. The last argument of 0 leaves the cut-off to be
    // worked out from the residuals, where a positive value fixes it, as the next test does.
    ASSERT_FALSE(cost.setMatches(matches.data(), 5, 0.0f));
    ASSERT_TRUE(cost.setMatches(matches.data(), 6, 0.0f));
    cost.error(kIdentity, true);
    // Rank 3 of the sorted squares 1, 4, 9, 16, 25, 36 (x 1e-6) is 16e-6.
    const float c = std::sqrt(16e-6f) * (1.0f + 5.0f / 6.0f) * 1.4826f * 4.6851f;
    // With the median root 0.004, c is 0.004 x 1.8333 x 1.4826 x 4.6851, about 0.0509, so the
    // squared cut-off is about 0.0026.
    EXPECT_NEAR(cost.cutoffSquared(), c * c, 1e-9f);
    // Fewer than 6 again: refused, the binding kept.
    EXPECT_FALSE(cost.setMatches(matches.data(), 2, 0.0f));
    EXPECT_EQ(cost.matchCount(), 6u);
}

// With cut-off c the expected weight is (1 - r²/c²)² inside it and 0 from the cut-off outwards.
// For r = 0.005 and c = 0.01 that is (1 - 0.25)² = 0.5625, while r = 0.01 lies exactly on the
// cut-off and already gets 0.
TEST(EdgeCost, WeightsUnderAFixedCutoffAndTheFirstBestCandidate)
{
    std::vector<EdgeMatch> matches = {MatchWithOffsets({0.0f}),   MatchWithOffsets({0.01f}),
                                      MatchWithOffsets({0.02f}),  MatchWithOffsets({0.005f}),
                                      MatchWithOffsets({0.003f, -0.003f, 0.5f}), MatchWithOffsets({-0.011f})};
    EdgeCost cost;
    ASSERT_TRUE(cost.setMatches(matches.data(), matches.size(), 0.01f));
    cost.error(kIdentity, true);
    const struct
    {
        size_t match;
        float weight;
    } rows[] = {{0, 1.0f}, {1, 0.0f}, {2, 0.0f}, {3, 0.5625f}, {5, 0.0f}};
    // Match 4 is missing from the rows because it has several candidates; it is checked on its own
    // below.
    for (const auto& row : rows)
    {
        const EdgeResidual& r = cost.residuals()[row.match];
        EXPECT_NEAR(r.weights[r.best], row.weight, 1e-5f) << "match " << row.match;
    }
    // Equal smallest squares: the first is the best.
    EXPECT_EQ(cost.residuals()[4].best, 0u);
    // Weights are kept per candidate, so the one at 0.5, far beyond the cut-off of 0.01, is zeroed
    // without touching the two near ones.
    EXPECT_EQ(cost.residuals()[4].weights[2], 0.0f);
}

// The cost alone brings a moved pose back: edges of many directions at
// many depths, each candidate on the true projection.
TEST(EdgeCost, RefinesAPoseFromEdgeMatches)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> spread(-1.0f, 1.0f), depth(2.0f, 4.0f), angle(0.0f, 6.2831853f);
    // The true rotation is the identity, so a point's camera coordinates are simply the point plus
    // this translation.
    const float truth[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.05f, -0.02f, 0.1f};
    std::vector<EdgeMatch> matches;
    for (int i = 0; i < 80; ++i)
    {
        EdgeMatch m;
        m.point[0] = spread(random);
        m.point[1] = spread(random);
        m.point[2] = depth(random);
        // One match constrains the pose only along its normal. Normals spread over the full
        // circle, with varied depths, are what let the matches together fix all six degrees of
        // freedom.
        const float a = angle(random);
        m.normal[0] = std::cos(a);
        m.normal[1] = std::sin(a);
        // Candidates are in normalised image coordinates, x/z and y/z, not in pixels, so the true
        // one has zero residual at the true pose.
        const float c[3] = {m.point[0] + truth[9], m.point[1] + truth[10], m.point[2] + truth[11]};
        m.candidates.pushBack(EdgeCandidate{c[0] / c[2], c[1] / c[2], 1.0f});
        // A far distractor the cut-off leaves out.
        m.candidates.pushBack(EdgeCandidate{c[0] / c[2] + 0.2f, c[1] / c[2], 1.0f});
        matches.push_back(m);
    }
    float start[12];
    // The start is turned by 0.02 radians, and each translation component below is 0.03 away from
    // the truth.
    AxisAngleToRotation(0.3f, 1.0f, 0.2f, 0.02f, start);
    start[9] = 0.08f;
    start[10] = -0.05f;
    start[11] = 0.13f;
    EdgeCost cost;
    ASSERT_TRUE(cost.setMatches(matches.data(), matches.size(), 0.0f));
    SE3GaussNewton solver;
    solver.maxIterations = 20;
    solver.robustError = 1;
    ASSERT_EQ(SE3GaussNewton::refine(solver, start, cost), 1);
    float t = 0, r = 0;
    PoseDifference(solver.pose, truth, t, r);
    EXPECT_LT(std::fabs(solver.pose[9] - truth[9]) + std::fabs(solver.pose[10] - truth[10]) +
                  std::fabs(solver.pose[11] - truth[11]),
              1e-3f);
    EXPECT_LT(cost.error(solver.pose, false), 1e-4f);
}

EdgeTrackingSettings EnabledSettings()
{
    EdgeTrackingSettings s;
    s.enabled = 1;
    return s;
}

// Samples are taken from the middle outwards, alternating above and below: 7 of 7 gives 3, 4, 2,
// 5, 1, 6, 0. When more are asked for than exist, as with 5 of 3, all indices come in plain order.
TEST(EdgeTracker, SampleIndicesAndCounts)
{
    const struct
    {
        int32_t available, samples;
        std::vector<int32_t> indices;
    } rows[] = {{10, 4, {5, 7, 3, 0}}, {3, 5, {0, 1, 2}}, {2, 1, {1}}, {7, 7, {3, 4, 2, 5, 1, 6, 0}}};
    KitVector<int32_t> out;
    for (const auto& row : rows)
    {
        EdgeTracker::sampleIndices(row.available, row.samples, out);
        EXPECT_EQ(std::vector<int32_t>(out.begin(), out.end()), row.indices) << row.available << " " << row.samples;
    }
    const EdgeTrackingSettings settings = EnabledSettings();
    EdgeTracker tracker(nullptr, settings);
    tracker.setCalibration(SlamCamera());
    // 640 x 480: a diagonal of 800 pixels, so at most 160 samples however
    // long a line near the camera projects.
    const struct
    {
        // A 40-pixel line gets 8 samples and the 800-pixel diagonal 160, one per 5 pixels. Short
        // lines depart from that ratio: 12 pixels still get 6. A huge finite length is capped,
        // while infinite, NaN and negative lengths give 0.
        float length;
        int32_t count;
    } counts[] = {{12, 6}, {40, 8}, {3, 1}, {1e9f, 160}, {INFINITY, 0}, {NAN, 0}, {-5, 0}};
    for (const auto& row : counts)
        EXPECT_EQ(tracker.sampleCountFor(row.length), row.count) << row.length;
}

// A 64 x 32 image: grey 50 left of column 32, 150 from it.
ImageBuffer StepImage()
{
    ImageBuffer image;
    image.resize(KitSize{64, 32});
    // Rows are addressed through stride(), so the step stays at column 32 even if rows are padded.
    // The brightness changes along x alone, which gives the tests below a purely horizontal
    // gradient.
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 64; ++x)
            image.pixels()[y * image.stride() + x] = x < 32 ? 50 : 150;
    return image;
}

// A profile reaches h pixels to either side of its centre. With h = 7, centre 15 reaches column 8,
// which is h + 1 and accepted; centre 14 reaches 7 and is refused. On the right, centre 49 reaches
// 56 and passes, while 50 reaches 57 and fails.
TEST(EdgeTracker, ProfilesStayInsideTheBorder)
{
    const EdgeTrackingSettings settings = EnabledSettings();
    EdgeTracker tracker(nullptr, settings);
    const ImageBuffer image = StepImage();
    const float step[2] = {1.0f, 0.0f};
    const int32_t h = 7;
    // The start must lie h + 1 inside: at h it fails.
    const float atBorder[2] = {float(2 * h), 16.0f}, inside[2] = {float(2 * h + 1), 16.0f};
    EXPECT_FALSE(tracker.sampleProfile(image, atBorder, step, h));
    ASSERT_TRUE(tracker.sampleProfile(image, inside, step, h));
    EXPECT_EQ(tracker.profileCount(), uint64_t(2 * h + 1));
    const float end[2] = {float(64 - 2 * h - 1), 16.0f}, past[2] = {float(64 - 2 * h), 16.0f};
    EXPECT_TRUE(tracker.sampleProfile(image, end, step, h));
    EXPECT_FALSE(tracker.sampleProfile(image, past, step, h));
    // Beyond the buffers' 24 and not a number: refused, nothing read.
    const float centre[2] = {32.0f, 16.0f};
    EXPECT_FALSE(tracker.sampleProfile(image, centre, step, 25));
    const float nan[2] = {NAN, 16.0f};
    EXPECT_FALSE(tracker.sampleProfile(image, nan, step, 3));
}

TEST(EdgeTracker, PeaksMustExceedTheNextAndLieAlongTheNormal)
{
    const EdgeTrackingSettings settings = EnabledSettings();
    EdgeTracker tracker(nullptr, settings);
    const ImageBuffer image = StepImage();
    // Every entry at the edge (Sobel gradient (x) only), derivatives 0, 20,
    // 20, 5: a peak at index 2 alone.
    const int32_t gradients[4] = {0, 20, 20, 5};
    // The profile buffers are filled by hand in place of sampleProfile. Positions are interleaved
    // x, y pairs, and the rising y tells which entry became the peak.
    for (int i = 0; i < 4; ++i)
    {
        tracker.profileGradient()[i] = gradients[i];
        tracker.profilePosition()[2 * i] = 32.0f;
        tracker.profilePosition()[2 * i + 1] = 16.0f + float(i);
    }
    // findPeaks works on the stored profile, so the count has to be set to the four entries
    // written above.
    tracker.setProfileCount(4);
    const float along[2] = {1.0f, 0.0f};
    EdgeMatch match;
    tracker.findPeaks(image, along, match);
    ASSERT_EQ(match.candidates.size(), 1u);
    // Index 1 has 20 but does not exceed its neighbour's 20, while index 2 exceeds the 5 after it.
    // Its y is 16 + 2 = 18.
    EXPECT_EQ(match.candidates[0].y, 18.0f);
    EXPECT_FLOAT_EQ(match.candidates[0].alignment, 1.0f);
    // The gradient 50 degrees off the normal (cos^2 0.41) is refused at
    // 0.5, 40 degrees (0.59) kept.
    for (const auto& [degrees, kept] : {std::pair{50.0, false}, std::pair{40.0, true}})
    {
        const float u[2] = {float(std::cos(degrees * M_PI / 180)), float(std::sin(degrees * M_PI / 180))};
        EdgeMatch m;
        tracker.findPeaks(image, u, m);
        EXPECT_EQ(m.candidates.size(), kept ? 1u : 0u) << degrees;
    }
}

// Each failing row breaks one condition and meets the others. A level holds with at least 5 good
// lines, fewer processed lines than three times the good ones, a residual strictly below the
// bound, and either most good lines confirmed or a patch average above 100.
TEST(EdgeTracker, Verdicts)
{
    const struct
    {
        uint64_t good, processed, confirmed;
        int32_t patchAverage;
        double residual;
        bool holds;
    } rows[] = {
        {4, 4, 4, 120, 0.0, false},    // fewer than 5 good lines
        {9, 30, 9, 120, 0.0, false},   // 30 >= 3 x 9
        {10, 29, 6, 90, 0.0, true},    // most good lines confirmed
        {10, 29, 2, 101, 0.0, true},   // a patch average above 100
        {10, 29, 2, 100, 0.0, false},  // neither
        {10, 20, 10, 120, 1.0, false}, // the mean residual at the bound
    };
    for (const auto& row : rows)
    {
        EdgeLevelStatistics s;
        s.goodLines = row.good;
        s.processedLines = row.processed;
        s.confirmedLines = row.confirmed;
        s.patchAverage = row.patchAverage;
        EXPECT_EQ(EdgeTracker::verdict(s, row.residual, 1.0f), row.holds) << row.good << " of " << row.processed;
    }
}

// The low-texture box scene seen from an orbit pose, its true edges in the
// map, the keyframe a few degrees away; the frame's pose starts moved.
struct EdgeSceneRig
{
    LineBoxScene scene = MakeLowTextureBoxScene();
    CameraCalibration camera = SlamCamera();
    SlamPose truth = OrbitPoses(1, 40.0, 0.0, 1.9, 1.3)[0];
    SlamPose keyframePose = OrbitPoses(1, 34.0, 0.0, 1.9, 1.3)[0];
    SLAMMapSnapshot map;
    ImagePyramid frame;

    // The indices in moved name the scene edges whose map lines are shifted by offset. The
    // rendered frame still shows the true edges, so only the map is wrong.
    explicit EdgeSceneRig(const std::vector<size_t>& moved = {}, SlamVec3 offset = {})
    {
        map.calibration.assign(camera);
        FillEdgeMap(map, scene, camera, keyframePose, moved, offset);
        frame = RenderPyramid(scene.scene, camera, truth);
    }

    // Applies the extra rotation on the left of the true one and adds the offset to the
    // translation. Since the translation itself is not rotated, the camera centre moves even when
    // metres is 0. The offset's length is 1.5 times metres.
    SlamPose moved(float degrees, float metres) const
    {
        float r[9];
        AxisAngleToRotation(0.4f, 1.0f, -0.3f, degrees * float(M_PI) / 180.0f, r);
        SlamPose out;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                out.m[3 * i + j] = r[3 * i] * truth.m[j] + r[3 * i + 1] * truth.m[3 + j] + r[3 * i + 2] * truth.m[6 + j];
        for (int i = 0; i < 3; ++i)
            out.m[9 + i] = truth.m[9 + i] + (i == 0 ? metres : i == 1 ? -metres : 0.5f * metres);
        return out;
    }

    // Coarse to fine with the edge cost alone, each level verified; the
    // final pass on level 0 with traces. The pose reached.
    Pose12 track(EdgeTracker& tracker, const SlamPose& start, EdgeLevelStatistics statistics[3], bool& held)
    {
        KitVector<Pose12> poses;
        Pose12 pose;
        std::memcpy(pose.m, start.m, sizeof(pose.m));
        poses.pushBack(pose);
        tracker.prepareFrame(map, poses);
        held = false;
        // Four passes run: levels 2, 1 and 0, then -1, which stands for the final pass and
        // searches level 0 again with traces.
        for (int32_t level = 2; level >= -1; --level)
        {
            const int32_t at = level < 0 ? 0 : level;
            // A level without a usable search or refinement is skipped: the pose, and held from
            // the last verified level, carry over.
            if (!tracker.searchLevel(frame, poses, at, level < 0, statistics[at]))
                continue;
            SE3GaussNewton solver;
            solver.robustError = 1;
            if (SE3GaussNewton::refine(solver, poses[0].m, tracker.cost()) == 0)
                continue;
            held = tracker.verify(map, frame, solver.pose, statistics[at], at);
            // The refined pose is taken over whatever verify returned, so held reports on the pose
            // but does not gate it.
            std::memcpy(poses[0].m, solver.pose, sizeof(solver.pose));
        }
        tracker.endFrame();
        return poses[0];
    }
};

// Counter 0 counts a line's good verdicts and counter 1 its bad ones. They are read from the
// line's source, not the snapshot line. An unknown id also gives 0, so a zero alone does not prove
// the line exists.
uint64_t Counter(const SLAMMapSnapshot& map, uint32_t id, int which)
{
    uint64_t value = 0;
    map.lines.forEach([&](MapLineSnapshot* line) {
        if (line->handle.id == id)
            value = line->source->counters[which];
    });
    return value;
}

TEST(EdgeTracker, TrueBoxEdgesBringAMovedPoseBack)
{
    EdgeSceneRig rig;
    const EdgeTrackingSettings settings = EnabledSettings();
    EdgeTracker tracker(nullptr, settings);
    tracker.setCalibration(rig.camera);
    EdgeLevelStatistics statistics[3];
    bool held = false;
    const SlamPose start = rig.moved(1.0f, 0.015f);
    const Pose12 pose = rig.track(tracker, start, statistics, held);
    const SlamPose reached = SlamPose::of(pose.m);
    const double before = CentreDistance(start, rig.truth), after = CentreDistance(reached, rig.truth);
    std::printf("edges: centre %.2f mm -> %.2f mm, %.3f -> %.3f degrees; level 0 good %lu of %lu, confirmed %lu, "
                "patch average %d, matches %lu\n",
                1000 * before, 1000 * after, RotationDegrees(start, rig.truth), RotationDegrees(reached, rig.truth),
                (unsigned long)statistics[0].goodLines, (unsigned long)statistics[0].processedLines,
                (unsigned long)statistics[0].confirmedLines, statistics[0].patchAverage,
                (unsigned long)statistics[0].matchCount);
    EXPECT_TRUE(held);
    EXPECT_LT(after, 0.3 * before);
    EXPECT_LT(RotationDegrees(reached, rig.truth), 0.15);
    EXPECT_GE(statistics[0].goodLines, 5u);
    EXPECT_GT(statistics[0].confirmedLines, 0u);
    EXPECT_GT(statistics[0].patchAverage, 80);
    // Every good verdict counted on its live line.
    uint64_t tracked = 0;
    rig.map.lines.forEach([&](MapLineSnapshot* line) { tracked += line->source->counters[0]; });
    // The counters add up over every verified pass, while the statistics hold one level, hence at
    // least and not equal.
    EXPECT_GE(tracked, statistics[0].goodLines);
    // The export: every line of state 3, the final pass's traces with them.
    KitVector<MapLineExport> exported;
    ASSERT_TRUE(tracker.exportLines(rig.map, exported));
    EXPECT_EQ(exported.size(), rig.scene.edges.size());
    uint64_t traces = 0;
    for (const MapLineExport& line : exported)
    {
        traces += line.traces.size();
        EXPECT_NEAR(std::sqrt(line.direction[0] * line.direction[0] + line.direction[1] * line.direction[1] +
                              line.direction[2] * line.direction[2]),
                    1.0, 1e-5);
    }
    // The export hands out the tracker's traces among the lines, so the totals must agree: none
    // lost and none doubled.
    EXPECT_EQ(traces, tracker.traces().size());
    EXPECT_GT(traces, 0u);
}

TEST(EdgeTracker, ALineMovedOffItsEdgeTurnsBad)
{
    // The first box's top front edge moved 12 cm sideways in the map.
    EdgeSceneRig rig({4}, SlamVec3{0.0, 0.12, 0.0});
    const EdgeTrackingSettings settings = EnabledSettings();
    EdgeTracker tracker(nullptr, settings);
    tracker.setCalibration(rig.camera);
    EdgeLevelStatistics statistics[3];
    bool held = false;
    // Starting at the true pose leaves the map's shifted line as the only thing that is wrong, so
    // its bad verdicts cannot come from a poor start.
    rig.track(tracker, rig.truth, statistics, held);
    EXPECT_GT(Counter(rig.map, 5, 1), 0u);
    EXPECT_EQ(Counter(rig.map, 5, 0), 0u);
}

TEST(EdgeTracker, SearchLevelsFollowTheImageSize)
{
    EdgeSceneRig rig;
    const EdgeTrackingSettings settings = EnabledSettings();
    KitVector<Pose12> poses;
    poses.pushBack(PoseOf(rig.truth.m));
    EdgeLevelStatistics statistics;
    {
        EdgeTracker tracker(nullptr, settings);
        tracker.setCalibration(rig.camera);
        tracker.prepareFrame(rig.map, poses);
        // Level 3 is an eighth of the full size: 80 x 60 for this camera, which is refused,
        // against 160 x 90 for the wide one below.
        EXPECT_FALSE(tracker.searchLevel(rig.frame, poses, 3, false, statistics));
        EXPECT_EQ(tracker.maxSearchLevel(), 2);
        EXPECT_TRUE(tracker.needsRebuild());
    }
    // A 1280 x 720 frame searches level 3 too.
    CameraCalibration wide = rig.camera;
    wide.width = 1280;
    wide.height = 720;
    wide.principalX = 640;
    wide.principalY = 360;
    // The derived values are refreshed after the size and centre change and before the renderer
    // and tracker use the calibration.
    wide.updateDerived();
    const ImagePyramid large = RenderPyramid(rig.scene.scene, wide, rig.truth);
    EdgeTracker tracker(nullptr, settings);
    tracker.setCalibration(wide);
    tracker.prepareFrame(rig.map, poses);
    tracker.searchLevel(large, poses, 3, false, statistics);
    EXPECT_EQ(tracker.maxSearchLevel(), 3);
    EXPECT_GT(statistics.matchedLines, 0u);
}

// Half lengths beyond the profile buffers are held at 24, and a line
// through the camera's near plane asks no unbounded sample count.
TEST(EdgeTracker, LongHalfLengthsAndLinesNearTheCamera)
{
    EdgeSceneRig rig;
    EdgeTrackingSettings settings = EnabledSettings();
    // sampleProfile refuses half lengths above 24, so 40 passed on unchanged would yield no
    // profiles at all. Good lines at level 0 show that it was lowered.
    settings.halfLength = settings.halfLengthLevel0 = 40;
    EdgeTracker tracker(nullptr, settings);
    tracker.setCalibration(rig.camera);
    EdgeLevelStatistics statistics[3];
    bool held = false;
    rig.track(tracker, rig.truth, statistics, held);
    EXPECT_GT(statistics[0].processedLines, 0u);
    EXPECT_GT(statistics[0].goodLines, 0u);
    // A line from just in front of the camera to the table.
    const SlamVec3 eye = rig.truth.centre();
    // The line starts a thousandth of the way from the camera centre to the world origin, lifted
    // by half a millimetre, so its near end has almost no depth and its projection can become
    // extremely long.
    SlamEdge near{{eye.x * 0.999, eye.y * 0.999, eye.z * 0.999 + 0.0005}, {0.0, 0.0, 0.0}, -1};
    // Id 1000 keeps clear of the ids given to the scene's own edges, which count up from 1.
    MapLineSnapshot* line = MakeEdgeLine(near, 1000, rig.camera, rig.keyframePose, rig.frame.level(0));
    ASSERT_TRUE(rig.map.lines.insert(line));
    rig.map.revision = 2;
    KitVector<Pose12> poses;
    poses.pushBack(PoseOf(rig.truth.m));
    tracker.prepareFrame(rig.map, poses);
    for (const ProjectedLine* view : tracker.lines())
        EXPECT_LE(view->samples.size(), 160u);
}
}
