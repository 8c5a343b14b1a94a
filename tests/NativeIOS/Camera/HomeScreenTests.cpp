// The home screen in a navigation controller over a controller with an
// engine view and a main window, the fixed-step run loop turning: the page's
// layout (content height, tiles, bar), help on touch-down, the banner's
// pages opening their toys, the two lists, and the camera tile: the overlay
// built on the first entry, the loading picture for a second on later ones,
// the engine resumed on phones only.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Classes/ShellEnvironment.h"
#include "NativeIOS/DetailsViewController.h"
#include "NativeIOS/HelpViewController.h"
#include "NativeIOS/ListViewControllers.h"
#include "NativeIOS/MainViewController.h"
#include "NativeIOS/OrvexAppControllerCamera.h"
#include "Platform/Folders.h"
#include "Platform/Media/MoviePlayer.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/FoundationLog.h"
#include "Platform/Services/GestureRecognizer.h"
#include "Platform/Services/TextInput.h"
#include "Platform/Services/UiDriver.h"
#include "Platform/UserDefaults.h"
#include "tests/NativeIOS/Camera/CameraTestController.h"
#include "tests/support/AppBundleFixture.h"
#include "tests/support/FixedStepRunLoop.h"

namespace
{
using namespace orvex;

class HomeScreen : public test::CameraViewTest
{
protected:
    void TearDown() override
    {
        ui::application::SetStatusBarHidden(true);
        MainViewController::ResetForTests();
        CameraViewTest::TearDown();
    }

    void Open(int idiom, double width, double height)
    {
        Prepare(idiom, width, height);
        // The home screen shows the status bar (20 points) above its bar.
        ui::application::SetStatusBarHidden(false);
        home = std::make_shared<MainViewController>();
        navigation = std::make_shared<ui::NavigationController>(home);
        navigation->GetView();
    }

    // A tap on a tile's recogniser.
    static void Tap(ui::View& tile) { ASSERT_TRUE(tile.GetGestureRecognizers().at(0)->Tap()); }

    test::AppBundleFixture bundle;
    std::shared_ptr<MainViewController> home;
    std::shared_ptr<ui::NavigationController> navigation;
};

TEST_F(HomeScreen, ThePageLaysOutItsBannerTilesAndBar)
{
    // Screen height less the bars (64 points) is H - T: 504 gives 505, 416 gives 495.
    const struct
    {
        double height;
        double contentHeight;
    } cases[] = {{568, 505}, {480, 495}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.height);
        Open(ui::kUserInterfaceIdiomPhone, 320, c.height);
        const ui::ScrollView& page = *home->pageScrollView();
        EXPECT_EQ(page.GetFrame().y, 64);
        EXPECT_EQ(page.GetFrame().height, c.height - 64);
        EXPECT_EQ(page.GetContentSize().height, c.contentHeight);
    }
    EXPECT_EQ(home->GetTitle(), "Tovalobox");
    EXPECT_EQ(navigation->GetBarTintColor().red, 1);
    EXPECT_EQ(navigation->GetBarTintColor().alpha, 1);
    EXPECT_FALSE(home->GetAutomaticallyAdjustsScrollViewInsets());
    ASSERT_NE(home->GetNavigationItem().backBarButtonItem, nullptr);
    EXPECT_EQ(home->GetNavigationItem().backBarButtonItem->GetTitle(), "") << "pushed screens show a bare back arrow";

    // Tiles: a 4-point gap, the camera tile the whole left column.
    const struct
    {
        const MUIView* tile;
        ui::Rect frame;
        int red, green, blue;
    } tiles[] = {{home->goAR().get(), {0, 0, 153, 320}, 247, 206, 24},
                 {home->recommendTile().get(), {157, 0, 153, 158}, 3, 169, 244},
                 {home->rankTile().get(), {157, 162, 153, 158}, 255, 85, 85}};
    for (const auto& t : tiles)
    {
        EXPECT_EQ(t.tile->GetFrame().x, t.frame.x);
        EXPECT_EQ(t.tile->GetFrame().y, t.frame.y);
        EXPECT_EQ(t.tile->GetFrame().width, t.frame.width);
        EXPECT_EQ(t.tile->GetFrame().height, t.frame.height);
        const ui::Color colour = t.tile->GetBackgroundColor();
        EXPECT_NEAR(colour.red * 255, t.red, 1e-3);
        EXPECT_NEAR(colour.green * 255, t.green, 1e-3);
        EXPECT_NEAR(colour.blue * 255, t.blue, 1e-3);
        ASSERT_EQ(t.tile->GetSubviews().size(), 1u);
        EXPECT_EQ(t.tile->GetSubviews()[0]->GetFrame().width, 80);
    }
    EXPECT_EQ(home->goAR()->GetSuperview()->GetFrame().y, 165.5);

    // The bar under the status bar, with the title and the help button at
    // its right; help on touch-down, before the finger is lifted.
    const std::shared_ptr<ui::View>& bar = navigation->GetNavigationBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetFrame().y, 20);
    const std::shared_ptr<ui::View>& help = home->GetNavigationItem().rightBarButtonItem->GetCustomView();
    EXPECT_EQ(help->GetFrame().width, 25);
    EXPECT_EQ(help->GetSuperview(), bar);
    ui::UiDriver finger(navigation->GetView());
    ui::Point centre;
    ASSERT_TRUE(finger.CentreOf(help, centre));
    EXPECT_EQ(centre.x, 320 - 16 - 12.5);
    EXPECT_TRUE(finger.TouchDown(centre));
    EXPECT_NE(std::dynamic_pointer_cast<HelpViewController>(navigation->GetTopViewController()), nullptr);
}

TEST_F(HomeScreen, BannerPagesOpenTheirToysAndTheTilesOpenTheLists)
{
    for (const char* name : {"shaP.jpg", "carP.jpg", "kitchenP.jpg"})
        bundle.AddPicture(name, 64, 32);
    Open(ui::kUserInterfaceIdiomPhone, 320, 568);
    CycleScrollView& banner = *home->mainScorllView();
    EXPECT_EQ(home->imageURLs(), (std::vector<std::string>{"shaP.jpg", "carP.jpg", "kitchenP.jpg"}));
    EXPECT_EQ(banner.totalPageCount(), 3);
    EXPECT_EQ(banner.animationDuration(), 5);
    // The pictures arrive through the background queue, then the main queue.
    ASSERT_TRUE(net::RunMainLoopUntil(
        [&] {
            auto* page = dynamic_cast<ui::ImageView*>(banner.contentViews().at(1).get());
            return page != nullptr && page->GetImage() != nullptr;
        },
        10));
    EXPECT_EQ(static_cast<ui::ImageView&>(*banner.contentViews()[1]).GetImage()->GetName(), "shaP");

    const size_t items[] = {6, 4, 3};
    for (int64_t p = 0; p < 3; ++p)
    {
        SCOPED_TRACE(p);
        foundation::ClearLoggedLines();
        banner.setCurrentPageIndex(p);
        banner.contentViewTapAction();
        EXPECT_EQ(foundation::LoggedLines(), std::vector<std::string>{"点击了第" + std::to_string(p) + "个"});
        auto details = std::dynamic_pointer_cast<DetailsViewController>(navigation->GetTopViewController());
        ASSERT_NE(details, nullptr);
        EXPECT_EQ(details->video(), (*home->vs().videos())[items[p]]);
        navigation->PopViewController(false);
    }
    // Before the first page and after the last, the banner wraps.
    EXPECT_EQ(banner.getValidNextPageIndexWithPageIndex(-1), 2);
    EXPECT_EQ(banner.getValidNextPageIndexWithPageIndex(3), 0);

    Tap(*home->recommendTile());
    auto recommended = std::dynamic_pointer_cast<RecommendViewController>(navigation->GetTopViewController());
    ASSERT_NE(recommended, nullptr);
    Videos order;
    order.initRCVideos();
    ASSERT_EQ(recommended->videos()->size(), 7u);
    EXPECT_EQ((*recommended->videos())[0]->rank(), (*order.videos())[0]->rank());
    navigation->PopViewController(false);
    Tap(*home->rankTile());
    auto ranked = std::dynamic_pointer_cast<RankViewController>(navigation->GetTopViewController());
    ASSERT_NE(ranked, nullptr);
    EXPECT_EQ(ranked->videos(), home->vs().videos());
}

TEST_F(HomeScreen, TheCameraTileBuildsTheOverlayOnceAndLaterEntriesShowTheLoadingPicture)
{
    Open(ui::kUserInterfaceIdiomPhone, 375, 667);
    ASSERT_FALSE(MainViewController::CameraViewOpened());
    _pausedByApp = true;
    controller->GetOrvexView()->SetHidden(true);
    Tap(*home->goAR());
    EXPECT_TRUE(MainViewController::CameraViewOpened());
    EXPECT_FALSE(_pausedByApp) << "resumed on a phone";
    EXPECT_FALSE(controller->GetOrvexView()->IsHidden());
    EXPECT_EQ(navigation->GetTopViewController(), controller->GetRootViewController());
    EXPECT_TRUE(navigation->IsNavigationBarHidden());
    std::shared_ptr<ui::View> loading = controller->GetOrvexView()->ViewWithTag(101);
    std::shared_ptr<ui::View> toolbar = controller->GetWindow()->ViewWithTag(102);
    ASSERT_NE(loading, nullptr);
    ASSERT_NE(toolbar, nullptr);
    test::FixedStepRunLoop::RunFor(1.05);
    EXPECT_TRUE(loading->IsHidden());
    EXPECT_FALSE(toolbar->IsHidden());
    OrvexAppCamera::WaitForWarmUp();
    EXPECT_NE(home->orvexController()->capture.load(), nullptr) << "the warm-up ran on the page's own controller";

    // Back, then in again twice while the loading picture still shows: one
    // toolbar, shown once the second has passed, the controller pushed once.
    OrvexAppCamera::exitOrvex(*home->orvexController());
    EXPECT_TRUE(_pausedByApp);
    EXPECT_EQ(navigation->GetTopViewController(), home);
    const size_t windowViews = controller->GetWindow()->GetSubviews().size();
    Tap(*home->goAR());
    EXPECT_FALSE(loading->IsHidden());
    EXPECT_TRUE(toolbar->IsHidden());
    test::FixedStepRunLoop::RunFor(0.5);
    home->gotoAR();
    test::FixedStepRunLoop::RunFor(0.55);
    EXPECT_FALSE(toolbar->IsHidden());
    test::FixedStepRunLoop::RunFor(0.5);
    EXPECT_TRUE(loading->IsHidden());
    EXPECT_FALSE(toolbar->IsHidden());
    EXPECT_EQ(controller->GetWindow()->GetSubviews().size(), windowViews);
    EXPECT_EQ(navigation->GetViewControllers().size(), 2u);
    OrvexAppCamera::exitOrvex(*home->orvexController());

    // A tablet sends no resume.
    ui::DeviceSettings tablet = ui::GetDeviceSettings();
    tablet.idiom = ui::kUserInterfaceIdiomPad;
    ui::SetDeviceSettings(tablet);
    _pausedByApp = true;
    Tap(*home->goAR());
    EXPECT_TRUE(_pausedByApp);
}
}
