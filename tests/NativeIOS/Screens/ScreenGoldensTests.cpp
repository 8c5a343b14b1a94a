// The screens as the compositor draws them at the screen scale (a 320 x 568
// point phone at 2x), against references checked by eye: the details page
// once its movie has faded in, the recommendation list, the ranking list,
// the help guide's first page, the home screen, and the camera view's
// first-start guide and toolbar. The bundle's pictures are flat colours, one
// per name; the Chinese texts draw in WenQuanYi Micro Hei (setup.sh installs
// it beside the DejaVu faces). One fact of each frame is worked out apart
// from the references.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "NativeIOS/DetailsViewController.h"
#include "NativeIOS/FGalleryVideoView.h"
#include "NativeIOS/HelpViewController.h"
#include "NativeIOS/ListViewControllers.h"
#include "NativeIOS/MainViewController.h"
#include "NativeIOS/OrvexAppControllerCamera.h"
#include "Platform/Folders.h"
#include "Platform/Services/Device.h"
#include "Platform/UserDefaults.h"
#include "tests/NativeIOS/Camera/CameraTestController.h"
#include "Platform/Services/Compositor.h"
#include "tests/support/AppBundleFixture.h"
#include "tests/support/FixedStepRunLoop.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/MovieFixtures.h"

namespace
{
using namespace orvex::ui;
constexpr double kScreenWidth = 320, kScreenHeight = 568, kScale = 2;

class ScreenGoldens : public ::testing::Test
{
protected:
    void SetUp() override
    {
        application::ResetForTests();
        application::SetKeyWindow(std::make_shared<Window>(Rect{0, 0, kScreenWidth, kScreenHeight}));
        const struct
        {
            const char* name;
            int width, height;
            uint8_t r, g, b;
        } pictures[] = {
            {"bear1.jpg", 120, 90, 200, 80, 60},  {"bear2.jpg", 120, 90, 60, 160, 90},
            {"bear3.jpg", 120, 90, 70, 90, 200},  {"bear4.jpg", 120, 90, 220, 180, 40},
            {"bear5.jpg", 120, 90, 150, 60, 170}, {"bear6.jpg", 120, 90, 40, 170, 170},
            {"bear7.jpg", 120, 90, 120, 120, 120}, {"bearC.jpg", 300, 500, 250, 220, 200},
            {"bearB.jpg", 300, 300, 230, 120, 60}, {"bear.jpg", 60, 80, 110, 70, 40},
            {"houseB.jpg", 300, 300, 90, 140, 200}, {"house.jpg", 60, 80, 90, 140, 200},
            {"dCancel.png", 70, 70, 60, 60, 60},  {"praiseB.png", 50, 50, 230, 90, 90},
            {"share.png", 48, 48, 90, 130, 230},  {"fieldbg.png", 20, 20, 235, 235, 235},
        };
        for (const auto& picture : pictures)
            bundle.AddPicture(picture.name, picture.width, picture.height, picture.r, picture.g, picture.b);
    }
    void TearDown() override { application::ResetForTests(); }

    // A list of the catalogue in the order it shows, pushed and drawn.
    template <class List>
    Canvas DrawList(bool recommendationOrder)
    {
        Videos videos;
        if (recommendationOrder)
            videos.initRCVideos();
        else
            videos.initVideos();
        auto list = std::make_shared<List>();
        list->setVideos(videos.videos());
        return Draw(list);
    }

    Canvas Draw(const std::shared_ptr<ViewController>& screen)
    {
        navigation->PushViewController(screen, true);
        orvex::test::FixedStepRunLoop::RunFor(0.5);
        return Composite(*screen->GetView(), kScale);
    }

    orvex::test::FixedStepRunLoop fixed;
    orvex::test::AppBundleFixture bundle;
    std::shared_ptr<NavigationController> navigation =
        std::make_shared<NavigationController>(std::make_shared<ViewController>());
};

std::array<int, 4> PixelAt(const Canvas& canvas, double x, double y)
{
    const uint8_t* p = &canvas.rgba[(size_t(y * kScale) * size_t(canvas.width) + size_t(x * kScale)) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST_F(ScreenGoldens, TheDetailsPage)
{
    Videos videos;
    videos.initRCVideos();
    auto page = std::make_shared<DetailsViewController>();
    page->setVideo(videos.videos()->at(2));  // rank 1
    const Canvas canvas = Draw(page);
    // The bottom bar's top rule: 0.5 points of (200, 200, 200) over white.
    EXPECT_EQ(PixelAt(canvas, 160, kScreenHeight - 44), (std::array<int, 4>{200, 200, 200, 255}));
    ExpectMatchesGolden("app_details_page", canvas.rgba, canvas.width, canvas.height);
}

TEST_F(ScreenGoldens, TheRecommendationList)
{
    const Canvas canvas = DrawList<RecommendViewController>(true);
    // The first card's picture (item 7 has none here) leaves the card white;
    // the gap left of the card is the page's grey.
    EXPECT_EQ(PixelAt(canvas, 5, 200), (std::array<int, 4>{240, 240, 240, 255}));
    ExpectMatchesGolden("app_recommendation_list", canvas.rgba, canvas.width, canvas.height);
}

TEST_F(ScreenGoldens, TheRankingList)
{
    const Canvas canvas = DrawList<RankViewController>(false);
    // The first row's bottom rule at 103.5 points: pixel row 207, (210, 210, 210).
    EXPECT_EQ(PixelAt(canvas, 160, 103.5), (std::array<int, 4>{210, 210, 210, 255}));
    // Item 1's picture at (10, 12, 60, 80), its flat colour inside.
    EXPECT_EQ(PixelAt(canvas, 40, 50)[3], 255);
    ExpectMatchesGolden("app_ranking_list", canvas.rgba, canvas.width, canvas.height);
}

// Pushed as the home screen pushes it, under the navigation bar (its
// title, the back arrow).
TEST_F(ScreenGoldens, TheHelpGuidesFirstPage)
{
    navigation->PushViewController(std::make_shared<HelpViewController>(), true);
    const Canvas canvas = Composite(*navigation->GetView(), kScale);
    // The first button's own colour at its left end, (30, 130) in the panel at (10, 40).
    EXPECT_EQ(PixelAt(canvas, 45, 175), (std::array<int, 4>{132, 214, 219, 255}));
    ExpectMatchesGolden("app_help_page_1", canvas.rgba, canvas.width, canvas.height);
}

// The home screen's and the camera view's pictures: flat colours, one per name.
void AddHomePictures(orvex::test::AppBundleFixture& bundle)
{
    const struct
    {
        const char* name;
        int width, height;
        uint8_t r, g, b;
    } pictures[] = {
        {"shaP.jpg", 640, 320, 240, 150, 60},  {"carP.jpg", 640, 320, 60, 150, 240}, {"kitchenP.jpg", 640, 320, 90, 200, 90},
        {"help.png", 50, 50, 120, 120, 120},   {"goAR.png", 160, 160, 255, 255, 255}, {"recommend.png", 160, 160, 250, 250, 250},
        {"rank.png", 160, 160, 245, 245, 245}, {"index.png", 64, 114, 30, 30, 60},   {"back.png", 100, 100, 230, 230, 230},
        {"unlock.png", 100, 100, 200, 230, 200}, {"vstart.png", 100, 100, 230, 80, 80}, {"photo.png", 100, 100, 80, 80, 230},
    };
    for (const auto& picture : pictures)
        bundle.AddPicture(picture.name, picture.width, picture.height, picture.r, picture.g, picture.b);
}

TEST_F(ScreenGoldens, TheHomeScreen)
{
    AddHomePictures(bundle);
    DeviceSettings device;
    device.screenWidth = kScreenWidth;
    device.screenHeight = kScreenHeight;
    SetDeviceSettings(device);
    Screen::ResetForTests();
    application::SetStatusBarHidden(false);
    auto home = std::make_shared<MainViewController>();
    auto stack = std::make_shared<NavigationController>(home);
    stack->GetView();
    // The banner's pictures arrive through the background queue.
    ASSERT_TRUE(orvex::net::RunMainLoopUntil(
        [&] {
            auto* page = dynamic_cast<ImageView*>(home->mainScorllView()->contentViews().at(1).get());
            return page != nullptr && page->GetImage() != nullptr;
        },
        10));
    const Canvas canvas = Composite(*stack->GetView(), kScale);
    // The divider under the banner (160 points below the bars' 64): black at 0.2 over white.
    EXPECT_EQ(PixelAt(canvas, 100, 64 + 160.25), (std::array<int, 4>{204, 204, 204, 255}));
    // The help button's flat picture in the bar, 16 points from its right end.
    EXPECT_EQ(PixelAt(canvas, kScreenWidth - 16 - 12.5, 20 + 22), (std::array<int, 4>{120, 120, 120, 255}));
    ExpectMatchesGolden("app_home_screen", canvas.rgba, canvas.width, canvas.height);
    application::SetStatusBarHidden(true);
    SetDeviceSettings(DeviceSettings());
    Screen::ResetForTests();
}

// The camera view on its first start: the guide's first page over the
// toolbar; once closed and a second passed, the toolbar over the engine view.
TEST_F(ScreenGoldens, TheCameraViewsGuideAndToolbar)
{
    AddHomePictures(bundle);
    const std::string library = ::testing::TempDir() + "/goldens-library";
    ::mkdir(library.c_str(), 0700);
    SetLibraryPath(library.c_str());
    orvex::platform::ReloadUserDefaultsForTests();
    orvex::platform::UserDefaultsRemoveAll();
    DeviceSettings device;
    device.idiom = kUserInterfaceIdiomPad;  // no warm-up: only the views are drawn
    device.screenWidth = kScreenWidth;
    device.screenHeight = kScreenHeight;
    SetDeviceSettings(device);
    Screen::ResetForTests();
    auto controller = std::make_shared<orvex::test::CameraTestController>();
    application::SetDelegate(controller);
    OrvexAppCamera::initAddView(*controller);
    const Canvas guide = Composite(*controller->GetWindow(), kScale);
    // The guide's orange around its first page's panel.
    EXPECT_EQ(PixelAt(guide, 5, 20), (std::array<int, 4>{255, 128, 0, 255}));
    ExpectMatchesGolden("app_camera_guide_page_1", guide.rgba, guide.width, guide.height);

    OrvexAppCamera::closeGuide(*controller);
    orvex::test::FixedStepRunLoop::RunFor(1.05);
    const Canvas toolbar = Composite(*controller->GetWindow(), kScale);
    // The record button's flat picture at x = W / 2 + 5, y = H - 60.
    EXPECT_EQ(PixelAt(toolbar, 160 + 30, kScreenHeight - 35), (std::array<int, 4>{230, 80, 80, 255}));
    ExpectMatchesGolden("app_camera_toolbar", toolbar.rgba, toolbar.width, toolbar.height);
    application::SetDelegate(nullptr);
    SetDeviceSettings(DeviceSettings());
    Screen::ResetForTests();
    SetLibraryPath(nullptr);
}

double g_MovieClock = 0;
double MovieClock()
{
    return g_MovieClock;
}

// The movie preview's layer shows the player's frame at the player's time:
// the first frame before playing, the frame of the time reached after.
TEST_F(ScreenGoldens, TheMoviePreviewShowsThePlayersFrameAtItsTime)
{
    const std::string movie = bundle.Folder() + "/preview.mp4";
    std::string error;
    ASSERT_TRUE(orvex::test::WriteTestMovie(movie, 10, 10, false, &error)) << error;
    orvex::media::SetMediaClockForTesting(&MovieClock);
    g_MovieClock = 100;
    std::shared_ptr<FGalleryVideoView> preview = FGalleryVideoView::Make(Rect{0, 0, 64, 48});
    preview->setPlayer(orvex::media::Player::Create(
        orvex::media::PlayerItem::Create(orvex::media::URLAsset::Create("file://" + movie))));
    preview->playbackButton()->SetHidden(true);
    const auto centre = [&] {
        const Canvas canvas = Composite(*preview, kScale);
        return PixelAt(canvas, 32, 24);
    };
    uint8_t r, g, b;
    for (const int frame : {0, 5})
    {
        SCOPED_TRACE(frame);
        orvex::test::TestMovieFrameColor(frame, r, g, b);
        const std::array<int, 4> shown = centre();
        EXPECT_NEAR(shown[0], r, 6);
        EXPECT_NEAR(shown[1], g, 6);
        EXPECT_NEAR(shown[2], b, 6);
        preview->player()->Play();
        g_MovieClock += 0.52;
    }
    orvex::media::SetMediaClockForTesting(nullptr);
}
}
