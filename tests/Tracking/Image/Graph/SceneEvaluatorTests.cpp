#include <gtest/gtest.h>

#include <memory>

#include "Tracking/Image/Graph/SceneEvaluator.h"
#include "tests/Tracking/Image/Graph/MotionScenes.h"
#include "tests/support/KitCameraFeeder.h"

// The scene judgement over the graph's camera frames as the recogniser uses
// it: restart, still and moving with their times, bad quality, the new-scene
// flag and its reset, the feature points.
namespace
{
using namespace VRIX;

class SceneEvaluatorTest : public orvex::test::KitGraphTest
{
protected:
    SceneEvaluatorTest() : evaluator(80)
    {
        SeedRandom(7);
        scene = std::make_unique<orvex::test::MotionSceneFeed>(*graph);
        evaluator.setClock(&orvex::test::MotionSceneFeed::Clock);
        evaluator.setCadence(1.0f, 0);
        evaluator.setGraph(graph.get());
        evaluator.setSourceName(KitString("camera"));
        evaluator.setImageSizes(KitSize{640, 480}, KitSize{640, 480});
    }
    void Frame(int32_t moveBy = 0)
    {
        scene->step(moveBy);
        evaluator.evaluate();
    }
    int64_t Now() const { return orvex::test::MotionSceneFeed::Now().load(); }

    SceneEvaluator evaluator;
    std::unique_ptr<orvex::test::MotionSceneFeed> scene;
};

TEST_F(SceneEvaluatorTest, StillScenesAreNewUntilResetAndMovingOnesBecomeNewAgain)
{
    evaluator.restart();
    EXPECT_EQ(evaluator.state(), SceneEvaluator::kNotJudged);
    EXPECT_TRUE(evaluator.newScene());
    EXPECT_EQ(evaluator.lastJudgedTime().toNanoseconds(), 1'000'000'000);
    EXPECT_EQ(evaluator.initialImageSize(), (KitSize{640, 480}));
    EXPECT_STREQ(evaluator.sourceName().c_str(), "camera");
    for (int i = 0; i < 5; ++i)
        Frame();
    EXPECT_EQ(evaluator.state(), SceneEvaluator::kStill);
    EXPECT_EQ(evaluator.lastJudgedTime().toNanoseconds(), Now());
    EXPECT_TRUE(evaluator.newScene());  // nothing queried yet
    KitVector<MotionPoint> points;
    ASSERT_TRUE(evaluator.featurePoints(points));
    EXPECT_GT(points.size(), 70u);
    // Queried: the present view is the reference, and it stays as long as it holds.
    evaluator.reset();
    EXPECT_FALSE(evaluator.newScene());
    Frame();
    EXPECT_FALSE(evaluator.newScene());
    // Moving far: moving, and the features have left their places.
    for (int i = 0; i < 13; ++i)
        Frame(6);
    EXPECT_EQ(evaluator.state(), SceneEvaluator::kMoving);
    EXPECT_TRUE(evaluator.newScene());
    // A restart forgets it all.
    evaluator.restart();
    EXPECT_EQ(evaluator.state(), SceneEvaluator::kNotJudged);
    EXPECT_FALSE(evaluator.featurePoints(points));
}

TEST_F(SceneEvaluatorTest, ADarkFlatViewIsBadQualityAndKeepsTheLastJudgedTime)
{
    evaluator.restart();
    scene->flat = 5;
    Frame();
    const int64_t judged = evaluator.lastJudgedTime().toNanoseconds();
    Frame();
    EXPECT_EQ(evaluator.state(), SceneEvaluator::kBadQuality);  // dark counts as bad quality
    Frame();
    EXPECT_EQ(evaluator.state(), SceneEvaluator::kBadQuality);
    EXPECT_EQ(evaluator.lastJudgedTime().toNanoseconds(), judged);
}

// The fractions decide the still and new-scene tests: the same frames judged
// under the recogniser's values, a steadiness none can reach, a track count
// above 80 tracks, and a new-scene fraction no movement passes.
TEST_F(SceneEvaluatorTest, TheFractionsDecideStillAndNewScene)
{
    struct Case
    {
        float minTracks, minSteady, newScene;
        int32_t stillState;
        bool newAfterMoving;
    };
    const Case cases[] = {
        {0.125f, 0.5f, 0.5f, SceneEvaluator::kStill, true},
        {0.125f, 1.0f, 0.5f, SceneEvaluator::kMoving, true},
        {2.0f, 0.5f, 0.5f, SceneEvaluator::kBadQuality, true},
        {0.125f, 0.5f, 1.0f, SceneEvaluator::kStill, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.minTracks << " " << c.minSteady << " " << c.newScene);
        SceneEvaluator judge(80);
        judge.setClock(&orvex::test::MotionSceneFeed::Clock);
        judge.setCadence(1.0f, 0);
        judge.setGraph(graph.get());
        judge.setSourceName(KitString("camera"));
        judge.setImageSizes(KitSize{640, 480}, KitSize{640, 480});
        judge.setFractions(c.minTracks, c.minSteady, c.newScene);
        judge.restart();
        for (int i = 0; i < 5; ++i)
        {
            scene->step(0);
            judge.evaluate();
        }
        EXPECT_EQ(judge.state(), c.stillState);
        judge.reset();
        for (int i = 0; i < 13; ++i)
        {
            scene->step(6);
            judge.evaluate();
        }
        EXPECT_EQ(judge.newScene(), c.newAfterMoving);
    }
}
}
