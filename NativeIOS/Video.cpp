/*
 * Holds the seven catalogue rows as constants and turns them into lists of fresh Video objects.
 * The two init methods differ only in the order of ranks they pass to MakeList and in whether
 * category and large picture are filled. Each call replaces the list; a caller still holding the
 * old one keeps it and its items unchanged.
 */
#include "NativeIOS/Video.h"

#include <array>

namespace
{
// One catalogue item as the application carries it. The first two names,
// the second slogan and the brands are the catalogue's own inventions.
struct Item
{
    // The rows of kItems fill these fields by position. The strings share one type, so swapping
    // two fields still compiles and only shows as wrong texts or pictures.
    const char* title;
    const char* text;
    const char* content;
    const char* imgPath;
    const char* group;
    const char* lImgPath;
    const char* videoPath;
    const char* category;
    const char* bImgPath;
    // Both counters fall from row to row, in step with the rank.
    int32_t commentCount;
    int32_t praiseCount;
};
constexpr const char kItem1Text[] = "会说话嘴巴会动的人偶故事机";
constexpr const char kItem5Text[] = "你的孩子喜欢什么，将来他必然拥有什么";
constexpr const char kSharedBrand[] = "木棉童趣";
const std::array<Item, 7> kItems = {{
    {"咕噜熊讲故事娃娃", kItem1Text, kItem1Text, "bear.jpg", "星果玩具", "bearC.jpg", "bear.mov", "电动 学习",
     "bearB.jpg", 4342, 1443},
    {"跳跳兔爬行垫", "跳跳兔和伙伴们的卡通图案，印满五彩缤纷的颜色",
     "沉浸于五彩缤纷的糖果味...畅想在蓝天白云下的运动...", "pmat.png", "彩虹堡 跳跳兔", "pmatC.jpg", "pmat.mov",
     "户外运动", "pmatB.jpg", 998, 254},
    {"迷你别墅", "给孩子一个美好的童年回忆", "在孩子玩耍之余，既提高了孩子的辨识能力，又培养了孩子的动手操作能力",
     "house.jpg", "小筑坊 梦想家园系列", "houseC.jpg", "house.mov", "过家家 女孩", "houseB.jpg", 567, 154},
    {"智能触控厨房过家家", "角色扮演，无限创想", "在游戏中促进宝宝视觉触觉感知及眼手协调能力的发展", "kitchen.png",
     "乐厨 巧手屋", "kitchenC.jpg", "kitchen.mov", "过家家 动手能力", "kitchenB.jpg", 134, 123},
    {"合金车模", kItem5Text, kItem5Text, "car.jpg", kSharedBrand, "carC.jpg", "car.mov", "电动 交通", "carB.jpg", 98,
     99},
    {"投影学习桌", "快乐成长好伙伴", "简单有趣，轻松的绘画和及时投影", "table.jpg", "青苗文具", "tableC.jpg", "table.mov",
     "绘画 学习", "tableB.jpg", 65, 24},
    {"万变活力沙", "启迪孩子的想象空间", "特备配件，创意无限；无毒无害，容易打理；启发创意，孩童恩物", "sha.png",
     kSharedBrand, "shaC.jpg", "sha.mov", "益智 想象力", "shaB.jpg", 54, 21},
}};

// A new item (1 to 7); the recommendation list's items carry category and
// large picture as well.
VideoRef MakeItem(int32_t rank, bool withRecommendationFields)
{
    // Ranks count from 1 and the table from 0: rank 7 reads row 6. The caller must keep to the
    // range.
    const Item& item = kItems[static_cast<size_t>(rank - 1)];
    auto video = std::make_shared<Video>();
    video->setTitle(item.title);
    video->setText(item.text);
    video->setContent(item.content);
    video->setImgPath(item.imgPath);
    video->setGroup(item.group);
    video->setLImgPath(item.lImgPath);
    video->setVideoPath(item.videoPath);
    // When left out, the two stay nil rather than becoming empty strings.
    if (withRecommendationFields)
    {
        video->setCategory(item.category);
        video->setBImgPath(item.bImgPath);
    }
    video->setRank(rank);
    video->setCommentCount(item.commentCount);
    video->setPraiseCount(item.praiseCount);
    return video;
}

VideoList MakeList(const std::vector<int32_t>& order, bool withRecommendationFields)
{
    auto list = std::make_shared<std::vector<VideoRef>>();
    for (int32_t rank : order)
        list->push_back(MakeItem(rank, withRecommendationFields));
    return list;
}
}

void Videos::initVideos()
{
    m_Videos = MakeList({1, 2, 3, 4, 5, 6, 7}, false);
}

void Videos::initRCVideos()
{
    // The items keep their catalogue rank: the first entry here has rank 7, not 1.
    m_Videos = MakeList({7, 3, 1, 4, 6, 2, 5}, true);
}
