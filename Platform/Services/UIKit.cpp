/*
 * Models an application's views, controllers, windows and run loop inside the process.
 * ApplicationMain creates the delegate by name, sends the launch calls, then turns the main
 * RunLoop until a signal, a stop or a tick limit ends it. A turn serves the main queue, due blocks
 * and display links, and if nothing was due it waits or moves a fixed-step clock on. Navigation
 * controllers rebuild their bar from the controller stack as it changes. Property lists are read
 * through the guarded XML parser, and a web view lets go of its connection before it tells its
 * delegate how the load ended.
 */
#include "Platform/Services/UIKit.h"

#include "Platform/Services/Screen.h"

#include <signal.h>
#include <time.h>
#include <tinyxml.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/PlatformTime.h"
#include "Platform/RegularFiles.h"
#include "Platform/Services/Label.h"
#include "Platform/Services/TextInput.h"
#include "Platform/Xml/GuardedXml.h"

namespace orvex::ui
{
// ---- affine transforms

AffineTransform AffineTransform::Rotation(double radians)
{
    // A quarter turn gives a 0, b 1, c -1 and d 0, which takes (1, 0) to (0, 1) under the
    // row-vector rule of Concat.
    const double c = std::cos(radians), s = std::sin(radians);
    return AffineTransform{c, s, -s, c, 0, 0};
}

AffineTransform AffineTransform::Inverted() const
{
    // A zero determinant means there is no inverse, and the transform comes back unchanged.
    const double det = a * d - b * c;
    if (det == 0)
        return *this;
    AffineTransform r;
    r.a = d / det;
    r.b = -b / det;
    r.c = -c / det;
    r.d = a / det;
    // Needs r's finished a to d. For a scale of 2 with tx 10, r.a is 0.5 and r.tx is -5, so 10
    // maps back to 0.
    r.tx = -(r.a * tx + r.c * ty);
    r.ty = -(r.b * tx + r.d * ty);
    return r;
}

Color Color::Named(const std::string& name)
{
    static const struct
    {
        const char* name;
        Color color;
    } kNamed[] = {
        {"black", {0, 0, 0, 1}},      {"white", {1, 1, 1, 1}},      {"clear", {0, 0, 0, 0}},
        {"red", {1, 0, 0, 1}},        {"green", {0, 1, 0, 1}},      {"blue", {0, 0, 1, 1}},
        {"gray", {0.5, 0.5, 0.5, 1}}, {"orange", {1, 0.5, 0, 1}},   {"yellow", {1, 1, 0, 1}},
        {"darkGray", {1 / 3.0, 1 / 3.0, 1 / 3.0, 1}},               {"lightGray", {2 / 3.0, 2 / 3.0, 2 / 3.0, 1}},
    };
    for (const auto& named : kNamed)
        if (name == named.name)
            return named.color;
    // An unknown name gives opaque black, the same as "black"; names match exactly, case included.
    return Color{0, 0, 0, 1};
}

Transform3D Transform3D::Translation(double x, double y, double z)
{
    Transform3D t;
    t.m[3][0] = x;
    t.m[3][1] = y;
    t.m[3][2] = z;
    return t;
}

Transform3D Transform3D::Rotation(double radians, double x, double y, double z)
{
    const double length = std::sqrt(x * x + y * y + z * z);
    // Written as a negated comparison so that a NaN length, like a zero one, gives the default
    // transform and not a division by it.
    if (!(length > 0))
        return Transform3D();
    x /= length;
    y /= length;
    z /= length;
    const double c = std::cos(radians), s = std::sin(radians), k = 1 - c;
    // The platform's rotation for row vectors: positive angles turn y
    // towards z about x, and so on round.
    Transform3D t;
    // Only the upper 3 x 3 is written; the rest keeps its default. For 90 degrees about z, k is 1
    // and m[0][1] is 1, so x turns to y, as in AffineTransform::Rotation.
    t.m[0][0] = x * x * k + c;
    t.m[0][1] = x * y * k + z * s;
    t.m[0][2] = x * z * k - y * s;
    t.m[1][0] = y * x * k - z * s;
    t.m[1][1] = y * y * k + c;
    t.m[1][2] = y * z * k + x * s;
    t.m[2][0] = z * x * k + y * s;
    t.m[2][1] = z * y * k - x * s;
    t.m[2][2] = z * z * k + c;
    return t;
}

Transform3D Transform3D::Concat(const Transform3D& then) const
{
    // This transform acts first and then the other, so the order of operands matters. The sums go
    // to a separate result because both operands are read until the end.
    Transform3D r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += m[i][k] * then.m[k][j];
            r.m[i][j] = sum;
        }
    return r;
}

AffineTransform AffineTransform::Concat(const AffineTransform& t) const
{
    // Row vectors: [x y 1] * this * then.
    AffineTransform r;
    r.a = a * t.a + b * t.c;
    r.b = a * t.b + b * t.d;
    r.c = c * t.a + d * t.c;
    r.d = c * t.b + d * t.d;
    // This translation passes through t's linear part before t's own is added: tx 5 followed by a
    // scale of 2 with tx 1 gives 11.
    r.tx = tx * t.a + ty * t.c + t.tx;
    r.ty = tx * t.b + ty * t.d + t.ty;
    return r;
}

// ---- assertions

namespace
{
void PrintingAssertionHandler(const char* function, const char* text)
{
    std::fprintf(stderr, "*** Assertion failure in %s: %s\n", function, text);
}
// Never null: SetAssertionHandler puts the printing handler back when given null, so the callers
// below need no check.
AssertionHandler g_AssertionHandler = &PrintingAssertionHandler;
}

void SetAssertionHandler(AssertionHandler handler)
{
    g_AssertionHandler = handler != nullptr ? handler : &PrintingAssertionHandler;
}

AssertionHandler GetAssertionHandler()
{
    return g_AssertionHandler;
}

void ReportAssertion(const char* function, const char* text)
{
    // If the handler returns, so does this, and execution goes on past the failed assertion.
    g_AssertionHandler(function, text);
}

void StopWithAssertion(const char* function, const char* text)
{
    g_AssertionHandler(function, text);
    // Reached only when the handler returns. ThrowingAssertionHandler leaves by its exception
    // first, which lets a caller catch the failure and go on.
    std::abort();
}

void ThrowingAssertionHandler(const char* function, const char* text)
{
    throw AssertionFailure{function, text};
}

// ---- system log

void SystemLogV(const char* format, va_list args)
{
    // This uses args up; a caller that wants to read them again needs its own va_copy.
    std::vfprintf(stderr, format, args);
    std::fflush(stderr);
}

void SystemLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    SystemLogV(format, args);
    va_end(args);
}

// ---- views

Rect View::GetFrame() const
{
    // Derived from centre and bounds size; the bounds origin plays no part. A centre of (50, 40)
    // with bounds of 20 x 10 gives a frame at (40, 35).
    return Rect{m_Center.x - m_Bounds.width / 2, m_Center.y - m_Bounds.height / 2, m_Bounds.width, m_Bounds.height};
}

void View::SetFrame(const Rect& frame)
{
    // Leaves the bounds origin alone, so changing the frame does not shift the coordinates that
    // subviews are placed in.
    m_Bounds.width = frame.width;
    m_Bounds.height = frame.height;
    m_Center = Point{frame.x + frame.width / 2, frame.y + frame.height / 2};
}

std::shared_ptr<View> View::ViewWithTag(int tag)
{
    // Depth first over an explicit stack: a deep tree cannot exhaust the call stack.
    std::vector<View*> pending{this};
    while (!pending.empty())
    {
        View* view = pending.back();
        pending.pop_back();
        if (view->m_Tag == tag)
            return view->shared_from_this();
        // Pushed in reverse so that the first subview is popped first. When views share a tag, the
        // parent wins over its subviews and an earlier subview's whole tree over a later one.
        for (auto it = view->m_Subviews.rbegin(); it != view->m_Subviews.rend(); ++it)
            pending.push_back(it->get());
    }
    return nullptr;
}

void View::AddSubview(const std::shared_ptr<View>& view)
{
    if (view == nullptr || view.get() == this)
        return;
    // Leaving the old parent first keeps a view in one subview list at most. Adding it again to
    // the same parent moves it to the end of the list, which is the front.
    view->RemoveFromSuperview();
    // Weak, because the parent owns the child through m_Subviews and a strong link back would form
    // a cycle.
    view->m_Superview = weak_from_this();
    m_Subviews.push_back(view);
}

void View::RemoveFromSuperview()
{
    std::shared_ptr<View> parent = m_Superview.lock();
    // Reset before the erase below, which may drop the last reference to this view; no member is
    // touched after that. The locked parent stays alive while its list is edited.
    m_Superview.reset();
    if (parent == nullptr)
        return;
    auto& siblings = parent->m_Subviews;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [this](const std::shared_ptr<View>& v) { return v.get() == this; }),
                   siblings.end());
}

void View::TouchesBegan(const TouchSet& touches, const TouchEvent& event)
{
    // A touch not handled by an override climbs the superview chain with the same set and event,
    // and is dropped at a view without a superview. The three handlers below pass theirs on the
    // same way.
    if (std::shared_ptr<View> parent = GetSuperview())
        parent->TouchesBegan(touches, event);
}

void View::TouchesMoved(const TouchSet& touches, const TouchEvent& event)
{
    if (std::shared_ptr<View> parent = GetSuperview())
        parent->TouchesMoved(touches, event);
}

void View::TouchesEnded(const TouchSet& touches, const TouchEvent& event)
{
    if (std::shared_ptr<View> parent = GetSuperview())
        parent->TouchesEnded(touches, event);
}

void View::TouchesCancelled(const TouchSet& touches, const TouchEvent& event)
{
    if (std::shared_ptr<View> parent = GetSuperview())
        parent->TouchesCancelled(touches, event);
}

Size View::SizeThatFits(const Size&) const
{
    // The offered size is ignored, so a view measured by its content has to override this.
    return Size{m_Bounds.width, m_Bounds.height};
}

std::shared_ptr<View> View::SnapshotAfterScreenUpdates(bool)
{
    // The snapshot is a new view with only the geometry copied: no subviews and no colours. The
    // bounds are set as well because a frame does not carry the bounds origin.
    auto snapshot = std::make_shared<View>(GetFrame());
    snapshot->SetBounds(m_Bounds);
    return snapshot;
}

void View::BringSubviewToFront(const View* view)
{
    auto it = std::find_if(m_Subviews.begin(), m_Subviews.end(),
                           [view](const std::shared_ptr<View>& v) { return v.get() == view; });
    if (it == m_Subviews.end())
        return;
    // Held across the erase, which invalidates the iterator and could otherwise release the view
    // before it is put back at the end.
    std::shared_ptr<View> keep = *it;
    m_Subviews.erase(it);
    m_Subviews.push_back(keep);
}

void Window::SetRootViewController(const std::shared_ptr<ViewController>& controller)
{
    if (m_RootViewController == controller)
        return;
    // IsViewLoaded is asked first because GetView would load the view of a controller that is on
    // its way out.
    if (m_RootViewController != nullptr && m_RootViewController->IsViewLoaded())
    {
        std::shared_ptr<View> old = m_RootViewController->GetView();
        // Only a view still hanging from this window is removed; one that has moved under another
        // parent stays there.
        if (old->GetSuperview().get() == this)
            old->RemoveFromSuperview();
    }
    m_RootViewController = controller;
    if (controller != nullptr)
    {
        // A root controller's view that nothing sized (a navigation
        // controller's) fills the window, as on the platform: left 0 x 0 it
        // would take no touch for anything inside it. Views their makers
        // sized keep their frames.
        const std::shared_ptr<View>& view = controller->GetView();
        if (view->GetFrame().width == 0 && view->GetFrame().height == 0)
            view->SetFrame(Rect{0, 0, GetBounds().width, GetBounds().height});
        AddSubview(view);
    }
}

namespace
{
// A button's value in a control state (the default value when none is set).
template<class T>
void SetForState(std::vector<std::pair<int, T>>& values, int state, const T& value)
{
    // Keeps one entry per state by overwriting the old one, so the first match in ForState is the
    // only one.
    for (auto& entry : values)
        if (entry.first == state)
        {
            entry.second = value;
            return;
        }
    values.emplace_back(state, value);
}
template<class T>
T ForState(const std::vector<std::pair<int, T>>& values, int state)
{
    for (const auto& entry : values)
        if (entry.first == state)
            return entry.second;
    // A state without an entry gives the type's default, such as an empty string or a null
    // picture. Values set for other states are not consulted.
    return T{};
}
}

void Button::SendTouchUpInside()
{
    if (m_Action)
        m_Action();
}

void Button::SetBackgroundImage(const std::string& name, int state)
{
    SetForState(m_BackgroundImages, state, name);
}

std::string Button::GetBackgroundImage(int state) const
{
    return ForState(m_BackgroundImages, state);
}

void Button::SetBackgroundPicture(const std::shared_ptr<const Image>& picture, int state)
{
    SetForState(m_BackgroundPictures, state, picture);
}

std::shared_ptr<const Image> Button::GetBackgroundPicture(int state) const
{
    return ForState(m_BackgroundPictures, state);
}

void Button::SetTitleColor(const Color& color, int state)
{
    SetForState(m_TitleColors, state, color);
}

Color Button::GetTitleColor(int state) const
{
    return ForState(m_TitleColors, state);
}

Color Color::FromBytes(int red, int green, int blue)
{
    // The quotients are computed in float, so 51 gives the float nearest 0.2 and not the double.
    // Inputs are not clamped: 510 gives 2.
    return Color{red / 255.0f, green / 255.0f, blue / 255.0f, 1.0};
}

void ViewController::PresentViewController(const std::shared_ptr<ViewController>& controller, bool)
{
    // Only recorded: the controller's view is neither loaded nor added to a window here.
    m_Presented = controller;
}

void ViewController::DismissViewController(bool)
{
    // Counts calls, so it rises even when nothing was presented.
    ++m_DismissCount;
    m_Presented.reset();
}

std::shared_ptr<View> ViewController::GetView()
{
    if (m_View == nullptr)
    {
        // Loads on first request. A LoadView that leaves m_View null is covered by a plain view,
        // so callers never get null.
        LoadView();
        if (m_View == nullptr)
            m_View = std::make_shared<View>();
        // Runs after m_View is set, so a GetView call inside ViewDidLoad returns the view and does
        // not start a second load.
        ViewDidLoad();
    }
    return m_View;
}

namespace application
{
namespace
{
// Declared ahead because LoadView must look for a key window without making one, whereas KeyWindow
// creates a window when there is none.
std::shared_ptr<Window> ExistingKeyWindow();
}
}

void ViewController::LoadView()
{
    if (std::shared_ptr<Window> window = application::ExistingKeyWindow())
        m_View = std::make_shared<View>(window->GetBounds());
    else
        m_View = std::make_shared<View>(Rect{0, 0, Screen::Main()->GetBoundsWidth(), Screen::Main()->GetBoundsHeight()});
}

void ViewController::SetTitle(const std::string& title)
{
    m_Title = title;
    // The bar shows the top controller's title only. A covered controller's new title is picked up
    // by UpdateNavigationBar once that controller is on top again.
    if (std::shared_ptr<NavigationController> navigation = GetNavigationController())
        if (navigation->GetTopViewController().get() == this)
            navigation->UpdateNavigationBar();
}

int ViewController::GetInterfaceOrientation() const
{
    // 0 means the controller has no orientation of its own and follows the status bar's.
    return m_InterfaceOrientation != 0 ? m_InterfaceOrientation : application::StatusBarOrientation();
}

void TransitionCoordinator::AnimateAlongsideTransition(const std::function<void()>& animation,
                                                       const std::function<void()>& completion)
{
    // Nothing is spread over time: both blocks run before this returns, animation first, so the
    // caller's next statement already sees their effects.
    if (animation)
        animation();
    if (completion)
        completion();
}

NavigationController::NavigationController(const std::shared_ptr<ViewController>& root)
{
    // The root's view loads with this controller's (LoadView), when the root
    // can know its navigation controller, as on the platform.
    if (root != nullptr)
        m_Stack.push_back(root);
}

void NavigationController::LoadView()
{
    // Must come first: it sets m_View, so the GetView calls below return that view and do not
    // enter this load again.
    ViewController::LoadView();
    // Weak, because the stack owns the controllers and a strong link back would keep both sides
    // alive.
    std::weak_ptr<NavigationController> self = std::static_pointer_cast<NavigationController>(shared_from_this());
    // A loop of its own, finished before any held view loads, so that ViewDidLoad of each
    // controller can already find its navigation controller.
    for (const std::shared_ptr<ViewController>& held : m_Stack)
        held->m_NavigationController = self;
    for (const std::shared_ptr<ViewController>& held : m_Stack)
        GetView()->AddSubview(held->GetView());
    UpdateNavigationBar();
}

void NavigationController::SetNavigationBarHidden(bool hidden, bool)
{
    m_BarHidden = hidden;
    UpdateNavigationBar();
}

void NavigationController::SetBarTintColor(const Color& tint)
{
    m_BarTint = tint;
    UpdateNavigationBar();
}

// Rebuilds the bar's contents from the stack on each call, so it can follow any change and be
// repeated. The bar view itself is reused, but the title and back button are new ones; a pointer
// kept to an old one refers to a detached view.
void NavigationController::UpdateNavigationBar()
{
    if (!IsViewLoaded())
        return;  // the view's loading makes the bar
    const std::shared_ptr<View> view = GetView();
    const double width = view->GetBounds().width;
    if (m_Bar == nullptr)
        m_Bar = std::make_shared<View>();
    m_Bar->SetFrame(Rect{0, StatusBarHeight(), width, kNavigationBarHeight});
    m_Bar->SetHidden(m_BarHidden);
    m_Bar->SetBackgroundColor(m_BarTint);
    // Each removal shortens the list, so the loop ends. A right item's custom view is also taken
    // off here, and goes back on below only if its controller is on top.
    while (!m_Bar->GetSubviews().empty())
        m_Bar->GetSubviews().back()->RemoveFromSuperview();
    // The platform's hairline under the bar.
    auto hairline = std::make_shared<View>(Rect{0, kNavigationBarHeight - 0.5, width, 0.5});
    hairline->SetBackgroundColor(Color{0, 0, 0, 0.3});
    m_Bar->AddSubview(hairline);
    const std::shared_ptr<ViewController> top = GetTopViewController();
    constexpr double kSideRoom = 80;
    // At a width of 160 or less nothing is left between the side areas, so no title is made; at
    // 320 the title gets 160.
    if (top != nullptr && width > 2 * kSideRoom)
    {
        auto title = std::make_shared<Label>(Rect{kSideRoom, 0, width - 2 * kSideRoom, kNavigationBarHeight});
        title->SetText(top->GetTitle());
        title->SetFont(kBoldSystemFontName, 17);
        title->SetTextColor(Color{0, 0, 0, 1});
        title->SetTextAlignment(Label::kTextAlignmentCenter);
        m_Bar->AddSubview(title);
    }
    const Color tint{0, 122 / 255.0, 1, 1};
    // With a single controller there is nothing to go back to. The button's text comes from the
    // controller beneath the top one, not from the top one itself.
    if (m_Stack.size() >= 2)
    {
        const std::shared_ptr<BarButtonItem>& item = m_Stack[m_Stack.size() - 2]->GetNavigationItem().backBarButtonItem;
        auto back = std::make_shared<Button>(Button::kButtonTypeCustom);
        back->SetFrame(Rect{0, 0, kSideRoom, kNavigationBarHeight});
        // Weak, because this controller owns the bar, the bar owns the button and the button owns
        // the action; a strong capture would close the circle.
        std::weak_ptr<NavigationController> self = std::static_pointer_cast<NavigationController>(shared_from_this());
        back->SetTouchUpInsideAction([self] {
            if (std::shared_ptr<NavigationController> navigation = self.lock())
                navigation->PopViewController(true);
        });
        auto arrow = std::make_shared<Label>(Rect{8, 0, 16, kNavigationBarHeight - 4});
        arrow->SetText("\u2039");
        arrow->SetFont(kSystemFontName, 34);
        arrow->SetTextColor(tint);
        back->AddSubview(arrow);
        auto label = std::make_shared<Label>(Rect{26, 0, kSideRoom - 26, kNavigationBarHeight});
        label->SetText(item != nullptr ? item->GetTitle() : "Back");
        label->SetFont(kSystemFontName, 17);
        label->SetTextColor(tint);
        back->AddSubview(label);
        m_Bar->AddSubview(back);
    }
    if (top != nullptr)
        if (const std::shared_ptr<BarButtonItem>& right = top->GetNavigationItem().rightBarButtonItem)
            if (const std::shared_ptr<View>& custom = right->GetCustomView())
            {
                const Rect frame = custom->GetFrame();
                // Moved but not resized: 16 from the right edge and centred in height. In a bar
                // 320 wide, a view 40 wide goes to x 264.
                custom->SetFrame(Rect{width - 16 - frame.width, (kNavigationBarHeight - frame.height) / 2, frame.width,
                                      frame.height});
                m_Bar->AddSubview(custom);
            }
    // The first call adds the bar. Later calls raise it, since a push has just added the new
    // controller's view in front of it.
    if (m_Bar->GetSuperview() != view)
        view->AddSubview(m_Bar);
    else
        view->BringSubviewToFront(m_Bar.get());
}

void NavigationController::PushViewController(const std::shared_ptr<ViewController>& controller, bool)
{
    if (controller == nullptr)
        return;
    m_Stack.push_back(controller);
    std::weak_ptr<NavigationController> self = std::static_pointer_cast<NavigationController>(shared_from_this());
    // Links the whole stack again, which also reaches a root the constructor stored without a
    // link. It is done before the pushed view loads, so its ViewDidLoad can use the link.
    for (const std::shared_ptr<ViewController>& held : m_Stack)
        held->m_NavigationController = self;
    // Loading this controller's view loads the stack's, the pushed one's with it.
    if (IsViewLoaded())
    {
        GetView()->AddSubview(controller->GetView());
        UpdateNavigationBar();
    }
    else
        GetView();
}

std::shared_ptr<ViewController> NavigationController::PopViewController(bool)
{
    // The root is never popped; with one controller or none, the stack stays as it is and the
    // caller gets null.
    if (m_Stack.size() < 2)
        return nullptr;
    // Keeps the controller alive past pop_back, so it can be unlinked and handed to the caller,
    // who may be its last owner.
    std::shared_ptr<ViewController> popped = m_Stack.back();
    m_Stack.pop_back();
    popped->m_NavigationController.reset();
    if (popped->IsViewLoaded())
        popped->GetView()->RemoveFromSuperview();
    UpdateNavigationBar();
    return popped;
}

std::shared_ptr<ViewController> NavigationController::GetTopViewController() const
{
    return m_Stack.empty() ? nullptr : m_Stack.back();
}

namespace
{
bool g_AnimationsEnabled = true;
int g_AnimationTransactionDepth = 0;
}

void SetAnimationsEnabled(bool enabled)
{
    g_AnimationsEnabled = enabled;
}

bool AreAnimationsEnabled()
{
    return g_AnimationsEnabled;
}

void BeginAnimationTransaction()
{
    ++g_AnimationTransactionDepth;
}

void CommitAnimationTransaction()
{
    // A commit with no matching begin is ignored. A negative depth would otherwise swallow the
    // next begin.
    if (g_AnimationTransactionDepth > 0)
        --g_AnimationTransactionDepth;
}

namespace application
{
namespace
{
// The initialisers are the defaults that ResetForTests restores by assigning a fresh object, so a
// field added here is reset along with the others.
struct ApplicationState
{
    std::shared_ptr<Window> keyWindow;
    // What RootViewController answers while the key window is unset or has no root, so that
    // function does not return null.
    std::shared_ptr<ViewController> rootViewController = std::make_shared<ViewController>();
    std::shared_ptr<ApplicationDelegate> delegate;
    bool statusBarHidden = true;
    int statusBarOrientation = 1;
    int statusBarStyle = 0;
    int rotationAttempts = 0;
    bool orientationNotifications = false;
    std::vector<std::string> openedURLs;
};
ApplicationState& State()
{
    static ApplicationState state;
    return state;
}

std::shared_ptr<Window> ExistingKeyWindow()
{
    return State().keyWindow;
}
}

std::shared_ptr<Window> KeyWindow()
{
    ApplicationState& state = State();
    // Asking has a side effect: the window made here is kept, and later view loads take their size
    // from it. It is not added to the list that Windows returns.
    if (state.keyWindow == nullptr)
        state.keyWindow = std::make_shared<Window>(Rect{0, 0, 320, 480});
    return state.keyWindow;
}

void SetKeyWindow(const std::shared_ptr<Window>& window)
{
    // Leaves the window list alone; MakeKeyAndVisible updates both. After a null, the next
    // KeyWindow call makes a new window.
    State().keyWindow = window;
}

namespace
{
// The window list has a lock of its own (a leaf): the kit searches it from
// its own threads.
std::mutex g_WindowsLock;
std::vector<std::shared_ptr<Window>>& WindowList()
{
    static std::vector<std::shared_ptr<Window>> windows;
    return windows;
}
}

std::vector<std::shared_ptr<Window>> Windows()
{
    // The list is copied under the lock, so a caller can walk the result while AddWindow changes
    // the original. The copied pointers keep the windows alive meanwhile.
    std::lock_guard<std::mutex> lock(g_WindowsLock);
    return WindowList();
}

void AddWindow(const std::shared_ptr<Window>& window)
{
    if (window == nullptr)
        return;
    std::lock_guard<std::mutex> lock(g_WindowsLock);
    std::vector<std::shared_ptr<Window>>& windows = WindowList();
    // A window already listed keeps its place, so repeated MakeKeyAndVisible calls neither
    // duplicate nor reorder it.
    for (const std::shared_ptr<Window>& known : windows)
        if (known == window)
            return;
    windows.push_back(window);
}

std::shared_ptr<ViewController> RootViewController()
{
    ApplicationState& state = State();
    if (state.keyWindow != nullptr && state.keyWindow->GetRootViewController() != nullptr)
        return state.keyWindow->GetRootViewController();
    return state.rootViewController;
}

int StatusBarOrientation()
{
    return State().statusBarOrientation;
}

void SetStatusBarOrientation(int orientation)
{
    State().statusBarOrientation = orientation;
}

int StatusBarStyle()
{
    return State().statusBarStyle;
}

void SetStatusBarStyle(int style, bool)
{
    State().statusBarStyle = style;
}

void AttemptRotationToDeviceOrientation()
{
    // An attempt is only counted; the status bar orientation does not change.
    ++State().rotationAttempts;
}

int GetRotationAttemptCount()
{
    return State().rotationAttempts;
}

bool IsGeneratingDeviceOrientationNotifications()
{
    return State().orientationNotifications;
}

void BeginGeneratingDeviceOrientationNotifications()
{
    State().orientationNotifications = true;
}

void EndGeneratingDeviceOrientationNotifications()
{
    State().orientationNotifications = false;
}

ApplicationDelegate* Delegate()
{
    return State().delegate.get();
}

void SetDelegate(const std::shared_ptr<ApplicationDelegate>& delegate)
{
    State().delegate = delegate;
}

void OpenURL(const std::string& address)
{
    // The address is recorded and not opened. OpenedURLs gives the addresses in call order,
    // repeats included.
    State().openedURLs.push_back(address);
}

const std::vector<std::string>& OpenedURLs()
{
    return State().openedURLs;
}

void ResetForTests()
{
    // Drops the key window, the delegate and the recorded addresses together. The window list
    // lives outside this struct and is cleared under its own lock; registered delegate classes
    // stay.
    State() = ApplicationState();
    std::lock_guard<std::mutex> lock(g_WindowsLock);
    WindowList().clear();
}

bool IsStatusBarHidden()
{
    return State().statusBarHidden;
}

void SetStatusBarHidden(bool hidden)
{
    State().statusBarHidden = hidden;
}
}

void Window::MakeKeyAndVisible()
{
    SetHidden(false);
    // shared_from_this throws unless a shared_ptr already owns the window, so this cannot be
    // called from a constructor.
    const std::shared_ptr<Window> self = std::static_pointer_cast<Window>(shared_from_this());
    application::SetKeyWindow(self);
    application::AddWindow(self);
}

bool Window::IsKeyWindow() const
{
    // KeyWindow makes a window when none is set, so this question can do so too; the answer is
    // then false.
    return application::KeyWindow().get() == this;
}

// ---- the application delegate and its classes by name

const char* const kApplicationDidFinishLaunchingNotification = "ApplicationDidFinishLaunchingNotification";
const char* const kApplicationDidBecomeActiveNotification = "ApplicationDidBecomeActiveNotification";
const char* const kApplicationWillResignActiveNotification = "ApplicationWillResignActiveNotification";
const char* const kApplicationDidEnterBackgroundNotification = "ApplicationDidEnterBackgroundNotification";
const char* const kApplicationWillEnterForegroundNotification = "ApplicationWillEnterForegroundNotification";
const char* const kApplicationWillTerminateNotification = "ApplicationWillTerminateNotification";
const char* const kLaunchOptionsLocalNotificationKey = "LaunchOptionsLocalNotificationKey";
const char* const kLaunchOptionsRemoteNotificationKey = "LaunchOptionsRemoteNotificationKey";

namespace
{
std::map<std::string, ApplicationDelegateFactory>& DelegateClasses()
{
    // A local static is built at first use, so a static initialiser elsewhere can register a class
    // whatever order the initialisers run in.
    static std::map<std::string, ApplicationDelegateFactory> classes;
    return classes;
}

void PostApplicationNotification(const char* name)
{
    static const int s_Application = 0;  // the object the notifications carry
    foundation::NotificationCenter::Default().Post(name, &s_Application);
}

// The type the language lets a signal handler write. The handler only stores the number; RunOnce
// and Run poll it and leave in the ordinary way.
volatile sig_atomic_t g_TerminationSignal = 0;

void OnTerminationSignal(int signal)
{
    g_TerminationSignal = signal;
}
}

void RegisterApplicationDelegateClass(const std::string& name, ApplicationDelegateFactory factory)
{
    // A later registration under the same name replaces the earlier one.
    DelegateClasses()[name] = std::move(factory);
}

std::shared_ptr<ApplicationDelegate> CreateApplicationDelegate(const std::string& name)
{
    auto it = DelegateClasses().find(name);
    // An empty factory counts as an unknown class; ApplicationMain turns the null into exit status
    // 1.
    if (it == DelegateClasses().end() || !it->second)
        return nullptr;
    return it->second();
}

int ApplicationMain(int, char**, const char*, const char* delegateClassName, const foundation::ValuePtr& launchOptions)
{
    std::shared_ptr<ApplicationDelegate> delegate =
        CreateApplicationDelegate(delegateClassName != nullptr ? delegateClassName : "");
    if (delegate == nullptr)
    {
        std::fprintf(stderr, "Unable to instantiate the application delegate of class %s\n",
                     delegateClassName != nullptr ? delegateClassName : "(null)");
        return 1;
    }
    // Stored before any callback, so code run during launch can reach the delegate through
    // application::Delegate.
    application::SetDelegate(delegate);

    // Cleared before the handlers go in, since a signal kept from an earlier run would end the new
    // loop before its first turn.
    g_TerminationSignal = 0;
    struct sigaction action = {};
    action.sa_handler = &OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // The previous handlers are saved so that the caller has its own signal handling back once
    // this returns.
    struct sigaction oldTerm = {}, oldInt = {};
    sigaction(SIGTERM, &action, &oldTerm);
    sigaction(SIGINT, &action, &oldInt);

    // The order is both launch calls, the launch notification, then becoming active. A signal that
    // arrives meanwhile is remembered: the loop then makes no turn, but the termination call is
    // still sent.
    delegate->WillFinishLaunchingWithOptions(launchOptions);
    delegate->DidFinishLaunchingWithOptions(launchOptions);
    PostApplicationNotification(kApplicationDidFinishLaunchingNotification);
    SendApplicationDidBecomeActive();
    RunLoop::Main().Run();
    SendApplicationWillTerminate();

    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGINT, &oldInt, nullptr);
    return 0;
}

void SendApplicationDidBecomeActive()
{
    // The delegate hears first and the observers after it; without a delegate the notification is
    // still posted. The four functions below keep the same order.
    if (ApplicationDelegate* delegate = application::Delegate())
        delegate->ApplicationDidBecomeActive();
    PostApplicationNotification(kApplicationDidBecomeActiveNotification);
}

void SendApplicationWillResignActive()
{
    if (ApplicationDelegate* delegate = application::Delegate())
        delegate->ApplicationWillResignActive();
    PostApplicationNotification(kApplicationWillResignActiveNotification);
}

void SendApplicationDidEnterBackground()
{
    if (ApplicationDelegate* delegate = application::Delegate())
        delegate->ApplicationDidEnterBackground();
    PostApplicationNotification(kApplicationDidEnterBackgroundNotification);
}

void SendApplicationWillEnterForeground()
{
    if (ApplicationDelegate* delegate = application::Delegate())
        delegate->ApplicationWillEnterForeground();
    PostApplicationNotification(kApplicationWillEnterForegroundNotification);
}

void SendApplicationWillTerminate()
{
    if (ApplicationDelegate* delegate = application::Delegate())
        delegate->ApplicationWillTerminate();
    PostApplicationNotification(kApplicationWillTerminateNotification);
}

// ---- the main run loop

namespace
{
// Static initialisation runs on the main thread.
const std::thread::id g_MainThread = std::this_thread::get_id();
}

RunLoop& RunLoop::Main()
{
    // Never destroyed: display links of objects destroyed at exit still leave it.
    static RunLoop* loop = [] {
        auto* made = new RunLoop();
        // Now passes the question to Main on a loop without this flag, so were it unset here, Now
        // would call itself without end.
        made->m_IsMain = true;
        return made;
    }();
    return *loop;
}

RunLoop& RunLoop::Current()
{
    if (IsMainThread())
        return Main();
    // Lives as long as its thread, with the blocks scheduled on it, so a reference must not be
    // kept past the thread's end.
    thread_local RunLoop loop;
    return loop;
}

bool RunLoop::IsMainThread()
{
    return std::this_thread::get_id() == g_MainThread;
}

void RunLoop::SetFixedStep(bool fixed)
{
    if (fixed != m_FixedStep)
    {
        // The fixed-step clock starts at the same reading in every run, not
        // at the monotonic clock's (the time since the machine started):
        // sums of refreshes and timer intervals round differently at
        // different magnitudes, so a session's frames would otherwise
        // depend on how long the machine had been up. Blocks already
        // scheduled keep their delays.
        const double before = Now();
        if (fixed)
            m_FixedClock = kFixedStepOrigin;
        m_FixedStep = fixed;
        // The distance between the two clocks. If the old one read 1000 and the new one reads 50,
        // a block due at 1005 moves by -950 to 55, still 5 seconds away.
        const double shift = Now() - before;
        for (Timer& timer : m_Timers)
            timer.due += shift;
    }
    // Worked out again because a refresh number only has meaning on the clock it came from. At a
    // reading of 2.4 intervals the next refresh is number 3.
    m_NextRefresh = static_cast<uint64_t>(std::floor(Now() / kRefreshInterval)) + 1;
}

double RunLoop::Now() const
{
    // Other loops read the main loop's clock, so a fixed step there governs when their blocks fall
    // due too.
    if (!m_IsMain)
        return Main().Now();
    if (m_FixedStep)
        return m_FixedClock;
    return static_cast<double>(platform::GetMonotonicTicks()) * 1e-9;
}

void RunLoop::Sleep(double seconds)
{
    if (!(seconds > 0))
        return;
    if (m_IsMain && m_FixedStep)
    {
        // Time is moved on and not waited for; blocks that fall due run in a later turn, not here.
        // Another thread's loop really sleeps, even while the main clock is fixed.
        m_FixedClock = m_FixedClock.load() + seconds;
        return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void RunLoop::PerformAfterDelay(double delay, std::function<void()> block)
{
    // A negative or NaN delay counts as 0, yet the block still waits for RunDueTimers and never
    // runs inside this call. Timer here is the loop's own entry of due time, order and block.
    m_Timers.push_back(Timer{Now() + (delay > 0 ? delay : 0), m_TimerOrder++, std::move(block)});
}

void RunLoop::DispatchAsyncMain(std::function<void()> block)
{
    net::DispatchAsyncMain(std::move(block));
}

bool RunLoop::RunDueTimers()
{
    const double now = Now();
    // Due blocks are moved out before any runs, because a block may schedule another and so change
    // m_Timers. One scheduled with zero delay from inside a block waits for the next turn, so a
    // block that reschedules itself cannot hold this turn.
    std::vector<Timer> due;
    for (auto it = m_Timers.begin(); it != m_Timers.end();)
    {
        if (it->due <= now)
        {
            due.push_back(std::move(*it));
            it = m_Timers.erase(it);
        }
        else
            ++it;
    }
    std::sort(due.begin(), due.end(), [](const Timer& x, const Timer& y) {
        // std::sort does not keep equal items in place, so the order number makes two blocks due
        // at 5.0 run as they were scheduled.
        return x.due != y.due ? x.due < y.due : x.order < y.order;
    });
    // Blocks already taken out still run if an earlier one calls Reset, which clears m_Timers
    // only.
    for (Timer& timer : due)
        timer.block();
    return !due.empty();
}

bool RunLoop::FireDisplayLinks()
{
    const double now = Now();
    // 0 stands for not worked out yet, as Reset leaves it. Firing starts at the next whole
    // refresh, not the one under way.
    if (m_NextRefresh == 0)
        m_NextRefresh = static_cast<uint64_t>(std::floor(now / kRefreshInterval)) + 1;
    // The margin lets a clock that falls a rounding error short of the refresh count as having
    // reached it.
    if (now + 1e-9 < static_cast<double>(m_NextRefresh) * kRefreshInterval)
        return false;
    // Refreshes missed while the thread was busy are dropped, as the display's are.
    const uint64_t refresh = static_cast<uint64_t>(std::floor(now / kRefreshInterval + 1e-6));
    // After a pause from refresh 3 to 7.2, refresh 7 fires once and 8 is next. The 1e-6 above
    // matters: if 3 intervals divided back to 2.9999999999, a bare floor would give 2 and refresh
    // 3 would fire twice.
    m_NextRefresh = refresh + 1;
    bool fired = false;
    // A copy, since a target may add or remove links. The search below skips a link removed
    // earlier in this round, without touching the object; one added now waits for the next
    // refresh.
    std::vector<DisplayLink*> links = m_DisplayLinks;
    for (DisplayLink* link : links)
    {
        if (std::find(m_DisplayLinks.begin(), m_DisplayLinks.end(), link) == m_DisplayLinks.end())
            continue;
        // A paused link or one sitting out this refresh returns false and does not count towards
        // the tick limit.
        if (link->OnRefresh(refresh, now))
        {
            ++m_TicksFired;
            fired = true;
        }
    }
    return fired;
}

// Makes one turn and returns whether the loop may go on, not whether anything ran.
bool RunLoop::RunOnce()
{
    if (m_Stopped || g_TerminationSignal != 0)
        return false;
    // The main queue and the display belong to the main loop alone.
    bool worked = m_IsMain && net::RunMainLoopOnce(0);
    // The call stands on the left so that it is made even when worked is already true; the other
    // way round, || would skip it.
    worked = RunDueTimers() || worked;
    worked = (m_IsMain && FireDisplayLinks()) || worked;
    // A turn that did something ends without waiting, as more may be due by now. In real time,
    // outstanding main-loop work also keeps the loop polling; in fixed-step mode the clock moves
    // on regardless, or it would stand still until that work ended.
    if (worked || (m_IsMain && net::HasMainLoopWork() && !m_FixedStep))
        return !m_Stopped && g_TerminationSignal == 0;
    // Nothing due: on to the next refresh (or the next timer, when sooner).
    double next = static_cast<double>(m_NextRefresh) * kRefreshInterval;
    for (const Timer& timer : m_Timers)
        next = std::min(next, timer.due);
    const double now = Now();
    // The fixed clock jumps straight to the next event, so no real time passes, and max keeps it
    // from running backwards.
    if (m_FixedStep)
        m_FixedClock = std::max(m_FixedClock.load(), next);
    else if (next > now)
    {
        const double wait = next - now;
        struct timespec ts;
        // nanosleep wants the nanoseconds below one billion, so a wait of 1.25 becomes 1 second
        // and 250000000 nanoseconds.
        ts.tv_sec = static_cast<time_t>(wait);
        ts.tv_nsec = static_cast<long>((wait - static_cast<double>(ts.tv_sec)) * 1e9);
        nanosleep(&ts, nullptr);  // a signal ends the wait early
    }
    return !m_Stopped && g_TerminationSignal == 0;
}

void RunLoop::Run()
{
    while (!m_Stopped && g_TerminationSignal == 0)
    {
        RunOnce();
        // A limit of 0 means none. One refresh can fire several links and step past the limit,
        // hence the >= and not an equality.
        if (m_TickLimit != 0 && m_TicksFired >= m_TickLimit)
        {
            // The last tick's queued frame still runs.
            while (net::HasMainLoopWork() && net::RunMainLoopOnce(0))
            {
            }
            break;
        }
    }
    // A stop request ends one Run, and the loop can then be run again. The tick count is kept;
    // Reset clears it.
    m_Stopped = false;
}

void RunLoop::Reset()
{
    m_Timers.clear();
    // Walks a copy because Invalidate takes the link out of m_DisplayLinks. It also clears the
    // link's own loop pointer, without which adding the link to this loop again would be taken as
    // already done.
    for (DisplayLink* link : std::vector<DisplayLink*>(m_DisplayLinks))
        link->Invalidate();
    m_DisplayLinks.clear();
    m_Stopped = false;
    m_TickLimit = 0;
    m_TicksFired = 0;
    // Makes FireDisplayLinks work out the next refresh from the clock, which this function leaves
    // as it is.
    m_NextRefresh = 0;
}

void RunLoop::AddDisplayLink(DisplayLink* link)
{
    // The list holds plain pointers and owns nothing, so a link has to leave it before it is
    // destroyed. Listing a link once keeps it from firing twice per refresh.
    if (std::find(m_DisplayLinks.begin(), m_DisplayLinks.end(), link) == m_DisplayLinks.end())
        m_DisplayLinks.push_back(link);
}

void RunLoop::RemoveDisplayLink(DisplayLink* link)
{
    m_DisplayLinks.erase(std::remove(m_DisplayLinks.begin(), m_DisplayLinks.end(), link), m_DisplayLinks.end());
}

void DisplayLink::AddToRunLoop(RunLoop& loop)
{
    if (m_RunLoop == &loop)
        return;
    // Leaves the former loop first; m_RunLoop remembers one loop only, and Invalidate could not
    // find the other.
    Invalidate();
    m_RunLoop = &loop;
    loop.AddDisplayLink(this);
}

void DisplayLink::Invalidate()
{
    if (m_RunLoop == nullptr)
        return;
    m_RunLoop->RemoveDisplayLink(this);
    m_RunLoop = nullptr;
}

bool DisplayLink::OnRefresh(uint64_t, double now)
{
    // Counted while paused too, so the rhythm carries on through a pause. With a frame interval of
    // 2, the target runs at counts 2, 4 and 6. The interval must not be 0, as it is a divisor.
    ++m_RefreshCount;
    if (m_Paused || m_RefreshCount % static_cast<uint64_t>(m_FrameInterval) != 0)
        return false;
    m_Timestamp = now;
    m_Target(*this);
    return true;
}

// ---- the main bundle

namespace
{
struct BundleState
{
    std::string path;
    // Null until MainBundleInfoDictionary first reads it. SetMainBundlePath puts it back to null,
    // or the list of the old path would still be served.
    foundation::ValuePtr info;
};
BundleState& Bundle()
{
    static BundleState bundle;
    return bundle;
}

// Declared ahead because this and PlistDictionary call each other, with depth growing by one at
// each level.
foundation::ValuePtr PlistValue(const TiXmlElement* element, int depth);

foundation::ValuePtr PlistDictionary(const TiXmlElement* element, int depth)
{
    foundation::Value::Entries entries;
    // Children come in pairs, a key and then its value. A child out of place, a key without a
    // value or a value that cannot be read fails the whole dictionary, and with it the list around
    // it.
    for (const TiXmlElement* key = element->FirstChildElement(); key != nullptr; key = key->NextSiblingElement())
    {
        if (key->ValueStr() != "key")
            return nullptr;
        const TiXmlElement* value = key->NextSiblingElement();
        if (value == nullptr)
            return nullptr;
        foundation::ValuePtr item = PlistValue(value, depth + 1);
        if (item == nullptr)
            return nullptr;
        entries.emplace_back(key->GetText() != nullptr ? key->GetText() : "", item);
        // Steps onto the value, so that the loop's own step lands on the next key.
        key = value;
    }
    return foundation::Value::Dictionary(std::move(entries));
}

foundation::ValuePtr PlistValue(const TiXmlElement* element, int depth)
{
    // Bounds the recursion. The root has depth 0, so depths 0 to 64 are read and a value at 65
    // fails the list.
    if (depth > 64)
        return nullptr;
    const std::string& tag = element->ValueStr();
    // Null for an element without text. It is read as an empty string, so an empty "string"
    // element is a value and not a failure.
    const char* text = element->GetText();
    const std::string content = text != nullptr ? text : "";
    if (tag == "dict")
        return PlistDictionary(element, depth);
    if (tag == "array")
    {
        std::vector<foundation::ValuePtr> items;
        for (const TiXmlElement* child = element->FirstChildElement(); child != nullptr;
             child = child->NextSiblingElement())
        {
            foundation::ValuePtr item = PlistValue(child, depth + 1);
            if (item == nullptr)
                return nullptr;
            items.push_back(item);
        }
        return foundation::Value::Array(std::move(items));
    }
    if (tag == "string")
        return foundation::Value::String(content);
    if (tag == "true")
        return foundation::Value::Bool(true);
    if (tag == "false")
        return foundation::Value::Bool(false);
    // strtoll stops at the first character that is no digit and gives 0 when there is no number:
    // "12abc" reads as 12. Numbers out of range are clamped.
    if (tag == "integer")
        return foundation::Value::Integer(std::strtoll(content.c_str(), nullptr, 10));
    if (tag == "real")
        return foundation::Value::Double(std::strtod(content.c_str(), nullptr));
    // Any other tag, "data" and "date" among them, fails the list and is not skipped.
    return nullptr;
}
}

namespace
{
// The value of a parsed property list: its root inside "plist", or the root.
foundation::ValuePtr PropertyListOfDocument(const TiXmlDocument& document)
{
    const TiXmlElement* root = document.RootElement();
    if (root == nullptr)
        return nullptr;
    // Only the first element inside the wrapper is read. An empty wrapper has none, hence the
    // second null check.
    if (root->ValueStr() == "plist")
        root = root->FirstChildElement();
    if (root == nullptr)
        return nullptr;
    return PlistValue(root, 0);
}

// Through the guarded XML road: TinyXML recurses once per nested element, so
// a list nested tens of thousands deep overflowed the stack before any of
// it was read.
foundation::ValuePtr ParsePropertyListText(const char* text, size_t length, std::string* why)
{
    std::unique_ptr<TiXmlDocument> document(xml::Parse(text, length));
    if (document == nullptr)
    {
        // The limits are checked again only after a failure, to tell a refusal for depth or
        // attributes from text that is not XML. On success the caller's string is left as it was.
        if (why != nullptr)
        {
            char limits[96];
            std::snprintf(limits, sizeof(limits), "it nests elements deeper than %d or gives one more than %d attributes",
                          xml::kMaxDepth, xml::kMaxAttributes);
            *why = !xml::WithinLimits(text, length) ? limits : "it is not well-formed XML";
        }
        return nullptr;
    }
    foundation::ValuePtr value = PropertyListOfDocument(*document);
    if (value == nullptr && why != nullptr)
        *why = "it holds a value that is not a property list's, or values nested deeper than 64";
    return value;
}
}

foundation::ValuePtr ParsePropertyList(const std::string& text)
{
    return ParsePropertyListText(text.data(), text.size(), nullptr);
}

const std::string& MainBundlePath()
{
    return Bundle().path;
}

void SetMainBundlePath(const std::string& path)
{
    Bundle().path = path;
    Bundle().info = nullptr;
}

foundation::ValuePtr MainBundleInfoDictionary()
{
    BundleState& bundle = Bundle();
    // Read once per path. A failure is stored too, as an empty dictionary, so the file is not
    // tried again and callers never get null.
    if (bundle.info == nullptr)
    {
        // A regular file of at most the guarded road's size; anything else
        // (missing, a folder, a FIFO) reads as no list.
        const std::string path = bundle.path + "/Info.plist";
        std::vector<uint8_t> bytes;
        foundation::ValuePtr parsed;
        std::string why;
        // A file that cannot be read passes without a message; one that was read and refused is
        // reported below.
        if (platform::ReadRegularFile(path, bytes, xml::kMaxFileBytes))
        {
            parsed = ParsePropertyListText(reinterpret_cast<const char*>(bytes.data()), bytes.size(), &why);
            // The parser gives a reason only when it returns null, so a valid list with another
            // kind of root needs one here.
            if (parsed != nullptr && !parsed->IsDictionary())
                why = "its root is not a dictionary";
            if (parsed == nullptr || !parsed->IsDictionary())
                std::fprintf(stderr, "%s is not the bundle's property list (%s): its keys are taken as absent\n",
                             path.c_str(), why.c_str());
        }
        bundle.info = parsed != nullptr && parsed->IsDictionary() ? parsed : foundation::Value::Dictionary({});
    }
    return bundle.info;
}

foundation::ValuePtr MainBundleInfoValue(const std::string& key)
{
    foundation::ValuePtr value = MainBundleInfoDictionary()->Find(key);
    // A null value counts as absent, which leaves callers a single test.
    return value != nullptr && value->GetKind() != foundation::Value::kNull ? value : nullptr;
}

namespace
{
}

double MainScreenScale()
{
    return Screen::Main()->GetScale();
}


// ---- web view

// The connection's delegate; forgets its web view when the load is dropped.
class WebView::Loader : public net::URLConnectionDelegate
{
public:
    explicit Loader(WebView* view) : m_View(view) {}
    // After this both callbacks return without effect, so a late one cannot reach a view that has
    // dropped the load or been destroyed.
    void Forget() { m_View = nullptr; }

    void DidFinishLoading(net::URLConnection&) override
    {
        if (m_View != nullptr)
            m_View->Finished(nullptr);
    }
    void DidFailWithError(net::URLConnection&, const net::URLError& error) override
    {
        if (m_View == nullptr)
            return;
        foundation::Error failure;
        failure.code = error.code;
        // With no text from the connection, the description stays as foundation::Error sets it by
        // default.
        if (!error.localizedDescription.empty())
            failure.localizedDescription = error.localizedDescription;
        m_View->Finished(&failure);
    }

private:
    WebView* m_View;
};

WebView::~WebView()
{
    // A connection still running would otherwise call back, through its loader, into a destroyed
    // view.
    DropConnection();
}

void WebView::DropConnection()
{
    if (m_Connection == nullptr)
        return;
    // Comes before Cancel, so that a callback made while cancelling finds no view. The releases
    // then give up the references this view has held since LoadRequest.
    m_Loader->Forget();
    m_Connection->Cancel();
    m_Connection->Release();
    m_Loader->Release();
    m_Connection = nullptr;
    m_Loader = nullptr;
}

void WebView::LoadRequest(const std::string& url)
{
    // A load still in progress ends here without a word to the delegate.
    DropConnection();
    m_LoadedURL = url;
    m_LoadedHTML.clear();
    if (m_Delegate != nullptr)
        m_Delegate->WebViewDidStartLoad(*this);
    net::URLRequest request;
    net::URL parsed;
    // A URL that does not parse leaves the request's url as it was constructed, and the connection
    // is started all the same.
    if (net::URL::Parse(url, parsed))
        request.url = url;
    m_Loader = new Loader(this);
    m_Connection = net::URLConnection::Start(request, m_Loader);
}

void WebView::LoadHTMLString(const std::string& html, const std::string&)
{
    // Ends any network load first. No connection is needed for the text, so the delegate gets both
    // its start and finish calls before this returns.
    DropConnection();
    m_LoadedHTML = html;
    if (m_Delegate != nullptr)
    {
        m_Delegate->WebViewDidStartLoad(*this);
        m_Delegate->WebViewDidFinishLoad(*this);
    }
}

void WebView::Finished(const foundation::Error* error)
{
    if (m_Connection == nullptr)
        return;
    // Dropped before the delegate hears of it, which may load again.
    DropConnection();
    WebViewDelegate* delegate = m_Delegate;
    if (delegate == nullptr)
        return;
    // The error lives in the loader's stack frame and not in the loader, so it outlasts the
    // release above, but not the callback: a delegate that wants to keep it must copy it.
    if (error != nullptr)
        delegate->WebViewDidFailLoadWithError(*this, *error);
    else
        delegate->WebViewDidFinishLoad(*this);
}
}
