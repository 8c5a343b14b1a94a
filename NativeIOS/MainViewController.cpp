/*
 * Builds the home page and leads from its banner, tiles and help button to the other screens. A
 * factory registered during static initialisation lets the shell create the page; the constructor
 * loads the catalogue, and LoadView then lays out the banner and the tiles. Callbacks kept by the
 * page's views hold it weakly, and the navigation controller is looked up anew at each tap, with
 * nothing pushed when there is none. The banner and the ranking list share the page's catalogue,
 * while the recommendation list loads its own. The entry into the camera view depends on a
 * process-wide flag that tells the first entry from later ones.
 */
#include "NativeIOS/MainViewController.h"

#include "Classes/OrvexAppController.h"
#include "Classes/UI/OrvexView.h"
#include "NativeIOS/DetailsViewController.h"
#include "NativeIOS/HelpViewController.h"
#include "NativeIOS/ListViewControllers.h"
#include "NativeIOS/OrvexAppControllerCamera.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/FoundationLog.h"
#include "Platform/Services/GestureRecognizer.h"
#include "Platform/Services/Image.h"
#include "Platform/Services/OperationQueue.h"
#include "Platform/Services/Screen.h"
#include "Platform/Services/TextInput.h"
#include "Platform/Services/Timer.h"

using namespace orvex::ui;

namespace
{
// These have to equal the tags the camera overlay gives its loading picture and toolbar:
// SetTaggedHidden silently does nothing when no view has the tag.
constexpr int kLoadingTag = 101;
constexpr int kToolbarTag = 102;
constexpr double kBannerInterval = 5;
// The details each banner page opens: items of the rank-ordered list.
constexpr size_t kBannerItems[] = {6, 4, 3};

// Process-wide like the overlay it stands for, so a second home page does not build the overlay
// again.
bool g_CameraViewOpened = false;

std::shared_ptr<ViewController> MakeMainViewController()
{
    return std::make_shared<MainViewController>();
}

// The variable exists only for its initialiser: the comma expression registers the factory and
// then yields true. The registration takes place only if this object file is linked into the
// program.
const bool g_HomePageRegistered = (SetOrvexHomePageFactory(&MakeMainViewController), true);

bool IsPhone()
{
    return GetDeviceSettings().idiom == kUserInterfaceIdiomPhone;
}

// A null parent or an unknown tag is passed over, so callers need not check that the engine view
// or the overlay exists.
void SetTaggedHidden(View* parent, int tag, bool hidden)
{
    if (parent != nullptr)
        if (std::shared_ptr<View> view = parent->ViewWithTag(tag))
            view->SetHidden(hidden);
}
}

bool MainViewController::CameraViewOpened()
{
    return g_CameraViewOpened;
}

void MainViewController::ResetForTests()
{
    g_CameraViewOpened = false;
}

// No shared pointer owns the page yet, so shared_from_this cannot be used here; whatever needs a
// weak reference to the page waits for LoadView.
MainViewController::MainViewController()
{
    m_Videos.initVideos();
    m_OrvexController = std::make_shared<OrvexAppController>();
    m_OrvexController->Init();
}

std::shared_ptr<NavigationController> MainViewController::Navigation() const
{
    return GetNavigationController();
}

std::shared_ptr<MUIView> MainViewController::Tile(const Rect& frame, const Color& colour, const char* icon,
                                                  void (MainViewController::*action)())
{
    auto tile = std::make_shared<MUIView>(frame);
    tile->SetBackgroundColor(colour);
    // Centres the 80-point icon: in a tile 153 wide and 320 high it starts at 36.5 and 120.
    auto picture = std::make_shared<ImageView>(Rect{(frame.width - 80) * 0.5, (frame.height - 80) * 0.5, 80, 80});
    picture->SetImage(Image::Named(icon));
    tile->AddSubview(picture);
    // The page owns the tile and the tile its recogniser, so a strong reference here would close a
    // cycle and keep the page alive for good. The locked pointer holds the page while the action
    // runs.
    std::weak_ptr<MainViewController> self = std::static_pointer_cast<MainViewController>(shared_from_this());
    tile->AddGestureRecognizer(std::make_shared<TapGestureRecognizer>([self, action](TapGestureRecognizer&) {
        if (std::shared_ptr<MainViewController> page = self.lock())
            ((*page).*action)();
    }));
    return tile;
}

void MainViewController::LoadView()
{
    ViewController::LoadView();
    std::shared_ptr<View> root = GetView();
    const double W = root->GetBounds().width, Wf = root->GetFrame().width, H = root->GetFrame().height;
    // The height covered by the status and navigation bars; the scroll view starts below it and
    // gets the rest of the screen.
    const float T = float(NavigationController::kNavigationBarHeight + StatusBarHeight());

    if (std::shared_ptr<NavigationController> navigation = Navigation())
        navigation->SetBarTintColor(Color{1, 1, 1, 1});
    SetTitle("Tovalobox");
    root->SetBackgroundColor(Color{1, 1, 1, 1});
    GetNavigationItem().backBarButtonItem = std::make_shared<BarButtonItem>("", BarButtonItem::kStylePlain);

    auto help = std::make_shared<Button>(Button::kButtonTypeCustom);
    help->SetFrame(Rect{0, 0, 25, 25});
    help->SetBackgroundPicture(Image::Named("help.png"), Button::kControlStateNormal);
    std::weak_ptr<MainViewController> self = std::static_pointer_cast<MainViewController>(shared_from_this());
    // On touch-down, before the finger is lifted.
    help->SetTouchDownAction([self] {
        if (std::shared_ptr<MainViewController> page = self.lock())
            page->rightButton();
    });
    GetNavigationItem().rightBarButtonItem = std::make_shared<BarButtonItem>(help);

    m_PageScrollView = std::make_shared<ScrollView>(Rect{0, T, Wf, H - T});
    // Touches reach the tiles at once instead of being held back until the scroll view has ruled
    // out a drag, so the pressed look appears immediately.
    m_PageScrollView->SetDelaysContentTouches(false);
    m_PageScrollView->SetShowsHorizontalScrollIndicator(false);
    m_PageScrollView->SetShowsVerticalScrollIndicator(false);
    m_PageScrollView->SetDelegate(this);
    auto content = std::make_shared<View>(Rect{0, 0, W, H - T});
    // Creates m_MainScorllView, so it has to come before the next line adds it.
    loadADViews();
    content->AddSubview(m_MainScorllView);

    // The banner is half as high as it is wide, so this is its lower edge.
    const float Y0 = float(W * 0.5);
    auto divider = std::make_shared<View>(Rect{0, Y0, W, 0.5});
    divider->SetBackgroundColor(Color{0, 0, 0, 0.2});
    content->AddSubview(divider);

    // At W 320 the panel is 310 by 320. The left tile is 153 wide and takes the full height; the
    // two on the right start at 157 and are 158 high, the lower one at 162, which leaves gaps of 4
    // both ways.
    auto panel = std::make_shared<View>(Rect{5, double(Y0 + 5.5f), W - 10, W});
    const double Pw = panel->GetFrame().width, Ph = panel->GetFrame().height;
    m_GoAR = Tile(Rect{0, 0, (Pw - 4) * 0.5, Ph}, Color::FromBytes(247, 206, 24), "goAR", &MainViewController::gotoAR);
    m_Recommend = Tile(Rect{(Pw + 4) * 0.5, 0, (Pw - 4) * 0.5, (Ph - 4) * 0.5}, Color::FromBytes(3, 169, 244),
                       "recommend", &MainViewController::recommend);
    m_Rank = Tile(Rect{(Pw + 4) * 0.5, (Ph + 4) * 0.5, (Pw - 4) * 0.5, (Ph - 4) * 0.5}, Color::FromBytes(255, 85, 85),
                  "rank", &MainViewController::rank);
    panel->AddSubview(m_GoAR);
    panel->AddSubview(m_Recommend);
    panel->AddSubview(m_Rank);
    content->AddSubview(panel);
    m_PageScrollView->AddSubview(content);
    // Always taller than the page by at least a point, so it can be pulled.
    const double tall = W * 1.5 + 15;
    // At W 320 the panel ends at 485.5 and tall is 495. A page of 416 points gets a content height
    // of 495, one of 504 gets 505.
    m_PageScrollView->SetContentSize(Size{W, tall > H - T ? tall : H - T + 1});
    root->AddSubview(m_PageScrollView);
}

void MainViewController::ViewDidLoad()
{
    ViewController::ViewDidLoad();
    // The launch picture stays a moment: the main thread waits on the run loop's clock.
    RunLoop::Main().Sleep(1.5);
    // The scroll view's frame already starts below the bars; automatic insets would push the
    // content down a second time.
    SetAutomaticallyAdjustsScrollViewInsets(false);
}

void MainViewController::DidReceiveMemoryWarning()
{
    ViewController::DidReceiveMemoryWarning();
}

void MainViewController::loadADViews()
{
    m_ImageURLs = {"shaP.jpg", "carP.jpg", "kitchenP.jpg"};
    const double W = GetView()->GetBounds().width;
    // Shared by the two closures below, which keep the pages alive after this method returns.
    auto pages = std::make_shared<std::vector<std::shared_ptr<View>>>();
    for (size_t i = 0; i < m_ImageURLs.size(); ++i)
    {
        auto page = std::make_shared<ImageView>(Rect{0, 0, W, W * 0.5});
        // Weak, so a pending picture does not keep a discarded banner page alive.
        std::weak_ptr<ImageView> weak = page;
        // Copied, because the blocks run later and setImageURLs may have replaced the list by
        // then.
        const std::string name = m_ImageURLs[i];
        // Through the background queue, then set on the main queue.
        orvex::foundation::GlobalDefaultQueue().AddOperation([weak, name] {
            RunLoop::DispatchAsyncMain([weak, name] {
                if (std::shared_ptr<ImageView> shown = weak.lock())
                    shown->SetImage(Image::Named(name));
            });
        });
        pages->push_back(page);
    }
    m_MainScorllView = CycleScrollView::Make(Rect{0, 0, W, W * 0.5}, kBannerInterval);
    m_MainScorllView->SetBackgroundColor(Color{1, 1, 1, 1});
    // An index outside the pages gives null instead of reading past the vector.
    m_MainScorllView->setFetchContentViewAtIndex([pages](int64_t index) {
        return index >= 0 && size_t(index) < pages->size() ? (*pages)[size_t(index)] : nullptr;
    });
    m_MainScorllView->setTotalPagesCount([pages] { return int64_t(pages->size()); });
    std::weak_ptr<MainViewController> self = std::static_pointer_cast<MainViewController>(shared_from_this());
    // Page 0 opens item 6 of the list, page 1 item 4 and page 2 item 3. The tap is logged before
    // any check, so a tap that opens nothing still leaves a line.
    m_MainScorllView->setTapActionBlock([self](int64_t page) {
        orvex::foundation::LogLine("点击了第" + std::to_string(page) + "个");
        std::shared_ptr<MainViewController> home = self.lock();
        // A picture added to m_ImageURLs needs its own entry in kBannerItems, or a tap on it stops
        // here.
        if (home == nullptr || page < 0 || page >= int64_t(std::size(kBannerItems)))
            return;
        const VideoList& videos = home->m_Videos.videos();
        const size_t item = kBannerItems[page];
        // The catalogue may be shorter than the table expects: with five items page 0 opens
        // nothing, while pages 1 and 2 still work.
        if (videos == nullptr || item >= videos->size())
            return;
        auto details = std::make_shared<DetailsViewController>();
        details->setVideo((*videos)[item]);
        if (std::shared_ptr<NavigationController> navigation = home->Navigation())
            navigation->PushViewController(details, true);
    });
}

void MainViewController::rightButton()
{
    if (std::shared_ptr<NavigationController> navigation = Navigation())
        navigation->PushViewController(std::make_shared<HelpViewController>(), true);
}

void MainViewController::recommend()
{
    auto list = std::make_shared<RecommendViewController>();
    Videos recommended;
    recommended.initRCVideos();
    // Set before the push, because the list screen reloads its table as soon as its view has
    // loaded.
    list->setVideos(recommended.videos());
    if (std::shared_ptr<NavigationController> navigation = Navigation())
        navigation->PushViewController(list, true);
}

void MainViewController::rank()
{
    auto list = std::make_shared<RankViewController>();
    // The same rank-ordered list the banner indexes into.
    list->setVideos(m_Videos.videos());
    if (std::shared_ptr<NavigationController> navigation = Navigation())
        navigation->PushViewController(list, true);
}

void MainViewController::gotoAR()
{
    std::shared_ptr<NavigationController> navigation = Navigation();
    OrvexView* engineView = GetAppOrvexView();
    // The first entry builds the overlay. Later ones find it in place, so they show its loading
    // picture again and let showAddView swap it for the toolbar.
    if (!g_CameraViewOpened)
    {
        g_CameraViewOpened = true;
        OrvexAppCamera::initAddView(*m_OrvexController);
        if (IsPhone())
            m_OrvexController->MyOrvexResume();
        if (engineView != nullptr)
            engineView->SetHidden(false);
    }
    else
    {
        if (IsPhone())
            m_OrvexController->MyOrvexResume();
        if (engineView != nullptr)
        {
            engineView->SetHidden(false);
            SetTaggedHidden(engineView, kLoadingTag, false);
        }
        showAddView();
    }
    if (navigation != nullptr)
    {
        // An entry made again while the camera view shows pushes nothing more.
        std::shared_ptr<ViewController> engine = GetAppRootViewController();
        if (engine != nullptr && navigation->GetTopViewController() != engine)
            navigation->PushViewController(engine, true);
        // Done even when nothing was pushed, so the bar is hidden on every entry that has a
        // navigation controller.
        navigation->SetNavigationBarHidden(true, false);
    }
}

void MainViewController::showAddView()
{
    // The one-second wait is a timer on the main run loop's clock; its view changes run on the main thread.
    Timer::Scheduled(1.0, false, [](Timer&) {
        SetTaggedHidden(GetAppMainWindow().get(), kToolbarTag, false);
        SetTaggedHidden(GetAppOrvexView(), kLoadingTag, true);
    });
}
