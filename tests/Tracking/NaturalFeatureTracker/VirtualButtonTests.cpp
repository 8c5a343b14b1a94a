// Virtual buttons: the histories of the three sensitivities, the
// projection's rules for when a button can be measured (first sight,
// motion, apparent size, view angle, border), the core's measurement of a
// drawn target with a finger held over one button, and which buttons the
// frame tracker measures.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/NaturalFeatureTracker/FrameTracker.h"
#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"
#include "tests/support/TrackingSequences.h"

namespace VRIX::NaturalFeatures
{
namespace
{
using orvex::test::WarpCamera;
using orvex::test::WarpPose;

Pose34 PoseOfWarp(const WarpPose& pose)
{
    Pose34 out;
    std::copy(pose.m, pose.m + 12, out.m);
    return out;
}

// Left, top, right, bottom in target units.
struct ButtonRectangle
{
    float l, t, r, b;
};

// The drawn target (1 x 0.75 units), drawn once for every test.
orvex::test::SequenceTarget& Drawn()
{
    static orvex::test::SequenceTarget* drawn = [] {
        auto* target = new orvex::test::SequenceTarget;
        target->build(11);
        return target;
    }();
    return *drawn;
}

// A button of the drawn target at a rectangle.
struct ButtonScene
{
    explicit ButtonScene(ButtonRectangle at = {-0.1f, 0.1f, 0.1f, -0.1f}, int32_t sensitivity = kButtonSensitivityMedium)
        : drawn(Drawn())
    {
        WarpCamera().fill(camera);
        EXPECT_TRUE(button.setTarget(drawn.target.get()));
        EXPECT_TRUE(button.setRectangle(at.l, at.t, at.r, at.b));
        button.setSensitivity(sensitivity);
    }
    void pose(const Pose34& pose) { drawn.target->trackingState().pose = pose; }
    bool project(const Pose34& at)
    {
        pose(at);
        const float min[2] = {5, 5}, max[2] = {635, 475};
        return button.project(camera, min, max);
    }
    void fillHistory()
    {
        for (uint8_t& entry : button.history)
            entry = 1;
        button.pressed = true;
    }
    bool historyIs(uint8_t value) const
    {
        return std::all_of(button.history.begin(), button.history.end(), [&](uint8_t e) { return e == value; });
    }

    orvex::test::SequenceTarget& drawn;
    CameraCalibration camera;
    TrackerVirtualButton button;
};

TEST(VirtualButton, EachSensitivityPressesAndReleasesByItsHistory)
{
    // Threshold, pressed count and history length per sensitivity.
    const struct
    {
        int32_t sensitivity;
        float threshold;
        int32_t count;
        uint64_t length;
    } kCases[] = {
        {kButtonSensitivityHigh, 0.7f, 3, 5},
        {kButtonSensitivityMedium, 0.8f, 4, 7},
        {kButtonSensitivityLow, 0.8f, 6, 9},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.sensitivity);
        TrackerVirtualButton button;
        button.setSensitivity(c.sensitivity);
        ASSERT_EQ(button.history.size(), c.length);
        EXPECT_FLOAT_EQ(button.occlusionThreshold, c.threshold);
        // Occluded observations need not be consecutive: one, then as many
        // clear ones as leave room, then the rest of the count.
        std::vector<bool> observations(1, true);
        observations.resize(c.length - static_cast<uint64_t>(c.count) + 1, false);
        observations.resize(c.length, true);
        for (size_t i = 0; i < observations.size(); ++i)
        {
            EXPECT_FALSE(button.pressed) << i;
            button.pushObservation(observations[i]);
        }
        EXPECT_TRUE(button.pressed);
        EXPECT_EQ(button.history.size(), c.length);
        // The next one pushes the oldest, occluded, out.
        button.pushObservation(false);
        EXPECT_FALSE(button.pressed);
        // A run of the count presses it; it stays pressed until that many
        // no longer fit beside the clear ones.
        button.release();
        for (int32_t i = 0; i < c.count; ++i)
        {
            EXPECT_FALSE(button.pressed) << i;
            button.pushObservation(true);
        }
        EXPECT_TRUE(button.pressed);
        EXPECT_EQ(button.history[0], 1);
        int32_t clear = 0;
        while (button.pressed && clear < 20)
        {
            button.pushObservation(false);
            ++clear;
        }
        EXPECT_EQ(clear, static_cast<int32_t>(c.length) - c.count + 1);
        button.release();
        EXPECT_EQ(button.history.size(), c.length);
    }
    // Without a history nothing is recorded.
    TrackerVirtualButton empty;
    empty.history.clear();
    empty.pressedCount = 0;
    empty.pushObservation(true);
    EXPECT_FALSE(empty.pressed);
    EXPECT_TRUE(empty.history.empty());
}

TEST(VirtualButton, OnlyASteadyLargeFacingButtonInsideTheBorderIsMeasured)
{
    // The button is 0.2 units square; at 2.5 units it is 40 pixels wide
    // (a pixel is 0.005 units at that distance, the step bound 8 pixels).
    const Pose34 front = PoseOfWarp(orvex::test::TargetPose(0, 0, 2.5f));
    auto moved = [&](float dx, float dz) {
        Pose34 pose = front;
        pose.m[9] += dx;
        pose.m[11] += dz;
        return pose;
    };
    // z for an apparent area changed by a ratio.
    auto areaRatio = [](float ratio) { return 2.5f / std::sqrt(ratio) - 2.5f; };
    const Pose34 behind = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -2.5f}};
    const struct
    {
        const char* name;
        std::vector<Pose34> poses;
        bool measured;
    } kCases[] = {
        {"first sight", {front}, false},
        {"second sight", {front, front}, true},
        {"a step of 7.5 px", {front, moved(0.0375f, 0)}, true},
        {"a jump of 8.5 px", {front, moved(0.0425f, 0)}, false},
        {"steady after a jump", {front, moved(0.0425f, 0), moved(0.0425f, 0)}, true},
        // The first sight stops before the area is taken: sizes compare
        // from the third on.
        {"area down 10 % at the second sight", {front, moved(0, areaRatio(0.9f))}, true},
        {"area down 5 %", {front, front, moved(0, areaRatio(0.95f))}, true},
        {"area down 10 %", {front, front, moved(0, areaRatio(0.9f))}, false},
        {"area up 10 %", {front, front, moved(0, areaRatio(1.1f))}, false},
        {"smaller than 150 px", {moved(0, 7.5f), moved(0, 7.5f)}, false},
        {"a 60 degree view",
         {PoseOfWarp(orvex::test::TargetPose(0, 60, 2.5f)), PoseOfWarp(orvex::test::TargetPose(0, 60, 2.5f))},
         true},
        {"a 70 degree view",
         {PoseOfWarp(orvex::test::TargetPose(0, 70, 2.5f)), PoseOfWarp(orvex::test::TargetPose(0, 70, 2.5f))},
         false},
        {"past the border", {moved(1.5f, 0), moved(1.5f, 0)}, false},
        {"back from past the border", {front, moved(1.5f, 0), front}, false},
        // Projected through the camera centre the corners would land inside.
        {"behind the camera", {behind, behind}, false},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.name);
        ButtonScene scene;
        for (size_t i = 0; i + 1 < c.poses.size(); ++i)
            scene.project(c.poses[i]);
        scene.fillHistory();
        scene.button.evaluated = true;
        EXPECT_EQ(scene.project(c.poses.back()), c.measured);
        EXPECT_FALSE(scene.button.evaluated);
        // Measured: the history is the evaluation's to extend; else the
        // button is released.
        EXPECT_TRUE(scene.historyIs(c.measured ? 1 : 0));
        EXPECT_EQ(scene.button.pressed, c.measured);
    }
    // What a measured projection leaves: the mean corner and the area.
    ButtonScene scene;
    scene.project(front);
    ASSERT_TRUE(scene.project(front));
    EXPECT_NEAR(scene.button.centre[0], 320.0f, 0.6f);
    EXPECT_NEAR(scene.button.centre[1], 240.0f, 0.6f);
    EXPECT_NEAR(scene.button.area, 1600.0f, 40.0f);
    // Off the border the centre is unset (the next sight is a first one)
    // and the area 0.
    EXPECT_FALSE(scene.project(moved(1.5f, 0)));
    EXPECT_EQ(scene.button.centre[0], -1.0f);
    EXPECT_EQ(scene.button.area, 0.0f);
}

TEST(VirtualButton, AButtonWithoutTargetCornersOrSamplesIsLeftAsItWas)
{
    const Pose34 front = PoseOfWarp(orvex::test::TargetPose(0, 0, 2.5f));
    for (int32_t missing = 0; missing < 3; ++missing)
    {
        SCOPED_TRACE(missing);
        ButtonScene scene;
        scene.project(front);
        if (missing == 0)
            scene.button.target = nullptr;
        else if (missing == 1)
            scene.button.corners.erase(3);
        else
            scene.button.samples.clear();
        scene.fillHistory();
        const float min[2] = {5, 5}, max[2] = {635, 475};
        EXPECT_FALSE(scene.button.project(scene.camera, min, max));
        EXPECT_TRUE(scene.historyIs(1));
        EXPECT_TRUE(scene.button.pressed);
        EXPECT_EQ(scene.button.centre[0], -1.0f);
        // The core measures nothing of it either.
        TrackingCore core;
        core.setCalibration(scene.camera);
        core.evaluateVirtualButton(scene.button);
        EXPECT_TRUE(scene.historyIs(1));
        EXPECT_FALSE(scene.button.evaluated);
    }
}

// The drawn target, slowly drifting, with a finger over one of two buttons
// for six frames.
struct FingerFrames
{
    static constexpr ButtonRectangle kCovered{-0.3f, 0.0f, -0.12f, -0.18f};
    static constexpr ButtonRectangle kFree{0.12f, 0.3f, 0.3f, 0.12f};
    static constexpr int32_t kFrames = 16;

    FingerFrames() : drawn(Drawn())
    {
        finger.rectangle[0] = kCovered.l;
        finger.rectangle[1] = kCovered.t;
        finger.rectangle[2] = kCovered.r;
        finger.rectangle[3] = kCovered.b;
        finger.firstFrame = 3;
        finger.frames = 6;
        for (int32_t i = 0; i < kFrames; ++i)
        {
            poses.push_back(orvex::test::TargetPose(8.0f, 15.0f, 2.2f, 0.002f * static_cast<float>(i), 0.0f));
            orvex::test::WarpOptions options;
            options.seed = 5 + static_cast<uint32_t>(i);
            pyramids.push_back(std::make_unique<orvex::test::WarpPyramid>());
            orvex::test::RenderTarget(drawn, poses.back(), camera, options, *pyramids.back(), 0,
                                      finger.covers(i) ? &finger : nullptr);
            views.emplace_back();
            views.back().levelCount = pyramids.back()->count;
            for (int32_t l = 0; l < pyramids.back()->count; ++l)
                views.back().levels[l] = pyramids.back()->pointers[l];
        }
    }

    // Rendered once for every test.
    static const FingerFrames& shared()
    {
        static const FingerFrames* frames = new FingerFrames;
        return *frames;
    }

    orvex::test::SequenceTarget& drawn;
    WarpCamera camera;
    orvex::test::FingerOccluder finger;
    std::vector<WarpPose> poses;
    std::vector<std::unique_ptr<orvex::test::WarpPyramid>> pyramids;
    std::vector<FramePyramid> views;
};

TEST(VirtualButton, AButtonCoveredForItsPressedCountReadsPressedUntilTheHistoryForgets)
{
    const FingerFrames& frames = FingerFrames::shared();
    CameraCalibration calibration;
    frames.camera.fill(calibration);
    for (const int32_t sensitivity : {kButtonSensitivityHigh, kButtonSensitivityMedium, kButtonSensitivityLow})
    {
        SCOPED_TRACE(sensitivity);
        TrackerVirtualButton covered, free;
        for (auto [button, at] : {std::pair{&covered, FingerFrames::kCovered}, std::pair{&free, FingerFrames::kFree}})
        {
            ASSERT_TRUE(button->setTarget(frames.drawn.target.get()));
            ASSERT_TRUE(button->setRectangle(at.l, at.t, at.r, at.b));
            button->setSensitivity(sensitivity);
        }
        TrackingCore core;
        core.setCalibration(calibration);
        const int32_t count = covered.pressedCount;
        const auto length = static_cast<int32_t>(covered.history.size());
        const int32_t first = frames.finger.firstFrame, last = first + frames.finger.frames - 1;
        for (int32_t i = 0; i < FingerFrames::kFrames; ++i)
        {
            SCOPED_TRACE(i);
            core.prepareFrame(frames.views[static_cast<size_t>(i)]);
            frames.drawn.target->trackingState().pose = PoseOfWarp(frames.poses[static_cast<size_t>(i)]);
            core.evaluateVirtualButton(covered);
            core.evaluateVirtualButton(free);
            // Measured from the second sight on; each covered frame one
            // occluded observation, each other one a clear one.
            EXPECT_EQ(covered.evaluated, i > 0);
            EXPECT_EQ(free.evaluated, i > 0);
            if (i > 0)
            {
                EXPECT_EQ(covered.history[0], frames.finger.covers(i) ? 1 : 0);
                EXPECT_EQ(free.history[0], 0);
            }
            // Pressed from the covered frame that completes the count until
            // the oldest needed one leaves the history.
            const int32_t occluded = std::max(0, std::min(i, last) - std::max(first, i - length + 1) + 1);
            EXPECT_EQ(occluded >= count, covered.pressed);
            EXPECT_FALSE(free.pressed);
        }
    }
}

TEST(VirtualButton, ASampleThatCannotBeSearchedReleasesTheButton)
{
    const FingerFrames& frames = FingerFrames::shared();
    CameraCalibration calibration;
    frames.camera.fill(calibration);
    TrackerVirtualButton button;
    ASSERT_TRUE(button.setTarget(frames.drawn.target.get()));
    ASSERT_TRUE(button.setRectangle(FingerFrames::kFree.l, FingerFrames::kFree.t, FingerFrames::kFree.r,
                                    FingerFrames::kFree.b));
    TrackingCore core;
    core.setCalibration(calibration);
    core.prepareFrame(frames.views[0]);
    frames.drawn.target->trackingState().pose = PoseOfWarp(frames.poses[0]);
    core.evaluateVirtualButton(button);
    // Seen steadily, but its samples have no frame to be searched in.
    core.searchContext.frame = nullptr;
    for (uint8_t& entry : button.history)
        entry = 1;
    button.pressed = true;
    core.evaluateVirtualButton(button);
    EXPECT_FALSE(button.evaluated);
    EXPECT_FALSE(button.pressed);
    EXPECT_TRUE(std::all_of(button.history.begin(), button.history.end(), [](uint8_t e) { return e == 0; }));
    EXPECT_EQ(button.history.size(), 9u);
}

TEST(VirtualButton, TheFrameTrackerMeasuresEnabledButtonsOfTheImageTargetsTrackedNow)
{
    const orvex::test::SequenceTarget& drawn = Drawn();
    CameraCalibration calibration;
    WarpCamera().fill(calibration);
    TrackingTargetSet set{0};
    FrameTracker frames;
    frames.setCalibration(calibration);
    frames.setTargetSetSlot(&set, 0);
    TrackerButtonRecord* buttons[3] = {};
    for (int32_t i = 0; i < 2; ++i)
    {
        auto* target = new TrackerImageTarget(nullptr, KitString(i == 0 ? "now" : "before"), 1.0f, 0.75f);
        target->setTexture(drawn.target->pyramid()[0]);
        target->trackingState().pose = PoseOfWarp(orvex::test::TargetPose(0, 0, 2.5f));
        set.imageTargets.pushBack(target);
        if (i == 0)
            set.currentImages().pushBack(target);
        else
            set.imageTracked[1].pushBack(target);
        for (int32_t k = 0; k < (i == 0 ? 2 : 1); ++k)
        {
            const float rectangle[4] = {-0.1f + 0.25f * static_cast<float>(k), 0.1f,
                                        0.1f + 0.25f * static_cast<float>(k), -0.1f};
            buttons[i * 2 + k] = static_cast<TrackerButtonRecord*>(
                target->buttons().addButton(KitString(std::to_string(k).c_str()), rectangle));
            ASSERT_NE(buttons[i * 2 + k], nullptr);
        }
    }
    buttons[1]->setEnabled(false);
    frames.evaluateVirtualButtons();
    // Projected (seen for the first time) only the enabled button of the
    // target tracked in this frame.
    EXPECT_GE(buttons[0]->tracker().centre[0], 0.0f);
    EXPECT_EQ(buttons[1]->tracker().centre[0], -1.0f);
    EXPECT_EQ(buttons[2]->tracker().centre[0], -1.0f);
}

TEST(VirtualButton, AButtonOfATargetFoundAgainAfterALossIsSeenForTheFirstTime)
{
    const FingerFrames& scene = FingerFrames::shared();
    CameraCalibration calibration;
    scene.camera.fill(calibration);
    TrackingTargetSet set{0};
    FrameTracker frames;
    frames.setCalibration(calibration);
    frames.setTargetSetSlot(&set, 0);
    auto* target = new TrackerImageTarget(nullptr, KitString("t"), 1.0f, 0.75f);
    target->setTexture(scene.drawn.target->pyramid()[0]);
    set.imageTargets.pushBack(target);
    const ButtonRectangle at = FingerFrames::kFree;
    const float rectangle[4] = {at.l, at.t, at.r, at.b};
    auto* record = target->buttons().addButton(KitString("b"), rectangle);
    ASSERT_NE(record, nullptr);
    TrackerVirtualButton& button = record->tracker();
    // Frames in which the target counts as tracked (as the node runs them:
    // the frame, then the buttons) and one in which it is lost.
    auto frame = [&](int32_t i, bool tracked) {
        frames.trackFrame(scene.views[static_cast<size_t>(i)], nullptr, 1);
        if (!tracked)
            return;
        target->trackingState().pose = PoseOfWarp(scene.poses[static_cast<size_t>(i)]);
        set.currentImages().pushBack(target);
        frames.evaluateVirtualButtons();
        set.currentImages().clear();
    };
    frame(0, true);
    frame(1, true);
    ASSERT_TRUE(button.evaluated);
    // As if a hand had covered it when the target was lost.
    for (uint8_t& entry : button.history)
        entry = 1;
    button.pressed = true;
    frame(2, false);
    frame(2, true);
    EXPECT_FALSE(button.evaluated);
    EXPECT_FALSE(button.pressed);
    EXPECT_EQ(std::count(button.history.begin(), button.history.end(), 1), 0);
    frame(2, true);
    EXPECT_TRUE(button.evaluated);
    EXPECT_FALSE(button.pressed);
}
}
}
