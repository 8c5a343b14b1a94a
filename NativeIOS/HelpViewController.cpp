/*
 * Builds a paged guide with a page indicator and opens one of two web addresses from its first
 * page. ViewDidLoad calls initGuide, which gets the scroll view from the free function
 * MakeGuidePages and hands it two actions and itself as delegate. A button tap runs its action,
 * which reaches buyToys or getImageTargets and opens the address found in the bundle or its
 * default. Scrolling comes back through ScrollViewDidScroll, which moves the indicator.
 */
#include "NativeIOS/HelpViewController.h"

#include <algorithm>
#include <cmath>

#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/Label.h"

using namespace orvex::ui;

namespace
{
constexpr int kGuidePages = 6;
constexpr int kContentModeScaleAspectFit = 1;
const char kFirstWay[] =
    "1、识别玩具，与玩具互动（您可以点击下方“去购买玩具”按钮，去玩具官网购买本app推荐的具有AR功能的玩具）";
const char kSecondWay[] =
    "2、识别图片或印有图片的卡片（您可以点击下方“下载识别图”按钮，去识别图网站下载本app中的识别图,或在您的名片上印有识别图片）";
// The catalogue's own addresses when the bundle names none (both plain
// http, as the store's pages are).
const char kDefaultToyStore[] = "http://toys.example.com";
const char kDefaultImageTargets[] = "http://ar.example.com/ar/Glimmo/Glimmo.html";

// A key that is absent, holds something other than a string, or holds an empty string gives the
// fallback. The bundle is asked on each call, so nothing is cached here.
std::string Setting(const char* key, const char* fallback)
{
    orvex::foundation::ValuePtr value = MainBundleInfoValue(key);
    if (value == nullptr || value->GetKind() != orvex::foundation::Value::kString || value->StringValue().empty())
        return fallback;
    return value->StringValue();
}

std::shared_ptr<Label> WayLabel(const Rect& frame, const char* text)
{
    auto label = std::make_shared<Label>(frame);
    label->SetText(text);
    label->SetTextColor(Color{1, 1, 1, 1});
    label->SetFont("Arial-BoldMT", 16);
    // As in UIKit, zero lifts the limit on lines, so these long texts can wrap within their frame.
    label->SetNumberOfLines(0);
    return label;
}

std::shared_ptr<Button> WayButton(const Rect& frame, const char* title, std::function<void()> action)
{
    auto button = std::make_shared<Button>(Button::kButtonTypeCustom);
    button->SetFrame(frame);
    button->SetTitle(title);
    button->SetTitleColor(Color{0, 0, 0, 1}, Button::kControlStateNormal);
    button->SetTitleColor(Color{0, 0, 1, 1}, Button::kControlStateHighlighted);
    StyleGuideButton(*button);
    // The one-pixel pictures give the button a plain fill for each state, which a single
    // background colour could not do.
    button->SetBackgroundPicture(HelpViewController::createImageWithColor(Color::FromBytes(132, 214, 219)),
                                 Button::kControlStateNormal);
    button->SetBackgroundPicture(HelpViewController::createImageWithColor(Color::FromBytes(162, 244, 249)),
                                 Button::kControlStateHighlighted);
    button->SetTouchUpInsideAction(std::move(action));
    return button;
}
}

const char* const HelpViewController::kToyStoreAddressKey = "AppToyStoreAddress";
const char* const HelpViewController::kImageTargetsAddressKey = "AppImageTargetsAddress";

std::string HelpViewController::ToyStoreAddress()
{
    return Setting(kToyStoreAddressKey, kDefaultToyStore);
}

std::string HelpViewController::ImageTargetsAddress()
{
    return Setting(kImageTargetsAddressKey, kDefaultImageTargets);
}

// The guide takes its sizes from the view's frame at this moment.
void HelpViewController::ViewDidLoad()
{
    ViewController::ViewDidLoad();
    GetView()->SetBackgroundColor(Color{1, 0.5, 0, 1});  // the platform's orange
    SetTitle("操作指南");
    initGuide();
}

std::shared_ptr<Image> HelpViewController::createImageWithColor(const Color& color)
{
    auto picture = std::make_shared<Image>();
    picture->SetSize(1, 1);
    uint8_t* pixel = picture->MutablePixels();
    const double channels[] = {color.red, color.green, color.blue, color.alpha};
    // Clamping comes before the cast because a channel outside 0 to 1 would not fit a byte.
    // Rounding then turns 0.5 into 127.5 and so into 128.
    for (int i = 0; i < 4; ++i)
        pixel[i] = static_cast<uint8_t>(std::lround(std::clamp(channels[i], 0.0, 1.0) * 255));
    return picture;
}

void StyleGuideButton(Button& button)
{
    Layer& layer = button.GetLayer();
    layer.cornerRadius = 2;
    // Without clipping, the background picture would fill the square corners outside the rounded
    // border.
    layer.masksToBounds = true;
    layer.borderWidth = 1;
    layer.borderColor = Color{1, 1, 1, 1};
}

// For W = 320 and H = 480 the guide is 420 high and its content 1920 wide. The panel sits at x =
// 10, and the pictures follow at 330, 650 and so on up to 1610, each inset by 10 within its own
// page.
std::shared_ptr<ScrollView> MakeGuidePages(double W, double H, std::function<void()> buyToys,
                                           std::function<void()> getImageTargets, ScrollViewDelegate* delegate)
{
    const double guideHeight = H - 60;
    auto guide = std::make_shared<ScrollView>(Rect{0, 0, W, guideHeight});
    // A content height of zero leaves nothing to scroll vertically, so the guide moves sideways
    // only.
    guide->SetContentSize(Size{W * kGuidePages, 0});
    guide->SetShowsHorizontalScrollIndicator(false);
    guide->SetDelegate(delegate);
    // Touches reach the buttons at once instead of waiting to see whether a drag begins.
    guide->SetDelaysContentTouches(false);
    guide->SetPagingEnabled(true);

    // Labels and buttons are placed relative to this panel, not the page. At W = 320 the panel is
    // 300 wide, the labels span 20 to 280 and the buttons 30 to 270, which keeps both centred.
    auto panel = std::make_shared<View>(Rect{10, 40, W - 20, guideHeight - 40});
    panel->AddSubview(WayLabel(Rect{20, 40, W - 60, 80}, kFirstWay));
    panel->AddSubview(WayButton(Rect{30, 130, W - 80, 40}, "去购买玩具", std::move(buyToys)));
    panel->AddSubview(WayLabel(Rect{20, 180, W - 60, 80}, kSecondWay));
    panel->AddSubview(WayButton(Rect{30, 270, W - 80, 40}, "下载识别图", std::move(getImageTargets)));
    guide->AddSubview(panel);

    for (int k = 1; k < kGuidePages; ++k)
    {
        // A missing picture leaves its page empty.
        auto picture = std::make_shared<ImageView>(Image::FromBundleResource("guide" + std::to_string(k), "png"));
        picture->SetFrame(Rect{W * k + 10, 0, W - 20, guideHeight});
        picture->SetContentMode(kContentModeScaleAspectFit);
        picture->SetUserInteractionEnabled(k == kGuidePages - 1);  // image views take no touches but the last
        guide->AddSubview(picture);
    }
    return guide;
}

void HelpViewController::initGuide()
{
    std::shared_ptr<View> view = GetView();
    const double W = view->GetFrame().width, H = view->GetFrame().height;
    // The controller owns the guide, whose buttons own the actions, so these hold it weakly to
    // avoid a cycle. The controller must be owned by a shared_ptr before this runs; otherwise the
    // pointer is empty and the buttons do nothing.
    std::weak_ptr<ViewController> weak = weak_from_this();
    m_Guide = MakeGuidePages(
        W, H,
        [weak] {
            if (auto alive = std::static_pointer_cast<HelpViewController>(weak.lock()))
                alive->buyToys();
        },
        [weak] {
            if (auto alive = std::static_pointer_cast<HelpViewController>(weak.lock()))
                alive->getImageTargets();
        },
        this);
    view->AddSubview(m_Guide);

    // The guide ends at H - 60, so the indicator lies in the strip below it and covers no page.
    _pageControl = std::make_shared<PageControl>(Rect{0, H - 40, W, 20});
    _pageControl->SetNumberOfPages(kGuidePages);
    view->AddSubview(_pageControl);
}

void HelpViewController::buyToys()
{
    application::OpenURL(ToyStoreAddress());
}

void HelpViewController::getImageTargets()
{
    application::OpenURL(ImageTargetsAddress());
}

void HelpViewController::ScrollViewDidScroll(ScrollView& scrollView)
{
    const double width = GetView()->GetFrame().width;
    // A zero width would make the division below yield a value that cannot be cast to int.
    if (width <= 0)
        return;
    // Truncation means a page counts only once its left edge is reached: at a width of 320, offset
    // 319 is page 0 and 640 is page 2. A bounce to -30 truncates to zero, so the first page stays
    // marked.
    _pageControl->SetCurrentPage(static_cast<int>(std::abs(std::trunc(scrollView.GetContentOffset().x / width))));
}
