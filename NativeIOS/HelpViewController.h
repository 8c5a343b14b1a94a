#pragma once
#include <functional>
#include <memory>
#include <string>

#include "Platform/Services/Image.h"
#include "Platform/Services/PageControl.h"
#include "Platform/Services/ScrollView.h"
#include "Platform/Services/UIKit.h"

// The help screen ("操作指南"): a guide of six horizontal pages (the first
// explains the two ways of using the application, with a button under each
// that opens a web page in the system's browser; the others show the guide
// pictures "guide1.png" to "guide5.png") and a page indicator that follows
// the guide. The two addresses are settings of the application's bundle
// (Info.plist keys kToyStoreAddressKey and kImageTargetsAddressKey; absent,
// the catalogue's own defaults).
// The six guide pages the help screen and the camera view's first start
// both show, in a paged scroll view (0, 0, W, H - 60): the first page's
// panel with the two ways and their buttons, then the pictures; only the
// last picture's view takes touches.
std::shared_ptr<orvex::ui::ScrollView> MakeGuidePages(double W, double H, std::function<void()> buyToys,
                                                      std::function<void()> getImageTargets,
                                                      orvex::ui::ScrollViewDelegate* delegate);
// The guide's button look: corners of 2, clipped, a 1-point white border.
void StyleGuideButton(orvex::ui::Button& button);

class HelpViewController : public orvex::ui::ViewController, private orvex::ui::ScrollViewDelegate
{
public:
    static const char* const kToyStoreAddressKey;
    static const char* const kImageTargetsAddressKey;
    static std::string ToyStoreAddress();
    static std::string ImageTargetsAddress();

    void ViewDidLoad() override;
    void initGuide();
    // A 1 x 1 picture of the colour (a plain button background).
    static std::shared_ptr<orvex::ui::Image> createImageWithColor(const orvex::ui::Color& color);
    void buyToys();
    void getImageTargets();

    const std::shared_ptr<orvex::ui::PageControl>& pageControl() const { return _pageControl; }
    const std::shared_ptr<orvex::ui::ScrollView>& guide() const { return m_Guide; }

private:
    void ScrollViewDidScroll(orvex::ui::ScrollView& scrollView) override;

    std::shared_ptr<orvex::ui::PageControl> _pageControl;
    std::shared_ptr<orvex::ui::ScrollView> m_Guide;
};
