#pragma once
#include <memory>
#include <string>

#include "Platform/Services/UIKit.h"

// A web page over the engine view on the key window, with a "Close" button
// below it; laid out in points for a screen 320 points wide. A page that
// fails to load is replaced by a short error page. Closing removes both
// views, hides the status bar and resumes the engine. Main thread.
class WebViewController : public orvex::ui::ViewController, public orvex::ui::WebViewDelegate
{
public:
    // Builds the two views (init).
    WebViewController();
    // Removes both views from the window.
    ~WebViewController() override;

    // Shows the views and loads the address (load:).
    void Load(const std::string& address);
    // The close button's action (action:).
    void Close();

    void WebViewDidStartLoad(orvex::ui::WebView& webView) override {}
    void WebViewDidFinishLoad(orvex::ui::WebView& webView) override {}
    void WebViewDidFailLoadWithError(orvex::ui::WebView& webView, const orvex::foundation::Error& error) override;

    const std::shared_ptr<orvex::ui::WebView>& GetWebView() const { return m_webView; }
    const std::shared_ptr<orvex::ui::Button>& GetCloseButton() const { return m_closeButton; }

private:
    std::shared_ptr<orvex::ui::WebView> m_webView;
    std::shared_ptr<orvex::ui::Button> m_closeButton;
};

// Text made safe to put into HTML: &, <, >, " and ' as character references.
std::string EscapeHTML(const std::string& text);
