#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Classes/LifeCycleListener.h"
#include "Platform/Services/UIKit.h"

class OrvexView;
class DisplayConnection;
class ZQCapture;
class NerimAudioRecordAndTransCoding;
struct OrvexFrameStats;

// The notifications the controller posts, with itself as object.
extern const char* const kOrvexDidReceiveLocalNotification;
extern const char* const kOrvexDidReceiveRemoteNotification;
extern const char* const kOrvexDidRegisterForRemoteNotificationsWithDeviceToken;
extern const char* const kOrvexDidFailToRegisterForRemoteNotificationsWithError;
extern const char* const kOrvexOnOpenURL;

// The application delegate: starts the engine without graphics at launch and
// with graphics behind the native home screen, pauses and resumes it, drives
// one frame per display refresh (Rendering), owns the window and the engine's
// view and view controllers (ViewHandling), forwards notifications and
// opened links, and lets rendering plug-ins listen. Main thread only.
class OrvexAppController : public orvex::ui::ApplicationDelegate
{
public:
    // Raises the assertion of every deprecated operation a subclass answers.
    OrvexAppController();
    ~OrvexAppController() override;
    // The subclass contract: call once the object is fully made (the
    // factory does); a subclass's RespondsToSelector is not reachable from
    // the base constructor.
    void Init();

    // ---- application delegate
    bool RespondsToSelector(const std::string& selector) const override { return false; }
    bool WillFinishLaunchingWithOptions(const orvex::foundation::ValuePtr& options) override { return true; }
    bool DidFinishLaunchingWithOptions(const orvex::foundation::ValuePtr& options) override;
    void ApplicationDidEnterBackground() override;
    void ApplicationWillEnterForeground() override;
    void ApplicationDidBecomeActive() override;
    void ApplicationWillResignActive() override;
    void ApplicationDidReceiveMemoryWarning() override;
    void ApplicationWillTerminate() override;
    uint32_t SupportedInterfaceOrientationsForWindow(orvex::ui::Window* window) override { return 2; }
    void DidReceiveLocalNotification(const orvex::foundation::LocalNotification& notification);
    void DidReceiveRemoteNotification(const orvex::foundation::ValuePtr& payload);
    void DidRegisterForRemoteNotificationsWithDeviceToken(const std::vector<uint8_t>& token);
    void DidFailToRegisterForRemoteNotificationsWithError(const orvex::foundation::Error& error);
    // Null arguments are absent; true.
    bool OpenURL(const std::string& url, const std::string* sourceApplication,
                 const orvex::foundation::ValuePtr& annotation);

    virtual void StartHomePage();
    virtual void StartOrvex();
    // Empty hooks for subclasses.
    virtual void PreStartOrvex() {}
    virtual void ShouldAttachRenderDelegate() {}
    void MyOrvexPause();
    void MyOrvexResume();

    // ---- properties
    // Setting the window does nothing: the launch's window stays.
    void SetWindow(const std::shared_ptr<orvex::ui::Window>&) {}
    const std::shared_ptr<orvex::ui::Window>& GetWindow() const { return _window; }
    OrvexView* GetOrvexView() const { return _orvexView.get(); }
    const std::shared_ptr<OrvexView>& GetOrvexViewPtr() const { return _orvexView; }
    orvex::ui::DisplayLink* GetOrvexDisplayLink() const { return _orvexDisplayLink.get(); }
    orvex::ui::DisplayLink* GetDisplayLink() const { return _displayLink.get(); }
    const std::shared_ptr<orvex::ui::View>& GetRootView() const { return _rootView; }
    const std::shared_ptr<orvex::ui::ViewController>& GetRootViewController() const { return _rootController; }
    DisplayConnection* GetMainDisplay() const { return _mainDisplay; }
    int64_t GetInterfaceOrientation() const { return _curOrientation; }
    const std::shared_ptr<RenderPluginDelegate>& GetRenderDelegate() const { return _renderDelegate; }
    void SetRenderDelegate(const std::shared_ptr<RenderPluginDelegate>& delegate) { _renderDelegate = delegate; }

    // ---- Rendering
    void CreateDisplayLink();
    void RepaintDisplayLink();
    // One frame of the display link (a controller of the kit first waits
    // for the camera under a fixed-step loop).
    virtual void Repaint();
    void CallbackGfxInited();
    void CallbackPresent(const OrvexFrameStats* stats);
    void CallbackFramerateChange(int32_t targetFPS);
    void SelectRenderingAPI();
    int RenderingAPI() const;

    // ---- OrvexInterface
    bool GetPaused() const;
    void SetPaused(bool paused);

    // ---- ViewHandling
    virtual std::shared_ptr<OrvexView> CreateOrvexView();
    virtual std::shared_ptr<orvex::ui::ViewController> CreateAutorotatingOrvexViewController();
    virtual std::shared_ptr<orvex::ui::ViewController> CreateOrvexViewControllerForOrientation(int orientation);
    std::shared_ptr<orvex::ui::ViewController> CreateRootViewControllerForOrientation(int orientation);
    std::shared_ptr<orvex::ui::ViewController> CreateRootViewController();
    virtual void WillStartWithViewController(const std::shared_ptr<orvex::ui::ViewController>& controller);
    virtual void WillTransitionToViewController(const std::shared_ptr<orvex::ui::ViewController>& to,
                                                const std::shared_ptr<orvex::ui::ViewController>& from);
    void TransitionToViewController(const std::shared_ptr<orvex::ui::ViewController>& controller);
    void UpdateAppOrientation(int orientation);
    void InterfaceWillChangeOrientationTo(int orientation);
    void InterfaceDidChangeOrientationFrom(int orientation);
    std::shared_ptr<orvex::ui::View> CreateSnapshotView();
    void CreateUI();
    void ShowGameUI();
    void OrientInterface(int orientation);
    void OrientOrvex(int orientation);
    void CheckOrientationRequest();
    // The autorotating controller once made (index 0), else null.
    const std::shared_ptr<orvex::ui::ViewController>& GetViewControllerForOrientation(int index) const
    {
        return _viewControllerForOrientation[index];
    }

    // The application's own screens' fields: placeholders until the recorder exists.
    // The capture is made by the recording's warm-up thread and read by the
    // main thread's session, so its address is published atomically.
    std::atomic<ZQCapture*> capture{nullptr};
    NerimAudioRecordAndTransCoding* audioRecord = nullptr;
    std::string opPath;

protected:
    std::shared_ptr<OrvexView> _orvexView;
    std::unique_ptr<orvex::ui::DisplayLink> _displayLink;
    std::shared_ptr<orvex::ui::Window> _window;
    std::shared_ptr<orvex::ui::View> _rootView;
    std::shared_ptr<orvex::ui::ViewController> _rootController;
    std::shared_ptr<orvex::ui::View> _snapshotView;
    DisplayConnection* _mainDisplay = nullptr;
    std::shared_ptr<orvex::ui::ViewController> _viewControllerForOrientation[5];
    int64_t _curOrientation = 0;
    std::shared_ptr<RenderPluginDelegate> _renderDelegate;
    std::unique_ptr<orvex::ui::DisplayLink> _orvexDisplayLink;

private:
    // The steps pause and resign-active share, and those resume and become-active share.
    void PauseEngineForApp();
    void ResumeEngineForApp();
};

// Registers a controller class by name with the application framework; the
// object is made and then Init-checked.
template<class Controller>
void RegisterOrvexControllerClass(const char* name)
{
    orvex::ui::RegisterApplicationDelegateClass(name, [] {
        auto controller = std::make_shared<Controller>();
        controller->Init();
        return controller;
    });
}

// The application's native home page, which StartHomePage shows: the
// application registers its maker before main (a plain controller without one).
typedef std::shared_ptr<orvex::ui::ViewController> (*OrvexHomePageFactory)();
void SetOrvexHomePageFactory(OrvexHomePageFactory factory);

// The application delegate as the controller, null when it is none.
OrvexAppController* GetAppController();
OrvexView* GetAppOrvexView();
std::shared_ptr<orvex::ui::Window> GetAppMainWindow();
std::shared_ptr<orvex::ui::ViewController> GetAppRootViewController();
int OrvexCurrentOrientation();
void PostAppControllerNotification(const char* name, const orvex::foundation::ValuePtr& userInfo);
void PostViewControllerNotification(const char* name);
