// The camera view's overlay on a controller with an engine view and a main
// window, the fixed-step run loop turning: the loading picture gives way to
// the toolbar after a second and a phone warms its recorder up once; the
// first-start guide, once per installation; lock; back leaving the camera
// view (the engine paused on phones only).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Classes/ShellEnvironment.h"
#include "NativeIOS/OrvexAppControllerCamera.h"
#include "NativeIOS/Tools/Recorder/ZQCapture.h"
#include "Platform/Folders.h"
#include "Platform/Media/MoviePlayer.h"
#include "Platform/Services/AlertView.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/Label.h"
#include "Platform/Services/PageControl.h"
#include "Platform/Services/ScrollView.h"
#include "Platform/UserDefaults.h"
#include "tests/NativeIOS/Camera/CameraTestController.h"
#include "tests/support/FixedStepRunLoop.h"

namespace
{
using namespace orvex;

// Fixes the screen at 375 by 667 points, so the positions expected below come from a centre line
// at 187.5 and a bottom edge at 667. A phone is prepared before each test; tests that cover both
// idioms call Prepare again, which replaces the controller and empties the folders, user defaults
// and alert list between passes.
class Overlay : public test::CameraViewTest
{
protected:
    void SetUp() override { Prepare(ui::kUserInterfaceIdiomPhone); }
    // Hides the base class's Prepare of the same name, so the call inside has to be qualified;
    // unqualified, it would find this one-argument version and not compile.
    void Prepare(int idiom) { CameraViewTest::Prepare(idiom, 375, 667); }

    // Both lookups go through the current controller, so a view fetched before a further Prepare
    // belongs to the previous controller. The toolbar (102) and the guide (204) hang in the
    // window, the loading picture (101) in the engine view.
    std::shared_ptr<ui::View> Window(int tag) { return controller->GetWindow()->ViewWithTag(tag); }
    std::shared_ptr<ui::View> Engine(int tag) { return controller->GetOrvexView()->ViewWithTag(tag); }
};

TEST_F(Overlay, TheLoadingPictureGivesWayToTheToolbarAndOnlyAPhoneWarmsUp)
{
    for (int idiom : {ui::kUserInterfaceIdiomPhone, ui::kUserInterfaceIdiomPad})
    {
        SCOPED_TRACE(idiom);
        Prepare(idiom);
        OrvexAppCamera::initAddView(*controller);
        std::shared_ptr<ui::View> loading = Engine(101);
        ASSERT_NE(loading, nullptr);
        EXPECT_FALSE(loading->IsHidden());
        ASSERT_EQ(loading->GetSubviews().size(), 1u);
        EXPECT_EQ(loading->GetSubviews()[0]->GetFrame().height, 667);
        std::shared_ptr<ui::View> toolbar = Window(102);
        ASSERT_NE(toolbar, nullptr);
        EXPECT_TRUE(toolbar->IsHidden());
        struct Expected
        {
            double x;
            const char* picture;
            int tag;
        };
        // Four buttons 50 wide with gaps of 10 make a row of 230, centred by starting 115 left of
        // the middle: x is 72.5, 132.5, 192.5 and 252.5, and the row ends at 302.5, again 72.5
        // from the edge. The order matters, as back and photo carry no tag of their own and can be
        // told apart by position.
        const Expected buttons[] = {{187.5 - 115, "back", 0}, {187.5 - 55, "unlock", 1012}, {187.5 + 5, "vstart", 1013},
                                    {187.5 + 65, "photo", 0}};
        ASSERT_EQ(toolbar->GetSubviews().size(), 4u);
        for (size_t i = 0; i < 4; ++i)
        {
            auto& button = static_cast<ui::Button&>(*toolbar->GetSubviews()[i]);
            EXPECT_EQ(button.GetFrame().x, buttons[i].x);
            EXPECT_EQ(button.GetFrame().y, 667 - 60);
            EXPECT_EQ(button.GetFrame().width, 50);
            EXPECT_EQ(button.GetBackgroundImage(ui::Button::kControlStateNormal), buttons[i].picture);
            EXPECT_EQ(button.GetTag(), buttons[i].tag);
        }

        // The two runs add up to 1.05 seconds and so bracket the one-second switch from both
        // sides: still loading at 0.95, toolbar showing after 0.1 more.
        test::FixedStepRunLoop::RunFor(0.95);
        EXPECT_FALSE(loading->IsHidden()) << "the loading picture stays a second";
        test::FixedStepRunLoop::RunFor(0.1);
        EXPECT_TRUE(loading->IsHidden());
        EXPECT_FALSE(toolbar->IsHidden());
        // The recorder fields are read only after this wait; without it, a null capture on the
        // tablet could just mean that a warm-up had not got that far yet.
        OrvexAppCamera::WaitForWarmUp();
        if (idiom == ui::kUserInterfaceIdiomPhone)
        {
            // The warm-up made the recorders and left no movie.
            ASSERT_NE(controller->capture.load(), nullptr);
            EXPECT_FALSE(controller->capture.load()->isRecording());
            EXPECT_NE(controller->audioRecord, nullptr);
        }
        else
            EXPECT_EQ(controller->capture.load(), nullptr) << "no warm-up on a tablet";
        struct stat st;
        // A non-zero result from stat means the file is absent, which is checked for both idioms.
        EXPECT_NE(::stat((root + "/Documents/video.mov").c_str(), &st), 0);
    }
}

TEST_F(Overlay, TheGuideShowsOnTheFirstStartOnlyAndFollowsItsPages)
{
    // Prepare has emptied the user defaults, so this counts as a first start.
    OrvexAppCamera::initAddView(*controller);
    platform::UserDefaultValue firstStart;
    ASSERT_TRUE(platform::UserDefaultsGet("firstStart", firstStart));
    EXPECT_TRUE(firstStart.boolean) << "stored before the guide shows";
    std::shared_ptr<ui::View> guide = Window(204);
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(controller->GetWindow()->GetSubviews().back(), guide) << "above the toolbar";
    ASSERT_EQ(guide->GetSubviews().size(), 2u);
    auto& scroll = static_cast<ui::ScrollView&>(*guide->GetSubviews()[0]);
    auto& pages = static_cast<ui::PageControl&>(*guide->GetSubviews()[1]);
    EXPECT_EQ(scroll.GetFrame().height, 667 - 60);
    // Six pages of one screen width each, 2250 points in all.
    EXPECT_EQ(scroll.GetContentSize().width, 6 * 375);
    EXPECT_EQ(pages.GetNumberOfPages(), 6);
    EXPECT_EQ(pages.GetFrame().y, 667 - 40);

    ASSERT_EQ(scroll.GetSubviews().size(), 6u);
    const ui::View& first = *scroll.GetSubviews()[0];
    // Each page is inset by 10 points on both sides, 375 - 20 = 355, and starts at k * 375 + 10,
    // so page 1 lies at 385.
    EXPECT_EQ(first.GetFrame().width, 355);
    EXPECT_EQ(first.GetFrame().height, 607 - 40);
    ASSERT_EQ(first.GetSubviews().size(), 4u);
    auto& way = static_cast<const ui::Label&>(*first.GetSubviews()[0]);
    EXPECT_EQ(way.GetFontName(), "Arial-BoldMT");
    EXPECT_EQ(way.GetFontSize(), 16);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(way.GetText().rfind("1、识别玩具", 0), 0u);
    auto& buy = static_cast<ui::Button&>(*first.GetSubviews()[1]);
    auto& targets = static_cast<ui::Button&>(*first.GetSubviews()[3]);
    EXPECT_EQ(buy.GetTitle(), "去购买玩具");
    EXPECT_EQ(targets.GetTitle(), "下载识别图");
    buy.SendTouchUpInside();
    targets.SendTouchUpInside();
    // The addresses are recorded in the order of the taps, so index 1 belongs to the second button
    // tapped.
    ASSERT_EQ(ui::application::OpenedURLs().size(), 2u);
    EXPECT_NE(ui::application::OpenedURLs()[1].find("/ar/Glimmo/Glimmo.html"), std::string::npos);
    EXPECT_EQ(ui::application::OpenedURLs()[1].rfind("http://", 0), 0u) << "unencrypted";
    for (int k = 1; k < 6; ++k)
        EXPECT_EQ(scroll.GetSubviews()[size_t(k)]->GetFrame().x, k * 375 + 10);

    // An offset of 1125 is three widths of 375, hence page 3 counting from zero; the page control
    // has to follow the scroll view without being set here.
    scroll.SetContentOffset(ui::Point{3 * 375, 0});
    EXPECT_EQ(pages.GetCurrentPage(), 3);
    const ui::View& last = *scroll.GetSubviews()[5];
    ASSERT_EQ(last.GetSubviews().size(), 1u);
    auto& enter = static_cast<ui::Button&>(*last.GetSubviews()[0]);
    EXPECT_EQ(enter.GetTitle(), "进入AR");
    EXPECT_EQ(enter.GetFrame().x, 187.5 - 60);
    enter.SendTouchUpInside();
    EXPECT_TRUE(guide->IsHidden());

    // A later start (the defaults read again) builds no guide.
    platform::ReloadUserDefaultsForTests();
    const size_t windowViews = controller->GetWindow()->GetSubviews().size();
    // Called directly instead of through initAddView, so that no second toolbar changes the number
    // of window views being compared.
    OrvexAppCamera::addGuideView(*controller);
    EXPECT_EQ(controller->GetWindow()->GetSubviews().size(), windowViews);
}

TEST_F(Overlay, LockAlertsAndBackLeavesTheCameraViewPausingOnlyAPhone)
{
    for (int idiom : {ui::kUserInterfaceIdiomPhone, ui::kUserInterfaceIdiomPad})
    {
        SCOPED_TRACE(idiom);
        // Also clears the alerts of the previous pass, which the count of exactly one below
        // depends on.
        Prepare(idiom);
        auto home = std::make_shared<ui::ViewController>();
        auto navigation = std::make_shared<ui::NavigationController>(home);
        navigation->GetView();
        // Sets up the state in which the camera view is entered, its controller pushed over home
        // and the bar hidden, so that back has both to undo.
        navigation->PushViewController(controller->GetRootViewController(), true);
        navigation->SetNavigationBarHidden(true, false);
        OrvexAppCamera::initAddView(*controller);
        // Runs past the loading second so that the toolbar is showing; otherwise the final check
        // that back hides it would pass without back doing anything.
        test::FixedStepRunLoop::RunFor(1.05);
        OrvexAppCamera::WaitForWarmUp();
        // The flag is global, so it is cleared just before the taps; the value read afterwards
        // then comes from them.
        _pausedByApp = false;

        std::shared_ptr<ui::View> toolbar = Window(102);
        // Lock is tapped before back because back hides the toolbar and leaves the camera view.
        static_cast<ui::Button&>(*toolbar->ViewWithTag(1012)).SendTouchUpInside();
        ASSERT_EQ(ui::AlertView::EverShown().size(), 1u);
        EXPECT_EQ(ui::AlertView::EverShown()[0]->GetMessage(), "锁定功能暂未开放！");

        static_cast<ui::Button&>(*toolbar->GetSubviews()[0]).SendTouchUpInside();
        EXPECT_EQ(_pausedByApp, idiom == ui::kUserInterfaceIdiomPhone);
        EXPECT_TRUE(controller->GetOrvexView()->IsHidden());
        EXPECT_EQ(navigation->GetTopViewController(), home);
        EXPECT_FALSE(navigation->IsNavigationBarHidden());
        EXPECT_TRUE(toolbar->IsHidden());
    }
}
}
