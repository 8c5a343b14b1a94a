#pragma once
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Net/URLConnection.h"
#include "Platform/Services/FoundationValue.h"

// The window-and-view stand-in: views with frames, bounds, centres,
// transforms and subviews, windows with root view controllers, the key
// window, buttons, view controllers with appearance and rotation calls, the
// application with its delegate classes by name, the main run loop (timers,
// the main dispatch queue, display links at 60 Hz from the monotonic clock or
// a fixed step), the assertion handler, the main bundle's property list and
// the system log. Views are shared objects; a superview holds its subviews.
// Main thread only.
namespace orvex::ui
{
struct Point
{
    double x = 0, y = 0;
};
struct Size
{
    double width = 0, height = 0;
};
struct Rect
{
    double x = 0, y = 0, width = 0, height = 0;
};

// A 2D affine transform: x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineTransform
{
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform Identity() { return AffineTransform(); }
    static AffineTransform Zero() { return AffineTransform{0, 0, 0, 0, 0, 0}; }
    static AffineTransform Rotation(double radians);
    // The inverse; a transform that has none is returned unchanged.
    AffineTransform Inverted() const;
    // This transform followed by then.
    AffineTransform Concat(const AffineTransform& then) const;
};

// ---- assertions
// Programming errors: the handler receives the function (or method) name and
// the text. ReportAssertion goes on when the handler returns; StopWithAssertion
// aborts then. The default handler writes "*** Assertion failure in %s: %s\n"
// to standard error and returns.
typedef void (*AssertionHandler)(const char* function, const char* text);
void SetAssertionHandler(AssertionHandler handler);
AssertionHandler GetAssertionHandler();
void ReportAssertion(const char* function, const char* text);
[[noreturn]] void StopWithAssertion(const char* function, const char* text);
// What tests install: throws AssertionFailure with the text.
void ThrowingAssertionHandler(const char* function, const char* text);
struct AssertionFailure
{
    std::string function;
    std::string text;
};

// ---- system log: one line per call on standard error.
void SystemLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SystemLogV(const char* format, va_list args);

enum AutoresizingMask : uint32_t
{
    kAutoresizingFlexibleWidth = 2,
    kAutoresizingFlexibleHeight = 16,
};

// A colour: red, green, blue and alpha in 0 to 1.
struct Color
{
    double red = 0, green = 0, blue = 0, alpha = 1;
    // From 0-255 components, each the single-precision value of n / 255 as
    // the platform's colours take them.
    static Color FromBytes(int red, int green, int blue);
    // The platform's named colours ("black", "white", "clear", "red",
    // "green", "blue", "gray", "orange", ...); black for a name it lacks.
    static Color Named(const std::string& name);
};

// A 3D transform of a layer, row vectors times the matrix (m[row][column]),
// as the platform's layers compose them: a.Concat(b) applies a, then b.
struct Transform3D
{
    double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    static Transform3D Identity() { return Transform3D(); }
    static Transform3D Translation(double x, double y, double z);
    // A rotation by radians about the axis (x, y, z) (normalised; a zero
    // axis gives the identity).
    static Transform3D Rotation(double radians, double x, double y, double z);
    Transform3D Concat(const Transform3D& then) const;
    // The base rotated, or translated, first: the platform's
    // CATransform3DRotate and CATransform3DTranslate.
    Transform3D Rotated(double radians, double x, double y, double z) const
    {
        return Rotation(radians, x, y, z).Concat(*this);
    }
    Transform3D Translated(double x, double y, double z) const { return Translation(x, y, z).Concat(*this); }
};

// What a view's layer draws around it: rounded corners (clipping the
// content when masking), a border, a shadow, and its 3D transform.
struct Layer
{
    double cornerRadius = 0;
    bool masksToBounds = false;
    double borderWidth = 0;
    Color borderColor;
    double shadowOpacity = 0;
    Size shadowOffset{0, -3};
    double shadowRadius = 3;
    Transform3D transform;
};

class Image;
class TapGestureRecognizer;
class TouchSet;
class TouchEvent;

class View : public std::enable_shared_from_this<View>
{
public:
    View() = default;
    explicit View(const Rect& frame) { SetFrame(frame); }
    virtual ~View() = default;

    // The frame is the bounds' size placed around the centre.
    Rect GetFrame() const;
    void SetFrame(const Rect& frame);
    const Rect& GetBounds() const { return m_Bounds; }
    void SetBounds(const Rect& bounds) { m_Bounds = bounds; }
    const Point& GetCenter() const { return m_Center; }
    void SetCenter(const Point& center) { m_Center = center; }

    // A number the screens find a view by (0: none).
    int GetTag() const { return m_Tag; }
    void SetTag(int tag) { m_Tag = tag; }
    // The view itself or the first of its descendants (depth first, in
    // subview order) with the tag; null when none.
    std::shared_ptr<View> ViewWithTag(int tag);
    // Whether the view draws its subviews only inside its bounds.
    bool ClipsToBounds() const { return m_ClipsToBounds; }
    void SetClipsToBounds(bool clips) { m_ClipsToBounds = clips; }
    // Transparent until set.
    const Color& GetBackgroundColor() const { return m_BackgroundColor; }
    void SetBackgroundColor(const Color& color) { m_BackgroundColor = color; }

    bool IsHidden() const { return m_Hidden; }
    void SetHidden(bool hidden) { m_Hidden = hidden; }
    uint32_t GetAutoresizingMask() const { return m_AutoresizingMask; }
    void SetAutoresizingMask(uint32_t mask) { m_AutoresizingMask = mask; }
    double GetContentScaleFactor() const { return m_ContentScaleFactor; }
    void SetContentScaleFactor(double scale) { m_ContentScaleFactor = scale; }

    double GetAlpha() const { return m_Alpha; }
    void SetAlpha(double alpha) { m_Alpha = alpha; }
    bool IsUserInteractionEnabled() const { return m_UserInteraction; }
    void SetUserInteractionEnabled(bool enabled) { m_UserInteraction = enabled; }
    // The platform's content-mode numbers (0 scale to fill ... 4 centre ...).
    int GetContentMode() const { return m_ContentMode; }
    void SetContentMode(int mode) { m_ContentMode = mode; }
    Layer& GetLayer() { return m_Layer; }
    const Layer& GetLayer() const { return m_Layer; }
    // Tap recognisers attached to the view (a recogniser belongs to one view).
    void AddGestureRecognizer(const std::shared_ptr<TapGestureRecognizer>& recognizer);
    const std::vector<std::shared_ptr<TapGestureRecognizer>>& GetGestureRecognizers() const { return m_Recognizers; }

    const AffineTransform& GetTransform() const { return m_Transform; }
    void SetTransform(const AffineTransform& transform) { m_Transform = transform; }
    void SetMultipleTouchEnabled(bool enabled) { m_MultipleTouch = enabled; }
    void SetExclusiveTouch(bool exclusive) { m_ExclusiveTouch = exclusive; }
    // Accessibility: whether the view is an element, and its trait bits.
    void SetAccessibilityElement(bool element) { m_AccessibilityElement = element; }
    void SetAccessibilityTraits(uint64_t traits) { m_AccessibilityTraits = traits; }

    // Lays the view out at once (the base counts).
    void LayoutIfNeeded() { LayoutSubviews(); }
    // A view of the view's current look, or null when the view makes none.
    virtual std::shared_ptr<View> SnapshotAfterScreenUpdates(bool afterUpdates);
    // Brings a subview to the top of the order.
    void BringSubviewToFront(const View* view);

    void AddSubview(const std::shared_ptr<View>& view);
    void RemoveFromSuperview();
    std::shared_ptr<View> GetSuperview() const { return m_Superview.lock(); }
    const std::vector<std::shared_ptr<View>>& GetSubviews() const { return m_Subviews; }

    // The class of the view's backing layer: a plain layer, the OpenGL ES
    // layer class itself, or a class derived from it.
    enum class LayerKind
    {
        kPlain,
        kOpenGLES,
        kDerivedFromOpenGLES,
        kVideoPlayer,  // shows a movie player's picture
    };
    virtual LayerKind GetLayerKind() const { return LayerKind::kPlain; }
    // What the view's layer shows of its own under its subviews (a movie
    // player's frame at its time, an OpenGL ES layer's last presented frame),
    // drawn over the background across the bounds (a player's aspect-fit);
    // null when it shows nothing of its own.
    virtual std::shared_ptr<const Image> GetLayerContents() const { return nullptr; }
    // Named operations without arguments or result (render operations the
    // kit calls by name, from its render thread): whether the view answers
    // the name, and the call. The base answers none.
    virtual bool RespondsToOperation(const std::string& name) const { return false; }
    virtual void PerformOperation(const std::string& name) {}

    // The touch handlers (Platform/Services/Touch.h): a view that does not
    // take a phase passes it on to its superview, as the responder chain does.
    virtual void TouchesBegan(const TouchSet& touches, const TouchEvent& event);
    virtual void TouchesMoved(const TouchSet& touches, const TouchEvent& event);
    virtual void TouchesEnded(const TouchSet& touches, const TouchEvent& event);
    virtual void TouchesCancelled(const TouchSet& touches, const TouchEvent& event);

    // The size the view would like within size; by default its bounds' size.
    virtual Size SizeThatFits(const Size& size) const;
    // Lays the subviews out (counted here).
    virtual void LayoutSubviews() { ++m_LayoutCount; }
    int GetLayoutCount() const { return m_LayoutCount; }

private:
    Rect m_Bounds;
    Point m_Center;
    int m_Tag = 0;
    bool m_ClipsToBounds = false;
    Color m_BackgroundColor{0, 0, 0, 0};
    bool m_Hidden = false;
    uint32_t m_AutoresizingMask = 0;
    double m_ContentScaleFactor = 1.0;
    AffineTransform m_Transform;
    bool m_MultipleTouch = false;
    bool m_ExclusiveTouch = false;
    bool m_AccessibilityElement = false;
    uint64_t m_AccessibilityTraits = 0;
    double m_Alpha = 1.0;
    bool m_UserInteraction = true;
    int m_ContentMode = 0;
    Layer m_Layer;
    std::vector<std::shared_ptr<TapGestureRecognizer>> m_Recognizers;
    std::weak_ptr<View> m_Superview;
    std::vector<std::shared_ptr<View>> m_Subviews;
    int m_LayoutCount = 0;
};

class ViewController;
class NavigationController;
class BarButtonItem;

// What a controller shows in the navigation bar while it is on top, and
// the back button the next controller's bar shows for it (null: the
// system's own).
struct NavigationItem
{
    std::shared_ptr<BarButtonItem> backBarButtonItem;
    std::shared_ptr<BarButtonItem> rightBarButtonItem;
};

// A window: the root view controller's view is its content; one window is key.
class Window : public View
{
public:
    explicit Window(const Rect& frame) : View(frame) {}
    // Takes the controller's view into the window (the old root's view leaves).
    void SetRootViewController(const std::shared_ptr<ViewController>& controller);
    std::shared_ptr<ViewController> GetRootViewController() const { return m_RootViewController; }
    // Key window of the application, shown.
    void MakeKeyAndVisible();
    bool IsKeyWindow() const;
    // The screen the window is on (opaque; set by the screens' stand-in).
    void SetScreen(const void* screen) { m_Screen = screen; }

private:
    std::shared_ptr<ViewController> m_RootViewController;
    const void* m_Screen = nullptr;
};

// A system button that sends its action on touch-up-inside.
class Button : public View
{
public:
    enum ButtonType
    {
        kButtonTypeCustom = 0,
        kButtonTypeRoundedRect = 1,
    };
    explicit Button(ButtonType type) : m_Type(type) {}
    ButtonType GetButtonType() const { return m_Type; }
    void SetTitle(const std::string& title) { m_Title = title; }  // for the normal state
    const std::string& GetTitle() const { return m_Title; }
    void SetTouchUpInsideAction(std::function<void()> action) { m_Action = std::move(action); }
    // What a tap inside the button does.
    void SendTouchUpInside();
    // What a finger coming down on the button does (before any tap).
    void SetTouchDownAction(std::function<void()> action) { m_TouchDownAction = std::move(action); }
    void SendTouchDown()
    {
        if (m_TouchDownAction)
            m_TouchDownAction();
    }
    // The bundle picture drawn behind the button in a control state (0
    // normal); empty when none is set.
    enum ControlState
    {
        kControlStateNormal = 0,
        kControlStateHighlighted = 1,
    };
    void SetBackgroundImage(const std::string& name, int state);
    std::string GetBackgroundImage(int state) const;
    // A picture made in code as a state's background, and the title's colour
    // in a state.
    void SetBackgroundPicture(const std::shared_ptr<const Image>& picture, int state);
    std::shared_ptr<const Image> GetBackgroundPicture(int state) const;
    void SetTitleColor(const Color& color, int state);
    Color GetTitleColor(int state) const;

private:
    ButtonType m_Type;
    std::string m_Title;
    std::function<void()> m_Action;
    std::function<void()> m_TouchDownAction;
    std::vector<std::pair<int, std::string>> m_BackgroundImages;
    std::vector<std::pair<int, std::shared_ptr<const Image>>> m_BackgroundPictures;
    std::vector<std::pair<int, Color>> m_TitleColors;
};

// Hands the animation of a size or orientation change to its observers: the
// target transform of the change, and the completion run once the change is
// done (here at once, as the change does not animate).
class TransitionCoordinator
{
public:
    explicit TransitionCoordinator(const AffineTransform& target) : m_Target(target) {}
    const AffineTransform& GetTargetTransform() const { return m_Target; }
    // The animation (may be empty) runs, then the completion.
    void AnimateAlongsideTransition(const std::function<void()>& animation, const std::function<void()>& completion);

private:
    AffineTransform m_Target;
};

// A controller of one view; it presents others modally, answers which
// interface orientations it supports and hears its view appear and rotate.
// Orientation codes are the platform's: 1 portrait, 2 upside down, 3
// landscape left, 4 landscape right; masks are 1 << code.
class ViewController : public std::enable_shared_from_this<ViewController>
{
public:
    virtual ~ViewController() = default;
    void PresentViewController(const std::shared_ptr<ViewController>& controller, bool animated);
    void DismissViewController(bool animated);
    std::shared_ptr<ViewController> GetPresentedViewController() const { return m_Presented; }
    int GetDismissCount() const { return m_DismissCount; }

    // The controller's view: made by LoadView on first request, then
    // ViewDidLoad. The base makes a plain view that fills the screen as the
    // platform's does (the key window's bounds; the main screen's before
    // there is a key window), so a pushed controller's view has its size
    // when it lays itself out.
    std::shared_ptr<View> GetView();
    virtual void LoadView();
    virtual void ViewDidLoad() {}
    virtual void DidReceiveMemoryWarning() {}
    // The navigation controller whose stack holds the controller, null when none.
    std::shared_ptr<NavigationController> GetNavigationController() const { return m_NavigationController.lock(); }
    NavigationItem& GetNavigationItem() { return m_NavigationItem; }
    // Whether the view extends under opaque bars, and the edges it extends
    // under (the platform's rectangle-edge bits: 1 top, 2 left, 4 bottom, 8 right).
    void SetExtendedLayoutIncludesOpaqueBars(bool includes) { m_ExtendedLayoutIncludesOpaqueBars = includes; }
    bool GetExtendedLayoutIncludesOpaqueBars() const { return m_ExtendedLayoutIncludesOpaqueBars; }
    void SetEdgesForExtendedLayout(uint32_t edges) { m_EdgesForExtendedLayout = edges; }
    uint32_t GetEdgesForExtendedLayout() const { return m_EdgesForExtendedLayout; }
    // The title its navigation bar shows (the bar follows a change).
    const std::string& GetTitle() const { return m_Title; }
    void SetTitle(const std::string& title);
    void SetView(const std::shared_ptr<View>& view) { m_View = view; }
    bool IsViewLoaded() const { return m_View != nullptr; }
    void SetWantsFullScreenLayout(bool full) { m_WantsFullScreenLayout = full; }
    bool GetAutomaticallyAdjustsScrollViewInsets() const { return m_AdjustsScrollViewInsets; }
    void SetAutomaticallyAdjustsScrollViewInsets(bool adjusts) { m_AdjustsScrollViewInsets = adjusts; }

    // The orientation the controller's interface shows: its own pinned one
    // when set, else the application's status-bar orientation.
    virtual int GetInterfaceOrientation() const;
    void SetInterfaceOrientation(int orientation) { m_InterfaceOrientation = orientation; }
    virtual uint32_t SupportedInterfaceOrientations() { return 2 | 4 | 8 | 16; }
    virtual bool ShouldAutorotate() { return true; }
    virtual bool PrefersStatusBarHidden() { return false; }
    virtual int PreferredStatusBarStyle() { return 0; }

    virtual void ViewWillAppear(bool animated) {}
    virtual void ViewDidAppear(bool animated) {}
    virtual void ViewWillDisappear(bool animated) {}
    virtual void ViewDidDisappear(bool animated) {}
    // The two rotation calls of older systems and the size transition of newer ones.
    virtual void WillRotateToInterfaceOrientation(int orientation, double duration) {}
    virtual void DidRotateFromInterfaceOrientation(int orientation) {}
    virtual void ViewWillTransitionToSize(const Size& size, TransitionCoordinator* coordinator) {}
    virtual bool ShouldAutorotateToInterfaceOrientation(int orientation) { return orientation == 1; }
    virtual void WillAnimateRotationToInterfaceOrientation(int orientation, double duration) {}

private:
    friend class NavigationController;
    std::weak_ptr<NavigationController> m_NavigationController;
    NavigationItem m_NavigationItem;
    bool m_ExtendedLayoutIncludesOpaqueBars = false;
    uint32_t m_EdgesForExtendedLayout = 15;
    std::shared_ptr<ViewController> m_Presented;
    std::shared_ptr<View> m_View;
    int m_DismissCount = 0;
    int m_InterfaceOrientation = 0;
    bool m_WantsFullScreenLayout = false;
    bool m_AdjustsScrollViewInsets = true;
    std::string m_Title;
};

// A stack of controllers; the top one's view shows, under the navigation
// bar: a view over the controllers' views, below the status bar, in the
// bar's tint, showing the top controller's title, a back button to the
// controller below it (an arrow and that controller's back item's title,
// "Back" without one; a tap pops) and the top controller's right item's
// custom view. The bar is made again at every push, pop, title change of
// the top controller, tint change and hiding, and hides with the bar.
class NavigationController : public ViewController
{
public:
    // The bar's height in points (the status bar's comes on top of it).
    static constexpr double kNavigationBarHeight = 44;
    // The bar's view (null until the controller's view loads).
    const std::shared_ptr<View>& GetNavigationBar() const { return m_Bar; }
    explicit NavigationController(const std::shared_ptr<ViewController>& root);
    void LoadView() override;
    void PushViewController(const std::shared_ptr<ViewController>& controller, bool animated);
    // Takes the top controller off (never the root); the one popped, null when none.
    std::shared_ptr<ViewController> PopViewController(bool animated);
    std::shared_ptr<ViewController> GetTopViewController() const;
    const std::vector<std::shared_ptr<ViewController>>& GetViewControllers() const { return m_Stack; }
    bool IsNavigationBarHidden() const { return m_BarHidden; }
    void SetNavigationBarHidden(bool hidden, bool animated);
    // The bar's tint (its background colour); transparent until set.
    const Color& GetBarTintColor() const { return m_BarTint; }
    void SetBarTintColor(const Color& tint);

private:
    friend class ViewController;
    void UpdateNavigationBar();

    std::vector<std::shared_ptr<ViewController>> m_Stack;
    std::shared_ptr<View> m_Bar;
    bool m_BarHidden = false;
    Color m_BarTint{0, 0, 0, 0};
};

// Whether view animations run (the platform's global switch), and one
// transaction of animations.
void SetAnimationsEnabled(bool enabled);
bool AreAnimationsEnabled();
void BeginAnimationTransaction();
void CommitAnimationTransaction();

class ApplicationDelegate;

// The application: key window (320 x 480 points until set), root view
// controller (the key window's, else a plain one), status bar, delegate.
namespace application
{
std::shared_ptr<Window> KeyWindow();
void SetKeyWindow(const std::shared_ptr<Window>& window);
// The application's windows in the order they were shown (MakeKeyAndVisible)
// or added; any thread may read the list.
std::vector<std::shared_ptr<Window>> Windows();
void AddWindow(const std::shared_ptr<Window>& window);
std::shared_ptr<ViewController> RootViewController();
bool IsStatusBarHidden();
void SetStatusBarHidden(bool hidden);
int StatusBarOrientation();  // 1 until set
// The status bar's style: 0 default (dark content), 1 light content.
int StatusBarStyle();
void SetStatusBarStyle(int style, bool animated);
void SetStatusBarOrientation(int orientation);
// Asks the controllers to rotate to the device orientation (counted).
void AttemptRotationToDeviceOrientation();
int GetRotationAttemptCount();
// Whether the device posts orientation notifications.
bool IsGeneratingDeviceOrientationNotifications();
void BeginGeneratingDeviceOrientationNotifications();
void EndGeneratingDeviceOrientationNotifications();
// The delegate while ApplicationMain runs (and after, until reset); null before.
ApplicationDelegate* Delegate();
void SetDelegate(const std::shared_ptr<ApplicationDelegate>& delegate);
// Asks the system to open the address outside the application (in its
// browser); the stand-in records each request in order.
void OpenURL(const std::string& address);
const std::vector<std::string>& OpenedURLs();
// Drops the delegate, the key window, the window list and the state (tests).
void ResetForTests();
}

// ---- the application delegate and its classes by name
// The notification names the application posts after the delegate's call of
// the same event, with the application as object.
extern const char* const kApplicationDidFinishLaunchingNotification;
extern const char* const kApplicationDidBecomeActiveNotification;
extern const char* const kApplicationWillResignActiveNotification;
extern const char* const kApplicationDidEnterBackgroundNotification;
extern const char* const kApplicationWillEnterForegroundNotification;
extern const char* const kApplicationWillTerminateNotification;
// Launch-option keys.
extern const char* const kLaunchOptionsLocalNotificationKey;
extern const char* const kLaunchOptionsRemoteNotificationKey;

// What the application tells its delegate; every call has a default that does
// what an object without that method would.
class ApplicationDelegate : public std::enable_shared_from_this<ApplicationDelegate>
{
public:
    virtual ~ApplicationDelegate() = default;
    // Whether the delegate implements the named operation beyond this class
    // (what the platform asks with respondsToSelector:).
    virtual bool RespondsToSelector(const std::string& selector) const { return false; }

    virtual bool WillFinishLaunchingWithOptions(const foundation::ValuePtr& options) { return true; }
    virtual bool DidFinishLaunchingWithOptions(const foundation::ValuePtr& options) { return true; }
    virtual void ApplicationDidBecomeActive() {}
    virtual void ApplicationWillResignActive() {}
    virtual void ApplicationDidEnterBackground() {}
    virtual void ApplicationWillEnterForeground() {}
    virtual void ApplicationDidReceiveMemoryWarning() {}
    virtual void ApplicationWillTerminate() {}
    virtual uint32_t SupportedInterfaceOrientationsForWindow(Window* window) { return 2 | 4 | 8 | 16; }
};

typedef std::function<std::shared_ptr<ApplicationDelegate>()> ApplicationDelegateFactory;
// Registers a class by name (a later registration of a name replaces it).
void RegisterApplicationDelegateClass(const std::string& name, ApplicationDelegateFactory factory);
// A new delegate of the named class, or null when no class has that name.
std::shared_ptr<ApplicationDelegate> CreateApplicationDelegate(const std::string& name);

// Runs the application: makes the delegate of the named class (an unknown
// name prints "Unable to instantiate the application delegate of class %s\n"
// to standard error and answers 1), tells it it will and did finish
// launching (with launch options, null for none) and became active, turns
// the main run loop until it is stopped, then tells it that it will
// terminate and answers 0. A SIGTERM or SIGINT stops the run loop the same way.
int ApplicationMain(int argc, char** argv, const char* principalClassName, const char* delegateClassName,
                    const foundation::ValuePtr& launchOptions = nullptr);
// The life-cycle calls as the platform makes them: the delegate's method,
// then the notification.
void SendApplicationDidBecomeActive();
void SendApplicationWillResignActive();
void SendApplicationDidEnterBackground();
void SendApplicationWillEnterForeground();
void SendApplicationWillTerminate();

// ---- the main run loop
class DisplayLink;

// The main thread's run loop: the main dispatch queue (shared with the URL
// stand-in), timers and display links. Its clock is the monotonic clock, or,
// in fixed-step mode, a clock that starts at kFixedStepOrigin and that each
// turn advances by one display refresh (1/60 s) without waiting, so tests and
// the headless player step deterministically. Other threads have run loops of their own that run
// only when turned (nothing here turns them): a timer scheduled there never
// fires unless its thread turns its loop. Every loop's clock is the main
// loop's, which any thread may read.
class RunLoop
{
public:
    static RunLoop& Main();
    // The calling thread's loop: the main loop on the main thread.
    static RunLoop& Current();
    static bool IsMainThread();
    static constexpr double kRefreshInterval = 1.0 / 60.0;
    // The fixed-step clock's reading when fixed-step mode starts.
    static constexpr double kFixedStepOrigin = 0.0;

    void SetFixedStep(bool fixed);
    // Any thread (the main loop's mode for every loop).
    bool IsFixedStep() const { return m_IsMain ? m_FixedStep.load() : Main().IsFixedStep(); }
    // Seconds on the loop's clock.
    double Now() const;

    // Blocks the calling thread for the seconds on the loop's clock: in
    // fixed-step mode the clock moves on by them without waiting.
    void Sleep(double seconds);
    // Runs block after delay seconds (0: at the next turn, after blocks queued before).
    void PerformAfterDelay(double delay, std::function<void()> block);
    // The main dispatch queue.
    static void DispatchAsyncMain(std::function<void()> block);

    // One turn: runs the queued blocks and the due timers, fires the display
    // links whose refresh has come, and when nothing was due waits (fixed
    // step: advances the clock) to the next refresh. False once stopped or
    // once ApplicationMain has caught its SIGTERM or SIGINT, so that a loop
    // turned by hand ends as Run does.
    bool RunOnce();
    // Turns until Stop, a signal, or the tick limit is reached and the work
    // that the last tick queued is done.
    void Run();
    void Stop() { m_Stopped = true; }
    // Stop once this many display-link ticks have fired (0: no limit).
    void SetDisplayLinkTickLimit(uint64_t ticks) { m_TickLimit = ticks; }
    uint64_t GetDisplayLinkTickCount() const { return m_TicksFired; }
    // Forgets timers, display links and the stop (tests).
    void Reset();

    void AddDisplayLink(DisplayLink* link);
    void RemoveDisplayLink(DisplayLink* link);

private:
    struct Timer
    {
        double due;
        uint64_t order;
        std::function<void()> block;
    };
    bool RunDueTimers();
    bool FireDisplayLinks();

    bool m_IsMain = false;
    // Read by other threads' loops and by recorders on their threads.
    std::atomic<bool> m_FixedStep{false};
    bool m_Stopped = false;
    std::atomic<double> m_FixedClock{0};
    uint64_t m_NextRefresh = 0;
    uint64_t m_TimerOrder = 0;
    uint64_t m_TickLimit = 0;
    uint64_t m_TicksFired = 0;
    std::vector<Timer> m_Timers;
    std::vector<DisplayLink*> m_DisplayLinks;
};

// Calls its target at every frame-interval-th display refresh while it is
// not paused and is in a run loop. Owned by whoever made it; it leaves the
// run loop when invalidated or destroyed.
class DisplayLink
{
public:
    explicit DisplayLink(std::function<void(DisplayLink&)> target) : m_Target(std::move(target)) {}
    ~DisplayLink() { Invalidate(); }
    DisplayLink(const DisplayLink&) = delete;
    DisplayLink& operator=(const DisplayLink&) = delete;

    void SetFrameInterval(int interval) { m_FrameInterval = interval < 1 ? 1 : interval; }
    int GetFrameInterval() const { return m_FrameInterval; }
    void SetPaused(bool paused) { m_Paused = paused; }
    bool IsPaused() const { return m_Paused; }
    void AddToRunLoop(RunLoop& loop);
    void Invalidate();
    // Seconds on the loop's clock of the last call.
    double GetTimestamp() const { return m_Timestamp; }

    // The run loop's refresh; true when the target was called.
    bool OnRefresh(uint64_t refresh, double now);

private:
    std::function<void(DisplayLink&)> m_Target;
    RunLoop* m_RunLoop = nullptr;
    int m_FrameInterval = 1;
    bool m_Paused = false;
    uint64_t m_RefreshCount = 0;
    double m_Timestamp = 0;
};

// ---- the main bundle
// Its folder ("" until set) and its property list, read from "Info.plist" in
// the folder: an XML property list through the guarded XML road (a regular
// file, elements nested at most 256 deep). A missing file is an empty
// dictionary; so is one that is not a property list with a dictionary at its
// root, which is said on the standard error with the reason.
const std::string& MainBundlePath();
void SetMainBundlePath(const std::string& path);
foundation::ValuePtr MainBundleInfoDictionary();
// The value of a key of the property list, null when absent.
foundation::ValuePtr MainBundleInfoValue(const std::string& key);
// Parses an XML property list (within the guarded road's limits, values
// nested at most 64 deep); null when the text is not one.
foundation::ValuePtr ParsePropertyList(const std::string& xml);

// The main screen's scale (points to pixels): the screens' main screen's.
double MainScreenScale();

// The accessibility trait of views that take touches directly.
constexpr uint64_t kAccessibilityTraitAllowsDirectInteraction = 1ull << 13;

// ---- web view

class WebView;
class WebViewDelegate
{
public:
    virtual ~WebViewDelegate() = default;
    virtual void WebViewDidStartLoad(WebView& webView) {}
    virtual void WebViewDidFinishLoad(WebView& webView) {}
    virtual void WebViewDidFailLoadWithError(WebView& webView, const foundation::Error& error) {}
};

// Records what it was asked to show. An address is fetched through the URL
// stand-in (in the main run loop): a response finishes the load, an address
// it cannot reach fails it with the connection's error. HTML text loads at
// once. The delegate is not owned.
class WebView : public View
{
public:
    explicit WebView(const Rect& frame) : View(frame) {}
    ~WebView() override;

    void SetDelegate(WebViewDelegate* delegate) { m_Delegate = delegate; }
    void SetScalesPageToFit(bool scales) { m_ScalesPageToFit = scales; }
    bool GetScalesPageToFit() const { return m_ScalesPageToFit; }

    void LoadRequest(const std::string& url);
    void LoadHTMLString(const std::string& html, const std::string& baseURL);

    const std::string& GetLoadedURL() const { return m_LoadedURL; }
    const std::string& GetLoadedHTML() const { return m_LoadedHTML; }
    bool IsLoading() const { return m_Connection != nullptr; }

private:
    class Loader;
    void Finished(const foundation::Error* error);
    void DropConnection();

    WebViewDelegate* m_Delegate = nullptr;
    bool m_ScalesPageToFit = false;
    std::string m_LoadedURL;
    std::string m_LoadedHTML;
    net::URLConnection* m_Connection = nullptr;
    Loader* m_Loader = nullptr;
};
}
