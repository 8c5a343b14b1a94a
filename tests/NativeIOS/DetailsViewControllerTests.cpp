// The details page on a 375 x 667 screen, pushed as the lists push it: the
// movie band (180, or 380 on a tablet), the carousel of seven pictures with
// its options and item transform, the introduction card sized by its
// picture, the bottom bar; the picture viewer opened on the centre picture
// (pages in the order that pages forwards through all seven) and closed onto
// the picture shown; the viewer page's fitting and re-centring; praise, the
// comment bar, rotation, full screen and the back button.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "NativeIOS/DetailsViewController.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/FoundationLog.h"
#include "Platform/Services/GestureRecognizer.h"
#include "Platform/Services/Label.h"
#include "Platform/Services/Touch.h"
#include "Platform/Services/UiDriver.h"
#include "tests/support/AppBundleFixture.h"
#include "tests/support/FixedStepRunLoop.h"
#include "tests/support/ViewRectExpect.h"

namespace
{
using namespace orvex::ui;
using orvex::test::ExpectRect;
constexpr double W = 375, H = 667;

class DetailsPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        application::ResetForTests();
        application::SetKeyWindow(std::make_shared<Window>(Rect{0, 0, W, H}));
        // The pictures the page names: the seven product pictures (bear3 wide,
        // bear4 tall), the first item's introduction, nothing for the others.
        for (int k = 1; k <= 7; ++k)
            bundle.AddPicture("bear" + std::to_string(k) + ".jpg", k == 3 ? 400 : k == 4 ? 100 : 120,
                              k == 3 ? 100 : k == 4 ? 800 : 90);
        bundle.AddPicture("bearC.jpg", 400, 600);
        videos.initRCVideos();
    }
    void TearDown() override
    {
        SetDeviceSettings(DeviceSettings());
        application::ResetForTests();
    }

    // The page of the catalogue item of that rank, pushed and shown.
    std::shared_ptr<DetailsViewController> Open(int rank)
    {
        auto details = std::make_shared<DetailsViewController>();
        for (const VideoRef& video : *videos.videos())
            if (video->rank() == rank)
                details->setVideo(video);
        navigation->PushViewController(details, true);
        details->ViewWillAppear(true);
        return details;
    }

    orvex::test::FixedStepRunLoop fixed;
    orvex::test::AppBundleFixture bundle;
    Videos videos;
    std::shared_ptr<NavigationController> navigation =
        std::make_shared<NavigationController>(std::make_shared<ViewController>());
};

std::string PictureName(const ImageView& view)
{
    return view.GetImage() != nullptr ? view.GetImage()->GetName() : "";
}

TEST_F(DetailsPage, ThePageLaysOutTheBandTheCarouselTheIntroductionAndTheBar)
{
    const struct
    {
        int idiom;
        double band;
    } devices[] = {{kUserInterfaceIdiomPhone, 180}, {kUserInterfaceIdiomPad, 380}};
    for (const auto& device : devices)
    {
        SCOPED_TRACE(device.band);
        DeviceSettings settings;
        settings.idiom = device.idiom;
        SetDeviceSettings(settings);
        std::shared_ptr<DetailsViewController> page = Open(1);
        const std::shared_ptr<View> view = page->GetView();
        EXPECT_TRUE(navigation->IsNavigationBarHidden());
        EXPECT_EQ(page->GetEdgesForExtendedLayout(), 14u);
        EXPECT_EQ(application::StatusBarStyle(), 1);
        EXPECT_FALSE(page->isPrase());
        ExpectRect(page->pageScrollView()->GetFrame(), Rect{0, device.band, W, H - device.band});

        // The carousel: seven pictures in the second cover-flow style, wrapping.
        const std::shared_ptr<Carousel>& carousel = page->carousel();
        EXPECT_EQ(carousel->type(), 8);
        ASSERT_EQ(carousel->numberOfItems(), 7);
        auto* item = dynamic_cast<ImageView*>(carousel->itemViewAtIndex(2).get());
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(PictureName(*item), "bear3");
        ExpectRect(item->GetBounds(), Rect{0, 0, 120, 90});
        EXPECT_EQ(item->GetContentMode(), 2);
        EXPECT_TRUE(item->ClipsToBounds());
        EXPECT_EQ(item->GetAutoresizingMask(), 16u);
        EXPECT_TRUE(carousel->placeholderViews().empty()) << "placeholders only stand past the ends without wrap-around";

        // The introduction: 400 x 600 at the page's width less 20.
        const double P = 600.0 / 400.0 * (W - 20);
        ExpectRect(page->introductionCard()->GetFrame(), Rect{10, 140, W - 20, P});
        EXPECT_EQ(page->introductionCard()->GetLayer().cornerRadius, 3);
        EXPECT_DOUBLE_EQ(page->pageScrollView()->GetContentSize().height, 110 + P + 40);

        std::shared_ptr<View> bar = view->ViewWithTag(DetailsViewController::kTagBottomBar);
        ASSERT_NE(bar, nullptr);
        ExpectRect(bar->GetFrame(), Rect{0, H - 44, W, 44});
        auto field = std::dynamic_pointer_cast<TextField>(view->ViewWithTag(DetailsViewController::kTagCommentField));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->GetPlaceholder(), "评论");
        EXPECT_EQ(field->GetReturnKeyType(), 7);
        ExpectRect(field->GetFrame(), Rect{10, 7, W - 90, 30});
        ExpectRect(view->ViewWithTag(DetailsViewController::kTagPraiseButton)->GetFrame(), Rect{W - 70, 10, 25, 25});

        // The movie: the whole page, hidden, until the appearance step puts it
        // in its band and fades it in; the back button shows after, on top.
        const std::shared_ptr<MoviePlayer>& movie = page->moviePlayer();
        EXPECT_EQ(movie->contentURL(), "file://" + bundle.Folder() + "/bear.mov");
        EXPECT_EQ(movie->controls()->style(), 2);
        EXPECT_EQ(movie->controls()->fadeDelay(), 2);
        EXPECT_TRUE(movie->controls()->timeRemainingDecrements());
        ExpectRect(movie->frame(), Rect{0, 0, W, H});
        std::shared_ptr<View> back = view->ViewWithTag(DetailsViewController::kTagBackButton);
        orvex::test::FixedStepRunLoop::RunFor(0.3);
        EXPECT_EQ(movie->view()->GetAlpha(), 1);
        EXPECT_TRUE(back->IsHidden()) << "hidden until the fade-in completes";
        orvex::test::FixedStepRunLoop::RunFor(0.15);
        ExpectRect(movie->frame(), Rect{0, 0, W, device.band});
        // The controls follow the movie.
        ExpectRect(movie->controls()->GetFrame(), Rect{0, device.band - 44, W, 44});
        EXPECT_FALSE(back->IsHidden());
        EXPECT_EQ(view->GetSubviews().back(), back);

        page->backVC();
        orvex::test::FixedStepRunLoop::RunFor(0.5);
    }
}

// A missing introduction picture makes a card of no height, not a NaN frame.
TEST_F(DetailsPage, AMissingIntroductionPictureGivesACardOfNoHeight)
{
    std::shared_ptr<DetailsViewController> page = Open(3);
    ExpectRect(page->introductionCard()->GetFrame(), Rect{10, 140, W - 20, 0});
    EXPECT_DOUBLE_EQ(page->pageScrollView()->GetContentSize().height, 150);
}

TEST_F(DetailsPage, TheCarouselOptionsAndItemTransform)
{
    std::shared_ptr<DetailsViewController> page = Open(1);
    Carousel& carousel = *page->carousel();
    const struct
    {
        int type, option;
        double value, expected;
    } options[] = {
        {8, kCarouselOptionWrap, 0, 1},
        {8, kCarouselOptionSpacing, 0.25, 0.25 * 1.0499999523162842},
        {8, kCarouselOptionFadeMax, 7, 7},
        {11, kCarouselOptionFadeMax, 7, 0},
        {8, kCarouselOptionTilt, 0.9, 0.9},
        {8, 14, 0.5, 1},
    };
    for (const auto& row : options)
    {
        carousel.setType(row.type);
        EXPECT_DOUBLE_EQ(page->valueForOption(carousel, row.option, row.value), row.expected) << row.option;
    }
    carousel.setType(8);
    EXPECT_EQ(page->numberOfPlaceholdersInCarousel(carousel), 2);
    EXPECT_EQ(PictureName(dynamic_cast<ImageView&>(*page->placeholderViewAtIndex(carousel, 4, nullptr))), "bear5");

    // Rotated by pi/8 about y, then moved along the turned z by the item
    // width per offset (a translation of a transform acts in its frame).
    const Transform3D t = page->itemTransformForOffset(carousel, 2, Transform3D::Identity());
    EXPECT_NEAR(t.m[0][0], std::cos(M_PI / 8), 1e-12);
    EXPECT_NEAR(t.m[0][2], -std::sin(M_PI / 8), 1e-12);
    EXPECT_NEAR(t.m[3][0], 240 * std::sin(M_PI / 8), 1e-12);
    EXPECT_NEAR(t.m[3][2], 240 * std::cos(M_PI / 8), 1e-12);

    carousel.scrollToItemAtIndex(5, false);
    carousel.scrollToItemAtIndex(5, false);
    EXPECT_EQ(orvex::foundation::LoggedLines(), (std::vector<std::string>{"Index: 5"}));
}

// Viewer pages in the order they were added, by picture and slot.
std::vector<std::pair<std::string, double>> Pages(const DetailsViewController& page)
{
    std::vector<std::pair<std::string, double>> pages;
    for (const std::shared_ptr<View>& view : page.myScrollView()->GetSubviews())
    {
        auto& viewer = dynamic_cast<ImgScrollView&>(*view);
        pages.emplace_back(PictureName(*viewer.imgView()), viewer.GetFrame().x / W);
    }
    return pages;
}

TEST_F(DetailsPage, TheViewerOpensOnTheCentrePictureAndClosesOntoThePictureShown)
{
    std::shared_ptr<DetailsViewController> page = Open(1);
    orvex::test::FixedStepRunLoop::RunFor(0.5);
    Carousel& carousel = *page->carousel();
    ExpectRect(page->myScrollView()->GetFrame(), Rect{0, 0, W, H});
    EXPECT_EQ(page->myScrollView()->GetContentSize().width, 7 * W);

    // Another than the centre picture: only the indices move.
    carousel.tapItemAtIndex(3);
    EXPECT_EQ(page->currentIndex(), 3u);
    EXPECT_EQ(page->scrollToIndex(), 3u);
    EXPECT_EQ(page->imgBrowser()->GetAlpha(), 0);
    EXPECT_TRUE(page->myScrollView()->GetSubviews().empty());

    // The centre picture (now 3): pages 3 (slot 0, added last), 4, 5, 6, 0, 1, 2.
    orvex::foundation::ClearLoggedLines();
    carousel.tapItemAtIndex(3);
    EXPECT_EQ(page->imgBrowser()->GetAlpha(), 1);
    EXPECT_EQ(page->GetView()->GetSubviews().back(), page->imgBrowser());
    EXPECT_EQ(orvex::foundation::LoggedLines(), (std::vector<std::string>{"currentIndex:3"}));
    EXPECT_EQ(Pages(*page), (std::vector<std::pair<std::string, double>>{
                                {"bear5", 1}, {"bear6", 2}, {"bear7", 3}, {"bear1", 4}, {"bear2", 5}, {"bear3", 6}, {"bear4", 0}}));
    auto& opened = dynamic_cast<ImgScrollView&>(*page->myScrollView()->GetSubviews().back());
    auto& shown = dynamic_cast<ImgScrollView&>(*page->myScrollView()->GetSubviews().front());
    const Rect thumbnail{W * 0.5 - 60, 190, 120, 90};
    ExpectRect(opened.imgView()->GetFrame(), thumbnail);
    // The other pages show their pictures fitted at once.
    ExpectRect(shown.imgView()->GetFrame(), shown.scaleOriginRect());
    EXPECT_EQ(page->markView()->GetAlpha(), 0);
    orvex::test::FixedStepRunLoop::RunFor(0.15);
    ExpectRect(opened.imgView()->GetFrame(), opened.scaleOriginRect());
    EXPECT_EQ(page->markView()->GetAlpha(), 1);

    // Two pages on, a tap closes the viewer onto picture 5.
    page->myScrollView()->SetContentOffset(Point{2 * W + 10, 0});
    page->ScrollViewDidEndDecelerating(*page->myScrollView());
    EXPECT_EQ(page->scrollToIndex(), 5u);
    page->ScrollViewDidEndDecelerating(*page->pageScrollView());
    EXPECT_EQ(page->scrollToIndex(), 5u) << "only the viewer's scrolling counts";
    opened.TouchesEnded(TouchSet{}, TouchEvent{});
    EXPECT_EQ(carousel.currentItemIndex(), 5);
    EXPECT_EQ(page->markView()->GetAlpha(), 0);
    ExpectRect(opened.imgView()->GetFrame(), thumbnail);
    EXPECT_EQ(page->imgBrowser()->GetAlpha(), 1);
    orvex::test::FixedStepRunLoop::RunFor(0.6);
    EXPECT_EQ(page->imgBrowser()->GetAlpha(), 0);
    EXPECT_EQ(page->myScrollView()->GetSubviews().size(), 7u) << "closing leaves the pages until the next opening";
}

// The fitted rectangle takes the limiting side; zoomed, the picture stays
// centred on the side that still fits; shrinking goes back to the thumbnail.
TEST_F(DetailsPage, AViewerPageFitsItsPictureAndStaysCentredWhileZoomed)
{
    struct Taps : ImgScrollViewDelegate
    {
        int count = 0;
        void tapImageViewTappedWithObject(ImgScrollView&) override { ++count; }
    };
    const struct
    {
        int width, height;
        Rect fitted;
        double maximumZoom;
    } pictures[] = {
        {400, 100, {0, 200, 320, 80}, 6},          // wider: full width, centred vertically
        {100, 800, {130, 0, 60, 480}, 320.0 / 60}, // taller: full height, centred across
        {160, 240, {0, 0, 320, 480}, 1},           // the same aspect: the width rule
    };
    for (const auto& row : pictures)
    {
        SCOPED_TRACE(row.width);
        std::shared_ptr<ImgScrollView> page = ImgScrollView::initWithFrame(Rect{0, 0, 320, 480});
        EXPECT_FALSE(page->ShowsHorizontalScrollIndicator());
        page->setContentWithFrame(Rect{100, 190, 120, 90});
        auto picture = std::make_shared<Image>();
        picture->SetSize(row.width, row.height);
        page->setImage(picture);
        page->setImage(nullptr);
        EXPECT_EQ(page->imgView()->GetImage(), picture) << "nil is ignored";
        // Single-precision scales: within a float's rounding of the exact rectangle.
        EXPECT_NEAR(page->scaleOriginRect().x, row.fitted.x, 1e-4);
        EXPECT_NEAR(page->scaleOriginRect().y, row.fitted.y, 1e-4);
        EXPECT_NEAR(page->scaleOriginRect().width, row.fitted.width, 1e-4);
        EXPECT_NEAR(page->scaleOriginRect().height, row.fitted.height, 1e-4);
        EXPECT_NEAR(page->GetMaximumZoomScale(), row.maximumZoom, 1e-5);
        page->setAnimationRect();
        page->SetZoomScale(page->GetMaximumZoomScale());
        const Rect zoomed = page->imgView()->GetFrame();
        const double x = zoomed.width > 320 ? page->GetContentSize().width : 320;
        const double y = zoomed.height > 480 ? page->GetContentSize().height : 480;
        EXPECT_DOUBLE_EQ(page->imgView()->GetCenter().x, x * 0.5);
        EXPECT_DOUBLE_EQ(page->imgView()->GetCenter().y, y * 0.5);
        page->rechangeInitRdct();
        EXPECT_EQ(page->GetZoomScale(), 1);
        ExpectRect(page->imgView()->GetFrame(), Rect{100, 190, 120, 90});
    }
    // The weak delegate: told of a touch's end while it lives, not after.
    std::shared_ptr<ImgScrollView> page = ImgScrollView::initWithFrame(Rect{0, 0, 320, 480});
    auto taps = std::make_shared<Taps>();
    page->setI_delegate(taps);
    page->TouchesEnded(TouchSet{}, TouchEvent{});
    EXPECT_EQ(taps->count, 1);
    taps.reset();
    EXPECT_EQ(page->i_delegate(), nullptr);
    page->TouchesEnded(TouchSet{}, TouchEvent{});
}

TEST_F(DetailsPage, PraiseTheCommentBarRotationFullScreenAndBack)
{
    std::shared_ptr<DetailsViewController> page = Open(1);
    orvex::test::FixedStepRunLoop::RunFor(0.5);
    const std::shared_ptr<View> view = page->GetView();
    auto praise = std::dynamic_pointer_cast<Button>(view->ViewWithTag(DetailsViewController::kTagPraiseButton));
    const std::vector<std::string> pictures{"praiseC", "praiseB", "praiseC"};
    for (const std::string& picture : pictures)
    {
        praise->SendTouchUpInside();
        EXPECT_EQ(praise->GetBackgroundImage(Button::kControlStateNormal), picture);
    }
    EXPECT_TRUE(page->isPrase());
    EXPECT_EQ(page->video()->praiseCount(), 1443) << "praise changes no count";

    // The bar rises over the keyboard while the comment is edited; ending
    // the edit (here through the return key) lowers it and empties the field.
    auto field = std::dynamic_pointer_cast<TextField>(view->ViewWithTag(DetailsViewController::kTagCommentField));
    std::shared_ptr<View> bar = view->ViewWithTag(DetailsViewController::kTagBottomBar);
    field->BecomeFirstResponder();
    ExpectRect(bar->GetFrame(), Rect{0, H - 44 - 252, W, 44});
    field->Type("好玩");
    EXPECT_TRUE(field->PressReturn());
    EXPECT_FALSE(field->IsFirstResponder());
    ExpectRect(bar->GetFrame(), Rect{0, H - 44, W, 44});
    EXPECT_EQ(field->GetText(), "");

    // Rotation re-applies the band unless the movie is full screen; leaving
    // full screen brings the movie back into the page under the back button.
    const std::shared_ptr<MoviePlayer>& movie = page->moviePlayer();
    movie->setFrame(Rect{5, 5, 10, 10});
    page->WillAnimateRotationToInterfaceOrientation(3, 0.3);
    ExpectRect(movie->frame(), Rect{0, 0, W, 180});
    movie->setFullscreen(true);
    EXPECT_EQ(movie->view()->GetSuperview(), application::KeyWindow());
    page->WillAnimateRotationToInterfaceOrientation(1, 0.3);
    ExpectRect(movie->frame(), Rect{0, 0, W, H});
    movie->setFullscreen(false);
    EXPECT_EQ(movie->view()->GetSuperview(), view);
    ExpectRect(movie->frame(), Rect{0, 0, W, 180});
    EXPECT_EQ(view->GetSubviews().back(), view->ViewWithTag(DetailsViewController::kTagBackButton));
    orvex::foundation::ClearLoggedLines();
    movie->loadingTimedOut();
    EXPECT_EQ(orvex::foundation::LoggedLines(), (std::vector<std::string>{"MOVIE TIMED OUT"}));

    // Back: the bar shows again, the page leaves the stack, the movie stops.
    movie->play();
    EXPECT_EQ(movie->playbackState(), orvex::media::MoviePlaybackState::kPlaying);
    auto back = view->ViewWithTag(DetailsViewController::kTagBackButton);
    ASSERT_EQ(back->GetGestureRecognizers().size(), 1u);
    EXPECT_TRUE(back->GetGestureRecognizers()[0]->Tap());
    EXPECT_FALSE(navigation->IsNavigationBarHidden());
    EXPECT_NE(navigation->GetTopViewController(), page);
    EXPECT_EQ(movie->playbackState(), orvex::media::MoviePlaybackState::kStopped);
    page->ViewWillDisappear(true);
    EXPECT_EQ(application::StatusBarStyle(), 0);
}

// The finger on the page: the praise button, the centre picture opening the
// viewer, a drag two pages on, a tap on the page shown closing the viewer
// onto that picture, then the back button.
TEST_F(DetailsPage, TheFingerPagesTheViewerAndGoesBack)
{
    std::shared_ptr<DetailsViewController> page = Open(1);
    orvex::test::FixedStepRunLoop::RunFor(0.5);
    UiDriver finger(page->GetView());
    EXPECT_TRUE(finger.Tap(Point{W - 60, H - 20}));
    EXPECT_TRUE(page->isPrase());

    page->carousel()->tapItemAtIndex(0);
    orvex::test::FixedStepRunLoop::RunFor(0.6);
    ASSERT_EQ(page->imgBrowser()->GetAlpha(), 1);
    finger.Drag(*page->myScrollView(), Point{-1.6 * W, 0});
    orvex::test::FixedStepRunLoop::RunFor(0.5);
    EXPECT_EQ(page->myScrollView()->GetContentOffset().x, 2 * W) << "paging settles on a page";
    EXPECT_EQ(page->scrollToIndex(), 2u);
    EXPECT_TRUE(finger.Tap(Point{W / 2, H / 2}));
    EXPECT_EQ(page->carousel()->currentItemIndex(), 2);
    orvex::test::FixedStepRunLoop::RunFor(0.6);
    EXPECT_EQ(page->imgBrowser()->GetAlpha(), 0);

    // The closed viewer takes no touches: the back button does.
    EXPECT_TRUE(finger.Tap(Point{27, 22}));
    EXPECT_NE(navigation->GetTopViewController(), page);
}
}
