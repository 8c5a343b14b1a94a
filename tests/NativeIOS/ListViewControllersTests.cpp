// The two catalogue lists on a 320 x 568 screen: the recommendation list's
// cards (rows as tall as the width plus 145) in recommendation order, the
// ranking list's compact rows (104) in rank order with their texts, cells
// dequeued by "SimpleIdentify" as rows scroll past, and a selection that
// deselects its row before the item's details page is pushed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NativeIOS/DetailsViewController.h"
#include "NativeIOS/ListViewControllers.h"
#include "Platform/Services/TextInput.h"
#include "tests/support/AppBundleFixture.h"
#include "tests/support/FixedStepRunLoop.h"
#include "tests/support/ViewRectExpect.h"

namespace
{
using namespace orvex::ui;
using orvex::test::ExpectRect;
// Expected frames are mostly written in terms of these two, which shows the parts that follow the
// screen's width.
constexpr double kW = 320, kH = 568;  // the screen

// Each test gets a fresh fixture, so the application state, the bundled pictures and the
// navigation stack start anew. A test builds a catalogue, opens a list on it with Open, then reads
// cells directly or row by row through EachRow.
class CatalogueLists : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The reset comes before the key window is set, so that it cannot undo it.
        application::ResetForTests();
        application::SetKeyWindow(std::make_shared<Window>(Rect{0, 0, kW, kH}));
        // Only these two pictures are added; the tests count on the other items' pictures being
        // absent.
        bundle.AddPicture("bear.jpg", 60, 80);
        bundle.AddPicture("bearB.jpg", 300, 300);
    }
    void TearDown() override { application::ResetForTests(); }

    // The list pushed as the home screen pushes it, with its items set first.
    template <class List>
    std::shared_ptr<List> Open(const VideoList& items)
    {
        auto list = std::make_shared<List>();
        // The items go in before the push, so the list already has its rows when it is shown.
        list->setVideos(items);
        navigation->PushViewController(list, true);
        return list;
    }

    // What read says of every row's cell, the table scrolled down to the
    // row (cells are reused: read them while they show their row).
    template <class Cell, class Read>
    auto EachRow(TableView& table, Read read)
    {
        // The element type is whatever read returns for a cell; declval only names a cell here and
        // creates none.
        std::vector<decltype(read(std::declval<Cell&>()))> seen;
        for (int64_t row = 0; row < table.NumberOfRows(); ++row)
        {
            // Scrolling to the row's own top brings it into view, so that the table has a cell for
            // it; row 2 of the recommendation list, for example, is at 930.
            table.SetContentOffset(Point{0, table.RectForRowAtIndexPath(IndexPath{0, row}).y});
            auto cell = std::dynamic_pointer_cast<Cell>(table.CellForRowAtIndexPath(IndexPath{0, row}));
            // ASSERT_NE would not compile here, as it returns without a value. A missing cell is
            // reported and skipped, which also leaves the result shorter than the rows.
            EXPECT_NE(cell, nullptr) << row;
            if (cell != nullptr)
                seen.push_back(read(*cell));
        }
        // Back to the top, so a later pass or a direct lookup of row 0 starts from a known place.
        table.SetContentOffset(Point{0, 0});
        return seen;
    }

    // Members are built in this order and destroyed in reverse, so the run loop and the bundle are
    // there before the navigation controller and outlive it.
    orvex::test::FixedStepRunLoop fixed;
    orvex::test::AppBundleFixture bundle;
    std::shared_ptr<NavigationController> navigation =
        std::make_shared<NavigationController>(std::make_shared<ViewController>());
};

TEST_F(CatalogueLists, TheRecommendationListShowsOneCardPerItemInRecommendationOrder)
{
    Videos videos;
    videos.initRCVideos();
    std::shared_ptr<RecommendViewController> list = Open<RecommendViewController>(videos.videos());
    EXPECT_EQ(list->GetTitle(), "玩具推荐");
    ASSERT_NE(list->GetNavigationItem().backBarButtonItem, nullptr);
    EXPECT_EQ(list->GetNavigationItem().backBarButtonItem->GetTitle(), "");
    TableView& table = *list->tableView();
    // The table starts 10 down and is 10 shorter, so it still ends at the screen's bottom edge: 10
    // + 558 = 568.
    ExpectRect(table.GetFrame(), Rect{0, 10, kW, kH - 10});
    EXPECT_EQ(table.GetAutoresizingMask(), 18u);
    EXPECT_EQ(table.GetSeparatorStyle(), 0);
    ASSERT_EQ(table.NumberOfRows(), 7);
    // A row is 320 + 145 = 465 tall, so row 1 starts at 465, right where row 0 ends.
    ExpectRect(table.RectForRowAtIndexPath(IndexPath{0, 1}), Rect{0, 465, kW, 465});

    // A cell holds texts, not its item, so the item is looked up by the title in the name label
    // and its rank stands for the row. No match gives 0, which is not among the expected ranks.
    const std::vector<int32_t> ranks = EachRow<RecommendTableViewCell>(table, [&](RecommendTableViewCell& cell) {
        // The title is tested before it is dereferenced, since an item may have none.
        for (const VideoRef& video : *videos.videos())
            if (video->title() && cell.nameLabel->GetText() == *video->title())
                return video->rank();
        return 0;
    });
    EXPECT_EQ(ranks, (std::vector<int32_t>{7, 3, 1, 4, 6, 2, 5}));

    // Item 1's card (the third row): the frames from the cell's width.
    table.SetContentOffset(Point{0, 2 * 465});
    // The expected ranks above put rank 1 at index 2, and 2 * 465 = 930 has just been scrolled to.
    auto cell = std::dynamic_pointer_cast<RecommendTableViewCell>(table.CellForRowAtIndexPath(IndexPath{0, 2}));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->GetReuseIdentifier(), "SimpleIdentify");
    ExpectRect(cell->GetContentView()->GetFrame(), Rect{0, 0, kW, kW + 145});
    const std::shared_ptr<View>& card = cell->GetContentView()->GetSubviews().at(0);
    // The card is 300 x 450 in a 320 x 465 row: 10 free on each side and 15 below, which makes the
    // gap between cards.
    ExpectRect(card->GetFrame(), Rect{10, 0, kW - 20, kW + 130});
    EXPECT_EQ(card->GetLayer().borderWidth, 0.5);
    EXPECT_EQ(cell->categoryLabel->GetText(), "电动 学习");
    EXPECT_EQ(cell->categoryLabel->GetFontName(), kBoldSystemFontName);
    ExpectRect(cell->imgBV->GetFrame(), Rect{0, 35, kW - 20, kW - 20});
    ASSERT_NE(cell->imgBV->GetImage(), nullptr);
    EXPECT_EQ(cell->imgBV->GetImage()->GetName(), "bearB");
    // Both labels share one frame; the group's right alignment puts its text at the opposite end
    // from where a left-aligned name begins.
    ExpectRect(cell->groupLabel->GetFrame(), cell->nameLabel->GetFrame());
    EXPECT_EQ(cell->groupLabel->GetTextAlignment(), Label::kTextAlignmentRight);
    EXPECT_EQ(cell->groupLabel->GetText(), "星果玩具");
    EXPECT_EQ(cell->nameLabel->GetFontName(), "Arial-BoldItalicMT");
    // Only the content wraps, at characters; the other labels cut.
    EXPECT_EQ(cell->contentLabel->GetNumberOfLines(), 0);
    EXPECT_EQ(cell->contentLabel->GetLineBreakMode(), Label::kLineBreakByCharWrapping);
    EXPECT_EQ(cell->nameLabel->GetNumberOfLines(), 1);
    ExpectRect(cell->contentLabel->GetFrame(), Rect{10, kW + 50, kW - 40, 65});
}

// Items of the rank-ordered list have no category and no large picture: an
// empty category line, no picture.
TEST_F(CatalogueLists, ARecommendationCardOfARankListItemShowsNoCategoryOrPicture)
{
    Videos videos;
    videos.initVideos();
    std::shared_ptr<RecommendViewController> list = Open<RecommendViewController>(videos.videos());
    auto cell = std::dynamic_pointer_cast<RecommendTableViewCell>(list->tableView()->CellForRowAtIndexPath(IndexPath{0, 0}));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->categoryLabel->GetText(), "");
    EXPECT_EQ(cell->imgBV->GetImage(), nullptr);
    // The name is still filled in, so the empty category and picture come from the item and not
    // from a cell that was never set up.
    EXPECT_EQ(cell->nameLabel->GetText(), *videos.videos()->at(0)->title());
}

TEST_F(CatalogueLists, TheRankingListShowsCompactRowsInRankOrder)
{
    Videos videos;
    videos.initVideos();
    std::shared_ptr<RankViewController> list = Open<RankViewController>(videos.videos());
    EXPECT_EQ(list->GetTitle(), "排行榜");
    TableView& table = *list->tableView();
    ExpectRect(table.GetFrame(), Rect{0, 0, kW, kH});
    EXPECT_EQ(table.GetSeparatorStyle(), 0);
    // 728 in all, more than the 568 of the screen, so the last rows are reached only by scrolling.
    EXPECT_EQ(table.GetContentSize().height, 7 * 104);
    EXPECT_EQ(EachRow<RankTableViewCell>(table, [](RankTableViewCell& cell) { return cell.numberLabel->GetText(); }),
              (std::vector<std::string>{"Top1", "Top2", "Top3", "Top4", "Top5", "Top6", "Top7"}));
    // Only the first item's picture is in the bundle. As cells are reused, a later row must also
    // not keep the picture its cell showed before.
    EXPECT_EQ(EachRow<RankTableViewCell>(table, [](RankTableViewCell& cell) { return cell.headImageView->GetImage() != nullptr; }),
              (std::vector<bool>{true, false, false, false, false, false, false}))
        << "a missing picture shows nothing";

    auto cell = std::dynamic_pointer_cast<RankTableViewCell>(table.CellForRowAtIndexPath(IndexPath{0, 0}));
    ASSERT_NE(cell, nullptr);
    const RankTableViewCell& first = *cell;
    EXPECT_EQ(first.pcLabel->GetText(), "评论 4342    赞 1443");
    EXPECT_EQ(first.nameLabel->GetText(), "咕噜熊讲故事娃娃");
    EXPECT_EQ(first.appendLabel->GetText(), "星果玩具");
    ASSERT_NE(first.headImageView->GetImage(), nullptr);
    EXPECT_EQ(first.headImageView->GetImage()->GetName(), "bear");
    // The raw pointers stay valid because the cell above is held for the rest of the test. The
    // separator's 103.5 + 0.5 ends exactly at the row's height of 104.
    const struct
    {
        const View* view;
        Rect frame;
    } frames[] = {
        {first.headImageView.get(), {10, 12, 60, 80}},  {first.nameLabel.get(), {80, 20, kW - 80, 16}},
        {first.numberLabel.get(), {kW - 80, 18, 60, 14}}, {first.mTextLabel.get(), {80, 46, kW - 100, 13}},
        {first.appendLabel.get(), {80, 68, 200, 12}},    {first.pcLabel.get(), {kW - 120, 70, 100, 10}},
        {first.separator.get(), {10, 103.5, kW - 20, 0.5}},
    };
    for (const auto& row : frames)
        ExpectRect(row.view->GetFrame(), row.frame);
    EXPECT_EQ(first.numberLabel->GetTextAlignment(), Label::kTextAlignmentRight);
    EXPECT_EQ(first.numberLabel->GetFontName(), kItalicSystemFontName);
    EXPECT_EQ(first.headImageView->GetLayer().cornerRadius, 2);
    // The cells of rows scrolled away were dequeued for the later rows.
    EXPECT_LE(table.GetSubviews().size(), 7u);
}

TEST_F(CatalogueLists, SelectingARowDeselectsItThenPushesItsDetailsPage)
{
    Videos videos;
    videos.initVideos();
    std::shared_ptr<RankViewController> list = Open<RankViewController>(videos.videos());
    TableView& table = *list->tableView();
    // Row 5 runs from 520 to 624, so it is partly visible on the 568 screen without scrolling and
    // its cell can be looked up below.
    table.SelectRowAtIndexPath(IndexPath{0, 5});
    // Exactly one deselection must be recorded before the first entry is read.
    ASSERT_EQ(table.GetDeselections().size(), 1u);
    EXPECT_EQ(table.GetDeselections()[0].path, (IndexPath{0, 5}));
    EXPECT_TRUE(table.GetDeselections()[0].animated);
    EXPECT_FALSE(table.CellForRowAtIndexPath(IndexPath{0, 5})->IsSelected());
    // The cast gives null if the list is still on top, so this also checks that the push took
    // place.
    auto details = std::dynamic_pointer_cast<DetailsViewController>(navigation->GetTopViewController());
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->video(), videos.videos()->at(5));
    // Rows count from 0 and ranks from 1, so row 5 holds rank 6.
    EXPECT_EQ(details->video()->rank(), 6);
}
}
