// The scroll view and tap recogniser stand-ins on the fixed-step run loop:
// a paged drag that ends between pages decelerates to the nearest one with
// the delegate told in order; a later move replaces a running animation; a
// tap reaches its action only on a shown view that takes touches.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Services/GestureRecognizer.h"
#include "Platform/Services/ScrollView.h"
#include "Platform/Services/UIKit.h"
#include "tests/support/FixedStepRunLoop.h"

namespace
{
using namespace orvex::ui;

struct Recorder : ScrollViewDelegate
{
    std::vector<std::string> calls;
    std::vector<double> offsets;
    void ScrollViewDidScroll(ScrollView& view) override { offsets.push_back(view.GetContentOffset().x); }
    void ScrollViewWillBeginDragging(ScrollView&) override { calls.push_back("begin"); }
    void ScrollViewDidEndDragging(ScrollView&, bool decelerate) override
    {
        calls.push_back(decelerate ? "end, decelerating" : "end");
    }
    void ScrollViewDidEndDecelerating(ScrollView& view) override
    {
        calls.push_back("decelerated at " + std::to_string(int(view.GetContentOffset().x)));
    }
};



TEST(ScrollView, APagedDragDeceleratesToTheNearestPageAndALaterMoveReplacesAnAnimation)
{
    orvex::test::FixedStepRunLoop fixed;
    auto scroll = std::make_shared<ScrollView>(Rect{0, 0, 100, 50});
    Recorder recorder;
    scroll->SetDelegate(&recorder);
    scroll->SetPagingEnabled(true);
    scroll->SetContentSize(Size{300, 0});
    scroll->BeginDragging();
    scroll->DragTo(Point{170, 0});
    scroll->EndDragging();
    EXPECT_TRUE(scroll->IsAnimating());
    orvex::test::FixedStepRunLoop::RunFor(0.5);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"begin", "end, decelerating", "decelerated at 200"}));
    EXPECT_GT(recorder.offsets.size(), 3u) << "stepped, every refresh";
    EXPECT_DOUBLE_EQ(recorder.offsets.back(), 200);

    // Past the last page it comes back to it; a later move replaces one that runs.
    scroll->DragTo(Point{290, 0});
    scroll->EndDragging();
    scroll->SetContentOffset(Point{0, 0});
    orvex::test::FixedStepRunLoop::RunFor(0.5);
    EXPECT_DOUBLE_EQ(scroll->GetContentOffset().x, 0);
    EXPECT_FALSE(scroll->IsAnimating());
    scroll->SetContentOffset(Point{100, 0}, true);
    scroll->SetContentOffset(Point{50, 0}, true);
    orvex::test::FixedStepRunLoop::RunFor(0.5);
    EXPECT_DOUBLE_EQ(scroll->GetContentOffset().x, 50);
}

TEST(TapGestureRecognizer, ATapReachesItsActionOnlyOnAShownViewThatTakesTouches)
{
    int taps = 0;
    auto recognizer = std::make_shared<TapGestureRecognizer>([&](TapGestureRecognizer&) { ++taps; });
    EXPECT_FALSE(recognizer->Tap()) << "not attached";
    auto view = std::make_shared<View>(Rect{0, 0, 10, 10});
    view->AddGestureRecognizer(recognizer);
    view->AddGestureRecognizer(recognizer);
    EXPECT_EQ(view->GetGestureRecognizers().size(), 1u);
    EXPECT_TRUE(recognizer->Tap());
    view->SetUserInteractionEnabled(false);
    EXPECT_FALSE(recognizer->Tap());
    view->SetUserInteractionEnabled(true);
    view->SetHidden(true);
    EXPECT_FALSE(recognizer->Tap());
    auto other = std::make_shared<View>(Rect{0, 0, 10, 10});
    other->AddGestureRecognizer(recognizer);
    EXPECT_TRUE(view->GetGestureRecognizers().empty()) << "one view at a time";
    EXPECT_TRUE(recognizer->Tap());
    EXPECT_EQ(taps, 2);
}
}
