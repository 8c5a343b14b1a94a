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
    WordResultImpl* first = pool.acquire();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(TypeCast<WordResult>(first), nullptr);
    EXPECT_NE(TypeCast<WordResultImpl>(static_cast<WordResult*>(first)), nullptr);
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
    ASSERT_TRUE(pool.release(first));
    EXPECT_EQ(pool.freeCount(), 1);

    // The same object comes back with its id, texts and box reset.
    WordResultImpl* again = pool.acquire();
    EXPECT_EQ(again, first);
    EXPECT_EQ(pool.freeCount(), 0);
    EXPECT_EQ(again->getId(), -1);
    EXPECT_EQ(again->getText().length(), 0u);
    EXPECT_EQ(again->getNarrowText().length(), 0u);
    EXPECT_EQ(again->getBox().centre.data[0], 0.0f);
    EXPECT_EQ(again->getBox().rotation, 0.0f);

    // destroyAll deletes the free ones; the pool's end deletes the rest.
    WordResultImpl* second = pool.acquire();
    EXPECT_NE(second, again);
    pool.release(again);
    pool.release(second);
    pool.destroyAll();
    EXPECT_EQ(pool.freeCount(), 0);
    pool.release(pool.acquire());
    EXPECT_EQ(pool.freeCount(), 1);
}
