// When the recognition node reads a frame and how it keeps the camera
// focused: stillness and the trigger, the single focus runs and their
// timing, continuous focus, the focus area.
#include <gtest/gtest.h>

#include <vector>

#include "Tracking/TextDetection/Detector/TextRecoFocus.h"

using namespace VRIX;

namespace
{
KitTimestamp At(double seconds)
{
    return KitTimestamp::fromSeconds(seconds);
}

struct FakeCamera : TextRecoCamera
{
    bool hasContinuous = false;
    bool acceptsModes = true;
    bool focusing = false;
    int32_t width = 640, height = 480;
    std::vector<int32_t> modesSet;
    std::vector<float> area;

    bool isFocusModeSupported(int32_t mode) override { return mode != 2 || hasContinuous; }
    bool setFocusMode(int32_t mode) override
    {
        modesSet.push_back(mode);
        return acceptsModes;
    }
    bool isFocusing() override { return focusing; }
    bool videoSize(int32_t* w, int32_t* h) override
    {
        *w = width;
        *h = height;
        return true;
    }
    bool setFocusArea(float l, float t, float r, float b) override
    {
        area = {l, t, r, b};
        return true;
    }
};

TextRecoFocus::Frame Still()
{
    TextRecoFocus::Frame frame;
    frame.monitorState = TextRecoFocus::kStill;
    return frame;
}
}

TEST(TextRecoFocus, ReadsStillFramesOrTriggeredOnes)
{
    struct Case
    {
        const char* what;
        bool enabled, triggered, useMonitor;
        int32_t state;
        bool focusing;
        bool reads;
    };
    const Case cases[] = {
        {"still", true, false, true, 1, false, true},
        {"moving", true, false, true, 2, false, false},
        {"bad quality", true, false, true, 3, false, false},
        {"not tracking", true, false, true, 0, false, false},
        {"moving but triggered", true, true, true, 2, false, true},
        {"bad quality but triggered", true, true, true, 3, false, true},
        {"moving, monitor not used", true, false, false, 2, false, true},
        {"still but disabled", false, true, true, 1, false, false},
        {"still but the lens moves", true, false, true, 1, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FakeCamera camera;
        camera.focusing = c.focusing;
        TextRecoFocus focus(At(100));
        TextRecoFocus::Frame frame;
        frame.recognitionEnabled = c.enabled;
        frame.triggered = c.triggered;
        frame.useFrameMonitor = c.useMonitor;
        frame.monitorState = c.state;
        EXPECT_EQ(focus.decide(frame, &camera, At(101)), c.reads);
        EXPECT_TRUE(camera.modesSet.empty());
    }
    // Within 0.75 s of the creation time (the last focus run) nothing reads.
    TextRecoFocus focus(At(100));
    EXPECT_FALSE(focus.decide(Still(), nullptr, At(100.75)));
    EXPECT_TRUE(focus.decide(Still(), nullptr, At(100.76)));
}

TEST(TextRecoFocus, ThreeEmptyReadingsAskForOneFocusRunOnAStillViewAfterTwoSeconds)
{
    FakeCamera camera;
    TextRecoFocus focus(At(100));
    focus.recordRecognition(false);
    focus.recordRecognition(false);
    EXPECT_FALSE(focus.refocusRequested);
    focus.recordRecognition(false);
    EXPECT_TRUE(focus.refocusRequested);

    // Not before 2 s since the last run, nor on a moving view (which also
    // forgets the empty readings, but not the request).
    EXPECT_TRUE(focus.decide(Still(), &camera, At(101.9)));
    TextRecoFocus::Frame moving = Still();
    moving.monitorState = 2;
    EXPECT_FALSE(focus.decide(moving, &camera, At(103)));
    EXPECT_EQ(focus.emptyRecognitions, 0);
    EXPECT_TRUE(camera.modesSet.empty());

    // Still and 2 s on: the run starts and this frame is not read.
    EXPECT_FALSE(focus.decide(Still(), &camera, At(103.1)));
    EXPECT_EQ(camera.modesSet, (std::vector<int32_t>{TextRecoFocus::kFocusSingleRun}));
    EXPECT_FALSE(focus.refocusRequested);
    EXPECT_EQ(focus.lastRefocusTime, At(103.1));
    EXPECT_FALSE(focus.decide(Still(), &camera, At(103.8)));
    EXPECT_TRUE(focus.decide(Still(), &camera, At(103.9)));

    // Words reset the count: two empty readings after them ask for nothing.
    focus.recordRecognition(false);
    focus.recordRecognition(true);
    focus.recordRecognition(false);
    focus.recordRecognition(false);
    EXPECT_FALSE(focus.refocusRequested);
}

TEST(TextRecoFocus, SixtyBadFramesStartARunAndARefusedRunKeepsTheTiming)
{
    FakeCamera camera;
    camera.acceptsModes = false;
    TextRecoFocus focus(At(100));
    TextRecoFocus::Frame bad = Still();
    bad.monitorState = TextRecoFocus::kBadQuality;
    for (int i = 0; i < 59; ++i)
        focus.decide(bad, &camera, At(110));
    EXPECT_TRUE(camera.modesSet.empty());
    focus.decide(bad, &camera, At(110));
    EXPECT_EQ(camera.modesSet.size(), 1u);
    // Refused: the last run's time stays and the frame's decision stands.
    EXPECT_EQ(focus.lastRefocusTime, At(100));
    TextRecoFocus::Frame triggered = bad;
    triggered.triggered = true;
    EXPECT_TRUE(focus.decide(triggered, &camera, At(110)));

    // A good frame in between starts the count again.
    TextRecoFocus again(At(100));
    FakeCamera other;
    for (int i = 0; i < 59; ++i)
        again.decide(bad, &other, At(110));
    again.decide(Still(), &other, At(110));
    again.decide(bad, &other, At(110));
    EXPECT_TRUE(other.modesSet.empty());
}

TEST(TextRecoFocus, ContinuousFocusIsAskedForEveryTenSecondsAndStopsTheRuns)
{
    FakeCamera camera;
    camera.hasContinuous = true;
    TextRecoFocus focus(At(100));
    focus.checkFocusMode(&camera, At(100));
    EXPECT_TRUE(focus.continuousFocus);
    focus.checkFocusMode(&camera, At(110));
    EXPECT_EQ(camera.modesSet, (std::vector<int32_t>{TextRecoFocus::kFocusContinuous}));
    focus.checkFocusMode(&camera, At(110.1));
    EXPECT_EQ(camera.modesSet.size(), 2u);

    // Continuous: no single runs, however bad the frames.
    TextRecoFocus::Frame bad = Still();
    bad.monitorState = TextRecoFocus::kBadQuality;
    for (int i = 0; i < 70; ++i)
        focus.decide(bad, &camera, At(120));
    EXPECT_EQ(camera.modesSet.size(), 2u);

    // A camera without the mode, one refusing it, or none: single runs.
    FakeCamera without, refusing;
    refusing.hasContinuous = true;
    refusing.acceptsModes = false;
    for (TextRecoCamera* c : {static_cast<TextRecoCamera*>(&without), static_cast<TextRecoCamera*>(&refusing),
                              static_cast<TextRecoCamera*>(nullptr)})
    {
        TextRecoFocus f(At(100));
        f.continuousFocus = true;
        f.checkFocusMode(c, At(100));
        EXPECT_FALSE(f.continuousFocus);
    }
    // The node not managing focus leaves the camera alone.
    TextRecoFocus unmanaged(At(100));
    unmanaged.focusManaged = false;
    FakeCamera untouched;
    untouched.hasContinuous = true;
    unmanaged.checkFocusMode(&untouched, At(100));
    unmanaged.refocusRequested = true;
    unmanaged.decide(Still(), &untouched, At(200));
    EXPECT_TRUE(untouched.modesSet.empty());
}

TEST(TextRecoFocus, TheFocusAreaFollowsTheTrackingRegionOnce)
{
    FakeCamera camera;
    TextRecoFocus focus(At(100));
    bool changed = true;
    focus.updateFocusArea(&camera, RecoRegion{64, 120, 320, 240, 1}, changed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(camera.area, (std::vector<float>{0.1f, 0.25f, 0.6f, 0.75f}));

    // Unchanged, an empty region, no camera or no video size: nothing set,
    // the change kept for later.
    camera.area.clear();
    focus.updateFocusArea(&camera, RecoRegion{0, 0, 10, 10, 1}, changed);
    changed = true;
    focus.updateFocusArea(&camera, RecoRegion{0, 0, 0, 10, 1}, changed);
    focus.updateFocusArea(nullptr, RecoRegion{0, 0, 10, 10, 1}, changed);
    camera.width = 0;
    focus.updateFocusArea(&camera, RecoRegion{0, 0, 10, 10, 1}, changed);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(camera.area.empty());
}
