// The promotion banner on the fixed-step run loop: three slots around the
// current page, the page index wrapping both ways as the offset reaches a
// side slot, the timer's page every interval (held while dragging, counted
// afresh after), taps told the current page; no pages, no timer and a
// banner narrower than a point do nothing.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NativeIOS/CycleScrollView.h"
#include "Platform/Services/FoundationLog.h"
#include "Platform/Services/GestureRecognizer.h"
#include "Platform/Services/UIKit.h"
#include "tests/support/FixedStepRunLoop.h"

namespace
{
using namespace orvex::ui;
using Log = std::vector<std::string>;



class CycleScrollViewTest : public ::testing::Test
{
protected:
    // A banner of 320 x 160 whose pages are views of its size, each made anew
    // and remembered with its page.
    std::shared_ptr<CycleScrollView> Banner(int64_t pages, double interval, double width = 320)
    {
        std::shared_ptr<CycleScrollView> banner = CycleScrollView::Make(Rect{0, 0, width, 160}, interval);
        banner->setFetchContentViewAtIndex([this, width](int64_t index) {
            fetched.push_back(index);
            auto view = std::make_shared<View>(Rect{0, 0, width, 160});
            pageOf[view.get()] = index;
            return view;
        });
        banner->setTapActionBlock([this](int64_t index) { taps.push_back(index); });
        banner->setTotalPagesCount([pages] { return pages; });
        return banner;
    }
    // The pages in the scroll view's slots, left to right.
    std::vector<int64_t> Slots(const CycleScrollView& banner)
    {
        std::vector<int64_t> slots;
        for (const std::shared_ptr<View>& view : banner.scrollView()->GetSubviews())
        {
            EXPECT_DOUBLE_EQ(view->GetFrame().x, 320.0 * double(slots.size()));
            slots.push_back(pageOf[view.get()]);
        }
        return slots;
    }

    orvex::test::FixedStepRunLoop fixed;
    std::vector<int64_t> fetched;
    std::map<const View*, int64_t> pageOf;
    std::vector<int64_t> taps;
};

TEST_F(CycleScrollViewTest, ThePagesWrapBothWaysAndTheTimerTurnsThemEveryInterval)
{
    std::shared_ptr<CycleScrollView> banner = Banner(3, 5);
    std::shared_ptr<ScrollView> scroll = banner->scrollView();
    EXPECT_EQ(fetched, (std::vector<int64_t>{2, 0, 1})) << "previous, current, next";
    EXPECT_EQ(Slots(*banner), (std::vector<int64_t>{2, 0, 1}));
    EXPECT_DOUBLE_EQ(scroll->GetContentOffset().x, 320);
    EXPECT_DOUBLE_EQ(scroll->GetContentSize().width, 960);
    EXPECT_TRUE(scroll->IsPagingEnabled());

    // The timer: nothing before 5 s, then one page on (slot 2 reached, the
    // pages laid out again around page 1, back at slot 1).
    orvex::test::FixedStepRunLoop::RunFor(4.9);
    EXPECT_EQ(banner->currentPageIndex(), 0);
    orvex::test::FixedStepRunLoop::RunFor(0.6);
    EXPECT_EQ(banner->currentPageIndex(), 1);
    EXPECT_EQ(Slots(*banner), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_DOUBLE_EQ(scroll->GetContentOffset().x, 320);

    // The finger holds the timer; dragging past either side turns the page,
    // wrapping below 0 and past the last page.
    scroll->BeginDragging();
    EXPECT_EQ(banner->animationTimer()->GetFireDate(), Timer::kDistantFuture);
    for (double offset : {0.0, 0.0, 640.0, 640.0})
        scroll->DragTo(Point{offset, 0});
    EXPECT_EQ(orvex::foundation::LoggedLines(), (Log{"next，当前页:1", "previous，当前页:0", "previous，当前页:2",
                                                     "next，当前页:0", "next，当前页:1"}));
    const double released = RunLoop::Main().Now();
    scroll->EndDragging();
    EXPECT_NEAR(banner->animationTimer()->GetFireDate() - released, 5, 1e-9) << "counted afresh";
    orvex::test::FixedStepRunLoop::RunFor(4.5);
    EXPECT_EQ(banner->currentPageIndex(), 1);
    orvex::test::FixedStepRunLoop::RunFor(1);
    EXPECT_EQ(banner->currentPageIndex(), 2);

    // A tap on the shown page tells its index.
    ASSERT_EQ(scroll->GetSubviews()[1]->GetGestureRecognizers().size(), 1u);
    EXPECT_TRUE(scroll->GetSubviews()[1]->GetGestureRecognizers()[0]->Tap());
    EXPECT_EQ(taps, (std::vector<int64_t>{2}));
    EXPECT_EQ(banner->getValidNextPageIndexWithPageIndex(-1), 2);
    EXPECT_EQ(banner->getValidNextPageIndexWithPageIndex(3), 0);
    EXPECT_EQ(banner->getValidNextPageIndexWithPageIndex(5), 5);
}

// A supplier that hands back the same page views at every layout (the home
// screen's): each view keeps one tap recogniser however often the pages are
// laid out, and a tap tells the page once.
TEST_F(CycleScrollViewTest, PageViewsGivenAgainKeepOneTapRecogniserEach)
{
    std::shared_ptr<CycleScrollView> banner = CycleScrollView::Make(Rect{0, 0, 320, 160}, 5);
    std::vector<std::shared_ptr<View>> pages;
    for (int i = 0; i < 3; ++i)
        pages.push_back(std::make_shared<View>(Rect{0, 0, 320, 160}));
    banner->setFetchContentViewAtIndex([&](int64_t index) { return pages[size_t(index)]; });
    banner->setTapActionBlock([this](int64_t index) { taps.push_back(index); });
    banner->setTotalPagesCount([] { return int64_t(3); });
    orvex::test::FixedStepRunLoop::RunFor(61);
    EXPECT_EQ(banner->currentPageIndex(), 0) << "twelve pages on";
    for (const std::shared_ptr<View>& page : pages)
        EXPECT_EQ(page->GetGestureRecognizers().size(), 1u);
    ASSERT_FALSE(pages[0]->GetGestureRecognizers().empty());
    EXPECT_TRUE(pages[0]->GetGestureRecognizers()[0]->Tap());
    EXPECT_EQ(taps, (std::vector<int64_t>{0}));
}

TEST_F(CycleScrollViewTest, NoPagesNoTimerOrANarrowBannerDoNothing)
{
    std::shared_ptr<CycleScrollView> empty = Banner(0, 5);
    EXPECT_TRUE(fetched.empty());
    EXPECT_TRUE(empty->scrollView()->GetSubviews().empty());
    EXPECT_EQ(empty->animationTimer()->GetFireDate(), Timer::kDistantFuture) << "held: nothing to turn";
    empty->scrollView()->DragTo(Point{640, 0});
    EXPECT_EQ(empty->currentPageIndex(), 0);

    std::shared_ptr<CycleScrollView> still = Banner(3, 0);
    EXPECT_EQ(still->animationTimer(), nullptr);
    orvex::test::FixedStepRunLoop::RunFor(6);
    EXPECT_EQ(still->currentPageIndex(), 0);

    std::shared_ptr<CycleScrollView> narrow = Banner(3, 0, 0.5);
    narrow->scrollView()->DragTo(Point{0, 0});
    narrow->scrollView()->DragTo(Point{2, 0});
    EXPECT_EQ(narrow->currentPageIndex(), 0);
    EXPECT_TRUE(orvex::foundation::LoggedLines().empty());
}
}
