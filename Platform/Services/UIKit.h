#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Net/URLConnection.h"
#include "Platform/Services/FoundationValue.h"

// The window-and-view stand-in: views with frames, bounds, centres and
// subviews, the key window, buttons, view controllers that present others,
// the status bar and the screen scale, and a web view. Views are shared
// objects; a superview holds its subviews. Main thread only.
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

enum AutoresizingMask : uint32_t
{
    kAutoresizingFlexibleWidth = 2,
    kAutoresizingFlexibleHeight = 16,
};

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

    bool IsHidden() const { return m_Hidden; }
    void SetHidden(bool hidden) { m_Hidden = hidden; }
    uint32_t GetAutoresizingMask() const { return m_AutoresizingMask; }
    void SetAutoresizingMask(uint32_t mask) { m_AutoresizingMask = mask; }
    double GetContentScaleFactor() const { return m_ContentScaleFactor; }
    void SetContentScaleFactor(double scale) { m_ContentScaleFactor = scale; }
    const std::string& GetBackgroundColor() const { return m_BackgroundColor; }
    void SetBackgroundColor(const std::string& color) { m_BackgroundColor = color; }

    void AddSubview(const std::shared_ptr<View>& view);
    void RemoveFromSuperview();
    std::shared_ptr<View> GetSuperview() const { return m_Superview.lock(); }
    const std::vector<std::shared_ptr<View>>& GetSubviews() const { return m_Subviews; }

    // The size the view would like within size; by default its bounds' size.
    virtual Size SizeThatFits(const Size& size) const;
    // Lays the subviews out (counted here).
    virtual void LayoutSubviews() { ++m_LayoutCount; }
    int GetLayoutCount() const { return m_LayoutCount; }

private:
    Rect m_Bounds;
    Point m_Center;
    bool m_Hidden = false;
    uint32_t m_AutoresizingMask = 0;
    double m_ContentScaleFactor = 1.0;
    std::string m_BackgroundColor;
    std::weak_ptr<View> m_Superview;
    std::vector<std::shared_ptr<View>> m_Subviews;
    int m_LayoutCount = 0;
};

class Window : public View
{
public:
    explicit Window(const Rect& frame) : View(frame) {}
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

private:
    ButtonType m_Type;
    std::string m_Title;
    std::function<void()> m_Action;
};

// A controller that presents others modally.
class ViewController
{
public:
    virtual ~ViewController() = default;
    void PresentViewController(const std::shared_ptr<ViewController>& controller, bool animated);
    void DismissViewController(bool animated);
    std::shared_ptr<ViewController> GetPresentedViewController() const { return m_Presented; }
    int GetDismissCount() const { return m_DismissCount; }

private:
    std::shared_ptr<ViewController> m_Presented;
    int m_DismissCount = 0;
};

// The application: key window (320 x 480 points until set), root view
// controller, status bar.
namespace application
{
std::shared_ptr<Window> KeyWindow();
void SetKeyWindow(const std::shared_ptr<Window>& window);
std::shared_ptr<ViewController> RootViewController();
bool IsStatusBarHidden();
void SetStatusBarHidden(bool hidden);
}

// The main screen's scale (points to pixels), 2 unless set.
double MainScreenScale();
void SetMainScreenScale(double scale);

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
    WebViewDelegate* GetDelegate() const { return m_Delegate; }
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
