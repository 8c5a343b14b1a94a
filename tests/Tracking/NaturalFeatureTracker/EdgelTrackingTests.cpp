#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Platform/ImagePrimitives/NccCircleSearch.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"

using namespace VRIX;
using namespace VRIX::NaturalFeatures;

namespace
{
// A grey image in a vector, wrapped.
struct Picture
{
    std::vector<uint8_t> pixels;
    ImageBuffer image;
    Picture(int32_t width, int32_t height, uint8_t value = 128)
        : pixels(static_cast<size_t>(width) * static_cast<size_t>(height), value)
    {
        image.wrap(pixels.data(), KitSize{width, height}, width);
    }
    uint8_t& at(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * image.width() + x]; }
};

// A textured target of W x H texels seen so that texel (u, v) lands on
// pixel (u, v) of pyramid level L (focal 100 x 2^L, 100 units away, y up on
// the target): the level-L image shows the texture itself.
struct EdgelScene
{
    static constexpr int32_t W = 64, H = 48;
    int32_t L;
    std::unique_ptr<TrackingTarget> target;
    std::vector<std::unique_ptr<Picture>> levels;
    FramePyramid pyramid;
    TrackingCore core;
    EdgelTracker& tracker = core.edgelTracker;
    EdgelSearchState model;
    TargetEdgelList edgels;
    KitVector<const TargetEdgel*> table;
    KitVector<EdgelSet::OrientationClass> classes;
    KitVector<EdgelSet::OrientationClass*> classTable;
    Pose34 pose = {{1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 100}};

    explicit EdgelScene(int32_t level = 0, uint32_t seed = 5) : L(level)
    {
        target = std::make_unique<TrackingTarget>("t", static_cast<float>(W), static_cast<float>(H));
        Picture texture(W, H);
        std::mt19937 random(seed);
        for (uint8_t& p : texture.pixels)
            p = static_cast<uint8_t>(random() % 200 + 20);
        target->setTexture(texture.image);
        const int32_t scale = 1 << L;
        CameraCalibration camera;
        const float none[8] = {};
        camera.setParameters(Vec2{static_cast<float>(W * scale), static_cast<float>(H * scale)},
                             Vec2{100.0f * scale, 100.0f * scale},
                             Vec2{W * scale / 2.0f, H * scale / 2.0f}, none);
        core.setCalibration(camera);
        for (int32_t j = 0; j < 3; ++j)
        {
            levels.push_back(std::make_unique<Picture>(W * scale >> j, H * scale >> j));
            pyramid.levels[j] = &levels.back()->image;
        }
        pyramid.levelCount = 3;
        std::memcpy(levels[static_cast<size_t>(L)]->pixels.data(), texture.pixels.data(), texture.pixels.size());
        tracker.setFrame(&pyramid);
        tracker.searchDistance = 20.0f;
        tracker.setPose(pose);
        model.members.pushBack(EdgelSearchState::Member{&target->edgelSet(), 1.0f, target.get()});
    }

    Picture& frame() { return *levels[static_cast<size_t>(L)]; }

    // An edgel at texel (u, v) whose edge runs to the texel (u + du, v - dv):
    // by default upwards, so its search normal points along +x.
    void addEdgel(float u, float v, float du = 0.0f, float dv = 1.0f)
    {
        TargetEdgel e{};
        e.u = u;
        e.v = v;
        e.P[0] = u - W / 2.0f;
        e.P[1] = H / 2.0f - v;
        e.Q[0] = e.P[0] + du;
        e.Q[1] = e.P[1] + dv;
        e.axisU[0] = 1.0f;
        // As the edgel files give them: one texel along u, and up the target.
        e.axisV[1] = 1.0f;
        e.normal[2] = 1.0f;
        edgels.pushBack(e);
    }

    // Every edgel selected, the selection marked built.
    void select()
    {
        table.clear();
        classTable.clear();
        classes.resize(edgels.size());
        for (uint64_t i = 0; i < edgels.size(); ++i)
        {
            table.pushBack(&edgels[i]);
            classes[i] = EdgelSet::OrientationClass{1, 0};
        }
        for (uint64_t i = 0; i < edgels.size(); ++i)
            classTable.pushBack(&classes[i]);
        model.selector.edgels = &table;
        model.selector.edgelStates = &classTable;
        model.selector.parts.clear();
        model.selector.parts.pushBack({static_cast<int32_t>(edgels.size()), 0});
        model.selector.selection.clear();
        for (uint64_t i = 0; i < edgels.size(); ++i)
            model.selector.selection.pushBack(i);
        model.selectionBuilt = 1;
    }
};
}

TEST(EdgelTracking, FindsEdgelsWhereTheTextureShowsAndReportsThemAtLevelZero)
{
    // (10, 20) found at level 2 is (4 x 10 + 2 - 0.5, 4 x 20 + 2 - 0.5).
    struct Case
    {
        int32_t level;
        float u, v;
        float x, y;
    } cases[] = {{0, 30, 20, 30, 20}, {1, 30, 20, 60.5f, 40.5f}, {2, 10, 20, 41.5f, 81.5f}};
    for (const Case& c : cases)
    {
        EdgelScene scene(c.level);
        scene.tracker.subPixel = 0;
        scene.addEdgel(c.u, c.v);
        scene.select();
        KitVector<EdgelMatch> matches;
        ASSERT_TRUE(scene.tracker.searchLevel(&scene.model, scene.pose, matches, c.level, false));
        ASSERT_EQ(matches.size(), 1u) << c.level;
        const EdgelMatch& m = matches[0];
        ASSERT_EQ(m.candidates.size(), 1u);
        EXPECT_FLOAT_EQ(m.candidates[0].x, c.x) << c.level;
        EXPECT_FLOAT_EQ(m.candidates[0].y, c.y) << c.level;
        // An exact copy scores 128 (127 by rounding): weight (score - 70) / 58.
        EXPECT_GE(m.candidates[0].weight, 57.0f / 58.0f - 1e-6f);
        EXPECT_FLOAT_EQ(m.x, c.x);
        // The edge runs along v, so the search normal is along x.
        EXPECT_FLOAT_EQ(std::fabs(m.nx), 1.0f);
        EXPECT_FLOAT_EQ(m.ny, 0.0f);
        EXPECT_EQ(scene.classes[0].state, 2u);
        ASSERT_EQ(scene.model.selector.found[c.level].size(), 1u);
        EXPECT_EQ(scene.tracker.selected[c.level], 1);
        const float f = 100.0f * static_cast<float>(1 << c.level) / static_cast<float>(1 << c.level);
        EXPECT_FLOAT_EQ(scene.model.searchAngle, 5.0f / f);
        EXPECT_FLOAT_EQ(scene.model.pixelAngle, 5.0f / f);
    }
    // No state: false.
    EdgelScene scene;
    KitVector<EdgelMatch> matches;
    EXPECT_FALSE(scene.tracker.searchLevel(nullptr, scene.pose, matches, 0, false));
}

TEST(EdgelTracking, EdgelsWithinTheMarginOfTheBorderAreSkippedUntouched)
{
    // Radius 5: margin 5, or 13 without the border flag; x below margin + 1
    // is skipped (its state left alone), at margin + 1 searched.
    struct Case
    {
        uint8_t borderFlag;
        float u;
        bool searched;
    } cases[] = {{1, 5.9f, false}, {1, 6.0f, true}, {0, 13.9f, false}, {0, 14.0f, true}, {1, 57.9f, true}, {1, 58.0f, false}};
    for (const Case& c : cases)
    {
        EdgelScene scene;
        scene.tracker.borderFlags[0] = c.borderFlag;
        scene.addEdgel(c.u, 20);
        scene.select();
        KitVector<EdgelMatch> matches;
        scene.tracker.searchLevel(&scene.model, scene.pose, matches, 0, false);
        EXPECT_EQ(scene.classes[0].state != 0, c.searched) << c.u << " " << int(c.borderFlag);
        EXPECT_EQ(matches.size(), c.searched && scene.classes[0].state == 2 ? 1u : 0u) << c.u;
    }
}

TEST(EdgelTracking, ScoresFrom80AreAcceptedWithTheirWeight)
{
    // The frame drifts from the texture by growing noise; at each step the
    // score the correlation gives the rendered patch decides: 80 accepted
    // with weight 10 / 58, 79 refused.
    bool saw80 = false, saw79 = false;
    for (int32_t amount = 0; amount < 400 && !(saw80 && saw79); ++amount)
    {
        EdgelScene scene;
        scene.tracker.subPixel = 0;
        std::mt19937 random(static_cast<uint32_t>(amount));
        Picture& frame = scene.frame();
        for (uint8_t& p : frame.pixels)
        {
            const int32_t noise = static_cast<int32_t>(random() % 201) - 100;
            p = static_cast<uint8_t>(std::clamp(p + noise * (amount / 4) / 25, 0, 255));
        }
        scene.addEdgel(30, 20);
        scene.select();
        KitVector<EdgelMatch> matches;
        scene.tracker.searchLevel(&scene.model, scene.pose, matches, 0, false);
        orvex::ipp::NccCircleMatch best{};
        const int answer = orvex::ipp::NccCircleSearch8x8(scene.tracker.patch, frame.pixels.data(), EdgelScene::W,
                                                          EdgelScene::H, 30, 20, 2, false, 64 * 64, &best);
        if (answer != orvex::ipp::kNccFound)
            continue;
        if (best.score == 80)
        {
            saw80 = true;
            ASSERT_EQ(matches.size(), 1u);
            EXPECT_FLOAT_EQ(matches[0].candidates[0].weight, 10.0f / 58.0f);
        }
        if (best.score == 79)
        {
            saw79 = true;
            EXPECT_EQ(matches.size(), 0u);
            EXPECT_EQ(scene.classes[0].state, 1u);
        }
    }
    EXPECT_TRUE(saw80);
    EXPECT_TRUE(saw79);
}

TEST(EdgelTracking, FlatWindowsLowerTheLevelsMinimumVariance)
{
    // A frame of faint noise: every textured template's best window is at or
    // below the threshold (code 5). Eleven such searches lower the minimum by
    // two (never below 16), four or fewer raise it by one (never above 64).
    struct Case
    {
        int32_t edgels;
        int32_t before;
        int32_t after;
    } cases[] = {{11, 64, 62}, {11, 17, 16}, {10, 40, 40}, {5, 40, 40}, {4, 40, 41}, {0, 64, 64}, {0, 63, 64}};
    for (const Case& c : cases)
    {
        EdgelScene scene;
        std::mt19937 random(9);
        for (uint8_t& p : scene.frame().pixels)
            p = static_cast<uint8_t>(126 + random() % 5);
        for (int32_t i = 0; i < c.edgels; ++i)
            scene.addEdgel(static_cast<float>(10 + 4 * (i % 11)), static_cast<float>(12 + 12 * (i / 11)));
        scene.select();
        scene.model.minimumVariance.pushBack(c.before);
        KitVector<EdgelMatch> matches;
        scene.tracker.searchLevel(&scene.model, scene.pose, matches, 0, false);
        EXPECT_TRUE(matches.empty());
        EXPECT_EQ(scene.model.minimumVariance[0], c.after) << c.edgels << " " << c.before;
        // Search and pixel angles are written even when nothing was found.
        EXPECT_FLOAT_EQ(scene.model.pixelAngle, 5.0f / 100.0f);
    }
}

TEST(EdgelTracking, PoseSupportCountsMatchesAcrossTheEdgeWithinTheDistance)
{
    // Eight or more selected: the share of min(selected, budget) matches whose
    // candidate lies within the distance across the edge; below eight, 0.
    struct Case
    {
        int32_t edgels;
        float shift;  // the candidates' offset along the normal (x)
        float distance;
        float support;
    } cases[] = {{7, 0, 2, 0.0f}, {8, 0, 2, 1.0f}, {8, 2, 2, 1.0f}, {8, 2.5f, 2, 0.0f}, {10, 1, 0.5f, 0.0f}};
    for (const Case& c : cases)
    {
        EdgelScene scene;
        scene.tracker.subPixel = 0;
        for (int32_t i = 0; i < c.edgels; ++i)
            scene.addEdgel(static_cast<float>(12 + 4 * i), 24);
        scene.select();
        KitVector<EdgelMatch> matches;
        scene.tracker.searchLevel(&scene.model, scene.pose, matches, 0, false);
        ASSERT_EQ(matches.size(), static_cast<uint64_t>(c.edgels));
        for (EdgelMatch& m : matches)
            m.candidates[0].x += c.shift;
        EXPECT_FLOAT_EQ(scene.tracker.poseSupport(0, scene.pose, 64, 48, matches, c.distance), c.support)
            << c.edgels << " " << c.shift;
    }
}

TEST(EdgelTracking, EdgeSearchFindsRisingStepsAlongTheNormalOnly)
{
    // A vertical step at column 40 (dark left), an edgel two pixels left of
    // it. The edge piece P -> Q sets the normal: its polarity and its angle
    // to the step's gradient decide.
    struct Case
    {
        float du, dv;  // P to Q: (du, -dv) pixels
        bool found;
        float weight;
        float y;  // the candidate's row
    } cases[] = {
        {0, 1, true, 1.0f, 24},    // normal (1, 0): rising
        {0, -1, false, 0.0f, 0},   // normal (-1, 0): the same step falling
        {1, 1, false, 0.0f, 0},    // normal (1, 1): cos^2 0.5 <= 0.7 x 0.883
        {0.5f, 1, true, std::pow((0.8f - 0.7f * 0.883f) / (1.0f - 0.7f * 0.883f), 2.0f), 25},  // (1, 0.5): 0.8
        {0, 0, false, 0.0f, 0},    // P and Q on one pixel: no normal
    };
    for (const Case& c : cases)
    {
        EdgelScene scene;
        for (int32_t y = 0; y < EdgelScene::H; ++y)
            for (int32_t x = 0; x < EdgelScene::W; ++x)
                scene.frame().at(x, y) = x < 40 ? 50 : 200;
        scene.addEdgel(38, 24, c.du, c.dv);
        EdgelMatch work;
        std::memcpy(work.P, scene.edgels[0].P, sizeof(work.P));
        std::memcpy(work.Q, scene.edgels[0].Q, sizeof(work.Q));
        work.x = 38;
        work.y = 24;
        scene.tracker.reserveProfile(9);
        int32_t offset = -1;
        EXPECT_EQ(scene.tracker.searchEdgeAlongNormal(scene.pose, scene.frame().image, false, 0, 4, 9, work, 0, &offset),
                  c.found)
            << c.du << " " << c.dv;
        if (c.found)
        {
            ASSERT_FALSE(work.candidates.empty());
            EXPECT_EQ(work.candidates[0].x, 40.0f);
            EXPECT_EQ(work.candidates[0].y, c.y);
            EXPECT_NEAR(work.candidates[0].weight, c.weight, 1e-5f);
            EXPECT_EQ(offset, 2);
        }
        else
        {
            EXPECT_TRUE(work.candidates.empty());
            EXPECT_EQ(offset, 4 * 256);
        }
    }
}

TEST(EdgelTracking, LineProfilesRepeatTheNearestValidSample)
{
    // A ramp of 5 per column: samples off the image (within two pixels of
    // the border) take the first or last valid value.
    Picture ramp(32, 16);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 32; ++x)
            ramp.at(x, y) = static_cast<uint8_t>(5 * x);
    struct Case
    {
        float x, dx, dy;
        bool ok;
        std::vector<float> profile;
    } cases[] = {
        {2.4f, 1, 0, true, {10, 10, 10, 10, 15, 20, 25}},
        {15.0f, 1, 0, true, {60, 65, 70, 75, 80, 85, 90}},
        {28.0f, 1, 0, true, {125, 130, 135, 140, 145, 145, 145}},
        {15.0f, -2, 0, true, {90, 85, 80, 75, 70, 65, 60}},
        {15.0f, 0, 0, false, {}},
    };
    for (const Case& c : cases)
    {
        const float at[2] = {c.x, 8.0f}, direction[2] = {c.dx, c.dy};
        float out[7] = {};
        ASSERT_EQ(sampleLineProfile(at, direction, ramp.pixels.data(), 32, 16, 32, out, 7), c.ok) << c.x;
        for (size_t i = 0; i < c.profile.size(); ++i)
            EXPECT_EQ(out[i], c.profile[i]) << c.x << " " << i;
    }
    // Wholly off the image.
    const float outside[2] = {15.0f, 40.0f}, down[2] = {1, 0};
    float out[7];
    EXPECT_FALSE(sampleLineProfile(outside, down, ramp.pixels.data(), 32, 16, 32, out, 7));
}

TEST(EdgelTracking, AlignmentScoreVisitsTheSelectionByStridesAndMissRatioNeedsTwenty)
{
    // Steps at columns 20 and 44 (rising along +x). 120 selected edgels,
    // position i mod 3 = 0 two pixels left of a step, 1 one pixel left, 2
    // on flat ground: stride 3 visits 0, 3, ..., 117 (40) then 1, ..., 28 (10).
    EdgelScene scene;
    for (int32_t y = 0; y < EdgelScene::H; ++y)
        for (int32_t x = 0; x < EdgelScene::W; ++x)
            scene.frame().at(x, y) = static_cast<uint8_t>(x < 20 ? 40 : x < 44 ? 120 : 200);
    for (int32_t i = 0; i < 120; ++i)
    {
        const float v = static_cast<float>(8 + (i % 30));
        const float step = i / 60 == 0 ? 20.0f : 44.0f;
        scene.addEdgel(i % 3 == 0 ? step - 2 : i % 3 == 1 ? step - 1 : step - 10, v);
    }
    scene.select();
    const float r2 = 4.8f * 4.8f;
    const float expected = (40 * (1 - 4 / r2) + 10 * (1 - 1 / r2)) / 50;
    EXPECT_NEAR(scene.tracker.edgeAlignmentScore(&scene.model, scene.pose, 0, 4.8f), expected, 1e-5f);
    // Miss ratio over every selected edgel with radius 2: the step two pixels
    // away would be the last derivative sample, which is not peak-tested, so
    // only the edgels one pixel away find theirs.
    EXPECT_NEAR(scene.tracker.edgeMissRatio(&scene.model, scene.pose, 0, 2), 2.0f / 3.0f, 1e-5f);

    // Fewer than five searches: 0; fewer than twenty tested: 1, all found.
    const TargetEdgel near = scene.edgels[1];
    scene.edgels.resize(4);
    for (TargetEdgel& e : scene.edgels)
        e = near;
    scene.select();
    EXPECT_EQ(scene.tracker.edgeAlignmentScore(&scene.model, scene.pose, 0, 4.8f), 0.0f);
    scene.edgels.resize(19);
    for (TargetEdgel& e : scene.edgels)
        e = near;
    scene.select();
    EXPECT_GT(scene.tracker.edgeAlignmentScore(&scene.model, scene.pose, 0, 4.8f), 0.0f);
    EXPECT_EQ(scene.tracker.edgeMissRatio(&scene.model, scene.pose, 0, 2), 1.0f);
    scene.edgels.resize(20);
    for (TargetEdgel& e : scene.edgels)
        e = near;
    scene.select();
    EXPECT_EQ(scene.tracker.edgeMissRatio(&scene.model, scene.pose, 0, 2), 0.0f);
}
