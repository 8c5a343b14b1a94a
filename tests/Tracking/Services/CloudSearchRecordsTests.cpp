// The cloud-recognition client's records: results made from a response's
// items (none for an item without metadata), the tracking image padded to
// sides of multiples of 8, and the result filter's byte-wise order, its
// overwrite of an id given twice, its keep rule and its growth by 16.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/ImageTargets/CloudSupport/CloudSearchRecords.h"

using namespace VRIX;
using namespace VRIX::ImageTargets;

namespace
{
// The caller gets a raw pointer and hands it to addItem. An item made with withMetadata false
// keeps the metadata member as constructed, which is what the "bare" item relies on. The metadata
// width of 12.5 is read back later as the result's targetSize.
SearchResponseItem* Item(const char* id, int32_t timestamp, bool withMetadata, KitMemoryBuffer* data = nullptr)
{
    auto* item = new SearchResponseItem();
    item->targetId = id;
    item->timestamp = timestamp;
    if (withMetadata)
    {
        item->metadata = new SearchResultMetadata();
        item->metadata->name = KitString("name of ");
        item->metadata->name.append(KitString(id));
        item->metadata->width = 12.5f;
        item->metadata->trackingRating = 3;
        item->metadata->applicationMetadata = "app";
        item->metadata->trackingData = data;
    }
    return item;
}

std::vector<std::string> Ids(const ResultFilter& filter)
{
    std::vector<std::string> ids;
    for (uint64_t i = 0; i < filter.size(); ++i)
        ids.emplace_back(filter[i].targetId.c_str(), filter[i].targetId.length());
    return ids;
}
}

TEST(CloudSearchRecords, ItemsWithMetadataBecomeResultsInOrderAndTheOthersNone)
{
    SmartPtr<KitMemoryBuffer> data(new KitMemoryBuffer(64, 16));
    // The reference count is compared with this baseline rather than with a fixed number, so the
    // checks don't depend on how many references the SmartPtr itself accounts for.
    const int32_t heldBefore = data->getRefCount();
    SearchResultList results;
    {
        // The inner scope ends the response before any result is read, so a result that merely
        // pointed into the response would show up below.
        SearchResponse response(200);
        EXPECT_TRUE(response.first.empty() && response.second.empty());
        ASSERT_TRUE(response.addItem(Item("a", 7, true, data.get())));
        ASSERT_TRUE(response.addItem(Item("bare", 8, false)));
        ASSERT_TRUE(response.addItem(Item("c", -4, true)));
        // The return value counts results, not items: three items go in, and the one without
        // metadata adds nothing, not even an empty place.
        EXPECT_EQ(AppendSearchResults(response, results), 2u);
    }
    // The response is gone with its items; the results keep what they took.
    ASSERT_EQ(results.size(), 2u);
    const TargetSearchResult& a = *results[0];
    EXPECT_STREQ(a.targetId().c_str(), "a");
    EXPECT_STREQ(a.name().c_str(), "name of a");
    EXPECT_FLOAT_EQ(a.targetSize(), 12.5f);
    EXPECT_EQ(a.trackingRating(), 3);
    EXPECT_STREQ(a.metadata().c_str(), "app");
    EXPECT_EQ(a.timestamp(), 7);
    EXPECT_EQ(a.trackingData(), data.get());
    EXPECT_EQ(a.trackingImage(), nullptr);
    // Exactly one reference more than before, the result's own; whatever the item and its metadata
    // held went with the response.
    EXPECT_EQ(data->getRefCount(), heldBefore + 1);
    EXPECT_STREQ(results[1]->targetId().c_str(), "c");
    EXPECT_EQ(results[1]->timestamp(), -4);
    EXPECT_EQ(results[1]->trackingData(), nullptr);
    results.clear();
    EXPECT_EQ(data->getRefCount(), heldBefore);
}

TEST(CloudSearchRecords, TheTrackingImageIsPaddedToMultiplesOfEight)
{
    struct Case
    {
        int32_t width, height, paddedWidth, paddedHeight;
    };
    // Each side is rounded up separately: 17 becomes 24 and 9 becomes 16, while 16 and 8 are
    // already multiples and stay as they are.
    for (const Case& c : {Case{16, 8, 16, 8}, Case{17, 9, 24, 16}, Case{1, 1, 8, 8}, Case{31, 23, 32, 24}})
    {
        ImageBuffer grey;
        ASSERT_TRUE(grey.resize(KitSize{c.width, c.height}));
        // The values run from 1 to 250 and are never 0, so a padding byte can't be mistaken for an
        // image byte in the comparison below.
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x)
                grey.row(y)[x] = static_cast<uint8_t>(1 + (x + 3 * y) % 250);
        SmartPtr<TargetSearchResult> result(new TargetSearchResult());
        ASSERT_TRUE(result->setTrackingImage(grey));
        const ImageBuffer* image = result->trackingImage();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width(), c.paddedWidth) << c.width;
        EXPECT_EQ(image->height(), c.paddedHeight) << c.height;
        // Pixels keep their place at the top left; the added columns on the right and rows at the
        // bottom must be 0. For 17 by 9 that means columns 17 to 23 and rows 9 to 15.
        for (int32_t y = 0; y < c.paddedHeight; ++y)
            for (int32_t x = 0; x < c.paddedWidth; ++x)
                ASSERT_EQ(image->row(y)[x], x < c.width && y < c.height ? grey.row(y)[x] : 0) << x << "," << y;
    }
    SmartPtr<TargetSearchResult> result(new TargetSearchResult());
    ImageBuffer grey;
    ASSERT_TRUE(grey.resize(KitSize{8, 8}));
    ASSERT_TRUE(result->setTrackingImage(grey));
    // An empty image replaces the one held with none.
    EXPECT_FALSE(result->setTrackingImage(ImageBuffer()));
    EXPECT_EQ(result->trackingImage(), nullptr);
}

TEST(CloudSearchRecords, TheFilterKeepsIdsInByteOrderWithOneEntryEach)
{
    ResultFilter filter;
    // Six calls leave five entries because "ab" comes twice. The first byte of the accented id is
    // 0xC3, 195 unsigned; compared as a signed char it would be -61 and sort before "B".
    for (const char* id : {"b", "ab", "\xC3\xA9t\xC3\xA9", "B", "a", "ab"})
        ASSERT_TRUE(filter.set(KitString(id), 1));
    // Upper case before lower, a prefix before its longer ids, bytes above
    // 127 last (unsigned).
    EXPECT_EQ(Ids(filter), (std::vector<std::string>{"B", "a", "ab", "b", "\xC3\xA9t\xC3\xA9"}));

    ASSERT_TRUE(filter.set(KitString("ab"), 5));
    ASSERT_TRUE(filter.set(KitString("ab"), 9));
    EXPECT_EQ(filter.size(), 5u);
    ASSERT_NE(filter.find(KitString("ab")), nullptr);
    EXPECT_EQ(filter.find(KitString("ab"))->value, 9);
    // A new entry found-or-inserted starts at 0.
    ResultFilter::Entry* fresh = filter.findOrInsert(KitString("c"));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->value, 0);
    // The longer "abc" must not match the stored "ab": ids are compared whole.
    EXPECT_EQ(filter.find(KitString("abc")), nullptr);

    // Results of a filtered id only when newer than its value; others always.
    EXPECT_FALSE(filter.keeps(KitString("ab"), 9));
    EXPECT_TRUE(filter.keeps(KitString("ab"), 10));
    EXPECT_TRUE(filter.keeps(KitString("zz"), -100));

    EXPECT_TRUE(filter.remove(KitString("ab")));
    EXPECT_FALSE(filter.remove(KitString("ab")));
    // Once removed the id counts as unfiltered, so even 0, below the former value 9, is kept.
    EXPECT_TRUE(filter.keeps(KitString("ab"), 0));
    EXPECT_EQ(Ids(filter), (std::vector<std::string>{"B", "a", "b", "c", "\xC3\xA9t\xC3\xA9"}));
    // Shrinking drops entries from the end of the byte order, so the two smallest ids remain.
    ASSERT_TRUE(filter.resize(2));
    EXPECT_EQ(Ids(filter), (std::vector<std::string>{"B", "a"}));
}

TEST(CloudSearchRecords, TheFilterGrowsBySixteenEntries)
{
    ResultFilter filter;
    // Ids are given from "t32" down to "t00", so each new entry belongs in front of all the others
    // and has to move them. The capacity is 16 up to i = 15, 32 from i = 16 and 48 at i = 32.
    for (int32_t i = 0; i < 33; ++i)
    {
        char id[16];
        std::snprintf(id, sizeof(id), "t%02d", 32 - i);
        ASSERT_TRUE(filter.set(KitString(id), i));
        const uint64_t expected = (static_cast<uint64_t>(i) / 16 + 1) * 16;
        ASSERT_EQ(filter.capacity(), expected) << i;
    }
    EXPECT_STREQ(filter[0].targetId.c_str(), "t00");
    // The value 32 was set together with "t00" in the last round, which shows that values travel
    // with their ids when entries move.
    EXPECT_EQ(filter[0].value, 32);
}
