// The text tracker's word results (the text as bytes, the pool that
// recycles them), the word attributes they are made from, and the
// tracker's own life beside its bridge.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Tracking/TextDetection/Hooks/AttributeWord.h"
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"

using namespace VRIX;
using namespace VRIX::TextDetection;

TEST(TextWordResults, NarrowTextIsTheUnitsAsBytesOrNothing)
{
    struct Case
    {
        std::u16string text;
        std::string narrow;
    };
    const Case cases[] = {
        {u"harbour", "harbour"},
        {u"caf\u00e9", "caf\xe9"},       // below 256: its byte
        {u"\u0141odz", ""},              // 256 or above: nothing
        {u"ok\u0100", ""},               // even as the last unit
        {u"", ""},
    };
    for (const Case& c : cases)
    {
        WordResultImpl result;
        result.text = KitWideString::fromUnits(c.text.c_str());
        result.narrowText = "stale";
        result.rebuildNarrowText();
        EXPECT_EQ(std::string(result.getNarrowText().c_str()), c.narrow);
        EXPECT_EQ(result.getText().length(), c.text.size());
    }
}

TEST(TextWordResults, ThePoolHandsBackResetResults)
{
    WordResultPool pool;
    // An empty pool makes a new result, of both type names.
    SmartPtr<WordResultImpl> first = pool.acquire();
    ASSERT_NE(first.get(), nullptr);
    EXPECT_NE(TypeCast<WordResult>(first.get()), nullptr);
    EXPECT_NE(TypeCast<WordResultImpl>(static_cast<WordResult*>(first.get())), nullptr);
    EXPECT_EQ(first->getId(), -1);
    EXPECT_EQ(first->getText().length(), 0u);
    EXPECT_EQ(first->getNarrowText().length(), 0u);
    EXPECT_EQ(first->getLetterMask(), nullptr);
    EXPECT_TRUE(first->getLetterBoxes().empty());
    EXPECT_EQ(first->getBox().rotation, 0.0f);

    first->id = 7;
    first->status = 2;
    first->text = KitWideString::fromUnits(u"quay");
    first->rebuildNarrowText();
    first->box = WordBox{Vec2F{{10, 20}}, Vec2F{{3, 4}}, 0.5f};
    EXPECT_FALSE(pool.release(nullptr));
    WordResultImpl* const address = first.get();
    ASSERT_TRUE(pool.release(address));
    // The pool's reference keeps the result when its holder lets go.
    first = nullptr;
    EXPECT_EQ(pool.freeCount(), 1);

    // The same object comes back with its id, texts and box reset.
    SmartPtr<WordResultImpl> again = pool.acquire();
    EXPECT_EQ(again.get(), address);
    EXPECT_EQ(pool.freeCount(), 0);
    EXPECT_EQ(again->getId(), -1);
    EXPECT_EQ(again->getText().length(), 0u);
    EXPECT_EQ(again->getNarrowText().length(), 0u);
    EXPECT_EQ(again->getBox().centre.data[0], 0.0f);
    EXPECT_EQ(again->getBox().rotation, 0.0f);

    // destroyAll drops the free ones; the pool's end drops the rest.
    SmartPtr<WordResultImpl> second = pool.acquire();
    EXPECT_NE(second.get(), again.get());
    pool.release(again.get());
    pool.release(second.get());
    again = second = nullptr;
    pool.destroyAll();
    EXPECT_EQ(pool.freeCount(), 0);
    pool.release(pool.acquire().get());
    EXPECT_EQ(pool.freeCount(), 1);
}

// A recycled frame's word result goes back to the tracker's pool; another
// kind of result is not the tracker's.
TEST(TextWordResults, TheTrackerReclaimsOnlyWordResults)
{
    TextTrackerImpl tracker;
    SmartPtr<WordResultImpl> word(new WordResultImpl());
    word->id = 3;
    SmartPtr<WordResult> plain(new WordResult());
    plain->id = 4;
    EXPECT_FALSE(tracker.reclaimResult(nullptr));
    EXPECT_FALSE(tracker.reclaimResult(plain.get()));
    EXPECT_EQ(plain->id, 4);
    EXPECT_TRUE(tracker.reclaimResult(word.get()));
    EXPECT_EQ(word->id, -1);
    EXPECT_EQ(tracker.resultPool().freeCount(), 1);
    EXPECT_EQ(tracker.resultPool().acquire().get(), word.get());
}

// The kit's factory makes the bridge over a new tracker; the bridge goes
// without it, and the tracker, without nodes or a list, tears down cleanly
// with a result its pool still held (the sanitizers see any leak).
TEST(TextTrackerObjects, TheBridgeGoesAloneAndATrackerWithoutNodesTearsDown)
{
    std::unique_ptr<Internal::TrackerFactory> factory(MakeTextTrackerFactory());
    EXPECT_STREQ(factory->name(), "TextTracker");
    Internal::Tracker* bridge = nullptr;
    Internal::TrackerImpl* made = nullptr;
    ASSERT_TRUE(factory->create(bridge, made));
    auto* tracker = TypeCast<TextTrackerImpl>(made);
    ASSERT_NE(tracker, nullptr);
    ASSERT_NE(TypeCast<TextTrackerBridge>(bridge), nullptr);
    EXPECT_EQ(TypeCast<TextTrackerBridge>(bridge)->tracker(), tracker);
    delete bridge;
    // Still the tracker: a refused start leaves the list open, a start
    // closes it and a stop opens it again.
    tracker->answers.start.ok = false;
    EXPECT_FALSE(tracker->start());
    EXPECT_TRUE(tracker->wordList().stopped());
    tracker->answers.start.ok = true;
    EXPECT_TRUE(tracker->start());
    EXPECT_FALSE(tracker->wordList().stopped());
    tracker->stop();
    EXPECT_TRUE(tracker->wordList().stopped());
    SmartPtr<WordResultImpl> result = tracker->resultPool().acquire();
    ASSERT_TRUE(tracker->reclaimResult(result.get()));
    result.reset();
    EXPECT_EQ(tracker->resultPool().freeCount(), 1);
    delete tracker;
}

// A word attribute's references: the images held once each whatever is set
// again, null taken as nothing held, the source image handed out with a
// reference of the caller's; recycled, it keeps only what the next word
// overwrites anyway (and its letter boxes' storage).
TEST(TextWordAttributes, ImagesAreHeldOnceAndARecycledWordKeepsOnlyItsGeometry)
{
    AttributePool pool;
    ASSERT_TRUE(pool.registerFactory(new AttributeWordFactory()));
    EXPECT_FALSE(pool.registerFactory(new AttributeWordFactory()));  // the first stays
    SmartPtr<SharedImage> mask(SharedImage::create(KitSize{64, 16}, kPixelFormatGrayscale, 16));
    SmartPtr<SharedImage> loupe(SharedImage::create(KitSize{320, 240}, kPixelFormatGrayscale, 16));
    ASSERT_TRUE(mask && loupe);
    SmartPtr<AttributePose> framePose(new AttributePose(nullptr, 0));

    AttributeWord* raw = pool.acquire<AttributeWord>();
    ASSERT_NE(raw, nullptr);
    {
        SmartPtr<AttributeWord> word(raw);
        EXPECT_FALSE(word->getLoupe());  // none: null, no reference
        word->setLetterMask(mask.get());
        word->setLetterMask(mask.get());
        word->setLoupe(loupe.get());
        word->setLoupe(loupe.get());
        EXPECT_EQ(mask->getRefCount(), 2);
        EXPECT_EQ(loupe->getRefCount(), 2);
        {
            const SmartPtr<SharedImage> handed = word->getLoupe();
            EXPECT_EQ(handed.get(), loupe.get());
            EXPECT_EQ(loupe->getRefCount(), 3);
        }
        EXPECT_EQ(loupe->getRefCount(), 2);
        word->setLetterMask(nullptr);
        EXPECT_EQ(word->getLetterMask(), nullptr);
        EXPECT_EQ(mask->getRefCount(), 1);
        word->setLetterMask(mask.get());

        KitVector<Vec4F> boxes;
        for (int i = 0; i < 3; ++i)
            boxes.pushBack(Vec4F{{0.25f * i, 0.25f * (i + 1), 0, 1}});
        word->setLetterBoxes(boxes);
        ASSERT_EQ(word->getLetterBoxes().size(), 3u);
        const uint64_t storage = word->getLetterBoxes().capacity();
        word->setLetterBoxes(KitVector<Vec4F>());
        EXPECT_EQ(word->getLetterBoxes().size(), 0u);
        EXPECT_EQ(word->getLetterBoxes().capacity(), storage);
        word->setLetterBoxes(boxes);

        word->setWord(KitWideString::fromUnits(u"harbour"));
        word->setKind(2);
        const int32_t box[4] = {10, 90, 20, 40};
        word->setBox(box);
        Matrix34F pose{};
        pose.data[3] = 5;
        word->setPose(pose);
        word->setSize(Vec2F{{80, 20}});
        word->setImageSize(640, 480);
        word->addTrackedPose(framePose.get());
        EXPECT_EQ(framePose->getRefCount(), 2);
    }
    // Back in the pool: every reference let go.
    EXPECT_EQ(mask->getRefCount(), 1);
    EXPECT_EQ(loupe->getRefCount(), 1);
    EXPECT_EQ(framePose->getRefCount(), 1);

    AttributeWord* again = pool.acquire<AttributeWord>();
    ASSERT_EQ(again, raw);
    SmartPtr<AttributeWord> word(again);
    // The storage of text, boxes and poses stays for the next word.
    EXPECT_EQ(word->getWord().length(), 0u);
    EXPECT_GE(word->getWord().capacity(), 7u);
    EXPECT_EQ(word->getLetterBoxes().size(), 0u);
    EXPECT_GE(word->getLetterBoxes().capacity(), 3u);
    EXPECT_EQ(word->getTrackedPoses().size(), 0u);
    EXPECT_GE(word->getTrackedPoses().capacity(), 1u);
    EXPECT_EQ(word->getLetterMask(), nullptr);
    EXPECT_FALSE(word->getLoupe());
    int32_t box[4], size[2];
    word->getBox(box);
    word->getImageSize(size);
    EXPECT_EQ(std::vector<int32_t>(box, box + 4), (std::vector<int32_t>{10, 90, 20, 40}));
    EXPECT_EQ(std::vector<int32_t>(size, size + 2), (std::vector<int32_t>{640, 480}));
    EXPECT_EQ(word->getPose().data[3], 5);
    EXPECT_EQ(word->getSize().data[0], 80);
    EXPECT_EQ(word->getKind(), 2);
}
