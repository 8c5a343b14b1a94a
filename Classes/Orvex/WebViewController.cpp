/*
 * Puts a web page and its close button on the key window and takes them off again, handing control
 * back to the engine at the end. The two views are built once and kept, so loading and closing
 * only attach and detach them. A failed load comes back through the delegate call and ends as
 * escaped HTML in the same view.
 */
#include "Classes/Orvex/WebViewController.h"

#include "Runtime/Player/PlayerStartup.h"

using namespace orvex;

WebViewController::WebViewController()
    : m_webView(std::make_shared<ui::WebView>(ui::Rect{0, 16, 320, 432})),
      m_closeButton(std::make_shared<ui::Button>(ui::Button::kButtonTypeRoundedRect))
{
    m_webView->SetBackgroundColor(ui::Color::Named("white"));
    m_webView->SetScalesPageToFit(true);
    m_webView->SetDelegate(this);

    // The page spans y 16 to 448 (16 + 432), so the button starts exactly below it and ends at
    // 480.
    m_closeButton->SetFrame(ui::Rect{0, 448, 320, 32});
    m_closeButton->SetTitle("Close");
    m_closeButton->SetBackgroundColor(ui::Color::Named("clear"));
    m_closeButton->SetTouchUpInsideAction([this] { Close(); });
}

WebViewController::~WebViewController()
{
    // The getters share both views, so they can outlive this object; cleared callbacks keep them
    // from calling into a destroyed controller.
    m_webView->SetDelegate(nullptr);
    m_closeButton->SetTouchUpInsideAction(nullptr);
    m_webView->RemoveFromSuperview();
    m_closeButton->RemoveFromSuperview();
}

void WebViewController::Load(const std::string& address)
{
    std::shared_ptr<ui::Window> window = ui::application::KeyWindow();
    window->AddSubview(m_webView);
    window->AddSubview(m_closeButton);
    ui::application::SetStatusBarHidden(false);
    m_webView->LoadRequest(address);
}

void WebViewController::Close()
{
    m_webView->RemoveFromSuperview();
    m_closeButton->RemoveFromSuperview();
    ui::application::SetStatusBarHidden(true);
    SetPlayerPause(kPlayerRunning);
}

void WebViewController::WebViewDidFailLoadWithError(ui::WebView& webView, const foundation::Error& error)
{
    // The description is outside text: escaped before it becomes markup.
    const std::string description = error.DescriptionText();
    webView.LoadHTMLString("<html><center><font size=+5 color='red'>An error occurred:<br>" + EscapeHTML(description) +
                               "</font></center></html>",
                           std::string());
}

std::string EscapeHTML(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    // One pass over the input, so an ampersand just written is not escaped again: a<b&c becomes
    // a&lt;b&amp;c.
    for (char c : text)
        switch (c)
        {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    return escaped;
}
