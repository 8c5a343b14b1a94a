// The help screen pushed on a 375 x 667 phone, its view the screen's as the
// platform gives it: the guide's six pages (the two ways with their buttons
// first, then the five pictures), the indicator that truncates the guide's
// offset, the buttons opening their addresses under the finger while the
// screen stays on the navigation stack, and the bar's title and back button.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NativeIOS/HelpViewController.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/Label.h"
#include "Platform/Services/Screen.h"
#include "Platform/Services/UiDriver.h"

namespace
{
using namespace orvex::ui;

// Device settings, screen and application state are set through free and static functions, not
// through objects the test owns, so the test resets them at the start and puts them back in its
// last three lines. In between it follows the user's path: push the screen, page through the
// guide, tap both buttons, go back.
TEST(HelpViewController, TheGuideHasSixPagesAndItsButtonsOpenTheirAddresses)
{
    application::ResetForTests();
    DeviceSettings phone;
    phone.screenWidth = 375;
    phone.screenHeight = 667;
    SetDeviceSettings(phone);
    Screen::ResetForTests();
    auto window = std::make_shared<Window>(Rect{0, 0, 375, 667});
    auto navigation = std::make_shared<NavigationController>(std::make_shared<ViewController>());
    window->SetRootViewController(navigation);
    auto help = std::make_shared<HelpViewController>();
    navigation->PushViewController(help, true);
    EXPECT_EQ(help->GetView()->GetFrame().width, 375);
    EXPECT_EQ(help->GetView()->GetFrame().height, 667);
    EXPECT_EQ(help->GetTitle(), "操作指南");

    const std::shared_ptr<ScrollView>& guide = help->guide();
    ASSERT_NE(guide, nullptr);
    // 607 is the 667 of the screen less 60; the first page, starting at 40, takes the remaining
    // 567.
    EXPECT_EQ(guide->GetFrame().height, 607);
    // One screen width per page, 2250 in all, so that paging comes to rest on whole pages.
    EXPECT_EQ(guide->GetContentSize().width, 375 * 6);
    EXPECT_TRUE(guide->IsPagingEnabled());
    EXPECT_FALSE(guide->DelaysContentTouches());
    const std::vector<std::shared_ptr<View>>& pages = guide->GetSubviews();
    // An assertion and not an expectation, because pages 0 to 5 are indexed below.
    ASSERT_EQ(pages.size(), 6u);
    // The first page: no picture; two texts, each with its button under it.
    EXPECT_EQ(dynamic_cast<ImageView*>(pages[0].get()), nullptr);
    EXPECT_EQ(pages[0]->GetFrame().y, 40);
    EXPECT_EQ(pages[0]->GetFrame().height, 567);
    const std::vector<std::shared_ptr<View>>& ways = pages[0]->GetSubviews();
    ASSERT_EQ(ways.size(), 4u);
    auto* first = dynamic_cast<Label*>(ways[0].get());
    ASSERT_NE(first, nullptr);
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" check; the rest of the text is left open.
    EXPECT_EQ(first->GetText().rfind("1、识别玩具", 0), 0u);
    EXPECT_EQ(first->GetFontName(), "Arial-BoldMT");
    EXPECT_EQ(first->GetNumberOfLines(), 0);
    auto* buy = dynamic_cast<Button*>(ways[1].get());
    auto* download = dynamic_cast<Button*>(ways[3].get());
    ASSERT_NE(buy, nullptr);
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(buy->GetTitle(), "去购买玩具");
    EXPECT_EQ(download->GetTitle(), "下载识别图");
    EXPECT_EQ(download->GetFrame().y, 270);
    EXPECT_EQ(buy->GetFrame().width, 295);
    EXPECT_EQ(buy->GetLayer().cornerRadius, 2);
    // The corner radius rounds the background picture only when the layer also clips to its
    // bounds.
    EXPECT_TRUE(buy->GetLayer().masksToBounds);
    EXPECT_EQ(buy->GetTitleColor(Button::kControlStateHighlighted).blue, 1);
    ASSERT_NE(buy->GetBackgroundPicture(Button::kControlStateNormal), nullptr);
    EXPECT_EQ(buy->GetBackgroundPicture(Button::kControlStateNormal)->GetPixels()[1], 214);
    EXPECT_EQ(buy->GetBackgroundPicture(Button::kControlStateHighlighted)->GetPixels()[0], 162);
    // Pages 1 to 5: the pictures, fitted; only the last takes touches.
    for (size_t k = 1; k < 6; ++k)
    {
        SCOPED_TRACE(k);
        ASSERT_NE(dynamic_cast<ImageView*>(pages[k].get()), nullptr);
        // Page k starts at its own screen width plus a margin of 10: 385 for page 1, 1885 for page
        // 5.
        EXPECT_EQ(pages[k]->GetFrame().x, 375.0 * double(k) + 10);
        EXPECT_EQ(pages[k]->GetContentMode(), 1);
        EXPECT_EQ(pages[k]->IsUserInteractionEnabled(), k == 5);
    }
    EXPECT_EQ(help->pageControl()->GetNumberOfPages(), 6);
    EXPECT_EQ(help->pageControl()->GetFrame().y, 627);

    // Offsets and the page each must give, at 375 a page: 187.5 is exactly half a page and still
    // gives 0, where rounding could give 1; 400 is 1.07 pages and gives 1; -200 is -0.53 and gives
    // 0, where rounding down would give -1.
    const struct
    {
        double offset;
        int page;
    } scrolled[] = {{187.5, 0}, {400, 1}, {375 * 5, 5}, {-200, 0}};
    for (const auto& row : scrolled)
    {
        guide->SetContentOffset(Point{row.offset, 0});
        EXPECT_EQ(help->pageControl()->GetCurrentPage(), row.page) << row.offset;
    }

    // The last row left the guide at -200; the buttons are on page 0, which must be back in place
    // before the finger looks for their centres.
    guide->SetContentOffset(Point{0, 0});
    UiDriver finger(window);
    // The order of the taps matters: the opened addresses are compared as a list, the store first.
    for (const std::shared_ptr<View>& button : {ways[1], ways[3]})
    {
        Point centre;
        ASSERT_TRUE(finger.CentreOf(button, centre));
        // The hit test must return the button itself, which shows that no other view lies over its
        // centre.
        EXPECT_EQ(finger.HitTest(centre), button) << static_cast<Button&>(*button).GetTitle();
        EXPECT_TRUE(finger.Tap(centre));
    }
    EXPECT_EQ(application::OpenedURLs(),
              (std::vector<std::string>{HelpViewController::ToyStoreAddress(), HelpViewController::ImageTargetsAddress()}));
    // The path is 22 characters long, so finding it at size minus 22 means that the address ends
    // with it.
    EXPECT_EQ(HelpViewController::ImageTargetsAddress().find("/ar/Glimmo/Glimmo.html"),
              HelpViewController::ImageTargetsAddress().size() - 22);
    EXPECT_EQ(navigation->GetTopViewController(), help) << "the screen stays";

    // The bar over the page: its title, and a back button that pops.
    const std::shared_ptr<View>& bar = navigation->GetNavigationBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->IsHidden());
    std::vector<std::string> texts;
    std::shared_ptr<View> back;
    for (const std::shared_ptr<View>& part : bar->GetSubviews())
    {
        // The bar's parts are told apart by type alone: labels give the texts, and a button is
        // taken as the back button.
        if (auto* label = dynamic_cast<Label*>(part.get()))
            texts.push_back(label->GetText());
        if (dynamic_cast<Button*>(part.get()) != nullptr)
            back = part;
    }
    EXPECT_EQ(texts, std::vector<std::string>{"操作指南"});
    Point backCentre;
    ASSERT_TRUE(finger.CentreOf(back, backCentre));
    EXPECT_TRUE(finger.Tap(backCentre));
    EXPECT_NE(navigation->GetTopViewController(), help) << "popped";
    // Default settings go in before the screen is reset, the same order as at the start.
    SetDeviceSettings(DeviceSettings());
    Screen::ResetForTests();
    application::ResetForTests();
}
}
