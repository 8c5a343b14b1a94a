/*
 * Builds a product page: a movie band on top, a scrolling part with a picture carousel and an
 * introduction card, a comment bar at the bottom and a full-page picture viewer. LoadView makes
 * the back button and the viewer, both out of sight; ViewDidLoad adds the rest and schedules
 * Appear, which reveals the movie and then the button. Selecting the centred carousel item fills
 * the viewer and grows the picture out of its thumbnail, and a tap shrinks it back.
 * m_ScrollToIndex carries the picture last looked at from the viewer to the carousel. Delayed work
 * holds the page weakly, as it may close first.
 */
#include "NativeIOS/DetailsViewController.h"

#include <cinttypes>
#include <cmath>

#include "NativeIOS/ScreenLooks.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/FoundationLog.h"
#include "Platform/Services/GestureRecognizer.h"
#include "Platform/Services/Image.h"
#include "Platform/Services/Label.h"
#include "Platform/Services/ViewAnimation.h"

using namespace orvex::ui;
using screen_looks::Grey;

namespace
{
constexpr uint32_t kRectEdgesLeftBottomRight = 2 | 4 | 8;
constexpr int kReturnKeySend = 7;
constexpr int kTextFieldViewModeWhileEditing = 1;
constexpr int kTextFieldViewModeAlways = 3;
constexpr int kCarouselStyleCoverFlow2 = kCarouselTypeCoverFlow2;
// The carousel's item views.
constexpr double kThumbnailWidth = 120;
constexpr double kThumbnailHeight = 90;
constexpr double kHeaderHeight = 110;

std::shared_ptr<ImageView> Line(const Rect& frame, int level)
{
    auto line = std::make_shared<ImageView>(frame);
    line->SetBackgroundColor(Grey(level));
    return line;
}

// The bundle file's address of a resource given as "name.type".
std::string BundleFileAddress(const std::string& resource)
{
    // Uses the first two dot-separated parts: "intro.mp4" gives name "intro" and type "mp4", and
    // "a.b.c" gives "a.b". Without a dot the whole string is the name and no dot is added.
    const size_t dot = resource.find('.');
    const std::string name = resource.substr(0, dot);
    const std::string type = dot == std::string::npos ? std::string() : resource.substr(dot + 1, resource.find('.', dot + 1) - dot - 1);
    return "file://" + MainBundlePath() + "/" + name + (type.empty() ? "" : "." + type);
}
}

// The order of this list is shared: carousel indexes, viewer slots and m_ScrollToIndex all refer
// to positions in it.
DetailsViewController::DetailsViewController()
    : m_Imgs{"bear1.jpg", "bear2.jpg", "bear3.jpg", "bear4.jpg", "bear5.jpg", "bear6.jpg", "bear7.jpg"}
{
}

// ViewDidLoad stores the result in m_Band, which then places the scrolling part, the movie frame
// and the viewer's starting rectangle, so the three stay aligned.
double DetailsViewController::BandHeight()
{
    return GetDeviceSettings().idiom == kUserInterfaceIdiomPad ? 380 : 180;
}

void DetailsViewController::LoadView()
{
    ViewController::LoadView();
    const std::shared_ptr<View> view = GetView();
    const Rect bounds = view->GetBounds();
    const double W = view->GetFrame().width;

    SetExtendedLayoutIncludesOpaqueBars(false);
    SetEdgesForExtendedLayout(kRectEdgesLeftBottomRight);
    view->SetBackgroundColor(Grey(240));
    if (std::shared_ptr<NavigationController> navigation = GetNavigationController())
        navigation->SetNavigationBarHidden(true, false);

    auto back = std::make_shared<Button>(Button::kButtonTypeCustom);
    back->SetFrame(Rect{10, StatusBarHeight() + 5, 35, 35});
    back->SetBackgroundImage("dCancel", Button::kControlStateNormal);
    // The page owns its view and through it the button and this handler; a strong pointer here
    // would close the circle and keep the page alive.
    std::weak_ptr<DetailsViewController> weak = std::static_pointer_cast<DetailsViewController>(shared_from_this());
    back->AddGestureRecognizer(std::make_shared<TapGestureRecognizer>([weak](TapGestureRecognizer&) {
        if (auto page = weak.lock())
            page->backVC();
    }));
    back->SetTag(kTagBackButton);
    // Appear shows the button by its tag once the movie has faded in.
    back->SetHidden(true);
    view->AddSubview(back);

    // The viewer is a clear container with a black backdrop below the scrolling pages. The
    // backdrop has its own alpha, so it can fade while the picture above it moves.
    m_ImgBrowser = std::make_shared<View>(bounds);
    m_ImgBrowser->SetBackgroundColor(Color{0, 0, 0, 0});
    m_ImgBrowser->SetAlpha(0);
    m_MarkView = std::make_shared<View>(bounds);
    m_MarkView->SetBackgroundColor(Color{0, 0, 0, 1});
    m_MarkView->SetAlpha(0);
    m_ImgBrowser->AddSubview(m_MarkView);
    m_MyScrollView = std::make_shared<ScrollView>(bounds);
    m_MyScrollView->SetPagingEnabled(true);
    m_MyScrollView->SetDelegate(this);
    // One viewer width for each picture: 7 pictures at a width of 320 make 2240.
    m_MyScrollView->SetContentSize(Size{W * double(m_Imgs.size()), bounds.height});
    m_ImgBrowser->AddSubview(m_MyScrollView);
    view->AddSubview(m_ImgBrowser);
}

void DetailsViewController::ViewDidLoad()
{
    ViewController::ViewDidLoad();
    const std::shared_ptr<View> view = GetView();
    const double W = view->GetFrame().width;
    const double H = view->GetFrame().height;
    m_IsPrase = false;
    // Has to be set before the frames below, which start at or depend on the band.
    m_Band = BandHeight();

    m_PageScrollView = std::make_shared<ScrollView>(Rect{0, m_Band, W, H - m_Band});
    m_PageScrollView->SetDelaysContentTouches(false);
    m_PageScrollView->SetShowsHorizontalScrollIndicator(false);
    m_PageScrollView->SetShowsVerticalScrollIndicator(false);
    m_PageScrollView->SetDelegate(this);

    auto header = std::make_shared<View>(Rect{0, 0, W, kHeaderHeight});
    header->SetBackgroundColor(Color{1, 1, 1, 1});
    header->AddSubview(Line(Rect{0, kHeaderHeight - 1, header->GetFrame().width, 1}, 210));
    header->GetLayer().shadowOpacity = 0.4;
    header->GetLayer().shadowOffset = Size{0, -2};
    header->GetLayer().shadowRadius = 2;
    m_Carousel = std::make_shared<Carousel>(Rect{0, 0, W, kHeaderHeight});
    m_Carousel->setDelegate(this);
    m_Carousel->setDataSource(this);
    m_Carousel->setType(kCarouselStyleCoverFlow2);
    header->AddSubview(m_Carousel);
    m_PageScrollView->AddSubview(header);

    auto heading = std::make_shared<Label>(Rect{20, 120, W - 20, 15});
    heading->SetFont(kSystemFontName, 12);
    heading->SetTextColor(Grey(140));
    heading->SetText("产品图文介绍");
    m_PageScrollView->AddSubview(heading);

    // A missing introduction picture, or one without width, makes a card of
    // no height rather than a NaN frame.
    std::shared_ptr<Image> introduction = m_Video != nullptr && m_Video->lImgPath() ? Image::Named(*m_Video->lImgPath()) : nullptr;
    // The card is W - 20 wide and keeps the picture's proportions: at W = 320, a picture of 600 by
    // 900 gives 900 / 600 * 300 = 450.
    double P = 0;
    if (introduction != nullptr && introduction->GetWidth() > 0)
        P = double(introduction->GetHeight()) / double(introduction->GetWidth()) * (W - 20);
    m_IntroductionCard = std::make_shared<View>(Rect{10, 140, W - 20, P});
    screen_looks::MakeCard(*m_IntroductionCard);
    auto picture = std::make_shared<ImageView>(Rect{0, 0, m_IntroductionCard->GetFrame().width, P});
    picture->SetImage(introduction);
    m_IntroductionCard->AddSubview(picture);
    m_PageScrollView->AddSubview(m_IntroductionCard);
    // With P = 450 the content is 600 high. The card ends at 140 + 450 = 590, which leaves a
    // margin of 10 below it.
    m_PageScrollView->SetContentSize(Size{view->GetBounds().width, kHeaderHeight + P + 30 + 10});
    view->AddSubview(m_PageScrollView);

    // Added after the scrolling part so that it lies over it. The tag is how the editing callbacks
    // find the bar again when they move it.
    auto bar = std::make_shared<View>(Rect{0, H - kBarHeight, W, kBarHeight});
    bar->SetTag(kTagBottomBar);
    bar->SetBackgroundColor(Color{1, 1, 1, 1});
    bar->AddSubview(Line(Rect{0, 0, W, 0.5}, 200));
    auto field = std::make_shared<TextField>(Rect{10, 7, W - 90, 30});
    field->SetTag(kTagCommentField);
    field->SetBackgroundPicture(Image::Named("fieldbg.png"));
    field->SetReturnKeyType(kReturnKeySend);
    field->SetClearButtonMode(kTextFieldViewModeWhileEditing);
    field->SetLeftView(std::make_shared<ImageView>(Rect{10, 7, 5, 30}));
    field->SetLeftViewMode(kTextFieldViewModeAlways);
    field->SetPlaceholder("评论");
    field->SetDelegate(this);
    bar->AddSubview(field);
    auto praiseButton = std::make_shared<Button>(Button::kButtonTypeCustom);
    praiseButton->SetFrame(Rect{W - 70, 10, 25, 25});
    praiseButton->SetTag(kTagPraiseButton);
    praiseButton->SetBackgroundImage("praiseB", Button::kControlStateNormal);
    std::weak_ptr<DetailsViewController> weak = std::static_pointer_cast<DetailsViewController>(shared_from_this());
    praiseButton->SetTouchUpInsideAction([weak] {
        if (auto page = weak.lock())
            page->praise();
    });
    bar->AddSubview(praiseButton);
    m_ShareButton = std::make_shared<Button>(Button::kButtonTypeCustom);
    m_ShareButton->SetFrame(Rect{W - 35, 10, 24, 24});
    m_ShareButton->SetBackgroundImage("share", Button::kControlStateNormal);
    // The page shares nothing yet: the button only takes the tap.
    m_ShareButton->SetTouchUpInsideAction([] {});
    bar->AddSubview(m_ShareButton);
    view->AddSubview(bar);

    view->AddSubview(Line(Rect{0, 180, W, 1}, 240));

    // Starts as large as the page but fully transparent. Appear gives it the band's frame before
    // fading it in, so the large frame is not seen.
    m_MoviePlayer = std::make_shared<MoviePlayer>(Rect{0, 0, W, H});
    m_MoviePlayer->view()->SetAlpha(0);
    m_MoviePlayer->view()->SetBackgroundColor(Color{1, 1, 1, 1});
    m_MoviePlayer->setDelegate(this);
    auto controls = std::make_shared<MovieControlBar>(*m_MoviePlayer, 2);
    Color barColor = Grey(160);
    barColor.alpha = 0.5;
    controls->setBarColor(barColor);
    controls->setTimeRemainingDecrements(true);
    controls->setFadeDelay(2);
    controls->setBarHeight(44);
    m_MoviePlayer->setControls(controls);
    view->AddSubview(m_MoviePlayer->view());
    // The player gets an address only when the product names a movie; otherwise the band stays
    // without content.
    if (m_Video != nullptr && m_Video->videoPath())
        m_MoviePlayer->setContentURL(BundleFileAddress(*m_Video->videoPath()));

    RunLoop::Main().PerformAfterDelay(0.2, [weak] {
        if (auto page = weak.lock())
            page->Appear();
    });
}

void DetailsViewController::Appear()
{
    // Sets the movie's frame first, outside the animation, so that only the alpha changes over the
    // 0.2 s.
    configureViewForOrientation(application::StatusBarOrientation());
    std::weak_ptr<DetailsViewController> weak = std::static_pointer_cast<DetailsViewController>(shared_from_this());
    AnimateWithDuration(
        0.2, [this] { m_MoviePlayer->view()->SetAlpha(1); },
        [weak](bool) {
            auto page = weak.lock();
            if (page == nullptr)
                return;
            // The movie's view was added after the button and covers it, so the button has to be
            // raised as well as shown. It is looked up again here because the animation has run in
            // between.
            std::shared_ptr<View> back = page->GetView()->ViewWithTag(kTagBackButton);
            if (back == nullptr)
                return;
            back->SetHidden(false);
            page->GetView()->BringSubviewToFront(back.get());
        });
}

void DetailsViewController::ViewWillAppear(bool animated)
{
    ViewController::ViewWillAppear(animated);
    // Paired with ViewWillDisappear, which sets style 0, so that this style lasts only while the
    // page is in front.
    application::SetStatusBarStyle(1, true);
}

void DetailsViewController::ViewWillDisappear(bool animated)
{
    ViewController::ViewWillDisappear(animated);
    application::SetStatusBarStyle(0, true);
}

void DetailsViewController::WillAnimateRotationToInterfaceOrientation(int orientation, double duration)
{
    ViewController::WillAnimateRotationToInterfaceOrientation(orientation, duration);
    configureViewForOrientation(orientation);
}

int64_t DetailsViewController::numberOfItemsInCarousel(Carousel&)
{
    return int64_t(m_Imgs.size());
}

// Serves both the items and the placeholders of the carousel. It makes a new view on every call,
// as the callers drop the view offered for reuse. An index outside the list gives an empty view of
// the same size instead of reading past the end.
std::shared_ptr<ImageView> DetailsViewController::PictureView(int64_t index) const
{
    auto view = std::make_shared<ImageView>(Rect{0, 0, kThumbnailWidth, kThumbnailHeight});
    if (index >= 0 && index < int64_t(m_Imgs.size()))
        view->SetImage(Image::Named(m_Imgs[size_t(index)]));
    view->SetAutoresizingMask(kAutoresizingFlexibleHeight);
    view->SetContentMode(screen_looks::kContentModeScaleAspectFill);
    view->SetClipsToBounds(true);
    return view;
}

std::shared_ptr<View> DetailsViewController::viewForItemAtIndex(Carousel&, int64_t index, const std::shared_ptr<View>&)
{
    return PictureView(index);
}

std::shared_ptr<View> DetailsViewController::placeholderViewAtIndex(Carousel&, int64_t index, const std::shared_ptr<View>&)
{
    return PictureView(index);
}

Transform3D DetailsViewController::itemTransformForOffset(Carousel& carousel, double offset, const Transform3D& base)
{
    // Turns the item by 22.5 degrees about the vertical axis and shifts it in depth by one item
    // width per step: at a width of 120, an offset of 2 shifts it by 240.
    return base.Rotated(M_PI / 8.0, 0, 1, 0).Translated(0, 0, carousel.itemWidth() * offset);
}

double DetailsViewController::valueForOption(Carousel& carousel, int option, double value)
{
    switch (option)
    {
        case kCarouselOptionWrap:
            return 1;
        case kCarouselOptionSpacing:
            // The factor is the float nearest to 1.05 widened to double, about 1.04999995, so
            // results differ slightly from those with a double 1.05.
            return value * double(1.05f);
        case kCarouselOptionFadeMax:
            return carousel.type() == kCarouselTypeCustom ? 0 : value;
        default:
            // Depends on the numeric order of the option constants: those above
            // kCarouselOptionFadeMinAlpha answer 1, the rest keep the value passed in. Renumbering
            // them changes the answers.
            return option > kCarouselOptionFadeMinAlpha ? 1 : value;
    }
}

void DetailsViewController::carouselCurrentItemIndexDidChange(Carousel& carousel)
{
    orvex::foundation::LogLine("Index: " + std::to_string(carousel.currentItemIndex()));
}

std::shared_ptr<ImgScrollView> DetailsViewController::ViewerPage(const Rect& frame)
{
    std::shared_ptr<ImgScrollView> page = ImgScrollView::initWithFrame(frame);
    // Makes this controller the delegate of every viewer page, the opened one and its neighbours
    // alike.
    page->setI_delegate(std::static_pointer_cast<DetailsViewController>(shared_from_this()));
    return page;
}

void DetailsViewController::didSelectItemAtIndex(Carousel& carousel, int64_t index)
{
    m_CurrentIndex = uint64_t(index);
    m_ScrollToIndex = uint64_t(index);
    // Both indexes are stored for any selected item, but only the item already in the centre opens
    // the viewer.
    if (index != carousel.currentItemIndex())
        return;
    GetView()->BringSubviewToFront(m_ImgBrowser.get());
    m_ImgBrowser->SetAlpha(1);
    char line[64];
    std::snprintf(line, sizeof line, "currentIndex:%" PRIu64, uint64_t(index));
    orvex::foundation::LogLine(line);
    // The slots depend on which picture was opened, so the pages of an earlier opening are removed
    // and laid out anew.
    while (!m_MyScrollView->GetSubviews().empty())
        m_MyScrollView->GetSubviews().back()->RemoveFromSuperview();

    const int64_t N = int64_t(m_Imgs.size());
    const double Vw = m_MyScrollView->GetBounds().width;
    const double Vh = m_MyScrollView->GetBounds().height;
    const double W = GetView()->GetFrame().width;
    // The place of the centred thumbnail: half its width of 120 left of the middle, and 10 below
    // the band, which centres a height of 90 in the header's 110. At W = 320, x is 100.
    const Rect thumbnail{W * 0.5 - 60, m_Band + 10, kThumbnailWidth, kThumbnailHeight};
    auto addPage = [&](int64_t k, double slot) {
        std::shared_ptr<ImgScrollView> page = ViewerPage(Rect{slot * Vw, 0, Vw, Vh});
        page->setImage(Image::Named(m_Imgs[size_t(k)]));
        page->setContentWithFrame(thumbnail);
        m_MyScrollView->AddSubview(page);
        page->setAnimationRect();
    };
    // The opened picture takes slot 0 and the others follow in list order, wrapping at the end.
    // With 7 pictures and index 2, pictures 3 to 6 take slots 1 to 4, then 0 and 1 take slots 5
    // and 6. ScrollViewDidEndDecelerating relies on this order.
    for (int64_t k = index + 1; k < N; ++k)
        addPage(k, double(k - index));
    for (int64_t k = 0; k < index; ++k)
        addPage(k, double(k + N - index));

    // Back to slot 0, since the viewer may still stand where it was last swiped to.
    m_MyScrollView->SetContentOffset(Point{0, m_MyScrollView->GetContentOffset().y});
    std::shared_ptr<ImgScrollView> opened = ViewerPage(Rect{0, m_MyScrollView->GetContentOffset().y, Vw, Vh});
    // Unlike its neighbours, the opened page stays at the thumbnail's rectangle for now;
    // setOriginFrame enlarges it later, inside an animation.
    opened->setContentWithFrame(thumbnail);
    opened->setImage(Image::Named(m_Imgs[size_t(index)]));
    m_MyScrollView->AddSubview(opened);

    std::weak_ptr<DetailsViewController> weak = std::static_pointer_cast<DetailsViewController>(shared_from_this());
    std::weak_ptr<View> weakOpened = opened;
    // The short delay lets the page appear at thumbnail size before it grows. Page and controller
    // are both held weakly, so nothing happens if either has gone by then.
    RunLoop::Main().PerformAfterDelay(0.1, [weak, weakOpened] {
        auto page = weak.lock();
        auto view = std::static_pointer_cast<ImgScrollView>(weakOpened.lock());
        if (page != nullptr && view != nullptr)
            page->setOriginFrame(*view);
    });
}

void DetailsViewController::setOriginFrame(ImgScrollView& view)
{
    std::weak_ptr<View> weakView = view.shared_from_this();
    // The picture's growth and the backdrop's darkening share one animation, so they start and end
    // together.
    AnimateWithDuration(0.4, [this, weakView] {
        if (auto page = std::static_pointer_cast<ImgScrollView>(weakView.lock()))
            page->setAnimationRect();
        m_MarkView->SetAlpha(1);
    });
}

void DetailsViewController::tapImageViewTappedWithObject(ImgScrollView& view)
{
    // Moves the carousel at once, without animation, to the picture last swiped to, so that the
    // thumbnail waiting under the shrinking picture is the same one.
    m_Carousel->scrollToItemAtIndex(int64_t(m_ScrollToIndex), false);
    std::weak_ptr<View> weakView = view.shared_from_this();
    std::weak_ptr<DetailsViewController> weak = std::static_pointer_cast<DetailsViewController>(shared_from_this());
    AnimateWithDuration(
        0.5,
        [this, weakView] {
            m_MarkView->SetAlpha(0);
            if (auto page = std::static_pointer_cast<ImgScrollView>(weakView.lock()))
                page->rechangeInitRdct();
        },
        [weak](bool) {
            // The container is made transparent only after the animation; doing it earlier would
            // hide the picture while it shrinks.
            if (auto page = weak.lock())
                page->m_ImgBrowser->SetAlpha(0);
        });
}

void DetailsViewController::ScrollViewDidEndDecelerating(ScrollView& scrollView)
{
    // The controller is also the delegate of the page's own scroll view, whose vertical offset
    // says nothing about pictures.
    if (&scrollView != m_MyScrollView.get())
        return;
    const double width = GetView()->GetFrame().width;
    const double pages = width > 0 ? std::floor(scrollView.GetContentOffset().x / width) : 0;
    // Zero, negative and non-finite values all become slot 0 before the cast, because converting a
    // negative or NaN double to an unsigned integer is undefined.
    const uint64_t p = std::isfinite(pages) && pages > 0 ? uint64_t(pages) : 0;
    const uint64_t count = m_Imgs.size();
    // Turns the slot back into a picture: with 7 pictures, opened at 2 and swiped to slot 5, (2 +
    // 5) % 7 gives picture 0. This counts on the carousel still standing at the opened picture.
    m_ScrollToIndex = count == 0 ? 0 : (uint64_t(m_Carousel->currentItemIndex()) + p) % count;
}

void DetailsViewController::praise()
{
    auto button = std::dynamic_pointer_cast<Button>(GetView()->ViewWithTag(kTagPraiseButton));
    // Chooses the image from the state before the flip below: not yet praised shows "praiseC". The
    // flag lives only in this page object.
    if (button != nullptr)
        button->SetBackgroundImage(m_IsPrase ? "praiseB" : "praiseC", Button::kControlStateNormal);
    m_IsPrase = !m_IsPrase;
}

bool DetailsViewController::TextFieldShouldReturn(TextField& field)
{
    // Giving up the focus ends the editing, and TextFieldDidEndEditing then lowers the bar and
    // empties the field.
    field.ResignFirstResponder();
    return true;
}

void DetailsViewController::TextFieldDidBeginEditing(TextField&)
{
    const Rect frame = GetView()->GetFrame();
    std::shared_ptr<View> bar = GetView()->ViewWithTag(kTagBottomBar);
    // Lifts the bar by the constant kKeyboardHeight, not by a measured height. The closure holds
    // the bar itself, so it does not need the page.
    AnimateWithDuration(0.275, [bar, frame] {
        if (bar != nullptr)
            bar->SetFrame(Rect{0, frame.height - kBarHeight - kKeyboardHeight, frame.width, kBarHeight});
    });
}

void DetailsViewController::TextFieldDidEndEditing(TextField& field)
{
    const Rect frame = GetView()->GetFrame();
    std::shared_ptr<View> bar = GetView()->ViewWithTag(kTagBottomBar);
    // Takes the same 0.275 s as the way up and returns the bar to the frame ViewDidLoad gave it,
    // for the current page size.
    AnimateWithDuration(0.275, [bar, frame] {
        if (bar != nullptr)
            bar->SetFrame(Rect{0, frame.height - kBarHeight, frame.width, kBarHeight});
    });
    // The comment goes nowhere.
    field.SetText("");
}

void DetailsViewController::configureViewForOrientation(int)
{
    const double W = GetView()->GetFrame().width;
    // The orientation argument is not used; the width comes from the view as it is now, and x
    // works out to 0. The frame is stored even in full screen, where the player is left alone, so
    // that moviePlayerWillExitFullscreen can apply the latest one.
    m_DefaultFrame = Rect{W * 0.5 - W * 0.5, 0, W, m_Band};
    if (m_MoviePlayer != nullptr && !m_MoviePlayer->isFullscreen())
        m_MoviePlayer->setFrame(m_DefaultFrame);
}

void DetailsViewController::moviePlayerWillExitFullscreen(MoviePlayer& player)
{
    const std::shared_ptr<View> view = GetView();
    // The player's view may hang under another parent by now. Adding it again puts it on top of
    // the page, which is why the back button is raised next.
    if (player.view()->GetSuperview() != view)
        view->AddSubview(player.view());
    if (std::shared_ptr<View> back = view->ViewWithTag(kTagBackButton))
        view->BringSubviewToFront(back.get());
    player.setFrame(m_DefaultFrame);
}

void DetailsViewController::moviePlayerDidTimeOutLoading(MoviePlayer&)
{
    orvex::foundation::LogLine("MOVIE TIMED OUT");
}

void DetailsViewController::backVC()
{
    std::shared_ptr<NavigationController> navigation = GetNavigationController();
    if (navigation != nullptr)
    {
        // LoadView hid the bar for this page, so it is shown again before the pop for the page
        // that comes back.
        navigation->SetNavigationBarHidden(false, false);
        navigation->PopViewController(true);
    }
    // Outside the navigation check, so the movie stops even when there is no navigation controller
    // to pop from.
    if (m_MoviePlayer != nullptr)
        m_MoviePlayer->stop();
}
