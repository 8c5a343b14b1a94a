/*
 * Takes the application from launch to a running engine and keeps the engine's pause state in step
 * with the application's. Launch sets up the engine, the rendering API, the view, the display and
 * the UI in that order, then queues the home page, which starts graphics and the first scene.
 * Pausing by the application and pausing by loss of activity share the same steps, but a flag
 * gives the application's own pause precedence. Incoming notifications and links are posted to
 * observers, and the free functions at the end reach the controller's objects through the current
 * application delegate.
 */
#include "Classes/OrvexAppController.h"

#include <cstdio>

#include "Classes/Orvex/DisplayManager.h"
#include "Classes/Orvex/OrvexNotifications.h"
#include "Classes/Orvex/SensorInput.h"
#include "Classes/Orvex/TouchInput.h"
#include "Classes/OrvexInterface.h"
#include "Classes/ShellEnvironment.h"
#include "Classes/UI/Keyboard.h"
#include "Classes/UI/OrvexView.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/Screen.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Settings/PlayerSettings.h"

using orvex::foundation::Value;
using orvex::foundation::ValuePtr;

const char* const kOrvexDidReceiveLocalNotification = "kOrvexDidReceiveLocalNotification";
const char* const kOrvexDidReceiveRemoteNotification = "kOrvexDidReceiveRemoteNotification";
const char* const kOrvexDidRegisterForRemoteNotificationsWithDeviceToken =
    "kOrvexDidRegisterForRemoteNotificationsWithDeviceToken";
const char* const kOrvexDidFailToRegisterForRemoteNotificationsWithError =
    "kOrvexDidFailToRegisterForRemoteNotificationsWithError";
const char* const kOrvexOnOpenURL = "kOrvexOnOpenURL";

namespace
{
void PrintLine(const char* line)
{
    // Flushed per line, so the last message is not left in the buffer if the process ends
    // abruptly.
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Each row pairs the operation asked for with the message reported when a subclass answers to it.
const char* const kDeprecatedOperations[][2] = {
    {"createOrvexViewImpl", "createOrvexViewImpl is deprecated and will not be called. Override createOrvexView"},
    {"createViewHierarchyImpl",
     "createViewHierarchyImpl is deprecated and will not be called. Override willStartWithViewController"},
    {"createViewHierarchy", "createViewHierarchy is deprecated and will not be implemented. Use createUI"},
};

// Initialised as a constant, before any dynamic initialiser runs, so a factory set by another
// source file before main is not overwritten here.
OrvexHomePageFactory g_HomePageFactory = nullptr;

// The controller's class registers under its name before main runs.
const bool g_ControllerClassRegistered = (RegisterOrvexControllerClass<OrvexAppController>("OrvexAppController"), true);
}

OrvexAppController::OrvexAppController() = default;

OrvexAppController::~OrvexAppController()
{
    if (_displayLink != nullptr)
        _displayLink->Invalidate();
}

void OrvexAppController::Init()
{
    (void)g_ControllerClassRegistered;
    // The base class answers false to every selector, so a report needs a subclass that overrides
    // RespondsToSelector.
    for (const auto& operation : kDeprecatedOperations)
        if (RespondsToSelector(operation[0]))
            orvex::ui::ReportAssertion("-[OrvexAppController init]", operation[1]);
}

bool OrvexAppController::DidFinishLaunchingWithOptions(const ValuePtr& options)
{
    PrintLine("-> applicationDidFinishLaunching()");
    AddLaunchOptionNotifications(options);
    if (!orvex::ui::application::IsGeneratingDeviceOrientationNotifications())
        orvex::ui::application::BeginGeneratingDeviceOrientationNotifications();
    KeyboardDelegate::Initialize();

    OrvexSetPresentCallback(&OrvexPresentToAppController);
    OrvexInitEngine(orvex::ui::MainBundlePath().c_str());

    // The choice comes before the view class is initialised, because RenderingAPI() is read on the
    // next line, and before the view itself is made.
    SelectRenderingAPI();
    OrvexRenderingView::InitializeForAPI(RenderingAPI());

    const std::shared_ptr<orvex::ui::Screen>& screen = orvex::ui::Screen::Main();
    _window = std::make_shared<orvex::ui::Window>(
        orvex::ui::Rect{0, 0, screen->GetBoundsWidth(), screen->GetBoundsHeight()});
    // The view has to exist before the main display, which is given both the window and the view.
    _orvexView = CreateOrvexView();
    SetTouchEngineView(_orvexView);

    DisplayManager::Initialize();
    _mainDisplay = DisplayManager::Instance().GetMainDisplay();
    if (_mainDisplay != nullptr)
        _mainDisplay->CreateWithWindowAndView(_window, _orvexView);

    CreateUI();
    PreStartOrvex();

    if (_showHomePageOnce)
    {
        // Cleared before the work is queued, so another pass through here does not queue the home
        // page twice. The zero delay lets launch return first, and the queued work uses this
        // controller, which must still be alive then.
        _showHomePageOnce = false;
        orvex::ui::RunLoop::Main().PerformAfterDelay(0, [this] { StartHomePage(); });
    }
    return true;
}

void OrvexAppController::StartHomePage()
{
    std::shared_ptr<orvex::ui::ViewController> home =
        g_HomePageFactory != nullptr ? g_HomePageFactory() : std::make_shared<orvex::ui::ViewController>();
    auto navigation = std::make_shared<orvex::ui::NavigationController>(home);
    // The engine starts first and its view is hidden afterwards, behind the home page. On a phone
    // it is then paused as by the application, so becoming active does not resume it; only
    // MyOrvexResume lifts that. On other idioms it keeps running under the home page.
    StartOrvex();
    if (OrvexView* view = GetAppOrvexView())
        view->SetHidden(true);
    if (orvex::ui::GetDeviceSettings().idiom == orvex::ui::kUserInterfaceIdiomPhone)
        MyOrvexPause();
    std::shared_ptr<orvex::ui::Window> window = GetAppMainWindow();
    if (window != nullptr)
    {
        window->SetRootViewController(navigation);
        window->MakeKeyAndVisible();
    }
}

void OrvexAppController::StartOrvex()
{
    if (_orvexEngineStarted)
    {
        // Reported, and nothing starts a second time.
        orvex::ui::ReportAssertion("-[OrvexAppController startOrvex:]",
                                   "[OrvexAppController startOrvex:] called after Orvex has been initialized");
        return;
    }
    // Graphics come first, then the display list, then the first scene and its UI; the display
    // link that drives frames is created only once these are in place.
    OrvexStartGraphics();
    DisplayManager::Instance().UpdateDisplayListInOrvex();
    OrvexLoadFirstScene();
    ShowGameUI();
    CreateDisplayLink();
    OrvexSetPlayerFocus(true);
}

void OrvexAppController::PauseEngineForApp()
{
    // Finishing a movie resumes a paused engine, so this must come before the pause below or it
    // would undo it.
    OrvexFinishFullscreenMovie();
    OrvexSetPlayerFocus(false);
    PlayerSettings* settings = GetPlayerSettingsPtr();
    // Missing settings count as behaviour 0 and therefore pause. With any value but 0 or 1, say 2,
    // the engine loses focus but keeps running.
    const int behaviour = settings != nullptr ? settings->GetIOSAppInBackgroundBehavior() : 0;
    if (behaviour == 0 || behaviour == 1)
    {
        OrvexWillPause();
        // One more frame runs between the notice and the pause itself; after OrvexSetPause(true)
        // the engine would already be paused.
        Repaint();
        OrvexSetPause(true);
    }
}

void OrvexAppController::MyOrvexPause()
{
    if (_orvexEngineStarted)
    {
        PrintLine("-> myOrvexPause");
        PauseEngineForApp();
    }
    // Set even when the engine has not started, so the activity callbacks stay out of the way from
    // here until MyOrvexResume.
    _pausedByApp = true;
}

void OrvexAppController::ResumeEngineForApp()
{
    // The resume notice goes out only if the engine was really paused. Focus returns either way,
    // since PauseEngineForApp can take focus without pausing.
    if (OrvexIsPaused())
    {
        OrvexSetPause(false);
        OrvexWillResume();
    }
    OrvexSetPlayerFocus(true);
}

void OrvexAppController::MyOrvexResume()
{
    if (_orvexEngineStarted)
    {
        PrintLine("-> myOrvexResume");
        ResumeEngineForApp();
    }
    _pausedByApp = false;
}

void OrvexAppController::ApplicationWillResignActive()
{
    PrintLine("-> applicationWillResignActive()");
    // After MyOrvexPause, a resign and become-active pair both return here: the engine stays
    // paused and the inactive flag keeps its value.
    if (_pausedByApp)
        return;
    if (_orvexEngineStarted)
        PauseEngineForApp();
    _orvexAppInactive = true;
}

void OrvexAppController::ApplicationDidBecomeActive()
{
    PrintLine("-> applicationDidBecomeActive()");
    if (_pausedByApp)
        return;
    if (_orvexEngineStarted)
        ResumeEngineForApp();
    _orvexAppInactive = false;
}

void OrvexAppController::ApplicationDidEnterBackground()
{
    PrintLine("-> applicationDidEnterBackground()");
}

void OrvexAppController::ApplicationWillEnterForeground()
{
    PrintLine("-> applicationWillEnterForeground()");
    // Before the engine has started or a view exists there is no surface to look after.
    if (_orvexEngineStarted && _orvexView != nullptr)
        _orvexView->RecreateGLESSurfaceIfNeeded();
}

void OrvexAppController::ApplicationDidReceiveMemoryWarning()
{
    PrintLine("WARNING -> applicationDidReceiveMemoryWarning()");
    // The small blocks the allocators' per-thread caches keep for reuse go
    // back to the system.
    GetMemoryManager().ReleaseCachedMemory();
}

void OrvexAppController::ApplicationWillTerminate()
{
    PrintLine("-> applicationWillTerminate()");
    OrvexQuit();
    StopSensors();
    UnloadGameControllerSupport();
    KeyboardDelegate::Release();
}

void OrvexAppController::DidReceiveLocalNotification(const orvex::foundation::LocalNotification& notification)
{
    PostAppControllerNotification(kOrvexDidReceiveLocalNotification, notification.userInfo);
    AddReceivedLocalNotification(notification);
}

void OrvexAppController::DidReceiveRemoteNotification(const ValuePtr& payload)
{
    PostAppControllerNotification(kOrvexDidReceiveRemoteNotification, payload);
    AddReceivedRemoteNotification(payload);
}

void OrvexAppController::DidRegisterForRemoteNotificationsWithDeviceToken(const std::vector<uint8_t>& token)
{
    PostAppControllerNotification(kOrvexDidRegisterForRemoteNotificationsWithDeviceToken, Value::Data(token));
    SetRemoteNotificationDeviceToken(token);
}

void OrvexAppController::DidFailToRegisterForRemoteNotificationsWithError(const orvex::foundation::Error& error)
{
    // Observers get the error as a dictionary of code and text, while the setter below receives
    // the error object itself.
    PostAppControllerNotification(
        kOrvexDidFailToRegisterForRemoteNotificationsWithError,
        Value::Dictionary({{"code", Value::Integer(error.code)},
                           {"localizedDescription", Value::String(error.DescriptionText())}}));
    SetRemoteNotificationRegistrationError(error);
}

bool OrvexAppController::OpenURL(const std::string& url, const std::string* sourceApplication,
                                 const ValuePtr& annotation)
{
    // An absent argument leaves its key out instead of storing a null, so observers must test for
    // the key. A link opened with no source and no annotation yields just the url entry. The
    // result is true whether or not anyone listens.
    Value::Entries entries;
    entries.emplace_back("url", Value::String(url));
    if (sourceApplication != nullptr)
        entries.emplace_back("sourceApplication", Value::String(*sourceApplication));
    if (annotation != nullptr)
        entries.emplace_back("annotation", annotation);
    PostAppControllerNotification(kOrvexOnOpenURL, Value::Dictionary(std::move(entries)));
    return true;
}

// ---- shell-wide helpers

void SetOrvexHomePageFactory(OrvexHomePageFactory factory)
{
    // Read when the home page starts, so the latest call before then wins; null brings back the
    // plain controller.
    g_HomePageFactory = factory;
}

OrvexAppController* GetAppController()
{
    // The cast also gives null when there is no delegate, so callers have one case to check.
    return dynamic_cast<OrvexAppController*>(orvex::ui::application::Delegate());
}

OrvexView* GetAppOrvexView()
{
    OrvexAppController* controller = GetAppController();
    return controller != nullptr ? controller->GetOrvexView() : nullptr;
}

std::shared_ptr<orvex::ui::Window> GetAppMainWindow()
{
    OrvexAppController* controller = GetAppController();
    // Null until launch has set up the main display, which StartHomePage allows for.
    if (controller == nullptr || controller->GetMainDisplay() == nullptr)
        return nullptr;
    return controller->GetMainDisplay()->GetWindow();
}

std::shared_ptr<orvex::ui::ViewController> GetAppRootViewController()
{
    OrvexAppController* controller = GetAppController();
    return controller != nullptr ? controller->GetRootViewController() : nullptr;
}

int OrvexCurrentOrientation()
{
    OrvexView* view = GetAppOrvexView();
    // Without a controller or view the orientation is reported as 0.
    return view != nullptr ? view->GetContentOrientation() : 0;
}

void PostAppControllerNotification(const char* name, const ValuePtr& userInfo)
{
    orvex::foundation::NotificationCenter::Default().Post(name, orvex::ui::application::Delegate(), userInfo);
}

void PostViewControllerNotification(const char* name)
{
    // The sender is the root controller, or null before there is one; the temporary pointer keeps
    // it alive until Post returns.
    orvex::foundation::NotificationCenter::Default().Post(name, GetAppRootViewController().get(), nullptr);
}
