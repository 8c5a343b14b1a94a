// The text targets over a natural-feature tracker's data set that records
// what it is asked: words read at new places become targets (two words of
// one frame one target), untracked targets hold new words back, a word read
// otherwise twice is replaced, a word out of the tracking region for 15
// frames goes with its target, a target the tracker stops reporting goes
// at once, and each visible word is one result.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/TargetHandles.h"
#include "Tracking/Services/UsageEvents.h"
#include "Tracking/TextDetection/Hooks/AttributeWord.h"
#include "Tracking/TextDetection/Hooks/TextTargetManager.h"
#include "tests/support/TextTargetFakes.h"

// A named namespace: the directives stay out of the files batched with this one.
namespace text_target_manager_tests
{
using namespace VRIX;
using namespace VRIX::TextDetection;
using Roi = VRIX::TextDetection::TextRegion;

namespace
{
struct Manager
{
    Manager()
    {
        graph = SmartPtr<NodeGraph>(NodeGraph::create());
        RegisterAttributeFactories(graph->attributePool());
        graph->attributePool().registerFactory(new TypedAttributeFactory<AttributeWord>());
        publishCalibration();
        ids.setReuse(true);
        targets.setGraph(graph.get(), KitString("camera-back"));
        targets.setTracker(&node->face, &pool);
        targets.setIdAllocator(&ids);
        targets.setListener(listener.get());
        EXPECT_TRUE(targets.createDataSet());
        loupe = SmartPtr<SharedImage>(SharedImage::create(KitSize{320, 240}, kPixelFormatGrayscale, 128));
    }
    ~Manager() { targets.destroyAll(); }

    void publishCalibration()
    {
        const float size[2] = {640, 480}, principal[2] = {320, 240}, focal[2] = {500, 500}, distortion[4] = {};
        publishCameraCalibration(graph.get(), size, principal, focal, distortion, "camera-back");
    }
    // The tracker's pose of a target in frame t (the one that made the
    // target, unmoved, unless given).
    SmartPtr<AttributePose> trackedPose(const char* name, int64_t t, float dx = 0)
    {
        SmartPtr<AttributePose> pose(graph->attributePool().acquire<AttributePose>());
        const float values[12] = {1, 0, 0, 0, -1, 0, 0, 0, -1, dx, 0, 500};
        pose->setPose(values);
        pose->setName(name);
        pose->setSource("DuridazAZO5");
        pose->setFlags(4);
        pose->setPayload(TaggedByteArray(name, static_cast<uint16_t>(targets.dataSetId())));
        pose->setDataTime(Time(t));
        graph->store().publish(pose.get());
        return pose;
    }
    // A reading of frame t: the box in camera pixels, the poses its frame
    // had, the reading's kind.
    void reading(const char16_t* text, int64_t t, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                 const std::vector<SmartPtr<AttributePose>>& poses = {}, int32_t kind = 1)
    {
        auto* word = graph->attributePool().acquire<AttributeWord>();
        word->setName("WordResults");
        word->setSource("TextReco");
        word->setWord(KitWideString::fromUnits(text));
        word->setKind(kind);
        const int32_t box[4] = {x0, x1, y0, y1};
        word->setBox(box);
        Matrix34F pose{};
        pose.data[0] = pose.data[5] = pose.data[10] = 1;
        pose.data[3] = (x0 + x1) / 2.0f - 320;
        pose.data[7] = 240 - (y0 + y1) / 2.0f;
        word->setPose(pose);
        word->setSize(Vec2F{{static_cast<float>(x1 - x0), static_cast<float>(y1 - y0)}});
        word->setImageSize(640, 480);
        word->setLoupe(loupe.get());
        for (const SmartPtr<AttributePose>& p : poses)
            word->addTrackedPose(p.get());
        word->setDataTime(Time(t));
        graph->store().publish(word);
    }
    static KitTimestamp Time(int64_t t) { return KitTimestamp::fromNanoseconds(t * 33'333'333); }
    std::vector<SmartPtr<WordResultImpl>> frame(int64_t t)
    {
        KitVector<SmartPtr<Internal::Result>> results;
        targets.update(graph->store(), results, Time(t));
        std::vector<SmartPtr<WordResultImpl>> out;
        for (const SmartPtr<Internal::Result>& r : results)
            out.push_back(SmartPtr<WordResultImpl>(TypeCast<WordResultImpl>(r.get())));
        return out;
    }
    std::vector<std::u16string> words() const
    {
        std::vector<std::u16string> out;
        for (const TextTarget* target : targets.targets())
            for (const TextTargetWord* word : target->words)
                out.emplace_back(word->text.units(), word->text.units() + word->text.length());
        return out;
    }

    SmartPtr<NodeGraph> graph;
    SmartPtr<orvex::test::FakeTextTrackerNode> node{new orvex::test::FakeTextTrackerNode()};
    KitIdPool ids;
    WordResultPool pool;
    SmartPtr<UsageEventSink> listener{new UsageEventSink()};
    SmartPtr<SharedImage> loupe;
    TextTargetManager targets;
};
}

TEST(TextTargetManager, WordsBecomeTargetsThatTheTrackerFollows)
{
    Manager m;
    EXPECT_EQ(m.node->active, 1);
    // Two words of frame 1 (no target yet): one new target of the loupe,
    // its start pose published for the tracker.
    m.reading(u"harbour", 1, 100, 200, 100, 130);
    m.reading(u"quay", 1, 300, 360, 100, 130, {}, 2);  // a line read from its best characters
    EXPECT_TRUE(m.frame(2).empty());
    ASSERT_EQ(m.node->data->made, (std::vector<std::string>{"TextRecoTarget0"}));
    // The loupe (sides multiples of 8) as it is; the target as large as the camera image.
    EXPECT_EQ(m.node->data->imageSizes[0].width, 320);
    EXPECT_EQ(m.words(), (std::vector<std::u16string>{u"harbour", u"quay"}));
    const SmartPtr<AttributeList> starts = m.graph->store().querySource("TextTracker");
    ASSERT_EQ(starts->size(), 1u);
    auto* start = TypeCast<AttributePose>(starts->at(0));
    EXPECT_EQ(start->flags(), 0u);
    EXPECT_FLOAT_EQ(start->pose()[11], 500.0f);
    EXPECT_TRUE(start->payload() == TaggedByteArray("TextRecoTarget0", static_cast<uint16_t>(m.targets.dataSetId())));
    EXPECT_EQ(m.listener->drain().size(), 1u);

    // Tracked: both words are results with their ids, texts and boxes.
    m.trackedPose("TextRecoTarget0", 3);
    const std::vector<SmartPtr<WordResultImpl>> results = m.frame(3);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]->getId(), 0);
    EXPECT_EQ(results[1]->getId(), 1);
    EXPECT_STREQ(results[0]->getNarrowText().c_str(), "harbour");
    // Each with its reading's kind.
    EXPECT_EQ(results[0]->getStatus(), 1);
    EXPECT_EQ(results[1]->getStatus(), 2);
    EXPECT_NEAR(results[0]->getBox().centre.data[0], 150.0f, 1e-3f);
    EXPECT_NEAR(results[0]->getBox().centre.data[1], 115.0f, 1e-3f);
    EXPECT_NEAR(results[0]->getBox().halfExtents.data[0], 50.0f, 1e-3f);
    EXPECT_NEAR(results[0]->getPose().data[11], 500.0f, 1e-3f);

    // A word read at a new place while the target is not tracked in that
    // frame is not absorbed; with the pose it is, into a new target.
    m.reading(u"ferry", 4, 100, 160, 300, 330);
    m.trackedPose("TextRecoTarget0", 4);
    m.frame(4);
    EXPECT_EQ(m.words().size(), 2u);
    const SmartPtr<AttributePose> seen = m.trackedPose("TextRecoTarget0", 5);
    m.reading(u"ferry", 5, 100, 160, 300, 330, {seen});
    m.frame(5);
    EXPECT_EQ(m.words(), (std::vector<std::u16string>{u"harbour", u"quay", u"ferry"}));
    EXPECT_EQ(m.node->data->made.size(), 2u);

    // A frame without TextRecoTarget1's pose removes it with its word at once.
    m.trackedPose("TextRecoTarget0", 6);
    m.frame(6);
    EXPECT_EQ(m.words(), (std::vector<std::u16string>{u"harbour", u"quay"}));
    EXPECT_EQ(m.node->data->live, (std::vector<std::string>{"TextRecoTarget0"}));
    EXPECT_EQ(m.node->active, 1);
}

TEST(TextTargetManager, ReadingsOverAStoredWordConfirmOrReplaceIt)
{
    Manager m;
    m.reading(u"harbour", 1, 100, 200, 100, 130);
    m.frame(1);
    int64_t t = 2;
    // Each reading's frame has the tracker's pose of the (first) target.
    auto read = [&](const char16_t* text) {
        const std::string name = m.targets.targets().empty() ? "" : m.targets.targets()[0]->name.c_str();
        const SmartPtr<AttributePose> seen = m.trackedPose(name.c_str(), t);
        m.reading(text, t, 102, 198, 101, 129, {seen});
        m.frame(t++);
    };
    // The same text keeps it; another text once marks it; the stored text
    // clears the mark; the other text twice replaces it in a new target.
    read(u"harbour");
    EXPECT_EQ(m.targets.targets()[0]->words[0]->replaceState, 0);
    read(u"harbor");
    EXPECT_EQ(m.targets.targets()[0]->words[0]->replaceState, 1);
    read(u"harbour");
    EXPECT_EQ(m.targets.targets()[0]->words[0]->replaceState, 0);
    read(u"harbor");
    EXPECT_EQ(m.words(), (std::vector<std::u16string>{u"harbour"}));
    read(u"harbor");
    EXPECT_EQ(m.words(), (std::vector<std::u16string>{u"harbor"}));
    EXPECT_EQ(m.node->data->live, (std::vector<std::string>{"TextRecoTarget1"}));
    EXPECT_EQ(m.targets.targets()[0]->words[0]->id, 1);

    // A word reaching beyond the detection region takes no reading.
    m.targets.storeDetectionRegion(Roi{{120, 640, 0, 480}});
    read(u"harbor");
    read(u"hardly");
    read(u"hardly");
    EXPECT_EQ(m.words(), (std::vector<std::u16string>{u"harbor"}));
}

TEST(TextTargetManager, WordsOutOfTheTrackingRegionGoAfterFifteenFrames)
{
    Manager m;
    m.reading(u"harbour", 1, 100, 200, 100, 130);
    m.frame(1);
    // The target moves the word right of a region ending at x = 300.
    m.targets.storeTrackingRegion(Roi{{0, 300, 0, 480}});
    Roi stored{{0, 0, 0, 0}};
    ASSERT_TRUE(m.targets.loadTrackingRegion(stored));
    EXPECT_EQ(stored.values[1], 300);
    for (int64_t t = 2; t < 2 + 14; ++t)
    {
        m.trackedPose("TextRecoTarget0", t, 250);
        EXPECT_TRUE(m.frame(t).empty());
        ASSERT_EQ(m.words().size(), 1u) << t;
    }
    m.trackedPose("TextRecoTarget0", 16, 250);
    m.frame(16);
    EXPECT_TRUE(m.words().empty());
    EXPECT_TRUE(m.targets.targets().empty());
    EXPECT_TRUE(m.node->data->live.empty());

    // A refused target makes no word; destroying gives the id back.
    m.node->data->refuse = true;
    m.reading(u"quay", 17, 300, 360, 100, 130);
    m.frame(17);
    EXPECT_TRUE(m.targets.targets().empty());
    const int32_t id = m.targets.dataSetId();
    m.targets.destroyAll();
    EXPECT_EQ(m.node->active, 0);
    EXPECT_EQ(m.ids.acquire(), static_cast<uint64_t>(id));
}
}
