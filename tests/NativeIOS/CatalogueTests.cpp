// The toy catalogue's two fixed lists: rank order and recommendation order,
// the recommendation fields only in the second, fresh items on every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "NativeIOS/Video.h"

namespace
{
// Reduces a list to its ranks, so one vector comparison checks the items present, their number and
// their order together. The list must be filled first: videos() is null before that and is
// dereferenced here without a check.
std::vector<int32_t> Ranks(const Videos& videos)
{
    std::vector<int32_t> ranks;
    for (const VideoRef& video : *videos.videos())
        ranks.push_back(video->rank());
    return ranks;
}

TEST(Catalogue, TheRankListAndTheRecommendationListHoldTheSameSevenItemsInTheirOrders)
{
    Videos ranked;
    EXPECT_EQ(ranked.videos(), nullptr) << "nothing before a fill";
    ranked.initVideos();
    EXPECT_EQ(Ranks(ranked), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
    const std::vector<VideoRef>& items = *ranked.videos();
    // Ranks run from 1 at index 0, so index 6 is rank 7, the item that heads the recommendation
    // list below, and index 4 is rank 5, which ends it.
    const struct
    {
        size_t index;
        const char* title;
    } picked[] = {{6, "万变活力沙"}, {4, "合金车模"}, {3, "智能触控厨房过家家"}};
    for (const auto& one : picked)
        EXPECT_EQ(items[one.index]->title(), one.title) << one.index;
    for (const VideoRef& video : items)
    {
        SCOPED_TRACE(video->rank());
        EXPECT_FALSE(video->category().has_value());
        EXPECT_FALSE(video->BImgPath().has_value());
        // An assertion, not an expectation, because the next line dereferences the optional.
        ASSERT_TRUE(video->videoPath().has_value());
        const std::string& path = *video->videoPath();
        EXPECT_EQ(std::count(path.begin(), path.end(), '.'), 1);
        EXPECT_TRUE(video->group().has_value() && !video->group()->empty());
    }
    EXPECT_EQ(items[0]->content(), items[0]->text());
    EXPECT_EQ(items[0]->commentCount(), 4342);
    EXPECT_EQ(items[0]->praiseCount(), 1443);
    // The loop above has shown that every group has a value, so this equality cannot come from two
    // empty optionals.
    EXPECT_EQ(items[4]->group(), items[6]->group()) << "items 5 and 7 share their brand";

    Videos recommended;
    recommended.initRCVideos();
    EXPECT_EQ(Ranks(recommended), (std::vector<int32_t>{7, 3, 1, 4, 6, 2, 5}));
    const std::vector<VideoRef>& rows = *recommended.videos();
    EXPECT_EQ(rows.front()->title(), "万变活力沙");
    EXPECT_EQ(rows.back()->title(), "合金车模");
    EXPECT_EQ(rows[1]->category(), "过家家 女孩");
    EXPECT_EQ(rows[1]->BImgPath(), "houseB.jpg");
    // The same item, its own object in each list; the pictures' names agree.
    const VideoRef& house = items[2];
    // Both are rank 3: index 2 in rank order, index 1 in the recommended order 7, 3, 1 and so on.
    EXPECT_NE(rows[1], house);
    EXPECT_EQ(rows[1]->imgPath(), house->imgPath());
    EXPECT_EQ(rows[1]->lImgPath(), "houseC.jpg");
    EXPECT_EQ(rows[1]->videoPath(), "house.mov");
    Videos again;
    again.initVideos();
    // The first list is still held by ranked, so its item is alive while the two are compared.
    EXPECT_NE((*again.videos())[0], items[0]) << "each call makes new items";
}
}
