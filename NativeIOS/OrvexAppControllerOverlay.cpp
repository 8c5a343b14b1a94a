/*
 * Puts the application's own views over the engine's: a loading picture, a button bar, a
 * first-start guide, and the way back out. initAddView adds them and calls afterInit, whose
 * one-second timer hides the loading picture, shows the bar and, on a phone, starts the recorder
 * warm-up on its own thread. Later calls find the views by tag, not by kept pointers, so the tags
 * tie these functions together. Button actions, the timer and the warm-up hold the controller by
 * bare pointer, so it must outlive them.
 */
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "Classes/ShellEnvironment.h"
#include "Classes/UI/OrvexView.h"
#include "NativeIOS/HelpViewController.h"
#include "NativeIOS/OrvexAppControllerCamera.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/Image.h"
#include "Platform/Services/PageControl.h"
#include "Platform/Services/ScrollView.h"
#include "Platform/Services/Timer.h"
#include "Platform/UserDefaults.h"

using namespace orvex::ui;

namespace OrvexAppCamera
{
namespace
{
constexpr int kLoadingTag = 101;
constexpr int kToolbarTag = 102;
constexpr int kLockTag = 1012;
// videoClick looks this number up in the main window under its own constant, so the two must
// change together.
constexpr int kRecordTag = 1013;
constexpr int kGuideTag = 204;
constexpr int kGuidePages = 6;
const char kFirstStartKey[] = "firstStart";

// The guide's page control, set when the guide is built. Main thread.
std::shared_ptr<PageControl> g_GuidePageControl;

// The guide's scroll delegate: the controller's scrollViewDidScroll.
struct GuideScrolling : ScrollViewDelegate
{
    void ScrollViewDidScroll(ScrollView& scrollView) override { scrollViewDidScroll(scrollView); }
};

GuideScrolling& TheGuideScrolling()
{
    // Static, because the guide is handed a bare pointer to it and may scroll at any later time.
    static GuideScrolling scrolling;
    return scrolling;
}

// The warm-up's thread, joined before the next and at exit.
struct WarmUp
{
    std::mutex lock;  // taken alone
    std::thread thread;
    ~WarmUp() { Join(); }
    void Join()
    {
        // The handle is moved out under the lock but joined after its release, so a warm-up of 300
        // ms or more does not keep the mutex. With nothing started the handle is not joinable and
        // the call returns at once.
        std::thread ending;
        {
            std::lock_guard<std::mutex> guard(lock);
            ending.swap(thread);
        }
        if (ending.joinable())
            ending.join();
    }
    void Start(OrvexAppController& self)
    {
        // Assigning to a thread that is still joinable ends the process, so the last one is joined
        // first. Join takes the same non-recursive mutex, so it has to come before the guard.
        Join();
        OrvexAppController* controller = &self;
        std::lock_guard<std::mutex> guard(lock);
        thread = std::thread([controller] { recordInit(*controller); });
    }
};

WarmUp& TheWarmUp()
{
    static WarmUp warmUp;
    return warmUp;
}

bool IsPhone()
{
    return GetDeviceSettings().idiom == kUserInterfaceIdiomPhone;
}

std::shared_ptr<Button> PictureButton(const Rect& frame, const char* picture, std::function<void()> action)
{
    auto button = std::make_shared<Button>(Button::kButtonTypeCustom);
    button->SetFrame(frame);
    button->SetBackgroundImage(picture, Button::kControlStateNormal);
    button->SetTouchUpInsideAction(std::move(action));
    return button;
}

// A null parent or an absent tag is skipped, so callers need not know whether the view was ever
// built.
void SetTaggedHidden(View* parent, int tag, bool hidden)
{
    if (parent != nullptr)
        if (std::shared_ptr<View> view = parent->ViewWithTag(tag))
            view->SetHidden(hidden);
}
}

std::shared_ptr<Image> createImageWithColor(const Color& color)
{
    return HelpViewController::createImageWithColor(color);
}

void initAddView(OrvexAppController& self)
{
    OrvexView* engineView = GetAppOrvexView();
    std::shared_ptr<Window> window = GetAppMainWindow();
    if (engineView == nullptr || window == nullptr)
        return;
    const Rect bounds = engineView->GetBounds();
    const double W = bounds.width, H = bounds.height;

    auto loading = std::make_shared<View>(bounds);
    loading->SetTag(kLoadingTag);
    auto picture = std::make_shared<ImageView>(Rect{0, 0, W, H});
    picture->SetImage(Image::Named("index"));
    loading->AddSubview(picture);
    engineView->AddSubview(loading);

    auto toolbar = std::make_shared<View>(bounds);
    toolbar->SetTag(kToolbarTag);
    OrvexAppController* controller = &self;
    // Four 50-point buttons with gaps of 10, centred: for W = 320 they start at x = 45, 105, 165
    // and 225, and the last ends at 275, leaving 45 on both sides.
    toolbar->AddSubview(
        PictureButton(Rect{W / 2 - 115, H - 60, 50, 50}, "back", [controller] { backClick(*controller); }));
    auto lock = PictureButton(Rect{W / 2 - 55, H - 60, 50, 50}, "unlock", [controller] { lockClick(*controller); });
    lock->SetTag(kLockTag);
    toolbar->AddSubview(lock);
    auto record = PictureButton(Rect{W / 2 + 5, H - 60, 50, 50}, "vstart", [controller] { videoClick(*controller); });
    record->SetTag(kRecordTag);
    toolbar->AddSubview(record);
    toolbar->AddSubview(
        PictureButton(Rect{W / 2 + 65, H - 60, 50, 50}, "photo", [controller] { pictureClick(*controller); }));
    toolbar->SetHidden(true);
    window->AddSubview(toolbar);

    // Added after the toolbar, so the guide lies above it in the window and still covers it when
    // the timer shows the bar.
    addGuideView(self);
    afterInit(self);
}

void afterInit(OrvexAppController& self)
{
    // The one-second wait is a timer on the main run loop's clock; the view
    // changes run on the main thread, the warm-up on a thread of its own.
    OrvexAppController* controller = &self;
    // The views are looked up when the timer fires, not captured, so one that has gone by then is
    // skipped.
    Timer::Scheduled(1.0, false, [controller](Timer&) {
        SetTaggedHidden(GetAppOrvexView(), kLoadingTag, true);
        SetTaggedHidden(GetAppMainWindow().get(), kToolbarTag, false);
        if (IsPhone())
            TheWarmUp().Start(*controller);
    });
}

void WaitForWarmUp()
{
    TheWarmUp().Join();
}

void addGuideView(OrvexAppController& self)
{
    // A missing key, a value of another kind and a stored false all count as a first start.
    orvex::platform::UserDefaultValue firstStart;
    if (orvex::platform::UserDefaultsGet(kFirstStartKey, firstStart) &&
        firstStart.kind == orvex::platform::UserDefaultValue::kBool && firstStart.boolean)
        return;
    // Stored before anything shows: a guide closed early, or never, does not come back.
    orvex::platform::UserDefaultsSetBool(kFirstStartKey, true);
    orvex::platform::UserDefaultsSynchronize();

    OrvexView* engineView = GetAppOrvexView();
    std::shared_ptr<Window> window = GetAppMainWindow();
    if (engineView == nullptr || window == nullptr)
        return;
    const Rect bounds = engineView->GetBounds();
    const double W = bounds.width, H = bounds.height;
    auto container = std::make_shared<View>(bounds);
    container->SetBackgroundColor(Color{1, 0.5, 0, 1});  // the system orange

    OrvexAppController* controller = &self;
    std::shared_ptr<ScrollView> scroll = MakeGuidePages(
        W, H, [controller] { buyToys(*controller); }, [controller] { getImageTargets(*controller); },
        &TheGuideScrolling());
    // "进入AR" on the last page closes the guide.
    auto enter = std::make_shared<Button>(Button::kButtonTypeCustom);
    enter->SetFrame(Rect{W / 2 - 60, H - 100, 120, 30});
    enter->SetTitle("进入AR");
    enter->SetTitleColor(Color{1, 1, 1, 1}, Button::kControlStateNormal);
    enter->SetTitleColor(Color{0, 0, 0, 1}, Button::kControlStateHighlighted);
    StyleGuideButton(*enter);
    enter->SetTouchUpInsideAction([controller] { closeGuide(*controller); });
    // The last subview is taken for the last page, so this must run before anything else is added
    // to the scroll view, which needs at least one page.
    scroll->GetSubviews().back()->AddSubview(enter);
    g_GuidePageControl = std::make_shared<PageControl>(Rect{0, H - 40, W, 20});
    g_GuidePageControl->SetNumberOfPages(kGuidePages);
    container->AddSubview(scroll);
    container->AddSubview(g_GuidePageControl);
    container->SetTag(kGuideTag);
    window->AddSubview(container);
}

void closeGuide(OrvexAppController&)
{
    // The guide is hidden, not removed: its container stays in the window and the page control
    // stays set.
    SetTaggedHidden(GetAppMainWindow().get(), kGuideTag, true);
}

void buyToys(OrvexAppController&)
{
    application::OpenURL(HelpViewController::ToyStoreAddress());
}

void getImageTargets(OrvexAppController&)
{
    application::OpenURL(HelpViewController::ImageTargetsAddress());
}

void scrollViewDidScroll(ScrollView& scrollView)
{
    OrvexView* engineView = GetAppOrvexView();
    const double W = engineView != nullptr ? engineView->GetBounds().width : scrollView.GetBounds().width;
    // The cast truncates: with W = 320, an offset of 639 is page 1 and 640 is page 2. A pull past
    // the left edge, such as -50, gives 0. The width test keeps a view without a size from
    // dividing by zero.
    if (g_GuidePageControl != nullptr && W > 0)
        g_GuidePageControl->SetCurrentPage(int(std::fabs(scrollView.GetContentOffset().x / W)));
}

void backClick(OrvexAppController& self)
{
    exitOrvex(self);
}

void exitOrvex(OrvexAppController& self)
{
    if (IsPhone())
        self.MyOrvexPause();
    if (OrvexView* engineView = GetAppOrvexView())
        engineView->SetHidden(true);
    std::shared_ptr<ViewController> engine = GetAppRootViewController();
    if (std::shared_ptr<NavigationController> navigation = engine != nullptr ? engine->GetNavigationController() : nullptr)
    {
        navigation->PopViewController(true);
        navigation->SetNavigationBarHidden(false, false);
    }
    // The toolbar belongs to the window, so hiding the engine view does not hide it.
    SetTaggedHidden(GetAppMainWindow().get(), kToolbarTag, true);
}

void lockClick(OrvexAppController&)
{
    ShowAlert("锁定功能暂未开放！");
}
}
