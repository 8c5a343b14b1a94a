// The text tracker's word results: the text as bytes and the pool that
// recycles them.
#include <gtest/gtest.h>

#include <string>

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
