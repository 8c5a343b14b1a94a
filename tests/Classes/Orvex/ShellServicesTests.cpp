#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Classes/Orvex/FontLookup.h"
#include "Classes/Orvex/OrvexAdBanner.h"
#include "Classes/Orvex/OrvexNotifications.h"
#include "Classes/Orvex/TouchInput.h"
#include "Classes/Orvex/WebViewController.h"
#include "Platform/Net/URLConnection.h"
#include "Platform/Services/FontDescriptors.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Player/AdEvents.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "tests/support/LogCapture.h"

using namespace orvex;
using foundation::Value;
using foundation::ValuePtr;

namespace
{
// ---- notifications

TEST(Notifications, PayloadParsingTable)
{
    struct Case
    {
        const char* name;
        ValuePtr payload;
        std::string alertBody;
        bool showView;
        int badge;
        std::string sound;
        std::vector<std::string> userInfoKeys;
    };
    const Case cases[] = {
        {"alert as text",
         Value::Dictionary({{"aps", Value::Dictionary({{"alert", Value::String("Hello")}, {"badge", Value::Integer(3)},
                                                       {"sound", Value::String("ping.caf")}})}}),
         "Hello", true, 3, "ping.caf", {}},
        {"alert dictionary without body",
         Value::Dictionary({{"aps", Value::Dictionary({{"alert", Value::Dictionary({{"show-view", Value::Bool(false)}})}})}}),
         "", false, 0, "", {}},
        {"alert dictionary with body, badge as text",
         Value::Dictionary({{"aps", Value::Dictionary({{"alert", Value::Dictionary({{"body", Value::String("B")}})},
                                                       {"badge", Value::String("12")}})},
                            {"level", Value::Integer(4)}}),
         "B", true, 12, "", {"level"}},
        {"no aps",
         Value::Dictionary({{"b", Value::String("x")}, {"a", Value::Integer(1)}}), "", true, 0, "", {"b", "a"}},
        {"not a dictionary", Value::String("junk"), "", true, 0, "", {}},
        {"null", nullptr, "", true, 0, "", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const RemoteNotificationRecord record = ParseRemoteNotificationPayload(c.payload);
        EXPECT_EQ(c.alertBody, record.alertBody);
        EXPECT_EQ(c.showView, record.showView);
        EXPECT_EQ(c.badge, record.badgeNumber);
        EXPECT_EQ(c.sound, record.soundName);
        std::vector<std::string> keys;
        if (record.userInfo != nullptr)
            for (const auto& entry : record.userInfo->DictionaryEntries())
                keys.push_back(entry.first);
        EXPECT_EQ(c.userInfoKeys, keys);
        EXPECT_EQ(c.userInfoKeys.empty(), record.userInfo == nullptr);
    }
}

TEST(Notifications, StoreKeepsWhatArrived)
{
    ClearNotificationStore();
    foundation::LocalNotification local;
    local.alertBody = "Wake up";
    AddReceivedLocalNotification(local);
    AddReceivedRemoteNotification(Value::Dictionary({{"aps", Value::Dictionary({{"alert", Value::String("Hi")}})}}));
    ASSERT_EQ(1u, GetReceivedLocalNotifications().size());
    EXPECT_EQ("Wake up", GetReceivedLocalNotifications()[0].alertBody);
    ASSERT_EQ(1u, GetReceivedRemoteNotifications().size());
    EXPECT_EQ("Hi", GetReceivedRemoteNotifications()[0].alertBody);

    SetRemoteNotificationDeviceToken({1, 2, 3});
    SetRemoteNotificationDeviceToken({9});
    EXPECT_EQ((std::vector<uint8_t>{9}), *GetRemoteNotificationDeviceToken());

    SetRemoteNotificationRegistrationError(foundation::Error{3010, std::nullopt});
    EXPECT_EQ("unknown error", GetRemoteNotificationRegistrationError());
    SetRemoteNotificationRegistrationError(foundation::Error{3000, std::string("no valid entitlement")});
    EXPECT_EQ("no valid entitlement", GetRemoteNotificationRegistrationError());
}

TEST(Notifications, CalendarTables)
{
    // Built at program load for the default system version.
    ASSERT_EQ(11u, GetCalendarIdentifierTable().size());
    EXPECT_EQ("gregorian", GetCalendarIdentifierTable().at(0));
    EXPECT_EQ("islamic-civil", GetCalendarIdentifierTable().at(5));
    EXPECT_EQ("iso8601", GetCalendarIdentifierTable().at(10));
    EXPECT_EQ(7, GetCalendarNumberTable().at("roc"));

    foundation::SetSystemVersion("3.2");
    RebuildCalendarTables();
    EXPECT_EQ(7u, GetCalendarIdentifierTable().size());
    EXPECT_EQ(0u, GetCalendarNumberTable().count("persian"));
    foundation::SetSystemVersion("4.0");
    RebuildCalendarTables();
    EXPECT_EQ(11u, GetCalendarNumberTable().size());
    foundation::SetSystemVersion("8.4");
}

// ---- web view

// The player keeps a pause state once its build settings are loaded.
const bool g_ShellSettingsRegistered = (RegisterSettingsClasses(), true);

struct PausedPlayer
{
    PausedPlayer()
    {
        build = Object::Produce(ClassNameToID("BuildSettings"), 0, kMemBaseObject, kCreateDefault);
        SetManagerInContext(kBuildSettings, build);
        SetPlayerPause(kPlayerPaused);
    }
    ~PausedPlayer()
    {
        SetPlayerPause(kPlayerRunning);
        SetManagerInContext(kBuildSettings, nullptr);
        DestroySingleObject(build);
    }
    Object* build;
};

TEST(WebViewController, LayoutLoadAndClose)
{
    PausedPlayer player;
    ASSERT_EQ(kPlayerPaused, GetPlayerPause());
    auto controller = std::make_unique<WebViewController>();
    const ui::Rect webFrame = controller->GetWebView()->GetFrame();
    EXPECT_EQ(16, webFrame.y);
    EXPECT_EQ(320, webFrame.width);
    EXPECT_EQ(432, webFrame.height);
    EXPECT_TRUE(controller->GetWebView()->GetScalesPageToFit());
    EXPECT_EQ(controller->GetWebView()->GetBackgroundColor().red, 1) << "white";
    EXPECT_EQ(controller->GetWebView()->GetBackgroundColor().alpha, 1);
    const ui::Rect buttonFrame = controller->GetCloseButton()->GetFrame();
    EXPECT_EQ(448, buttonFrame.y);
    EXPECT_EQ(32, buttonFrame.height);
    EXPECT_EQ("Close", controller->GetCloseButton()->GetTitle());
    EXPECT_EQ(ui::Button::kButtonTypeRoundedRect, controller->GetCloseButton()->GetButtonType());

    std::shared_ptr<ui::Window> window = ui::application::KeyWindow();
    ui::application::SetStatusBarHidden(true);
    // An address nobody listens on: the failure page replaces it.
    controller->Load("http://127.0.0.1:9/missing");
    EXPECT_EQ(window, controller->GetWebView()->GetSuperview());
    EXPECT_EQ(window, controller->GetCloseButton()->GetSuperview());
    EXPECT_FALSE(ui::application::IsStatusBarHidden());
    EXPECT_EQ("http://127.0.0.1:9/missing", controller->GetWebView()->GetLoadedURL());
    ASSERT_TRUE(net::RunMainLoopUntil([&] { return !controller->GetWebView()->IsLoading(); }, 10));
    const std::string page = controller->GetWebView()->GetLoadedHTML();
    EXPECT_EQ(0u, page.find("<html><center><font size=+5 color='red'>An error occurred:<br>"));
    EXPECT_NE(std::string::npos, page.find("</font></center></html>"));

    // The close button removes both views, hides the status bar, resumes.
    controller->GetCloseButton()->SendTouchUpInside();
    EXPECT_EQ(nullptr, controller->GetWebView()->GetSuperview());
    EXPECT_EQ(nullptr, controller->GetCloseButton()->GetSuperview());
    EXPECT_TRUE(ui::application::IsStatusBarHidden());
    EXPECT_EQ(kPlayerRunning, GetPlayerPause());

    // Releasing the controller takes the views off the window too.
    controller->Load("http://127.0.0.1:9/again");
    controller.reset();
    EXPECT_TRUE(window->GetSubviews().empty());
    net::ShutdownNetworking();
}

TEST(WebViewController, ErrorTextIsEscaped)
{
    WebViewController controller;
    foundation::Error error;
    error.localizedDescription = std::string("<script>alert('x')</script> & \"more\"");
    controller.WebViewDidFailLoadWithError(*controller.GetWebView(), error);
    EXPECT_EQ("<html><center><font size=+5 color='red'>An error occurred:<br>"
              "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;more&quot;</font></center></html>",
              controller.GetWebView()->GetLoadedHTML());
    EXPECT_EQ("plain", EscapeHTML("plain"));
}

// ---- ads

struct AdCase
{
    ads::BannerView::AdType type;
    int layout;
    bool show;
    double x, y;
};

TEST(Ads, BannerAndRectangleLayouts)
{
    // Parent 320 x 480; banner 320 x 50, medium rectangle 300 x 250; user centre (100, 200).
    const AdCase cases[] = {
        {ads::BannerView::kAdTypeBanner, 0, true, 160, 25},
        {ads::BannerView::kAdTypeBanner, 1, true, 160, 455},
        {ads::BannerView::kAdTypeBanner, 2, true, 160, 25},    // only bit 0 counts: top
        {ads::BannerView::kAdTypeBanner, 9, true, 160, 455},   // bottom, horizontal bits ignored
        {ads::BannerView::kAdTypeBanner, -1, true, 160, 200},  // user centre's y, parent's centre x
        {ads::BannerView::kAdTypeBanner, 0, false, 160, 530},  // not showing: below the parent
        {ads::BannerView::kAdTypeMediumRectangle, 9, true, 160, 355},  // horizontal centre, bottom
        {ads::BannerView::kAdTypeMediumRectangle, 2, true, 150, 240},  // left, vertical centre
        {ads::BannerView::kAdTypeMediumRectangle, 4 | 0, true, 170, 125},  // right, top
        {ads::BannerView::kAdTypeMediumRectangle, 12 | 3, true, 100, 200}, // user centre
        {ads::BannerView::kAdTypeMediumRectangle, -1, true, 100, 200},
    };
    for (const AdCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.type) + " layout " + std::to_string(c.layout) + (c.show ? " shown" : " hidden"));
        auto parent = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 480});
        OrvexADBanner banner(parent, c.layout, c.type);
        banner.PositionForUserLayout(ui::Point{100, 200});
        // Twice: the first layout fits the size, the second places by it.
        banner.ShowBanner(c.show);
        banner.ShowBanner(c.show);
        EXPECT_EQ(c.x, banner.GetView()->GetCenter().x);
        EXPECT_EQ(c.y, banner.GetView()->GetCenter().y);
        EXPECT_FALSE(banner.GetView()->IsHidden());
        EXPECT_EQ(c.show, banner.IsAdVisible());
        EXPECT_GT(parent->GetLayoutCount(), 0);
    }
}

TEST(Ads, BannerEventsPauseAndRaiseFlags)
{
    PausedPlayer player;
    SetPlayerPause(kPlayerRunning);
    auto parent = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 480});
    ui::View* bannerView = nullptr;
    {
        OrvexADBanner banner(parent, 1);
        bannerView = banner.GetView().get();
        EXPECT_EQ(parent, banner.GetView()->GetSuperview());
        EXPECT_EQ(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight,
                  banner.GetView()->GetAutoresizingMask());
        EXPECT_EQ(ui::MainScreenScale(), banner.GetView()->GetContentScaleFactor());
        // Its touches are measured in the engine view.
        EXPECT_EQ(1, GetTouchViewMode(bannerView));
        banner.ShowBanner(true);

        banner.GetView()->SimulateLoad();
        EXPECT_TRUE(IsAdEventPending(kAdEventBannerLoaded));
        // Staying in the application pauses the engine until the action finishes.
        EXPECT_TRUE(banner.GetView()->SimulateTap(false));
        EXPECT_EQ(kPlayerPaused, GetPlayerPause());
        banner.GetView()->SimulateActionFinish();
        EXPECT_EQ(kPlayerRunning, GetPlayerPause());
        EXPECT_TRUE(IsAdEventPending(kAdEventBannerClicked));
        // Leaving the application does not pause.
        EXPECT_TRUE(banner.GetView()->SimulateTap(true));
        EXPECT_EQ(kPlayerRunning, GetPlayerPause());

        // Orientation changes hide the view and bring it back.
        foundation::NotificationCenter::Default().Post("kOrvexInterfaceWillChangeOrientation");
        EXPECT_TRUE(banner.GetView()->IsHidden());
        foundation::NotificationCenter::Default().Post("kOrvexInterfaceDidChangeOrientation");
        EXPECT_FALSE(banner.GetView()->IsHidden());

        // A failure moves the banner out of sight and reports it not visible.
        test::LogCapture log;
        banner.GetView()->SimulateFailure(foundation::Error{-1, std::string("no inventory")});
        EXPECT_TRUE(log.Contains("ADBannerView error: no inventory"));
        EXPECT_FALSE(banner.IsAdVisible());
        EXPECT_EQ(480 + 50, banner.GetView()->GetCenter().y);
    }
    // Released: off the parent, out of the touch registry and the notifications.
    EXPECT_TRUE(parent->GetSubviews().empty());
    EXPECT_EQ(-1, GetTouchViewMode(bannerView));
    EXPECT_EQ(0u, foundation::NotificationCenter::Default().ObserverCount("kOrvexInterfaceDidChangeOrientation"));

    // The next frame delivers the raised events, each once.
    OrvexADInterstitialAdWasLoaded();
    EXPECT_TRUE(IsAdEventPending(kAdEventInterstitialLoaded));
    DeliverPendingShellEvents();
    for (AdEvent event : {kAdEventBannerClicked, kAdEventBannerLoaded, kAdEventInterstitialLoaded})
        EXPECT_FALSE(IsAdEventPending(event));
}

TEST(Ads, InterstitialReloadsAndPauses)
{
    PausedPlayer player;
    SetPlayerPause(kPlayerRunning);
    auto controller = std::make_shared<ui::ViewController>();
    {
        OrvexInterstitialAd once(controller, false);
        ASSERT_NE(nullptr, once.GetView());
        once.GetView()->SimulateLoad();
        EXPECT_TRUE(IsAdEventPending(kAdEventInterstitialLoaded));
        DeliverPendingShellEvents();
        once.Show();
        EXPECT_TRUE(once.GetView()->WasPresented());
        EXPECT_EQ(OrvexInterstitialAd::kInterstitialPresented, OrvexInterstitialAd::GetState());
        // The engine view goes away while the ad shows, and comes back.
        foundation::NotificationCenter::Default().Post("kOrvexViewDidDisappear");
        EXPECT_EQ(OrvexInterstitialAd::kInterstitialPausedEngine, OrvexInterstitialAd::GetState());
        EXPECT_EQ(kPlayerPaused, GetPlayerPause());
        foundation::NotificationCenter::Default().Post("kOrvexViewWillAppear");
        EXPECT_EQ(OrvexInterstitialAd::kInterstitialIdle, OrvexInterstitialAd::GetState());
        EXPECT_EQ(kPlayerRunning, GetPlayerPause());
        // Without auto reload the ad is released after its action.
        once.GetView()->SimulateActionFinish();
        EXPECT_EQ(nullptr, once.GetView());
        EXPECT_EQ(0, ads::InterstitialAd::LiveCount());
    }
    OrvexInterstitialAd reloading(controller, true);
    ads::InterstitialAd* first = reloading.GetView();
    first->SimulateLoad();
    first->SimulateUnload();
    ASSERT_NE(nullptr, reloading.GetView());
    EXPECT_FALSE(reloading.GetView()->IsLoaded());
    EXPECT_EQ(1, ads::InterstitialAd::LiveCount());
    // A load error reloads whatever the flag says, and prints the error.
    test::LogCapture log;
    reloading.GetView()->SimulateFailure(foundation::Error{-2, std::string("throttled")});
    EXPECT_TRUE(log.Contains("ADInterstitialAd error: throttled"));
    EXPECT_NE(nullptr, reloading.GetView());
    EXPECT_EQ(reloading.GetView()->GetDelegate(), &reloading);
}

// ---- fonts

TEST(FontLookup, SystemFontsResolveToTheirFiles)
{
    const std::string path = GetSystemFontPath("DejaVuSans");
    EXPECT_NE(std::string::npos, path.find("DejaVuSans.ttf")) << path;
    EXPECT_EQ(path, GetSystemFontPath("DejaVu Sans"));  // by full name too
    EXPECT_NE(std::string::npos, GetSystemFontPath("DejaVuSans-Bold").find("DejaVuSans-Bold.ttf"));
    EXPECT_EQ("", GetSystemFontPath("NoSuchFont-Regular"));
    EXPECT_EQ("", GetSystemFontPath(""));
    // The size has no say in the file.
    auto small = text::CreateFontDescriptorWithNameAndSize("DejaVuSans", 4);
    auto large = text::CreateFontDescriptorWithNameAndSize("DejaVuSans", 96);
    EXPECT_EQ(GetFontDescriptorPath(*small), GetFontDescriptorPath(*large));
    text::FontDescriptor withoutURL;
    EXPECT_EQ("", GetFontDescriptorPath(withoutURL));
}
}
