#include <memory>
#include <mutex>
#include <thread>

#include "Classes/ShellEnvironment.h"
#include "Classes/UI/OrvexView.h"
#include "NativeIOS/HelpViewController.h"
#include "NativeIOS/OrvexAppControllerCamera.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/Image.h"
#include "Platform/Services/Label.h"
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
constexpr int kRecordTag = 1013;
constexpr int kGuideTag = 204;
constexpr int kGuidePages = 6;
constexpr int kContentModeScaleAspectFit = 1;
const char kFirstStartKey[] = "firstStart";
const char kFirstWay[] =
    "1、识别玩具，与玩具互动（您可以点击下方“去购买玩具”按钮，去玩具官网购买本app推荐的具有AR功能的玩具）";
const char kSecondWay[] =
    "2、识别图片或印有图片的卡片（您可以点击下方“下载识别图”按钮，去识别图网站下载本app中的识别图,或在您的名片上印有识别图片）";

// The guide's page control, set when the guide is built. Main thread.
std::shared_ptr<PageControl> g_GuidePageControl;

// The guide's scroll delegate: the controller's scrollViewDidScroll.
struct GuideScrolling : ScrollViewDelegate
{
    void ScrollViewDidScroll(ScrollView& scrollView) override { scrollViewDidScroll(scrollView); }
};

GuideScrolling& TheGuideScrolling()
{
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

void GuideButtonLayer(Button& button)
{
    Layer& layer = button.GetLayer();
    layer.cornerRadius = 2;
    layer.masksToBounds = true;
    layer.borderWidth = 1;
    layer.borderColor = Color{1, 1, 1, 1};
}

std::shared_ptr<Label> WayLabel(const Rect& frame, const char* text)
{
    auto label = std::make_shared<Label>(frame);
    label->SetText(text);
    label->SetTextColor(Color{1, 1, 1, 1});
    label->SetFont("Arial-BoldMT", 16);
    label->SetNumberOfLines(0);
    return label;
}

std::shared_ptr<Button> WayButton(OrvexAppController& self, const Rect& frame, const char* title,
                                  void (*action)(OrvexAppController&))
{
    auto button = std::make_shared<Button>(Button::kButtonTypeCustom);
    button->SetFrame(frame);
    button->SetTitle(title);
    button->SetTitleColor(Color{0, 0, 0, 1}, Button::kControlStateNormal);
    button->SetTitleColor(Color{0, 0, 1, 1}, Button::kControlStateHighlighted);
    GuideButtonLayer(*button);
    button->SetBackgroundPicture(createImageWithColor(Color::FromBytes(132, 214, 219)), Button::kControlStateNormal);
    button->SetBackgroundPicture(createImageWithColor(Color::FromBytes(162, 244, 249)), Button::kControlStateHighlighted);
    OrvexAppController* controller = &self;
    button->SetTouchUpInsideAction([controller, action] { action(*controller); });
    return button;
}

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
    toolbar->AddSubview(PictureButton(Rect{W / 2 - 115, H - 60, 50, 50}, "back", [controller] { backClick(*controller); }));
    auto lock = PictureButton(Rect{W / 2 - 55, H - 60, 50, 50}, "unlock", [controller] { lockClick(*controller); });
    lock->SetTag(kLockTag);
    toolbar->AddSubview(lock);
    auto record = PictureButton(Rect{W / 2 + 5, H - 60, 50, 50}, "vstart", [controller] { videoClick(*controller); });
    record->SetTag(kRecordTag);
    toolbar->AddSubview(record);
    toolbar->AddSubview(PictureButton(Rect{W / 2 + 65, H - 60, 50, 50}, "photo", [controller] { pictureClick(*controller); }));
    toolbar->SetHidden(true);
    window->AddSubview(toolbar);

    addGuideView(self);
    afterInit(self);
}

void afterInit(OrvexAppController& self)
{
    // The one-second wait is a timer on the main run loop's clock; the view
    // changes run on the main thread, the warm-up on a thread of its own.
    OrvexAppController* controller = &self;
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
    const double W = bounds.width, H = bounds.height, Hs = H - 60;
    auto container = std::make_shared<View>(bounds);
    container->SetBackgroundColor(Color{1, 0.5, 0, 1});  // the system orange

    auto scroll = std::make_shared<ScrollView>(Rect{0, 0, W, Hs});
    scroll->SetContentSize(Size{kGuidePages * W, 0});
    scroll->SetShowsHorizontalScrollIndicator(false);
    scroll->SetDelaysContentTouches(false);
    scroll->SetPagingEnabled(true);
    scroll->SetDelegate(&TheGuideScrolling());

    auto first = std::make_shared<View>(Rect{10, 40, W - 20, Hs - 40});
    first->AddSubview(WayLabel(Rect{20, 40, W - 60, 80}, kFirstWay));
    first->AddSubview(WayButton(self, Rect{30, 130, W - 80, 40}, "去购买玩具", buyToys));
    first->AddSubview(WayLabel(Rect{20, 180, W - 60, 80}, kSecondWay));
    first->AddSubview(WayButton(self, Rect{30, 270, W - 80, 40}, "下载识别图", getImageTargets));
    scroll->AddSubview(first);

    OrvexAppController* controller = &self;
    for (int k = 1; k < kGuidePages; ++k)
    {
        auto page = std::make_shared<ImageView>(Rect{k * W + 10, 0, W - 20, Hs});
        page->SetImage(Image::Named("guide" + std::to_string(k) + ".png"));
        page->SetContentMode(kContentModeScaleAspectFit);
        page->SetUserInteractionEnabled(k == kGuidePages - 1);
        if (k == kGuidePages - 1)
        {
            auto enter = std::make_shared<Button>(Button::kButtonTypeCustom);
            enter->SetFrame(Rect{W / 2 - 60, H - 100, 120, 30});
            enter->SetTitle("进入AR");
            enter->SetTitleColor(Color{1, 1, 1, 1}, Button::kControlStateNormal);
            enter->SetTitleColor(Color{0, 0, 0, 1}, Button::kControlStateHighlighted);
            GuideButtonLayer(*enter);
            enter->SetTouchUpInsideAction([controller] { closeGuide(*controller); });
            page->AddSubview(enter);
        }
        scroll->AddSubview(page);
    }
    g_GuidePageControl = std::make_shared<PageControl>(Rect{0, H - 40, W, 20});
    g_GuidePageControl->SetNumberOfPages(kGuidePages);
    container->AddSubview(scroll);
    container->AddSubview(g_GuidePageControl);
    container->SetTag(kGuideTag);
    window->AddSubview(container);
}

void closeGuide(OrvexAppController&)
{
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
    SetTaggedHidden(GetAppMainWindow().get(), kToolbarTag, true);
}

void lockClick(OrvexAppController&)
{
    ShowAlert("锁定功能暂未开放！");
}
}
