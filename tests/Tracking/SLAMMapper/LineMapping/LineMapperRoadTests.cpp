/*
 * Runs the line mapping task and its builder on rendered box scenes whose true edges and camera
 * poses are known, and compares the resulting map with that truth. A rig holds the map, the
 * configuration and the task; keyframes and tracked frames go in, a run finds segments in the new
 * keyframes, and lines appear once a partner keyframe exists. The builder tests leave that road
 * and call candidate creation, matching, verification, association and merging directly. The last
 * test sets up a whole back end instead and lets its scheduler reach the task. Order matters
 * throughout: configuration before the first run, keyframes before the run that is to see them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMMapper/LineMapping/LineMapperTask.h"
#include "Tracking/SLAMMapper/LineMapping/MotionScore.h"
#include "tests/support/LineMapRig.h"
#include "tests/support/SlamLineScenes.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

using namespace VRIX;
using namespace orvex::test;

namespace
{
// A running counter, so tests read it before and after a step and compare the difference rather
// than the value.
uint64_t Changes(SLAMMap& map) { return map.info().structuralChanges; }

// The nearest true edge of a mapped line and the error against it. The starting distance of 1e9
// lets the first edge measured replace the defaults; with no edges at all the index stays -1,
// which callers must not use as an index.
struct LineTruth
{
    int32_t edge = -1;
    double distance = 1e9, degrees = 90;
};

// Measures the line against every edge and keeps the smallest distance. The comparison is strict,
// so of two equally near edges the earlier one stays. The angle reported belongs to that nearest
// edge; it takes no part in the choice.
LineTruth NearestEdge(const LineBoxScene& scene, const MapLine& line)
{
    const SlamVec3 a{line.geometry.start[0], line.geometry.start[1], line.geometry.start[2]};
    const SlamVec3 b{line.geometry.end[0], line.geometry.end[1], line.geometry.end[2]};
    LineTruth best;
    for (size_t e = 0; e < scene.edges.size(); ++e)
    {
        double d, degrees;
        SegmentToEdge(a, b, scene.edges[e], d, degrees);
        if (d < best.distance)
            best = LineTruth{int32_t(e), d, degrees};
    }
    return best;
}
}

TEST(LineMapperTask, TheFirstKeyframeGetsSegmentsAndTheSecondMapsLines)
{
    // The first pass uses the environment set-up and the second the plain defaults, so the
    // expectations below branch on the flag.
    for (const bool environment : {true, false})
    {
        LineMapRig rig(environment);
        EXPECT_EQ(rig.run(), -1);  // no keyframe
        EXPECT_EQ(rig.task->detector(), nullptr);
        const SlamPose first = OrbitPoses(1, 20, 0)[0], second = OrbitPoses(1, 30, 0)[0];
        Keyframe* one = rig.addKeyframe(first);
        // Read after the keyframe was added, so that adding it is not counted; the difference is
        // what the run itself changed.
        const uint64_t before = Changes(*rig.map);
        // The result is -1 although the run does find segments: with one keyframe there is nothing
        // to pair it with. The segments are checked on the keyframe instead.
        EXPECT_EQ(rig.run(), -1);
        ASSERT_NE(rig.task->detector(), nullptr);
        EXPECT_EQ(rig.task->detector()->workingWidth(), 320);
        EXPECT_GT(one->lineSegments.size(), 10u);
        for (const LineSegment* record : one->lineSegments)
            EXPECT_EQ(record->status, LineSegment::kStatusReleased);
        // Finding segments counts as one structural change even though no line came of it.
        EXPECT_EQ(rig.lineCount(), 0u);
        EXPECT_EQ(Changes(*rig.map), before + 1);
        // With no second keyframe to score against, the threshold is the configured
        // single-keyframe value, 0.003 in the environment set-up and 1e-6 by default, and the
        // scene depth is 1.
        EXPECT_FLOAT_EQ(rig.state().builder.selector().threshold(), environment ? 0.003f : 1e-6f);
        EXPECT_FLOAT_EQ(rig.state().builder.selector().sceneDepth(), 1.0f);
        EXPECT_EQ(rig.state().lastProcessed.load(), PackKeyframeHandle(one->handle));
        // The same keyframe again: nothing new.
        EXPECT_EQ(rig.run(), -1);
        EXPECT_EQ(Changes(*rig.map), before + 1);

        // Tracked frames between them: the views new lines are checked in
        // (without frame selection there are none, and no line is made).
        for (const double degrees : {23.0, 26.0})
            rig.offerFrame(OrbitPoses(1, degrees, 0)[0]);
        // Both frames offered above are kept with frame selection on, and neither with it off.
        EXPECT_EQ(rig.state().builder.selector().frameCount(), environment ? 2u : 0u);
        Keyframe* two = rig.addKeyframe(second);
        EXPECT_EQ(rig.run(), 1);
        // The run uses up the collected frames, so frames offered later count towards the next
        // keyframe.
        EXPECT_EQ(rig.state().builder.selector().frameCount(), 0u);
        EXPECT_GT(two->lineSegments.size(), 10u);
        EXPECT_EQ(Changes(*rig.map), before + 2);
        // The motion reference: the score between the two keyframes at the
        // points' mean depth in the second, a tenth of it as the threshold.
        const float depth = rig.state().builder.selector().sceneDepth();
        // The depth must have left its starting value of 1. It is read after the run because the
        // score below is recomputed from it and has to match what the task stored.
        EXPECT_GT(depth, 1.5f);
        EXPECT_LT(depth, 4.0f);
        EXPECT_NEAR(rig.state().motionScore, MotionScore(first.m, second.m, depth), 1e-6f);
        EXPECT_NEAR(rig.state().builder.selector().threshold(), rig.state().motionScore / 10, 1e-7f);
        // The newest keyframe becomes the partner that the next one will be paired with.
        EXPECT_EQ(rig.state().builder.partner(), two->handle);
        // The second keyframe's lines join the map with both keyframes'
        // segments, in use from then on.
        if (!environment)
        {
            // The run returned 1 here as well, so that result says a keyframe was mapped, not that
            // lines were made.
            EXPECT_EQ(rig.lineCount(), 0u);
            continue;
        }
        ASSERT_GT(rig.lineCount(), 5u);
        // A fatal assertion inside this lambda leaves the lambda for the current line, not the
        // test; the remaining lines are still visited.
        rig.map->lines.forEach([&](const SmartPtr<MapLine>& line) {
            EXPECT_EQ(line->state, MapLine::kStateConfirmed);
            ASSERT_EQ(line->keyframes.size(), 2u);
            for (const LineSegment* segment : line->segments)
                EXPECT_EQ(segment->status, LineSegment::kStatusInUse);
        });
        // With no keyframe added since, the run again reports nothing to map.
        EXPECT_EQ(rig.run(), -1);
    }
}

TEST(LineMapperTask, TwoNewKeyframesInOneRunBothGetSegmentsAndOnlyTheLaterIsMapped)
{
    // The first run leaves a processed keyframe behind, so the next run meets two new ones at
    // once, at 28 and 36 degrees.
    LineMapRig rig;
    rig.addKeyframe(OrbitPoses(1, 20, 0)[0]);
    rig.run();
    Keyframe* two = rig.addKeyframe(OrbitPoses(1, 28, 0)[0]);
    Keyframe* three = rig.addKeyframe(OrbitPoses(1, 36, 0)[0]);
    EXPECT_EQ(rig.run(), 1);
    EXPECT_FALSE(two->lineSegments.empty());
    EXPECT_FALSE(three->lineSegments.empty());
    // The task's progress mark and the builder's partner both go to the later keyframe; the middle
    // one is passed over as a partner.
    EXPECT_EQ(rig.state().lastProcessed.load(), PackKeyframeHandle(three->handle));
    EXPECT_EQ(rig.state().builder.partner(), three->handle);
    // A map of three keyframes met by a builder without a partner: the
    // keyframe nearest the newest (the second) is taken, so lines come.
    EXPECT_GT(rig.lineCount(), 5u);
    rig.map->lines.forEach([&](const SmartPtr<MapLine>& line) {
        // Compares addresses, not handles: the line must hold the very keyframe object that the
        // rig returned for the third pose.
        bool seenByThree = false;
        for (const SmartPtr<Keyframe>& keyframe : line->keyframes)
            seenByThree = seenByThree || keyframe.get() == three;
        EXPECT_TRUE(seenByThree);
    });
}

TEST(LineMapperTask, TrackedFramesReachTheSelectorOnlyWithFrameSelection)
{
    for (const uint8_t selection : {uint8_t(1), uint8_t(0)})
    {
        LineMapRig rig;
        // Set before the first keyframe and the first run, so the task never works with the other
        // value during this pass.
        rig.configuration.lines.frameSelectionEnabled = selection;
        rig.addKeyframe(OrbitPoses(1, 20, 0)[0]);
        rig.run();
        rig.offerFrame(OrbitPoses(1, 24, 0)[0]);
        rig.offerFrame(OrbitPoses(1, 28, 0)[0]);
        EXPECT_EQ(rig.state().builder.selector().frameCount(), selection != 0 ? 2u : 0u);
    }
    // Frames for a map the task has not met make its state.
    LineMapRig rig;
    // States are made on demand: none exists until a frame or a run brings a map, and clearing
    // drops them again.
    EXPECT_EQ(rig.task->stateCount(), 0u);
    rig.offerFrame(OrbitPoses(1, 24, 0)[0]);
    EXPECT_EQ(rig.task->stateCount(), 1u);
    rig.task->clearMapStates();
    EXPECT_EQ(rig.task->stateCount(), 0u);
    // A map that is not there: nothing runs.
    EXPECT_EQ(rig.task->run(rig.map->handle() + 1, nullptr), -1);
}

TEST(LineMapperTask, AKeyframeThatLeftTheMapLeavesTheMotionReference)
{
    LineMapRig rig;
    Keyframe* one = rig.addKeyframe(OrbitPoses(1, 20, 0)[0]);
    rig.run();
    // The value the single-keyframe run left behind. It is kept to show that the later run does
    // not replace it.
    const float threshold = rig.state().builder.selector().threshold();
    rig.addKeyframe(OrbitPoses(1, 28, 0)[0]);
    rig.addKeyframe(OrbitPoses(1, 36, 0)[0]);
    // Removed after the new keyframes came in but before the run, so the run still has keyframes
    // to map while the one its motion score would be measured from is gone.
    ASSERT_TRUE(rig.map->keyframes.remove(one->handle));
    EXPECT_EQ(rig.run(), 1);
    // With no reference to score against, the threshold keeps its earlier value and the score
    // stays at 1. A score taken from two poses would have set the threshold to a tenth of itself.
    EXPECT_FLOAT_EQ(rig.state().builder.selector().threshold(), threshold);
    EXPECT_FLOAT_EQ(rig.state().motionScore, 1.0f);
}

TEST(LineMapperTask, TheBackEndRegistersItLastOnlyWhenLineMappingIsOn)
{
    for (const bool environment : {false, true})
    {
        SLAMConfiguration configuration;
        if (environment)
            configuration.applyReconstructionFromEnvironmentPreset();
        // Written after the preset, so the value holds whatever the preset puts into the back
        // end's block.
        configuration.backend.synchronous = 1;
        SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
        ASSERT_TRUE(backend->initialise());
        // The count is tested first because with no tasks the index of the last one would lie
        // outside the list. Looking at the last entry checks both that the task is registered and
        // that it comes after the others.
        MapperTask* last = backend->taskCount() > 0 ? backend->task(backend->taskCount() - 1) : nullptr;
        const bool registered = last != nullptr && last->kind() == LineMapperTask::kKind;
        EXPECT_EQ(registered, environment);
        // Nine rotation entries by rows, then the translation: an identity pose.
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        SmartPtr<SharedImage> grey(SharedImage::create(KitSize{16, 16}, kPixelFormatGrayscale, 16));
        // The defaults forward no tracked frame.
        EXPECT_EQ(backend->forwardFrame(1, nullptr, grey.get(), pose, 2), environment);
        // The remaining checks read the task through its pointer, which may be null or another
        // kind of task when line mapping is off.
        if (!registered)
            continue;
        EXPECT_STREQ(last->name(), "LineMapperTask");
        const MapperTaskSchedule& s = last->schedule();
        EXPECT_EQ(s.period, 1);
        EXPECT_EQ(s.limit, 100);
        EXPECT_EQ(s.order, 5);
        const float values[5] = {1.0f, 20.0f, 9.0f, 0.09f, 1.0f};
        for (int i = 0; i < 5; ++i)
            EXPECT_FLOAT_EQ(s.values[i], values[i]);
        EXPECT_EQ(last->isRunnable(), 1);
    }
}

// Maps a whole orbit and judges the result both ways: each mapped line must lie on a true edge,
// and enough of the edges seen often must have a line. The orbit is repeated with merging off and
// on, and the rule of one line to an edge is demanded with merging on.
TEST(LineMapperRoad, TheOrbitsKeyframesMapTheBoxEdges)
{
    for (const uint8_t merge : {uint8_t(0), uint8_t(1)})
    {
        LineMapRig rig;
        rig.configuration.lines.mergeDuplicates = merge;
        rig.orbit(10, 15, 8);
        // The edges seen (over 20 pixels) in three keyframes or more.
        std::vector<int32_t> sightings(rig.scene.edges.size(), 0);
        for (const SlamPose& pose : rig.poses)
            for (size_t e = 0; e < rig.scene.edges.size(); ++e)
            {
                SlamVec3 a, b;
                float pa[2], pb[2];
                // The order of the conditions matters: the visible part fills the endpoints a and
                // b that the two projections then read, and the length is taken from the projected
                // points.
                if (VisiblePart(rig.scene.scene, rig.camera, pose, rig.scene.edges[e], a, b) &&
                    ProjectPinhole(rig.camera, pose, a, pa) && ProjectPinhole(rig.camera, pose, b, pb) &&
                    std::hypot(pa[0] - pb[0], pa[1] - pb[1]) > 20)
                    ++sightings[e];
            }
        std::vector<int32_t> linesOnEdge(rig.scene.edges.size(), 0);
        std::vector<bool> boxCarries(rig.scene.boxes.size(), false);
        int32_t lines = 0, withinDegree = 0, withinCentimetre = 0;
        double worstDistance = 0, worstDegrees = 0;
        rig.map->lines.forEach([&](const SmartPtr<MapLine>& line) {
            ++lines;
            EXPECT_EQ(line->state, MapLine::kStateConfirmed);
            // A line that fails here leaves the lambda after it was counted, so the totals
            // compared at the end disagree as well.
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(std::isfinite(line->geometry.start[i]) && std::isfinite(line->geometry.end[i]));
            const LineTruth truth = NearestEdge(rig.scene, *line);
            // No line lies far from every true edge.
            EXPECT_LT(truth.distance, 0.03) << "line " << line->handle.id;
            withinCentimetre += truth.distance <= 0.01;
            // Lines this far off are kept out of the edge counts and the worst values, so a stray
            // line cannot make an edge look mapped. The return leaves the lambda and goes on to
            // the next line.
            if (truth.distance >= 0.03)
                return;
            ++linesOnEdge[size_t(truth.edge)];
            // A negative box index marks an edge that belongs to no box; it must not reach the
            // vector.
            const int32_t box = rig.scene.edges[size_t(truth.edge)].box;
            if (box >= 0)
                boxCarries[size_t(box)] = true;
            worstDistance = std::max(worstDistance, truth.distance);
            worstDegrees = std::max(worstDegrees, truth.degrees);
            withinDegree += truth.degrees <= 1.0;
        });
        int32_t seen = 0, mapped = 0, doubled = 0;
        for (size_t e = 0; e < rig.scene.edges.size(); ++e)
        {
            // Counted before the sightings are looked at, so two lines on a rarely seen edge are
            // noticed too.
            doubled += linesOnEdge[e] > 1;
            if (sightings[e] < 3)
                continue;
            ++seen;
            mapped += linesOnEdge[e] > 0;
        }
        std::printf("%s: %d lines, %d within 1 cm and %d within 1 degree of their edge; worst %.4f m, %.2f degrees; "
                    "%d of %d edges seen in three keyframes or more became lines; %d edges carry two lines or more\n",
                    merge != 0 ? "merged" : "unmerged", lines, withinCentimetre, withinDegree, worstDistance,
                    worstDegrees, mapped, seen, doubled);
        // Poses are true: a line's error is its segments' endpoint error.
        EXPECT_EQ(withinCentimetre, lines);
        EXPECT_EQ(withinDegree, lines);
        for (size_t b = 0; b < boxCarries.size(); ++b)
            EXPECT_TRUE(boxCarries[b]) << "box " << b;
        // At least seven tenths in whole numbers, without rounding: of 20 edges seen, 14 pass (140
        // against 140) and 13 do not (130 against 140).
        EXPECT_GE(mapped * 10, seen * 7);
        // Without merging, doubled edges are printed but not held against the run.
        if (merge != 0)
        {
            EXPECT_EQ(doubled, 0);
        }
    }
}

TEST(LineMapBuilder, TwoLinesAlongOneEdgeSeenInTheSameFirstKeyframeAreMerged)
{
    LineMapRig rig;
    rig.orbit(5, 15, 8);
    const uint64_t before = rig.lineCount();
    // A second line on the sightings of a mapped one, as two matches of one
    // edge would make it.
    SmartPtr<MapLine> original;
    // Takes the first line with three keyframes or more; once it is found the condition is false
    // for the rest.
    rig.map->lines.forEach([&](const SmartPtr<MapLine>& line) {
        if (!original && line->keyframes.size() >= 3)
            original = line;
    });
    ASSERT_TRUE(original);
    SmartPtr<MapLine> copy = rig.map->lines.createLine(0, 0);
    ASSERT_TRUE(copy);
    // Keyframes and segments run in parallel, entry i of one belonging to entry i of the other, so
    // the copy gets the same pairs in the same order.
    for (uint64_t i = 0; i < original->keyframes.size(); ++i)
        copy->addObservation(original->keyframes[i].get(), original->segments[i], rig.state().builder.tolerance());
    ASSERT_TRUE(copy->initialiseFromTwoViews(rig.configuration.lines.maxPlaneCosine));
    // State and validity are set by hand because this line enters the map without passing the
    // builder's checks.
    copy->state = MapLine::kStateConfirmed;
    copy->valid = 1;
    ASSERT_TRUE(rig.map->lines.addLine(copy));
    ASSERT_EQ(rig.lineCount(), before + 1);
    rig.state().builder.mergeDuplicates();
    EXPECT_EQ(rig.lineCount(), before);
    // Either of the two may survive the merge; the test fixes the number of lines, not which
    // handle remains.
    EXPECT_TRUE(rig.map->lines.findLine(original->handle) || rig.map->lines.findLine(copy->handle));
}

namespace
{
// Two keyframes with their segments and records' geometry but no lines:
// without frame selection the task has no view to check candidates in.
struct CandidateRig : LineMapRig
{
    // Selection is switched off before the run, and both keyframes are in the map when it starts,
    // so one run gives both their segments.
    explicit CandidateRig(const SlamPose& first, const SlamPose& second)
    {
        configuration.lines.frameSelectionEnabled = 0;
        one = addKeyframe(first);
        two = addKeyframe(second);
        run();
    }
    // Member initialisers run before the constructor's body, so these nulls do not overwrite the
    // keyframes assigned there.
    Keyframe* one = nullptr;
    Keyframe* two = nullptr;
};

// Overwrites the finest pyramid level alone, row by row. The segment records found earlier stay as
// they are, so later checks see old segments over an image without texture.
void Flatten(Keyframe& keyframe, uint8_t grey)
{
    const ImageBuffer& level = keyframe.pyramid->level(0);
    for (int32_t y = 0; y < level.height(); ++y)
        std::fill(level.row(y), level.row(y) + level.width(), grey);
}
}

namespace
{
// A keyframe without images at the pose: association reads only poses and
// segment records.
SmartPtr<Keyframe> ViewAt(const CameraCalibration& camera, const SlamPose& pose, uint16_t id)
{
    // The one number fills both parts of the handle, so views used together need different ids.
    return Keyframe::build(nullptr, nullptr, nullptr, nullptr, camera, pose.m, KeyframeHandle{id, id}, nullptr, 1);
}

// The record of the part [from, to] of the edge a-b as the keyframe sees it,
// shifted the given pixels across its image line.
LineSegment* SightingOf(Keyframe& keyframe, const CameraCalibration& camera, const SlamPose& pose, SlamVec3 a,
                        SlamVec3 b, double from, double to, float shift)
{
    // Linear between the ends: 0 gives a, 1 gives b. With a.x = 0.3 and b.x = -0.3, t = 0.05 gives
    // x = 0.27.
    auto along = [&](double t) { return SlamVec3{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)}; };
    float p[2], q[2];
    if (!ProjectPinhole(camera, pose, along(from), p) || !ProjectPinhole(camera, pose, along(to), q))
        return nullptr;
    const float length = std::hypot(q[0] - p[0], q[1] - p[1]);
    // The unit direction turned by a quarter: from (0, 0) to (10, 0) it is (0, 1), so a positive
    // shift moves the sighting towards +y. The two projected ends must differ, since their
    // distance is the divisor.
    const float normal[2] = {(p[1] - q[1]) / length, (q[0] - p[0]) / length};
    const float start[2] = {p[0] + shift * normal[0], p[1] + shift * normal[1]};
    const float end[2] = {q[0] + shift * normal[0], q[1] + shift * normal[1]};
    SmartPtr<LineSegmentFeature> feature(new LineSegmentFeature(start, end, normal));
    return keyframe.addLineSegment(feature.get(), camera);
}
}

TEST(LineMapBuilder, ACollinearNeighboursSegmentInTheBandDoesNotJoinASettledLine)
{
    // A line its first four sightings hold to a tenth of a pixel; a later
    // keyframe sees it along with a neighbouring edge running collinear with
    // it there, 2.5 pixels off, inside the association band (5 pixels).
    LineMapRig rig;
    // A builder of the test's own, bound to the rig's lines. The rig's task never runs here, so no
    // other step touches the line.
    LineMapBuilder builder(&rig.configuration.lines);
    builder.bind(&rig.map->lines);
    const SlamVec3 a{0.3, 0.1, 0.25}, b{-0.3, -0.1, 0.25};
    const std::vector<SlamPose> poses = OrbitPoses(5, 15, 8);
    // The line and the records are handled through raw pointers below; this vector keeps the
    // keyframes alive for the whole test.
    std::vector<SmartPtr<Keyframe>> keyframes;
    for (size_t k = 0; k < poses.size(); ++k)
        keyframes.push_back(ViewAt(rig.camera, poses[k], uint16_t(k)));
    SmartPtr<MapLine> line = rig.map->lines.createLine(0, 0);
    ASSERT_TRUE(line);
    // Shifts in pixels for the first four sightings, in pairs of opposite sign that sum to zero,
    // so they spread the line without pulling it to one side.
    const float noise[4] = {0.1f, -0.1f, 0.05f, -0.05f};
    for (size_t k = 0; k < 4; ++k)
    {
        LineSegment* seen = SightingOf(*keyframes[k], rig.camera, poses[k], a, b, 0.05, 0.95, noise[k]);
        ASSERT_NE(seen, nullptr);
        // The first two sightings are attached directly because the line needs two views before it
        // has a geometry. The third and fourth get their records here and are left for association
        // to find.
        if (k < 2)
            line->addObservation(keyframes[k].get(), seen, 0);
        if (k == 1)
        {
            ASSERT_TRUE(line->initialiseFromTwoViews(rig.configuration.lines.maxPlaneCosine));
            line->state = MapLine::kStateInitialised;
        }
    }
    line->state = MapLine::kStateConfirmed;
    line->valid = 1;
    ASSERT_TRUE(rig.map->lines.addLine(line));
    // The builder's tolerance is the keyframe's; the first four sightings
    // join as association offers them.
    for (size_t k = 2; k < 4; ++k)
        builder.updateObservations(rig.camera, *keyframes[k], 0);
    ASSERT_EQ(line->keyframes.size(), 4u);
    // The mean error is in normalised image units; multiplied by the focal length it becomes
    // pixels.
    ASSERT_LT(line->meanError * rig.camera.focalX, 0.2f);

    Keyframe& later = *keyframes[4];
    // The neighbour is added first and covers more of the edge, 0.5 of it against 0.4 for the
    // line's own segment, so choosing by order or by length would take the wrong one. What
    // separates them is the offset, 2.5 pixels against 0.05.
    LineSegment* neighbour = SightingOf(later, rig.camera, poses[4], a, b, 0.1, 0.6, 2.5f);
    LineSegment* own = SightingOf(later, rig.camera, poses[4], a, b, 0.5, 0.9, 0.05f);
    ASSERT_TRUE(neighbour != nullptr && own != nullptr);
    builder.updateObservations(rig.camera, later, 0);
    // One segment joined and not two: the fifth entry is the later keyframe's.
    ASSERT_EQ(line->segments.size(), 5u);
    EXPECT_EQ(line->segments[4], own);
    EXPECT_EQ(own->status, LineSegment::kStatusInUse);
    EXPECT_NE(neighbour->status, LineSegment::kStatusInUse);
    double distance, degrees;
    SegmentToEdge(SlamVec3{line->geometry.start[0], line->geometry.start[1], line->geometry.start[2]},
                  SlamVec3{line->geometry.end[0], line->geometry.end[1], line->geometry.end[2]}, SlamEdge{a, b},
                  distance, degrees);
    EXPECT_LT(distance, 0.002);
    EXPECT_LT(degrees, 0.2);

    // A line still held by two sightings has no spread of its own to judge
    // by: the band alone decides.
    SmartPtr<MapLine> young = rig.map->lines.createLine(0, 0);
    ASSERT_TRUE(young);
    for (size_t k = 0; k < 2; ++k)
        young->addObservation(keyframes[k].get(), SightingOf(*keyframes[k], rig.camera, poses[k], a, b, 0.05, 0.95, 0),
                              0);
    ASSERT_TRUE(young->initialiseFromTwoViews(rig.configuration.lines.maxPlaneCosine));
    young->state = MapLine::kStateGrown;
    // The same 2.5 pixels that kept the neighbour out above; here the offset segment is expected
    // to be accepted.
    LineSegment* offset = SightingOf(*keyframes[2], rig.camera, poses[2], a, b, 0.2, 0.8, 2.5f);
    ASSERT_NE(offset, nullptr);
    EXPECT_TRUE(builder.associateSegments(rig.camera, *keyframes[2], young->geometry.start, young->geometry.end,
                                          *young));
}

TEST(LineMapBuilder, ACandidateMissingInAViewStaysOutOfTheMap)
{
    CandidateRig rig(OrbitPoses(1, 20, 0)[0], OrbitPoses(1, 30, 0)[0]);
    ASSERT_EQ(rig.lineCount(), 0u);
    LineMapBuilder& builder = rig.state().builder;
    KitVector<SmartPtr<MapLine>> candidates;
    // Candidates are returned in the vector and not put into the map; that happens in
    // verification.
    ASSERT_GT(builder.createCandidates(*rig.one, *rig.two, candidates), 5u);
    for (const SmartPtr<MapLine>& line : candidates)
    {
        EXPECT_EQ(line->state, MapLine::kStateInitialised);
        EXPECT_EQ(line->keyframes.size(), 2u);
    }
    // A view between the two sees them all but one that is blank sees none.
    VerificationView between, blank;
    const SlamPose middle = OrbitPoses(1, 25, 0)[0];
    SmartPtr<SharedImage> seen = GreyFrame(rig.render(middle).level(0));
    ASSERT_TRUE(between.setImage(seen.get()));
    ImageBuffer flat;
    flat.resize(KitSize{640, 480});
    for (int32_t y = 0; y < 480; ++y)
        std::fill(flat.row(y), flat.row(y) + 640, 90);
    SmartPtr<SharedImage> nothing = GreyFrame(flat);
    ASSERT_TRUE(blank.setImage(nothing.get()));
    // Both views share one pose, so they differ in their images alone and a different verdict can
    // come from nothing else.
    for (int i = 0; i < 12; ++i)
        between.pose[i] = blank.pose[i] = middle.m[i];
    KitVector<VerificationView> views;
    views.pushBack(between);
    views.pushBack(blank);
    // The copy shares the line objects but has its own slots. Verification clears the slots it is
    // given, and the original vector keeps the lines for the second call.
    KitVector<SmartPtr<MapLine>> again = candidates;
    EXPECT_EQ(builder.verifyCandidates(again, views), 0u);
    EXPECT_EQ(rig.lineCount(), 0u);
    for (const SmartPtr<MapLine>& slot : again)
        EXPECT_FALSE(slot);  // every slot cleared
    // Drops the blank view at index 1. The same candidates now pass, which shows that the blank
    // view alone had turned them away.
    views.erase(1);
    EXPECT_GT(builder.verifyCandidates(candidates, views), 3u);
    rig.map->lines.forEach([&](const SmartPtr<MapLine>& line) { EXPECT_EQ(line->state, MapLine::kStateConfirmed); });
}

TEST(LineMapBuilder, SegmentsAlongTheEpipolarLinesNeverMatch)
{
    // The second camera moved along the first one's x axis: epipolar lines
    // run along the image rows, and horizontal segments (the boxes' edges
    // along y, parallel to the image plane from the orbit's angle 0) have no
    // match.
    const SlamPose first = OrbitPoses(1, 0, 0)[0];
    SlamPose second = first;
    // Entry 9 is the translation's x. With the rotation unchanged, lowering it by 0.12 moves the
    // camera centre by +0.12 along the camera's own x axis.
    second.m[9] -= 0.12f;
    CandidateRig rig(first, second);
    LineMapBuilder& builder = rig.state().builder;
    int32_t horizontal = 0, matchedUpright = 0;
    for (const LineSegment* record : rig.one->lineSegments)
    {
        KitVector<uint64_t> matches;
        builder.matchSegment(*rig.one, *record, *rig.two, matches);
        const float dy = record->y1 - record->y0, dx = record->x1 - record->x0;
        // Nearly horizontal means a rise of under 3 % of the run: 0.2 across allows less than
        // 0.006 up or down. Slopes between this and the upright case below are not judged.
        if (std::fabs(dy) < std::fabs(dx) * 0.03f)
        {
            ++horizontal;
            EXPECT_TRUE(matches.empty());
        }
        else if (std::fabs(dy) > std::fabs(dx) * 2)
            matchedUpright += !matches.empty();
        // A keyframe is never matched with itself.
        builder.matchSegment(*rig.one, *record, *rig.one, matches);
        EXPECT_TRUE(matches.empty());
    }
    // Guards against a pass without evidence: the scene must really have offered horizontal
    // segments, and upright ones must have matched.
    EXPECT_GT(horizontal, 0);
    EXPECT_GT(matchedUpright, 2);
}

TEST(LineMapBuilder, AUniformPatchPassesThePhotometricCheck)
{
    CandidateRig rig(OrbitPoses(1, 20, 0)[0], OrbitPoses(1, 30, 0)[0]);
    LineMapBuilder& builder = rig.state().builder;
    KitVector<SmartPtr<MapLine>> candidates;
    ASSERT_GT(builder.createCandidates(*rig.one, *rig.two, candidates), 0u);
    MapLine& line = *candidates[0];
    EXPECT_EQ(builder.checkPhotometric(line, LineMapBuilder::kPhotometricThreshold), 1);
    // Flattening one of the two keyframes is enough to change the verdict from passed to
    // textureless.
    Flatten(*rig.two, 77);
    EXPECT_EQ(builder.checkPhotometric(line, LineMapBuilder::kPhotometricThreshold), LineMapBuilder::kTextureless);
    // Textureless counts as a pass: matching the flat keyframe still makes
    // candidates where profiles agree... and none where they do not.
    Flatten(*rig.one, 77);
    KitVector<SmartPtr<MapLine>> flat;
    builder.createCandidates(*rig.one, *rig.two, flat);
    // The vector may be empty; the check concerns whatever candidates were made.
    for (const SmartPtr<MapLine>& each : flat)
        EXPECT_EQ(builder.checkPhotometric(*each, 0.5f), LineMapBuilder::kTextureless);
}

TEST(LineMapperTask, TheEnvironmentBackEndsSchedulerRunsItOnAMapsKeyframes)
{
    // The back end as the environment set-up makes it, its own tasks
    // registered; the map's keyframes come in and the scheduler's steps,
    // among the other tasks, find their segments and map their lines.
    SLAMConfiguration configuration;
    configuration.applyReconstructionFromEnvironmentPreset();
    configuration.backend.synchronous = 1;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    ASSERT_TRUE(backend->initialise());
    SLAMMap* map = backend->mapStore().createMap();
    ASSERT_NE(map, nullptr);
    const LineBoxScene scene = MakeLineBoxScene();
    const CameraCalibration camera = SlamCamera(false);
    map->calibration.assign(camera);
    std::vector<Keyframe*> keyframes;
    const std::vector<SlamPose> poses = OrbitPoses(3, 20, 8);
    // The index is the keyframe's id and also its time in seconds, so the keyframes are one second
    // apart and in order.
    for (uint16_t k = 0; k < poses.size(); ++k)
    {
        const ImagePyramid pyramid = RenderPyramid(scene.scene, camera, poses[k]);
        keyframes.push_back(map->keyframes
                                .createAndAdd(&pyramid, nullptr, nullptr, nullptr, camera, poses[k].m, k, nullptr,
                                              KitTimestamp::fromSeconds(k), 1)
                                .get());
    }
    // Activated once the keyframes are in the map, so the first step already has all three to work
    // on.
    backend->activateTasks(map->handle());
    // The steps are shared among the registered tasks, so there must be many more of them than
    // there are keyframes.
    for (int32_t step = 0; step < 60; ++step)
        backend->runTaskStep(true);
    for (const Keyframe* keyframe : keyframes)
        EXPECT_FALSE(keyframe->lineSegments.empty());
    uint64_t lines = 0;
    map->lines.forEach([&](const SmartPtr<MapLine>&) { ++lines; });
    EXPECT_GT(lines, 0u);
    backend->deactivateTasks(map->handle());
}
