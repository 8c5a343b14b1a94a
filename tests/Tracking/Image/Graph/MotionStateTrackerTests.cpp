#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Image/Graph/FramePyramidSource.h"
#include "Tracking/Image/Graph/MotionStateTracker.h"
#include "tests/Tracking/Image/Graph/MotionScenes.h"
#include "tests/support/KitCameraFeeder.h"

namespace
{
using namespace VRIX;

class MotionStateTrackerTest : public orvex::test::KitGraphTest
{
protected:
    explicit MotionStateTrackerTest(int32_t maxTracks = 100) : tracker(maxTracks)
    {
        SeedRandom(7);
        scene = std::make_unique<orvex::test::MotionSceneFeed>(*graph);
        source.setSource(graph.get());
        source.configureLevels(KitString("camera"), KitSize{640, 480});
        tracker.frameSource = &source;
        tracker.clock = &orvex::test::MotionSceneFeed::Clock;
        tracker.detectionInterval = 1.0f;
        tracker.minFramesBetweenDetections = 0;
        tracker.setMaskSize(640, KitSize{640, 480});
    }
    // One camera frame, then the tracker's step; the clock advances 1/30 s.
    void Frame(int32_t moveBy = 0)
    {
        scene->step(moveBy);
        tracker.processFrame();
    }
    PyramidLevelList Levels()
    {
        scene->feeder->step();
        source.update();
        return source.levelsCopy();
    }
    // The newest frame's level-1 corners (level-0 pixels).
    CornerList Level1Corners()
    {
        CornerList corners;
        ScoreList scores;
        EXPECT_TRUE(source.detectCorners(corners, scores, 1, nullptr));
        return corners;
    }
    // A view of a level's image as the tracker takes it.
    static void View(const SharedImage& image, ImageBuffer& view)
    {
        view.wrap(image.pixels(), image.paddedSize(), image.stride());
        view.resize(image.size(), 1, false);
    }
    uint64_t TrackCount()
    {
        KitLockGuard<KitMutex> guard(tracker.tracksLock());
        return tracker.tracks().size();
    }

    MotionStateTracker tracker;
    FramePyramidSource source;
    std::unique_ptr<orvex::test::MotionSceneFeed> scene;
};

TEST_F(MotionStateTrackerTest, SetMaskSizeHalvesUntilTheLimit)
{
    tracker.setMaskSize(320, KitSize{1280, 720});
    EXPECT_EQ(tracker.maskLevels(), 2);
    EXPECT_EQ(tracker.maskSize(), (KitSize{320, 180}));
    EXPECT_EQ(tracker.occupancyMask().width(), 160);
    EXPECT_EQ(tracker.occupancyMask().height(), 90);
    tracker.setMaskSize(640, KitSize{0, 0});
    EXPECT_EQ(tracker.maskLevels(), 0);
}

TEST_F(MotionStateTrackerTest, AStillSceneBecomesStillAndAMovingOneMoves)
{
    EXPECT_EQ(tracker.state(), MotionStateTracker::kNotTracking);
    EXPECT_TRUE(tracker.reanchorRequested());
    Frame();
    // The first detection starts anchored tracks, one or two per cell.
    EXPECT_EQ(tracker.state(), MotionStateTracker::kMoving);
    EXPECT_EQ(TrackCount(), 100u);
    EXPECT_FLOAT_EQ(tracker.anchoredCount(), 100.0f);
    for (int i = 0; i < 3; ++i)
        Frame();
    // Three matched positions: not yet enough history to be steady.
    EXPECT_EQ(tracker.state(), MotionStateTracker::kMoving);
    Frame();
    EXPECT_EQ(tracker.state(), MotionStateTracker::kStill);
    EXPECT_GT(tracker.steadyRatio(), 0.9f);
    EXPECT_EQ(tracker.lastGoodTime().toNanoseconds(), orvex::test::MotionSceneFeed::Now().load());
    KitVector<MotionPoint> points;
    ASSERT_TRUE(tracker.activePoints(points, 0));
    EXPECT_GT(points.size(), 90u);
    // Moving 6 pixels a frame: matched, but spread too far to be steady.
    for (int i = 0; i < 5; ++i)
        Frame(6);
    EXPECT_EQ(tracker.state(), MotionStateTracker::kMoving);
    EXPECT_LT(tracker.steadyRatio(), 0.5f);
    // 30 pixels from the anchors (above 640 x 0.0625 = 40 only later): no
    // re-anchoring yet; anchoring clears the request and moves the origins.
    tracker.anchorTracks();
    EXPECT_FALSE(tracker.reanchorRequested());
    for (int i = 0; i < 8; ++i)
        Frame(6);
    EXPECT_TRUE(tracker.reanchorRequested());
}

TEST_F(MotionStateTrackerTest, TheHistoryKeepsTheNewestFivePositions)
{
    Frame();
    ASSERT_GT(TrackCount(), 0u);
    // Each track's positions after each of six moving frames.
    std::map<const MotionTrack*, std::vector<MotionPoint>> seen;
    for (int i = 1; i <= 6; ++i)
    {
        Frame(2);
        KitLockGuard<KitMutex> guard(tracker.tracksLock());
        for (const MotionTrack* track : tracker.tracks())
            if (track->failures == 0)
                seen[track].push_back(track->position);
    }
    KitLockGuard<KitMutex> guard(tracker.tracksLock());
    int checked = 0;
    for (const MotionTrack* track : tracker.tracks())
    {
        const std::vector<MotionPoint>& positions = seen[track];
        if (positions.size() != 6)
            continue;
        // The sixth match dropped the first; the newest is last.
        ASSERT_EQ(track->history.size(), 5u);
        for (uint64_t k = 0; k < 5; ++k)
        {
            EXPECT_EQ(track->history[k].x, positions[k + 1].x);
            EXPECT_EQ(track->history[k].y, positions[k + 1].y);
        }
        ++checked;
    }
    EXPECT_GT(checked, 80);
}

TEST_F(MotionStateTrackerTest, ThirteenTracksOfAHundredAreEnoughForStillTwelveAreNot)
{
    for (int count : {13, 12})
    {
        const PyramidLevelList levels = Levels();
        const CornerList corners = Level1Corners();
        // One corner per cell, the first count cells.
        CornerList chosen;
        bool used[96] = {};
        for (const Point2I& c : corners)
        {
            const int32_t cell = (c.y * 8 / 480) * 12 + c.x * 12 / 640;
            if (!used[cell] && static_cast<int>(chosen.size()) < count)
            {
                used[cell] = true;
                chosen.pushBack(c);
            }
        }
        tracker.reset();
        ASSERT_TRUE(tracker.startTracks(levels, chosen));
        ASSERT_EQ(TrackCount(), static_cast<uint64_t>(count));
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(tracker.trackFrame(Levels()));
        EXPECT_GT(tracker.steadyRatio(), 0.5f) << count;
        EXPECT_EQ(tracker.state(), count == 13 ? MotionStateTracker::kStill : MotionStateTracker::kBadQuality) << count;
    }
}

TEST_F(MotionStateTrackerTest, TooFewLevelsChangeNothing)
{
    Frame();
    const int32_t state = tracker.state();
    PyramidLevelList two = Levels();
    two.resize(2);
    EXPECT_FALSE(tracker.trackFrame(two));
    EXPECT_EQ(tracker.state(), state);
    EXPECT_EQ(TrackCount(), 100u);
}

TEST_F(MotionStateTrackerTest, ADarkViewWithoutTracksIsStateFour)
{
    scene->flat = 5;
    Frame();
    // Nothing to track: started, but without tracks.
    EXPECT_EQ(tracker.state(), MotionStateTracker::kMoving);
    EXPECT_EQ(TrackCount(), 0u);
    Frame();
    EXPECT_EQ(tracker.state(), MotionStateTracker::kDark);
    EXPECT_EQ(tracker.darkRun(), 1);
    EXPECT_EQ(tracker.badQualityRun(), 1);
    Frame();
    EXPECT_EQ(tracker.darkRun(), 2);
    // Light again: bad quality (no tracks), and the run still counts the
    // frame just after state 4.
    scene->flat = 0;
    tracker.detectionInterval = 100.0f;
    Frame();
    EXPECT_EQ(tracker.state(), MotionStateTracker::kBadQuality);
    EXPECT_EQ(tracker.darkRun(), 3);
    Frame();
    EXPECT_EQ(tracker.darkRun(), 0);
    EXPECT_EQ(tracker.badQualityRun(), 4);
}

TEST_F(MotionStateTrackerTest, LostTracksGoAndTheScheduleRefills)
{
    tracker.detectionInterval = 0.1f;
    Frame();
    ASSERT_EQ(TrackCount(), 100u);
    // A flat view (bright enough not to be dark): every search fails. Three
    // failures keep a track; the detection due at the fourth frame removes
    // them all (and finds nothing new).
    scene->flat = 128;
    for (int i = 0; i < 3; ++i)
        Frame();
    {
        KitLockGuard<KitMutex> guard(tracker.tracksLock());
        ASSERT_EQ(tracker.tracks().size(), 100u);
        for (const MotionTrack* track : tracker.tracks())
            EXPECT_EQ(track->failures, 3);
    }
    Frame();
    EXPECT_EQ(TrackCount(), 0u);
    EXPECT_EQ(tracker.state(), MotionStateTracker::kBadQuality);
    // The scene back: the next detection (0.1 s on) adds tracks, not anchored.
    scene->flat = 0;
    for (int i = 0; i < 4; ++i)
        Frame();
    {
        KitLockGuard<KitMutex> guard(tracker.tracksLock());
        ASSERT_GT(tracker.tracks().size(), 50u);
        for (const MotionTrack* track : tracker.tracks())
            EXPECT_FALSE(track->anchored);
    }
    // None of the 100 anchored tracks is left near its anchor.
    EXPECT_TRUE(tracker.reanchorRequested());
    tracker.anchorTracks();
    EXPECT_FALSE(tracker.reanchorRequested());
    EXPECT_GT(tracker.anchoredCount(), 50.0f);
    tracker.reset();
    EXPECT_EQ(TrackCount(), 0u);
    EXPECT_EQ(tracker.state(), MotionStateTracker::kNotTracking);
    EXPECT_TRUE(tracker.reanchorRequested());
}
// A template that scores exactly target at the level-1 search of a track at
// position: the track's own template blended with a seeded pattern, the
// blend searched until MatchPatchNcc (as trackFrame calls it) answers target.
bool TemplateScoring(const NccPatch& own, const ImageBuffer& level1, Point2I predicted, int32_t target, NccPatch& out)
{
    NccSearchBuffer buffer;
    buffer.clearBorders();
    for (uint32_t seed = 1; seed < 40; ++seed)
        for (int32_t amount = 0; amount <= 255; ++amount)
        {
            out = own;
            uint32_t state = seed;
            for (uint8_t& p : out.pixels)
            {
                state = state * 1664525u + 1013904223u;
                const int32_t noise = static_cast<int32_t>(state >> 24) - 128;
                p = static_cast<uint8_t>(std::clamp(p + noise * amount / 128, 0, 255));
            }
            out.flags = 0;
            float position[2];
            NccPatch probe = out;
            if (MatchPatchNcc(buffer, probe, level1, predicted, 4, position, true, 0, 1500) == target)
                return true;
        }
    return false;
}

TEST_F(MotionStateTrackerTest, AMatchOf90IsAFailureAndOf91Moves)
{
    for (int32_t target : {90, 91})
    {
        const PyramidLevelList levels = Levels();
        const CornerList corners = Level1Corners();
        ASSERT_FALSE(corners.empty());
        CornerList one;
        one.pushBack(corners[corners.size() / 2]);
        tracker.reset();
        ASSERT_TRUE(tracker.startTracks(levels, one));
        ImageBuffer level1;
        View(*levels[1]->getImage(), level1);
        MotionTrack* track = nullptr;
        {
            KitLockGuard<KitMutex> guard(tracker.tracksLock());
            ASSERT_EQ(tracker.tracks().size(), 1u);
            track = tracker.tracks()[0];
            // A flat level-2 template never matches: level 1 is searched
            // from the track's own position mapped there.
            NccPatch* coarse = track->templates[2];
            std::fill(std::begin(coarse->pixels), std::end(coarse->pixels), uint8_t{100});
            coarse->flags = 0;
            const Point2I predicted{static_cast<int32_t>(MotionToLevel(track->position.x, 1)),
                                    static_cast<int32_t>(MotionToLevel(track->position.y, 1))};
            NccPatch crafted{};
            ASSERT_TRUE(TemplateScoring(*track->templates[1], level1, predicted, target, crafted)) << target;
            *track->templates[1] = crafted;
            track->failures = 2;
        }
        ASSERT_TRUE(tracker.trackFrame(levels));
        KitLockGuard<KitMutex> guard(tracker.tracksLock());
        if (target == 90)
        {
            EXPECT_EQ(track->failures, 3);
            EXPECT_TRUE(track->history.empty());
        }
        else
        {
            EXPECT_EQ(track->failures, 0);
            ASSERT_EQ(track->history.size(), 1u);
            EXPECT_EQ(track->history[0].x, track->position.x);
        }
    }
}
}
