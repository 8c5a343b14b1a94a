// The natural-feature tracker's records: every counted block their members
// hold is given back on teardown (through a base pointer too), a contour
// sampler deletes the samplers it adopted, and the constructors' defaults.
#include <gtest/gtest.h>

#include <memory>

#include "Tracking/Base/KitMemory.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"

namespace VRIX::NaturalFeatures
{
namespace
{
struct LiveBlocks
{
    int32_t plain = LiveBlockCount();
    int32_t aligned = LiveAlignedBlockCount();
};

void ExpectBackTo(const LiveBlocks& start)
{
    EXPECT_EQ(LiveBlockCount(), start.plain);
    EXPECT_EQ(LiveAlignedBlockCount(), start.aligned);
}

// A sub-test counting its deletions.
class CountedTest : public ContourSampleTest
{
public:
    explicit CountedTest(int* deleted) : m_Deleted(deleted) {}
    ~CountedTest() override { ++*m_Deleted; }
    bool test(const Point3&, const Point3&) const override { return false; }

private:
    int* m_Deleted;
};

// A model whose polylines and samples are filled.
class FilledModel : public ContourModel
{
public:
    FilledModel()
    {
        ContourPolyline polyline;
        polyline.points.pushBack(Point3{1, 2, 3});
        polylines.pushBack(polyline);
        name = KitString("a contour model named beyond any short-string size");
        samples.resize(5);
        selection.resize(5);
    }
};
}

TEST(TrackerRecords, FilledMultiTargetGivesBackEveryBlockThroughItsBase)
{
    const LiveBlocks start;
    {
        std::unique_ptr<TrackingMultiTarget> target(new TrackingMultiTarget);
        target->setMultiName(KitString("target name longer than a short string holds"));
        target->setKey(TaggedByteArray("key text", 7));
        auto* part = new TrackingTarget("a part named beyond any short-string size", 1, 1);
        target->addPart(part);
        TargetTrackingState& state = target->trackingState();
        state.hypotheses.resize(3);
        state.hypothesisNames.pushBack(KitString("first name of this target's hypotheses"));
        state.sourceName = KitString("source text of some length, surely on the heap");
        state.members.pushBack(TrackingMember{part, 0.5f});
        state.edgeModel.cells.resize(441);
        state.edgeModel.cells[3].resize(40);
        state.edgeModel.selector.found[2].resize(9);
        ASSERT_TRUE(state.appearanceImages[0].resize(KitSize{32, 32}));
        ASSERT_TRUE(state.appearanceImages[1].resize(KitSize{32, 32}));
        EXPECT_GT(LiveBlockCount(), start.plain);
        EXPECT_GT(LiveAlignedBlockCount(), start.aligned);
        target.reset();
        EXPECT_EQ(part->owningMultiTarget(), nullptr) << "the part outlives its multi target";
        delete part;
    }
    ExpectBackTo(start);
}

TEST(TrackerRecords, FilledWorkingSetAndButtonGiveBackEveryBlock)
{
    const LiveBlocks start;
    {
        auto core = std::make_unique<TrackingCore>();
        core->normalisedMatches.resize(100);
        core->edgelMatches.resize(3);
        core->edgelMatches[1].candidates.resize(20);
        CameraCalibration camera;
        const float none[8] = {};
        camera.setParameters(Vec2{640, 480}, Vec2{500, 500}, Vec2{320, 240}, none);
        core->setCalibration(camera);
        core->setCalibration(camera);
        ASSERT_TRUE(core->smallImage.image.resize(KitSize{40, 30}));
        ASSERT_TRUE(core->appearanceWarper.searchImage.resize(KitSize{64, 48}));
        core->recoveryStore.slots.resize(2);
        ASSERT_TRUE(core->recoveryStore.slots[1].small.image.resize(KitSize{40, 30}));
        core->refinerA.state.residuals.resize(40);
        core->threePointRansac.refiner.state.squaredErrors.resize(40);
        core->workMasks[0].resize(KitSize{64, 8});
        core->workMasks[1].resize(KitSize{9, 3});
        core->lostTargets.pushBack(LostTarget{nullptr, 4});

        std::unique_ptr<TrackerVirtualButton> button(new TrackerVirtualButton);
        button->name = KitString("a virtual button with a long enough name");
        button->samples.resize(16);
        button->corners.resize(4);
        button->sampleValues.resize(16);
        button->history.resize(16);
    }
    ExpectBackTo(start);
}

TEST(TrackerRecords, ContourSamplerDeletesItsSubTests)
{
    const LiveBlocks start;
    int deleted = 0;
    {
        std::unique_ptr<ContourSampler> root(new FilledModel);
        root->addTest(new CountedTest(&deleted));
        root->addTest(new CountedTest(&deleted));
        EXPECT_EQ(root->sampleList().size(), 5u);
        root->clearTests();  // a model's also drops its polylines
        EXPECT_EQ(deleted, 2);
        EXPECT_TRUE(static_cast<ContourModel*>(root.get())->polylines.empty());
        root->addTest(new CountedTest(&deleted));
    }
    EXPECT_EQ(deleted, 3);
    ExpectBackTo(start);
}

TEST(TrackerRecords, ConstructorDefaults)
{
    const TargetInfo info;
    EXPECT_EQ(info.kind, 3);
    EXPECT_EQ(info.versionMajor, -1);
    EXPECT_EQ(info.versionMinor, -1);
    EXPECT_EQ(info.unpaddedWidth, -1);
    EXPECT_EQ(info.unpaddedHeight, -1);
    EXPECT_TRUE(info.entries.empty());

    const ContourModel model;
    EXPECT_EQ(model.segmentCount(), 0u);
    EXPECT_EQ(model.totalContourLength(), 0.0f);
    EXPECT_EQ(model.searchRange, -1.0f);
    EXPECT_EQ(model.spacingFactor, 1.0f);
    EXPECT_EQ(model.boundsValid, 0);
    EXPECT_TRUE(model.samples.empty());
}

// Emptying the names keeps their strings: a name given again is copied into
// the storage the earlier one had; removal moves the later names down.
TEST(TrackerRecords, HypothesisNamesReuseTheirStrings)
{
    HypothesisNames names;
    ASSERT_TRUE(names.pushBack(KitString("DetectorNFT5")));
    ASSERT_TRUE(names.pushBack(KitString("Tracker")));
    const char* first = names[0].c_str();
    names.clear();
    EXPECT_TRUE(names.empty());
    ASSERT_TRUE(names.pushBack(KitString("MotionModel")));
    EXPECT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].c_str(), first);
    EXPECT_TRUE(names[0] == "MotionModel");
    ASSERT_TRUE(names.pushBack(KitString("SSD")));
    ASSERT_TRUE(names.pushBack(KitString("third")));
    names.erase(0);
    names.erase(5);  // past the end: nothing
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0] == "SSD");
    EXPECT_TRUE(names[1] == "third");
}
}
