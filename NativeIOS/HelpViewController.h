#pragma once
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
