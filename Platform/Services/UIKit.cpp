#include "Platform/Services/UIKit.h"

#include <algorithm>

namespace orvex::ui
{
Rect View::GetFrame() const
{
    return Rect{m_Center.x - m_Bounds.width / 2, m_Center.y - m_Bounds.height / 2, m_Bounds.width, m_Bounds.height};
}

void View::SetFrame(const Rect& frame)
{
    m_Bounds.width = frame.width;
    m_Bounds.height = frame.height;
    m_Center = Point{frame.x + frame.width / 2, frame.y + frame.height / 2};
}

void View::AddSubview(const std::shared_ptr<View>& view)
{
    if (view == nullptr || view.get() == this)
        return;
    view->RemoveFromSuperview();
    view->m_Superview = weak_from_this();
    m_Subviews.push_back(view);
}

void View::RemoveFromSuperview()
{
    std::shared_ptr<View> parent = m_Superview.lock();
    m_Superview.reset();
    if (parent == nullptr)
        return;
    auto& siblings = parent->m_Subviews;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [this](const std::shared_ptr<View>& v) { return v.get() == this; }),
                   siblings.end());
}

Size View::SizeThatFits(const Size&) const
{
    return Size{m_Bounds.width, m_Bounds.height};
}

void Button::SendTouchUpInside()
{
    if (m_Action)
        m_Action();
}

void ViewController::PresentViewController(const std::shared_ptr<ViewController>& controller, bool)
{
    m_Presented = controller;
}

void ViewController::DismissViewController(bool)
{
    ++m_DismissCount;
    m_Presented.reset();
}

namespace application
{
namespace
{
struct ApplicationState
{
    std::shared_ptr<Window> keyWindow;
    std::shared_ptr<ViewController> rootViewController = std::make_shared<ViewController>();
    bool statusBarHidden = true;
};
ApplicationState& State()
{
    static ApplicationState state;
    return state;
}
}

std::shared_ptr<Window> KeyWindow()
{
    ApplicationState& state = State();
    if (state.keyWindow == nullptr)
        state.keyWindow = std::make_shared<Window>(Rect{0, 0, 320, 480});
    return state.keyWindow;
}

void SetKeyWindow(const std::shared_ptr<Window>& window)
{
    State().keyWindow = window;
}

std::shared_ptr<ViewController> RootViewController()
{
    return State().rootViewController;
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

namespace
{
double g_MainScreenScale = 2.0;
}

double MainScreenScale()
{
    return g_MainScreenScale;
}

void SetMainScreenScale(double scale)
{
    g_MainScreenScale = scale;
}

// ---- web view

// The connection's delegate; forgets its web view when the load is dropped.
class WebView::Loader : public net::URLConnectionDelegate
{
public:
    explicit Loader(WebView* view) : m_View(view) {}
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
        if (!error.localizedDescription.empty())
            failure.localizedDescription = error.localizedDescription;
        m_View->Finished(&failure);
    }

private:
    WebView* m_View;
};

WebView::~WebView()
{
    DropConnection();
}

void WebView::DropConnection()
{
    if (m_Connection == nullptr)
        return;
    m_Loader->Forget();
    m_Connection->Cancel();
    m_Connection->Release();
    m_Loader->Release();
    m_Connection = nullptr;
    m_Loader = nullptr;
}

void WebView::LoadRequest(const std::string& url)
{
    DropConnection();
    m_LoadedURL = url;
    m_LoadedHTML.clear();
    if (m_Delegate != nullptr)
        m_Delegate->WebViewDidStartLoad(*this);
    net::URLRequest request;
    net::URL parsed;
    if (net::URL::Parse(url, parsed))
        request.url = url;
    m_Loader = new Loader(this);
    m_Connection = net::URLConnection::Start(request, m_Loader);
}

void WebView::LoadHTMLString(const std::string& html, const std::string&)
{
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
    if (error != nullptr)
        delegate->WebViewDidFailLoadWithError(*this, *error);
    else
        delegate->WebViewDidFinishLoad(*this);
}
}
